// Tests of the symbol table: interning, the hash, context renaming, unique
// names, unquoting, sorting and the count.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/symbol_internal.h"
#include "kiv/symbol.h"
#include "support/support.h"

namespace {

// Interned while static objects are constructed, before the kernel starts.
symbol *const g_static_new = gensym("symbol_test: made by a static initialiser");
// This name is in the predefined table, so even at this early point the call must give the
// existing record and not create a second one.
symbol *const g_static_predefined = gensym("anything");

// Restores the context settings a test changes.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_mode_ = utils_contextinuse();
        saved_number_ = utils_getcontextnumber();
    }
    // The settings outlast a test, so one left switched on would make later tests see names with
    // three leading dashes rewritten. gtest runs this after a failed ASSERT too.
    void TearDown() override {
        utils_usecontext(saved_mode_);
        // The saved number is already within three digits, so setting it again gives back exactly
        // the same value.
        utils_setcontext(saved_number_);
    }

private:
    short saved_mode_ = 0;
    long saved_number_ = 0;
};

TEST(SymbolTest, StaticInitialisersInternBeforeStartUp) {
    ASSERT_NE(g_static_new, nullptr);
    EXPECT_STREQ(g_static_new->name, "symbol_test: made by a static initialiser");
    EXPECT_EQ(gensym("symbol_test: made by a static initialiser"), g_static_new);
    EXPECT_EQ(g_static_predefined, kiv::sym_anything);
}

TEST(SymbolTest, PredefinedSymbolsAreFoundInTheirFixedOrder) {
    const char *first[] = {"kiv", "new", "#N", "#P", "#T", "#K", "#L", "#X", "#B", "#C", "#I"};
    const char *last[] = {"a", "b", "c", "d", "e", "f", ""};
    constexpr int n = kiv::kPredefinedSymbolCount;
    // This stops the test before the indexing below if the count differs. Whoever adds or removes
    // a predefined name must change 533 here and in the count test near the end.
    ASSERT_EQ(n, 533);
    for (int i = 0; i < 11; ++i) EXPECT_STREQ(kiv::g_predefined_symbols[i].name, first[i]);
    // With 533 records these are indexes 526 to 532, so the empty name is the very last record.
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(kiv::g_predefined_symbols[n - 7 + i].name, last[i]);
    // Every record is reachable by its name, so the names are all distinct.
    for (int i = 0; i < n; ++i) {
        symbol *s = &kiv::g_predefined_symbols[i];
        // If two records had the same name, gensym could answer with only one of them and the
        // check would fail for the other.
        EXPECT_EQ(gensym(s->name), s) << i << " " << s->name;
        EXPECT_EQ(s->next, nullptr);
    }
}

TEST(SymbolTest, WellKnownSymbolsArePredefined) {
    const struct {
        symbol *s;
        const char *name;
    } cases[] = {
        {kiv::sym_int, "int"},         {kiv::sym_float, "float"},   {kiv::sym_bang, "bang"},
        {kiv::sym_list, "list"},       {kiv::sym_anything, "anything"}, {kiv::sym_symbol, "symbol"},
        {kiv::sym_set, "set"},         {kiv::sym_in1, "in1"},       {kiv::sym_in2, "in2"},
        {kiv::sym_ft1, "ft1"},         {kiv::sym_assist, "assist"}, {kiv::sym_dblclick, "dblclick"},
        {kiv::sym_update, "update"},   {kiv::sym_monitor, "monitor"}, {kiv::sym_empty, ""},
        {kiv::sym_a, "a"},             {kiv::sym_b, "b"},           {kiv::sym_c, "c"},
        {kiv::sym_d, "d"},             {kiv::sym_e, "e"},           {kiv::sym_f, "f"},
    };
    for (const auto &c : cases) {
        // A null symbol ends the test here, before the next line reads its name.
        ASSERT_NE(c.s, nullptr) << c.name;
        EXPECT_STREQ(c.s->name, c.name);
        EXPECT_EQ(gensym(c.name), c.s);
        EXPECT_TRUE(kiv::symbol_is_predefined(c.s)) << c.name;
    }
}

