// Tests of the expression language: compiling texts into records and
// evaluating them with input values (through expr_new/expr_eval and the
// record's own compile), its messages, limits, tables and functions, and
// compiling on several threads at once.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "kiv/expr.h"
#include "kiv/kiv.h"
#include "objects/exprlang.h"
#include "objects/exprobjects.h"
#include "support/atoms.h"
#include "support/exprdoubles.h"
#include "support/support.h"

using kiv::test::F;
using kiv::test::L;
using kiv::test::S;

namespace {

// True when a drained post's text contains the fragment.
bool posted(const std::vector<kiv::test::Post> &posts, const std::string &fragment) {
    for (const auto &p : posts)
        if (p.text.find(fragment) != std::string::npos) return true;
    return false;
}

// Joins the posts into one line for failure output, each in brackets so that empty or adjoining
// texts can be told apart.
std::string show(const std::vector<kiv::test::Post> &posts) {
    std::string t;
    for (const auto &p : posts) t += "[" + p.text + "] ";
    return t;
}

class ExprLanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::expr_objects_init();
        kiv::test::clear_posts();
    }
    void TearDown() override {
        for (void *x : made_) object_free(x);
        kiv::test::clear_posts();
    }
    // A record compiled from the text (as the box's text reads), or null.
    kiv::t_expr *compile(const std::string &text) {
        // The record is allocated empty and compiled in place. expr_compile answers nonzero on
        // failure, and then the record is freed here and never reaches made_.
        auto *x = static_cast<kiv::t_expr *>(object_alloc(kiv::expr_class()));
        if (kiv::expr_compile(x, text.c_str())) {
            object_free(x);
            return nullptr;
        }
        made_.push_back(x);
        return x;
    }
    std::vector<void *> made_;
};

// One row of the table. A row that does not compile must give a message, because the fragment is
// turned into a std::string and null is not allowed there.
struct EvalCase {
    const char *text;
    std::vector<atom> inputs;
    bool compiles;
    atom result;            // when it compiles
    const char *message;    // a fragment of a post expected (null: no post at all)
};

// Results are compared as printed text, which spares a comparison of atoms by tag and lets a
// failure show both values.
std::string describe(const atom &a) { return kiv::test::show(a); }

