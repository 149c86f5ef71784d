// The patcher controller's transactions and the undo history: merging of
// quick repeats, nesting, cancelling, creation and deletion with undo and
// redo, geometry, attributes, groups, the dirty state and the label table.
#include <gtest/gtest.h>

#include "support/atoms.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "boxes/controlleredits.h"
#include "browser/objectcollections.h"
#include "kiv/atomarray.h"
#include "kiv/subclass.h"
#include "boxes/undo.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "patcher/boxqueries.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "support/support.h"

using namespace kiv;

namespace {

// Atoms for typed messages, from the shared test helpers.
using kiv::test::O;
using kiv::test::L;
using kiv::test::F;
// Builds a symbol atom. The shared helper S is not imported by a using line, because S below is a
// different function that returns a bare symbol.
inline atom Sy(const char *s) { return kiv::test::S(s); }


symbol *S(const char *t) { return gensym(t); }

// The jbox comes first so that a pointer to the ubox is also a pointer to its jbox; the tests hand
// jbox pointers to calls that expect an object.
struct ubox {
    jbox box;
    int32_t inletnum;
    void *proxy;
    // Four doubles reached by offset through the "bgcolor" attribute that start() adds, so the
    // colour test can set and read them by name.
    double bgcolor[4];
};

// Builds a box with two inlets and two outlets. The dictionary arrives in argv and goes on to
// jbox_new; if that fails, the half-made object is freed and the caller gets null.
void *ubox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<ubox *>(object_alloc(class_findbyname(S("box"), S("ubox"))));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // The box has one inlet by itself and this proxy makes the second. It is created after
    // jbox_new has succeeded, which is why ubox_free checks it for null.
    x->proxy = proxy_append(x, 1, &x->inletnum);
    outlet_append(x, nullptr, nullptr);
    // The second outlet is needed by the deletion test, which runs a cord from outlet 1 of a box.
    outlet_append(x, nullptr, nullptr);
    // Comes last, once the inlets and outlets exist.
    jbox_ready(&x->box);
    return x;
}
// The proxy goes before the jbox part, the reverse of the order in which ubox_new made them.
void ubox_free(ubox *x) {
    if (x->proxy) proxy_delete(x->proxy);
    jbox_free(&x->box);
}

// Loads the shipped label table.
void load_labels() {
    // Starts from an empty table, so a repeated call gives the same result as the first. The label
    // test calls this again after clearing the table.
    kivelements_clear();
    short path = 0;
    char leaf[512];
    // A failed ASSERT leaves this function but not its caller, so start() would carry on and
    // register the class without labels.
    ASSERT_EQ(path_frompathname(KIV_SOURCE_DIR "/resources/interfaces/kivelements.json", &path, leaf), 0);
    ASSERT_EQ(kivelements_loadfile(leaf, path), 0);
}

// Registers classes and loads labels once per process. SetUp calls it before each test, and the
// static flag turns the later calls into no-ops.
void start() {
    static bool done = false;
    if (done) return;
    done = true;
    patcher_classes_init();
    load_labels();
    // With atomtype_gimme the constructor receives a symbol, a count and an atom array, which is
    // the signature of ubox_new.
    class_record *c = class_new("ubox", as_method(&ubox_new), as_method(&ubox_free), long(sizeof(ubox)), nullptr,
                                atomtype_gimme, 0);
    jbox_initclass(c, JBOX_INIT_COLOR | JBOX_INIT_FONTATTR);
    class_addattr(c, attr_offset_array_new("bgcolor", S("float64"), 4, 0, nullptr, nullptr, 0, long(offsetof(ubox, bgcolor))));
    // The namespace "box" and the name "ubox" must match the lookup in ubox_new and the "kivclass"
    // entry of the JSON the tests use.
    class_register(S("box"), c);
}

// The kernel timer read by the 200 ms merge rule, moved by the tests.
double g_now = 1e6;
// The clock is a global that outlives the fixture and moves forward from test to test. Time stands
// still between calls, so the gap between two edits is exactly what a test passes here.
void advance(double ms) {
    g_now += ms;
    systimer_settime(g_now);
}

// Gives each test a new patcher with its controller, plus short helpers to edit through the
// controller and to count history entries. Tests that need an exact count take it before and
// after, since each make() adds an entry too.
class UndoTest : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        p = static_cast<jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        // A failed ASSERT in SetUp skips the test body, so the tests can use p and c unchecked.
        ASSERT_NE(p, nullptr);
        c = p->controller;
        ASSERT_NE(c, nullptr);
        // Sets the kernel timer for the first time in a run, and in later tests puts ten seconds
        // between this test and the edits of the one before.
        advance(10000);
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed, so p can be null here.
        if (p) object_free(p);
        // Runs what is still queued now, so that it does not fire during the next test.
        sched_runqueue();
        kiv::test::clear_posts();
    }
    // A box made through the controller (one undo entry).
    jbox *make(const char *id, double x, double y) {
        // The id is pasted into the JSON unescaped and the text is cut at 255 characters, so ids
        // must be short and free of quotes.
        char json[256];
        std::snprintf(json, sizeof json, R"({"kivclass":"ubox","id":"%s","patching_rect":[%g,%g,40,20]})", id, x,
                      y);
        dictionary *d = dictionary_fromjsonstring(json);
        void *b = jpatchercontroller_createobject(c, d, 0);
        // The dictionary stays the caller's after the box has been created from it, and is freed
        // here.
        object_free(d);
        // One second is well past the 200 ms merge window, so the next edit starts an entry of its
        // own.
        advance(1000);
        return as_box(b);
    }
    // Undoing a deletion makes the box anew, so a pointer taken earlier is stale by then. Looking
    // it up by id finds the present one, or null if there is none.
    jbox *box(const char *id) { return jpatcher_getboxbyid(p, S(id)); }
    // Ids in the order of the patcher's box list. Ids are compared rather than pointers because
    // they survive a deletion and its undo.
    std::vector<std::string> order() {
        std::vector<std::string> out;
        for (void *x : list_items(p->boxes))
            if (jbox *b = as_box(x)) out.push_back(b->id->name);
        return out;
    }
    long undos() { return linklist_getsize(static_cast<jpatchercontroller *>(c)->undo->undostack); }
    long redos() { return linklist_getsize(static_cast<jpatchercontroller *>(c)->undo->redostack); }
    rect r(jbox *b) { return box_rect(b, S("patching_rect")); }
    // Sends a message to the controller by name. The result comes back in a pointer-sized value
    // and is narrowed to long, so an error of -1 arrives as -1. The vector is taken by value to
    // allow brace lists at the call.
    long typed(const char *sel, std::vector<atom> av) {
        return long(reinterpret_cast<intptr_t>(typedmess(c, S(sel), short(av.size()), av.data())));
    }
    // Passes 0 where the move lambdas below pass 1 to record the old rectangle. Tests that check a
    // position after undoing moves made with this helper therefore call recordrects first.
    void setrect(jbox *b, double x, double y) {
        typed("setboxrect", {Sy("patching_rect"), L(0), O(b), F(x), F(y), F(40), F(20)});
    }
    long dirty() { return object_attr_getlong(p, S("dirty")); }
    jpatcher *p = nullptr;
    // Taken from p->controller and not freed by the fixture. It is kept untyped because the
    // controller's functions accept it so; tests cast it to reach its fields.
    void *c = nullptr;
};

