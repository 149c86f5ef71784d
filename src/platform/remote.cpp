// The remote-object protocol (its text messages, the client proxy and calls)
// and the local object server. A header line reads
//   remote [flags N ][content-length N ][token HEX ]message SELECTOR[ ARGS\0]\r\n
// followed, when a length is given, by that many content bytes and CR LF.
// A TCP server accepts only requests that carry the token it wrote to its
// private token file; a local-socket server only peers of this user. Every
// request gets a reply, refusals and unknown selectors "<selector>_response -1".
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/legacy.h"
#include "kiv/newobject.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/typedvalue.h"
#include "os/ipc.h"
#include "os/os.h"
#include "platform/remote.h"

// The client proxy: the server's URL and the id its object has there (0: none).
struct remoteobject {
    object_header ob;
    // Kept because the proxy holds no open connection: each call connects to this url again.
    symbol *url;
    int64_t id;
};

namespace kiv {

void remote_connection_classinit();
bool remote_is_tcpconnection(void *x);
void remotepathsync_classinit();  // the search-path mirror, made by peers through the server

namespace {

// Atomic because traces are written from reader and connection threads as well as the main thread.
std::atomic<bool> g_debug{false};
// Numbers the reads so that the in and out traces of overlapping ones can be matched.
std::atomic<long> g_reads{0};

void trace(const char *fmt, ...) {
    if (!g_debug) return;
    char line[2600];
    int n = std::snprintf(line, sizeof line, "KIV (%d.%6d): ", 0, 0);
    va_list ap;
    va_start(ap, fmt);
    // Writes behind the prefix and is bounded by what is left of the buffer, so a long message is
    // cut short.
    std::vsnprintf(line + n, sizeof line - size_t(n), fmt, ap);
    va_end(ap);
    os::debug_write(line);
}

// Methods called by symbol return a pointer-sized value; here it carries an integer. Sizes travel
// the other way as pointers, as in the read and write calls below.
long call_long(void *x, symbol *sel, void *a = nullptr, void *b = nullptr) {
    return long(reinterpret_cast<intptr_t>(object_method(x, sel, a, b)));
}
long call_long(void *x, const char *sel, void *a = nullptr, void *b = nullptr) {
    return call_long(x, gensym(sel), a, b);
}

// The names every request uses, looked up once rather than at each use.
struct Names {
    symbol *readline = gensym("readline");
    symbol *read = gensym("read");
    symbol *write = gensym("write");
    symbol *gettoken = gensym("gettoken");
    symbol *connect = gensym("connect");
    symbol *disconnect = gensym("disconnect");
    symbol *peerallowed = gensym("peerallowed");
    symbol *nobox = gensym("nobox");
    symbol *tcpconnection = gensym("tcpconnection");
    symbol *namedpipeconnection = gensym("namedpipeconnection");
    // The requests and their answers' names, in the order of RequestKind.
    static constexpr int kRequests = 6;
    symbol *requests[kRequests] = {gensym("object_new_typed"),       gensym("object_get"),
                                   gensym("object_free"),            gensym("object_method_typed"),
                                   gensym("object_attr_setvalueof"), gensym("object_attr_getvalueof")};
    symbol *responses[kRequests] = {
        gensym("object_new_typed_response"),       gensym("object_get_response"),
        gensym("object_free_response"),            gensym("object_method_typed_response"),
        gensym("object_attr_setvalueof_response"), gensym("object_attr_getvalueof_response")};
};
// Built at the first call rather than during static initialisation, and C++ lets just one thread
// build it.
const Names &names() {
    static const Names n;
    return n;
}
// Used as an index into both arrays of Names: a new request needs an entry here, one in each array
// at the same place, and a higher kRequests.
enum RequestKind { kNewTyped, kGet, kFree, kMethodTyped, kAttrSet, kAttrGet };
symbol *request_name(RequestKind k) { return names().requests[k]; }

// "<selector>_response", the name of the answer to a request.
symbol *response_name(symbol *selector) {
    // Known selectors are found by comparing addresses, without building a string. Others get the
    // name made here; a null selector gives plain _response.
    const Names &n = names();
    for (int i = 0; i < Names::kRequests; i++)
        if (selector == n.requests[i]) return n.responses[i];
    return gensym((std::string(selector ? selector->name : "") + "_response").c_str());
}

// ---- reading -------------------------------------------------------------------------------------

// Reads a decimal number behind text at p; false when none, or when no space follows it.
bool field_number(const char *&p, const char *name, long *out, bool *present) {
    // A field that is not there is no error: the function returns true, sets present to false and
    // leaves p alone. The optional fields can thus be tried one after another in their fixed
    // order.
    size_t n = std::strlen(name);
    *present = false;
    if (std::strncmp(p, name, n) != 0) return true;
    *present = true;
    char *end = nullptr;
    long long v = std::strtoll(p + n, &end, 10);
    // Rejects a missing number, one not followed by a space, and one outside the int32 range. For
    // "flags 1 message" the result is 1 and p moves on to "message".
    if (end == p + n || *end != ' ' || v < INT32_MIN || v > INT32_MAX) return false;
    *out = long(v);
    p = end + 1;
    return true;
}

// A header line taken apart without interning anything: the fields, the
// token and where the selector and the argument text begin.
struct Header {
    // selector and args point into this block, so they end with the Header; a copy of the Header
    // would free the block twice.
    char *line = nullptr;  // owned
    long flags = 0;
    long contentlength = 0;
    // Empty when the line carried no token.
    std::string token;
    const char *selector = nullptr;  // within line; null: no message
    size_t selector_size = 0;
    const char *args = nullptr;  // within line, or null
    ~Header() {
        if (line) sysmem_freeptr(line);
    }
};

// Reads the header line (empty lines are skipped): 0, or the error of the
// read. A line that is not a message leaves the selector null.
long read_header(void *conn, Header *h) {
    // Fills h from one line. A malformed field also returns 0 with a null selector, so callers
    // must test the selector to tell a message from other text.
    long len = 0;
    for (;;) {
        char *line = nullptr;
        long err = call_long(conn, names().readline, &line, &len);
        if (err != 0) {
            // A failed read may still have handed over a line, which is freed here.
            if (line) sysmem_freeptr(line);
            return err;
        }
        if (!line) return -1;
        // The CR LF that closes a message's content shows up as an empty line to the next read.
        if (len == 0) {
            sysmem_freeptr(line);
            continue;
        }
        // From here the Header owns the line and frees it on every way out.
        h->line = line;
        break;
    }
    // Looks for the word anywhere in the line, so bytes in front of it are ignored.
    const char *p = static_cast<const char *>(memmem(h->line, size_t(len), "remote ", 7));
    if (!p) return 0;
    p += 7;
    long fl = 0, clen = 0;
    bool present = false;
    bool ok = field_number(p, "flags ", &fl, &present);
    if (ok) ok = field_number(p, "content-length ", &clen, &present);
    // The announced length is checked before any memory is taken for it.
    if (ok && (clen < 0 || clen > kRemoteMaxContent)) ok = false;
    if (ok && std::strncmp(p, "token ", 6) == 0) {
        // The token runs to the next space; without one the line is not a message.
        const char *q = p + 6;
        const char *sp = std::strchr(q, ' ');
        if (!sp) {
            ok = false;
        } else {
            h->token.assign(q, size_t(sp - q));
            p = sp + 1;
        }
    }
    const char *m = ok ? std::strstr(p, "message ") : nullptr;
    if (!m) return 0;
    m += 8;
    // The selector ends at the first space and the arguments follow it. In "remote flags 1 message
    // object_free 7" the selector is object_free with size 11 and args points at 7; without a
    // space args is null.
    const char *end = std::strchr(m, ' ');
    h->selector = m;
    h->selector_size = end ? size_t(end - m) : std::strlen(m);
    h->args = end ? end + 1 : nullptr;
    h->flags = fl;
    h->contentlength = clen;
    return 0;
}

// The content behind a header: read into a block that grows with what
// arrives (a peer that announces much and sends little holds only what it
// sent); null when the stream ends or fails first.
char *read_content(void *conn, long length) {
    // Content of up to 64 KiB gets its full block at once; larger content starts with this much.
    constexpr long kFirst = 64 * 1024;
    long capacity = length < kFirst ? length : kFirst;
    auto *block = static_cast<char *>(sysmem_newptr(uint64_t(capacity)));
    long got = 0;
    while (block && got < length) {
        if (got == capacity) {
            // Doubles the block but stops at the length: for 200000 bytes it goes 65536, 131072,
            // 200000. Comparing with half the length also avoids doubling past it.
            long grown = capacity > length / 2 ? length : capacity * 2;
            auto *bigger = static_cast<char *>(sysmem_resizeptr(block, grown));
            // block still points to the old memory when the resize fails, and the end of the
            // function frees it.
            if (!bigger) break;
            block = bigger;
            capacity = grown;
        }
        // A read may deliver less than asked for, so the loop asks again for the rest; 0 or less
        // means that the stream ended or failed.
        long n = call_long(conn, names().read, block + got, reinterpret_cast<void *>(intptr_t(capacity - got)));
        if (n <= 0) break;
        got += n;
    }
    if (got == length) return block;
    if (block) sysmem_freeptr(block);
    return nullptr;
}

// Makes the message of a read header: the selector and arguments interned and
// parsed, the content read. 0, or -1 (nothing is handed back).
long finish_message(void *conn, const Header &h, symbol **selector, long *argc, atom **argv, long *flags,
                    long *contentlength, char **content) {
    // A line that was not a message ends here as a failure.
    if (!h.selector) return -1;
    // Selectors longer than 2047 bytes are cut to fit the buffer with its closing zero.
    char name[2048];
    size_t n = h.selector_size > 2047 ? 2047 : h.selector_size;
    std::memcpy(name, h.selector, n);
    name[n] = '\0';
    *selector = gensym(name);
    // The parsed atoms are a block of their own, which the caller frees.
    if (h.args && argc && argv) atom_setparse(argc, argv, h.args);
    if (flags) *flags = h.flags;
    if (h.contentlength > 0) {
        char *block = read_content(conn, h.contentlength);
        if (!block) {
            // The peer closed or failed before the whole content arrived.
            if (argc && argv && *argv) {
                sysmem_freeptr(*argv);
                *argv = nullptr;
                *argc = 0;
            }
            *selector = nullptr;
            return -1;
        }
        if (contentlength) *contentlength = h.contentlength;
        // Content nobody asked for is still read, so that the stream stands behind this message,
        // and then dropped.
        if (content)
            *content = block;
        else
            sysmem_freeptr(block);
    }
    return 0;
}

// Reads one whole message on the calling thread and blocks until it is there. The header's line is
// freed on return, after its texts were interned or copied.
long read_plain(void *conn, symbol **selector, long *argc, atom **argv, long *flags, long *contentlength,
                char **content, std::string *token) {
    Header h;
    long err = read_header(conn, &h);
    if (err != 0) return err;
    // Handed over before the rest is read, so a caller gets the token even if the content fails.
    if (token) *token = h.token;
    return finish_message(conn, h, selector, argc, argv, flags, contentlength, content);
}

// ---- the server's shared state ---------------------------------------------------------------

std::mutex g_lock;               // the server's lock (also the global one without a server)
std::condition_variable g_cond;  // signalled when a request is pending or a read is done

struct Request {
    // The request owns its connection, argv and content; finish releases them together with it.
    void *conn = nullptr;
    symbol *selector = nullptr;
    long argc = 0;
    atom *argv = nullptr;
    long flags = 0;
    long contentlength = 0;
    char *content = nullptr;
};

// Records the object's name rather than its address. find_object looks up what is bound to the
// name at each request, so an object that has gone away is reported as missing.
struct ServedObject {
    symbol *name;
    // True for objects created by an object_new_typed request: object_free then destroys them.
    // Objects fetched by name lose just their record.
    bool owned;
};

// The containers are held by pointer because object_alloc runs no C++ constructors; server_new
// makes them and server_free deletes them.
struct t_server {
    object_header ob;
    atom startparam;
    void *listener;
    symbol *url;
    // Starts at 1 and counts up, because clients take the id 0 to mean no object.
    int64_t next_id;
    std::unordered_map<int64_t, ServedObject> *objects;
    // Filled by connection threads and emptied by kivserver_serviceconnections, in both cases
    // under g_lock.
    std::deque<Request *> *pending;
    std::string *token;
    // The port whose token file is on disk, or 0 when there is no file to remove.
    int tokenport;
};

// Changed under g_lock. Connection threads compare it with their server under the same lock before
// they touch the server's fields, since it may have been freed meanwhile.
t_server *g_server = nullptr;
class_record *g_server_class = nullptr;
class_record *g_remote_class = nullptr;
// The request whose handler is running now, which is how kivserver_getcontent finds its content.
Request *g_running = nullptr;
std::string g_commandline;
// The queue element that runs the pending requests. One serves every server
// and is never freed, so a connection's thread may set it after letting go of
// the server's lock, even while the main thread frees the server.
void *g_service = nullptr;

// The caller must hold g_lock. Requests with flag bit 1 are kept waiting while a read is in
// progress, so with fromread they do not count as runnable.
bool has_runnable(bool fromread) {
    if (!g_server) return false;
    for (Request *r : *g_server->pending)
        if (!fromread || !(r->flags & 1)) return true;
    return false;
}

}  // namespace

// ---- messages ------------------------------------------------------------------------------------

long kivremote_readmessage_token(void *conn, symbol **selector, long *argc, atom **argv, long *flags,
                                 long *contentlength, char **content, std::string *token) {
    // The outputs are cleared first, so after a failure the caller can free what it finds without
    // checking the error.
    if (!conn || !selector) return -1;
    *selector = nullptr;
    if (argc) *argc = 0;
    if (argv) *argv = nullptr;
    if (flags) *flags = 0;
    if (contentlength) *contentlength = 0;
    if (content) *content = nullptr;
    long number = ++g_reads;
    // Other threads have no requests to serve and simply block in the read.
    if (!systhread_ismainthread()) {
        trace("kivremote_readmessage in(%ld): called on secondary thread\n", number);
        long err = read_plain(conn, selector, argc, argv, flags, contentlength, content, token);
        trace("kivremote_readmessage out(%ld): err=%ld s=%s argc=%ld flags=%ld contentlength=%ld\n", number, err,
              *selector ? (*selector)->name : "", argc ? *argc : 0, flags ? *flags : 0,
              contentlength ? *contentlength : 0);
        return err;
    }
    trace("kivremote_readmessage in(%ld): called on main thread\n", number);
    // The read runs on its own thread so that this thread keeps serving the
    // requests that reach the local server meanwhile.
    bool done = false;
    long err = -1;
    std::thread reader([&] {
        long e = read_plain(conn, selector, argc, argv, flags, contentlength, content, token);
        // err and done change under the lock with which the main thread tests done, so it cannot
        // miss the wake-up between its test and its wait.
        std::lock_guard<std::mutex> guard(g_lock);
        err = e;
        done = true;
        g_cond.notify_all();
    });
    // The windows wait while this thread does: a peer that does not answer in
    // time has its connection cut, which ends the read with a failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRemoteMainReadMs);
    // Set once the connection was cut, so that it is cut a single time while the loop goes on
    // until the reader has ended.
    bool cancelled = false;
    for (;;) {
        // Called before the lock is taken, because it takes g_lock itself and the mutex is not
        // recursive.
        if (g_server) kivserver_serviceconnections(1);
        std::unique_lock<std::mutex> lk(g_lock);
        if (done) break;
        if (!cancelled && std::chrono::steady_clock::now() >= deadline) {
            // Let go before the call, so that the reader can take the lock to report its end.
            lk.unlock();
            trace("kivremote_readmessage(%ld): no answer in time\n", number);
            // A connection without this method is not cut, and the loop keeps waiting for the read
            // to end by itself.
            if (zgetfn(conn, gensym("cancel"))) call_long(conn, "cancel");
            cancelled = true;
            continue;
        }
        // Does not wait when a request came in after the service call above. The 50 ms limit
        // brings the loop back to look at the deadline even if nothing signals.
        if (!has_runnable(true)) g_cond.wait_for(lk, std::chrono::milliseconds(50));
        if (done) break;
    }
    // The reader writes to this function's locals and the caller's outputs, so it must have ended
    // before either is used or given up.
    reader.join();
    if (cancelled && err == 0) {
        // The answer came as the connection was cut: it is dropped, as a late one is.
        if (argv && *argv) sysmem_freeptr(*argv);
        if (content && *content) sysmem_freeptr(*content);
        if (argv) *argv = nullptr;
        if (argc) *argc = 0;
        if (content) *content = nullptr;
        if (contentlength) *contentlength = 0;
        *selector = nullptr;
        err = -1;
    }
    trace("kivremote_readmessage out(%ld): err=%ld s=%s argc=%ld flags=%ld contentlength=%ld\n", number, err,
          *selector ? (*selector)->name : "", argc ? *argc : 0, flags ? *flags : 0,
          contentlength ? *contentlength : 0);
    return err;
}

extern "C" long kivremote_readmessage(void *conn, symbol **selector, long *argc, atom **argv, long *flags,
                                      long *contentlength, char **content) {
    return kivremote_readmessage_token(conn, selector, argc, argv, flags, contentlength, content, nullptr);
}

// Returns 0 once every byte was written and -1 otherwise. Content is announced and sent only when
// there is a pointer to it and a length above 0.
extern "C" long kivremote_sendmessage(void *conn, symbol *selector, long argc, atom *argv, long flags,
                                      long contentlength, const char *content) {
    if (!conn || !selector) return -1;
    // For object_free with the argument 7 and no token, the finished text is "remote message
    // object_free 7", a zero byte, then CR LF.
    std::string header;
    header.reserve(256);
    header += "remote ";
    // A zero is left out, because a reader takes a missing flags field as 0.
    if (flags) header += "flags " + std::to_string(flags) + " ";
    // A length announced without content behind it would leave the peer waiting for bytes that do
    // not come.
    bool with_content = contentlength > 0 && content;
    if (with_content) header += "content-length " + std::to_string(contentlength) + " ";
    // Connections without the method, or with no token to give, send none.
    if (zgetfn(conn, names().gettoken))
        if (auto *token = static_cast<const char *>(object_method(conn, names().gettoken)))
            header += std::string("token ") + token + " ";
    header += "message ";
    header += selector->name;
    char *text = nullptr;
    long size = 0;
    if (argc > 0 && argv) {
        atom_gettext_precision(argc, argv, &size, &text, 4, -1);
        // Arguments that print as nothing count as no arguments, so the line gets neither the
        // space nor the zero byte.
        if (text && !text[0]) {
            sysmem_freeptr(text);
            text = nullptr;
        }
        // The argument text itself is appended after the trace below.
        if (text) header += " ";
    }
    trace("kivremote_sendmessage: (%s thread) [%s%s]\n", systhread_ismainthread() ? "main" : "secondary",
          header.c_str(), text ? text : "");
    // A short write counts as a failure, since the peer could not put the message together from
    // part of it.
    auto put = [&](const char *bytes, size_t n) {
        return call_long(conn, names().write, const_cast<char *>(bytes), reinterpret_cast<void *>(intptr_t(n))) ==
               long(n);
    };
    // The message goes out in one write where it can (each write wakes the
    // reader, and a peer reading a line at a time would wait for each);
    // content past kOneWrite bytes follows in a write of its own, not copied.
    constexpr long kOneWrite = 64 * 1024;
    std::string &out = header;
    if (text) out.append(text, std::strlen(text) + 1);  // the zero byte ends the argument text
    if (text) sysmem_freeptr(text);
    out += "\r\n";
    // Exactly 65536 bytes still go out joined to the header; from 65537 on the content is written
    // apart.
    const bool content_apart = with_content && contentlength > kOneWrite;
    if (with_content && !content_apart) {
        out.append(content, size_t(contentlength));
        out += "\r\n";
    }
    bool ok = put(out.data(), out.size());
    // Each write runs only if the one before it succeeded.
    if (ok && content_apart) ok = put(content, size_t(contentlength)) && put("\r\n", 2);
    trace("kivremote_sendmessage: out err=%d\n", ok ? 0 : -1);
    return ok ? 0 : -1;
}

// ---- client --------------------------------------------------------------------------------------

namespace {

void *remoteobject_createconnection(symbol *url) {
    if (!url) return nullptr;
    const Names &n = names();
    // A url containing the kivremote scheme is reached over TCP; any other text is taken as the
    // name of a local socket.
    symbol *cls = std::strstr(url->name, "kivremote://") ? n.tcpconnection : n.namedpipeconnection;
    void *conn = object_new(n.nobox, cls);
    if (!conn) return nullptr;
    trace("remoteobject_createconnection: calling connect\n");
    if (call_long(conn, n.connect, url) != 0) {
        // A connection that could not be opened is freed here, so callers get a connected one or
        // null.
        object_free(conn);
        return nullptr;
    }
    return conn;
}

// Owns the atoms and content of an answer. Whatever a caller wants to keep must be copied out
// before the Reply goes out of scope.
struct Reply {
    symbol *selector = nullptr;
    long argc = 0;
    atom *argv = nullptr;
    long contentlength = 0;
    char *content = nullptr;
    ~Reply() {
        if (argv) sysmem_freeptr(argv);
        if (content) sysmem_freeptr(content);
    }
    // Checks the answer's name and that at least min atoms came; result reads argv without a
    // check, so this must hold first.
    bool is(const char *name, long min) const {
        return selector && !std::strcmp(selector->name, name) && argc >= min && argv;
    }
    int64_t result() const { return atom_getlong(argv); }
};

// Connects, sends, reads the reply, closes: false when no reply was read.
bool request(symbol *url, symbol *sel, long argc, atom *argv, long flags, long contentlength,
             const char *content, Reply *reply) {
    void *conn = remoteobject_createconnection(url);
    if (!conn) return false;
    bool ok = kivremote_sendmessage(conn, sel, argc, argv, flags, contentlength, content) == 0;
    if (ok)
        ok = kivremote_readmessage(conn, &reply->selector, &reply->argc, &reply->argv, nullptr,
                                   &reply->contentlength, &reply->content) == 0;
    // A connection serves one request and is freed whether or not an answer came.
    object_free(conn);
    return ok;
}

// Puts the atoms the protocol expects first, such as the object's id, in front of the caller's
// arguments. A null argv adds nothing.
std::vector<atom> with_front(std::initializer_list<atom> front, long argc, const atom *argv) {
    std::vector<atom> out(front);
    for (long i = 0; i < argc && argv; i++) out.push_back(argv[i]);
    return out;
}
atom long_atom(int64_t v) {
    atom a;
    atom_setlong(&a, v);
    return a;
}
atom sym_atom(symbol *s) {
    atom a;
    // A null symbol is sent as the empty name, which the server's handlers refuse where they need
    // a name.
    atom_setsym(&a, s ? s : gensym(""));
    return a;
}

void *remoteobject_new() {
    auto *x = static_cast<remoteobject *>(object_alloc(g_remote_class));
    if (x) {
        x->url = gensym("");
        // With id 0 there is nothing on the server yet, and freeing the proxy sends no request.
        x->id = 0;
    }
    return x;
}

// Freeing the proxy also asks the server to drop the object, and so waits for a connection and an
// answer. The answer is not examined: the proxy goes away in either case.
void remoteobject_free(remoteobject *x) {
    if (x->id == 0) return;
    atom a = long_atom(x->id);
    Reply reply;
    request(x->url, request_name(kFree), 1, &a, 0, 0, nullptr, &reply);
    x->id = 0;
}

// Forgets the id without telling the server, so that freeing the proxy afterwards leaves the
// served object alone.
void remoteobject_detach(remoteobject *x) { x->id = 0; }

// Both ways of getting a proxy end here. The answer must carry the expected name, a result of 0
// and a nonzero id; otherwise the proxy is freed and null returned.
remoteobject *make_proxy(const char *url, const char *sel, const char *expect, std::vector<atom> &args, long flags,
                         long contentlength, const char *content) {
    // Makes sure the class exists before its first object is allocated.
    remote_classinit();
    auto *x = static_cast<remoteobject *>(remoteobject_new());
    if (!x || !url) {
        if (x) object_free(x);
        return nullptr;
    }
    x->url = gensym(url);
    Reply reply;
    if (request(x->url, gensym(sel), long(args.size()), args.data(), flags, contentlength, content, &reply) &&
        reply.is(expect, 2) && reply.result() == 0) {
        x->id = atom_getlong(reply.argv + 1);
        if (x->id != 0) return x;
    }
    // Cleared before the free, so that remoteobject_free does not ask the server to release
    // something it never gave.
    x->id = 0;
    object_free(x);
    return nullptr;
}

}  // namespace

extern "C" remoteobject *remote_object_new_typed_flags(const char *url, symbol *ns, symbol *cls, long argc,
                                                       atom *argv, long flags, long contentlength,
                                                       const char *content) {
    // The server reads the name space and class from the first two arguments and passes the rest
    // to the new object.
    auto args = with_front({sym_atom(ns), sym_atom(cls)}, argc, argv);
    return make_proxy(url, "object_new_typed", "object_new_typed_response", args, flags, contentlength, content);
}
extern "C" remoteobject *remote_object_new_typed(const char *url, symbol *ns, symbol *cls, long argc, atom *argv) {
    return remote_object_new_typed_flags(url, ns, cls, argc, argv, 0, 0, nullptr);
}
extern "C" remoteobject *remote_object_get_flags(const char *url, symbol *name, long flags, long contentlength,
                                                 const char *content) {
    auto args = with_front({sym_atom(name)}, 0, nullptr);
    return make_proxy(url, "object_get", "object_get_response", args, flags, contentlength, content);
}
extern "C" remoteobject *remote_object_get(const char *url, symbol *name) {
    return remote_object_get_flags(url, name, 0, 0, nullptr);
}

extern "C" long remote_object_method_typed_flags(remoteobject *x, symbol *selector, long argc, atom *argv,
                                                 atom *rv, long flags, long contentlength, const char *content) {
    // Cleared first, so a failed call leaves an empty atom and not the caller's old one.
    if (rv) std::memset(rv, 0, sizeof *rv);
    if (!x || x->id == 0) return -1;
    auto args = with_front({long_atom(x->id), sym_atom(selector)}, argc, argv);
    Reply reply;
    if (!request(x->url, request_name(kMethodTyped), long(args.size()), args.data(), flags, contentlength, content,
                 &reply) ||
        !reply.is("object_method_typed_response", 1))
        return -1;
    long result = long(reply.result());
    // The first atom of the answer is the error code and the second the method's return value.
    // Content means that the value was an object: the second atom then names its class and the
    // content holds its serialized state.
    if (rv && reply.argc >= 2) {
        if (!reply.content) {
            *rv = reply.argv[1];
        } else if (atom_gettype(reply.argv + 1) == atomtype_sym && atom_getsym(reply.argv + 1)->name[0]) {
            void *obj = object_new(gensym("nobox"), atom_getsym(reply.argv + 1));
            if (obj) {
                // Rebuilds the returned object on this side from the server's bytes.
                long err = call_long(obj, "deserializeblob", reinterpret_cast<void *>(intptr_t(reply.contentlength)),
                                     reply.content);
                // If the bytes cannot be read back, the half-made object is freed, rv stays empty
                // and the error replaces the server's result.
                if (err != 0) {
                    object_free(obj);
                    result = err;
                } else {
                    // The new object is handed to the caller in rv; nothing here frees it.
                    atom_setobj(rv, obj);
                }
            }
        }
    }
    return result;
}
extern "C" long remote_object_method_typed(remoteobject *x, symbol *selector, long argc, atom *argv, atom *rv) {
    return remote_object_method_typed_flags(x, selector, argc, argv, rv, 0, 0, nullptr);
}

extern "C" long remote_object_attr_setvalueof_flags(remoteobject *x, symbol *attribute, long argc, atom *argv,
                                                    long flags, long contentlength, const char *content) {
    if (!x || x->id == 0) return -1;
    auto args = with_front({long_atom(x->id), sym_atom(attribute)}, argc, argv);
    Reply reply;
    if (!request(x->url, request_name(kAttrSet), long(args.size()), args.data(), flags, contentlength, content,
                 &reply) ||
        !reply.is("object_attr_setvalueof_response", 1))
        return -1;
    // The error code of the server's own attribute call; -1 also stands for no usable answer.
    return long(reply.result());
}
extern "C" long remote_object_attr_setvalueof(remoteobject *x, symbol *attribute, long argc, atom *argv) {
    return remote_object_attr_setvalueof_flags(x, attribute, argc, argv, 0, 0, nullptr);
}

extern "C" long remote_object_attr_getvalueof_flags(remoteobject *x, symbol *attribute, long *argc, atom **argv,
                                                    long flags, long contentlength, const char *content) {
    // Both outputs are required, because the values are handed back in a new block.
    if (!argc || !argv) return -1;
    *argc = 0;
    *argv = nullptr;
    if (!x || x->id == 0) return -1;
    auto args = with_front({long_atom(x->id), sym_atom(attribute)}, 0, nullptr);
    Reply reply;
    if (!request(x->url, request_name(kAttrGet), long(args.size()), args.data(), flags, contentlength, content,
                 &reply) ||
        !reply.is("object_attr_getvalueof_response", 1))
        return -1;
    // The first atom is the error code, so an answer of four atoms yields three values. They are
    // copied because the Reply frees its own array; the caller frees the copy.
    if (reply.argc > 1) {
        *argv = static_cast<atom *>(sysmem_newptr(uint64_t(reply.argc - 1) * sizeof(atom)));
        if (*argv) {
            std::memcpy(*argv, reply.argv + 1, size_t(reply.argc - 1) * sizeof(atom));
            *argc = reply.argc - 1;
        }
    }
    return long(reply.result());
}
extern "C" long remote_object_attr_getvalueof(remoteobject *x, symbol *attribute, long *argc, atom **argv) {
    return remote_object_attr_getvalueof_flags(x, attribute, argc, argv, 0, 0, nullptr);
}

extern "C" int64_t remote_object_getid(remoteobject *x) { return x ? x->id : 0; }

// ---- server --------------------------------------------------------------------------------------

namespace {

// A write that fails is not reported: the request ends and its connection is closed either way.
void reply(Request *r, symbol *name, std::vector<atom> args, long contentlength = 0,
           const char *content = nullptr) {
    kivremote_sendmessage(r->conn, name, long(args.size()), args.data(), 0, contentlength, content);
}

// Turns a client's id into an object, or null if the id is unknown, the name has nothing bound to
// it or the object is no longer valid.
void *find_object(int64_t id) {
    auto it = g_server->objects->find(id);
    if (it == g_server->objects->end()) return nullptr;
    void *obj = it->second.name->thing;
    if (!obj || object_isnogood(obj)) {
        trace("kivserver_getobjectfromid: NULL object: so=%p bound_symbol=%s\n", static_cast<void *>(&it->second),
              it->second.name->name);
        return nullptr;
    }
    return obj;
}

// Accepts a name as a symbol or as a string object. Other atoms give the empty symbol, which the
// handlers for new objects and for lookups by name refuse.
symbol *name_arg(const atom *a) {
    if (atom_gettype(a) == atomtype_sym) return atom_getsym(a);
    if (atomisstring(a)) {
        void *s = atom_getobj(a);
        if (auto *text = static_cast<const char *>(object_method(s, gensym("getptr")))) return gensym(text);
    }
    return gensym("");
}

// Each call makes a new record, so an object fetched twice has two ids and releasing one leaves
// the other in place.
int64_t store(symbol *name, bool owned) {
    int64_t id = g_server->next_id++;
    (*g_server->objects)[id] = ServedObject{name, owned};
    return id;
}

void free_record(const ServedObject &so) {
    if (so.owned && so.name->thing && !object_isnogood(so.name->thing)) {
        void *obj = so.name->thing;
        // Unbound before the free, so that code running during it does not find the dying object
        // by its name.
        so.name->thing = nullptr;
        object_free(obj);
    }
}

// Runs one request and answers it once on every path. The request stays with the caller, which
// frees it through finish.
void run_request(Request *r) {
    long argc = r->argc;
    atom *argv = r->argv;
    const std::string_view sel = r->selector ? r->selector->name : "";
    symbol *answer = response_name(r->selector);
    if (sel == "object_new_typed") {
        symbol *ns = argc >= 2 ? name_arg(argv) : nullptr;
        symbol *cls = argc >= 2 ? name_arg(argv + 1) : nullptr;
        // Even a failure carries two atoms here, the error and an id of 0, the same shape as a
        // success.
        if (!ns || !cls || !ns->name[0] || !cls->name[0]) return reply(r, answer, {long_atom(-1), long_atom(0)});
        void *obj = object_new_typed(ns, cls, argc - 2, argv + 2);
        if (!obj) {
            os::debug_write("loading audio lib!\n");
            // After a first failure, and if nothing is bound to dsp, a cycle~ object is made and
            // dropped again; then the creation is tried a second time.
            if (!gensym("dsp")->thing)
                if (void *probe = newinstance(gensym("cycle~"), 0, nullptr)) object_free(probe);
            obj = object_new_typed(ns, cls, argc - 2, argv + 2);
        }
        if (!obj) return reply(r, answer, {long_atom(-1), long_atom(0)});
        // The new object has no name of its own, so it is bound to a unique one under which its
        // record can find it.
        symbol *name = symbol_unique();
        name->thing = obj;
        reply(r, answer, {long_atom(0), long_atom(store(name, true))});
    } else if (sel == "object_get") {
        // The object belongs to someone else, so its record is stored as not owned.
        symbol *name = argc >= 1 ? name_arg(argv) : nullptr;
        if (!name || !name->name[0] || !name->thing) return reply(r, answer, {long_atom(-1), long_atom(0)});
        reply(r, answer, {long_atom(0), long_atom(store(name, false))});
    } else if (sel == "object_free") {
        if (argc < 1) return reply(r, answer, {long_atom(-1)});
        auto it = g_server->objects->find(atom_getlong(argv));
        if (it == g_server->objects->end()) return reply(r, answer, {long_atom(-1)});
        // Copied before the erase, which destroys the entry. The record is gone before the object
        // is freed, so a request served meanwhile finds no id for it.
        ServedObject so = it->second;
        g_server->objects->erase(it);
        free_record(so);
        reply(r, answer, {long_atom(0)});
    } else if (sel == "object_method_typed") {
        void *obj = argc >= 2 ? find_object(atom_getlong(argv)) : nullptr;
        if (!obj) return reply(r, answer, {long_atom(-1), long_atom(0)});
        symbol *msg = name_arg(argv + 1);
        trace("kivservercontext_object_method_typed: calling %s method on %p\n", msg->name, obj);
        atom rv;
        // A method that sets no return value thus leaves an empty atom, which is replaced further
        // down by a symbol that can be sent.
        std::memset(&rv, 0, sizeof rv);
        long err = object_method_typed(obj, msg, argc - 2, argv + 2, &rv);
        sysmem_handle *blob = nullptr;
        // An object cannot be sent as an atom: it travels as its class name and its serialized
        // bytes, or as 0 if it is null or cannot serialize itself.
        if (atom_gettype(&rv) == atomtype_obj) {
            void *ret = atom_getobj(&rv);
            if (!ret) {
                atom_setlong(&rv, 0);
            } else {
                if (zgetfn(ret, gensym("serializeblob"))) {
                    symbol *cn = object_classname(ret);
                    atom_setsym(&rv, cn ? cn : gensym(""));
                    object_method(ret, gensym("serializeblob"), &blob);
                } else {
                    os::debug_write("kivservercontext_object_method_typed: object atom but no serializeblob\n");
                    atom_setlong(&rv, 0);
                }
                // The returned object is used up here, after its bytes were taken.
                object_free(ret);
            }
        }
        if (atom_gettype(&rv) == atomtype_nothing) atom_setsym(&rv, gensym("<unknown>"));
        if (blob) {
            reply(r, answer, {long_atom(err), rv}, long(sysmem_handlesize(blob)), blob->data);
            // The answer is written straight from the handle's memory, so this comes after the
            // reply.
            sysmem_freehandle(blob);
        } else {
            reply(r, answer, {long_atom(err), rv});
        }
    } else if (sel == "object_attr_setvalueof") {
        void *obj = argc >= 2 ? find_object(atom_getlong(argv)) : nullptr;
        if (!obj) return reply(r, answer, {long_atom(-1)});
        symbol *attr = name_arg(argv + 1);
        trace("kivservercontext_object_attr_setvalueof: attrname=%s and obj=%p\n", attr->name, obj);
        reply(r, answer, {long_atom(object_attr_setvalueof(obj, attr, argc - 2, argv + 2))});
    } else if (sel == "object_attr_getvalueof") {
        void *obj = argc >= 2 ? find_object(atom_getlong(argv)) : nullptr;
        if (!obj) return reply(r, answer, {long_atom(-1)});
        symbol *attr = name_arg(argv + 1);
        trace("kivservercontext_object_attr_getvalueof: attrname=%s obj=%p\n", attr->name, obj);
        long n = 0;
        atom *values = nullptr;
        long err = object_attr_getvalueof(obj, attr, &n, &values);
        // The error code goes first and the values follow, the order in which
        // remote_object_attr_getvalueof_flags takes them apart.
        std::vector<atom> args{long_atom(err)};
        for (long i = 0; i < n && values; i++) args.push_back(values[i]);
        reply(r, answer, args);
        // The atoms were copied into args, so the array can go once the answer is written.
        if (values) sysmem_freeptr(values);
    } else {
        // An unknown request still gets an answer, so that neither side waits.
        reply(r, answer, {long_atom(-1)});
    }
}

// Ends a request once its answer is written: closes the server's end of the
// connection and frees the request with it. The client has the whole answer
// by then and closes its end when it has read it; nothing waits for that.
void finish(Request *r) {
    if (r->argv) sysmem_freeptr(r->argv);
    if (r->content) sysmem_freeptr(r->content);
    // The connection is closed before the object that stands for it is freed.
    call_long(r->conn, names().disconnect);
    trace("kivservercontext_free: x=%p\n", static_cast<void *>(r));
    object_free(r->conn);
    delete r;
}

// Answers a request that was read but will not be run. The request and its connection are gone
// afterwards.
void refuse(Request *r) {
    atom a = long_atom(-1);
    kivremote_sendmessage(r->conn, response_name(r->selector), 1, &a, 0, 0, nullptr);
    finish(r);
}

bool token_matches(const std::string &given, const std::string &expected) {
    // An empty expected token matches nothing, so a server without a token admits no TCP peer.
    if (expected.empty() || given.size() != expected.size()) return false;
    unsigned char diff = 0;
    // Goes through every byte even after a difference, so the time taken does not tell how much of
    // the token was right.
    for (size_t i = 0; i < given.size(); i++) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return diff == 0;
}

// Answers a refused request "<selector>_response -1" and closes its
// connection. The answer is written from the header's text: nothing the
// refused peer sent is interned.
void refuse_unread(void *conn, const Header &h) {
    if (h.selector) {
        // For the selector object_get this builds "remote message object_get_response -1", a zero
        // byte and CR LF, the form kivremote_sendmessage gives its messages.
        std::string answer = "remote message ";
        answer.append(h.selector, h.selector_size > 2047 ? 2047 : h.selector_size);
        answer += "_response -1";
        answer += '\0';
        answer += "\r\n";
        call_long(conn, names().write, answer.data(), reinterpret_cast<void *>(intptr_t(answer.size())));
    }
    call_long(conn, names().disconnect);
    object_free(conn);
}

// Takes over conn in every case: it is freed here on failure, or passed on with the queued
// request. Returns 0 when the request was queued and -1 otherwise.
long server_handleconnection(t_server *x, void *conn) {
    trace("kivserver_handleconnection: x=%p connection=%p\n", static_cast<void *>(x), conn);
    // Who the peer is, then its token, are checked before anything it sent is
    // taken in: a refused peer makes no symbols, arguments or content.
    if (call_long(conn, names().peerallowed) == 0) {
        object_free(conn);
        return -1;
    }
    Header h;
    if (read_header(conn, &h) != 0) {
        object_free(conn);
        return -1;
    }
    // Stays true for a local socket, whose peer was settled by the check above.
    bool allowed = true;
    if (remote_is_tcpconnection(conn)) {
        std::lock_guard<std::mutex> guard(g_lock);
        // The comparison with g_server comes first and stops the expression, so the token of a
        // server that was freed meanwhile is not read.
        allowed = g_server == x && token_matches(h.token, *x->token);
    }
    if (!allowed) {
        // Refused before anything runs; the token itself is never written anywhere.
        refuse_unread(conn, h);
        return -1;
    }
    call_long(conn, "tokenaccepted");
    auto *r = new Request;
    r->conn = conn;
    // Only now are the symbols made and the content read, which may block until the peer has sent
    // it.
    if (finish_message(conn, h, &r->selector, &r->argc, &r->argv, &r->flags, &r->contentlength, &r->content) != 0) {
        object_free(conn);
        delete r;
        return -1;
    }
    bool queued = false;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // A server being freed takes no more requests (its list is gone).
        if (g_server == x) {
            x->pending->push_back(r);
            queued = true;
        }
    }
    // Done outside the lock, because refuse writes to the connection and could hold up other
    // threads.
    if (!queued) {
        refuse(r);
        return -1;
    }
    // The main thread is woken after the lock is let go, so that it does not
    // wake only to wait for this thread's lock. From here on the request
    // belongs to the main thread, which answers it, closes the connection and
    // frees both; this thread goes back to taking connections.
    qelem_set(g_service);
    g_cond.notify_all();  // a main thread waiting inside a read of its own
    return 0;
}

void *server_service(t_server *) {
    // Called outside any read, so requests with flag bit 1 run here too.
    kivserver_serviceconnections(0);
    return nullptr;
}

// Returns -1 when the server was not listening. The listener is freed, so a later start makes a
// new one.
long server_stop(t_server *x) {
    if (!x->listener) return -1;
    long rv = call_long(x->listener, "stoplistening");
    object_free(x->listener);
    x->listener = nullptr;
    if (x->tokenport) {
        // The token is of no use once nothing listens on the port, so its file is removed too.
        unlink(remote_tokenfile(x->tokenport).c_str());
        x->tokenport = 0;
    }
    return rv;
}

void *server_quittask(t_server *x) {
    // The server may have been replaced or freed before the program quits; only the current one is
    // freed.
    if (g_server == x) object_free(x);
    return nullptr;
}

// The order matters: the queued start is dropped and the listener stopped before the lists are
// deleted, and clearing g_server under the lock turns away connection threads still at work.
void server_free(t_server *x) {
    sched_purgequeue(x);  // a start still queued
    server_stop(x);
    quittask_remove2(as_method(&server_quittask), x);
    // The waiting requests are moved out under the lock and refused after it, so no writing
    // happens while it is held.
    std::deque<Request *> left;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_server == x) g_server = nullptr;
        left.swap(*x->pending);
    }
    for (Request *r : left) refuse(r);  // requests that never ran are answered as failed
    delete x->objects;
    delete x->pending;
    delete x->token;
    // Unbound only if the symbol still names this server and not a later one.
    if (gensym("s_kivserver_instance")->thing == x) gensym("s_kivserver_instance")->thing = nullptr;
}

