// Cord handles and badges, and the gestures around existing cords, driven by
// real mouse events through the window's peer: re-routing selected cords by
// an end handle (moving them, or copying them with Alt), dropping a cord taken
// off its inlet back home or on nothing, splicing a box dragged with Ctrl into
// a cord, and the drag-over badges of boxes moved together.
#include "kernel/trace.h"
#include "boxes/undo.h"
#include "graphics/uitime.h"
#include "kiv/linklist.h"
#include "kiv/path.h"
#include "kiv/registration.h"
#include "kernel/class_internal.h"
#include "os/testanswer.h"
#include "shell/popupmenu.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "views/canvas/canvashelpers.h"
#include "views/canvas/patchlinecomponent.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using kiv::views::BoxComponent;
using kiv::views::PatchlineComponent;
using kiv::views::PatchlineHandleComponent;
using kiv::views::PatcherComponent;
using Mods = juce::ModifierKeys;

// Drives an unlocked canvas with press, move and release events, then judges most gestures by the
// patcher's own cords and undo stack. Two box classes made here supply boxes with three inlets and
// boxes that accept what is dragged over them. shown opens a patcher and returns its canvas, at
// turns canvas points into the pixels the events need, and drag builds a gesture from them. A
// gesture or an undo may replace a cord, so tests look it up again by its ends, and handle and
// badge pointers last no longer than the selection or watchpoint behind them.
Mods held(int flags) { return Mods(flags | Mods::leftButtonModifier); }

// A box with three inlets and three outlets.
struct tribox {
    // Kept as the first member, so the address of the object is also the address of its box
    // header.
    jbox box;
    void *proxies[2];
    // Both proxies are given the address of this field, so it tells which inlet a message came in
    // by.
    int32_t in;
    void *outlets[3];
};
class_record *g_tribox = nullptr;

void *tribox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<tribox *>(object_alloc(g_tribox));
    if (!x) return nullptr;
    if (jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // Made from right to left, 2 before 1. The box itself is inlet 0, which gives the three inlets
    // that the re-routing test asserts.
    x->proxies[1] = proxy_new(x, 2, &x->in);
    x->proxies[0] = proxy_new(x, 1, &x->in);
    for (auto &o : x->outlets) o = outlet_append(x, nullptr, nullptr);
    jbox_ready(&x->box);
    return x;
}
void tribox_free(tribox *x) {
    // The proxies go before the box header they belong to is taken down. A slot that was never
    // filled is null and is skipped.
    for (void *p : x->proxies)
        if (p) proxy_delete(p);
    jbox_free(&x->box);
}

// A box that would take any box dragged over it.
struct takerbox {
    jbox box;
    void *outlet;
};
class_record *g_taker = nullptr;
void *taker_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<takerbox *>(object_alloc(g_taker));
    if (!x) return nullptr;
    if (jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->outlet = outlet_append(x, nullptr, nullptr);
    jbox_ready(&x->box);
    return x;
}
void taker_free(takerbox *x) { jbox_free(&x->box); }
// A non-null result is the box's yes to the dragged box. The value 1 is a mere flag in pointer
// form and must not be followed.
void *taker_test(takerbox *, void *) { return reinterpret_cast<void *>(1); }

void start_classes() {
    // The static initialiser runs at its first use only. Registration lasts for the whole process,
    // so a second fixture in the same run must not register the classes again.
    static const bool once = [] {
        g_tribox = class_new("tribox", as_method(&tribox_new), as_method(&tribox_free), long(sizeof(tribox)), nullptr,
                             atomtype_gimme, 0);
        g_tribox->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(g_tribox, JBOX_INIT_COLOR);
        class_register(gensym("box"), g_tribox);
        g_taker = class_new("takerbox", as_method(&taker_new), as_method(&taker_free), long(sizeof(takerbox)), nullptr,
                            atomtype_gimme, 0);
        g_taker->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(g_taker, JBOX_INIT_COLOR);
        // Added before the class is registered. atomtype_cant declares the method as untyped, so
        // it takes a raw pointer and cannot be called with a list of atoms.
        class_addmethod(g_taker, as_method(&taker_test), "testdragoverfeedback", atomtype_cant, 0);
        class_register(gensym("box"), g_taker);
        return true;
    }();
    (void)once;
}

std::string box_of(const char *cls, const char *id, double x, double y, double w = 50, double h = 20) {
    // std::to_string writes a double with six decimals, 40 as 40.000000, which reads back from the
    // JSON as the same number.
    return R"({"box":{"kivclass":")" + std::string(cls) + R"(","id":")" + id + R"(","patching_rect":[)" +
           std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," + std::to_string(h) + "]}}";
}

class CordHandleTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        start_classes();
        short folder = 0;
        char leaf[512];
        // A result of 0 means the path was found. Any other result is passed over silently, and
        // the tests then run without loading this file.
        if (path_frompathname(KIV_SOURCE_DIR "/resources/interfaces/kivelements.json", &folder, leaf) == 0)
            kivelements_loadfile(leaf, folder);
    }
    PatcherComponent *shown(jpatcher *p) {
        t_patcherview *v = view(p);
        // The view is made visible before its canvas is handed out, and it is unlocked because
        // handles and cord dragging belong to editing. The delete button test locks it again
        // itself.
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 0);
        return v->canvas;
    }
    static juce::Point<int> at(PatcherComponent *c, double x, double y) {
        // Two steps: the transform takes the canvas point to a pixel of the canvas component, and
        // getLocalPoint takes that to the content component, which receives the mouse events.
        // Whole pixels come out, so a dropped position can differ slightly from the one asked for.
        return c->getContent()->getLocalPoint(c->getCanvasComponent(), c->getTransform()->canvasToCanvasComponent(x, y));
    }
    static juce::Point<int> at(PatcherComponent *c, juce::Point<double> p) { return at(c, p.x, p.y); }
    // A real drag between canvas points in a few steps.
    static void drag(Input &in, PatcherComponent *c, juce::Point<double> from, juce::Point<double> to, int keys = 0) {
        auto &content = *c->getContent();
        in.move(content, at(c, from), Mods(keys));
        in.press(content, at(c, from), held(keys));
        // The fractions are 0.25, 0.5, 0.75 and 1, so a drag of 200 units stops at 50, 100, 150
        // and 200. The canvas sees the pointer on its way, and the last move already stands on the
        // target before the release.
        for (int i = 1; i <= 4; i++) {
            const double f = i / 4.0;
            in.move(content, at(c, from + (to - from) * f), held(keys));
        }
        // The left button is up by now, but the keys are still down, as they are when a user lets
        // go of the mouse first. The gestures with Alt and Ctrl depend on those keys.
        in.release(content, at(c, to), Mods(keys));
    }
    static void click(Input &in, PatcherComponent *c, juce::Point<double> p, int keys = 0) {
        in.move(*c->getContent(), at(c, p), Mods(keys));
        in.press(*c->getContent(), at(c, p), held(keys));
        in.release(*c->getContent(), at(c, p), Mods(keys));
    }
    // The centre of an inlet or outlet in canvas coordinates.
    static juce::Point<double> iolet(jbox *b, long n, bool outlet) {
        rect z{};
        // The inlet's rectangle is relative to its box, so the box's own position is added to get
        // canvas coordinates.
        jbox_get_ioletrect(b, n, &z, outlet ? 1 : 0);
        return {b->patching_rect.x + z.x + z.width / 2, b->patching_rect.y + z.y + z.height / 2};
    }
    static std::vector<jpatchline *> cords(jpatcher *p) {
        // A copy of the list, so a test can loop over it while selecting. The pointers in it are
        // worth no more than the cords they name, and need to be fetched again after a gesture or
        // undo.
        std::vector<jpatchline *> out;
        for (void *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
            out.push_back(static_cast<jpatchline *>(l));
        return out;
    }
    static jpatchline *cord_between(jpatcher *p, jbox *a, long outlet, jbox *b, long inlet) {
        // Matches both boxes and both numbers, so a cord that reached the right box at the wrong
        // inlet does not count.
        for (jpatchline *l : cords(p))
            if (jpatchline_get_box1(l) == a && jpatchline_get_box2(l) == b && jpatchline_get_outletnum(l) == outlet &&
                jpatchline_get_inletnum(l) == inlet)
                return l;
        return nullptr;
    }
    static std::vector<double> midpoints(void *cord) {
        std::vector<double> out;
        long n = 0;
        atom *av = nullptr;
        // With a zero count and a null pointer passed in, the getter allocates the atoms itself.
        // The caller owns them, hence the sysmem_freeptr below.
        object_attr_getvalueof(cord, gensym("midpoints"), &n, &av);
        for (long i = 0; i < n; i++) out.push_back(atom_getfloat(&av[i]));
        if (av) sysmem_freeptr(av);
        return out;
    }
    static void set_midpoints(PatcherComponent *c, void *cord, std::vector<double> xy) {
        std::vector<atom> av(xy.size());
        // The list is flat, x0, y0, x1, y1, so two corners take four numbers. The setter may snap
        // them, which is why tests read the corners back with midpoints() before comparing.
        for (size_t i = 0; i < xy.size(); i++) atom_setfloat(&av[i], xy[i]);
        object_attr_setvalueof(cord, gensym("midpoints"), long(av.size()), av.data());
        // The canvas is told of the change and the components are refreshed at once, so that
        // handles and hit tests use the new corners in the very next gesture.
        c->patchlineChanged(cord);
        for (auto &pc : c->getAllPatchlineComponents()) pc->refresh();
    }
    static void set_colour(void *cord, double r, double g, double b) {
        atom av[4];
        atom_setfloat(&av[0], r), atom_setfloat(&av[1], g), atom_setfloat(&av[2], b), atom_setfloat(&av[3], 1);
        object_attr_setvalueof(cord, gensym("patchlinecolor"), 4, av);
    }
    static std::string top_undo(jpatcher *p) {
        // A null name, as from an empty stack, becomes an empty string, so the comparisons in the
        // tests stay valid.
        const char *n = jpatchercontroller_topundoname(jpatcher_get_controller(p));
        return n ? n : "";
    }
    static long undo_depth(jpatcher *p) {
        auto *c = static_cast<jpatchercontroller *>(jpatcher_get_controller(p));
        // Tests compare this with a depth taken just before the gesture, so steps already on the
        // stack do not matter. Without a controller or an undo record it is 0.
        return c && c->undo ? long(linklist_getsize(c->undo->undostack)) : 0;
    }
    static void undo(jpatcher *p) { jpatchercontroller_undo(jpatcher_get_controller(p)); }
    static PatchlineHandleComponent *handle(PatcherComponent *c, void *cord, bool start) {
        PatchlineComponent *pc = c->findPatchlineComponent(cord);
        if (!pc) return nullptr;
        // The handles belong to the cord's component and exist while the cord is selected. For an
        // unselected cord the list is empty and the result is null.
        for (auto &h : pc->getHandles())
            if (h->isAtStart() == start) return h.get();
        return nullptr;
    }
    static void select_cord(PatcherComponent *c, void *cord, bool add = false) {
        // Without add the earlier selection goes first, so the cord ends up selected alone. The
        // test with three cords passes true to gather them.
        if (!add) c->getSelectedPatchlineSet().deselectAll();
        c->getSelectedPatchlineSet().addToSelection(c->findPatchlineComponent(cord));
    }
    // The colour drawn at a canvas point.
    static juce::Colour pixel(PatcherComponent *c, juce::Point<double> p) {
        // Renders the whole content for each call, at scale 1, so a pixel of the image is a pixel
        // of the content and the point from at() can index it directly.
        juce::Image image = c->getContent()->createComponentSnapshot(c->getContent()->getLocalBounds(), true, 1.0f);
        const auto q = at(c, p);
        return image.getPixelAt(q.x, q.y);
    }
};

// ---- handles --------------------------------------------------------------------------------------------

