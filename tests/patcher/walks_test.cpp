// Tests of box queries and picks, the hit test, cord queries, tree walks and
// the class tests and walks plug-ins use.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/loadbang.h"
#include "patcher/model.h"
#include "patcher/boxqueries.h"
#include "patcher/patcherqueries.h"
#include "patcherfixture.h"
#include "support/ui/patcherwalkdoubles.h"
#include "support/support.h"

namespace {

using namespace kiv::test;

// A patcher file whose box list (back to front) is boxes in the order given:
// a file lists its boxes front first.
std::string stacked(const std::string &settings, std::vector<std::string> boxes,
                    const std::vector<std::string> &lines = {}) {
    // The list is taken by value, so the reversal stays inside this function. {a, b, c} is written
    // as c, b, a, and c ends up last in the box list, in front of the others.
    std::reverse(boxes.begin(), boxes.end());
    return kiv::test::patcher_file(settings, boxes, lines);
}

std::string name_of(void *box) { return ldbox_name(box); }

// Builds one ldbox entry whose id is "obj-" plus the name, which is how the tests look a box up
// again. extra is raw JSON for further members and is given without a leading comma, since the
// comma is added here. std::to_string writes 50 as 50.000000, so the rectangle is stored with
// decimals.
std::string box_at(const char *name, double x, double y, double w, double h, const std::string &extra = "") {
    std::string s = R"({"box":{"kivclass":"ldbox","name":")" + std::string(name) + R"(","id":"obj-)" + name +
                    R"(","patching_rect":[)" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) +
                    "," + std::to_string(h) + "]";
    if (!extra.empty()) s += "," + extra;
    return s + "}}";
}

class WalksTest : public LoadedPatchersTest {
protected:
    void SetUp() override {
        LoadedPatchersTest::SetUp();
        walkdoubles_start();
    }
};

// The rectangles are nested so that (70, 70) lies in all four boxes. hid and pass are in front of
// front there, so the answer "front" proves that both were passed over and that the search went on
// behind them.
TEST_F(WalksTest, HitTestAnswersTheFrontBoxAndSkipsBoxesThatCannotBeHit) {
    jpatcher *p = load(stacked("", {box_at("back", 0, 0, 100, 100), box_at("front", 50, 50, 100, 100),
                                         box_at("hid", 60, 60, 20, 20, R"("hidden":1)"),
                                         box_at("pass", 60, 60, 20, 20, R"("ignoreclick":1)")}));
    ASSERT_NE(p, nullptr);
    void *view = fixture_view(p, true);
    // The view is unlocked for the whole test, so the hidden box is skipped here without the lock
    // playing a part.
    object_attr_setlong(view, gensym("locked"), 0);
    struct Case {
        double x, y;
        const char *expected;
    };
    // front covers 50 to 150 both ways, so (149, 149) is just inside its far corner and outside
    // back, which ends at 100. (10, 10) is in back alone and (400, 400) is in no box.
    for (Case c : {Case{70, 70, "front"}, Case{10, 10, "back"}, Case{149, 149, "front"}, Case{400, 400, nullptr}}) {
        jgraphics_point pt{c.x, c.y};
        // code starts at -1 so that the miss shows the call writing 0 and not merely leaving the
        // variable alone.
        long code = -1, index = -1;
        void *box = nullptr;
        // The return value is 0 for a hit and for a miss alike; box and code tell the two apart.
        EXPECT_EQ(jpatcher_hittest(p, view, &pt, &code, &box, &index), 0);
        if (c.expected) {
            EXPECT_EQ(name_of(box), c.expected) << c.x << "," << c.y;
            EXPECT_NE(code, 0);
        } else {
            EXPECT_EQ(box, nullptr);
            EXPECT_EQ(code, 0);
        }
    }
    // The hit tests above must leave the patcher's tempmark at zero, whichever boxes they passed
    // over.
    EXPECT_EQ(p->tempmark, 0u);
    // A background box while the background is locked is never hit.
    jbox *back = jpatcher_getboxbyid(p, gensym("obj-back"));
    // The box flag and the patcher's bglocked are set together. The same point, (10, 10), answered
    // back in the loop above, so these two settings account for the change.
    jbox_set_background(back, 1);
    p->bglocked = 1;
    jgraphics_point pt{10, 10};
    long code = 0, index = 0;
    void *box = nullptr;
    jpatcher_hittest(p, view, &pt, &code, &box, &index);
    EXPECT_NE(box, back);
    // A null view is refused with -1, unlike a miss, which returns 0.
    EXPECT_EQ(jpatcher_hittest(p, nullptr, &pt, &code, &box, &index), -1);
    object_free(view);
}

