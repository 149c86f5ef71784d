// Mouse gestures on an unlocked canvas, driven by real events through the
// window's peer: moving, duplicating and sizing boxes, drawing cords, presses
// on cords and on the empty canvas, and taking a box out of a chain. Every
// gesture must leave exactly one undo step with its name.
#include "boxes/undo.h"
#include "graphics/uitime.h"
#include "kiv/registration.h"
#include "os/keyboard.h"
#include "views/canvaskeys.h"
#include "app/appcommands.h"
#include "app/preferences.h"
#include "shell/bubbles.h"
#include "kiv/patcherview.h"
#include "kiv/path.h"
#include "kiv/linklist.h"
#include "patcher/boxqueries.h"
#include "patcher/patcherqueries.h"
#include "views/canvas/canvashelpers.h"
#include "views/canvas/patchlinecomponent.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using kiv::views::BoxComponent;
using kiv::views::PatcherComponent;
using Mods = juce::ModifierKeys;

// The left button with no key held. The pen and mouse steps sent without the drag helper use it
// where a button has to be down.
const Mods k_left(Mods::leftButtonModifier);
// Adds the left button to whatever keys are given. Presses and moves pass through here, while a
// release takes the keys alone, because by then the button is up but the keys may still be held.
Mods held(int flags) { return Mods(flags | Mods::leftButtonModifier); }

// The helpers read boxes, cords and the undo stack from the patcher's own data, not from the
// canvas components, so an expectation tests what a gesture stored rather than what happens to be
// drawn. They keep no state between calls, so each answer is current at the moment of the call.
class GestureTest : public ViewTest {
protected:
    void SetUp() override {
        // The base fixture has to be set up first. If the path cannot be resolved the label file
        // is skipped without a failure here, and it is the comparisons of undo names further down
        // that would notice.
        ViewTest::SetUp();
        // The undo names come from the element labels.
        short folder = 0;
        char leaf[512];
        if (path_frompathname(KIV_SOURCE_DIR "/resources/interfaces/kivelements.json", &folder, leaf) == 0)
            kivelements_loadfile(leaf, folder);
    }
    // Makes the view visible and then unlocks it, since the editing gestures work on an unlocked
    // canvas. A test that needs a locked view sets the attribute back to 1 itself, after this
    // call.
    t_patcherview *shown(jpatcher *p) {
        t_patcherview *v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 0);
        return v;
    }
    // The content-component point of a canvas point.
    static juce::Point<int> at(PatcherComponent *c, double x, double y) {
        // Two steps: the canvas transform turns canvas units into a point of the canvas component,
        // and getLocalPoint turns that into the content component's coordinates. Both are worked
        // out on every call, so a point asked for after a scroll or zoom is still the right one; a
        // point kept from before is not.
        return c->getContent()->getLocalPoint(c->getCanvasComponent(), c->getTransform()->canvasToCanvasComponent(x, y));
    }
    // A real drag between canvas points in a few steps; the keys held stay
    // held for the release.
    static void drag(Input &in, PatcherComponent *c, juce::Point<double> from, juce::Point<double> to, int keys = 0,
                     bool release = true) {
        // The mouse passes through a quarter, a half and three quarters of the way before it
        // reaches the end. From (60, 50) to (100, 80) the moves aim at (70, 57.5), (80, 65), (90,
        // 72.5) and (100, 80), so a gesture that acted on each move separately would show up as
        // several undo steps or copies.
        auto &content = *c->getContent();
        in.press(content, at(c, from.x, from.y), held(keys));
        for (int i = 1; i <= 4; i++) {
            const double f = i / 4.0;
            in.move(content, at(c, from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f), held(keys));
        }
        // With release false the button stays down, which lets a test look at guides, loose cords
        // or readouts in mid-gesture. The caller must then send the release itself, or the gesture
        // stays open.
        if (release) in.release(content, at(c, to.x, to.y), Mods(keys));
    }
    // Press and release at one point with no move between them, so that the canvas sees a click
    // and not a very short drag.
    static void click(Input &in, PatcherComponent *c, double x, double y, int keys = 0) {
        in.press(*c->getContent(), at(c, x, y), held(keys));
        in.release(*c->getContent(), at(c, x, y), Mods(keys));
    }
    // Returns a copy. A rectangle kept across a gesture still holds the numbers from before it,
    // which some tests use to work out the expected size.
    static rect rect_of(jbox *b) { return b->patching_rect; }
    // The centre of an inlet or outlet in canvas coordinates.
    static juce::Point<double> iolet(jbox *b, long n, bool outlet) {
        // The rectangle that comes back is relative to the box, so the box's own position is added
        // before taking the centre. The point moves with the box and has to be asked for again
        // after a move.
        rect z{};
        jbox_get_ioletrect(b, n, &z, outlet ? 1 : 0);
        return {b->patching_rect.x + z.x + z.width / 2, b->patching_rect.y + z.y + z.height / 2};
    }
    // Walks the patcher's list each time instead of trusting a stored number, so boxes added or
    // taken away by a gesture or an undo are counted.
    static long count_boxes(jpatcher *p) {
        long n = 0;
        for (void *o = jpatcher_get_firstobject(p); o; o = jbox_get_nextobject(o)) n++;
        return n;
    }
    static long count_cords(jpatcher *p) {
        long n = 0;
        for (void *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) n++;
        return n;
    }
    // Direction matters: a is the box the cord leaves and b the one it enters. The first match is
    // returned and nullptr if there is none, so two equal cords look like one here. Tests that
    // must rule out a duplicate also check count_cords.
    static void *cord_between(jpatcher *p, jbox *a, long outlet, jbox *b, long inlet) {
        for (void *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
            if (jpatchline_get_box1(l) == a && jpatchline_get_box2(l) == b && jpatchline_get_outletnum(l) == outlet &&
                jpatchline_get_inletnum(l) == inlet)
                return l;
        return nullptr;
    }
    static std::vector<double> midpoints(void *cord) {
        // The result is a flat list of x and y in turn, so one corner gives two numbers. It is
        // empty for a cord without corners.
        std::vector<double> out;
        long n = 0;
        // Starting with a count of 0 and a null pointer asks the attribute call to allocate the
        // atoms itself. They belong to the caller afterwards and are freed below, once their
        // values are copied.
        atom *av = nullptr;
        object_attr_getvalueof(cord, gensym("midpoints"), &n, &av);
        for (long i = 0; i < n; i++) out.push_back(atom_getfloat(&av[i]));
        if (av) sysmem_freeptr(av);
        return out;
    }
    static std::string top_undo(jpatcher *p) {
        // The name can be null when there is nothing to undo. It becomes an empty string, since
        // building a std::string from a null pointer is undefined, and a comparison then fails
        // with a readable message.
        const char *n = jpatchercontroller_topundoname(jpatcher_get_controller(p));
        return n ? n : "";
    }
    // Undoes one step; then nothing of the gesture may be left to undo.
    static void undo(jpatcher *p) { jpatchercontroller_undo(jpatcher_get_controller(p)); }
    static long undo_depth(jpatcher *p) {
        // Reads the size of the undo stack directly, and gives 0 if the controller or its undo
        // record is missing. Tests that do other things first note the depth beforehand and expect
        // it to grow by one, so earlier steps do not disturb the count.
        auto *c = static_cast<jpatchercontroller *>(jpatcher_get_controller(p));
        return c && c->undo ? long(linklist_getsize(c->undo->undostack)) : 0;
    }
};

// Sends a key down through the window's peer, the way the platform would, and returns whether
// anything used it. No key up follows. Where the same key is pressed again as a new press, the
// test must first clear the held keys, or the second press can pass for an auto-repeat.
bool press_key(t_patcherview *v, const juce::KeyPress &k) {
    kiv::views::UiEventScope scope(1, v);
    // Passing true also counts focus held by a child. A box open for typing therefore keeps the
    // focus and receives the characters; grabbing it for the canvas would take them away from the
    // editor.
    if (!v->canvas->getContent()->hasKeyboardFocus(true)) v->canvas->grabKeyboardFocus();
    return v->canvas->getTopLevelComponent()->getPeer()->handleKeyPress(k);
}

// ---- moving -----------------------------------------------------------------------------------------

TEST_F(GestureTest, DraggingABoxMovesItAsOneUndoStep) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 200, 40)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    Input in(*c->getTopLevelComponent());
    // The press is 20 units right of and 10 below the box's corner at (40, 40). The mouse goes 40
    // right and 30 down, and the box goes with it to (80, 70).
    drag(in, c, {60, 50}, {100, 80});
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).x, 80);
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).y, 70);
    EXPECT_DOUBLE_EQ(rect_of(box(p, "b")).x, 200) << "only the pressed box moves";
    EXPECT_TRUE(c->getSelectedBoxSet().isSelected(c->findBoxComponent(box(p, "a"))));
    // Four moves and one release, yet a single step: the whole drag has to be gathered into one
    // undo entry.
    EXPECT_EQ(undo_depth(p), 1);
    EXPECT_EQ(top_undo(p), "Move Object");
    // Both flags have to be down again after the release, or the next mouse event would be taken
    // as part of this drag.
    EXPECT_FALSE(c->moving);
    EXPECT_FALSE(c->inMouseGesture);
    undo(p);
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).x, 40);
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).y, 40);

    // A click without a drag moves nothing and leaves no step.
    const long depth = undo_depth(p);
    click(in, c, 60, 50);
    EXPECT_EQ(undo_depth(p), depth);
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).x, 40);
}

