// Tests of the kernel's hash tables and two-way maps: slot counts, storing and
// looking up, the release of values by flags, keys, whole-table operations,
// concurrent stores and the classes' messages.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/containers.h"
#include "kernel/kernel.h"
#include "kernel/registration.h"
#include "kiv/kiv.h"
#include "kiv/registration.h"
#include "support/support.h"

namespace {

// Exercises tables and two-way maps through their calls and, where the slot layout matters,
// through their fields. The values are objects whose free function and "ping" method write to
// shared recorders, memory blocks that can be asked whether they are live, or plain numbers cast
// to pointers, which a table has to leave alone. The fixture empties the recorders and the posts
// before each test. Many tests set the data flag on the table so that numbers can serve as values,
// then compare sizes, flags, order or what was released.
struct value_obj {
    object_header header;
    long id;
};

// Addresses of the value objects whose free function has run. An address stays until the set is
// cleared, so a new object that gets a reused address would count as freed from the start; the
// loops that ask about freed objects therefore clear the set in each round.
std::set<void *> g_freed;
std::vector<std::pair<void *, void *>> g_pings;  // receiver, first argument
std::vector<std::vector<void *>> g_ping_rest;     // the arguments after the first

void value_free(void *x) { g_freed.insert(x); }

// Declares eight arguments although the test sends one: the other seven are recorded to show that
// they arrive as null.
void *value_ping(void *x, void *a1, void *a2, void *a3, void *a4, void *a5, void *a6, void *a7, void *a8) {
    g_pings.emplace_back(x, a1);
    g_ping_rest.push_back({a2, a3, a4, a5, a6, a7, a8});
    return nullptr;
}

// Built once, on first use. Objects of this class report their own release through the free
// function and a message through "ping", so a test learns of both without touching an object that
// may be gone.
class_record *value_class() {
    static class_record *c = [] {
        class_record *k = class_new("httest_value", nullptr, kiv::container_method(&value_free),
                                    static_cast<long>(sizeof(value_obj)), nullptr, 0);
        class_addmethod(k, kiv::container_method(&value_ping), "ping", atomtype_cant, 0);
        return k;
    }();
    return c;
}

// By default a table owns an object stored in it and frees it. A test frees by hand just the
// objects that a flag, a chuck or a removal without release has left to it.
value_obj *make_value(long id) {
    auto *o = static_cast<value_obj *>(object_alloc(value_class()));
    o->id = id;
    return o;
}

// Looks the address up without following it, so it can be asked about an object that no longer
// exists.
bool was_freed(void *p) { return g_freed.count(p) != 0; }
// An integer as a key. The slot is the key's low 32 bits modulo the slot count, so the tests can
// choose keys that meet in one slot: with 59 slots, 1 and 60 both go to slot 1.
symbol *K(intptr_t v) { return reinterpret_cast<symbol *>(v); }
// A number in the place of a pointer, used as a value, an argument or an expected answer. The
// tests compare it and do not follow it.
void *V(intptr_t v) { return reinterpret_cast<void *>(v); }

class HashtabTest : public ::testing::Test {
protected:
    // The recorders outlive a test, so each one starts by emptying them. The posts are cleared
    // too, because several tests end by expecting that none were made.
    void SetUp() override {
        g_freed.clear();
        g_pings.clear();
        g_ping_rest.clear();
        kiv::test::clear_posts();
    }
};

// ---- creation and the classes ------------------------------------------------------------------

TEST_F(HashtabTest, SlotCountIsOddAndDefaultsTo59) {
    // A count of zero or less gives 59. An even count goes up to the next odd one, 10 to 11 and 2
    // to 3, and an odd count stays as asked.
    struct Case {
        long asked, made;
    } cases[] = {{0, 59}, {-5, 59}, {10, 11}, {1, 1}, {2, 3}, {59, 59}, {101, 101}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        hashtab *x = hashtab_new(c.asked);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->slotcount, c.made);
        EXPECT_EQ(x->slots, nullptr);  // the slot array and its lists come with the first store
        EXPECT_EQ(x->userdata, nullptr);
        EXPECT_EQ(hashtab_getflags(x), 0);
        freeobject(x);
    }
}

