// Pages that request kiv: and kivmessage: addresses: the rest of the address
// cut into typed atoms, out of the box for kivmessage, to the global kiv
// object for kiv (only from the program's own pages, and only the links that
// are allowed), and the documentation page's search link.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "files/path_internal.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "support/support.h"
#include "views/viewfixture.h"
#include "webengine/webtest.h"
#include "webview/jweb.h"
#include "webview/urlmessage.h"

namespace kiv::test {
namespace {

// Atoms as text with their types: i (integer), f (float), s (symbol).
std::string typed(symbol *s, long argc, const atom *argv) {
    // The message name comes first, and a null symbol gives an empty one. Each atom follows with a
    // space and its type letter: the message "m" with 1, 2.5 and the symbol x reads "m i1 f2.5
    // sx". Atoms of other types are left out.
    std::string text = s ? s->name : "";
    for (long i = 0; i < argc; ++i) {
        if (argv[i].tag == atomtype_long) text += " i" + std::to_string(argv[i].value.l);
        else if (argv[i].tag == atomtype_float) text += " f" + juce::String(argv[i].value.f).toStdString();
        else if (argv[i].tag == atomtype_sym) text += std::string(" s") + argv[i].value.s->name;
    }
    return text;
}

std::vector<std::string> g_heard;  // what the box's outlet sent
std::vector<std::string> g_app;    // what the global kiv object received
// An object with no data of its own; its methods are plain functions and write to the two global
// lists above. The box's outlet and the kiv object get separate classes, so a test can tell which
// of them a message reached.
struct Recorder {
    object_header header;
};
void *heard_anything(Recorder *, symbol *s, long argc, atom *argv) {
    g_heard.push_back(typed(s, argc, argv));
    return nullptr;
}
void *app_anything(Recorder *, symbol *s, long argc, atom *argv) {
    g_app.push_back(typed(s, argc, argv));
    return nullptr;
}
// Classes stay registered for the life of the process, so they are kept here and made by the first
// test that needs them.
class_record *g_sink = nullptr, *g_app_class = nullptr;

TEST(UrlPath, SegmentsBecomeTypedAtoms) {
    auto atoms_of = [](const char *rest) {
        // The same two steps for each address: cut it into parts, then give each part its type.
        // The vector is sized from the number of parts, so an empty address leaves the bare name
        // "m".
        std::vector<std::string> parts = urlpath_segments(rest);
        std::vector<atom> a(parts.size());
        for (size_t i = 0; i < parts.size(); ++i) urlpath_segment_atom(parts[i], &a[i]);
        return typed(gensym("m"), long(a.size()), a.data());
    };
    // What the rows fix: "+" and %20 both become spaces; a slash after a backslash does not cut,
    // and the backslash stays; a part is a number only as a whole, so "-", "1.2.3" and "3-4" are
    // symbols. A slash at the end adds no part and one at the start stays in the first part, while
    // two in the middle give an empty symbol.
    const std::vector<std::pair<const char *, std::string>> table = {
        {"go/1/2.5", "m sgo i1 f2.5"},
        {"set/1/2.5/hello%20world", "m sset i1 f2.5 shello world"},
        {"a+b/%41", "m sa b sA"},
        {"openfile/a\\/b", "m sopenfile sa\\/b"},
        {"-5/-/1.2.3/3-4", "m i-5 s- s1.2.3 s3-4"},
        {"go/", "m sgo"},
        {"/x", "m s/x"},
        {"a//b", "m sa s sb"},
        {"", "m"},
    };
    for (const auto &[rest, want] : table) EXPECT_EQ(atoms_of(rest), want) << rest;
    // A part over 1023 bytes is cut there.
    clear_posts();
    // 1500 characters are cut to 1023, while the short part before them is untouched; the loss is
    // posted, not silent.
    const std::string longer(1500, 'x');
    std::vector<std::string> parts = urlpath_segments(("a/" + longer).c_str());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].size(), 1023u);
    EXPECT_FALSE(drain_posts().empty());
}

