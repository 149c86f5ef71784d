// Tests of the box lookups of a patcher: by id (through its complete id table), the unique
// box id, by scripting name, and what each answers for a missing box or for
// something that is no patcher.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "kernel/ptrmap.h"
#include "kiv/kiv.h"
#include "patcher/boxqueries.h"
#include "support/patchermodel.h"
#include "support/patcherdouble.h"
#include "support/support.h"

namespace {

using kiv::test::PatcherModel;

symbol *sym(const char *text) { return gensym(text); }

void *cached_id(jpatcher *p, const char *id) {
    return kiv::ptrmap_find(p->ids, sym(id));
}

class BoxLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        p = model.patcher();
        ASSERT_NE(p, nullptr);
        a = model.box(p, "obj-1", "gain");
        b = model.box(p, "obj-2");
        c = model.box(p, "obj-4", "level");
        ASSERT_TRUE(a && b && c);
    }
    void TearDown() override { kiv::test::clear_posts(); }

    PatcherModel model;
    jpatcher *p = nullptr;
    jbox *a = nullptr, *b = nullptr, *c = nullptr;
};

// ---- by id ----

TEST_F(BoxLookupTest, FindsEachBoxByItsIdAndNothingForOtherIds) {
    EXPECT_EQ(jpatcher_getboxbyid(p, sym("obj-1")), a);
    EXPECT_EQ(jpatcher_getboxbyid(p, sym("obj-2")), b);
    EXPECT_EQ(jpatcher_getboxbyid(p, sym("obj-4")), c);
    EXPECT_EQ(jpatcher_getboxbyid(p, sym("obj-3")), nullptr);
    EXPECT_EQ(jpatcher_getboxbyid(p, sym("gain")), nullptr);  // a scripting name is no id
    EXPECT_EQ(jpatcher_getboxbyid(p, nullptr), nullptr);
    EXPECT_EQ(cached_id(p, "obj-3"), nullptr);  // a miss leaves nothing behind
}

TEST_F(BoxLookupTest, IdsBelongToTheirPatcher) {
    jpatcher *other = model.patcher();
    jbox *twin = model.box(other, "obj-1");
    EXPECT_EQ(jpatcher_getboxbyid(p, sym("obj-1")), a);
    EXPECT_EQ(jpatcher_getboxbyid(other, sym("obj-1")), twin);
    EXPECT_EQ(jpatcher_getboxbyid(other, sym("obj-2")), nullptr);
}

TEST_F(BoxLookupTest, RepeatedLookupIsAnsweredFromTheIdTable) {
    ASSERT_EQ(jpatcher_getboxbyid(p, sym("obj-2")), b);
    EXPECT_EQ(cached_id(p, "obj-2"), b);
    // Out of the box list but still of this patcher under this id: the table answers.
    linklist_chuckobject(p->boxes, b);
    EXPECT_EQ(jpatcher_getboxbyid(p, sym("obj-2")), b);
    linklist_insertindex(p->boxes, b, 0);
}