TEST_F(ExprLanguageTest, EvaluatesTheTable) {
    // The smallest 64-bit integer divided by -1 has no representable quotient, and plain C++
    // division would be undefined. The rows using it expect the value back unchanged, and 0 as the
    // remainder.
    const int64_t kMin = INT64_MIN;
    // Some expected results are easy to misread. Integer division by zero answers the left operand
    // and posts, while "5. / 0" answers 5.0 without a post. "7 % 0.5" divides by 0.5 truncated to
    // 0. "1 << 65" acts as a shift by 65 - 64 = 1. "0.5 && 1" is 0, yet "!0.5" is 0 too, so the
    // two operators treat a fraction differently. A comparison with a float operand answers a
    // float. "6 ^ 3 | 8 & 12" groups as in C: 5 | 8 = 13.
    const std::vector<EvalCase> cases = {
        {"$i1 + $f2", {L(3), F(0.5)}, true, F(3.5), nullptr},
        {"$i1 / $i2", {L(7), L(2)}, true, L(3), nullptr},
        {"7 / 2.", {}, true, F(3.5), nullptr},
        {"1 - 2 - 3", {}, true, L(-4), nullptr},
        {"2 * 3 + 4", {}, true, L(10), nullptr},
        {"-2 * 3", {}, true, L(-6), nullptr},
        {"-(-2)", {}, true, L(2), nullptr},
        {"- -2", {}, false, L(0), "missing operand"},
        {"* 2", {}, false, L(0), "not a unary operator"},
        {"5 / 0", {}, true, L(5), "divide by zero detected"},
        {"5. / 0", {}, true, F(5.0), nullptr},
        {"5 / 0.", {}, true, F(5.0), "divide by zero detected"},
        {"7 % 0.5", {}, true, L(0), "divide by zero detected"},
        {"-7 % 3", {}, true, L(-1), nullptr},
        {"0.5 && 1", {}, true, L(0), nullptr},
        {"!0.5", {}, true, L(0), nullptr},
        {"3 > 2.5", {}, true, F(1.0), nullptr},
        {"3 > 2", {}, true, L(1), nullptr},
        {"0x1F", {}, true, L(31), nullptr},
        {".5", {}, true, F(0.5), nullptr},
        {"1 << 65", {}, true, L(2), nullptr},
        {"-8 >> 1", {}, true, L(-4), nullptr},
        {"6 ^ 3 | 8 & 12", {}, true, L(13), nullptr},
        {"1e5", {}, false, L(0), "expr: syntax error 1e5"},
        {"2f", {}, false, L(0), "expr: syntax error 2f"},
        {"1.2.3", {}, false, L(0), "expr: syntax error 1.2.3"},
        {"$i0", {}, false, L(0), "inlet out of range: 0"},
        {"$i10", {}, false, L(0), "inlet out of range: 10"},
        {"$i1 + $f1", {}, false, L(0), "inlets can only have one type:"},
        {"$x1", {}, false, L(0), "syntax error $x1"},
        {"sin(1, 2)", {}, false, L(0), "function \"sin\" needs 1 arguments"},
        {"sin()", {}, false, L(0), "missing argument"},
        {"foo(1)", {}, false, L(0), "function foo not found"},
        {"\"abc\" + 1", {}, false, L(0), "symbols allowed for functions only"},
        {"(1, 2)", {}, false, L(0), "illegal comma"},
        {"1 2", {}, false, L(0), "missing operation"},
        {"2 ~3", {}, false, L(0), "missing operation"},
        {"(1", {}, false, L(0), "open parenthesis not matched"},
        {"t[1", {}, false, L(0), "open bracket not matched"},
        {"(1]", {}, false, L(0), "parenthesis or brackets not matched"},
        {"1 = 2", {}, false, L(0), " ="},
        {"1 ; 2", {}, false, L(0), "expr: ';' not implemented"},
        {"1 ? 2", {}, false, L(0), "syntax error ? 2"},
        {"()", {}, false, L(0), "empty \"()\""},
        {"$i1 / $i2", {L(kMin), L(-1)}, true, L(kMin), nullptr},
        {"$i1 % $i2", {L(kMin), L(-1)}, true, L(0), nullptr},
        {"max(-$i1, 3)", {L(5)}, true, L(3), nullptr},
        {"min(2, 2.)", {}, true, F(2.0), nullptr},
        {"max(1, 2.5)", {}, true, F(2.5), nullptr},
        {"int(-2.7)", {}, true, L(-2), nullptr},
        {"float(3)", {}, true, F(3.0), nullptr},
        {"pow(2, 10)", {}, true, L(1024), nullptr},
        {"pow(4., 0.5)", {}, true, F(2.0), nullptr},
        {"sqrt(16)", {}, true, F(4.0), nullptr},
        {"fact(5)", {}, true, L(120), nullptr},
        {"fact(-1)", {}, true, L(0), nullptr},
        {"fact(0)", {}, true, L(1), nullptr},
        {"fact(1000000000000)", {}, true, L(0), nullptr},
        {"abs(-3)", {}, true, L(3), nullptr},
        {"abs(-2.5)", {}, true, F(2.5), nullptr},
        {"round(-2.5)", {}, true, F(-3.0), nullptr},
        {"fmod(7, 0)", {}, true, F(0.0), nullptr},
        {"fmod(7.5, 2)", {}, true, F(1.5), nullptr},
        {"bitfill(3)", {}, true, L(127), nullptr},
        {"random(5, 6)", {}, true, L(5), nullptr},
        {"size(\"nosuchtable\")", {}, true, L(0), nullptr},
        {"sum(\"nosuchtable\")", {}, true, L(0), nullptr},
        {"size(3)", {}, true, L(0), "size: need a table name"},
        {"checksum(1, 2, 3)", {}, true, L(0), "checksum: no current object"},
        {"nosuchtable[0]", {}, false, L(0), "no such table \"nosuchtable\""},
    };
    for (const EvalCase &c : cases) {
        SCOPED_TRACE(c.text);
        // Drops the posts of the previous row, since a row without a message demands complete
        // silence.
        kiv::test::clear_posts();
        kiv::t_expr *x = compile(c.text);
        if (!c.compiles) {
            // Either compiling or evaluating fails.
            if (x) {
                atom r{};
                std::vector<atom> in = c.inputs;
                // A text may get through the compiler and fail only when evaluated. Then the
                // answer must be 0, and the posts of both stages are searched for the message.
                EXPECT_EQ(expr_eval(x, long(in.size()), in.data(), &r), 0);
            }
            auto posts = kiv::test::drain_posts();
            EXPECT_TRUE(posted(posts, c.message)) << show(posts);
            continue;
        }
        // An ASSERT leaves the whole test, so the rows after a failure here do not run. The
        // mismatches checked with EXPECT below let the table go on.
        ASSERT_NE(x, nullptr) << show(kiv::test::drain_posts());
        // The table is const but expr_eval wants a writable array, so each row's inputs are
        // copied.
        std::vector<atom> in = c.inputs;
        atom r{};
        ASSERT_EQ(expr_eval(x, long(in.size()), in.data(), &r), 1) << show(kiv::test::drain_posts());
        EXPECT_EQ(describe(r), describe(c.result));
        auto posts = kiv::test::drain_posts();
        // The posts cover compiling and evaluating together. A null message means that neither may
        // have said anything.
        if (c.message)
            EXPECT_TRUE(posted(posts, c.message)) << show(posts);
        else
            EXPECT_TRUE(posts.empty()) << show(posts);
    }
}