TEST_F(CordHandleTest, ASelectedCordShowsAGreenAndARedHandleInsideItsEnds) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 240)}, {cord_entry("a", 0, "b", 0)}));
    PatcherComponent *c = shown(p);
    void *cord = jpatcher_get_firstline(p);
    EXPECT_EQ(handle(c, cord, true), nullptr) << "no handles on an unselected cord";
    select_cord(c, cord);
    PatchlineHandleComponent *src = handle(c, cord, true), *dst = handle(c, cord, false);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(src->getParentComponent(), c->getHandleLayer());
    double sx = 0, sy = 0, ex = 0, ey = 0;
    jpatchline_get_startpoint(cord, &sx, &sy);
    jpatchline_get_endpoint(cord, &ex, &ey);
    // A long cord: 3.6 in from each end, then 3 along the 6-unit segment.
    EXPECT_NEAR(src->getCentre().y, sy + 6.6, 1e-6);
    EXPECT_NEAR(dst->getCentre().y, ey - 6.6, 1e-6);
    double x, y, w, h;
    src->getCanvasRect(x, y, w, h);
    EXPECT_DOUBLE_EQ(w, 12);
    // The handle is 12 wide and centred on the vertical cord, so its left edge lies 6 to the left
    // of the cord's start.
    EXPECT_NEAR(x, sx - 6, 1e-6);
    // Drawn: a faint green and a faint red circle with dark outlines.
    // (Beside the centre: the cord runs through it.)
    const juce::Colour green = pixel(c, src->getCentre() + juce::Point<double>(2, 0)),
                       red = pixel(c, dst->getCentre() + juce::Point<double>(2, 0));
    // The fill is faint and mixes with what lies behind it, so the channels are compared with each
    // other instead of with an exact colour.
    EXPECT_GT(green.getGreen(), green.getRed()) << green.toDisplayString(true);
    EXPECT_GT(red.getRed(), red.getGreen()) << red.toDisplayString(true);
    // Deselected, they go.
    c->getSelectedPatchlineSet().deselectAll();
    EXPECT_EQ(handle(c, cord, true), nullptr);
    // Only the grow boxes' layer stays on the handle layer.
    for (auto *child : c->getHandleLayer()->getChildren())
        EXPECT_EQ(child, static_cast<juce::Component *>(c->getGrowBoxLayer()));
}

TEST_F(CordHandleTest, OnAShortCordTheHandlesSitOnVerticalPiecesJustInsideItsEnds) {
    NEED_DISPLAY();
    // A cord 10 units long (the inlet end sits a unit into the box's top).
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 71)}, {cord_entry("a", 0, "b", 0)}));
    PatcherComponent *c = shown(p);
    void *cord = jpatcher_get_firstline(p);
    double sx = 0, sy = 0, ex = 0, ey = 0;
    jpatchline_get_startpoint(cord, &sx, &sy);
    jpatchline_get_endpoint(cord, &ex, &ey);
    // The numbers below hold for a length of 10 only, so a change in box or inlet size stops the
    // test here.
    ASSERT_NEAR(ey - sy, 10, 1e-6);
    select_cord(c, cord);
    // d = (10 - 12) / 2 = -1.
    EXPECT_NEAR(handle(c, cord, true)->getCentre().y, sy + 2, 1e-6);
    // The handle sits at the middle of its 6-unit piece, 3 past d, so both handles lie -1 + 3 = 2
    // units inside the ends.
    EXPECT_NEAR(handle(c, cord, false)->getCentre().y, ey - 2, 1e-6);
}

// ---- re-routing --------------------------------------------------------------------------------------------

TEST_F(CordHandleTest, DraggingTheInletHandleMovesTheCordAsOneStep) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 240), vbox_json("c", 240, 240)},
                                    {cord_entry("a", 0, "b", 0)}));
    PatcherComponent *c = shown(p);
    Input in(*c->getTopLevelComponent());
    void *cord = jpatcher_get_firstline(p);
    set_colour(cord, 1, 0, 0);
    // Both corners lie at y 150, so the cord runs down, across and down again. The last piece is
    // vertical, which is what the move has to preserve.
    set_midpoints(c, cord, {65, 150, 80, 150});
    const std::vector<double> corners = midpoints(cord);
    ASSERT_EQ(corners.size(), 4u);
    select_cord(c, cord);
    const long depth = undo_depth(p);
    // The false picks the handle at the inlet end; the outlet end stays on box a.
    drag(in, c, handle(c, cord, false)->getCentre(), iolet(box(p, "c"), 0, false));
    ASSERT_EQ(cords(p).size(), 1u);
    jpatchline *moved = cord_between(p, box(p, "a"), 0, box(p, "c"), 0);
    ASSERT_NE(moved, nullptr);
    jrgba rgba{};
    jpatchline_get_color(moved, &rgba);
    EXPECT_DOUBLE_EQ(rgba.red, 1);
    EXPECT_DOUBLE_EQ(rgba.green, 0);
    // Its corners stay; the last one follows the new end to keep the end straight.
    const std::vector<double> now = midpoints(moved);
    ASSERT_EQ(now.size(), 4u);
    EXPECT_EQ(now[0], corners[0]);
    EXPECT_EQ(now[1], 150);
    EXPECT_EQ(now[3], 150);
    // Only the x of the last corner changes, from about 80 to the x of the inlet on box c. With
    // its y still 150, the last piece is vertical again.
    EXPECT_NEAR(now[2], iolet(box(p, "c"), 0, false).x, 1);
    EXPECT_TRUE(c->getSelectedPatchlineSet().isSelected(c->findPatchlineComponent(moved)));
    EXPECT_EQ(undo_depth(p), depth + 1);
    EXPECT_EQ(top_undo(p), "Move Patch Cord");
    // Both flags describe a gesture in progress. One left set would show that the release did not
    // finish it.
    EXPECT_FALSE(c->rerouting);
    EXPECT_FALSE(c->gestureTransactionOpen);
    undo(p);
    ASSERT_EQ(cords(p).size(), 1u);
    EXPECT_NE(cord_between(p, box(p, "a"), 0, box(p, "b"), 0), nullptr);
}

