// The scaling frame around selected boxes, dragged by its handles with real
// mouse events, and the frames that unlocked views draw around box groups.
#include <algorithm>
#include <map>
#include <string>

#include "app/preferences.h"
#include "boxes/undo.h"
#include "kiv/jbox.h"
#include "patcher/boxqueries.h"
#include "shell/bubbles.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"
#include "views/canvas/canvashelpers.h"
#include "views/canvas/patchlinecomponent.h"

namespace kiv::test {
namespace {

using kiv::views::BoxScalingComponent;
using kiv::views::PatcherComponent;

// Restores the layoutbubbles preference after each test. It is a program-wide option, read when
// the fixture is constructed, so a test may change it freely.
class ScalingFrameTest : public ViewTest {
protected:
    void TearDown() override {
        app_options().layoutbubbles = bubblesWere;
        ViewTest::TearDown();
    }
    // Opens the patcher's window and unlocks the view, since group frames are drawn in unlocked
    // views only.
    t_patcherview *shown(jpatcher *p) {
        t_patcherview *v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 0);
        return v;
    }
    // Turns a canvas position into comp's own coordinates, so the tests can give every position in
    // patcher units. It is worked out anew for each event, which keeps it right when a drag has
    // moved or resized comp in between.
    static juce::Point<int> at(juce::Component *comp, PatcherComponent *c, double x, double y) {
        return c->getTransform()->canvasToComponentPoint(comp, x, y);
    }
    // Three boxes: a (grows both ways), b (keeps its proportions), c
    // (`nogrow`), a cord from a to b with two midpoints; all selected and
    // framed. The frame spans x 40..190 and y 40..120.
    PatcherComponent *framed(jpatcher *&p) {
        // Boxes are 50 by 20 unless told otherwise, so a covers x 40..90, b covers 140..190 and c
        // reaches down to y 120. Together they give the frame's bounds.
        p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 140, 40), vbox_json("c", 40, 100)},
                              {cord_entry("a", 0, "b", 0)}));
        box(p, "a")->growboth = 1;
        box(p, "c")->nogrow = 1;
        PatcherComponent *c = shown(p)->canvas;
        // Midpoints are x, y pairs in canvas coordinates: (100, 100) and (130, 110). Both lie
        // inside the frame, so scaling has to carry them along.
        atom mid[4];
        atom_setfloat(&mid[0], 100), atom_setfloat(&mid[1], 100), atom_setfloat(&mid[2], 130),
            atom_setfloat(&mid[3], 110);
        object_attr_setvalueof(c->getAllPatchlineComponents()[0]->getPatchline(), gensym("midpoints"), 4, mid);
        c->selectAllBoxes();
        c->toggleScalingFrame();
        return c;
    }
    static rect r(jpatcher *p, const char *id) { return jpatcher_getboxbyid(p, gensym(id))->patching_rect; }
    // Reads the first cord's midpoints as a flat x, y list. With n and av starting at zero and
    // null the attribute allocates the atoms, and they are freed here once copied.
    static std::vector<double> midpoints(PatcherComponent *c) {
        long n = 0;
        atom *av = nullptr;
        object_attr_getvalueof(c->getAllPatchlineComponents()[0]->getPatchline(), gensym("midpoints"), &n, &av);
        std::vector<double> out;
        for (long i = 0; i < n; i++) out.push_back(atom_getfloat(&av[i]));
        if (av) sysmem_freeptr(av);
        return out;
    }
    // The bubble is a component of its own on the desktop and not a child of the canvas, so the
    // search goes through the desktop's components. With no bubble showing the result is an empty
    // string.
    static juce::String bubbleText() {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); i++)
            if (auto *b = dynamic_cast<shell::MyBubbleMessageComponent *>(juce::Desktop::getInstance().getComponent(i)))
                return b->text();
        return {};
    }
    char bubblesWere = app_options().layoutbubbles;
};

