// Tests of the "kivpcre" class: every match of a pattern with its groups,
// empty matches, substitution templates, and patterns that would backtrack
// without end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/atomarray.h"
#include "kiv/kiv.h"
#include "kiv/string.h"
#include "objects/exprobjects.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

bool posted(const std::vector<kiv::test::Post> &posts, const std::string &fragment) {
    for (const auto &p : posts)
        if (p.text.find(fragment) != std::string::npos) return true;
    return false;
}

// The results list as text: atoms separated by blanks, a group list in brackets.
std::string show_results(atomarray *a) {
    std::string t;
    long n = atomarray_getsize(a);
    for (long i = 0; i < n; i++) {
        atom x{};
        atomarray_getindex(a, i, &x);
        if (!t.empty()) t += " ";
        if (x.tag == atomtype_obj) {
            t += "[" + show_results(static_cast<atomarray *>(x.value.o)) + "]";
        } else if (x.tag == atomtype_sym) {
            t += "'" + std::string(x.value.s->name) + "'";
        } else {
            t += kiv::test::show(x);
        }
    }
    return t;
}

class KivPcreTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::expr_objects_init();
        kiv::test::clear_posts();
    }
    void TearDown() override {
        for (void *x : made_) object_free(x);
        kiv::test::clear_posts();
    }
    void *make(const char *pattern, const char *templ = nullptr) {
        void *x = object_new(gensym("nobox"), gensym("kivpcre"), pattern, templ);
        if (x) made_.push_back(x);
        return x;
    }
    struct Outcome {
        long rc;
        std::string results;      // empty when none came back
        std::string substituted;  // "<none>" when none came back
    };
    Outcome run(void *x, const char *subject) {
        atomarray *results = nullptr;
        string *out = nullptr;
        long rc = long(reinterpret_cast<intptr_t>(object_method(x, gensym("execute"), subject, &results, &out)));
        Outcome o{rc, results ? show_results(results) : "", out ? string_getptr(out) : "<none>"};
        if (results) object_free(results);
        if (out) object_free(out);
        return o;
    }
    std::vector<void *> made_;
};

TEST_F(KivPcreTest, FindsEveryMatchWithItsGroups) {
    struct Case {
        const char *pattern;
        const char *subject;
        long rc;
        const char *results;
    };
    const std::vector<Case> cases = {
        {"a(b)?", "ab a", 0, "'ab' ['b'] 'a'"},
        {"(x)?(b)", "b", 0, "'b' ['' 'b']"},
        {"x*", "ab", 0, "'' '' ''"},  // empty matches at 0, 1 and at the end, as the library reports them
        {"$", "abc", 0, "''"},         // the only match is empty, at the end
        {"(c?)$", "abc", 0, "'c' ['c'] '' ['']"},  // the empty match at the end keeps its group
        {"[0-9.]+", "a 42 b 1.5", 0, "42 f1.5"},
        {"q", "abc", -1, ""},
        {"é", "aéaé", 0, "'é' 'é'"},
        {"", "\xc3\xa9", 0, "'' ''"},  // an empty pattern advances over a whole UTF-8 character
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        void *x = make(c.pattern);
        ASSERT_NE(x, nullptr);
        Outcome o = run(x, c.subject);
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.results, c.results);
    }
}

// The first match alone gives the texts of the groups `execute` gives for
// its first match, after one search.
TEST_F(KivPcreTest, TheFirstMatchAloneGivesItsGroupTexts) {
    struct Case {
        const char *pattern, *subject;
        long rc;
        const char *g0, *g1;
    } cases[] = {
        {"a(b)?(c)?", "ab a", 0, "b", ""},  // a group that took no part is empty
        {"([-+]?[0-9]*\\.?[0-9]+|) *(HZ|MS|)", "12.5 MS and more", 0, "12.5", "MS"},
        {"([-+]?[0-9]*\\.?[0-9]+|) *(HZ|MS|)", "xyz", 0, "", ""},  // empty at the start
        {"q(x)(y)", "abc", -1, "", ""},
        {"(\\S+)", "caf\xc3\xa9 ok", 0, "caf\xc3\xa9", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subject);
        void *x = make(c.pattern);
        ASSERT_NE(x, nullptr);
        std::string g[2] = {"stale", "stale"};
        EXPECT_EQ(kiv::kivpcre_firstmatch_texts(x, c.subject, g, 2), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(g[0], c.g0);
            EXPECT_EQ(g[1], c.g1);
        }
    }
    std::string g[1];
    EXPECT_EQ(kiv::kivpcre_firstmatch_texts(nullptr, "a", g, 1), -1);
}

