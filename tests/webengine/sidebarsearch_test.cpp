// The sidebar's search page: the search server of the "node.script" box
// (loopback only, answers only the program's own pages, never the "null"
// origin of a sandboxed frame), one server for
// every sidebar, and the page in a patcher window's drawer: shown once
// loaded and told the port, a search whose results are read back from the
// screen, and a click on a result opening the file.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "browser/sidebarsearch.h"
#include "files/path_internal.h"
#include "kernel/kernel.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "objects/outside/nodescript.h"
#include "os/webengine/oswindow.h"
#include "snapshots/calendar.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "views/drawercontroller.h"
#include "views/frame.h"
#include "views/viewfixture.h"
#include "webengine/webtest.h"
#include "webview/cefcomponent.h"
#include "webview/jweb.h"
#include "webview/kivcefclient.h"
#include "webview/urlmessage.h"

namespace kiv::test {
namespace {

// Exercises the sidebar's search from the bottom up. A search index is first queried directly,
// then through raw HTTP requests to a server that listens on a port it reports. The fixture then
// prepares a folder holding the page and two documents and records the names of documents that are
// opened. Its tests go from a sidebar to its patcher, its web box and the shared script object,
// whose server answers the page. Page and test talk through script calls in one direction and
// title changes in the other, so most steps wait for a condition instead of a return value.
symbol *S(const char *s) { return gensym(s); }

// One HTTP exchange with a server on 127.0.0.1: the whole answer.
std::string http_get(int port, const std::string &target, const std::string &headers) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    // A refused connection gives an empty answer; the socket is closed on this path too.
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return {};
    }
    // The headers passed in must each end in CRLF, since the next header follows directly.
    // "Connection: close" asks the server to end the connection after its answer, and that end is
    // what stops the reading below.
    const std::string req = "GET " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole test program.
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    // An answer may arrive in several pieces, so they are collected until recv returns 0 (closed
    // by the server) or a negative value (an error).
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
    close(fd);
    return out;
}

TEST(SearchServerTest, AnswersSearchesOnTheLoopbackToTheProgramsPagesOnly) {
    // The index is shared by pointer: both servers below get the same one. The "ALPHA" query shows
    // that case is ignored in matching while the query is echoed as typed, and that the order of
    // results is not the order of adding, as "zalpha" was added first.
    auto index = std::make_shared<outside::SearchIndex>();
    index->add("zalpha", "holds alpha", "object", "openhelp");
    index->add("alphabet.kivpat", "patcher", "file", "openfile");
    index->add("beta", "", "object", "openhelp");
    EXPECT_EQ(index->answer("ALPHA"),
              R"({"query":"ALPHA","results":[{"name":"alphabet.kivpat","text":"patcher","kind":"file","verb":"openfile"},)"
              R"({"name":"zalpha","text":"holds alpha","kind":"object","verb":"openhelp"}]})");
    // An empty query finds nothing instead of matching each entry.
    EXPECT_EQ(index->answer(""), R"({"query":"","results":[]})");
    // The query is echoed inside JSON, so a quote in it has to come back escaped or the page could
    // not parse the answer.
    EXPECT_EQ(index->answer("a\"b"), R"({"query":"a\"b","results":[]})");

    outside::SearchServer server;
    // Port 0 leaves the choice of a free port to the system, so the test must use the returned
    // number from here on.
    const int port = server.start(0, index);
    ASSERT_GT(port, 0);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    struct Case {
        const char *target;
        std::string headers;
        const char *status;
        const char *holds;
        bool cors;
    } cases[] = {
        {"/search?q=bet", host, "200", R"("name":"beta")", false},
        {"/search?q=zal%70ha", host + "Origin: file://\r\n", "200", R"("name":"zalpha")", true},
        {"/search?q=beta", host + "Origin: null\r\n", "403", "forbidden", false},  // a sandboxed frame
        {"/search?q=beta", host + "Origin: http://evil.example\r\n", "403", "forbidden", false},
        {"/search?q=beta", "Host: evil.example:" + std::to_string(port) + "\r\n", "403", "forbidden", false},
        {"/other", host, "404", "not found", false},
    };
    // The second target shows that the query is unescaped before the search: %70 is "p", so
    // "zal%70ha" finds "zalpha".
    for (const Case &c : cases) {
        const std::string answer = http_get(port, c.target, c.headers);
        // "HTTP/1.1 " is nine characters long, so the three digits of the status code start at
        // index 9.
        EXPECT_EQ(answer.compare(9, 3, c.status), 0) << c.target << " " << c.headers << "\n" << answer;
        EXPECT_NE(answer.find(c.holds), std::string::npos) << answer;
        EXPECT_EQ(answer.find("Access-Control-Allow-Origin: file://\r\n") != std::string::npos, c.cors) << answer;
        EXPECT_EQ(answer.find("Access-Control-Allow-Origin: null"), std::string::npos) << answer;
    }
    // Just the two requests answered with 200 count; the three refusals, the unknown path and the
    // direct calls of the index do not.
    EXPECT_EQ(server.searches(), 2);

    // A port in use: the server listens on another and says which.
    outside::SearchServer second;
    // The first server is still running here and holds its port, which is what makes the requested
    // port taken.
    const int other = second.start(port, index);
    EXPECT_GT(other, 0);
    EXPECT_NE(other, port);
}

