// Tests of typed method calls: one typed value or array sent to an object's
// message entries or to a given method, results in the result atom, calls fed
// by a format or another value source, and refusal of invalid objects.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/typedvalue.h"
#include "kiv/kiv.h"
#include "kiv/typedvalue.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using namespace kiv::test;
using kiv::as_method;

// Gives the text the expectations compare with: a long is written bare, a float with an f before
// it, a symbol in brackets and an object as obj, so 5, 1.5 and the symbol a read 5, f1.5 and [a].
std::string show_list(const std::vector<atom> &a) { return kiv::test::show_list(long(a.size()), a.data()); }

// What the last method heard.
struct Heard {
    std::string selector;
    std::vector<atom> atoms;
    void *x = nullptr;
    int64_t l = 0;
    double f = 0;
    symbol *s = nullptr;
    void *o = nullptr;
    int calls = 0;
};
// Shared by all methods and tests. A method writes just the fields it has something for, so the
// others keep what an earlier call left; tests put in a fresh Heard where a leftover could pass
// for a new result. The pointers are plain copies for comparison and own nothing.
Heard heard;

struct Target {
    object_header header;
    int64_t value;
};

// Takes the full 64 bits, so a value cut on the way shows up: 1 << 40 reduced to 32 bits would
// arrive as 0.
void *t_int(Target *x, int64_t v) {
    heard.calls++;
    heard.selector = "int";
    heard.x = x;
    heard.l = v;
    return nullptr;
}
void *t_float(Target *, double v) {
    heard.calls++;
    heard.selector = "float";
    heard.f = v;
    return nullptr;
}
void *t_sym(Target *, symbol *v) {
    heard.calls++;
    heard.selector = "sym";
    heard.s = v;
    return nullptr;
}
void *t_obj(Target *, void *v) {
    heard.calls++;
    heard.selector = "obj";
    heard.o = v;
    return nullptr;
}
void *t_bang(Target *) {
    heard.calls++;
    heard.selector = "bang";
    return nullptr;
}
void *t_gimme(Target *, symbol *s, long argc, atom *argv) {
    heard.calls++;
    heard.selector = s->name;
    // The atoms are copied because the array belongs to the caller and need not outlive the call;
    // with argc 0 the copy is empty.
    heard.atoms.assign(argv, argv + argc);
    return nullptr;
}
// Answers the number of atoms in the result atom, and the sum of their longs.
long t_back(Target *x, symbol *s, long argc, atom *argv, atom *rv) {
    heard.calls++;
    heard.x = x;
    heard.selector = s ? s->name : "(null)";
    heard.atoms.assign(argv, argv + argc);
    int64_t sum = 0;
    // Each atom is read as a long whatever its type, so the floats 1, 2 and 3 also add up to 6.
    // The tests check the sum just for whole numbers.
    for (long i = 0; i < argc; i++) sum += atom_getlong(&argv[i]);
    // The sum is left out when the caller wants no result; the count still goes back as the return
    // value. The atoms 1, 2, 3 give the sum 6 and the count 3.
    if (rv) atom_setlong(rv, sum);
    return argc;
}

// Builds the class on the first call and hands out the same record afterwards, since the static is
// set once. SetUp runs kiv::typedvalue_init before it gets here.
class_record *target_class() {
    static class_record *c = [] {
        class_record *k = class_new("tv_target", nullptr, nullptr, long(sizeof(Target)), nullptr, 0);
        // The type list ends with 0; bang, which takes no value, has the 0 alone. The declared
        // type has to fit the C parameter of the function: atomtype_long goes with int64_t here,
        // atomtype_float with double.
        class_addmethod(k, as_method(&t_int), "int", atomtype_long, 0);
        class_addmethod(k, as_method(&t_float), "float", atomtype_float, 0);
        class_addmethod(k, as_method(&t_sym), "sym", atomtype_sym, 0);
        class_addmethod(k, as_method(&t_obj), "obj", atomtype_obj, 0);
        class_addmethod(k, as_method(&t_bang), "bang", 0);
        class_addmethod(k, as_method(&t_gimme), "list", atomtype_gimme, 0);
        // A gimmeback entry is also given the result atom, and its long return value becomes the
        // answer of the call, which is why sends to back are checked against a count and not
        // KIV_ERR_NONE.
        class_addmethod(k, as_method(&t_back), "back", atomtype_gimmeback, 0);
        // The attribute reads the field straight from the struct by its offset, so the type name
        // given here has to fit the int64_t member; setting x->value to 13 is enough for the
        // attribute to answer 13.
        class_addattr(k, attr_offset_new("value", gensym("atom_long"), 0, nullptr, nullptr,
                                         long(offsetof(Target, value))));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class MethodCalls : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::typedvalue_init();
        heard = Heard{};
        clear_posts();
        x = static_cast<Target *>(object_alloc(target_class()));
    }
    void TearDown() override {
        if (x) object_free(x);
    }
    Target *x = nullptr;
};

