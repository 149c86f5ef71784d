// URL requests against an HTTP server thread on a loopback port: headers
// sent, real statuses, bodies and headers delivered on the main thread, a
// receiver that goes first, addresses that are not web pages, and the time-out.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ipcwrapper.h"
#include "app/jurl.h"
#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jurl.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Runs the JUCE message loop on the calling thread for ms milliseconds. Answers to a receiver
// arrive from that loop, so the tests wait by pumping; a plain sleep would hold the answers back.
void pump(int ms = 10) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

// (X-Test is never the first header: the UI library's curl reader loses the
// first header line of a response.)
// Answers by path: /ok 200, /missing 404, /tofile a redirect to a local file,
// /slow 200 after 300 ms, /silent never.
class HttpServer {
public:
    // Leaves sin_port at 0, so bind takes a free port from the system and getsockname reads back
    // which one it was. The socket is already listening when the thread starts, so a client may
    // connect as soon as the constructor returns, even before the first accept.
    explicit HttpServer(std::string file) : file_(std::move(file)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd_, 8);
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The flag is set before shutdown wakes the accept, so the loop finds it and ends instead of
    // waiting again. The held connections are closed after the join, because serve() appends to
    // held_ without the lock.
    ~HttpServer() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
        for (int c : held_) close(c);
    }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Returns a copy taken under the lock, since the server thread may append while a test looks.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string req;
            char buf[4096];
            // Reads up to the blank line that ends the headers. A POST body is not waited for, so
            // the recorded text may or may not contain it; the tests look at the request line and
            // the headers.
            while (req.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                req.append(buf, size_t(n));
            }
            {
                std::lock_guard<std::mutex> g(lock_);
                // Recorded before the reply goes out, so a test that has its answer also finds its
                // request here.
                requests_.push_back(req);
            }
            // Takes the text between the first two spaces: "GET /ok HTTP/1.1" becomes "/ok
            // HTTP/1.1" and then "/ok". A query after ? is cut as well.
            std::string path = req.substr(req.find(' ') + 1);
            path = path.substr(0, path.find_first_of(" ?"));
            std::string reply;
            if (path == "/silent") {
                // The connection stays open and unanswered, so the client sees neither data nor an
                // end until the destructor closes it.
                held_.push_back(c);
                continue;
            }
            if (path == "/huge") {
                // One byte more than a request keeps.
                std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kiv::kJurlMaxBody + 1) +
                                   "\r\nConnection: close\r\n\r\n";
                write(c, head.data(), head.size());
                std::string block(1 << 20, 'h');
                // Sends the body in blocks of 1 MiB with a shorter last one; a write that takes
                // less than asked ends the loop.
                for (size_t left = kiv::kJurlMaxBody + 1; left > 0;) {
                    size_t n = std::min(left, block.size());
                    if (write(c, block.data(), n) != ssize_t(n)) break;
                    left -= n;
                }
                close(c);
                continue;
            }
            if (path == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (path == "/ok" || path == "/slow")
                reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Test: yes\r\nConnection: close\r\n\r\nhello";
            else if (path == "/tofile")
                reply = "HTTP/1.1 302 Found\r\nLocation: file://" + file_ +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            else
                reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nX-Test: no\r\nConnection: close\r\n\r\nnope";
            write(c, reply.data(), reply.size());
            close(c);
        }
    }
    std::string file_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ {false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::vector<int> held_;
};

struct Receiver {
    object_header ob;
};
class_record *g_receiver_class = nullptr;
struct Answer {
    int calls = 0;
    // -1 marks no answer yet; 0 is a real value here, the status of a failed connection.
    long status = -1;
    std::string body, header;
} g_answer;

// Copies what was delivered into g_answer so that a test can check it afterwards. A null body, a
// null table and a missing X-Test header each end up as empty text, which is what the refused
// connection case expects.
void *receiver_response(Receiver *, void *, const char *body, hashtab *headers, long status) {
    g_answer.calls++;
    g_answer.status = status;
    g_answer.body = body ? body : "";
    symbol *value = nullptr;
    if (headers) hashtab_lookupsym(headers, gensym("X-Test"), &value);
    g_answer.header = value ? value->name : "";
    return nullptr;
}
void *receiver_new() { return object_alloc(g_receiver_class); }