TEST_F(ExprLanguageTest, CompilesIntoPrefixOrder) {
    kiv::t_expr *x = compile("$i1 * 2 + sin($f2)");
    ASSERT_NE(x, nullptr);
    // Each operator stands before its operands: + takes the product and the sin call, * takes $i1
    // and 2, and sin takes $f2. EX_END closes the list as the seventh node.
    const long kinds[] = {kiv::EX_OP, kiv::EX_OP, kiv::EX_ISLOT, kiv::EX_INT, kiv::EX_FUNC, kiv::EX_FSLOT, kiv::EX_END};
    for (int i = 0; i < 7; i++) EXPECT_EQ(x->nodes[i].kind, kinds[i]) << i;
    EXPECT_EQ(x->nodes[0].v.l, 0xb0011);  // +
    EXPECT_EQ(x->nodes[1].v.l, 0xc0014);  // *
    // Slots are filed by their number less one, so $i1 is slots[0] and $f2 is slots[1], each with
    // the kind its letter gave.
    EXPECT_EQ(x->slots[0].kind, kiv::EX_ISLOT);
    EXPECT_EQ(x->slots[1].kind, kiv::EX_FSLOT);
}

TEST_F(ExprLanguageTest, ExprNewReportsSlotKindsAndRefusesBadText) {
    // The call to size with its quotes is a single atom. The slots appear in the order 1, 3, 2 to
    // show that the reported kinds go by slot number and not by place in the text.
    std::vector<atom> args = {S("$i1"), S("+"), S("$f3"), S("+"), S("size(\"$s2\")")};
    atom types[9];
    void *x = expr_new(long(args.size()), args.data(), types);
    ASSERT_NE(x, nullptr);
    made_.push_back(x);
    // The tags read 1 for $i1, 3 for the symbol slot $s2, 2 for $f3, and 0 for a slot the text
    // does not use.
    EXPECT_EQ(types[0].tag, 1);
    EXPECT_EQ(types[1].tag, 3);
    EXPECT_EQ(types[2].tag, 2);
    EXPECT_EQ(types[3].tag, 0);

    // Slots beyond the count read as the integer 0; a mismatching atom leaves a slot alone.
    atom in[3] = {L(2), S("t"), F(1.5)};
    atom r{};
    kiv::test::clear_posts();
    std::vector<atom> one = {S("$i1"), S("+"), S("$f2")};
    void *y = expr_new(3, one.data(), types);
    ASSERT_NE(y, nullptr);
    made_.push_back(y);
    // Replaces the symbol with a number that fits $f2, so the sum is 2 + 0.25 = 2.25.
    in[1] = F(0.25);
    EXPECT_EQ(expr_eval(y, 2, in, &r), 1);
    EXPECT_EQ(describe(r), describe(F(2.25)));
    // Unlike the box, which truncates a float for an integer slot, expr_eval does no conversion:
    // the slot keeps its 2 and the sum stays 2.25.
    in[0] = F(9.0);  // a float into the integer slot: ignored
    EXPECT_EQ(expr_eval(y, 2, in, &r), 1);
    EXPECT_EQ(describe(r), describe(F(2.25)));

    // "1 +" lacks its right operand. expr_new must answer null and add its own post.
    std::vector<atom> bad = {S("1"), S("+")};
    kiv::test::clear_posts();
    EXPECT_EQ(expr_new(2, bad.data(), types), nullptr);
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "bad expression"));
    // A null record must be answered with 0 and a post, not dereferenced.
    EXPECT_EQ(expr_eval(nullptr, 0, nullptr, &r), 0);
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "invalid object for expr_eval"));
}

