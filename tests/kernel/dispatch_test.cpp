// Tests of message dispatch: conversion of atoms against argument types, the
// per-signature call paths, fallbacks ("anything", attributes), the typed,
// gimme and gimmeback forms, direct dispatch, and refusal of freed objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "support/atoms.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "support/support.h"

namespace {

using namespace kiv::test;

using kiv::as_method;
using kiv::test::drain_posts;
using kiv::test::has_post;

// What the last called method received.
struct Received {
    // Tests that make several calls reset between them, because the methods below add to this
    // count and would otherwise carry it over.
    int calls = 0;
    void *x = nullptr;
    // Integers and floats share one index, the argument's position: a method taking an integer
    // then a double fills i[0] and f[1] and leaves f[0] at zero. A value converted to the wrong
    // type or moved to another position therefore shows up.
    int64_t i[8] = {};
    double f[8] = {};
    // Holds the selector passed to the gimme forms, a symbol argument, or a tag saying which of
    // two methods ran. Symbols of the same name are one object, so tests compare the pointer with
    // gensym of the name.
    symbol *s = nullptr;
    long argc = 0;
    // Copies of the atoms, so they can still be inspected after the call without relying on the
    // argument array the dispatcher passed.
    std::vector<atom> atoms;
    void *p[8] = {};
};
// One record is shared by every test method in this namespace, since the dispatcher calls plain
// functions that have nowhere else to report. It describes the latest call only if it was reset
// before that call.
Received got;

// Assigning a fresh value also empties the atoms and the pointers, so a field that holds its
// initial value after a call was not written by the method.
void reset() { got = Received{}; }


void *m_long_float(void *x, int64_t a, double b) {
    got.calls++;
    got.x = x;
    got.i[0] = a;
    got.f[1] = b;
    return nullptr;
}
void *m_defaults(void *x, int64_t a, double b, symbol *c) {
    got.calls++;
    got.x = x;
    got.i[0] = a;
    got.f[1] = b;
    got.s = c;
    return nullptr;
}
// Answers twice its argument in the pointer result, so a caller can tell that the method's own
// result came back: 6 gives 12, 21 gives 42. It leaves s null, which separates it from the gimme
// methods when both answer one selector.
void *m_long(void *x, int64_t a) {
    got.calls++;
    got.x = x;
    got.i[0] = a;
    return reinterpret_cast<void *>(intptr_t(a * 2));
}
void *m_sym(void *x, symbol *s) {
    got.calls++;
    got.x = x;
    got.s = s;
    return nullptr;
}
void *m_obj(void *x, void *o) {
    got.calls++;
    got.x = x;
    got.p[0] = o;
    return nullptr;
}
// Records no arguments, because the test that sends it five floats expects the call to be refused
// and the count to stay at zero.
void *m_five_floats(void *, double, double, double, double, double) {
    got.calls++;
    return nullptr;
}
void *m_five_longs(void *x, int64_t a, int64_t b, int64_t c, int64_t d, int64_t e) {
    got.calls++;
    got.x = x;
    int64_t v[] = {a, b, c, d, e};
    for (int k = 0; k < 5; k++) got.i[k] = v[k];
    return nullptr;
}
// Works with no atoms too: with argc 0 the range is empty and the copy ends up empty. The selector
// is kept because one function serves many selectors in these tests.
void *m_gimme(void *x, symbol *s, long argc, atom *argv) {
    got.calls++;
    got.x = x;
    got.s = s;
    got.argc = argc;
    got.atoms.assign(argv, argv + argc);
    return nullptr;
}
// The returned long is the status and rv carries the answer. A leading integer is squared, so 6
// answers 36 with status 0; anything else answers -1 in both places. It writes rv without testing
// it, so it needs a valid pointer.
long m_gimmeback(void *x, symbol *s, long argc, atom *argv, atom *rv) {
    got.calls++;
    got.x = x;
    got.s = s;
    got.argc = argc;
    if (argc > 0 && argv[0].tag == atomtype_long) {
        atom_setlong(rv, argv[0].value.l * argv[0].value.l);
        return 0;
    }
    atom_setlong(rv, -1);
    return -1;
}
// Takes a pointer to a long instead of atoms, a signature that argument types cannot describe. It
// is registered as a cant method, and the tests expect no typed path to reach it.
void *m_cant(void *x, long *out) {
    got.calls++;
    got.x = x;
    if (out) *out = 7;
    return nullptr;
}
// Takes a receiver and eight pointers, the full width of direct dispatch. The fixed result 99
// shows that the method's answer is passed back, and a null answer shows that it did not run.
void *m_direct(void *x, void *a, void *b, void *c, void *d, void *e, void *f, void *g, void *h) {
    got.calls++;
    got.x = x;
    void *v[] = {a, b, c, d, e, f, g, h};
    for (int k = 0; k < 8; k++) got.p[k] = v[k];
    return reinterpret_cast<void *>(intptr_t(99));
}
// A constructor gets no receiver, so its first parameter is already the first message argument.
// The result is a made-up pointer, 0x1000 plus the value, which is compared but must not be used
// or freed as an object.
void *m_new_long(int64_t v) {
    got.calls++;
    got.i[0] = v;
    return reinterpret_cast<void *>(intptr_t(0x1000 + v));
}
// Fills the constructor argument of class_new for classes whose instances the tests make with
// object_alloc.
void *ignore_new() { return nullptr; }

// Builds the class on first use and hands out the same record afterwards. All tests in the fixture
// share it, so one that changes its flags must put them back before it ends.
class_record *dispatch_class() {
    static class_record *c = [] {
        // The instance size counts the object header, which must come first, plus 16 bytes of room
        // behind it.
        class_record *k = class_new("dispatchtest", as_method(&ignore_new), nullptr, long(sizeof(object_header)) + 16,
                                    nullptr, 0);
        // The variable list of argument types ends at the first 0, so the closing zero is part of
        // the call.
        class_addmethod(k, as_method(&m_long_float), "foo", atomtype_long, atomtype_float, 0);
        class_addmethod(k, as_method(&m_defaults), "defaults", atomtype_deflong, atomtype_deffloat,
                        atomtype_defsym, 0);
        class_addmethod(k, as_method(&m_long), "one", atomtype_long, 0);
        class_addmethod(k, as_method(&m_sym), "sym", atomtype_sym, 0);
        class_addmethod(k, as_method(&m_obj), "obj", atomtype_obj, 0);
        // The types are written as numbers here: 2 for a float and 1 for an integer, the same
        // digits that make up a signature code.
        class_addmethod(k, as_method(&m_five_floats), "fivefloats", 2, 2, 2, 2, 2, 0);
        class_addmethod(k, as_method(&m_five_longs), "fivelongs", 1, 1, 1, 1, 1, 0);
        class_addmethod(k, as_method(&m_gimme), "gim", atomtype_gimme, 0);
        class_addmethod(k, as_method(&m_gimmeback), "back", atomtype_gimmeback, 0);
        class_addmethod(k, as_method(&m_cant), "cantmethod", atomtype_cant, 0);
        // Registered as cant because eight raw pointers cannot be built from atoms. Direct
        // dispatch calls it all the same, since it passes pointers through without looking at
        // argument types.
        class_addmethod(k, as_method(&m_direct), "direct", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Gives each test a live object of the shared class, an empty record and an empty list of posts,
// so that a test can claim that nothing was posted.
class DispatchTest : public ::testing::Test {
protected:
    void *x = nullptr;
    void SetUp() override {
        kiv::test::clear_posts();
        reset();
        x = object_alloc(dispatch_class());
        // A fatal failure in SetUp keeps the test body from running, so the tests can use x
        // without checking it.
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override {
        // Tests may free x themselves. The null check and the validity check together keep such an
        // object from being freed twice.
        if (x && !object_isnogood(x)) object_free(x);
        kiv::test::clear_posts();
    }
};

TEST_F(DispatchTest, LongAndFloatConvertCrosswise) {
    // The atom types are the reverse of the parameter types (long, float): 2.7 must arrive as the
    // integer 2, and 3 as 3.0.
    atom av[] = {F(2.7), L(3)};
    EXPECT_EQ(object_method_typed(x, gensym("foo"), 2, av, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.x, x);
    EXPECT_EQ(got.i[0], 2);
    EXPECT_EQ(got.f[1], 3.0);
    // Truncation is toward zero, for negative values too, and typedmess takes the same path.
    reset();
    atom neg[] = {F(-2.7), L(-3)};
    typedmess(x, gensym("foo"), 2, neg);
    EXPECT_EQ(got.i[0], -2);
    EXPECT_EQ(got.f[1], -3.0);
    // Converting between the two number types loses the fraction silently, without a warning.
    EXPECT_TRUE(drain_posts().empty());
}

TEST_F(DispatchTest, DefaultTypesFillMissingArguments) {
    // With a count of zero the atom pointer may be null. The method is still called, and its
    // numbers arrive as 0 and 0.0.
    EXPECT_EQ(object_method_typed(x, gensym("defaults"), 0, nullptr, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.i[0], 0);
    EXPECT_EQ(got.f[1], 0.0);
    EXPECT_EQ(got.s, gensym(""));
    reset();
    // Atoms fill parameters from the left: the integer takes the 4 and the parameters after it get
    // their defaults.
    atom av[] = {L(4)};
    object_method_typed(x, gensym("defaults"), 1, av, nullptr);
    EXPECT_EQ(got.i[0], 4);
    EXPECT_EQ(got.s, gensym(""));
    EXPECT_TRUE(drain_posts().empty());
}

TEST_F(DispatchTest, ConversionFailuresPostAndDoNotCall) {
    // One row for each way a message can fail to fit. Kind and called are separate because too
    // many atoms is only a warning and the method still runs. The number 139810 in the last row is
    // 0x22222, the signature code of five floats with one hexadecimal digit per argument.
    struct Case {
        const char *sel;
        std::vector<atom> atoms;
        const char *text;
        int kind;
        bool called;
    } cases[] = {
        {"one", {}, "missing arguments for message \"one\"", POSTKIND_ERROR, false},
        {"foo", {L(1)}, "missing arguments for message \"foo\"", POSTKIND_ERROR, false},
        {"sym", {L(1)}, "bad arguments for message \"sym\"", POSTKIND_ERROR, false},
        {"one", {S("text")}, "bad arguments for message \"one\"", POSTKIND_ERROR, false},
        {"one", {L(5), L(6)}, "dispatchtest: extra arguments for message \"one\"", POSTKIND_WARNING, true},
        {"fivefloats", {F(1), F(2), F(3), F(4), F(5)}, "fivefloats: 139810: unknown argument combination",
         POSTKIND_ERROR, false},
    };
    for (Case &k : cases) {
        reset();
        object_method_typed(x, gensym(k.sel), long(k.atoms.size()), k.atoms.data(), nullptr);
        // Draining empties the list, so the posts are taken once and both checks below use the
        // copy. It also keeps one row's posts from satisfying the next.
        auto posts = drain_posts();
        EXPECT_TRUE(has_post(posts, k.text, k.kind)) << k.text;
        EXPECT_EQ(got.calls, k.called ? 1 : 0) << k.text;
        for (const auto &p : posts) {
            // The row about the unknown combination is left out of this check, and so are
            // warnings. The other errors must name the receiver.
            if (p.kind == POSTKIND_ERROR && std::string(k.text).find("unknown") == std::string::npos) {
                EXPECT_EQ(p.object, x) << "errors are attributed to the receiver";
            }
        }
    }
    // The extra-arguments case was called with the first atom.
    EXPECT_EQ(object_method_typed(x, gensym("one"), 0, nullptr, nullptr), KIV_ERR_GENERIC);
}

TEST_F(DispatchTest, FiveIntegerArgumentsWork) {
    // Five integers are accepted where five floats are refused, because beyond four arguments only
    // all-integer signatures have a call path.
    atom av[] = {L(1), L(2), L(3), L(4), L(5)};
    EXPECT_EQ(object_method_typed(x, gensym("fivelongs"), 5, av, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(got.calls, 1);
    for (int k = 0; k < 5; k++) EXPECT_EQ(got.i[k], k + 1);
    // Floats sent to integer parameters are converted, so the call path stays all-integer.
    reset();
    // What counts is the declared parameter type, not the type of the atom. 1.5 and 3.9 become 1
    // and 3 before the call path is chosen, so this message does not count as a mix with floats.
    atom mixed[] = {F(1.5), L(2), F(3.9), L(4), L(5)};
    typedmess(x, gensym("fivelongs"), 5, mixed);
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.i[2], 3);
}

TEST_F(DispatchTest, PlaceholderSymbolsConvertToZero) {
    // A symbol starting with '#' counts as zero for a number parameter, while an ordinary symbol
    // such as "text" is refused with bad arguments.
    atom av[] = {S("#1"), S("#f2")};
    object_method_typed(x, gensym("foo"), 2, av, nullptr);
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.i[0], 0);
    EXPECT_EQ(got.f[1], 0.0);
    // A symbol parameter takes a '#' symbol as it is.
    reset();
    atom s[] = {S("#X")};
    object_method_typed(x, gensym("sym"), 1, s, nullptr);
    EXPECT_EQ(got.s, gensym("#X"));
}

TEST_F(DispatchTest, ObjectArgumentsFromAtomsAndBoundSymbols) {
    void *other = object_alloc(dispatch_class());
    // An atom that already holds an object is passed on as the same pointer.
    atom direct[] = {O(other)};
    object_method_typed(x, gensym("obj"), 1, direct, nullptr);
    EXPECT_EQ(got.p[0], other);

    symbol *bound = gensym("dispatchtest_bound");
    // An object parameter also accepts a symbol and takes the object in its thing field. Symbols
    // outlive the test, so the binding has to be cleared before the object is freed.
    bound->thing = other;
    reset();
    atom vianame[] = {S("dispatchtest_bound")};
    object_method_typed(x, gensym("obj"), 1, vianame, nullptr);
    EXPECT_EQ(got.p[0], other);

    symbol *unbound = gensym("dispatchtest_unbound");
    unbound->thing = nullptr;
    // After the reset the record is empty, so the zero call count further down proves that the
    // name without an object stopped the call.
    reset();
    atom none[] = {S("dispatchtest_unbound")};
    object_method_typed(x, gensym("obj"), 1, none, nullptr);
    auto posts = drain_posts();
    // Two posts are expected: one names the symbol that could not be resolved, the other the
    // message that was dropped because of it.
    EXPECT_TRUE(has_post(posts, "dispatchtest_unbound: no such object", POSTKIND_ERROR));
    EXPECT_TRUE(has_post(posts, "bad arguments for message \"obj\"", POSTKIND_ERROR));
    EXPECT_EQ(got.calls, 0);

    // Zeroed memory is readable but has no valid object header. The lookup must therefore judge
    // the content of the block and not just that the pointer is set.
    void *block = sysmem_newptrclear(64);  // bound, but not an object
    symbol *garbage = gensym("dispatchtest_garbage");
    garbage->thing = block;
    atom bad[] = {S("dispatchtest_garbage")};
    object_method_typed(x, gensym("obj"), 1, bad, nullptr);
    posts = drain_posts();
    // A binding to something that is no object is reported as a bug, while a name bound to nothing
    // is an ordinary error.
    EXPECT_TRUE(has_post(posts, "dispatchtest_garbage: garbage object", POSTKIND_BUG));
    // No reset is needed before this message: the previous one was refused, so the count is still
    // zero.
    EXPECT_EQ(got.calls, 0);
    // Both symbols are unbound before the memory behind them is released, so no later lookup by
    // these names meets a stale pointer.
    garbage->thing = nullptr;
    bound->thing = nullptr;
    sysmem_freeptr(block);
    object_free(other);
}

TEST_F(DispatchTest, NullSelectorTakesTheLeadingSymbolOrList) {
    // A class of its own, because the shared one has no "foo" that takes raw atoms and no "list"
    // method.
    class_record *c = class_new("dispatchtest_list", as_method(&ignore_new), nullptr, long(sizeof(object_header)),
                                nullptr, 0);
    class_addmethod(c, as_method(&m_gimme), "foo", atomtype_gimme, 0);
    class_addmethod(c, as_method(&m_gimme), "list", atomtype_gimme, 0);
    class_register(gensym("nobox"), c);
    void *y = object_alloc(c);

    // The leading symbol becomes the selector and is taken off the arguments: from the two atoms
    // foo and 1, the method "foo" gets just the 1.
    atom a[] = {S("foo"), L(1)};
    EXPECT_EQ(object_method_typed(y, nullptr, 2, a, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(got.s, gensym("foo"));
    // Fatal, because the next line reads the first stored atom.
    ASSERT_EQ(got.argc, 1);
    EXPECT_EQ(got.atoms[0].value.l, 1);

    reset();
    // With a number in front there is no selector to take, so the message goes to "list" and keeps
    // both atoms.
    atom b[] = {L(1), L(2)};
    EXPECT_EQ(object_method_typed(y, nullptr, 2, b, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(got.s, gensym("list"));
    EXPECT_EQ(got.argc, 2);
    object_free(y);
}

TEST_F(DispatchTest, UnknownSelectorGoesToAnythingOrIsNotUnderstood) {
    class_record *c = class_new("dispatchtest_any", as_method(&ignore_new), nullptr, long(sizeof(object_header)),
                                nullptr, 0);
    // "anything" catches selectors the class does not have. It is given the selector that was
    // sent, not its own name, so one method can tell the messages apart.
    class_addmethod(c, as_method(&m_gimme), "anything", atomtype_gimme, 0);
    class_register(gensym("nobox"), c);
    void *y = object_alloc(c);
    atom a[] = {L(5)};
    EXPECT_EQ(object_method_typed(y, gensym("whatever"), 1, a, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(got.s, gensym("whatever"));
    EXPECT_EQ(got.argc, 1);
    object_free(y);

    // The shared class has no "anything" method. The same unknown message then answers an error
    // code through one function and null through the other.
    EXPECT_EQ(object_method_typed(x, gensym("whatever"), 1, a, nullptr), KIV_ERR_GENERIC);
    EXPECT_EQ(typedmess(x, gensym("whatever"), 1, a), nullptr);
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "doesn't understand \"whatever\"", POSTKIND_ERROR));
}

TEST_F(DispatchTest, GimmeGimmebackAndCantForms) {
    atom a[] = {L(6)};
    // Starts with a value the method would not answer, so the 36 below must have been written by
    // the call.
    atom rv = L(123);
    EXPECT_EQ(object_method_typed(x, gensym("back"), 1, a, &rv), 0);
    EXPECT_EQ(rv.tag, atomtype_long);
    EXPECT_EQ(rv.value.l, 36);
    // With an integer argument the method itself would answer 0, so this error comes from the
    // dispatcher: a gimmeback method needs somewhere to put its answer.
    EXPECT_EQ(object_method_typed(x, gensym("back"), 1, a, nullptr), KIV_ERR_GENERIC);
    // A cant method has its own signature: never called with atoms.
    reset();
    // Set to an integer beforehand, so the "nothing" tag below shows that a refused call still
    // clears the caller's result and leaves no old value to be taken for an answer.
    rv = L(1);
    EXPECT_EQ(object_method_typed(x, gensym("cantmethod"), 1, a, &rv), KIV_ERR_GENERIC);
    EXPECT_EQ(rv.tag, atomtype_nothing);
    EXPECT_EQ(typedmess(x, gensym("cantmethod"), 0, nullptr), nullptr);
    EXPECT_EQ(got.calls, 0);
    // object_method_typedfun with an explicit entry.
    messlist_entry *e = object_mess(x, gensym("gim"));
    EXPECT_EQ(object_method_typedfun(x, e, gensym("gim"), 1, a, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(got.calls, 1);
    // A null entry is an error even though the class does have a method of this name: no search is
    // made in its place.
    EXPECT_EQ(object_method_typedfun(x, nullptr, gensym("gim"), 1, a, nullptr), KIV_ERR_GENERIC);
    // typedmess answers the method's result.
    EXPECT_EQ(reinterpret_cast<intptr_t>(typedmess(x, gensym("one"), 1, a)), 12);
}

TEST_F(DispatchTest, TypedWrapperStandsInForACantEntry) {
    class_record *c = class_new("dispatchtest_wrapped", as_method(&ignore_new), nullptr,
                                long(sizeof(object_header)), nullptr, 0);
    // The cant entry and the wrapper share one selector. Typed messages must use the wrapper,
    // because the entry alone would be refused; 21 arriving in i[0] and the answer 42 show that
    // the wrapper ran.
    class_addmethod(c, as_method(&m_cant), "value", atomtype_cant, 0);
    class_addtypedwrapper(c, as_method(&m_long), "value", atomtype_long, 0);
    class_register(gensym("nobox"), c);
    void *y = object_alloc(c);
    atom a[] = {L(21)};
    EXPECT_EQ(reinterpret_cast<intptr_t>(typedmess(y, gensym("value"), 1, a)), 42);
    EXPECT_EQ(got.i[0], 21);
    object_free(y);
}

TEST_F(DispatchTest, DirectDispatchPassesEightArguments) {
    // Small integers stand in for pointers here. They are only carried through and compared, never
    // followed, and each position has its own value so that a swap would be seen.
    void *r = object_method(x, gensym("direct"), (void *)1, (void *)2, (void *)3, (void *)4, (void *)5, (void *)6,
                            (void *)7, (void *)8);
    EXPECT_EQ(reinterpret_cast<intptr_t>(r), 99);
    for (int k = 0; k < 8; k++) EXPECT_EQ(reinterpret_cast<intptr_t>(got.p[k]), k + 1);
    // Fewer arguments arrive as null; the exported variadic function reads all eight.
    object_method(x, gensym("direct"), (void *)9);
    EXPECT_EQ(reinterpret_cast<intptr_t>(got.p[0]), 9);
    // The record is not reset after the first call, so these nulls overwrote the earlier 2 to 8
    // and were really passed.
    for (int k = 1; k < 8; k++) EXPECT_EQ(got.p[k], nullptr);
    (object_method)(x, gensym("direct"), (void *)8, (void *)7, (void *)6, (void *)5, (void *)4, (void *)3,
                    (void *)2, (void *)1);
    // Parentheses around the name keep a function-like macro from being expanded, so that call
    // goes to the function itself. Its values run backwards, from 8 to 1, which tells them from
    // those of the first call.
    for (int k = 0; k < 8; k++) EXPECT_EQ(reinterpret_cast<intptr_t>(got.p[k]), 8 - k);
    // A selector without a method and a null selector both answer null instead of crashing.
    EXPECT_EQ(object_method_imp(x, gensym("absent"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
              nullptr);
    EXPECT_EQ(object_method_imp(x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "trying to call NULL method", POSTKIND_WARNING));
}

TEST_F(DispatchTest, DirectFreeReleasesTheObject) {
    // The class adds no "free" method of its own; the selector resolves to object_free, as the
    // lookup test below also checks.
    object_method_imp(x, gensym("free"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(object_isnogood(x), 1);
    // Leaves TearDown nothing to free.
    x = nullptr;
}

TEST_F(DispatchTest, GetvalueofFallbackAnswersTheClassName) {
    // Both start out empty, so the count and the array checked below must come from the call.
    long count = 0;
    atom *atoms = nullptr;
    object_method(x, gensym("getvalueof"), &count, &atoms);
    ASSERT_EQ(count, 1);
    ASSERT_NE(atoms, nullptr);
    EXPECT_EQ(atoms[0].tag, atomtype_sym);
    EXPECT_STREQ(atoms[0].value.s->name, "object (dispatchtest)");
    // The array was allocated for the caller, who has to release it with the matching free
    // function.
    sysmem_freeptr(atoms);
    // The place for the count is required: a null one is answered with an error code.
    EXPECT_EQ(object_getvalueof(x, nullptr, &atoms), KIV_ERR_INVALID_PTR);
}

TEST_F(DispatchTest, MethodLookupFunctions) {
    // Three lookups treat a missing method differently: zgetfn answers null, egetfn answers the
    // callable nullfn, and getfn answers nullfn and also posts an error. A caller of zgetfn must
    // therefore test the result before calling it.
    EXPECT_EQ(zgetfn(x, gensym("one")), as_method(&m_long));
    EXPECT_EQ(zgetfn(x, gensym("absent")), nullptr);
    EXPECT_EQ(egetfn(x, gensym("absent")), as_method(&nullfn));
    // Drained at this point to show that the first two lookups were silent, and so that the error
    // found below can only come from getfn.
    EXPECT_TRUE(drain_posts().empty());
    EXPECT_EQ(getfn(x, gensym("absent")), as_method(&nullfn));
    EXPECT_TRUE(has_post(drain_posts(), "doesn't understand \"absent\"", POSTKIND_ERROR));

    EXPECT_EQ(object_getmethod(x, gensym("one")), as_method(&m_long));
    EXPECT_EQ(object_getmethod(x, gensym("free")), as_method(&object_free));
    // For a missing method or a null object, object_getmethod answers one fixed function and not
    // null, so callers compare against that function to detect failure.
    EXPECT_EQ(object_getmethod(x, gensym("absent")), kiv::method_false_fn());
    EXPECT_EQ(object_getmethod(nullptr, gensym("one")), kiv::method_false_fn());
    EXPECT_EQ(object_method_direct_getmethod(x, gensym("direct")), as_method(&m_direct));
    EXPECT_EQ(object_method_direct_getobject(x, gensym("direct")), x);
    // Even a null object gets an entry back, with the selector "nonmethod", so its fields can be
    // read without a null check.
    EXPECT_EQ(object_mess(nullptr, gensym("one"))->selector, gensym("nonmethod"));
    EXPECT_EQ(object_mess(x, gensym("free"))->selector, gensym("free"));
}

TEST_F(DispatchTest, ConstructorsAreCalledWithoutReceiver) {
    // The type after the flags argument describes the constructor's parameter, so creation
    // converts atoms just as a message does.
    class_record *c = class_new("dispatchtest_made", as_method(&m_new_long), nullptr, long(sizeof(object_header)),
                                nullptr, atomtype_long, 0);
    class_register(gensym("nobox"), c);
    atom a[] = {L(7)};
    void *made = object_new_typed(gensym("nobox"), gensym("dispatchtest_made"), 1, a);
    // The atom 7 reached the constructor as its first argument, giving 0x1000 + 7. The result is
    // no real object and is therefore not freed.
    EXPECT_EQ(reinterpret_cast<intptr_t>(made), 0x1007);
    EXPECT_EQ(got.i[0], 7);
    EXPECT_EQ(kiv::g_newest_object, made);
    // An unknown class answers null and posts nothing, so reporting it is left to the caller.
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("dispatchtest_nosuchclass"), 0, nullptr), nullptr);
    EXPECT_TRUE(drain_posts().empty());
}

TEST_F(DispatchTest, AttributeMessagesPassTheUserChecks) {
    // A copy, not a reference: the hooks are global and edited in place below, and the copy is
    // what restores them for the other tests.
    const kiv::ObjectHooks saved = kiv::object_hooks();
    kiv::ObjectHooks &h = kiv::object_hooks_edit();
    // Only its address matters, as the identity of an attribute. It is static so that the lambdas
    // can name it without capturing anything.
    static int dummy_attribute;
    // Maps a message name to an attribute and says whether it reads or writes: "getsize" is a
    // read, "size" a write. Null means that no attribute has this name.
    h.attr_for_message = [](void *, symbol *s, bool *isget) -> void * {
        if (s == gensym("getsize") || s == gensym("size")) {
            *isget = s == gensym("getsize");
            return &dummy_attribute;
        }
        return nullptr;
    };
    // Allows reading the dummy attribute and refuses writing it, so both outcomes of the user
    // check are covered.
    h.attr_usercan = [](void *attr, void *, bool get) -> long { return attr == &dummy_attribute && get ? 1 : 0; };
    EXPECT_EQ(kiv::typedmess_lookup(x, gensym("getsize"), true), &kiv::entry_attr_getdump);
    // Setting is refused by the user check: the strict refusal is skipped and,
    // without an "anything" method, the message is not understood.
    EXPECT_EQ(kiv::typedmess_lookup(x, gensym("size"), true), nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "doesn't understand \"size\"", POSTKIND_ERROR));
    // Classes whose attributes answer no messages never ask.
    dispatch_class()->flags |= CLASS_FLAG_NOATTRIBUTES;
    EXPECT_EQ(kiv::typedmess_lookup(x, gensym("getsize"), false), nullptr);
    dispatch_class()->flags &= ~uint32_t(CLASS_FLAG_NOATTRIBUTES);
    kiv::object_hooks_edit() = saved;
    drain_posts();
}

TEST_F(DispatchTest, InstanceMethodsComeFirstForClassesThatHaveThem) {
    // Static because the hook hands out its address and, being a lambda without captures, can only
    // reach objects of static storage.
    static messlist_entry own{};
    own.selector = gensym("one");
    own.fn = as_method(&m_gimme);
    own.types[0] = atomtype_gimme;
    const kiv::ObjectHooks saved = kiv::object_hooks();
    // Answers an entry for "one" and null for everything else; null sends the dispatcher on to the
    // class's own methods.
    kiv::object_hooks_edit().instance_entry = [](void *, symbol *s) -> messlist_entry * {
        return s == gensym("one") ? &own : nullptr;
    };
    class_record *c = class_new("dispatchtest_instance", as_method(&ignore_new), nullptr,
                                long(sizeof(object_header)), nullptr, 0);
    class_addmethod(c, as_method(&m_long), "one", atomtype_long, 0);
    class_addmethod(c, as_method(&m_long), "two", atomtype_long, 0);
    class_register(gensym("nobox"), c);
    void *y = object_alloc(c);
    atom a[] = {L(3)};
    typedmess(y, gensym("one"), 1, a);
    // The long method leaves s null while the gimme one stores the selector. The hook is already
    // in place here but is passed over, because the class lacks the flag.
    EXPECT_EQ(got.s, nullptr);  // the class's method ran
    // The flag takes effect for an object that already exists and has already received this
    // message.
    c->flags |= CLASS_FLAG_INSTANCEMETHODS;
    typedmess(y, gensym("one"), 1, a);
    EXPECT_EQ(got.s, gensym("one"));  // the object's own gimme method ran
    reset();
    typedmess(y, gensym("two"), 1, a);  // others still reach the class's method objects
    EXPECT_EQ(got.i[0], 3);
    kiv::object_hooks_edit() = saved;
    object_free(y);
}

// A freed object is refused by every entry point, without reading its memory.
TEST_F(DispatchTest, FreedObjectIsRefused) {
    // A second object is used so that x stays alive: it provides a valid method entry further
    // down.
    void *y = object_alloc(dispatch_class());
    object_free(y);
    atom a[] = {L(1)};
    EXPECT_EQ(typedmess(y, gensym("one"), 1, a), nullptr);
    EXPECT_EQ(object_method_typed(y, gensym("one"), 1, a, nullptr), KIV_ERR_GENERIC);
    EXPECT_EQ(object_method(y, gensym("one")), nullptr);
    // A freed object gives nullfn here, while a live object without the method gives null. The two
    // cases differ on purpose of the caller: only the second is found by a null test.
    EXPECT_EQ(zgetfn(y, gensym("one")), as_method(&nullfn));
    EXPECT_EQ(getfn(y, gensym("one")), as_method(&nullfn));
    // The entry comes from a live object, so the refusal can only be due to the freed receiver.
    EXPECT_EQ(object_method_typedfun(y, object_mess(x, gensym("one")), gensym("one"), 1, a, nullptr),
              KIV_ERR_GENERIC);
    // One check covers all the calls above, since none of them resets the record and a single call
    // would leave the count above zero.
    EXPECT_EQ(got.calls, 0);
    auto posts = drain_posts();
    // Each function has its own wording and kind: object_method_typed only warns of an invalid
    // object, while typedmess and the lookups report a bug.
    EXPECT_TRUE(has_post(posts, "typedmess: one: corrupt object", POSTKIND_BUG));
    EXPECT_TRUE(has_post(posts, "method one called on invalid object", POSTKIND_WARNING));
    EXPECT_TRUE(has_post(posts, "zgetfn (one): corrupt object", POSTKIND_BUG));
    EXPECT_TRUE(has_post(posts, "getfn (one): corrupt object", POSTKIND_BUG));
    // A null receiver is treated like a freed one, with the same error code and the same warning.
    EXPECT_EQ(object_method_typed(nullptr, gensym("one"), 1, a, nullptr), KIV_ERR_GENERIC);
    EXPECT_TRUE(has_post(drain_posts(), "method one called on invalid object", POSTKIND_WARNING));
}

// The entries of "bang", "int", "float" and "list" are found without a search;
// what dispatch calls follows the class as methods are added or replaced
// after instances got messages, before and after registration, in small and
// hashed classes.
void *m_float_a(void *x, double f) {
    got.calls++;
    got.x = x;
    got.f[0] = f;
    // The tag is the only difference from the next method. It tells which of two functions with
    // the same signature answered after a replacement.
    got.s = gensym("a");
    return nullptr;
}
void *m_float_b(void *x, double f) {
    got.calls++;
    got.x = x;
    got.f[0] = f;
    got.s = gensym("b");
    return nullptr;
}
void *m_bang(void *x) {
    got.calls++;
    got.x = x;
    got.s = gensym("bang");
    return nullptr;
}

TEST_F(DispatchTest, CommonSelectorsFollowTheClassAsItChanges) {
    for (int fillers : {0, 30}) {  // a scanned list, then the hashed table
        // Classes are found by name, so each pass needs a name of its own; otherwise the second
        // would meet the class of the first.
        std::string name = "dispatchtest_common" + std::to_string(fillers);
        class_record *c = class_new(name.c_str(), as_method(&ignore_new), nullptr, long(sizeof(object_header)),
                                    nullptr, 0);
        for (int k = 0; k < fillers; k++)
            class_addmethod(c, as_method(&m_gimme), ("g" + std::to_string(k)).c_str(), atomtype_gimme, 0);
        // Created before "float" exists and kept through every change below, so each later message
        // tests whether an existing instance sees what its class has gained.
        void *y = object_alloc(c);
        atom f[] = {F(2.5)};
        atom l[] = {L(3)};
        atom three[] = {L(1), F(2), S("z")};

        reset();
        // Asking for a missing method first means that a remembered miss would show in the next
        // step, where the method is added.
        EXPECT_EQ(typedmess(y, gensym("float"), 1, f), nullptr);  // none yet
        EXPECT_EQ(got.calls, 0);
        EXPECT_TRUE(has_post(drain_posts(), "doesn't understand \"float\"", POSTKIND_ERROR));

        class_addmethod(c, as_method(&m_float_a), "float", atomtype_float, 0);
        reset();
        typedmess(y, gensym("float"), 1, f);
        // Tag "a" is the method just added, although the same message failed a moment ago and the
        // class is not yet registered.
        EXPECT_EQ(got.s, gensym("a"));
        EXPECT_EQ(got.f[0], 2.5);

        class_register(gensym("nobox"), c);
        // The replacement has the same selector and types, so only the function differs and only
        // the tag can reveal a stale entry.
        class_addmethod(c, as_method(&m_float_b), "float", atomtype_float, 0);  // replaced after registration
        class_addmethod(c, as_method(&m_long), "int", atomtype_long, 0);
        class_addmethod(c, as_method(&m_bang), "bang", 0);
        class_addmethod(c, as_method(&m_gimme), "list", atomtype_gimme, 0);
        reset();
        typedmess(y, gensym("float"), 1, l);  // an integer to a float method: converted
        EXPECT_EQ(got.s, gensym("b"));
        EXPECT_EQ(got.f[0], 3.0);
        reset();
        EXPECT_EQ(reinterpret_cast<intptr_t>(typedmess(y, gensym("int"), 1, f)), 4);  // 2.5 truncated, doubled
        EXPECT_EQ(got.i[0], 2);
        reset();
        typedmess(y, gensym("bang"), 0, nullptr);
        EXPECT_EQ(got.s, gensym("bang"));
        reset();
        typedmess(y, gensym("list"), 3, three);
        EXPECT_EQ(got.s, gensym("list"));
        EXPECT_EQ(got.argc, 3);
        reset();
        typedmess(y, gensym("bang"), 1, l);  // one atom too many: said, and called
        EXPECT_EQ(got.calls, 1);
        EXPECT_TRUE(has_post(drain_posts(), name + ": extra arguments for message \"bang\"", POSTKIND_WARNING));
        reset();
        atom sym[] = {S("q")};
        typedmess(y, gensym("float"), 1, sym);  // a symbol to a float method: refused
        EXPECT_EQ(got.calls, 0);
        EXPECT_TRUE(has_post(drain_posts(), "bad arguments for message \"float\"", POSTKIND_ERROR));
        // Every expected post was drained above, so anything left here would come from a message
        // that should have been silent.
        EXPECT_TRUE(drain_posts().empty());
        object_free(y);
    }
}

void *m_pair_a(void *x, double a, int64_t b) {
    got.calls++;
    got.x = x;
    got.f[0] = a;
    got.i[1] = b;
    got.s = gensym("a");
    return nullptr;
}
void *m_pair_b(void *x, double a, int64_t b) {
    // The shared recording comes first and the tag is overwritten afterwards; in the other order
    // both methods would report "a".
    m_pair_a(x, a, b);
    got.s = gensym("b");
    return nullptr;
}

// Other selectors are found again from the class's entries found last: a
// method replaced or added later answers, conversions and refusals stay as
// the first search gave them, for a scanned list and the hashed table.
TEST_F(DispatchTest, OtherSelectorsFollowTheClassAsItChanges) {
    for (int fillers : {0, 30}) {
        std::string name = "dispatchtest_other" + std::to_string(fillers);
        class_record *c = class_new(name.c_str(), as_method(&ignore_new), nullptr, long(sizeof(object_header)),
                                    nullptr, 0);
        for (int k = 0; k < fillers; k++)
            class_addmethod(c, as_method(&m_gimme), ("g" + std::to_string(k)).c_str(), atomtype_gimme, 0);
        class_addmethod(c, as_method(&m_pair_a), "pair", atomtype_float, atomtype_long, 0);
        class_register(gensym("nobox"), c);
        void *y = object_alloc(c);
        // Again the reverse of the parameter types, now float first: 4 arrives as 4.0 in f[0] and
        // -2.7 as -2 in i[1].
        atom crosswise[] = {L(4), F(-2.7)};
        for (int round = 0; round < 2; round++) {  // found, then found again
            reset();
            typedmess(y, gensym("pair"), 2, crosswise);
            EXPECT_EQ(got.s, gensym("a"));
            EXPECT_EQ(got.f[0], 4.0);
            EXPECT_EQ(got.i[1], -2);
        }
        // Replaces an entry that both rounds above have just used, so a remembered result that
        // outlived the change would answer with tag "a".
        class_addmethod(c, as_method(&m_pair_b), "pair", atomtype_float, atomtype_long, 0);
        class_addmethod(c, as_method(&m_gimme), "later", atomtype_gimme, 0);
        atom three[] = {L(1), F(2), S("z")};
        for (int round = 0; round < 2; round++) {
            reset();
            typedmess(y, gensym("pair"), 2, crosswise);
            EXPECT_EQ(got.s, gensym("b"));
            reset();
            typedmess(y, gensym("later"), 3, three);
            EXPECT_EQ(got.s, gensym("later"));
            EXPECT_EQ(got.argc, 3);
            reset();
            atom sym[] = {S("q"), L(1)};
            typedmess(y, gensym("pair"), 2, sym);  // a symbol for a number: refused
            EXPECT_EQ(got.calls, 0);
            EXPECT_TRUE(has_post(drain_posts(), "bad arguments for message \"pair\"", POSTKIND_ERROR));
            atom extra[] = {L(1), L(2), L(3)};
            typedmess(y, gensym("pair"), 3, extra);  // one too many: said, and called
            // The refused message before it left the count at zero, so the 1 belongs to this call
            // alone even without a reset.
            EXPECT_EQ(got.calls, 1);
            EXPECT_TRUE(has_post(drain_posts(), name + ": extra arguments for message \"pair\"", POSTKIND_WARNING));
        }
        EXPECT_TRUE(drain_posts().empty());
        object_free(y);
    }
}

// Two numbers for a method of two arguments with default types are converted
// as for any typed method, when searched for and when found again.
TEST_F(DispatchTest, TwoNumbersReachAMethodOfDefaultTypes) {
    class_record *c = class_new("dispatchtest_twodefaults", as_method(&ignore_new), nullptr,
                                long(sizeof(object_header)), nullptr, 0);
    class_addmethod(c, as_method(&m_long_float), "pairdef", atomtype_deflong, atomtype_deffloat, 0);
    class_register(gensym("nobox"), c);
    void *y = object_alloc(c);
    struct Case {
        atom a, b;
        int64_t i0;
        double f1;
    };
    // Each row holds two atoms and what must arrive. The middle one crosses the types: 2.9 is cut
    // to 2 and 4 becomes 4.0.
    const Case cases[] = {{L(3), F(1.5), 3, 1.5}, {F(2.9), L(4), 2, 4.0}, {L(-7), L(8), -7, 8.0}};
    // The rounds are the outer loop, so in the second one every pair is sent again to an entry
    // that has already been found.
    for (int round = 0; round < 2; round++)
        for (const Case &k : cases) {
            reset();
            atom av[] = {k.a, k.b};
            typedmess(y, gensym("pairdef"), 2, av);
            EXPECT_EQ(got.calls, 1);
            EXPECT_EQ(got.i[0], k.i0);
            EXPECT_EQ(got.f[1], k.f1);
        }
    EXPECT_TRUE(drain_posts().empty());
    object_free(y);
}

// Objects that point into a list their class has since outgrown, and objects
// of an alias (which share the list of the class it names), see the common
// methods the class gains or replaces later.
TEST_F(DispatchTest, CommonSelectorsFollowTheClassForOlderListsAndAliases) {
    class_record *c = class_new("dispatchtest_older", as_method(&ignore_new), nullptr, long(sizeof(object_header)),
                                nullptr, 0);
    void *before = object_alloc(c);  // points into the first list
    // An alias is a second name for the class. Its instances are made from a separate class
    // record, looked up by the new name.
    ASSERT_EQ(class_alias(c, gensym("dispatchtest_older_alias")), KIV_ERR_NONE);
    class_record *alias = class_findbyname(gensym("nobox"), gensym("dispatchtest_older_alias"));
    ASSERT_NE(alias, nullptr);
    void *of_alias = object_alloc(alias);
    for (int k = 0; k < 30; k++)  // the list grows twice and the class gets its hashed table
        class_addmethod(c, as_method(&m_gimme), ("g" + std::to_string(k)).c_str(), atomtype_gimme, 0);
    class_register(gensym("nobox"), c);
    // Checks the precondition of the test: the older object must not point into the class's
    // present list. If the list had not moved, the case of an outgrown list would go untested.
    ASSERT_NE(static_cast<object_header *>(before)->messlist, c->messlist + 1);
    atom f[] = {F(1.5)};
    // The first pass adds "float" and the second replaces it. The letter chooses the function and
    // is also the tag that function stores.
    for (const char *fn : {"a", "b"}) {
        class_addmethod(c, as_method(fn[0] == 'a' ? &m_float_a : &m_float_b), "float", atomtype_float, 0);
        for (void *y : {before, of_alias}) {
            reset();
            typedmess(y, gensym("float"), 1, f);
            EXPECT_EQ(got.calls, 1) << fn;
            EXPECT_EQ(got.s, gensym(fn));
            EXPECT_EQ(got.f[0], 1.5);
        }
    }
    EXPECT_TRUE(drain_posts().empty());
    object_free(before);
    object_free(of_alias);
}

// A pointer the thread has just dispatched to is checked again at each call:
// once freed, or offset into the object, it is refused and nothing is read.
TEST_F(DispatchTest, AReceiverJustUsedIsCheckedAgain) {
    // The extra 32 bytes keep the shifted pointers tried below inside this object's own memory, so
    // they are refused for not being the start of an object and not for pointing somewhere
    // unknown.
    class_record *c = class_new("dispatchtest_recent", as_method(&ignore_new), nullptr,
                                long(sizeof(object_header)) + 32, nullptr, 0);
    class_addmethod(c, as_method(&m_float_a), "float", atomtype_float, 0);
    void *y = object_alloc(c);
    atom f[] = {F(1)};
    reset();
    // A successful call first, so the pointer is one the dispatcher has just accepted when the
    // shifted and freed ones follow.
    typedmess(y, gensym("float"), 1, f);
    EXPECT_EQ(got.calls, 1);
    for (uintptr_t offset : {uintptr_t(8), uintptr_t(16), uintptr_t(32)}) {
        reset();
        EXPECT_EQ(typedmess(reinterpret_cast<char *>(y) + offset, gensym("float"), 1, f), nullptr);
        EXPECT_EQ(got.calls, 0) << offset;
        EXPECT_TRUE(has_post(drain_posts(), "typedmess: float: corrupt object", POSTKIND_BUG)) << offset;
    }
    // The stale pointer is kept on purpose and sent the same message once more.
    object_free(y);
    reset();
    EXPECT_EQ(typedmess(y, gensym("float"), 1, f), nullptr);
    EXPECT_EQ(got.calls, 0);
    EXPECT_TRUE(has_post(drain_posts(), "typedmess: float: corrupt object", POSTKIND_BUG));
}

void *m_two_floats(void *x, double a, double b) {
    got.calls++;
    got.x = x;
    got.f[0] = a;
    got.f[1] = b;
    return nullptr;
}

// "float" reaches a "float" method of every form with what that form takes:
// one float straight, anything else converted, refused or handed on as atoms
// as for any other selector.
TEST_F(DispatchTest, FloatMessageReachesEachFormOfFloatMethod) {
    struct Case {
        const char *name;
        method fn;
        std::vector<int> types;
        // At most two types per row: they are copied into three slots below, and the last must
        // stay 0 to end the list.
        std::vector<atom> message;
        int calls;
        double f0, f1;      // floats received (f[0], f[1])
        int64_t i0;         // integer received (i[0])
        long argc;          // atoms received by a gimme method
        const char *post;   // what is said, if anything ("<class>" stands for the class's name)
    };
    const Case cases[] = {
        {"float", as_method(&m_float_a), {atomtype_float}, {F(2.5)}, 1, 2.5, 0, 0, 0, nullptr},
        {"float, none", as_method(&m_float_a), {atomtype_float}, {}, 0, 0, 0, 0, 0,
         "missing arguments for message \"float\""},
        {"float, two", as_method(&m_float_a), {atomtype_float}, {F(1.5), F(2.5)}, 1, 1.5, 0, 0, 0,
         "<class>: extra arguments for message \"float\""},
        {"deffloat", as_method(&m_float_a), {atomtype_deffloat}, {F(-0.25)}, 1, -0.25, 0, 0, 0, nullptr},
        {"deffloat, none", as_method(&m_float_a), {atomtype_deffloat}, {}, 1, 0.0, 0, 0, 0, nullptr},
        {"long", as_method(&m_long), {atomtype_long}, {F(2.75)}, 1, 0, 0, 2, 0, nullptr},
        {"deflong", as_method(&m_long), {atomtype_deflong}, {F(-3.5)}, 1, 0, 0, -3, 0, nullptr},
        {"gimme", as_method(&m_gimme), {atomtype_gimme}, {F(2.5)}, 1, 0, 0, 0, 1, nullptr},
        {"two floats", as_method(&m_two_floats), {atomtype_float, atomtype_float}, {F(1.5), F(2.5)}, 1, 1.5, 2.5, 0,
         0, nullptr},
        {"two floats, one", as_method(&m_two_floats), {atomtype_float, atomtype_float}, {F(1.5)}, 0, 0, 0, 0, 0,
         "missing arguments for message \"float\""},
        {"float, deffloat", as_method(&m_two_floats), {atomtype_float, atomtype_deffloat}, {F(1.5)}, 1, 1.5, 0.0, 0,
         0, nullptr},
    };
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // The running number gives each row a fresh class, so no row can find a "float" method
        // left by an earlier one.
        std::string name = "dispatchtest_floatform" + std::to_string(n++);
        class_record *c = class_new(name.c_str(), as_method(&ignore_new), nullptr, long(sizeof(object_header)),
                                    nullptr, 0);
        // Unused slots stay 0. One type gives {type, 0, 0}, and the list ends at the first zero.
        int t[3] = {0, 0, 0};
        for (size_t j = 0; j < k.types.size(); j++) t[j] = k.types[j];
        class_addmethod(c, k.fn, "float", t[0], t[1], t[2]);
        class_register(gensym("nobox"), c);
        void *y = object_alloc(c);
        // A copy, because the table is const and the message is passed as a plain atom pointer.
        std::vector<atom> message = k.message;
        for (int round = 0; round < 2; round++) {  // the first call and a call once the class is known
            reset();
            typedmess(y, gensym("float"), short(message.size()), message.empty() ? nullptr : message.data());
            EXPECT_EQ(got.calls, k.calls);
            // For a refused message the zero count says it all; the values are compared only when
            // the method ran.
            if (k.calls) {
                EXPECT_EQ(got.x, y);
                EXPECT_EQ(got.f[0], k.f0);
                EXPECT_EQ(got.f[1], k.f1);
                EXPECT_EQ(got.i[0], k.i0);
                EXPECT_EQ(got.argc, k.argc);
            }
            // A nonzero count marks the gimme row. The atom must arrive as the float it was, 2.5,
            // with no conversion.
            if (k.argc) {
                EXPECT_EQ(got.s, gensym("float"));
                ASSERT_EQ(got.atoms.size(), 1u);
                EXPECT_EQ(got.atoms[0].tag, atomtype_float);
                EXPECT_EQ(got.atoms[0].value.f, 2.5);
            }
            auto posts = drain_posts();
            if (k.post) {
                std::string want = k.post;
                // A match at position 0 means that the text starts with the placeholder, whose 7
                // characters are replaced by the class's name. The third row becomes
                // "dispatchtest_floatform2: extra arguments for message "float"".
                if (want.rfind("<class>", 0) == 0) want = name + want.substr(7);
                EXPECT_TRUE(has_post(posts, want)) << want;
            } else
                EXPECT_TRUE(posts.empty());
        }
        object_free(y);
    }
}

// An object's own "float" method answers before its class's, once the class
// has instance methods.
TEST_F(DispatchTest, OwnFloatMethodComesBeforeTheClasss) {
    // Static for the same reason as in the test of "one": the hook returns its address and cannot
    // capture it.
    static messlist_entry own{};
    own.selector = gensym("float");
    own.fn = as_method(&m_gimme);
    own.types[0] = atomtype_gimme;
    const kiv::ObjectHooks saved = kiv::object_hooks();
    kiv::object_hooks_edit().instance_entry = [](void *, symbol *s) -> messlist_entry * {
        return s == gensym("float") ? &own : nullptr;
    };
    class_record *c = class_new("dispatchtest_ownfloat", as_method(&ignore_new), nullptr,
                                long(sizeof(object_header)), nullptr, 0);
    class_addmethod(c, as_method(&m_float_a), "float", atomtype_float, 0);
    class_register(gensym("nobox"), c);
    void *y = object_alloc(c);
    atom f[] = {F(1.5)};
    typedmess(y, gensym("float"), 1, f);
    EXPECT_EQ(got.s, gensym("a"));  // the class's method
    // Set after "float" has already reached the class's method once, so the object's own method
    // must win even over an entry found before.
    c->flags |= CLASS_FLAG_INSTANCEMETHODS;
    reset();
    typedmess(y, gensym("float"), 1, f);
    EXPECT_EQ(got.s, gensym("float"));  // the object's own gimme method
    EXPECT_EQ(got.argc, 1);
    kiv::object_hooks_edit() = saved;
    object_free(y);
}

TEST_F(DispatchTest, LargeClassDispatchesThroughTheHashedTable) {
    class_record *c = class_new("dispatchtest_large", as_method(&ignore_new), nullptr, long(sizeof(object_header)),
                                nullptr, 0);
    for (int k = 0; k < 30; k++)
        class_addmethod(c, as_method(&m_gimme), ("g" + std::to_string(k)).c_str(), atomtype_gimme, 0);
    class_addmethod(c, as_method(&m_long), "one", atomtype_long, 0);
    class_register(gensym("nobox"), c);
    // Checks that the class has grown a table; without one, the rest would only test the scanned
    // list again.
    ASSERT_NE(c->methodtable, nullptr);
    void *y = object_alloc(c);
    // Steps of seven sample the fillers: g0, g7, g14, g21 and g28.
    for (int k = 0; k < 30; k += 7) {
        reset();
        atom a[] = {L(k)};
        std::string sel = "g" + std::to_string(k);
        EXPECT_EQ(object_method_typed(y, gensym(sel.c_str()), 1, a, nullptr), KIV_ERR_NONE);
        EXPECT_EQ(got.s, gensym(sel.c_str()));
    }
    atom a[] = {L(8)};
    EXPECT_EQ(reinterpret_cast<intptr_t>(typedmess(y, gensym("one"), 1, a)), 16);
    // "classname" is another selector the class did not add itself; it answers the symbol of the
    // class's name.
    EXPECT_EQ(object_method(y, gensym("classname")), gensym("dispatchtest_large"));

    // A method given again after registration is the one called from then on,
    // however often the old one was found before.
    for (int k = 0; k < 3; k++) typedmess(y, gensym("one"), 1, a);
    class_addmethod(c, as_method(&m_gimme), "one", atomtype_gimme, 0);
    reset();
    typedmess(y, gensym("one"), 1, a);
    // The long method would have left s null, so this shows that the new function ran.
    EXPECT_EQ(got.s, gensym("one"));
    object_free(y);
}

// ---- every call path: each mix of integers and floats up to four arguments,
// ---- and integer-only up to seven (the most a message entry holds) ----------------

template <unsigned M, size_t I>
using arg_t = std::conditional_t<((M >> I) & 1u) != 0, double, int64_t>;

// Two overloads sort each argument by its type. Every argument is exactly int64_t or double, so
// the choice is never ambiguous.
void store(size_t k, int64_t v) { got.i[k] = v; }
void store(size_t k, double v) { got.f[k] = v; }

// Declared without a body: the specialization below exists so that the argument positions can be
// deduced from an index sequence.
template <unsigned M, class Seq>
struct Receiver;
template <unsigned M, size_t... I>
struct Receiver<M, std::index_sequence<I...>> {
    static void *fn(void *x, arg_t<M, I>... a) {
        got.calls++;
        got.x = x;
        (store(I, a), ...);
        // Answering the receiver lets the test check the returned pointer on every path as well.
        return x;
    }
};

// One signature: the number of arguments, a mask with a set bit for each float, lowest bit first,
// and the function that takes exactly these types.
struct PathCase {
    int count;
    unsigned mask;
    method fn;
};

// Adds one case for each mask in the sequence, all with N arguments.
template <size_t N, unsigned... M>
void add_cases(std::vector<PathCase> &out, std::integer_sequence<unsigned, M...>) {
    (out.push_back(PathCase{int(N), M, as_method(&Receiver<M, std::make_index_sequence<N>>::fn)}), ...);
}

TEST_F(DispatchTest, EveryAcceptedSignatureReceivesItsValues) {
    std::vector<PathCase> cases;
    // N arguments have 2^N mixes, hence the lengths 1, 2, 4, 8 and 16. From five on only mask 0,
    // all integers, is listed. That makes 34 signatures.
    add_cases<0>(cases, std::make_integer_sequence<unsigned, 1>{});
    add_cases<1>(cases, std::make_integer_sequence<unsigned, 2>{});
    add_cases<2>(cases, std::make_integer_sequence<unsigned, 4>{});
    add_cases<3>(cases, std::make_integer_sequence<unsigned, 8>{});
    add_cases<4>(cases, std::make_integer_sequence<unsigned, 16>{});
    add_cases<5>(cases, std::integer_sequence<unsigned, 0>{});
    add_cases<6>(cases, std::integer_sequence<unsigned, 0>{});
    add_cases<7>(cases, std::integer_sequence<unsigned, 0>{});

    class_record *c = class_new("dispatchtest_paths", as_method(&ignore_new), nullptr, long(sizeof(object_header)),
                                nullptr, 0);
    for (const PathCase &k : cases) {
        // Eight slots for at most seven types, so at least one 0 is left to end the list.
        int t[8] = {0};
        for (int j = 0; j < k.count; j++) t[j] = ((k.mask >> j) & 1u) ? atomtype_float : atomtype_long;
        // The name encodes the signature, so "p2_1" is two arguments with the first a float. The
        // sending loop below has to build it in the same way.
        std::string sel = "p" + std::to_string(k.count) + "_" + std::to_string(k.mask);
        class_addmethod(c, k.fn, sel.c_str(), t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
    }
    kiv::test::clear_posts();  // seven codes post the too-many report by design
    class_register(gensym("nobox"), c);
    void *y = object_alloc(c);
    for (int round = 0; round < 2; round++)  // found, then found again among the entries found last
    for (const PathCase &k : cases) {
        reset();
        // Values depend on position and mask, so swapped or stale arguments are seen. For three
        // arguments with mask 5 they are 5.25, 1000008 and 7.25. A quarter is exact in binary, so
        // the floats can be compared for equality.
        std::vector<atom> av;
        for (int j = 0; j < k.count; j++)
            av.push_back(((k.mask >> j) & 1u) ? F(j + 0.25 + k.mask) : L(int64_t(j) * 1000003 + k.mask));
        std::string sel = "p" + std::to_string(k.count) + "_" + std::to_string(k.mask);
        EXPECT_EQ(typedmess(y, gensym(sel.c_str()), short(k.count), av.data()), y) << sel;
        // Fatal, because the values below mean nothing if the method did not run exactly once.
        ASSERT_EQ(got.calls, 1) << sel;
        EXPECT_EQ(got.x, y);
        for (int j = 0; j < k.count; j++) {
            if ((k.mask >> j) & 1u)
                EXPECT_EQ(got.f[j], j + 0.25 + k.mask) << sel << " arg " << j;
            else
                EXPECT_EQ(got.i[j], int64_t(j) * 1000003 + k.mask) << sel << " arg " << j;
        }
    }
    EXPECT_TRUE(drain_posts().empty());
    object_free(y);
}

// Works on the call layer directly, without a class or an object.
TEST(TypedCallTest, SignatureCodesAndRefusedCombinations) {
    struct Code {
        int count;
        unsigned mask;
        // One hexadecimal digit per argument, 1 for an integer and 2 for a float, the first
        // argument in the lowest digit. Two arguments with the first a float give 0x12; five
        // floats give 0x22222, which is 139810.
        long code;
    } codes[] = {{0, 0, 0},           {1, 0b1, 2},           {2, 0b01, 0x12},           {4, 0b1111, 0x2222},
                 {5, 0, 0x11111},     {5, 0b11111, 139810},  {8, 0, 0x11111111}};
    for (const Code &k : codes) EXPECT_EQ(kiv::typed_signature_code(k.count, k.mask), k.code);

    // Refused before anything is called (the null function is never reached).
    struct Refused {
        int count;
        // The rows cover a float among more than four arguments, at either end or throughout, and
        // counts outside the range, both nine and a negative one.
        unsigned mask;
    } refused[] = {{5, 0b11111}, {5, 0b00001}, {6, 0b100000}, {8, 0b10000000}, {9, 0}, {-1, 0}};
    for (const Refused &k : refused) {
        // There are just eight slots, so a count of nine has to be refused before any argument is
        // read.
        kiv::typed_arg args[8] = {};
        void *r = nullptr;
        EXPECT_FALSE(kiv::typed_call(nullptr, nullptr, true, k.count, k.mask, args, &r)) << k.count << "/" << k.mask;
        // The refusal must hold for both values of the third argument.
        EXPECT_FALSE(kiv::typed_call(nullptr, nullptr, false, k.count, k.mask, args, &r));
    }
}

}  // namespace
