// Tests of the atom tokenizer: the token table of both modes, separators and
// flags, the token length bound, the per-thread mode, the round trip of the
// saved text form, and atoms_fromtext.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/atomtext.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/symbol.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using namespace kiv::test;

// Tokenizes a whole text (mode 0 through readatom_flags, or with the mode set).
std::vector<atom> tokens(const std::string &text, long flags = 0, long mode = -1) {
    std::vector<char> out(READATOM_BUFSIZE);
    std::vector<atom> atoms;
    char *p = const_cast<char *>(text.data());
    long n = 0, e = static_cast<long>(text.size());
    atom a;
    long previous = mode >= 0 ? readatom_setmode(mode) : 0;
    while (mode >= 0 ? readatom(out.data(), &p, &n, e, &a) : readatom_flags(out.data(), &p, &n, e, &a, flags))
        atoms.push_back(a);
    if (mode >= 0) readatom_setmode(previous);
    return atoms;
}

// A readable form of an atom for comparisons: tag and value.
std::string show(const atom &a) {
    switch (a.tag) {
        case atomtype_long:
            return "long " + std::to_string(a.value.l);
        case atomtype_float: {
            char text[64];
            snprintf(text, sizeof text, "float %.17g", a.value.f);
            return text;
        }
        case atomtype_sym:
            return std::string("sym [") + a.value.s->name + "]";
        case atomtype_semi:
            return "semi";
        case atomtype_comma:
            return "comma";
        case atomtype_dollar:
            return "dollar " + std::to_string(a.value.l);
        case atomtype_dollsym:
            return std::string("dollsym [") + a.value.s->name + "]";
        default:
            return "tag " + std::to_string(a.tag);
    }
}

std::vector<std::string> shown(const std::vector<atom> &atoms) {
    std::vector<std::string> out;
    for (const atom &a : atoms) out.push_back(show(a));
    return out;
}

struct TokenCase {
    const char *text;
    std::vector<std::string> expected;
};

TEST(Readatom, OrdinaryTokenTable) {
    const TokenCase cases[] = {
        {"12", {"long 12"}},
        {"-3.5", {"float -3.5"}},
        {"1.", {"float 1"}},
        {".5", {"float 0.5"}},
        {"-.5", {"float -0.5"}},
        {"007", {"long 7"}},
        {"1e5", {"sym [1e5]"}},
        {"0x1F", {"long 31"}},
        {"0X1F", {"sym [0X1F]"}},
        {"-0x1F", {"sym [-0x1F]"}},
        {"0x", {"sym [0x]"}},
        {"0x1G", {"sym [0x1G]"}},
        {"1.2.3", {"sym [1.2.3]"}},
        {"+", {"sym [+]"}},
        {"+5", {"sym [+5]"}},
        {"-", {"sym [-]"}},
        {".", {"sym [.]"}},
        {"$1", {"dollar 1"}},
        {"$0", {"dollar 0"}},
        {"$1-x", {"dollsym [1-x]"}},
        {"$10", {"dollsym [10]"}},
        {"$12", {"sym [$12]"}},
        {"$x", {"sym [$x]"}},
        {"$", {"sym [$]"}},
        {"\\$1", {"sym [$1]"}},
        {"\"12\"", {"sym [12]"}},
        {"\"a b\"", {"sym [a b]"}},
        {"\"\"", {"sym []"}},
        {"\"a;b\"", {"sym [a;b]"}},
        {"a\\ b", {"sym [a b]"}},
        {"a\\;b", {"sym [a;b]"}},
        {"a\\\\b", {"sym [a\\b]"}},
        {"foo;bar", {"sym [foo]", "semi", "sym [bar]"}},
        {"a,b", {"sym [a]", "comma", "sym [b]"}},
        {" \t\r\n a \v\f b ", {"sym [a]", "sym [b]"}},
        {"a\xC2\xA0" "b", {"sym [a\xC2\xA0" "b]"}},  // bytes from 128 up are never layout
        {"", {}},
        {"   ", {}},
        {"a\\", {"sym [a]"}},
        // Beyond 64 bits: decimal saturates, hexadecimal keeps its 64-bit pattern.
        {"99999999999999999999", {"long " + std::to_string(LLONG_MAX)}},
        {"0xFFFFFFFFFFFFFFFF", {"long -1"}},
    };
    for (const auto &c : cases) EXPECT_EQ(shown(tokens(c.text)), c.expected) << "text: " << c.text;
}

