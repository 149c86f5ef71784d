// Tests of format strings over atom lists, the typed array copies, the value
// sources (object value, attribute, message buffer, text), the operations fed
// by a source, and argument replacement by a patcher's arguments.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/string.h"
#include "kernel/typedvalue.h"
#include "kiv/kiv.h"
#include "kiv/typedvalue.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using namespace kiv::test;
using kiv::as_method;

using kiv::test::show_list;

// An object with a value (getvalueof answers its list), an attribute "value"
// and per-object storage for its patcher.
struct Thing {
    object_header header;
    int64_t value;
    void *obex;
    long nvalues;  // how many atoms getvalueof answers
};

// With no room offered it allocates a list that the caller must free, asking for at least one atom
// so that the size is not zero. Otherwise it fills the caller's buffer up to the given count. The
// values are 100, 101 and so on, which makes them easy to tell from other sources.
void *thing_getvalueof(Thing *x, long *count, atom **atoms) {
    if (*count <= 0 || !*atoms) {
        *atoms = static_cast<atom *>(sysmem_newptr(sizeof(atom) * size_t(x->nvalues > 0 ? x->nvalues : 1)));
        *count = x->nvalues;
    }
    long n = std::min(*count, x->nvalues);
    for (long i = 0; i < n; i++) atom_setlong(&(*atoms)[i], 100 + i);
    *count = n;
    return nullptr;
}

// Records the arguments of the constructor of the class "tv_made".
std::vector<atom> made_args;
// Keeps a copy of the arguments, replacing those of the object made before, so a test can compare
// them after the call. The class is looked up by name, since only its registration makes it known
// here.
void *made_new(symbol *, long argc, atom *argv) {
    made_args.assign(argv, argv + argc);
    return object_alloc(class_findbyname(gensym("nobox"), gensym("tv_made")));
}

class_record *thing_class() {
    // Runs once and registers two classes, though only tv_thing is returned. Tests that make a
    // tv_made object by name rely on the fixture having called this function first.
    static class_record *c = [] {
        class_record *k = class_new("tv_thing", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
        class_addmethod(k, as_method(&thing_getvalueof), "getvalueof", atomtype_cant, 0);
        // Without accessors of its own, the attribute reads and writes the member at this offset,
        // so tests can set thing->value directly and see attribute writes in it.
        class_addattr(k, attr_offset_new("value", gensym("atom_long"), 0, nullptr, nullptr, long(offsetof(Thing, value))));
        class_obexoffset_set(k, long(offsetof(Thing, obex)));
        class_register(gensym("nobox"), k);
        class_record *m = class_new("tv_made", as_method(&made_new), nullptr, long(sizeof(Thing)), nullptr,
                                    atomtype_gimme, 0);
        class_addattr(m, attr_offset_new("value", gensym("atom_long"), 0, nullptr, nullptr, long(offsetof(Thing, value))));
        class_obexoffset_set(m, long(offsetof(Thing, obex)));
        class_register(gensym("nobox"), m);
        return k;
    }();
    return c;
}

class AtomFormat : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::typedvalue_init();
        // Drops posts left by earlier tests, so that counted warnings belong to the running one.
        clear_posts();
        thing = static_cast<Thing *>(object_alloc(thing_class()));
        thing->nvalues = 3;
    }
    void TearDown() override {
        object_free(thing);
        // One test puts its own function among the seams. Without the reset here a failed
        // assertion there would leave it in place for the tests that follow.
        kiv::typedvalue_seams_reset();
    }
    Thing *thing = nullptr;
};

long count_posts(const std::vector<Post> &posts, const std::string &text) {
    long n = 0;
    // Adds 1 for each post whose whole text is equal; a post that merely contains the text does
    // not count.
    for (const auto &p : posts) n += p.text == text;
    return n;
}

// ---- atom_setformat ------------------------------------------------------------------------------