// Runs sidebars against a temporary default folder, with a recorder in place of the program's
// document opener. A test puts the sidebars it made or found into the list of searches, and the
// teardown frees them.
class SidebarSearchTest : public ViewTest {
protected:
    // The box classes are installed before a test makes a sidebar, because its page sits in a
    // "jweb" box and its server belongs to a "node.script" object. The page is copied from the
    // source tree into the temporary default folder, and that folder is then made trusted.
    void SetUp() override {
        ViewTest::SetUp();
        NEED_DISPLAY();
        shared_engine();
        files_init();
        jweb_classinit();
        outside::nodescript_install();
        sidebarsearch_install();
        paths = std::make_unique<TempFolder>();
        std::ifstream in(KIV_SOURCE_DIR "/resources/interfaces/t31search.client.html");
        std::stringstream page;
        page << in.rdbuf();
        paths->write(paths->default_path(), "t31search.client.html", page.str());
        // The page is one of the program's own, as in its resources folder.
        webview_set_trusted_folders({paths->folder(paths->default_path())});
        // Two documents with unlike names: a search for "alphapatch" must find one of them and
        // leave the other out.
        paths->write(paths->default_path(), "alphapatch.kivpat", R"({"patcher":{"rect":[0,0,200,200],"boxes":[]}})");
        paths->write(paths->default_path(), "betahelp.kivhelp", R"({"patcher":{"rect":[0,0,200,200],"boxes":[]}})");
        // The list is static and outlives a test, so names left by an earlier one are dropped
        // first.
        opened.clear();
        snapshots::recent_setdocumentopener([](const char *name, short, uint32_t) -> long {
            opened.push_back(name);
            return 0;
        });
    }
    // The opener and the trusted folders are global and are reset for later tests. The sidebars go
    // before the base class is torn down, and the temporary folder goes last, after the objects
    // that may use its files.
    void TearDown() override {
        snapshots::recent_setdocumentopener(nullptr);
        webview_set_trusted_folders({});
        // A sidebar may already be gone by now, so each pointer is checked before its patcher is
        // asked for and freed.
        for (void *s : searches)
            if (object_is_valid(s)) object_free(sidebarsearch_patcher(s));
        ViewTest::TearDown();
        paths.reset();
    }
    // Takes no sidebar: the server object is reached without one, and its script is the one that
    // runs the search.
    void *script() { return sidebarsearchserver_script(sidebarsearchserver_get()); }
    long server_port() { return object_attr_getlong(sidebarsearchserver_get(), S("port")); }
    // Restarts the server over the test's folder (what the script searches).
    void search_test_folder() {
        // The running server is stopped first; the start message then carries the folder to search
        // as its second atom.
        atom stop;
        atom_setsym(&stop, S("stop"));
        object_method_typed(script(), S("script"), 1, &stop, nullptr);
        atom a[3];
        atom_setsym(&a[0], S("start"));
        atom_setsym(&a[1], S(paths->folder(paths->default_path()).c_str()));
        atom_setlong(&a[2], 0);
        object_method_typed(script(), S("script"), 3, a, nullptr);
    }
    static inline std::vector<std::string> opened;
    std::unique_ptr<TempFolder> paths;
    std::vector<void *> searches;
};

