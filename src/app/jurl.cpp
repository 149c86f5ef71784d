// "jurl": one HTTP or HTTPS request described by a dictionary, answered as
// text (synchronous) or delivered to a receiver on the main thread with the
// body, the response headers and the real status (0 when no connection was
// made). Only http and https addresses are fetched; the time-out bounds the
// whole wait for a reply (the UI library's own counts in whole seconds).
#include "app/ipcwrapper.h"
#include "app/jurl.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jurl.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

struct Response {
    int status = 0;
    juce::MemoryBlock body;
    juce::StringPairArray headers;
};

// One fetch on a helper thread; the waiting side may give up (time-out, or
// the request object freed) and leave the helper to end on its own.
struct Fetch {
    std::mutex lock;
    std::condition_variable cond;
    bool done = false;
    bool abandoned = false;
    juce::WebInputStream *stream = nullptr;
    Response response;

    // Gives up: a stream being opened or read is cancelled and the wait ends.
    void abandon() {
        std::lock_guard<std::mutex> g(lock);
        abandoned = true;
        if (stream) stream->cancel();
        cond.notify_all();
    }
};

bool web_address(const juce::String &address) {
    juce::String scheme = address.upToFirstOccurrenceOf(":", false, false).toLowerCase();
    return address.containsChar(':') && (scheme == "http" || scheme == "https");
}

std::unique_ptr<juce::WebInputStream> make_stream(const juce::URL &url, bool post, const juce::String &contenttype,
                                                  int timeout_ms) {
    if (!web_address(url.toString(false))) return nullptr;
    auto stream = std::make_unique<juce::WebInputStream>(url, post);
    if (contenttype.isNotEmpty()) stream->withExtraHeaders("Content-Type: " + contenttype + "\r\n");
    if (timeout_ms > 0) stream->withConnectionTimeout(timeout_ms);
    return stream;
}

// Reads the whole body, at most kJurlMaxBody bytes: false when it is longer.
bool read_body(juce::WebInputStream &stream, juce::MemoryBlock &body) {
    char chunk[64 * 1024];
    for (;;) {
        int n = stream.read(chunk, int(sizeof chunk));
        if (n <= 0) return true;
        if (body.getSize() + size_t(n) > kJurlMaxBody) return false;
        body.append(chunk, size_t(n));
    }
}