TEST_F(CordHandleTest, APickedUpCordDroppedHomeLeavesNoStepAndDroppedOnNothingIsDeleted) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 240)}, {cord_entry("a", 0, "b", 0)}));
    PatcherComponent *c = shown(p);
    Input in(*c->getTopLevelComponent());
    void *cord = jpatcher_get_firstline(p);
    select_cord(c, cord);
    const long depth = undo_depth(p);
    // Taken off the inlet and put back.
    const auto home = handle(c, cord, false)->getCentre();
    in.move(*c->getContent(), at(c, home));
    in.press(*c->getContent(), at(c, home), held(0));
    // drag() goes in a straight line, so the way out and back is written out. The point 60 left
    // out to the side and 60 up is far enough away to take the cord off its inlet before it
    // returns.
    in.move(*c->getContent(), at(c, home.x + 60, home.y - 60), held(0));
    in.move(*c->getContent(), at(c, iolet(box(p, "b"), 0, false)), held(0));
    in.release(*c->getContent(), at(c, iolet(box(p, "b"), 0, false)));
    ASSERT_EQ(cords(p).size(), 1u);
    EXPECT_NE(cord_between(p, box(p, "a"), 0, box(p, "b"), 0), nullptr);
    EXPECT_EQ(undo_depth(p), depth) << "no undo step";
    EXPECT_FALSE(c->rerouting);

    // Taken off and dropped on the empty canvas: deleted, one step.
    cord = jpatcher_get_firstline(p);
    // The cord was looked up again above, because the round trip may have put another cord object
    // in the place of the first.
    select_cord(c, cord);
    // The point (400, 400) is clear of both boxes, so there is no inlet to land on.
    drag(in, c, handle(c, cord, false)->getCentre(), {400, 400});
    EXPECT_TRUE(cords(p).empty());
    EXPECT_EQ(undo_depth(p), depth + 1);
    EXPECT_EQ(top_undo(p), "Delete Patch Cord");
    undo(p);
    EXPECT_EQ(cords(p).size(), 1u);
}

TEST_F(CordHandleTest, AltDraggingAHandleCopiesTheCordWithItsSettings) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 240), vbox_json("c", 240, 240)},
                                    {cord_entry("a", 0, "b", 0)}));
    PatcherComponent *c = shown(p);
    Input in(*c->getTopLevelComponent());
    void *cord = jpatcher_get_firstline(p);
    set_colour(cord, 0, 0, 1);
    object_attr_setlong(cord, gensym("hidden"), 1);
    object_attr_setlong(cord, gensym("disabled"), 1);
    atom tap[2];
    // The two atoms are the watchpoint's number, 4, and its flags, 3. Starting from 4 instead of 1
    // makes it visible that the copy takes a number of its own.
    atom_setlong(&tap[0], 4), atom_setlong(&tap[1], 3);
    object_method_typed(cord, gensym("addwiretap"), 2, tap, nullptr);
    select_cord(c, cord);
    // Alt stays down from the press to the release, so the gesture adds a cord and leaves the one
    // between a and b in place.
    drag(in, c, handle(c, cord, false)->getCentre(), iolet(box(p, "c"), 0, false), Mods::altModifier);
    ASSERT_EQ(cords(p).size(), 2u);
    EXPECT_FALSE(c->getSelectedPatchlineSet().isSelected(c->findPatchlineComponent(cord))) << "the original stays, deselected";
    EXPECT_TRUE(c->findPatchlineComponent(cord)->getHandles().empty()) << "and keeps no handle";
    jpatchline *copy = cord_between(p, box(p, "a"), 0, box(p, "c"), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(c->getSelectedPatchlineSet().isSelected(c->findPatchlineComponent(copy)));
    jrgba rgba{};
    jpatchline_get_color(copy, &rgba);
    EXPECT_DOUBLE_EQ(rgba.blue, 1);
    EXPECT_EQ(object_attr_getlong(copy, gensym("hidden")), 1);
    EXPECT_EQ(object_attr_getlong(copy, gensym("disabled")), 1);
    void *tapped = jpatchline_get_wiretap(copy);
    ASSERT_NE(tapped, nullptr) << "the watchpoint comes along";
    // Number 4 stays with the original: the copy takes the lowest free one.
    EXPECT_EQ(object_attr_getlong(jpatchline_get_wiretap(cord), gensym("id")), 4);
    EXPECT_EQ(object_attr_getlong(tapped, gensym("id")), 1);
    EXPECT_EQ(object_attr_getlong(tapped, gensym("flags")), 3);
    EXPECT_EQ(top_undo(p), "Duplicate Patch Cord");
    undo(p);
    // The one step takes away the copy together with its colour, flags and watchpoint, and the
    // first cord remains.
    EXPECT_EQ(cords(p).size(), 1u);
}

TEST_F(CordHandleTest, ThreeReroutedCordsLandOnNeighbouringInletsOrNowhere) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {box_of("tribox", "s", 40, 40, 120), box_of("tribox", "t", 40, 240, 120),
                                         box_of("tribox", "u", 300, 240, 120), vbox_json("v", 300, 400)},
                                    {cord_entry("s", 0, "t", 0), cord_entry("s", 1, "t", 1), cord_entry("s", 2, "t", 2)}));
    PatcherComponent *c = shown(p);
    Input in(*c->getTopLevelComponent());
    jbox *s = box(p, "s"), *u = box(p, "u");
    // The expected landing places below need three inlets, so the test stops here if the box class
    // does not supply them.
    ASSERT_EQ(jbox_getnuminlets(u), 3);
    jpatchline *middle = cord_between(p, s, 1, box(p, "t"), 1);
    for (jpatchline *l : cords(p)) select_cord(c, l, true);
    // Only the middle cord's handle is dragged. The others keep their distance from it in inlets,
    // so aiming it at inlet 1 puts the outer two on 0 and 2.
    drag(in, c, handle(c, middle, false)->getCentre(), iolet(u, 1, false));
    for (long k = 0; k < 3; k++) EXPECT_NE(cord_between(p, s, k, u, k), nullptr) << k;
    EXPECT_EQ(cords(p).size(), 3u);

    // Onto a box with one inlet none of them can land: the drop takes nothing.
    undo(p);
    // After the undo the cords are fetched and selected anew, and so is the middle one, since the
    // earlier pointers may no longer name live cords.
    for (jpatchline *l : cords(p)) select_cord(c, l, true);
    middle = cord_between(p, s, 1, box(p, "t"), 1);
    // With the middle cord on inlet 0 its neighbours would need inlets -1 and 1, which the box
    // does not have. The group is refused as a whole, although the middle cord would fit by
    // itself.
    drag(in, c, handle(c, middle, false)->getCentre(), iolet(box(p, "v"), 0, false));
    for (jpatchline *l : cords(p)) EXPECT_NE(jpatchline_get_box2(l), box(p, "v"));
}

