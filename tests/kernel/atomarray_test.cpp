// Tests of atom arrays: contents operations and their edge cases, copies that
// are independent of their source, cloning, ownership of object atoms, and
// the class's messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/atom_internal.h"
#include "kernel/binbuf.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/os.h"
#include "support/allocfail.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using namespace kiv::test;

// Prints each atom by its tag, with single spaces between them, so a whole array compares as one
// string: {O(p), L(5), O(nullptr)} gives "obj 5 null". Objects show only whether they are null, so
// their identity needs its own check. The array is read without a null test, so x must exist.
std::string show(const atomarray *x) {
    std::string out;
    for (long i = 0; i < x->count; i++) {
        const atom &a = x->atoms[i];
        out += out.empty() ? "" : " ";
        if (a.tag == atomtype_long)
            out += std::to_string(a.value.l);
        else if (a.tag == atomtype_sym)
            out += a.value.s->name;
        else if (a.tag == atomtype_obj)
            out += a.value.o ? "obj" : "null";
        else
            out += "tag" + std::to_string(a.tag);
    }
    return out;
}

// Owns one array for the length of a test: the destructor frees whatever x holds at that moment. A
// test that frees x itself must therefore set it to null or give it another array, or the same
// array would be freed twice.
struct Array {
    atomarray *x;
    explicit Array(std::vector<atom> atoms = {}) : x(atomarray_new(long(atoms.size()), atoms.data())) {}
    ~Array() {
        if (x) freeobject(x);
    }
};

TEST(Atomarray, NewCopiesTheAtoms) {
    std::vector<atom> atoms = {L(1), S("a"), L(3)};
    Array a(atoms);
    ASSERT_NE(a.x, nullptr);
    // Overwrites the source once the array is made. If the array had kept the pointer, the next
    // line would read "99 a 3".
    atoms[0] = L(99);
    EXPECT_EQ(show(a.x), "1 a 3");
    EXPECT_EQ(atomarray_getsize(a.x), 3);
    EXPECT_EQ(atomarray_getflags(a.x), 0);
    Array empty;
    EXPECT_EQ(empty.x->count, 0);
    EXPECT_EQ(empty.x->atoms, nullptr);
    EXPECT_STREQ(object_classname(a.x)->name, "atomarray");
    EXPECT_NE(class_findbyname(gensym("nobox"), gensym("atomarray")), nullptr);
}

TEST(Atomarray, SetatomsAndIndexEdges) {
    Array a({L(1), L(2)});
    atom *block = a.x->atoms;
    atom same[] = {L(7), L(8)};
    EXPECT_EQ(atomarray_setatoms(a.x, 2, same), 0);
    EXPECT_EQ(a.x->atoms, block);  // same count: overwritten in place
    EXPECT_EQ(show(a.x), "7 8");
    // From the array's own atoms.
    EXPECT_EQ(atomarray_setatoms(a.x, 1, a.x->atoms + 1), 0);
    EXPECT_EQ(show(a.x), "8");
    // Setting no atoms answers -1 and yet empties the array, as the next two checks show, so -1
    // here does not mean that the contents were kept.
    EXPECT_EQ(atomarray_setatoms(a.x, 0, nullptr), -1);
    EXPECT_EQ(a.x->count, 0);
    EXPECT_EQ(a.x->atoms, nullptr);

    atom got;
    EXPECT_EQ(atomarray_getindex(a.x, 0, &got), -1);
    atomarray_setatoms(a.x, 2, same);
    EXPECT_EQ(atomarray_getindex(a.x, 1, &got), 0);
    EXPECT_EQ(got.value.l, 8);
    EXPECT_EQ(atomarray_getindex(a.x, 2, &got), -1);  // index equal to the count
    EXPECT_EQ(atomarray_getindex(a.x, -1, &got), -1);

    EXPECT_EQ(atomarray_getsize(nullptr), -1);
    EXPECT_EQ(atomarray_setatoms(nullptr, 1, same), -1);
    EXPECT_EQ(atomarray_getindex(nullptr, 0, &got), -1);
    EXPECT_EQ(atomarray_clear(nullptr), -1);
}