TEST_F(ExprLanguageTest, AnUnsetSymbolSlotIsTheEmptySymbolNeverNull) {
    // A plug-in calling expr_eval without arguments reads the result's name:
    // no atom it gets may carry a null symbol.
    const char *texts[] = {"min(\"$s1\", 5)", "max(\"$s2\", \"$s1\")", "\"$s1\" + 1"};
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        atom arg;
        atom_setsym(&arg, gensym(text));
        void *x = expr_new(1, &arg, nullptr);
        if (!x) continue;  // a text the language refuses answers nothing
        made_.push_back(x);
        // Count 0 passes no array at all, leaving both symbol slots unset. Count 1 sets $s1 only,
        // so $s2 is still unset in the second text.
        for (long count : {0L, 1L}) {
            atom in[2] = {S("word"), S("other")};
            atom r{};
            // The first text without arguments is the reproducer: it answered 1
            // and a symbol atom whose symbol was null.
            if (expr_eval(x, count, count ? in : nullptr, &r) == 1 && r.tag == atomtype_sym) {
                // Must be an ASSERT, because the next line reads through the pointer.
                ASSERT_NE(r.value.s, nullptr);
                EXPECT_NE(r.value.s->name, nullptr);
            }
        }
    }
}

TEST_F(ExprLanguageTest, LongTextsAreCutAndLiteralsBounded) {
    // 10,000 atoms: cut to 255 characters. "1" and blanks still compile.
    std::vector<atom> blanks(10000, S(""));
    blanks[0] = L(1);
    atom types[9];
    kiv::test::clear_posts();
    void *x = expr_new(long(blanks.size()), blanks.data(), types);
    ASSERT_NE(x, nullptr);
    made_.push_back(x);
    // The cut is announced but is not an error: the record above was still made.
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "expr: args truncated"));
    atom r{};
    ASSERT_EQ(expr_eval(x, 0, nullptr, &r), 1);
    EXPECT_EQ(describe(r), describe(L(1)));

    // "1 + 1 + …" cut after a "+": no expression.
    std::vector<atom> sums;
    // With one blank between atoms, each pair takes four characters. 255 is 63 times 4 plus 3, so
    // the cut text ends in "1 +".
    for (int i = 0; i < 5000; i++) {
        sums.push_back(L(1));
        sums.push_back(S("+"));
    }
    EXPECT_EQ(expr_new(long(sums.size()), sums.data(), types), nullptr);
    auto posts = kiv::test::drain_posts();
    EXPECT_TRUE(posted(posts, "expr: args truncated"));
    EXPECT_TRUE(posted(posts, "missing operand"));

    // A numeric literal of a thousand digits is refused, not copied without bound.
    EXPECT_EQ(compile(std::string(1000, '7')), nullptr);
    // Only the first digits are checked, so the test does not depend on how much of the literal
    // the message repeats.
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "expr: syntax error 777"));
}