// Shows a page in a "jweb" box and records where its requested addresses end up: at the box's
// outlet or at the global kiv object, which is replaced for the length of a test.
class UrlMessageTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        NEED_DISPLAY();
        shared_engine();
        files_init();
        jweb_classinit();
        if (!g_sink) {
            g_sink = class_new("urltest_sink", nullptr, nullptr, long(sizeof(Recorder)), nullptr, 0);
            class_addmethod(g_sink, reinterpret_cast<method>(&heard_anything), "anything", atomtype_gimme, 0);
            class_register(gensym("nobox"), g_sink);
            g_app_class = class_new("urltest_app", nullptr, nullptr, long(sizeof(Recorder)), nullptr, 0);
            class_addmethod(g_app_class, reinterpret_cast<method>(&app_anything), "anything", atomtype_gimme, 0);
            class_register(gensym("nobox"), g_app_class);
        }
        // The kiv object is found through its symbol, so pointing the symbol at the recorder
        // redirects the links. The earlier object is kept for the teardown.
        saved_app = gensym("kiv")->thing;
        app = object_alloc(g_app_class);
        gensym("kiv")->thing = app;
        trusted = make_temp_folder("kiv-trusted");
        webview_set_trusted_folders({trusted});
        // The lists are global and the posts are shared, so traces of earlier tests are cleared
        // last, after the setup steps that might add some.
        g_heard.clear();
        g_app.clear();
        clear_posts();
    }
    void TearDown() override {
        // A skipped test may not have reached the replacement, and saved_app would still be null;
        // going on would wipe the real kiv object from its symbol.
        if (IsSkipped()) return ViewTest::TearDown();
        // The base class goes first, while the recorder on the box's outlet still exists. The
        // symbol then gets its old object back before the recorder is freed, so it does not point
        // at freed memory in between.
        ViewTest::TearDown();
        webview_set_trusted_folders({});
        gensym("kiv")->thing = saved_app;
        object_free(app);
        object_free(sink);
    }
    // A shown patcher with one jweb box whose outlet is recorded.
    void *show(const std::string &extra = "") {
        // Extra attributes are given as bare JSON members without a leading comma; the comma is
        // added here, and an empty text adds nothing.
        jpatcher *p = load(patcher_text(
            "", {std::string(R"({"box":{"kivclass":"jweb","id":"w","patching_rect":[10,10,200,100])") +
                 (extra.empty() ? "" : "," + extra) + "}}"}));
        if (!p) return nullptr;
        web = jbox_get_object(box(p, "w"));
        sink = object_alloc(g_sink);
        // Connected before the view is made visible, so that messages sent while the page loads
        // are not missed.
        outlet_add(outlet_nth(web, 0), sink);
        void *v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 1);
        return web;
    }
    // A page that requests the addresses in turn, then names itself "done".
    static std::string requester(const std::vector<std::string> &urls) {
        // Builds a script list such as 'kiv:a','kiv:b'. The addresses go in unescaped, so they
        // must not hold a single quote.
        std::string list;
        for (const std::string &u : urls) list += (list.empty() ? "'" : ",'") + u + "'";
        // Each address is requested as an image. Such an image may fail to load, so error and load
        // both count as finished. Waiting for one before asking for the next keeps the messages in
        // the order of the list, and the title changes to "done" after the last one.
        return "<html><head><title>start</title><script>"
               "function req(u) { return new Promise(r => { const i = new Image(); i.onload = i.onerror = () => r(); "
               "i.src = u; }); }"
               "(async () => { for (const u of [" + list + "]) await req(u); document.title = 'done'; })();"
               "</script></head><body></body></html>";
    }
    // Loads the page and waits until its final title leaves the outlet. An earlier "title sdone"
    // would end the wait at once, so g_heard must be cleared before a second run.
    bool run(const std::string &url) {
        object_method(web, gensym("read"), gensym(url.c_str()));
        return run_until([] {
            for (const std::string &h : g_heard)
                if (h == "title sdone") return true;
            return false;
        });
    }
    // Picks the kivmessage entries out of what the outlet sent, since titles and other messages
    // are recorded in the same list.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const std::string &h : g_heard)
            if (h.rfind("kivmessage", 0) == 0) out.push_back(h);
        return out;
    }
    void *saved_app = nullptr, *app = nullptr, *web = nullptr, *sink = nullptr;
    std::string trusted;
};

