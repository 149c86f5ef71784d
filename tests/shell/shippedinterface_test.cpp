// The interface definitions and the default theme shipped in resources/: they
// load with no post, every name their menus, menu bar, toolbars and groups
// use exists, commands the kiv object cannot perform yet answer disabled; in
// a real window the menu bar draws the shipped titles, the File, Edit and
// Window menus open with readable items and shortcuts, items of commands that
// cannot run are drawn greyed, and a built command's shortcut does its work.
#include <cstring>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <sstream>

#include "app/appcommands.h"
#include "app/kivmessages.h"
#include "kernel/class_internal.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "os/os.h"
#include "os/window.h"
#include "app/preferences.h"
#include "console/content.h"
#include "kiv/jpatcher.h"
#include "shell/consolewindow.h"
#include "kiv/themes.h"
#include "shell/lookandfeel.h"
#include "shell/shellfixture.h"
#include "shell/toplevelwindow.h"
#include "shell/windowfixture.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patcherviewport.h"
#include "views/patcherview.h"
#include "support/ui/drawntext.h"
#include "objects/control.h"
#include "objects/controlsupport.h"
#include "kiv/typedvalue.h"
#include "kiv/binbuf.h"
#include "os/menu.h"
#include "kernel/qelem.h"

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
    os::debug_capture(true);
    const long loaded = load_shipped(paths);
    const std::string debug = os::debug_take_captured();
    os::debug_capture(false);
    ASSERT_EQ(loaded, 0);
    EXPECT_TRUE(drain_posts().empty()) << "the interface file posted while loading";
    // Each command is defined once (a second definition replaces the first).
    EXPECT_EQ(debug.find("duplicate command"), std::string::npos) << debug;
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
            EXPECT_TRUE(item->name == gensym("-") || item->name == gensym(" ") || item->name == gensym("--") ||
                        item->name == gensym(":") || item->command || item->menu || item->control)
                << item->name->name;  // a separator or spacer, or an item
    // A command's button shows only its icon: each one on a toolbar names an icon file that is shipped.
    for (t_toolbaritem *item : *toolbar_lookup(id)->items)
        if (item->command && !item->control) {
            t_command *command = item->command;
            ASSERT_TRUE(command->icon && command->icon->name[0]) << id->name << " " << item->name->name;
            EXPECT_TRUE(juce::File(KIV_SOURCE_DIR "/resources/interfaces").getChildFile(command->icon->name).existsAsFile())
                << command->icon->name;
        }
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
    // Every command's shortcut is read, punctuation keys included, and shown in its items.
    t_menu *options = jmenu_lookup(gensym("optionsmenu"));
    ASSERT_NE(options, nullptr);
    std::string all;
    for (long i = 1; i <= sysmenu_itemcount(options->native); ++i)
        if (os::MenuItem *item = os::menu_item(options->native, i)) all += item->text + "|";
    EXPECT_NE(all.find("Preferences...\tCtrl+,"), std::string::npos) << all;
    for (dictionary *c : elements_of(iface, "commands")) {
        symbol *message = nullptr, *shortcut = nullptr;
        dictionary_getsym(c, gensym("message"), &message);
        atom a;
        if (dictionary_getatom(c, gensym("shortcut"), &a) != KIV_ERR_NONE) continue;
        shortcut = a.tag == atomtype_comma ? gensym(",") : atom_getsym(&a);
        if (!shortcut || !shortcut->name[0]) continue;
        t_command *command = jcommand_lookup(message);
        ASSERT_NE(command, nullptr) << message->name;
        if (std::strstr(shortcut->name, "del")) continue;  // the delete key has a code of its own
        EXPECT_EQ(command->key.code, static_cast<unsigned char>(shortcut->name[std::strlen(shortcut->name) - 1]))
            << message->name << " " << shortcut->name;
    }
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
    } cases[] = {{"quit", -1},     {"kivwindow", -1},  {"open", -1},         {"newjpatcher", -1},
                 {"about", -1},    {"midisetup", -1},  {"newtext", -1},      {"openastext", -1},
                 {"magnifier", -1}, {"showclue", -1},    {"bringalltofront", -1}, {"restoreall", -1}};
    for (const auto &c : cases) {
        t_command *command = jcommand_lookup(gensym(c.command));
        ASSERT_NE(command, nullptr) << c.command;
        EXPECT_EQ(jcommand_updatestate(command, nullptr), c.answer) << c.command;
    }
    // A name the kiv object has no message for at all is disabled too.
    EXPECT_FALSE(kivobject_handles(gensym("nosuchmessage")));
}

// ---- menus the kiv object fills and prepares --------------------------------------------------------

// The texts of a native menu's items, without marks and shortcuts.
std::vector<std::string> item_texts(sysmenu *m) {
    std::vector<std::string> out;
    for (long i = 1; m && i <= sysmenu_itemcount(m); ++i)
        if (os::MenuItem *item = os::menu_item(m, i); item && !item->separator)
            out.push_back(os::menu_displaytext(item->text));
    return out;
}

long g_listed = 0;
void *count_listing(void *, t_menu *, t_command *) {
    g_listed++;
    return nullptr;
}