TEST_F(WalksTest, AttributeQueriesCompareRawValuesAndReportArrays) {
    jpatcher *p = load(stacked("", {box_at("a", 0, 0, 10, 10)}));
    jbox *b = jpatcher_getboxbyid(p, gensym("obj-a"));
    atom two[2];
    atom_setfloat(&two[0], 1);
    atom_setfloat(&two[1], 1);
    // An answer of -1 keeps the box and 0 drops it. The two refused operators differ: -1 drops the
    // box while 1 keeps it, so a refusal must not be read as "no match". Operator 0 is allowed on
    // arrays and gives 0 here because the size is 10 by 10 and the query holds 1, 1. Operator 7 is
    // unknown, so it posts and drops the box.
    struct Case {
        int op;
        long expected;
        bool posts;
    };
    // `patching_size` has two atoms: a two-atom query with -1 or 1 is refused.
    for (Case c : {Case{-1, 0, true}, Case{1, -1, true}, Case{0, 0, false}, Case{7, 0, true}}) {
        jpatcher_attrquery q{gensym("patching_size"), c.op, 0, 2, two};
        // Emptied before each query so that the posts drained below belong to this operator alone.
        clear_posts();
        EXPECT_EQ(jpatcher_queryattr(b, &q), c.expected) << c.op;
        auto posts = drain_posts();
        EXPECT_EQ(!posts.empty(), c.posts) << c.op;
        if (c.op == -1 || c.op == 1) {
            EXPECT_TRUE(has_post(posts, "jpatcher_queryattr: can't test array attr in this way"));
        }
    }
    // The long 1 does not equal the float 1.0.
    b->hidden = 1;
    atom l, f;
    atom_setlong(&l, 1);
    atom_setfloat(&f, 1.0);
    // The fields are the attribute, the operator, the negation flag, the number of values and the
    // values. The two queries differ only in the type of their one atom.
    jpatcher_attrquery ql{gensym("hidden"), 0, 0, 1, &l}, qf{gensym("hidden"), 0, 0, 1, &f};
    EXPECT_EQ(jpatcher_queryattr(b, &ql), -1);
    EXPECT_EQ(jpatcher_queryattr(b, &qf), 0);
    // An attribute that cannot be read drops the box even when negated.
    jpatcher_attrquery qn{gensym("nosuchattribute"), 0, 1, 1, &l};
    EXPECT_EQ(jpatcher_queryattr(b, &qn), 0);
}

TEST_F(WalksTest, FiltersCompactInPlaceAndPicksFindTheNearest) {
    jpatcher *p = load(stacked("", {box_at("a", 0, 0, 10, 10), box_at("b", 100, 0, 10, 10),
                                         box_at("c", 0, 100, 10, 10)}));
    atom av[4];
    atom_setobj(&av[0], jpatcher_getboxbyid(p, gensym("obj-a")));
    // A symbol among the box atoms: the filters have to drop it without taking it for an object.
    atom_setsym(&av[1], gensym("stray"));
    atom_setobj(&av[2], jpatcher_getboxbyid(p, gensym("obj-b")));
    atom_setobj(&av[3], jpatcher_getboxbyid(p, gensym("obj-c")));
    long n = 4;
    // No box contains (1000, 1000), so the count falls to 0. The array is used again below with n
    // set back to 4, which relies on a filter that keeps nothing leaving the atoms as they were.
    EXPECT_EQ(jpatcher_boxlist_containing(p, 1000, 1000, gensym("patching_rect"), &n, av), 0);
    EXPECT_EQ(n, 0);
    n = 4;
    rect r{90, -5, 50, 200};
    // The rectangle covers x 90 to 140 and y -5 to 195. b, at x 100 to 110, meets it; a and c end
    // at x 10. b moves from slot 2 to slot 0, which is the compaction in place.
    jpatcher_boxlist_intersecting(p, &r, gensym("patching_rect"), &n, av);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(name_of(av[0].value.o), "b");

    long all = 0;
    atom *boxes = nullptr;
    // The atom array is handed to the caller, who frees it with sysmem_freeptr at the end of the
    // test.
    ASSERT_EQ(jpatcher_getboxes(p, &all, &boxes), KIV_ERR_NONE);
    void *picked = nullptr;
    jpatcher_boxatpoint(p, nullptr, 60, 2, all, boxes, &picked);
    EXPECT_EQ(name_of(picked), "b");  // nearer to b (40) than to a (50)
    // (5, 5) lies inside a, so a is picked over any box at a distance.
    jpatcher_boxatpoint(p, nullptr, 5, 5, all, boxes, &picked);
    EXPECT_EQ(name_of(picked), "a");
    void *next = nullptr;
    // From a, direction 4 leads to b on its right and direction 2, further down, leads to c below
    // it.
    jpatcher_nextboxindirection(p, nullptr, jpatcher_getboxbyid(p, gensym("obj-a")), 4, &next);
    EXPECT_EQ(name_of(next), "b");
    jpatcher_nextboxindirection(p, nullptr, jpatcher_getboxbyid(p, gensym("obj-a")), 2, &next);
    EXPECT_EQ(name_of(next), "c");
    // Reorders the array itself. The boxes were listed back to front as a, b, c, so c comes first
    // afterwards.
    jpatcher_boxlist_frontfirst(p, all, boxes);
    EXPECT_EQ(name_of(boxes[0].value.o), "c");
    sysmem_freeptr(boxes);
}