TEST(SymbolTest, InterningIsByExactBytes) {
    // Symbols are shared by the whole process and outlive the test that made them, hence the
    // distinctive prefix on the names.
    symbol *a = gensym("symbol_test.same");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(gensym("symbol_test.same"), a);
    std::string copy = "symbol_test.same";  // another address, same text
    EXPECT_EQ(gensym(copy.c_str()), a);
    EXPECT_NE(gensym("symbol_test.Same"), a);
    EXPECT_NE(gensym("symbol_test.same "), a);
    EXPECT_FALSE(kiv::symbol_is_predefined(a));
    EXPECT_EQ(a->thing, nullptr);
    // Null text gives a null symbol, which is not the same as the symbol of the empty name.
    EXPECT_EQ(gensym(nullptr), nullptr);
    // High bytes hash as negative values and intern like any others.
    symbol *u = gensym("caf\xc3\xa9");
    EXPECT_STREQ(u->name, "caf\xc3\xa9");
    EXPECT_EQ(gensym("caf\xc3\xa9"), u);
}

// Bytes count as signed values. The byte 0x80 is -128, giving (1 - 128) * -128 = 16256, where an
// unsigned reading would give (1 + 128) * 128 = 16512. The empty text leaves the starting value 1.
TEST(SymbolTest, HashFollowsTheSignedByteRule) {
    EXPECT_EQ(kiv::symbol_hash("", 0), 1u);
    EXPECT_EQ(kiv::symbol_hash("a", 1), 98u * 97u);                // (1 + 97) * 97
    EXPECT_EQ(kiv::symbol_hash("\xff", 1), 0u);                    // (1 + -1) * -1
    EXPECT_EQ(kiv::symbol_hash("\x80", 1), static_cast<uint32_t>((1 - 128) * -128));
}

TEST(SymbolTest, NamesAlikeInTheirHashedBytesStayDistinct) {
    const struct {
        const char *x;
        const char *y;
    } pairs[] = {
        {"symbol_test_0123-tail-one", "symbol_test_0123-tail-two"},  // differ after byte 16
        {"obj:ns:aaa0123456789abcdef", "obj:ns:bbb0123456789abcdef"},  // same last 16 bytes
    };
    for (const auto &p : pairs) {
        SCOPED_TRACE(p.x);
        // Confirms first that the two names really share a hash. Otherwise the checks below would
        // not show that names are told apart by more than that value.
        EXPECT_EQ(kiv::symbol_hash(p.x, std::strlen(p.x)), kiv::symbol_hash(p.y, std::strlen(p.y)));
        symbol *x = gensym(p.x);
        symbol *y = gensym(p.y);
        ASSERT_NE(x, nullptr);
        ASSERT_NE(y, nullptr);
        EXPECT_NE(x, y);
        EXPECT_STREQ(x->name, p.x);
        EXPECT_STREQ(y->name, p.y);
        EXPECT_EQ(gensym(p.x), x);
        EXPECT_EQ(gensym(p.y), y);
    }
    // obj: names hash their tail, others their head.
    EXPECT_NE(kiv::symbol_hash("obj:aaaa0123456789abcdef", 23), kiv::symbol_hash("obj:bbbb0123456789abcdeX", 23));
    EXPECT_NE(kiv::symbol_hash("xbj:aaaa0123456789abcdef", 23), kiv::symbol_hash("xbj:bbbb0123456789abcdef", 23));
}

TEST(SymbolTest, NamesThatArePrefixesOfEachOtherStayDistinct) {
    // Created names are compared a word at a time: around each word size, a
    // name, the same name one byte shorter and longer, and one whose last
    // byte differs are four symbols, each found again.
    for (size_t n : {size_t(2), size_t(3), size_t(4), size_t(7), size_t(8), size_t(9), size_t(15), size_t(16),
                     size_t(17), size_t(23), size_t(24), size_t(25), size_t(40)}) {
        SCOPED_TRACE(n);
        // The base has one byte more than n so that the longer variant can be cut from it. For n
        // below 7 the seven starting bytes are already enough and the loop adds nothing.
        std::string base = "symcmp_";
        while (base.size() < n + 1) base += char('a' + base.size() % 26);
        // For n = 8 the four names are "symcmp_h", "symcmp_", "symcmp_hi" and "symcmp_#". The base
        // never contains '#', so the last one always differs from the first. Some names come up
        // again at the next n, so nothing here may assume that a name is new.
        const std::string names[] = {base.substr(0, n), base.substr(0, n - 1), base.substr(0, n + 1),
                                     base.substr(0, n - 1) + "#"};
        symbol *made[4];
        for (int k = 0; k < 4; k++) {
            made[k] = gensym(names[k].c_str());
            ASSERT_NE(made[k], nullptr);
            EXPECT_EQ(made[k]->name, names[k]);
        }
        // A second pass, made once all four exist, so that each look-up has its near neighbours in
        // the table to be confused with.
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(gensym(names[k].c_str()), made[k]);
            for (int j = k + 1; j < 4; j++) EXPECT_NE(made[k], made[j]);
        }
    }
}