TEST(Atomarray, GetatomsSharesCopyatomsCopies) {
    Array a({L(1), L(2), L(3)});
    long count = 0;
    atom *atoms = nullptr;
    // The pointer handed out is the array's own block, so it is not freed here, unlike the copy
    // made further down.
    EXPECT_EQ(atomarray_getatoms(a.x, &count, &atoms), 0);
    EXPECT_EQ(atoms, a.x->atoms);
    EXPECT_EQ(atomarray_getatoms(a.x, nullptr, &atoms), -1);

    // A zero count and a null pointer ask for a new block, which then belongs to the caller and is
    // freed with sysmem_freeptr.
    count = 0;
    atoms = nullptr;
    EXPECT_EQ(atomarray_copyatoms(a.x, &count, &atoms), 0);
    EXPECT_EQ(count, 3);
    EXPECT_NE(atoms, a.x->atoms);
    sysmem_freeptr(atoms);

    atom two[2];
    atom *mine = two;
    // A count of 2 with a pointer that is not null offers room for two atoms. The three in the
    // array are cut to that room, and the count afterwards tells how many were written.
    count = 2;
    EXPECT_EQ(atomarray_copyatoms(a.x, &count, &mine), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(two[1].value.l, 2);
}

TEST(Atomarray, AppendChuckAndClear) {
    Array a;
    atom one = L(1);
    EXPECT_EQ(atomarray_appendatom(a.x, &one), 0);
    atom more[] = {L(2), L(3)};
    EXPECT_EQ(atomarray_appendatoms(a.x, 2, more), 0);
    EXPECT_EQ(show(a.x), "1 2 3");
    // The source lies in the very block that has to grow, so its atoms must still be readable
    // while the new contents are put together. Three atoms become six, and the line below adds
    // index 0 once more as the seventh.
    EXPECT_EQ(atomarray_appendatoms(a.x, 3, a.x->atoms), 0);  // from its own atoms
    EXPECT_EQ(atomarray_appendatom(a.x, &a.x->atoms[0]), 0);
    EXPECT_EQ(show(a.x), "1 2 3 1 2 3 1");
    EXPECT_EQ(atomarray_chuckindex(a.x, 1), 0);
    // The removal above left six atoms, so index 6 equals the count and is refused.
    EXPECT_EQ(atomarray_chuckindex(a.x, 6), -1);
    EXPECT_EQ(show(a.x), "1 3 1 2 3 1");
    // Each round removes the first atom of those left. The sixth takes the last one, after which
    // the array must hold no block at all.
    for (int i = 0; i < 6; i++) atomarray_chuckindex(a.x, 0);
    EXPECT_EQ(a.x->count, 0);
    EXPECT_EQ(a.x->atoms, nullptr);
    atomarray_appendatoms(a.x, 2, more);
    EXPECT_EQ(atomarray_clear(a.x), 0);
    EXPECT_EQ(a.x->count, 0);
}

// An array made with up to 60 atoms keeps them inside its own block; every
// change that needs another size moves them to a block of their own, and
// freeing the array frees only what it allocated (the sanitizer build checks).
TEST(Atomarray, AtomsMadeWithTheArrayLiveInsideIt) {
    // 60 and 61 lie on either side of the limit for atoms kept inside. With 1, chucking an atom
    // leaves nothing, and with 2 it leaves one.
    for (long n : {1L, 2L, 60L, 61L}) {
        std::vector<atom> atoms;
        for (long i = 0; i < n; i++) atoms.push_back(L(i));
        // Atoms kept inside start directly after the structure, which is the address x + 1, so
        // comparing pointers is enough to tell where they live.
        auto inside = [](atomarray *x) { return x->atoms == reinterpret_cast<atom *>(x + 1); };
        Array a(atoms);
        EXPECT_EQ(inside(a.x), n <= 60) << n;
        EXPECT_EQ(a.x->count, n);
        atom extra = L(100);
        ASSERT_EQ(atomarray_appendatom(a.x, &a.x->atoms[0]), 0);  // an atom of its own, moved with the rest
        ASSERT_EQ(atomarray_appendatom(a.x, &extra), 0);
        EXPECT_FALSE(inside(a.x)) << n;
        // The atoms made are 0 to n - 1, so the copy of the first one is 0. For n = 60 it stands
        // at index 60, and the extra 100 at index 61.
        EXPECT_EQ(a.x->atoms[n].value.l, 0);
        EXPECT_EQ(a.x->atoms[n + 1].value.l, 100);

        Array b(atoms);
        ASSERT_EQ(atomarray_chuckindex(b.x, 0), 0);  // smaller: kept where it is
        EXPECT_EQ(b.x->count, n - 1);
        // With n = 1 the array is empty by now and has no first atom to read.
        if (n > 1) {
            EXPECT_EQ(b.x->atoms[0].value.l, 1);
        }
        atom two[] = {L(5), L(6)};
        ASSERT_EQ(atomarray_setatoms(b.x, 2, two), 0);
        EXPECT_EQ(show(b.x), "5 6");

        // Taking the contents of a JSON text exchanges blocks with the array read.
        Array c(atoms);
        // Success is the number 0, which object_method hands back as a null pointer; a refused
        // call gives -1, as the last test shows.
        EXPECT_EQ(object_method(c.x, gensym("deserializeblob"), nullptr, const_cast<char *>("[7, 8]")), nullptr);
        EXPECT_EQ(show(c.x), "7 8");
        EXPECT_EQ(atomarray_clear(c.x), 0);
        EXPECT_EQ(c.x->atoms, nullptr);
    }
}

TEST(Atomarray, FunallVisitsEveryAtom) {
    Array a({L(1), L(2), L(3)});
    long sum = 0;
    // The callback captures nothing, so the sum travels through the extra argument that is passed
    // along with each atom.
    atomarray_funall(
        a.x, [](atom *at, void *arg) { *static_cast<long *>(arg) += at->value.l; }, &sum);
    EXPECT_EQ(sum, 6);
}

// A copy owns its own block: changing the source afterwards leaves it alone.
TEST(Atomarray, DuplicateIsIndependentOfItsSource) {
    Array a({L(1), S("b")});
    // Set on the source only to show below that a duplicate does not take it over: it starts with
    // flags 0, whereas a clone keeps them.
    atomarray_flags(a.x, ATOMARRAY_FLAG_FREECHILDREN);
    Array copy;
    // The wrapper has already made an empty array. It is freed before its pointer is replaced, or
    // it would leak; from then on the wrapper frees the duplicate.
    freeobject(copy.x);
    copy.x = atomarray_duplicate(a.x);
    ASSERT_NE(copy.x, nullptr);
    EXPECT_NE(copy.x->atoms, a.x->atoms);
    EXPECT_EQ(atomarray_getflags(copy.x), 0);
    atom changed = L(42);
    // Overwriting an atom in place and appending one are both tried, since a shared block would
    // show the first change in the copy.
    object_method(a.x, gensym("setindex"), 0, &changed);
    atomarray_appendatom(a.x, &changed);
    EXPECT_EQ(show(a.x), "42 b 42");
    EXPECT_EQ(show(copy.x), "1 b");
    EXPECT_EQ(atomarray_duplicate(nullptr), nullptr);
}

// ---- objects inside arrays -------------------------------------------------------------

struct Thing {
    object_header header;
    long id;
};
// Constructor given to both classes. The tests make their instances with object_alloc, so its null
// result is not used.
void *ignore_new() { return nullptr; }

// "object_clone", with the signature object_method calls.
void *thing_clone(void *x, void *, void *, void *, void *, void *, void *, void *, void *) {
    // Allocates in the class of the object being cloned. The result may be null when a test makes
    // this allocation fail, hence the check before the id is written. Adding 100 marks a clone: id
    // 1 becomes 101.
    auto *t = static_cast<Thing *>(object_alloc(object_class(x)));
    if (t) t->id = static_cast<Thing *>(x)->id + 100;
    return t;
}

// Both classes are made and registered at the first call, whichever is asked for, and are then
// shared by the later tests. Only the clonable one has an "object_clone" method.
class_record *thing_class(bool clonable) {
    static class_record *plain = [] {
        class_record *c = class_new("atomarraytest_plain", kiv::as_method(&ignore_new), nullptr,
                                    long(sizeof(Thing)), nullptr, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    static class_record *clonable_class = [] {
        class_record *c = class_new("atomarraytest_clonable", kiv::as_method(&ignore_new), nullptr,
                                    long(sizeof(Thing)), nullptr, 0);
        class_addmethod(c, kiv::as_method(&thing_clone), "object_clone", atomtype_cant, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    return clonable ? clonable_class : plain;
}

Thing *make_thing(bool clonable, long id) {
    auto *t = static_cast<Thing *>(object_alloc(thing_class(clonable)));
    t->id = id;
    return t;
}

TEST(Atomarray, CloneClonesObjectsOrLeavesNull) {
    Thing *clonable = make_thing(true, 1), *plain = make_thing(false, 2);
    Array a({O(clonable), O(plain), O(nullptr), L(5)});
    atomarray_flags(a.x, ATOMARRAY_FLAG_FREECHILDREN);
    // Throws away output captured earlier, so that the text searched below comes from this clone
    // alone.
    kiv::os::debug_take_captured();
    kiv::os::debug_capture(true);
    atomarray *c = atomarray_clone(a.x);
    kiv::os::debug_capture(false);
    std::string debug = kiv::os::debug_take_captured();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(atomarray_getflags(c), ATOMARRAY_FLAG_FREECHILDREN);
    auto *cloned = static_cast<Thing *>(c->atoms[0].value.o);
    ASSERT_NE(cloned, nullptr);
    EXPECT_NE(cloned, clonable);
    EXPECT_EQ(cloned->id, 101);
    EXPECT_EQ(c->atoms[1].tag, atomtype_obj);
    // The slot stays an object atom but holds null instead of the original. The clone has the same
    // owning flag as its source, so a shared pointer would be freed by both arrays.
    EXPECT_EQ(c->atoms[1].value.o, nullptr);
    EXPECT_EQ(c->atoms[2].value.o, nullptr);
    EXPECT_EQ(c->atoms[3].value.l, 5);
    EXPECT_NE(debug.find("atomarray_clone: non-clonable entity; class is atomarraytest_plain"), std::string::npos);
    EXPECT_NE(debug.find("atomarray_clone: non-clonable entity; class is <NULL>"), std::string::npos);
    freeobject(c);  // frees the clone it owns
    EXPECT_FALSE(kiv::object_is_valid(cloned));
    EXPECT_TRUE(kiv::object_is_valid(clonable));
    EXPECT_EQ(atomarray_clone(nullptr), nullptr);
}

// Out of memory at any one allocation (the ones after it are made), a clone
// is whole or there is none: never a copy with a value missing or left shared.
TEST(Atomarray, OutOfMemoryACloneIsWholeOrNone) {
    Thing *first = make_thing(true, 1), *second = make_thing(true, 2), *plain = make_thing(false, 3);
    Array a({O(first), L(5), O(second), O(plain)});
    atomarray_flags(a.x, ATOMARRAY_FLAG_FREECHILDREN);  // and so its clone too
    // Reads the two clonable slots, 0 and 2, with -1 for null. Clones give "101 102"; an original
    // left shared would show as 1 or 2.
    auto ids = [](const atom *atoms) {
        auto id = [](const atom &x) { return x.value.o ? static_cast<Thing *>(x.value.o)->id : -1; };
        return std::to_string(id(atoms[0])) + " " + std::to_string(id(atoms[2]));
    };

    atomarray *c = nullptr;
    kiv::test::each_failing_allocation(
        [&] { c = atomarray_clone(a.x); },
        [&](uint64_t n) {
            // No clone at all is an accepted outcome of a failed allocation. If there is one it
            // must be complete, and it is freed here because the next run assigns c again.
            if (!c) return;
            EXPECT_EQ(show(c), "obj 5 obj null") << "allocation " << n;
            EXPECT_EQ(ids(c->atoms), "101 102") << "allocation " << n;
            freeobject(c);
        },
        kiv::test::fail_mode::only_nth);

    long count = 0;
    atom *out = nullptr;
    kiv_err r = KIV_ERR_NONE;
    kiv::test::each_failing_allocation(
        [&] {
            // Both are cleared before each run, so that a result of the run before cannot pass for
            // one of this run.
            count = 0;
            out = nullptr;
            r = cloneatoms(a.x->count, a.x->atoms, &count, &out);
        },
        [&](uint64_t n) {
            if (r != KIV_ERR_NONE) {
                EXPECT_EQ(out, nullptr) << "allocation " << n;
                EXPECT_EQ(count, 0) << "allocation " << n;
                return;
            }
            ASSERT_EQ(count, 4) << "allocation " << n;
            EXPECT_EQ(ids(out), "101 102") << "allocation " << n;
            EXPECT_EQ(out[3].value.o, plain) << "allocation " << n;  // no clone: the object itself
            // The source atoms go along because the last entry is the source's own object, not a
            // clone. It still belongs to the array a, which frees it at the end, so only the
            // clones may go here.
            kiv::free_clones(out, a.x->atoms, count);
            sysmem_freeptr(out);
        },
        kiv::test::fail_mode::only_nth);
}

// Only freeing an owning array frees its objects; clearing and chucking never do.
TEST(Atomarray, OwnedObjectsAreFreedWithTheArray) {
    Thing *kept = make_thing(false, 1), *chucked = make_thing(false, 2), *owned = make_thing(false, 3);
    // Held by a plain pointer, not the wrapper, because freeing it is the step under test.
    atomarray *x = atomarray_new(0, nullptr);
    atomarray_flags(x, ATOMARRAY_FLAG_FREECHILDREN);
    atom list[] = {O(kept), O(chucked)};
    atomarray_setatoms(x, 2, list);
    atomarray_chuckindex(x, 1);
    atomarray_clear(x);
    EXPECT_TRUE(kiv::object_is_valid(kept));
    EXPECT_TRUE(kiv::object_is_valid(chucked));
    // The null object checks that an owning array passes over empty slots when it frees its
    // objects.
    atom last[] = {O(owned), O(nullptr)};
    atomarray_setatoms(x, 2, last);
    freeobject(x);
    EXPECT_FALSE(kiv::object_is_valid(owned));
    Array unowned({O(kept)});
    freeobject(unowned.x);
    // Keeps the wrapper's destructor from freeing the array a second time.
    unowned.x = nullptr;
    EXPECT_TRUE(kiv::object_is_valid(kept));
    // No array freed these two, so the test must. The third object went with its array and must
    // not be freed again.
    freeobject(kept);
    freeobject(chucked);
}

TEST(Atomarray, MessagesOfTheClass) {
    atom list[] = {L(4), L(5)};
    auto *x = static_cast<atomarray *>(object_new(gensym("nobox"), gensym("atomarray"), 2, list));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(reinterpret_cast<long>(object_method(x, gensym("getsize"))), 2);
    atom three[] = {L(1), L(2), L(3)};
    EXPECT_EQ(object_setvalueof(x, 3, three), 0);
    long count = 0;
    atom *atoms = nullptr;
    EXPECT_EQ(object_getvalueof(x, &count, &atoms), 0);
    EXPECT_EQ(count, 3);
    EXPECT_NE(atoms, x->atoms);
    sysmem_freeptr(atoms);
    atom one = L(9);
    // Appending gives 1 2 3 9, and removing index 0 then leaves 2 3 9.
    object_method(x, gensym("append"), &one);
    object_method(x, gensym("chuckindex"), 0);
    EXPECT_EQ(show(x), "2 3 9");
    auto *dup = static_cast<atomarray *>(object_method(x, gensym("object_clone")));
    EXPECT_EQ(show(dup), "2 3 9");
    freeobject(dup);
    // The JSON messages refuse missing arguments.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(x, gensym("serializeblob"), nullptr)), -1);
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(x, gensym("deserializeblob"), nullptr, nullptr)), -1);
    freeobject(x);
}

}  // namespace