// The two cords form a loop, a to b and b back to a. The walk has to end all the same, and it
// reports a as well, because a cord leads back to it. The result follows the box list (z, b, a,
// alone) and not the order of discovery from a; z and alone have no cords and are left out.
TEST_F(WalksTest, FindconnectedFollowsCordsOnceEachInBoxOrder) {
    jpatcher *p = load(stacked("", {cordbox_json("z", 0, 0, "obj-z"), cordbox_json("b", 0, 50, "obj-b"),
                                         cordbox_json("a", 0, 100, "obj-a"), cordbox_json("alone", 0, 150, "obj-c")},
                                    {cord_json("obj-a", 0, "obj-b", 0), cord_json("obj-b", 0, "obj-a", 0)}));
    ASSERT_NE(p, nullptr);
    atom a;
    // The starting box is given by its id as a symbol, where the box list filters were given
    // objects.
    atom_setsym(&a, gensym("obj-a"));
    long n = 0;
    atom *out = nullptr;
    ASSERT_EQ(jpatcher_findconnected(p, 1, &a, &n, &out), KIV_ERR_NONE);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(out[0].value.o, jpatcher_getboxbyid(p, gensym("obj-b")));
    EXPECT_EQ(out[1].value.o, jpatcher_getboxbyid(p, gensym("obj-a")));
    sysmem_freeptr(out);

    long outgoing = 0, incoming = 0;
    // Each cord counts once for a: the one to b is outgoing and the one from b is incoming.
    jpatcher_countlines(p, jpatcher_getboxbyid(p, gensym("obj-a")), &outgoing, &incoming);
    EXPECT_EQ(outgoing, 1);
    EXPECT_EQ(incoming, 1);
    atom both[2];
    atom_setsym(&both[0], gensym("obj-a"));
    atom_setsym(&both[1], gensym("obj-b"));
    // Cords in either direction between the listed boxes count, so the pair gives 2.
    ASSERT_EQ(jpatcher_getlinesbetween(p, 2, both, &n, &out), KIV_ERR_NONE);
    EXPECT_EQ(n, 2);
    sysmem_freeptr(out);
    // With a count of 1 only obj-a is read, and no cord has both ends on it. That is still a
    // success, with n at 0 and out set to null, so there is nothing to free.
    ASSERT_EQ(jpatcher_getlinesbetween(p, 1, both, &n, &out), KIV_ERR_NONE);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, nullptr);
}

// The state the visiting functions below share through their void pointer: what was visited, in
// order, and the one item to answer with 1. Left null, refuse matches no real item.
struct Visits {
    std::vector<void *> items;
    void *refuse = nullptr;
};