TEST(SymbolTest, LongNamesAreFoundWhateverBytesFollowTheirEnd) {
    // Past 16 bytes a name's chain is picked by all of its bytes: the text
    // is read up to its end and no further, so the same name found in
    // buffers with other bytes past its terminator is one symbol.
    for (size_t n = 17; n <= 33; ++n) {
        SCOPED_TRACE(n);
        std::string name = "symtail_";
        while (name.size() < n) name += char('A' + name.size() % 26);
        // At the longest length, 33, the name and its terminator take 34 bytes, which leaves 14
        // bytes of filler behind them.
        char first[48], second[48];
        std::memset(first, 'x', sizeof first);
        std::memset(second, '\xff', sizeof second);
        // Copying n + 1 bytes brings the terminator along. The filler is not zero, so without it
        // the text would run past the end of the buffer.
        std::memcpy(first, name.c_str(), n + 1);
        std::memcpy(second, name.c_str(), n + 1);
        symbol *s = gensym(first);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(gensym(second), s);
        EXPECT_EQ(gensym(name.c_str()), s);
        name.back() = '#';  // the last byte alone differs
        EXPECT_NE(gensym(name.c_str()), s);
    }
}

TEST(SymbolTest, LongNamesAreCutTo32767Bytes) {
    std::string text(40000, 'q');
    // Replaces 16 bytes with 16 others, so the text stays 40000 bytes long.
    text.replace(0, 16, "symbol_test.long");
    symbol *s = gensym(text.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::strlen(s->name), 32767u);
    EXPECT_EQ(std::string(s->name), text.substr(0, 32767));
    // A text of 32767 bytes is kept whole and one of 32768 loses its last byte, so both meet the
    // symbol made from 40000 bytes. One of 32766 bytes is a different name.
    EXPECT_EQ(gensym(text.substr(0, 32767).c_str()), s);
    EXPECT_EQ(gensym(text.substr(0, 32768).c_str()), s);
    EXPECT_NE(gensym(text.substr(0, 32766).c_str()), s);
    // Interning goes on normally after a name that filled a whole pool.
    symbol *after = gensym("symbol_test.after-long");
    ASSERT_NE(after, nullptr);
    EXPECT_STREQ(after->name, "symbol_test.after-long");
}

TEST(SymbolTest, ConcurrentInterningAgrees) {
    constexpr int kThreads = 8;
    constexpr int kNames = 3000;
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i) names.push_back("symbol_test.concurrent." + std::to_string(i));
    // All rows have their full size before the threads start, and each thread writes only its own
    // row, so no lock is needed.
    std::vector<std::vector<symbol *>> seen(kThreads, std::vector<symbol *>(kNames));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Waits until all threads have arrived, so that their interning overlaps instead of
            // running one thread after another.
            while (ready.load() < kThreads) {
            }
            // Each thread walks the names from its own starting point.
            for (int k = 0; k < kNames; ++k) {
                // Starting points lie 3000 / 8 = 375 names apart, so thread 3 begins at 1125. The
                // remainder wraps the walk round, and each thread still takes every name once.
                int i = (k + t * (kNames / kThreads)) % kNames;
                seen[t][i] = gensym(names[i].c_str());
            }
        });
    for (auto &th : threads) th.join();
    for (int i = 0; i < kNames; ++i) {
        symbol *s = seen[0][i];
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->name, names[i].c_str());
        for (int t = 1; t < kThreads; ++t) ASSERT_EQ(seen[t][i], s) << names[i];
        EXPECT_EQ(gensym(names[i].c_str()), s);
    }
}

