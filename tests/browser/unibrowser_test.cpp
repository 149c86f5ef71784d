// The unified browser's panes: window-location preferences, home addresses
// from the installed pages or a newer copy under "Updates", and a pane
// object's commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "browser/unibrowser.h"
#include "kernel/class_internal.h"
#include "kiv/kiv.h"
#include "patcher/symbols.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Lays out page folders on disk and checks which address a pane resolves to, then sends commands
// to a pane whose web view records what it hears. Installed pages go into a temporary docs folder
// and newer copies into "Updates" inside a private preferences folder. unibrowser_set_docsfolder
// and unibrowser_resolvehomes settle the addresses, and unibrowser_home reads them back. The docs
// folder is a setting of the whole process, so TearDown sets it back to an empty string. A test
// that changes "Updates" has to resolve the homes again before it reads an address.
void pane_folder(const fs::path &root, const char *pane, const char *version, bool index = true) {
    const fs::path f = root / "unibrowser" / pane;
    fs::create_directories(f);
    if (index) std::ofstream(f / "index.html") << "<html></html>";
    if (version) std::ofstream(f / "info.json") << "{ \"version\" : \"" << version << "\" }";
}

class UnibrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        patcher_classes_init();
        unibrowser_classinit();
        char prefs[PATH_NAME_MAX] = {0};
        ASSERT_TRUE(preferences_folder_name(prefs, sizeof prefs, true));
        updates = fs::path(prefs) / "Updates";
        // Removes what an earlier test may have left, since a leftover copy could win over the
        // installed pages.
        fs::remove_all(updates);
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char pattern[] = "/tmp/kiv-unibrowser-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        docs = pattern;
    }
    void TearDown() override {
        fs::remove_all(updates);
        fs::remove_all(docs);
        unibrowser_set_docsfolder("");
    }
    static std::string url_of(const fs::path &f) {
        std::string url = "file://";
        for (char c : (f / "index.html").string()) url += c == ' ' ? std::string("%20") : std::string(1, c);
        return url;
    }
    static void SetUpTestSuite() {
        // A private preferences folder: the "Updates" folder goes there.
        const char *old = std::getenv("XDG_CONFIG_HOME");
        // Copied into a string because setenv may invalidate the pointer that getenv returned.
        saved_config() = old ? old : "";
        static char config[] = "/tmp/kiv-unibrowser-config-XXXXXX";
        if (mkdtemp(config)) setenv("XDG_CONFIG_HOME", config, 1);
    }
    static void TearDownTestSuite() {
        // An empty string stands for "was not set", so the variable is removed instead of being
        // set to nothing.
        if (saved_config().empty()) unsetenv("XDG_CONFIG_HOME");
        else setenv("XDG_CONFIG_HOME", saved_config().c_str(), 1);
    }
    static std::string &saved_config() {
        static std::string s;
        return s;
    }
    fs::path updates, docs;
};

TEST_F(UnibrowserTest, WindowLocationsStartAt100By100Sized800By600) {
    for (const char *kind : {"docs", "file", "pman"}) {
        const double *r = unibrowser_rect(kind);
        ASSERT_TRUE(r);
        EXPECT_EQ(std::vector<double>(r, r + 4), (std::vector<double>{100, 100, 800, 600})) << kind;
        // Each pane's style record carries a copy.
        struct Style {
            // These fields have to match the record that unistyle_for returns, because the pointer
            // is cast to this struct without a check.
            object_header ob;
            symbol *kind;
            double rect[4];
        };
        auto *style = static_cast<Style *>(unistyle_for(gensym(kind)));
        ASSERT_TRUE(style);
        EXPECT_EQ(style->kind, gensym(kind));
        EXPECT_EQ(std::vector<double>(style->rect, style->rect + 4), (std::vector<double>{100, 100, 800, 600}));
    }
    EXPECT_EQ(unistyle_for(gensym("other")), nullptr);
}

