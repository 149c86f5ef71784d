// Tests of the text forms of atoms: display texts, list texts, and the saved
// text form (float tidying, symbol escaping and quoting) with its bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "kernel/atomtext.h"
#include "kiv/kiv.h"
#include "support/atoms.h"

namespace {

using namespace kiv::test;

// A symbol atom whose symbol pointer is null, built by hand; the display functions must turn it
// into an empty text.
atom NULLSYM() {
    atom a;
    a.tag = atomtype_sym;
    a.value.s = nullptr;
    return a;
}

// Nothing but the object header, because the tests need only an object whose class name can be
// printed.
struct Thing {
    object_header h;
};
// Fills the constructor argument of class_new; thing() gets its object from object_alloc instead
// of sending a creation message.
void *ctor_none() { return nullptr; }
// Message functions are stored as the generic method type and called back with their own signature.
template <typename F>
method as_method(F *fn) {
    // The cast goes through void (*)(), which GCC accepts as a neutral function type without a
    // mismatch warning. The pointer must be cast back to its real signature before a call.
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(fn));
}

// A live object of the class "atomtext_thing", made once for the whole binary.
void *thing() {
    // A static local is initialised once, even with several threads, so the class is registered a
    // single time however many tests ask for the object.
    static void *x = [] {
        class_record *c =
            class_new("atomtext_thing", as_method(ctor_none), nullptr, sizeof(Thing), nullptr, 0);
        class_register(gensym("nobox"), c);
        return object_alloc(c);
    }();
    return x;
}

// The returned length is the full one even when the text was cut, so its equality with strlen also
// proves that the text fitted the largest buffer.
std::string saved(const atom &a, long flags = 0) {
    char buf[kiv::ATOM_SAVEDTEXT_MAX + 1];
    size_t n = kiv::atom_savedtext(&a, buf, sizeof buf, flags);
    EXPECT_EQ(n, strlen(buf));
    return buf;
}

// ---- Display texts ----

TEST(AtomDisplay, AtomStringAndValueString) {
    // Zeroed memory stands for a pointer that is no object: it gives an empty text, whereas a null
    // object gives "NULL" in atom_string.
    long not_an_object[8] = {};
    struct Case {
        atom a;
        const char *string;       // atom_string
        const char *valuestring;  // atom_valuestring of the same tag and value
    } cases[] = {
        {T(atomtype_nothing), "(end)", "(end)"},
        {L(-5), "-5", "-5"},
        {L(4294967296LL), "4294967296", "4294967296"},  // all 64 bits
        {F(0.5), "0.50", "?"},
        {F(-2.5), "-2.50", "?"},
        {S("hello"), "hello", "hello"},
        {NULLSYM(), "", ""},
        {O(thing()), "atomtext_thing", "atomtext_thing"},
        {O(nullptr), "NULL", ""},
        {O(not_an_object), "", ""},
        {T(atomtype_semi), ";", ";"},
        {T(atomtype_comma), ",", ","},
        {T(atomtype_dollar, 3), "$3", "$3"},
        {DS("1-x"), "$1-x", "$1-x"},
        {T(atomtype_gimme), "?", "?"},
        {T(99), "?", "?"},
    };
    // Both functions see the same atom, but their results differ in two kinds of rows: floats
    // ("0.50" against "?") and the null object ("NULL" against "").
    for (const auto &c : cases) {
        EXPECT_STREQ(atom_string(&c.a), c.string);
        EXPECT_STREQ(atom_valuestring(c.a.tag, &c.a.value), c.valuestring);
    }
    EXPECT_STREQ(atom_string(nullptr), "(end)");
    // A null value pointer reads as zero for a long.
    EXPECT_STREQ(atom_valuestring(atomtype_long, nullptr), "0");
}

TEST(AtomDisplay, TextsAreCutAt32767Bytes) {
    std::string longtext(40000, 'x');
    atom a = S(longtext.c_str());
    EXPECT_EQ(strlen(atom_string(&a)), kiv::ATOM_TEXT_MAX);
    EXPECT_EQ(strlen(atom_valuestring(a.tag, &a.value)), kiv::ATOM_TEXT_MAX);
    // Zero-filled, so it starts as an empty string to append to, with more room than the limit
    // needs.
    std::string text(40000, '\0');
    atom_catstring(&a, text.data());
    EXPECT_EQ(strlen(text.c_str()), kiv::ATOM_TEXT_MAX);
}