TEST_F(KivPcreTest, SubstitutesTemplates) {
    struct Case {
        const char *pattern;
        const char *templ;
        const char *subject;
        const char *out;
    };
    const std::vector<Case> cases = {
        {"(o)", "[%1]", "foo", "f[o][o]"},
        {"a(b)?", "<>", "ab a", "<> <>"},  // positions 0-2 and 3-4 replaced, the blank kept
        {"o", "100%%", "foo", "f100%100%"},
        {"o", "x%", "fo", "fx%"},
        {"(o)", "%0|%q|% 1", "fo", "f|%q|o"},
        {"x*", "-", "ab", "-a-b-"},
        {"$", "!", "abc", "abc!"},
        // After an empty match the search moves on by one character: a CR LF
        // pair when that is a newline of the pattern, else single bytes.
        {"(*CRLF)x*", "-", "a\r\nb", "-a-\r\n-b-"},
        {"(*LF)x*", "-", "a\r\nb", "-a-\r-\n-b-"},
        {"x*", "-", "\xc3\xa9", "-\xc3\xa9-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.templ);
        void *x = make(c.pattern, c.templ);
        Outcome o = run(x, c.subject);
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.substituted, c.out);
    }

    // A template set later replaces the one the object was made with.
    void *later = make("(o)", "[%1]");
    object_method(later, gensym("set_substitution_string"), "{%1}");
    EXPECT_EQ(run(later, "foo").substituted, "f{o}{o}");
    void *none = make("(o)");
    EXPECT_EQ(run(none, "foo").substituted, "<none>");  // no template: no text built

    kiv::test::clear_posts();
    void *x = make("(o)", "<%2>");
    Outcome o = run(x, "fo");
    EXPECT_EQ(o.substituted, "f<%2>");
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "only 1 backreferences in result"));
}

TEST_F(KivPcreTest, BadPatternsKeepThePreviousOne) {
    kiv::test::clear_posts();
    void *x = make("(unclosed");
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "PCRE compile error"));
    EXPECT_EQ(run(x, "unclosed").rc, -1);  // no pattern: no match

    object_method(x, gensym("set"), "b+");
    object_method(x, gensym("set"), "[z");
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "PCRE compile error"));
    EXPECT_EQ(run(x, "abbb").results, "'bbb'");
}

TEST_F(KivPcreTest, TooManyGroupsAreCutToTheOffsetVector) {
    std::string pattern;
    for (int i = 0; i < 300; i++) pattern += "(a)";
    void *x = make(pattern.c_str());
    kiv::test::clear_posts();
    atomarray *results = nullptr;
    long rc = long(reinterpret_cast<intptr_t>(
        object_method(x, gensym("execute"), std::string(300, 'a').c_str(), &results, nullptr)));
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "too many substrings, max: 255"));
    ASSERT_NE(results, nullptr);
    atom groups{};
    atomarray_getindex(results, 1, &groups);
    ASSERT_EQ(groups.tag, atomtype_obj);
    EXPECT_EQ(atomarray_getsize(static_cast<atomarray *>(groups.value.o)), 255);
    object_free(results);
}

TEST_F(KivPcreTest, HostilePatternsStopWithinTheLimits) {
    void *x = make("(a+)+$");
    kiv::test::clear_posts();
    // Time enough for the library's own limit to end the search first, however
    // little of the processor a loaded machine gives this test.
    const long budget = kiv::kivpcre_set_search_budget(600000);
    Outcome o = run(x, (std::string(40, 'a') + "!").c_str());
    kiv::kivpcre_set_search_budget(budget);
    EXPECT_LT(o.rc, -1);  // the library's limit code, not "no match"
    EXPECT_EQ(o.results, "");
    auto posts = kiv::test::drain_posts();
    EXPECT_EQ(posts.size(), 1u);
    // The object still works.
    EXPECT_EQ(run(x, "aaa").rc, 0);
}