TEST_F(UndoTest, SameNamedTransactionsMergeOnlyWithin200Ms) {
    jbox *b = make("a", 10, 10);
    // The gap runs from the end of the first transaction to the start of the second: 150 ms is
    // inside the window and gives one entry, 250 ms is outside and gives two.
    struct Case {
        double gap;
        long entries;
    } cases[] = {{150, 1}, {250, 2}};
    for (const Case &k : cases) {
        // Counted anew for each case, because both cases pile their entries on the same patcher.
        long before = undos();
        jpatchercontroller_begintransaction(c, "move");
        setrect(b, 20, 20);
        jpatchercontroller_endtransaction(c);
        advance(k.gap);
        jpatchercontroller_begintransaction(c, "move");
        setrect(b, 30, 30);
        jpatchercontroller_endtransaction(c);
        // Keeps the first move of the next case from merging with the last move of this one.
        advance(1000);
        EXPECT_EQ(undos() - before, k.entries) << k.gap;
    }
}

// An Undo ends the merging: an edit that follows it within 200 ms of the
// undone edit's end is an entry of its own, and one Undo reverts only it.
TEST_F(UndoTest, AnEditRightAfterAnUndoIsAnEntryOfItsOwn) {
    jbox *b = make("a", 10, 10);
    // One named move that records where the box was.
    auto move = [&](double x) {
        jpatchercontroller_begintransaction(c, "move");
        typed("setboxrect", {Sy("patching_rect"), L(1), O(box("a")), F(x), F(x), F(40), F(20)});
        jpatchercontroller_endtransaction(c);
    };
    move(20);
    // Splits the two moves into two entries, so the first Undo goes from 30 to 20 and not to 10.
    advance(1000);
    move(30);
    advance(50);
    jpatchercontroller_undo(c);
    EXPECT_EQ(r(box("a")).x, 20);
    advance(50);
    move(50);
    // The move to 50 came 100 ms after the end of the undone one. Had it joined the entry of
    // move(20), which is on top after the Undo, this Undo would land on 10.
    jpatchercontroller_undo(c);
    EXPECT_EQ(r(box("a")).x, 20);
    (void)b;
}

// A save ends the merging: an edit right after a save is a step of its own,
// so one Undo lands on the saved state, not before it.
TEST_F(UndoTest, ASaveEndsTheMerging) {
    jbox *b = make("a", 10, 10);
    auto move = [&](double x) {
        jpatchercontroller_begintransaction(c, "move");
        typed("setboxrect", {Sy("patching_rect"), L(1), O(box("a")), F(x), F(x), F(40), F(20)});
        jpatchercontroller_endtransaction(c);
    };
    move(20);
    jpatcher_marksaved(p);
    advance(50);
    move(30);
    EXPECT_EQ(dirty(), 1);
    // The second move came 50 ms after the first under the same name. Merged, the two would undo
    // to 10, past the saved state, and the patcher would still be dirty.
    jpatchercontroller_undo(c);
    EXPECT_EQ(r(box("a")).x, 20);
    EXPECT_EQ(dirty(), 0);
    (void)b;
}

TEST_F(UndoTest, OnlyUndoStepsLeaveNoEntryAndNoNotice) {
    jbox *b = make("a", 10, 10);
    long before = undos();
    atom a = O(b);
    // Records where the box is without changing anything. An entry with undo steps and no do steps
    // has nothing to redo, so it is dropped.
    jpatchercontroller_saveboxrects(c, S("patching_rect"), 1, &a);
    EXPECT_EQ(undos(), before);
    // The call above leaves no transaction open, so there is none to end and the result is -1.
    EXPECT_EQ(jpatchercontroller_endtransaction(c), -1);
    jpatcher_marksaved(p);
    jpatchercontroller_saveboxrects(c, S("patching_rect"), 1, &a);
    // A dropped entry must not touch the dirty state either: a patcher that was just saved stays
    // clean.
    EXPECT_EQ(dirty(), 0);
}

