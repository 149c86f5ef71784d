// Windows a user reaches by clicking, in real windows under Xvfb with the
// shipped interface: a project opened once shows its window, whose toolbar
// opens the Project Inspector; a project that hides its window after opening
// shows it again when a patcher asks for its project; the File Preferences
// toolbar adds a search path row, and the first row it adds takes a folder
// that the next start restores.
#include <cstdio>
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

#include "app/searchslots.h"
#include "app/preferences.h"
#include "dataview/filepreferences.h"
#include "dataview/cells.h"
#include "files/search_internal.h"
#include "kernel/kernel.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dataview.h"
#include "kiv/jpatcher.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "os/testanswer.h"
#include "projects/project.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "support/ui/pumpuntil.h"
#include "viewfixture.h"
#include "views/frame.h"
#include "views/patcherview.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

// A top-level window on the desktop whose title is the name, or null.
juce::Component *window_named(const juce::String &name) {
    auto &desk = juce::Desktop::getInstance();
    for (int i = 0; i < desk.getNumComponents(); ++i)
        if (juce::Component *c = desk.getComponent(i); c && c->isShowing() && c->getName() == name) return c;
    return nullptr;
}

// The frame of a window patcher's first view.
views::PatcherFrameComponent *frame_of(void *patcher) {
    auto *v = patcher ? static_cast<t_patcherview *>(jpatcher_get_firstview(patcher)) : nullptr;
    return v ? v->frame : nullptr;
}

class DesktopReachTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        if (!views_gui_start()) GTEST_SKIP() << "needs a display";
        ASSERT_EQ(load_shipped_interface(true), 0);
        project_init();
        filepreferences_classslot();
    }
    void TearDown() override {
        for (project *p : projects)
            if (object_is_valid(p)) {
                p->openitems = 1;  // freed here, not from the queue
                object_free(p);
            }
        if (prefs && object_is_valid(prefs)) object_free(prefs);
        pump(50);
        project_resetdefaults_for_tests();
        ViewTest::TearDown();
    }
    static void pump(int ms = 60) {
        kiv::sched_runqueue();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
    }
    project *open_project(const char *name, const std::string &file_text) {
        short f = paths.add_folder(name);
        paths.write(f, std::string(name) + ".kivproj", file_text);
        project *p = project_openfile((std::string(name) + ".kivproj").c_str(), f);
        if (p) projects.push_back(p);
        pump();
        return p;
    }
    // A left click at the centre of a component, through its window's peer.
    static void click(juce::Component &c) {
        Input in(*c.getTopLevelComponent());
        const juce::Point<int> at = c.getLocalBounds().getCentre();
        in.move(c, at);
        in.press(c, at, juce::ModifierKeys::leftButtonModifier);
        in.release(c, at);
        pump();
    }
    // Opens a File Preferences window on the program's own slots; its frame once shown.
    views::PatcherFrameComponent *open_file_preferences() {
        prefs = filepreferences_new(nullptr);
        if (!prefs) return nullptr;
        filepreferences_open(prefs, nullptr);
        pump();
        views::PatcherFrameComponent *frame = frame_of(filepreferences_patcher(prefs));
        return frame && pump_until([&] { return frame->isShowing(); }) ? frame : nullptr;
    }
    TempFolder paths;
    std::vector<project *> projects;
    void *prefs = nullptr;
};

TEST_F(DesktopReachTest, AProjectOpenedOnceShowsItsWindowAndItsToolbarOpensTheProjectInspector) {
    project *p = open_project("Song", "{ \"autoorganize\" : 0 }");
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->window && object_is_valid(p->window));
    views::PatcherFrameComponent *frame = frame_of(p->window);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(pump_until([&] { return frame->isShowing(); }));

    juce::Component *item = frame->findToolbarItem("showprojectinspector");
    ASSERT_NE(item, nullptr);
    click(*item);
    juce::Component *inspector = nullptr;
    ASSERT_TRUE(pump_until([&] { return (inspector = window_named("Project Inspector")) != nullptr; }));
    // The project gives its inspector's size.
    EXPECT_EQ(inspector->getWidth(), 400);
    EXPECT_EQ(inspector->getHeight(), 280);
    // The inspector lists the project's attributes.
    std::string read;
    EXPECT_TRUE(pump_until([&] {
        read = ocr(snapshot(*inspector));
        return ocr_contains(read, "Project Window");
    })) << read;
    // Opening the same file again brings the one project forward.
    EXPECT_EQ(project_openfile("Song.kivproj", project_getprojectfolder(p)), p);
}

TEST_F(DesktopReachTest, TheProjectWindowsMenuButtonOffersTheProjectsCommands) {
    project *p = open_project("Tune", "{ \"autoorganize\" : 0 }");
    ASSERT_NE(p, nullptr);
    views::PatcherFrameComponent *frame = p->window ? frame_of(p->window) : nullptr;
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(pump_until([&] { return frame->isShowing(); }));
    juce::Component *menu = frame->findToolbarItem("projectmenu");
    ASSERT_NE(menu, nullptr);
    // The menu's item is chosen as a user chooses it.
    os::testanswer_push_popup_text("Project Search Paths...");
    click(*menu);
    EXPECT_EQ(os::testanswer_pending(), 0u);
    juce::Component *paths_window = nullptr;
    ASSERT_TRUE(pump_until([&] { return (paths_window = window_named("Project Search Paths")) != nullptr; }));
    // The search path window has its toolbar.
    std::function<bool(juce::Component &)> has_add = [&](juce::Component &c) {
        if (auto *f = dynamic_cast<views::PatcherFrameComponent *>(&c); f && f->findToolbarItem("addpath")) return true;
        for (juce::Component *child : c.getChildren())
            if (has_add(*child)) return true;
        return false;
    };
    EXPECT_TRUE(has_add(*paths_window));
}

