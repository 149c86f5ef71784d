// Windows a user reaches by clicking, in real windows under Xvfb with the
// shipped interface: a project opened once shows its window, whose toolbar
// opens the Project Inspector; a project that hides its window after opening
// shows it again when a patcher asks for its project; the File Preferences
// toolbar adds a search path row.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

#include "dataview/filepreferences.h"
#include "kernel/kernel.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/jpatcher.h"
#include "kiv/path.h"
#include "os/testanswer.h"
#include "projects/project.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "support/ui/pumpuntil.h"
#include "viewfixture.h"
#include "views/frame.h"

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
    prefs = filepreferences_new(nullptr);
    ASSERT_NE(prefs, nullptr);
    filepreferences_open(prefs, nullptr);
    pump();
    views::PatcherFrameComponent *frame = frame_of(filepreferences_patcher(prefs));
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(pump_until([&] { return frame->isShowing(); }));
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

}  // namespace
}  // namespace kiv::test
