// Tests of the kernel's linked list: order-changing operations, ownership of
// items, the cursor, iterations that delete, locking and the class's messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/containers.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "support/support.h"

namespace {

// ---- a small object class whose frees and messages are recorded ----------------------

struct item_obj {
    // The header has to be the first member: the pointer from object_alloc is cast straight to
    // item_obj, and the same address is later handed to the kernel as an object.
    object_header header;
    long id;
};

// Holds addresses that may already be dead, so they are compared and never dereferenced. An
// allocator can hand the same address out again, and a stale entry would then make a new item look
// freed; tests that loop over cases therefore clear the set per case.
std::set<void *> g_freed;
std::vector<std::vector<void *>> g_pokes;  // receiver followed by the eight arguments

// Runs as the free function of the item class and merely notes the address, which is how a test
// learns that a list released an item.
void item_free(void *x) { g_freed.insert(x); }

// The answer is the item's id plus 1000, so a test can tell which item replied: the item with id 2
// gives 1002. The argument order in the recorded row matches the call, receiver first.
void *item_poke(void *x, void *a1, void *a2, void *a3, void *a4, void *a5, void *a6, void *a7, void *a8) {
    g_pokes.push_back({x, a1, a2, a3, a4, a5, a6, a7, a8});
    return reinterpret_cast<void *>(static_cast<intptr_t>(static_cast<item_obj *>(x)->id + 1000));
}

class_record *item_class() {
    // The function-local static registers the class once, on the first call, and later calls reuse
    // the record. The size given to class_new is that of item_obj, so object_alloc leaves room for
    // the id behind the header.
    static class_record *c = [] {
        class_record *k = class_new("lltest_item", nullptr, kiv::container_method(&item_free),
                                    static_cast<long>(sizeof(item_obj)), nullptr, 0);
        class_addmethod(k, kiv::container_method(&item_poke), "poke", atomtype_cant, 0);
        return k;
    }();
    return c;
}

item_obj *make_item(long id) {
    // Sets the id by hand after allocation. The caller owns the object until it is appended to a
    // list whose flags make the list release its items; a test that chucks the item or the list
    // has to free it itself.
    auto *o = static_cast<item_obj *>(object_alloc(item_class()));
    o->id = id;
    return o;
}

bool was_freed(void *p) { return g_freed.count(p) != 0; }

// Plain data items: never dereferenced, the list has flags 2 or they are chucked.
void *D(intptr_t v) { return reinterpret_cast<void *>(v); }

// Reads the links directly instead of going through the list's functions, so the result does not
// depend on the code being tested. It takes no lock, so call it only while no other thread is
// changing the list.
std::vector<void *> items_of(linklist *x) {
    std::vector<void *> out;
    for (linklist_element *e = x->head; e; e = e->next) out.push_back(e->item);
    return out;
}

// Checks the back links match the forward links.
void expect_consistent(linklist *x) {
    // The previous element trails one step behind the walk. When the loop ends it is the last
    // element, or null for an empty list, so the one comparison with tail covers both cases. The
    // count is checked against the elements actually linked.
    linklist_element *prev = nullptr;
    long n = 0;
    for (linklist_element *e = x->head; e; e = e->next, n++) {
        EXPECT_EQ(e->prev, prev);
        prev = e;
    }
    EXPECT_EQ(x->tail, prev);
    EXPECT_EQ(x->count, n);
}

linklist *data_list(std::initializer_list<intptr_t> values) {
    linklist *x = linklist_new();
    // The flag is set before the first append because the items are bare integers cast to
    // pointers. Without it, freeing the list would treat a value such as 1 as the address of an
    // object.
    linklist_flags(x, ownflag_data);
    for (intptr_t v : values) linklist_append(x, D(v));
    return x;
}

class LinklistTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These records are globals and outlive a test, so they are emptied before each one.
        // Clearing the posts as well means that a later drain_posts shows only what the current
        // test caused.
        g_freed.clear();
        g_pokes.clear();
        kiv::test::clear_posts();
    }
};

// ---- creation, lock kinds, the class ---------------------------------------------------

