// Tests of the box services: inlet and outlet zones, the firing order of an
// outlet's connections, the connection check, the stacking order, hit
// testing, visibility and repaint requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "boxes/box.h"
#include "kiv/attrstate.h"
#include "boxfixture.h"
#include "kernel/class_internal.h"
#include "kernel/outlet.h"
#include "kernel/qelem.h"
#include "support/support.h"

namespace {

using kiv::test::box_dict;
using kiv::test::make_box;
using kiv::test::PatcherModel;
using kiv::test::TestBoxShape;

symbol *sym(const char *t) { return gensym(t); }

// Each test has one patcher with one view. The view is kept as a member because hit testing and
// visibility depend on its locked and presentation attributes, which tests set directly. Setup
// leaves the notes as they are, so a test that compares a whole list of notes clears them first.
class BoxServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::test::boxes_start();
        p = model.patcher();
        view = model.view(p);
    }
    void TearDown() override { kiv::test::clear_posts(); }

    // Builds the box dictionary as text and makes the box from it. The shape gives the flags, the
    // number of proxies and the number of outlets; the default has no proxy and no outlet, which
    // leaves the box itself as its single inlet.
    jbox *box_at(double x, double y, double w, double h, TestBoxShape shape = {JBOX_DRAWFIRSTIN, 0, 0},
                 bool background = false) {
        std::string json = "{\"patching_rect\":[" + std::to_string(x) + "," + std::to_string(y) + "," +
                           std::to_string(w) + "," + std::to_string(h) + "]" +
                           (background ? ",\"background\":1" : "") + "}";
        // The "background" key is present only when asked for, so an ordinary box relies on the
        // attribute's default.
        return make_box(p, box_dict(json.c_str()), shape);
    }

    PatcherModel model;
    jpatcher *p = nullptr;
    void *view = nullptr;
};

// ---- inlets and outlets ----

TEST_F(BoxServicesTest, InletZonesFollowTheWidthAndCount) {
    // The box is 100 wide and a zone is 7 wide. The first zone starts 6 from the left edge, and
    // the last ends 6 from the right edge, so the second of two starts at 100 - 6 - 7 = 87.
    struct Case {
        const char *what;
        int proxies;
        long index;
        double x, width;
    };
    const Case cases[] = {
        {"one inlet", 0, 0, 6, 7},
        {"the first of two", 1, 0, 6, 7},
        {"the second of two", 1, 1, 87, 7},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // With JBOX_DRAWFIRSTIN the box counts as inlet 0, so k.proxies proxies make k.proxies + 1
        // inlets.
        jbox *b = box_at(0, 0, 100, 20, {JBOX_DRAWFIRSTIN, k.proxies, 0});
        ASSERT_NE(b, nullptr);
        rect r{};
        ASSERT_EQ(jbox_get_ioletrect(b, k.index, &r, 0), KIV_ERR_NONE);
        EXPECT_DOUBLE_EQ(r.x, k.x);
        EXPECT_DOUBLE_EQ(r.width, k.width);
        EXPECT_DOUBLE_EQ(r.y, -4);  // straddles the top edge
        rect untouched{1, 2, 3, 4};
        // The last valid index equals the number of proxies, so this is the first one past the
        // end. The call must fail and leave the caller's rectangle as it was.
        EXPECT_EQ(jbox_get_ioletrect(b, k.proxies + 1, &untouched, 0), KIV_ERR_GENERIC);
        EXPECT_EQ(untouched.x, 1);
        object_free(b);
    }
}

TEST_F(BoxServicesTest, InletsCountTheObjectItselfWhenItIsInletZero) {
    jbox *b = box_at(0, 0, 100, 20, {JBOX_DRAWFIRSTIN, 2, 1});
    ASSERT_NE(b, nullptr);
    // The cast holds only because the jbox is the first part of the test box's record.
    auto *x = reinterpret_cast<kiv::test::testbox *>(b);
    EXPECT_EQ(jbox_getnuminlets(b), 3);
    EXPECT_EQ(jbox_getinlet(b, 0), b);
    // The box takes index 0, which moves the proxies up by one: inlet 2 is proxies[1].
    EXPECT_EQ(jbox_getinlet(b, 2), proxy_getinletptr(x->proxies[1]));
    EXPECT_EQ(jbox_getinlet(b, 3), nullptr);
    EXPECT_EQ(jbox_getnumoutlets(b), 1);
    EXPECT_EQ(object_attr_getlong(b, sym("numinlets")), 3);
    // Without the flag the box is no inlet, so two proxies make two inlets and inlet 0 is
    // proxies[0].
    jbox *without = box_at(0, 0, 100, 20, {0, 2, 0});
    EXPECT_EQ(jbox_getnuminlets(without), 2);
    EXPECT_EQ(jbox_getinlet(without, 0), proxy_getinletptr(reinterpret_cast<kiv::test::testbox *>(without)->proxies[0]));
}