void *server_new() {
    auto *x = static_cast<t_server *>(object_alloc(g_server_class));
    if (!x) return nullptr;
    atom_setlong(&x->startparam, 0);
    x->listener = nullptr;
    x->url = nullptr;
    // The id 0 is kept to mean no object.
    x->next_id = 1;
    x->objects = new std::unordered_map<int64_t, ServedObject>;
    x->pending = new std::deque<Request *>;
    x->token = new std::string;
    x->tokenport = 0;
    // Made with the first server and used again by later ones.
    if (!g_service) g_service = qelem_new(nullptr, as_method(&server_service));
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // Set after the fields above, so a thread that finds the server finds it complete.
        g_server = x;
    }
    quittask_install(as_method(&server_quittask), x);
    gensym("s_kivserver_instance")->thing = x;
    return x;
}

void *startlistening_later(t_server *x, symbol *, short argc, atom *argv) {
    // The listener of the server's latest start (an earlier start's call finds it replaced).
    if (x != g_server || !x->listener || argc < 2 || atom_getobj(argv + 1) != x->listener) return nullptr;
    // The listener's own atom was needed just for the test above; the listener is started with the
    // address and the server.
    atom params[2] = {argv[0], {}};
    atom_setobj(params + 1, x);
    object_method_typed(x->listener, gensym("startlistening"), 2, params, nullptr);
    return nullptr;
}

