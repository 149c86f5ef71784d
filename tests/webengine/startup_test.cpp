// Starting the web engine once, the settings, switches and schemes it gets,
// the proxy preference (and its refusal), and shutdown without leftovers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/application.h"
#include "app/preferences.h"
#include "os/webengine/cef_app.h"
#include "support/freshprocess.h"
#include "support/support.h"
#include "webengine/webtest.h"
#include "webview/kivcefapp.h"
#include "webview/webengine.h"

namespace kiv {
namespace {

// Checks how the web engine is started, configured and shut down, and which proxy text it accepts.
// Start and shutdown act on the whole process, so tests that need a clean state run their body in
// a fresh process and hand back its result as an exit status. Inside, the configuration is set up
// before the first start, because the paths and the proxy are taken from it, and the recorded
// settings, switches, calls and posts are compared afterwards. The last proxy test uses the shared
// engine instead and loads a page through its proxy.
std::string exe_folder() {
    char buf[4096];
    // readlink adds no terminating zero, so the string is built from the returned length; a
    // failure (-1) gives an empty path. For "/a/b/test" the result is "/a/b".
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path(buf, size_t(n > 0 ? n : 0));
    return path.substr(0, path.rfind('/'));
}

// A failed expectation inside a fresh process is not seen by the parent's test, so it travels as
// exit status 1 and the parent expects 0.
int failed() { return ::testing::Test::HasFailure() ? 1 : 0; }

TEST(WebEngineStartup, StartsOnceWithTheRuntimeSettingsAndSchemes) {
    int status = test::in_fresh_process([] {
        // Comes before the first start, since the cache and log paths checked below lie in this
        // private folder.
        std::string prefs = test::use_private_config();
        EXPECT_EQ(cef_startup(), 0);
        EXPECT_EQ(cef_startup(), 0);
        EXPECT_EQ(cef_startup(), 0);
        // Each call is counted, but just the first one initializes the engine; the later ones find
        // it running.
        EXPECT_EQ(cef_startup_count(), 3);
        EXPECT_EQ(cef_initialize_calls(), 1);
        EXPECT_TRUE(cef_is_initialized());
        EXPECT_TRUE(cef_available());
        const CefSettings &s = cef_recorded_settings();
        EXPECT_EQ(s.no_sandbox, 1);
        // The program drives the engine's work from its own message loop, so the engine must not
        // run its loop on a separate thread.
        EXPECT_EQ(s.external_message_pump, 1);
        EXPECT_EQ(s.multi_threaded_message_loop, 0);
        EXPECT_EQ(s.windowless_rendering_enabled, 1);
        // The helper is looked for beside the running executable, whatever the current folder is.
        EXPECT_EQ(s.browser_subprocess_path.ToString(), exe_folder() + "/resources/support/CEF/Kiv Helper.exe");
        EXPECT_EQ(s.cache_path.ToString(), prefs + "/CEF 76");
        EXPECT_EQ(s.log_file.ToString(), prefs + "/CEF 76/debug.log");
        // Both lists are needed: a scheme is declared to the engine under its name, and a factory
        // is what answers requests for it.
        EXPECT_EQ(cef_registered_custom_schemes(), (std::vector<std::string>{"kiv", "kivmessage"}));
        EXPECT_EQ(cef_registered_scheme_factories(), (std::vector<std::string>{"kiv", "kivmessage"}));
        // No proxy preference: no proxy switch.
        EXPECT_EQ(cef_recorded_command_line(), (std::vector<std::string>{"--enable-media-stream"}));
        EXPECT_TRUE(cef_media_stream_enabled());
        EXPECT_EQ(cef_applied_proxy(), "");
        return failed();
    });
    EXPECT_EQ(status, 0);
}

TEST(WebEngineStartup, RunWithoutWebViewsNeverShutsTheEngineDown) {
    int status = test::in_fresh_process([] {
        webview_install();
        // An empty hook is reported and the body left, because calling it would end the process
        // before the failure could be told.
        if (!application_hooks().web_shutdown) {
            ADD_FAILURE() << "no shutdown step";
            return 1;
        }
        // The shutdown step is installed with the web views, not with the engine, so it also runs
        // when no page was ever shown. It must then neither shut down an engine that was not
        // started nor start one.
        application_hooks().web_shutdown();
        EXPECT_EQ(cef_shutdown_calls(), 0);
        EXPECT_EQ(cef_initialize_calls(), 0);
        return failed();
    });
    EXPECT_EQ(status, 0);
}

TEST(WebEngineStartup, ShutdownAfterAPageEndsEveryEngineProcessOnce) {
    int status = test::in_fresh_process([] {
        test::use_private_config();
        webview_install();
        cef_startup();
        CefRefPtr<test::TestPage> page(new test::TestPage(test::file_page("<title>t</title><p>hello</p>")));
        EXPECT_TRUE(page->ready());
        // Engine processes must exist at this point, or the empty list after the shutdown would
        // prove nothing.
        EXPECT_FALSE(cef_child_processes().empty());
        application_hooks().web_shutdown();
        EXPECT_EQ(cef_shutdown_calls(), 1);
        EXPECT_EQ(cef_child_processes(), std::vector<int>{});
        // A second call of the step finds the engine already ended, so the count stays at 1.
        application_hooks().web_shutdown();
        EXPECT_EQ(cef_shutdown_calls(), 1);
        return failed();
    });
    EXPECT_EQ(status, 0);
}

TEST(WebEngineStartup, ProxyWithCredentialsIsRefusedAndNeverShown) {
    int status = test::in_fresh_process([] {
        std::string prefs = test::use_private_config();
        // Written before the start, which is when the preference is read.
        test::write_file(prefs + "/proxyurl.pref", "user:secret@127.0.0.1:3128\n");
        test::clear_posts();
        cef_startup();
        EXPECT_EQ(cef_applied_proxy(), "");
        // Refusing means that no proxy switch is passed at all, not that the address is passed
        // without its user name and password.
        for (const std::string &s : cef_recorded_command_line()) EXPECT_EQ(s.find("--proxy-server"), std::string::npos) << s;
        bool told = false;
        // The user is told by a post that names the preference file, while no post may repeat the
        // password.
        for (const test::Post &p : test::drain_posts()) {
            EXPECT_EQ(p.text.find("secret"), std::string::npos) << p.text;
            if (p.text.find("proxyurl.pref") != std::string::npos) told = true;
        }
        EXPECT_TRUE(told);
        return failed();
    });
    EXPECT_EQ(status, 0);
}

TEST(WebEngineStartup, AnEngineThatCannotStartIsReportedOnce) {
    int status = test::in_fresh_process([] {
        test::use_private_config();
        unsetenv("DISPLAY");  // GTK finds no display
        test::clear_posts();
        // Started twice on purpose: both attempts fail, yet the message may appear once.
        cef_startup();
        cef_startup();
        EXPECT_FALSE(cef_available());
        EXPECT_FALSE(cef_is_initialized());
        int told = 0;
        for (const test::Post &p : test::drain_posts())
            if (p.text == "cweb: CEF is not available!") ++told;
        EXPECT_EQ(told, 1);
        return failed();
    });
    EXPECT_EQ(status, 0);
}

TEST(WebEngineStartup, WithoutAPreferencesFolderTheCacheIsAPrivateTemporaryFolder) {
    int status = test::in_fresh_process([] {
        // The configuration folder is a file: no preferences folder can be made.
        std::string base = test::make_temp_folder("kiv-webtest");
        // A regular file takes the place of the configuration folder, so creating a folder below
        // it fails whatever the user's rights are.
        test::write_file(base + "/config", "");
        setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        std::string cache = cef_cachepath();
        // The length is checked first because size() - 4 is unsigned and would wrap around for a
        // shorter text.
        EXPECT_EQ(cache.size() > 4 ? cache.substr(cache.size() - 4) : "", "/CEF");
        // Without the ending "/CEF" the rest is the private folder: "/tmp/kiv-cef-ab/CEF" gives
        // "/tmp/kiv-cef-ab".
        std::string folder = cache.substr(0, cache.size() - 4);
        EXPECT_NE(folder.find("/kiv-cef-"), std::string::npos) << folder;
        struct stat st {};
        EXPECT_EQ(stat(folder.c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: the owner has full access,
        // group and others have none.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(cef_cachepath(), cache);  // one folder for the process
        return failed();
    });
    EXPECT_EQ(status, 0);
}

// The switch needs both answers to be yes; each of the other two cases turns one of them off. The
// handler is called directly on an empty command line, so no child process is launched.
TEST(WebEngineStartup, ChildProcessesAskForHighDpiOnlyWhenTheSystemCanTell) {
    struct Case {
        bool dpi_for_window, high_dpi, switched;
    } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    // These two are static members, and this test runs in the common process, so the real
    // functions are put back at the end.
    auto saved_dpi = KivCefApp::dpi_for_window_available;
    auto saved_high = KivCefApp::high_dpi_rendering;
    for (const Case &c : cases) {
        // Static, so that the two lambdas can read them without capturing anything.
        static bool dpi, high;
        dpi = c.dpi_for_window;
        high = c.high_dpi;
        KivCefApp::dpi_for_window_available = [] { return dpi; };
        KivCefApp::high_dpi_rendering = [] { return high; };
        CefRefPtr<KivCefApp> app(new KivCefApp);
        CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
        app->OnBeforeChildProcessLaunch(line);
        EXPECT_EQ(line->HasSwitch("kiv-wants-high-dpi-rendering"), c.switched) << c.dpi_for_window << c.high_dpi;
    }
    KivCefApp::dpi_for_window_available = saved_dpi;
    KivCefApp::high_dpi_rendering = saved_high;
}

TEST(WebEngineProxy, ProxyTextIsTrimmedAndMustNameOnlyAHost) {
    struct Case {
        const char *text, *server;
    } cases[] = {
        {"127.0.0.1:3128", "127.0.0.1:3128"},
        {"  proxy.example:8080\r\n", "proxy.example:8080"},
        {"http://proxy.example:3128", "http://proxy.example:3128"},
        {"socks5://[::1]:1080", "socks5://[::1]:1080"},
        {"proxy.example", "proxy.example"},
        {"user:secret@127.0.0.1:3128", ""},
        {"http://user@proxy:1", ""},
        {"proxy:0", ""},
        {"proxy:65536", ""},
        {"proxy:80/path", ""},
        {"proxy:80 --other-switch", ""},
        {"://proxy", ""},
        {"", ""},
    };
    // An empty result means refusal. Spaces and line ends around the text are removed, but a space
    // inside it, a path or a user name refuses the whole text, so nothing after the host can
    // become a further switch. Ports 0 and 65536 lie just outside the valid range of 1 to 65535.
    for (const Case &c : cases) EXPECT_EQ(cef_proxy_server(c.text), c.server) << c.text;
}

TEST(WebEngineProxy, ReadsAtMostTheFirst2047BytesOfTheProxyFile) {
    int status = test::in_fresh_process([] {
        std::string prefs = test::use_private_config();
        char buffer[2048];
        // Filled with "x" first, so that the empty string expected without a file shows that the
        // function itself wrote the terminating zero.
        std::memset(buffer, 'x', sizeof buffer);
        cef_readproxyurl(buffer);
        EXPECT_STREQ(buffer, "");  // no file
        std::string text;
        // The running alphabet makes a shifted or repeated part visible, which 3000 equal letters
        // would hide.
        for (int i = 0; i < 3000; ++i) text += char('a' + i % 26);
        test::write_file(prefs + "/proxyurl.pref", text);
        cef_readproxyurl(buffer);
        // The buffer holds 2048 bytes, one of them for the terminating zero, so 2047 remain for
        // the text. The string ends at that zero, so a missing one would show here too.
        EXPECT_EQ(std::string(buffer), text.substr(0, 2047));
        return failed();
    });
    EXPECT_EQ(status, 0);
}

TEST(WebEngineProxy, SwitchesCarryTheProxyAndPagesLoadThroughIt) {
    test::SharedEngine &e = test::shared_engine();
    std::vector<std::string> line = cef_recorded_command_line();
    EXPECT_EQ(std::count(line.begin(), line.end(), "--enable-media-stream"), 1);
    std::string proxy = "--proxy-server=127.0.0.1:" + std::to_string(e.proxy.port());
    // The first count takes any proxy switch, the second the exact text; together they show that
    // there is one and that it names the right port.
    EXPECT_EQ(std::count_if(line.begin(), line.end(), [](const std::string &s) { return s.rfind("--proxy-server", 0) == 0; }), 1);
    EXPECT_EQ(std::count(line.begin(), line.end(), proxy), 1);
    EXPECT_EQ(cef_applied_proxy(), "http://127.0.0.1:" + std::to_string(e.proxy.port()));

    // The ".test" domain is reserved and has no public address, so the page can arrive through the
    // proxy alone.
    CefRefPtr<test::TestPage> page(new test::TestPage("http://kiv.test/a.html"));
    ASSERT_TRUE(page->ready());
    CefRefPtr<CefValue> title = page->eval("document.title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->GetString().ToString(), "Through the proxy");
    std::vector<std::string> seen = e.proxy.requests();
    // A browser sends the full address in the request line to a proxy and just the path to the
    // site itself, so this line shows that the request was made to a proxy.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "GET http://kiv.test/a.html HTTP/1.1"), seen.end());
    page->close();
}

}  // namespace
}  // namespace kiv