// ---- firing order ----

std::vector<void *> destinations(void *outlet) {
    std::vector<void *> out;
    // Follows the links from the head of the list, so the result has the order in which the outlet
    // sends.
    for (auto *c = static_cast<kiv::outlet_record *>(outlet)->connections; c; c = c->next) out.push_back(c->destination);
    return out;
}

TEST_F(BoxServicesTest, ConnectionsFireRightToLeftThenBottomToTop) {
    jbox *src = box_at(0, 0, 50, 20, {JBOX_DRAWFIRSTIN, 0, 1});
    jbox *left = box_at(100, 50, 50, 20);
    jbox *right = box_at(200, 50, 50, 20);
    jbox *high = box_at(300, 50, 50, 20);
    jbox *low = box_at(300, 80, 50, 20);
    jbox *two = box_at(400, 50, 100, 20, {JBOX_DRAWFIRSTIN, 1, 0});
    ASSERT_TRUE(src && left && right && high && low && two);
    void *o = jbox_getoutlet(src, 0);

    struct Case {
        const char *what;
        std::vector<void *> connect;  // in this order
        std::vector<void *> fired;
    };
    // two stands for inlet 0 of its box and twoin1 for inlet 1. Both have the same box position,
    // so the inlet has to decide, and the one further right fires first.
    void *twoin1 = jbox_getinlet(two, 1);
    const std::vector<Case> cases = {
        {"x 100 and 200", {right, left}, {right, left}},
        {"x 100 and 200 made the other way", {left, right}, {right, left}},
        {"one x, y 50 and 80", {low, high}, {low, high}},
        {"two inlets of one box", {two, twoin1}, {twoin1, two}},
    };
    // outlet_add puts a new connection at the head of the list. Connecting right then left
    // therefore gives left, right before the sort, which must turn it round; connecting left then
    // right already gives the final order, which the sort must keep.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        for (void *d : k.connect) ASSERT_EQ(outlet_add(o, d), 0);
        outlet_sortconnections(o);
        EXPECT_EQ(destinations(o), k.fired);
        // The connections are undone so that the next case starts from an empty outlet; the boxes
        // are shared by the whole table.
        for (void *d : k.connect) outlet_rm(o, d);
    }
}

// Objects that log the ints they receive, standing in boxes (their "#B"), so
// that the firing order sorts them by their boxes' places.
std::vector<std::string> g_received;
// The object header has to come first, since the kernel handles the record as an object. The tag
// is set by the test after allocation, and the logger reads it on each int.
struct IntLogger {
    object_header header;
    const char *tag;
};
// Logs the tag and the number as one string, such as "R 1", so comparing vectors checks receivers,
// order and value together.
void *intlogger_int(IntLogger *x, int64_t v) {
    g_received.push_back(std::string(x->tag) + " " + std::to_string(v));
    return nullptr;
}