TEST_F(ScalingFrameTest, TheRightHandleSitsOnTheBoxesBoundingRectangle) {
    NEED_DISPLAY();
    jpatcher *p = nullptr;
    PatcherComponent *c = framed(p);
    BoxScalingComponent *f = c->scalingFrame.get();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->numBoxes(), 3u);
    // Given as x, y, width and height, not as corners: 190 - 40 = 150 and 120 - 40 = 80.
    const double *fr = f->getFrame();
    EXPECT_EQ((std::vector<double>{fr[0], fr[1], fr[2], fr[3]}), (std::vector<double>{40, 40, 150, 80}));
    // Handles are numbered clockwise from the top left corner: 0 is that corner, 3 the middle of
    // the right edge and 5 the middle of the bottom edge. 8 is the body, reached here at a point
    // inside the frame that lies on no box.
    EXPECT_EQ(f->handleAt(at(f, c, 190, 80).toFloat()), 3);
    EXPECT_EQ(f->handleAt(at(f, c, 40, 40).toFloat()), 0);
    EXPECT_EQ(f->handleAt(at(f, c, 115, 120).toFloat()), 5);
    EXPECT_EQ(f->handleAt(at(f, c, 120, 70).toFloat()), 8);
    // The frame is drawn: its top edge between the boxes is not background.
    const auto img = snapshot(*c->getContent());
    // The picture is of the content component, so both points are converted from the frame's
    // coordinates to the content's. x 115 lies between a, which ends at 90, and b, which starts at
    // 140; the second point is 10 units above the frame.
    const auto edge = c->getContent()->getLocalPoint(f, at(f, c, 115, 40));
    const auto empty = c->getContent()->getLocalPoint(f, at(f, c, 115, 30));
    EXPECT_NE(img.getPixelAt(edge.x, edge.y), img.getPixelAt(empty.x, empty.y));
    // A second request takes the frame away.
    c->toggleScalingFrame();
    EXPECT_EQ(c->scalingFrame, nullptr);
    // A lasso drawn with Ctrl held frames the boxes it takes.
    Input in(*c->getTopLevelComponent());
    auto &content = *c->getContent();
    auto on_content = [&](double x, double y) {
        return content.getLocalPoint(c->getCanvasComponent(), c->getTransform()->canvasToCanvasComponent(x, y));
    };
    const juce::ModifierKeys ctrl(juce::ModifierKeys::ctrlModifier);
    // The lasso runs from (20, 20) to (250, 80). Boxes a and b lie within y 40..60, while c starts
    // at y 100 and stays out.
    in.press(content, on_content(20, 20), ctrl.withFlags(juce::ModifierKeys::leftButtonModifier));
    in.move(content, on_content(120, 60), ctrl.withFlags(juce::ModifierKeys::leftButtonModifier));
    in.move(content, on_content(250, 80), ctrl.withFlags(juce::ModifierKeys::leftButtonModifier));
    // The button is up but Ctrl is still held, as it must be for the lasso to end in a frame.
    in.release(content, on_content(250, 80), ctrl);
    ASSERT_NE(c->scalingFrame, nullptr);
    EXPECT_EQ(c->scalingFrame->numBoxes(), 2u) << "a and b, not c below";
}