TEST_F(GestureTest, ShiftHoldsTheAxisTheMouseHasBarelyLeft) {
    NEED_DISPLAY();
    struct Case {
        double dx, dy, mx, my;
    };
    // Moved (dx, dy) with Shift: the box moves by (mx, my).
    for (const Case &k : {Case{30, 6, 30, 0}, Case{6, 30, 0, 30}, Case{30, 12, 30, 12}, Case{12, 30, 12, 30}}) {
        // A fresh patcher for each case, so that every one starts with the box at (40, 40) and
        // with nothing selected from the case before.
        jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40)}));
        PatcherComponent *c = shown(p)->canvas;
        Input in(*c->getTopLevelComponent());
        drag(in, c, {60, 50}, {60 + k.dx, 50 + k.dy}, Mods::shiftModifier);
        EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).x, 40 + k.mx) << k.dx << "," << k.dy;
        EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).y, 40 + k.my) << k.dx << "," << k.dy;
    }
}

TEST_F(GestureTest, AMoveCarriesTheCornersOfCordsInsideTheMovedSetOnly) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 140), vbox_json("c", 200, 140)},
                                    {cord_entry("a", 0, "b", 0), cord_entry("a", 1, "c", 0)}));
    PatcherComponent *c = shown(p)->canvas;
    Input in(*c->getTopLevelComponent());
    // The first cord has both ends in the set that will be moved, the second has one end on c,
    // which stays. Only the first may have its corner carried along.
    void *inside = cord_between(p, box(p, "a"), 0, box(p, "b"), 0);
    void *outside = cord_between(p, box(p, "a"), 1, box(p, "c"), 0);
    ASSERT_TRUE(inside && outside);
    atom m[2];
    // Each cord gets one corner: (20, 100) for the inner one and (150, 100) for the outer one. The
    // same two atoms are reused, so the first cord must have been given its values before they are
    // overwritten.
    atom_setfloat(&m[0], 20), atom_setfloat(&m[1], 100);
    object_attr_setvalueof(inside, gensym("midpoints"), 2, m);
    atom_setfloat(&m[0], 150), atom_setfloat(&m[1], 100);
    object_attr_setvalueof(outside, gensym("midpoints"), 2, m);
    // a and b selected by a lasso, then dragged by a.
    drag(in, c, {10, 10}, {100, 170});
    // The lasso's rectangle ends at (100, 170), beyond a and b, whose far corners are (90, 60) and
    // (90, 160), and well short of c at x 200. The checks below mean nothing with another
    // selection, so the test stops here if it differs.
    ASSERT_EQ(c->getSelectedBoxSet().getNumSelected(), 2);
    // A press on a box that is already selected keeps the whole selection and moves it. The step
    // is (30, 10), which takes the inner corner from (20, 100) to (50, 110) and leaves the outer
    // one alone.
    drag(in, c, {60, 50}, {90, 60});
    EXPECT_EQ(midpoints(inside), (std::vector<double>{50, 110}));
    EXPECT_EQ(midpoints(outside), (std::vector<double>{150, 100}));
    EXPECT_EQ(top_undo(p), "Move Objects");
    undo(p);
    // Undo has to bring back the corner as well as the boxes, since both belong to the one step.
    EXPECT_EQ(midpoints(inside), (std::vector<double>{20, 100}));
    EXPECT_DOUBLE_EQ(rect_of(box(p, "b")).x, 40);
}

TEST_F(GestureTest, AltDragDuplicatesOncePerGesture) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40)}));
    PatcherComponent *c = shown(p)->canvas;
    Input in(*c->getTopLevelComponent());
    const long depth = undo_depth(p);
    // The drag has four moves with Alt held throughout. A copy made on each move would leave five
    // boxes; there must be two, the original and one copy 100 units below it, at y 140.
    drag(in, c, {60, 50}, {60, 150}, Mods::altModifier);
    EXPECT_EQ(count_boxes(p), 2);
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).y, 40) << "the original stays";
    // The selection passes from the original to the copy, and that is how the test gets hold of
    // the copy, whose name it does not know.
    ASSERT_EQ(c->getSelectedBoxSet().getNumSelected(), 1);
    auto *copy = static_cast<jbox *>(c->getSelectedBoxSet().items().front()->getModelObject());
    EXPECT_NE(copy, box(p, "a"));
    EXPECT_DOUBLE_EQ(copy->patching_rect.y, 140);
    EXPECT_EQ(undo_depth(p), depth + 1);
    // Making the copy and moving it are one step, so a single undo removes the copy altogether
    // instead of sending it back over the original.
    undo(p);
    EXPECT_EQ(count_boxes(p), 1);
}

// ---- sizing ------------------------------------------------------------------------------------------

TEST_F(GestureTest, TheGripSizesAPlainBoxInWidthOnlyAsOneStep) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40, 50, 20), vbox_json("b", 40, 100, 50, 20),
                                         vbox_json("n", 40, 160, 50, 20)}));
    // Set on the box before the view is shown. It plays no part in the first drag, where a alone
    // is selected, and matters once all three boxes are sized together.
    box(p, "n")->nogrow = 1;
    PatcherComponent *c = shown(p)->canvas;
    Input in(*c->getTopLevelComponent());
    // Grips exist for selected boxes only, so a has to be selected before there is anything to
    // drag by.
    click(in, c, 60, 50);
    const size_t grips = c->numSizingComponents();
    ASSERT_GE(grips, 1u);
    // The grip sits on the bottom-right corner (90, 60).
    drag(in, c, {90, 60}, {120, 80});
    // The grip goes 30 right and 20 down. The width takes its 30, from 50 to 80, and the height
    // ignores the 20, because a plain box follows its text in that direction.
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).width, 80);
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).height, 20);
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).x, 40);
    EXPECT_EQ(top_undo(p), "Resize Object");
    EXPECT_EQ(c->numSizingComponents(), grips) << "the grips are back after the gesture";
    undo(p);
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).width, 50);

    // Several boxes: one step named for several; a nogrow box keeps its size.
    object_method(c->getView(), gensym("selectall"));
    c->selectAllBoxes();
    ASSERT_EQ(c->getSelectedBoxSet().getNumSelected(), 3);
    // Still a's grip, 20 units to the right this time, but the change goes to the whole selection:
    // a and b grow from 50 to 70 and n, marked nogrow, stays at 50. The undo name turns plural
    // with several boxes selected.
    drag(in, c, {90, 60}, {110, 60});
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).width, 70);
    EXPECT_DOUBLE_EQ(rect_of(box(p, "b")).width, 70);
    EXPECT_DOUBLE_EQ(rect_of(box(p, "n")).width, 50);
    EXPECT_EQ(top_undo(p), "Resize Objects");
}

TEST_F(GestureTest, EverySelectedBoxShowsGrowBoxesThatTakeOnlyTheirOwnClicks) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40, 50, 20), vbox_json("b", 140, 40, 50, 20),
                                         vbox_json("c", 40, 100, 50, 20)}));
    PatcherComponent *c = shown(p)->canvas;
    auto &content = *c->getContent();
    // Pixels just outside each box's bottom-right corner, where only its grow box draws.
    auto changed_by_corner = [&](const juce::Image &before, const juce::Image &after, jbox *b) {
        // Looks at 16 pixels, from 1 to 4 to the right of and below the corner, an area the box
        // itself does not cover.
        const rect r = rect_of(b);
        const auto corner = at(c, r.x + r.width, r.y + r.height);
        int changed = 0;
        for (int dx = 1; dx <= 4; dx++)
            for (int dy = 1; dy <= 4; dy++) {
                // These two are the colours of one and the same pixel in the two pictures, not
                // coordinates. The difference must exceed 0.1 in brightness to count, so slight
                // differences in drawing do not pass for a grow box.
                const auto x = before.getPixelAt(corner.x + dx, corner.y + dy);
                const auto y = after.getPixelAt(corner.x + dx, corner.y + dy);
                changed += std::abs(x.getBrightness() - y.getBrightness()) > 0.1f;
            }
        return changed;
    };
    // Taken before anything is selected. It is the baseline both for the grow boxes appearing and,
    // at the end, for their being gone.
    const auto plain = snapshot(content);
    c->selectAllBoxes();
    // Four grow boxes for each of the three selected boxes.
    ASSERT_EQ(c->numSizingComponents(), 12u);
    const auto selected = snapshot(content);
    for (const char *id : {"a", "b", "c"}) EXPECT_GT(changed_by_corner(plain, selected, box(p, id)), 0) << id;

    // Over a grow box the cursor shows the way it sizes; over the box's middle
    // the mouse reaches the box, not the grow boxes' layer.
    Input in(*c->getTopLevelComponent());
    juce::Component *layer = c->getGrowBoxLayer();
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    // (190, 60) is the bottom-right corner of b, which starts at (140, 40) and is 50 by 20.
    // Although this is a corner, the cursor shows left and right only, since a plain box is sized
    // in width alone.
    in.move(content, at(c, 190, 60));
    EXPECT_EQ(mouse.getComponentUnderMouse(), layer);
    EXPECT_TRUE(layer->getMouseCursor() == juce::MouseCursor(juce::MouseCursor::LeftRightResizeCursor));
    // The middle of b. The layer must let the mouse through wherever it has no grow box, or no
    // selected box could be pressed and dragged any more.
    in.move(content, at(c, 165, 50));
    EXPECT_NE(mouse.getComponentUnderMouse(), layer);

    // The grow box of a box other than the latest selected sizes the selection.
    drag(in, c, {190, 60}, {210, 60});
    // The drag is 20 units wide, so all three boxes go from 50 to 70, whichever box the grip
    // belonged to.
    for (const char *id : {"a", "b", "c"}) EXPECT_DOUBLE_EQ(rect_of(box(p, id)).width, 70) << id;
    EXPECT_EQ(top_undo(p), "Resize Objects");
    undo(p);

    // Deselected, the grow boxes are gone from the drawing.
    c->clearSelection();
    EXPECT_EQ(c->numSizingComponents(), 0u);
    const auto cleared = snapshot(content);
    for (const char *id : {"a", "b", "c"}) EXPECT_EQ(changed_by_corner(plain, cleared, box(p, id)), 0) << id;
}

