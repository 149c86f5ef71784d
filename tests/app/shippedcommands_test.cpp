// Every command of the shipped interface file is within a user's reach: a
// menu that something shows, a toolbar of a window, a shortcut or a box; the
// few that are not are listed below with their reason. And each command takes
// what menus and toolbars send it (its item id, or the item's text, id and
// data for an enumerated menu): the program started as it starts, a fixture
// patcher open in a window, every enabled command is invoked once and nothing
// posts "extra arguments" or crashes.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/alerts.h"
#include "app/eventhandler.h"
#include "app/filedialogs.h"
#include "app/preferences.h"
#include "app/kivmessages.h"
#include "app/stages.h"
#include "kernel/class_internal.h"
#include "kernel/scheduler.h"
#include "kiv/hashtab.h"
#include "kiv/jmenu.h"
#include "kiv/jwind.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "os/testanswer.h"
#include "parameters/bankswindow.h"
#include "parameters/mappingswindow.h"
#include "parameters/paramwindow.h"
#include "browser/patcherbrowser.h"
#include "browser/sidebarsearch.h"
#include "kiv/linklist.h"
#include "patcher/loading.h"
#include "projects/project.h"
#include "shell/shell_internal.h"
#include "support/support.h"
#include "support/ui/pumpuntil.h"

