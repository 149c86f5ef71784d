// The global object's documentation and web page messages: web addresses go
// to the desktop's browser exactly as given, documentation pages to the
// unified browser (a recording stand-in here), and wrong calls are reported.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/appcommands.h"
#include "app/guidewindow.h"
#include "browser/unibrowser.h"
#include "appfixture.h"
#include "kernel/class_internal.h"
#include "kiv/jmenu.h"
#include "objects/markup.h"
#include "kiv/kiv.h"
#include "kiv/legacy.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "files/path_internal.h"
#include "os/launch.h"
#include "patcher/loading.h"
#include "support/support.h"

namespace kiv::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::vector<std::string>> g_launched;
int record_launch(const char *program, char *const argv[]) {
    std::vector<std::string> args{program};
    for (int i = 1; argv[i]; ++i) args.push_back(argv[i]);
    g_launched.push_back(args);
    return 0;
}

// The unified browser's stand-in: what it was opened with (page, kind, new window).
std::vector<std::string> g_opened;
void *uni_new(symbol *, long argc, atom *argv) {
    std::string text;
    for (long i = 0; i < argc; ++i) {
        if (i) text += " ";
        if (argv[i].tag == atomtype_sym) text += std::string("'") + argv[i].value.s->name + "'";
        else if (argv[i].tag == atomtype_long) text += std::to_string(argv[i].value.l);
    }
    g_opened.push_back(text);
    return nullptr;  // nothing stays open
}

class DocPagesTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        saved_spawn = os::launch_spawn;
        os::launch_spawn = record_launch;
        g_launched.clear();
        g_opened.clear();
        clear_posts();
    }
    void TearDown() override {
        os::launch_spawn = saved_spawn;
        unibrowser_open_observer() = nullptr;
        gensym("##synophrys_docs##")->thing = nullptr;
        AppTest::TearDown();
    }
    // Calls the global object's message directly and answers its result.
    long call(const char *selector, std::vector<atom> args = {}) {
        method m = zgetfn(kiv(), gensym(selector));
        if (!m) return -99;
        auto fn = reinterpret_cast<void *(*)(void *, symbol *, long, atom *)>(m);
        return long(intptr_t(fn(kiv(), gensym(selector), long(args.size()), args.data())));
    }
    static atom sym(const std::string &s) {
        atom a;
        atom_setsym(&a, gensym(s.c_str()));
        return a;
    }
    static void register_unibrowser() {
        unibrowser_classinit();
        unibrowser_open_observer() = &uni_new;  // the browser's open entry tells the test
    }
    int (*saved_spawn)(const char *, char *const[]) = nullptr;
};

TEST_F(DocPagesTest, ShowdocHandsAWebAddressToTheBrowserExactly) {
    EXPECT_EQ(call("showdoc", {sym("https://example.org/x")}), 0);
    ASSERT_EQ(g_launched.size(), 1u);
    EXPECT_EQ(g_launched[0], (std::vector<std::string>{"xdg-open", "https://example.org/x"}));
    // Neither a file nor an address: -1, nothing posted or launched.
    g_launched.clear();
    clear_posts();
    EXPECT_EQ(call("showdoc", {sym("no-such-page-anywhere")}), -1);
    EXPECT_TRUE(drain_posts().empty());
    EXPECT_TRUE(g_launched.empty());
}