TEST_F(BoxLookupTest, AStaleTableEntryIsNeverAnswered) {
    struct Case {
        const char *what;
        void (*change)(PatcherModel &, jpatcher *, jbox *);
        bool box_found_under_new_id_once_entered;
    };
    const Case cases[] = {
        {"the box was freed", [](PatcherModel &, jpatcher *, jbox *x) { PatcherModel::remove(x); }, false},
        {"the box took another id", [](PatcherModel &, jpatcher *, jbox *x) { x->id = gensym("obj-7"); }, true},
        {"the box moved to another patcher",
         [](PatcherModel &m, jpatcher *, jbox *x) { x->patcher = m.patcher(); }, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        PatcherModel m;
        jpatcher *q = m.patcher();
        jbox *x = m.box(q, "obj-2");
        ASSERT_EQ(jpatcher_getboxbyid(q, sym("obj-2")), x);
        ASSERT_EQ(cached_id(q, "obj-2"), x);
        k.change(m, q, x);
        EXPECT_EQ(jpatcher_getboxbyid(q, sym("obj-2")), nullptr);
        EXPECT_EQ(cached_id(q, "obj-2"), nullptr);  // the entry was dropped
        if (k.box_found_under_new_id_once_entered) {
            // A box changes its id only through the box code, which enters it again.
            EXPECT_EQ(jpatcher_getboxbyid(q, sym("obj-7")), nullptr);
            kiv::patcher_ids_enter(q, x);
            EXPECT_EQ(jpatcher_getboxbyid(q, sym("obj-7")), x);
        }
    }
}

TEST_F(BoxLookupTest, TheIdTableIsCompleteSoAMissIsTrusted) {
    // Every box is entered when it joins: nothing is found by walking the list.
    EXPECT_EQ(cached_id(p, "obj-1"), a);
    EXPECT_EQ(cached_id(p, "obj-4"), c);
    // A box put into the list behind the table's back is not found.
    jbox *stray = model.box(p, "obj-9");
    kiv::patcher_ids_remove(p, stray);
    EXPECT_EQ(jpatcher_getboxbyid(p, sym("obj-9")), nullptr);
    // Freeing a box takes its id out.
    PatcherModel::remove(b);
    EXPECT_EQ(cached_id(p, "obj-2"), nullptr);
}

// The id table against a plain map through growth, replacement and removals
// (each removal moves back the entries probed past the hole it leaves).
TEST_F(BoxLookupTest, TheIdTableKeepsEveryEntryThroughGrowthAndRemovals) {
    kiv::ptrmap *t = kiv::ptrmap_new();
    ASSERT_NE(t, nullptr);
    std::map<symbol *, jbox *> ref;
    auto fake = [](long n) { return reinterpret_cast<jbox *>(uintptr_t(n) * 16); };
    auto check = [&] {
        for (const auto &[id, box] : ref) ASSERT_EQ(kiv::ptrmap_find(t, id), box) << id->name;
    };
    for (long i = 1; i <= 3000; i++) {  // grows from a few cells many times over
        symbol *id = sym(("idt-" + std::to_string(i)).c_str());
        ASSERT_TRUE(kiv::ptrmap_put(t, id, fake(i)));
        ref[id] = fake(i);
    }
    check();
    // Replacing keeps one entry; a removal for another box leaves the entry.
    ASSERT_TRUE(kiv::ptrmap_put(t, sym("idt-7"), fake(70000)));
    ref[sym("idt-7")] = fake(70000);
    kiv::ptrmap_remove(t, sym("idt-7"), fake(7));
    check();
    for (long i = 1; i <= 3000; i += 3) {
        symbol *id = sym(("idt-" + std::to_string(i)).c_str());
        kiv::ptrmap_remove(t, id, i % 2 ? nullptr : fake(i));
        ref.erase(id);
        EXPECT_EQ(kiv::ptrmap_find(t, id), nullptr);
    }
    check();
    EXPECT_EQ(kiv::ptrmap_find(t, sym("idt-never")), nullptr);
    kiv::ptrmap_remove(t, sym("idt-never"));  // nothing to take: no change
    check();
    kiv::ptrmap_free(t);
}

// The two-value map (an object's patcher and box kept aside) against plain
// maps: each value set and cleared on its own, the entry gone only when both
// are, through growth, a reserve made with entries in it, and removals.
TEST_F(BoxLookupTest, TheTwoValueMapKeepsEachValueThroughGrowthReserveAndRemovals) {
    kiv::ptrmap2 *t = kiv::ptrmap2_new();
    ASSERT_NE(t, nullptr);
    std::map<symbol *, std::pair<void *, void *>> ref;
    auto fake = [](long n) { return reinterpret_cast<void *>(uintptr_t(n) * 16); };
    auto key = [](long i) { return sym(("two-" + std::to_string(i)).c_str()); };
    auto check = [&] {
        for (const auto &[k, v] : ref) {
            ASSERT_EQ(kiv::ptrmap2_find(t, k, 0), v.first) << k->name;
            ASSERT_EQ(kiv::ptrmap2_find(t, k, 1), v.second) << k->name;
        }
    };
    for (long i = 1; i <= 1000; i++) {  // the first value only, growing many times
        ASSERT_TRUE(kiv::ptrmap2_set(t, key(i), 0, fake(i)));
        ref[key(i)] = {fake(i), nullptr};
    }
    ASSERT_TRUE(kiv::ptrmap2_reserve(t, 5000));  // moves the entries once
    for (long i = 1; i <= 6000; i++) {
        ASSERT_TRUE(kiv::ptrmap2_set(t, key(i), 1, fake(-i)));
        ref[key(i)].second = fake(-i);
    }
    check();
    struct Case {
        long step;
        int which;  // the value cleared; 2: the entry removed
    };
    for (const Case &c : {Case{3, 0}, Case{5, 1}, Case{7, 2}}) {
        for (long i = 1; i <= 6000; i += c.step) {
            if (c.which == 2)
                kiv::ptrmap2_remove(t, key(i));
            else
                ASSERT_TRUE(kiv::ptrmap2_set(t, key(i), c.which, nullptr));
            auto &v = ref[key(i)];
            if (c.which != 1) v.first = nullptr;
            if (c.which != 0) v.second = nullptr;
        }
        check();
    }
    // An entry whose values are both cleared is gone, so its cell is free:
    // setting it again finds nothing of before.
    ASSERT_TRUE(kiv::ptrmap2_set(t, key(15), 1, fake(99)));
    EXPECT_EQ(kiv::ptrmap2_find(t, key(15), 0), nullptr);
    EXPECT_EQ(kiv::ptrmap2_find(t, key(15), 1), fake(99));
    EXPECT_EQ(kiv::ptrmap2_find(t, sym("two-never"), 0), nullptr);
    EXPECT_EQ(kiv::ptrmap2_find(t, key(2), 2), nullptr);  // no third value
    EXPECT_FALSE(kiv::ptrmap2_set(t, key(2), 2, fake(1)));
    EXPECT_TRUE(kiv::ptrmap2_reserve(t, 0));
    kiv::ptrmap2_free(t);
}

TEST_F(BoxLookupTest, AnIdFreedAndGivenToANewBoxFindsTheNewBox) {
    ASSERT_EQ(jpatcher_getboxbyid(p, sym("obj-2")), b);
    PatcherModel::remove(b);
    jbox *fresh = model.box(p, "obj-2");
    EXPECT_EQ(jpatcher_getboxbyid(p, sym("obj-2")), fresh);
}

TEST_F(BoxLookupTest, APatcherWithoutIdTableStillFindsByTheBoxList) {
    kiv::ptrmap *ids = p->ids;
    p->ids = nullptr;
    EXPECT_EQ(jpatcher_getboxbyid(p, sym("obj-4")), c);
    p->ids = ids;
}

// ---- unique ids ----

TEST_F(BoxLookupTest, UniqueIdsSkipTakenIdsAndAreNeverRepeated) {
    // obj-1, obj-2 and obj-4 are taken and not yet looked up.
    EXPECT_EQ(jpatcher_uniqueboxid(p), sym("obj-3"));
    EXPECT_EQ(p->nextboxnumber, 4);  // every candidate tried moves the counter
    EXPECT_EQ(jpatcher_uniqueboxid(p), sym("obj-5"));

    // Ids handed out and used for new boxes stay unique in the patcher.
    std::set<symbol *> ids{sym("obj-1"), sym("obj-2"), sym("obj-4"), sym("obj-5")};
    model.box(p, "obj-5");
    for (int i = 0; i < 40; i++) {
        symbol *id = jpatcher_uniqueboxid(p);
        ASSERT_NE(id, nullptr);
        EXPECT_TRUE(ids.insert(id).second) << id->name;
        model.box(p, id->name);
    }
    for (symbol *id : ids) EXPECT_NE(jpatcher_getboxbyid(p, id), nullptr) << id->name;
}

TEST_F(BoxLookupTest, EachPatcherCountsItsOwnIds) {
    jpatcher *other = model.patcher();
    EXPECT_EQ(jpatcher_uniqueboxid(other), sym("obj-1"));
    EXPECT_EQ(jpatcher_uniqueboxid(other), sym("obj-2"));  // answered ids are not reused, box or not
    EXPECT_EQ(jpatcher_uniqueboxid(p), sym("obj-3"));
}

TEST_F(BoxLookupTest, TheCounterStartsAgainAtOneAfterTheLargestNumber) {
    p->nextboxnumber = INT32_MAX;
    EXPECT_EQ(jpatcher_uniqueboxid(p), sym("obj-2147483647"));
    EXPECT_EQ(p->nextboxnumber, 1);
    EXPECT_EQ(jpatcher_uniqueboxid(p), sym("obj-3"));  // 1 and 2 are taken
}

// ---- by scripting name ----

TEST_F(BoxLookupTest, FindsBoxesByScriptingName) {
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("gain")), a);
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("level")), c);
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("obj-2")), nullptr);  // an id is no name
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("nothing")), nullptr);
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("")), nullptr);  // b has the empty name: it names no box
    EXPECT_EQ(jpatcher_getnamedbox(p, nullptr), nullptr);

    PatcherModel::rename(a, "volume");
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("gain")), nullptr);
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("volume")), a);

    jpatcher *other = model.patcher();
    model.box(other, "obj-1", "pan");
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("pan")), nullptr);
    EXPECT_EQ(jpatcher_getnamedbox(other, sym("volume")), nullptr);
}