TEST_F(ShippedInterfaceTest, AfterTheFileDatabaseChangesTheContextMenuRefillsItsPasteMenuOnce) {
    RealKivObject real;
    static class_record *c = [] {
        class_record *k = class_new("h46listcounter", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(k, as_method(&count_listing), "countlist", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    void *counter = object_alloc(c);
    gensym("h46counter")->thing = counter;
    t_command *paste = jcommand_new(gensym("pastefrom_box"), gensym("Paste From"), nullptr, gensym("h46counter"),
                                    gensym("countlist"), nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(paste, nullptr);
    atom names[1];
    atom_setsym(&names[0], gensym("pastefrom_box"));
    t_menu *context = jmenu_new(gensym("patchercontextmenu_box"), gensym("Context"), nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, 0, 0, 1, names);
    ASSERT_NE(context, nullptr);
    void *kiv = gensym("kiv")->thing;
    object_method(kiv, gensym("updatemenu"), jmenu_getnative(context));
    g_listed = 0;
    object_method(kiv, gensym("updatemenu"), jmenu_getnative(context));
    EXPECT_EQ(g_listed, 0) << "nothing changed: the paste menu stays";
    object_method(kiv, gensym("dbupdated"));
    object_method(kiv, gensym("updatemenu"), jmenu_getnative(context));
    EXPECT_EQ(g_listed, 1);
    object_method(kiv, gensym("updatemenu"), jmenu_getnative(context));
    EXPECT_EQ(g_listed, 1) << "refilled once, not twice";
    // "refreshmenu" builds the command's menus again.
    object_method(kiv, gensym("refreshmenu"), gensym("pastefrom_box"));
    EXPECT_EQ(g_listed, 2);
    gensym("h46counter")->thing = nullptr;
    object_free(counter);
}

TEST_F(ShippedInterfaceTest, SnippetsAreListedForTheirKindOnly) {
    RealKivObject real;
    short clippings = paths.add_folder("clippings");
    paths.write(clippings, "audio.kivsnip", R"({"patcher":{"snippetinfo":{"type":"zomaudio"}}})");
    paths.write(clippings, "plain.kivsnip", R"({"patcher":{"boxes":[]}})");
    paths.write(clippings, "whole.kivpat", R"({"patcher":{"boxes":[]}})");
    paths.write(clippings, "notes.txt", "text");
    path_addpath(clippings, 0, 0);  // on the search path
    std::string label = std::filesystem::path(paths.folder(paths.default_path())).filename().string();
    void *kiv = gensym("kiv")->thing;
    const struct {
        const char *kind;
        std::vector<std::string> listed;
    } cases[] = {{"box", {"plain", "whole"}}, {"dsp.zom", {"audio"}}, {"nbl.zom", {}}};
    for (const auto &k : cases) {
        std::string cmd = std::string("pastefrom_") + k.kind, fill = std::string("listclippings_") + k.kind;
        t_command *command = jcommand_new(gensym(cmd.c_str()), gensym("Paste From"), nullptr, gensym("kiv"),
                                          gensym(fill.c_str()), nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        std::string menuname = std::string("pastemenu_") + k.kind;
        t_menu *menu = jmenu_new(gensym(menuname.c_str()), gensym("Paste"), nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, 0, 0, 0, nullptr);
        object_method(kiv, gensym(fill.c_str()), menu, command);
        char subname[512];
        std::snprintf(subname, sizeof subname, "enumeratepath_%s_%s_%d", label.c_str(), k.kind,
                      int(paths.default_path()));
        t_menu *sub = jmenu_lookup(gensym(subname));
        ASSERT_NE(sub, nullptr) << subname;
        std::vector<std::string> texts = item_texts(jmenu_getnative(sub));
        std::sort(texts.begin(), texts.end());
        EXPECT_EQ(texts, k.listed) << k.kind;
    }
    path_removepath(clippings);
}

TEST_F(ShippedInterfaceTest, WithoutATargetWindowAndOwnerCommandsAreDisabled) {
    RealKivObject real;
    ASSERT_EQ(load_shipped(paths), 0);
    void *kiv = gensym("kiv")->thing;
    object_attr_setobj(kiv, gensym("activewindow"), nullptr);
    t_menu *file = jmenu_lookup(gensym("filemenu"));
    ASSERT_NE(file, nullptr);
    object_method(kiv, gensym("updatemenu"), jmenu_getnative(file));
    for (const char *name : {"close", "windsave", "undo", "minimize", "copy", "editlock", "inspector"}) {
        t_command *c = jcommand_lookup(gensym(name));
        ASSERT_NE(c, nullptr) << name;
        t_jmenuitem *item = jmenuitem_lookup(c->lastid);
        ASSERT_NE(item, nullptr) << name;
        EXPECT_EQ(item->enabled, 0) << name;
    }
    t_jmenuitem *open = jmenuitem_lookup(jcommand_lookup(gensym("open"))->lastid);
    EXPECT_EQ(open->enabled, 1) << "a command of the kiv object stays";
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
    for (const char *title : {"File", "Edit", "View", "Options", "Debug", "Window", "Help"})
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
         {"Close", "Quit", "New Patcher", "Open...", "New Text", "Open as Text", "MIDI Setup"},
         {}},
        {1, {"Select All", "Cut", "Ctrl+X", "Copy", "Ctrl+C", "Redo", "Ctrl+Shift+Z"}, {}, {"Select All", "Paste"}},
        // Debugging off and no break: only switching it on and the window are offered.
        {6,
         {"Enable Debugging", "Step", "Continue", "Abort", "Watchpoints", "Remove All Watchpoints"},
         {"Enable Debugging", "Watchpoints"},
         {"Disable Debugging", "Step", "Continue", "Abort", "Remove All"}},
        {7, {"Minimize", "Console", "Ctrl+M"}, {"Minimize", "Console", "Bring All to Front", "Magnifier"}, {}},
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
    // A shortcut whose command has nothing to open here (Ctrl+",", "Preferences...", with no
    // Preferences window installed) is taken and does nothing.
    clear_posts();
    t_jwind *other = window_for(owner(80, 80, 600, 300));
    object_method(other, gensym("vis"));
    pump(100);
    press_ctrl(win(other), "comma");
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

// ---- window and application commands in real windows ---------------------------------------------

// A shown, listed window of a test owner with a title.
t_jwind *listed_window(WindowTest &, TestOwner &o, const char *title) {
    o.set_title(title);
    object_attr_setlong(o.object(), gensym("listwindow"), 1);
    object_attr_setlong(o.object(), gensym("visible"), 1);
    t_jwind *w = o.make_window();
    object_method(w, gensym("vis"));
    return w;
}

// The runtime windows front first, as jwinds.
std::vector<t_jwind *> stacking() {
    std::vector<t_jwind *> out;
    for (os::WindowKey k : os::window_zorder())
        out.push_back(static_cast<shell::KivTopLevelWindow *>(const_cast<void *>(k))->jwind);
    return out;
}

// Three windows titled bravo, charlie, alpha: the Window menu opened by a
// real click lists them sorted, and a real click on one brings it forward.
TEST_F(ShippedMenusTest, TheWindowMenuListsTheWindowsAndAClickBringsOneForward) {
    t_jwind *b = listed_window(*this, owner(200, 120, 420, 300), "bravo");
    t_jwind *c = listed_window(*this, owner(260, 160, 420, 300), "charlie");
    t_jwind *a = listed_window(*this, owner(320, 200, 1100, 300), "alpha");
    pump(150);
    ASSERT_NE(stacking().front(), b);
    // A real click on the menu bar's "Window" title.
    auto *bar = dynamic_cast<juce::MenuBarComponent *>(win(a)->getMenuBarComponent());
    ASSERT_NE(bar, nullptr);
    // The menu is opened again when it closes before its item is clicked.
    for (int round = 0; round < 3; ++round) {
        juce::Component *popup = nullptr;
        for (int attempt = 0; attempt < 2 && !popup; ++attempt) {
            // The Window menu is the seventh title: click the middle of its slot.
            auto *model = bar->getModel();
            ASSERT_NE(model, nullptr);
            juce::StringArray names = model->getMenuBarNames();
            int x = 0;
            juce::Font f = win(a)->getLookAndFeel().getMenuBarFont(*bar, 0, names[0]);
            for (int i = 0; i < names.size(); ++i) {
                int w = win(a)->getLookAndFeel().getMenuBarItemWidth(*bar, i, names[i]);
                if (names[i] == "Window") {
                    x += w / 2;
                    break;
                }
                x += w;
            }
            juce::Point<int> at = win(a)->getLocalPoint(bar, juce::Point<int>(x, bar->getHeight() / 2));
            click(win(a), at);
            for (int i = 0; i < 150 && !popup; ++i) {
                pump(20);
                juce::Desktop &desk = juce::Desktop::getInstance();
                for (int k = 0; k < desk.getNumComponents(); ++k)
                    if (juce::Component *p = desk.getComponent(k); p && p->getName() == "menu" && p->isVisible()) popup = p;
            }
        }
        ASSERT_NE(popup, nullptr) << "the Window menu did not open; bar " << bar->getScreenBounds().toString()
                                  << " window " << win(a)->getScreenBounds().toString();
        std::string read = ocr(snapshot(*popup, 3.0f), 2);
        size_t pa = read.find("alpha"), pb = read.find("bravo"), pc = read.find("charlie");
        ASSERT_NE(pa, std::string::npos) << read;
        ASSERT_NE(pb, std::string::npos) << read;
        ASSERT_NE(pc, std::string::npos) << read;
        EXPECT_LT(pa, pb) << read;
        EXPECT_LT(pb, pc) << read;
        // The item that draws "bravo", clicked for real.
        juce::Component *item = nullptr;
        std::function<void(juce::Component *)> find = [&](juce::Component *parent) {
            for (juce::Component *child : parent->getChildren()) {
                if (item) return;
                if (child->getHeight() > 0 && child->getHeight() < 60 && child->getWidth() > 0 &&
                    ocr_contains(ocr(snapshot(*child, 3.0f), 2), "bravo"))
                    item = child;
                else
                    find(child);
            }
        };
        find(popup);
        ASSERT_NE(item, nullptr) << "no item draws bravo";
        // The pointer rests on the item first: the menu highlights it on its own
        // timer, and a release over an item not yet highlighted chooses nothing.
        // The point is taken once: resting may rebuild or close the menu, and the
        // components found above must not be used after it.
        juce::Point<int> at = popup->getLocalPoint(item, item->getLocalBounds().getCentre());
        juce::Component::SafePointer<juce::Component> still(popup);
        rest_pointer(popup, at);
        if (!still.getComponent()) {
            // Another program on the display moved the shared pointer and the
            // menu closed: open it again.
            ASSERT_LT(round, 2) << "the Window menu closed while the pointer rested on bravo, three times";
            continue;
        }
        click(popup, at);
        break;
    }
    // The window comes forward through the message loop: slowly on a loaded machine.
    for (int i = 0; i < 50 && stacking().front() != b; ++i) pump(100);
    EXPECT_EQ(stacking().front(), b) << "bravo did not come to the front";
    EXPECT_EQ(object_attr_getobj(gensym("kiv")->thing, gensym("activewindow")), b);
    (void)c;
}

TEST_F(ShippedMenusTest, BringAllToFrontKeepsTheOrderBehindAFloatingPalette) {
    t_jwind *palette = listed_window(*this, owner(40, 40, 200, 200), "palette");
    object_attr_setlong(palette, gensym("floating"), 1);
    object_attr_setlong(palette, gensym("hasmenu"), 0);
    t_jwind *w3 = listed_window(*this, owner(300, 100, 300, 200), "three");
    t_jwind *w2 = listed_window(*this, owner(320, 120, 300, 200), "two");
    t_jwind *w1 = listed_window(*this, owner(340, 140, 300, 200), "one");
    pump(100);
    std::vector<t_jwind *> before = stacking();
    object_method(gensym("kiv")->thing, gensym("bringalltofront"));
    pump(100);
    std::vector<t_jwind *> after = stacking();
    EXPECT_EQ(after, before) << "the windows changed order";
    EXPECT_EQ(after[0], palette);
    EXPECT_EQ(object_attr_getobj(gensym("kiv")->thing, gensym("activewindow")), w1)
        << "the first window with a menu bar is active";
    (void)w2;
    (void)w3;
}

TEST_F(ShippedMenusTest, RestoreAllSkipsHiddenWindows) {
    TestOwner &ho = owner(100, 100, 300, 200);
    t_jwind *shown1 = listed_window(*this, owner(100, 100, 300, 200), "first");
    t_jwind *shown2 = listed_window(*this, owner(140, 140, 300, 200), "second");
    t_jwind *hidden = listed_window(*this, ho, "hidden");
    pump(100);
    for (t_jwind *w : {shown1, shown2, hidden}) object_attr_setlong(w, gensym("minimized"), 1);
    object_attr_setlong(ho.object(), gensym("visible"), 0);
    pump(50);
    object_method(gensym("kiv")->thing, gensym("restoreall"));
    pump(100);
    EXPECT_EQ(attr(shown1, "minimized"), 0);
    EXPECT_EQ(attr(shown2, "minimized"), 0);
    EXPECT_EQ(attr(hidden, "minimized"), 1) << "a hidden window is not restored";
}

TEST_F(ShippedMenusTest, TheWindowMenuChoiceWithAltMovesTheWindowToTheMainScreenFirst) {
    t_jwind *first = listed_window(*this, owner(700, 500, 300, 200), "first");
    t_jwind *second = listed_window(*this, owner(140, 140, 300, 200), "second");
    pump(150);
    // The newest window's own activation comes back from the X server: wait
    // (bounded) until it has, so that it cannot raise that window again after
    // the choice below.
    auto active = [] { return object_attr_getobj(gensym("kiv")->thing, gensym("activewindow")); };
    // Without a window manager a window's showing can bring more than one
    // focus event back from the server, and a late one would raise that
    // window over the choice below: wait (bounded) until the newest window
    // has stayed in front and active for 300 ms.
    auto settled = [&](t_jwind *w) {
        int steady = 0;
        for (int waited = 0; waited < 4000 && steady < 300; waited += 20) {
            pump(20);
            steady = stacking().front() == w && active() == w ? steady + 20 : 0;
        }
        return steady >= 300;
    };
    ASSERT_TRUE(settled(second));
    t_menu *windowmenu = jmenu_lookup(gensym("windowmenu"));
    ASSERT_NE(windowmenu, nullptr);
    object_method(gensym("kiv")->thing, gensym("updatemenu"), jmenu_getnative(windowmenu));
    long id = os::menu_find_id_by_text(jmenu_getnative(windowmenu), "first");
    ASSERT_NE(id, 0);
    os::key_inject_down(os::key_alt, true);
    jmenu_process(id, j);
    os::key_inject_reset();
    // The choice raises the window in the program's own stacking at once and
    // makes it the active window; what the X server reports afterwards is
    // its own business (without a window manager a late focus event of the
    // other window can still arrive), so both are read before events run.
    EXPECT_EQ(stacking().front(), first);
    EXPECT_EQ(active(), first);
    pump(100);
    auto ua = juce::Desktop::getInstance().getDisplays().displays.getReference(0).userArea;
    EXPECT_EQ(win(first)->getPosition(), ua.getPosition() + juce::Point<int>(100, 100));
    // Without Alt the window stays where it is.
    win(second)->setTopLeftPosition(600, 400);
    object_method(gensym("kiv")->thing, gensym("updatemenu"), jmenu_getnative(windowmenu));
    id = os::menu_find_id_by_text(jmenu_getnative(windowmenu), "second");
    jmenu_process(id, j);
    for (int waited = 0; waited < 3000 && stacking().front() != second; waited += 20) pump(20);
    pump(20);
    EXPECT_EQ(win(second)->getPosition(), juce::Point<int>(600, 400));
    EXPECT_EQ(stacking().front(), second);
}

// Opened again with nothing changed the Window menu keeps its items; a
// retitled or hidden window, or items removed meanwhile, fill it anew.
TEST_F(ShippedMenusTest, TheWindowMenuKeepsItsItemsUntilTheListChanges) {
    TestOwner &fo = owner(100, 100, 300, 200), &ho = owner(180, 180, 300, 200);
    listed_window(*this, fo, "first");
    listed_window(*this, owner(140, 140, 300, 200), "second");
    listed_window(*this, ho, "third");
    pump(100);
    t_menu *windowmenu = jmenu_lookup(gensym("windowmenu"));
    ASSERT_NE(windowmenu, nullptr);
    sysmenu *native = jmenu_getnative(windowmenu);
    void *kiv = gensym("kiv")->thing;
    auto open = [&] { object_method(kiv, gensym("updatemenu"), native); };
    auto position = [&](const char *text) {
        t_jmenuitem *item = jmenuitem_lookup(os::menu_find_id_by_text(native, text));
        return item ? jmenuitem_getposition(item) : 0L;
    };
    open();
    long first = os::menu_find_id_by_text(native, "first"), second = os::menu_find_id_by_text(native, "second");
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    long count = sysmenu_itemcount(native);
    open();
    EXPECT_EQ(os::menu_find_id_by_text(native, "first"), first) << "the item was made again";
    EXPECT_EQ(os::menu_find_id_by_text(native, "second"), second);
    EXPECT_EQ(sysmenu_itemcount(native), count);

    // Retitled: the list is sorted again under the new title.
    fo.set_title("zulu");
    open();
    EXPECT_EQ(os::menu_find_id_by_text(native, "first"), 0);
    EXPECT_LT(position("second"), position("third"));
    EXPECT_LT(position("third"), position("zulu"));
    EXPECT_EQ(position("zulu"), sysmenu_itemcount(native));

    // Hidden: it leaves the list.
    object_attr_setlong(ho.object(), gensym("visible"), 0);
    pump(50);
    open();
    EXPECT_EQ(os::menu_find_id_by_text(native, "third"), 0);
    EXPECT_EQ(sysmenu_itemcount(native), count - 1);

    // The list's items removed from the menu meanwhile come back.
    t_jmenuitem *listed = jmenuitem_lookup(os::menu_find_id_by_text(native, "second"));
    ASSERT_NE(listed, nullptr);
    jmenu_removecommand(windowmenu, listed->command);
    EXPECT_EQ(os::menu_find_id_by_text(native, "second"), 0);
    open();
    EXPECT_LT(position("second"), position("zulu"));
    EXPECT_EQ(sysmenu_itemcount(native), count - 1);
}

TEST_F(ShippedMenusTest, NewPatcherOpensUnlockedUntitledWindows) {
    patcher_classes_init();
    std::vector<void *> before;
    for (long i = 0; i < jwind_getcount(); ++i) before.push_back(jwind_getat(i));
    t_command *newpatcher = jcommand_lookup(gensym("newjpatcher"));
    ASSERT_NE(newpatcher, nullptr);
    jmenu_process(newpatcher->lastid, j);
    jmenu_process(newpatcher->lastid, j);
    pump(200);
    std::vector<std::string> titles;
    std::vector<void *> patchers;
    for (long i = 0; i < jwind_getcount(); ++i) {
        void *w = jwind_getat(i);
        if (!w || std::find(before.begin(), before.end(), w) != before.end()) continue;
        symbol *t = object_attr_getsym(w, gensym("title"));
        titles.push_back(t ? t->name : "");
        void *view = object_method(w, gensym("getassoc"));
        void *p = view ? object_attr_getobj(view, gensym("patcher")) : nullptr;
        if (p) patchers.push_back(p);
    }
    std::sort(titles.begin(), titles.end());
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_NE(titles[0].find("Untitled"), std::string::npos) << titles[0];
    EXPECT_NE(titles[1].find("Untitled"), std::string::npos) << titles[1];
    EXPECT_NE(titles[0], titles[1]);
    ASSERT_EQ(patchers.size(), 2u);
    for (void *p : patchers) {
        EXPECT_EQ(object_attr_getlong(p, gensym("locked")), 0);
        object_free(p);
    }
    pump(100);
}

TEST_F(ShippedMenusTest, SnapToGridWalksTheOpenPatchersAndOverdriveLockedStaysDisabled) {
    patcher_classes_init();
    void *p = jpatcher_newuntitled();
    ASSERT_NE(p, nullptr);
    pump(100);
    object_method(gensym("kiv")->thing, gensym("snaptogrid"), reinterpret_cast<void *>(intptr_t(1)));
    object_method(gensym("kiv")->thing, gensym("snaptogrid"), reinterpret_cast<void *>(intptr_t(1)));
    EXPECT_EQ(snaptogrid_get(), 1);
    long ticked = 0;
    jmenu_command_getstate(gensym("snaptogrid"), &ticked);
    EXPECT_EQ(ticked, 1);
    object_method(gensym("kiv")->thing, gensym("snaptogrid"), reinterpret_cast<void *>(intptr_t(0)));
    object_free(p);

    // Overdrive switched on while locked: ticked, its items disabled.
    overdrive_lock(0);
    overdrive_switch(1);
    jmenu_command_getstate(gensym("overdrive"), &ticked);
    EXPECT_EQ(ticked, 1);
    t_command *od = jcommand_lookup(gensym("overdrive"));
    ASSERT_NE(od, nullptr);
    t_jmenuitem *item = jmenuitem_lookup(od->lastid);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->enabled, 0);
    overdrive_unlock(0);
    overdrive_switch(0);
    EXPECT_EQ(jmenuitem_lookup(od->lastid)->enabled, 1);
    pump(100);
}

// A key typed in an unlocked patcher: the event notifier hears it, and a key
// command defined for patchers runs on the patcher.
long g_keys_heard = 0;
void *keyclient_notify(void *, symbol *, symbol *msg, void *, void *) {
    if (msg == gensym("key")) g_keys_heard++;
    return nullptr;
}

TEST_F(ShippedMenusTest, KeysInAPatcherReachTheNotifierAndRunKeyCommands) {
    patcher_classes_init();
    void *p = jpatcher_newuntitled();
    ASSERT_NE(p, nullptr);
    pump(150);
    static class_record *c = [] {
        class_record *k = class_new("h46keyclient", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(k, as_method(&keyclient_notify), "notify", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    void *sender = object_alloc(c), *client = object_alloc(c);
    object_register(gensym("nobox"), symbol_unique(), sender);
    object_attach_byptr(client, sender);
    void *saved = gensym("##eventnotifier##")->thing;
    gensym("##eventnotifier##")->thing = sender;
    g_keys_heard = 0;
    atom def[3];
    atom_setsym(&def[0], gensym("q"));
    atom_setsym(&def[1], gensym("patcher"));
    atom_setsym(&def[2], gensym("clean"));
    typedmess(gensym("kiv")->thing, gensym("definecommand"), 3, def);
    object_attr_setlong(p, gensym("dirty"), 1);
    // The patcher's canvas takes the key.
    views::PatcherContentComponent *content = nullptr;
    std::function<void(juce::Component *)> find = [&](juce::Component *parent) {
        for (juce::Component *child : parent->getChildren()) {
            if (content) return;
            if (auto *pc = dynamic_cast<views::PatcherContentComponent *>(child)) content = pc;
            else find(child);
        }
    };
    juce::Desktop &desk = juce::Desktop::getInstance();
    for (int k = 0; k < desk.getNumComponents() && !content; ++k) find(desk.getComponent(k));
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(content->keyPressed(juce::KeyPress('q', juce::ModifierKeys(), 'q')));
    EXPECT_EQ(g_keys_heard, 1);
    EXPECT_EQ(object_attr_getlong(p, gensym("dirty")), 0) << "the key command ran";
    // A key with no command is heard and not taken; locked, the command does not run.
    EXPECT_FALSE(content->keyPressed(juce::KeyPress('w', juce::ModifierKeys(), 'w')));
    object_attr_setlong(p, gensym("locked"), 1);
    content->keyStateChanged(false);  // q went up: the next q is a new press, not a repeat
    EXPECT_FALSE(content->keyPressed(juce::KeyPress('q', juce::ModifierKeys(), 'q'))) << "locked: not run";
    EXPECT_EQ(g_keys_heard, 3);
    gensym("##eventnotifier##")->thing = saved;
    object_detach_byptr(client, sender);
    object_free(client);
    object_free(sender);
    object_free(p);
    pump(100);
}

long new_windows_since(const std::vector<void *> &before) {
    long n = 0;
    for (long i = 0; i < jwind_getcount(); ++i)
        if (void *w = jwind_getat(i); w && std::find(before.begin(), before.end(), w) == before.end()) n++;
    return n;
}
std::vector<void *> windows_now() {
    std::vector<void *> out;
    for (long i = 0; i < jwind_getcount(); ++i) out.push_back(jwind_getat(i));
    return out;
}
const char *const kSmallPatcher = R"({"patcher":{"rect":[120.0,120.0,320.0,220.0],"boxes":[],"lines":[]}})";

TEST_F(ShippedMenusTest, ExtrasListTheFolderAndAnOpenItemComesForward) {
    patcher_classes_init();
    void *kiv = gensym("kiv")->thing;
    t_command *extra = jcommand_new(gensym("extra"), gensym("Extras"), nullptr, gensym("kiv"), gensym("listextras"),
                                    nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, 0, nullptr);
    t_menu *menu = jmenu_new(gensym("h46extrasmenu"), gensym("Extras"), nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, 0, 0, 0, nullptr);
    jmenu_additem(menu, nullptr, "kept");
    // No application extras folder: the menu is left as it is.
    extras_setfolder(0);
    object_method(kiv, gensym("listextras"), menu, extra);
    EXPECT_EQ(item_texts(jmenu_getnative(menu)), std::vector<std::string>{"kept"});

    short extras = paths->add_folder("extras");
    ASSERT_NE(extras, 0) << paths->folder(paths->default_path());
    paths->write(extras, "tool.kivpat", kSmallPatcher);
    paths->write(extras, "readme.txt", "not a patcher");
    extras_setfolder(extras);
    object_method(kiv, gensym("listextras"), menu, extra);
    std::vector<std::string> texts = item_texts(jmenu_getnative(menu));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "tool"), texts.end()) << ::testing::PrintToString(texts);
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "readme"), texts.end());

    // Chosen twice: one window, in front, its view a list window.
    std::vector<void *> before = windows_now();
    atom name;
    atom_setsym(&name, gensym("tool"));
    typedmess(kiv, gensym("extrabyname"), 1, &name);
    pump(150);
    EXPECT_EQ(new_windows_since(before), 1);
    win(j)->toFront(true);
    pump(50);
    typedmess(kiv, gensym("extrabyname"), 1, &name);
    pump(150);
    EXPECT_EQ(new_windows_since(before), 1) << "the open patcher is reused";
    void *front = stacking().front();
    EXPECT_EQ(std::find(before.begin(), before.end(), front), before.end()) << "the extra came forward";
    void *view = object_method(front, gensym("getassoc"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(object_attr_getlong(view, gensym("listwindow")), 1);
    if (void *p = object_attr_getobj(view, gensym("patcher"))) object_free(p);
    extras_forgetfolder();
    pump(100);
}

// The menus the global object fills have their places in the shipped menus:
// File > Open Recent and Open Recent Project, Options > Preference Editors,
// the Extras menu (the application's extras, then the packages'), and the
// canvas menu's Paste From; each is fed by its filler.
TEST_F(ShippedMenusTest, TheFilledMenusAreWhereAUserLooksAndShowTheirItems) {
    const struct {
        const char *menu, *command, *filler;
    } placed[] = {{"filemenu", "openrecent", "listrecent"},
                  {"filemenu", "openrecentproject", "listrecentprojects"},
                  {"optionsmenu", "editor", "listeditors"},
                  {"extrasmenu", "extra", "listextras"},
                  {"patchercontextmenu_box", "pastefrom_box", "listclippings_box"}};
    // An extras folder: the Extras menu is filled again as the package
    // watcher asks when packages change. (Its packages' section lists
    // nothing without packages, so it is checked only for its filler.)
    patcher_classes_init();
    short extras = paths->add_folder("extras");
    paths->write(extras, "toolbox.kivpat", kSmallPatcher);
    extras_setfolder(extras);
    object_method(gensym("kiv")->thing, gensym("refreshmenu"), gensym("extra"));
    EXPECT_EQ(jcommand_lookup(gensym("extrapackage"))->enummsg, gensym("listextras_packages"));
    for (const auto &c : placed) {
        t_command *command = jcommand_lookup(gensym(c.command));
        ASSERT_NE(command, nullptr) << c.command;
        EXPECT_EQ(command->enumtarget, gensym("kiv")) << c.command;
        EXPECT_EQ(command->enummsg, gensym(c.filler)) << c.command;
        t_menu *menu = jmenu_lookup(gensym(c.menu));
        ASSERT_NE(menu, nullptr) << c.menu;
        bool held = false;
        for (t_jmenuitem *item : *menu->items) held = held || item->command == command;
        EXPECT_TRUE(held) << c.menu << " does not hold " << c.command;
    }
    // The menus drawn: the sub-menu titles in File and Options, the
    // application's extras in the Extras menu.
    const struct {
        const char *title;
        std::vector<const char *> texts;
    } drawn[] = {{"File", {"Open Recent", "Open Recent Project"}},
                 {"Options", {"Preference Editors"}},
                 {"Extras", {"toolbox"}}};
    auto *bar = dynamic_cast<juce::MenuBarComponent *>(win(j)->getMenuBarComponent());
    ASSERT_NE(bar, nullptr);
    juce::StringArray names = bar->getModel()->getMenuBarNames();
    for (const auto &d : drawn) {
        const int index = names.indexOf(d.title);
        ASSERT_GE(index, 0) << d.title << " is not in the menu bar";
        juce::Component *popup = open_menu(index);
        ASSERT_NE(popup, nullptr) << d.title << " did not open";
        std::string read = ocr(ink_darker_than_background(snapshot(*popup, 3.0f), 20), 2);
        for (const char *t : d.texts) EXPECT_TRUE(ocr_contains(read, t)) << t << " not in: " << read;
        juce::PopupMenu::dismissAllActiveMenus();
        pump(50);
    }
    extras_forgetfolder();
}

TEST_F(ShippedMenusTest, OpenFileFrontOpensOnceUntilThePatcherGoes) {
    patcher_classes_init();
    void *kiv = gensym("kiv")->thing;
    paths->write(paths->default_path(), "front.kivpat", kSmallPatcher);
    std::vector<void *> before = windows_now();
    auto openfront = [&] {
        object_method(kiv, gensym("openfilefront"), gensym("h46front"), gensym("front.kivpat"), nullptr);
        pump(150);
    };
    openfront();
    openfront();
    EXPECT_EQ(new_windows_since(before), 1);
    EXPECT_EQ(gensym("h46front")->thing, nullptr) << "the table alone remembers the patcher";
    void *w = nullptr;
    for (void *x : windows_now())
        if (std::find(before.begin(), before.end(), x) == before.end()) w = x;
    ASSERT_NE(w, nullptr);
    void *view = object_method(w, gensym("getassoc"));
    void *p = view ? object_attr_getobj(view, gensym("patcher")) : nullptr;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_attr_getsym(p, gensym("openfrontname")), gensym("h46front"));
    object_free(p);
    pump(100);
    EXPECT_EQ(new_windows_since(before), 0);
    clear_posts();
    openfront();
    pump(300);
    EXPECT_EQ(new_windows_since(before), 1) << "after the patcher went, the name opens it again";
    for (void *x : windows_now())
        if (std::find(before.begin(), before.end(), x) == before.end())
            if (void *v = object_method(x, gensym("getassoc")))
                if (void *q = object_attr_getobj(v, gensym("patcher"))) object_free(q);
    pump(100);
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

// The menubar object in a real window: its script's menus replace the
// application's, a real click opens a user menu and chooses an item, and the
// application's menus and shortcuts come back as they were.
namespace kiv::test {
namespace {

class MenubarObjectTest : public ShippedMenusTest {
protected:
    void SetUp() override {
        ShippedMenusTest::SetUp();
        if (IsSkipped()) return;
        menubar_classinit();
        control::log().clear();
    }
    void TearDown() override {
        for (void *o : made_) object_free(o);
        made_.clear();
        control::log().clear();
        ShippedMenusTest::TearDown();
    }
    void *make(long count) {
        atom a;
        atom_setlong(&a, count);
        void *x = object_new_typed(gensym("box"), gensym("menubar"), 1, &a);
        if (x) made_.push_back(x);
        return x;
    }
    static void send(void *x, const char *text) {
        long argc = 0;
        atom *argv = nullptr;
        ASSERT_EQ(atom_setparse(&argc, &argv, text), KIV_ERR_NONE) << text;
        object_method_typed(x, atom_getsym(argv), argc - 1, argv + 1, nullptr);
        sysmem_freeptr(argv);
    }
    // The bar's items as (text, id) pairs.
    static std::vector<std::pair<std::string, long>> bar_items() {
        std::vector<std::pair<std::string, long>> out;
        for (const os::MenuItem &i : os::menu_appbar()->items) out.emplace_back(i.text, long(i.id));
        return out;
    }
    // The centre of a title of the window's menu bar, in the window.
    juce::Point<int> title_centre(int index) {
        auto *bar = dynamic_cast<juce::MenuBarComponent *>(win(j)->getMenuBarComponent());
        juce::StringArray names = win(j)->menuModel()->getMenuBarNames();
        int x = 0;
        for (int i = 0; i < index; ++i) x += bar->getLookAndFeel().getMenuBarItemWidth(*bar, i, names[i]);
        int w = bar->getLookAndFeel().getMenuBarItemWidth(*bar, index, names[index]);
        return win(j)->getLocalPoint(bar, juce::Point<int>(x + w / 2, bar->getHeight() / 2));
    }
    static juce::Component *shown_menu() {
        for (int i = 0; i < 150; ++i) {
            juce::Desktop &desk = juce::Desktop::getInstance();
            for (int k = 0; k < desk.getNumComponents(); ++k)
                if (juce::Component *c = desk.getComponent(k); c && c->getName() == "menu" && c->isVisible())
                    return c;
            pump(20);
        }
        return nullptr;
    }
    std::vector<void *> made_;
};

TEST_F(MenubarObjectTest, MenuCountIsClampedToFourAndSixtyFour) {
    const struct {
        long arg, outlets;
    } cases[] = {{2, 4}, {100, 64}, {8, 8}};
    for (const auto &c : cases) {
        void *x = make(c.arg);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(outlet_count(x), c.outlets) << c.arg;
    }
}

TEST_F(MenubarObjectTest, ScriptMenusShowAndAreChosenByRealClicksThenTheApplicationMenusReturn) {
    const auto before = bar_items();
    const juce::StringArray names_before = win(j)->menuModel()->getMenuBarNames();
    void *x = make(8);
    ASSERT_NE(x, nullptr);
    auto *r = static_cast<control::Recorder *>(object_alloc(control::recorder_class()));
    r->index = 5;
    outlet_add(outlet_nth(x, 4), r);
    for (const char *line : {"about My App", "menutitle 5 Actions", "item 5 1 Run/R", "item 5 2 (Stop", "end"})
        send(x, line);
    send(x, "int 1");
    pump(100);

    const juce::StringArray names = win(j)->menuModel()->getMenuBarNames();
    EXPECT_EQ(names, juce::StringArray({"File", "Edit", "Actions", "Window", "Help"}));
    std::string read = ocr(snapshot(*win(j)->getMenuBarComponent(), 2.0f), 2);
    EXPECT_TRUE(ocr_contains(read, "Actions")) << read;
    EXPECT_FALSE(ocr_contains(read, "Options")) << read;

    // A real click on "Actions" shows the menu: Run with its shortcut, Stop greyed.
    click(win(j), title_centre(2));
    juce::Component *popup = shown_menu();
    ASSERT_NE(popup, nullptr) << "the menu did not open";
    juce::Image image = snapshot(*popup, 3.0f);
    std::string all = ocr(ink_darker_than_background(image, 20), 2);
    for (const char *t : {"Run", "Ctrl+R", "Stop"}) EXPECT_TRUE(ocr_contains(all, t)) << t << " not in: " << all;
    std::string strong = ocr(ink_darker_than_background(image, 110), 2);
    EXPECT_TRUE(ocr_contains(strong, "Run")) << strong;
    EXPECT_FALSE(ocr_contains(strong, "Stop")) << "Stop is not greyed: " << strong;

    // A real click on the first item chooses Run: 1 from outlet 5.
    click(popup, juce::Point<int>(popup->getWidth() / 3, popup->getHeight() / 4));
    pump(200);
    EXPECT_EQ(control::log(), std::vector<std::string>({"5: int 1"}));

    // The application's menus come back exactly.
    send(x, "int 0");
    pump(100);
    EXPECT_EQ(bar_items(), before);
    EXPECT_EQ(win(j)->menuModel()->getMenuBarNames(), names_before);
    // And its shortcuts: Ctrl+W closes the window again.
    TestOwner &o = *owners.back();
    press_ctrl(win(j), "w");
    pump(100);
    EXPECT_EQ(o.count("close"), 1) << ::testing::PrintToString(o.log);
    object_free(r);
}

TEST_F(MenubarObjectTest, CustomCommandsReachTheirOutletsAndAppendedItemsLastUntilTheBarIsBuiltAgain) {
    const auto before = bar_items();
    void *x = make(8);
    ASSERT_NE(x, nullptr);
    std::vector<void *> recorders;
    for (long k : {0L, 1L, 4L}) {
        auto *r = static_cast<control::Recorder *>(object_alloc(control::recorder_class()));
        r->index = k + 1;
        outlet_add(outlet_nth(x, k), r);
        recorders.push_back(r);
    }
    for (const char *line : {"about My App", "saveas 4", "newitem 7", "menutitle 5 Actions", "item 5 1 Run", "end",
                             "int 1"})
        send(x, line);
    pump(50);
    // The About item carries the script's text.
    char text[SYSMENU_TEXT_MAX] = "";
    sysmenu_gettext(jmenu_getnative(jmenu_lookup(gensym("customhelpmenu"))), 1, text);
    EXPECT_EQ(os::menu_displaytext(text), "My App");

    const struct {
        const char *command;
        std::vector<std::string> sent;
    } cases[] = {
        {"customsave", {"2: int 3"}},
        {"customsaveas", {"2: int 4"}},
        {"customnew", {"2: int 7"}},
        {"customabout", {"1: int 1"}},
    };
    for (const auto &c : cases) {
        control::log().clear();
        jcommand_invoke(jcommand_lookup(gensym(c.command)), nullptr, 0, j);
        EXPECT_EQ(control::log(), c.sent) << c.command;
    }

    // An appended item shows at once; it is gone when the bar is built again.
    auto actions_count = [] {
        for (const os::MenuItem &i : os::menu_appbar()->items)
            if (os::menu_displaytext(i.text) == "Actions") return sysmenu_itemcount(i.submenu);
        return -1L;
    };
    EXPECT_EQ(actions_count(), 1);
    send(x, "append 5 3 Extra");
    EXPECT_EQ(actions_count(), 2);
    send(x, "int 0");
    send(x, "int 1");
    EXPECT_EQ(actions_count(), 1);

    // "Back to Kiv" gives the application's menus back (later, from the queue).
    jcommand_invoke(jcommand_lookup(gensym("backtokiv")), nullptr, 0, j);
    EXPECT_NE(bar_items(), before);
    kiv::sched_runqueue();
    EXPECT_EQ(bar_items(), before);
    for (void *r : recorders) object_free(r);
}

TEST_F(MenubarObjectTest, ScriptErrorsAreReportedAndChangeNothing) {
    void *x = make(8);
    ASSERT_NE(x, nullptr);
    const struct {
        const char *line, *post;
    } cases[] = {
        {"menutitle 5 Early", "menutitle: not reading a script"},
        {"about", "about: bad or missing arguments"},
        {"about My App", nullptr},
        {"menutitle 4 X", "menutitle: index must be >= 5 (was 4)"},
        {"menutitle 9 X", "menutitle: index must be <= 8 (was 9)"},
        {"item 6 1 Go", "item: menu 6 not initialized with menutitle message"},
        {"item 9 1 Go", "item: 9 illegal as item number"},
        {"append 3 1 Go", "append: 3 illegal as item number"},
        {"markitem 5 1 1", "markitem no longer supported"},
    };
    for (const auto &c : cases) {
        clear_posts();
        send(x, c.line);
        auto posts = drain_posts();
        if (!c.post) {
            EXPECT_TRUE(posts.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(posts.size(), 1u) << c.line;
        EXPECT_EQ(posts[0].text, c.post) << c.line;
    }
}

TEST_F(MenubarObjectTest, SaveWritesTheScriptWithoutTemporaryItems) {
    void *x = make(8);
    ASSERT_NE(x, nullptr);
    for (const char *line : {"about My App", "saveas 4", "menutitle 5 Actions", "item 5 1 Run/R", "item 5 2 (Stop",
                             "end", "append 5 3 Extra", "appendpermanent 5 4 Kept"})
        send(x, line);
    binbuf *b = binbuf_new();
    object_method(x, gensym("save"), b);
    sysmem_handle *h = sysmem_newhandle(0);
    long size = 0;
    ASSERT_EQ(binbuf_totext(b, h, &size), 0);
    std::string text(h->data, size_t(size));
    sysmem_freehandle(h);
    object_free(b);
    for (const char *want : {"#N menubar 8 0;", "#X about My App;", "#X saveas 4;", "#X closeitem;",
                             "#X menutitle 5 Actions;", "#X item 5 1 Run/R;", "#X item 5 2 (Stop;",
                             "#X item 5 4 Kept;", "#X end;"})
        EXPECT_NE(text.find(want), std::string::npos) << want << " not in: " << text;
    EXPECT_EQ(text.find("Extra"), std::string::npos) << text;
}

}  // namespace
}  // namespace kiv::test