TEST_F(DesktopReachTest, AHiddenProjectWindowShowsWhenAPatcherAsksForItsProject) {
    project *p = open_project("Beat", "{ \"autoorganize\" : 0, \"hideprojectwindow\" : 1 }");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->window, nullptr);
    jpatcher *patcher = load(patcher_text("", {}));
    ASSERT_NE(patcher, nullptr);
    object_attr_setobj(patcher, S("project"), p);
    object_method(patcher, S("showproject"));
    ASSERT_TRUE(pump_until([&] { return p->window && object_is_valid(p->window); }));
    views::PatcherFrameComponent *frame = frame_of(p->window);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(pump_until([&] { return frame->isShowing(); }));
}

TEST_F(DesktopReachTest, TheFilePreferencesToolbarAddsASearchPath) {
    views::PatcherFrameComponent *frame = open_file_preferences();
    ASSERT_NE(frame, nullptr);
    const long before = filepreferences_rowcount(prefs);
    juce::Component *add = frame->findToolbarItem("addpath");
    ASSERT_NE(add, nullptr);
    click(*add);
    ASSERT_TRUE(pump_until([&] { return filepreferences_rowcount(prefs) == before + 1; }));
    // The new row shows its slot's name.
    const std::string name = "userpath_" + std::to_string(before + 1);
    std::string read;
    EXPECT_TRUE(pump_until([&] {
        read = ocr(snapshot(*frame));
        return ocr_contains(read, name);
    })) << read;
}

// Every slot of the program's table made free: what a new start begins with.
void empty_slot_table() {
    for (long i = 1, n = searchpath_slotcount(); i <= n; ++i) path_setprefstring(1, i, S("<none>"), 0, S("<none>"));
}

// The program's own slots fill rows 1 to 4, which take no edits: the first
// Add Path gives row 5, whose "choose" button takes a folder (the folder
// dialog answered with it). The next start fills the fixed slots again and
// restores row 5 from the preferences folder.
TEST_F(DesktopReachTest, TheFirstAddPathTakesAFolderThatTheNextStartRestores) {
    app_object_for_test();  // the global object: the restored lines are its messages
    empty_slot_table();
    // A new start of a new user: no slots of the user's kept from other tests.
    short prefs_folder = 0;
    char kept[PATH_NAME_MAX] = "";
    if (preferences_path(nullptr, 1, &prefs_folder) == 0 &&
        path_toabsolutesystempath(prefs_folder, "kivsearchpaths.txt", kept) == 0)
        std::remove(kept);
    searchslots_reset_for_tests();
    searchslots_startup();
    const short mine = paths.add_folder("My Patches");
    std::string folder = paths.folder(mine);
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();

    views::PatcherFrameComponent *frame = open_file_preferences();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(filepreferences_rowcount(prefs), kFixedSearchSlots);
    juce::Component *add = frame->findToolbarItem("addpath");
    ASSERT_NE(add, nullptr);
    click(*add);
    ASSERT_TRUE(pump_until([&] { return filepreferences_rowcount(prefs) == kFixedSearchSlots + 1; }));

    // Row 5's folder cell has its "choose" button; the fixed rows have no editor.
    auto *dv = static_cast<jdataview *>(object_attr_getobj(filepreferences_viewer(prefs), S("dv")));
    ASSERT_NE(dv, nullptr);
    auto *table = static_cast<DataViewComponent *>(
        static_cast<juce::Component *>(jdataview_getview(dv, jpatcher_get_firstview(filepreferences_patcher(prefs)))));
    ASSERT_NE(table, nullptr);
    const int path_column = int(jdataview_getnamedcolumn(dv, S("path"))->id);
    auto path_cell = [&](int row) {
        table->getTable()->updateContent();
        return dynamic_cast<LabelCustomComponent *>(
            table->getTable()->getSectionCellComponent(path_column, jdataview_getdefaultsection(dv), row));
    };
    for (int row = 0; row < kFixedSearchSlots; ++row) EXPECT_EQ(path_cell(row), nullptr) << "row " << row + 1;
    LabelCustomComponent *cell = nullptr;
    ASSERT_TRUE(pump_until([&] { return (cell = path_cell(kFixedSearchSlots)) != nullptr; }));
    ASSERT_NE(cell->getButton(), nullptr);
    os::testanswer_push_path(folder);
    click(*cell->getButton());
    symbol *stored = nullptr;
    EXPECT_TRUE(pump_until([&] {
        path_getprefstring(1, kFixedSearchSlots + 1, &stored);
        return stored && folder == stored->name;
    })) << (stored ? stored->name : "(none)");
    short found = 0;
    EXPECT_EQ(nameinpath("My Patches", &found), 0);

    // The next start: a new table, the fixed slots, the user's slot read back.
    object_free(prefs);
    prefs = nullptr;
    pump();
    empty_slot_table();
    path_removefromlist(pathlist_search(), mine);
    searchslots_reset_for_tests();
    searchslots_startup();
    path_getprefstring(1, kFixedSearchSlots + 1, &stored);
    EXPECT_STREQ(stored->name, folder.c_str());
    EXPECT_EQ(nameinpath("My Patches", &found), 0);  // searched again
    frame = open_file_preferences();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(filepreferences_rowcount(prefs), kFixedSearchSlots + 1);
    std::string read;
    EXPECT_TRUE(pump_until([&] {
        read = ocr(snapshot(*frame));
        return frame->isShowing() && ocr_contains(read, "My Patches") && ocr_contains(read, "userpath_5");
    })) << read;
    empty_slot_table();
}

}  // namespace
}  // namespace kiv::test