TEST_F(BoxLookupTest, ANameTableEntryThatNoLongerHoldsIsNotAnswered) {
    struct Case {
        const char *what;
        void (*change)(PatcherModel &, jpatcher *, jbox *);
    };
    const Case cases[] = {
        {"the box was freed", [](PatcherModel &, jpatcher *, jbox *x) { PatcherModel::remove(x); }},
        {"the box was renamed behind the table", [](PatcherModel &, jpatcher *, jbox *x) { x->varname = gensym("other"); }},
        {"the box moved to another patcher", [](PatcherModel &m, jpatcher *, jbox *x) { x->patcher = m.patcher(); }},
        {"the entry holds no box", [](PatcherModel &, jpatcher *q, jbox *) {
             hashtab_storeflags(q->varnames, gensym("gain"), nullptr, ownflag_notowned);
         }},
        {"the entry holds something that is no box",
         [](PatcherModel &m, jpatcher *q, jbox *) {
             hashtab_storeflags(q->varnames, gensym("gain"), m.patcher(), ownflag_notowned);
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        PatcherModel m;
        jpatcher *q = m.patcher();
        jbox *x = m.box(q, "obj-1", "gain");
        ASSERT_EQ(jpatcher_getnamedbox(q, sym("gain")), x);
        k.change(m, q, x);
        EXPECT_EQ(jpatcher_getnamedbox(q, sym("gain")), nullptr);
    }
}

// ---- what is no patcher ----

TEST(BoxLookupFailureTest, AnythingButALivePatcherAnswersNull) {
    PatcherModel model;
    kiv::test::PatcherDouble doubles;
    jpatcher *live = model.patcher();
    jbox *box = model.box(live, "obj-1", "gain");
    void *small = doubles.make();
    jpatcher *gone = model.patcher();
    symbol *id = sym("obj-1"), *name = sym("gain");
    freeobject(gone);  // nothing is allocated between this and the calls below

    struct Case {
        const char *what;
        void *patcher;
    };
    const Case cases[] = {
        {"null", nullptr},
        {"a freed patcher", gone},
        {"a box", box},
        {"a smaller record of a class also named jpatcher", small},
        {"a pointer into a patcher", reinterpret_cast<char *>(live) + 8},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(jpatcher_getboxbyid(k.patcher, id), nullptr);
        EXPECT_EQ(jpatcher_getnamedbox(k.patcher, name), nullptr);
        EXPECT_EQ(jpatcher_uniqueboxid(k.patcher), nullptr);
    }
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

}  // namespace
