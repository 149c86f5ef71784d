// Shared pieces of the web engine's tests (see webtest.h).
#include "webengine/webtest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "app/preferences.h"
#include "webview/webengine.h"

namespace kiv::test {

// Provides what the web tests run on: a small local HTTP server, temporary folders, private
// preferences, one engine per process and pages driven by messages. shared_engine joins them: it
// sets up the preferences, names the server as proxy in them and only then starts the engine. A
// TestPage sends each request with an id and pumps the message loop until an answer with that id
// is stored. The server works on its own thread and shares its pages and request log under a
// mutex.
HttpServer::HttpServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, so parallel runs do not collide; getsockname
    // below finds out which it was.
    addr.sin_port = 0;
    bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The socket already listens at this point, so a client that connects before the thread is
    // running waits in the queue.
    thread_ = std::thread([this] { run(); });
}

HttpServer::~HttpServer() {
    // The order matters: run uses the socket until it sees the flag, so the socket may be closed
    // only after the join. An idle thread notices within about 50 ms, one reading a slow request
    // within about 2 s.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
}

void HttpServer::page(const std::string &path, const std::string &html) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[path] = html;
}

std::vector<std::string> HttpServer::requests() {
    // The log is copied under the lock, so the caller's list stays fixed while the server goes on
    // adding.
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void HttpServer::run() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // One request per connection, its head read to the blank line (at most 16 KB, 2 s).
        std::string head;
        char buf[4096];
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384 &&
               std::chrono::steady_clock::now() < until) {
            pollfd q{c, POLLIN, 0};
            // The short wait brings the loop back to its deadline even when the client sends
            // nothing.
            if (poll(&q, 1, 100) <= 0) continue;
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            head.append(buf, size_t(n));
        }
        std::string line = head.substr(0, head.find("\r\n"));
        std::string target;
        // For GET /a.html HTTP/1.1 the spaces are at 3 and 11, so 7 characters from index 4 are
        // taken: /a.html. Without a space the target stays empty.
        if (size_t a = line.find(' '); a != std::string::npos) target = line.substr(a + 1, line.find(' ', a + 1) - a - 1);
        std::string body, status = "404 Not Found";
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Logged before the lookup, so requests answered with 404 show up as well.
            requests_.push_back(line);
            auto it = pages_.find(target);
            // With scheme http, host site and path /a.html, the mark is at 4, the search for a
            // slash starts at 7 and finds it at 11, which leaves /a.html.
            if (it == pages_.end() && target.find("://") != std::string::npos) {
                // As a proxy: the path of the whole URL.
                std::string path = target.substr(target.find('/', target.find("://") + 3));
                it = pages_.find(path);
            }
            if (it != pages_.end()) {
                body = it->second;
                status = "200 OK";
            }
        }
        // Built and sent after the lock is released, so a slow client cannot hold up page or
        // requests. The length counts bytes, not characters.
        std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)!write(c, reply.data(), reply.size());
        close(c);
    }
}