TEST(Readatom, FlagsMakeSeparatorsOrdinary) {
    EXPECT_EQ(shown(tokens("a,b;c", 1)), (std::vector<std::string>{"sym [a,b]", "semi", "sym [c]"}));
    EXPECT_EQ(shown(tokens("a,b;c", 2)), (std::vector<std::string>{"sym [a]", "comma", "sym [b;c]"}));
    EXPECT_EQ(shown(tokens("a,b;c", 3)), (std::vector<std::string>{"sym [a,b;c]"}));
}

TEST(Readatom, KeepQuotesTokenTable) {
    const TokenCase cases[] = {
        {"\"ab\"", {"sym [\"ab\"]"}},
        {"\"a b\"", {"sym [a b]"}},
        {"\"12\"", {"sym [\"12\"]"}},
        {"12", {"long 12"}},
        {"\"\"", {"sym [\"\"]"}},
        {"x\"ab\"y", {"sym [x\"ab\"y]"}},
        {"$1", {"dollar 1"}},
        // Separators end a token even inside quotes; the open quote is dropped.
        {"\"a;b\"", {"sym [a]", "semi", "sym [b]"}},
        // A quote right before a separator leaves a blank, so the token is not empty.
        {"\";", {"sym [ ]", "semi"}},
        {"ab\";", {"sym [ab ]", "semi"}},
        {"\"ab\"\";", {"sym [\"ab\"]", "semi"}},
        {"\"ab", {"sym [ab]"}},
    };
    for (const auto &c : cases) EXPECT_EQ(shown(tokens(c.text, 0, 1)), c.expected) << "text: " << c.text;
}

TEST(Readatom, OffsetStopsBeforeTheSeparatorThatEndsAToken) {
    std::vector<char> out(READATOM_BUFSIZE);
    std::string text = "ab;c";
    char *p = text.data();
    long n = 0;
    atom a;
    ASSERT_EQ(readatom(out.data(), &p, &n, long(text.size()), &a), 1);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(readatom(out.data(), &p, &n, long(text.size()), &a), 1);
    EXPECT_EQ(a.tag, atomtype_semi);
    EXPECT_EQ(n, 3);
    // The length bounds the text, not a terminating zero.
    n = 0;
    ASSERT_EQ(readatom(out.data(), &p, &n, 1, &a), 1);
    EXPECT_STREQ(a.value.s->name, "a");
    EXPECT_EQ(readatom(out.data(), &p, &n, 1, &a), 0);
}

// Every collected byte counts against the bound, escaped and quoted ones too:
// a long token is cut at 32767 bytes and the rest reads as the next token.
TEST(Readatom, LongTokensAreCutAtTheBound) {
    const std::string plain(40000, 'a');
    std::string escaped;
    for (int i = 0; i < 40000; i++) escaped += "\\b";
    const std::string quoted = "\"" + std::string(40000, 'c') + "\"";
    for (const std::string &text : {plain, escaped, quoted}) {
        for (long mode : {0L, 1L}) {
            std::vector<atom> got = tokens(text, 0, mode);
            ASSERT_GE(got.size(), 2u) << "mode " << mode;
            ASSERT_EQ(got[0].tag, atomtype_sym);
            EXPECT_EQ(strlen(got[0].value.s->name), 32767u) << "mode " << mode;
        }
    }
}