TEST(AtomDisplay, ResultBuffersArePerThread) {
    atom a = S("main thread");
    // This pointer leads into the calling thread's buffer, so a call on another thread must leave
    // its text alone. The join makes sure that call has happened before the comparison.
    const char *mine = atom_string(&a);
    std::thread([] {
        atom b = S("other thread");
        EXPECT_STREQ(atom_string(&b), "other thread");
    }).join();
    EXPECT_STREQ(mine, "main thread");
    // atom_string and atom_valuestring keep separate buffers.
    atom c = L(1);
    const char *s1 = atom_string(&c);
    atom d = L(2);
    atom_valuestring(d.tag, &d.value);
    EXPECT_STREQ(s1, "1");
}

// Each piece ends with a blank, and floats show six decimals here against two in atom_string.
// Separators, the end tag and unknown tags add nothing, not even the blank; a null object adds the
// blank alone.
TEST(AtomDisplay, CatString) {
    struct Case {
        atom a;
        const char *piece;
    } cases[] = {
        {L(4294967296LL), "4294967296 "},
        {F(0.5), "0.500000 "},
        {S("hello"), "hello "},
        {O(thing()), "atomtext_thing "},
        {O(nullptr), " "},
        {T(atomtype_dollar, 3), "$3 "},
        {DS("1-x"), "$1-x "},
        {T(atomtype_nothing), ""},
        {T(atomtype_semi), ""},
        {T(atomtype_comma), ""},
        {T(99), ""},
    };
    for (const auto &c : cases) {
        char text[64] = "pre ";
        atom_catstring(&c.a, text);
        EXPECT_EQ(std::string(text), std::string("pre ") + c.piece);
    }
    atom a = L(1);
    // A null text or a null atom makes the call do nothing.
    atom_catstring(&a, nullptr);
    char text[8] = "x";
    atom_catstring(nullptr, text);
    EXPECT_STREQ(text, "x");
}

TEST(AtomDisplay, AtomsToText) {
    char text[256];
    strcpy(text, "old");
    EXPECT_EQ(atoms_totext(text, 0, nullptr), 0);
    EXPECT_STREQ(text, "");

    atom list[] = {L(1), F(2.5), S("a")};
    // The pieces are "1 ", "2.500000 " and "a ", so 2 + 9 + 2 = 13, while the text left in the
    // buffer has 12 characters.
    EXPECT_EQ(atoms_totext(text, 3, list), 13);  // the length before the trailing blank went
    EXPECT_STREQ(text, "1 2.500000 a");

    atom seps[] = {S("a"), T(atomtype_semi), T(atomtype_comma)};
    // The separators contribute nothing, so the result counts just "a " before its blank is
    // removed.
    EXPECT_EQ(atoms_totext(text, 3, seps), 2);
    EXPECT_STREQ(text, "a");
    EXPECT_EQ(atoms_totext(text, 1, &seps[1]), 0);
    EXPECT_STREQ(text, "");
}

// The result counts what fitted, including a trailing blank that is then removed. Size 7 takes
// "hello " and returns 6 for a text of 5; size 6 has no room for the blank and returns 5. Size 9
// cuts inside the second word.
TEST(AtomDisplay, BoundedListText) {
    atom list[] = {S("hello"), S("world"), L(12345)};
    struct Case {
        size_t size;
        const char *text;
        long result;
    } cases[] = {
        {64, "hello world 12345", 18},
        {6, "hello", 5},
        {7, "hello", 6},
        {9, "hello wo", 8},
        {1, "", 0},
    };
    for (const auto &c : cases) {
        char buf[65];
        // The filler makes a write past the given size visible. The array has 65 bytes so that the
        // check also works for size 64.
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(kiv::atoms_totext_bounded(buf, c.size, 3, list), c.result) << c.size;
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[c.size], '#');  // nothing written past the buffer
    }

    char buf[8] = "abc";
    // Three characters and the terminating zero leave room for four of the six in "hello ". The
    // result is the length of the whole text, so the second call on the full buffer returns 7
    // again.
    EXPECT_EQ(kiv::atom_cattext(&list[0], buf, sizeof buf), 7u);
    EXPECT_STREQ(buf, "abchell");
    EXPECT_EQ(kiv::atom_cattext(&list[0], buf, sizeof buf), 7u);  // full: nothing more
}

// ---- The saved text form ----