TEST_F(KivPcreTest, MatchesReportedWithAStartAfterTheirEndReadNothingOutsideTheSubject) {
    // A \K inside a lookahead makes the library report a first match whose
    // start lies after its end: it is taken as reported, with an empty text,
    // and no byte outside the subject is read (AddressSanitizer saw 32 KB).
    void *x = make("(?=a(?R))|\\K", "<>");
    ASSERT_NE(x, nullptr);
    atomarray *results = nullptr;
    string *out = nullptr;
    long rc = long(reinterpret_cast<intptr_t>(object_method(x, gensym("execute"), "a", &results, &out)));
    ASSERT_EQ(rc, 0);
    ASSERT_NE(results, nullptr);
    atom first{};
    atomarray_getindex(results, 0, &first);
    ASSERT_EQ(first.tag, atomtype_sym);
    EXPECT_STREQ(first.value.s->name, "");
    object_free(results);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(string_getptr(out)).find('a') != std::string::npos, true);  // the subject is kept
    object_free(out);
}

TEST_F(KivPcreTest, AnErrorInALaterSearchIsAnsweredAndPosted) {
    // The empty match at 0 is found; the retry there (non-empty, anchored)
    // runs into the match limit. The answer is the library's error, not 0
    // with the matches found before it, and no list or text comes back.
    void *x = make("x*|(a+)+$", "-");
    kiv::test::clear_posts();
    // Time enough for the search to reach the match limit on any machine.
    const long budget = kiv::kivpcre_set_search_budget(600000);
    Outcome o = run(x, (std::string(40, 'a') + "!").c_str());
    kiv::kivpcre_set_search_budget(budget);
    EXPECT_EQ(o.rc, -47);  // the match limit's code
    EXPECT_EQ(o.results, "");
    EXPECT_EQ(o.substituted, "<none>");
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "PCRE match error"));
    // The object still works.
    EXPECT_EQ(run(x, "b").rc, 0);
}

TEST_F(KivPcreTest, AGlobalSearchThatRunsTooLongIsCutAndSaysSo) {
    // Each search stays under the match limit, but their number grows with the
    // subject: 195 runs of twenty "a" would take most of a minute.
    std::string subject;
    for (int i = 0; i < 195; i++) subject += std::string(20, 'a') + " ";
    void *x = make("(\\w+)(a+)*kb|", "-");
    kiv::test::clear_posts();
    atomarray *results = nullptr;
    string *out = nullptr;
    long rc = long(reinterpret_cast<intptr_t>(object_method(x, gensym("execute"), subject.c_str(), &results, &out)));
    EXPECT_EQ(rc, 0);
    ASSERT_NE(results, nullptr);
    // Cut: fewer matches than the subject has positions (each gives one
    // empty match with its two groups).
    EXPECT_GT(atomarray_getsize(results), 0);
    EXPECT_LT(atomarray_getsize(results), long(2 * (subject.size() + 1)));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "PCRE search stopped after"));
    object_free(results);
    if (out) object_free(out);
}

// The first search of an `execute` is bounded in time like the later ones:
// with no time left it stops before it starts, says so, and nothing is
// found or built; a search that needs more than the first small match limit still
// ends as it always did when time remains.
TEST_F(KivPcreTest, TheFirstSearchIsBoundedInTimeToo) {
    void *x = make("(a+)*b", "-");
    const std::string subject = std::string(40, 'a');
    kiv::test::clear_posts();
    long budget = kiv::kivpcre_set_search_budget(0);
    Outcome cut = run(x, subject.c_str());
    kiv::kivpcre_set_search_budget(budget);
    EXPECT_EQ(cut.rc, -1);  // nothing found
    EXPECT_EQ(cut.substituted, "<none>");
    EXPECT_TRUE(posted(kiv::test::drain_posts(), "PCRE search stopped after 0 matches"));

    // Some hundred thousand steps before the match (more than the first try
    // allows) with time left: found as before. (The time is generous: a
    // loaded machine may give the search little of the processor.)
    void *y = make("(a+)+b|c", "-");
    budget = kiv::kivpcre_set_search_budget(600000);
    Outcome found = run(y, (std::string(18, 'a') + "c").c_str());
    kiv::kivpcre_set_search_budget(budget);
    EXPECT_EQ(found.substituted, std::string(18, 'a') + "-");
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

}  // namespace