TEST_F(ExprLanguageTest, DeepParenthesesAndConcurrentCompiles) {
    // 120 levels around a single 1, 241 characters in all. The parentheses must leave the value
    // untouched.
    std::string nested = std::string(120, '(') + "1" + std::string(120, ')');
    kiv::t_expr *x = compile(nested);
    ASSERT_NE(x, nullptr);
    atom r{};
    ASSERT_EQ(expr_eval(x, 0, nullptr, &r), 1);
    EXPECT_EQ(describe(r), describe(L(1)));

    // Two threads compiling different expressions at once each get their own results.
    auto worker = [](const char *text, int64_t input, int64_t expected, int *failures) {
        for (int i = 0; i < 300; i++) {
            auto *e = static_cast<kiv::t_expr *>(object_alloc(kiv::expr_class()));
            // A failed compile still leaves a record to free, and continue skips the free at the
            // end of the loop.
            if (kiv::expr_compile(e, text)) {
                ++*failures;
                object_free(e);
                continue;
            }
            atom in = L(input), res{};
            if (expr_eval(e, 1, &in, &res) != 1 || res.tag != atomtype_long || res.value.l != expected) ++*failures;
            object_free(e);
        }
    };
    int fa = 0, fb = 0;
    // With 5: 105 * 2 = 210, less max(3, 4) = 4, gives 206.
    std::thread a(worker, "($i1 + 100) * 2 - max(3, 4)", 5, 206, &fa);
    // With 20: 20 % 7 = 6, shifted left by 3 is 48, plus 24 / 2 = 12, gives 60. The results differ
    // so that a mix-up between threads would show.
    std::thread b(worker, "(($i1 % 7) << 3) + fact(4) / 2", 20, 60, &fb);
    // Both threads must end before the counters are read, and before the locals they point to go
    // away.
    a.join();
    b.join();
    EXPECT_EQ(fa, 0);
    EXPECT_EQ(fb, 0);
}

TEST_F(ExprLanguageTest, ReadsAndWritesTables) {
    kiv::test::TableDouble t("exprtab", {10, 20, 30});
    struct Case {
        const char *text;
        atom result;
    };
    // In Sum and Avg the end index is excluded: Avg from 0 to 2 is (10 + 20) / 2 = 15, and from 2
    // to 2 it is empty and answers 0. An end of -1 runs through the last element, 20 + 30 = 50. A
    // start of -5 counts as 0, 10 + 20 = 30.
    const std::vector<Case> cases = {
        {"exprtab[0.5]", L(5)},   // 10 + trunc((10 - 20) * 0.5)
        {"exprtab[2.5]", L(30)},  // the last element is not corrected
        {"exprtab[5]", L(30)},    // 5 modulo 3
        {"exprtab[-4]", L(10)},   // negative: element 0
        {"exprtab[-1]", S("exprtab")},
        {"exprtab[$i1 + 1] > 15", L(1)},
        {"size(\"exprtab\")", L(3)},
        {"sum(\"exprtab\")", L(60)},
        {"Sum(\"exprtab\", 1, -1)", L(50)},
        {"Sum(\"exprtab\", -5, 2)", L(30)},
        {"avg(\"exprtab\")", L(20)},
        {"Avg(\"exprtab\", 0, 2)", L(15)},
        {"Avg(\"exprtab\", 2, 2)", L(0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        kiv::t_expr *x = compile(c.text);
        ASSERT_NE(x, nullptr) << show(kiv::test::drain_posts());
        // Only the row with $i1 uses this input: 0 + 1 picks element 1, and 20 > 15 answers 1.
        atom in = L(0), r{};
        ASSERT_EQ(expr_eval(x, 1, &in, &r), 1) << show(kiv::test::drain_posts());
        EXPECT_EQ(describe(r), describe(c.result));
    }

    kiv::test::clear_posts();
    // A negative index writes element 0, just as it reads element 0 above. The call answers the
    // stored value, and the table must be marked modified exactly once.
    kiv::t_expr *st = compile("store(\"exprtab\", -3, 7)");
    ASSERT_NE(st, nullptr);
    atom r{};
    ASSERT_EQ(expr_eval(st, 0, nullptr, &r), 1);
    EXPECT_EQ(describe(r), describe(L(7)));
    EXPECT_EQ(t.values()[0], 7);
    EXPECT_EQ(t.modified(), 1);

    // A symbol slot names the table.
    kiv::t_expr *bys = compile("$s1[$i2]");
    ASSERT_NE(bys, nullptr);
    atom in[2] = {S("exprtab"), L(1)};
    ASSERT_EQ(expr_eval(bys, 2, in, &r), 1);
    // Element 1 is still 20, since the store above changed only element 0.
    EXPECT_EQ(describe(r), describe(L(20)));
    atom none[2] = {L(0), L(1)};
    // A new record is needed: a number does not fit a symbol slot and leaves it alone, so the
    // record used above would still hold "exprtab". Here the slot was never set, and the
    // evaluation fails.
    kiv::t_expr *empty = compile("$s1[$i2]");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(expr_eval(empty, 2, none, &r), 0);
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "no string for inlet 0"));

    // A fractional bound is found only on evaluation. It posts, yet the call still counts as
    // answered, with 0.
    kiv::t_expr *bad = compile("Sum(\"exprtab\", 0.5, 2)");
    ASSERT_NE(bad, nullptr);
    ASSERT_EQ(expr_eval(bad, 0, nullptr, &r), 1);
    EXPECT_EQ(describe(r), describe(L(0)));
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "Sum: boundries have to be int values"));
}