// A long as first argument starts a TCP server on that port; anything else, or no argument, starts
// one on the local socket.
void server_start(t_server *x, symbol *, long argc, atom *argv) {
    // A second start replaces the first one's listener, and its token file if it had one.
    if (x->listener) server_stop(x);
    atom params[2];
    if (argc >= 1 && atom_gettype(argv) == atomtype_long) {
        int64_t port = atom_getlong(argv);
        x->startparam = argv[0];
        x->listener = object_new(gensym("nobox"), gensym("tcpconnection"));
        char url[64];
        // The url names the port after the given one: started with 7400 it says 7401, while the
        // token file and the listener's start keep 7400.
        std::snprintf(url, sizeof url, "kivremote://127.0.0.1:%lld", static_cast<long long>(port + 1));
        x->url = gensym(url);
        *x->token = os::random_hex(16);
        std::string dir = os::ipc_folder();
        // The file is written before listening is even scheduled, so a client that can connect can
        // already read the token.
        if (x->token->empty() || dir.empty() || !os::write_private_file(remote_tokenfile(int(port)), *x->token + "\n")) {
            // Without a token file no peer could be admitted: do not listen.
            x->token->clear();
            object_free(x->listener);
            x->listener = nullptr;
            return;
        }
        // Set only after the file was written, so that server_stop does not remove a file this
        // start did not make.
        x->tokenport = int(port);
        atom_setlong(params, port);
    } else {
        atom_setsym(&x->startparam, gensym("kfl64_813"));
        x->listener = object_new(gensym("nobox"), gensym("namedpipeconnection"));
        x->url = gensym("kfl64_813");
        // The listener gets the name with _LS added, while the url keeps the plain name.
        atom_setsym(params, gensym("kfl64_813_LS"));
    }
    atom_setobj(params + 1, x->listener);
    // Listening begins later from the low priority queue. By then the server may have been stopped
    // or started again, which startlistening_later checks, and server_free takes the call out of
    // the queue.
    if (x->listener) defer_low(x, as_method(&startlistening_later), gensym("startlistening"), 2, params);
}

}  // namespace