TEST_F(UndoTest, NestedBeginsMakeOneEntryWithTheOutermostName) {
    jbox *b = make("a", 10, 10);
    long before = undos();
    jpatchercontroller_begintransaction(c, "a");
    jpatchercontroller_begintransaction(c, "b");
    setrect(b, 50, 50);
    // The inner end succeeds but closes just its own level. The entry reaches the undo stack when
    // the outermost transaction ends.
    EXPECT_EQ(jpatchercontroller_endtransaction(c), 0);
    EXPECT_EQ(undos(), before);
    jpatchercontroller_endtransaction(c);
    EXPECT_EQ(undos(), before + 1);
    EXPECT_STREQ(jpatchercontroller_topundoname(c), "a");
}

TEST_F(UndoTest, CancelWithUndoRestoresThePatcherAndTheStacks) {
    jbox *b = make("a", 10, 10);
    // Both stacks are counted, since a cancelled transaction must neither add an entry nor turn up
    // as something to redo.
    long u = undos(), rd = redos();
    jpatchercontroller_begintransaction(c, "drag");
    atom a = O(b);
    // Stores the position 10, 10 before the move. Cancelling with 1 runs this step, which is what
    // brings the box back.
    jpatchercontroller_recordrects(c, nullptr, S("patching_rect"), 1, &a);
    setrect(b, 70, 80);
    EXPECT_EQ(jpatchercontroller_canceltransaction(c, 1), 0);
    EXPECT_EQ(r(b).x, 10);
    EXPECT_EQ(undos(), u);
    EXPECT_EQ(redos(), rd);

    // A reopened entry (same name within 200 ms) is undone too and dropped.
    jpatchercontroller_begintransaction(c, "drag");
    jpatchercontroller_recordrects(c, nullptr, S("patching_rect"), 1, &a);
    setrect(b, 30, 30);
    jpatchercontroller_endtransaction(c);
    advance(50);
    jpatchercontroller_begintransaction(c, "drag");
    // The box stands at 30 now, but the reopened entry already holds 10 from its first record. The
    // cancel has to land on 10, so the earlier value must win.
    jpatchercontroller_recordrects(c, nullptr, S("patching_rect"), 1, &a);
    setrect(b, 40, 40);
    jpatchercontroller_canceltransaction(c, 1);
    EXPECT_EQ(r(b).x, 10);
    EXPECT_EQ(undos(), u);
}

TEST_F(UndoTest, ConnectingTwiceMakesOneCordAndOneEntry) {
    jbox *a = make("a", 10, 10), *b = make("b", 10, 100);
    long before = undos();
    jpatchercontroller_connectobjects(c, a, 0, b, 0, nullptr);
    // Moves past the merge window, so the single entry expected below cannot come from two entries
    // having merged.
    advance(1000);
    jpatchercontroller_connectobjects(c, a, 0, b, 0, nullptr);
    EXPECT_EQ(linklist_getsize(p->lines), 1);
    EXPECT_EQ(undos(), before + 1);
    jpatchercontroller_undo(c);
    EXPECT_EQ(linklist_getsize(p->lines), 0);
    jpatchercontroller_redo(c);
    EXPECT_EQ(linklist_getsize(p->lines), 1);
}

TEST_F(UndoTest, UndoOfACreationRecordsNothingAndMovesTheEntryUnchanged) {
    make("a", 10, 10);
    auto *ctl = static_cast<jpatchercontroller *>(c);
    // The second argument picks the stack: false gives the top of the undo stack, true the top of
    // the redo stack.
    undoable_command *t = undomanager_top(ctl->undo, false);
    long dosteps = linklist_getsize(t->dolist), undosteps = linklist_getsize(t->undolist);
    int64_t serial = t->serial;
    jpatchercontroller_undo(c);
    EXPECT_EQ(box("a"), nullptr);
    EXPECT_EQ(undos(), 0);
    // The same entry object moves from one stack to the other. This is an ASSERT because the lines
    // below read through t, which would be unsound if the entry had been replaced.
    ASSERT_EQ(undomanager_top(ctl->undo, true), t);
    // Undo runs the creation's steps in reverse. If those steps were themselves recorded, the
    // lists would have grown.
    EXPECT_EQ(linklist_getsize(t->dolist), dosteps);
    EXPECT_EQ(linklist_getsize(t->undolist), undosteps);
    EXPECT_EQ(t->serial, serial);
    jpatchercontroller_redo(c);
    EXPECT_NE(box("a"), nullptr);
}

TEST_F(UndoTest, TenMovesInOneTransactionUndoToTheStartAndRedoToTheEnd) {
    jbox *b = make("a", 10, 10);
    jpatchercontroller_begintransaction(c, "drag");
    atom a = O(b);
    jpatchercontroller_recordrects(c, nullptr, S("patching_rect"), 1, &a);
    // The last pass sets x to 10 + 10 * 5 = 60 and y to 10 + 10 * 3 = 40, the values the redo must
    // reach.
    for (int i = 1; i <= 10; i++) setrect(b, 10 + i * 5, 10 + i * 3);
    jpatchercontroller_endtransaction(c);
    auto *ctl = static_cast<jpatchercontroller *>(c);
    undoable_command *t = undomanager_top(ctl->undo, false);
    // Ten moves of one box fold into a single do step holding the last position, and the undo list
    // keeps the one position recorded before the first move.
    EXPECT_EQ(linklist_getsize(t->dolist), 1);
    EXPECT_EQ(linklist_getsize(t->undolist), 1);
    jpatchercontroller_undo(c);
    EXPECT_EQ(r(box("a")).x, 10);
    EXPECT_EQ(r(box("a")).y, 10);
    jpatchercontroller_redo(c);
    EXPECT_EQ(r(box("a")).x, 60);
    EXPECT_EQ(r(box("a")).y, 40);
}