TEST_F(ScalingFrameTest, DraggingTheRightHandleScalesOffsetsWidthsAndMidpointsAsOneUndoStep) {
    NEED_DISPLAY();
    app_options().layoutbubbles = 1;
    // The keys held during the drag, then the values expected after it: b's x, the widths of a and
    // b, b's height and the text of the bubble.
    struct Case {
        juce::ModifierKeys held;
        double bx, aw, bw, bh;
        const char *bubble;
    };
    // Moving the right handle from 190 to 265 widens the frame from 150 to 225, a factor of 1.5.
    // So b's x becomes (140 - 40) * 1.5 + 40 = 190 and widths go from 50 to 75. Box b keeps its
    // proportions, so its height goes from 20 to 30, while a's stays 20. With Ctrl only the
    // offsets are scaled and the sizes stay.
    const Case cases[] = {
        {{}, 190, 75, 75, 30, "scale: width=150.0% height=100.0%"},
        {juce::ModifierKeys::ctrlModifier, 190, 50, 50, 20, "scale spacing: width=150.0% height=100.0%"},
    };
    // Each case loads a fresh patcher, so both start from the same layout and with nothing to
    // undo.
    for (const Case &k : cases) {
        jpatcher *p = nullptr;
        PatcherComponent *c = framed(p);
        BoxScalingComponent *f = c->scalingFrame.get();
        ASSERT_NE(f, nullptr);
        const std::vector<double> before = midpoints(c);
        ASSERT_EQ(before.size(), 4u);
        Input in(*c->getTopLevelComponent());
        const auto down = k.held.withFlags(juce::ModifierKeys::leftButtonModifier);
        in.press(*f, at(f, c, 190, 80), down);
        // A stop on the way. The final 150% must be measured from the frame as it was at the
        // press; factors multiplied up from one move to the next would give a different result.
        in.move(*f, at(f, c, 230, 80), down);
        in.move(*f, at(f, c, 265, 80), down);
        EXPECT_EQ(f->getReadout(), k.bubble);
        EXPECT_EQ(bubbleText(), k.bubble);
        in.release(*f, at(f, c, 265, 80), k.held);
        // Offsets from the frame's left edge are 1.5 times what they were.
        EXPECT_DOUBLE_EQ(r(p, "a").x, 40);
        EXPECT_DOUBLE_EQ(r(p, "b").x, k.bx);
        EXPECT_DOUBLE_EQ(r(p, "a").width, k.aw);
        EXPECT_DOUBLE_EQ(r(p, "a").height, 20);
        EXPECT_DOUBLE_EQ(r(p, "b").width, k.bw);
        EXPECT_DOUBLE_EQ(r(p, "b").height, k.bh);
        // The nogrow box only moves (its offset was 0).
        EXPECT_DOUBLE_EQ(r(p, "c").width, 50);
        EXPECT_DOUBLE_EQ(r(p, "c").height, 20);
        // Every midpoint keeps its place in the frame.
        std::vector<double> scaled = before;
        // Only the x values change, as the height stays at 100%: 100 becomes 130 and 130 becomes
        // 175.
        for (size_t i = 0; i < scaled.size(); i += 2) scaled[i] = (scaled[i] - 40) * 1.5 + 40;
        EXPECT_EQ(midpoints(c), scaled);
        void *ctl = jpatcher_get_controller(p);
        EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "Scale");
        // One undo brings back boxes and midpoints together, and nothing is left to undo
        // afterwards. The moves in between must therefore not leave steps of their own.
        ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
        EXPECT_DOUBLE_EQ(r(p, "b").x, 140);
        EXPECT_DOUBLE_EQ(r(p, "b").width, 50);
        EXPECT_DOUBLE_EQ(r(p, "b").height, 20);
        EXPECT_DOUBLE_EQ(r(p, "a").width, 50);
        EXPECT_EQ(midpoints(c), before);
        EXPECT_EQ(jpatchercontroller_canundo(ctl), 0);
    }
}

TEST_F(ScalingFrameTest, ShiftKeepsTheFramesProportionsAboutItsCentre) {
    NEED_DISPLAY();
    jpatcher *p = nullptr;
    PatcherComponent *c = framed(p);
    BoxScalingComponent *f = c->scalingFrame.get();
    Input in(*c->getTopLevelComponent());
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier);
    const auto down = shift.withFlags(juce::ModifierKeys::leftButtonModifier);
    // The same drag as in the test above, with only the modifier changed. The height grows from 80
    // to 120 around y 80, so the frame then spans y 20..140.
    in.press(*f, at(f, c, 190, 80), down);
    in.move(*f, at(f, c, 230, 80), down);
    in.move(*f, at(f, c, 265, 80), down);
    // The right handle: the height follows, about the frame's middle (y 80).
    EXPECT_EQ(f->getReadout(), "scale: width=150.0% height=150.0%");
    in.release(*f, at(f, c, 265, 80), shift);
    EXPECT_DOUBLE_EQ(r(p, "a").y, 20);   // 80 - 120 / 2
    EXPECT_DOUBLE_EQ(r(p, "c").y, 110);  // (100 - 40) * 1.5 + 20
}

TEST_F(ScalingFrameTest, DraggingTheBodyMovesTheBoxes) {
    NEED_DISPLAY();
    jpatcher *p = nullptr;
    PatcherComponent *c = framed(p);
    BoxScalingComponent *f = c->scalingFrame.get();
    Input in(*c->getTopLevelComponent());
    const auto down = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    // A point inside the frame but on neither a handle nor a box, so the press takes hold of the
    // body.
    in.press(*f, at(f, c, 120, 70), down);
    in.move(*f, at(f, c, 130, 80), down);
    in.move(*f, at(f, c, 150, 90), down);
    // Counted from the press and not from the previous move: 150 - 120 = 30 and 90 - 70 = 20.
    EXPECT_EQ(f->getReadout(), juce::String::fromUTF8("move: \xce\x94x=30 \xce\x94y=20"));
    in.release(*f, at(f, c, 150, 90));
    EXPECT_DOUBLE_EQ(r(p, "b").x, 170);
    EXPECT_DOUBLE_EQ(r(p, "b").y, 60);
    EXPECT_DOUBLE_EQ(r(p, "c").width, 50);
}