TEST_F(HashtabTest, ClassesAreRegisteredAndAnswerTheirMessages) {
    symbol *nobox = gensym("nobox");
    EXPECT_EQ(class_findbyname(nobox, gensym("hashtab")), kiv::g_hashtab_class);
    EXPECT_EQ(class_findbyname(nobox, gensym("hashtab_entry")), kiv::g_hashtab_entry_class);
    EXPECT_EQ(class_findbyname(nobox, gensym("quickmap")), kiv::g_quickmap_class);

    // The 10 travels through object_new as a pointer-sized argument and arrives as the slot count,
    // raised to 11 just as hashtab_new does it.
    auto *x = static_cast<hashtab *>(object_new(nobox, gensym("hashtab"), V(10)));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->slotcount, 11);
    EXPECT_EQ(object_method(x, gensym("class_hashtab")), V(1));
    // Error codes come back from object_method as pointers, so V(0) stands for success. The entry
    // is flagged as data because 7 is no object to release.
    EXPECT_EQ(object_method(x, gensym("storeflags"), gensym("a"), V(7), V(ownflag_data)), V(0));
    void *out = nullptr;
    EXPECT_EQ(object_method(x, gensym("lookup"), gensym("a"), &out), V(0));
    EXPECT_EQ(out, V(7));
    EXPECT_EQ(object_method(x, gensym("getsize")), V(1));
    EXPECT_EQ(object_method(x, gensym("getkeyflags"), gensym("a")), V(ownflag_data));
    EXPECT_EQ(object_method(x, gensym("chuckkey"), gensym("a")), V(0));
    EXPECT_EQ(object_method(x, gensym("getsize")), V(0));
    freeobject(x);

    // An entry can be made without a table. Its owner is then null, and freeing it has to work
    // without one.
    auto *e = static_cast<hashtab_entry *>(object_new(nobox, gensym("hashtab_entry"), K(5), V(6)));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->key, 5);
    EXPECT_EQ(e->value, V(6));
    EXPECT_EQ(e->flags, 0u);
    EXPECT_EQ(e->owner, nullptr);
    freeobject(e);  // a value that is no object is left alone
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// ---- storing and looking up ---------------------------------------------------------------------

