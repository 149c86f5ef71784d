// Tests of atoms: accessors and conversions, argument helpers, type tests,
// allocation helpers, equality, cloning, argument substitution and the
// conversion of incoming symbols.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "kernel/atom_internal.h"
#include "kernel/kernel.h"
#include "kernel/post.h"
#include "kiv/kiv.h"
#include "support/atoms.h"
#include "os/os.h"
#include "support/support.h"

namespace {

using namespace kiv::test;

using kiv::test::drain_posts;


// ---- Small classes for the tests ----

// A stand-in for the text object class: an object with a text, named "string".
struct FakeString {
    // The header comes first, so a pointer to the object is also a pointer to its header.
    object_header h;
    // The object owns this text: new_fakestring makes it with strdup and fakestring_free releases
    // it.
    char *text;
};
// One layout serves the plain and clonable classes and also the "atomarray" and "dictionary"
// classes of the type tests, where just the class name matters.
struct Thing {
    object_header h;
    // Lets a test tell a clone from its source, since thing_clone stores the source's value plus
    // one.
    long value;
};

// Fills the constructor argument of class_new. The tests make their objects directly with
// object_alloc.
void *ctor_none() { return nullptr; }
// Message functions are stored as the generic method type and called back with their own signature.
template <typename F>
method as_method(F *fn) {
    // A function pointer may be cast to another function type and back, but it must be called with
    // its real signature. The step through void (*)() keeps compilers from warning about
    // mismatched function types.
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(fn));
}
// Releases just the strdup'ed text. The object's own memory is not touched here, so a second free
// of x does not belong in this function.
void fakestring_free(FakeString *x) { std::free(x->text); }
// The clone method of the test class. Eight pointer arguments follow the object and are ignored;
// they belong to the signature under which the stored method is called, so they can't simply be
// dropped. The value goes up by one, so 41 becomes 42, which proves that this method ran and that
// the bytes were not merely copied.
void *thing_clone(Thing *x, void *, void *, void *, void *, void *, void *, void *, void *) {
    // The class is taken from the source object, so the copy belongs to the same class.
    auto *c = static_cast<Thing *>(object_alloc(object_class(x)));
    if (c) c->value = x->value + 1;
    return c;
}

// Makes a class without registering it; callers that need it under a name space do that
// themselves. The size must be that of the whole struct, header included.
class_record *make_class(const char *name, method freefun, long size) {
    return class_new(name, as_method(ctor_none), freefun, size, nullptr, 0);
}

