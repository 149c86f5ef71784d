// Starting the web engine on the first web view, with the runtime's settings,
// switches and schemes, and ending it when the application shuts down.
#include "webview/webengine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>

#include "app/application.h"
#include "app/preferences.h"
#include "graphics/desktop.h"
#include "kiv/post.h"
#include "os/webengine/cef_app.h"
#include "webview/eventloop.h"
#include "webview/kivcefapp.h"

namespace kiv {

namespace {

// Starts the web engine once for the whole process, prepares the settings it starts with, and ends
// it once. cef_startup reads the proxy preference, lets the engine run as a helper process if it
// was launched as one, then initialises it and registers the two schemes. g_startups decides
// whether a start or a shutdown has anything to do, and g_available records a failure for those
// who ask later. webview_install must run before the application shuts down, because it connects
// cef_shutdown_once to that step.
int64_t g_startups = 0;
// Starts true and is cleared by not_available; nothing here sets it back, so a failure lasts for
// the life of the process.
bool g_available = true;

// Serves the runtime's own schemes; no request is answered yet.
class KivSchemeHandlerFactory : public CefSchemeHandlerFactory {
public:
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString &,
                                         CefRefPtr<CefRequest>) override {
        return nullptr;
    }
    IMPLEMENT_REFCOUNTING(KivSchemeHandlerFactory);
};

std::string exe_folder() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no terminating zero, so the string is built from the returned length. Cutting
    // at the last slash turns /opt/kiv/app into /opt/kiv.
    if (n <= 0) return {};
    std::string path(buf, size_t(n));
    return path.substr(0, path.rfind('/'));
}

void not_available() {
    // The flag doubles as a guard, so the error is posted once even when several steps fail.
    if (!g_available) return;
    g_available = false;
    error("cweb: CEF is not available!");
}

// The cast is needed because isalnum is undefined for the negative values a plain char can hold.
bool host_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'; }

}  // namespace

std::string cef_helperpath() { return exe_folder() + "/resources/support/CEF/Kiv Helper.exe"; }

std::string cef_cachepath() {
    char folder[4096];
    if (preferences_folder_name(folder, sizeof folder, true) && folder[0]) return std::string(folder) + "/CEF";
    // Kept static so that later calls return the same folder instead of making a new one each
    // time.
    static std::string temp;
    if (temp.empty()) {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv-cef-XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs the string's own writable
        // buffer.
        if (mkdtemp(pattern.data())) temp = pattern;  // mkdtemp makes it 0700
    }
    return temp + "/CEF";
}

std::string cef_proxy_server(const char *text) {
    std::string s = text ? text : "";
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    s = s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
    size_t at = 0;
    if (size_t sep = s.find("://"); sep != std::string::npos) {
        if (sep == 0 || !std::isalpha(static_cast<unsigned char>(s[0]))) return {};
        for (size_t i = 0; i < sep; ++i)
            if (!std::isalnum(static_cast<unsigned char>(s[i])) && s[i] != '+' && s[i] != '-' && s[i] != '.') return {};
        // at marks where the host begins: 0 without a scheme, else just past the three characters
        // of the separator. A scheme must start with a letter.
        at = sep + 3;
    }
    size_t i = at;
    // An IPv6 address contains colons itself, so it must stand in brackets for the port's colon to
    // be told apart: in [::1]:80 the host ends at the bracket and i moves on to the colon.
    if (i < s.size() && s[i] == '[') {  // [IPv6]
        size_t close = s.find(']', i);
        if (close == std::string::npos || close == i + 1) return {};
        for (size_t k = i + 1; k < close; ++k)
            if (!std::isxdigit(static_cast<unsigned char>(s[k])) && s[k] != ':' && s[k] != '.') return {};
        i = close + 1;
    } else {
        while (i < s.size() && host_char(s[i])) ++i;
        if (i == at) return {};
    }
    if (i < s.size()) {
        // Only a colon with one to five characters may follow the host, so a path or an @ is
        // refused here. In u:1@b the colon passes, but the digit test below fails at the @.
        if (s[i] != ':' || i + 1 == s.size() || s.size() - i - 1 > 5) return {};
        long port = 0;
        for (size_t k = i + 1; k < s.size(); ++k) {
            if (!std::isdigit(static_cast<unsigned char>(s[k]))) return {};
            port = port * 10 + (s[k] - '0');
        }
        // Five digits give at most 99999, so port cannot overflow before this range test.
        if (port < 1 || port > 65535) return {};
    }
    return s;
}

int64_t cef_startup() {
    // The count rises on every call but only the first goes on, so a failed start is not tried
    // again.
    if (g_startups++ != 0) return 0;
    // The engine's own libraries come from the system; the runtime's search
    // path for programs (PATH) stays as it is.
    CefMainArgs args;
    CefRefPtr<KivCefApp> app(new KivCefApp);
    KivCefApp::dpi_for_window_available = [] { return true; };  // every display tells its density here
    KivCefApp::high_dpi_rendering = [] { return desktop_highdpi_switch(); };
    char buffer[2048] = {0};
    cef_readproxyurl(buffer);
    if (buffer[0]) {
        std::string proxy = cef_proxy_server(buffer);
        if (!proxy.empty())
            app->proxyServer = proxy;
        else  // the text itself is never shown: it may hold a password
            error("cweb: the proxy in proxyurl.pref is not used: it must read host[:port] or "
                  "scheme://host[:port], without a user name or password");
    }
    // In a helper process this call runs the helper's work and returns its exit code; in the main
    // process it returns a negative number and the start goes on.
    int code = cef_execute_process(args, app, nullptr);
    if (code >= 0) return code;

    CefSettings settings;
    settings.no_sandbox = 1;
    // This must agree with the event loop handler: with an external pump the engine expects the
    // application to drive its work.
    settings.external_message_pump = cef_geteventloophandler()->isExternal() ? 1 : 0;
    settings.multi_threaded_message_loop = 0;
    settings.windowless_rendering_enabled = 1;
    settings.browser_subprocess_path = cef_helperpath();
    std::string cache = cef_cachepath() + " 76";
    settings.cache_path = cache;
    settings.log_file = cache + "/debug.log";
    if (!cef_initialize(args, settings, app, nullptr)) {
        not_available();
        return 0;
    }
    CefRefPtr<CefSchemeHandlerFactory> kiv(new KivSchemeHandlerFactory), message(new KivSchemeHandlerFactory);
    bool schemes = cef_register_scheme_handler_factory("kiv", "", kiv);
    // The call stands before && so that the second scheme is registered even when the first one
    // failed.
    schemes = cef_register_scheme_handler_factory("kivmessage", "", message) && schemes;
    if (!schemes) not_available();
    return 0;
}

int64_t cef_shutdown_once() {
    static bool done = false;  // the engine is ended once; a second call finds nothing to do
    // Without a start there is no engine to end. The flag is set before the call, so a nested call
    // finds nothing to do.
    if (g_startups > 0 && !done) {
        done = true;
        cef_shutdown();
    }
    return 0;
}

bool cef_available() { return g_available; }
int64_t cef_startup_count() { return g_startups; }

void webview_install() {
    application_hooks().web_shutdown = [] { cef_shutdown_once(); };
}

}  // namespace kiv