TEST_F(ContextTest, ThreeDashNamesTakeTheContextNumber) {
    // The call answers the previous mode. Expecting 0 means that context renaming must be off when
    // this test begins.
    EXPECT_EQ(utils_usecontext(1), 0);
    EXPECT_EQ(utils_contextinuse(), 1);
    utils_setcontext(7);
    EXPECT_EQ(utils_getcontextnumber(), 7);
    // Only exactly three leading dashes are replaced, by the number padded to three digits. Four
    // dashes, two dashes, or three at the end leave the text alone.
    const struct {
        const char *text;
        const char *name;
    } on[] = {
        {"---x", "007x"}, {"----x", "----x"}, {"--x", "--x"}, {"---", "007"}, {"x---", "x---"}, {"-", "-"},
    };
    for (const auto &c : on) {
        symbol *s = gensym(c.text);
        ASSERT_NE(s, nullptr) << c.text;
        EXPECT_STREQ(s->name, c.name) << c.text;
        // The dashed spelling has no symbol of its own: it gives the one interned under the
        // finished name.
        EXPECT_EQ(s, gensym(c.name)) << c.text;
    }
    utils_setcontext(42);
    EXPECT_STREQ(gensym("---pan")->name, "042pan");
    // The limit applies to the renamed text: "042" and 32764 times 'z' make the 32767 bytes
    // expected below.
    std::string longtext = "---" + std::string(40000, 'z');
    symbol *cut = gensym(longtext.c_str());
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(std::strlen(cut->name), 32767u);
    EXPECT_EQ(std::strncmp(cut->name, "042zzz", 6), 0);

    EXPECT_EQ(utils_usecontext(0), 1);
    EXPECT_EQ(utils_contextinuse(), 0);
    EXPECT_STREQ(gensym("---x")->name, "---x");
}

// The kept number is the remainder by 1000 without its sign: 1234 gives 234, 1000 gives 0 and -5
// gives 5.
TEST_F(ContextTest, ContextNumberKeepsThreeDigits) {
    const struct {
        long set;
        long get;
    } cases[] = {{0, 0}, {7, 7}, {999, 999}, {1000, 0}, {1234, 234}, {-5, 5}};
    for (const auto &c : cases) {
        utils_setcontext(c.set);
        EXPECT_EQ(utils_getcontextnumber(), c.get) << c.set;
    }
    utils_usecontext(1);
    utils_setcontext(1234);
    EXPECT_STREQ(gensym("---k")->name, "234k");
}

TEST(SymbolTest, UniqueNamesCountUp) {
    // Checks the shape, a 'u' and nine digits, then reads the last six as the counter. For
    // "u123000001" it skips "u123" and atol turns "000001" into 1.
    auto counter_of = [](symbol *s) {
        EXPECT_EQ(std::strlen(s->name), 10u) << s->name;
        EXPECT_EQ(s->name[0], 'u');
        for (int i = 1; i < 10; ++i) EXPECT_TRUE(s->name[i] >= '0' && s->name[i] <= '9') << s->name;
        return std::atol(s->name + 4);
    };
    symbol *a = symbol_unique();
    symbol *b = symbol_unique();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(counter_of(b), counter_of(a) + 1);
}

// Kept at namespace scope so that the lambda used as the hook needs no capture.
symbol *g_recycled = nullptr;

TEST(SymbolTest, UniqueNamesComeFromThePoolWhenItAnswers) {
    kiv::test::clear_posts();
    auto saved = kiv::unique_pool_take_hook;
    g_recycled = gensym("u123000001");
    kiv::unique_pool_take_hook = [] { return g_recycled; };
    EXPECT_EQ(symbol_unique(), g_recycled);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
    kiv::g_kernel_debug = true;
    EXPECT_EQ(symbol_unique(), g_recycled);
    kiv::g_kernel_debug = false;
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "symbol_unique: reusing u123000001"));
    // A pool that has too few names answers null, and a new name is made.
    kiv::unique_pool_take_hook = [] { return static_cast<symbol *>(nullptr); };
    symbol *fresh = symbol_unique();
    // Put back before the ASSERT below, because a failing ASSERT leaves the test at once and later
    // tests would keep this hook.
    kiv::unique_pool_take_hook = saved;
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, g_recycled);
    EXPECT_EQ(fresh->name[0], 'u');
}

