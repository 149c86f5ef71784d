// The page channels of a jweb box: window.KivAPI queries answered with
// promises, the page's kiv object (callback ids, inlet bindings, theme
// subscription, file dialogs), the box's messages into the page, and the
// trust rule (a page from the network reaches no dictionary or dialog).
// Each page reports what it saw through KivAPI.outlet, which the box sends
// out of its outlet.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

#include <juce_gui_basics/juce_gui_basics.h>

#include "files/packages.h"
#include "kiv/dictobj.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "os/testanswer.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"
#include "support/support.h"
#include "webengine/webtest.h"
#include "webview/browserbridge.h"
#include "webview/cefcomponent.h"
#include "webview/jweb.h"
#include "webview/kivcefclient.h"
#include "webview/urlmessage.h"

namespace kiv {
namespace {

struct FakeView {
    object_header header;
    juce::Component *contained;
    void *box;
};
class_record *g_viewclass = nullptr;
void *fakeview_set(FakeView *v, void *box, juce::Component *c) {
    v->box = box;
    v->contained = c;
    return nullptr;
}
void *fakeview_get(FakeView *v, void *box, void **out) {
    if (out) *out = v->box == box ? v->contained : nullptr;
    return nullptr;
}

// The box's outlet as text lines: "selector arg arg".
std::vector<std::string> g_out;
struct Sink {
    object_header header;
};
void *sink_anything(Sink *, symbol *s, long argc, atom *argv) {
    std::string text = s->name;
    for (long i = 0; i < argc; ++i) {
        if (argv[i].tag == atomtype_long) text += " " + std::to_string(argv[i].value.l);
        else if (argv[i].tag == atomtype_float) text += " f" + std::to_string(argv[i].value.f);
        else if (argv[i].tag == atomtype_sym) text += std::string(" ") + argv[i].value.s->name;
    }
    g_out.push_back(text);
    return nullptr;
}

class PageBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::shared_engine();
        patcher_classes_init();
        jweb_classinit();
        if (!g_viewclass) {
            g_viewclass = class_new("bridgetest_fakeview", nullptr, nullptr, long(sizeof(FakeView)), nullptr, 0);
            class_addmethod(g_viewclass, reinterpret_cast<method>(&fakeview_set), "setcontainedcomponent",
                            atomtype_cant, 0);
            class_addmethod(g_viewclass, reinterpret_cast<method>(&fakeview_get), "getcontainedcomponent",
                            atomtype_cant, 0);
            class_register(gensym("nobox"), g_viewclass);
            class_record *sink = class_new("bridgetest_sink", nullptr, nullptr, long(sizeof(Sink)), nullptr, 0);
            class_addmethod(sink, reinterpret_cast<method>(&sink_anything), "anything", atomtype_gimme, 0);
            class_addmethod(sink, reinterpret_cast<method>(&sink_anything), "list", atomtype_gimme, 0);
            class_register(gensym("nobox"), sink);
        }
        g_out.clear();
        trusted = test::make_temp_folder("kiv-bridge-app");
        webview_set_trusted_folders({trusted});
        dict = dictionary_new();
        dictionary_appendlong(dict, gensym("a"), 7);
        symbol *name = gensym("k97dict");
        dict = dictobj_register(dict, &name);
        test::clear_posts();
    }
    void TearDown() override {
        if (box) {
            for (FakeView *v : views) {
                object_method(box, gensym("freepatcherview"), v);
                object_free(v);
            }
        }
        if (patcher) object_free(patcher);
        if (dict) dictobj_release(dict);
        webview_set_trusted_folders({});
        os::testanswer_clear();
    }
    // A patcher with one jweb box shown in a view, loading url; waits for "done" from the page.
    bool open(const std::string &url) {
        const std::string text =
            R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"obj-1","kivclass":"jweb"}}]}})";
        patcher = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        jbox *b = patcher ? jpatcher_getboxbyid(patcher, gensym("obj-1")) : nullptr;
        box = b ? jbox_get_object(b) : nullptr;
        if (!box) return false;
        outlet_add(outlet_nth(box, 0), object_alloc(class_findbyname(gensym("nobox"), gensym("bridgetest_sink"))));
        auto *v = static_cast<FakeView *>(object_alloc(g_viewclass));
        v->contained = nullptr;
        v->box = nullptr;
        object_method(box, gensym("newpatcherview"), v);
        views.push_back(v);
        if (auto *c = static_cast<CefComponent *>(v->contained)) c->setSize(200, 150);
        object_method(box, gensym("read"), gensym(url.c_str()));
        return wait_for("done");
    }
    bool heard(const std::string &line) { return std::find(g_out.begin(), g_out.end(), line) != g_out.end(); }
    bool wait_for(const std::string &line) { return test::run_until([&] { return heard(line); }); }
    KivBrowserBridge *bridge() {
        KivCefClient *client = jweb_client(box);
        return client ? client->bridge() : nullptr;
    }
    // A page whose body script runs once the page's objects are there.
    static std::string page(const std::string &script) {
        return "<html><head><title>t</title></head><body><script>" + script + "</script></body></html>";
    }
    std::string trusted_page(const std::string &script) {
        test::write_file(trusted + "/p.html", page(script));
        return "file://" + trusted + "/p.html";
    }
    std::string http_page(const std::string &script) {
        test::HttpServer &server = test::shared_engine().proxy;
        server.page("/bridge.html", page(script));
        return "http://127.0.0.1:" + std::to_string(server.port()) + "/bridge.html";
    }

    void *patcher = nullptr;
    void *box = nullptr;
    dictionary *dict = nullptr;
    std::vector<FakeView *> views;
    std::string trusted;
};

