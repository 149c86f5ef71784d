// The view an embedded patcher box shows in a real window: the box holds a
// locked contained view that draws the patcher, and a Ctrl+Shift drag with the
// real mouse moves the contents (the box's `offset`) and tells the Clue window
// how far; in a locked window only with drag-scrolling on.
#include <string>
#include <vector>

#include "app/preferences.h"
#include "boxes/boxview.h"
#include "graphics/uitime.h"
#include "kiv/jwind.h"
#include "kiv/kiv.h"
#include "shell/cluewindow.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using kiv::views::PatcherComponent;

class BoxViewTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        if (!views_gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        jwind_classinit();
        savedKiv = gensym("kiv")->thing;
        gensym("kiv")->thing = app_object_for_test();
        kiv::cluewindow_install();
        jclue_initclass();
        kiv::cluewindow_reset();
        kiv::ui::test_clock(true);
    }
    void TearDown() override {
        kiv::ui::test_clock(false);
        if (IsSkipped()) return ViewTest::TearDown();
        kiv::cluewindow_reset();
        gensym("kiv")->thing = savedKiv;  // none before: none after
        ViewTest::TearDown();
    }
    // A shown, unlocked view of a patcher holding an embedded patcher box at
    // (40, 40) sized 200 x 120 whose patcher has one box with the text given.
    PatcherComponent *shown() {
        const std::string inner =
            R"({"locked_bgcolor":[0.0,1.0,0.0,1.0],"boxes":[)" + vbox_json("in", 10, 10, 80, 20) + "]}";
        jpatcher *p = load(patcher_text(
            "", {R"({"box":{"kivclass":"bpatcher","id":"bp","embed":1,"patching_rect":[40,40,200,120],"patcher":)" +
                 inner + "}}"}));
        bp = box(p, "bp");
        v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 0);
        return canvas(v);
    }
    static juce::Point<int> at(PatcherComponent *c, double x, double y) {
        return c->getContent()->getLocalPoint(c->getCanvasComponent(), c->getTransform()->canvasToCanvasComponent(x, y));
    }
    // A drag from the box's middle by (dx, dy) with the keys given held.
    void drag(PatcherComponent *c, juce::ModifierKeys keys, int dx, int dy) {
        Input in(*c->getTopLevelComponent());
        const auto from = at(c, 140, 100);
        const auto down = keys.withFlags(juce::ModifierKeys::leftButtonModifier);
        in.move(*c->getContent(), from, keys);
        in.press(*c->getContent(), from, down);
        for (int i = 1; i <= 4; i++)
            in.move(*c->getContent(), from + juce::Point<int>(dx * i / 4, dy * i / 4), down);
        in.release(*c->getContent(), from + juce::Point<int>(dx, dy), keys);
        in.move(*c->getContent(), at(c, 400, 300), {});
    }
    std::vector<double> offset() const {
        double o[2] = {0, 0};
        object_attr_getdouble_array(bp, gensym("offset"), 2, o);
        return {o[0], o[1]};
    }
    void resetOffset() {
        atom z[2];
        atom_setfloat(&z[0], 0);
        atom_setfloat(&z[1], 0);
        object_attr_setvalueof(bp, gensym("offset"), 2, z);
    }
    static std::string clue() {
        jclue_show();
        void *view = kiv::cluewindow_view();
        // Wide enough for the headline on one line.
        const double wide[4] = {200, 200, 320, 300};
        if (view) object_attr_setdouble_array(view, gensym("rect"), 4, wide);
        void *wind = nullptr;
        void *r = view ? object_method(view, gensym("getwind"), &wind) : nullptr;
        if (!wind) wind = r;
        juce::Component *c = nullptr;
        if (wind && zgetfn(wind, gensym("getcomponent"))) object_method(wind, gensym("getcomponent"), &c);
        return c ? ocr(*c) : std::string();
    }
    jbox *bp = nullptr;
    t_patcherview *v = nullptr;
    void *savedKiv = nullptr;
};