// A send through an outlet after each change of its connections, sorting
// included, reaches exactly the destinations then connected, in their order,
// from a typed and an untyped outlet.
TEST_F(BoxServicesTest, ASendAfterEachChangeOfTheConnectionsReachesExactlyThem) {
    // A static local, so the class is made once however often the test body runs in the process.
    static class_record *logger = [] {
        class_record *c = class_new("bstest_intlogger", nullptr, nullptr, long(sizeof(IntLogger)), nullptr, 0);
        // The trailing 0 ends the list of argument types.
        class_addmethod(c, kiv::as_method(&intlogger_int), "int", atomtype_long, 0);
        return c;
    }();
    jbox *left = box_at(100, 50, 50, 20);
    jbox *right = box_at(200, 50, 50, 20);
    ASSERT_TRUE(left && right);
    auto *l = static_cast<IntLogger *>(object_alloc(logger));
    auto *r = static_cast<IntLogger *>(object_alloc(logger));
    l->tag = "L";
    r->tag = "R";
    // The logger is not a box itself. The sort finds the box through "#B", so l counts as standing
    // at x 100 and r at x 200.
    object_obex_store(l, gensym("#B"), left);
    object_obex_store(r, gensym("#B"), right);
    // The cast gives both elements the type const char *; a bare nullptr beside a string would
    // leave the list without one common type.
    for (const char *type : {"int", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(type ? type : "untyped");
        auto *owner = static_cast<IntLogger *>(object_alloc(logger));
        owner->tag = "owner";
        void *o = outlet_new(owner, type);
        // The steps build on each other: each starts from the connections the step before it left,
        // so moving or dropping one changes what the later ones should reach.
        struct Step {
            const char *what;
            std::function<void()> change;
            std::vector<std::string> reached;
        };
        // Adding R then L gives L, R, because a new connection goes to the head. Sorting gives R,
        // L, as 200 lies right of 100. When R is added again after its removal it lands at the
        // head, so R, L holds even before the next sort.
        const std::vector<Step> steps = {
            {"connect R then L", [&] { outlet_add(o, r), outlet_add(o, l); }, {"L 1", "R 1"}},
            {"sorted right to left", [&] { outlet_sortconnections(o); }, {"R 1", "L 1"}},
            {"R removed", [&] { outlet_rm(o, r); }, {"L 1"}},
            {"L sorted alone", [&] { outlet_sortconnections(o); }, {"L 1"}},
            {"R added", [&] { outlet_add(o, r); }, {"R 1", "L 1"}},
            {"sorted again", [&] { outlet_sortconnections(o); }, {"R 1", "L 1"}},
            {"L removed", [&] { outlet_rm(o, l); }, {"R 1"}},
            {"R removed too", [&] { outlet_rm(o, r); }, {}},
        };
        for (const Step &step : steps) {
            SCOPED_TRACE(step.what);
            step.change();
            // Cleared after the change and before the send, so the log holds only what this one
            // send delivered.
            g_received.clear();
            outlet_int(o, 1);
            EXPECT_EQ(g_received, step.reached);
        }
        // The last step has emptied the outlet, so its owner goes with nothing connected, while
        // both receivers still exist for the next round.
        freeobject(owner);
    }
    freeobject(l);
    freeobject(r);
}

TEST_F(BoxServicesTest, TheConnectionCheckRefusesWhatCannotBeMade) {
    jbox *src = box_at(0, 0, 50, 20, {JBOX_DRAWFIRSTIN, 0, 1});
    jbox *dst = box_at(100, 0, 50, 20, {JBOX_DRAWFIRSTIN, 1, 0});
    ASSERT_TRUE(src && dst);
    // The third argument is the outlet and the fourth the inlet, with the destination box named
    // before the source. -1 means any, and is accepted for one end at a time.
    EXPECT_EQ(jbox_canconnect(dst, src, 0, 0), 1);
    EXPECT_EQ(jbox_canconnect(src, src, 0, 0), 0);    // to itself
    EXPECT_EQ(jbox_canconnect(dst, src, -1, -1), 0);  // both "any"
    EXPECT_EQ(jbox_canconnect(dst, src, 1, 0), 0);    // no such outlet
    EXPECT_EQ(jbox_canconnect(dst, src, 0, 2), 0);    // no such inlet
    // Connecting through the outlet is enough for the check to see it: it goes by the outlet's
    // connections, and no patch cord is made here.
    ASSERT_EQ(outlet_add(jbox_getoutlet(src, 0), jbox_getinlet(dst, 0)), 0);
    EXPECT_EQ(jbox_canconnect(dst, src, 0, 0), 0);   // a second cord between the same ends
    EXPECT_EQ(jbox_canconnect(dst, src, 0, -1), 1);  // inlet 1 is still free
    ASSERT_EQ(outlet_add(jbox_getoutlet(src, 0), jbox_getinlet(dst, 1)), 0);
    // Both inlets are now taken from the only outlet, so a search over any inlet finds none free.
    EXPECT_EQ(jbox_canconnect(dst, src, 0, -1), 0);
    // The same from the other side: any outlet means just outlet 0, which already reaches inlet 1.
    EXPECT_EQ(jbox_canconnect(dst, src, -1, 1), 0);
    outlet_rm(jbox_getoutlet(src, 0), jbox_getinlet(dst, 0));
    outlet_rm(jbox_getoutlet(src, 0), jbox_getinlet(dst, 1));
}

// ---- stacking order ----

TEST_F(BoxServicesTest, StackingOrderKeepsTheBackgroundLayerInFront) {
    // Index 0 is the far back, so moving backward lowers the index. The background boxes hold the
    // lowest indices once the foreground boxes have been sorted out, and no move may carry a box
    // across the line between the two layers.
    jbox *fg1 = box_at(0, 0, 50, 20);
    jbox *bg1 = box_at(0, 0, 50, 20, {JBOX_DRAWFIRSTIN, 0, 0}, true);
    jbox *bg2 = box_at(0, 0, 50, 20, {JBOX_DRAWFIRSTIN, 0, 0}, true);
    jbox *fg2 = box_at(0, 0, 50, 20);
    ASSERT_TRUE(fg1 && bg1 && bg2 && fg2);
    ASSERT_EQ(kiv::patcher_bgcount(p), 2);
    // A new box goes in at index 0, so fg2 is in front of the background boxes.
    ASSERT_EQ(linklist_getindex(p->boxes, 0), fg2);
    // Each new box went in at index 0, so the list was fg2, bg2, bg1, fg1. Sending fg2 to the back
    // stops behind the layer of two: bg2, bg1, fg2, fg1.
    object_method(fg2, sym("sendtoback"));
    EXPECT_EQ(linklist_objptr2index(p->boxes, fg2), 2);  // right after the two background boxes
    object_method(fg2, sym("bringtofront"));
    EXPECT_EQ(linklist_objptr2index(p->boxes, fg2), 3);
    EXPECT_EQ(kiv::box_canmovebackward(fg1), 0);  // not into the background layer
    // Swaps the two background boxes, giving bg1, bg2, fg1, fg2. The 0 means the move was made,
    // unlike the 0 of the canmove calls, which means no.
    EXPECT_EQ(kiv::box_sendbackward(bg1), 0);
    EXPECT_EQ(linklist_getindex(p->boxes, 0), bg1);
    EXPECT_EQ(kiv::box_sendbackward(bg1), -1);  // at index 0
    EXPECT_EQ(kiv::box_canmoveforward(bg1), 1);
    // Takes bg1 back to index 1, the last of its layer, where the only step forward would lead
    // into the foreground.
    EXPECT_EQ(kiv::box_bringforward(bg1), 0);
    EXPECT_EQ(kiv::box_canmoveforward(bg1), 0);  // the end of its layer
    // Moves fg2 from the end to just before fg1, giving bg2, bg1, fg2, fg1.
    EXPECT_EQ(kiv::box_orderbefore(fg2, fg1), 0);
    EXPECT_EQ(linklist_objptr2index(p->boxes, fg2) + 1, linklist_objptr2index(p->boxes, fg1));
    EXPECT_EQ(linklist_getindex(p->boxes, 0), bg2);
    jpatcher *other = model.patcher();
    jbox *stranger = make_box(other, box_dict(R"({"patching_rect":[0,0,50,20]})"));
    // The two boxes are in different patchers and so share no list to be ordered in; the call is
    // refused.
    EXPECT_EQ(kiv::box_orderbefore(fg2, stranger), -1);
    EXPECT_EQ(PatcherModel::notes_for(fg2).back(), "zorder");
}

TEST_F(BoxServicesTest, AMoveDuringAWalkOfTheBoxesIsDoneLater) {
    jbox *a = box_at(0, 0, 50, 20);
    jbox *b = box_at(0, 0, 50, 20);
    ASSERT_EQ(linklist_getindex(p->boxes, 0), b);
    struct Walk {
        // Asks for the move only when the walk reaches the box passed as arg, so a single request
        // is made.
        static void *visit(void *item, void *arg) {
            if (item == arg) kiv::box_bringtofront(static_cast<jbox *>(arg));
            return nullptr;
        }
    };
    // Relinking the list under the walk could make it skip or repeat a box, so the request has to
    // wait: b is still at index 0 when the walk ends.
    linklist_funall(p->boxes, &Walk::visit, b);
    EXPECT_EQ(linklist_getindex(p->boxes, 0), b);  // not yet
    // Running the queue by hand carries out the waiting move, and b goes from index 0 to 1, the
    // end of a list of two.
    kiv::sched_runqueue();
    EXPECT_EQ(linklist_getindex(p->boxes, 1), b);
    (void)a;
}

// ---- hit testing and visibility ----

TEST_F(BoxServicesTest, APointInsideABoxWithoutHitTestHitsByTheViewsMode) {
    jbox *b = box_at(100, 100, 80, 40);
    ASSERT_NE(b, nullptr);
    jgraphics_point centre{140, 120};
    // Both start at -1 so that a value left unset by the call cannot pass for a result.
    long code = -1, index = -1;
    object_attr_setlong(view, sym("locked"), 1);
    EXPECT_EQ(jbox_hittest(b, view, &centre, 0, &code, &index), JBOX_HIT_BOX);
    EXPECT_EQ(code, JBOX_HIT_BOX);
    object_attr_setlong(view, sym("locked"), 0);
    EXPECT_EQ(jbox_hittest(b, view, &centre, 0, &code, &index), JBOX_HIT_EDIT);
    jgraphics_point outside{10, 10};
    EXPECT_EQ(jbox_hittest(b, view, &outside, 0, &code, &index), JBOX_HIT_NOTHING);
    // The box starts at x 100, so its inlet zone covers 106 to 113 across and begins at y 96. The
    // point lies in that zone and also on the box's top edge, and the inlet is the answer that
    // counts.
    jgraphics_point inlet{107, 100};
    EXPECT_EQ(jbox_hittest(b, view, &inlet, 0, &code, &index), JBOX_HIT_INLET);
    EXPECT_EQ(index, 0);
}

TEST_F(BoxServicesTest, HiddenBoxesAndPresentationFollowTheView) {
    jbox *b = box_at(0, 0, 50, 20);
    EXPECT_EQ(jbox_hiddeninview(b, view), 0);
    object_attr_setlong(b, sym("hidden"), 1);
    object_attr_setlong(view, sym("locked"), 1);
    EXPECT_EQ(jbox_hiddeninview(b, view), -1);
    // Unlocking the view takes away the first reason for hiding. The box is still hidden on the
    // next check because it is not part of the presentation the view now shows.
    object_attr_setlong(view, sym("locked"), 0);
    object_attr_setlong(view, sym("presentation"), 1);
    EXPECT_EQ(jbox_hiddeninview(b, view), -1);
    jbox_set_presentation(b, 1);
    // The hidden attribute is still 1 here, yet the box shows: it has effect in a locked view, and
    // this one is unlocked.
    EXPECT_EQ(jbox_hiddeninview(b, view), 0);
}

TEST_F(BoxServicesTest, PointsAndRectanglesAgainstABox) {
    jbox *b = box_at(10, 10, 20, 20);
    // The box covers 10 up to 30 both ways, with the left and top edges included and the right and
    // bottom ones not. So x 10 with y 29.9 is inside and x 30 is outside.
    jgraphics_point in{10, 29.9}, edge{30, 10};
    EXPECT_EQ(jbox_containspoint(b, sym("patching_rect"), &in), 1);
    EXPECT_EQ(jbox_containspoint(b, sym("patching_rect"), &edge), 0);
    // The first rectangle shares only the edge at x 30, and the second reaches in by one unit,
    // from 29. The third lies inside the box but has no width, and an empty rectangle meets
    // nothing.
    rect touching{30, 10, 5, 5}, overlapping{29, 10, 5, 5}, empty{15, 15, 0, 5};
    EXPECT_EQ(jbox_rectintersects(b, sym("patching_rect"), &touching), 0);
    EXPECT_EQ(jbox_rectintersects(b, sym("patching_rect"), &overlapping), 1);
    EXPECT_EQ(jbox_rectintersects(b, sym("patching_rect"), &empty), 0);
    // The line y = 20 passes below the top corners only.
    EXPECT_EQ(kiv::box_line_side_count(b, sym("patching_rect"), 0, 20, 100, 20), 2);
}

// ---- notification and repaint ----

TEST_F(BoxServicesTest, RepaintsAreRequestedOnlyWithAVisibleView) {
    jbox *b = box_at(0, 0, 50, 20);
    // A shown patcher's views are told at once; nothing stays pending.
    PatcherModel::view_notes().clear();
    jbox_redrawcontents(b);
    EXPECT_EQ(b->redrawstate, JBOX_REDRAW_NONE);
    jbox_redraw(b);
    EXPECT_EQ(b->redrawstate, JBOX_REDRAW_NONE);
    EXPECT_EQ(PatcherModel::notes_for(b), (std::vector<std::string>{"redrawcontents", "redraw"}));
    // With no view shown the request waits for one.
    const auto shown = p->visibleviews;
    // The count is set by hand, so the patcher looks unshown while its view still exists. Notes
    // can then only stay empty if the repaint code goes by the count.
    p->visibleviews = 0;
    PatcherModel::view_notes().clear();
    jbox_redrawcontents(b);
    EXPECT_EQ(b->redrawstate, JBOX_REDRAW_CONTENTS);
    // The wider request replaces the pending one for the contents alone.
    jbox_redraw(b);
    EXPECT_EQ(b->redrawstate, JBOX_REDRAW_ALL);
    EXPECT_TRUE(PatcherModel::notes_for(b).empty());
    p->visibleviews = shown;
    // A negative count is an inconsistent state; the redraw must report it with a post.
    p->visibleviews = -1;
    jbox_redraw(b);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "patcher visviews negative", 1));
    p->visibleviews = 1;
    // The list is kept aside while a positive count without views is tried, and put back so that
    // the patcher still has its views when the model is taken down.
    linklist *views = p->views;
    p->views = nullptr;
    jbox_redraw(b);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "patcher visviews positive, but no views", 1));
    p->views = views;
}