TEST_F(GestureTest, AtItsMinimumWidthADraggedLeftEdgeKeepsTheRightEdge) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40, 50, 20)}));
    PatcherComponent *c = shown(p)->canvas;
    atom a;
    atom_setobj(&a, box(p, "a"));
    // Sizes without the mouse, by handle number. Handle 7 is the left edge, and the box runs from
    // x 40 to 90.
    c->beginSizing(1, &a, 7);
    // Asks for far more than there is: 200 units to the right would carry the left edge to 240,
    // past the right one. The width stops at 10, which puts the left edge at 80 and leaves the
    // right one at 90.
    c->sizeBoxes(200, 0);
    const rect r = rect_of(box(p, "a"));
    EXPECT_DOUBLE_EQ(r.width, 10) << "the smallest width of a box";
    EXPECT_DOUBLE_EQ(r.x + r.width, 90) << "the right edge stays";
    c->endSizing();
    EXPECT_FALSE(c->sizing);
    // 9 is the resting value between gestures; the handles used in these tests lie from 0 to 7.
    EXPECT_EQ(c->sizingHandle, 9);
}

TEST_F(GestureTest, ProportionsFollowTheHandle) {
    // No display is needed here, as the function works on plain numbers. The first four numbers
    // are the edges as the mouse asks for them, the last four the edges after the start proportion
    // of 40 by 20 is applied.
    struct Case {
        int handle;
        double l, t, r, b;       // asked
        double el, et, er, eb;   // kept
    };
    const rect start{0, 0, 40, 20};
    // An edge handle sets its own length and spreads the other evenly about the middle: handle 5
    // asks for height 40, so the width becomes 80 around x 20, from -20 to 60. A corner handle
    // keeps the opposite corner and takes whichever side asks for more: 80 by 30 becomes 80 by 40,
    // and 50 by 60 becomes 120 by 60.
    for (const Case &k : {Case{5, 0, 0, 40, 40, -20, 0, 60, 40}, Case{3, 0, 0, 80, 20, 0, -10, 80, 30},
                          Case{4, 0, 0, 80, 30, 0, 0, 80, 40}, Case{4, 0, 0, 50, 60, 0, 0, 120, 60},
                          Case{0, -40, 0, 40, 20, -40, -20, 40, 20}}) {
        // The function changes the four edges in place, so it gets copies and the row of the table
        // stays as it was.
        double l = k.l, t = k.t, r = k.r, b = k.b;
        PatcherComponent::constrainProportions(k.handle, l, t, r, b, start);
        EXPECT_EQ((std::vector<double>{l, t, r, b}), (std::vector<double>{k.el, k.et, k.er, k.eb})) << k.handle;
    }
}

TEST_F(GestureTest, CtrlInvertsTheSnapping) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40)}));
    t_patcherview *v = shown(p);
    struct Case {
        long grid, objects;
        bool ctrl, egrid, eobjects;
    };
    // With both snaps off, Ctrl turns on snapping to objects but not to the grid. With either one
    // on, Ctrl turns all snapping off. Without Ctrl the two settings pass through unchanged.
    for (const Case &k : {Case{0, 0, false, false, false}, Case{0, 0, true, false, true}, Case{1, 0, true, false, false},
                          Case{0, 1, true, false, false}, Case{1, 1, false, true, true}}) {
        object_attr_setlong(v, gensym("gridsnap"), k.grid);
        object_attr_setlong(v, gensym("snaptoobjects"), k.objects);
        // No event is sent here. The modifiers are put straight into JUCE's shared record of the
        // keys held, which is what the question about snapping goes by.
        juce::ModifierKeys::currentModifiers = k.ctrl ? Mods(Mods::ctrlModifier) : Mods();
        bool grid = false, objects = false;
        v->canvas->getSnapModes(grid, objects);
        EXPECT_EQ(grid, k.egrid) << k.grid << k.objects << k.ctrl;
        EXPECT_EQ(objects, k.eobjects) << k.grid << k.objects << k.ctrl;
    }
    // The record is shared by the whole process, so a Ctrl left in it would invert the snapping in
    // tests that run later.
    juce::ModifierKeys::currentModifiers = Mods();
}

// ---- cords ------------------------------------------------------------------------------------------

TEST_F(GestureTest, ACordDrawnFromAnOutletToAnInletConnectsAsOneStep) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40, 50, 20), vbox_json("b", 40, 140, 50, 20)}));
    PatcherComponent *c = shown(p)->canvas;
    Input in(*c->getTopLevelComponent());
    // Both points are worked out once and used for the whole test, which is sound because neither
    // box moves in it.
    const auto out0 = iolet(box(p, "a"), 0, true), in0 = iolet(box(p, "b"), 0, false);
    // The button is left down over the inlet, so the loose cord, its target and its drawing can be
    // looked at before the cord is connected.
    drag(in, c, out0, in0, 0, false);
    EXPECT_EQ(c->newPatchlines.size(), 1u);
    EXPECT_EQ(c->hoverKind, 2) << "the inlet under the mouse is the target";
    {
        // The loose cord is drawn from the outlet to the mouse.
        const juce::Image shot = snapshot(*c->getContent());
        const auto mid = at(c, (out0.x + in0.x) / 2, (out0.y + in0.y) / 2);
        float darkest = 1;
        // Five pixels side by side are searched for the darkest, since rounding to whole pixels
        // can put the computed middle just beside a thin line.
        for (int dx = -2; dx <= 2; dx++) darkest = std::min(darkest, shot.getPixelAt(mid.x + dx, mid.y).getBrightness());
        EXPECT_LT(darkest, 0.6f) << "against the background of 0.88";
    }
    in.release(*c->getContent(), at(c, in0.x, in0.y));
    EXPECT_TRUE(c->newPatchlines.empty());
    EXPECT_NE(cord_between(p, box(p, "a"), 0, box(p, "b"), 0), nullptr);
    EXPECT_EQ(count_cords(p), 1);
    EXPECT_EQ(top_undo(p), "Connect");
    undo(p);
    EXPECT_EQ(count_cords(p), 0);

    // A click on the outlet leaves the cord following the mouse; a click on
    // the inlet then connects it.
    click(in, c, out0.x, out0.y);
    // The press and release on the outlet must not end the drawing. The cord stays loose with no
    // button held, and the move that follows has to steer it just as a drag does.
    ASSERT_EQ(c->newPatchlines.size(), 1u);
    in.move(*c->getContent(), at(c, in0.x, in0.y));
    EXPECT_EQ(c->hoverKind, 2);
    click(in, c, in0.x, in0.y);
    EXPECT_TRUE(c->newPatchlines.empty());
    EXPECT_EQ(count_cords(p), 1);

    // Released over nothing, a cord is dropped.
    const auto out1 = iolet(box(p, "a"), 1, true);
    // Starts at the second outlet, so a cord made by mistake would be a new one and raise the
    // count above 1.
    drag(in, c, out1, {300, 300});
    EXPECT_TRUE(c->newPatchlines.empty());
    EXPECT_EQ(count_cords(p), 1);
}

TEST_F(GestureTest, TheTargetIsSoughtNearTheMouseOnTheSideItLies) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 200, 200, 50, 20), vbox_json("b", 200, 400, 50, 20),
                                         vbox_json("up", 200, 100, 50, 20)}));
    PatcherComponent *c = shown(p)->canvas;
    // Starts the cord directly, and the mouse positions are then passed in as canvas units. That
    // allows exact distances such as 399.5, which real mouse events in whole pixels could not
    // promise.
    c->startNewPatchline(box(p, "a"), 0, true);
    // Over the source box: the box is highlighted.
    c->findConnectionTarget(220, 210);
    // Kind 1 means a whole box is the target, kind 2 an inlet or outlet on one.
    EXPECT_EQ(c->hoverKind, 1);
    EXPECT_EQ(c->hoverTarget, c->findBoxComponent(box(p, "a")));
    // b's rectangle starts at (200, 400): within 100 units in x and y it is found.
    struct Case {
        double x, y;
        bool found;
    };
    // Distances count from b's nearest side. At y 301 the mouse is 99 above its top at 400 and at
    // 299 it is 101 above. At x 349 it is 99 beyond the right edge at 250 and at 351 it is 101
    // beyond.
    for (const Case &k : {Case{230, 301, true}, Case{230, 299, false}, Case{349, 410, true}, Case{351, 410, false}}) {
        c->findConnectionTarget(k.x, k.y);
        EXPECT_EQ(c->hoverKind == 2 && c->hoverTarget == c->findBoxComponent(box(p, "b")), k.found) << k.x << "," << k.y;
    }
    // Segmented drawing needs the mouse within 1 unit.
    c->segmentedCordDrag = true;
    // 398 is 2 units above b and too far in this mode, though the ordinary search would take it;
    // 399.5 is half a unit away and close enough.
    c->findConnectionTarget(230, 398);
    EXPECT_NE(c->hoverKind, 2);
    c->findConnectionTarget(230, 399.5);
    EXPECT_EQ(c->hoverKind, 2);
    c->segmentedCordDrag = false;
    // Below the source box, a box above it is never the target, however near.
    c->findConnectionTarget(225, 225);
    EXPECT_NE(c->hoverTarget, c->findBoxComponent(box(p, "up")));
    // Now the mouse is above the source box, whose top is at 200. The box named up ends at y 120,
    // 70 units away and within reach, so it becomes the target.
    c->findConnectionTarget(225, 190);
    EXPECT_EQ(c->hoverTarget, c->findBoxComponent(box(p, "up")));
    c->abandonNewPatchlines(true);
    EXPECT_TRUE(c->newPatchlines.empty());
}