TEST_F(ScalingFrameTest, ASelectedBoxShowsGrowBoxesOnItsCornersUnlessFramed) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40)}));
    PatcherComponent *c = shown(p)->canvas;
    c->getSelectedBoxSet().selectOnly(c->findBoxComponent(box(p, "a")));
    // Four corners; a box that does not grow in height resizes sideways only.
    ASSERT_EQ(c->numSizingComponents(), 4u);
    std::vector<std::pair<int, int>> kinds;
    for (auto &g : c->sizingComponents) kinds.push_back({g.position, g.kind});
    // Pairs of position and kind. The positions 0, 2, 4 and 6 are the corners; the kinds 3 and 7
    // are the numbers of the right and left sides. So a corner of this box acts like the side it
    // belongs to and changes the width alone.
    EXPECT_EQ(kinds, (std::vector<std::pair<int, int>>{{0, 7}, {2, 3}, {4, 3}, {6, 7}}));
    // A scaling frame takes their place while it shows.
    c->toggleScalingFrame();
    EXPECT_EQ(c->numSizingComponents(), 0u);
    c->toggleScalingFrame();
    ASSERT_EQ(c->numSizingComponents(), 4u);
    // Fetched only now because the frame emptied the list and the grow boxes were made anew when
    // it went. The pointer is used across the zoom changes below, so it relies on the list staying
    // as it is meanwhile.
    auto *grow = &c->sizingComponents[2];
    ASSERT_EQ(grow->position, 4);
    jboxdrawparams params{};
    jbox_getdrawparams(box(p, "a"), &params);
    const double d = params.frame_width;
    for (double zoom : {1.0, 0.2}) {
        c->setZoom(zoom);
        double x = 0, y = 0, w = 0, h = 0;
        grow->getCanvasRect(x, y, w, h);
        // The size is 8 canvas units. At zoom 0.2 that would be 1.6 pixels on screen, so the lower
        // limit of 2 pixels applies, which is 2 / 0.2 = 10 units.
        const double s = zoom == 1.0 ? 8 : 10;  // never under 2 pixels
        EXPECT_DOUBLE_EQ(w, s) << zoom;
        // The box's bottom right corner is at (90, 60). The grow box is centred half a frame width
        // inside it, and taking off s / 2 leads from its centre to its top left.
        EXPECT_DOUBLE_EQ(x, 90 - d / 2 - s / 2) << zoom;
        EXPECT_DOUBLE_EQ(y, 60 - d / 2 - s / 2) << zoom;
    }
    c->setZoom(1.0);
    // Drawn: white inside, a dark outline.
    const auto img = snapshot(*c->getContent());
    auto *layer = c->getGrowBoxLayer();
    const auto mid = c->getContent()->getLocalArea(layer, layer->boundsOf(*grow)).getCentre();
    EXPECT_GT(img.getPixelAt(mid.x, mid.y).getBrightness(), 0.6f);
    // In a presentation a box that does not grow in height has side grow boxes only.
    object_attr_setlong(box(p, "a"), gensym("presentation"), 1);
    object_attr_setlong(c->getView(), gensym("presentation"), 1);
    ASSERT_TRUE(c->getSelectedBoxSet().isSelected(c->findBoxComponent(box(p, "a"))));
    std::vector<int> positions;
    for (auto &g : c->sizingComponents) positions.push_back(g.position);
    EXPECT_EQ(positions, (std::vector<int>{3, 7}));
    c->clearSelection();
    EXPECT_EQ(c->numSizingComponents(), 0u);
}

