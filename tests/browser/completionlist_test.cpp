// Ranking of completion candidates, the winners file and the texts of the
// argument and attribute rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/completionlist.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "support/tempfolder.h"

namespace {

using namespace kiv;

// Interning gives equal names the same symbol pointer, so a candidate built here is the very key
// that the rank and winner tables are filled with.
std::vector<symbol *> syms(const std::vector<std::string> &v) {
    std::vector<symbol *> out;
    for (const auto &s : v) out.push_back(gensym(s.c_str()));
    return out;
}

// Goes back to strings, in the same order, so that a failed comparison prints names instead of
// pointers.
std::vector<std::string> texts(const std::vector<symbol *> &v) {
    std::vector<std::string> out;
    for (symbol *s : v) out.push_back(s->name);
    return out;
}

// Empty ranks or winners stand for no table at all: the test then passes null, not an empty table.
struct RankCase {
    const char *typed;
    std::vector<std::string> candidates;
    std::vector<std::pair<std::string, long>> ranks;
    std::vector<std::string> winners;
    std::vector<std::string> expected;
};

// Typing "Cycle" puts "cycle" first although "cycle~" has rank 9 and is a winner: an exact match,
// whatever its case, beats both. "lcycle" comes last because it only contains the text.
TEST(CompletionRanking, CandidatesAreOrderedByExactMatchRanksWinnersAndPrefix) {
    const RankCase cases[] = {
        {"cyc", {"Cycle", "cycle~", "lcycle"}, {}, {}, {"Cycle", "cycle~", "lcycle"}},
        {"Cycle", {"cycle~", "lcycle", "cycle"}, {{"cycle~", 9}}, {"cycle~"}, {"cycle", "cycle~", "lcycle"}},
        {"cyc", {"Cycle", "cycle~", "lcycle"}, {{"cycle~", 5}, {"Cycle", 2}}, {}, {"cycle~", "Cycle", "lcycle"}},
        {"cy", {"cyclone", "cycle~"}, {}, {"cycle~"}, {"cycle~", "cyclone"}},
        // Ranked names that do not begin with the text follow the ranked prefix matches.
        {"me", {"metro", "mean", "timer", "gametime"}, {{"gametime", 3}, {"mean", 1}}, {},
         {"mean", "gametime", "metro", "timer"}},
        // No prefix match: a ranked other first, else a winner among the others.
        {"zz", {"abc", "xyz", "def"}, {}, {"def"}, {"def", "abc", "xyz"}},
        {"zz", {"abc", "xyz"}, {{"xyz", 1}}, {"abc"}, {"xyz", "abc"}},
    };
    for (const RankCase &c : cases) {
        hashtab *ranks = c.ranks.empty() ? nullptr : hashtab_new(0);
        // With no ranks the table is null, but the loop then has nothing to store, so null never
        // reaches the call.
        for (const auto &[name, r] : c.ranks) hashtab_storelong(ranks, gensym(name.c_str()), r);
        hashtab *winners = c.winners.empty() ? nullptr : hashtab_new(10);
        // The table serves as a set: the name is the key that lookups use, and it is stored as its
        // own value.
        for (const auto &w : c.winners) hashtab_storesym(winners, gensym(w.c_str()), gensym(w.c_str()));
        EXPECT_EQ(texts(rankCompletionNames(c.typed, syms(c.candidates), ranks, winners)), c.expected) << c.typed;
        if (ranks) object_free(ranks);
        if (winners) object_free(winners);
    }
}

TEST(CompletionRanking, TheWinnersFileFillsTheWinnersSet) {
    kiv::test::TempFolder paths;
    short folder = paths.add_folder("interfaces");
    // The winners set outlives a single test, so it is emptied first; otherwise the null check
    // below would depend on what ran before.
    completion_reset_for_tests();
    completion_loadwinners(folder);  // no file yet: nothing, tried again later
    EXPECT_EQ(completion_winners(), nullptr);
    paths.write(folder, "winners.json",
                R"({"cy": {"winners": ["cycle~"], "losers": ["cyclone"]}, "other": {"winners": ["metro"]},
                    "odd": 5})");
    // Winners of separate entries end up in one set: "cycle~" from "cy" and "metro" from "other".
    // Losers stay out, and the entry holding a plain number does not stop the load.
    completion_loadwinners(folder);
    hashtab *w = completion_winners();
    ASSERT_NE(w, nullptr);
    void *v = nullptr;
    EXPECT_EQ(hashtab_lookup(w, gensym("cycle~"), &v), KIV_ERR_NONE);
    EXPECT_EQ(hashtab_lookup(w, gensym("metro"), &v), KIV_ERR_NONE);
    EXPECT_NE(hashtab_lookup(w, gensym("cyclone"), &v), KIV_ERR_NONE);
    // Both names begin with "cy" and "cyclone" is given first, so only the loaded winner can move
    // "cycle~" ahead.
    EXPECT_EQ(texts(rankCompletionNames("cy", syms({"cyclone", "cycle~"}), nullptr, w)),
              (std::vector<std::string>{"cycle~", "cyclone"}));
    completion_reset_for_tests();
}

