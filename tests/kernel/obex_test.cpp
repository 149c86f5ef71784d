// Tests of per-object storage: where each kind of class keeps its store, the
// fast slots, storing and looking up, ownership of values at free time,
// reference counts, sticky tables and the dump outlet.
#include "kernel/obex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/registration.h"
#include "kiv/kiv.h"
#include "kiv/obex.h"
#include "support/support.h"

namespace {

using kiv::as_method;
using kiv::test::drain_posts;
using kiv::test::has_post;

// An object with a field of its own for the store pointer. field_class passes that field's offset
// as the class position, so the store is reached through the instance itself.
struct FieldObject {
    object_header header;
    int64_t value;
    void *obex;
};

// Has no field for a store, so the same layout serves both position 0, where the store hangs off
// header.inlets, and position -1, where no store is possible.
struct PlainObject {
    object_header header;
    int64_t value;
};

// Begins with just a message list and a magic word instead of a full object_header. Without an
// inlets member there is nowhere to hang a placeholder, so short_class must set headeronly.
struct ShortObject {
    messlist_entry *messlist;
    uint64_t magic;
    int64_t value;
};

// Holds addresses that are compared but not dereferenced. The allocator may hand out an address
// again, so a stale entry would make was_freed answer true for a live object; the list has to be
// cleared between tests and between rounds that reuse it.
std::vector<void *> freed;
void record_free(void *x) { freed.push_back(x); }
bool was_freed(void *x) {
    for (void *f : freed)
        if (f == x) return true;
    return false;
}

// Both headeronly and the store position are set before the record is returned, so they are in
// place before the first instance is allocated. The free function is record_free, which is what
// lets was_freed see these objects.
class_record *make_class(const char *name, long size, long obexoffset, bool headeronly) {
    class_record *c = class_new(name, nullptr, as_method(&record_free), size, nullptr, 0);
    c->headeronly = headeronly ? 1 : 0;
    class_obexoffset_set(c, obexoffset);
    return c;
}

// The function-local static builds the class on the first call and returns the same record
// afterwards, so callers can compare class pointers, as imply_for_value_one does.
class_record *field_class() {
    static class_record *c =
        make_class("obextest_field", long(sizeof(FieldObject)), long(offsetof(FieldObject, obex)), false);
    return c;
}
class_record *slot_class() {
    static class_record *c = make_class("obextest_slot", long(sizeof(PlainObject)), 0, false);
    return c;
}
class_record *none_class() {
    static class_record *c = make_class("obextest_none", long(sizeof(PlainObject)), -1, false);
    return c;
}
class_record *short_class() {
    static class_record *c = make_class("obextest_short", long(sizeof(ShortObject)), 0, true);
    return c;
}

// A value whose free function looks into its owner's store while the owner is
// being taken apart.
struct Snooper {
    object_header header;
    // A plain back pointer, set by the test before the snooper is stored. The owner holds the
    // snooper, not the other way round.
    void *owner;
};
// Starts at 99, which is not a result the test expects, so a free function that did not run cannot
// pass for a failed lookup.
long snooped = 99;
void snooper_free(void *p) {
    auto *s = static_cast<Snooper *>(p);
    void *v = nullptr;
    snooped = object_obex_lookup(s->owner, gensym("obextest_other"), &v);
    freed.push_back(p);
}
class_record *snooper_class() {
    static class_record *c =
        class_new("obextest_snooper", nullptr, as_method(&snooper_free), long(sizeof(Snooper)), nullptr, 0);
    return c;
}

class ObexTest : public ::testing::Test {
protected:
    // Runs before each test, so registration_init has to bear repeated calls. Posts are cleared
    // here and in TearDown so that a has_post check sees only messages of its own test.
    void SetUp() override {
        kiv::registration_init();
        freed.clear();
        kiv::test::clear_posts();
    }
    void TearDown() override { kiv::test::clear_posts(); }
};

// ---- placement ------------------------------------------------------------------------------

TEST_F(ObexTest, EachKindOfClassKeepsItsStoreWhereItsPositionSays) {
    struct Case {
        // A function pointer rather than a record, so no class is built until the loop calls it.
        class_record *(*cls)();
        bool has_store_at_alloc;
        bool can_have_store;
    } cases[] = {
        {field_class, true, true},    // a positive position: made with the instance
        {slot_class, false, true},    // position 0: made on demand in the inlet list
        {none_class, false, false},   // a negative position: never
        {short_class, false, false},  // header-only with position 0: no inlet list
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cls()->name->name);
        void *x = object_alloc(c.cls());
        ASSERT_NE(x, nullptr);
        // For a field object this get is itself the first use and makes the store. For a slot
        // object it returns null until the enforce below has made one.
        EXPECT_EQ(object_obex_get(x) != nullptr, c.has_store_at_alloc);
        void *store = object_obex_enforce(x);
        EXPECT_EQ(store != nullptr, c.can_have_store);
        EXPECT_EQ(object_obex_get(x), store);
        EXPECT_EQ(object_obex_enforce(x), store);  // made once
        // The count is kept in the store's header, so a retain fails where no store can exist.
        // Where it succeeds the count goes from 1 to 2, the first freeobject takes it back to 1
        // and the second one frees.
        EXPECT_EQ(object_retain(x), c.can_have_store ? KIV_ERR_NONE : KIV_ERR_GENERIC);
        if (c.can_have_store) freeobject(x);  // the reference just added
        freeobject(x);
        EXPECT_TRUE(was_freed(x));
    }
    EXPECT_EQ(object_obex_get(nullptr), nullptr);
    EXPECT_EQ(object_obex_enforce(nullptr), nullptr);
}

