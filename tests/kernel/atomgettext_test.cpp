// Tests of the display text of atom lists: separators, float precision and
// trailing zeros, symbol quoting and escaping by flags, objects and argument
// atoms, and the caller-buffer and allocation paths.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kiv/kiv.h"
#include "kiv/typedvalue.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using namespace kiv::test;

std::string text_of(std::vector<atom> atoms, long flags = 0, long precision = -1) {
    long size = 0;
    char *text = nullptr;
    kiv_err r = atom_gettext_precision(long(atoms.size()), atoms.data(), &size, &text, flags, precision);
    EXPECT_EQ(r, KIV_ERR_NONE);
    if (!text) return "<none>";
    std::string s(text);
    EXPECT_EQ(size, long(s.size()) + 1);
    sysmem_freeptr(text);
    return s;
}

// Flag 0x8 puts ", " between atoms, while a comma atom joins the text before it without a blank:
// 1, comma, 2 gives "1" + "," + ", " + "2", so "1,, 2". For floats, an explicit precision wins
// over the flags (0x20 with 3 gives "0.333"), and 0x20 wins over 0x40 when both are set. Only 0x10
// keeps trailing zeros.
TEST(AtomGettext, TextsByFlagsAndPrecision) {
    const struct Case {
        std::vector<atom> atoms;
        long flags;
        long precision;
        const char *expected;
    } cases[] = {
        {{L(1), F(2.5), S("a b"), T(atomtype_comma)}, 0, -1, "1 2.5 \"a b\","},
        {{L(1), L(2), T(atomtype_semi), L(3)}, 0x8, -1, "1, 2, ;, 3"},
        {{L(1), T(atomtype_comma), L(2)}, 0x8, -1, "1,, 2"},
        {{L(int64_t(1) << 40), L(-7)}, 0, -1, "1099511627776 -7"},
        // Floats: precision by flag, trailing zeros removed with the point kept.
        {{F(10.0)}, 0, 0, "10"},
        {{F(10.0)}, 0, -1, "10."},
        {{F(2.0), F(1.5)}, 0x10, -1, "2.000000 1.500000"},
        {{F(1.0 / 3)}, 0x20, -1, "0.333333333333"},
        {{F(1.0 / 3)}, 0x40, -1, "0.33"},
        {{F(1.0 / 3)}, 0x60, -1, "0.333333333333"},
        {{F(1.0 / 3)}, 0x20, 3, "0.333"},
        {{F(-0.5)}, 0, 1, "-0.5"},
        {{F(1e20)}, 0, 2, "100000000000000000000."},
        {{F(INFINITY)}, 0, -1, "inf"},
        // Symbols: escaped, quoted, raw.
        {{S("a;b")}, 0, -1, "a\\;b"},
        {{S("a;b")}, 0x2, -1, "a;b"},
        {{S("a;b")}, 0x80, -1, "a;b"},
        {{S("x,\"y\\$")}, 0, -1, "x\\,\\\"y\\\\\\$"},
        {{S("q\"z")}, 0x4, -1, "\"q\\\"z\""},
        {{S("q\"z w")}, 0x80, -1, "\"q\"z w\""},
        {{S("a b;c")}, 0, -1, "\"a b;c\""},
        {{S("a b")}, 0x2, -1, "\"a b\""},
        {{S("")}, 0, -1, "<unknown>"},
        // Argument atoms and unknown tags.
        {{T(atomtype_dollar, 3)}, 0, -1, "$3"},
        {{DS("1-x")}, 0, -1, "$1-x"},
        {{DS("1 x")}, 0, -1, "\"$1 x\""},
        {{T(atomtype_gimme)}, 0, -1, "<unknown>"},
    };
    for (const auto &c : cases) EXPECT_EQ(text_of(c.atoms, c.flags, c.precision), c.expected) << c.expected;
}

TEST(AtomGettext, PrecisionIsCappedAt256Digits) {
    // Flag 0x10 keeps trailing zeros, so the length reveals the digits used: "0." plus 256,
    // although 1000 were asked for.
    std::string t = text_of({F(0.1)}, 0x10, 1000);
    EXPECT_EQ(t.size(), 2u + 256u);
}

TEST(AtomGettext, ObjectsShowTheirValueTextOrClass) {
    string *s = string_new("hello there");
    void *a = attribute_new("n", gensym("long"), 0, nullptr, nullptr);
    void *gone = attribute_new("g", gensym("long"), 0, nullptr, nullptr);
    // The pointer stays in the list after the object is freed, and must give the same placeholder
    // as a null object.
    object_free(gone);
    EXPECT_EQ(text_of({O(s), O(a), O(gone), O(nullptr)}), "hello there attribute <nogood_object> <nogood_object>");
    object_free(a);
    object_free(s);
    // Drops anything posted here, so that it cannot reach a later test that looks at the posts.
    clear_posts();
}

TEST(AtomGettext, CallerBufferAndEmptyLists) {
    atom atoms[] = {S("abcdef"), L(12)};
    char buf[5] = "zzzz";
    char *text = buf;
    // The whole text would be "abcdef 12"; five bytes hold four characters and the terminating
    // zero. Size and pointer must come back unchanged.
    long size = 5;
    EXPECT_EQ(atom_gettext(2, atoms, &size, &text, 0), KIV_ERR_NONE);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(size, 5);
    EXPECT_EQ(text, buf);

    // One byte has room for the terminating zero alone.
    size = 1;
    EXPECT_EQ(atom_gettext(2, atoms, &size, &text, 0), KIV_ERR_NONE);
    EXPECT_STREQ(buf, "");

    // No atoms: an empty text, in a block of one byte when none was given.
    EXPECT_EQ(text_of({}), "");
    size = 5;
    text = buf;
    EXPECT_EQ(atom_gettext(0, nullptr, &size, &text, 0), KIV_ERR_NONE);
    EXPECT_STREQ(buf, "");

    // A negative count and a null list with a positive count share one error, while a null size
    // pointer has its own. None of the three may leave a block in text.
    size = 0;
    text = nullptr;
    EXPECT_EQ(atom_gettext(-1, atoms, &size, &text, 0), KIV_ERR_GENERIC);
    EXPECT_EQ(atom_gettext(1, nullptr, &size, &text, 0), KIV_ERR_GENERIC);
    EXPECT_EQ(atom_gettext(1, atoms, nullptr, &text, 0), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(text, nullptr);
}

}  // namespace