// Boxes selected in one change get the grow boxes each would get alone: by
// their own growing flags in a presentation, and in the presentation's area.
TEST_F(ScalingFrameTest, BoxesSelectedTogetherInAPresentationGetGrowBoxesByTheirFlags) {
    NEED_DISPLAY();
    // Box d is not in the presentation. It must not appear in the map below, although
    // selectAllBoxes is called.
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40, 50, 20, R"("presentation":1)"),
                                         vbox_json("b", 140, 40, 50, 20, R"("presentation":1)"),
                                         vbox_json("c", 40, 140, 50, 20, R"("presentation":1)"),
                                         vbox_json("d", 140, 140)}));
    box(p, "a")->growy = 1;
    box(p, "b")->growboth = 1;
    PatcherComponent *c = shown(p)->canvas;
    object_attr_setlong(c->getView(), gensym("presentation"), 1);
    c->selectAllBoxes();
    // Groups the positions by box id and sorts them, so the test does not depend on the order in
    // which the grow boxes were made.
    std::map<std::string, std::vector<int>> positions;
    for (auto &g : c->sizingComponents) positions[jbox_get_id(g.getBoxComponent()->getBox())->name].push_back(g.position);
    for (auto &[id, list] : positions) std::sort(list.begin(), list.end());
    // growy gives a the four corners, growboth gives b all eight positions, and c with neither
    // flag has only its right and left sides. Comparing whole maps also fails on an entry for d.
    EXPECT_EQ(positions, (std::map<std::string, std::vector<int>>{
                             {"a", {0, 2, 4, 6}}, {"b", {0, 1, 2, 3, 4, 5, 6, 7}}, {"c", {3, 7}}}));
    c->clearSelection();
    EXPECT_EQ(c->numSizingComponents(), 0u);
}

// Gives the group tests a suite name of their own while keeping the helpers and the clean-up.
class GroupFrameTest : public ScalingFrameTest {};

TEST_F(GroupFrameTest, UnlockedViewsDrawGroupFramesLockedOnesDoNot) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 140, 40), vbox_json("c", 40, 140)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    // The top edge of a frame over a and b runs between them at y 40.
    auto edge_inked = [&] {
        const auto img = snapshot(*c->getContent());
        auto px = [&](double x, double y) {
            const auto q = c->getContent()->getLocalPoint(c->getCanvasComponent(),
                                                          c->getTransform()->canvasToCanvasComponent(x, y));
            return img.getPixelAt(q.x, q.y);
        };
        // Compares a point on the group's top edge with one 10 units above it. Both lie between
        // the boxes, and this patcher has no cords, so only the frame can make them differ.
        return px(115, 40) != px(115, 30);
    };
    EXPECT_FALSE(edge_inked());
    EXPECT_TRUE(c->groupFrames.empty());
    atom members[2];
    atom_setobj(&members[0], box(p, "a"));
    atom_setobj(&members[1], box(p, "b"));
    ASSERT_EQ(jpatcher_addboxgroup(v, p, 2, members), 0);
    ASSERT_EQ(c->groupFrames.size(), 1u);
    EXPECT_TRUE(edge_inked());
    // A selected member makes the frame stronger.
    auto *frame = c->groupFrames[0].get();
    EXPECT_FALSE(static_cast<kiv::views::BoxGroupComponent *>(frame)->isGroupSelected());
    c->getSelectedBoxSet().selectOnly(c->findBoxComponent(box(p, "a")));
    EXPECT_TRUE(static_cast<kiv::views::BoxGroupComponent *>(frame)->isGroupSelected());
    EXPECT_EQ(c->numSizingComponents(), 0u) << "a group member not singled out gets no grow boxes";
    c->clearSelection();
    // All selected at once: only the box outside the group gets grow boxes.
    c->selectAllBoxes();
    // The four corners of c, which does not grow in height. The members a and b were selected with
    // it but add none.
    EXPECT_EQ(c->numSizingComponents(), 4u);
    for (auto &g : c->sizingComponents) EXPECT_EQ(g.getBoxComponent()->getBox(), box(p, "c"));
    c->clearSelection();
    // The frame takes no clicks: a click there reaches the canvas.
    EXPECT_FALSE(frame->hitTest(frame->getWidth() / 2, 2));

    // Locking empties groupFrames and unlocking fills it again. The frame pointer taken above must
    // not be used from here on.
    object_attr_setlong(v, gensym("locked"), 1);
    EXPECT_TRUE(c->groupFrames.empty());
    EXPECT_FALSE(edge_inked());
    object_attr_setlong(v, gensym("locked"), 0);
    EXPECT_EQ(c->groupFrames.size(), 1u);
    EXPECT_TRUE(edge_inked());
    // Deleting a member collapses the group and its frame goes.
    atom gone;
    atom_setobj(&gone, box(p, "b"));
    // The box is removed through the controller. The group had two members, and the one left over
    // does not keep a group or a frame.
    object_method_typed(jpatcher_get_controller(p), gensym("removeobjects"), 1, &gone, nullptr);
    EXPECT_TRUE(c->groupFrames.empty());
}

}  // namespace
}  // namespace kiv::test