TEST_F(ObexTest, AFieldStoreIsMadeByItsFirstStoreNotByLookups) {
    auto *f = static_cast<FieldObject *>(object_alloc(field_class()));
    symbol *key = gensym("obex_test_lazy");
    // An arbitrary number, not the address of an object. It has to be stored with ownflag_data so
    // that freeing the store does not try to release it.
    void *value = reinterpret_cast<void *>(uintptr_t(0x40));
    // Starts non-null so that the failed lookup can be seen to reset it to null.
    void *found = value;
    EXPECT_EQ(object_obex_lookup(f, key, &found), KIV_ERR_GENERIC);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(object_obex_chuck(f, key), KIV_ERR_GENERIC);
    EXPECT_EQ(f->obex, nullptr);
    ASSERT_EQ(object_obex_storeflags(f, key, value, ownflag_data), KIV_ERR_NONE);
    EXPECT_NE(f->obex, nullptr);
    EXPECT_EQ(object_obex_lookup(f, key, &found), KIV_ERR_NONE);
    EXPECT_EQ(found, value);
    freeobject(f);
    EXPECT_TRUE(was_freed(f));

    // An object freed without ever having made its store.
    void *g = object_alloc(field_class());
    freeobject(g);
    EXPECT_TRUE(was_freed(g));
}

TEST_F(ObexTest, FieldAndPlaceholderHoldTheStore) {
    auto *f = static_cast<FieldObject *>(object_alloc(field_class()));
    EXPECT_EQ(f->obex, nullptr);  // made on its first use
    // Unlike a lookup or a chuck, object_obex_get makes the store of a field object and writes it
    // to the field, so the second get finds the same one.
    void *made = object_obex_get(f);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(f->obex, made);
    EXPECT_EQ(object_obex_get(f), made);

    auto *p = static_cast<PlainObject *>(object_alloc(slot_class()));
    EXPECT_EQ(p->header.inlets, nullptr);
    void *store = object_obex_enforce(p);
    ASSERT_NE(p->header.inlets, nullptr);
    // The inlet list is a chain of inlet_list_record. A slot object's store is carried by such a
    // record, whose class is obex_container and whose owner points back at the object.
    auto *holder = static_cast<kiv::inlet_list_record *>(p->header.inlets);
    EXPECT_EQ(object_classname(holder), gensym("obex_container"));
    EXPECT_EQ(holder->owner, p);
    EXPECT_EQ(holder->next, nullptr);
    EXPECT_EQ(holder->store, store);
    EXPECT_EQ(class_findbyname(gensym("nobox"), gensym("obex_container")), kiv::obex_container_class());

    // Only p is freed here, so f staying valid shows that the two objects' stores are independent.
    // The holder's address is afterwards passed to the validity check and nothing else.
    freeobject(p);
    EXPECT_TRUE(kiv::object_is_valid(f));
    EXPECT_FALSE(kiv::object_is_valid(holder));  // the placeholder goes with its owner
    freeobject(f);
}