TEST_F(BoxServicesTest, AReadyBoxHearsItsOwnAttributeChanges) {
    jbox *b = box_at(0, 0, 50, 20);
    PatcherModel::view_notes().clear();
    // Starts from no pending request, so a nonzero state after the change could only come from it.
    b->redrawstate = 0;
    // `hidden` has no paint attribute: it tells the patcher, but asks for no repaint.
    object_attr_setlong(b, sym("hidden"), 1);
    EXPECT_EQ(b->redrawstate, 0);
    EXPECT_EQ(PatcherModel::notes_for(b), (std::vector<std::string>{"hidden"}));
    // A font attribute paints: the shown view is told to repaint the box.
    atom a;
    atom_setsym(&a, sym("bold"));
    object_attr_setvalueof(b, sym("fontface"), 1, &a);
    const std::vector<std::string> notes = PatcherModel::notes_for(b);
    // Searches for the repaint instead of comparing the whole list, since the change may leave
    // other notes beside it.
    EXPECT_NE(std::find(notes.begin(), notes.end(), "redraw"), notes.end());
}

}  // namespace

// The save's reader of an attribute's attribute as a number: the first atom
// of a value of any length (one atom fits its buffer, three do not), and 0
// for an attribute or an attribute's attribute that is not there.
namespace {
// A plain object, not a box. The level field is what the attribute reads and writes through its
// offset, so its type has to match the attribute's "long".
struct attrholder {
    object_header ob;
    int64_t level;
};
}  // namespace