TEST_F(GestureTest, AFlickedCordAimsAtTheBoxesAheadOfTheMouse) {
    NEED_DISPLAY();
    // From a's outlet; l's inlet lies nearer the end point than r's.
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("l", 100, 150), vbox_json("r", 260, 150)}));
    PatcherComponent *c = shown(p)->canvas;
    Input in(*c->getTopLevelComponent());
    struct Case {
        std::vector<double> xs;  // the mouse's path along y = 140, ending at 170
        const char *target;
    };
    // The mouse ends at x 170 in each case, 20 units from l, which ends at 150, and 90 from r,
    // which starts at 260. A single move has no direction, so the nearer l wins. Moving right in
    // steps of 10 makes r the target despite the distance, and moving left points at l again.
    for (const Case &k : {Case{{170}, "l"}, Case{{120, 130, 140, 150, 160, 170}, "r"},
                          Case{{220, 210, 200, 190, 180, 170}, "l"}}) {
        c->startNewPatchline(box(p, "a"), 0, true);
        // The direction comes from recent mouse positions. Without this the path of the case
        // before would be read as part of the present one.
        c->clearMouseHistory();
        for (double x : k.xs) in.move(*c->getContent(), at(c, x, 140));
        EXPECT_EQ(c->hoverKind, 2) << k.target;
        EXPECT_EQ(c->hoverTarget, c->findBoxComponent(box(p, k.target))) << k.xs.size();
        // Drops the loose cord so that the next case starts with just one.
        c->abandonNewPatchlines(true);
    }
}

TEST_F(GestureTest, PressesOnCords) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40, 50, 20), vbox_json("b", 40, 240, 50, 20)},
                                    {cord_entry("a", 0, "b", 0)}));
    PatcherComponent *c = shown(p)->canvas;
    Input in(*c->getTopLevelComponent());
    void *cord = jpatcher_get_firstline(p);
    // Corners at (150, 100), (150, 150) and (45, 150): segment 3 runs from
    // the second corner to the third.
    atom m[6];
    for (int i = 0; i < 6; i++) atom_setfloat(&m[i], std::vector<double>{150, 100, 150, 150, 45, 150}[size_t(i)]);
    object_attr_setvalueof(cord, gensym("midpoints"), 6, m);
    // The corners were set on the cord itself. The canvas is told and its cord components are
    // refreshed before the first press, so that the press at (100, 150) meets the cord where it
    // now runs.
    c->patchlineChanged(cord);
    for (auto &pc : c->getAllPatchlineComponents()) pc->refresh();
    // A Shift-click adds the cord without dragging a segment; its release keeps it.
    in.press(*c->getContent(), at(c, 100, 150), held(Mods::shiftModifier));
    EXPECT_EQ(c->segmentDragCord, nullptr);
    in.release(*c->getContent(), at(c, 100, 150), Mods(Mods::shiftModifier));
    // The cord is selected by the press and must still be so after the release, which could
    // otherwise be taken as a second toggle.
    EXPECT_EQ(c->getSelectedPatchlineSet().getNumSelected(), 1);
    // Ctrl on segment 3 takes its corner out, one undo step.
    const long depth = undo_depth(p);
    click(in, c, 100, 150, Mods::ctrlModifier);
    // This counts corners, not numbers: the six values set above are three corners, and taking one
    // out leaves two.
    EXPECT_EQ(jpatchline_get_nummidpoints(cord), 2);
    EXPECT_EQ(undo_depth(p), depth + 1);
    undo(p);
    EXPECT_EQ(jpatchline_get_nummidpoints(cord), 3);
}

// ---- the empty canvas ----------------------------------------------------------------------------------

TEST_F(GestureTest, ADoubleClickOnTheEmptyCanvasMakesAnObjectBoxAtTheGrid) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    Input in(*c->getTopLevelComponent());
    // Without the grid the box would be placed where the mouse is, and the rounding checked below
    // would not happen.
    object_attr_setlong(v, gensym("gridsnap"), 1);
    in.double_click(*c->getContent(), at(c, 127, 203));
    ASSERT_EQ(count_boxes(p), 2);
    jbox *made = nullptr;
    for (void *o = jpatcher_get_firstobject(p); o; o = jbox_get_nextobject(o))
        if (o != box(p, "a")) made = static_cast<jbox *>(o);
    ASSERT_NE(made, nullptr);
    // Grid 15: 127 goes to the nearest line, 120, and 203 to 210.
    EXPECT_DOUBLE_EQ(made->patching_rect.x, 120);
    EXPECT_DOUBLE_EQ(made->patching_rect.y, 210);
    // A box made by a double-click is open for typing, so the editing is ended before the test is
    // over.
    c->endEditing();
}

// What a new user does first: a double-click on the empty canvas, a class
// name typed, Return. The box must show what is typed while it is typed, be
// wide enough for it, and hold the object afterwards.
struct ticker {
    // The header has to come first, as the object system reads it through a plain pointer to the
    // object. Nothing more is needed, since the test asks only which class was made.
    object_header header;
};
// The arguments are accepted and ignored; the 100 typed below is there for the text on screen. The
// signature has to match the gimme type the class is registered with.
void *ticker_new(symbol *, long, atom *) { return object_alloc(class_findbyname(gensym("box"), gensym("ticker"))); }

TEST_F(GestureTest, ADoubleClickedBoxShowsWhatIsTypedAndMakesTheObject) {
    NEED_DISPLAY();
    // Classes stay registered for as long as the process lives, so a repeat of the test in the
    // same run must not register the class a second time.
    if (!class_findbyname(gensym("box"), gensym("ticker"))) {
        class_record *k = class_new("ticker", as_method(&ticker_new), nullptr, long(sizeof(ticker)), nullptr, atomtype_gimme, 0);
        class_register(gensym("box"), k);
    }
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    Input in(*c->getTopLevelComponent());
    in.double_click(*c->getContent(), at(c, 100, 100));
    ASSERT_EQ(count_boxes(p), 1);
    auto *made = static_cast<jbox *>(jpatcher_get_firstobject(p));
    BoxComponent *bc = c->findBoxComponent(made);
    ASSERT_TRUE(bc && bc->isEditingText());
    EXPECT_GE(made->patching_rect.width, 30) << "an empty new box still has room to type in";
    EXPECT_GE(made->patching_rect.height, 15);
    EXPECT_GE(bc->getWidth(), 30);
    for (char ch : std::string("ticker 100")) {
        // A letter's key code is its upper-case form, with the character typed passed separately.
        // For t that gives code T and text t. Digits are unchanged by the conversion, and the
        // space has a code of its own.
        const int code = ch == ' ' ? juce::KeyPress::spaceKey : juce::CharacterFunctions::toUpperCase(juce::juce_wchar(ch));
        press_key(v, juce::KeyPress(code, 0, juce::juce_wchar(ch)));
    }
    // Reads the text back from the drawn box while it is still being edited, so text that is
    // stored but not shown, or cut off by a narrow box, fails here.
    const std::string read = ocr(*bc);
    EXPECT_TRUE(ocr_contains(read, "ticker 100")) << read;
    press_key(v, juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_EQ(count_boxes(p), 1);
    // Fetched afresh after Return, so that the checks do not rest on the pointer taken while the
    // box was still empty.
    made = static_cast<jbox *>(jpatcher_get_firstobject(p));
    ASSERT_NE(jbox_get_object(made), nullptr);
    EXPECT_STREQ(object_classname(jbox_get_object(made))->name, "ticker");
    EXPECT_GE(made->patching_rect.width, 50);
}

TEST_F(GestureTest, AShiftCtrlDragPansTheViewLockedOrNot) {
    NEED_DISPLAY();
    // A box far away makes the canvas larger than the window.
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("far", 3000, 3000)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    Input in(*c->getTopLevelComponent());
    auto *vp = c->getViewport();
    // Run for both states, because the locked and the unlocked view treat other mouse gestures
    // differently and this one must work in both.
    for (long locked : {0L, 1L}) {
        object_attr_setlong(v, gensym("locked"), locked);
        // Begins away from the edges, so there is room to scroll and the result is not cut short
        // by the end of the canvas.
        vp->setPositionOrTarget(500, 500);
        const auto start = vp->getViewPosition();
        const long depth = undo_depth(p);
        auto &content = *c->getContent();
        const auto from = content.getLocalPoint(vp, juce::Point<int>(300, 300));
        const Mods keys(Mods::shiftModifier | Mods::ctrlModifier);
        in.press(content, from, held(keys.getRawFlags()));
        // The content moves under the mouse: each step is aimed at the same screen points.
        in.move(*vp, {280, 290}, held(keys.getRawFlags()));
        // From (300, 300) to (260, 270) the mouse goes 40 left and 30 up. The content is pulled
        // along, so the view's position grows by (40, 30).
        in.move(*vp, {260, 270}, held(keys.getRawFlags()));
        in.release(*vp, {260, 270}, keys);
        EXPECT_EQ(vp->getViewPosition(), start + juce::Point<int>(40, 30)) << "locked " << locked;
        EXPECT_FALSE(c->inMouseGesture);
        EXPECT_FALSE(c->lassoActive);
        EXPECT_EQ(undo_depth(p), depth) << "panning is no edit";
    }
}

TEST_F(GestureTest, APinchZoomsAboutTheMouse) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("far", 3000, 3000)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    auto *top = c->getTopLevelComponent();
    // Puts the interface on a clock that the test advances by hand. Whether two pinches belong to
    // one gesture depends on the time between them, which must not vary with the speed of the
    // machine.
    kiv::ui::test_clock(true);
    auto pinch = [&](double x, double y, float factor) {
        const auto q = top->getLocalPoint(c->getContent(), at(c, x, y)).toFloat();
        top->getPeer()->handleMagnifyGesture(juce::MouseInputSource::InputSourceType::mouse, q,
                                             juce::Time::currentTimeMillis(), factor);
    };
    // Notes where canvas point (100, 80) lies on the screen, so that it can be compared after the
    // zoom has changed both the transform and the scroll position.
    const auto screenBefore = c->getCanvasComponent()->localPointToGlobal(c->getTransform()->canvasToCanvasComponent(100, 80));
    pinch(100, 80, 1.5f);
    pinch(100, 80, 1.5f);  // one gesture: the factors multiply
    EXPECT_NEAR(c->getZoom(), 2.25, 1e-6);
    EXPECT_NEAR(object_attr_getfloat(v, gensym("zoomfactor")), 2.25, 1e-6);
    const auto screenAfter = c->getCanvasComponent()->localPointToGlobal(c->getTransform()->canvasToCanvasComponent(100, 80));
    // Two pixels are allowed because positions on screen are whole numbers, and rounding enters
    // both at the scroll and at the conversion.
    EXPECT_LE(screenAfter.getDistanceFrom(screenBefore), 2) << "the point under the mouse stays there";
    // After a pause a new gesture starts from the zoom shown.
    object_attr_setfloat(v, gensym("zoomfactor"), 1.0);
    kiv::ui::advance(1600);
    // The new gesture starts from 1.0 and gives 0.5. Had the earlier one gone on, its 2.25 would
    // have been multiplied to 1.125.
    pinch(100, 80, 0.5f);
    EXPECT_NEAR(c->getZoom(), 0.5, 1e-6);
    // A locked view does not zoom.
    object_attr_setlong(v, gensym("locked"), 1);
    kiv::ui::advance(1600);
    pinch(100, 80, 2.0f);
    EXPECT_NEAR(c->getZoom(), 0.5, 1e-6);
    // The clock is shared, so real time is switched back on for the tests that follow.
    kiv::ui::test_clock(false);
}