// Both ends must be quotes, and they must be two separate characters, so a lone quote stays as it
// is. Only the outer pair goes: ""x"" becomes "x" with its quotes.
TEST(SymbolTest, UnquoteStripsOneEnclosingPair) {
    const struct {
        const char *text;
        const char *result;
    } cases[] = {
        {"\"abc\"", "abc"}, {"abc", "abc"},   {"\"abc", "\"abc"}, {"abc\"", "abc\""},
        {"\"", "\""},       {"\"\"", ""},     {"\"\"x\"\"", "\"x\""}, {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(symbol_unquote(gensym(c.text)), gensym(c.result)) << c.text;
    EXPECT_EQ(symbol_unquote(nullptr), nullptr);
}

TEST(SymbolTest, SortIsByUnsignedBytesWithPrefixesFirst) {
    // The accented word starts with byte 0xC3, which is 195 unsigned and so follows '~' at 126.
    // Compared as signed it would be -61 and come first. The duplicate "abc" must appear twice in
    // the result.
    const char *texts[] = {"b", "abc", "\xc3\xa9t\xc3\xa9", "ab", "B", "a", "", "abc", "~"};
    const char *sorted[] = {"", "B", "a", "ab", "abc", "abc", "b", "~", "\xc3\xa9t\xc3\xa9"};
    std::vector<symbol *> v;
    for (const char *t : texts) v.push_back(gensym(t));
    EXPECT_EQ(symbolarray_sort(static_cast<long>(v.size()), v.data()), 0);
    for (size_t i = 0; i < v.size(); ++i) EXPECT_STREQ(v[i]->name, sorted[i]) << i;
    EXPECT_EQ(symbolarray_sort(0, nullptr), 0);
    EXPECT_EQ(symbolarray_sort(1, v.data()), 0);
    // A null array is accepted with a count of 0 but refused when there is something to sort.
    EXPECT_EQ(symbolarray_sort(2, nullptr), -1);
}

// The table grows with the names it holds (a look-up walks a short chain at
// any count): names made while other threads look up names made before are
// all found again, by every thread, as the same symbols, and counted once.
TEST(SymbolTest, TheTableGrowsWhileLookUpsGoOn) {
    constexpr int kOld = 5000, kNew = 80000, kReaders = 2;  // past the first growth
    std::vector<std::string> old_names, new_names;
    for (int i = 0; i < kOld; ++i) old_names.push_back("symbol_test.grow.old." + std::to_string(i));
    for (int i = 0; i < kNew; ++i) new_names.push_back("k" + std::to_string(i) + ".symbol_test.grow");
    std::vector<symbol *> old_syms;
    for (auto &n : old_names) old_syms.push_back(gensym(n.c_str()));
    kiv::test::clear_posts();
    // Taken after the old names exist and before the new ones. The readers ask only for old names,
    // so the count may rise by exactly kNew. A look-up that missed an old name would create a
    // second symbol and spoil it.
    int64_t before = symboltable_count();
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t)
        readers.emplace_back([&, t] {
            // Steps of 7 share no factor with 5000, so a reader passes through all the old names
            // before it repeats one.
            for (int k = t; !done.load(); k = (k + 7) % kOld)
                if (gensym(old_names[size_t(k)].c_str()) != old_syms[size_t(k)]) wrong.fetch_add(1);
        });
    std::vector<symbol *> new_syms;
    for (auto &n : new_names) new_syms.push_back(gensym(n.c_str()));
    done.store(true);
    for (auto &th : readers) th.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int i = 0; i < kNew; ++i) {
        ASSERT_EQ(gensym(new_names[size_t(i)].c_str()), new_syms[size_t(i)]) << new_names[size_t(i)];
        ASSERT_STREQ(new_syms[size_t(i)]->name, new_names[size_t(i)].c_str());
    }
    for (int i = 0; i < kOld; ++i) ASSERT_EQ(gensym(old_names[size_t(i)].c_str()), old_syms[size_t(i)]);
    EXPECT_EQ(symboltable_count(), before + kNew);
    kiv::test::clear_posts();
}

TEST(SymbolTest, CountPostsStaticSymbolsAndCountsCreatedOnes) {
    kiv::test::clear_posts();
    int64_t before = symboltable_count();
    auto posts = kiv::test::drain_posts();
    EXPECT_TRUE(kiv::test::has_post(posts, "533 static symbols"));
    // Holds even when this test runs alone, since g_static_new was already created during static
    // construction.
    EXPECT_GT(before, 533);
    // This name must be new to the process, as the expected rise of one comes from this call
    // alone. The repeated name and the predefined "int" add nothing.
    gensym("symbol_test.count.new-name");
    gensym("symbol_test.count.new-name");
    gensym("int");
    EXPECT_EQ(symboltable_count(), before + 1);
    kiv::test::clear_posts();
}

TEST(SymbolTest, InitAgainChangesNothing) {
    symbol *s = gensym("symbol_test.init-again");
    // A second initialisation must keep the created symbols as well as the predefined ones, since
    // callers hold pointers to them.
    symboltable_init();
    EXPECT_EQ(gensym("symbol_test.init-again"), s);
    EXPECT_EQ(gensym("int"), kiv::sym_int);
}

}  // namespace