void *kivserver_current() { return g_server; }

void *kivserver_create() {
    remote_classinit();
    // Returns the server already there instead of making a second one.
    if (g_server) return g_server;
    return object_new(gensym("nobox"), gensym("kivserver"));
}

void kivserver_start(void *server, long argc, atom *argv) {
    if (server) server_start(static_cast<t_server *>(server), gensym("start"), argc, argv);
}

void kivserver_destroy() {
    // server_free clears g_server, so a second call does nothing.
    if (g_server) object_free(g_server);
}

std::string remote_tokenfile(int port) {
    std::string dir = os::ipc_folder();
    // Without a folder the result is empty and not a path in the root directory.
    if (dir.empty()) return {};
    return dir + "/kivserver-" + std::to_string(port) + ".token";
}

void remote_setdebug(bool on) { g_debug = on; }
bool remote_debug() { return g_debug; }
void remote_setcommandline(const std::string &text) { g_commandline = text; }
// When set, it is called in place of kivserver_create and kivserver_start for a server asked for
// on the command line.
void (*remote_startkivserver_hook)(long argc, atom *argv) = nullptr;

extern "C" symbol *kivserver_getremoteurl(void) {
    // A server that is already there answers with its url, which is null until it has been
    // started.
    if (g_server) return g_server->url;
    size_t at = g_commandline.find("/sms ");
    if (at == std::string::npos) return nullptr;
    // Skips the five characters of the option itself: with "/sms 7400" the rest parses to the long
    // 7400, which starts a TCP server.
    std::string rest = g_commandline.substr(at + 5);
    long n = 0;
    atom *av = nullptr;
    if (atom_setparse(&n, &av, rest.c_str()) != 0 || n < 1 || !av) return nullptr;
    // Copied out because the parsed array is freed before the server is started.
    atom first = av[0];
    sysmem_freeptr(av);
    if (remote_startkivserver_hook) {
        remote_startkivserver_hook(1, &first);
    } else {
        kivserver_start(kivserver_create(), 1, &first);
    }
    // Asked again, because the hook or the creation may not have left a server behind.
    return g_server ? g_server->url : nullptr;
}