// For jpatcher_iterate, which passes the argument first and the item second. The patcher walks
// pass them the other way round, and since both are void pointers the compiler cannot catch a
// mix-up inside these functions. The item is recorded before it is refused, so a refused item
// still appears in items.
long record_visit(void *arg, void *item) {
    auto *v = static_cast<Visits *>(arg);
    v->items.push_back(item);
    return item == v->refuse ? 1 : 0;
}

// For jpatcher_traverse, its variants and patcher_eachdo: patcher first, argument second.
// Answering 0 lets the walk run to its end.
long record_patcher(void *patcher, void *arg) {
    static_cast<Visits *>(arg)->items.push_back(patcher);
    return 0;
}

bool contains(const std::vector<void *> &v, void *x) {
    for (void *y : v)
        if (y == x) return true;
    return false;
}

TEST_F(WalksTest, IterateSkipsASubpatcherItsFunctionRefuses) {
    // A whole patcher as JSON text, with one box in it; ldbox_json embeds it in the box, which
    // gives that box a subpatcher.
    std::string s1 = R"({"boxes":[)" + ldbox_json("in1", 0, 0) + "]}";
    std::string s2 = R"({"boxes":[)" + ldbox_json("in2", 0, 0) + "]}";
    jpatcher *p = load(stacked("", {ldbox_json("h1", 0, 0, "obj-1", s1.c_str()),
                                         ldbox_json("h2", 0, 0, "obj-2", s2.c_str())}));
    ASSERT_NE(p, nullptr);
    jpatcher *sub1 = kiv::box_subpatcher(jpatcher_getboxbyid(p, gensym("obj-1")));
    jpatcher *sub2 = kiv::box_subpatcher(jpatcher_getboxbyid(p, gensym("obj-2")));
    ASSERT_NE(sub1, nullptr);
    ASSERT_NE(sub2, nullptr);
    Visits v;
    v.refuse = sub1;
    // Starts as a non-null pointer so that the check below proves the walk sets it to null when
    // nothing ends it.
    void *result = reinterpret_cast<void *>(1);
    EXPECT_EQ(jpatcher_iterate(p, &record_visit, &v, 1 | 16, &result), nullptr);
    EXPECT_EQ(result, nullptr);
    void *in1 = linklist_getindex(sub1->boxes, 0), *in2 = linklist_getindex(sub2->boxes, 0);
    // Refusing sub1 keeps the walk out of its contents but does not end it: in1 is missing, while
    // in2, in the subpatcher that follows, is reached. sub1 itself is in the list because the
    // function had to be called to refuse it.
    EXPECT_FALSE(contains(v.items, in1));
    EXPECT_TRUE(contains(v.items, in2));
    EXPECT_TRUE(contains(v.items, sub1));

    Visits all;
    long stopped = 0;
    jpatcher_traverse(p, &record_patcher, &all, &stopped);
    // The whole vector is compared, so this fixes the order too: the patcher before its
    // subpatchers, and those in box order.
    EXPECT_EQ(all.items, (std::vector<void *>{p, sub1, sub2}));
    EXPECT_EQ(stopped, 0);

    // A patcher handed to a walk as an object is its own single subpatcher.
    long index = 0;
    EXPECT_EQ(object_subpatcher(p, &index, nullptr), p);
    // Handing out a subpatcher moves the index on, from 0 to 1.
    EXPECT_EQ(index, 1);
}

TEST_F(WalksTest, EachdoVisitsEveryPatcherOfTheWindowsOnce) {
    std::string s1 = R"({"boxes":[)" + ldbox_json("in1", 0, 0) + "]}";
    jpatcher *p = load(stacked("", {ldbox_json("h1", 0, 0, "obj-1", s1.c_str())}));
    jpatcher *sub = kiv::box_subpatcher(jpatcher_getboxbyid(p, gensym("obj-1")));
    // Both windows show the same patcher. A walk that went window by window without remembering
    // would give p, sub, p, sub.
    void *w1 = jwind_new(p), *w2 = jwind_new(p);
    Visits v;
    patcher_eachdo(&record_patcher, &v);
    EXPECT_EQ(v.items, (std::vector<void *>{p, sub}));
    object_free(w1);
    object_free(w2);
}

