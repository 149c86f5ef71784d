// Selecting by lasso and by group in an unlocked view: real drags on the
// empty canvas, the lasso drawn over it, and clicks on grouped boxes.
#include "boxes/boxseams.h"
#include "boxes/undo.h"
#include "patcher/boxqueries.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using kiv::views::PatcherComponent;

class LassoTest : public ViewTest {
protected:
    // The lasso is drawn in the shipped theme's selection colour.
    void SetUp() override {
        ViewTest::SetUp();
        load_shipped_interface();
    }
    t_patcherview *shown(jpatcher *p) {
        t_patcherview *v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 0);
        return v;
    }
    // A content-component point of a canvas point.
    static juce::Point<int> at(PatcherComponent *c, double x, double y) {
        return c->getContent()->getLocalPoint(c->getCanvasComponent(), c->getTransform()->canvasToCanvasComponent(x, y));
    }
    // A real drag on the canvas from one canvas point to another; the
    // release is left to the caller when `release` is false.
    static void drag(Input &in, PatcherComponent *c, juce::Point<double> from, juce::Point<double> to,
                     juce::ModifierKeys held = {}, bool release = true) {
        auto &content = *c->getContent();
        const juce::ModifierKeys down = held.withFlags(juce::ModifierKeys::leftButtonModifier);
        in.press(content, at(c, from.x, from.y), down);
        in.move(content, at(c, (from.x + to.x) / 2, (from.y + to.y) / 2), down);
        in.move(content, at(c, to.x, to.y), down);
        if (release) in.release(content, at(c, to.x, to.y), held);
    }
    std::vector<std::string> selected(jpatcher *p, PatcherComponent *c) {
        std::vector<std::string> out;
        for (const char *id : {"a", "b", "c", "d"})
            if (jbox *b = jpatcher_getboxbyid(p, gensym(id)))
                if (c->getSelectedBoxSet().isSelected(c->findBoxComponent(b))) out.push_back(id);
        return out;
    }
    static juce::Colour pixel(PatcherComponent *c, juce::Point<int> p) {
        return snapshot(*c->getContent()).getPixelAt(p.x, p.y);
    }
};

using ids = std::vector<std::string>;

TEST_F(LassoTest, TheMarginAroundABoxDoesNotCatchItAtAnyZoom) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40, 50, 20)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    Input in(*c->getTopLevelComponent());
    for (double zoom : {1.0, 2.0}) {
        c->setZoom(zoom);
        // The canvas's origin at the viewport's top left, so every point is on screen.
        c->getViewport()->setViewPosition(at(c, 0, 0));
        // Only the 7-unit margin right of the box (its edge at x 90): missed.
        drag(in, c, {120, 10}, {92, 100});
        EXPECT_EQ(selected(p, c), ids{}) << zoom;
        // Reaching past it into the box: taken.
        drag(in, c, {120, 10}, {88, 100});
        EXPECT_EQ(selected(p, c), ids{"a"}) << zoom;
        // A press on the empty canvas starts again from nothing.
        drag(in, c, {120, 10}, {125, 100});
        EXPECT_EQ(selected(p, c), ids{}) << zoom;
    }
}

TEST_F(LassoTest, TheLassoIsDrawnWhileDraggedAndGoesOnRelease) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    Input in(*c->getTopLevelComponent());
    // The lasso's left edge, drawn white.
    const auto inside = at(c, 150, 150);
    const juce::Colour empty = pixel(c, inside);
    ASSERT_NE(empty, juce::Colours::white);
    drag(in, c, {150, 100}, {250, 200}, {}, false);
    ASSERT_TRUE(c->lassoActive);
    EXPECT_EQ(pixel(c, inside), juce::Colours::white) << "the lasso is drawn";
    in.release(*c->getContent(), at(c, 250, 200));
    EXPECT_FALSE(c->lassoActive);
    EXPECT_EQ(pixel(c, inside), empty) << "and gone after the release";
}