TEST_F(UndoTest, TwoColourChangesOfOneBoxMergeIntoOneStepEach) {
    jbox *b = make("a", 10, 10);
    atom before[4];
    long n = 4;
    // The value is fetched into the local array: n gives its room and bv points at it. The undo
    // step is compared with it at the end.
    atom *bv = before;
    object_attr_getvalueof(b, S("bgcolor"), &n, &bv);
    jpatchercontroller_begintransaction(c, "colours");
    atom red[4] = {F(1), F(0), F(0), F(1)}, blue[4] = {F(0), F(0), F(1), F(1)};
    atom a = O(b);
    jpatchercontroller_do_setattr(c, 1, &a, S("bgcolor"), -1, 4, red);
    jpatchercontroller_do_setattr(c, 1, &a, S("bgcolor"), -1, 4, blue);
    jpatchercontroller_endtransaction(c);
    auto *ctl = static_cast<jpatchercontroller *>(c);
    undoable_command *t = undomanager_top(ctl->undo, false);
    ASSERT_EQ(linklist_getsize(t->dolist), 1);
    ASSERT_EQ(linklist_getsize(t->undolist), 1);
    auto *dostep = static_cast<invocation *>(linklist_getindex(t->dolist, 0));
    // The values start at argument 3, so argument 5 is the third component. Blue has 1 there and
    // red has 0, which shows that the later colour replaced the earlier one.
    EXPECT_DOUBLE_EQ(atom_getfloat(&dostep->argv[5]), 1.0);  // blue
    auto *undostep = static_cast<invocation *>(linklist_getindex(t->undolist, 0));
    // The undo step must hold the colour from before both changes, not the red set in between.
    for (int i = 0; i < 4; i++) EXPECT_DOUBLE_EQ(atom_getfloat(&undostep->argv[3 + i]), atom_getfloat(&before[i]));
}

TEST_F(UndoTest, HidingThreeBoxesUndoesToEachBoxsOwnValue) {
    jbox *a = make("a", 10, 10), *b = make("b", 60, 10), *d = make("d", 110, 10);
    // Set on the box directly and not through the controller, so it leaves no undo step and is
    // simply the state the hide starts from.
    object_attr_setlong(b, S("hidden"), 1);
    std::vector<atom> boxes{O(a), O(b), O(d)};
    typed("hide", boxes);
    for (jbox *x : {a, b, d}) EXPECT_EQ(object_attr_getlong(x, S("hidden")), 1);
    jpatchercontroller_undo(c);
    EXPECT_EQ(object_attr_getlong(box("a"), S("hidden")), 0);
    // This box was hidden already, so the undo must leave it hidden. One common value for all
    // three boxes would fail here.
    EXPECT_EQ(object_attr_getlong(box("b"), S("hidden")), 1);
    EXPECT_EQ(object_attr_getlong(box("d"), S("hidden")), 0);
}

TEST_F(UndoTest, AlignBoxesInARowTakesTheLeftmostsY) {
    jbox *a = make("a", 100, 30), *b = make("b", 10, 50), *d = make("d", 300, 70);
    // The leftmost box is b at x 10, though a comes first in the list. Its y of 50 is taken for
    // all three, and the x positions stay.
    typed("alignboxes", {Sy("patching_rect"), O(a), O(b), O(d)});
    for (jbox *x : {a, b, d}) EXPECT_EQ(r(x).y, 50);
    EXPECT_EQ(r(a).x, 100);
    jpatchercontroller_undo(c);
    EXPECT_EQ(r(box("a")).y, 30);
    EXPECT_EQ(r(box("d")).y, 70);
}

TEST_F(UndoTest, DistributeKeepsGapsOfAtLeastZero) {
    // In the second case the boxes span 0 to 60 but need 3 * 40 = 120, so the gap would be (60 -
    // 120) / 2 = -30. Held at 0, it places them at 0, 40 and 80.
    struct Case {
        const char *mode;
        std::vector<double> xs, widths;
        std::vector<double> expected;  // x of each box after distributing, in creation order
    } cases[] = {
        // Spread wider than the boxes: equal gaps of (300 - 3 * 40) / 2 = 90, sorted by x.
        {"distribute_horizontally", {260, 0, 100}, {40, 40, 40}, {260, 0, 130}},
        // Boxes wider than the span: gap 0, each right after the one before.
        {"distribute_horizontally", {0, 10, 20}, {40, 40, 40}, {0, 40, 80}},
    };
    // Counts on across the cases, since the boxes of the first are still in the patcher when the
    // second makes its own: d0 to d2, then d3 to d5.
    int n = 0;
    for (const Case &k : cases) {
        std::vector<atom> av{Sy("patching_rect"), Sy(k.mode)};
        std::vector<std::string> ids;
        for (size_t i = 0; i < k.xs.size(); i++) {
            ids.push_back("d" + std::to_string(n++));
            av.push_back(O(make(ids.back().c_str(), k.xs[i], 10)));
        }
        typed("distribute", av);
        // The boxes are laid out sorted by x but checked in creation order: 0, 100 and 260 become
        // 0, 130 and 260, and the box made first is the one at 260.
        for (size_t i = 0; i < ids.size(); i++) EXPECT_EQ(r(box(ids[i].c_str())).x, k.expected[i]) << k.mode << i;
    }
}

TEST_F(UndoTest, GlobalAttributesAndDependenciesLeaveNoEntry) {
    long before = undos();
    // The name is bound to no object, so there is nothing to set and nothing to record.
    EXPECT_EQ(typed("setglobalattr", {Sy("no such target"), Sy("x"), L(0)}), -1);
    EXPECT_EQ(typed("adddependency", {Sy("a")}), -1);
    EXPECT_EQ(undos(), before);
}