TEST_F(WalksTest, ClassTestsAndNewexKnows) {
    EXPECT_EQ(isnewex(nullptr), 0);
    EXPECT_EQ(ispatcher(nullptr), 0);
    EXPECT_EQ(isbpatcher(nullptr), 0);
    jpatcher *p = load(stacked("", {}));
    EXPECT_EQ(ispatcher(p), 1);
    EXPECT_EQ(isnewex(p), 0);

    // A class named "newobj" in a namespace of its own, whose `understands` answers a symbol.
    struct fake {
        object_header header;
    };
    // Static because a member function of a local struct cannot use the automatic variables of the
    // function around it. The test changes it between calls to choose what the object answers.
    static symbol *answer = nullptr;
    struct Fns {
        static long understands(void *, symbol *, long, atom *, atom *rv) {
            atom_setsym(rv, answer);
            return 0;
        }
    };
    // Kept for the life of the process, so running the test again does not register the class a
    // second time.
    static class_record *c = nullptr;
    if (!c) {
        c = class_new("newobj", nullptr, nullptr, long(sizeof(fake)), nullptr, 0);
        class_addmethod(c, kiv::as_method(&Fns::understands), "understands", atomtype_gimmeback, 0);
        class_register(gensym("walkstest"), c);
    }
    void *x = object_alloc(c);
    ASSERT_NE(x, nullptr);
    // The class is registered under "walkstest" and its object is nothing but a header, so its
    // name is what makes it count as an object box.
    EXPECT_EQ(isnewex(x), 1);
    answer = gensym("12");
    // The text of the symbol is read as a number: "12" gives -1. "yes" cannot be read as one, so
    // it posts the complaint and gives 0.
    EXPECT_EQ(newex_knows(x, gensym("bang")), -1);
    answer = gensym("yes");
    clear_posts();
    EXPECT_EQ(newex_knows(x, gensym("bang")), 0);
    EXPECT_TRUE(has_post(drain_posts(), "yes: bad number"));
    EXPECT_EQ(newex_knows(p, gensym("bang")), 0);  // not an object box
    object_free(x);
}

// Each box is 20 wide, so its top centre is 10 right of its left edge: d30 has its centre at x 40,
// which is 30 from the reference point, and the other names give their distances likewise. Taken
// in box order with two slots, d30 and d10 fill them, d20 displaces d30 and d5 displaces d20,
// which leaves d5 then d10.
TEST_F(WalksTest, NeighborsKeepTheNearestInTheSlotsTheyTook) {
    // Reference point: the bottom centre of ref, (10, 20); each candidate's top is at 20.
    jpatcher *p = load(stacked("", {box_at("ref", 0, 0, 20, 20), box_at("d30", 30, 20, 20, 10), box_at("d10", 10, 20, 20, 10),
                                    box_at("d20", 20, 20, 20, 10), box_at("d5", 5, 20, 20, 10)}));
    long n = 0;
    atom *out = nullptr;
    ASSERT_EQ(jpatcher_getneighbors(p, jpatcher_getboxbyid(p, gensym("obj-ref")), 1, 2, nullptr, &n, &out), KIV_ERR_NONE);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(name_of(out[0].value.o), "d5");
    EXPECT_EQ(name_of(out[1].value.o), "d10");
    sysmem_freeptr(out);
}

TEST_F(WalksTest, WedgesExcludeTheirBoundaries) {
    jpatcher *p = load(stacked("", {box_at("in", 100, -5, 10, 10), box_at("edge", 100, 40, 10, 10),
                                    box_at("out", -50, -5, 10, 10)}));
    // Apex at the origin, rays to (200, 50) and (200, -50), reference point (200, 0).
    jpatcher_wedge w{gensym("patching_rect"), {{200, 0}, {0, 0}, {200, 50}, {0, 0}, {200, -50}}};
    // At x 100 the rays stand at y 25 and -25. The corners of "in" are at y -5 and 5, between the
    // rays and on the side of the reference point.
    EXPECT_EQ(jbox_cornerinwedge(jpatcher_getboxbyid(p, gensym("obj-in")), &w), 1);
    // At x -50 the two lines, carried on past the apex, stand at y 12.5 and -12.5, so the corners
    // of "out" also fall between them. The reference point, on the other side of the apex, is what
    // rules the box out.
    EXPECT_EQ(jbox_cornerinwedge(jpatcher_getboxbyid(p, gensym("obj-out")), &w), 0);
    // Only the corner (100, 50) of "edge" could be inside, and it lies on the line.
    EXPECT_EQ(jbox_cornerinwedge(jpatcher_getboxbyid(p, gensym("obj-edge")), &w), 0);
    // The line is y = 30, and side 1 here means the smaller y values: "in" spans -5 to 5 and
    // passes, "edge" spans 40 to 50 and fails.
    jpatcher_lineside above{gensym("patching_rect"), {0, 30}, {200, 30}, 1};
    EXPECT_EQ(jbox_onesideofline(jpatcher_getboxbyid(p, gensym("obj-in")), &above), 1);
    EXPECT_EQ(jbox_onesideofline(jpatcher_getboxbyid(p, gensym("obj-edge")), &above), 0);
}