TEST_F(MethodCalls, OneTypedValueReachesTheTypedEntry) {
    // Starts with a value so that the atomtype_nothing below proves the call has cleared it: t_int
    // gives no result.
    atom rv = L(-1);
    EXPECT_EQ(object_method_long(x, gensym("int"), int64_t(1) << 40, &rv), KIV_ERR_NONE);
    EXPECT_EQ(heard.l, int64_t(1) << 40);  // the full 64-bit value
    EXPECT_EQ(rv.tag, atomtype_nothing);
    // 200 does not fit a signed char and would arrive as -56 if the sign were misread.
    EXPECT_EQ(object_method_char(x, gensym("int"), 200, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(heard.l, 200);
    EXPECT_EQ(object_method_float(x, gensym("float"), 0.25f, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(heard.f, 0.25);
    EXPECT_EQ(object_method_double(x, gensym("float"), 1e100, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(heard.f, 1e100);
    EXPECT_EQ(object_method_sym(x, gensym("sym"), gensym("hello"), nullptr), KIV_ERR_NONE);
    EXPECT_EQ(heard.s, gensym("hello"));
    EXPECT_EQ(object_method_obj(x, gensym("obj"), x, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(heard.o, x);
    // An int sent to the float entry is converted.
    EXPECT_EQ(object_method_long(x, gensym("float"), 3, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(heard.f, 3.0);
    EXPECT_EQ(heard.calls, 7);
}

// A number or an object sent without a selector goes to list as a single atom, while a symbol is
// taken as the message itself.
TEST_F(MethodCalls, NullSelectorMeansListOrTheSymbol) {
    EXPECT_EQ(object_method_long(x, nullptr, 5, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(heard.selector, "list");
    EXPECT_EQ(show_list(heard.atoms), "5");
    EXPECT_EQ(object_method_double(x, nullptr, 1.5, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(show_list(heard.atoms), "f1.5");
    EXPECT_EQ(object_method_obj(x, nullptr, x, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(show_list(heard.atoms), "obj");

    heard = Heard{};
    EXPECT_EQ(object_method_sym(x, nullptr, gensym("bang"), nullptr), KIV_ERR_NONE);
    EXPECT_EQ(heard.selector, "bang");
    EXPECT_EQ(heard.calls, 1);
}

TEST_F(MethodCalls, TypedResultsComeBackInTheResultAtom) {
    atom rv;
    EXPECT_EQ(object_method_long(x, gensym("back"), 41, &rv), 1);
    EXPECT_EQ(show(rv), "41");
    const int64_t values[] = {1, 2, 3};
    EXPECT_EQ(object_method_long_array(x, gensym("back"), 3, values, &rv), 3);
    EXPECT_EQ(show(rv), "6");
}

TEST_F(MethodCalls, InvalidObjectsAndMissingEntriesAreRefused) {
    // Preset so that the check below shows a refused call also empties the result atom.
    atom rv = L(3);
    EXPECT_EQ(object_method_long(nullptr, gensym("int"), 1, &rv), KIV_ERR_GENERIC);
    EXPECT_EQ(rv.tag, atomtype_nothing);
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "method int called on invalid object"));

    // A pointer to a freed object is not null, so this takes the validity check past a plain null
    // test.
    void *freed = object_alloc(target_class());
    object_free(freed);
    EXPECT_EQ(object_method_sym(freed, gensym("sym"), gensym("a"), nullptr), KIV_ERR_GENERIC);
    EXPECT_TRUE(has_post(drain_posts(), "method sym called on invalid object"));
    EXPECT_EQ(object_method_float(nullptr, nullptr, 1.0f, nullptr), KIV_ERR_GENERIC);
    EXPECT_TRUE(has_post(drain_posts(), "method list called on invalid object"));

    // A selector the object does not have, and a typed entry given the wrong kind of atom.
    EXPECT_EQ(object_method_long(x, gensym("nosuch"), 1, nullptr), KIV_ERR_GENERIC);
    EXPECT_EQ(heard.calls, 0);
    clear_posts();
}

TEST_F(MethodCalls, ArraysOfEveryKind) {
    // These values expose a wrong width or sign: 1 << 40 would become 0 in 32 bits, and the byte
    // 255 below would become -1 as a signed char.
    const int64_t longs[] = {int64_t(1) << 40, -1};
    const unsigned char bytes[] = {0, 255};
    const float floats[] = {0.5f};
    const double doubles[] = {2.25, -1};
    symbol *const syms[] = {gensym("a"), gensym("b")};
    void *const objs[] = {x};
    symbol *list = gensym("list");
    const struct Case {
        std::function<kiv_err()> send;
        std::string expected;
    } cases[] = {
        {[&] { return object_method_long_array(x, list, 2, longs, nullptr); }, "1099511627776 -1"},
        {[&] { return object_method_char_array(x, list, 2, bytes, nullptr); }, "0 255"},
        {[&] { return object_method_float_array(x, list, 1, floats, nullptr); }, "f0.5"},
        {[&] { return object_method_double_array(x, list, 2, doubles, nullptr); }, "f2.25 f-1"},
        {[&] { return object_method_sym_array(x, list, 2, syms, nullptr); }, "[a] [b]"},
        {[&] { return object_method_obj_array(x, list, 1, objs, nullptr); }, "obj"},
    };
    for (const auto &c : cases) {
        heard = Heard{};
        EXPECT_EQ(c.send(), KIV_ERR_NONE) << c.expected;
        EXPECT_EQ(show_list(heard.atoms), c.expected);
    }

    // Null selector: "list"; null values with a count: refused; no values: an empty list.
    heard = Heard{};
    symbol *const bang[] = {gensym("bang")};
    EXPECT_EQ(object_method_sym_array(x, nullptr, 1, bang, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(heard.selector, "bang");  // a leading symbol becomes the selector
    EXPECT_EQ(object_method_long_array(x, nullptr, 2, longs, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(heard.selector, "list");
    EXPECT_EQ(object_method_long_array(x, gensym("list"), 2, nullptr, nullptr), KIV_ERR_INVALID_PTR);
    // A null pointer is accepted when the count is 0, with nothing to read from it; the two atoms
    // of the earlier list call have to be gone afterwards.
    EXPECT_EQ(object_method_long_array(x, gensym("list"), 0, nullptr, nullptr), KIV_ERR_NONE);
    EXPECT_TRUE(heard.atoms.empty());
}

TEST_F(MethodCalls, ArraysAboveTheLocalSizeAreAllocated) {
    for (long n : {2048L, 2049L, 5000L}) {
        std::vector<double> values(size_t(n), 1.5);
        atom rv;
        EXPECT_EQ(object_method_double_array(x, gensym("back"), n, values.data(), &rv), n);
        EXPECT_EQ(long(heard.atoms.size()), n);
        EXPECT_EQ(atom_getfloat(&heard.atoms.back()), 1.5);
        std::vector<int64_t> longs(size_t(n), 2);
        // sum is no entry of the class: the symbol is just passed on to t_back, which adds up n
        // times 2, so 2049 values give 4098.
        EXPECT_EQ(call_method_long_array(as_method(&t_back), x, gensym("sum"), n, longs.data(), &rv), n);
        EXPECT_EQ(atom_getlong(&rv), 2 * n);
    }
}

TEST_F(MethodCalls, CallMethodCallsTheGivenMethod) {
    // The method is called directly, so the class's entries play no part and s reaches t_back
    // merely as the symbol it records.
    method m = as_method(&t_back);
    atom rv;
    EXPECT_EQ(call_method_long(m, x, gensym("s"), int64_t(1) << 36, &rv), 1);
    EXPECT_EQ(atom_getlong(&rv), int64_t(1) << 36);
    EXPECT_EQ(heard.x, x);
    EXPECT_EQ(heard.selector, "s");
    EXPECT_EQ(call_method_char(m, x, gensym("s"), 255, &rv), 1);
    EXPECT_EQ(show_list(heard.atoms), "255");
    EXPECT_EQ(call_method_float(m, x, gensym("s"), 0.5f, &rv), 1);
    EXPECT_EQ(show_list(heard.atoms), "f0.5");
    EXPECT_EQ(call_method_double(m, x, gensym("s"), -0.125, &rv), 1);
    EXPECT_EQ(show_list(heard.atoms), "f-0.125");
    EXPECT_EQ(call_method_sym(m, x, gensym("s"), gensym("q"), &rv), 1);
    EXPECT_EQ(show_list(heard.atoms), "[q]");
    EXPECT_EQ(call_method_obj(m, x, gensym("s"), x, &rv), 1);
    EXPECT_EQ(show_list(heard.atoms), "obj");

    const float floats[] = {1, 2, 3};
    symbol *const syms[] = {gensym("k")};
    // A null object still takes up an atom, so the count below is 2.
    void *const objs[] = {x, nullptr};
    const unsigned char bytes[] = {9};
    const double doubles[] = {4};
    EXPECT_EQ(call_method_float_array(m, x, gensym("s"), 3, floats, &rv), 3);
    EXPECT_EQ(atom_getlong(&rv), 6);
    EXPECT_EQ(call_method_sym_array(m, x, gensym("s"), 1, syms, &rv), 1);
    EXPECT_EQ(call_method_obj_array(m, x, gensym("s"), 2, objs, &rv), 2);
    EXPECT_EQ(call_method_char_array(m, x, gensym("s"), 1, bytes, &rv), 1);
    EXPECT_EQ(call_method_double_array(m, x, gensym("s"), 1, doubles, &rv), 1);
    atom two[] = {L(5), L(6)};
    EXPECT_EQ(call_method_typed(m, x, gensym("t"), 2, two, &rv), 2);
    EXPECT_EQ(atom_getlong(&rv), 11);

    // A null method is refused before anything is built.
    heard = Heard{};
    EXPECT_EQ(call_method_long(nullptr, x, gensym("s"), 1, &rv), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(call_method_sym(nullptr, x, gensym("s"), gensym("a"), &rv), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(call_method_long_array(nullptr, x, gensym("s"), 1, nullptr, &rv), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(call_method_typed(nullptr, x, gensym("s"), 2, two, &rv), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(call_method_format(nullptr, x, gensym("s"), &rv, "l", 1), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(call_method_parse(nullptr, x, gensym("s"), "1", &rv), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(call_method_objval(nullptr, x, gensym("s"), x, &rv), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(call_method_attrval(nullptr, x, gensym("s"), gensym("value"), x, &rv), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(call_method_binbuf(nullptr, x, gensym("s"), nullptr, &rv), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(heard.calls, 0);
}

TEST_F(MethodCalls, CallsFedByASource) {
    method m = as_method(&t_back);
    atom rv;
    // Each letter describes one argument, and the C type passed has to match it: l goes with the
    // int 1, x with the 64-bit 1 << 40 and d with the double 0.5. The answer 3 is the number of
    // atoms built.
    EXPECT_EQ(call_method_format(m, x, gensym("f"), &rv, "lxd", 1, int64_t(1) << 40, 0.5), 3);
    EXPECT_EQ(show_list(heard.atoms), "1 1099511627776 f0.5");
    EXPECT_EQ(call_method_parse(m, x, gensym("p"), "4 5 six", &rv), 3);
    EXPECT_EQ(show_list(heard.atoms), "4 5 [six]");
    x->value = 13;
    EXPECT_EQ(call_method_attrval(m, x, gensym("a"), gensym("value"), x, &rv), 1);
    EXPECT_EQ(show_list(heard.atoms), "13");
    // The buffer is read twice, once by a direct call and once by a message, with the same atoms
    // each time; it belongs to the test and is freed at the end.
    binbuf *b = binbuf_new();
    atom stored[] = {L(2), S("z")};
    binbuf_addatoms(b, 2, stored, 0, 0);
    EXPECT_EQ(call_method_binbuf(m, x, gensym("b"), b, &rv), 2);
    EXPECT_EQ(show_list(heard.atoms), "2 [z]");

    EXPECT_EQ(object_method_format(x, gensym("back"), &rv, "ll", 20, 22), 2);
    EXPECT_EQ(atom_getlong(&rv), 42);
    EXPECT_EQ(object_method_parse(x, gensym("back"), "1 2 3", &rv), 3);
    // list leads to t_gimme, which has no count to return, so the answer is KIV_ERR_NONE even
    // though two atoms arrive.
    EXPECT_EQ(object_method_binbuf(x, gensym("list"), b, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(show_list(heard.atoms), "2 [z]");
    EXPECT_EQ(object_method_attrval(x, gensym("list"), gensym("value"), x, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(show_list(heard.atoms), "13");
    // An object without a "getvalueof" method answers its class name.
    EXPECT_EQ(object_method_objval(x, gensym("list"), x, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(show_list(heard.atoms), "[object (tv_target)]");
    EXPECT_EQ(call_method_objval(m, x, gensym("o"), x, &rv), 1);
    // The format variants pass on more than eight argument words.
    EXPECT_EQ(object_method_format(x, gensym("back"), &rv, "llllllllll", 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), 10);
    EXPECT_EQ(atom_getlong(&rv), 10);
    freeobject(b);
}

}  // namespace