TEST_F(UrlMessageTest, AnHttpPagesKivmessageAddressesLeaveTheBox) {
    // Both schemes are mixed on purpose: of the five addresses, the three kivmessage ones leave
    // the box. The one with "a:b" shows that the scheme ends at the first colon and a later one
    // belongs to the text.
    shared_engine().proxy.page("/msg.html", requester({"kivmessage:go/1/2.5", "kivmessage:set/1/2.5/hello%20world",
                                                       "kiv:a", "kivmessage:a:b", "kiv:opendoc/intro"}));
    ASSERT_TRUE(show());
    ASSERT_TRUE(run("http://127.0.0.1:" + std::to_string(shared_engine().proxy.port()) + "/msg.html"));
    EXPECT_EQ(messages(), (std::vector<std::string>{"kivmessage sgo i1 f2.5", "kivmessage sset i1 f2.5 shello world",
                                                    "kivmessage sa:b"}));
    // A page from the network reaches no object of the program: refused and posted.
    EXPECT_TRUE(g_app.empty());
    EXPECT_TRUE(has_post(drain_posts(), "link not allowed: opendoc"));
}

TEST_F(UrlMessageTest, TheProgramsOwnPagesSendAllowedLinksToTheKivObject) {
    // The page lies in the trusted folder, so its links are considered at all; "quit" stands
    // between two allowed links to show that a refusal does not stop the ones after it.
    write_file(trusted + "/doc.html", requester({"kiv:opendoc/intro", "kiv:quit", "kiv:openhelp/x"}));
    ASSERT_TRUE(show());
    ASSERT_TRUE(run("file://" + trusted + "/doc.html"));
    EXPECT_EQ(g_app, (std::vector<std::string>{"opendoc sintro", "openhelp sx"}));
    std::vector<Post> posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "link not allowed: quit"));
    // Any page of a box marked trusted.
    g_app.clear();
    // Both lists start empty again: the first so that the old link is not counted, the second
    // because the next run waits for a new "done".
    g_heard.clear();
    shared_engine().proxy.page("/t.html", requester({"kiv:opendoc/intro"}));
    // The page comes over HTTP again, as in the test before, and this attribute of the box is what
    // now lets its link through.
    object_attr_setlong(web, gensym("trusted"), 1);
    ASSERT_TRUE(run("http://127.0.0.1:" + std::to_string(shared_engine().proxy.port()) + "/t.html"));
    EXPECT_EQ(g_app, (std::vector<std::string>{"opendoc sintro"}));
}

TEST_F(UrlMessageTest, TheSearchLinkReloadsItsOwnFilePageWithTheQuery) {
    write_file(trusted + "/search.html", "<html><head><title>search</title></head><body></body></html>");
    ASSERT_TRUE(show());
    const std::string page = "file://" + trusted + "/search.html";
    // A page that is not a file: nothing.
    object_attr_setsym(web, gensym("url"), gensym("http://example.org/x"));
    // The callback is called directly with the scheme and the rest of the address, as no click is
    // needed to test the rewriting. The casts are there because it takes its texts as non-const
    // pointers.
    object_method(web, gensym("kivurlcallback"), const_cast<char *>("kiv"),
                  const_cast<char *>("db.refwindowsearch/osc"));
    EXPECT_STREQ(object_attr_getsym(web, gensym("url"))->name, "http://example.org/x");
    // A file page with old parameters: replaced by the new ones.
    object_attr_setsym(web, gensym("url"), gensym((page + "?search_results=old.json&query=x").c_str()));
    object_method(web, gensym("kivurlcallback"), const_cast<char *>("kiv"),
                  const_cast<char *>("db.refwindowsearch/osc"));
    const std::string now = object_attr_getsym(web, gensym("url"))->name;
    // The name of the results file is not known in advance, so the address is checked at its start
    // and for the ending of the file name followed by the new query. The old parameters must be
    // gone, not merely followed by new ones.
    EXPECT_EQ(now.rfind(page + "?search_results=", 0), 0u) << now;
    EXPECT_NE(now.find(".json&query=osc"), std::string::npos) << now;
    EXPECT_EQ(now.find("old.json"), std::string::npos) << now;
    // A file URL whose folder can't be resolved: posted.
    clear_posts();
    // This address has the file scheme but no path, so there is no folder to work from.
    object_attr_setsym(web, gensym("url"), gensym("file://"));
    object_method(web, gensym("kivurlcallback"), const_cast<char *>("kiv"),
                  const_cast<char *>("db.refwindowsearch/osc"));
    EXPECT_TRUE(has_post(drain_posts(), "could not rewrite URL for search"));
}