TEST_F(UndoTest, SetzorderSendsNothingWhenInOrderAndEndsOnContradictions) {
    make("a", 10, 10);
    make("b", 20, 20);
    make("d", 30, 30);
    std::vector<std::string> before = order();  // from back to front
    std::vector<atom> pairs;
    // The message takes pairs of ids, the second being the box that follows the first in the
    // stacking. These pairs describe the order the boxes already have.
    for (size_t i = 0; i < before.size(); i++) {
        pairs.push_back(Sy(before[i].c_str()));
        pairs.push_back(Sy(i + 1 < before.size() ? before[i + 1].c_str() : ""));
    }
    EXPECT_EQ(typed("setzorder", pairs), 0);
    EXPECT_EQ(order(), before);
    // The pairs ask for a before b and b before a, which no order meets. The call has to give up
    // with -1 instead of reordering without end.
    EXPECT_EQ(typed("setzorder", {Sy("a"), Sy("b"), Sy("b"), Sy("a")}), -1);
    // A lone id is not a full pair and is refused.
    EXPECT_EQ(typed("setzorder", {Sy("a")}), -1);
}

TEST_F(UndoTest, UndoingADeletionRecreatesInStackingOrderWithCords) {
    jbox *a = make("a", 10, 10), *b = make("b", 10, 100), *d = make("d", 10, 200);
    // This box is not deleted. The others must come back at their old places around it, which a
    // plain append would not always achieve.
    make("e", 10, 300);
    jpatchercontroller_connectobjects(c, a, 0, b, 0, nullptr);
    jpatchercontroller_connectobjects(c, b, 1, d, 0, nullptr);
    advance(1000);
    std::vector<std::string> before = order();
    typed("removeobjects", {O(a), O(b), O(d)});
    EXPECT_EQ(order(), std::vector<std::string>{"e"});
    EXPECT_EQ(linklist_getsize(p->lines), 0);
    EXPECT_STREQ(jpatchercontroller_topundoname(c), "Delete Objects");
    jpatchercontroller_undo(c);
    EXPECT_EQ(order(), before);
    EXPECT_EQ(linklist_getsize(p->lines), 2);
    jpatchercontroller_redo(c);
    EXPECT_EQ(order(), std::vector<std::string>{"e"});
    // The boxes deleted by the redo were made by the first undo, not by the test. A second round
    // therefore works just if the steps find boxes by something other than the old pointers.
    jpatchercontroller_undo(c);
    EXPECT_EQ(order(), before);
}

TEST_F(UndoTest, DirtyFollowsTheSavedPosition) {
    EXPECT_EQ(dirty(), 0);
    jbox *b = make("a", 10, 10);
    EXPECT_EQ(dirty(), 1);
    jpatcher_marksaved(p);
    EXPECT_EQ(dirty(), 0);
    setrect(b, 5, 5);
    jpatchercontroller_begintransaction(c, "move");
    setrect(b, 50, 50);
    jpatchercontroller_endtransaction(c);
    jpatcher_marksaved(p);
    // The dirty state compares the present place in the history with the saved one. Stepping back
    // from it makes the patcher dirty, and stepping forward to it makes it clean again.
    jpatchercontroller_undo(c);
    EXPECT_EQ(dirty(), 1);
    jpatchercontroller_redo(c);
    EXPECT_EQ(dirty(), 0);
}

TEST_F(UndoTest, DeletingTwoOfThreeGroupedBoxesRegroupsOnlyThemOnUndo) {
    jbox *a = make("a", 10, 10), *b = make("b", 60, 10), *d = make("d", 110, 10);
    std::vector<atom> all{O(a), O(b), O(d)};
    ASSERT_EQ(jpatcher_addboxgroup(nullptr, p, 3, all.data()), 0);
    typed("removeobjects", {O(a), O(b)});
    long n = 0;
    atom *members = nullptr;
    // With a and b gone, d would be alone in its group, so the group is dissolved and the lookup
    // fails.
    EXPECT_EQ(jboxgroup_findforbox(box("d"), &n, &members), -1);
    jpatchercontroller_undo(c);
    // Re-creating the two boxes runs "boxgroup_create" with them only, and
    // that makes a group only where the patcher has a view.
    auto *ctl = static_cast<jpatchercontroller *>(c);
    // The deletion has just been undone, so its entry is now on top of the redo stack. Its undo
    // list is searched for the step that groups the boxes again.
    undoable_command *t = undomanager_top(ctl->undo, true);
    bool regroup = false;
    for (long i = 0; i < linklist_getsize(t->undolist); i++) {
        auto *s = static_cast<invocation *>(linklist_getindex(t->undolist, i));
        if (s->selector == S("boxgroup_create")) {
            regroup = true;
            // The step names a and b alone; d was not deleted and is not pulled back into a group.
            EXPECT_EQ(s->argc, 2);
        }
    }
    EXPECT_TRUE(regroup);
    EXPECT_EQ(jboxgroup_findforbox(box("d"), &n, &members), -1);
}

TEST_F(UndoTest, CollapsingTwoGroupsIsOneWrapperEntryOfTwoSteps) {
    jbox *a = make("a", 10, 10), *b = make("b", 60, 10), *d = make("d", 110, 10), *e = make("e", 160, 10);
    jbox *f = make("f", 210, 10), *g = make("g", 260, 10), *h = make("h", 310, 10);
    std::vector<atom> g1{O(a), O(b)}, g2{O(d), O(e)}, g3{O(f), O(g), O(h)};
    jpatcher_addboxgroup(nullptr, p, 2, g1.data());
    jpatcher_addboxgroup(nullptr, p, 2, g2.data());
    jpatcher_addboxgroup(nullptr, p, 3, g3.data());
    // Taking a out of the first pair and d out of the second leaves one box in each, so both
    // groups collapse. The group of three is untouched.
    std::vector<atom> gone{O(a), O(d)};
    auto *ctl = static_cast<jpatchercontroller *>(c);
    // An outer transaction keeps the entry open after the unlinking, so its steps can be read
    // through ctl->open.
    jpatchercontroller_begintransaction(c, "outer");
    jboxgroup_unlinkboxes(nullptr, 2, gone.data());
    // Read and counted before the outer transaction ends, while the entry is still the open one.
    undoable_command *open = ctl->open;
    long deletes = 0;
    for (long i = 0; i < linklist_getsize(open->dolist); i++)
        if (static_cast<invocation *>(linklist_getindex(open->dolist, i))->selector == S("boxgroup_delete")) deletes++;
    jpatchercontroller_endtransaction(c);
    EXPECT_EQ(deletes, 2);
    // The remaining group is numbered 1.
    void *list = nullptr;
    // The patcher's groups hang on it as an attached list under this symbol.
    object_obex_lookup(p, S("##jboxgrouplist##"), &list);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(linklist_getsize(static_cast<linklist *>(list)), 1);
    // It was the third group made. With the two before it gone, it must have moved up to number 1.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(linklist_getindex(static_cast<linklist *>(list), 0),
                                                       S("getindex"))),
              1);
}