TEST_F(LassoTest, ShiftLassoInvertsTheBoxesUnderItAndAltTakesCords) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 100), vbox_json("c", 40, 160)},
                                    {cord_entry("a", 0, "b", 0)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    Input in(*c->getTopLevelComponent());
    drag(in, c, {200, 30}, {60, 70});
    ASSERT_EQ(selected(p, c), ids{"a"});
    // Box hit tests learn the selection from the view.
    EXPECT_EQ(box_seams().view_isboxselected(v, box(p, "a")), 1);
    EXPECT_EQ(box_seams().view_isboxselected(v, box(p, "b")), 0);
    // a selected, b not: a Shift-lasso over both swaps them and leaves c.
    drag(in, c, {200, 30}, {60, 130}, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(selected(p, c), ids{"b"});
    // Boxes the lasso leaves again while dragging go back to their state.
    drag(in, c, {200, 150}, {60, 190}, juce::ModifierKeys::shiftModifier, false);
    EXPECT_EQ(selected(p, c), (ids{"b", "c"}));
    in.move(*c->getContent(), at(c, 150, 155),
            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    EXPECT_EQ(selected(p, c), ids{"b"});
    in.release(*c->getContent(), at(c, 150, 155));

    // Between the boxes the lasso meets only the cord: Alt takes it.
    drag(in, c, {20, 70}, {70, 90});
    EXPECT_EQ(selected(p, c), ids{});
    EXPECT_EQ(c->getSelectedPatchlineSet().getNumSelected(), 0);
    drag(in, c, {20, 70}, {70, 90}, juce::ModifierKeys::altModifier);
    EXPECT_EQ(c->getSelectedPatchlineSet().getNumSelected(), 1);
    EXPECT_EQ(selected(p, c), ids{});
}

TEST_F(LassoTest, GroupedBoxesAreTakenAsTheirGroupThenOneByOne) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 100), vbox_json("c", 40, 160)}));
    atom members[2];
    atom_setobj(&members[0], box(p, "b"));
    atom_setobj(&members[1], box(p, "c"));
    ASSERT_EQ(jpatcher_addboxgroup(nullptr, p, 2, members), 0);
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    Input in(*c->getTopLevelComponent());
    // A lasso over b alone brings its group.
    drag(in, c, {200, 90}, {60, 120});
    EXPECT_EQ(selected(p, c), (ids{"b", "c"}));
    // A first click on a grouped box takes the group, a second the box.
    auto click = [&](const char *id) {
        auto *bc = c->findBoxComponent(box(p, id));
        const auto mid = bc->getLocalBounds().getCentre();
        in.press(*bc, mid, juce::ModifierKeys::leftButtonModifier);
        in.release(*bc, mid);
    };
    drag(in, c, {200, 10}, {210, 20});
    ASSERT_EQ(selected(p, c), ids{});
    click("c");
    EXPECT_EQ(selected(p, c), (ids{"b", "c"}));
    click("c");
    EXPECT_EQ(selected(p, c), ids{"c"});
    click("a");
    EXPECT_EQ(selected(p, c), ids{"a"});
}

TEST_F(LassoTest, LockingClearsTheSelectionAndAPresentationKeepsOnlyItsBoxes) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40, 50, 20, R"("presentation":1)"), vbox_json("b", 40, 100)},
                                    {cord_entry("a", 0, "b", 0)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    Input in(*c->getTopLevelComponent());
    auto select_all = [&] {
        drag(in, c, {200, 10}, {20, 130}, juce::ModifierKeys::altModifier);
        ASSERT_EQ(selected(p, c), (ids{"a", "b"}));
        ASSERT_EQ(c->getSelectedPatchlineSet().getNumSelected(), 1);
    };
    select_all();
    object_attr_setlong(v, gensym("locked"), 1);
    EXPECT_EQ(selected(p, c), ids{});
    EXPECT_EQ(c->getSelectedPatchlineSet().getNumSelected(), 0);
    object_attr_setlong(v, gensym("locked"), 0);
    select_all();
    object_attr_setlong(v, gensym("presentation"), 1);
    EXPECT_EQ(selected(p, c), ids{"a"});
    EXPECT_EQ(c->getSelectedPatchlineSet().getNumSelected(), 0);
}

}  // namespace
}  // namespace kiv::test