namespace kiv::test {
namespace {

namespace fs = std::filesystem;

symbol *S(const char *s) { return gensym(s); }

// ---- where each command is reached ----------------------------------------------------------

// Menus that are not in the application's menu bar but that the program shows.
const std::map<std::string, std::string> kShownMenus = {
    {"modifymenu", "the Modify submenu of a box's context menu"},
    {"boxinletmenu", "the menu of a box's inlet"},
    {"boxmappingcontextmenu", "a box's context menu while the patcher maps parameters"},
    {"tab_actionmenu", "a patcher tab's menu"},
    {"addprojectitem", "the project window's Add button"},
    {"customhelpmenu", "the menu bar that a menubar box shows"},
    {"patchercontextmenu_box", "the Paste From submenu of the empty canvas's context menu"},
};

// Commands that no menu, toolbar or key offers, and why.
const std::map<std::string, std::string> kInternal = {
};

// Commands not invoked in the fixture below, and why.
const std::map<std::string, std::string> kNotInvoked = {
    {"quit", "ends the program"},
    {"close", "closes the fixture's window (invoked last)"},
};

std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

juce::var shipped_interface() {
    juce::var root = juce::JSON::parse(
        juce::String(read_file(fs::path(KIV_SOURCE_DIR) / "resources" / "interfaces" / "kivinterface.json")));
    return root["interface"];
}

std::vector<std::string> strings_of(const juce::var &list) {
    std::vector<std::string> out;
    if (auto *a = list.getArray())
        for (const juce::var &v : *a) out.push_back(v.toString().toStdString());
    return out;
}

TEST(ShippedCommandsReachTest, EveryCommandIsReachableOrListedAsInternal) {
    const juce::var ui = shipped_interface();
    ASSERT_TRUE(ui.isObject());

    std::map<std::string, std::vector<std::string>> menus;
    for (const juce::var &m : *ui["menus"].getArray())
        menus[m["id"].toString().toStdString()] = strings_of(m["commands"]);
    std::set<std::string> shown;
    for (const char *key : {"menus_runtime", "menus_menubar"})
        for (const std::string &m : strings_of(ui["menubar"][key])) shown.insert(m);
    for (const auto &[id, why] : kShownMenus) {
        EXPECT_TRUE(menus.count(id)) << "the shown menu " << id << " (" << why << ") is not defined";
        shown.insert(id);
    }

    // A shown menu's submenus (a menu id among its commands) are shown with it.
    for (bool grew = true; grew;) {
        grew = false;
        for (const std::string &m : std::set<std::string>(shown))
            for (const std::string &c : menus[m])
                if (menus.count(c) && shown.insert(c).second) grew = true;
    }
    std::set<std::string> reached;
    for (const std::string &m : shown)
        for (const std::string &c : menus[m]) reached.insert(c);
    std::map<std::string, std::vector<std::string>> toolbars;
    for (const juce::var &t : *ui["toolbars"].getArray())
        toolbars[t["id"].toString().toStdString()] = strings_of(t["commands"]);
    for (const juce::var &g : *ui["toolbargroups"].getArray())
        for (const auto &property : g.getDynamicObject()->getProperties()) {
            if (property.name.toString() == "id") continue;
            const std::string toolbar = property.value.toString().toStdString();
            EXPECT_TRUE(toolbars.count(toolbar)) << "toolbar group " << g["id"].toString() << " names " << toolbar;
            for (const std::string &c : toolbars[toolbar]) {
                reached.insert(c);
                // A toolbar item named by a menu pops that menu up.
                if (menus.count(c))
                    for (const std::string &m : menus[c]) reached.insert(m);
            }
        }

    std::set<std::string> commands;
    for (const juce::var &c : *ui["commands"].getArray()) {
        const std::string name = c["message"].toString().toStdString();
        commands.insert(name);
        if (c["shortcut"].toString().isNotEmpty()) reached.insert(name);
    }
    for (const std::string &name : commands) {
        if (reached.count(name)) {
            EXPECT_FALSE(kInternal.count(name)) << name << " is reachable: take it off the internal list";
            continue;
        }
        EXPECT_TRUE(kInternal.count(name)) << name << ": no menu, toolbar or key reaches it";
    }
    for (const auto &[name, why] : kInternal) EXPECT_TRUE(commands.count(name)) << name << " is not a command";
}

// ---- what each command is sent -----------------------------------------------------------------

// True when a method entry takes the atoms the command system sends for a
// command: one integer (the item id, or an option's new state), or for an
// enumerated command the item's text, the id and the item's data.
bool takes_command_arguments(const messlist_entry *e, bool enumerated) {
    const auto t0 = static_cast<unsigned char>(e->types[0]);
    if (t0 == atomtype_gimme || t0 == atomtype_gimmeback) return true;
    auto number = [](unsigned char t) {
        return t == atomtype_long || t == atomtype_deflong || t == atomtype_float || t == atomtype_deffloat;
    };
    if (!enumerated) return number(t0);
    return (t0 == atomtype_sym || t0 == atomtype_defsym) && number(static_cast<unsigned char>(e->types[1])) &&
           number(static_cast<unsigned char>(e->types[2]));
}

class ShippedCommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/kiv-commands-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = new fs::path(pattern);
        setenv("HOME", (*root_ / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*root_ / "config").c_str(), 1);
        fs::create_directories(*root_ / "home" / "Documents");
        fs::create_directories(*root_ / "app");
        // The program's own resources, as the program finds them beside itself.
        fs::create_symlink(fs::path(KIV_SOURCE_DIR) / "resources", *root_ / "app" / "resources");
        std::ofstream(*root_ / "app" / "kiv").put('\n');
        std::ofstream(*root_ / "fixture.kivpat") << read_file(fs::path(KIV_TEST_FIXTURES_DIR) / "e2e" / "answer.kivpat");
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        StartupOptions o;
        o.executable = (*root_ / "app" / "kiv").string();
        startup_set_options(o);
        ASSERT_EQ(startup_run_stage1(), 0);
        ASSERT_EQ(startup_run_stage2(), 0);
        kivapplication_start();
    }
    static void TearDownTestSuite() {
        systimer_stop();
        kivapplication_stop();
        std::error_code ec;
        if (root_) fs::remove_all(*root_, ec);
        delete root_;
        root_ = nullptr;
    }
    void SetUp() override {
        if (!juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()) GTEST_SKIP() << "needs a display";
        // Dialogs answer "cancel" at once: the commands that ask are run all the same.
        filedialog_hooks().choose = [](const FileDialogRequest &, std::vector<std::string> *) { return false; };
        alert_hooks().show = [](void *, const AlertRecord &) -> long { return 3; };
        os::testanswer_clear();
    }
    void TearDown() override {
        filedialog_hooks_reset();
        alert_hooks_reset();
        os::testanswer_clear();
    }
    static fs::path *root_;
};
fs::path *ShippedCommandsTest::root_ = nullptr;

// Ends any modal loop or popup menu a command opens, so that invoking goes on.
class ModalCloser : public juce::Timer {
public:
    ModalCloser() { startTimer(50); }
    ~ModalCloser() override { stopTimer(); }
    void timerCallback() override {
        juce::PopupMenu::dismissAllActiveMenus();
        if (juce::Component *m = juce::Component::getCurrentlyModalComponent()) m->exitModalState(0);
    }
};

