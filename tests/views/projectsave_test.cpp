// The save-by-name bar's owners in a project window: Duplicate Project
// proposes the first free "<name> Copy N", clones on Return and says so for 3
// seconds before fading; a name that is not a leaf makes no folder and no
// success message; snippet names count on from the process-wide counter (the
// test's box class stands in for any object class).
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "graphics/uitime.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/path.h"
#include "projects/project.h"
#include "projects/projectsave.h"
#include "projects/projectwindow.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"
#include "views/frame.h"
#include "views/savebar.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

class ProjectSaveTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        if (!views_gui_start()) GTEST_SKIP() << "needs a display";
        ASSERT_EQ(load_shipped_interface(), 0);
        project_init();
        savebyname_resettimes();
        kiv::ui::test_clock(true);
    }
    void TearDown() override {
        if (p_) object_free(p_);
        p_ = nullptr;
        pump();
        kiv::ui::test_clock(false);
        project_resetdefaults_for_tests();
        ViewTest::TearDown();
    }
    static void pump(int ms = 60) {
        kiv::sched_runqueue();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
    }
    // A project Beat in its own folder; the default projects folder holds the given copies.
    void open_beat(std::initializer_list<const char *> copies) {
        char text[PATH_NAME_MAX];
        std::snprintf(text, sizeof text, "%s", paths.folder(paths.add_folder("defaults")).c_str());
        project_setdefaultfolder(text, false);
        defaults = project_getdefaultpath(nullptr);
        ASSERT_NE(defaults, 0);
        for (const char *c : copies) {
            short f = 0;
            ASSERT_EQ(path_createfolder(defaults, c, &f), 0) << c;
        }
        short f = paths.add_folder("Beat");
        paths.write(f, "Beat.kivproj", "{ \"autoorganize\" : 0 }");
        p_ = project_new(S("Beat"), f, 1);
        ASSERT_NE(p_, nullptr);
        project_openwindow(p_);
        pump();
        auto *v = static_cast<t_patcherview *>(p_->windowview);
        ASSERT_NE(v, nullptr);
        frame = v->frame;
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(frame->findToolbarItem("dupeproject"), nullptr);
        bar = frame->saveBar();
        ASSERT_NE(bar, nullptr);
    }
    void key(int code, juce::juce_wchar ch = 0) {
        frame->getPeer()->handleKeyPress(juce::KeyPress(code, {}, ch));
        pump(10);
    }
    void type(const std::string &text) {
        for (char c : text) key(c, juce::juce_wchar(c));
    }
    void dupe() {
        atom rv;
        object_method_typed(p_, S("dupeproject"), 0, nullptr, &rv);
        pump();
    }
    static long state(const char *command) {
        long s = -1;
        jmenu_command_getstate(S(command), &s);
        return s;
    }
    TempFolder paths;
    short defaults = 0;
    project *p_ = nullptr;
    views::PatcherFrameComponent *frame = nullptr;
    views::SaveByNameComponent *bar = nullptr;
};

TEST_F(ProjectSaveTest, DuplicateProposesTheFirstFreeCopyAndClonesOnReturn) {
    open_beat({"Beat Copy", "Beat Copy 1", "Beat Copy 3"});
    dupe();
    ASSERT_TRUE(bar->isShowing());
    EXPECT_EQ(state("dupeproject"), 1);
    EXPECT_EQ(bar->field->getText(), "Beat Copy 2");
    // The description shares the bar with the field (cut where the field begins).
    const juce::Image editing = snapshot(*bar);
    EXPECT_TRUE(ocr_contains(ocr(editing.getClippedImage({0, 0, bar->field->getX(), editing.getHeight()}), 4), "Duplicate"));
    key(juce::KeyPress::returnKey);
    EXPECT_TRUE(paths.exists(defaults, "Beat Copy 2"));
    const std::string read = ocr(snapshot(*bar));
    EXPECT_TRUE(ocr_contains(read, "Project Duplicated!")) << read;
    // The message stays 3000 ms, then fades out in 400 ms and unticks the command.
    kiv::ui::advance(2990);
    EXPECT_TRUE(bar->isShowing());
    EXPECT_EQ(state("dupeproject"), 1);
    kiv::ui::advance(20);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(bar->owner, nullptr);
    EXPECT_EQ(state("dupeproject"), 0);
    EXPECT_TRUE(bar->fade.running());
    kiv::ui::advance(370);
    EXPECT_TRUE(bar->fade.running());
    kiv::ui::advance(30);
    EXPECT_FALSE(bar->fade.running());
}

TEST_F(ProjectSaveTest, ANameThatIsNotALeafMakesNoFolderAndNoSuccess) {
    open_beat({});
    dupe();
    ASSERT_TRUE(bar->isShowing());
    EXPECT_EQ(bar->field->getText(), "Beat Copy");
    // The proposal is all selected: typing replaces it.
    type("../x");
    EXPECT_EQ(bar->field->getText(), "../x");
    key(juce::KeyPress::returnKey);
    EXPECT_FALSE(paths.exists(defaults, "x"));
    EXPECT_EQ(paths.list(defaults), std::vector<std::string>{});
    const std::string read = ocr(snapshot(*bar));
    EXPECT_FALSE(ocr_contains(read, "Project Duplicated!")) << read;
    EXPECT_TRUE(ocr_contains(read, "Could Not Duplicate Project")) << read;
    kiv::ui::advance(3500);
}

TEST_F(ProjectSaveTest, SnippetNamesCountOnFromTheSaveCounter) {
    open_beat({});
    jpatcher *pat = load(patcher_text(R"("rect":[60.0,80.0,300.0,200.0])",
                                      {vbox_json("obj-1", 20, 20)}));
    jbox *b = box(pat, "obj-1");
    ASSERT_NE(b, nullptr);
    ASSERT_STREQ(object_classname(jbox_get_object(b))->name, "vbox");
    atom a;
    atom_setobj(&a, b);
    favoritesave_setcounter(0);
    struct Case {
        long counter;
        const char *proposed;
    } cases[] = {{0, "snippet-vbox000"}, {-1, "snippet-vbox001"}, {1000, "snippet-vbox1000"}};
    for (const Case &c : cases) {
        if (c.counter >= 0) favoritesave_setcounter(c.counter);  // -1: as the last save left it
        savebyname_resettimes();
        void *owner = favoritesave_new(p_->windowview, frame, S("dupeproject"), 1, &a);
        ASSERT_NE(owner, nullptr);
        EXPECT_EQ(bar->field->getText(), c.proposed);
        const juce::Image editing = snapshot(*bar);
        const std::string read = ocr(editing.getClippedImage({0, 0, bar->field->getX(), editing.getHeight()}), 4);
        EXPECT_TRUE(ocr_contains(read, "Save Snippet")) << read;
        if (c.counter == 0) {
            key(juce::KeyPress::returnKey);  // one save: the counter moves on
            EXPECT_TRUE(ocr_contains(ocr(snapshot(*bar)), "Snippet Saved!"));
        } else {
            key(juce::KeyPress::escapeKey);
        }
        kiv::ui::advance(3500);
        EXPECT_EQ(bar->owner, nullptr);
    }
    // Within a second of the last bar's end no new bar is made.
    void *early = favoritesave_new(p_->windowview, frame, S("dupeproject"), 1, &a);
    EXPECT_EQ(early, nullptr);
}

}  // namespace
}  // namespace kiv::test