TEST_F(BoxViewTest, TheBoxShowsItsPatcherInALockedContainedView) {
    PatcherComponent *c = shown();
    ASSERT_NE(bp, nullptr);
    void *inner = jboxview_getview(bp, v);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(object_attr_getlong(inner, gensym("locked")), 1);
    auto *bc = c->findBoxComponent(bp);
    ASSERT_NE(bc, nullptr);
    ASSERT_NE(bc->getContainedComponent(), nullptr);
    EXPECT_TRUE(bc->getContainedComponent()->isShowing());
    // The inner box is drawn inside the box's area.
    const auto img = snapshot(*bc);
    EXPECT_GT(ink(img, juce::Rectangle<int>(8, 8, 90, 26), juce::Colours::white, 40), 0);
}

TEST_F(BoxViewTest, TheBackgroundModeDecidesWhatIsDrawnUnderTheContents) {
    PatcherComponent *c = shown();
    ASSERT_NE(bp, nullptr);
    auto sample = [&] {
        const auto at = c->getLocalPoint(c->getCanvasComponent(), c->getTransform()->canvasToCanvasComponent(200, 140));
        return snapshot(*c).getPixelAt(at.x, at.y);
    };
    const juce::Colour green(0xFF00FF00), red(0xFFFF0000);
    // Transparent by default: the parent shows through.
    EXPECT_NE(sample(), green);
    object_attr_setlong(bp, gensym("bgmode"), 1);
    EXPECT_EQ(sample(), green) << "the patcher's own background";
    const double r[4] = {1, 0, 0, 1};
    object_attr_setdouble_array(bp, gensym("bgcolor"), 4, r);
    object_attr_setlong(bp, gensym("bgmode"), 2);
    EXPECT_EQ(sample(), red) << "the box's background colour";
    object_attr_setlong(bp, gensym("bgmode"), 5);
    EXPECT_NE(sample(), red);
    EXPECT_NE(sample(), green);
}

TEST_F(BoxViewTest, ClosingTheOuterViewDropsTheContainedView) {
    shown();
    ASSERT_NE(jboxview_getview(bp, v), nullptr);
    void *outer = v;
    object_free(v);
    v = nullptr;
    EXPECT_EQ(jboxview_getview(bp, outer), nullptr);
    // A new view of the patcher gets a contained view of its own.
    t_patcherview *again = view(bp->patcher);
    object_method(again, gensym("vis"));
    EXPECT_NE(jboxview_getview(bp, again), nullptr);
}

TEST_F(BoxViewTest, CtrlShiftDragMovesTheContentsAndTellsTheClueWindow) {
    PatcherComponent *c = shown();
    ASSERT_NE(bp, nullptr);
    const rect before = bp->patching_rect;
    drag(c, juce::ModifierKeys(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier), 10, -5);
    EXPECT_EQ(offset(), (std::vector<double>{10, -5}));
    EXPECT_EQ(bp->patching_rect.x, before.x) << "the box itself stays";
    EXPECT_EQ(bp->patching_rect.y, before.y);
    const std::string read = clue();
    EXPECT_TRUE(ocr_contains(read, "Move bpatcher Contents")) << read;
    EXPECT_TRUE(ocr_contains(read, "X Offset 10, Y Offset -5")) << read;
}

TEST_F(BoxViewTest, CtrlOrShiftAloneDoesNotMoveTheContents) {
    PatcherComponent *c = shown();
    ASSERT_NE(bp, nullptr);
    for (auto key : {juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::shiftModifier}) {
        SCOPED_TRACE(key);
        drag(c, juce::ModifierKeys(key), 10, -5);
        EXPECT_EQ(offset(), (std::vector<double>{0, 0}));
    }
}

TEST_F(BoxViewTest, ALockedWindowMovesTheContentsOnlyWithDragScrolling) {
    PatcherComponent *c = shown();
    ASSERT_NE(bp, nullptr);
    object_attr_setlong(v, gensym("locked"), 1);
    const juce::ModifierKeys both(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier);
    drag(c, both, 10, -5);
    EXPECT_EQ(offset(), (std::vector<double>{0, 0}));
    object_attr_setlong(bp, gensym("lockeddragscroll"), 1);
    resetOffset();
    drag(c, both, 10, -5);
    EXPECT_EQ(offset(), (std::vector<double>{10, -5}));
}

}  // namespace
}  // namespace kiv::test