std::vector<t_command *> shipped_commands() {
    std::vector<t_command *> out;
    const juce::var ui = shipped_interface();
    for (const juce::var &c : *ui["commands"].getArray())
        if (t_command *cmd = jcommand_lookup(S(c["message"].toString().toRawUTF8()))) out.push_back(cmd);
    return out;
}

bool enumerated(const t_command *c) { return c->enummsg && c->enummsg->name[0]; }

TEST_F(ShippedCommandsTest, EveryCommandOwnerTakesWhatTheCommandSystemSends) {
    // The objects a command reaches by its target: the kiv object; the window
    // object; for "owner", the owner of the window's view (every class that
    // answers "updatecommand"). What reaches a patcher through its view is
    // invoked in the fixture patcher below.
    // Window classes that register when their window is first made register now.
    params::param_hub_window_classinit();
    params::bankswindow_classinit();
    params::mappingswindow_classinit();
    sidebarsearch_install();
    std::vector<std::pair<std::string, class_record *>> owners;
    class_record *kivclass = nullptr, *windclass = nullptr;
    hashtab *registry = class_registry();
    ASSERT_NE(registry, nullptr);
    long nspaces = 0;
    symbol **spaces = nullptr;
    hashtab_getkeys(registry, &nspaces, &spaces);
    for (long i = 0; i < nspaces; ++i) {
        void *table = nullptr;
        if (hashtab_lookup(registry, spaces[i], &table) != KIV_ERR_NONE || !table) continue;
        long n = 0;
        symbol **names = nullptr;
        hashtab_getkeys(static_cast<hashtab *>(table), &n, &names);
        for (long k = 0; k < n; ++k) {
            void *c = nullptr;
            if (hashtab_lookup(static_cast<hashtab *>(table), names[k], &c) != KIV_ERR_NONE || !c) continue;
            auto *cls = static_cast<class_record *>(c);
            const std::string name = names[k]->name;
            if (name == "kiv") kivclass = cls;
            if (name == "jwind") windclass = cls;
            if (class_entry_lookup(cls, S("updatecommand")) && name != "kiv") owners.emplace_back(name, cls);
        }
        if (names) sysmem_freeptr(names);
    }
    if (spaces) sysmem_freeptr(spaces);
    ASSERT_FALSE(owners.empty());
    ASSERT_TRUE(kivclass && windclass);

    const std::vector<t_command *> commands = shipped_commands();
    ASSERT_FALSE(commands.empty());
    for (t_command *c : commands) {
        if (!c->message || (c->flags & JCOMMAND_OPTION)) continue;  // options are sent their new state: one integer
        std::vector<std::pair<std::string, class_record *>> reached;
        if (c->target == S("owner"))
            reached = owners;
        else if (c->target == S("window"))
            reached = {{"jwind", windclass}};
        else if (c->target == S("kiv"))
            reached = {{"kiv", kivclass}};
        for (const auto &[name, cls] : reached)
            if (const messlist_entry *e = class_entry_lookup(cls, c->message))
                EXPECT_TRUE(takes_command_arguments(e, enumerated(c)))
                    << name << " \"" << c->message->name << "\" does not take the command's arguments";
    }
}