TEST_F(HashtabTest, SymbolKeysAndIntegerKeysShareATable) {
    hashtab *x = hashtab_new(0);
    // With the data flag on the whole table, the numbers and symbols stored below are not taken
    // for objects to release.
    hashtab_flags(x, ownflag_data);
    EXPECT_EQ(hashtab_store(x, K(0), V(100)), 0);
    EXPECT_NE(x->slots[0], nullptr);  // key 0 lives in slot 0
    EXPECT_EQ(linklist_getsize(x->slots[0]), 1);
    EXPECT_EQ(hashtab_store(x, gensym("alpha"), V(1)), 0);
    EXPECT_EQ(hashtab_store(x, K(59), V(59)), 0);  // also slot 0, after key 0
    // "alpha" lands in slot 0 too when its address says so (low 32 bits mod 59).
    const long alpha_in_slot0 = (uint32_t(reinterpret_cast<uintptr_t>(gensym("alpha"))) % 59u) == 0 ? 1 : 0;
    EXPECT_EQ(linklist_getsize(x->slots[0]), 2 + alpha_in_slot0);
    EXPECT_EQ(hashtab_getsize(x), 3);

    void *out = V(-1);
    EXPECT_EQ(hashtab_lookup(x, K(0), &out), 0);
    EXPECT_EQ(out, V(100));
    EXPECT_EQ(hashtab_lookup(x, gensym("alpha"), &out), 0);
    EXPECT_EQ(out, V(1));
    // The miss writes null over the 1 left by the lookup before, so a caller that ignores the
    // error does not go on with a stale value.
    EXPECT_EQ(hashtab_lookup(x, gensym("beta"), &out), -1);
    EXPECT_EQ(out, nullptr);

    EXPECT_EQ(hashtab_storesym(x, gensym("s"), gensym("value")), 0);
    symbol *sym = nullptr;
    EXPECT_EQ(hashtab_lookupsym(x, gensym("s"), &sym), 0);
    EXPECT_EQ(sym, gensym("value"));
    EXPECT_EQ(hashtab_lookupsym(x, gensym("none"), &sym), -1);
    EXPECT_EQ(sym, nullptr);
    // The number is kept in the value pointer itself and comes back with its sign. Looked up as a
    // plain value further down, it is V(-42).
    EXPECT_EQ(hashtab_storelong(x, gensym("n"), -42), 0);
    int64_t n = 0;
    EXPECT_EQ(hashtab_lookuplong(x, gensym("n"), &n), 0);
    EXPECT_EQ(n, -42);
    EXPECT_EQ(hashtab_getkeyflags(x, gensym("n")), ownflag_data);

    // Starts at -1, which neither lookup below may leave in place: a hit writes the entry's flags
    // and a miss writes 0.
    long flags = -1;
    EXPECT_EQ(hashtab_lookupflags(x, gensym("n"), &out, &flags), 0);
    EXPECT_EQ(out, V(-42));
    EXPECT_EQ(flags, ownflag_data);
    EXPECT_EQ(hashtab_lookupflags(x, gensym("none"), &out, &flags), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(flags, 0);
    // Without a place to put the value the call fails, even though the key is there.
    EXPECT_EQ(hashtab_lookupflags(x, gensym("n"), nullptr, &flags), -1);

    hashtab_entry *entry = nullptr;
    EXPECT_EQ(hashtab_lookupentry(x, gensym("alpha"), &entry), 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->owner, x);
    // A symbol key is kept as the symbol's address, a number like the integer keys, which is how
    // both kinds can share a table.
    EXPECT_EQ(entry->key, reinterpret_cast<intptr_t>(gensym("alpha")));
    EXPECT_EQ(hashtab_lookupentry(x, gensym("none"), &entry), -1);
    EXPECT_EQ(entry, nullptr);

    // Setting a key's flags replaces the old ones. The answer is ownflag_notowned alone, with
    // neither the entry's earlier data flag nor the table's mixed in.
    EXPECT_EQ(hashtab_keyflags(x, gensym("alpha"), ownflag_notowned), 0);
    EXPECT_EQ(hashtab_getkeyflags(x, gensym("alpha")), ownflag_notowned);
    // Flags cannot be set for a key that is not there, and asking for them gives 0, the same
    // answer as for an entry without flags.
    EXPECT_EQ(hashtab_keyflags(x, gensym("none"), 1), -1);
    EXPECT_EQ(hashtab_getkeyflags(x, gensym("none")), 0);

    // The no-lookup flag appends without looking and is not kept.
    EXPECT_EQ(hashtab_storeflags(x, gensym("dup"), V(1), ownflag_data | ownflag_nolookup), 0);
    EXPECT_EQ(hashtab_getkeyflags(x, gensym("dup")), ownflag_data);
    freeobject(x);
}

TEST_F(HashtabTest, NullTableFails) {
    // The three results start as something a failed call has to overwrite: a value of 1, a count
    // of 3 and a key array pointer that leads nowhere and may not be followed. Without a table,
    // the size and flag queries answer 0 and the operations -1.
    void *out = V(1);
    long count = 3;
    symbol **keys = reinterpret_cast<symbol **>(V(8));
    EXPECT_EQ(hashtab_store(nullptr, K(1), V(1)), -1);
    EXPECT_EQ(hashtab_lookup(nullptr, K(1), &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(hashtab_delete(nullptr, K(1)), -1);
    EXPECT_EQ(hashtab_chuckkey(nullptr, K(1)), -1);
    EXPECT_EQ(hashtab_clear(nullptr), -1);
    EXPECT_EQ(hashtab_getsize(nullptr), 0);
    EXPECT_EQ(hashtab_getflags(nullptr), 0);
    EXPECT_EQ(hashtab_getkeyflags(nullptr, K(1)), 0);
    hashtab_getkeys(nullptr, &count, &keys);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(keys, nullptr);
    EXPECT_EQ(quickmap_add(nullptr, V(1), V(2)), -1);
    EXPECT_EQ(quickmap_lookup_key1(nullptr, V(1), &out), -1);
}

// ---- release of values ---------------------------------------------------------------------------

TEST_F(HashtabTest, ReplacingAValueReleasesTheOldOneByTheFlags) {
    // Each case stores a and then b under the same key; freed tells whether a goes with the
    // replacement. A plain store owns its object, so a second plain store frees it. It is kept
    // when the values were stored as symbols, when the replacing call is hashtab_store_safe, or
    // when the table's flags say not owned or data.
    struct Case {
        const char *name;
        kiv_err (*first)(hashtab *, symbol *, void *);
        kiv_err (*second)(hashtab *, symbol *, void *);
        uint32_t tableflags;
        bool freed;
    } cases[] = {
        {"store, store", &hashtab_store, &hashtab_store, 0, true},
        {"storesym, storesym",
         [](hashtab *t, symbol *k, void *v) { return hashtab_storesym(t, k, static_cast<symbol *>(v)); },
         [](hashtab *t, symbol *k, void *v) { return hashtab_storesym(t, k, static_cast<symbol *>(v)); }, 0, false},
        {"store, store_safe", &hashtab_store, &hashtab_store_safe, 0, false},
        {"table not owned", &hashtab_store, &hashtab_store, ownflag_notowned, false},
        {"table data", &hashtab_store, &hashtab_store, ownflag_data, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_freed.clear();
        value_obj *a = make_value(1), *b = make_value(2);
        hashtab *x = hashtab_new(0);
        hashtab_flags(x, c.tableflags);
        c.first(x, gensym("k"), a);
        c.second(x, gensym("k"), b);
        EXPECT_EQ(was_freed(a), c.freed);
        void *out = nullptr;
        hashtab_lookup(x, gensym("k"), &out);
        EXPECT_EQ(out, b);
        // Takes b out without releasing it, so that freeing the table leaves it to the test in
        // every case.
        hashtab_chuckkey(x, gensym("k"));
        freeobject(x);
        // Where the replacement already freed a, freeing it here would be a second time.
        if (!c.freed) freeobject(a);
        freeobject(b);
    }
}

// Replacing would normally release the old value. Here the old and the new value are the same
// object, and releasing it would leave the key with a freed one. The table still owns the object
// after the second store and frees it once, at its own end.
TEST_F(HashtabTest, StoringTheValueAKeyHoldsKeepsIt) {
    value_obj *a = make_value(1);
    hashtab *x = hashtab_new(0);
    hashtab_store(x, gensym("k"), a);
    hashtab_store(x, gensym("k"), a);
    EXPECT_FALSE(was_freed(a));
    EXPECT_TRUE(kiv::object_is_valid(a));
    EXPECT_EQ(hashtab_getsize(x), 1);
    freeobject(x);
    EXPECT_TRUE(was_freed(a));
}

TEST_F(HashtabTest, RemovalAndClearingReleaseValuesByTheFlags) {
    // What happens to a value on delete, on chuckkey, on clear and on freeing the table.
    enum What { kept, object, memory };
    // on_delete is what hashtab_delete does with the value; on_clear holds for hashtab_clear and
    // for freeing the table alike. hashtab_chuckkey has no field, as it releases the value in no
    // case. Table and entry flags count together: memory on the table with not owned on the entry
    // gives the same result as both on the entry.
    struct Case {
        const char *name;
        uint32_t tableflags, entryflags;
        What on_delete, on_clear;
    } cases[] = {
        {"object", 0, 0, object, object},
        {"entry not owned", 0, ownflag_notowned, kept, kept},
        {"entry data", 0, ownflag_data, kept, kept},
        {"table data", ownflag_data, 0, kept, kept},
        {"entry memory", 0, ownflag_memory, memory, memory},
        {"table memory", ownflag_memory, 0, memory, memory},
        // Memory and not owned: clearing frees the memory, deleting does not.
        {"entry memory, not owned", 0, ownflag_memory | ownflag_notowned, kept, memory},
        {"table memory, entry not owned", ownflag_memory, ownflag_notowned, kept, memory},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_freed.clear();
        // A case that frees memory by either route needs real blocks as values, the others use
        // objects. A case of kept and memory, for example, gets blocks, so its delete is checked
        // on a block too.
        bool mem = c.on_delete == memory || c.on_clear == memory;
        auto make = [&](long id) -> void * { return mem ? sysmem_newptr(8) : static_cast<void *>(make_value(id)); };
        // A block has no free function to record its end, so the kernel is asked whether it is
        // still live.
        auto released = [&](void *p) { return mem ? !kiv::block_is_live(p) : was_freed(p); };
        void *v[4];
        for (long i = 0; i < 4; i++) v[i] = make(i);
        // Each value goes through a different removal: delete, chuckkey, clear, freeing the table.
        hashtab *x = hashtab_new(0);
        hashtab_flags(x, c.tableflags);
        hashtab_storeflags(x, K(1), v[0], c.entryflags);
        hashtab_storeflags(x, K(2), v[1], c.entryflags);
        EXPECT_EQ(hashtab_delete(x, K(1)), 0);
        // The key is gone after the first delete, whether or not its value was released.
        EXPECT_EQ(hashtab_delete(x, K(1)), -1);
        EXPECT_EQ(released(v[0]), c.on_delete != kept);
        EXPECT_EQ(hashtab_chuckkey(x, K(2)), 0);
        EXPECT_FALSE(released(v[1]));
        // Keys 1 and 2 are out of the table by now, so the clear meets v[2] alone, and the freeing
        // of the table further down v[3] alone.
        hashtab_storeflags(x, K(3), v[2], c.entryflags);
        // The answer is -1 for a real table as well as for null, so the size and the value show
        // that the clear took place.
        EXPECT_EQ(hashtab_clear(x), -1);
        EXPECT_EQ(hashtab_getsize(x), 0);
        EXPECT_EQ(released(v[2]), c.on_clear != kept);
        hashtab_storeflags(x, K(4), v[3], c.entryflags);
        freeobject(x);
        EXPECT_EQ(released(v[3]), c.on_clear != kept);
        // What the flags kept is still the test's to free. Released values are skipped: freeing a
        // block twice would post a report and fail the last check.
        for (void *p : v) {
            if (released(p)) continue;
            if (mem)
                sysmem_freeptr(p);
            else
                freeobject(p);
        }
    }
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// The flags given with the old value decide what becomes of it. a was stored as memory not owned,
// so it survives although b comes in as plain memory; b is the table's and is freed with it.
TEST_F(HashtabTest, ReplacingMemoryNotOwnedKeepsIt) {
    void *a = sysmem_newptr(8), *b = sysmem_newptr(8);
    hashtab *x = hashtab_new(0);
    hashtab_storeflags(x, K(1), a, ownflag_memory | ownflag_notowned);
    hashtab_storeflags(x, K(1), b, ownflag_memory);
    EXPECT_TRUE(kiv::block_is_live(a));
    freeobject(x);
    EXPECT_FALSE(kiv::block_is_live(b));
    sysmem_freeptr(a);
}

// The address of a local variable and the number 12345 are stored without a flag and then go
// through replacing, deleting and freeing the table. The table has to notice by itself that they
// are no objects; no release may be tried and no complaint posted.
TEST_F(HashtabTest, ValuesThatAreNoObjectsAreNeverFreedAsObjects) {
    int local = 0;
    hashtab *x = hashtab_new(0);
    hashtab_store(x, K(1), &local);
    hashtab_store(x, K(1), &local + 1);
    hashtab_store(x, K(2), V(12345));
    EXPECT_EQ(hashtab_delete(x, K(2)), 0);
    freeobject(x);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(HashtabTest, ChuckFreesTheTableButNoValue) {
    value_obj *a = make_value(1);
    hashtab *x = hashtab_new(0);
    hashtab_store(x, K(1), a);
    // Here too -1 is the answer for a table that was there, so the validity check below is what
    // shows that it is gone.
    EXPECT_EQ(hashtab_chuck(x), -1);
    EXPECT_FALSE(was_freed(a));
    EXPECT_FALSE(kiv::object_is_valid(x));
    freeobject(a);
}

// A table with an attached object hears "hashtab_free" from the chuck itself,
// then the table's own "willfree" and "free"; a table without one is freed
// without a word. Neither releases a value.
std::vector<std::string> g_chuck_heard;
void *chuck_listener_notify(void *, symbol *, symbol *msg, void *, void *) {
    g_chuck_heard.push_back(msg->name);
    return nullptr;
}

TEST_F(HashtabTest, ChuckTellsAnAttachedObjectAndStillKeepsTheValues) {
    // The fixture does not start the registration, which the attachment below relies on.
    kiv::registration_init();
    static class_record *listener_class = [] {
        class_record *k = class_new("httest_chuck_listener", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(k, kiv::container_method(&chuck_listener_notify), "notify", atomtype_cant, 0);
        return k;
    }();
    // Both rounds do the same work and differ in the attachment alone, so the messages can be put
    // down to it.
    for (bool attached : {true, false}) {
        SCOPED_TRACE(attached ? "attached" : "alone");
        g_chuck_heard.clear();
        g_freed.clear();
        value_obj *a = make_value(1);
        value_obj *b = make_value(2);
        // With 3 slots, 1 and 4 both leave a remainder of 1, so the chuck has to handle a slot
        // list with more than one entry in it.
        hashtab *x = hashtab_new(3);
        hashtab_store(x, K(1), a);
        hashtab_store(x, K(4), b);  // the same slot as key 1
        void *listener = object_alloc(listener_class);
        if (attached) {
            ASSERT_EQ(object_attach_byptr_register(listener, x, gensym("nobox")), KIV_ERR_NONE);
        }
        EXPECT_EQ(hashtab_chuck(x), -1);
        EXPECT_FALSE(kiv::object_is_valid(x));
        EXPECT_FALSE(was_freed(a));
        EXPECT_FALSE(was_freed(b));
        // The whole list is compared, so order and number count: the chuck speaks first, while the
        // listener is still attached, and the freeing of the table follows.
        EXPECT_EQ(g_chuck_heard, attached ? (std::vector<std::string>{"hashtab_free", "willfree", "free"})
                                          : std::vector<std::string>{});
        EXPECT_TRUE(kiv::test::drain_posts().empty());
        freeobject(listener);
        freeobject(a);
        freeobject(b);
    }
}

// ---- keys -------------------------------------------------------------------------------------------

TEST_F(HashtabTest, GetkeysFillsTheCallersArrayOrAllocates) {
    hashtab *x = hashtab_new(0);
    hashtab_flags(x, ownflag_data);
    for (intptr_t k : {60, 3, 1, 2, 4}) hashtab_store(x, K(k), V(k));  // 60 shares slot 1 with 1

    // Room for two of the five keys. The count goes in as the size of the array and comes back as
    // the number of keys written, so nothing may be written past mine[1].
    symbol *mine[2] = {};
    symbol **keys = mine;
    long count = 2;
    hashtab_getkeys(x, &count, &keys);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(keys, mine);
    EXPECT_EQ(mine[0], K(60));  // slot order, each slot in insertion order
    EXPECT_EQ(mine[1], K(1));

    // With a null array the call allocates one that holds all the keys, and the caller has to free
    // it. The count of 0 going in sets no limit then.
    keys = nullptr;
    count = 0;
    hashtab_getkeys(x, &count, &keys);
    ASSERT_EQ(count, 5);
    ASSERT_NE(keys, nullptr);
    std::vector<symbol *> got(keys, keys + count);
    EXPECT_EQ(got, (std::vector<symbol *>{K(60), K(1), K(2), K(3), K(4)}));
    sysmem_freeptr(keys);

    hashtab *empty = hashtab_new(0);
    // An empty table sets the pointer to null even when the caller passed an array, so a caller
    // who allocated that array must keep another pointer to it.
    keys = mine;
    count = 2;
    hashtab_getkeys(empty, &count, &keys);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(keys, nullptr);
    keys = nullptr;
    hashtab_getkeys(empty, &count, &keys);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(keys, nullptr);
    freeobject(empty);
    freeobject(x);
}

// ---- whole-table operations ---------------------------------------------------------------------------

TEST_F(HashtabTest, FunallVisitsEveryEntryAndMayDelete) {
    hashtab *x = hashtab_new(5);
    hashtab_flags(x, ownflag_data);
    // Over 5 slots this puts 1, 6, 11 in slot 1 and 2, 7, 12 in slot 2, and two keys in each of
    // the slots 0, 3 and 4.
    for (intptr_t k = 1; k <= 12; k++) hashtab_store(x, K(k), V(k * 10));
    // The callback is a plain function pointer and cannot capture, so the table and the record
    // reach it through the walk's argument.
    struct state {
        hashtab *table;
        std::vector<int64_t> seen;
    } s{x, {}};
    // Each entry deletes itself and the key five above it (same slot, later in the list).
    hashtab_funall(
        x,
        [](hashtab_entry *e, void *arg) {
            auto *st = static_cast<state *>(arg);
            st->seen.push_back(e->key);
            // Read before the deletions, because the entry cannot be relied on once its own key
            // has been deleted.
            int64_t key = e->key;
            hashtab_delete(st->table, K(key));
            // For a key like 11 this asks for 16, which was never stored; the delete then finds
            // nothing and the walk goes on.
            hashtab_delete(st->table, K(key + 5));
        },
        &s);
    // Slot 0 holds 5, 10: 5 deletes 10, which is skipped. Slot 1 holds 1, 6, 11: 1 deletes 6.
    EXPECT_EQ(s.seen, (std::vector<int64_t>{5, 1, 11, 2, 12, 3, 4}));
    // Seven calls emptied a table of 12: the entries not visited, 10, 6, 7, 8 and 9, were each
    // deleted by the key five below.
    EXPECT_EQ(hashtab_getsize(x), 0);
    freeobject(x);
}

// The search stops at the first value for which this gives nonzero. Both pointers are compared as
// signed numbers.
long value_above(void *value, void *arg) { return reinterpret_cast<intptr_t>(value) > reinterpret_cast<intptr_t>(arg); }
// Tells whether a may stand before b, unlike the three-way result that qsort takes. For keys 3 and
// 1 it gives 1, so 3 is visited first.
long key_descending(hashtab_entry *a, hashtab_entry *b) { return a->key >= b->key; }

TEST_F(HashtabTest, FindFirstSortedWalkAndToLinklist) {
    hashtab *x = hashtab_new(0);
    hashtab_flags(x, ownflag_data);
    for (intptr_t k : {3, 1, 2}) hashtab_store(x, K(k), V(k * 10));
    void *out = nullptr;
    EXPECT_EQ(hashtab_findfirst(x, &out, &value_above, V(15)), 0);
    EXPECT_EQ(out, V(20));  // slot order: key 1, 2, 3
    // No value is above 99, and the failed search replaces the 20 found before with null.
    EXPECT_EQ(hashtab_findfirst(x, &out, &value_above, V(99)), -1);
    EXPECT_EQ(out, nullptr);

    std::vector<int64_t> order;
    EXPECT_EQ(hashtab_funall_sorted(
                  x, [](hashtab_entry *e, void *arg) { static_cast<std::vector<int64_t> *>(arg)->push_back(e->key); },
                  &order, &key_descending),
              0);
    EXPECT_EQ(order, (std::vector<int64_t>{3, 2, 1}));

    // Given null, the call makes a new list, which then belongs to the caller. The values come in
    // slot order, 10, 20, 30.
    linklist *values = hashtab_tolinklist(x, nullptr);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(linklist_getsize(values), 3);
    EXPECT_EQ(linklist_getindex(values, 0), V(10));
    EXPECT_EQ(linklist_getindex(values, 2), V(30));
    EXPECT_EQ(hashtab_tolinklist(x, values), values);  // appends to the given list
    EXPECT_EQ(linklist_getsize(values), 6);
    linklist_chuck(values);
    freeobject(x);
}

// An entry waiting for its turn in a sorted walk can be deleted by the callback of an earlier one.
// Key 1 comes first and deletes key 3, so the walk has to pass over 3 instead of handing out an
// entry that has left the table.
TEST_F(HashtabTest, SortedWalkSkipsEntriesDeletedMeanwhile) {
    hashtab *x = hashtab_new(0);
    hashtab_flags(x, ownflag_data);
    for (intptr_t k = 1; k <= 4; k++) hashtab_store(x, K(k), V(k));
    struct state {
        hashtab *table;
        std::vector<int64_t> seen;
    } s{x, {}};
    hashtab_funall_sorted(
        x,
        [](hashtab_entry *e, void *arg) {
            auto *st = static_cast<state *>(arg);
            st->seen.push_back(e->key);
            if (e->key == 1) hashtab_delete(st->table, K(3));
        },
        &s, [](hashtab_entry *a, hashtab_entry *b) -> long { return a->key <= b->key; });
    EXPECT_EQ(s.seen, (std::vector<int64_t>{1, 2, 4}));
    freeobject(x);
}

TEST_F(HashtabTest, MessagesReachObjectValuesOnly) {
    value_obj *a = make_value(1), *b = make_value(2);
    int plain = 0;
    hashtab *x = hashtab_new(0);
    hashtab_store(x, K(1), a);
    hashtab_storeflags(x, K(2), b, ownflag_data);  // data: "forward" sends nothing
    hashtab_store(x, K(3), &plain);                // no object: nothing is sent
    EXPECT_EQ(hashtab_methodall(x, gensym("ping"), V(77)), 0);
    ASSERT_EQ(g_pings.size(), 1u);
    EXPECT_EQ(g_pings[0], std::make_pair(static_cast<void *>(a), V(77)));
    // The arguments not passed arrive as null, never as whatever was in registers.
    EXPECT_EQ(g_ping_rest[0], std::vector<void *>(7, nullptr));

    // The data flag holds back the message but not this walk, so b turns up here although it got
    // no ping.
    std::vector<void *> objects;
    EXPECT_EQ(hashtab_objfunall(
                  x, [](void *value, void *arg) { static_cast<std::vector<void *> *>(arg)->push_back(value); },
                  &objects),
              0);
    EXPECT_EQ(objects, (std::vector<void *>{a, b}));  // objfun calls for every object value
    // Takes the local variable's address out before the table is freed, so the freeing deals with
    // the two objects alone: a is owned and goes, b was stored as data and stays.
    hashtab_chuckkey(x, K(3));
    freeobject(x);
    EXPECT_TRUE(was_freed(a));
    EXPECT_FALSE(was_freed(b));
    freeobject(b);
}

TEST_F(HashtabTest, PrintShowsSlotStatistics) {
    hashtab *x = hashtab_new(7);
    hashtab_flags(x, ownflag_data);
    kiv::test::clear_posts();
    // With no slot in use the average would be a division of 0 by 0; it has to print as 0.000000.
    hashtab_print(x);
    auto posts = kiv::test::drain_posts();
    EXPECT_TRUE(kiv::test::has_post(posts, "total size is 0 entries"));
    EXPECT_TRUE(kiv::test::has_post(posts, "using 0 out of 7 slots"));
    EXPECT_TRUE(kiv::test::has_post(posts, "average entries per non-empty slot is 0.000000"));
    EXPECT_TRUE(kiv::test::has_post(posts, "maximum entries in a slot is 0"));

    // With 7 slots, keys 1, 8 and 15 fall into slot 1 and key 2 into slot 2. That makes 4 entries
    // in 2 used slots, an average of 2 and a maximum of 3.
    for (intptr_t k : {1, 8, 15, 2}) hashtab_store(x, K(k), V(k));
    hashtab_print(x);
    posts = kiv::test::drain_posts();
    std::vector<std::string> texts;
    for (const auto &p : posts) texts.push_back(p.text);
    // Comparing all the texts at once also shows that empty slots get no line of their own.
    EXPECT_EQ(texts, (std::vector<std::string>{"slot[1] contains 3 entries", "slot[2] contains 1 entries",
                                                "total size is 4 entries", "using 2 out of 7 slots",
                                                "average entries per non-empty slot is 2.000000",
                                                "maximum entries in a slot is 3"}));
    freeobject(x);
}

TEST_F(HashtabTest, ReadonlyTablesGiveTheirSlotListsNoLock) {
    hashtab *x = hashtab_new(0);
    hashtab_flags(x, ownflag_data);
    hashtab_store(x, K(1), V(1));
    // Reaches the lists that exist already, here the one in slot 1 made by the store above.
    hashtab_readonly(x, 1);
    EXPECT_EQ(x->slots[1]->readonly, 1);
    hashtab_store(x, K(2), V(2));  // a new slot list is made read-only too
    EXPECT_EQ(x->slots[2]->readonly, 1);
    EXPECT_EQ(x->slots[2]->lock, nullptr);
    void *out = nullptr;
    EXPECT_EQ(hashtab_lookup(x, K(2), &out), 0);
    EXPECT_EQ(out, V(2));
    // Slot 2's list was made without a lock, so switching back has to give it one, not merely
    // reset the mark.
    hashtab_readonly(x, 0);
    EXPECT_EQ(x->slots[2]->readonly, 0);
    EXPECT_NE(x->slots[2]->lock, nullptr);
    freeobject(x);
}

// ---- concurrency ----------------------------------------------------------------------------------------

TEST_F(HashtabTest, ConcurrentStoresOfTheSameNewKeyMakeOneEntry) {
    constexpr int kThreads = 6, kKeys = 300, kRounds = 5;
    for (int round = 0; round < kRounds; round++) {
        hashtab *x = hashtab_new(0);
        hashtab_flags(x, ownflag_data);
        // Holds the threads until all have started, so that they run through the keys side by side
        // and are likely to meet at a key that is still new.
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([x, t, &start] {
                start.arrive_and_wait();
                // Each thread stores its own number under the same keys. Which one comes last is
                // open, so the test looks at the entries and not at their values.
                for (intptr_t k = 1; k <= kKeys; k++) hashtab_storelong(x, K(k), t);
            });
        }
        for (auto &th : threads) th.join();
        EXPECT_EQ(hashtab_getsize(x), kKeys);
        // A right total does not prove that the lists hold no key twice, so they are walked
        // directly. The threads are joined by now and nothing else changes the lists. One set per
        // slot is enough, because equal keys land in the same slot.
        for (int i = 0; i < x->slotcount; i++) {
            if (!x->slots[i]) continue;
            std::set<int64_t> keys;
            for (linklist_element *e = x->slots[i]->head; e; e = e->next)
                EXPECT_TRUE(keys.insert(static_cast<hashtab_entry *>(e->item)->key).second);
        }
        freeobject(x);
    }
}

TEST_F(HashtabTest, ConcurrentStoresLookupsAndDeletesOfDifferentKeys) {
    hashtab *x = hashtab_new(0);
    hashtab_flags(x, ownflag_data);
    constexpr int kThreads = 4, kKeys = 2000;
    std::vector<std::thread> threads;
    std::atomic<long> misses{0};
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([x, t, &misses] {
            for (intptr_t i = 1; i <= kKeys; i++) {
                // Gives each thread keys of its own: i * 4 + t leaves the remainder t modulo 4, so
                // thread 1 gets 5, 9, 13 and so on. The threads still share slots, so their work
                // meets in the same lists.
                intptr_t k = i * kThreads + t;
                hashtab_store(x, K(k), V(k));
                void *out = nullptr;
                // A thread's key is touched by no other, so it must be found with its value right
                // after the store, whatever the others do to the slot.
                if (hashtab_lookup(x, K(k), &out) != 0 || out != V(k)) misses++;
                // Takes every second key out again: 1000 of each thread's 2000 remain, 4000 in
                // all.
                if (i % 2 == 0) hashtab_delete(x, K(k));
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(hashtab_getsize(x), kThreads * kKeys / 2);
    freeobject(x);
}

TEST_F(HashtabTest, ConcurrentDeletesOfTheSameKeysCountEachEntryOnce) {
    // The size is a running count: threads racing to delete one key must take it off once.
    constexpr int kThreads = 4, kKeys = 500, kRounds = 5;
    for (int round = 0; round < kRounds; round++) {
        // Seven slots for 500 keys make lists of more than 70 entries, so the racing threads work
        // in the same few lists.
        hashtab *x = hashtab_new(7);
        hashtab_flags(x, ownflag_data);
        for (intptr_t k = 1; k <= kKeys; k++) hashtab_storelong(x, K(k), k);
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([x, &start] {
                start.arrive_and_wait();
                // Just one thread can remove a given key. The others find it gone, and their
                // answers are ignored, since the counts below show the outcome.
                for (intptr_t k = 1; k <= kKeys; k++) hashtab_chuckkey(x, K(k));
            });
        }
        for (auto &th : threads) th.join();
        EXPECT_EQ(hashtab_getsize(x), 0);
        // Adds up the sizes of the slot lists as a check on the table's own count, which is kept
        // apart from them.
        long left = 0;
        for (int i = 0; i < x->slotcount; i++) left += linklist_getsize(x->slots[i]);
        EXPECT_EQ(left, 0);
        // A count taken down too often would show here, as the table would report something other
        // than 1.
        hashtab_storelong(x, K(1), 1);
        EXPECT_EQ(hashtab_getsize(x), 1);
        freeobject(x);
    }
}

// ---- two-way maps -------------------------------------------------------------------------------------------

TEST_F(HashtabTest, QuickmapMapsBothWays) {
    value_obj *a = make_value(1), *b = make_value(2);
    quickmap *m = quickmap_new();
    ASSERT_NE(m, nullptr);
    // Each object is a key in one table and a value in the other. Both tables treat their values
    // as data, so the map owns neither object.
    EXPECT_EQ(hashtab_getflags(m->first), ownflag_data);
    EXPECT_EQ(hashtab_getflags(m->second), ownflag_data);
    EXPECT_EQ(quickmap_add(m, a, b), 0);
    void *out = nullptr;
    EXPECT_EQ(quickmap_lookup_key1(m, a, &out), 0);
    EXPECT_EQ(out, b);
    EXPECT_EQ(quickmap_lookup_key2(m, b, &out), 0);
    EXPECT_EQ(out, a);
    // b is a key in the second direction only, so a search for it among the first keys fails.
    EXPECT_EQ(quickmap_lookup_key1(m, b, &out), -1);
    EXPECT_EQ(out, nullptr);

    // Dropping the pair by message takes it out of both directions, so both lookups fail and a
    // second drop finds nothing.
    EXPECT_EQ(object_method(m, gensym("drop"), a, b), V(0));
    EXPECT_EQ(quickmap_lookup_key1(m, a, &out), -1);
    EXPECT_EQ(quickmap_lookup_key2(m, b, &out), -1);
    EXPECT_EQ(quickmap_drop(m, a, b), -1);

    quickmap_add(m, a, b);
    // The pair is stored before the map is made read-only, and looking it up has to go on working
    // afterwards.
    quickmap_readonly(m, 1);
    EXPECT_EQ(quickmap_lookup_key2(m, b, &out), 0);
    freeobject(m);  // keys stored as values are not released
    EXPECT_FALSE(was_freed(a));
    EXPECT_FALSE(was_freed(b));
    freeobject(a);
    freeobject(b);
}

}  // namespace