TEST_F(AtomFormat, SetFormatTakesEveryLetter) {
    atom one = S("single");
    atom arr[] = {L(1), S("two")};
    unsigned char bytes[] = {200, 7};
    int64_t longs[] = {int64_t(1) << 40, -3};
    int32_t ints[] = {-5, 6};
    float floats[] = {0.5f};
    double doubles[] = {1.25, -2.5};
    symbol *syms[] = {gensym("p"), gensym("q")};
    const char *texts[] = {"t", nullptr};
    void *objs[] = {thing};
    long n = 0;
    atom *out = nullptr;
    // A lower-case letter takes one value, an upper-case one a count and then an array; spaces
    // take nothing. The arguments are variadic, so each must have the type its letter reads: x
    // needs a 64-bit integer, and l gets a plain int.
    ASSERT_EQ(atom_setformat(&n, &out, "c l x d f s z o a A C X L F D S Z O", 'A', -1, int64_t(1) << 40, 2.5,
                             1.5f, gensym("sym"), "text", thing, &one, 2, arr, 2, bytes, 2, longs, 2, ints, 1,
                             floats, 2, doubles, 2, syms, 2, texts, 1, objs),
              KIV_ERR_NONE);
    // The byte 200 stays positive because the bytes are unsigned, and the null entry in the text
    // array appears as the symbol <NULL>.
    EXPECT_EQ(show_list(n, out),
              "65 -1 1099511627776 f2.5 f1.5 [sym] [text] obj [single] 1 [two] 200 7 1099511627776 -3 -5 6 f0.5 "
              "f1.25 f-2.5 [p] [q] [t] [<NULL>] obj");
    EXPECT_EQ(sysmem_ptrsize(out), sizeof(atom) * size_t(n));  // exactly the atoms made
    EXPECT_EQ(out[7].value.o, thing);
    EXPECT_EQ(count_posts(drain_posts(), "atom_setformat: warning! 'L' is ambiguous!"), 1);
    sysmem_freeptr(out);
}

TEST_F(AtomFormat, SetFormatNullArgumentsAndOtherCharacters) {
    long n = 0;
    atom *out = nullptr;
    // The punctuation and the question mark make no atom and use up no argument. A null text gives
    // <NULL>, a null atom gives 0, and a null array of two texts still gives two entries, four
    // atoms in all.
    ASSERT_EQ(atom_setformat(&n, &out, "z, a; ?Z !", static_cast<const char *>(nullptr),
                             static_cast<atom *>(nullptr), 2, static_cast<const char **>(nullptr)),
              KIV_ERR_NONE);
    EXPECT_EQ(show_list(n, out), "[<NULL>] 0 [<NULL>] [<NULL>]");
    sysmem_freeptr(out);

    // Nothing made: no block, count 0.
    n = 0;
    out = nullptr;
    EXPECT_EQ(atom_setformat(&n, &out, " ,;"), KIV_ERR_NONE);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(atom_setformat(nullptr, &out, "l", 1), KIV_ERR_INVALID_PTR);
}

TEST_F(AtomFormat, SetFormatHonoursTheCallersCount) {
    // The value -9 marks slots that must stay untouched. The count going in is 2, so the third
    // letter finds no room and buf[2] keeps its mark.
    atom buf[3] = {L(-9), L(-9), L(-9)};
    atom *out = buf;
    long n = 2;
    EXPECT_EQ(atom_setformat(&n, &out, "ssl", gensym("a"), gensym("b"), 3), KIV_ERR_NONE);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(show_list(3, buf), "[a] [b] -9");

    // An array letter is cut to the room left.
    int64_t longs[] = {1, 2, 3, 4};
    n = 3;
    // The first letter takes one of the three slots, so the array of four is cut to its first two
    // values.
    EXPECT_EQ(atom_setformat(&n, &out, "lX", 0, 4, longs), KIV_ERR_NONE);
    EXPECT_EQ(show_list(n, buf), "0 1 2");
}

TEST_F(AtomFormat, SetFormatWithoutBufferStopsAt2048Atoms) {
    std::vector<int64_t> values(3000, 5);
    long n = 0;
    atom *out = nullptr;
    // The array alone reaches the limit of 2048, so the last letter adds nothing. Reaching the
    // limit is not reported as an error.
    EXPECT_EQ(atom_setformat(&n, &out, "Xl", 3000, values.data(), 1), KIV_ERR_NONE);
    EXPECT_EQ(n, 2048);
    sysmem_freeptr(out);
}