Response fetch(const std::shared_ptr<Fetch> &f, const juce::URL &url, bool post, const juce::String &contenttype,
               int timeout_ms) {
    Response none;
    if (!web_address(url.toString(false))) return none;
    std::thread([f, url, post, contenttype, timeout_ms] {
        std::unique_ptr<juce::WebInputStream> stream = make_stream(url, post, contenttype, timeout_ms);
        {
            std::lock_guard<std::mutex> g(f->lock);
            if (f->abandoned || !stream) return;
            f->stream = stream.get();
        }
        Response r;
        if (stream->connect(nullptr)) {
            r.status = stream->getStatusCode();
            r.headers = stream->getResponseHeaders();
            if (!read_body(*stream, r.body)) {
                // A body past the bound is not delivered in part.
                r.body.reset();
                error("url: the answer of %s is longer than %d MB: dropped", url.toString(false).toRawUTF8(),
                      int(kJurlMaxBody >> 20));
            }
        }
        std::lock_guard<std::mutex> g(f->lock);
        f->stream = nullptr;
        f->response = std::move(r);
        f->done = true;
        f->cond.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lk(f->lock);
    auto finished = [&] { return f->done || f->abandoned; };
    if (timeout_ms > 0)
        f->cond.wait_for(lk, std::chrono::milliseconds(timeout_ms), finished);
    else
        f->cond.wait(lk, finished);
    if (!f->done) {
        f->abandoned = true;
        if (f->stream) f->stream->cancel();
        return none;
    }
    return std::move(f->response);
}

struct Worker;

struct t_jurl {
    object_header ob;
    Worker *worker;
};

class_record *g_class = nullptr;

// An asynchronous request: the fetch on its own thread, the answer through
// the main thread's message queue. What the thread uses is shared with it, so
// that a worker deleted before its thread ends leaves the thread nothing freed.
struct Job {
    juce::URL url;
    bool post = false;
    juce::String contenttype;
    int timeout_ms = 0;
    std::shared_ptr<Fetch> fetch = std::make_shared<Fetch>();
    std::mutex lock;
    std::condition_variable cond;
    bool cancelled = false;  // the worker is being deleted: nothing is delivered
    bool ended = false;      // the thread has nothing left to do with the worker
};

struct Worker {
    t_jurl *owner = nullptr;
    std::atomic<void *> receiver {nullptr};
    juce::String method;
    std::shared_ptr<Job> job = std::make_shared<Job>();
    std::thread thread;
    std::atomic<bool> running {false};

    // Cancels the request and waits for its thread kJurlFreeWaitMs at most;
    // a thread still busy then is left to end on its own.
    ~Worker() {
        {
            std::lock_guard<std::mutex> g(job->lock);
            job->cancelled = true;
        }
        job->fetch->abandon();
        if (thread.joinable()) {
            std::unique_lock<std::mutex> lk(job->lock);
            bool ended = job->cond.wait_for(lk, std::chrono::milliseconds(kJurlFreeWaitMs), [&] { return job->ended; });
            lk.unlock();
            if (ended)
                thread.join();
            else
                thread.detach();
        }
        if (void *r = receiver.load()) object_detach_byptr(owner, r);
    }
};

void deliver(t_jurl *x, Worker *w, std::shared_ptr<Response> r) {
    if (!object_isnogood(x) && x->worker == w) {
        void *receiver = w->receiver.load();
        if (!receiver) {
            object_free(x);  // the receiver went away first
            return;
        }
        hashtab *table = hashtab_new(0);
        for (const auto &key : r->headers.getAllKeys())
            hashtab_storesym(table, gensym(key.toRawUTF8()), gensym(r->headers[key].toRawUTF8()));
        std::string body(static_cast<const char *>(r->body.getData()), r->body.getSize());
        object_method(receiver, gensym(w->method.toRawUTF8()), x, const_cast<char *>(body.c_str()), table,
                      reinterpret_cast<void *>(intptr_t(r->status)));
        hashtab_chuck(table);
    }
}

void *jurl_new() {
    auto *x = static_cast<t_jurl *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->worker = nullptr;
    object_register(gensym("nobox"), symbol_unique(), x);
    return x;
}

void jurl_free(t_jurl *x) {
    if (x->worker) {
        Worker *w = x->worker;
        x->worker = nullptr;
        delete w;  // cancels its request and waits for its thread 5 s at most
    }
}

void *jurl_notify(t_jurl *x, symbol *, symbol *msg, void *sender, void *) {
    if (msg == gensym("free") && x->worker && x->worker->receiver.load() == sender) {
        object_detach_byptr(x, sender);
        x->worker->receiver = nullptr;
    }
    return nullptr;
}

std::string atom_text(const atom *a) {
    char *text = nullptr;
    long size = 0;
    if (atom_gettext_precision(1, a, &size, &text, 2, -1) != 0 || !text) return {};
    std::string out = text;
    sysmem_freeptr(text);
    return out;
}

void *jurl_dictionary(t_jurl *x, dictionary *d, char **result) {
    if (result) *result = nullptr;
    if (x->worker && x->worker->running) {
        error("url is busy");
        return nullptr;
    }
    symbol *address = nullptr;
    if (!d || dictionary_getsym(d, gensym("url"), &address) != KIV_ERR_NONE || !address) {
        object_error(x, "dictionary: no url");
        return nullptr;
    }
    juce::URL url(kiv::utf8_string(address->name));
    void *params = nullptr;
    if (dictionary_getdictionary(d, gensym("params"), &params) == KIV_ERR_NONE && params) {
        auto *p = static_cast<dictionary *>(params);
        long count = 0;
        symbol **keys = nullptr;
        dictionary_getkeys(p, &count, &keys);
        for (long i = 0; i < count; i++) {
            if (dictionary_entryisstring(p, keys[i])) {
                const char *s = nullptr;
                dictionary_getstring(p, keys[i], &s);
                symbol *text = gensym(s ? s : "");
                dictionary_deleteentry(p, keys[i]);
                dictionary_appendsym(p, keys[i], text);
            }
            atom a;
            dictionary_getatom(p, keys[i], &a);
            url = url.withParameter(kiv::utf8_string(keys[i]->name), kiv::utf8_string(atom_text(&a).c_str()));
        }
        if (keys) dictionary_freekeys(p, count, keys);
    }
    bool post = false;
    juce::String contenttype;
    const char *postdata = nullptr;
    if (dictionary_getstring(d, gensym("postdata"), &postdata) == KIV_ERR_NONE && postdata) {
        post = true;
        url = url.withPOSTData(kiv::utf8_string(postdata));
        const char *mime = nullptr;
        dictionary_getstring(d, gensym("postdatamimetype"), &mime);
        contenttype = mime && *mime ? kiv::utf8_string(mime) : juce::String("application/json");
    }
    int64_t timeout = 0;
    dictionary_getlong(d, gensym("timeout"), &timeout);
    void *receiver = nullptr;
    dictionary_getobject(d, gensym("receiver"), &receiver);
    if (receiver && !object_isnogood(receiver)) {
        const char *method = nullptr;
        dictionary_getstring(d, gensym("receiver_method"), &method);
        delete x->worker;
        auto *w = new Worker;
        x->worker = w;
        w->job->url = url;
        w->job->post = post;
        w->job->contenttype = contenttype;
        w->job->timeout_ms = timeout > 0 && timeout < INT32_MAX ? int(timeout) : 0;
        w->owner = x;
        w->receiver = receiver;
        w->method = method && *method ? kiv::utf8_string(method) : juce::String("response");
        object_attach_byptr_register(x, receiver, gensym("nobox"));
        w->running = true;
        std::shared_ptr<Job> job = w->job;
        w->thread = std::thread([x, w, job] {
            auto r = std::make_shared<Response>(fetch(job->fetch, job->url, job->post, job->contenttype, job->timeout_ms));
            std::lock_guard<std::mutex> g(job->lock);
            if (!job->cancelled) {
                // The worker is still there: deleting it marks the job cancelled first, under this lock.
                w->running = false;
                juce::MessageManager::callAsync([x, w, r] { deliver(x, w, r); });
            }
            job->ended = true;
            job->cond.notify_all();
        });
    } else if (result) {
        Response r = fetch(std::make_shared<Fetch>(), url, post, contenttype,
                           timeout > 0 && timeout < INT32_MAX ? int(timeout) : 0);
        if (r.body.getSize()) {
            auto *text = static_cast<char *>(sysmem_newptr(r.body.getSize() + 1));
            if (text) {
                std::memcpy(text, r.body.getData(), r.body.getSize());
                text[r.body.getSize()] = 0;
                *result = text;
            }
        }
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<juce::WebInputStream> jurl_openstream(const juce::URL &url, bool post,
                                                      const juce::String &contenttype,
                                                      juce::StringPairArray *headers, int timeout_ms) {
    std::unique_ptr<juce::WebInputStream> stream = make_stream(url, post, contenttype, timeout_ms);
    if (!stream || !stream->connect(nullptr)) return nullptr;
    if (headers) *headers = stream->getResponseHeaders();
    return stream;
}

}  // namespace kiv

// The exported stream calls: the same opener for plug-ins, with the address,
// the body and the headers in the kernel's own forms.
struct _jurlstream {
    std::unique_ptr<juce::WebInputStream> stream;
};

KIV_API t_jurlstream *jurl_openstream(const char *url, long post, const char *postdata, const char *contenttype,
                                      hashtab *headers, long timeout) {
    if (!url) return nullptr;
    juce::URL address(kiv::utf8_string(url));
    if (post) address = address.withPOSTData(kiv::utf8_string(postdata ? postdata : ""));
    juce::StringPairArray received;
    const int timeout_ms = timeout > 0 && timeout < INT32_MAX ? int(timeout) : 0;
    std::unique_ptr<juce::WebInputStream> stream =
        kiv::jurl_openstream(address, post != 0, kiv::utf8_string(contenttype ? contenttype : ""),
                             headers ? &received : nullptr, timeout_ms);
    if (!stream) return nullptr;
    if (headers)
        for (const auto &key : received.getAllKeys())
            hashtab_storesym(headers, gensym(key.toRawUTF8()), gensym(received[key].toRawUTF8()));
    return new t_jurlstream {std::move(stream)};
}

KIV_API long jurl_readstream(t_jurlstream *stream, char *buffer, long size) {
    if (!stream || !stream->stream || !buffer || size < 0) return -1;
    const int n = stream->stream->read(buffer, int(std::min<long>(size, INT32_MAX)));
    return n > 0 ? long(n) : 0;
}

KIV_API void jurl_closestream(t_jurlstream *stream) { delete stream; }

namespace kiv {

void jurl_install() {
    if (g_class) return;
    g_class = class_new("jurl", as_method(&jurl_new), as_method(&jurl_free), long(sizeof(t_jurl)), nullptr, 0);
    if (!g_class) return;
    class_addmethod(g_class, as_method(&jurl_dictionary), "dictionary", atomtype_cant, 0);
    class_addmethod(g_class, as_method(&jurl_notify), "notify", atomtype_cant, 0);
    class_register(gensym("nobox"), g_class);
}

}  // namespace kiv