// A patcher made from a dictionary.
jpatcher *from_dictionary(dictionary *d) {
    atom a;
    atom_setobj(&a, d);
    // The caller keeps the dictionary and frees it after this returns, as both tests that use this
    // do.
    return static_cast<jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 1, &a));
}

TEST_F(UndoTest, GroupsTravelThroughThePatcherFile) {
    jbox *a = make("a", 10, 10), *b = make("b", 60, 10);
    make("d", 110, 10);
    std::vector<atom> two{O(a), O(b)};
    ASSERT_EQ(jpatcher_newboxgroup(p, 2, two.data()), 0);
    dictionary *d = dictionary_new();
    object_method(p, S("appendtodictionary"), d);
    void *pd = nullptr;
    // The inner dictionary belongs to d and is not freed by itself. It is valid until d is freed,
    // which happens after the second patcher has been built from it.
    ASSERT_EQ(dictionary_getdictionary(d, S("patcher"), &pd), KIV_ERR_NONE);
    EXPECT_TRUE(dictionary_hasentry(static_cast<dictionary *>(pd), S("boxgroups")));
    jpatcher *q = from_dictionary(static_cast<dictionary *>(pd));
    object_free(d);
    ASSERT_NE(q, nullptr);
    long n = 0;
    atom *members = nullptr;
    ASSERT_EQ(jboxgroup_findforbox(jpatcher_getboxbyid(q, S("a")), &n, &members), 0);
    EXPECT_EQ(n, 2);
    // On success the member array is handed to the caller, who must release it.
    if (members) sysmem_freeptr(members);
    // Null for both outputs asks just whether the box is in a group.
    EXPECT_EQ(jboxgroup_findforbox(jpatcher_getboxbyid(q, S("d")), nullptr, nullptr), -1);
    object_free(q);
}

TEST_F(UndoTest, AStoredHistoryReplaysOnlyTheControllersEdits) {
    // A patcher with one box at x 10 and a stored "move" entry: its do step sets x to 80 and its
    // undo steps set it back to 10. The steps name the box by its id, since a file cannot hold
    // pointers.
    const char *text = R"({"boxes":[{"box":{"kivclass":"ubox","id":"a","patching_rect":[10,10,40,20]}}],
        "undo":{"savedserialnumber":0,"undostack":[{"name":"move","serialnumber":1,
          "do_invocations":[{"message":"setboxrect","arguments":["patching_rect",1,"a",80,10,40,20]}],
          "undo_invocations":[{"message":"dispose","arguments":[]},
                              {"message":"setboxrect","arguments":["patching_rect",1,"a",10,10,40,20]}]}]}})";
    dictionary *d = dictionary_fromjsonstring(text);
    ASSERT_NE(d, nullptr);
    jpatcher *q = from_dictionary(d);
    object_free(d);
    ASSERT_NE(q, nullptr);
    auto *ctl = static_cast<jpatchercontroller *>(q->controller);
    ASSERT_EQ(jpatchercontroller_canundo(ctl), 1);
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "move");
    undoable_command *t = undomanager_top(ctl->undo, false);
    EXPECT_EQ(linklist_getsize(t->undolist), 1);  // "dispose" is no edit of the controller
    // The stored history has no redo entries, so this must leave the stacks as they are for the
    // undo that follows.
    jpatchercontroller_redo(ctl);                   // nothing to redo
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(box_rect(jpatcher_getboxbyid(q, S("a")), S("patching_rect")).x, 10);
    jpatchercontroller_redo(ctl);
    // The box was at 10 before the undo as well, so reaching 80 here is the proof that a stored
    // step was really replayed.
    EXPECT_EQ(box_rect(jpatcher_getboxbyid(q, S("a")), S("patching_rect")).x, 80);
    // The stored "dispose" was dropped on loading, so the patcher is still alive after the history
    // has run both ways.
    EXPECT_TRUE(object_is_valid(q));
    object_free(q);
}

TEST_F(UndoTest, CopyingAStepThatHoldsAnObjectWithoutCopiesFails) {
    // The class has to exist before the group below can be made by name.
    boxgroup_classinit();
    // A box group answers no "object_clone": a copy would share it, and both
    // steps would free it.
    atom a;
    atom_setobj(&a, object_new_typed(S("nobox"), S("jboxgroup"), 0, nullptr));
    ASSERT_NE(a.value.o, nullptr);
    // The step takes over the group held in its atom, so the test frees the step at the end and
    // not the group.
    invocation *inv = invocation_new(c, S("setattr"), 1, &a);
    ASSERT_NE(inv, nullptr);
    kiv::test::clear_posts();
    EXPECT_EQ(invocation_clone(inv), nullptr);
    kiv::test::clear_posts();
    // A step of plain atoms copies.
    atom plain[2];
    atom_setsym(&plain[0], S("x"));
    atom_setlong(&plain[1], 3);
    invocation *p2 = invocation_new(c, S("setattr"), 2, plain);
    invocation *copy = invocation_clone(p2);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(atom_getlong(&copy->argv[1]), 3);
    // The copy has its own atoms, so the copy and its source are freed one after the other.
    object_free(copy);
    object_free(p2);
    object_free(inv);
}