TEST_F(UnibrowserTest, AnUpdatesCopyWinsOnlyWhenItIsNotOlderThanTheInstalledPages) {
    pane_folder(docs / "8.1.3", "file", "1.3.0");
    pane_folder(docs / "8.1.3", "docs", "2.0.0");
    pane_folder(docs / "8.1.3", "package", nullptr);  // no info.json: rejected
    unibrowser_set_docsfolder(docs.string());
    struct Case {
        const char *version;
        bool used;
    } cases[] = {{"1.2.0", false}, {"1.3.0", true}, {"1.4.0", true}};
    for (const Case &c : cases) {
        fs::remove_all(updates);
        pane_folder(updates, "file", c.version);
        // Works out the homes again for the copy just written.
        unibrowser_resolvehomes();
        const fs::path chosen = c.used ? updates / "unibrowser" / "file" : docs / "8.1.3" / "unibrowser" / "file";
        EXPECT_EQ(unibrowser_home("file"), url_of(chosen)) << c.version;
    }
    // No copy of "docs" was put under "Updates", so its installed pages stay in use.
    EXPECT_EQ(unibrowser_home("docs"), url_of(docs / "8.1.3" / "unibrowser" / "docs"));
    // A pane without pages in either place has an empty address.
    EXPECT_EQ(unibrowser_home("pman"), "");
}

// A web view stand-in that records what it is sent.
std::vector<std::string> g_sent;
struct Web {
    object_header header;
};
void *web_read(Web *, symbol *s) {
    g_sent.push_back(std::string("read ") + (s ? s->name : ""));
    return nullptr;
}
// Answers yes through the pointer, which is what lets the pane enable "browser_fwd" below.
void *web_can(Web *, char *out) {
    if (out) *out = 1;
    return nullptr;
}
void *web_forward(Web *) {
    g_sent.push_back("forward");
    return nullptr;
}

TEST_F(UnibrowserTest, APaneGoesHomeAndEnablesItsCommands) {
    pane_folder(docs, "docs", "1.0.0");
    unibrowser_set_docsfolder(docs.string());
    // The static variable keeps the class from being registered twice when the test is repeated in
    // one process.
    static class_record *webclass = [] {
        class_record *c = class_new("unibrowsertest_web", nullptr, nullptr, long(sizeof(Web)), nullptr, 0);
        class_addmethod(c, reinterpret_cast<method>(&web_read), "read", atomtype_sym, 0);
        class_addmethod(c, reinterpret_cast<method>(&web_can), "canforward", atomtype_cant, 0);
        class_addmethod(c, reinterpret_cast<method>(&web_forward), "forward", 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    // The open entry makes no window.
    atom args[3];
    atom_setsym(args, gensym(""));
    atom_setsym(args + 1, gensym("docs"));
    atom_setlong(args + 2, 1);
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("unibrowser"), 3, args), nullptr);
    // A pane object as whatever opens one would have it.
    struct Pane {
        // The order and types of the fields have to match the pane class, since the test writes
        // web, kind and url straight into the object.
        object_header ob;
        void *patcher, *view, *web, *portsource;
        symbol *url, *kind;
        double rect[4];
    };
    auto *pane = static_cast<Pane *>(object_alloc(class_findbyname(gensym("nobox"), gensym("unibrowser"))));
    ASSERT_TRUE(pane);
    // Starts at -1, so that both 0 and 1 show that the pane wrote an answer.
    int handled = -1;
    // Without a web view the command is known, so handled becomes 1, but the null result says that
    // it is disabled.
    EXPECT_EQ(object_method(pane, gensym("updatecommand"), gensym("browser_home"), &handled), nullptr);
    EXPECT_EQ(handled, 1);
    object_method(pane, gensym("updatecommand"), gensym("copy"), &handled);
    EXPECT_EQ(handled, 0);
    void *web = object_alloc(webclass);
    pane->web = web;
    pane->kind = gensym("docs");
    // An address away from home, so that the "read" below must come from the pane's kind and not
    // from its current address.
    pane->url = gensym("http://elsewhere/");
    g_sent.clear();
    EXPECT_NE(object_method(pane, gensym("updatecommand"), gensym("browser_fwd"), &handled), nullptr);
    object_method(pane, gensym("browser_fwd"));
    object_method(pane, gensym("browser_home"));
    // These pages lie directly in the docs folder, without the version folder used in the test
    // before.
    EXPECT_EQ(g_sent, (std::vector<std::string>{"forward", "read " + url_of(docs / "unibrowser" / "docs")}));
    // Taken out before the pane is freed, so that the pane lets go of the web object, which the
    // test frees itself.
    pane->web = nullptr;
    object_free(pane);
    object_free(web);
}

}  // namespace
}  // namespace kiv