TEST_F(WalksTest, ALowLevelLoadIsBracketedAndSendsLoadbang) {
    // The log outlives a single test, so it is emptied before its first entry is checked.
    walk_log().clear();
    std::string text = stacked("", {rec_json("recbox", "low")});
    void *p = lowload_jpatcher_frombuffer(text.c_str(), long(text.size()));
    ASSERT_NE(p, nullptr);
    // This patcher did not come through load(), so it is entered in the fixture's list by hand.
    made.push_back(p);
    // The conditional keeps an empty log from being indexed; it then fails as a plain mismatch
    // with the empty string.
    EXPECT_EQ(walk_log().empty() ? "" : walk_log()[0], "low:loadbang");
    // The load has to undo its own bracket: once it returns, neither the progress state nor the
    // protection may still be set.
    EXPECT_EQ(loader_inprogress(), 0);
    EXPECT_EQ(loader_protected(), 0);
}

TEST_F(WalksTest, SubpatcherWalksSkipAbstractionsOnlyWhenAsked) {
    std::string s1 = R"({"boxes":[)" + ldbox_json("in1", 0, 0) + "]}";
    std::string s2 = R"({"boxes":[)" + ldbox_json("in2", 0, 0) + "]}";
    jpatcher *p = load(stacked("", {ldbox_json("h1", 0, 0, "obj-1", s1.c_str()), ldbox_json("h2", 0, 0, "obj-2", s2.c_str())}));
    jpatcher *sub1 = kiv::box_subpatcher(jpatcher_getboxbyid(p, gensym("obj-1")));
    jpatcher *sub2 = kiv::box_subpatcher(jpatcher_getboxbyid(p, gensym("obj-2")));
    sub2->path = -5;  // loaded from a file of its own
    Visits v;
    long stopped = 0;
    // Flag 1 leaves out sub2 because its path is not zero. Flag 2 in the next walk, given alone,
    // reports a patcher after its contents and brings sub2 back.
    jpatcher_traverse_flags(p, &record_patcher, &v, 1, nullptr, &stopped);
    EXPECT_EQ(v.items, (std::vector<void *>{p, sub1}));
    v.items.clear();
    jpatcher_traverse_flags(p, &record_patcher, &v, 2, nullptr, &stopped);
    EXPECT_EQ(v.items, (std::vector<void *>{sub1, sub2, p}));  // after the contents
    // A visited table shared by two walks: the second visits nothing.
    hashtab *seen = hashtab_new(0);
    // The table only refers to the patchers. Marked as not owning them, it can be disposed of
    // below while they live on.
    hashtab_flags(seen, ownflag_notowned);
    v.items.clear();
    jpatcher_traverseunique(p, &record_patcher, &v, seen, &stopped);
    // p, sub1 and sub2 make three; sub2 still has its path here, and this walk does not skip it.
    // items is not cleared before the second walk, so a count that stays at 3 means nothing was
    // added.
    EXPECT_EQ(v.items.size(), 3u);
    jpatcher_traverseunique(p, &record_patcher, &v, seen, &stopped);
    EXPECT_EQ(v.items.size(), 3u);
    hashtab_chuck(seen);
    sub2->path = 0;
}