TEST_F(ShippedCommandsTest, EachEnabledCommandRunsInAFixturePatcherWithoutExtraArguments) {
    short path = 0;
    char leaf[PATH_NAME_MAX] = "";
    ASSERT_EQ(path_frompathname((*root_ / "fixture.kivpat").c_str(), &path, leaf), 0);
    void *patcher = fileload(leaf, path);
    ASSERT_NE(patcher, nullptr);
    object_method(patcher, S("vis"));
    ASSERT_TRUE(pump_until([&] { return jpatcher_get_firstview(patcher) != nullptr; }));
    void *view = jpatcher_get_firstview(patcher);
    // Menus and toolbars invoke commands for the window object of the view.
    void *window = object_method(view, S("getwind"));
    ASSERT_NE(window, nullptr);
    pump_until([] { return false; }, 100);
    clear_posts();

    ModalCloser closer;
    std::vector<std::string> invoked;
    t_command *close = nullptr;
    for (t_command *c : shipped_commands()) {
        const std::string name = c->message ? c->message->name : "";
        if (name == "close") close = c;
        if (kNotInvoked.count(name)) continue;
        if (!object_is_valid(window) || !object_is_valid(view)) break;
        // Enabled as the toolbars ask: the view answers for its owner's commands.
        if (jcommand_updatestate(c, c->target == S("owner") ? view : window) == 0) continue;
        os::testanswer_clear();
        jcommand_invoke(c, c->lastid ? jmenuitem_lookup(c->lastid) : nullptr, c->lastid, window);
        invoked.push_back(name);
        pump_until([] { return false; }, 20);
        for (const Post &p : drain_posts())
            EXPECT_EQ(p.text.find("extra arguments"), std::string::npos) << name << ": " << p.text;
    }
    EXPECT_FALSE(invoked.empty());
    // View > Browse Objects opened the patcher browser over the fixture's view.
    EXPECT_NE(std::find(invoked.begin(), invoked.end(), "browser_objects"), invoked.end());
    if (object_is_valid(view)) {
        t_command *browse = jcommand_lookup(S("browser_objects"));
        ASSERT_NE(browse, nullptr);
        jcommand_invoke(browse, nullptr, browse->lastid, window);
        EXPECT_TRUE(pump_until([&] { return patcherbrowser_findbyview(view) != nullptr; }));
        if (void *open = patcherbrowser_findbyview(view)) object_free(open);
    }
    // The text windows the commands opened (New Text, the user guide, the key
    // list) close here: a test process, unlike the program, ends without
    // closing its windows, and a text field still on the screen then outlives
    // the timers its caret uses.
    std::vector<void *> texts;
    jwind_iterate(
        [](void *owner, void *arg, void *) -> long {
            if (owner && object_is_valid(owner) && object_classname(owner) == gensym("jed"))
                static_cast<std::vector<void *> *>(arg)->push_back(owner);
            return 0;
        },
        &texts);
    for (void *t : texts)
        if (object_is_valid(t)) object_free(t);
    pump_until([] { return false; }, 20);
    ASSERT_NE(close, nullptr);
    if (object_is_valid(window)) {
        jcommand_invoke(close, close->lastid ? jmenuitem_lookup(close->lastid) : nullptr, close->lastid, window);
        pump_until([] { return false; }, 50);
        for (const Post &p : drain_posts())
            EXPECT_EQ(p.text.find("extra arguments"), std::string::npos) << "close: " << p.text;
    }
}

TEST_F(ShippedCommandsTest, NewProjectMakesTheProjectFolderAndShowsItsWindow) {
    t_command *c = jcommand_lookup(S("newproj"));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(jcommand_updatestate(c, nullptr), 0);
    os::testanswer_push_path((*root_ / "Tune.kivproj").string());
    jcommand_invoke(c, c->lastid ? jmenuitem_lookup(c->lastid) : nullptr, c->lastid, nullptr);
    EXPECT_EQ(os::testanswer_pending(), 0u);
    EXPECT_TRUE(fs::exists(*root_ / "Tune" / "Tune.kivproj"));
    project *tune = nullptr;
    if (linklist *open = project_openlist())
        for (long i = 0, n = linklist_getsize(open); i < n; ++i)
            if (auto *p = static_cast<project *>(linklist_getindex(open, i)); p && p->name == S("Tune")) tune = p;
    ASSERT_NE(tune, nullptr);
    EXPECT_TRUE(tune->window && object_is_valid(tune->window));
    // A second project of that name is refused: the folder is there already.
    clear_posts();
    os::testanswer_push_path((*root_ / "Tune.kivproj").string());
    jcommand_invoke(c, nullptr, c->lastid, nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "New Project: 'Tune' already exists in that folder"));
    tune->openitems = 1;  // freed here, not from the queue
    object_free(tune);
}

TEST_F(ShippedCommandsTest, WithoutItsFileTheStartupTourIsGreyedAndStartsSilently) {
    t_command *c = jcommand_lookup(S("forcestartuptour"));
    ASSERT_NE(c, nullptr);
    ASSERT_FALSE(startuptour_found());
    EXPECT_EQ(jcommand_updatestate(c, nullptr), 0);
    // The start sends "startuptour" with the preference on: nothing to show, nothing posted.
    clear_posts();
    void *kiv = kivobject_get();
    ASSERT_NE(kiv, nullptr);
    const char before = preferences_getchar(S("startuptour"));
    preferences_setchar(S("startuptour"), 1);
    object_method_typed(kiv, S("startuptour"), 0, nullptr, nullptr);
    preferences_setchar(S("startuptour"), before);
    EXPECT_TRUE(drain_posts().empty());
}

}  // namespace
}  // namespace kiv::test