TEST_F(GestureTest, TheWindowSizeFrameDragsItsEdgesButNeverBelowFiveUnits) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    Input in(*c->getTopLevelComponent());
    atom r[4];
    atom_setfloat(&r[0], 0), atom_setfloat(&r[1], 0), atom_setfloat(&r[2], 300), atom_setfloat(&r[3], 200);
    object_attr_setvalueof(p, gensym("openrect"), 4, r);
    // Reads the rectangle anew at each call, as four numbers. The atoms are allocated by the
    // attribute call and freed here.
    auto openrect = [&] {
        long n = 0;
        atom *av = nullptr;
        object_attr_getvalueof(p, gensym("openrect"), &n, &av);
        std::vector<double> out;
        for (long i = 0; i < n; i++) out.push_back(atom_getfloat(&av[i]));
        if (av) sysmem_freeptr(av);
        return out;
    };
    // Starts on the right edge, halfway down. The 40 units across change the width from 300 to
    // 340, and the 30 units down are ignored because the press was not on the bottom edge.
    drag(in, c, {300, 100}, {340, 130});
    EXPECT_EQ(openrect(), (std::vector<double>{0, 0, 340, 200})) << "the width edge alone";
    EXPECT_EQ(undo_depth(p) > 0, true);
    undo(p);
    EXPECT_EQ(openrect(), (std::vector<double>{0, 0, 300, 200}));
    // Taken by the corner, both edges follow the mouse. Its end point would make both sizes
    // negative, so each stops at 5.
    drag(in, c, {300, 200}, {-100, -100});
    EXPECT_EQ(openrect(), (std::vector<double>{0, 0, 5, 5})) << "both edges, held at 5 units";
}

// ---- taking a box out of a chain ------------------------------------------------------------------------

TEST_F(GestureTest, ExtractingABoxJoinsWhatFedItToWhatItFed) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("s1", 40, 40), vbox_json("s2", 140, 40), vbox_json("m", 40, 140),
                                         vbox_json("d1", 40, 240), vbox_json("d2", 140, 240), vbox_json("d3", 240, 240)},
                                    {cord_entry("s1", 0, "m", 0), cord_entry("s2", 1, "m", 0), cord_entry("m", 0, "d1", 0),
                                     cord_entry("m", 0, "d2", 0), cord_entry("m", 0, "d3", 0)}));
    PatcherComponent *c = shown(p)->canvas;
    BoxComponent *m = c->findBoxComponent(box(p, "m"));
    // Colours of the incoming cords go with the cords they continue.
    jrgba red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    // Each source's cord gets its own colour, which makes it possible to tell afterwards which
    // incoming cord a new one continues.
    jpatchline_set_color(cord_between(p, box(p, "s1"), 0, box(p, "m"), 0), &red);
    jpatchline_set_color(cord_between(p, box(p, "s2"), 1, box(p, "m"), 0), &blue);
    ASSERT_TRUE(c->canExtractBox(m));
    c->extractBox(m);
    // Two sources times three destinations give six cords. The five that ran to and from m must be
    // gone, or the count would be higher.
    EXPECT_EQ(count_cords(p), 6);
    for (const char *d : {"d1", "d2", "d3"}) {
        jrgba got{};
        void *l1 = cord_between(p, box(p, "s1"), 0, box(p, d), 0);
        void *l2 = cord_between(p, box(p, "s2"), 1, box(p, d), 0);
        ASSERT_TRUE(l1 && l2) << d;
        jpatchline_get_color(l1, &got);
        EXPECT_EQ(got.red, 1) << d;
        jpatchline_get_color(l2, &got);
        EXPECT_EQ(got.blue, 1) << d;
    }
    EXPECT_FALSE(c->canExtractBox(m)) << "nothing left to take it out of";
}

TEST_F(GestureTest, WhichBoxesCanBeExtracted) {
    NEED_DISPLAY();
    struct Case {
        const char *name;
        std::vector<std::string> cords;
        bool can;
    };
    // A box can be taken out only if something feeds it and something hangs on its first outlet.
    // In the last case m has both neighbours, but the outgoing cord leaves the second outlet, so
    // there is nothing to join.
    const std::vector<Case> cases = {
        {"chain", {cord_entry("s", 0, "m", 0), cord_entry("m", 0, "d", 0)}, true},
        {"no outgoing", {cord_entry("s", 0, "m", 0)}, false},
        {"no incoming", {cord_entry("m", 0, "d", 0)}, false},
        {"from the second outlet", {cord_entry("s", 0, "m", 0), cord_entry("m", 1, "d", 0)}, false},
    };
    for (const Case &k : cases) {
        jpatcher *p = load(patcher_text("", {vbox_json("s", 40, 40), vbox_json("m", 40, 140), vbox_json("d", 40, 240)}, k.cords));
        PatcherComponent *c = shown(p)->canvas;
        EXPECT_EQ(c->canExtractBox(c->findBoxComponent(box(p, "m"))), k.can) << k.name;
    }
}

TEST_F(GestureTest, ExtractionKeepsAnExistingCordAndJoinsTheCorners) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("s", 40, 40), vbox_json("m", 40, 140), vbox_json("d", 40, 240)},
                                    {cord_entry("s", 0, "m", 0), cord_entry("m", 0, "d", 0)}));
    PatcherComponent *c = shown(p)->canvas;
    atom m[2];
    atom_setfloat(&m[0], 10), atom_setfloat(&m[1], 20);
    object_attr_setvalueof(cord_between(p, box(p, "s"), 0, box(p, "m"), 0), gensym("midpoints"), 2, m);
    atom_setfloat(&m[0], 30), atom_setfloat(&m[1], 40);
    object_attr_setvalueof(cord_between(p, box(p, "m"), 0, box(p, "d"), 0), gensym("midpoints"), 2, m);
    c->extractBox(c->findBoxComponent(box(p, "m")));
    void *joined = cord_between(p, box(p, "s"), 0, box(p, "d"), 0);
    ASSERT_NE(joined, nullptr);
    // The corners of the incoming cord come first and those of the outgoing one after them, which
    // keeps the path running from s to d. The place where m was adds no corner.
    EXPECT_EQ(midpoints(joined), (std::vector<double>{10, 20, 30, 40}));
    EXPECT_EQ(count_cords(p), 1);

    // A direct cord already there: no second one, the old cords go.
    jpatcher *q = load(patcher_text("", {vbox_json("s", 40, 40), vbox_json("m", 40, 140), vbox_json("d", 40, 240)},
                                    {cord_entry("s", 0, "m", 0), cord_entry("m", 0, "d", 0), cord_entry("s", 0, "d", 0)}));
    PatcherComponent *cq = shown(q)->canvas;
    jrgba green{0, 1, 0, 1};
    jpatchline_set_color(cord_between(q, box(q, "s"), 0, box(q, "m"), 0), &green);
    cq->extractBox(cq->findBoxComponent(box(q, "m")));
    // Three cords become one: the two through m go and the direct one is not doubled. It does take
    // on the green of the incoming cord, as a newly made one would.
    EXPECT_EQ(count_cords(q), 1);
    jrgba got{};
    jpatchline_get_color(cord_between(q, box(q, "s"), 0, box(q, "d"), 0), &got);
    EXPECT_EQ(got.green, 1);
}

TEST_F(GestureTest, ShiftDraggingAChainedBoxExtractsItAsOneStep) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("s", 40, 40), vbox_json("m", 40, 140), vbox_json("d", 40, 240)},
                                    {cord_entry("s", 0, "m", 0), cord_entry("m", 0, "d", 0)}));
    PatcherComponent *c = shown(p)->canvas;
    Input in(*c->getTopLevelComponent());
    // Done before the depth is noted, so whatever the click changes is not counted as part of the
    // drag.
    click(in, c, 60, 150);
    const long depth = undo_depth(p);
    // The path is exactly level, so Shift's holding of an axis changes nothing and the box goes
    // the full 200 units, from 40 to 240. Joining the neighbours and moving the box share one
    // step, and the single undo below has to restore both.
    drag(in, c, {60, 150}, {260, 150}, Mods::shiftModifier);
    EXPECT_NE(cord_between(p, box(p, "s"), 0, box(p, "d"), 0), nullptr);
    EXPECT_EQ(count_cords(p), 1);
    EXPECT_DOUBLE_EQ(rect_of(box(p, "m")).x, 240);
    EXPECT_EQ(undo_depth(p), depth + 1);
    EXPECT_EQ(top_undo(p), "Extract Object");
    undo(p);
    EXPECT_EQ(count_cords(p), 2);
    EXPECT_DOUBLE_EQ(rect_of(box(p, "m")).x, 40);
}