TEST_F(WalksTest, TheDspChainComesFromTheNearestEnclosingPatcher) {
    std::string inner = R"({"boxes":[)" + ldbox_json("leaf", 0, 0) + "]}";
    std::string mid = R"({"boxes":[)" + ldbox_json("h2", 0, 0, "obj-2", inner.c_str()) + "]}";
    jpatcher *p = load(stacked("", {ldbox_json("h1", 0, 0, "obj-1", mid.c_str())}));
    jpatcher *m = kiv::box_subpatcher(jpatcher_getboxbyid(p, gensym("obj-1")));
    jpatcher *leaf = kiv::box_subpatcher(jpatcher_getboxbyid(m, gensym("obj-2")));
    ASSERT_NE(leaf, nullptr);
    // Only the address of this variable matters: it stands for a chain that can be recognised when
    // it comes back.
    int chain = 0;
    p->dspchain = &chain;
    void *out = nullptr;
    // Only the outermost patcher has a chain, so the request made at leaf has to climb past m. The
    // answer comes back both as the return value and through out.
    EXPECT_EQ(object_method(leaf, gensym("getdspchain"), &out), &chain);
    EXPECT_EQ(out, &chain);
    p->dspchain = nullptr;
    symbol *poly = gensym("__poly~__");
    // Symbols are shared by the whole process, so the old binding is kept and put back at the end.
    // With the symbol bound to p, which has no chain now, the answer is still null.
    void *saved = poly->thing;
    poly->thing = p;
    EXPECT_EQ(object_method(leaf, gensym("getdspchain"), &out), nullptr);
    poly->thing = saved;
}

// Takes its arguments in the order of the patcher walks, so record_visit, which has them reversed,
// cannot serve here. The patcher is recorded before the 1 is returned.
long stop_at(void *patcher, void *arg) {
    auto *v = static_cast<Visits *>(arg);
    v->items.push_back(patcher);
    return patcher == v->refuse ? 1 : 0;
}

TEST_F(WalksTest, StoppingInOneWindowLeavesTheOthers) {
    std::string s1 = R"({"boxes":[)" + ldbox_json("in1", 0, 0) + "]}";
    jpatcher *a = load(stacked("", {ldbox_json("h1", 0, 0, "obj-1", s1.c_str())}));
    jpatcher *b = load(stacked("", {}));
    void *w1 = jwind_new(a), *w2 = jwind_new(b);
    Visits v;
    v.refuse = a;
    patcher_eachdo(&stop_at, &v);
    EXPECT_EQ(v.items, (std::vector<void *>{a, b}));  // a's subpatcher not walked, b still reached
    object_free(w1);
    object_free(w2);
}

TEST_F(WalksTest, BoundingRectanglesOfBoxes) {
    jpatcher *p = load(stacked("", {box_at("a", 10, 20, 30, 40), box_at("b", 100, 5, 10, 10),
                                    box_at("h", 500, 500, 10, 10, R"("hidden":1)")}));
    rect r{};
    EXPECT_EQ(jpatcher_getboundingrect(p, nullptr, 0, nullptr, &r), 0);
    EXPECT_DOUBLE_EQ(r.x, 10);
    EXPECT_DOUBLE_EQ(r.y, 5);
    // With a null view and no list, all boxes count, the hidden one included. x runs from 10 (a)
    // to 510 (h), which is 500; y runs from 5 (b) to 510 (h), which is 505.
    EXPECT_DOUBLE_EQ(r.width, 500);
    EXPECT_DOUBLE_EQ(r.height, 505);
    void *view = fixture_view(p, true);
    object_attr_setlong(view, gensym("locked"), 1);
    atom h;
    atom_setsym(&h, gensym("obj-h"));
    EXPECT_EQ(jpatcher_getboundingrect(p, view, 1, &h, &r), 0);
    // The call still succeeds, and it overwrites the rectangle left by the first query with zeros.
    EXPECT_DOUBLE_EQ(r.width, 0);  // hidden in a locked view: nothing contributes
    EXPECT_DOUBLE_EQ(r.x, 0);
    EXPECT_EQ(jpatcher_getboundingrect(p, view, 0, nullptr, nullptr), -1);
    object_free(view);
}

TEST_F(WalksTest, AnObjectWithoutSubpatchersLeavesTheIndexAlone) {
    dictionary *plain = dictionary_new();  // no `subpatcher` method at all
    // A value other than 0, so that either a reset or a step forward would show.
    long index = 3;
    EXPECT_EQ(object_subpatcher(plain, &index, nullptr), nullptr);
    EXPECT_EQ(index, 3);
    object_free(plain);
    index = 0;
    EXPECT_EQ(object_subpatcher(nullptr, &index, nullptr), nullptr);
    EXPECT_EQ(index, 0);
}

}  // namespace