TEST_F(UndoTest, LabelsFallBackToTheId) {
    const char *label = nullptr;
    EXPECT_EQ(kivelements_getlabel(S("things"), S("boxes"), &label), 0);
    EXPECT_STREQ(label, "Objects");
    // With no table loaded the lookup reports -1 but still sets the label, so a caller can show
    // the id without checking the result.
    kivelements_clear();
    EXPECT_EQ(kivelements_getlabel(S("things"), S("boxes"), &label), -1);
    EXPECT_STREQ(label, "boxes");
    // The table is shared by the whole process and start() loads it just once, so it has to be put
    // back for the tests that follow.
    load_labels();
    EXPECT_EQ(kivelements_getlabel(S("transactions"), S("no such id"), &label), -1);
    EXPECT_STREQ(label, "no such id");
    EXPECT_EQ(kivelements_getlabel(S("no class"), S("x"), &label), -1);
    EXPECT_STREQ(label, "x");
    // Deleting boxes and cords together is one step the Edit menu names.
    EXPECT_EQ(kivelements_getlabel(S("transactions"), S("delete"), &label), 0);
    EXPECT_STREQ(label, "Delete");
}

// ---- the controller's paste and attribute helpers ----

// Pasted boxes move right until clear of the others, never up or down; a
// paste that would have to move more than 500 stays where it was put.
TEST_F(UndoTest, PlaceClearMovesRightButNotFar) {
    // The single box covers x 10 to 50, so the new box goes to 53, 3 beyond its edge. Twenty boxes
    // reach to 810; clearing them from x 20 would take a move of 793, more than 500, so the box
    // stays at 20.
    struct Case {
        int others;       // boxes in a row from x 10, 40 wide, touching
        double expected;  // x of the placed box
    } cases[] = {{1, 53}, {20, 20}};
    for (const Case &k : cases) {
        std::vector<jbox *> row;
        for (int i = 0; i < k.others; i++) row.push_back(make(("r" + std::to_string(i)).c_str(), 10 + 40.0 * i, 10));
        // At y 15 with a height of 20 it overlaps the row, which covers y 10 to 30. Without the
        // overlap there would be no reason to move.
        jbox *n = make("n", 20, 15);
        atom a = O(n);
        EXPECT_EQ(jpatchercontroller_placeclear(c, 1, &a, nullptr), 0);
        EXPECT_EQ(r(n).x, k.expected) << k.others;
        EXPECT_EQ(r(n).y, 15) << k.others;
        // The next case starts from an empty patcher.
        std::vector<atom> all;
        for (void *x : list_items(p->boxes)) all.push_back(O(static_cast<jbox *>(x)));
        typed("removeobjects", all);
    }
    // Through the finishing flag of a new box.
    make("a", 10, 10);
    dictionary *d = dictionary_fromjsonstring(R"({"kivclass":"ubox","id":"q","patching_rect":[20,15,40,20]})");
    // The flag 0x20 applies the same placing during creation. The box asks for x 20, on top of the
    // one at 10 to 50, and ends at 53.
    jpatchercontroller_createobject(c, d, 0x20);
    object_free(d);
    EXPECT_EQ(r(box("q")).x, 53);
}

// A new box made with flag 0x800 joins the recently used objects of its namespace.
TEST_F(UndoTest, NewBoxesFlaggedForItJoinTheRecentObjects) {
    dictionary *d = dictionary_fromjsonstring(R"({"kivclass":"ubox","id":"fresh","patching_rect":[20,15,40,20]})");
    jpatchercontroller_createobject(c, d, 0x800);
    object_free(d);
    objectcollection *oc = objectcollection_get(S("box"), S("newobj"));
    ASSERT_NE(oc, nullptr);
    atomarray *recent = objectcollection_getlist(oc, S("recent"));
    ASSERT_NE(recent, nullptr);
    // The list is searched for the class name "ubox", not for the box's id "fresh".
    EXPECT_EQ(objectcollection_find(recent, S("ubox")), 0);
}