class Jurl : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::ipcwrapper_install();
        // The class is registered once for the process and the pointer outlives the fixture, so
        // later tests reuse it.
        if (!g_receiver_class) {
            g_receiver_class = class_new("jurlreceiver", kiv::as_method(&receiver_new), nullptr,
                                         long(sizeof(Receiver)), nullptr, 0);
            class_addmethod(g_receiver_class, kiv::as_method(&receiver_response), "response", atomtype_cant, 0);
        }
        g_answer = Answer();
        // mkstemp writes the chosen name over the X characters, so this has to be a writable
        // array.
        char templ[] = "/tmp/kivjurl-XXXXXX";
        int fd = mkstemp(templ);
        file_ = templ;
        write(fd, "secret file text", 16);
        close(fd);
        server_ = std::make_unique<HttpServer>(file_);
    }
    void TearDown() override {
        server_.reset();
        unlink(file_.c_str());
    }
    // A synchronous request: the body text, or "" when none.
    std::string get(dictionary *d) {
        // Passing a text pointer makes the call wait and hand the body back. The text outlives the
        // request object, so it is read after object_free and then released here. The dictionary
        // is released too: a caller must not use it again.
        void *j = object_new(gensym("nobox"), gensym("jurl"));
        char *text = nullptr;
        object_method(j, gensym("dictionary"), d, &text);
        object_free(j);
        object_free(d);
        std::string out = text ? text : "";
        if (text) sysmem_freeptr(text);
        return out;
    }
    static dictionary *request(const std::string &url) {
        dictionary *d = dictionary_new();
        dictionary_appendsym(d, gensym("url"), gensym(url.c_str()));
        return d;
    }
    // Declared first and so destroyed last: the message loop exists before SetUp runs and until
    // the server is gone.
    juce::ScopedJuceInitialiser_GUI gui_;
    std::string file_;
    std::unique_ptr<HttpServer> server_;
};

TEST_F(Jurl, PostSendsJsonContentTypeAndGetNone) {
    dictionary *post = request(server_->url("/ok"));
    dictionary_appendstring(post, gensym("postdata"), "{\"a\":1}");
    EXPECT_EQ(get(post), "hello");
    EXPECT_EQ(get(request(server_->url("/ok"))), "hello");
    // Both calls block until answered, so the recorded order is the order of the calls: the POST
    // at 0, the GET at 1.
    auto reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].rfind("POST ", 0), 0u);
    EXPECT_NE(reqs[0].find("Content-Type: application/json\r\n"), std::string::npos) << reqs[0];
    EXPECT_EQ(reqs[1].rfind("GET ", 0), 0u);
    EXPECT_EQ(reqs[1].find("Content-Type"), std::string::npos) << reqs[1];
}

TEST_F(Jurl, ReceiverGetsRealStatusBodyAndHeaders) {
    struct Case {
        std::string url;
        long status;
        const char *body, *header;
    };
    int closed = 0;
    {
        // A port nobody listens on.
        HttpServer gone(file_);
        closed = std::stoi(gone.url("").substr(17));
    }
    for (const Case &c : std::vector<Case>{{server_->url("/missing"), 404, "nope", "no"},
                                           {server_->url("/ok"), 200, "hello", "yes"},
                                           {"http://127.0.0.1:" + std::to_string(closed) + "/", 0, "", ""}}) {
        SCOPED_TRACE(c.url);
        g_answer = Answer();
        void *receiver = receiver_new();
        dictionary *d = request(c.url);
        dictionary_appendobject(d, gensym("receiver"), receiver);
        void *j = object_new(gensym("nobox"), gensym("jurl"));
        object_method(j, gensym("dictionary"), d, nullptr);
        // Waits up to 300 times 10 ms, about 3 s, and stops at the first answer.
        for (int i = 0; i < 300 && g_answer.calls == 0; i++) pump();
        EXPECT_EQ(g_answer.calls, 1);
        EXPECT_EQ(g_answer.status, c.status);
        EXPECT_EQ(g_answer.body, c.body);
        EXPECT_EQ(g_answer.header, c.header);
        object_free(j);
        object_free(d);
        object_free(receiver);
    }
}

TEST_F(Jurl, ReceiverFreedFirstIsNeverCalled) {
    void *receiver = receiver_new();
    dictionary *d = request(server_->url("/slow"));
    dictionary_appendobject(d, gensym("receiver"), receiver);
    void *j = object_new(gensym("nobox"), gensym("jurl"));
    object_method(j, gensym("dictionary"), d, nullptr);
    object_free(d);
    // The server sleeps 300 ms before it answers, so the receiver goes while the request is still
    // under way. The 60 pumps below last about 600 ms, long enough for the answer to come in.
    object_free(receiver);
    for (int i = 0; i < 60; i++) pump();  // the answer arrives and frees the request object
    EXPECT_EQ(g_answer.calls, 0);
}