TEST_F(ObexTest, ASecondStoreInAnOccupiedSlotIsRefused) {
    void *x = object_alloc(slot_class());
    void *mine = object_obex_enforce(x);
    hashtab *other = hashtab_new(7);
    // A refused store stays with the caller, which is why the test frees the second table itself
    // further down.
    EXPECT_EQ(object_obex_set_sneaky(x, other), KIV_ERR_GENERIC);
    EXPECT_TRUE(has_post(drain_posts(),
                         "object_obex_set_sneaky: already existing outlet object hashtab for obextest_slot",
                         POSTKIND_ERROR));
    EXPECT_EQ(object_obex_get(x), mine);
    EXPECT_EQ(object_obex_set_sneaky(x, mine), KIV_ERR_NONE);  // the same store again is no conflict
    freeobject(other);

    // Storing null empties the slot; the object then has no store until one is made.
    EXPECT_EQ(object_obex_set_sneaky(x, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(object_obex_get(x), nullptr);
    // Emptying the slot did not free the old table, so the same pointer can be put back. From here
    // it goes with the object again.
    EXPECT_EQ(object_obex_set(x, mine), KIV_ERR_NONE);
    EXPECT_EQ(object_obex_get(x), mine);
    freeobject(x);

    void *s = object_alloc(short_class());
    // With no place for a store, even setting null is an error rather than a no-op.
    EXPECT_EQ(object_obex_set_sneaky(s, nullptr), KIV_ERR_GENERIC);
    EXPECT_EQ(object_obex_set(s, nullptr), KIV_ERR_GENERIC);
    EXPECT_EQ(object_obex_set(nullptr, nullptr), KIV_ERR_GENERIC);
    freeobject(s);
}

// ---- storing and looking up -------------------------------------------------------------------

TEST_F(ObexTest, FastSlotKeysAreAnsweredFromTheHeader) {
    void *x = object_alloc(slot_class());
    // Only the addresses of these locals matter. The patcher, box and scheduler slots do not own
    // what they point to, so stack variables will do.
    int patcher, box, sched;
    // These two have to be real objects, because a plain object_obex_store hands them to the
    // store, which frees them together with x.
    void *attrs = hashtab_new(3);
    void *time = hashtab_new(3);
    struct Case {
        const char *key;
        void *value;
        bool in_table;  // also kept in the table
    } cases[] = {
        {"#P", &patcher, false},     {"#B", &box, false},  {"#S", &sched, false},
        {"attributes", attrs, true}, {"time", time, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(object_obex_store(x, gensym(c.key), c.value), KIV_ERR_NONE);
        void *v = nullptr;
        EXPECT_EQ(object_obex_lookup(x, gensym(c.key), &v), KIV_ERR_NONE);
        EXPECT_EQ(v, c.value);
        void *in = nullptr;
        // Asks the hash table directly, past the fast slots. The three keys starting with # are
        // found in the header alone, while attributes and time are in both places.
        EXPECT_EQ(hashtab_lookup(static_cast<hashtab *>(object_obex_get(x)), gensym(c.key), &in) == KIV_ERR_NONE,
                  c.in_table);
    }
    kiv::obex_header *h = kiv::obex_header_get(x);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->patcher, &patcher);
    EXPECT_EQ(h->box, &box);
    EXPECT_EQ(h->scheduler, &sched);
    EXPECT_EQ(h->attributes, attrs);
    EXPECT_EQ(h->time, time);

    // Chucking a fast slot's key forgets it there too.
    EXPECT_EQ(object_obex_chuck(x, gensym("#B")), KIV_ERR_NONE);
    void *v = &box;
    EXPECT_EQ(object_obex_lookup(x, gensym("#B"), &v), KIV_ERR_GENERIC);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(object_obex_chuck(x, gensym("#B")), KIV_ERR_GENERIC);
    freeobject(x);
    // "attributes" and "time" were owned by the store and went with it.
    EXPECT_FALSE(kiv::object_is_valid(attrs));
    EXPECT_FALSE(kiv::object_is_valid(time));
}

// The hook below implies "#P" and "#B" for field objects whose value is 1.
int implied_patcher;
bool imply_for_value_one(void *x, void **patcher, void **box) {
    // The class test has to come first, since the value field exists only in a FieldObject and the
    // cast would read something else in an object of another class.
    if (kiv::registry_class_of(x) != field_class() || static_cast<FieldObject *>(x)->value != 1) return false;
    *patcher = &implied_patcher;
    *box = x;
    return true;
}

TEST_F(ObexTest, AnObjectWithoutAStoreAnswersTheSlotsItImpliesAndAStoreStartsWithThem) {
    // The hook is global, so the earlier one is kept and put back at the end for the tests that
    // follow.
    auto saved = kiv::obex_implied_slots_hook;
    kiv::obex_implied_slots_hook = imply_for_value_one;
    auto *f = static_cast<FieldObject *>(object_alloc(field_class()));
    // Keeps whatever value object_alloc gave it, which must not be 1, so the hook declines to
    // answer for it.
    auto *other = static_cast<FieldObject *>(object_alloc(field_class()));
    f->value = 1;
    struct Case {
        FieldObject *x;
        const char *key;
        void *expected;  // null: not answered
    } cases[] = {
        {f, "#P", &implied_patcher}, {f, "#B", f},         {f, "#S", nullptr},
        {f, "time", nullptr},        {other, "#P", nullptr}, {other, "#B", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // Preset to the very pointer the hook would give, so rows that expect null also prove that
        // the lookup cleared it.
        void *v = &implied_patcher;
        EXPECT_EQ(object_obex_lookup(c.x, gensym(c.key), &v), c.expected ? KIV_ERR_NONE : KIV_ERR_GENERIC);
        EXPECT_EQ(v, c.expected);
    }
    EXPECT_EQ(f->obex, nullptr);  // lookups made no store

    // A store made for another key holds the implied slots from the start,
    // and from then on they are the store's: chucking one forgets it.
    ASSERT_EQ(object_obex_storeflags(f, gensym("obex_test_other_key"), f, ownflag_notowned), KIV_ERR_NONE);
    ASSERT_NE(f->obex, nullptr);
    kiv::obex_header *h = kiv::obex_header_get(f);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->patcher, &implied_patcher);
    EXPECT_EQ(h->box, f);
    EXPECT_EQ(object_obex_chuck(f, gensym("#B")), KIV_ERR_NONE);
    void *v = f;
    // The value field is still 1 and the hook would still imply a box, so this failure shows that
    // the hook is no longer asked once a store exists.
    EXPECT_EQ(object_obex_lookup(f, gensym("#B"), &v), KIV_ERR_GENERIC);
    EXPECT_EQ(object_obex_lookup(f, gensym("#P"), &v), KIV_ERR_NONE);
    EXPECT_EQ(v, &implied_patcher);
    kiv::obex_implied_slots_hook = saved;
    freeobject(f);
    freeobject(other);
}

// An object of a box class keeps its patcher and box aside until it has a store.
class_record *boxobj_class() {
    static class_record *c = [] {
        class_record *r = make_class("obextest_boxobj", long(sizeof(PlainObject)), 0, false);
        // Set before the first instance is allocated, because object_alloc already acts on the
        // flag by noting the patcher.
        r->flags |= CLASS_FLAG_BOX;
        return r;
    }();
    return c;
}

TEST_F(ObexTest, ABoxObjectKeepsItsPatcherAndBoxAsideUntilItHasAStore) {
    int patcher, box, other;
    symbol *hp = gensym("#P"), *hb = gensym("#B");
    void *saved = hp->thing;
    // The thing of the #P symbol names the patcher that new objects are made in. It is set around
    // this one allocation only, so that later objects do not pick up the address of a local.
    hp->thing = &patcher;
    void *x = object_alloc(boxobj_class());  // stores the patcher being made in ("#P")
    hp->thing = saved;
    ASSERT_NE(x, nullptr);
    auto answer = [](void *o, symbol *key) {
        void *v = nullptr;
        return object_obex_lookup(o, key, &v) == KIV_ERR_NONE ? v : nullptr;
    };
    EXPECT_EQ(answer(x, hp), &patcher);
    ASSERT_EQ(object_obex_store(x, hb, &box), KIV_ERR_NONE);
    EXPECT_EQ(answer(x, hb), &box);
    EXPECT_EQ(kiv::obex_get(x), nullptr);  // kept aside: no store
    // Reads the kept-aside value directly, without the lookup path, to show where the answer above
    // came from.
    EXPECT_EQ(kiv::obex_aside_box(x, boxobj_class()), &box);
    EXPECT_EQ(object_obex_chuck(x, hb), KIV_ERR_NONE);
    EXPECT_EQ(answer(x, hb), nullptr);
    EXPECT_EQ(object_obex_chuck(x, hb), KIV_ERR_GENERIC);
    ASSERT_EQ(object_obex_store(x, hb, &box), KIV_ERR_NONE);

    // A store made for anything else starts with both and holds them from then on.
    ASSERT_EQ(object_obex_store(x, gensym("obex_test_other_key"), &other), KIV_ERR_NONE);
    kiv::obex_header *h = kiv::obex_header_get(x);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->patcher, &patcher);
    EXPECT_EQ(h->box, &box);
    // The store exists by now, so this replaces the box in its header and the lookup answers with
    // the new pointer.
    ASSERT_EQ(object_obex_store(x, hb, &other), KIV_ERR_NONE);
    EXPECT_EQ(answer(x, hb), &other);
    freeobject(x);

    // Freeing an object without a store forgets what it kept aside.
    void *y = object_alloc(boxobj_class());
    ASSERT_EQ(object_obex_store(y, hb, &box), KIV_ERR_NONE);
    freeobject(y);
    // The address of y serves only as a key here. An entry left behind could otherwise be taken
    // for that of a new object at the same address.
    EXPECT_EQ(kiv::obex_aside_box(y, boxobj_class()), nullptr);
}

TEST_F(ObexTest, LookupsAnswerMinusOneWithoutStoreOrOutPointer) {
    void *x = object_alloc(slot_class());
    // Its own address is simply a handy non-null value, so the reset to null is visible.
    void *v = &v;
    EXPECT_EQ(object_obex_lookup(x, gensym("anything"), &v), KIV_ERR_GENERIC);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(object_obex_get(x), nullptr);  // looking up made no store
    EXPECT_EQ(object_obex_chuck(x, gensym("anything")), KIV_ERR_GENERIC);

    EXPECT_EQ(object_obex_storesym(x, gensym("name"), gensym("zed")), KIV_ERR_NONE);
    // The number 1 << 40 is 1,099,511,627,776 and has its only set bit above the low 32, so a
    // value cut to 32 bits would come back as 0.
    EXPECT_EQ(object_obex_storelong(x, gensym("count"), int64_t(1) << 40), KIV_ERR_NONE);
    // The key does exist, so the error comes from the missing out pointer alone.
    EXPECT_EQ(object_obex_lookup(x, gensym("name"), nullptr), KIV_ERR_GENERIC);
    symbol *s = nullptr;
    EXPECT_EQ(object_obex_lookupsym(x, gensym("name"), &s), KIV_ERR_NONE);
    EXPECT_EQ(s, gensym("zed"));
    int64_t n = 0;
    EXPECT_EQ(object_obex_lookuplong(x, gensym("count"), &n), KIV_ERR_NONE);
    EXPECT_EQ(n, int64_t(1) << 40);
    EXPECT_EQ(object_obex_lookup(x, gensym("missing"), &v), KIV_ERR_GENERIC);

    void *none = object_alloc(none_class());
    EXPECT_EQ(object_obex_store(none, gensym("k"), nullptr), KIV_ERR_GENERIC);
    EXPECT_EQ(object_obex_lookup(none, gensym("k"), &v), KIV_ERR_GENERIC);
    freeobject(none);
    freeobject(x);
}

TEST_F(ObexTest, ValuesAreReleasedWithTheObjectByTheirFlags) {
    void *x = object_alloc(field_class());
    void *owned = object_alloc(slot_class());
    void *kept = object_alloc(slot_class());
    void *chucked = object_alloc(slot_class());
    void *block = sysmem_newptr(32);
    // object_obex_store makes the store the owner and the value is freed as an object. The flags
    // variant chooses otherwise: ownflag_data leaves the value alone, and ownflag_memory releases
    // a raw memory block.
    object_obex_store(x, gensym("owned"), owned);
    object_obex_storeflags(x, gensym("kept"), kept, ownflag_data);
    object_obex_storeflags(x, gensym("block"), block, ownflag_memory);
    object_obex_store(x, gensym("chucked"), chucked);
    // Chucking removes the entry without freeing the value, so the object belongs to the caller
    // again.
    EXPECT_EQ(object_obex_chuck(x, gensym("chucked")), KIV_ERR_NONE);
    // The dump outlet, patcher and box are never the store's to free.
    void *dump = object_alloc(slot_class());
    object_obex_store(x, gensym("dumpout"), dump);
    freeobject(x);
    EXPECT_TRUE(was_freed(owned));
    EXPECT_FALSE(kiv::block_is_live(block));
    EXPECT_TRUE(kiv::object_is_valid(kept));
    EXPECT_TRUE(kiv::object_is_valid(chucked));
    EXPECT_TRUE(kiv::object_is_valid(dump));
    // These three outlived x, so the test has to free them itself.
    for (void *o : {kept, chucked, dump}) freeobject(o);
}

TEST_F(ObexTest, ValuesFreedWithTheStoreNoLongerReachIt) {
    void *x = object_alloc(slot_class());
    auto *snoop = static_cast<Snooper *>(object_alloc(snooper_class()));
    snoop->owner = x;
    snooped = 99;
    // This entry must exist, or the lookup in snooper_free would fail for want of a key and prove
    // nothing about the store having been let go.
    object_obex_storesym(x, gensym("obextest_other"), gensym("whatever"));
    object_obex_store(x, gensym("snoop"), snoop);
    freeobject(x);
    ASSERT_TRUE(was_freed(snoop));
    EXPECT_EQ(snooped, KIV_ERR_GENERIC);  // the owner had already let go of its store
}

// ---- references -------------------------------------------------------------------------------

TEST_F(ObexTest, OnlyTheLastReleaseFreesARetainedObject) {
    for (class_record *c : {slot_class(), field_class()}) {
        SCOPED_TRACE(c->name->name);
        void *x = object_alloc(c);
        EXPECT_EQ(object_retain(x), KIV_ERR_NONE);
        EXPECT_EQ(object_retain(x), KIV_ERR_NONE);
        // One reference from the allocation plus two retains gives 3. The freeobject below leaves
        // 2, object_release leaves 1, and the last freeobject frees; both calls drop one
        // reference.
        EXPECT_EQ(kiv::obex_header_get(x)->refcount.load(), 3);
        freeobject(x);
        EXPECT_FALSE(was_freed(x));
        EXPECT_EQ(object_release(x), KIV_ERR_NONE);
        EXPECT_FALSE(was_freed(x));
        EXPECT_TRUE(kiv::object_is_valid(x));
        freeobject(x);
        EXPECT_TRUE(was_freed(x));
        EXPECT_FALSE(kiv::object_is_valid(x));
        // The object of the next round may get the same address, and an old entry would make it
        // look freed too early.
        freed.clear();
    }
}

// ---- sticky tables ----------------------------------------------------------------------------------

TEST_F(ObexTest, StickyCategoriesAreClearedWholeOrByName) {
    void *x = object_alloc(slot_class());
    symbol *cat = gensym("obextest_category");
    void *a = object_alloc(slot_class());
    void *b = object_alloc(slot_class());
    // The first value of a category makes a hash table and stores it in x under the category
    // symbol. The table owns its values, so clearing a name also frees the object.
    EXPECT_EQ(object_sticky(x, cat, gensym("a"), a), KIV_ERR_NONE);
    EXPECT_EQ(object_sticky(x, cat, gensym("b"), b), KIV_ERR_NONE);
    void *table = nullptr;
    ASSERT_EQ(object_obex_lookup(x, cat, &table), KIV_ERR_NONE);
    EXPECT_EQ(hashtab_getsize(static_cast<hashtab *>(table)), 2);

    EXPECT_EQ(object_sticky_clear(x, cat, gensym("a")), KIV_ERR_NONE);
    EXPECT_TRUE(was_freed(a));
    EXPECT_EQ(hashtab_getsize(static_cast<hashtab *>(table)), 1);
    EXPECT_EQ(object_sticky_clear(x, cat, gensym("a")), KIV_ERR_GENERIC);

    // The name "all" stands for the whole category: the remaining values are freed and the table
    // leaves the store, so the table pointer fetched above must not be used after this.
    EXPECT_EQ(object_sticky_clear(x, cat, gensym("all")), KIV_ERR_NONE);
    EXPECT_TRUE(was_freed(b));
    void *gone = &gone;
    EXPECT_EQ(object_obex_lookup(x, cat, &gone), KIV_ERR_GENERIC);
    EXPECT_EQ(object_sticky_clear(x, cat, nullptr), KIV_ERR_GENERIC);

    // Each row has exactly one null argument, so every one of the four checks is tried by itself.
    struct Case {
        void *x;
        symbol *category, *name;
        void *value;
    } nulls[] = {{nullptr, cat, gensym("a"), x},
                 {x, nullptr, gensym("a"), x},
                 {x, cat, nullptr, x},
                 {x, cat, gensym("a"), nullptr}};
    for (const Case &c : nulls) EXPECT_EQ(object_sticky(c.x, c.category, c.name, c.value), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(object_sticky_clear(x, nullptr, nullptr), KIV_ERR_INVALID_PTR);
    void *none = object_alloc(none_class());
    // A failed call does not take over the value, so x is still the test's own and is freed below.
    EXPECT_EQ(object_sticky(none, cat, gensym("a"), x), KIV_ERR_GENERIC);
    freeobject(none);
    freeobject(x);
}

// ---- dump outlet and obsolete calls --------------------------------------------------------------------

struct DumpCall {
    // Keeps the argument pointer, not a copy of the atoms, so a record is good only while the
    // caller's array lives.
    void *outlet;
    symbol *s;
    long argc;
    atom *argv;
};
// Global so that the hook, a lambda without captures, can reach it.
std::vector<DumpCall> dumps;

TEST_F(ObexTest, DumpoutSendsThroughTheStoredOutlet) {
    auto saved = kiv::obex_dumpout_hook;
    kiv::obex_dumpout_hook = [](void *outlet, symbol *s, long argc, atom *argv) {
        dumps.push_back({outlet, s, argc, argv});
    };
    dumps.clear();
    void *x = object_alloc(slot_class());
    atom a[1];
    atom_setlong(a, 3);
    object_obex_dumpout(x, gensym("value"), 1, a);
    EXPECT_TRUE(dumps.empty());  // no outlet stored
    int outlet;
    // The outlet is a local variable, so it is stored as not owned.
    object_obex_storeflags(x, gensym("dumpout"), &outlet, ownflag_notowned);
    object_obex_dumpout(x, gensym("value"), 1, a);
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].outlet, &outlet);
    EXPECT_EQ(dumps[0].s, gensym("value"));
    EXPECT_EQ(dumps[0].argc, 1);
    EXPECT_EQ(dumps[0].argv, a);
    kiv::obex_dumpout_hook = saved;
    freeobject(x);
}

