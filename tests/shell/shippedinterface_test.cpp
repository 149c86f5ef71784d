// The interface definitions and the default theme shipped in resources/: they
// load with no post, every name their menus, menu bar, toolbars and groups
// use exists, commands the kiv object cannot perform yet answer disabled; in
// a real window the menu bar draws the shipped titles, the File, Edit and
// Window menus open with readable items and shortcuts, items of commands that
// cannot run are drawn greyed, and a built command's shortcut does its work.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <sstream>

#include "app/kivmessages.h"
#include "app/preferences.h"
#include "console/content.h"
#include "kiv/jpatcher.h"
#include "shell/consolewindow.h"
#include "kiv/themes.h"
#include "shell/lookandfeel.h"
#include "shell/shellfixture.h"
#include "shell/toplevelwindow.h"
#include "shell/windowfixture.h"
#include "views/canvas/patcherviewport.h"
#include "views/patcherview.h"
#include "support/ui/drawntext.h"

namespace kiv::test {
namespace {

std::string shipped_text(const std::string &leaf) {
    std::ifstream in(std::string(KIV_SOURCE_DIR) + "/resources/interfaces/" + leaf);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes the shipped interface file (and the default theme, in "themes") into
// the folder and loads the interface file from it.
long load_shipped(TempFolder &paths) {
    short themes = paths.add_folder("themes");
    paths.write(themes, "default.kivtheme", shipped_text("themes/default.kivtheme"));
    paths.write(paths.default_path(), "kivinterface.json", shipped_text("kivinterface.json"));
    return jmenu_interface_fromfile("kivinterface.json", paths.default_path());
}

// The atoms of the array under `key` of `d` (none when there is no array).
std::vector<atom> atoms_of(dictionary *d, const char *key) {
    long argc = 0;
    atom *argv = nullptr;
    if (dictionary_getatoms(d, gensym(key), &argc, &argv) != KIV_ERR_NONE || !argv) return {};
    return std::vector<atom>(argv, argv + argc);
}

// Its non-empty symbols, and its dictionaries.
std::vector<symbol *> names_of(dictionary *d, const char *key) {
    std::vector<symbol *> out;
    for (atom &a : atoms_of(d, key))
        if (symbol *s = atom_getsym(&a); s && s->name[0]) out.push_back(s);
    return out;
}
std::vector<dictionary *> elements_of(dictionary *d, const char *key) {
    std::vector<dictionary *> out;
    for (const atom &a : atoms_of(d, key))
        if (a.tag == atomtype_obj) out.push_back(static_cast<dictionary *>(a.value.o));
    return out;
}

// The real global object answers for the commands addressed to "kiv" while it lives.
class RealKivObject {
public:
    RealKivObject() : saved_(gensym("kiv")->thing) { gensym("kiv")->thing = kivobject_init(); }
    ~RealKivObject() { gensym("kiv")->thing = saved_; }

private:
    void *saved_;
};

class ShippedInterfaceTest : public ShellTest {};

TEST_F(ShippedInterfaceTest, LoadsWithNoPostAndEveryNameItUsesExists) {
    clear_posts();
    ASSERT_EQ(load_shipped(paths), 0);
    EXPECT_TRUE(drain_posts().empty()) << "the interface file posted while loading";
    dictionary *iface = interface_getdictionary();
    ASSERT_NE(iface, nullptr);
    // Menus name commands, separators and menus defined before them.
    std::vector<dictionary *> menus = elements_of(iface, "menus");
    EXPECT_GE(menus.size(), 3u);
    for (dictionary *m : menus)
        for (symbol *name : names_of(m, "commands"))
            EXPECT_TRUE(name == gensym("-") || jcommand_lookup(name) || jmenu_lookup(name)) << name->name;
    // The menu bar's menus, and the application bar that was made from them.
    void *bar = nullptr;
    ASSERT_EQ(dictionary_getdictionary(iface, gensym("menubar"), &bar), KIV_ERR_NONE);
    std::vector<symbol *> titles = names_of(static_cast<dictionary *>(bar), "menus_runtime");
    for (symbol *name : titles) EXPECT_NE(jmenu_lookup(name), nullptr) << name->name;
    EXPECT_EQ(sysmenu_itemcount(os::menu_appbar()), long(titles.size()));
    // Toolbar items resolve to a command, a menu or a control; groups name toolbars.
    for (dictionary *t : elements_of(iface, "toolbars")) {
        symbol *id = nullptr;
        dictionary_getsym(t, gensym("id"), &id);
        ASSERT_NE(toolbar_lookup(id), nullptr) << id->name;
        for (t_toolbaritem *item : *toolbar_lookup(id)->items)
            EXPECT_TRUE(item->name == gensym("-") || item->command || item->menu || item->control) << item->name->name;
    }
    for (dictionary *g : elements_of(iface, "toolbargroups"))
        for (const char *key : {"toolbar", "toptoolbar", "lefttoolbar", "righttoolbar"}) {
            symbol *name = nullptr;
            if (dictionary_getsym(g, gensym(key), &name) == KIV_ERR_NONE)
                EXPECT_NE(toolbar_lookup(name), nullptr) << name->name;
        }
    for (dictionary *g : elements_of(iface, "commandgroups"))
        for (symbol *name : names_of(g, "commands"))
            EXPECT_TRUE(jcommand_lookup(name) || jcontrol_lookup(name)) << name->name;
}

TEST_F(ShippedInterfaceTest, TheDefaultThemeReadsCleanAndRestoresEveryColour) {
    ASSERT_EQ(load_shipped(paths), 0);
    std::set<std::string> defined;
    for (dictionary *c : elements_of(interface_getdictionary(), "colors")) {
        symbol *id = nullptr;
        ASSERT_EQ(dictionary_getsym(c, gensym("id"), &id), KIV_ERR_NONE);
        defined.insert(id->name);
        // Changed by hand, put back by the theme below.
        const double red[4] = {1, 0, 0, 1};
        jcolor_setcolor(id, red);
    }
    clear_posts();
    short themes = 0;
    ASSERT_EQ(path_getpath(paths.default_path(), "themes", &themes), 0);
    EXPECT_EQ(theme_read("default.kivtheme", themes), 0);
    EXPECT_TRUE(drain_posts().empty());
    dictionary *theme = nullptr;
    ASSERT_EQ(dictionary_read("default.kivtheme", themes, &theme), KIV_ERR_NONE);
    std::set<std::string> themed;
    for (dictionary *c : elements_of(theme, "colors")) {
        symbol *id = nullptr;
        dictionary_getsym(c, gensym("id"), &id);
        themed.insert(id->name);
        double on[4] = {0, 0, 0, 0};
        ASSERT_EQ(jcolor_getcolor(id, on, nullptr), 0) << id->name;
        long n = 0;
        atom *av = nullptr;
        dictionary_getatoms(c, gensym("oncolor"), &n, &av);
        ASSERT_EQ(n, 4) << id->name;
        for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(on[k], atom_getfloat(&av[k])) << id->name;
    }
    object_free(theme);
    EXPECT_EQ(themed, defined) << "the default theme and the interface file name the same colours";
}

// Which shipped commands addressed to the kiv object can run today: the
// others answer disabled, so their items and shortcuts are greyed.
TEST_F(ShippedInterfaceTest, KivCommandsWithoutABodyAnswerDisabled) {
    RealKivObject real;
    ASSERT_EQ(load_shipped(paths), 0);
    const struct {
        const char *command;
        long answer;
    } cases[] = {{"quit", -1}, {"kivwindow", -1}, {"open", 0}, {"newpatcher", 0}, {"about", 0}, {"midisetup", 0}};
    for (const auto &c : cases) {
        t_command *command = jcommand_lookup(gensym(c.command));
        ASSERT_NE(command, nullptr) << c.command;
        EXPECT_EQ(jcommand_updatestate(command, nullptr), c.answer) << c.command;
    }
    // A name the kiv object has no message for at all is disabled too.
    EXPECT_FALSE(kivobject_handles(gensym("nosuchmessage")));
}

// ---- in a real window ----------------------------------------------------------------------------

// The image in black and white: black where a pixel is darker than the
// popup's background (its most frequent colour) by more than `margin` in
// brightness. A small margin keeps all text, greyed items' too; a large one
// keeps only text drawn at full strength, so greyed items vanish.
juce::Image ink_darker_than_background(const juce::Image &src, int margin) {
    std::map<juce::uint32, int> counts;
    for (int y = 0; y < src.getHeight(); ++y)
        for (int x = 0; x < src.getWidth(); ++x) counts[src.getPixelAt(x, y).getARGB()]++;
    juce::uint32 background = 0;
    int most = 0;
    for (const auto &[argb, n] : counts)
        if (n > most) std::tie(background, most) = std::tie(argb, n);
    auto brightness = [](juce::Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / 3; };
    const int limit = brightness(juce::Colour(background)) - margin;
    juce::Image out(juce::Image::RGB, src.getWidth(), src.getHeight(), true);
    for (int y = 0; y < src.getHeight(); ++y)
        for (int x = 0; x < src.getWidth(); ++x)
            out.setPixelAt(x, y, brightness(src.getPixelAt(x, y)) < limit ? juce::Colours::black : juce::Colours::white);
    return out;
}

class ShippedMenusTest : public WindowTest {
protected:
    // What the console window's view made of the UI library (its tooltip
    // window, the application's look-and-feel, the mouse hider) goes before
    // the library does; the views' UI objects are ready to be made again.
    static void TearDownTestSuite() {
        views::patcherview_ui_free();
        views::patcherview_ui_init();
        shell::kiv_lookandfeel_release();
        delete views::MouseHider::getInstanceWithoutCreating();  // the console's view made it
        WindowTest::TearDownTestSuite();
    }
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        shell::shell_reset();
        shell::kiv_lookandfeel_install();
        real = std::make_unique<RealKivObject>();
        paths = std::make_unique<TempFolder>();
        ASSERT_EQ(load_shipped(*paths), 0);
        j = window_for(owner(60, 60, 1100, 400));
        object_method(j, gensym("vis"));
        pump(100);
    }
    void TearDown() override {
        juce::PopupMenu::dismissAllActiveMenus();
        pump(50);
        real.reset();
        WindowTest::TearDown();
        shell::shell_reset();
        paths.reset();
    }
    // Opens the menu-bar menu at an index and answers its popup window.
    juce::Component *open_menu(int index) {
        auto *bar = dynamic_cast<juce::MenuBarComponent *>(win(j)->getMenuBarComponent());
        if (!bar) return nullptr;
        // A loaded machine can take a while to show the popup: ask again once
        // half-way, and give up only after several seconds.
        bar->showMenu(index);
        for (int i = 0; i < 250; ++i) {
            if (i == 125) bar->showMenu(index);
            pump(20);
            juce::Desktop &desk = juce::Desktop::getInstance();
            for (int k = 0; k < desk.getNumComponents(); ++k)
                if (juce::Component *c = desk.getComponent(k); c && c->getName() == "menu" && c->isVisible())
                    return c;
        }
        return nullptr;
    }
    std::unique_ptr<RealKivObject> real;
    std::unique_ptr<TempFolder> paths;
    t_jwind *j = nullptr;
};

TEST_F(ShippedMenusTest, TheMenuBarDrawsTheShippedTitles) {
    juce::Component *bar = win(j)->getMenuBarComponent();
    ASSERT_NE(bar, nullptr);
    std::string read = ocr(snapshot(*bar, 2.0f), 2);
    for (const char *title : {"File", "Edit", "View", "Options", "Window", "Help"})
        EXPECT_TRUE(ocr_contains(read, title)) << title << " not in: " << read;
}

TEST_F(ShippedMenusTest, FileEditAndWindowMenusShowTheirItemsShortcutsAndGreyedCommands) {
    const struct {
        int index;
        std::vector<const char *> texts;      // drawn, readable
        std::vector<const char *> enabled;    // drawn at full strength
        std::vector<const char *> disabled;   // drawn greyed: gone from the full-strength text
    } cases[] = {
        {0,
         {"Close", "Ctrl+W", "Quit", "Ctrl+Q", "Open...", "Ctrl+O"},
         {"Close", "Quit", "New Text", "Open as Text"},
         {"New Patcher", "Open..."}},
        {1, {"Select All", "Cut", "Ctrl+X", "Copy", "Ctrl+C", "Redo", "Ctrl+Shift+Z"}, {}, {"Select All", "Paste"}},
        {6, {"Minimize", "Console", "Ctrl+M"}, {"Minimize", "Console"}, {"Bring All to Front", "Magnifier"}},
    };
    for (const auto &c : cases) {
        juce::Component *popup = open_menu(c.index);
        ASSERT_NE(popup, nullptr) << "menu " << c.index << " did not open";
        juce::Image image = snapshot(*popup, 3.0f);
        std::string read = ocr(ink_darker_than_background(image, 20), 2);
        for (const char *t : c.texts) EXPECT_TRUE(ocr_contains(read, t)) << t << " not in: " << read;
        // Text at full strength is far darker than the background, greyed text is not.
        std::string strong = ocr(ink_darker_than_background(image, 110), 2);
        for (const char *t : c.enabled) EXPECT_TRUE(ocr_contains(strong, t)) << t << " greyed: " << strong;
        for (const char *t : c.disabled) EXPECT_FALSE(ocr_contains(strong, t)) << t << " not greyed: " << strong;
        juce::PopupMenu::dismissAllActiveMenus();
        pump(50);
    }
}

TEST_F(ShippedMenusTest, TheCloseShortcutClosesTheWindow) {
    ASSERT_TRUE(win(j)->isVisible());
    TestOwner &o = *owners.back();
    juce::Component::SafePointer<juce::Component> shown(win(j));
    // Ctrl+W: "Close", a built command addressed to the window: the window goes.
    press_ctrl(win(j), "w");
    pump(100);
    EXPECT_EQ(o.count("close"), 1) << ::testing::PrintToString(o.log);
    EXPECT_EQ(shown.getComponent(), nullptr) << "the window is still there";
    // A shortcut of a command that cannot run yet (Ctrl+O, "Open...") is taken and does nothing.
    clear_posts();
    t_jwind *other = window_for(owner(80, 80, 600, 300));
    object_method(other, gensym("vis"));
    pump(100);
    press_ctrl(win(other), "o");
    pump(50);
    EXPECT_TRUE(drain_posts().empty());
    EXPECT_TRUE(win(other)->isVisible());
}

// The console window (once an empty menu bar) carries the shipped menus: its
// bar draws their titles and its File menu offers Close and Quit at full
// strength.
TEST_F(ShippedMenusTest, TheConsoleWindowCarriesTheShippedMenus) {
    patcher_classes_init();
    consolewindow_install();
    kivwindow_content_init();
    void *view = kivwindowcontroller_openconsole();
    ASSERT_NE(view, nullptr);
    t_kivwindowcontroller *console = kivwindowcontroller_global();
    ASSERT_NE(console, nullptr);
    j = static_cast<t_jwind *>(object_method(view, gensym("getwind")));
    ASSERT_NE(j, nullptr);
    // The console closes even when a check below stops the test early, so the
    // suite's teardown never meets its window.
    struct CloseConsole {
        void *view;
        t_jwind *&j;
        ~CloseConsole() {
            juce::PopupMenu::dismissAllActiveMenus();
            if (view && kivwindowcontroller_global()) object_method(view, gensym("close"));
            j = nullptr;
        }
    } closer{view, j};
    pump(200);
    juce::Component *bar = win(j)->getMenuBarComponent();
    ASSERT_NE(bar, nullptr);
    std::string titles = ocr(snapshot(*bar, 2.0f), 2);
    for (const char *t : {"File", "Edit", "Window"}) EXPECT_TRUE(ocr_contains(titles, t)) << t << ": " << titles;
    juce::Component *popup = open_menu(0);
    ASSERT_NE(popup, nullptr);
    std::string strong = ocr(ink_darker_than_background(snapshot(*popup, 3.0f), 110), 2);
    for (const char *t : {"Close", "Ctrl+W", "Quit"}) EXPECT_TRUE(ocr_contains(strong, t)) << t << ": " << strong;
    juce::PopupMenu::dismissAllActiveMenus();
    pump(50);
    object_method(view, gensym("close"));
    j = nullptr;
    pump(100);
    EXPECT_EQ(kivwindowcontroller_global(), nullptr);
    closer.view = nullptr;
}

// ---- the install ------------------------------------------------------------------------------------

extern "C" char **environ;

// Runs a program with its arguments (no shell), standard output and error into
// one file, with the given extra environment; answers its exit status (-1
// when it did not run).
int run_program(std::vector<std::string> args, const std::string &output, std::vector<std::string> env = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (char **e = environ; e && *e; ++e) {
        std::string entry = *e, name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string &mine : env) replaced = replaced || mine.rfind(name + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string file_text(const std::filesystem::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// "cmake --install" of this build tree into a fresh prefix gives bin/kiv and
// share/kiv with the interface definitions, and the installed program finds
// them; without share/kiv it does not.
TEST(InstalledProgramTest, FindsTheInstalledInterfaceDefinitions) {
    namespace fs = std::filesystem;
    fs::path build = fs::read_symlink("/proc/self/exe").parent_path();
    if (!fs::exists(build / "kiv") || !fs::exists(build / "cmake_install.cmake"))
        GTEST_SKIP() << "the kiv program is not built in " << build;
    char pattern[] = "/tmp/kiv-install-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path root = pattern, prefix = root / "prefix", log = root / "log.txt";
    for (const char *d : {"home", "config", "runtime"}) fs::create_directories(root / d);
    ASSERT_EQ(run_program({"cmake", "--install", build.string(), "--prefix", prefix.string()}, log.string()), 0)
        << file_text(log);
    EXPECT_TRUE(fs::exists(prefix / "bin" / "kiv"));
    EXPECT_TRUE(fs::exists(prefix / "share" / "kiv" / "interfaces" / "kivinterface.json"));
    EXPECT_TRUE(fs::exists(prefix / "share" / "kiv" / "interfaces" / "themes" / "default.kivtheme"));
    std::vector<std::string> env = {"HOME=" + (root / "home").string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
                                    "XDG_RUNTIME_DIR=" + (root / "runtime").string()};
    ASSERT_EQ(run_program({(prefix / "bin" / "kiv").string(), "--headless"}, log.string(), env), 0) << file_text(log);
    std::string out = file_text(log);
    EXPECT_NE(out.find("Kiv kernel started"), std::string::npos) << out;
    EXPECT_EQ(out.find("no interfaces folder"), std::string::npos) << out;
    EXPECT_EQ(out.find("reference to undefined"), std::string::npos) << out;
    // The same program without its share/kiv folder runs without them.
    fs::rename(prefix / "share" / "kiv", prefix / "share" / "elsewhere");
    ASSERT_EQ(run_program({(prefix / "bin" / "kiv").string(), "--headless"}, log.string(), env), 0);
    EXPECT_NE(file_text(log).find("no interfaces folder"), std::string::npos) << file_text(log);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace kiv::test