// ---- splicing ----------------------------------------------------------------------------------------------

TEST_F(CordHandleTest, ABoxDraggedWithCtrlOntoACordIsSplicedIntoIt) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 440), vbox_json("m", 300, 100)},
                                    {cord_entry("a", 0, "b", 0)}));
    PatcherComponent *c = shown(p);
    Input in(*c->getTopLevelComponent());
    void *cord = jpatcher_get_firstline(p);
    set_colour(cord, 0, 1, 0);
    double sx = 0, sy = 0;
    jpatchline_get_startpoint(cord, &sx, &sy);
    // Corners (sx, 150), (200, 150), (200, 300), (sx, 300): segment 2 runs
    // down x = 200 from y 150 to 300.
    set_midpoints(c, cord, {sx, 150, 200, 150, 200, 300, sx, 300});
    const std::vector<double> corners = midpoints(cord);
    ASSERT_EQ(corners.size(), 8u);
    jbox *m = box(p, "m");
    const auto inlet = iolet(m, 0, false);
    // Press the box body, drag so that its inlet centre lands on (200, 220).
    const juce::Point<double> grab{m->patching_rect.x + 25, m->patching_rect.y + 10};
    const long depth = undo_depth(p);
    // Moving the pointer by target minus inlet moves the box by the same amount, so the inlet
    // lands on the target wherever the box was grabbed.
    drag(in, c, grab, grab + (juce::Point<double>{200, 220} - inlet), Mods::ctrlModifier);
    ASSERT_EQ(cords(p).size(), 2u);
    // The one cord has become two: from a into the box's inlet 0, and from its outlet 0 on to b.
    jpatchline *first = cord_between(p, box(p, "a"), 0, m, 0), *second = cord_between(p, m, 0, box(p, "b"), 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    for (jpatchline *l : {first, second}) {
        jrgba rgba{};
        jpatchline_get_color(l, &rgba);
        EXPECT_DOUBLE_EQ(rgba.green, 1);
        EXPECT_DOUBLE_EQ(rgba.red, 0);
    }
    // The corners before the segment the box sits on lead into it, the rest
    // out of it (each as the cord's setter snaps it, to the half unit).
    const std::vector<double> lead = midpoints(first), rest = midpoints(second);
    ASSERT_EQ(lead.size(), 4u);
    ASSERT_EQ(rest.size(), 4u);
    // Four corners make eight numbers. The box sits on segment 2, between the second and third
    // corner, so numbers 0 to 3 belong to the first cord and 4 to 7 to the second.
    for (size_t i = 0; i < 4; i++) {
        EXPECT_NEAR(lead[i], corners[i], 0.5) << i;
        EXPECT_NEAR(rest[i], corners[i + 4], 0.5) << i;
    }
    EXPECT_EQ(undo_depth(p), depth + 1) << "the move and the splice are one step";
    undo(p);
    ASSERT_EQ(cords(p).size(), 1u);
    EXPECT_NE(cord_between(p, box(p, "a"), 0, box(p, "b"), 0), nullptr);

    // Without Ctrl the box only moves.
    drag(in, c, {m->patching_rect.x + 25, m->patching_rect.y + 10},
         juce::Point<double>{m->patching_rect.x + 25, m->patching_rect.y + 10} + (juce::Point<double>{200, 220} - iolet(m, 0, false)));
    // The box was dropped on the same spot, (200, 220), so the missing Ctrl key is the sole reason
    // that no splice happens.
    EXPECT_EQ(cords(p).size(), 1u);
}

// ---- badges ------------------------------------------------------------------------------------------------

TEST_F(CordHandleTest, AMonitoredBreakingWatchpointShowsTwoCirclesAndItsClueKey) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 240)}, {cord_entry("a", 0, "b", 0)}));
    PatcherComponent *c = shown(p);
    void *cord = jpatcher_get_firstline(p);
    PatchlineComponent *pc = c->findPatchlineComponent(cord);
    EXPECT_EQ(pc->getBadge(), nullptr);
    struct Case {
        long flags;
        const char *key;
    };
    // The flags work as bits: 1 alone watches, 2 adds breaking (1 + 2 = 3) and 4 adds printing (1
    // + 4 = 5). With 0 the watchpoint still has a badge, under the disabled key.
    for (const Case &k : {Case{3, "monitor_break"}, Case{5, "print"}, Case{1, "monitor"}, Case{0, "disabled"}}) {
        atom tap[2];
        atom_setlong(&tap[0], 7), atom_setlong(&tap[1], k.flags);
        object_method_typed(cord, gensym("addwiretap"), 2, tap, nullptr);
        pc->updateBadge();
        ASSERT_NE(pc->getBadge(), nullptr);
        EXPECT_STREQ(pc->getBadge()->clueKey(), k.key) << k.flags;
    }
    // The loop ended with flags 0, so the watching and breaking state is put back before its two
    // circles are measured.
    atom tap[2];
    atom_setlong(&tap[0], 7), atom_setlong(&tap[1], 3);
    object_method_typed(cord, gensym("addwiretap"), 2, tap, nullptr);
    pc->updateBadge();
    // Half way between the cord's ends, 18 square.
    double sx = 0, sy = 0, ex = 0, ey = 0, x, y, w, h;
    jpatchline_get_startpoint(cord, &sx, &sy);
    jpatchline_get_endpoint(cord, &ex, &ey);
    pc->getBadge()->getCanvasRect(x, y, w, h);
    // The square starts 8 to the left of the cord and is 18 wide, so its own centre lies 1 to the
    // right of the cord.
    EXPECT_DOUBLE_EQ(x, (sx + ex) / 2 - 8);
    EXPECT_DOUBLE_EQ(w, 18);
    // The outer ring and the inner circle differ in colour.
    const juce::Colour ring = pixel(c, {x + 2.5, y + 8}), inner = pixel(c, {x + 5.5, y + 8});
    // The samples lie 2.5 and 5.5 from the left edge, in the ring and in the inner circle. Both
    // stay clear of the cord, which runs at 8.
    EXPECT_NE(ring.toDisplayString(false), inner.toDisplayString(false));
    EXPECT_GT(inner.getRed(), inner.getBlue()) << "the break colour inside";
    EXPECT_GT(ring.getBlue(), ring.getRed()) << "the monitor colour around it";

    // Without a watchpoint and not disabled the badge goes.
    object_method(cord, gensym("removewiretap"));
    pc->updateBadge();
    EXPECT_EQ(pc->getBadge(), nullptr);
    object_attr_setlong(cord, gensym("disabled"), 1);
    pc->updateBadge();
    ASSERT_NE(pc->getBadge(), nullptr) << "a disabled cord keeps a badge";
}