TEST_F(SidebarSearchTest, EverySidebarHasItsPagePatcherAndAllShareOneServer) {
    void *first = sidebarsearch_new(nullptr);
    void *second = sidebarsearch_new(nullptr);
    ASSERT_TRUE(first && second);
    // Recorded before the further checks, so that the sidebars are freed even when one of those
    // ends the test early.
    searches = {first, second};
    EXPECT_NE(sidebarsearch_patcher(first), sidebarsearch_patcher(second));
    EXPECT_NE(sidebarsearch_view(first), nullptr);
    EXPECT_EQ(object_classname(jbox_get_object(sidebarsearch_webbox(first))), S("jweb"));
    // Hidden until the page has loaded and knows the port.
    EXPECT_EQ(object_attr_getlong(sidebarsearch_webbox(first), S("hidden")), 1);
    void *s = script();
    ASSERT_TRUE(s);
    // The test has sent no start message; making the sidebars is what set the script running.
    EXPECT_EQ(object_attr_getlong(s, S("running")), 1);
    outside::SearchServer *server = outside::nodescript_server(s);
    ASSERT_TRUE(server);
    // The port the script reported is the server's.
    EXPECT_EQ(server_port(), server->port());
    // Only built-in scripts run.
    void *p = jpatcher_load_frombuffer(nullptr, 0, R"({"patcher":{"rect":[0,0,100,100],"boxes":[]}})", 48, 0, nullptr);
    ASSERT_TRUE(p);
    // An ordinary "node.script" box with a script name that is not built in. The start message
    // below is accepted without effect: it stays stopped and has no server.
    void *other = jbox_get_object(newobject_sprintf(p, "@kivclass newobj @text \"node.script downloaded.js\""));
    ASSERT_TRUE(other);
    atom start;
    atom_setsym(&start, S("start"));
    object_method_typed(other, S("script"), 1, &start, nullptr);
    EXPECT_EQ(object_attr_getlong(other, S("running")), 0);
    EXPECT_EQ(outside::nodescript_server(other), nullptr);
    object_free(p);
}