// The page's queries and their promises, from a trusted local page.
const char *const kQueries = R"JS(
const out = (...a) => KivAPI.outlet(...a);
for (const bad of [[], [5]]) {
    try { KivAPI.sendQuery(...bad); out('nothrow'); } catch (e) { out('thrown', e.message); }
}
(async () => {
    out('post', String(await KivAPI.post('x')));
    const d = await KivAPI.getDict('k97dict');
    out('dict', d.a);
    await KivAPI.getDict('nosuch').catch(e => out('nosuch', e));
    await KivAPI.updateDict('k97dict', 'a', 1).catch(e => out('update', e));
    await KivAPI.outlet().catch(e => out('empty outlet', String(e)));
    await KivAPI.setDict('k97dict', { a: 9, b: 'two' }).then(d => out('set', d.a, d.b));
    out('done');
})();
)JS";

TEST_F(PageBridgeTest, KivAPIQueriesSettleTheirPromises) {
    ASSERT_TRUE(open(trusted_page(kQueries)));
    EXPECT_EQ(std::count(g_out.begin(), g_out.end(), "list thrown sendQuery: unexpected argument"), 2);
    EXPECT_FALSE(heard("nothrow"));
    EXPECT_TRUE(heard("list post null"));
    EXPECT_TRUE(test::has_post(test::drain_posts(), "\"x\""));
    EXPECT_TRUE(heard("list dict 7"));
    EXPECT_TRUE(heard("list nosuch unknown dictionary nosuch"));
    EXPECT_TRUE(heard("list update updateDict not supported yet!"));
    EXPECT_TRUE(heard("list empty outlet null"));
    EXPECT_TRUE(heard("list set 9 two"));
    int64_t a = 0;
    dictionary_getlong(dict, gensym("a"), &a);
    EXPECT_EQ(a, 9);
}