// A request without a time-out to a server that never answers: freeing its
// object cancels it and returns within 5 s; the receiver is never called.
TEST_F(Jurl, FreedMidRequestReturnsWithinFiveSeconds) {
    void *receiver = receiver_new();
    dictionary *d = request(server_->url("/silent"));
    dictionary_appendobject(d, gensym("receiver"), receiver);
    void *j = object_new(gensym("nobox"), gensym("jurl"));
    object_method(j, gensym("dictionary"), d, nullptr);
    object_free(d);
    // The request has reached the server before the object goes.
    for (int i = 0; i < 3000 && server_->requests().empty(); i++) pump();
    ASSERT_EQ(server_->requests().size(), 1u);
    // The clock starts after the request is known to have arrived, so it measures the cancelling
    // alone.
    auto start = std::chrono::steady_clock::now();
    object_free(j);
    EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kiv::kJurlFreeWaitMs));
    // Another 200 ms or so of message loop gives a late call the chance to show up.
    for (int i = 0; i < 20; i++) pump();
    EXPECT_EQ(g_answer.calls, 0);
    object_free(receiver);
}

// A body longer than a request keeps is dropped whole, never cut.
TEST_F(Jurl, BodyPastTheBoundIsDropped) {
    EXPECT_EQ(get(request(server_->url("/huge"))).size(), 0u);
    EXPECT_EQ(get(request(server_->url("/ok"))), "hello");
}

// jurl_openstream: a web address opens with its headers; any other does not.
TEST_F(Jurl, OpenStreamOpensWebAddressesOnly) {
    juce::StringPairArray headers;
    auto stream = kiv::jurl_openstream(juce::URL(server_->url("/ok")), false, "text/plain", &headers, 2000);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->readEntireStreamAsString(), "hello");
    EXPECT_EQ(headers["X-Test"], "yes");
    EXPECT_NE(server_->requests().back().find("Content-Type: text/plain\r\n"), std::string::npos);
    // The file exists, so the null result comes from the kind of address and not from a missing
    // file.
    EXPECT_EQ(kiv::jurl_openstream(juce::URL("file://" + file_), false, "", nullptr, 2000), nullptr);
}

// A plug-in written in C reads a web address through the exported stream
// calls: the body, the response headers, a POST with its content type; any
// other address opens nothing.
TEST_F(Jurl, APluginReadsAWebAddressThroughTheExportedStream) {
    // RTLD_NOW resolves the plug-in's symbols while it loads, so an exported call that it cannot
    // find fails here with a dlerror text and not in the middle of the test.
    void *lib = dlopen((std::string(KIV_TEST_PLUGIN_DIR) + "/urlfetch.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using Get = long (*)(const char *, long, const char *, const char *, hashtab *, char *, long);
    auto get = reinterpret_cast<Get>(dlsym(lib, "urlfetch_get"));
    ASSERT_NE(get, nullptr);
    char out[64];
    hashtab *headers = hashtab_new(0);
    EXPECT_EQ(get(server_->url("/ok").c_str(), 0, nullptr, "", headers, out, long(sizeof out)), 5);
    EXPECT_STREQ(out, "hello");
    symbol *value = nullptr;
    ASSERT_EQ(hashtab_lookupsym(headers, gensym("X-Test"), &value), KIV_ERR_NONE);
    EXPECT_EQ(value, gensym("yes"));
    EXPECT_EQ(server_->requests().back().find("Content-Type"), std::string::npos) << "a GET sends no content type";
    hashtab_chuck(headers);

    // A POST sends its type; a short buffer takes the start of the body.
    EXPECT_EQ(get(server_->url("/ok").c_str(), 1, "{\"a\":1}", "application/json", nullptr, out, 4), 3);
    EXPECT_STREQ(out, "hel");
    const std::string posted = server_->requests().back();
    EXPECT_EQ(posted.rfind("POST ", 0), 0u) << posted;
    EXPECT_NE(posted.find("Content-Type: application/json\r\n"), std::string::npos) << posted;

    EXPECT_EQ(get(("file://" + file_).c_str(), 0, nullptr, "", nullptr, out, long(sizeof out)), -1);
    // Null arguments are answered with null or -1, and closing a null stream simply returns.
    EXPECT_EQ(jurl_openstream(nullptr, 0, nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(jurl_readstream(nullptr, out, long(sizeof out)), -1);
    jurl_closestream(nullptr);
    dlclose(lib);
}

TEST_F(Jurl, ReadsNoLocalFilesAndHonoursTheTimeOut) {
    EXPECT_EQ(get(request("file://" + file_)), "");
    // The server sends a redirect to the secret file; whatever body comes back must not hold its
    // text.
    EXPECT_EQ(get(request(server_->url("/tofile"))).find("secret"), std::string::npos);

    dictionary *d = request(server_->url("/silent"));
    // Without a time-out this path would keep the call waiting. With 200 ms it has to give up well
    // within the second allowed below.
    dictionary_appendlong(d, gensym("timeout"), 200);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get(d), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
