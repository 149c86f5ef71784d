// Tests of text_replaceall: plain and case-free replacement, empty and
// overlapping patterns, growth and shrinkage, and the block it answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kiv/kiv.h"
#include "kiv/typedvalue.h"

namespace {

TEST(TextReplace, ReplacesEveryOccurrence) {
    const struct Case {
        const char *text, *find, *replacement;
        long ignorecase;
        const char *expected;
    } cases[] = {
        {"a-b-c", "-", "+", 0, "a+b+c"},
        {"hello world", "o", "0", 0, "hell0 w0rld"},
        {"aaa", "aa", "X", 0, "Xa"},          // left to right, no overlap
        {"aaaa", "aa", "a", 0, "aa"},         // replacements are not searched again
        {"abab", "ab", "abab", 0, "abababab"},
        {"Hello HELLO hello", "hello", "bye", 1, "bye bye bye"},
        {"Hello HELLO hello", "hello", "bye", 0, "Hello HELLO bye"},
        {"ÉtÉ", "É", "e", 1, "ete"},         // multi-byte text matched byte for byte
        {"abc", "", "X", 0, "abc"},           // an empty pattern changes nothing
        {"abc", "abcd", "X", 0, "abc"},       // a pattern longer than the text
        {"abc", "b", "", 0, "ac"},
        {"", "a", "b", 0, ""},
        {"xyz", "xyz", "", 1, ""},
    };
    for (const auto &c : cases) {
        char *r = text_replaceall(c.text, c.find, c.replacement, c.ignorecase);
        ASSERT_NE(r, nullptr) << c.text;
        EXPECT_STREQ(r, c.expected) << c.text << " / " << c.find;
        EXPECT_EQ(sysmem_ptrsize(r), std::strlen(c.expected) + 1);
        sysmem_freeptr(r);
    }
}

TEST(TextReplace, NullArguments) {
    EXPECT_EQ(text_replaceall(nullptr, "a", "b", 0), nullptr);
    char *r = text_replaceall("abc", nullptr, "x", 0);
    EXPECT_STREQ(r, "abc");
    sysmem_freeptr(r);
    r = text_replaceall("abcb", "b", nullptr, 0);
    EXPECT_STREQ(r, "ac");
    sysmem_freeptr(r);
}

TEST(TextReplace, LargeGrowth) {
    std::string text(10000, 'a');
    char *r = text_replaceall(text.c_str(), "a", "bcd", 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::strlen(r), 30000u);
    EXPECT_EQ(std::string(r, 6), "bcdbcd");
    sysmem_freeptr(r);
}

}  // namespace