TEST_F(BoxServicesTest, AnAttributesAttributeReadsAsItsFirstAtomWhateverItsLength) {
    class_record *c = class_new("boxsvc_attrholder", nullptr, nullptr, long(sizeof(attrholder)), nullptr, 0);
    class_addattr(c, attr_offset_new("level", gensym("long"), 0, nullptr, nullptr, long(offsetof(attrholder, level))));
    atom one;
    atom_setlong(&one, 7);
    // One value, 7, is the simple case; the three atoms 4, 5 and 6 below are longer than the
    // reader's own buffer, and the answer must still be the first, 4.
    class_attr_addattr_atoms(c, gensym("level"), "single", gensym("long"), 0, 1, &one);
    atom three[3];
    atom_setlong(&three[0], 4);
    atom_setlong(&three[1], 5);
    atom_setlong(&three[2], 6);
    class_attr_addattr_atoms(c, gensym("level"), "triple", gensym("long"), 0, 3, three);
    class_register(gensym("nobox"), c);
    void *x = object_alloc(c);
    ASSERT_NE(x, nullptr);
    struct Case {
        const char *attr, *attrattr;
        long expected;
    };
    // The last two rows leave out one name each, the attribute's attribute and then the attribute,
    // and both have to give 0 and not an error.
    const Case cases[] = {
        {"level", "single", 7}, {"level", "triple", 4}, {"level", "absent", 0}, {"absent", "single", 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.attr) + " " + k.attrattr);
        EXPECT_EQ(kiv::attr_attr_long(x, gensym(k.attr), gensym(k.attrattr)), k.expected);
    }
    object_free(x);
}