// Lets code called by a request reach the bytes sent along with it. They belong to the request and
// are freed when it ends, so they must be copied to be kept.
extern "C" long kivserver_getcontent(long *size, char **bytes) {
    if (size) *size = 0;
    if (bytes) *bytes = nullptr;
    // Outside a running request there is no content to give.
    if (!size || !bytes || !g_running) return -1;
    *size = g_running->contentlength;
    *bytes = g_running->content;
    return 0;
}

// Runs the waiting requests in the order they came. It can be entered again from within itself,
// when a handler reads a message on the main thread and serves requests while it waits.
extern "C" void kivserver_serviceconnections(long fromread) {
    // How deep the calls are nested; it appears in the trace alone.
    static int entercount = 0;
    if (!g_server) return;
    ++entercount;
    trace("kivserver_serviceconnections: fromread=%s entercount=%d\n", fromread ? "true" : "false", entercount);
    // Moves only past requests that are held back; they keep their place in the queue for a call
    // without fromread.
    size_t index = 0;
    for (;;) {
        Request *r = nullptr;
        {
            // Held just to pick a request. The request runs without it, so that connection threads
            // can queue more and a handler can enter here again.
            std::lock_guard<std::mutex> guard(g_lock);
            // Tested on each round, because a request may have freed the server.
            if (!g_server || index >= g_server->pending->size()) break;
            r = (*g_server->pending)[index];
            if (fromread && (r->flags & 1)) {
                ++index;
                continue;
            }
            // Taken out before it runs, so a nested call does not run it a second time.
            g_server->pending->erase(g_server->pending->begin() + long(index));
        }
        // A nested request puts its own in g_running; restoring the outer one lets its handler
        // still reach its content afterwards.
        Request *previous = g_running;
        g_running = r;
        run_request(r);
        g_running = previous;
        finish(r);
    }
    --entercount;
}