// A right click on a cord offers its watchpoint: a mode makes one (an undoable
// step) whose badge shows at once, and shows again, without the cord being
// selected, when the saved patcher is opened; Remove Watchpoint takes it away.
TEST_F(CordHandleTest, AWatchpointMadeFromTheCordsMenuShowsItsBadgeAfterReopening) {
    NEED_DISPLAY();
    TempFolder folder;
    const short path = folder.default_path();
    // An empty file of this name is there first, and the save further down writes to the same name
    // and folder.
    folder.write(path, "watched.kivpat", "");
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 240)}, {cord_entry("a", 0, "b", 0)}));
    PatcherComponent *c = shown(p);
    void *cord = jpatcher_get_firstline(p);
    Input in(*c->getTopLevelComponent());
    auto right_click = [&](PatcherComponent *on, void *l, const char *choice) {
        double sx = 0, sy = 0, ex = 0, ey = 0;
        jpatchline_get_startpoint(l, &sx, &sy);
        jpatchline_get_endpoint(l, &ex, &ey);
        // The badge is 18 square and sits at the middle of the cord. A point 30 below the middle
        // is past it but still on the cord, so the click reaches the cord and not the badge.
        const auto mid = at(on, (sx + ex) / 2, (sy + ey) / 2 + 30);
        // The menu asks for its answer while the press is being handled, so the answer has to be
        // queued first.
        kiv::os::testanswer_push_popup_text(choice);
        in.press(*on->getContent(), mid, Mods::rightButtonModifier);
        in.release(*on->getContent(), mid);
    };
    // The items offered: their texts, the ticked one marked "!", disabled ones "-".
    auto offered = [] {
        std::vector<std::string> out;
        // Separators are dropped from the list. An item that is both ticked and disabled would
        // begin with "!-", in that order.
        for (const auto &i : kiv::shell::popup_last_offered())
            if (!i.separator) out.push_back((i.ticked ? "!" : "") + std::string(i.enabled ? "" : "-") + i.text);
        return out;
    };
    right_click(c, cord, "Watch");
    // Remove Watchpoint is greyed because the cord had no watchpoint at the time the menu opened.
    EXPECT_EQ(offered(), (std::vector<std::string>{"Watch", "Break", "Watch and Break", "Print", "-Remove Watchpoint"}));
    void *tap = jpatchline_get_wiretap(cord);
    ASSERT_NE(tap, nullptr);
    EXPECT_EQ(object_attr_getlong(tap, gensym("flags")), 1);
    EXPECT_EQ(top_undo(p), "Add Watchpoint");
    PatchlineComponent *pc = c->findPatchlineComponent(cord);
    ASSERT_NE(pc, nullptr);
    ASSERT_NE(pc->getBadge(), nullptr);

    // Another mode changes it in place; undo puts the first back.
    const long number = object_attr_getlong(tap, gensym("id"));
    right_click(c, cord, "Watch and Break");
    // The list is taken when the menu opens, before the choice is applied, so the tick is still on
    // Watch although the flags are 3 by now.
    EXPECT_EQ(offered(), (std::vector<std::string>{"!Watch", "Break", "Watch and Break", "Print", "Remove Watchpoint"}));
    tap = jpatchline_get_wiretap(cord);
    ASSERT_NE(tap, nullptr);
    EXPECT_EQ(object_attr_getlong(tap, gensym("flags")), 3);
    EXPECT_EQ(object_attr_getlong(tap, gensym("id")), number);
    EXPECT_EQ(top_undo(p), "Modify Watchpoint");
    undo(p);
    // Fetched again, because undoing the change may leave another watchpoint object on the cord.
    tap = jpatchline_get_wiretap(cord);
    ASSERT_NE(tap, nullptr);
    EXPECT_EQ(object_attr_getlong(tap, gensym("flags")), 1);

    // Saved and opened again: the badge is there before anything is selected.
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "watched.kivpat", path), KIV_ERR_NONE);
    const std::string file = folder.read(path, "watched.kivpat");
    // From here on c, cord, pc and in refer to things that are gone, so the rest uses c2, cord2,
    // pc2 and in2. It also ensures that the badge seen below comes from the file's text and not
    // from the first patcher.
    object_free(p);
    jpatcher *again = load(file);
    ASSERT_NE(again, nullptr) << file;
    PatcherComponent *c2 = shown(again);
    void *cord2 = jpatcher_get_firstline(again);
    ASSERT_NE(cord2, nullptr);
    ASSERT_NE(jpatchline_get_wiretap(cord2), nullptr) << file;
    EXPECT_TRUE(c2->getSelectedPatchlineSet().items().empty());
    PatchlineComponent *pc2 = c2->findPatchlineComponent(cord2);
    ASSERT_NE(pc2, nullptr);
    ASSERT_NE(pc2->getBadge(), nullptr) << "no badge when the patcher opens";
    EXPECT_TRUE(pc2->getBadge()->isVisible());
    double x, y, w, h;
    pc2->getBadge()->getCanvasRect(x, y, w, h);
    // The sample is 5 to the left of the badge's centre, beside the cord, so the colour read is
    // the badge's and not the cord's.
    const juce::Colour mark = pixel(c2, {x + w / 2 - 5, y + h / 2});
    EXPECT_GT(mark.getBlue(), mark.getRed()) << "the badge in the watch colour: " << mark.toDisplayString(true);

    // Remove Watchpoint takes it and its badge away.
    Input in2(*c2->getTopLevelComponent());
    // Written out again because right_click holds a reference to the first Input, whose window
    // went with the first patcher.
    double sx = 0, sy = 0, ex = 0, ey = 0;
    jpatchline_get_startpoint(cord2, &sx, &sy);
    jpatchline_get_endpoint(cord2, &ex, &ey);
    const auto mid = at(c2, (sx + ex) / 2, (sy + ey) / 2 + 30);
    kiv::os::testanswer_push_popup_text("Remove Watchpoint");
    in2.press(*c2->getContent(), mid, Mods::rightButtonModifier);
    in2.release(*c2->getContent(), mid);
    EXPECT_EQ(jpatchline_get_wiretap(cord2), nullptr);
    EXPECT_EQ(pc2->getBadge(), nullptr);
    // Nothing left in the queue means that each right click opened a menu and took its answer.
    EXPECT_EQ(kiv::os::testanswer_pending(), 0u);
}

