// The checked conversion of text from outside into the UI library's string:
// well-formed UTF-8 passes unchanged, each invalid sequence becomes one
// U+FFFD, and no byte past the given length is read (each input sits in a
// block of exactly its size, so AddressSanitizer catches a read past it).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/charset_internal.h"
#include "os/utf8string.h"

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8String, InvalidSequencesBecomeOneReplacementEach) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\x80", R},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xC3", R},                            // cut at the end
        {"\xE2\x82", R},                        // cut three-byte sequence
        {"\xF0\x9F\x98", R},                    // cut four-byte sequence
        {"\xC3(", R + "("},                     // lead byte without its continuation
        {"\xC0\xAF", R + R},                    // over-long "/"
        {"\xE0\x80\xAF", R + R + R},            // over-long three-byte form
        {"\xED\xA0\x80", R + R + R},            // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},    // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", R + R + R + R + R},
        {"ok\x80\x80\x80ok", "ok" + R + R + R + "ok"},
        {std::string(100, 'x') + "\xC3", std::string(100, 'x') + R},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        std::unique_ptr<char[]> block(new char[c.in.size() ? c.in.size() : 1]);
        std::memcpy(block.get(), c.in.data(), c.in.size());
        const juce::String s = kiv::utf8_string(block.get(), long(c.in.size()));
        EXPECT_EQ(s.toStdString(), c.out);
        std::string repaired;
        EXPECT_EQ(kiv::utf8_repair(block.get(), c.in.size(), &repaired), c.in == c.out);
        if (c.in != c.out) {
            EXPECT_EQ(repaired, c.out);
        }
    }
}

TEST(Utf8String, ZeroEndedTextsAndZeroBytes) {
    EXPECT_EQ(kiv::utf8_string(nullptr).toStdString(), "");
    EXPECT_EQ(kiv::utf8_string("a\xFF").toStdString(), "a" + R);
    // A zero byte inside a given length is kept by the check and ends the string.
    const char text[] = {'a', 0, '\xFF'};
    std::string repaired;
    EXPECT_FALSE(kiv::utf8_repair(text, 3, &repaired));
    EXPECT_EQ(repaired, std::string("a\0", 2) + R);
    EXPECT_EQ(kiv::utf8_string(text, 3).toStdString(), "a");
    EXPECT_TRUE(kiv::utf8_repair("a\0b", 3, nullptr));
}

}  // namespace