// Tokenizes with readatom under whatever mode the calling thread has.
std::vector<atom> tokens_in_current_mode(std::string text) {
    std::vector<char> out(READATOM_BUFSIZE);
    std::vector<atom> atoms;
    char *p = text.data();
    long n = 0;
    atom a;
    while (readatom(out.data(), &p, &n, long(text.size()), &a)) atoms.push_back(a);
    return atoms;
}

TEST(Readatom, TheModeBelongsToTheCallingThread) {
    EXPECT_EQ(readatom_setmode(1), 0);
    std::vector<atom> other;
    std::thread t([&] { other = tokens_in_current_mode("\"ab\""); });
    t.join();
    std::vector<atom> mine = tokens_in_current_mode("\"ab\"");
    EXPECT_EQ(readatom_setmode(0), 1);
    EXPECT_EQ(shown(other), (std::vector<std::string>{"sym [ab]"}));
    EXPECT_EQ(shown(mine), (std::vector<std::string>{"sym [\"ab\"]"}));
}

// The saved text form of every kind of atom reads back as the same atom.
TEST(Readatom, SavedTextFormRoundTrips) {
    const std::vector<atom> atoms = {
        L(0), L(12), L(-7), L(INT64_MAX), L(INT64_MIN),
        F(2.5), F(-3.25), F(3.0), F(0.5), F(-0.125), F(1e6), F(0.0),
        S("foo"), S("a b"), S("a\"b"), S("a\\b"), S("a;b"), S("a,b"), S("12"), S("-3.5"), S("1."), S(".5"),
        S("0x1F"), S("1e5"), S("$1"), S("$0"), S("$1-x"), S("$12"), S(""), S("\t"), S("a\nb"), S("\""), S("\\"),
        S("a \\\" b;,"), S("-"), S("."), S("caf\xC3\xA9"),
        T(atomtype_semi), T(atomtype_comma),
        T(atomtype_dollar, 0), T(atomtype_dollar, 1), T(atomtype_dollar, 9),
        DS("1-x"), DS("0-y"), DS("10"), DS("1;x"), DS("2\\z"),
    };
    std::vector<char> text(kiv::ATOM_SAVEDTEXT_MAX + 1);
    for (const atom &a : atoms) {
        size_t n = kiv::atom_savedtext(&a, text.data(), text.size(), 0);
        std::vector<atom> back = tokens(std::string(text.data(), n));
        ASSERT_EQ(back.size(), 1u) << show(a) << " written as [" << text.data() << "]";
        EXPECT_EQ(show(back[0]), show(a)) << "written as [" << text.data() << "]";
    }
}

// An object atom has no text form that reads back as the object: it reads as
// the symbol of its bracketed class name.
TEST(Readatom, ObjectAtomsReadBackAsTheirText) {
    atom a = O(nullptr);
    std::vector<char> text(kiv::ATOM_SAVEDTEXT_MAX + 1);
    size_t n = kiv::atom_savedtext(&a, text.data(), text.size(), 0);
    EXPECT_EQ(shown(tokens(std::string(text.data(), n))), (std::vector<std::string>{"sym [()]"}));
}

TEST(AtomsFromtext, FillsTheArrayUpToItsRoom) {
    atom argv[4];
    short argc = 4;
    EXPECT_EQ(atoms_fromtext("a 1 2.5;", &argc, argv), 0);
    EXPECT_EQ(shown(std::vector<atom>(argv, argv + argc)),
              (std::vector<std::string>{"sym [a]", "long 1", "float 2.5", "semi"}));

    atom small[2] = {L(-1), L(-1)};
    argc = 2;
    atom guard = L(99);
    EXPECT_EQ(atoms_fromtext("a b c d", &argc, small), -1);  // more atoms than room: the rest is not stored
    EXPECT_EQ(argc, 2);
    EXPECT_EQ(show(small[1]), "sym [b]");
    EXPECT_EQ(guard.value.l, 99);

    argc = 2;
    EXPECT_EQ(atoms_fromtext("", &argc, small), 0);
    EXPECT_EQ(argc, 0);
    EXPECT_EQ(atoms_fromtext("a", nullptr, small), -2);
}

}  // namespace