TEST_F(GestureTest, ShiftDeleteOfAChainedBoxJoinsItsNeighboursAsOneStep) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("s", 40, 40), vbox_json("m", 40, 140), vbox_json("d", 40, 240)},
                                    {cord_entry("s", 0, "m", 0), cord_entry("m", 0, "d", 0)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    // Selected directly, without a click, so the key press is the only thing that can add an undo
    // step.
    c->getSelectedBoxSet().selectOnly(c->findBoxComponent(box(p, "m")));
    const long depth = undo_depth(p);
    EXPECT_TRUE(press_key(v, juce::KeyPress(juce::KeyPress::deleteKey, Mods(Mods::shiftModifier), 0)));
    // Here the box is deleted, unlike in the drag, where it lives on beside the chain. Looking it
    // up by its id finds nothing until the undo brings it back.
    EXPECT_EQ(box(p, "m"), nullptr);
    EXPECT_NE(cord_between(p, box(p, "s"), 0, box(p, "d"), 0), nullptr);
    EXPECT_EQ(undo_depth(p), depth + 1);
    EXPECT_EQ(top_undo(p), "Extract");
    undo(p);
    EXPECT_NE(box(p, "m"), nullptr);
    EXPECT_EQ(count_cords(p), 2);
}

// ---- keys -----------------------------------------------------------------------------------------------


TEST_F(GestureTest, ArrowsNudgeTheSelectionByAUnitOrTheGridStep) {
    NEED_DISPLAY();
    struct Case {
        long gridsnap;
        bool shift;
        int key;
        double dx, dy;
    };
    // Shift swaps the two step sizes: with the grid off an arrow moves 1 unit and 15 with Shift,
    // with the grid on 15 and 1. It is a step and not a snap: from 40 the box goes left to 25,
    // which is no multiple of 15.
    for (const Case &k : {Case{0, false, juce::KeyPress::rightKey, 1, 0}, Case{0, true, juce::KeyPress::downKey, 0, 15},
                          Case{1, false, juce::KeyPress::leftKey, -15, 0}, Case{1, true, juce::KeyPress::upKey, 0, -1}}) {
        jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40)}));
        t_patcherview *v = shown(p);
        object_attr_setlong(v, gensym("gridsnap"), k.gridsnap);
        v->canvas->selectAllBoxes();
        const long depth = undo_depth(p);
        EXPECT_TRUE(press_key(v, juce::KeyPress(k.key, k.shift ? Mods(Mods::shiftModifier) : Mods(), 0)));
        EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).x, 40 + k.dx) << k.gridsnap << k.shift;
        EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).y, 40 + k.dy) << k.gridsnap << k.shift;
        EXPECT_EQ(undo_depth(p), depth + 1);
        // A key has no release to close its undo transaction, so the nudge must close it itself.
        // Left open, it would swallow the next edit into the same step.
        EXPECT_FALSE(v->canvas->gestureTransactionOpen);
    }
}

TEST_F(GestureTest, KeysWhileACordIsDrawnAreTheCordsOnly) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 140)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    // Both boxes are selected on purpose: if Delete reached the ordinary key handling, there would
    // be something for it to delete.
    c->selectAllBoxes();
    c->startNewPatchline(box(p, "a"), 0, true);
    // Delete is swallowed: the boxes stay and the cord is still drawn.
    EXPECT_TRUE(press_key(v, juce::KeyPress(juce::KeyPress::deleteKey)));
    EXPECT_EQ(count_boxes(p), 2);
    EXPECT_EQ(c->newPatchlines.size(), 1u);
    EXPECT_FALSE(press_key(v, juce::KeyPress('Z', Mods(), 'z'))) << "undo and hide keys go on";
    EXPECT_TRUE(press_key(v, juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_TRUE(c->newPatchlines.empty());
}

TEST_F(GestureTest, UnusedKeysAndArrowsThatDoNotScroll) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 140, 40)}));
    t_patcherview *v = shown(p);
    // Delete with nothing selected is not used.
    EXPECT_FALSE(press_key(v, juce::KeyPress(juce::KeyPress::deleteKey)));
    // Ctrl+arrow walks to the nearest box that way.
    v->canvas->getSelectedBoxSet().selectOnly(v->canvas->findBoxComponent(box(p, "a")));
    // a and b stand on the same line, b 100 units to the right. The walk replaces the selection
    // instead of adding to it, so one box is selected afterwards.
    EXPECT_TRUE(press_key(v, juce::KeyPress(juce::KeyPress::rightKey, Mods(Mods::ctrlModifier), 0)));
    EXPECT_TRUE(v->canvas->getSelectedBoxSet().isSelected(v->canvas->findBoxComponent(box(p, "b"))));
    EXPECT_EQ(v->canvas->getSelectedBoxSet().getNumSelected(), 1);
    // A locked view with arrowkeysscrollpatcher 0 answers a plain arrow.
    object_attr_setlong(v, gensym("locked"), 1);
    // The setting belongs to the application's global object. If that object is not bound to its
    // symbol in this run, the last check is left out.
    void *kiv = gensym("kiv")->thing;
    if (kiv && object_is_valid(kiv)) {
        object_attr_setlong(kiv, gensym("arrowkeysscrollpatcher"), 0);
        EXPECT_TRUE(press_key(v, juce::KeyPress(juce::KeyPress::downKey)));
    }
}

TEST_F(GestureTest, ASingleKeyCommandPlacesItsBoxAtTheMouseAsOneStep) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    Input in(*c->getTopLevelComponent());
    object_attr_setlong(v, gensym("gridsnap"), 1);
    atom def[4];
    // Reads as: key n, in the patcher, sends insertobj with newobj as its argument.
    atom_setsym(&def[0], gensym("n"));
    atom_setsym(&def[1], gensym("patcher"));
    atom_setsym(&def[2], gensym("insertobj"));
    atom_setsym(&def[3], gensym("newobj"));
    // What the global object's "definecommand" does.
    using define_fn = void *(*)(void *, symbol *, long, atom *);
    // The handler is looked up by name and comes back without its type, so it is cast to the
    // signature it is called with.
    reinterpret_cast<define_fn>(kiv::keycommands_handler("definecommand"))(nullptr, gensym("definecommand"), 4, def);
    // Empties the canvas's record of held keys, so that the presses below count as new ones even
    // if an earlier test left a key down.
    kiv::views::canvas_keys_release_all();
    // Only moves the mouse. A key press carries no position, so the box goes where the canvas last
    // saw the pointer.
    in.move(*c->getContent(), at(c, 127, 203));
    const long depth = undo_depth(p);
    // Shift+N finds no command of its own and takes the lower-case one.
    EXPECT_TRUE(press_key(v, juce::KeyPress('N', Mods(Mods::shiftModifier), 'N')));
    ASSERT_EQ(count_boxes(p), 2);
    jbox *made = nullptr;
    for (void *o = jpatcher_get_firstobject(p); o; o = jbox_get_nextobject(o))
        if (o != box(p, "a")) made = static_cast<jbox *>(o);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(object_classname(made)->name, "newobj");
    // Grid 15: (127, 203) goes to (120, 210).
    EXPECT_DOUBLE_EQ(made->patching_rect.x, 120);
    EXPECT_DOUBLE_EQ(made->patching_rect.y, 210);
    EXPECT_EQ(c->getEditingBox(), c->findBoxComponent(made)) << "the new box opens for typing";
    EXPECT_EQ(undo_depth(p), depth + 1);
    c->endEditing();
    // A box selected: typing does not edit it (the preference is off) and the command still runs.
    kiv::views::canvas_keys_release_all();
    kiv::os::keyboard_reset();
    // With a box selected, the same letter could also mean typing into it. The command has to win
    // as long as the preference is off.
    c->getSelectedBoxSet().selectOnly(c->findBoxComponent(box(p, "a")));
    in.move(*c->getContent(), at(c, 300, 300));
    EXPECT_TRUE(press_key(v, juce::KeyPress('n', Mods(), 'n')));
    EXPECT_EQ(count_boxes(p), 3);
    c->endEditing();
    // A held key repeating places nothing more.
    EXPECT_FALSE(press_key(v, juce::KeyPress('n', Mods(), 'n')));
    EXPECT_EQ(count_boxes(p), 3);
    kiv::views::canvas_keys_release_all();
    kiv::os::keyboard_reset();
    // A pointer that jumps into the window from another one brings the canvas
    // only its coming in, with no move: that place is where the next box goes.
    {
        auto &content = *c->getContent();
        const juce::Point<float> in_at = at(c, 210, 120).toFloat();
        const juce::Time now = juce::Time::getCurrentTime();
        // Built by hand and given straight to the component: no button, no clicks, and the
        // position in the content's own coordinates. Sending it through the window would bring a
        // move as well, which is the very thing this case must do without.
        juce::MouseEvent enter(juce::Desktop::getInstance().getMainMouseSource(), in_at, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                               0.0f, &content, &content, now, in_at, now, 0, false);
        content.mouseEnter(enter);
    }
    EXPECT_TRUE(press_key(v, juce::KeyPress('n', Mods(), 'n')));
    ASSERT_EQ(count_boxes(p), 4);
    bool placed = false;
    for (void *o = jpatcher_get_firstobject(p); o; o = jbox_get_nextobject(o)) {
        const auto *b = static_cast<jbox *>(o);
        // With four boxes present, it is enough that one lies exactly there. Both 210 and 120 are
        // multiples of 15, so the grid, which is still on, does not shift the box.
        placed = placed || (b->patching_rect.x == 210 && b->patching_rect.y == 120);
    }
    EXPECT_TRUE(placed) << "the box did not go where the pointer came in";
    c->endEditing();
    kiv::views::canvas_keys_release_all();
    kiv::os::keyboard_reset();
}