TEST_F(SidebarSearchTest, TheDrawerShowsThePageWhoseResultsOpenWhenClicked) {
    jpatcher *p = load(patcher_text("", {}));
    ASSERT_TRUE(p);
    t_patcherview *v = view(p);
    // The drawer controller is checked for only after the view has been made visible.
    object_method(v, S("vis"));
    ASSERT_TRUE(v->drawercontroller);
    drawercontroller_opensearch(v->drawercontroller);
    // The way from the drawer to the sidebar: the controller's active view is the view of the
    // page's patcher, and the owner of that view is the search object.
    void *shown = object_attr_getobj(v->drawercontroller, S("activeview"));
    ASSERT_TRUE(shown);
    void *search = object_attr_getobj(shown, S("owner"));
    ASSERT_TRUE(search);
    searches = {search};
    void *web = jbox_get_object(sidebarsearch_webbox(search));
    // The page loads, learns the port and shows.
    ASSERT_TRUE(run_until([&] { return object_attr_getlong(web, S("hidden")) == 0; }));

    // The page hears of a new port (the server now searches the test's folder).
    search_test_folder();
    ASSERT_GT(server_port(), 0);
    std::vector<std::string> titles;
    struct Sink {
        object_header header;
    };
    // The method added below is a plain function and cannot capture, so it reaches this test's
    // list through a static pointer, which is set anew on each run. The class is static as well,
    // so a repeated run does not register it twice.
    static std::vector<std::string> *s_titles;
    s_titles = &titles;
    static class_record *sink = nullptr;
    if (!sink) {
        sink = class_new("searchtest_sink", nullptr, nullptr, long(sizeof(Sink)), nullptr, 0);
        // The unary plus turns the lambda into a function pointer, which the cast needs. The
        // method gets each message from the outlet and keeps the text of the title changes.
        class_addmethod(sink, reinterpret_cast<method>(+[](Sink *, symbol *s, long argc, atom *argv) -> void * {
                            if (s == gensym("title") && argc > 0) s_titles->push_back(atom_getsym(argv)->name);
                            return nullptr;
                        }),
                        "anything", atomtype_gimme, 0);
        class_register(S("nobox"), sink);
    }
    void *listener = object_alloc(sink);
    outlet_add(outlet_nth(web, 0), listener);
    auto titled = [&](const std::string &t) { return std::find(titles.begin(), titles.end(), t) != titles.end(); };

    // The page reports the number of results in its title. One is expected, as just
    // "alphapatch.kivpat" matches in the test's folder.
    object_method(web, S("executejavascript"), S("kivsearch('alphapatch')"));
    ASSERT_TRUE(run_until([&] { return titled("Search: 1"); }));

    // The result reads on the screen.
    juce::Component *c = nullptr;
    object_method(shown, S("getcontainedcomponent"), web, &c);
    auto *component = dynamic_cast<CefComponent *>(c);
    ASSERT_TRUE(component);
    // The component can exist before its native window does, so the window is waited for.
    ASSERT_TRUE(run_until([&] { return component->browserWindow() != 0; }));
    os::oswindow page = component->browserWindow();
    int w = 0, h = 0;
    ASSERT_TRUE(os::oswindow_rect(page, nullptr, nullptr, &w, &h));
    ASSERT_GT(w, 100);
    std::string read;
    ASSERT_TRUE(run_until([&] {
        // The pixels are read from the server: a window of another test on the
        // same display may lie over the page, so the page's window goes to the front first.
        if (juce::Component *top = component->getTopLevelComponent()) top->toFront(false);
        os::oswindow_sync();
        // The top 140 rows are enough to hold the first result and keep the text recognition
        // short. An empty answer means the pixels could not be read yet, and the next round tries
        // again.
        std::vector<uint32_t> px = os::oswindow_server_pixels(page, 0, 0, w, std::min(h, 140));
        if (px.empty()) return false;
        juce::Image img(juce::Image::RGB, w, std::min(h, 140), false);
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < w; ++x) {
                // Pixels lie row by row: with a width of 300, the pixel at x 5, y 2 has index 605.
                // Red is in bits 16 to 23, green in 8 to 15, blue in 0 to 7.
                const uint32_t rgb = px[size_t(y) * size_t(w) + size_t(x)];
                img.setPixelAt(x, y, juce::Colour(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)));
            }
        read = ocr(img);
        return ocr_contains(read, "alphapatch");
    })) << read;

    // A click on the result opens its file.
    object_method(web, S("executejavascript"),
                  S("var r = document.querySelector('.result').getBoundingClientRect();"
                    "document.title = 'at ' + Math.round(r.left + 20) + ' ' + Math.round(r.top + r.height / 2);"));
    std::string at;
    ASSERT_TRUE(run_until([&] {
        for (const std::string &t : titles)
            if (t.rfind("at ", 0) == 0) at = t;
        return !at.empty();
    }));
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(at.c_str(), "at %d %d", &x, &y), 2);
    CefMouseEvent e;
    e.x = x;
    e.y = y;
    // A click is a press followed by a release; the third argument is false for the press and true
    // for the release. The coordinates are relative to the page's view, as the page measured them.
    component->client()->getHost()->SendMouseClickEvent(e, MBT_LEFT, false, 1);
    component->client()->getHost()->SendMouseClickEvent(e, MBT_LEFT, true, 1);
    // The opening happens some time after the click, so it is waited for; the exact comparison
    // then shows that one file was opened, once.
    EXPECT_TRUE(run_until([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, (std::vector<std::string>{"alphapatch.kivpat"}));
    // The listener leaves the outlet before it is freed, since the page can still send messages
    // while it closes the drawer below.
    outlet_rm(outlet_nth(web, 0), listener);
    object_free(listener);

    // The page's close button closes the window's sidebar.
    ASSERT_TRUE(v->frame);
    // Without this check, a drawer that was never open would pass the wait for it to close.
    EXPECT_TRUE(v->frame->isDrawerOpen());
    object_method(web, S("executejavascript"), S("document.getElementById('close').click()"));
    EXPECT_TRUE(run_until([&] { return !v->frame->isDrawerOpen(); }));
}

}  // namespace
}  // namespace kiv::test