TEST_F(CordHandleTest, AWatchpointReportShowsItsLastMessageInABubbleBesideTheCord) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 240)}, {cord_entry("a", 0, "b", 0)}));
    PatcherComponent *c = shown(p);
    void *cord = jpatcher_get_firstline(p);
    PatchlineComponent *pc = c->findPatchlineComponent(cord);
    c->showWatchpointMessage(cord);
    EXPECT_EQ(pc->getWatchpointDisplay(), nullptr) << "nothing without a watchpoint";
    atom tap[2];
    atom_setlong(&tap[0], 2), atom_setlong(&tap[1], 1);
    object_method_typed(cord, gensym("addwiretap"), 2, tap, nullptr);
    ASSERT_NE(pc->getBadge(), nullptr);
    void *wiretap = jpatchline_get_wiretap(cord);
    ASSERT_NE(wiretap, nullptr);
    // No text yet: no bubble on the desktop.
    c->showWatchpointMessage(cord);
    // The component exists as soon as there is a watchpoint, but it goes on the desktop only when
    // it has a message to show.
    ASSERT_NE(pc->getWatchpointDisplay(), nullptr);
    EXPECT_FALSE(pc->getWatchpointDisplay()->isOnDesktop());
    // A bang passes the watched cord while debugging is on.
    kiv::trace_setenabled(true);
    // The watchpoint is handed the message name directly, with null for the arguments, so no
    // object in the patcher has to send anything.
    object_method(wiretap, gensym("monitor"), gensym("bang"), nullptr, nullptr);
    // Debugging is a global switch, so it goes off again at once. The message already recorded
    // stays available for the bubble.
    kiv::trace_setenabled(false);
    c->showWatchpointMessage(cord);
    auto *bubble = dynamic_cast<kiv::views::WatchpointDisplayComponent *>(pc->getWatchpointDisplay());
    ASSERT_NE(bubble, nullptr);
    EXPECT_TRUE(bubble->isOnDesktop());
    EXPECT_EQ(bubble->text(), juce::String("bang"));
    ASSERT_NE(bubble->activityIndicator(), nullptr);
    EXPECT_TRUE(bubble->activityIndicator()->flashing());
    EXPECT_EQ(bubble->followed(), pc);
    EXPECT_GE(pc->getBadge()->lastReport(), 0);
    // The bubble never outlives its cord.
    juce::Component::SafePointer<juce::Component> alive(bubble);
    // The first cord is asked for on each turn, because the freed cord can no longer lead to its
    // successor. The SafePointer turns null when the bubble is deleted, so it can be read safely
    // after that.
    for (void *l = jpatcher_get_firstline(p); l; l = jpatcher_get_firstline(p)) object_free(l);
    EXPECT_EQ(alive.getComponent(), nullptr);
}

// ---- the travelling dot ---------------------------------------------------------------------------------

TEST_F(CordHandleTest, AMessageDotTravelsToTheMiddleWaitsAndRunsOnToTheEnd) {
    NEED_DISPLAY();
    // With the test clock on, animation time moves only through advance(), so the positions below
    // are exact however slowly the machine runs.
    kiv::ui::test_clock(true);
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 240)}, {cord_entry("a", 0, "b", 0)}));
    PatcherComponent *c = shown(p);
    void *cord = jpatcher_get_firstline(p);
    PatchlineComponent *pc = c->findPatchlineComponent(cord);
    double sx = 0, sy = 0, ex = 0, ey = 0;
    jpatchline_get_startpoint(cord, &sx, &sy);
    jpatchline_get_endpoint(cord, &ex, &ey);
    const double length = ey - sy;
    auto pulsate = [](void *l) {
        atom on;
        atom_setlong(&on, 1);
        object_method_typed(l, gensym("pulsate"), 1, &on, nullptr);
    };
    pulsate(cord);
    auto *dot = pc->getMessageAnimation();
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->getParentComponent(), c->getBadgeLayer());
    EXPECT_TRUE(dot->isFirstHalf());
    EXPECT_DOUBLE_EQ(dot->getCurrent(), 0);
    kiv::ui::advance(120);
    // Half the cord takes 250 ms, so after 120 ms the dot is 0.48 of the way to the middle; on a
    // cord 180 long that is 43.2.
    EXPECT_NEAR(dot->getCurrent(), length / 2 * 120 / 250, 1e-6);
    double x, y, w, h;
    dot->getCanvasRect(x, y, w, h);
    // The rectangle starts 7 above the dot's place on the cord, so adding 7 to its top gives the
    // place back.
    EXPECT_NEAR(y + 7, sy + dot->getCurrent(), 1e-6);
    EXPECT_DOUBLE_EQ(w, 16);
    // 120 and 140 make 260 ms, 10 past the end of the first half. The dot must stop at the middle
    // and not carry the extra time into the second half.
    kiv::ui::advance(140);
    EXPECT_TRUE(dot->isWaiting());
    EXPECT_NEAR(dot->getCurrent(), length / 2, 1e-6) << "waits at the middle";
    // The next message runs the second half, after which the dot goes.
    pulsate(cord);
    // The waiting dot is used again instead of a second one being made.
    ASSERT_EQ(pc->getMessageAnimation(), dot);
    EXPECT_FALSE(dot->isFirstHalf());
    kiv::ui::advance(120);
    EXPECT_NEAR(dot->getCurrent(), length / 2 + length / 2 * 120 / 250, 1e-6);
    // The second half has its own 250 ms, so another 260 in two steps ends it. The component
    // deletes its dot then, and the pointer must not be used after this.
    kiv::ui::advance(140);
    EXPECT_EQ(pc->getMessageAnimation(), nullptr);
    // The clock is shared by what runs afterwards, so it is put back to real time.
    kiv::ui::test_clock(false);
}