namespace {

// Everything the tests and the engine make in the temporary folder goes into
// one folder of the run, made by the first process (the test binary) and
// removed when it ends; the fresh processes it starts inherit it.
class TemporaryRoot : public ::testing::Environment {
public:
    void SetUp() override {
        // A process started by the test binary finds the variable set and leaves root_ empty, so
        // its TearDown does not remove the folder its parent still uses.
        if (getenv("KIV_WEBTEST_TMP")) return;
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv-webtests-XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        root_ = pattern;
        setenv("KIV_WEBTEST_TMP", root_.c_str(), 1);
        // make_temp_folder and others that ask for TMPDIR now land inside the run's folder and are
        // removed with it.
        setenv("TMPDIR", root_.c_str(), 1);
    }
    void TearDown() override {
        if (root_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

private:
    std::string root_;
};
// Registered during static initialisation, before the tests run. The framework takes ownership of
// the object.
[[maybe_unused]] ::testing::Environment *const g_root = ::testing::AddGlobalTestEnvironment(new TemporaryRoot);

}  // namespace

std::string make_temp_folder(const char *prefix) {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern holds the real name afterwards.
    // Failure gives an empty string.
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

std::string use_private_config() {
    // The UI library's message loop, which drives the engine's pump.
    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui = [] {
        // Installed only if no application has set its own; it yields no application object.
        if (juce::JUCEApplicationBase::createInstance == nullptr)
            juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase * { return nullptr; };
        return std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }();
    std::string folder = make_temp_folder("kiv-webtest");
    // Must come before the lookup below, so that the preferences land in the new folder and not in
    // the user's own.
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    char prefs[4096] = {0};
    preferences_folder_name(prefs, sizeof prefs, true);
    return prefs;
}

void write_file(const std::string &name, const std::string &text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
}

bool run_until(const std::function<bool()> &pred, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the time, so one that already holds succeeds without pumping,
    // and one met during the last slice still counts.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

SharedEngine &shared_engine() {
    // The object is never deleted, so the proxy keeps serving until the process ends.
    static SharedEngine *e = [] {
        auto *s = new SharedEngine;
        s->prefs = use_private_config();
        s->proxy.page("/a.html", "<html><head><title>Through the proxy</title></head><body>a</body></html>");
        write_file(s->prefs + "/proxyurl.pref", "127.0.0.1:" + std::to_string(s->proxy.port()));
        cef_startup();
        return s;
    }();
    return *e;
}

std::string file_page(const std::string &html) {
    // The counter gives each page a file of its own, so a later call does not overwrite one that
    // is still open.
    static int n = 0;
    static std::string folder = make_temp_folder("kiv-webpages");
    std::string name = folder + "/page" + std::to_string(++n) + ".html";
    write_file(name, html);
    return "file://" + name;
}

TestPage::TestPage(const std::string &url, CefRefPtr<CefRenderHandler> render) : render_(render) {
    CefWindowInfo info;
    info.SetAsWindowless(0);
    info.width = 320;
    info.height = 240;
    // The browser exists when this returns, but its page may still be loading; call ready before
    // evaluating anything.
    browser_ = cef_browser_host_create_browser_sync(info, this, url, CefBrowserSettings{});
}

void TestPage::close() {
    if (browser_) browser_->GetHost()->CloseBrowser(true);
    // Makes a second close do nothing and ready return false.
    browser_ = nullptr;
}

bool TestPage::ready(int ms) {
    if (!browser_) return false;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (!run_until([&] { return !browser_->IsLoading(); }, ms)) return false;
    // The page half answers once the page's script context exists.
    while (std::chrono::steady_clock::now() < until) {
        std::string error;
        // A failed evaluation is no error yet: it is simply tried again until the deadline.
        CefRefPtr<CefValue> state = eval("document.readyState", &error);
        if (state && state->GetString().ToString() == "complete") return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    return false;
}

CefRefPtr<CefValue> TestPage::request(CefRefPtr<CefProcessMessage> message, int64_t id, std::string *error) {
    // browser_ is not checked here, so eval and call need a page that was created and is not
    // closed.
    browser_->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
    // The result is ignored because the lookups below tell an answer from a timeout. An answer
    // that comes too late stays under its own id and cannot be mistaken for a later one, since ids
    // only grow.
    run_until([&] { return results_.count(id) || errors_.count(id); });
    if (auto it = results_.find(id); it != results_.end()) {
        CefRefPtr<CefValue> v = it->second;
        results_.erase(it);
        return v;
    }
    if (error) *error = errors_.count(id) ? errors_[id] : "no answer";
    errors_.erase(id);
    return nullptr;
}

CefRefPtr<CefValue> TestPage::eval(const std::string &code, std::string *error) {
    int64_t id = next_id_++;
    CefRefPtr<CefProcessMessage> m = cef_process_message_create("test.eval");
    // The id goes first because the answer carries it back in the same place, where
    // OnProcessMessageReceived reads it.
    m->GetArgumentList()->SetInt(0, id);
    m->GetArgumentList()->SetString(1, code);
    return request(m, id, error);
}

CefRefPtr<CefValue> TestPage::call(const std::string &function, CefRefPtr<CefValue> value) {
    int64_t id = next_id_++;
    CefRefPtr<CefProcessMessage> m = cef_process_message_create("test.call");
    m->GetArgumentList()->SetInt(0, id);
    m->GetArgumentList()->SetString(1, function);
    m->GetArgumentList()->SetValue(2, value);
    // No error text is passed on, so a failed call shows only as a null result.
    return request(m, id, nullptr);
}

bool TestPage::OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                        CefRefPtr<CefProcessMessage> message) {
    // Runs for every message, answers included, and before the message is stored.
    if (on_message) on_message();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    std::string name = message->GetName().ToString();
    if (name == "test.result") {
        results_[args->GetInt(0)] = args->GetValue(1);
        return true;
    }
    if (name == "test.error") {
        errors_[args->GetInt(0)] = args->GetString(1).ToString();
        return true;
    }
    // Messages other than answers are kept for the tests to inspect and reported as not handled.
    received.push_back(message);
    return false;
}

}  // namespace kiv::test