// The patcher attribute, global attribute, entry and cord colour helpers
// record what they change, so one Undo brings back what was there.
TEST_F(UndoTest, AttributeHelpersRecordTheirChanges) {
    // A patcher attribute through the controller: one entry, undone.
    double before[4] = {};
    object_attr_getdouble_array(p, S("editing_bgcolor"), 4, before);
    atom v[4] = {F(0.1), F(0.2), F(0.3), F(1)};
    const long entries = undos();
    EXPECT_EQ(jpatchercontroller_do_setpatcherattr(c, S("editing_bgcolor"), 4, v), 0);
    EXPECT_EQ(undos(), entries + 1);
    jpatchercontroller_undo(c);
    double after[4] = {};
    object_attr_getdouble_array(p, S("editing_bgcolor"), 4, after);
    // Compared exactly, since the old value is put back as it was and not computed again.
    EXPECT_EQ(std::vector<double>(after, after + 4), std::vector<double>(before, before + 4));

    // Recording the patcher's value twice in one transaction keeps the first in the undo list.
    auto *ctl = static_cast<jpatchercontroller *>(c);
    make("g", 200, 10);
    EXPECT_EQ(jpatchercontroller_recordpatcherattr(c, 0, S("editing_bgcolor")), -1);  // nothing open
    jpatchercontroller_begintransaction(c, "twice");
    // The second argument picks the list: 0 records into the undo list, 1 into the do list.
    jpatchercontroller_recordpatcherattr(c, 0, S("editing_bgcolor"));
    // Written straight to the patcher, past the controller. The second record below then sees a
    // different value, and it must not displace the first.
    object_attr_setvalueof(p, S("editing_bgcolor"), 4, v);
    jpatchercontroller_recordpatcherattr(c, 0, S("editing_bgcolor"));
    EXPECT_EQ(linklist_getsize(ctl->open->undolist), 1);
    auto *kept = static_cast<invocation *>(linklist_getindex(ctl->open->undolist, 0));
    EXPECT_DOUBLE_EQ(atom_getfloat(&kept->argv[2]), before[0]);
    // A global attribute: an unbound name records nothing; a bound one a step.
    EXPECT_EQ(jpatchercontroller_recordglobalattr(c, 0, S("h72nobody"), S("bgcolor")), -1);
    // Binding the symbol to a box makes that box the target of the global name.
    S("h72global")->thing = box("g");
    EXPECT_EQ(jpatchercontroller_recordglobalattr(c, 1, S("h72global"), S("bgcolor")), 0);
    auto *step = static_cast<invocation *>(linklist_getindex(ctl->open->dolist, linklist_getsize(ctl->open->dolist) - 1));
    EXPECT_EQ(step->selector, S("setglobalattr"));
    EXPECT_EQ(atom_getsym(&step->argv[0]), S("h72global"));
    // Symbols are shared by the whole process, so the binding is removed before the box can go
    // away and leave it dangling.
    S("h72global")->thing = nullptr;
    // Cancelling with 1 runs the kept undo step, which gives the patcher its first colour back.
    jpatchercontroller_canceltransaction(c, 1);

    // Entries of a dictionary as "prefix_key" attributes of the boxes.
    jbox *b = make("b", 10, 10);
    // The key "rect" joined to the prefix "patching" names the attribute "patching_rect".
    dictionary *entries_d = dictionary_fromjsonstring(R"({"rect":[70,80,40,20]})");
    atom target = O(b);
    EXPECT_EQ(jpatchercontroller_setattr_entry(c, S("patching"), entries_d, 1, &target), 0);
    EXPECT_EQ(r(b).x, 70);
    EXPECT_EQ(r(b).y, 80);
    jpatchercontroller_undo(c);
    EXPECT_EQ(r(box("b")).x, 10);
    // The pointer in target is still good: the undo above set an attribute back and did not
    // recreate the box.
    EXPECT_EQ(jpatchercontroller_do_setattr_parts(c, entries_d, S("patching"), 1, &target), 0);
    EXPECT_EQ(r(box("b")).x, 70);
    object_free(entries_d);

    // A cord's colour.
    jbox *from = make("from", 10, 100), *to = make("to", 10, 200);
    jpatchercontroller_connectobjects(c, from, 0, to, 0, S("connect"));
    void *cord = jpatcher_get_firstline(p);
    ASSERT_NE(cord, nullptr);
    const jrgba red{1, 0, 0, 1};
    EXPECT_EQ(jpatchercontroller_setlinecolor(c, cord, 0, &red), 0);
    double lc[4] = {};
    object_attr_getdouble_array(cord, S("patchlinecolor"), 4, lc);
    EXPECT_EQ(std::vector<double>(lc, lc + 4), (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(jpatchercontroller_canundo(c), 1);
    // The top entry is the colour change and not the connection made just before it.
    EXPECT_STREQ(jpatchercontroller_topundoname(c), "setattr");
}

// A dictionary pasted at a point lands there; a transform the object does
// not offer leaves no entry; group steps need an open transaction; and only
// an object's own method counts as a real one.
TEST_F(UndoTest, PasteAtAPointTransformGroupStepsAndRealMethods) {
    dictionary *d = dictionary_fromjsonstring(
        R"({"patcher":{"boxes":[{"box":{"kivclass":"ubox","id":"w","patching_rect":[0,0,40,20]}}]}})");
    EXPECT_EQ(jpatchercontroller_pastedictionaryat(c, d, 100, 50), 0);
    object_free(d);
    ASSERT_EQ(linklist_getsize(p->boxes), 1);
    // Taken from the list rather than by id, so the test does not depend on the pasted box keeping
    // the id "w".
    jbox *w = as_box(linklist_getindex(p->boxes, 0));
    EXPECT_EQ(r(w).x, 100);
    EXPECT_EQ(r(w).y, 50);
    EXPECT_EQ(undos(), 1);

    EXPECT_EQ(jpatchercontroller_transform(c, w, S("h72notransform")), -1);
    // The refused transform must not leave an empty entry on the stack; the paste is still the one
    // entry there.
    EXPECT_EQ(undos(), 1);

    jbox *a = make("a", 10, 10), *b = make("b", 60, 10);
    atom pair[2] = {O(a), O(b)};
    // With no transaction open there is no entry to hold the steps, so the call fails.
    EXPECT_EQ(jpatchercontroller_recordgroupsteps(c, 2, pair), -1);
    jpatchercontroller_begintransaction(c, "groups");
    EXPECT_EQ(jpatchercontroller_recordgroupsteps(c, 2, pair), 0);
    auto *ctl = static_cast<jpatchercontroller *>(c);
    // Creating a group is the do step and deleting it the undo step, so the pair can be replayed
    // in both directions.
    EXPECT_EQ(static_cast<invocation *>(linklist_getindex(ctl->open->dolist, 0))->selector, S("boxgroup_create"));
    EXPECT_EQ(static_cast<invocation *>(linklist_getindex(ctl->open->undolist, 0))->selector, S("boxgroup_delete"));
    // Cancelling with 0 drops the entry without running its undo steps. The steps were recorded
    // but no group was made, so there is nothing to take back.
    jpatchercontroller_canceltransaction(c, 0);

    // The patcher answers a "dirty" message with a method of its own, besides having the attribute
    // the fixture reads under that name.
    EXPECT_NE(object_getrealmethod(p, S("dirty")), nullptr);
    EXPECT_EQ(object_getrealmethod(p, S("h72nosuchmessage")), nullptr);
}

}  // namespace