// Texts put together from random pieces of the language: whatever they are,
// compiling and evaluating them answers (or posts why) and never crashes.
TEST_F(ExprLanguageTest, RandomTextsNeverCrash) {
    static const char *const pieces[] = {"$i1", "$f2", "$s3", "$~4", "\"", "tab", "[", "]", "(", ")", ",", "-",
                                         "+",   "*",   "/",   "%",   "<<",  ">>",  "!", "~", "&&", "||", "==", "<",
                                         "0",   "7",   "-1",  "2.5", "0x",  ".",   "sin", "max", "Sum", "store", "fact",
                                         "e",   "=",   ";",   "?",   " ",   "randomname"};
    // Has the name used among the pieces, so some of the random texts reach real elements and can
    // write to them.
    kiv::test::TableDouble t("tab", {1, 2, 3});
    // The fixed seed gives the same texts on each run, so a crash can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Takes 15 of the upper bits, because the low bits of such a generator repeat after short
        // periods.
        return (seed >> 16) & 0x7fff;
    };
    int compiled = 0;
    for (int i = 0; i < 3000; i++) {
        std::string text;
        int n = 1 + int(next() % 12);
        for (int k = 0; k < n; k++) text += pieces[next() % (sizeof pieces / sizeof pieces[0])];
        // Allocated here and not through compile(), which would keep each compiled record until
        // TearDown.
        auto *x = static_cast<kiv::t_expr *>(object_alloc(kiv::expr_class()));
        if (kiv::expr_compile(x, text.c_str()) == 0) {
            compiled++;
            // One input for each slot number used in the pieces. The integer runs from -16000 to
            // 16767, far beyond both ends of the three-element table.
            atom in[4] = {L(int64_t(next()) - 16000), F(0.5), S("tab"), L(0)};
            atom r{};
            // The answer is ignored on purpose: a result and a refusal are equally good, as long
            // as the call returns.
            expr_eval(x, 4, in, &r);
        }
        object_free(x);
        // Keeps the recorded posts from piling up over 3000 texts.
        if (i % 100 == 0) kiv::test::clear_posts();
    }
    // Without this the test would still pass if no text compiled and nothing was ever evaluated.
    EXPECT_GT(compiled, 0);
}

TEST_F(ExprLanguageTest, ChecksumAsksTheFormatObject) {
    kiv::test::ChecksumDouble format;
    // The expected 14 needs 2.9 to arrive as 2. The format object has to exist during evaluation;
    // without one, the table test above gets 0 and a post.
    kiv::t_expr *x = compile("checksum(1, 2.9, 3)");
    ASSERT_NE(x, nullptr);
    atom r{};
    ASSERT_EQ(expr_eval(x, 0, nullptr, &r), 1);
    EXPECT_EQ(describe(r), describe(L(1 + 4 + 9)));
}

}  // namespace