// ---- the delete button of a locked view ---------------------------------------------------------------------

TEST_F(CordHandleTest, InALockedEditableViewTheButtonOverACordDeletesIt) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 240)}, {cord_entry("a", 0, "b", 0)}));
    PatcherComponent *c = shown(p);
    // Two settings work together: the patcher allows editing while locked, and the view is
    // actually locked. The canvas came from shown() unlocked, so the lock has to be set here.
    object_attr_setlong(p, gensym("lockededit"), 1);
    object_attr_setlong(c->getView(), gensym("locked"), 1);
    ASSERT_TRUE(c->isLocked());
    Input in(*c->getTopLevelComponent());
    double sx = 0, sy = 0;
    jpatchline_get_startpoint(jpatcher_get_firstline(p), &sx, &sy);
    // The height 150 lies between the boxes at 40 and 240, so the point touches the cord and
    // neither box.
    const juce::Point<double> onCord{sx, 150};
    // Reads the canvas's member anew on each call, since the button comes and goes with the
    // pointer. The result is null when there is none.
    auto deleter = [c] { return dynamic_cast<kiv::views::PatchlineDeleterComponent *>(c->patchlineDeleter.get()); };
    auto drawn = [c](juce::Component *d) {
        // The snapshot is taken from the canvas component and not from its content, because the
        // button is a child of the canvas itself.
        juce::Image image = c->createComponentSnapshot(c->getLocalBounds(), true, 1.0f);
        const auto q = c->getLocalPoint(d, juce::Point<int>(3, 8));
        return image.getPixelAt(q.x, q.y);
    };
    const long depth = undo_depth(p);

    // Resting on the cord shows the button; leaving it unpressed keeps the cord.
    in.move(*c->getContent(), at(c, onCord));
    ASSERT_NE(deleter(), nullptr);
    EXPECT_EQ(deleter()->getParentComponent(), c);
    EXPECT_EQ(deleter()->getBounds().getCentre(), c->getLocalPoint(c->getContent(), at(c, onCord)));
    const juce::Colour idle = drawn(deleter());
    EXPECT_GT(idle.getRed(), 200);
    // The button is centred under the pointer, so this move by one unit goes to the button. The
    // next one leaves it, which takes it away.
    in.move(*c->getContent(), at(c, onCord.x, onCord.y + 1));
    in.move(*c->getContent(), at(c, 300, 150));
    EXPECT_EQ(deleter(), nullptr);
    EXPECT_NE(jpatcher_get_firstline(p), nullptr);

    // A press darkens it; the release deletes the cord as one step.
    in.move(*c->getContent(), at(c, onCord));
    ASSERT_NE(deleter(), nullptr);
    in.move(*c->getContent(), at(c, onCord.x, onCord.y + 1));
    in.press(*c->getContent(), at(c, onCord.x, onCord.y + 1), held(0));
    // Checked again because the press could have removed the button, and the next lines use it.
    ASSERT_NE(deleter(), nullptr);
    EXPECT_TRUE(deleter()->isPressed());
    EXPECT_LT(drawn(deleter()).getRed(), idle.getRed());
    in.release(*c->getContent(), at(c, onCord.x, onCord.y + 1));
    EXPECT_EQ(deleter(), nullptr);
    EXPECT_EQ(jpatcher_get_firstline(p), nullptr);
    EXPECT_EQ(undo_depth(p), depth + 1);
    undo(p);
    ASSERT_NE(jpatcher_get_firstline(p), nullptr);

    // Released off the button after a press, it still deletes the cord.
    in.move(*c->getContent(), at(c, onCord));
    in.move(*c->getContent(), at(c, onCord.x, onCord.y + 1));
    in.press(*c->getContent(), at(c, onCord.x, onCord.y + 1), held(0));
    // The pointer leaves the button with the mouse still pressed. Unlike the earlier move away
    // without a press, this must not call the deletion off.
    in.move(*c->getContent(), at(c, 300, 150), held(0));
    in.release(*c->getContent(), at(c, 300, 150));
    EXPECT_EQ(jpatcher_get_firstline(p), nullptr);
}

// ---- drag-over badges --------------------------------------------------------------------------------------

TEST_F(CordHandleTest, DragOverBadgesFollowAnyNumberOfMovingTargets) {
    NEED_DISPLAY();
    // 300 overlapping boxes that would each take a box, moved together.
    std::vector<std::string> boxes;
    std::vector<std::string> ids;
    for (int i = 0; i < 300; i++) ids.push_back("t" + std::to_string(i));
    // Twenty columns 60 apart and fifteen rows 40 apart: box 21 lands in column 1 of row 1, at x
    // 70 and y 50. With a width of 70 each box overlaps its right-hand neighbour by 10.
    for (int i = 0; i < 300; i++) boxes.push_back(box_of("takerbox", ids[size_t(i)].c_str(), 10 + (i % 20) * 60, 10 + (i / 20) * 40, 70));
    jpatcher *p = load(patcher_text("", boxes));
    PatcherComponent *c = shown(p);
    std::vector<atom> chosen;
    for (int i = 0; i < 300; i++) {
        atom a;
        atom_setobj(&a, box(p, ids[size_t(i)].c_str()));
        chosen.push_back(a);
    }
    c->beginMoveBoxes(long(chosen.size()), chosen.data(), "Move", true);
    // A single unit is enough to make this a move in progress, and it keeps the boxes overlapping
    // as they were.
    c->moveBoxesBy(1, 0);
    c->updateDragoverFeedback(false);
    int badges = 0;
    // Children are counted by their type, so another kind of badge on the same layer would not
    // change the number.
    for (auto *child : c->getBadgeLayer()->getChildren())
        badges += dynamic_cast<kiv::views::DragoverFeedbackBadgeComponent *>(child) != nullptr;
    // One badge for each box, although the boxes are themselves being moved. A fixed limit on the
    // number of badges would show here.
    EXPECT_EQ(badges, 300);
    c->endMoveBoxes();
    badges = 0;
    for (auto *child : c->getBadgeLayer()->getChildren())
        badges += dynamic_cast<kiv::views::DragoverFeedbackBadgeComponent *>(child) != nullptr;
    EXPECT_EQ(badges, 0) << "every badge goes at the end";
}

}  // namespace
}  // namespace kiv::test