TEST_F(LinklistTest, EveryLockKindRunsTheSameOperations) {
    struct Case {
        const char *name;
        linklist *(*make)();
        // Tells whether the constructor is expected to leave a lock in the list: the first two
        // cases have one, while the read-only list and the unknown kind have a null lock and must
        // still carry out the same operations.
        bool haslock;
    } cases[] = {
        {"critical section", [] { return linklist_new(); }, true},
        {"reader/writer", [] { return linklist_new_lockkind(1); }, true},
        {"read-only", [] { return linklist_new_ro(1); }, false},
        {"unknown kind", [] { return linklist_new_lockkind(7); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        linklist *x = c.make();
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->lock != nullptr, c.haslock);
        linklist_flags(x, ownflag_data);
        // Append answers the new number of items, 1 and then 2, not a zero-based index. Inserting
        // 2 at index 1 then lands between 1 and 3, and that call does answer an index.
        EXPECT_EQ(linklist_append(x, D(1)), 1);
        EXPECT_EQ(linklist_append(x, D(3)), 2);
        EXPECT_EQ(linklist_insertindex(x, D(2), 1), 1);
        EXPECT_EQ(items_of(x), (std::vector<void *>{D(1), D(2), D(3)}));
        EXPECT_EQ(linklist_deleteindex(x, 0), 0);
        EXPECT_EQ(linklist_getsize(x), 2);
        int visits = 0;
        // The callback has no captures, so it converts to a plain function pointer and its counter
        // travels through the argument. A pass that runs to its end answers 0, and two visits
        // match the two items left after the deletion.
        EXPECT_EQ(linklist_funall(
                      x,
                      [](void *, void *a) -> void * {
                          ++*static_cast<int *>(a);
                          return nullptr;
                      },
                      &visits),
                  0);
        EXPECT_EQ(visits, 2);
        expect_consistent(x);
        freeobject(x);
    }
}

TEST_F(LinklistTest, ClassIsRegisteredAndAnswersItsMessages) {
    EXPECT_EQ(class_findbyname(gensym("nobox"), gensym("linklist")), kiv::g_linklist_class);
    EXPECT_TRUE(kiv::g_linklist_class->flags & CLASS_FLAG_NOZERO);

    auto *x = static_cast<linklist *>(object_new(gensym("nobox"), gensym("linklist")));
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(object_class(x), kiv::g_linklist_class);
    EXPECT_EQ(x->count, 0);
    EXPECT_NE(x->lock, nullptr);
    // Messages carry integers as pointer-sized values, so flags, indexes and answers are all
    // wrapped in D(): a size of 2 comes back as D(2).
    object_method(x, gensym("flags"), D(ownflag_data));
    object_method(x, gensym("append"), D(5));
    object_method(x, gensym("append"), D(6));
    EXPECT_EQ(object_method(x, gensym("getsize")), D(2));
    EXPECT_EQ(object_method(x, gensym("getindex"), D(1)), D(6));
    EXPECT_EQ(object_method(x, gensym("objptr2index"), D(6)), D(1));
    // Index 10 is past the end of a two-item list, so 4 is appended and the answer is 1, the last
    // index before the insertion. The list is then 5, 6, 4, which the reverse below turns into 4,
    // 6, 5.
    EXPECT_EQ(object_method(x, gensym("insert"), D(4), D(10)), D(1));
    EXPECT_EQ(object_method(x, gensym("getflags")), D(ownflag_data));
    EXPECT_EQ(object_method(x, gensym("isiterating")), D(0));
    object_method(x, gensym("reverse"));
    EXPECT_EQ(items_of(x), (std::vector<void *>{D(4), D(6), D(5)}));
    // This disposes of the list itself, so x must not be used or freed after it.
    object_method(x, gensym("chuck"));
}

TEST_F(LinklistTest, NullListAnswersNeutrally) {
    // The output variables start with a non-null junk value. A null found afterwards proves that
    // the call wrote to them even though there was no list, which a variable initialised to null
    // could not show.
    void *out = D(1);
    linklist *found = reinterpret_cast<linklist *>(D(1));
    void *array[2];
    EXPECT_EQ(linklist_getsize(nullptr), 0);
    EXPECT_EQ(linklist_getindex(nullptr, 0), nullptr);
    EXPECT_EQ(linklist_objptr2index(nullptr, D(1)), -1);
    EXPECT_EQ(linklist_append(nullptr, D(1)), -1);
    EXPECT_EQ(linklist_insertindex(nullptr, D(1), 0), -1);
    EXPECT_EQ(linklist_deleteindex(nullptr, 0), -1);
    EXPECT_EQ(linklist_findfirst(nullptr, &out, &linklist_match, D(1)), -1);
    EXPECT_EQ(out, nullptr);
    linklist_findall(nullptr, &found, &linklist_match, D(1));
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(linklist_makearray(nullptr, array, 2), -1);
    EXPECT_EQ(linklist_insertbeforeobjptr(nullptr, D(1), D(2)), nullptr);
    // With no list there is nothing to stop the iteration, so the answer is 0, the same as for a
    // pass that was not broken off. The sorted query counts a missing list as sorted and answers
    // 1.
    EXPECT_EQ(linklist_funall_break(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(linklist_issorted(nullptr, nullptr), 1);
    linklist_clear(nullptr);
    linklist_sort(nullptr, nullptr);
    linklist_chuck(nullptr);
}

// ---- insertion and order ------------------------------------------------------------------

TEST_F(LinklistTest, InsertIndexAnswersWhereItWent) {
    // The inserted value is 9 in each case. Negative indexes insert at the front, as -3 does in
    // {1, 2}, giving {9, 1, 2}; for an empty list the answer is 0 whether the index is too high or
    // too low.
    struct Case {
        std::vector<intptr_t> before;
        long index;
        long result;
        std::vector<intptr_t> after;
    } cases[] = {
        {{1, 2}, 10, 1, {1, 2, 9}},  // past the end appends; the answer is the former last index
        {{1, 2}, 2, 1, {1, 2, 9}},
        {{1, 2}, 1, 1, {1, 9, 2}},
        {{1, 2}, 0, 0, {9, 1, 2}},
        {{1, 2}, -3, 0, {9, 1, 2}},
        {{}, 5, 0, {9}},
        {{}, -1, 0, {9}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        linklist *x = linklist_new();
        linklist_flags(x, ownflag_data);
        // Appends by hand because data_list takes an initializer list, which cannot be made from
        // the vector held in the case.
        for (intptr_t v : c.before) linklist_append(x, D(v));
        EXPECT_EQ(linklist_insertindex(x, D(9), c.index), c.result);
        std::vector<void *> want;
        for (intptr_t v : c.after) want.push_back(D(v));
        EXPECT_EQ(items_of(x), want);
        expect_consistent(x);
        freeobject(x);
    }
}

TEST_F(LinklistTest, RotateMovesEndsRound) {
    // A positive n moves items from the tail to the head, a negative one from the head to the
    // tail, and whole turns cancel: 4 acts like 1 on three items. 3000000001 leaves remainder 1
    // and so also gives {3, 1, 2}. Cut to a signed 32-bit number it would become -1294967295, a
    // multiple of 3, and the list would not move, so these cases show that the full width of n is
    // used.
    struct Case {
        long n;
        std::vector<intptr_t> after;
    } cases[] = {
        {1, {3, 1, 2}},  {-1, {2, 3, 1}}, {2, {2, 3, 1}},         {3, {1, 2, 3}},
        {4, {3, 1, 2}},  {-4, {2, 3, 1}}, {0, {1, 2, 3}},         {-3, {1, 2, 3}},
        {3000000001L, {3, 1, 2}},        {-3000000001L, {2, 3, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        linklist *x = data_list({1, 2, 3});
        linklist_rotate(x, c.n);
        std::vector<void *> want;
        for (intptr_t v : c.after) want.push_back(D(v));
        EXPECT_EQ(items_of(x), want);
        expect_consistent(x);
        freeobject(x);
    }
    linklist *one = data_list({1});
    linklist_rotate(one, 1);
    EXPECT_EQ(items_of(one), std::vector<void *>{D(1)});
    freeobject(one);
}

TEST_F(LinklistTest, SwapReverseAndShuffleKeepEveryItem) {
    linklist *x = data_list({1, 2, 3, 4});
    // The flag is set through the item 1 but stored in its element, at the head. Swapping indexes
    // 0 and 3 exchanges the items, not the elements, so the flag afterwards applies to item 4, now
    // at the head.
    linklist_objptrflags(x, D(1), ownflag_notowned);
    linklist_swap(x, 0, 3);
    EXPECT_EQ(items_of(x), (std::vector<void *>{D(4), D(2), D(3), D(1)}));
    EXPECT_EQ(x->head->itemflags, static_cast<uint32_t>(ownflag_notowned));  // flags stay with the element
    linklist_swap(x, 0, 4);                                                   // out of range: nothing
    EXPECT_EQ(items_of(x), (std::vector<void *>{D(4), D(2), D(3), D(1)}));
    linklist_reverse(x);
    EXPECT_EQ(items_of(x), (std::vector<void *>{D(1), D(3), D(2), D(4)}));
    expect_consistent(x);
    freeobject(x);

    linklist *big = linklist_new();
    linklist_flags(big, ownflag_data);
    for (intptr_t i = 1; i <= 200; i++) linklist_append(big, D(i));
    linklist_shuffle(big);
    std::vector<void *> got = items_of(big);
    // The set drops duplicates, so 200 entries with lowest value 1 and highest 200 can only be the
    // numbers 1 to 200, which proves that the shuffle lost nothing.
    std::set<void *> seen(got.begin(), got.end());
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(*seen.begin(), D(1));
    EXPECT_EQ(*seen.rbegin(), D(200));
    std::vector<void *> ordered;
    for (intptr_t i = 1; i <= 200; i++) ordered.push_back(D(i));
    // A random order could in principle equal the original one, but with 200 items that chance is
    // 1 in 200 factorial, so this does not fail in practice.
    EXPECT_NE(got, ordered);
    expect_consistent(big);
    freeobject(big);
}

struct keyed {
    int key;
    char tag;
};
// The two comparisons differ only on equal keys: this one answers yes for them and keyed_lt
// answers no. That difference decides which of two equal items a merge takes first.
long keyed_le(void *a, void *b) { return static_cast<keyed *>(a)->key <= static_cast<keyed *>(b)->key; }
long keyed_lt(void *a, void *b) { return static_cast<keyed *>(a)->key < static_cast<keyed *>(b)->key; }

std::string tags_of(linklist *x) {
    std::string s;
    // A null item is shown as a dash, so the string has one character per element and positions in
    // it match list indexes.
    for (void *p : items_of(x)) s += p ? static_cast<keyed *>(p)->tag : '-';
    return s;
}

TEST_F(LinklistTest, SortIsAStableMergeSort) {
    keyed k[] = {{3, 'c'}, {1, 'a'}, {2, 'b'}};
    linklist *x = linklist_new();
    linklist_flags(x, ownflag_data);
    for (auto &v : k) linklist_append(x, &v);
    linklist_sort(x, &keyed_le);
    EXPECT_EQ(tags_of(x), "abc");
    EXPECT_EQ(linklist_issorted(x, &keyed_le), 1);
    expect_consistent(x);
    freeobject(x);

    // Equal keys keep their order with a comparison answering a <= b; with
    // a < b the equal items of the later run come first.
    keyed e[] = {{1, 'p'}, {0, 'x'}, {1, 'q'}, {0, 'y'}};
    // Merging pairs first gives the runs x p and y q, or y-before-q likewise, and then joins them.
    // With keyed_le, x goes before y and p before q, giving xypq. With keyed_lt, x is not less
    // than y, so y is taken first, then x; p is not less than q, so q comes before p, giving yxqp.
    struct Case {
        linklist_compare cmp;
        const char *want;
    } cases[] = {{&keyed_le, "xypq"}, {&keyed_lt, "yxqp"}};
    for (const auto &c : cases) {
        linklist *y = linklist_new();
        linklist_flags(y, ownflag_data);
        for (auto &v : e) linklist_append(y, &v);
        linklist_sort(y, c.cmp);
        EXPECT_EQ(tags_of(y), c.want);
        expect_consistent(y);
        freeobject(y);
    }

    // A long list against std::stable_sort.
    std::vector<keyed> many;
    // A fixed seed makes the keys the same in each run. They lie between 0 and 49 for 1000 items,
    // so there are many ties, and ties are what a stability check needs. The unsigned arithmetic
    // wraps in a defined way.
    uint32_t seed = 12345;
    for (int i = 0; i < 1000; i++) {
        seed = seed * 1103515245u + 12345u;
        many.push_back({static_cast<int>((seed >> 16) % 50), static_cast<char>('A' + i % 50)});
    }
    linklist *z = linklist_new();
    linklist_flags(z, ownflag_data);
    // The list stores pointers into the vector, so this loop must come after the last push_back;
    // growth of the vector would move its elements and leave the pointers dangling.
    for (auto &v : many) linklist_append(z, &v);
    linklist_sort(z, &keyed_le);
    std::vector<keyed *> want;
    for (auto &v : many) want.push_back(&v);
    std::stable_sort(want.begin(), want.end(), [](keyed *a, keyed *b) { return a->key < b->key; });
    std::vector<void *> got = items_of(z);
    ASSERT_EQ(got.size(), want.size());
    // Compares addresses, not keys, so two equal items in the wrong order fail the test although
    // the keys would still look sorted.
    for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], want[i]) << i;
    expect_consistent(z);
    freeobject(z);
}

TEST_F(LinklistTest, InsertSortedKeepsInsertionOrderOfEqualItems) {
    keyed v[] = {{2, 'a'}, {1, 'b'}, {2, 'c'}, {3, 'd'}, {1, 'e'}};
    linklist *x = linklist_new();
    linklist_flags(x, ownflag_data);
    long positions[5];
    // Step by step: a goes to 0; b has a smaller key and also goes to 0; c equals a and goes
    // behind it at 2; d ends up at 3; e equals b and goes behind it at 1. The strings are b, ba,
    // bac, bacd and finally beacd, and a position is the index at the time of that insertion.
    for (int i = 0; i < 5; i++) positions[i] = linklist_insert_sorted(x, &v[i], &keyed_lt);
    EXPECT_EQ(tags_of(x), "beacd");
    EXPECT_EQ(positions[0], 0);
    EXPECT_EQ(positions[1], 0);
    EXPECT_EQ(positions[2], 2);
    EXPECT_EQ(positions[3], 3);
    EXPECT_EQ(positions[4], 1);
    freeobject(x);
}

TEST_F(LinklistTest, InsertAndMoveAroundExistingItems) {
    linklist *x = data_list({1, 2, 3});
    // The new item comes first in the arguments and the existing one second. Putting 9 before 1
    // and 8 after 3 gives 9, 1, 2, 3, 8. For the absent 42 the answer is null and 7 is not
    // inserted.
    EXPECT_NE(linklist_insertbeforeobjptr(x, D(9), D(1)), nullptr);
    EXPECT_NE(linklist_insertafterobjptr(x, D(8), D(3)), nullptr);
    EXPECT_EQ(linklist_insertafterobjptr(x, D(7), D(42)), nullptr);
    EXPECT_EQ(items_of(x), (std::vector<void *>{D(9), D(1), D(2), D(3), D(8)}));

    // Moving 8 before 9 gives 8, 9, 1, 2, 3; the move of 9 behind 3 then gives 8, 1, 2, 3, 9.
    linklist_element *moved = linklist_movebeforeobjptr(x, D(8), D(9));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->item, D(8));
    EXPECT_EQ(linklist_moveafterobjptr(x, D(9), D(3))->item, D(9));  // after the tail: to the end
    EXPECT_EQ(items_of(x), (std::vector<void *>{D(8), D(1), D(2), D(3), D(9)}));
    // Moving an item next to itself is accepted: the answer is its own element and the order stays
    // as it was. An absent target answers null and also changes nothing.
    linklist_element *same = linklist_movebeforeobjptr(x, D(2), D(2));
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->item, D(2));
    EXPECT_EQ(linklist_movebeforeobjptr(x, D(2), D(42)), nullptr);
    EXPECT_EQ(items_of(x), (std::vector<void *>{D(8), D(1), D(2), D(3), D(9)}));
    expect_consistent(x);

    // 2 is already present and is not added again, while 10 is new, so the size goes from 5 to 6.
    // The substitution then replaces 10 with 11 in place, at index 5.
    linklist_append_unique(x, D(2));
    linklist_append_unique(x, D(10));
    EXPECT_EQ(linklist_getsize(x), 6);
    EXPECT_EQ(linklist_substitute(x, D(10), D(11)), 0);
    EXPECT_EQ(linklist_getindex(x, 5), D(11));
    EXPECT_EQ(linklist_substitute(x, D(10), D(12)), -1);  // absent: nothing substituted
    freeobject(x);
}

// ---- queries and the cursor ----------------------------------------------------------------

long is_even(void *item, void *) { return (reinterpret_cast<intptr_t>(item) % 2) == 0; }

TEST_F(LinklistTest, QueriesFindAndCopyItems) {
    linklist *x = data_list({1, 2, 3, 4});
    EXPECT_EQ(linklist_getindex(x, -1), nullptr);
    EXPECT_EQ(linklist_getindex(x, 4), nullptr);
    EXPECT_EQ(linklist_objptr2index(x, D(3)), 2);
    EXPECT_EQ(linklist_objptr2index(x, nullptr), -1);
    EXPECT_EQ(linklist_objptr2index(x, D(42)), -1);

    void *out = nullptr;
    // The answer is the index of the first match, and the item itself goes to the output. On a
    // miss the answer is -1 and the output is reset to null, so the 2 left by this call does not
    // survive the next one.
    EXPECT_EQ(linklist_findfirst(x, &out, &is_even, nullptr), 1);
    EXPECT_EQ(out, D(2));
    EXPECT_EQ(linklist_findfirst(x, &out, &linklist_match, D(42)), -1);
    EXPECT_EQ(out, nullptr);

    linklist *evens = nullptr;
    linklist_findall(x, &evens, &is_even, nullptr);
    ASSERT_NE(evens, nullptr);
    EXPECT_EQ(items_of(evens), (std::vector<void *>{D(2), D(4)}));
    EXPECT_EQ(linklist_getflags(evens), 0);
    // The list made by findall has flags 0, the setting under which a list releases its items as
    // objects. It has to be chucked, because the items still belong to the source list and here
    // are plain integers.
    linklist_chuck(evens);
    linklist *none = reinterpret_cast<linklist *>(D(1));
    linklist_findall(x, &none, &linklist_match, D(42));
    EXPECT_EQ(none, nullptr);

    void *array[3] = {};
    // The copy stops at the capacity given, 3 of the 4 items, and the answer is the number copied.
    // With room for 8 atoms, the call below answers 4.
    EXPECT_EQ(linklist_makearray(x, array, 3), 3);
    EXPECT_EQ(array[2], D(3));
    EXPECT_EQ(linklist_makearray(x, nullptr, 3), -1);
    atom atoms[8];
    EXPECT_EQ(linklist_toatoms(x, 8, atoms), 4);
    EXPECT_EQ(atoms[3].tag, atomtype_obj);
    EXPECT_EQ(atoms[3].value.o, D(4));

    linklist *empty = linklist_new();
    // An empty list answers -1 here, not a count of 0, so a caller has to test for a negative
    // answer before using it as a length.
    EXPECT_EQ(linklist_makearray(empty, array, 3), -1);
    EXPECT_EQ(linklist_toatoms(empty, 8, atoms), -1);
    EXPECT_EQ(linklist_issorted(empty, &keyed_le), 1);
    freeobject(empty);
    freeobject(x);
}

TEST_F(LinklistTest, CursorWalksStepByStep) {
    linklist *x = data_list({1, 2, 3});
    void *out = nullptr;
    EXPECT_EQ(linklist_last(x, &out), 0);
    EXPECT_EQ(out, D(3));
    EXPECT_EQ(x->cursor, x->tail);
    // The second argument is the item to step from and the third receives the neighbour. The same
    // variable can serve for both because its old value is passed by copy before the call
    // overwrites it.
    linklist_prev(x, out, &out);
    EXPECT_EQ(out, D(2));
    linklist_prev(x, out, &out);
    EXPECT_EQ(out, D(1));
    EXPECT_EQ(x->cursor, x->head);
    linklist_prev(x, out, &out);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(x->cursor, nullptr);
    linklist_next(x, D(1), &out);
    EXPECT_EQ(out, D(2));
    linklist_next(x, D(3), &out);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(x->cursor, nullptr);

    linklist_next(x, D(1), &out);
    // After the step from 1 the cursor rests on the element of item 2. That element sits at index
    // 1, so it is the one the deletion further down removes.
    linklist_element *before = x->cursor;
    out = D(77);
    EXPECT_EQ(linklist_next(x, D(42), &out), 0);  // not in the list: out null, cursor unchanged
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(x->cursor, before);

    // Deleting the cursor's element clears the cursor.
    linklist_deleteindex(x, 1);
    EXPECT_EQ(x->cursor, nullptr);
    freeobject(x);
}

// ---- ownership ------------------------------------------------------------------------------

TEST_F(LinklistTest, RemovalReleasesItemsByTheFlags) {
    enum How { kept, object, memory };
    struct Case {
        const char *name;
        uint32_t listflags;
        uint32_t itemflags;
        // What a deletion is expected to do to the item. A chuck is expected to keep the item in
        // each case, so it needs no column of its own.
        How delete_does;
    } cases[] = {
        {"objects", 0, 0, object},
        {"not owned", ownflag_notowned, 0, kept},
        {"data", ownflag_data, 0, kept},
        {"memory", ownflag_memory, 0, memory},
        {"memory, not owned", ownflag_memory | ownflag_notowned, 0, kept},
        {"item not owned", 0, ownflag_notowned, kept},
        {"item data", 0, ownflag_data, kept},
        {"item memory flag plays no part", 0, ownflag_memory, object},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Addresses freed in an earlier case may be handed out again, and an old entry would make
        // a new item look released.
        g_freed.clear();
        bool mem = c.listflags & ownflag_memory;
        // Follows the list's memory flag, not the item's. The cases marked as data or not owned
        // still get real objects, so that a wrong release would be recorded instead of passing
        // unnoticed.
        auto make = [&](long id) -> void * { return mem ? sysmem_newptr(16) : static_cast<void *>(make_item(id)); };
        // A raw memory block has no free function to leave a record, so for those cases the test
        // asks whether the block is still live.
        auto released = [&](void *p) { return mem ? !kiv::block_is_live(p) : was_freed(p); };
        void *a = make(1), *b = make(2), *c2 = make(3), *d = make(4), *e = make(5);
        linklist *x = linklist_new();
        linklist_flags(x, c.listflags);
        for (void *p : {a, b, c2, d, e}) linklist_append(x, p);
        for (void *p : {a, b, c2, d, e}) linklist_objptrflags(x, p, c.itemflags);
        EXPECT_EQ(linklist_getobjptrflags(x, a), static_cast<long>(c.itemflags));

        EXPECT_EQ(linklist_deleteindex(x, 0), 0);
        EXPECT_EQ(released(a), c.delete_does != kept);
        // The first deletion made b the head, so index 0 now means b.
        EXPECT_EQ(linklist_chuckindex(x, 0), 0);  // never released
        EXPECT_FALSE(released(b));
        EXPECT_EQ(linklist_deleteobject(x, c2), 0);
        EXPECT_EQ(released(c2), c.delete_does != kept);
        EXPECT_EQ(linklist_deleteobject(x, c2), -1);
        EXPECT_EQ(linklist_chuckobject(x, d), 0);
        EXPECT_FALSE(released(d));
        freeobject(x);  // the free function clears, releasing what is left
        EXPECT_EQ(released(e), c.delete_does != kept);

        for (void *p : {a, b, c2, d, e}) {
            // Whatever the list did not release is still owned by the test: the two chucked items,
            // and all five when the flags keep deletions from releasing. Skipping released ones
            // avoids a second free, which the check of the posts after the loop would catch.
            if (released(p)) continue;
            if (mem)
                sysmem_freeptr(p);
            else
                freeobject(p);
        }
    }
    EXPECT_TRUE(kiv::test::drain_posts().empty());  // nothing was freed twice or as the wrong kind
}

TEST_F(LinklistTest, ChuckFreesTheListButNoItem) {
    item_obj *a = make_item(1), *b = make_item(2);
    linklist *x = linklist_new();
    linklist_append(x, a);
    linklist_append(x, b);
    // Kept for its address alone: once the list is chucked the element is gone, and the address is
    // used only to ask whether its block is live.
    linklist_element *first = x->head;
    linklist_chuck(x);
    EXPECT_FALSE(was_freed(a));
    EXPECT_FALSE(was_freed(b));
    EXPECT_FALSE(kiv::block_is_live(first));
    EXPECT_FALSE(kiv::object_is_valid(x));

    linklist *y = linklist_new();
    // The same two objects can be put into a second list because the chuck left them alive.
    // Clearing that list does release them, which shows the difference between the two calls.
    linklist_append(y, a);
    linklist_append(y, b);
    linklist_clear(y);
    EXPECT_TRUE(was_freed(a));
    EXPECT_TRUE(was_freed(b));
    EXPECT_EQ(linklist_getsize(y), 0);
    EXPECT_EQ(y->head, nullptr);
    freeobject(y);
}

TEST_F(LinklistTest, ChuckPtrRemovesAGivenElement) {
    linklist *x = data_list({1, 2, 3});
    linklist_element *middle = linklist_insertafterobjptr(x, D(9), D(1));
    // The element of 9 stood at index 1, yet the answer is 3, which equals the number of items
    // left.
    EXPECT_EQ(linklist_chuckptr(x, middle), 3);
    EXPECT_EQ(items_of(x), (std::vector<void *>{D(1), D(2), D(3)}));
    linklist_element stranger{};
    EXPECT_EQ(linklist_chuckptr(x, &stranger), -1);  // not an element of this list
    freeobject(x);
}

// ---- iteration ---------------------------------------------------------------------------------

struct visit_log {
    // The callbacks are plain functions without captures, so they reach the list and record what
    // they saw through this struct, passed as the argument of the iteration.
    linklist *list;
    std::vector<void *> seen;
    std::vector<long> results;
    long depth_seen = 0;
};

TEST_F(LinklistTest, CallbackMayDeleteTheCurrentItem) {
    linklist *x = data_list({1, 2, 3, 4});
    visit_log log{x, {}, {}};
    linklist_funall(
        x,
        [](void *item, void *arg) -> void * {
            auto *l = static_cast<visit_log *>(arg);
            l->seen.push_back(item);
            l->depth_seen = linklist_isiterating(l->list);
            // The size is read on both sides of the deletion. Each visit thus logs 0 for success
            // and then 1 for the drop in size, and four visits give the eight results checked
            // below.
            long before = linklist_getsize(l->list);
            l->results.push_back(linklist_deleteobject(l->list, item));
            // Freed at once: the count drops before the iteration ends.
            l->results.push_back(before - linklist_getsize(l->list));
            return nullptr;
        },
        &log);
    EXPECT_EQ(log.seen, (std::vector<void *>{D(1), D(2), D(3), D(4)}));
    EXPECT_EQ(log.results, (std::vector<long>{0, 1, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(log.depth_seen, 1);
    EXPECT_EQ(linklist_getsize(x), 0);
    EXPECT_EQ(linklist_isiterating(x), 0);
    freeobject(x);
}

TEST_F(LinklistTest, CallbackDeletingALaterItemMarksIt) {
    item_obj *o[4];
    linklist *x = linklist_new();
    // The list becomes the owner of the objects, while the array keeps their addresses for the
    // comparisons after they are gone.
    for (long i = 0; i < 4; i++) linklist_append(x, o[i] = make_item(i));
    struct state {
        linklist *list;
        item_obj **o;
        std::vector<void *> seen;
        long result = 0, count_inside = 0;
        bool freed_inside = false;
    } s{x, o, {}};
    linklist_funall(
        x,
        [](void *item, void *arg) -> void * {
            auto *st = static_cast<state *>(arg);
            st->seen.push_back(item);
            if (item == st->o[0]) {
                // The iteration stands at index 0 and index 2 lies ahead of it, so this is not the
                // current item and the element has to stay linked until the pass is over.
                st->result = linklist_deleteindex(st->list, 2);
                st->freed_inside = was_freed(st->o[2]);
                st->count_inside = linklist_getsize(st->list);
            }
            return nullptr;
        },
        &s);
    EXPECT_EQ(s.result, -1);           // only marked
    EXPECT_TRUE(s.freed_inside);       // but its item was released at once
    EXPECT_EQ(s.count_inside, 4);      // the count drops when the iteration ends
    EXPECT_EQ(s.seen, (std::vector<void *>{o[0], o[1], o[3]}));  // the marked element is skipped
    EXPECT_EQ(linklist_getsize(x), 3);
    EXPECT_EQ(items_of(x), (std::vector<void *>{o[0], o[1], o[3]}));
    EXPECT_EQ(x->pending, 0);
    expect_consistent(x);
    freeobject(x);
    // One object was released inside the iteration and the other three with the list, which makes
    // four distinct addresses.
    EXPECT_EQ(g_freed.size(), 4u);
}

TEST_F(LinklistTest, ClearDuringAnIterationFreesMarkedElementsWhenItEnds) {
    item_obj *o[4];
    linklist *x = linklist_new();
    for (long i = 0; i < 4; i++) linklist_append(x, o[i] = make_item(i));
    std::vector<linklist_element *> elements;
    // The elements must be collected before the iteration starts, because clearing unlinks them
    // and they could no longer be reached from the head.
    for (linklist_element *e = x->head; e; e = e->next) elements.push_back(e);
    struct state {
        linklist *list;
        std::vector<void *> seen;
        long size_after_clear = -1;
        size_t freed_after_clear = 0;
        bool set_aside = false;
    } s{x, {}};
    linklist_funall(
        x,
        [](void *item, void *arg) -> void * {
            auto *st = static_cast<state *>(arg);
            st->seen.push_back(item);
            // Clearing on the second visit leaves the current element and those ahead of it out of
            // the list. The iteration must stop there without visiting items 2 and 3, although
            // their elements cannot be freed until it ends.
            if (st->seen.size() == 2) {
                linklist_clear(st->list);
                st->size_after_clear = linklist_getsize(st->list);
                st->freed_after_clear = g_freed.size();
                st->set_aside = st->list->detached != nullptr;
            }
            return nullptr;
        },
        &s);
    EXPECT_EQ(s.seen, (std::vector<void *>{o[0], o[1]}));
    EXPECT_EQ(s.size_after_clear, 0);
    EXPECT_EQ(s.freed_after_clear, 4u);  // every item released at once
    EXPECT_TRUE(s.set_aside);
    EXPECT_EQ(x->detached, nullptr);
    for (linklist_element *e : elements) EXPECT_FALSE(kiv::block_is_live(e));
    EXPECT_EQ(linklist_getsize(x), 0);
    // The list works normally afterwards.
    linklist_flags(x, ownflag_data);
    linklist_append(x, D(1));
    EXPECT_EQ(items_of(x), std::vector<void *>{D(1)});
    freeobject(x);
}

TEST_F(LinklistTest, NestedIterationsNeverFreeAnElementAnOuterOneHolds) {
    // The outer iteration remembers item 2 as its next one while an inner
    // iteration deletes item 2 as its own current item.
    linklist *x = data_list({1, 2, 3});
    struct state {
        linklist *list;
        std::vector<void *> outer, inner;
        long inner_result = 0;
    } s{x, {}, {}};
    linklist_funall(
        x,
        [](void *item, void *arg) -> void * {
            auto *st = static_cast<state *>(arg);
            st->outer.push_back(item);
            // The inner iteration runs just once, during the outer one's first visit. It visits
            // all three items, and the outer one, whose next element has meanwhile been deleted,
            // must move on to 3.
            if (item == D(1)) {
                linklist_funall(
                    st->list,
                    [](void *inner_item, void *a) -> void * {
                        auto *t = static_cast<state *>(a);
                        t->inner.push_back(inner_item);
                        if (inner_item == D(2)) t->inner_result = linklist_deleteobject(t->list, inner_item);
                        return nullptr;
                    },
                    st);
            }
            return nullptr;
        },
        &s);
    EXPECT_EQ(s.inner, (std::vector<void *>{D(1), D(2), D(3)}));
    EXPECT_EQ(s.inner_result, 0);
    EXPECT_EQ(s.outer, (std::vector<void *>{D(1), D(3)}));
    EXPECT_EQ(items_of(x), (std::vector<void *>{D(1), D(3)}));
    expect_consistent(x);
    freeobject(x);
}

TEST_F(LinklistTest, FunallBreakTestsTheLow32Bits) {
    // The low half decides: 0x100000000 has zero there and the pass goes on through all 3 items,
    // while 0x100000001 has a 1 there, so it stops after one visit and answers 1.
    struct Case {
        intptr_t answer;
        long result;
        size_t visits;
    } cases[] = {
        {0, 0, 3},
        {1, 1, 1},
        {static_cast<intptr_t>(0x100000000LL), 0, 3},  // nonzero only above 32 bits
        {static_cast<intptr_t>(0x100000001LL), 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        linklist *x = data_list({1, 2, 3});
        struct state {
            intptr_t answer;
            size_t visits = 0;
        } s{c.answer};
        long r = linklist_funall_break(
            x,
            [](void *, void *arg) -> void * {
                auto *st = static_cast<state *>(arg);
                st->visits++;
                return reinterpret_cast<void *>(st->answer);
            },
            &s);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(s.visits, c.visits);
        freeobject(x);
    }
}

TEST_F(LinklistTest, FunindexCallsOnOneItem) {
    linklist *x = data_list({5, 6});
    auto twice = [](void *item, void *) -> void * { return D(reinterpret_cast<intptr_t>(item) * 2); };
    EXPECT_EQ(linklist_funindex(x, 1, twice, nullptr), D(12));
    // Index 2 is one past the end of two items, so the callback is not called and the answer is
    // null. Index 1 holds 6, which doubles to 12.
    EXPECT_EQ(linklist_funindex(x, 2, twice, nullptr), nullptr);
    freeobject(x);
}

TEST_F(LinklistTest, PruneRemovesMatchingItems) {
    struct Case {
        long mode;
        bool released;
    } cases[] = {{0, true}, {1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        g_freed.clear();
        item_obj *o[6];
        linklist *x = linklist_new();
        for (long i = 0; i < 6; i++) linklist_append(x, o[i] = make_item(i));
        long removed = linklist_prune(
            x, [](void *item, void *) -> long { return static_cast<item_obj *>(item)->id % 2 == 0; }, nullptr,
            c.mode);
        // The ids 0, 2 and 4 are even, so three items go in both modes. Mode 0 releases them and
        // mode 1 only takes them out of the list.
        EXPECT_EQ(removed, 3);
        EXPECT_EQ(items_of(x), (std::vector<void *>{o[1], o[3], o[5]}));
        EXPECT_EQ(was_freed(o[0]), c.released);
        EXPECT_EQ(was_freed(o[4]), c.released);
        EXPECT_FALSE(was_freed(o[1]));
        EXPECT_EQ(linklist_isiterating(x), 0);
        expect_consistent(x);
        freeobject(x);
        // In mode 1 the removed objects belong to the test again. The odd ones were still in the
        // list and were released with it, so only the even ones are freed here.
        if (!c.released)
            for (long i = 0; i < 6; i += 2) freeobject(o[i]);
    }
}

// ---- messages to items ------------------------------------------------------------------------------

TEST_F(LinklistTest, MethodallSendsToEveryObjectUnlessData) {
    item_obj *a = make_item(1), *b = make_item(2);
    linklist *x = linklist_new();
    linklist_append(x, a);
    linklist_append(x, nullptr);  // null items are skipped
    linklist_append(x, b);
    symbol *poke = gensym("poke");
    linklist_methodall(x, poke, D(11), D(12), D(13), D(14), D(15), D(16), D(17), D(18));
    ASSERT_EQ(g_pokes.size(), 2u);
    EXPECT_EQ(g_pokes[0], (std::vector<void *>{a, D(11), D(12), D(13), D(14), D(15), D(16), D(17), D(18)}));
    EXPECT_EQ(g_pokes[1][0], b);
    // The null item still takes up index 1, so index 2 is b, and its id of 2 gives the answer
    // 1002.
    EXPECT_EQ(linklist_methodindex(x, 2, poke, D(1), D(2), D(3), D(4), D(5), D(6), D(7), D(8)), D(1002));

    // Fewer arguments: the rest arrive as null, never as whatever was in registers.
    g_pokes.clear();
    linklist_methodall(x, poke, D(21));
    linklist_methodindex(x, 0, poke, D(22));
    // Two calls come from methodall and one from methodindex, so the last row belongs to the
    // object at index 0 and carries 22.
    ASSERT_EQ(g_pokes.size(), 3u);
    EXPECT_EQ(g_pokes[0], (std::vector<void *>{a, D(21), 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(g_pokes[2], (std::vector<void *>{a, D(22), 0, 0, 0, 0, 0, 0, 0}));

    g_pokes.clear();
    // The list still holds real objects while its flags call them data or memory, so a message
    // sent by mistake would reach them and show up in the record.
    for (uint32_t flags : {static_cast<uint32_t>(ownflag_data), static_cast<uint32_t>(ownflag_memory)}) {
        linklist_flags(x, flags);
        linklist_methodall(x, poke, D(1), D(2), D(3), D(4), D(5), D(6), D(7), D(8));
        EXPECT_EQ(linklist_methodindex(x, 0, poke, D(1), D(2), D(3), D(4), D(5), D(6), D(7), D(8)), nullptr);
    }
    EXPECT_TRUE(g_pokes.empty());
    // Not owning the items does not make them data, so messages are sent again. It does mean the
    // test has to free both objects itself.
    linklist_flags(x, ownflag_notowned);
    linklist_methodall(x, poke, D(1), D(2), D(3), D(4), D(5), D(6), D(7), D(8));
    EXPECT_EQ(g_pokes.size(), 2u);
    linklist_chuck(x);
    freeobject(a);
    freeobject(b);
}

// ---- locking ----------------------------------------------------------------------------------------

// Runs fn on another thread; false when it did not finish within a generous time
// (the lock it needs is held for good). The thread is then left behind.
bool finishes_on_another_thread(std::function<void()> fn) {
    // The task is shared between this function and the thread because a thread that stays blocked
    // outlives the call. The future of a packaged task does not wait in its destructor, so the
    // function can return false while the thread is still stuck.
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(fn));
    std::future<void> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// Items are released only after the list's lock is given back, so a free
// function may wait on another thread that uses the same list. A list that is
// cleared, freed or chucked reads as empty to that thread.
linklist *g_watched = nullptr;
// Gets one entry per released item, and only if the other thread could read the size in time. A
// lock still held would leave entries out, so comparing the whole vector checks both the locking
// and the sizes.
std::vector<long> g_sizes_seen;
void watching_free(void *) {
    long size = -1;
    if (finishes_on_another_thread([&size] { size = linklist_getsize(g_watched); })) g_sizes_seen.push_back(size);
}

TEST_F(LinklistTest, ItemsAreReleasedAfterTheLockIsGivenBack) {
    static class_record *watching = class_new("lltest_watching", nullptr, kiv::container_method(&watching_free),
                                              static_cast<long>(sizeof(object_header)), nullptr, 0);
    for (bool clear : {true, false}) {
        SCOPED_TRACE(clear ? "clear" : "free");
        g_sizes_seen.clear();
        linklist *x = linklist_new();
        // Must be set before anything is released, since the free function of the items looks at
        // this list from another thread.
        g_watched = x;
        for (int i = 0; i < 3; i++) linklist_append(x, object_alloc(watching));
        if (clear) linklist_clear(x);
        freeobject(x);  // when not cleared first, its free function releases the items
        // Three items give three entries in both cases: after a clear, freeing the list finds
        // nothing more to release. Each size is 0 because the list already reads as empty when its
        // first item is released.
        EXPECT_EQ(g_sizes_seen, (std::vector<long>{0, 0, 0}));
    }
    // The list is gone, so the global is reset and does not keep a dangling pointer.
    g_watched = nullptr;
}

// The kernel's walk holds the lock across the whole walk: in order, null items
// skipped, stopped by the visit, on every lock kind.
TEST_F(LinklistTest, WalkVisitsInOrderSkipsNullsAndStops) {
    struct Case {
        const char *name;
        linklist *(*make)();
    } cases[] = {
        {"critical section", [] { return linklist_new(); }},
        {"reader/writer", [] { return linklist_new_lockkind(1); }},
        {"read-only", [] { return linklist_new_ro(1); }},
        {"lockless", [] { return linklist_new_lockkind(7); }},
    };
    struct walk_state {
        std::vector<void *> seen;
        size_t stop_after = 0;  // 0: never stop
    };
    // Returning true ends the walk. With stop_after at 2, the second item seen answers true; with
    // 0 the test on the left fails and the walk goes to the end.
    auto visit = [](void *item, void *context) {
        auto *w = static_cast<walk_state *>(context);
        w->seen.push_back(item);
        return w->stop_after != 0 && w->seen.size() == w->stop_after;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        linklist *x = c.make();
        ASSERT_NE(x, nullptr);
        linklist_flags(x, ownflag_data);
        // The zeros become null items. They count towards the size but are not visited, so six
        // elements give four visits, and the append further down brings the size to 7.
        for (intptr_t v : {1, 0, 2, 3, 0, 4}) linklist_append(x, D(v));

        walk_state all;
        EXPECT_FALSE(kiv::linklist_walk(x, visit, &all));
        EXPECT_EQ(all.seen, (std::vector<void *>{D(1), D(2), D(3), D(4)}));

        walk_state part;
        part.stop_after = 2;
        // The walk answers true when the visit stopped it and false when it reached the end. The
        // null between 1 and 2 is passed over and does not count towards the two visits.
        EXPECT_TRUE(kiv::linklist_walk(x, visit, &part));
        EXPECT_EQ(part.seen, (std::vector<void *>{D(1), D(2)}));

        // The lock was given back: another thread can change the list.
        EXPECT_TRUE(finishes_on_another_thread([x] { linklist_append(x, D(5)); }));
        EXPECT_EQ(linklist_getsize(x), 7);
        EXPECT_EQ(x->depth, 0);  // a walk is not an iteration
        freeobject(x);
    }
    walk_state none;
    EXPECT_FALSE(kiv::linklist_walk(nullptr, visit, &none));
    linklist *empty = linklist_new();
    EXPECT_FALSE(kiv::linklist_walk(empty, visit, &none));
    EXPECT_FALSE(kiv::linklist_walk(empty, nullptr, &none));
    EXPECT_TRUE(none.seen.empty());
    freeobject(empty);
}

TEST_F(LinklistTest, ReadonlySetAndClearedLeavesTheLockFree) {
    for (long kind : {0L, 1L}) {
        SCOPED_TRACE(kind);
        linklist *x = linklist_new_lockkind(kind);
        linklist_flags(x, ownflag_data);
        // The list is marked read-only and then appended to on purpose: the append has to work in
        // that state, and the lock must be free once the mark is removed.
        linklist_readonly(x, 1);
        linklist_append(x, D(1));
        // Cleared on another thread, then used on a third: nothing may still hold the lock.
        EXPECT_TRUE(finishes_on_another_thread([x] { linklist_readonly(x, 0); }));
        EXPECT_TRUE(finishes_on_another_thread([x] { linklist_append(x, D(2)); }));
        EXPECT_EQ(linklist_getsize(x), 2);
        freeobject(x);
    }
    linklist *ro = linklist_new_ro(1);
    EXPECT_EQ(ro->lock, nullptr);
    linklist_readonly(ro, 0);
    EXPECT_NE(ro->lock, nullptr);  // a list that becomes writable gets a lock
    // A null item is appended because the data flag was not set on this list; an integer would be
    // taken for an object when the list is freed.
    EXPECT_TRUE(finishes_on_another_thread([ro] { linklist_append(ro, nullptr); }));
    freeobject(ro);
}

TEST_F(LinklistTest, SharedListSurvivesConcurrentAppendsIterationsAndDeletes) {
    for (long kind : {0L, 1L}) {
        SCOPED_TRACE(kind);
        linklist *x = linklist_new_lockkind(kind);
        linklist_flags(x, ownflag_data);
        constexpr int kWriters = 3, kPerWriter = 2000;
        std::atomic<bool> writers_done{false};
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; w++) {
            threads.emplace_back([x, w] {
                // The three ranges do not overlap, since 2000 is far below 100000, so a pointer
                // value identifies one item. The offsets are even, so parity depends on i alone
                // and each writer adds 1000 even and 1000 odd values.
                for (intptr_t i = 1; i <= kPerWriter; i++) linklist_append(x, D(w * 100000 + i));
            });
        }
        // A reader iterates and a deleter removes the even items while the
        // writers append; both make one last pass after the writers are done.
        std::atomic<long> visits{0};
        threads.emplace_back([x, &writers_done, &visits] {
            for (bool last = false; !last;) {
                // The flag is read before the pass, not after it. A pass that starts with it set
                // begins after the last append and so sees the finished list; read afterwards, it
                // could end the loop on a pass that had missed late items.
                last = writers_done;
                linklist_funall(
                    x,
                    [](void *, void *arg) -> void * {
                        // Relaxed order is enough because this is a plain total, read only after
                        // the thread has been joined.
                        static_cast<std::atomic<long> *>(arg)->fetch_add(1, std::memory_order_relaxed);
                        return nullptr;
                    },
                    &visits);
            }
        });
        std::atomic<long> deleted{0};
        threads.emplace_back([x, &writers_done, &deleted] {
            for (;;) {
                // Read before the search for the same reason: an empty result ends the loop only
                // if the writers had finished before the search began, so no even item can still
                // arrive.
                bool last = writers_done;
                void *found = nullptr;
                if (linklist_findfirst(x, &found, &is_even, nullptr) >= 0) {
                    if (linklist_deleteobject(x, found) == 0) deleted++;
                } else if (last) {
                    break;
                }
            }
        });
        // The writers were added first and so have the lowest indexes. They are joined first and
        // the flag is set after that; joining the other two before setting it would wait for ever,
        // because their loops end only once it is true.
        for (int w = 0; w < kWriters; w++) threads[w].join();
        writers_done = true;
        for (size_t t = kWriters; t < threads.size(); t++) threads[t].join();
        // Everything marked was purged after the last iteration: only odd items are left.
        EXPECT_EQ(deleted.load(), kWriters * kPerWriter / 2);
        EXPECT_EQ(linklist_getsize(x), kWriters * kPerWriter / 2);
        for (void *p : items_of(x)) ASSERT_FALSE(is_even(p, nullptr));
        EXPECT_EQ(x->pending, 0);
        // The reader's last pass starts when the appends are over and the 3000 odd items are never
        // deleted, so that pass alone guarantees this many visits.
        EXPECT_GE(visits.load(), kWriters * kPerWriter / 2);
        expect_consistent(x);
        freeobject(x);
    }
}

}  // namespace