TEST(CompletionRows, ArgumentAndAttributeDetailsAndSectionTitles) {
    // The last field separates optional (1) from required (0). It shows only beside a type: the
    // third argument has 0 too, yet its detail is empty.
    completion_argument freq{gensym("frequency"), nullptr, "float", nullptr, "Hz", 1};
    completion_argument buf{gensym("buffer"), nullptr, "symbol", nullptr, nullptr, 0};
    completion_argument bare{gensym("x"), nullptr, nullptr, nullptr, nullptr, 0};
    EXPECT_EQ(completion_argumentdetail(freq), "(float)");
    EXPECT_EQ(completion_argumentdetail(buf), "(symbol, required)");
    EXPECT_EQ(completion_argumentdetail(bare), "");
    // A count of 2 gives "2 ints", while a count of 1 shows the type without a number. With no
    // type the detail is empty, even though a label is set.
    completion_attribute size{gensym("size"), "int", nullptr, "Size", 0, 2, nullptr};
    completion_attribute mode{gensym("mode"), "symbol", nullptr, "TEXT_HERE", 0, 1, "enum"};
    completion_attribute none{gensym("n"), nullptr, nullptr, "L", 0, 1, nullptr};
    EXPECT_EQ(completion_attributedetail(size), "(2 ints) - Size");
    EXPECT_EQ(completion_attributedetail(mode), "(symbol: enum)");
    EXPECT_EQ(completion_attributedetail(none), "");
    EXPECT_EQ(completion_sectiontitle(gensym("cycle~"), true, "Attributes", 12), "cycle~ Attributes (12)");
    EXPECT_EQ(completion_sectiontitle(gensym("cycle~"), false, "Arguments", 0), "Arguments");
}

TEST(CompletionRanking, APrefixMatchIgnoresTheCaseOfLettersOnly) {
    struct Case {
        const char *name, *prefix;
        bool match;
    };
    // '@' (0x40) and '`' (0x60) differ only in bit 0x20, just like 'A' and 'a', so folding case by
    // that bit alone would wrongly match them. The literals are split after \xa9 because the 'c'
    // that follows is a hex digit and would be read as part of the escape.
    const Case cases[] = {
        {"Size", "si", true},
        {"anything", "", true},
        {"s", "si", false},
        {"size", "size", true},
        {"cycle~", "CYCLE~", true},
        {"a@b", "a`", false},   // the same letter bits, but not letters
        {"a[b", "a{", false},
        {"x1", "X1", true},
        {"\xc3\xa9" "clair", "\xc3\xa9" "c", true},  // past ASCII: compared as characters
        {"\xc3\xa9" "clair", "ec", false},
        {"ab\xc3\xa9", "AB\xc3\xa9", true},
        {"ab", "ab\xc3\xa9", false},
    };
    for (const Case &c : cases) EXPECT_EQ(completion_prefixmatch(c.name, c.prefix), c.match) << c.name << " " << c.prefix;
}

}  // namespace