TEST(AtomSavedText, Table) {
    // Flag 2 leaves semicolons bare and flag 1 commas; flag 4 then quotes a longer symbol holding
    // such a bare separator. So "a;b" is quoted with 6 (2 + 4), but escaped with 5 (1 + 4), where
    // semicolons are not bare. Inside quotes only quotes and backslashes keep a backslash. Text
    // that looks like a number, such as "12" or "0x1F", is quoted to stay a symbol, and a dollar
    // before a digit is escaped.
    struct Case {
        atom a;
        long flags;
        const char *text;
    } cases[] = {
        // numbers
        {L(42), 0, "42"},
        {L(-4294967296LL), 0, "-4294967296"},
        {F(2.0), 0, "2."},
        {F(2.5), 0, "2.5"},
        {F(0.1), 0, "0.1"},
        {F(-2.9999991), 0, "-3."},
        {F(12.349998), 0, "12.35"},
        {F(-12.349998), 0, "-12.35"},
        {F(7.000001), 0, "7."},
        {F(1.999999), 0, "1.999999"},  // repair only from 2 upward
        {F(3000000000.999999), 0, "3000000001."},
        {F(1e20), 0, "100000000000000000000."},
        // symbols
        {S("abc"), 0, "abc"},
        {S("a b"), 0, "\"a b\""},
        {S("12"), 0, "\"12\""},
        {S("-3.5"), 0, "\"-3.5\""},
        {S("1."), 0, "\"1.\""},
        {S(".5"), 0, "\".5\""},
        {S("-"), 0, "-"},
        {S("."), 0, "."},
        {S("1e5"), 0, "1e5"},
        {S("1.2.3"), 0, "1.2.3"},
        {S("a;b"), 0, "a\\;b"},
        {S("a,b"), 0, "a\\,b"},
        {S("a;b"), 2, "a;b"},
        {S("a,b"), 1, "a,b"},
        {S("a;,b"), 3, "a;,b"},
        // flag 4: a bare separator inside a longer symbol is quoted; alone it stays a separator
        {S("a;b"), 6, "\"a;b\""},
        {S("a,b"), 5, "\"a,b\""},
        {S("a;b"), 5, "a\\;b"},
        {S("a\"b;c"), 7, "\"a\\\"b;c\""},
        {S(";"), 7, ";"},
        {S(","), 7, ","},
        {S("$1"), 0, "\\$1"},
        {S("$9x"), 0, "\\$9x"},
        {S("$a"), 0, "$a"},
        {S("a\\b"), 0, "a\\\\b"},
        {S("say \"hi\""), 0, "\"say \\\"hi\\\"\""},
        {S("a b\\c"), 0, "\"a b\\\\c\""},
        {S("a b;c"), 0, "\"a b;c\""},
        {S("$1 a"), 0, "\"$1 a\""},
        // symbols written so that they read back as the same symbol
        {S(""), 0, "\"\""},
        {S("a\tb"), 0, "\"a\tb\""},
        {S("a\nb"), 0, "\"a\nb\""},
        {S("0x1F"), 0, "\"0x1F\""},
        {S("0X1F"), 0, "0X1F"},
        {S("0x"), 0, "0x"},
        {S("$0"), 0, "\\$0"},
        {S("$1;x"), 0, "\\$1\\;x"},
        // the other tags
        {O(thing()), 0, "(atomtext_thing)"},
        {O(nullptr), 0, "()"},
        {T(atomtype_semi), 0, ";\r\n"},
        {T(atomtype_comma), 0, ","},
        {T(atomtype_dollar, 2), 0, "$2"},
        {DS("1-x"), 0, "$1-x"},
        {DS("1;x"), 0, "$1\\;x"},
        {T(atomtype_nothing), 0, "???"},
        {T(atomtype_deflong), 0, "???"},
    };
    // The flags go into the failure message because the same symbol appears in several rows with
    // different flags.
    for (const auto &c : cases) EXPECT_EQ(saved(c.a, c.flags), c.text) << "flags " << c.flags;
}