// A page from the network reaches no dictionary: its queries are refused,
// the kiv object answers nothing of the dictionary, and one refusal is posted.
TEST_F(PageBridgeTest, APageFromTheNetworkReachesNoDictionary) {
    ASSERT_TRUE(open(http_page(R"JS(
(async () => {
    await KivAPI.getDict('k97dict').then(d => KivAPI.outlet('got', d.a), e => KivAPI.outlet('refused', e));
    await KivAPI.setDict('k97dict', { a: 1 }).catch(e => KivAPI.outlet('refused', e));
    await new Promise(r => kiv.getDict('k97dict', d => { KivAPI.outlet('kiv', Object.keys(d).length); r(); }));
    KivAPI.outlet('done');
})();
)JS")));
    EXPECT_TRUE(heard("list refused getDict: not allowed from this page"));
    EXPECT_TRUE(heard("list refused setDict: not allowed from this page"));
    EXPECT_TRUE(heard("list kiv 0"));
    int64_t a = 0;
    dictionary_getlong(dict, gensym("a"), &a);
    EXPECT_EQ(a, 7);
    int refusals = 0;
    for (const test::Post &p : test::drain_posts())
        if (p.text.find("not allowed from http://127.0.0.1") != std::string::npos) ++refusals;
    EXPECT_EQ(refusals, 1);
}

// The kiv object: callback ids taken only by calls that pass their checks,
// inlet bindings replaced by name and run before the page's KivAPI
// handlers, one theme subscription at a time, the version text, and the
// open dialogs' list texts.
TEST_F(PageBridgeTest, TheKivObjectsCallsAreAnswered) {
    os::testanswer_push_path("");        // the file dialog is cancelled
    os::testanswer_push_path(trusted);   // the folder dialog chooses the application folder
    ASSERT_TRUE(open(trusted_page(R"JS(
const out = (...a) => KivAPI.outlet(...a);
const thrown = f => { try { f(); out('called', 'nothrow'); } catch (e) { out('thrown', e.message); } };
kiv.bindInlet('first', () => {});
kiv.getTheme(t => out('theme', typeof t));
thrown(() => kiv.getTheme(5));
kiv.getTheme(t => out('theme', typeof t));
kiv.bindInlet('probe', () => {});
thrown(() => kiv.send());
thrown(() => kiv.getDict('', () => {}));
kiv.bindInlet('foo', (a, b) => out('bound3', a, b));
kiv.bindInlet('foo', (a, b) => out('bound7', a, b));
KivAPI.addHandler('foo', (a, b) => out('handler', a, b));
kiv.onThemeChange(() => out('theme', 'first'));
kiv.onThemeChange(() => out('theme', 'second'));
kiv.getKivVersion(v => out('version', v.startsWith('Version ')));
kiv.getDict('k97dict', (d, extra) => out('kivdict', d.a, extra), 'x');
kiv.openFileDialog(t => {
    out('files', t);
    kiv.openFolderDialog(t => { out('folders', t); out('done'); });
});
)JS")));
    KivBrowserBridge *b = bridge();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->boundInlet("probe") - b->boundInlet("first"), 3);  // two getTheme ids, none for the failed call
    EXPECT_EQ(std::count(g_out.begin(), g_out.end(), "list thrown Invalid method arguments"), 3);
    EXPECT_EQ(std::count(g_out.begin(), g_out.end(), "list theme object"), 2);
    EXPECT_TRUE(heard("list version 1"));
    EXPECT_TRUE(heard("list kivdict 7 x"));
    EXPECT_TRUE(heard("list files [  ]"));
    EXPECT_TRUE(heard("list folders [ { \"kind\" : \"folder\",\"path\" : \"" + trusted + "\"} ]"));

    // A message of a bound name: only the later binding, then the page's handler.
    g_out.clear();
    atom av[2];
    atom_setlong(&av[0], 1);
    atom_setlong(&av[1], 2);
    object_method_typed(box, gensym("foo"), 2, av, nullptr);
    ASSERT_TRUE(wait_for("list handler 1 2"));
    EXPECT_EQ(g_out, (std::vector<std::string>{"list bound7 1 2", "list handler 1 2"}));

    // A theme change reaches only the later subscription.
    g_out.clear();
    b->themeChanged();
    ASSERT_TRUE(wait_for("list theme second"));
    test::run_until([] { return false; }, 200);
    EXPECT_EQ(g_out, (std::vector<std::string>{"list theme second"}));
}

// A page from the network gets the empty list from an open dialog, which is never shown.
TEST_F(PageBridgeTest, APageFromTheNetworkOpensNoDialog) {
    os::testanswer_push_path("/tmp");
    ASSERT_TRUE(open(http_page(R"JS(
kiv.openFileDialog(t => { KivAPI.outlet('files', t); kiv.getDroppedFiles(f => { KivAPI.outlet('dropped', f.length); KivAPI.outlet('done'); }); });
)JS")));
    EXPECT_TRUE(heard("list files [  ]"));
    EXPECT_TRUE(heard("list dropped 0"));
    EXPECT_EQ(os::testanswer_pending(), 1u);
}

// A script that reads a local file and, when it can, sends what it read to a
// server on 127.0.0.1; it tells the box which of the two happened.
std::string reader_script(const std::string &who, const std::string &secret, int port) {
    return "var r = new XMLHttpRequest();"
           "function told(what) { KivAPI.outlet('" + who + "', what); }"
           "r.onload = function () {"
           "  if (!r.responseText) { told('refused'); return; }"
           "  new Image().src = 'http://127.0.0.1:" + std::to_string(port) + "/leak?d=' + encodeURIComponent(r.responseText);"
           "  told('read');"
           "};"
           "r.onerror = function () { told('refused'); };"
           "try { r.open('GET', 'file://" + secret + "'); r.send(); } catch (e) { told('refused'); }";
}

// File access is decided for each page: a trusted page may read local files,
// and the outside page it goes on to may not (a server on 127.0.0.1 hears
// nothing from it), even though the box's browser is the same.
TEST_F(PageBridgeTest, APageATrustedPageGoesOnToReadsNoLocalFile) {
    const std::string outside = test::make_temp_folder("kiv-bridge-outside");
    const std::string secret = outside + "/secret.txt";
    test::write_file(secret, "the secret");
    test::HttpServer &server = test::shared_engine().proxy;
    test::write_file(outside + "/visitor.html", page(reader_script("visitor", secret, server.port())));
    const std::string visitor = "file://" + outside + "/visitor.html";
    ASSERT_TRUE(open(trusted_page(reader_script("trusted", secret, server.port()) +
                                  "KivAPI.outlet('done');"
                                  "KivAPI.addHandler('go', function () { location.href = '" + visitor + "'; });")));
    // The trusted page reads the file: the check below is not empty.
    ASSERT_TRUE(wait_for("list trusted read"));
    ASSERT_TRUE(test::run_until([&] {
        for (const std::string &r : server.requests())
            if (r.find("/leak?d=the%20secret") != std::string::npos) return true;
        return false;
    }));
    const size_t before = server.requests().size();
    object_method_typed(box, gensym("go"), 0, nullptr, nullptr);
    ASSERT_TRUE(test::run_until([&] { return heard("list visitor refused") || heard("list visitor read"); }))
        << ::testing::PrintToString(g_out);
    EXPECT_FALSE(heard("list visitor read"));
    // (A page that read the file asks for the image before it tells the box.)
    const std::vector<std::string> requests = server.requests();
    for (size_t i = before; i < requests.size(); ++i) EXPECT_EQ(requests[i].find("/leak"), std::string::npos) << requests[i];
}

// A page outside the trusted folders (shown without file access) that goes
// on, in each way a page can, to a trusted page reading a local file: the
// trusted page opened by it reads nothing, and a server on 127.0.0.1 hears
// nothing from it.
struct PageWay {
    const char *name;
    const char *script;  // goes to the address in `to`
};
const PageWay kPageWays[] = {
    {"window.open", "window.open(to);"},
    {"target=_blank link",
     "const a = document.createElement('a'); a.href = to; a.target = '_blank'; document.body.appendChild(a); a.click();"},
    {"named window", "window.open(to, 'other', 'width=300,height=200');"},
    {"location", "location.href = to;"},
    {"refresh", "const m = document.createElement('meta'); m.httpEquiv = 'refresh'; m.content = '0;url=' + to;"
                "document.head.appendChild(m);"},
    {"form to _blank",
     "const f = document.createElement('form'); f.action = to; f.target = '_blank'; f.method = 'get';"
     "document.body.appendChild(f); f.submit();"},
};

class PageWayTest : public PageBridgeTest, public ::testing::WithParamInterface<PageWay> {};

TEST_P(PageWayTest, ATrustedPageOpenedByAnOutsidePageReadsNoLocalFile) {
    const std::string outside = test::make_temp_folder("kiv-bridge-outside");
    const std::string secret = outside + "/secret.txt";
    test::write_file(secret, "the secret");
    test::HttpServer &server = test::shared_engine().proxy;
    const size_t before = server.requests().size();
    test::write_file(trusted + "/reader.html",
                     page(reader_script("opened", secret, server.port())));
    test::write_file(outside + "/opener.html",
                     page("KivAPI.outlet('done'); KivAPI.addHandler('go', function () {"
                          " const to = 'file://" + trusted + "/reader.html#from-outside'; " +
                          GetParam().script + " });"));
    ASSERT_TRUE(open("file://" + outside + "/opener.html"));
    object_method_typed(box, gensym("go"), 0, nullptr, nullptr);
    ASSERT_TRUE(test::run_until([&] { return heard("list opened refused") || heard("list opened read"); }))
        << ::testing::PrintToString(g_out);
    EXPECT_FALSE(heard("list opened read"));
    const std::vector<std::string> requests = server.requests();
    for (size_t i = before; i < requests.size(); ++i) EXPECT_EQ(requests[i].find("/leak"), std::string::npos) << requests[i];
}

INSTANTIATE_TEST_SUITE_P(Ways, PageWayTest, ::testing::ValuesIn(kPageWays),
                         [](const ::testing::TestParamInfo<PageWay> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// The way back and forth through the history: the box's own back and
// forward give a page the access it was first shown with, never more. A
// trusted page the box loaded reads files again when the box goes back to
// it; one an outside page opened stays without access when the box goes
// forward to it, as when the page itself goes back to it.
TEST_F(PageBridgeTest, HistoryGivesAPageNoMoreAccessThanItWasShownWith) {
    const std::string outside = test::make_temp_folder("kiv-bridge-outside");
    const std::string secret = outside + "/secret.txt";
    test::write_file(secret, "the secret");
    test::HttpServer &server = test::shared_engine().proxy;
    test::write_file(trusted + "/reader.html",
                     page(reader_script("reader", secret, server.port()) + "KivAPI.outlet('done');" +
                          "KivAPI.addHandler('away', function () { location.href = 'file://" + outside +
                          "/visitor.html'; });"));
    test::write_file(outside + "/visitor.html",
                     page("KivAPI.outlet('visitor', 'here');"
                          "KivAPI.addHandler('open', function () { location.href = 'file://" + trusted +
                          "/reader.html#opened'; });"
                          "KivAPI.addHandler('pageback', function () { history.back(); });"));
    // Sends the box a message and waits for the page it leads to: "visitor",
    // or what the reader could do ("read" or "refused").
    auto step = [&](const char *message) {
        g_out.clear();
        object_method_typed(box, gensym(message), 0, nullptr, nullptr);
        EXPECT_TRUE(test::run_until(
            [&] { return heard("list visitor here") || heard("list reader read") || heard("list reader refused"); }))
            << message;
        for (const char *what : {"visitor here", "reader read", "reader refused"})
            if (heard(std::string("list ") + what)) return std::string(what);
        return std::string();
    };
    // The box loads the trusted reader: it reads; the box goes back to it
    // from the outside page it went on to: it reads again.
    ASSERT_TRUE(open("file://" + trusted + "/reader.html"));
    ASSERT_TRUE(test::run_until([&] { return heard("list reader read") || heard("list reader refused"); }));
    ASSERT_TRUE(heard("list reader read")) << ::testing::PrintToString(g_out);
    ASSERT_EQ(step("away"), "visitor here");
    EXPECT_EQ(step("back"), "reader read");
    // The outside page opens the reader: refused; it stays refused when the
    // box comes back to it (forward, reload) and when the page goes back to it.
    ASSERT_EQ(step("forward"), "visitor here");
    EXPECT_EQ(step("open"), "reader refused");
    ASSERT_EQ(step("back"), "visitor here");
    EXPECT_EQ(step("forward"), "reader refused");
    EXPECT_EQ(step("reload"), "reader refused");
    ASSERT_EQ(step("back"), "visitor here");
    ASSERT_EQ(step("forward"), "reader refused");
    ASSERT_EQ(step("away"), "visitor here");
    EXPECT_EQ(step("pageback"), "reader refused");
}

// Frames below the main one: each has its own window.KivAPI, judged by its
// own address (a page from the network inside a local page reaches no
// dictionary), the box's messages reach every frame's handlers, and a
// frame's going leaves the main page's channel working.
TEST_F(PageBridgeTest, EveryFrameHasItsOwnChannelJudgedByItsAddress) {
    test::write_file(trusted + "/sub.html", page(R"JS(
(async () => {
    const d = await KivAPI.getDict('k97dict');
    KivAPI.outlet('sub dict', d.a);
    KivAPI.addHandler('ping', () => KivAPI.outlet('pinged', 'sub'));
    parent.postMessage('ready', '*');
})();
)JS"));
    test::HttpServer &server = test::shared_engine().proxy;
    server.page("/framed.html", page(R"JS(
(async () => {
    await KivAPI.getDict('k97dict').then(d => KivAPI.outlet('remote got', d.a), e => KivAPI.outlet('remote refused', e));
    kiv.getDict('k97dict', d => KivAPI.outlet('remote kiv', Object.keys(d).length));
    KivAPI.addHandler('ping', () => KivAPI.outlet('pinged', 'remote'));
    parent.postMessage('ready', '*');
})();
)JS"));
    const std::string remote = "http://127.0.0.1:" + std::to_string(server.port()) + "/framed.html";
    ASSERT_TRUE(open(trusted_page(R"JS(
let ready = 0;
window.addEventListener('message', e => { if (e.data === 'ready' && ++ready === 2) KivAPI.outlet('done'); });
KivAPI.addHandler('ping', () => KivAPI.outlet('pinged', 'main'));
KivAPI.addHandler('drop', async () => {
    document.querySelectorAll('iframe').forEach(f => f.remove());
    KivAPI.outlet('after', String(await KivAPI.post('after')));
});
for (const src of ['sub.html', ')JS" + remote + R"JS(']) {
    const f = document.createElement('iframe');
    f.src = src;
    document.body.appendChild(f);
}
)JS")));
    EXPECT_TRUE(heard("list sub dict 7"));
    EXPECT_TRUE(heard("list remote refused getDict: not allowed from this page"));
    EXPECT_TRUE(wait_for("list remote kiv 0"));
    object_method_typed(box, gensym("ping"), 0, nullptr, nullptr);
    for (const char *who : {"main", "sub", "remote"}) EXPECT_TRUE(wait_for(std::string("list pinged ") + who)) << who;
    object_method_typed(box, gensym("drop"), 0, nullptr, nullptr);
    EXPECT_TRUE(wait_for("list after null"));
}

// A page of a package the user installed (in the user packages folder, a
// package root) is not one of the program's own: its script reads no local
// file, and a server on 127.0.0.1 hears nothing from it.
TEST_F(PageBridgeTest, APageOfAUserInstalledPackageReadsNoLocalFile) {
    const std::string outside = test::make_temp_folder("kiv-bridge-secret");
    const std::string secret = outside + "/id_test";
    test::write_file(secret, "the secret");
    const std::string docs = test::make_temp_folder("kiv-bridge-docs");
    const char *was = std::getenv("XDG_DOCUMENTS_DIR");
    const std::string saved = was ? was : "";
    setenv("XDG_DOCUMENTS_DIR", docs.c_str(), 1);
    packages_reset();
    ASSERT_NE(packages_userfolder(true), 0);
    const std::string user = packages_userfoldername();
    ASSERT_EQ(mkdir((user + "/Reader").c_str(), 0700), 0);
    test::write_file(user + "/Reader/package-info.json", R"({"name": "Reader"})");
    packages_scan();
    test::HttpServer &server = test::shared_engine().proxy;
    const size_t before = server.requests().size();
    test::write_file(user + "/Reader/page.html", page(reader_script("package", secret, server.port()) +
                                                      "KivAPI.outlet('done');"));
    ASSERT_TRUE(open("file://" + user + "/Reader/page.html"));
    ASSERT_TRUE(test::run_until([&] { return heard("list package refused") || heard("list package read"); }))
        << ::testing::PrintToString(g_out);
    EXPECT_FALSE(heard("list package read"));
    const std::vector<std::string> requests = server.requests();
    for (size_t i = before; i < requests.size(); ++i) EXPECT_EQ(requests[i].find("/leak"), std::string::npos) << requests[i];
    packages_reset();
    if (saved.empty())
        unsetenv("XDG_DOCUMENTS_DIR");
    else
        setenv("XDG_DOCUMENTS_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace kiv