TEST_F(ObexTest, ObsoleteCallsChangeNothing) {
    void *x = object_alloc(slot_class());
    object_obex_storesym(x, gensym("k"), gensym("v"));
    void *store = object_obex_get(x);
    // Leaves the store in place; it is released when the object itself is freed.
    object_obex_free(x);
    EXPECT_EQ(object_obex_get(x), store);
    object_obex_quickref(x, nullptr, nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "object_obex_quickref obsolete", POSTKIND_WARNING));
    freeobject(x);
}

// ---- free watches ---------------------------------------------------------------------------------

std::vector<std::string> told;
// Notes the text passed as arg and whether the object's free function had already run, for example
// "a before". The text is read at that moment, so it must outlive the watch.
void watch_told(void *x, void *arg) {
    told.push_back(std::string(static_cast<const char *>(arg)) + (was_freed(x) ? " after" : " before"));
}

// An object that asks to be watched once more from its own free function.
void rewatch_free(void *x) {
    // The watch is added before the address is recorded, yet it is told "late after", because
    // telling waits until this function has returned and the store is about to go.
    kiv::obex_watch_free(x, watch_told, const_cast<char *>("late"));
    freed.push_back(x);
}
class_record *rewatch_class() {
    static class_record *c = [] {
        class_record *k = class_new("obextest_rewatch", nullptr, as_method(&rewatch_free),
                                    long(sizeof(PlainObject)), nullptr, 0);
        return k;
    }();
    return c;
}