TEST(AtomSavedText, CleanFloat) {
    struct Case {
        const char *in;
        long truncated;
        const char *out;
    } cases[] = {
        {"2.500000", 2, "2.5"},
        {"3.000000", 3, "3."},
        {"0.000001", 0, "0.000001"},
        {"1.999999", 1, "1.999999"},
        {"-2.999999", -2, "-3."},
        {"99.999999", 99, "100."},
        {"2.199999", 2, "2.2"},
        {"12.349998", 12, "12.35"},
        {"12.349989", 12, "12.35"},
        {"7.000001", 7, "7."},
        {"5.100001", 5, "5.1"},
        {"5.340001", 5, "5.34"},
        {"5.304001", 5, "5.304001"},
        {"3.000100", 3, "3.0001"},  // four digits after tidying: left alone
        {"100", 100, "100"},
        {"3000000000.999999", 3000000000L, "3000000001."},
        {"nan", 0, "nan"},
    };
    for (const auto &c : cases) {
        // The text is edited in place, so each literal is copied to writable memory first.
        char buf[64];
        strcpy(buf, c.in);
        text_cleanfloat(buf, c.truncated);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    text_cleanfloat(nullptr, 2);
}

TEST(AtomSavedText, EscapeAndQuoteFunctions) {
    char buf[64];
    EXPECT_EQ(text_escapesymbol("a;b", buf, sizeof buf, 0), 4);
    EXPECT_STREQ(buf, "a\\;b");
    // Quoting makes the backslash before the semicolon needless, so it is dropped: five characters
    // plus two quotes give 7.
    EXPECT_EQ(text_quotesymbol("a\\;b c", buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "\"a;b c\"");
    EXPECT_EQ(text_quotesymbol("abc", buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");

    // Small buffers: an escape pair is never cut apart and a quoted text is always closed.
    EXPECT_EQ(text_escapesymbol("a;b", buf, 3, 0), 1);
    // Size 3 leaves one free place after "a", too little for the pair of backslash and semicolon;
    // size 4 below takes the pair.
    EXPECT_STREQ(buf, "a");
    EXPECT_EQ(text_escapesymbol("a;b", buf, 4, 0), 3);
    EXPECT_STREQ(buf, "a\\;");
    // Two quotes and the terminating zero use three of the four bytes, which leaves one character
    // of content.
    EXPECT_EQ(text_quotesymbol("a b", buf, 4), 3);
    EXPECT_STREQ(buf, "\"a\"");
    // Two places remain for content, but after "a" the backslash pair needs both, so it is left
    // out whole.
    EXPECT_EQ(text_quotesymbol("a\\\\ b", buf, 5), 3);
    EXPECT_STREQ(buf, "\"a\"");
    // Without a blank nothing is quoted; three characters would fit, but the third would be a
    // backslash parted from its semicolon.
    EXPECT_EQ(text_quotesymbol("ab\\;", buf, 4), 2);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(text_escapesymbol("abc", buf, 0, 0), 0);
    EXPECT_EQ(text_escapesymbol(nullptr, buf, sizeof buf, 0), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(text_quotesymbol("abc", nullptr, 8), 0);
}

// With a limit of 32767, whole pairs end at 16383 * 2 = 32766. The last character shows that
// neither a pair nor the closing quote was lost.
TEST(AtomSavedText, LongSymbolsStayWithinTheirBounds) {
    struct Case {
        std::string text;
        size_t length;
        char last;
    } cases[] = {
        {std::string(40000, 'x'), kiv::ATOM_TEXT_MAX, 'x'},
        {std::string(40000, ';'), kiv::ATOM_TEXT_MAX - 1, ';'},  // whole escape pairs only
        {std::string(40000, ' '), kiv::ATOM_TEXT_MAX - 1, '"'},  // quoted: 32766 with both quotes
    };
    for (const auto &c : cases) {
        std::string out = saved(S(c.text.c_str()));
        EXPECT_EQ(out.size(), c.length);
        EXPECT_EQ(out.back(), c.last);
    }
    // The dollar sign comes on top of the limit for the symbol's text, so the result is one
    // longer, yet still within the bound that sizes the buffer in saved().
    std::string dollsym = saved(DS(std::string(40000, 'y').c_str()));
    EXPECT_EQ(dollsym.size(), kiv::ATOM_TEXT_MAX + 1);
    EXPECT_LE(dollsym.size(), kiv::ATOM_SAVEDTEXT_MAX);
}

TEST(AtomSavedText, SmallBufferGetsACutCopyAndTheFullLength) {
    atom a = S("a b");
    char buf[4];
    memset(buf, '#', sizeof buf);
    // The result is the full length of the quoted text, 5, while the buffer gets two characters.
    // Unlike text_quotesymbol, this cut does not close the quote.
    EXPECT_EQ(kiv::atom_savedtext(&a, buf, 3, 0), 5u);
    EXPECT_STREQ(buf, "\"a");
    EXPECT_EQ(buf[3], '#');
    // A null buffer of size 0 is a way to measure the text.
    EXPECT_EQ(kiv::atom_savedtext(&a, nullptr, 0, 0), 5u);
    atom semi = T(atomtype_semi);
    // Three characters and the terminating zero fill the four bytes exactly, so nothing is cut.
    EXPECT_EQ(kiv::atom_savedtext(&semi, buf, sizeof buf, 0), 3u);
    EXPECT_STREQ(buf, ";\r\n");
    EXPECT_EQ(kiv::atom_savedtext(nullptr, buf, sizeof buf, 0), 3u);
    EXPECT_STREQ(buf, "???");
}

}  // namespace