TEST_F(GestureTest, InsertobjMakesABoxWithItsAttributesAsOneStep) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = shown(p);
    const long depth = undo_depth(p);
    atom args[3];
    atom_setsym(&args[0], gensym("newobj"));
    atom_setsym(&args[1], gensym("@text"));
    atom_setsym(&args[2], gensym("vbox"));
    jgraphics_point where{65, 75};
    // The number of atoms travels as a pointer-sized argument because the call goes through an
    // untyped message. The first atom is the class, and the other two are an attribute and its
    // value. The grid was not turned on, so the box lands exactly at (65, 75).
    object_method(v, gensym("insertobj"), reinterpret_cast<void *>(intptr_t(3)), args, &where);
    ASSERT_EQ(count_boxes(p), 1);
    auto *made = static_cast<jbox *>(jpatcher_get_firstobject(p));
    EXPECT_DOUBLE_EQ(made->patching_rect.x, 65);
    EXPECT_DOUBLE_EQ(made->patching_rect.y, 75);
    EXPECT_EQ(v->canvas->getEditingBox(), nullptr) << "a box with its text does not open for typing";
    EXPECT_EQ(undo_depth(p), depth + 1);
    // Nothing is made without a class.
    object_method(v, gensym("insertobj"), reinterpret_cast<void *>(intptr_t(0)), args, &where);
    EXPECT_EQ(count_boxes(p), 1);
}

TEST_F(GestureTest, TypingEditsTheSelectedBoxWhenThePreferenceIsOn) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    jbox *n = static_cast<jbox *>(patcherview_newobjectat(v, 100, 100));
    ASSERT_NE(n, nullptr);
    // Starts from a box that is not being edited, so that an open editor in the loop can only have
    // come from the key.
    c->endEditing();
    BoxComponent *bc = c->findBoxComponent(n);
    kiv::views::canvas_keys_release_all();
    kiv::os::keyboard_reset();
    struct Case {
        char pref;
        Mods mods;
        bool edits;
    };
    // Preference off: no editing. On but with Alt held: none either, as that is a shortcut and not
    // typing. On with a plain letter: the box opens.
    for (const Case &k : {Case{0, Mods(), false}, Case{1, Mods(Mods::altModifier), false}, Case{1, Mods(), true}}) {
        app_options().autoboxedit_patching = k.pref;
        c->getSelectedBoxSet().selectOnly(bc);
        press_key(v, juce::KeyPress('q', k.mods, 'q'));
        kiv::views::canvas_keys_release_all();
        kiv::os::keyboard_reset();
        EXPECT_EQ(c->getEditingBox() == bc, k.edits) << int(k.pref) << k.mods.getRawFlags();
        // Opening the box for typing takes it out of the selection, which is why it is selected
        // again at the start of each round.
        EXPECT_EQ(c->getSelectedBoxSet().getNumSelected(), k.edits ? 0 : 1);
        c->endEditing();
    }
    // The options belong to the whole application, so the preference is put back to off for later
    // tests.
    app_options().autoboxedit_patching = 0;
}

TEST_F(GestureTest, TheKeyDelegateHearsWhatTheCanvasLeaves) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40)}));
    t_patcherview *v = shown(p);
    void *delegate = new_client();
    made.push_back(delegate);
    object_attr_setobj(v, gensym("keydelegate"), delegate);
    kiv::views::canvas_keys_release_all();
    kiv::os::keyboard_reset();
    client_notes().clear();
    // A key the canvas does not use: the delegate takes it.
    EXPECT_TRUE(press_key(v, juce::KeyPress('w', Mods(), 'w')));
    // One note, from this view, with the character in y. The client used as delegate takes w and
    // leaves u, which covers both answers the canvas may get from it.
    ASSERT_EQ(client_notes().size(), 1u);
    EXPECT_EQ(client_notes()[0].msg, "key");
    EXPECT_EQ(client_notes()[0].view, v);
    EXPECT_EQ(client_notes()[0].y, 'w');
    // One it leaves goes on unused.
    EXPECT_FALSE(press_key(v, juce::KeyPress('u', Mods(), 'u')));
    // F1 is the canvas's (help): the delegate does not hear it.
    client_notes().clear();
    EXPECT_TRUE(press_key(v, juce::KeyPress(juce::KeyPress::F1Key)));
    EXPECT_TRUE(client_notes().empty());
    // A nudge is the canvas's too.
    v->canvas->selectAllBoxes();
    EXPECT_TRUE(press_key(v, juce::KeyPress(juce::KeyPress::rightKey)));
    EXPECT_TRUE(client_notes().empty());
    // A locked view gives every key to the delegate.
    object_attr_setlong(v, gensym("locked"), 1);
    // The same key that nudged the box a moment ago now goes to the delegate, since a locked view
    // has no use of its own for it.
    EXPECT_TRUE(press_key(v, juce::KeyPress(juce::KeyPress::rightKey)));
    EXPECT_EQ(client_notes().size(), 1u);
    // Taken off again so that the view does not go on pointing at a client that belongs to this
    // test.
    object_attr_setobj(v, gensym("keydelegate"), nullptr);
    kiv::views::canvas_keys_release_all();
    kiv::os::keyboard_reset();
}

TEST_F(GestureTest, MappingModeKeysWalkTheMappableBoxes) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 200, 40), vbox_json("b", 40, 40), vbox_json("c", 40, 140),
                                         vbox_json("x", 100, 100)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    v->ismappingenabled = 1;
    // No mappable box: Tab changes nothing and is still taken.
    EXPECT_TRUE(press_key(v, juce::KeyPress(juce::KeyPress::tabKey)));
    EXPECT_EQ(c->mappingFocusBox.get(), nullptr);
    // The hook is a plain function pointer, so its lambda cannot capture a local variable; a
    // static one it can use without capturing. It is assigned on a line of its own because the
    // initialiser of a static runs just once, and a repeated test needs its new box.
    static jbox *skip = nullptr;
    skip = box(p, "x");
    // The hook is handed the object inside a box, not the box itself, hence the comparison with
    // box_object. All but x can be mapped. At y 100, x would come between a and c if it were not
    // skipped.
    kiv::views::canvas_mapping_is_mappable = [](void *o) { return o != box_object(skip); };
    auto focus = [&] { return static_cast<BoxComponent *>(c->mappingFocusBox.get()); };
    // Top to bottom, equal tops left to right; wrapping at the ends.
    const Mods shift(Mods::shiftModifier);
    struct Step {
        Mods mods;
        const char *box;
    };
    // The order is b at (40, 40), a at (200, 40), then c at (40, 140). The fourth Tab wraps from c
    // to b, and the first with Shift wraps back from b to c.
    for (const Step &s : {Step{Mods(), "b"}, Step{Mods(), "a"}, Step{Mods(), "c"}, Step{Mods(), "b"},
                          Step{shift, "c"}, Step{shift, "a"}}) {
        EXPECT_TRUE(press_key(v, juce::KeyPress(juce::KeyPress::tabKey, s.mods, 0)));
        // The same key is pressed in every round. Without clearing it, the second Tab would look
        // like the first one still held.
        kiv::views::canvas_keys_release_all();
        kiv::os::keyboard_reset();
        EXPECT_EQ(focus(), c->findBoxComponent(box(p, s.box))) << s.box;
    }
    // Ctrl goes to the menus; other keys reach the key listeners only.
    EXPECT_FALSE(c->canvasKeyPressed(juce::KeyPress('e', Mods(Mods::ctrlModifier), 'e')));
    c->getSelectedBoxSet().selectOnly(c->findBoxComponent(box(p, "a")));
    EXPECT_TRUE(press_key(v, juce::KeyPress(juce::KeyPress::deleteKey)));
    EXPECT_EQ(count_boxes(p), 4) << "nothing deleted";
    // The hook is shared by all canvases, and the one set here refers to a box of this patcher, so
    // it is removed before the patcher goes.
    kiv::views::canvas_mapping_is_mappable = nullptr;
    v->ismappingenabled = 0;
    kiv::views::canvas_keys_release_all();
    kiv::os::keyboard_reset();
}

// ---- snapping and guides --------------------------------------------------------------------------------

TEST_F(GestureTest, ADragSnapsToAnAlignedEdgeAndShowsAGuide) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 200, 140)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    Input in(*c->getTopLevelComponent());
    object_attr_setlong(v, gensym("snaptoobjects"), 1);
    // a's left edge dragged to 2 units right of b's: it lands on b's edge.
    drag(in, c, {60, 50}, {222, 50}, 0, false);
    // The mouse goes 162 units, which would put the left edge at 202. That is within reach of b's
    // edge at 200, so the box lands there while the button is still down.
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).x, 200);
    EXPECT_NE(c->alignmentGuideV, nullptr) << "a vertical guide shows the match";
    in.release(*c->getContent(), at(c, 222, 50));
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).x, 200);
    EXPECT_EQ(c->alignmentGuideV, nullptr) << "gone with the gesture";
    // Both snaps off: no guide, no adjustment.
    object_attr_setlong(v, gensym("snaptoobjects"), 0);
    drag(in, c, {220, 50}, {222, 50}, 0, false);
    // The same two units off as before, 200 plus 2, but with the snap off the box stays at 202.
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).x, 202);
    EXPECT_EQ(c->alignmentGuideV, nullptr);
    in.release(*c->getContent(), at(c, 222, 50));
}

TEST_F(GestureTest, ABoxDraggedAgainstANeighbourKeepsTheSnapMargin) {
    NEED_DISPLAY();
    // b's right edge at 150; a dragged so its left edge comes within 3 of it.
    jpatcher *p = load(patcher_text("", {vbox_json("a", 300, 300), vbox_json("b", 100, 100)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    Input in(*c->getTopLevelComponent());
    object_attr_setlong(v, gensym("snaptoobjects"), 1);
    // Asked from the component, so the expected positions follow if the margin is changed.
    const double m = double(PatcherComponent::boxSnapMargin());
    // (310, 310) in a is 10 right of its left edge: the edge goes to 149, then the margin.
    // a's top comes to 123, within 3 of b's bottom (120): it keeps the margin below it too.
    drag(in, c, {310, 310}, {159, 133});
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).x, 150 + m);
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).y, 120 + m);
    // Farther off nothing holds it.
    drag(in, c, {160, 130}, {170, 160});
    // The mouse goes 10 across and 30 down from the held position, giving 150 + 10 and 120 + 30,
    // each with the margin still included.
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).x, 160 + m);
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).y, 150 + m);
}