TEST_F(AtomFormat, SetFormatValueSources) {
    binbuf *b = binbuf_new();
    atom stored[] = {L(1), S("x"), T(atomtype_semi)};
    binbuf_addatoms(b, 3, stored, 0, 0);
    thing->value = 42;
    long n = 0;
    atom *out = nullptr;
    // The @ letter takes two arguments, the attribute's name and then the object. The result is 42
    // from the attribute, three atoms from the object, three from the binbuf and three from the
    // text.
    ASSERT_EQ(atom_setformat(&n, &out, "@ v b p", gensym("value"), thing, thing, b, "7 \"a b\" 2.5"),
              KIV_ERR_NONE);
    EXPECT_EQ(show_list(n, out), "42 100 101 102 1 [x] ; 7 [a b] f2.5");
    sysmem_freeptr(out);

    // Each source is cut to the room left in a caller buffer.
    atom buf[4];
    out = buf;
    n = 4;
    // The object's value fills three of the four slots, so only the first atom of the text fits.
    EXPECT_EQ(atom_setformat(&n, &out, "vp", thing, "8 9"), KIV_ERR_NONE);
    EXPECT_EQ(show_list(n, buf), "100 101 102 8");
    freeobject(b);
}

TEST_F(AtomFormat, SetFormatCutsLargeSourcesAt2048Atoms) {
    binbuf *b = binbuf_new();
    std::vector<atom> many(3000, L(1));
    binbuf_addatoms(b, long(many.size()), many.data(), 0, 0);
    thing->nvalues = 2500;
    std::vector<atom> buf(6000);
    atom *out = buf.data();
    long n = 6000;
    // The limit holds for each source on its own: 3000 and 2500 atoms are each cut to 2048, which
    // makes 4096, although the buffer has room for 6000.
    EXPECT_EQ(atom_setformat(&n, &out, "bv", b, thing), KIV_ERR_NONE);
    EXPECT_EQ(n, 4096);
    freeobject(b);
}

// ---- atom_getformat ------------------------------------------------------------------------------

TEST_F(AtomFormat, GetFormatReadsEveryLetter) {
    // Each single letter uses one atom and each array as many as its count. Together they read 19
    // of the 21, so the last two stay unread, which is no error.
    atom in[] = {L(300), L(int64_t(1) << 33), L(int64_t(1) << 40), F(2.5), F(0.25), S("s"), S("z"), O(thing),
                 S("a"), L(1), L(2), L(3), L(4), L(5), L(6), F(7.5), F(8.5), S("s9"), S("z10"), O(thing), L(12)};
    unsigned char c = 0;
    int32_t l = 0;
    int64_t x = 0;
    double d = 0;
    float f = 0;
    symbol *s = nullptr;
    const char *z = nullptr;
    void *o = nullptr;
    atom a{};
    atom A[1];
    unsigned char C[1];
    int64_t X[1];
    int32_t Lv[1];
    float F1[1];
    double D[1];
    symbol *S1[1];
    const char *Z[1];
    // The second entry starts out set, so that finding it null below proves it was written.
    void *O1[2] = {nullptr, thing};
    EXPECT_EQ(atom_getformat(long(std::size(in)), in, "clxdfszoaACXLFDSZO", &c, &l, &x, &d, &f, &s, &z, &o, &a, 1,
                             A, 1, C, 1, X, 1, Lv, 1, F1, 1, D, 1, S1, 1, Z, 2, O1),
              KIV_ERR_NONE);
    // Only the low 8 bits are kept: 300 - 256 = 44.
    EXPECT_EQ(c, 300 & 0xff);
    EXPECT_EQ(l, 0);  // 2^33 cut to 32 bits
    EXPECT_EQ(x, int64_t(1) << 40);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(f, 0.25f);
    EXPECT_EQ(s, gensym("s"));
    EXPECT_STREQ(z, "z");
    EXPECT_EQ(o, thing);
    EXPECT_EQ(show(a), "[a]");
    EXPECT_EQ(show(A[0]), "1");
    EXPECT_EQ(C[0], 2);
    EXPECT_EQ(X[0], 3);
    EXPECT_EQ(Lv[0], 4);
    EXPECT_EQ(F1[0], 5.0f);
    EXPECT_EQ(D[0], 6.0);
    EXPECT_EQ(S1[0], gensym(""));  // a float reads as the empty symbol
    EXPECT_STREQ(Z[0], "");
    EXPECT_EQ(O1[0], nullptr);  // a symbol is no object
    EXPECT_EQ(O1[1], nullptr);
    EXPECT_EQ(count_posts(drain_posts(), "atom_getformat: warning! 'L' is ambiguous!"), 1);
}