TEST_F(ObexTest, FreeWatchesAreToldOnceWhenTheFreeIsDecided) {
    told.clear();
    // Writable arrays, since the watch argument is a plain void pointer. A watch is identified by
    // its function and argument pointer together, so each array makes a separate watch.
    char a[] = "a", b[] = "b", gone[] = "gone";
    void *x = object_alloc(slot_class());
    EXPECT_TRUE(kiv::obex_watch_free(x, watch_told, a));
    EXPECT_TRUE(kiv::obex_watch_free(x, watch_told, a));  // once per pair
    EXPECT_TRUE(kiv::obex_watch_free(x, watch_told, b));
    EXPECT_TRUE(kiv::obex_watch_free(x, watch_told, gone));
    kiv::obex_unwatch_free(x, watch_told, gone);
    // A watch does not register the object or keep it alive.
    symbol *ns = nullptr, *name = nullptr;
    EXPECT_EQ(object_findregisteredbyptr(&ns, &name, x), KIV_ERR_GENERIC);
    // Raises the count to 2. The first freeobject only drops it to 1 and tells nobody; the second
    // decides the free, and the watches are told before the free function runs.
    object_retain(x);
    freeobject(x);
    EXPECT_TRUE(told.empty());  // a reference remains: not freed yet
    freeobject(x);
    // A multiset leaves the order of telling open but would still show a watch that was told
    // twice.
    std::multiset<std::string> got(told.begin(), told.end());
    EXPECT_EQ(got, (std::multiset<std::string>{"a before", "b before"}));

    // A watch added while the object is taken apart is told before its store goes.
    told.clear();
    void *y = object_alloc(rewatch_class());
    freeobject(y);
    EXPECT_EQ(told, std::vector<std::string>{"late after"});

    // Objects that cannot have a store cannot be watched.
    void *z = object_alloc(none_class());
    EXPECT_FALSE(kiv::obex_watch_free(z, watch_told, a));
    EXPECT_FALSE(kiv::obex_watch_free(nullptr, watch_told, a));
    freeobject(z);
}

