// Shared pieces of the web engine's tests: one engine per process (started
// on first use with a private preferences folder and a test proxy), a small
// HTTP server on 127.0.0.1, the JUCE loop as the only loop, and a page
// whose half in the page's process answers script requests.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/webengine/cef_app.h"

namespace kiv::test {

// Answers every request with the page registered for its path (or whole
// URL, as a proxy sees it); records the request lines. Stops with itself.
class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    int port() const { return port_; }
    void page(const std::string &path, const std::string &html);
    std::vector<std::string> requests();

private:
    void run();
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<std::string, std::string> pages_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A new private folder (0700) under the temporary folder.
std::string make_temp_folder(const char *prefix);
// Starts the UI library (once), points XDG_CONFIG_HOME at a new private
// folder and answers the preferences folder.
std::string use_private_config();
void write_file(const std::string &name, const std::string &text);

// Runs JUCE's message loop until pred holds or ms pass; true when it held.
// The default deadline is generous: the page engine's processes start slowly
// on a loaded machine, and a passing test never waits it out.
bool run_until(const std::function<bool()> &pred, int ms = 60000);

// The engine of this process, started once (proxy preference: the shared
// test server, which serves http://kiv.test/a.html).
struct SharedEngine {
    HttpServer proxy;
    std::string prefs;
};
SharedEngine &shared_engine();

// A browser drawn off-screen whose page answers script requests.
class TestPage : public CefClient {
public:
    explicit TestPage(const std::string &url, CefRefPtr<CefRenderHandler> render = nullptr);
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return render_; }
    // Closes the browser (which holds this page's client).
    void close();
    CefRefPtr<CefBrowser> browser() { return browser_; }
    // Waits for the page to load and its script to be ready.
    bool ready(int ms = 60000);
    // The value of code in the page (null on failure, with the message in *error).
    CefRefPtr<CefValue> eval(const std::string &code, std::string *error = nullptr);
    // The value the page's global function answered for value.
    CefRefPtr<CefValue> call(const std::string &function, CefRefPtr<CefValue> value);
    // Called inside OnProcessMessageReceived, that is during an engine pass.
    std::function<void()> on_message;
    // Every other message the page sent, in order.
    std::vector<CefRefPtr<CefProcessMessage>> received;

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override;

private:
    CefRefPtr<CefValue> request(CefRefPtr<CefProcessMessage> message, int64_t id, std::string *error);
    CefRefPtr<CefRenderHandler> render_;
    CefRefPtr<CefBrowser> browser_;
    int64_t next_id_ = 1;
    std::map<int64_t, CefRefPtr<CefValue>> results_;
    std::map<int64_t, std::string> errors_;
    IMPLEMENT_REFCOUNTING(TestPage);
};

// Writes html to a new file and answers its file: URL.
std::string file_page(const std::string &html);

}  // namespace kiv::test