TEST_F(GestureTest, MovingAndSizingShowAReadoutInTheClueWindowOrABubble) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 300, 300)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    Input in(*c->getTopLevelComponent());
    // Relies on the order of the canvas's listeners, in which this one is second. If that order
    // changes the cast gives null and the test stops here.
    auto *sizing = dynamic_cast<kiv::views::SizingPatcherComponentListener *>(c->getListeners()[1].get());
    ASSERT_NE(sizing, nullptr);
    // The option is shared by the whole application, so its value is kept and put back at the end.
    const char bubblesWere = app_options().layoutbubbles;
    // Without bubbles the Clue window gets the readout; the gesture's end clears it.
    app_options().layoutbubbles = 0;
    drag(in, c, {60, 50}, {73, 58}, 0, false);
    // The box's own description is read instead of written out, so the test does not depend on its
    // wording.
    const juce::String description = juce::String::fromUTF8(object_attr_getsym(box(p, "a"), gensym("description"))->name);
    EXPECT_EQ(sizing->readout, description + juce::String::fromUTF8("\nΔx: 13 Δy: 8, x: 53 y: 48"));
    EXPECT_EQ(sizing->bubble.getComponent(), nullptr);
    in.release(*c->getContent(), at(c, 73, 58));
    EXPECT_TRUE(sizing->readout.isEmpty());
    // With bubbles a bubble beside the boxes shows the text, and goes at the end.
    app_options().layoutbubbles = 1;
    c->selectAllBoxes();
    drag(in, c, {80, 60}, {90, 55}, 0, false);
    auto *bubble = dynamic_cast<kiv::shell::MyBubbleMessageComponent *>(sizing->bubble.getComponent());
    ASSERT_NE(bubble, nullptr);
    // With several boxes there is no single description or position to show, so only the distance
    // moved is left.
    EXPECT_EQ(bubble->text(), juce::String::fromUTF8("Δx: 10 Δy: -5"));
    EXPECT_TRUE(bubble->isOnDesktop());
    EXPECT_TRUE(ocr_contains(ocr(*bubble), "10")) << ocr(*bubble);
    in.release(*c->getContent(), at(c, 70, 45));
    EXPECT_EQ(sizing->bubble.getComponent(), nullptr);
    // Sizing a plain box reads its width change.
    app_options().layoutbubbles = 0;
    c->getSelectedBoxSet().selectOnly(c->findBoxComponent(box(p, "a")));
    // The box has been moved twice by now, so its size is read here and the expected text is built
    // from it.
    const rect a = rect_of(box(p, "a"));
    // Handle 3 is the right edge. No mouse takes part, which shows that the readout hangs on the
    // sizing itself and not on a drag.
    c->beginSizingSelection(3);
    c->sizeBoxes(12, 0);
    EXPECT_EQ(sizing->readout, description + juce::String::fromUTF8("\nΔw: 12, w: ") + juce::String(int(a.width + 12)) + " h: " +
                                   juce::String(int(a.height)));
    c->endSizing();
    EXPECT_TRUE(sizing->readout.isEmpty());
    // Keyboard moves show none.
    c->getSelectedBoxSet().selectOnly(c->findBoxComponent(box(p, "a")));
    kiv::views::canvas_keys_release_all();
    kiv::os::keyboard_reset();
    press_key(v, juce::KeyPress(juce::KeyPress::rightKey));
    EXPECT_TRUE(sizing->readout.isEmpty());
    kiv::views::canvas_keys_release_all();
    kiv::os::keyboard_reset();
    app_options().layoutbubbles = bubblesWere;
}

TEST_F(GestureTest, GridSnappingPutsTheDraggedBoxOnTheGrid) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    Input in(*c->getTopLevelComponent());
    object_attr_setlong(v, gensym("gridsnap"), 1);
    drag(in, c, {60, 50}, {93, 71});
    // The drag of (33, 21) would put the box at (73, 61). The nearest grid lines, 15 apart, are 75
    // and 60.
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).x, 75);
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).y, 60);
    // Ctrl turns it off for the drag.
    drag(in, c, {95, 70}, {99, 75}, Mods::ctrlModifier);
    // Four units on from 75. With the grid still in force it would have been drawn back to 75.
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).x, 79);
}

TEST_F(GestureTest, KeyboardMovesShowExactGuidesThatLinger) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 41, 40), vbox_json("b", 40, 140)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    object_attr_setlong(v, gensym("snaptoobjects"), 1);
    kiv::ui::test_clock(true);
    juce::ModifierKeys::currentModifiers = Mods();  // no key left held by an earlier drag
    c->getSelectedBoxSet().selectOnly(c->findBoxComponent(box(p, "a")));
    // One unit to the left takes a from 41 to 40, exactly in line with b's left edge, and so the
    // guide appears.
    press_key(v, juce::KeyPress(juce::KeyPress::leftKey));
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).x, 40);
    EXPECT_NE(c->alignmentGuideV, nullptr);
    // A key has no release to take the guide away, so it goes by time: still there after 900 and
    // gone after 1000.
    kiv::ui::advance(900);
    EXPECT_NE(c->alignmentGuideV, nullptr);
    kiv::ui::advance(100);
    EXPECT_EQ(c->alignmentGuideV, nullptr);
    // Off by one unit: a keyboard move is not pulled onto the edge.
    press_key(v, juce::KeyPress(juce::KeyPress::leftKey));
    // One unit off would be close enough to pull a mouse drag back to the edge. A keyboard step
    // must not be pulled, or the box could never be moved off the line by single units.
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).x, 39);
    EXPECT_EQ(c->alignmentGuideV, nullptr);
    kiv::ui::test_clock(false);
}

TEST_F(GestureTest, APenCannotDragOrReleaseTheMousesGesture) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40)}));
    PatcherComponent *c = shown(p)->canvas;
    auto *top = c->getTopLevelComponent();
    Input in(*top);
    drag(in, c, {60, 50}, {80, 50}, 0, false);
    // The box was gripped 20 units in, so with the mouse at 80 it stands at 60. The button is
    // still down while the pen joins in.
    ASSERT_DOUBLE_EQ(rect_of(box(p, "a")).x, 60);
    // Sends the event as a pen through the window's peer, so the canvas receives it from a second
    // input source while the mouse's gesture is open.
    auto pen = [&](double x, double y, Mods mods) {
        const auto q = top->getLocalPoint(c->getContent(), at(c, x, y)).toFloat();
        top->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::pen, q, mods,
                                         juce::MouseInputSource::defaultPressure,
                                         juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    };
    pen(70, 50, k_left);
    pen(300, 300, k_left);
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).x, 60) << "the pen moves nothing";
    // No button in the modifiers: the pen is lifted. That must not be taken for the release of the
    // mouse.
    pen(300, 300, Mods());
    EXPECT_TRUE(c->inMouseGesture) << "nor ends the mouse's gesture";
    in.move(*c->getContent(), at(c, 100, 50), k_left);
    in.release(*c->getContent(), at(c, 100, 50));
    // The mouse carries on as if nothing had happened: at 100, less the grip of 20, the box is at
    // 80.
    EXPECT_DOUBLE_EQ(rect_of(box(p, "a")).x, 80);
    EXPECT_FALSE(c->inMouseGesture);
}

TEST_F(GestureTest, ARepeatedKeyIsReportedOnceAndItsReleaseBeforeTheNextPress) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40)}));
    t_patcherview *v = shown(p);
    // The key reports reach the event notifier.
    void *notifier = new_client(), *listener = new_client();
    made.push_back(listener), made.push_back(notifier);
    // The notifier is registered and the listener attached to it, so whatever is announced through
    // the notifier reaches the listener and is noted with notify: in front.
    object_register(gensym("nobox"), symbol_unique(), notifier);
    object_attach_byptr(listener, notifier);
    // The canvas finds the event notifier through this symbol. The present one is set aside so
    // that the test's own can stand in, and it is put back at the end.
    void *saved = gensym("##eventnotifier##")->thing;
    gensym("##eventnotifier##")->thing = notifier;
    // Returns the messages noted so far and empties the list, so each check sees only what came
    // after the one before.
    auto heard = [] {
        std::vector<std::string> out;
        for (const ClientNote &n : client_notes()) out.push_back(n.msg);
        client_notes().clear();
        return out;
    };
    using strings = std::vector<std::string>;
    kiv::views::canvas_keys_release_all();  // keys earlier tests pressed and never released
    client_notes().clear();
    const juce::KeyPress q('Q', Mods(), 'q');
    press_key(v, q);
    EXPECT_EQ(heard(), strings{"notify:key"});
    press_key(v, q);  // down still, no release seen: an auto-repeat
    EXPECT_EQ(heard(), strings{});
    // A release the canvas did not hear: the next press reports it first.
    kiv::os::keyboard_release('Q');
    press_key(v, q);
    // The order is part of the rule: the missed release is reported before the new press, so a
    // listener does not get two presses of a key without a release between them.
    EXPECT_EQ(heard(), (strings{"notify:keyup", "notify:key"}));
    // Asks the canvas to compare the keys it believes held with the keyboard. Q is no longer down
    // there, so its release is reported without any further press.
    kiv::views::canvas_key_state_changed(v->canvas);  // Q is not down
    EXPECT_EQ(heard(), strings{"notify:keyup"});
    gensym("##eventnotifier##")->thing = saved;
    object_detach_byptr(listener, notifier);
}

}  // namespace
}  // namespace kiv::test
