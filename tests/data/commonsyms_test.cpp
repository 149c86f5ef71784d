// Tests of the table of common symbols: the numbering (fixed points, the whole
// list by checksum), the symbols being the interned ones, and the build
// happening exactly once even when several threads ask for the first time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/commonsyms_internal.h"
#include "kiv/commonsyms.h"
#include "kiv/symbol.h"

namespace {

// FNV-1a (64 bits) over the slot names 1 to 1454 joined by '\n', taken from the
// published list of names. Any slot renamed, moved, added or lost changes it.
constexpr uint64_t kListChecksum = 0xc1d9dc98bdae7cb6ULL;
// The names joined by 1453 newlines come to 15812 bytes, so the names alone hold 14359. A wrong
// length points to a name lost, added or resized, where the checksum alone just says that
// something differs.
constexpr size_t kListBytes = 15812;

// ASSERT_NE returns without a value, so it cannot be used in a function that returns a pointer.
// The null check here is therefore an EXPECT, which records the failure and goes on, and a test
// that reads the table repeats the check as an ASSERT first.
common_symbols_table *table() {
    common_symbols_table *t = common_symbols_gettable();
    EXPECT_NE(t, nullptr);
    return t;
}

TEST(CommonSymbolsTest, WordZeroAndTheSize) {
    common_symbols_table *t = table();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->header, 500);
    EXPECT_EQ(sizeof(common_symbols_table), 1455u * 8u);
    // Slot n lies n words from the start of the table: slot 1454 is at byte 11632 and is the last
    // of the 1455 words. Symbols are numbered from 1, which is why the loops below start there.
    EXPECT_EQ(reinterpret_cast<void *>(&t->slot[1454]), reinterpret_cast<char *>(t) + 1454 * 8);
}

TEST(CommonSymbolsTest, FixedPointsOfTheNumbering) {
    common_symbols_table *t = table();
    ASSERT_NE(t, nullptr);
    const struct {
        int slot;
        const char *name;
    } cases[] = {
        {1, "_preset"},       {2, "abbrev"},        {85, "bang"},         {125, "<default>"},
        {126, "<none>"},      {137, "t31object"},   {161, ","},           {162, "-"},
        {163, ";"},           {164, " "},           {269, "delete"},      {270, "delete"},
        {500, "getcontainedcomponent"},             {567, "line_loop"},   {569, "lines"},
        {644, "insert"},      {645, "insertboxtext"}, {646, "insert"},    {692, "iso-8859-1"},
        {725, "JSON"},        {781, "lines"},       {812, "kiv"},         {901, "No"},
        {920, "notevalues"},  {921, ""},            {922, "notify"},      {1043, "#B"},
        {1047, "#X"},         {1401, "utf-16"},     {1453, "zzz"},        {1454, "Sans Serif"},
    };
    for (const auto &c : cases) {
        // The slot pointer is checked before its name is read. Slot 921 has an empty name but
        // still needs a symbol, so an empty name and a null slot are different things.
        ASSERT_NE(t->slot[c.slot], nullptr) << "slot " << c.slot;
        EXPECT_STREQ(t->slot[c.slot]->name, c.name) << "slot " << c.slot;
    }
}

TEST(CommonSymbolsTest, TheWholeListInOrder) {
    common_symbols_table *t = table();
    ASSERT_NE(t, nullptr);
    std::string joined;
    for (int n = 1; n <= COMMON_SYMBOLS_COUNT; ++n) {
        ASSERT_NE(t->slot[n], nullptr) << "slot " << n;
        // The separator goes before each name but the first, so none trails at the end. The empty
        // name in slot 921 still counts, as two newlines in a row.
        if (n > 1) joined += '\n';
        joined += t->slot[n]->name;
    }
    EXPECT_EQ(joined.size(), kListBytes);
    uint64_t h = 0xcbf29ce484222325ULL;
    // The byte has to be unsigned: a signed char of 0x80 or more would be sign-extended and spoil
    // the upper bits of the hash. The product wraps modulo 2^64, as FNV-1a expects.
    for (unsigned char c : joined) h = (h ^ c) * 0x100000001b3ULL;
    EXPECT_EQ(h, kListChecksum);
}

TEST(CommonSymbolsTest, SlotsHoldTheInternedSymbols) {
    common_symbols_table *t = table();
    ASSERT_NE(t, nullptr);
    std::set<symbol *> distinct;
    for (int n = 1; n <= COMMON_SYMBOLS_COUNT; ++n) {
        EXPECT_EQ(gensym(t->slot[n]->name), t->slot[n]) << "slot " << n;
        distinct.insert(t->slot[n]);
    }
    // Only "delete", "lines" and "insert" stand twice.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(COMMON_SYMBOLS_COUNT - 3));
    // These compare pointers, which the comparison by name cannot do: two separate symbols both
    // named "delete" would pass there and fail here.
    EXPECT_EQ(t->slot[269], t->slot[270]);
    EXPECT_EQ(t->slot[569], t->slot[781]);
    EXPECT_EQ(t->slot[644], t->slot[646]);
    EXPECT_EQ(t->slot[921], gensym(""));
    EXPECT_EQ(t->slot[164], gensym(" "));
}

TEST(CommonSymbolsTest, AskingAgainGivesTheSameTableBuiltOnce) {
    common_symbols_table *first = table();
    // The count is taken after table() has forced a first build, so the result does not depend on
    // which tests ran before.
    int builds = kiv::common_symbols_build_count();
    common_symbols_init();
    EXPECT_EQ(common_symbols_gettable(), first);
    EXPECT_EQ(common_symbols_gettable(), first);
    EXPECT_EQ(kiv::common_symbols_build_count(), builds);
}

TEST(CommonSymbolsTest, ThreadsAskingAtOnceShareOneBuild) {
    // The slots of this table are read again after each forget below, so a forgotten table has to
    // stay readable.
    common_symbols_table *before = table();
    ASSERT_NE(before, nullptr);
    for (int round = 0; round < 20; ++round) {
        kiv::common_symbols_forget_for_test();
        int builds = kiv::common_symbols_build_count();
        constexpr int kThreads = 8;
        // A starting gate: each thread counts itself in and spins until the count is 0. Without it
        // the first thread could finish the build before the last one exists, and nothing would
        // race.
        std::atomic<int> waiting{kThreads};
        std::vector<common_symbols_table *> seen(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // The index is captured by value because the loop goes on changing it. Each thread
            // writes its own element of a vector sized beforehand, so the results need no lock.
            threads.emplace_back([&, i] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0) {
                }
                // Odd threads enter through the init call and even ones go straight to the getter,
                // so both ways in compete for the same build.
                if (i % 2) {
                    common_symbols_init();
                    seen[i] = common_symbols_gettable();
                } else {
                    seen[i] = common_symbols_gettable();
                }
            });
        }
        // Joining comes before the asserts: it makes the threads' writes visible here, and an
        // early return with a running thread would end the process.
        for (auto &th : threads) th.join();
        ASSERT_EQ(kiv::common_symbols_build_count(), builds + 1) << "round " << round;
        for (int i = 0; i < kThreads; ++i) {
            ASSERT_EQ(seen[i], seen[0]) << "round " << round;
        }
        // Every thread saw a complete table: the same symbols as the one before.
        ASSERT_NE(seen[0], nullptr);
        EXPECT_EQ(seen[0]->header, 500);
        EXPECT_EQ(std::memcmp(&seen[0]->slot[1], &before->slot[1], COMMON_SYMBOLS_COUNT * sizeof(symbol *)), 0);
    }
}

}  // namespace