// The class is built on the first call and then shared by the tests of this process, because a
// function-local static is initialized once. Its name is what makes atomisstring accept the
// instances.
class_record *string_class() {
    static class_record *c =
        make_class("string", as_method(fakestring_free), sizeof(FakeString));
    return c;
}
class_record *clonable_class() {
    static class_record *c = [] {
        class_record *k = make_class("atomtest_clonable", nullptr, sizeof(Thing));
        // This method is the one difference from plain_class that matters: cloneatoms can copy
        // objects of this class through it.
        class_addmethod(k, as_method(thing_clone), "object_clone", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}
// Has the same layout as the clonable class but no "object_clone" method, so cloneatoms has to
// leave its objects as they are.
class_record *plain_class() {
    static class_record *c = [] {
        class_record *k = make_class("atomtest_plain", nullptr, sizeof(Thing));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Copies the text, so the caller's buffer need not outlive the object. The result is null if the
// object can't be allocated.
void *new_fakestring(const char *text) {
    auto *x = static_cast<FakeString *>(object_alloc(string_class()));
    if (x) x->text = strdup(text);
    return x;
}

// Installs the stand-in text object class behind the atom hooks for one test.
class AtomWithStrings : public ::testing::Test {
protected:
    void SetUp() override {
        // The hooks are global state, so the old ones must be saved before they are overwritten
        // below.
        saved_ = kiv::string_hooks;
        // The cast is unchecked: this hook may be given nothing but objects laid out as
        // FakeString. A lambda without captures converts to a plain function pointer.
        kiv::string_hooks.text_of = [](void *o) -> const char * { return static_cast<FakeString *>(o)->text; };
        kiv::string_hooks.new_string = new_fakestring;
        // Messages left by earlier tests are thrown away, so a test that counts posts sees just
        // its own.
        drain_posts();
    }
    void TearDown() override { kiv::string_hooks = saved_; }
    kiv::StringHooks saved_{};
};

// ---- Accessors and conversions ----

TEST(AtomAccess, SettersAndGettersTolerateNull) {
    EXPECT_EQ(atom_setlong(nullptr, 1), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(atom_setfloat(nullptr, 1.0), KIV_ERR_INVALID_PTR);
    // The same through the exported functions (the header's are inline).
    kiv_err (*volatile exported_setlong)(atom *, int64_t) = &atom_setlong;
    // The pointer is volatile, so the compiler has to load it for the call and can't replace the
    // call with the inline body it knows.
    kiv_err (*volatile exported_setfloat)(atom *, double) = &atom_setfloat;
    int64_t (*volatile exported_getlong)(const atom *) = &atom_getlong;
    double (*volatile exported_getfloat)(const atom *) = &atom_getfloat;
    EXPECT_EQ(exported_setlong(nullptr, 1), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(exported_setfloat(nullptr, 1.0), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(exported_getlong(nullptr), 0);
    EXPECT_EQ(exported_getfloat(nullptr), 0.0);
    atom set;
    EXPECT_EQ(exported_setlong(&set, -5), KIV_ERR_NONE);
    EXPECT_EQ(set.tag, atomtype_long);
    EXPECT_EQ(atom_getlong(&set), -5);
    // The same atom held a long just before, so this also shows that a setter replaces the tag
    // along with the value.
    EXPECT_EQ(atom_setfloat(&set, 2.5), KIV_ERR_NONE);
    EXPECT_EQ(set.tag, atomtype_float);
    EXPECT_EQ(exported_getfloat(&set), 2.5);
    EXPECT_EQ(atom_setsym(nullptr, gensym("a")), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(atom_setobj(nullptr, nullptr), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(atom_getlong(nullptr), 0);
    EXPECT_EQ(atom_getfloat(nullptr), 0.0);
    // gensym gives one symbol per text, so comparing pointers compares texts. A null atom yields
    // the empty symbol, not a null pointer, and callers can read its name without a check.
    EXPECT_EQ(atom_getsym(nullptr), gensym(""));
    EXPECT_EQ(atom_getobj(nullptr), nullptr);
    EXPECT_EQ(atom_gettype(nullptr), 0);
    EXPECT_EQ(atom_getcharfix(nullptr), 0);

    atom a;
    // The atom's own address serves as a pointer to something that is no kernel object. It is
    // stored and returned unchanged, and atom_getsym must still cope with it.
    EXPECT_EQ(atom_setobj(&a, &a), 0);
    EXPECT_EQ(atom_gettype(&a), atomtype_obj);
    EXPECT_EQ(atom_getobj(&a), &a);
    EXPECT_EQ(atom_getsym(&a), gensym(""));  // an object that is no text object
    EXPECT_EQ(atom_setsym(&a, gensym("name")), 0);
    EXPECT_EQ(atom_getsym(&a), gensym("name"));
    // The getter goes by the tag: once the atom holds a symbol, its value is not handed out as an
    // object pointer.
    EXPECT_EQ(atom_getobj(&a), nullptr);
}

TEST(AtomAccess, NumericConversions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Reading a float as a long truncates toward zero in 32 bits: 3.99 gives 3, -3.99 gives -3,
    // and NaN or values out of range give INT32_MIN. A stored long keeps its 64 bits. A symbol is
    // read as the number at its start, so "12abc" gives 12, and one without a number gives 0 with
    // a warning. Objects and special atoms give 0 silently.
    struct Case {
        const char *what;
        atom a;
        int64_t as_long;
        double as_float;
        int warnings;  // bad-number warnings from the two reads together
    } cases[] = {
        {"long", L(7), 7, 7.0, 0},
        {"64-bit long", L(4294967296LL), 4294967296LL, 4294967296.0, 0},
        {"float 3.99", F(3.99), 3, 3.99, 0},
        {"float -3.99", F(-3.99), -3, -3.99, 0},
        {"float 5e9 leaves 32 bits", F(5e9), INT32_MIN, 5e9, 0},
        {"float -5e9", F(-5e9), INT32_MIN, -5e9, 0},
        {"float NaN", F(nan), INT32_MIN, nan, 0},
        {"float just inside 32 bits", F(2147483647.9), 2147483647, 2147483647.9, 0},
        {"symbol 12abc", S("12abc"), 12, 12.0, 0},
        {"symbol 3.7", S("3.7"), 3, static_cast<double>(3.7f), 0},
        {"symbol -42", S("-42"), -42, -42.0, 0},
        {"symbol 0.1 has float precision", S("0.1"), 0, static_cast<double>(0.1f), 0},
        {"symbol abc", S("abc"), 0, 0.0, 2},
        {"empty symbol", S(""), 0, 0.0, 2},
        {"object", O(nullptr), 0, 0.0, 0},
        {"semicolon", T(atomtype_semi), 0, 0.0, 0},
        {"dollar", T(atomtype_dollar, 3), 0, 0.0, 0},
    };
    // Starts from an empty list, so that the counts below cover this table alone.
    drain_posts();
    // The getters are inline for callers; a pointer to one is the exported function.
    int64_t (*volatile exported_getlong)(const atom *) = &atom_getlong;
    double (*volatile exported_getfloat)(const atom *) = &atom_getfloat;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(atom_getlong(&c.a), c.as_long);
        EXPECT_EQ(exported_getlong(&c.a), c.as_long);
        for (double f : {atom_getfloat(&c.a), exported_getfloat(&c.a)}) {
            // NaN is unequal to itself, so it needs its own check.
            if (std::isnan(c.as_float))
                EXPECT_TRUE(std::isnan(f));
            else
                EXPECT_EQ(f, c.as_float);
        }
        auto posts = drain_posts();
        // Each case is read through both the inline and the exported getters, which doubles the
        // count: "abc" has 2 warnings in the table and must produce 4 posts.
        ASSERT_EQ(static_cast<int>(posts.size()), 2 * c.warnings);
        for (const auto &p : posts) {
            EXPECT_EQ(p.kind, POSTKIND_WARNING);
            EXPECT_EQ(p.text, std::string(atom_getsym(&c.a)->name) + ": bad number");
        }
    }
    atom tenth = S("0.1");
    // The symbol is parsed as a 32-bit float and then widened, which gives about 0.1000000015.
    EXPECT_NE(atom_getfloat(&tenth), 0.1);  // not the double 0.1
}

TEST(AtomAccess, CharFix) {
    // Floats are scaled by 255 and truncated, so 0.5 gives 127.5 and then 127. Longs are not
    // scaled. Both are limited to 0..255, so 300 gives 255 and -5 gives 0. NaN gives 0, and so
    // does a symbol, even one like "12" that reads as a number elsewhere.
    struct Case {
        atom a;
        long expected;
    } cases[] = {
        {F(0.5), 127}, {F(-1.0), 0},   {L(300), 255}, {L(-5), 0},      {L(128), 128},
        {F(1.0), 255}, {F(1e10), 255}, {F(-1e10), 0}, {F(std::nan("")), 0}, {S("12"), 0},
    };
    for (const auto &c : cases) EXPECT_EQ(atom_getcharfix(&c.a), c.expected) << atom_string(&c.a);
}

TEST(AtomAccess, ArgumentHelpers) {
    atom argv[] = {L(5), F(0.1), S("x")};
    int64_t l = -1;
    float f = -1;
    double d = -1;
    symbol *s = nullptr;
    EXPECT_EQ(atom_arg_getlong(&l, 0, 3, argv), 0);
    EXPECT_EQ(l, 5);
    EXPECT_EQ(atom_arg_getfloat(&f, 1, 3, argv), 0);
    // The float helper rounds to 32 bits, while the double helper below returns the stored 0.1
    // exactly.
    EXPECT_EQ(f, 0.1f);
    EXPECT_EQ(atom_arg_getdouble(&d, 1, 3, argv), 0);
    EXPECT_EQ(d, 0.1);
    EXPECT_EQ(atom_arg_getsym(&s, 2, 3, argv), 0);
    EXPECT_EQ(s, gensym("x"));

    // Out of range, no atoms or no destination: -1, destination untouched.
    struct Bad {
        // The cases are a negative index, an index one past the end, a count of 0 although the
        // array exists, and a null array with a count of 3.
        long idx, argc;
        const atom *argv;
    } bad[] = {{-1, 3, argv}, {3, 3, argv}, {0, 0, argv}, {0, 3, nullptr}};
    for (const auto &b : bad) {
        // The destinations get a known value again in each round, so a write in an earlier round
        // can't hide or fake one in this round.
        l = 99;
        EXPECT_EQ(atom_arg_getlong(&l, b.idx, b.argc, b.argv), -1);
        EXPECT_EQ(l, 99);
        f = 9.f;
        EXPECT_EQ(atom_arg_getfloat(&f, b.idx, b.argc, b.argv), -1);
        EXPECT_EQ(f, 9.f);
        s = gensym("keep");
        EXPECT_EQ(atom_arg_getsym(&s, b.idx, b.argc, b.argv), -1);
        EXPECT_EQ(s, gensym("keep"));
    }
    EXPECT_EQ(atom_arg_getlong(nullptr, 0, 3, argv), -1);
    EXPECT_EQ(atom_arg_getdouble(nullptr, 0, 3, argv), -1);
}

// ---- Type tests and text objects ----

TEST_F(AtomWithStrings, TypeTestsAskTheClassName) {
    void *str = new_fakestring("hello");
    void *plain = object_alloc(plain_class());
    // These two classes share the layout of Thing and have no special methods, so the answers
    // below can come from nothing but their names.
    void *arr = object_alloc(make_class("atomarray", nullptr, sizeof(Thing)));
    void *dict = object_alloc(make_class("dictionary", nullptr, sizeof(Thing)));
    ASSERT_TRUE(str && plain && arr && dict);
    // Zeroed stack memory that object_alloc never produced. The type tests must answer 0 for it.
    long not_an_object[8] = {};

    struct Case {
        atom a;
        long isstring, isarray, isdict;
    } cases[] = {
        {O(str), 1, 0, 0},          {O(arr), 0, 1, 0},    {O(dict), 0, 0, 1},
        {O(plain), 0, 0, 0},        {O(nullptr), 0, 0, 0}, {O(not_an_object), 0, 0, 0},
        {S("string"), 0, 0, 0},     {L(1), 0, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(atomisstring(&c.a), c.isstring);
        EXPECT_EQ(atomisatomarray(&c.a), c.isarray);
        EXPECT_EQ(atomisdictionary(&c.a), c.isdict);
    }
    EXPECT_EQ(atomisstring(nullptr), 0);

    atom a = O(str);
    EXPECT_EQ(atom_getsym(&a), gensym("hello"));
    // The atom still holds the old address afterwards, so the two calls below must recognize a
    // dead object before they use it.
    freeobject(str);
    EXPECT_EQ(atomisstring(&a), 0);  // a freed object is no longer a text object
    EXPECT_EQ(atom_getsym(&a), gensym(""));
    freeobject(plain);
    freeobject(arr);
    freeobject(dict);
}

// A plain TEST without the fixture, so the hooks are not replaced. The class name alone still
// makes the object a string.
TEST(AtomAccess, TextObjectsNeedTheStringHooks) {
    // With the default hooks no object yields a text.
    void *str = object_alloc(string_class());
    ASSERT_NE(str, nullptr);
    atom a = O(str);
    EXPECT_EQ(atomisstring(&a), 1);
    EXPECT_EQ(atom_getsym(&a), gensym(""));
    atom b = O(str);
    // "No text" means nothing to substitute: the result is 0 and the atom keeps its object.
    EXPECT_EQ(atom_replacearg(&b, 0, nullptr, '#', 1, 0), 0);
    EXPECT_EQ(b.value.o, str);
    freeobject(str);
}

// ---- Allocation helpers ----

TEST(AtomAlloc, AtomAlloc) {
    atom local[2];
    // The count and the pointer are both input and output. A nonzero count with an array offers
    // the caller's storage, and the call then uses it and clears the flag.
    long count = 2;
    atom *argv = local;
    // The value 9 is neither of the two results, so a flag that was never written would show up.
    char flag = 9;
    EXPECT_EQ(atom_alloc(&count, &argv, &flag), 0);
    EXPECT_EQ(argv, local);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(flag, 0);

    // The second round passes a valid array with a count of 0. The count decides, so the array is
    // ignored and a new block replaces it.
    for (atom *start : {static_cast<atom *>(nullptr), local}) {  // no count: the callee allocates
        count = 0;
        argv = start;
        flag = 9;
        EXPECT_EQ(atom_alloc(&count, &argv, &flag), 0);
        ASSERT_NE(argv, nullptr);
        EXPECT_NE(argv, local);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(argv[0].tag, atomtype_nothing);
        // A flag of 1 means that the caller owns the block and has to release it with
        // sysmem_freeptr.
        sysmem_freeptr(argv);
    }
    count = 0;
    argv = nullptr;
    EXPECT_EQ(atom_alloc(&count, &argv, nullptr), 0);  // the flag is optional
    sysmem_freeptr(argv);
    EXPECT_EQ(atom_alloc(nullptr, &argv, nullptr), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(atom_alloc(&count, nullptr, nullptr), KIV_ERR_INVALID_PTR);
}

TEST(AtomAlloc, AtomAllocArray) {
    atom local[4];
    long count = 4;
    atom *argv = local;
    char flag = 9;
    EXPECT_EQ(atom_alloc_array(3, &count, &argv, &flag), 0);
    EXPECT_EQ(argv, local);
    // The count comes back as the number requested, 3, not as the capacity of 4.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(flag, 0);

    count = 2;  // the caller's array is too small: refused, count unchanged
    EXPECT_EQ(atom_alloc_array(3, &count, &argv, &flag), -1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(argv, local);

    count = 0;
    argv = nullptr;
    EXPECT_EQ(atom_alloc_array(5, &count, &argv, &flag), 0);
    ASSERT_NE(argv, nullptr);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(flag, 1);
    // The block may be larger than requested, so this is a lower bound.
    EXPECT_GE(sysmem_ptrsize(argv), 5 * sizeof(atom));
    for (int i = 0; i < 5; i++) EXPECT_EQ(argv[i].tag, atomtype_nothing);
    sysmem_freeptr(argv);

    count = 0;
    argv = nullptr;
    EXPECT_EQ(atom_alloc_array(LONG_MAX, &count, &argv, &flag), KIV_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(count, 0);
    // The flag was 1 after the allocation above, so 0 shows that a failed call clears it and
    // leaves the caller nothing to free.
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(argv, nullptr);
}

TEST(AtomAlloc, DynamicLists) {
    atom local[8] = {};
    // The local array is used while the needed count fits its 8 places, which includes 0, negative
    // counts and exactly 8. A count of 9 goes to the heap.
    EXPECT_EQ(atom_dynamic_start(local, 8, 0), local);
    EXPECT_EQ(atom_dynamic_start(local, 8, -3), local);
    EXPECT_EQ(atom_dynamic_start(local, 8, 8), local);
    atom *big = atom_dynamic_start(local, 8, 9);
    ASSERT_NE(big, nullptr);
    EXPECT_NE(big, local);
    EXPECT_TRUE(kiv::block_is_live(big));
    big[8] = L(1);  // room for the needed count
    // The end call compares the two pointers to decide whether to free, so it must get the same
    // local array that the start call got.
    atom_dynamic_end(local, big);
    EXPECT_FALSE(kiv::block_is_live(big));
    // Emptied first, so that any message from the two harmless calls below would be noticed.
    drain_posts();
    atom_dynamic_end(local, local);  // the local array is never freed
    atom_dynamic_end(local, nullptr);
    EXPECT_TRUE(drain_posts().empty());
    // A list that can't be allocated gives null and not the local array, so callers must check the
    // result.
    EXPECT_EQ(atom_dynamic_start(local, 8, LONG_MAX), nullptr);
}

TEST(AtomAlloc, CopyOut) {
    atom src[] = {L(1), F(2.5), S("c")};
    atom dst[5] = {};

    long count = 2;  // the caller's array holds fewer than the source
    atom *out = dst;
    // Copying 2 of 3 atoms counts as success. A caller notices the cut only by comparing the
    // returned count with the source's.
    EXPECT_EQ(atoms_copyout(3, src, &count, &out), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out, dst);
    EXPECT_EQ(atom_getlong(&dst[0]), 1);
    EXPECT_EQ(atom_getfloat(&dst[1]), 2.5);
    // dst started out zeroed, so an unchanged third atom shows that nothing was written past the
    // caller's count.
    EXPECT_EQ(dst[2].tag, atomtype_nothing);

    count = 5;  // room for all
    EXPECT_EQ(atoms_copyout(3, src, &count, &out), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(atom_getsym(&dst[2]), gensym("c"));

    count = 0;
    out = nullptr;
    EXPECT_EQ(atoms_copyout(3, src, &count, &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(count, 3);
    // atom_isequal is usable here because the source holds a long, a float and a symbol; it never
    // finds object atoms equal.
    for (int i = 0; i < 3; i++) EXPECT_EQ(atom_isequal(&out[i], &src[i]), 1);
    sysmem_freeptr(out);

    count = 0;  // an empty list still gives a block the caller may free
    out = nullptr;
    EXPECT_EQ(atoms_copyout(0, src, &count, &out), 0);
    EXPECT_EQ(count, 0);
    EXPECT_NE(out, nullptr);
    sysmem_freeptr(out);

    EXPECT_EQ(atoms_copyout(3, src, &count, nullptr), -1);
    EXPECT_EQ(atoms_copyout(3, src, nullptr, &out), -1);
    count = 0;
    out = nullptr;
    EXPECT_EQ(atoms_copyout(LONG_MAX, src, &count, &out), -1);  // cannot be allocated
    EXPECT_EQ(count, 0);
}

// Objects with an "object_clone" method are copied, others are shared between both lists, and
// atoms that hold no object are copied by value.
TEST(AtomAlloc, CloneAtomsClonesObjects) {
    auto *clonable = static_cast<Thing *>(object_alloc(clonable_class()));
    void *plain = object_alloc(plain_class());
    ASSERT_TRUE(clonable && plain);
    clonable->value = 41;
    atom src[] = {L(1), O(clonable), O(plain), O(nullptr), S("a")};

    // The log line is checked further down just when console posting is enabled.
    bool logging = kiv::cpost_enabled();
    // Capture has to be on before cloneatoms runs, and the text is taken before capture is
    // switched off again.
    kiv::os::debug_capture(true);
    long count = 0;
    atom *out = nullptr;
    EXPECT_EQ(cloneatoms(5, src, &count, &out), 0);
    std::string captured = kiv::os::debug_take_captured();
    kiv::os::debug_capture(false);

    ASSERT_EQ(count, 5);
    auto *copy = static_cast<Thing *>(atom_getobj(&out[1]));
    EXPECT_NE(copy, clonable);
    ASSERT_TRUE(kiv::object_is_valid(copy));
    EXPECT_EQ(copy->value, 42);
    EXPECT_EQ(atom_getobj(&out[2]), plain);  // not clonable: the same object stays
    EXPECT_EQ(atom_getobj(&out[3]), nullptr);
    EXPECT_EQ(atom_getlong(&out[0]), 1);
    EXPECT_EQ(atom_getsym(&out[4]), gensym("a"));
    if (logging) {
        EXPECT_NE(captured.find("cloneatoms: non-clonable object; class is atomtest_plain"), std::string::npos)
            << captured;
        // A line with no class name would mean that the null object had been reported as well. It
        // must be passed over silently.
        EXPECT_EQ(captured.find("cloneatoms: non-clonable object; class is \n"), std::string::npos);
    }
    // Freeing the array doesn't free the objects in it, so the clone is released separately. plain
    // appears in both lists but is one object and is freed once, below.
    freeobject(copy);
    sysmem_freeptr(out);

    EXPECT_EQ(cloneatoms(5, src, nullptr, &out), -1);
    EXPECT_EQ(cloneatoms(5, src, &count, nullptr), -1);
    freeobject(clonable);
    freeobject(plain);
}

// ---- Equality ----

TEST(AtomEquality, Rules) {
    // Just its address is used, as the same pointer on both sides.
    int object;
    // Between a long and a float, the truncated float must match and the fraction must be tiny:
    // 3.0005 equals 3, but 3.002 does not. Two longs compare fully, so 4294967296 differs from 0
    // although its low 32 bits are zero. Symbols and numbers never match, "3" and 3 included.
    // Objects, semicolons and dollar atoms are unequal even to themselves.
    struct Case {
        atom a, b;
        long equal;
    } cases[] = {
        {L(3), F(3.0005), 1},
        {L(3), F(3.002), 0},
        {F(3.0005), L(3), 1},
        {L(-3), F(-3.0005), 1},
        {L(3), F(2.9995), 0},  // truncates to 2
        {L(3), L(3), 1},
        {L(3), L(4), 0},
        {L(4294967296LL), L(0), 0},  // longs compare in 64 bits
        {L(INT32_MIN), F(5e9), 1},   // the float side is truncated to 32 bits
        {F(2.5), F(2.5), 1},
        {F(std::nan("")), F(std::nan("")), 0},
        {S("a"), S("a"), 1},
        {S("a"), S("b"), 0},
        {S("3"), L(3), 0},
        {L(3), S("3"), 0},
        {O(&object), O(&object), 0},
        {T(atomtype_semi), T(atomtype_semi), 0},
        {T(atomtype_dollar, 1), T(atomtype_dollar, 1), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(atom_isequal(&c.a, &c.b), c.equal) << atom_string(&c.a) << " vs " << atom_valuestring(c.b.tag, &c.b.value);
    atom a = L(1);
    EXPECT_EQ(atom_isequal(&a, nullptr), 0);
    EXPECT_EQ(atom_isequal(nullptr, &a), 0);
}

// ---- Argument substitution ----

TEST(AtomReplaceArg, SymbolsAndDollarAtoms) {
    atom argv[] = {S("zero"), L(5), F(2.5), L(4294967296LL)};
    // A reference is the marker followed by a number at the start of the text. If it is the whole
    // text, the atom becomes a copy of the argument, type included: "#1" gives the long 5. If more
    // text follows, the argument's display text is spliced in and the result is a symbol: "#1-x"
    // gives "5-x".
    struct Case {
        const char *what;
        atom a;
        // The count limits which arguments exist. With 2, "#3" is missing even though argv holds
        // four atoms.
        long argc;
        char marker;
        // Decides what a missing argument becomes: with 0 it is the long 0, or "0" inside a longer
        // text; with 1 the reference stays, written with "#" even when the marker was "$".
        long placeholder;
        // The result is 1 for a recognized reference, even where the placeholder leaves the text
        // as it was, and 0 for anything else.
        long result;
        atom expected;
    } cases[] = {
        {"#3 beyond two arguments", S("#3"), 2, '#', 0, 1, L(0)},
        {"#3 with placeholder", S("#3"), 2, '#', 1, 1, S("#3")},
        {"#1-x", S("#1-x"), 2, '#', 0, 1, S("5-x")},
        {"#1 copies the argument", S("#1"), 3, '#', 0, 1, L(5)},
        {"#2 copies a float", S("#2"), 3, '#', 0, 1, F(2.5)},
        {"#0 is argument 0", S("#0"), 3, '#', 0, 1, S("zero")},
        {"#2x uses the display text", S("#2x"), 3, '#', 0, 1, S("2.50x")},
        {"#3-y with a 64-bit long", S("#3-y"), 4, '#', 0, 1, S("4294967296-y")},
        {"#5-x missing", S("#5-x"), 2, '#', 0, 1, S("0-x")},
        {"#5-x missing, placeholder", S("#5-x"), 2, '#', 1, 1, S("#5-x")},
        {"$1 symbol with marker $", S("$1"), 2, '$', 0, 1, L(5)},
        {"#a is no reference", S("#a"), 2, '#', 0, 0, S("#a")},
        {"x#1 is no reference", S("x#1"), 2, '#', 0, 0, S("x#1")},
        {"# alone", S("#"), 2, '#', 0, 0, S("#")},
        {"other marker", S("#1"), 2, '$', 0, 0, S("#1")},
        {"a long", L(7), 2, '#', 0, 0, L(7)},
        {"dollar atom", T(atomtype_dollar, 1), 2, '$', 0, 1, L(5)},
        {"dollar atom missing", T(atomtype_dollar, 5), 2, '$', 0, 1, L(0)},
        {"dollar atom placeholder", T(atomtype_dollar, 5), 2, '$', 1, 1, S("#5")},
        {"dollar atom, marker #", T(atomtype_dollar, 1), 2, '#', 0, 0, T(atomtype_dollar, 1)},
        {"dollar-symbol", DS("1-abc"), 2, '$', 0, 1, S("5-abc")},
        {"dollar-symbol missing", DS("7-abc"), 2, '$', 1, 1, S("#7-abc")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The call changes the atom in place, so it works on a copy of the table entry.
        atom a = c.a;
        EXPECT_EQ(atom_replacearg(&a, c.argc, argv, c.marker, c.placeholder, 0), c.result);
        EXPECT_EQ(a.tag, c.expected.tag);
        EXPECT_EQ(a.value.l, c.expected.value.l);  // same symbol, same bits
    }
    // No arguments at all.
    atom a = S("#0");
    // A null array counts as having no arguments whatever the count says, so "#0" becomes 0.
    EXPECT_EQ(atom_replacearg(&a, 3, nullptr, '#', 0, 0), 1);
    EXPECT_EQ(atom_getlong(&a), 0);
    EXPECT_EQ(atom_replacearg(nullptr, 3, argv, '#', 0, 0), 0);
}

TEST_F(AtomWithStrings, ReplaceArgInTextObjects) {
    atom argv[] = {S("zero"), L(5)};

    // More characters: a new text object; the old one is freed unless kept.
    for (long keep : {0L, 1L}) {
        // A fresh object is needed for each round, because the round without keep destroys it.
        void *old = new_fakestring("#1-x");
        atom a = O(old);
        EXPECT_EQ(atom_replacearg(&a, 2, argv, '#', 0, keep), 1);
        ASSERT_EQ(atomisstring(&a), 1);
        EXPECT_NE(a.value.o, old);
        EXPECT_STREQ(static_cast<FakeString *>(a.value.o)->text, "5-x");
        // With keep set to 1 the old object survives and belongs to the test, which frees it
        // below.
        EXPECT_EQ(kiv::object_is_valid(old), keep == 1);
        freeobject(a.value.o);
        if (keep) freeobject(old);
    }

    // Two characters: the atom becomes the argument.
    void *old = new_fakestring("#1");
    atom a = O(old);
    EXPECT_EQ(atom_replacearg(&a, 2, argv, '#', 0, 0), 1);
    EXPECT_EQ(atom_getlong(&a), 5);
    // The atom no longer refers to the object, and keep is 0, so the call itself has freed it.
    EXPECT_FALSE(kiv::object_is_valid(old));

    // An argument that is the text object itself is not freed under the atom.
    void *self = new_fakestring("#0");
    // The replacement and the object about to be replaced are the same here. Freeing the old one
    // without comparing them would leave the atom with a dead pointer.
    atom args[] = {O(self)};
    a = O(self);
    EXPECT_EQ(atom_replacearg(&a, 1, args, '#', 0, 0), 1);
    EXPECT_EQ(a.value.o, self);
    EXPECT_TRUE(kiv::object_is_valid(self));
    freeobject(self);

    // A text object that is no reference is left alone.
    void *plain = new_fakestring("hello");
    a = O(plain);
    EXPECT_EQ(atom_replacearg(&a, 2, argv, '#', 0, 0), 0);
    EXPECT_EQ(a.value.o, plain);
    EXPECT_TRUE(kiv::object_is_valid(plain));
    freeobject(plain);
}

// ---- Incoming symbols ----

TEST(AtomIncoming, ParseDollar) {
    // "$" and one digit from 1 to 9 become a dollar atom with that number. A digit followed by
    // text becomes a dollar-symbol without the "$", so "$1-abc" gives "1-abc". Escaping
    // backslashes are removed, also where the result stays a symbol, as in "$\x". "$10" turns into
    // the dollar-symbol "10", while "$12" keeps its text as an ordinary symbol.
    struct Case {
        const char *text;
        atom expected;
    } cases[] = {
        {"$1", T(atomtype_dollar, 1)},
        {"$9", T(atomtype_dollar, 9)},
        {"$1-abc", DS("1-abc")},
        {"$10", DS("10")},
        {"$1\\;x", DS("1;x")},
        {"$0", S("$0")},
        {"$12", S("$12")},
        {"$x", S("$x")},
        {"$", S("$")},
        {"$\\x", S("$x")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The atom starts as the plain symbol for the text, so the cases that are no reference
        // also show what is left in it.
        atom a = S(c.text);
        atom_parsedollar(c.text, &a);
        EXPECT_EQ(a.tag, c.expected.tag);
        EXPECT_EQ(a.value.l, c.expected.value.l);
    }
    atom a = S("plain");
    atom_parsedollar("plain", &a);  // not a "$" text: nothing happens
    EXPECT_EQ(atom_getsym(&a), gensym("plain"));
    // A null text or a null atom must simply be ignored.
    atom_parsedollar(nullptr, &a);
    atom_parsedollar("$1", nullptr);
}

TEST(AtomIncoming, UnescapeSymbol) {
    // A backslash is dropped and the character after it is kept as it is, so an escaped backslash
    // leaves one. A lone backslash at the end disappears.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"a\\;b", "a;b"}, {"a\\\\b", "a\\b"}, {"ab\\", "ab"}, {"\\$1", "$1"},
        {"\\\"q\\\"", "\"q\""}, {"plain", "plain"}, {"", ""},
    };
    for (const auto &c : cases) {
        // Symbols are shared by everyone who uses the same text, so the result is checked as a
        // different symbol put in the caller's pointer.
        symbol *s = gensym(c.in);
        atom_unescapesym(&s);
        EXPECT_EQ(s, gensym(c.out)) << c.in;
    }
    symbol *none = nullptr;
    atom_unescapesym(&none);
    EXPECT_EQ(none, nullptr);
    atom_unescapesym(nullptr);
}

TEST(AtomIncoming, ConvertSymbols) {
    atom argv[] = {S(";"), S(",x"), S("$2"), S("a\\,b"), L(3), S("$1-q"), S("plain")};
    // The array is converted in place, atom by atom, and atoms that are no symbols pass through
    // unchanged, like the long 3.
    kiv::atoms_convertsymbols(7, argv);
    EXPECT_EQ(argv[0].tag, atomtype_semi);
    // The first character is enough: ",x" becomes a comma atom.
    EXPECT_EQ(argv[1].tag, atomtype_comma);
    EXPECT_EQ(argv[2].tag, atomtype_dollar);
    EXPECT_EQ(argv[2].value.l, 2);
    // The escaped comma is no separator. The backslash goes and the text stays one symbol.
    EXPECT_EQ(atom_getsym(&argv[3]), gensym("a,b"));
    EXPECT_EQ(atom_getlong(&argv[4]), 3);
    EXPECT_EQ(argv[5].tag, atomtype_dollsym);
    // The symbol is read straight from the value, since the tag is now that of a dollar-symbol and
    // not of an ordinary symbol.
    EXPECT_EQ(argv[5].value.s, gensym("1-q"));
    EXPECT_EQ(atom_getsym(&argv[6]), gensym("plain"));
}

}  // namespace