TEST_F(AtomFormat, GetFormatStopsWhenTheAtomsRunOut) {
    atom in[] = {L(5)};
    int32_t l = 0;
    symbol *s = gensym("untouched");
    // The second letter finds no atom left. Its target keeps the old value, and the call still
    // reports success.
    EXPECT_EQ(atom_getformat(1, in, "ls", &l, &s), KIV_ERR_NONE);
    EXPECT_EQ(l, 5);
    EXPECT_EQ(s, gensym("untouched"));

    // A null pointer skips its atom; an array is cut to the atoms left.
    atom three[] = {L(1), L(2), L(3)};
    int64_t rest[4] = {0, 0, 0, -1};
    // The null target uses up the 1. Two atoms are then left for four slots, so the last two slots
    // keep what they held.
    EXPECT_EQ(atom_getformat(3, three, "lX", static_cast<int32_t *>(nullptr), 4, rest), KIV_ERR_NONE);
    EXPECT_EQ(rest[0], 2);
    EXPECT_EQ(rest[1], 3);
    EXPECT_EQ(rest[2], 0);
    EXPECT_EQ(rest[3], -1);
}

// ---- typed arrays --------------------------------------------------------------------------------

TEST_F(AtomFormat, TypedArraysAnswerLeftovers) {
    atom five[] = {L(1), F(2.7), S("3"), L(-1), L(300)};
    int64_t v[8] = {};
    // Three of five atoms are copied, and the error only says that some were left over; the three
    // values are good. The symbol "3" is read as the number 3, and the fourth slot is not touched.
    EXPECT_EQ(atom_getlong_array(5, five, 3, v), KIV_ERR_GENERIC);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(v[3], 0);
    EXPECT_EQ(atom_getlong_array(5, five, 8, v), KIV_ERR_NONE);
    EXPECT_EQ(v[4], 300);

    unsigned char c[5];
    EXPECT_EQ(atom_getchar_array(5, five, 5, c), KIV_ERR_NONE);
    // Cutting to 8 bits turns -1 into 255 and 300 into 44.
    EXPECT_EQ(c[3], 0xff);
    EXPECT_EQ(c[4], 300 & 0xff);
    int32_t i[5];
    EXPECT_EQ(atom_getint32_array(5, five, 5, i), KIV_ERR_NONE);
    EXPECT_EQ(i[1], 2);
    float f[5];
    double d[5];
    EXPECT_EQ(atom_getfloat_array(5, five, 5, f), KIV_ERR_NONE);
    EXPECT_EQ(atom_getdouble_array(5, five, 5, d), KIV_ERR_NONE);
    EXPECT_FLOAT_EQ(f[1], 2.7f);
    EXPECT_EQ(d[1], 2.7);
    symbol *s[5];
    void *o[5];
    atom a[5];
    EXPECT_EQ(atom_getsym_array(5, five, 5, s), KIV_ERR_NONE);
    EXPECT_EQ(s[2], gensym("3"));
    // A number is not turned into its text when a symbol is asked for: it gives the empty symbol.
    EXPECT_EQ(s[0], gensym(""));
    EXPECT_EQ(atom_getobj_array(5, five, 5, o), KIV_ERR_NONE);
    EXPECT_EQ(o[0], nullptr);
    EXPECT_EQ(atom_getatom_array(5, five, 5, a), KIV_ERR_NONE);
    EXPECT_EQ(show_list(5, a), show_list(5, five));

    // Nothing to copy, or no place to copy to.
    EXPECT_EQ(atom_getlong_array(0, five, 3, v), KIV_ERR_NONE);
    EXPECT_EQ(atom_getlong_array(2, five, 0, v), KIV_ERR_GENERIC);
    EXPECT_EQ(atom_getlong_array(2, nullptr, 3, v), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(atom_getlong_array(2, five, 3, nullptr), KIV_ERR_INVALID_PTR);
}

TEST_F(AtomFormat, TypedArraysFromValues) {
    atom out[4];
    const int64_t longs[] = {int64_t(1) << 40, -1, 3};
    // The number of atom slots comes first and the number of values after it. Two slots for three
    // values take the first two and report the rest as left over.
    EXPECT_EQ(atom_setlong_array(2, out, 3, longs), KIV_ERR_GENERIC);  // one value left over
    EXPECT_EQ(show_list(2, out), "1099511627776 -1");
    EXPECT_EQ(atom_setlong_array(4, out, 3, longs), KIV_ERR_NONE);

    const int32_t ints[] = {-7};
    const unsigned char bytes[] = {200};
    const float floats[] = {0.5f};
    const double doubles[] = {1e100};
    symbol *const syms[] = {gensym("s")};
    void *const objs[] = {thing};
    const atom atoms[] = {T(atomtype_semi)};
    // Each setter fills one slot of its own, so a single shown list checks the value and the tag
    // that each of the seven makes.
    atom one[7];
    EXPECT_EQ(atom_setint32_array(1, &one[0], 1, ints), KIV_ERR_NONE);
    EXPECT_EQ(atom_setchar_array(1, &one[1], 1, bytes), KIV_ERR_NONE);
    EXPECT_EQ(atom_setfloat_array(1, &one[2], 1, floats), KIV_ERR_NONE);
    EXPECT_EQ(atom_setdouble_array(1, &one[3], 1, doubles), KIV_ERR_NONE);
    EXPECT_EQ(atom_setsym_array(1, &one[4], 1, syms), KIV_ERR_NONE);
    EXPECT_EQ(atom_setobj_array(1, &one[5], 1, objs), KIV_ERR_NONE);
    EXPECT_EQ(atom_setatom_array(1, &one[6], 1, atoms), KIV_ERR_NONE);
    EXPECT_EQ(show_list(7, one), "-7 200 f0.5 f1e+100 [s] obj ;");
    EXPECT_EQ(atom_setlong_array(2, nullptr, 3, longs), KIV_ERR_INVALID_PTR);
}

// ---- value sources -------------------------------------------------------------------------------

TEST_F(AtomFormat, ObjectValueAndAttributeValue) {
    long n = 0;
    atom *out = nullptr;
    EXPECT_EQ(atom_setobjval(nullptr, &out, thing), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(atom_setobjval(&n, nullptr, thing), KIV_ERR_INVALID_PTR);
    ASSERT_EQ(atom_setobjval(&n, &out, thing), KIV_ERR_NONE);
    EXPECT_EQ(show_list(n, out), "100 101 102");
    sysmem_freeptr(out);

    thing->value = -4;
    n = 0;
    out = nullptr;
    ASSERT_EQ(atom_setattrval(&n, &out, gensym("value"), thing), KIV_ERR_NONE);
    EXPECT_EQ(show_list(n, out), "-4");
    sysmem_freeptr(out);
}

TEST_F(AtomFormat, BinbufSource) {
    // Starts at 5 so that the 0 afterwards must come from the call: a null binbuf clears the count
    // and is no error.
    long n = 5;
    atom *out = nullptr;
    EXPECT_EQ(atom_setbinbuf(&n, &out, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(n, 0);
    binbuf *b = binbuf_new();
    n = 0;
    EXPECT_EQ(atom_setbinbuf(&n, &out, b), KIV_ERR_NONE);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, nullptr);

    atom stored[] = {L(1), F(2.5), S("x"), T(atomtype_comma), T(atomtype_dollar, 2), DS("1-y")};
    binbuf_addatoms(b, 6, stored, 0, 0);
    ASSERT_EQ(atom_setbinbuf(&n, &out, b), KIV_ERR_NONE);
    EXPECT_EQ(show_list(n, out), "1 f2.5 [x] , $2 $[1-y]");
    sysmem_freeptr(out);

    // A caller buffer smaller than the binbuf receives what fits, nothing beyond.
    atom buf[3] = {L(-9), L(-9), L(-9)};
    out = buf;
    n = 2;
    EXPECT_EQ(atom_setbinbuf(&n, &out, b), KIV_ERR_NONE);
    EXPECT_EQ(show_list(3, buf), "1 f2.5 -9");
    freeobject(b);
}

TEST_F(AtomFormat, ParseSource) {
    // A leftover count of 3 shows that an empty text sets it to 0. Null text and text of spaces
    // behave alike, and none of them leaves a block to free.
    long n = 3;
    atom *out = nullptr;
    EXPECT_EQ(atom_setparse(&n, &out, ""), KIV_ERR_NONE);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(atom_setparse(&n, &out, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(atom_setparse(&n, &out, "   "), KIV_ERR_NONE);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(atom_setparse(nullptr, &out, "1"), KIV_ERR_INVALID_PTR);

    ASSERT_EQ(atom_setparse(&n, &out, "1 2.5 foo \"a b\" $1, x; 0x10"), KIV_ERR_NONE);
    // A comma and a semicolon become atoms of their own even without spaces around them, and 0x10
    // is read as hexadecimal 16.
    EXPECT_EQ(show_list(n, out), "1 f2.5 [foo] [a b] $1 , [x] ; 16");
    EXPECT_EQ(sysmem_ptrsize(out), sizeof(atom) * size_t(n));
    sysmem_freeptr(out);

    atom buf[2];
    out = buf;
    n = 2;
    EXPECT_EQ(atom_setparse(&n, &out, "a b c"), KIV_ERR_NONE);
    EXPECT_EQ(show_list(n, buf), "[a] [b]");

    // The keep-quotes mode of the tokenizer is followed.
    long previous = readatom_setmode(1);
    n = 0;
    out = nullptr;
    EXPECT_EQ(atom_setparse(&n, &out, "\"ab\" c"), KIV_ERR_NONE);
    readatom_setmode(previous);
    EXPECT_EQ(show_list(n, out), "[\"ab\"] [c]");
    sysmem_freeptr(out);
}

TEST_F(AtomFormat, ParseKeepsAtMostAMillionAtoms) {
    std::string text;
    text.reserve(2 * 1048577);
    // Makes one number more than 1048576, the most that is kept. Each takes two characters, a
    // digit and a space, which is what the reserved size counts.
    for (long i = 0; i < 1048577; i++) text += "1 ";
    long n = 0;
    atom *out = nullptr;
    ASSERT_EQ(atom_setparse(&n, &out, text.c_str()), KIV_ERR_NONE);
    EXPECT_EQ(n, 1048576);
    EXPECT_EQ(sysmem_ptrsize(out), sizeof(atom) * 1048576u);
    sysmem_freeptr(out);
}

TEST_F(AtomFormat, StringSeamsAreInstalled) {
    // Taking the seams out first makes sure that the initialisation below is what puts them in;
    // the string's messages depend on them for turning text into atoms and back.
    kiv::string_seams_reset();
    kiv::typedvalue_init();
    string *s = string_new("one two");
    long n = 0;
    atom *out = nullptr;
    ASSERT_EQ(long(reinterpret_cast<intptr_t>(object_method(s, gensym("getvalueof"), &n, &out))), 0);
    EXPECT_EQ(show_list(n, out), "[one] [two]");
    sysmem_freeptr(out);
    atom set[] = {L(1), S("a;b")};
    // object_method takes its arguments as pointers, so the count is widened to pointer size
    // before the cast. The semicolon inside the symbol is written with a backslash, so the text
    // still means one symbol.
    object_method(s, gensym("setvalueof"), reinterpret_cast<void *>(intptr_t(2)), set);
    EXPECT_STREQ(string_getptr(s), "1 a\\;b");
    object_method(s, gensym("substitute"), "A", "xx", reinterpret_cast<void *>(intptr_t(1)));
    EXPECT_STREQ(string_getptr(s), "1 xx\\;b");
    object_free(s);
}

// ---- operations fed by a source -------------------------------------------------------------------

TEST_F(AtomFormat, ObjectsAndAttributesFromSources) {
    made_args.clear();
    void *m = object_new_parse(gensym("nobox"), gensym("tv_made"), "3 four");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(show_list(long(made_args.size()), made_args.data()), "3 [four]");
    object_free(m);
    m = object_new_format(gensym("nobox"), gensym("tv_made"), "dzx", 0.5, "t", int64_t(1) << 41);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(show_list(long(made_args.size()), made_args.data()), "f0.5 [t] 2199023255552");
    object_free(m);
    m = object_new_objval(gensym("nobox"), gensym("tv_made"), thing);
    EXPECT_EQ(show_list(long(made_args.size()), made_args.data()), "100 101 102");
    object_free(m);
    thing->value = 9;
    m = object_new_attrval(gensym("nobox"), gensym("tv_made"), gensym("value"), thing);
    EXPECT_EQ(show_list(long(made_args.size()), made_args.data()), "9");
    object_free(m);
    binbuf *b = binbuf_new();
    atom stored[] = {S("bb")};
    binbuf_addatoms(b, 1, stored, 0, 0);
    m = object_new_binbuf(gensym("nobox"), gensym("tv_made"), b);
    EXPECT_EQ(show_list(long(made_args.size()), made_args.data()), "[bb]");
    object_free(m);

    // Attributes made from a source hold its atoms; setting by source writes them.
    for (void *a : {attribute_new_format("fmt", gensym("atom_long"), 0, "ll", 4, 5),
                    attribute_new_parse("p", gensym("atom_long"), 0, "6"),
                    attribute_new_objval("v", gensym("atom_long"), 0, thing),
                    attribute_new_attrval("av", gensym("atom_long"), 0, gensym("value"), thing),
                    attribute_new_binbuf("b", gensym("symbol"), 0, b)}) {
        EXPECT_NE(a, nullptr);
        // The expectation above does not end the test when it fails, so a null attribute can still
        // arrive here.
        if (a) object_free(a);
    }

    EXPECT_EQ(object_attr_setparse(thing, gensym("value"), "77"), KIV_ERR_NONE);
    EXPECT_EQ(thing->value, 77);
    EXPECT_EQ(object_attr_setformat(thing, gensym("value"), "x", int64_t(1) << 35), KIV_ERR_NONE);
    EXPECT_EQ(thing->value, int64_t(1) << 35);
    // The object is target and source at once. Its value is the list 100 101 102, and the
    // attribute, which holds one number, takes the first.
    EXPECT_EQ(object_attr_setobjval(thing, gensym("value"), thing), KIV_ERR_NONE);
    EXPECT_EQ(thing->value, 100);
    Thing *other = static_cast<Thing *>(object_alloc(thing_class()));
    other->value = 12;
    // The first name is the attribute to set and the second the one to read from the other object,
    // here both "value".
    EXPECT_EQ(object_attr_setattrval(thing, gensym("value"), gensym("value"), other), KIV_ERR_NONE);
    EXPECT_EQ(thing->value, 12);
    atom bl[] = {L(31)};
    // The binbuf still holds the symbol from above, which would otherwise come first and be what
    // the attribute reads.
    binbuf_reset(b);
    binbuf_addatoms(b, 1, bl, 0, 0);
    EXPECT_EQ(object_attr_setbinbuf(thing, gensym("value"), b), KIV_ERR_NONE);
    EXPECT_EQ(thing->value, 31);
    object_free(other);
    freeobject(b);
}

TEST_F(AtomFormat, AttributesAddedToClassesAndObjects) {
    class_record *c = class_new("tv_addattr", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
    class_obexoffset_set(c, long(offsetof(Thing, obex)));
    EXPECT_EQ(class_addattr_format(c, "fa", gensym("atom_long"), 0, "l", 3), KIV_ERR_NONE);
    EXPECT_EQ(class_addattr_parse(c, "pa", gensym("symbol"), 0, "word"), KIV_ERR_NONE);
    atom one[] = {F(1.5)};
    EXPECT_EQ(class_addattr_atoms(c, "aa", gensym("float64"), 0, 1, one), KIV_ERR_NONE);
    EXPECT_NE(class_attr_get(c, gensym("fa")), nullptr);
    EXPECT_NE(class_attr_get(c, gensym("pa")), nullptr);
    EXPECT_NE(class_attr_get(c, gensym("aa")), nullptr);
    // Registered only after its attributes have been added. An instance then starts with the
    // values that the sources gave.
    class_register(gensym("nobox"), c);
    void *inst = object_alloc(c);
    EXPECT_EQ(object_attr_getlong(inst, gensym("fa")), 3);
    EXPECT_EQ(object_attr_getsym(inst, gensym("pa")), gensym("word"));
    EXPECT_EQ(object_attr_getfloat(inst, gensym("aa")), 1.5);
    object_free(inst);

    // These attributes go to this one object and not to its class, so other instances of tv_thing
    // do not have them.
    EXPECT_EQ(object_addattr_format(thing, "of", gensym("atom_long"), 0, "l", 8), KIV_ERR_NONE);
    EXPECT_EQ(object_addattr_parse(thing, "op", gensym("atom_long"), 0, "9"), KIV_ERR_NONE);
    EXPECT_EQ(object_addattr_atoms(thing, "oa", gensym("float64"), 0, 1, one), KIV_ERR_NONE);
    EXPECT_EQ(object_attr_getlong(thing, gensym("of")), 8);
    EXPECT_EQ(object_attr_getlong(thing, gensym("op")), 9);
    EXPECT_EQ(object_attr_getfloat(thing, gensym("oa")), 1.5);
}

// ---- argument references ---------------------------------------------------------------------------

std::vector<atom> patcher_args;
// Stands in for the lookup of a patcher's arguments. It hands over a new block on each call,
// copied from the list the test has set, and ignores which patcher is asked about.
kiv_err fake_patcher_arguments(void *, long *count, atom **atoms) {
    *atoms = static_cast<atom *>(sysmem_newptr(sizeof(atom) * patcher_args.size()));
    *count = long(patcher_args.size());
    for (size_t i = 0; i < patcher_args.size(); i++) (*atoms)[i] = patcher_args[i];
    return KIV_ERR_NONE;
}

TEST_F(AtomFormat, ReplaceArgsTakesThePatchersArguments) {
    atom list[] = {S("#1"), S("#2-x"), S("#5"), T(atomtype_dollar, 1), S("plain")};
    // With no patcher stored the call fails and must leave the atoms as they are, because the same
    // list is used again for the successful call.
    EXPECT_EQ(object_replaceargs(thing, 5, list, '#', 0), KIV_ERR_GENERIC);  // no patcher yet
    EXPECT_EQ(object_replaceargs(nullptr, 5, list, '#', 0), KIV_ERR_GENERIC);

    Thing *patcher = static_cast<Thing *>(object_alloc(thing_class()));
    ASSERT_EQ(object_obex_storeflags(thing, gensym("#P"), patcher, ownflag_data), KIV_ERR_NONE);
    // References count from 0, so "#1" gives 11 and "#2-x" gives "two-x". Index 5 does not exist
    // and becomes 0, and the dollar atom stays because only the character # is asked for.
    patcher_args = {S("zero"), L(11), S("two")};
    kiv::typedvalue_seams().patcher_arguments = fake_patcher_arguments;
    EXPECT_EQ(object_replaceargs(thing, 5, list, '#', 0), KIV_ERR_NONE);
    EXPECT_EQ(show_list(5, list), "11 [two-x] 0 $1 [plain]");

    atom more[] = {S("#7"), T(atomtype_dollar, 2)};
    // With 1 as the last argument "#7", which is out of range, stays a symbol instead of becoming
    // 0.
    EXPECT_EQ(object_replaceargs(thing, 2, more, '#', 1), KIV_ERR_NONE);
    EXPECT_EQ(show_list(2, more), "[#7] $2");
    // The same call with the dollar character fills the dollar atom and passes over the symbol
    // that starts with #.
    EXPECT_EQ(object_replaceargs(thing, 2, more, '$', 0), KIV_ERR_NONE);
    EXPECT_EQ(show_list(2, more), "[#7] [two]");

    // By default the arguments are the patcher's "arguments" attribute: an
    // object without one gives none.
    kiv::typedvalue_seams_reset();
    atom again[] = {S("#1")};
    EXPECT_EQ(object_replaceargs(thing, 1, again, '#', 0), KIV_ERR_NONE);
    EXPECT_EQ(show_list(1, again), "0");
    // Removes the entry before the patcher is freed, so that the object is not left pointing at
    // it.
    object_obex_chuck(thing, gensym("#P"));
    object_free(patcher);
    clear_posts();
}

}  // namespace