// Help > Documentation (showdoc without a name, or with the menu item's
// number) opens the user guide in a text window; Help > Keyboard Shortcuts
// lists the keys of the loaded interface and the single keys that place boxes.
TEST_F(DocPagesTest, TheHelpMenuOpensTheUserGuideAndTheKeyList) {
    std::vector<std::string> opened, shown;
    auto &seams = loading_seams();
    auto saved_open = seams.jed_openfile;
    auto saved_show = seams.jed_showtext;
    static std::vector<std::string> *s_opened, *s_shown;
    s_opened = &opened;
    s_shown = &shown;
    seams.jed_openfile = [](const char *name, short path) -> void * {
        char full[PATH_NAME_MAX] = "";
        path_toabsolutesystempath(path, name, full);
        s_opened->push_back(full);
        return s_opened;
    };
    seams.jed_showtext = [](const char *text, long size) -> void * {
        s_shown->push_back(std::string(text, size_t(size)));
        return s_shown;
    };
    // The program's resources folder is the source tree's, as in a build folder.
    short resources = 0;
    char leaf[PATH_NAME_MAX];
    ASSERT_EQ(path_frompathname(KIV_SOURCE_DIR "/resources", &resources, leaf), 0);
    auto saved_resources = path_seams().resources_folder;
    static short s_resources;
    s_resources = resources;
    path_seams().resources_folder = [] { return s_resources; };
    atom item;
    atom_setlong(&item, 3);
    clear_posts();
    EXPECT_EQ(call("showdoc"), 0);
    for (const auto &p : drain_posts()) ADD_FAILURE() << p.text;
    // The menu's way: the command sends its item's id.
    t_command *c = jcommand_lookup(gensym("showdoc"));
    if (!c) c = jcommand_new(gensym("showdoc"), gensym("Documentation"), gensym("kiv"), nullptr, gensym(""), gensym(""),
                             gensym(""), gensym(""), 0, 0, nullptr, nullptr, nullptr, nullptr, gensym(""), gensym(""), 0,
                             nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(jcommand_invoke(c, nullptr, 4400, nullptr), 0);
    if (!guidewindow_content()) {
        ASSERT_EQ(opened.size(), 2u);
        EXPECT_EQ(fs::canonical(opened[0]), fs::canonical(KIV_SOURCE_DIR "/docs/USER-GUIDE.md"));
    } else {
        // With a screen the guide shows formatted, its Markdown marks gone.
        EXPECT_TRUE(opened.empty());
        MarkupComponent *guide = guidewindow_content();
        ASSERT_NE(guide, nullptr);
        const juce::String text = guide->hypertext().plainText();
        EXPECT_TRUE(text.startsWith("Kiv user guide")) << text.substring(0, 80);
        EXPECT_FALSE(text.contains("## ")) << text.substring(0, 80);
        EXPECT_FALSE(text.contains("**"));
        guidewindow_close();
    }
    call("shortcuts", {item});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("Keyboard shortcuts"), std::string::npos);
    EXPECT_NE(shown[0].find("F1"), std::string::npos);
    path_seams().resources_folder = saved_resources;
    seams.jed_openfile = saved_open;
    seams.jed_showtext = saved_show;
}

TEST_F(DocPagesTest, AFoundDocumentationFileOpensInTheUnifiedBrowser) {
    register_unibrowser();
    char folder[] = "/tmp/kiv-docpages-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    { std::ofstream(std::string(folder) + "/metro.kivref.xml") << "<x/>"; }
    { std::ofstream(std::string(folder) + "/intro.html") << "<x/>"; }
    short path = 0;
    char leaf[PATH_NAME_MAX];
    ASSERT_EQ(path_frompathname((std::string(folder) + "/intro.html").c_str(), &path, leaf), 0);
    ASSERT_EQ(chdir(folder), 0);
    path_setdefault(path, 0);
    // Without the documentation viewer nothing opens.
    EXPECT_EQ(call("showdoc", {sym("metro.kivref.xml")}), 0);
    EXPECT_TRUE(g_opened.empty());
    gensym("##synophrys_docs##")->thing = kiv();
    EXPECT_EQ(call("showdoc", {sym("metro.kivref.xml"), sym("plain"), sym("outlets")}), 0);
    EXPECT_EQ(call("opendoc", {sym("intro.html")}), 0);
    EXPECT_EQ(g_opened, (std::vector<std::string>{"'#kivobject/metro#outlets' 0 0", "'#documentation/intro.html' 0 1"}));
    // The index and vignette messages, and the package manager.
    g_opened.clear();
    object_method_typed(kiv(), gensym("kivindex"), 0, nullptr, nullptr);
    object_method_typed(kiv(), gensym("docintro"), 0, nullptr, nullptr);
    atom target = sym("patcher");
    object_method_typed(kiv(), gensym("openunibrowser"), 1, &target, nullptr);
    packagemanager_open("My Pack");
    EXPECT_EQ(g_opened, (std::vector<std::string>{"'#documentation/kivindex.kivtut.xml' 0 0",
                                                  "'' 0 0",
                                                  "'patcher' 'openunibrowser' 1",
                                                  "'#/store/packages/My%20Pack' 'pman' 0"}));
    ASSERT_EQ(chdir("/"), 0);
    std::error_code ec;
    fs::remove_all(folder, ec);
}

TEST_F(DocPagesTest, TheMakersPagesGoToTheBrowser) {
    object_method_typed(kiv(), gensym("supportpage"), 0, nullptr, nullptr);
    object_method_typed(kiv(), gensym("doctesting"), 0, nullptr, nullptr);
    ASSERT_EQ(g_launched.size(), 2u);
    EXPECT_NE(g_launched[0][1].find("/support"), std::string::npos);
    const long v = kivversion();
    const std::string notes = "/support/version_" + std::to_string((v >> 8) & 0xf) + "_" + std::to_string((v >> 4) & 0xf) +
                              "_" + std::to_string(v & 0xf) + ".html";
    EXPECT_NE(g_launched[1][1].find(notes), std::string::npos) << g_launched[1][1];
}

TEST_F(DocPagesTest, OpenwebWithoutAnAddressIsReportedAndOpensNothing) {
    EXPECT_EQ(call("openweb"), 0);
    EXPECT_TRUE(has_post(drain_posts(), "kiv showweb needs URL/filename"));
}

}  // namespace
}  // namespace kiv::test