// The watch block grows by doubling: watches added past each doubling,
// withdrawn and added again are each told once.
TEST_F(ObexTest, ManyFreeWatchesGrowShrinkAndAreEachToldOnce) {
    told.clear();
    // Four characters hold the longest name, "w11", with its terminator. Being static, the texts
    // stay in place for as long as the watches may read them.
    static char names[12][4];
    void *x = object_alloc(slot_class());
    for (int i = 0; i < 12; i++) {
        std::snprintf(names[i], sizeof names[i], "w%d", i);
        ASSERT_TRUE(kiv::obex_watch_free(x, watch_told, names[i]));
    }
    for (int i = 2; i < 12; i++) kiv::obex_unwatch_free(x, watch_told, names[i]);  // down to 2 in a block of 16
    // Adds w2 to w6 again to the remaining w0 and w1, so seven watches are left and w7 to w11 must
    // not be told.
    for (int i = 2; i < 7; i++) ASSERT_TRUE(kiv::obex_watch_free(x, watch_told, names[i]));
    freeobject(x);
    std::multiset<std::string> got(told.begin(), told.end());
    std::multiset<std::string> want;
    for (int i = 0; i < 7; i++) want.insert(std::string(names[i]) + " before");
    EXPECT_EQ(got, want);
}

// The first attributes of an object, added by two threads at once, land in
// one attribute table whichever thread makes it.
TEST_F(ObexTest, TwoThreadsAddingTheFirstAttributesShareOneTable) {
    // The race exists only for an object's first attribute, so each round takes a fresh object,
    // and many rounds make an overlap likelier.
    for (int round = 0; round < 200; round++) {
        void *x = object_alloc(field_class());
        std::atomic<int> ready{0};
        auto add = [&](const char *name) {
            void *attr = attribute_new(name, gensym("long"), 0, nullptr, nullptr);
            // Each thread makes its attribute first and then spins until both have arrived, so the
            // two object_addattr calls start as close together as possible.
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            // A refused attribute still belongs to the thread, which frees it; an accepted one
            // goes with x.
            if (object_addattr(x, attr) != KIV_ERR_NONE) freeobject(attr);
        };
        std::thread first(add, "obextest_first");
        std::thread second(add, "obextest_second");
        first.join();
        second.join();
        // Had each thread made its own table, one would have replaced the other and one of these
        // two attributes would be missing.
        ASSERT_NE(object_attr_get(x, gensym("obextest_first")), nullptr) << round;
        ASSERT_NE(object_attr_get(x, gensym("obextest_second")), nullptr) << round;
        freeobject(x);
    }
}

}  // namespace
