// The controller's cord-shape edits, width fixing and lining up of
// connections: each is undone to the shape before and redone to the shape
// after, however many steps a drag made.
#include <gtest/gtest.h>

#include "support/atoms.h"
#include <algorithm>
#include <string>
#include <vector>

#include "boxes/controlleredits.h"
#include "boxes/undo.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/sysmem.h"
#include "patcher/boxqueries.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "support/support.h"

namespace kiv::test {
namespace {

// Atoms for typed messages, from the shared test helpers.
using kiv::test::O;
// Builds a symbol atom for a typed message. The qualified call matters: the S declared just below,
// inside the unnamed namespace, hides the shared helper and returns a bare symbol pointer instead
// of an atom.
inline atom Sy(const char *s) { return kiv::test::S(s); }


symbol *S(const char *t) { return gensym(t); }

// Each test gets its own patcher and works through that patcher's controller. The helpers make
// edits and read back plain values (rects, midpoints, stack sizes), so a state can be kept and
// compared after an undo or redo has changed the objects.
class CordEditsTest : public ::testing::Test {
protected:
    void SetUp() override {
        patcher_classes_init();
        p = static_cast<jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        // This must stay ahead of the next line: a fatal failure returns from SetUp before the
        // null pointer is followed.
        ASSERT_NE(p, nullptr);
        c = p->controller;
    }
    void TearDown() override {
        // TearDown also runs after a fatal failure in SetUp, when p may still be null. The queue
        // is run after the patcher is freed, so work still pending is dealt with here and not in
        // the next test.
        if (p) object_free(p);
        sched_runqueue();
        clear_posts();
    }
    // Moves the test clock on by 1000 and publishes it, so edits made through the helpers never
    // share a time. The first call sets 9001000, the second 9002000.
    void advance() {
        now += 1000;
        systimer_settime(now);
    }
    // Creates a box from JSON and returns it. The id and text are pasted in without escaping, so
    // they must not hold quotes or backslashes. Height is fixed at 22: a call with 20, 80, 30
    // gives the rect 20, 80, 30, 22. The dictionary still belongs to this helper after the call,
    // which is why it is freed here.
    jbox *make(const char *id, const char *text, double x, double y, double w = 60) {
        advance();
        std::string json = std::string(R"({"kivclass":"newobj","id":")") + id + R"(","text":")" + text +
                           R"(","patching_rect":[)" + std::to_string(x) + "," + std::to_string(y) + "," +
                           std::to_string(w) + ",22]}";
        dictionary *d = dictionary_fromjsonstring(json.c_str());
        void *b = jpatchercontroller_createobject(c, d, 0);
        object_free(d);
        return as_box(b);
    }
    // Connects outlet o of a to inlet i of b, then finds the cord by searching the patcher's lines
    // for the two end boxes. Outlet and inlet numbers are not compared, so with two cords between
    // the same pair the first in the list is returned. Null means no such cord exists.
    void *connect(jbox *a, long o, jbox *b, long i) {
        advance();
        jpatchercontroller_connectobjects(c, a, o, b, i, nullptr);
        for (void *l : list_items(p->lines))
            if (jpatchline_get_box1(l) == a && jpatchline_get_box2(l) == b) return l;
        return nullptr;
    }
    // Copies the cord's midpoints into a vector. Starting with a zero count and a null pointer
    // leaves the allocation to the getter, so the array has to be freed here. A cord without
    // midpoints gives an empty vector.
    static std::vector<double> mids(void *l) {
        long n = 0;
        atom *av = nullptr;
        object_attr_getvalueof(l, S("midpoints"), &n, &av);
        std::vector<double> out;
        for (long i = 0; i < n; i++) out.push_back(atom_getfloat(&av[i]));
        if (av) sysmem_freeptr(av);
        return out;
    }
    // Counts the entries that can still be undone. An undo takes one off and a redo puts it back,
    // so the tests compare against a count taken earlier, not against a fixed number.
    long undos() { return linklist_getsize(static_cast<jpatchercontroller *>(c)->undo->undostack); }
    rect r(jbox *b) { return box_rect(b, S("patching_rect")); }
    // Sends a typed message to the controller, as a script would. The vector is taken by value so
    // a braced list can be passed and its data stays writable. The result arrives as a pointer;
    // going through intptr_t keeps an error such as -1 negative.
    long typed(const char *sel, std::vector<atom> av) {
        advance();
        return long(reinterpret_cast<intptr_t>(typedmess(c, S(sel), short(av.size()), av.data())));
    }
    jpatcher *p = nullptr;
    void *c = nullptr;
    double now = 9e6;
};

TEST_F(CordEditsTest, RoutingAndSegmentDragsUndoToTheShapeBefore) {
    jbox *a = make("a", "t b b", 20, 20);
    jbox *b = make("b", "t b b", 300, 200);
    void *l = connect(a, 0, b, 0);
    ASSERT_NE(l, nullptr);
    // The boxes differ in both x and y, so the cord is slanted and routing has something to
    // change. This shape is the one the first undo must bring back.
    const std::vector<double> straight = mids(l);
    {
        // A reference to a cord between object boxes finds the cord.
        dictionary *ref = jpatcher_makeobjectref(p, l);
        EXPECT_EQ(jpatcher_resolveobjectref(p, ref), l);
        object_free(ref);
    }
    // Taken after the boxes and the cord exist, so their own entries are already counted and n + 1
    // means exactly one more edit.
    const long n = undos();
    ASSERT_EQ(typed("route", {O(l)}), 0);
    const std::vector<double> routed = mids(l);
    ASSERT_NE(routed, straight) << "routing a slanted cord gives it corners";
    EXPECT_EQ(undos(), n + 1);
    jpatchercontroller_undo(c);
    EXPECT_EQ(mids(l), straight);
    jpatchercontroller_redo(c);
    EXPECT_EQ(mids(l), routed);
    // A drag: many segment moves inside the view's transaction make one entry.
    advance();
    jpatchercontroller_begintransaction(c, "drag");
    // Only the first of the five steps passes true as second argument. A different kind of edit,
    // movesegment, follows in the same transaction. The undo below must therefore skip all the
    // in-between shapes and land on the routed one.
    for (int i = 0; i < 5; i++) jpatchercontroller_offsetmidpoints(c, i == 0, l, 3, 4);
    jpatchercontroller_movesegment(c, l, 0, 0, 150, 120);
    jpatchercontroller_endtransaction(c);
    const std::vector<double> dragged = mids(l);
    ASSERT_NE(dragged, routed);
    EXPECT_EQ(undos(), n + 2);
    jpatchercontroller_undo(c);
    EXPECT_EQ(mids(l), routed);
    jpatchercontroller_redo(c);
    EXPECT_EQ(mids(l), dragged);
    // Removing a segment is its own entry.
    advance();
    ASSERT_EQ(jpatchercontroller_removesegment(c, l, 1), 0);
    EXPECT_EQ(undos(), n + 3);
    jpatchercontroller_undo(c);
    EXPECT_EQ(mids(l), dragged);
    // Without cords nothing is recorded.
    EXPECT_EQ(typed("alignlines", {Sy("nothing")}), -1);
    // The count is n + 2, not n + 3, because the undo just above took the removal off the stack.
    // The refused message returned -1 and left it alone.
    EXPECT_EQ(undos(), n + 2);
}

// One box starts far too wide (400) and the other too narrow (30) for its text, so fitting is
// checked in both directions. The message names one box by object and the other by its id, and
// both changes must land in a single undo entry.
TEST_F(CordEditsTest, FixwidthFitsTheTextAndUndoesToTheOldWidth) {
    jbox *a = make("a", "t b b", 20, 20, 400);
    jbox *b = make("b", "t b b b b b b b b b b", 20, 80, 30);
    ASSERT_TRUE(a && b);
    const long n = undos();
    ASSERT_EQ(typed("fixwidth", {Sy("patching_rect"), O(a), Sy("b")}), 0);
    EXPECT_LT(r(a).width, 400);
    EXPECT_GT(r(b).width, 30);
    EXPECT_EQ(undos(), n + 1);
    // The fitted widths depend on text measurement, so they are recorded here and the redo is
    // compared with them instead of with literal numbers.
    const double fixed_a = r(a).width, fixed_b = r(b).width;
    jpatchercontroller_undo(c);
    EXPECT_DOUBLE_EQ(r(a).width, 400);
    EXPECT_DOUBLE_EQ(r(b).width, 30);
    jpatchercontroller_redo(c);
    EXPECT_DOUBLE_EQ(r(a).width, fixed_a);
    EXPECT_DOUBLE_EQ(r(b).width, fixed_b);
    EXPECT_EQ(typed("fixwidth", {Sy("patching_rect")}), 0) << "too few arguments";
    EXPECT_EQ(undos(), n + 1);
}

TEST_F(CordEditsTest, LiningUpConnectionsPutsInletsUnderOutlets) {
    jbox *a = make("a", "t b b", 20, 20);
    jbox *b = make("b", "t b b", 200, 120);
    jbox *d = make("d", "t b b", 90, 220);
    ASSERT_TRUE(connect(a, 0, b, 0) && connect(b, 1, d, 1));
    // Gives the centre of an outlet in patcher coordinates. The rect from jbox_get_ioletrect is
    // relative to the box, so the box's own x is added, then half the outlet's width. The last
    // argument picks the side: 1 for outlets here, 0 for inlets below.
    auto outlet_x = [](jbox *x, long n) {
        rect io{};
        jbox_get_ioletrect(x, n, &io, 1);
        return box_rect(x, S("patching_rect")).x + io.x + io.width / 2;
    };
    auto inlet_x = [](jbox *x, long n) {
        rect io{};
        jbox_get_ioletrect(x, n, &io, 0);
        return box_rect(x, S("patching_rect")).x + io.x + io.width / 2;
    };
    // A copy of the rect, so it keeps the old position after b has moved.
    const rect before_b = r(b);
    std::vector<atom> boxes{O(a), O(b), O(d)};
    advance();
    ASSERT_EQ(jpatchercontroller_lineupconnections(c, long(boxes.size()), boxes.data()), 0);
    EXPECT_DOUBLE_EQ(inlet_x(b, 0), outlet_x(a, 0)) << "the destination of an inlet-0 cord moves";
    EXPECT_DOUBLE_EQ(r(a).x, 20);
    // b -> d into inlet 1 from outlet 1: neither end is 0, so it stays slanted.
    EXPECT_DOUBLE_EQ(r(d).x, 90);
    jpatchercontroller_undo(c);
    EXPECT_DOUBLE_EQ(r(b).x, before_b.x);
}

// Selection snapshots as the view would leave them.
void select_boxes(void *c, std::vector<void *> boxes, std::vector<void *> cords) {
    auto *x = static_cast<jpatchercontroller *>(c);
    // Replaces one selection array and its count in place, through references to the controller's
    // fields. The old array is freed first. An empty list leaves a null pointer and a count of 0,
    // so nothing is allocated for it.
    auto fill = [](std::vector<void *> &from, atom *&to, int32_t &count) {
        if (to) sysmem_freeptr(to);
        to = from.empty() ? nullptr : static_cast<atom *>(sysmem_newptr(long(from.size() * sizeof(atom))));
        for (size_t i = 0; i < from.size(); i++) atom_setobj(&to[i], from[i]);
        count = int32_t(from.size());
    };
    fill(boxes, x->selboxes, x->selboxcount);
    fill(cords, x->sellines, x->sellinecount);
}

TEST_F(CordEditsTest, AutoconnectJoinsTheNewBoxToTheSelectionInOneEntry) {
    jbox *s = make("s", "t b b", 20, 20);
    // Describes every cord as source:outlet>destination:inlet, for example s:0>n:0. Sorting makes
    // the comparison independent of the order in the patcher's list, which undo and redo may
    // change.
    auto cords = [&] {
        std::vector<std::string> out;
        for (void *l : list_items(p->lines)) {
            auto *a = static_cast<jbox *>(jpatchline_get_box1(l));
            auto *b = static_cast<jbox *>(jpatchline_get_box2(l));
            out.push_back(std::string(a->id->name) + ":" + std::to_string(jpatchline_get_outletnum(l)) + ">" +
                          b->id->name + ":" + std::to_string(jpatchline_get_inletnum(l)));
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    auto create = [&](const char *json) {
        advance();
        // The selection is set again on every call, so s is the only selected box whatever the
        // previous creation left selected.
        select_boxes(c, {s}, {});
        dictionary *d = dictionary_fromjsonstring(json);
        atom a = O(d);
        jpatchercontroller_do_newobjects(c, 0x400, &a);
        object_free(d);
    };
    // Below the selected box: its outlet 0 feeds the new box.
    create(R"({"box":{"kivclass":"newobj","id":"n","text":"t b b","patching_rect":[20,100,60,22]}})");
    ASSERT_NE(jpatcher_getboxbyid(p, S("n")), nullptr);
    EXPECT_EQ(cords(), (std::vector<std::string>{"s:0>n:0"}));
    // One undo has to remove both the new box and its cord, since they were made by one message.
    jpatchercontroller_undo(c);
    EXPECT_EQ(jpatcher_getboxbyid(p, S("n")), nullptr);
    EXPECT_TRUE(cords().empty());
    jpatchercontroller_redo(c);
    EXPECT_EQ(cords(), (std::vector<std::string>{"s:0>n:0"}));
    // Above it: the new box feeds the selected one.
    create(R"({"box":{"kivclass":"newobj","id":"up","text":"t b b","patching_rect":[20,0,60,22]}})");
    EXPECT_EQ(cords(), (std::vector<std::string>{"s:0>n:0", "up:0>s:0"}));
    // One selected cord: the new box goes in between, halfway down.
    advance();
    // At this point s is the source of one cord only, the one to n; in the cord from up it is the
    // destination. Testing the first end therefore finds exactly the cord to split.
    void *between = nullptr;
    for (void *l : list_items(p->lines))
        if (jpatchline_get_box1(l) == s) between = l;
    ASSERT_NE(between, nullptr);
    select_boxes(c, {}, {between});
    dictionary *d = dictionary_fromjsonstring(
        R"({"box":{"kivclass":"newobj","id":"mid","text":"t b b","patching_rect":[300,300,60,22]}})");
    atom a = O(d);
    jpatchercontroller_do_newobjects(c, 0x400, &a);
    object_free(d);
    EXPECT_EQ(cords(), (std::vector<std::string>{"mid:0>n:0", "s:0>mid:0", "up:0>s:0"}));
    jbox *mid = jpatcher_getboxbyid(p, S("mid"));
    ASSERT_NE(mid, nullptr);
    // The requested y of 300 is not used. The tops of s and n are at 20 and 100, so the new box
    // goes to 20 + 40 = 60; with all heights 22 that leaves a gap of 18 on each side.
    EXPECT_DOUBLE_EQ(r(mid).y, 20 + (100 - 20) / 2.0);
    jpatchercontroller_undo(c);
    EXPECT_EQ(jpatcher_getboxbyid(p, S("mid")), nullptr);
    EXPECT_EQ(cords(), (std::vector<std::string>{"s:0>n:0", "up:0>s:0"})) << "the replaced cord comes back";
    jpatchercontroller_redo(c);
    EXPECT_EQ(cords(), (std::vector<std::string>{"mid:0>n:0", "s:0>mid:0", "up:0>s:0"}));
}

// A box put into a cord below a taller box, to its side: its
// inlet sits under the source's outlet and the three are spread evenly down
// the page, with equal gaps; one undo puts every box back.
TEST_F(CordEditsTest, ABoxPutIntoACordLinesUpAndSpreadsTheThreeEvenly) {
    advance();
    dictionary *ad = dictionary_fromjsonstring(
        R"({"kivclass":"newobj","id":"a","text":"t b b","patching_rect":[20,20,80,60]})");
    jbox *a = as_box(jpatchercontroller_createobject(c, ad, 0));
    object_free(ad);
    ASSERT_NE(a, nullptr);
    ASSERT_GT(r(a).height, 40) << "the source is taller than the new box";
    advance();
    dictionary *bd = dictionary_fromjsonstring(
        R"({"kivclass":"newobj","id":"b","text":"t b b","patching_rect":[140,200,60,22]})");
    jbox *b = as_box(jpatchercontroller_createobject(c, bd, 0));
    object_free(bd);
    ASSERT_NE(b, nullptr);
    // The cord leaves the second outlet, so matching the left edges of the two boxes would not be
    // enough to pass the alignment check.
    void *cord = connect(a, 1, b, 0);
    ASSERT_NE(cord, nullptr);
    const rect before_a = r(a), before_b = r(b);
    advance();
    select_boxes(c, {}, {cord});
    dictionary *d = dictionary_fromjsonstring(
        R"({"box":{"kivclass":"newobj","id":"m","text":"t b b","patching_rect":[400,30,60,22]}})");
    atom at = O(d);
    jpatchercontroller_do_newobjects(c, 0x400, &at);
    object_free(d);
    jbox *m = jpatcher_getboxbyid(p, S("m"));
    ASSERT_NE(m, nullptr);
    rect ia{}, im{};
    jbox_get_ioletrect(a, 1, &ia, 1);
    jbox_get_ioletrect(m, 0, &im, 0);
    EXPECT_NEAR(r(a).x + ia.x + ia.width / 2, r(m).x + im.x + im.width / 2, 1e-9) << "inlet under the outlet";
    const rect ra = r(a), rm = r(m), rb = r(b);
    // Gaps run from bottom edge to top edge. If a keeps its height of 60 it ends at 80; with b at
    // 200 equal gaps would be 49 each, while merely halving the tops would put m at 110 with gaps
    // of 30 and 68.
    EXPECT_NEAR(rm.y - (ra.y + ra.height), rb.y - (rm.y + rm.height), 1e-9) << "equal gaps";
    // Equal gaps alone would also hold for overlapping boxes, where both are negative, so the
    // order down the page is checked separately.
    EXPECT_LT(ra.y, rm.y);
    EXPECT_LT(rm.y, rb.y);
    jpatchercontroller_undo(c);
    EXPECT_EQ(jpatcher_getboxbyid(p, S("m")), nullptr);
    EXPECT_DOUBLE_EQ(r(a).y, before_a.y);
    EXPECT_DOUBLE_EQ(r(b).y, before_b.y);
    EXPECT_DOUBLE_EQ(r(b).x, before_b.x);
}

}  // namespace
}  // namespace kiv::test