TEST(WebTrust, OnlyFilesInsideTrustedFoldersAreTrusted) {
    const std::string folder = make_temp_folder("kiv-trust");
    const std::string outside = make_temp_folder("kiv-untrusted");
    // The space in the name makes the test depend on unescaping: the address holds %20, the file a
    // real space.
    write_file(folder + "/a b.html", "x");
    write_file(outside + "/c.html", "x");
    webview_set_trusted_folders({folder});
    EXPECT_TRUE(webview_url_trusted(("file://" + folder + "/a%20b.html").c_str()));
    // A query and a fragment are not part of the file's name and do not change the answer.
    EXPECT_TRUE(webview_url_trusted(("file://" + folder + "/a%20b.html?x=1#y").c_str()));
    EXPECT_FALSE(webview_url_trusted(("file://" + outside + "/c.html").c_str()));
    // Begins with the trusted folder's path but climbs out of it with "..", so a comparison of the
    // raw text would accept it.
    EXPECT_FALSE(webview_url_trusted(("file://" + folder + "/../" + outside.substr(outside.rfind('/') + 1) + "/c.html").c_str()));
    // "-x" makes this a different folder whose path merely starts with the same letters; the
    // comparison has to end at a folder boundary.
    EXPECT_FALSE(webview_url_trusted(("file://" + folder + "-x/c.html").c_str()));
    EXPECT_FALSE(webview_url_trusted("http://127.0.0.1/a.html"));
    // The folder itself is not a file inside it.
    EXPECT_FALSE(webview_url_trusted(("file://" + folder).c_str()));
    webview_set_trusted_folders({});
}

// The program's resources folder holds its own pages (the sidebar's search
// page among them): they are trusted wherever the folder lies.
TEST(WebTrust, PagesOfTheResourcesFolderAreTrusted) {
    const std::string resources = make_temp_folder("kiv-trust-resources");
    write_file(resources + "/page.html", "x");
    // Static, because the function put in place below cannot capture and still has to return this
    // folder's number.
    static short s_resources = 0;
    char rest[PATH_NAME_MAX] = {0};
    ASSERT_EQ(path_frompathname(resources.c_str(), &s_resources, rest), 0);
    const std::string url = "file://" + resources + "/page.html";
    // Checked before the change, so that the later yes is known to come from the resources folder
    // and not from the list of trusted folders.
    EXPECT_FALSE(webview_url_trusted(url.c_str()));
    short (*saved)() = path_seams().resources_folder;
    path_seams().resources_folder = [] { return s_resources; };
    EXPECT_TRUE(webview_url_trusted(url.c_str()));
    // The function is global to the process and is put back for the tests that follow.
    path_seams().resources_folder = saved;
}

// A file URL's path is judged as the file it names: "+" is a plus sign, and
// an escaped "#" or "?" is part of a name, not the start of a fragment.
TEST(WebTrust, APathIsReadAsTheFileItNames) {
    const std::string root = make_temp_folder("kiv-trust-plus");
    // "a b" and "a+b" exist side by side, so a "+" read as a space would turn a file in the
    // untrusted folder into one in the trusted folder.
    for (const char *f : {"/k+v", "/a b", "/a+b", "/other"}) mkdir((root + f).c_str(), 0700);
    for (const char *f : {"/k+v/p.html", "/a b/p.html", "/a+b/p.html", "/a b/index.html", "/other/c.html"})
        write_file(root + f, "x");
    webview_set_trusted_folders({root + "/k+v", root + "/a b"});
    // With %23 read as part of a name, "index.html#" is a path step: the first ".." undoes it, the
    // second leaves "a b", and the path ends in "other", outside. With a real "#" the path ends at
    // index.html, and what follows does not count. %00 is refused because a zero byte would end
    // the name early, at "p.html", for functions that take C strings.
    const struct {
        std::string url;
        bool trusted;
    } cases[] = {
        {"file://" + root + "/k+v/p.html", true},
        {"file://" + root + "/k%2Bv/p.html", true},
        {"file://" + root + "/a%20b/p.html", true},
        {"file://" + root + "/a+b/p.html", false},  // a sibling folder, not "a b"
        {"file://" + root + "/a%20b/index.html%23/../../other/c.html", false},
        {"file://" + root + "/a%20b/index.html%3F/../../other/c.html", false},
        {"file://" + root + "/a%20b/index.html#/../../other/c.html", true},  // a fragment of index.html
        {"file://" + root + "/a%20b/p.html%00.txt", false},
    };
    for (const auto &c : cases) EXPECT_EQ(webview_url_trusted(c.url.c_str()), c.trusted) << c.url;
    // The list of trusted folders is global, so it is left empty for later tests.
    webview_set_trusted_folders({});
}

}  // namespace
}  // namespace kiv::test