void remote_classinit() {
    static std::once_flag once;
    // Called from each entry point that needs the classes, so repeated calls must do nothing.
    std::call_once(once, [] {
        remote_connection_classinit();
        remotepathsync_classinit();
        g_remote_class = class_new("remoteobject", as_method(&remoteobject_new), as_method(&remoteobject_free),
                                   long(sizeof(remoteobject)), nullptr, 0);
        // If the class could not be made, its methods and registration are skipped.
        if (g_remote_class) {
            class_addmethod(g_remote_class, as_method(&remoteobject_detach), "detach", 0);
            class_register(gensym("nobox"), g_remote_class);
        }
        g_server_class = class_new("kivserver", as_method(&server_new), as_method(&server_free),
                                   long(sizeof(t_server)), nullptr, 0);
        if (g_server_class) {
            class_addmethod(g_server_class, as_method(&server_start), "start", atomtype_gimme, 0);
            class_addmethod(g_server_class, as_method(&server_stop), "stop", 0);
            class_addmethod(g_server_class, as_method(&server_handleconnection), "handleconnection",
                            atomtype_cant, 0);
            // What the server was started with: the port, or the name of its
            // local socket (0 before it starts).
            class_addattr(g_server_class, attr_offset_new("startparam", gensym("atom"), 0, nullptr, nullptr,
                                                          long(offsetof(t_server, startparam))));
            class_register(gensym("nobox"), g_server_class);
        }
    });
}

}  // namespace kiv
