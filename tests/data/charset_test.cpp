// Tests of the character-set layer: encoding names and converters with their
// failure posts, conversions between named encodings, the UTF-8 helpers,
// UTF-8 <-> UTF-16 with NFC, the encoding guess and Mac OS Roman text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/charset_internal.h"
#include "kiv/charset.h"
#include "kiv/kiv.h"
#include "support/support.h"

namespace {

using kiv::test::drain_posts;
using kiv::test::has_post;

const char *const kNoConverter = "charset: could not create new converter (bad or no character set supplied)";

std::string bytes(const char *p, long n) { return std::string(p, size_t(n)); }

class CharsetTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::charset_init();
        kiv::test::clear_posts();
    }
};

TEST_F(CharsetTest, EncodingNamesAndTheirCodePages) {
    struct Case {
        const char *name;
        long codepage;
    } cases[] = {
        {"utf-8", 65001},      {"utf-16", 1201},     {"utf-16be", 1201},  {"utf-16le", 1200},
        {"iso-8859-1", 28591}, {"us-ascii", 20127},  {"ms-ansi", 1252},   {"macroman", 2},
        {"shift_jis", 932},    {"binary", 0},        {"UTF-8", 0},        {"latin-1", 0},
    };
    for (const auto &k : cases) EXPECT_EQ(charset_codepage(gensym(k.name)), k.codepage) << k.name;
    EXPECT_EQ(charset_codepage(nullptr), 0);
    kiv::charset_init();  // a second call changes nothing
    charset_initclass();
    EXPECT_NE(class_getifloaded(gensym("nobox"), gensym("charset_converter")), nullptr);
}

TEST_F(CharsetTest, AConverterNeedsTwoKnownEncodings) {
    charset_converter *c = charset_converter_new(gensym("macroman"), gensym("utf-16le"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->source, 2);
    EXPECT_EQ(c->target, 1200);
    object_free(c);
    EXPECT_TRUE(drain_posts().empty());

    struct Case {
        symbol *src, *dst;
    } bad[] = {
        {gensym("utf-8"), gensym("binary")},
        {gensym("no-such-charset"), gensym("utf-8")},
        {nullptr, gensym("utf-8")},
        {gensym("utf-8"), nullptr},
    };
    for (const auto &k : bad) {
        EXPECT_EQ(charset_converter_new(k.src, k.dst), nullptr);
        auto posts = drain_posts();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_TRUE(has_post(posts, kNoConverter, POSTKIND_ERROR));
    }
}

TEST_F(CharsetTest, ConvertBetweenNamedEncodings) {
    struct Case {
        const char *src;
        std::string in;
        long len;  // -1: the text and its terminator
        const char *dst;
        std::string out;  // terminator included
    } cases[] = {
        {"macroman", "\x8E", 1, "utf-8", std::string("\xC3\xA9\0", 3)},
        {"utf-8", "caf\xC3\xA9", -1, "iso-8859-1", std::string("caf\xE9\0", 5)},
        {"utf-8", "caf\xC3\xA9", -1, "macroman", std::string("caf\x8E\0", 5)},
        {"utf-8", "\xE2\x82\xAC", 3, "ms-ansi", std::string("\x80\0", 2)},
        {"utf-8", "\xE6\x97\xA5\xE6\x9C\xAC", 6, "shift_jis", std::string("\x93\xFA\x96\x7B\0", 5)},
        {"shift_jis", "\x5C", 1, "utf-8", std::string("\\\0", 2)},  // the Windows form: a backslash
        {"utf-8", "A", 1, "utf-16", std::string("\0A\0", 3)},        // plain utf-16 is big-endian
        {"utf-8", "A", 1, "utf-16be", std::string("\0A\0", 3)},
        // The result already ends in a zero byte, so no terminator is added.
        {"utf-8", "A", 1, "utf-16le", std::string("A\0", 2)},
        {"utf-16le", std::string("A\0\xAC\x20", 4), 4, "utf-8", std::string("A\xE2\x82\xAC\0", 5)},
        {"us-ascii", "plain", 5, "utf-8", std::string("plain\0", 6)},
    };
    for (const auto &k : cases) {
        char *out = reinterpret_cast<char *>(1);
        long outlen = -1;
        ASSERT_EQ(charset_convert(gensym(k.src), k.in.data(), k.len, gensym(k.dst), &out, &outlen), 0)
            << k.src << " -> " << k.dst;
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(bytes(out, outlen), k.out) << k.src << " -> " << k.dst;
        EXPECT_EQ(sysmem_ptrsize(out), uint64_t(outlen));
        sysmem_freeptr(out);
    }
    EXPECT_TRUE(drain_posts().empty());
}

TEST_F(CharsetTest, ConvertFailures) {
    struct Case {
        const char *src;
        std::string in;
        long len;
        const char *dst;
        long result;
        const char *post;  // null: nothing posted
    } cases[] = {
        {"utf-8", "abc", 3, "binary", -1, kNoConverter},
        {"no-such-charset", "abc", 3, "utf-8", -1, kNoConverter},
        {"utf-8", "\xC3", 1, "utf-16le", -1, "charset: error getting wide character buffer size"},
        {"us-ascii", "\xE9", 1, "utf-8", -1, "charset: error getting wide character buffer size"},
        {"utf-8", "\xC3\xA9", 2, "us-ascii", -1, "charset: error getting multibyte character buffer size"},
        {"utf-8", "abc", 0, "utf-8", -1, nullptr},  // nothing to convert
    };
    for (const auto &k : cases) {
        char *out = reinterpret_cast<char *>(1);
        long outlen = 99;
        EXPECT_EQ(charset_convert(gensym(k.src), k.in.data(), k.len, gensym(k.dst), &out, &outlen), k.result)
            << k.src << " -> " << k.dst;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(outlen, 0);
        auto posts = drain_posts();
        if (k.post) {
            EXPECT_EQ(posts.size(), 1u) << k.post;
            EXPECT_TRUE(has_post(posts, k.post, POSTKIND_ERROR)) << k.post;
        } else {
            EXPECT_TRUE(posts.empty());
        }
    }
    long outlen = 0;
    EXPECT_EQ(charset_convert(gensym("utf-8"), "a", 1, gensym("utf-8"), nullptr, &outlen), -1);
    char *out = nullptr;
    EXPECT_EQ(charset_convert(gensym("utf-8"), nullptr, 1, gensym("utf-8"), &out, &outlen), -1);
    EXPECT_TRUE(drain_posts().empty());
}

TEST_F(CharsetTest, TheConvertMessageGivesExactlyTheConvertedBytes) {
    charset_converter *c = charset_converter_new(gensym("iso-8859-1"), gensym("utf-8"));
    ASSERT_NE(c, nullptr);
    char *out = nullptr;
    int32_t outlen = 0;
    ASSERT_EQ(charset_converter_convert(c, "\xE9t\xE9", 3, &out, &outlen), 0);
    EXPECT_EQ(bytes(out, outlen), "\xC3\xA9t\xC3\xA9");  // no terminator added
    sysmem_freeptr(out);
    // Through dispatch, as charset_convert sends it.
    out = nullptr;
    auto r = intptr_t(object_method(c, gensym("convert"), "\xFF", 1, &out, &outlen));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(bytes(out, outlen), "\xC3\xBF");
    sysmem_freeptr(out);
    // Missing pieces fail without a post and leave the result unset.
    out = nullptr;
    EXPECT_EQ(charset_converter_convert(c, "a", 0, &out, &outlen), -1);
    EXPECT_EQ(charset_converter_convert(c, "a", -2, &out, &outlen), -1);
    EXPECT_EQ(charset_converter_convert(c, nullptr, 1, &out, &outlen), -1);
    EXPECT_EQ(charset_converter_convert(c, "a", 1, nullptr, &outlen), -1);
    EXPECT_EQ(charset_converter_convert(nullptr, "a", 1, &out, &outlen), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(drain_posts().empty());
    object_free(c);
}

TEST_F(CharsetTest, OneConverterServesSeveralThreads) {
    charset_converter *c = charset_converter_new(gensym("macroman"), gensym("utf-8"));
    ASSERT_NE(c, nullptr);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; i++) {
                char *out = nullptr;
                int32_t n = 0;
                if (charset_converter_convert(c, "caf\x8E", 4, &out, &n) != 0 || bytes(out, n) != "caf\xC3\xA9")
                    wrong++;
                sysmem_freeptr(out);
                long m = 0;
                char *r = charset_macromantoutf8("\xA5", 1, &m);  // the shared converter: a bullet
                if (!r || bytes(r, m) != "\xE2\x80\xA2") wrong++;
                sysmem_freeptr(r);
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    object_free(c);
}

TEST_F(CharsetTest, WellFormedUtf8) {
    struct Case {
        std::string text;
        long len;  // -1: up to the terminator
        long valid;
        long ascii;
    } cases[] = {
        {std::string("ab\0", 3), 3, 1, 1},    // a zero byte as the last byte of the length
        {std::string("ab\0c", 4), 4, 0, 1},   // a zero byte anywhere earlier
        {std::string("ab\0\xC3", 4), -1, 1, 1},  // without a length the zero byte ends the scan
        {"\xC0\x80", 2, 0, 0},                 // 0xC0 never leads
        {"\xE0\x80\x80", 3, 1, 0},             // overlong three-byte forms pass
        {"\xED\xA0\x80", 3, 1, 0},             // so do encoded surrogates
        {"\xF4\x90\x80\x80", 4, 1, 0},         // and four-byte forms above U+10FFFF
        {"\xF5\x80\x80\x80", 4, 0, 0},
        {"\xC3\xA9", 2, 1, 0},
        {"\xC3\xA9", 1, 0, 0},                 // cut short by the length
        {"\xC3", -1, 0, 0},                    // cut short by the terminator
        {"a\xC3(", -1, 0, 0},                  // an invalid sequence after a byte above 127
        {"\xF0\x9F\x98\x80", -1, 1, 0},
        {"\x80", 1, 0, 0},
        {"plain ascii", -1, 1, 1},
        {"", 0, 1, 1},
        // Long plain runs are skipped eight bytes at a time: what ends them is
        // still found wherever it falls in a word.
        {std::string(20, 'a') + std::string("\0", 1), 21, 1, 1},
        {std::string(9, 'a') + std::string("\0b", 2), 11, 0, 1},
        {std::string(15, 'a') + "\xC3\xA9" + std::string(16, 'b'), 33, 1, 0},
        {std::string(16, 'a') + "\xC3" + std::string(8, 'b'), 25, 0, 0},
        {std::string(7, 'a') + "\x7F" + std::string(8, 'c'), 16, 1, 1},
        {std::string(8, 'a') + "\x80", 9, 0, 0},
    };
    for (const auto &k : cases) {
        long ascii = 42;
        EXPECT_EQ(charset_isvalidutf8(k.text.data(), k.len, &ascii), k.valid) << testing::PrintToString(k.text);
        EXPECT_EQ(ascii, k.ascii) << testing::PrintToString(k.text);
        EXPECT_EQ(charset_isvalidutf8(k.text.data(), k.len, nullptr), k.valid);
    }
    long ascii = 42;
    EXPECT_EQ(charset_isvalidutf8(nullptr, 3, &ascii), 0);
    EXPECT_EQ(ascii, 42);  // untouched
}

TEST_F(CharsetTest, AsciiPrefixStopsAtAZeroOrHighByte) {
    const std::string run = std::string(19, 'x');
    struct Case {
        std::string text;
        size_t n;
        size_t prefix;
    } cases[] = {
        {run, 19, 19},
        {run, 5, 5},  // never past the given length
        {run + "\xC3\xA9", 21, 19},
        {std::string(8, 'x') + std::string("\0", 1) + run, 28, 8},
        {"\x7F\x01", 2, 2},
        {"\x80", 1, 0},
        {"", 0, 0},
    };
    for (const auto &k : cases)
        EXPECT_EQ(kiv::ascii_prefix(k.text.data(), k.n), k.prefix) << testing::PrintToString(k.text);
}

TEST_F(CharsetTest, CountingCharacters) {
    struct Case {
        const char *text;
        long chars;
        long bytes;
    } cases[] = {
        {"\xF0\x9F\x98\x80", 1, 4},
        {"ab\xE2", 3, 3},          // a lone lead byte at the end stops at the terminator
        {"a\xE2\x82", 2, 3},
        {"\xC3\xA9t\xC3\xA9", 3, 5},
        {"\x80\x80", 2, 2},        // stray continuation bytes count as characters
        {"\xC3" "A", 1, 2},        // skipped bytes are not checked
        {"", 0, 0},
    };
    for (const auto &k : cases) {
        long b = -1;
        EXPECT_EQ(charset_utf8_count(k.text, &b), k.chars) << testing::PrintToString(std::string(k.text));
        EXPECT_EQ(b, k.bytes) << testing::PrintToString(std::string(k.text));
        EXPECT_EQ(charset_utf8_count(k.text, nullptr), k.chars);
    }
    long b = -1;
    EXPECT_EQ(charset_utf8_count(nullptr, &b), 0);
    EXPECT_EQ(b, 0);
}

TEST_F(CharsetTest, MovingByCharacters) {
    const char *text = "a\xC3\xA9\xE2\x82\xAC";  // a, é, €: 6 bytes
    struct Case {
        long from;  // byte offset of the start
        long n;
        long to;    // byte offset of the answer
    } cases[] = {
        {0, 0, 0}, {0, 1, 1}, {0, 2, 3}, {0, 3, 6},
        {0, 10, 6},  // stops at the terminator
        {6, -1, 3}, {6, -2, 1}, {6, -3, 0}, {3, -1, 1},
    };
    for (const auto &k : cases) {
        long d = 99;
        char *p = charset_utf8_offset(text + k.from, k.n, &d);
        EXPECT_EQ(p, text + k.to) << k.from << " by " << k.n;
        EXPECT_EQ(d, k.to - k.from) << k.from << " by " << k.n;
    }
    const char *lone = "ab\xF0";
    long d = 0;
    EXPECT_EQ(charset_utf8_offset(lone, 5, &d), lone + 3);
    EXPECT_EQ(d, 3);
    EXPECT_EQ(charset_utf8_offset(nullptr, 1, &d), nullptr);
}

TEST_F(CharsetTest, MovingBackOverStrayContinuationBytesStaysInsideTheText) {
    // Each text is copied into a block of its own size, so that a read before
    // its start is caught (under AddressSanitizer) rather than passing unseen.
    struct Case {
        std::string text;
        long n;   // characters back from the end (as many as moving forward counts)
        long to;  // byte offset of the answer
    } cases[] = {
        {"ab\x80\x80\x80", -3, 2},
        {"ab\x80\x80\x80", -5, 0},
        {"ab\x80\x80\x80\x80\x80\x80\x80\x80", -10, 0},
        {"x\xC3\xA9\xBF", -2, 1},      // é, then a stray continuation byte
        {"\xE2\x82\xAC\xE2\x82\xAC", -2, 0},  // two whole characters
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        std::unique_ptr<char[]> block(new char[c.text.size() + 1]);
        std::memcpy(block.get(), c.text.c_str(), c.text.size() + 1);
        const char *end = block.get() + c.text.size();
        long d = 0;
        EXPECT_EQ(charset_utf8_offset(end, c.n, &d), block.get() + c.to);
        EXPECT_EQ(d, c.to - long(c.text.size()));
    }
}

TEST_F(CharsetTest, BoundedMovesNeverLeaveTheText) {
    // Each text sits in a block of its own size: a read before its start is
    // an overflow that AddressSanitizer reports (the sanitizer run of the
    // kernel-level tests), not a byte that happens to be there.
    struct Case {
        std::string text;
        long from;  // byte offset of the position moved from
        long n;
        long to;    // byte offset of the answer
    } cases[] = {
        // A stray continuation byte first: the unbounded form reads before it.
        {"\x80", 1, -1, 0},
        {"\x80\x80", 2, -2, 0},
        {"\x80\x80\x80", 3, -1, 2},
        {"\xBFz", 1, -1, 0},
        // More characters asked for than there are: the move stops at the start.
        {"ab\x80", 3, -10, 0},
        {"\xC3\xA9", 2, -5, 0},
        {"", 0, -1, 0},
        // Whole characters, as the unbounded form moves.
        {"a\xC3\xA9\xE2\x82\xAC", 6, -1, 3},
        {"a\xC3\xA9\xE2\x82\xAC", 6, -3, 0},
        {"x\xC3\xA9\xBF", 4, -2, 1},
        // Forward moves stop at the terminator.
        {"a\xC3\xA9\xE2\x82\xAC", 0, 2, 3},
        {"ab\xF0", 0, 5, 3},
        {"\x80", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " by " << c.n << " in " << c.text.size() << " bytes");
        std::unique_ptr<char[]> block(new char[c.text.size() + 1]);
        std::memcpy(block.get(), c.text.c_str(), c.text.size() + 1);
        long d = 99;
        EXPECT_EQ(charset_utf8_offset_bounded(block.get(), block.get() + c.from, c.n, &d), block.get() + c.to);
        EXPECT_EQ(d, c.to - c.from);
    }
    // A position before the start, or no text, answers null.
    const char *text = "abc";
    long d = 99;
    EXPECT_EQ(charset_utf8_offset_bounded(text + 1, text, 1, &d), nullptr);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(charset_utf8_offset_bounded(nullptr, text, 1, &d), nullptr);
    EXPECT_EQ(charset_utf8_offset_bounded(text, nullptr, 1, &d), nullptr);
}

TEST_F(CharsetTest, PercentEncoding) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"a b", "a%20b"},
        {"\xC3\xA9", "%C3%A9"},
        {"/path?x=1&y=2", "/path?x=1&y=2"},
        {"\"#%'():<>[\\]^{|}~", "%22%23%25%27%28%29%3A%3C%3E%5B%5C%5D%5E%7B%7C%7D%7E"},
        {"!$*+,-.;@_`", "!$*+,-.;@_`"},
        {"\t\x7F", "%09%7F"},
        {"", ""},
    };
    for (const auto &k : cases) {
        std::vector<char> dst(std::strlen(k.in) * 3 + 1, 'x');
        EXPECT_EQ(charset_urlencode(k.in, dst.data()), 0);
        EXPECT_STREQ(dst.data(), k.out);
    }
    char dst[4];
    EXPECT_EQ(charset_urlencode(nullptr, dst), -1);
    EXPECT_EQ(charset_urlencode("a", nullptr), -1);
}

TEST_F(CharsetTest, BoundedPercentEncodingNeverWritesPastItsBuffer) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(kiv::charset_urlencode_bounded("a b", buf, 6), 0);  // 5 bytes and the terminator
    EXPECT_STREQ(buf, "a%20b");
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(kiv::charset_urlencode_bounded("a b", buf, 5), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(buf[5], 'x');
    EXPECT_EQ(kiv::charset_urlencode_bounded("\xC3\xA9", buf, 4), -1);
    EXPECT_EQ(kiv::charset_urlencode_bounded("", buf, 1), 0);
    EXPECT_EQ(kiv::charset_urlencode_bounded("a", buf, 0), -1);
}

TEST_F(CharsetTest, Utf8ToUtf16AndBack) {
    const char *text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € and an emoji
    long n = -1;
    uint16_t *w = charset_utf8tounicode(text, &n);
    ASSERT_NE(w, nullptr);
    const uint16_t expected[] = {0x61, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::memcmp(w, expected, sizeof expected), 0);
    EXPECT_EQ(sysmem_ptrsize(w), sizeof expected);

    long m = -1;
    char *back = charset_unicodetoutf8(w, 0, &m);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, text);
    EXPECT_EQ(m, long(std::strlen(text)));
    sysmem_freeptr(back);

    back = charset_unicodetoutf8(w, 2, &m);  // a count of code units
    EXPECT_STREQ(back, "a\xC3\xA9");
    EXPECT_EQ(m, 3);
    sysmem_freeptr(back);
    sysmem_freeptr(w);

    w = charset_utf8tounicode("", &n);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(w[0], 0);
    sysmem_freeptr(w);

    // Failures answer null and a length of 0, without a post.
    n = 7;
    EXPECT_EQ(charset_utf8tounicode("bad \xC3(", &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(charset_utf8tounicode(nullptr, &n), nullptr);
    const uint16_t lone[] = {0x61, 0xD800, 0x62, 0};
    m = 7;
    EXPECT_EQ(charset_unicodetoutf8(lone, 0, &m), nullptr);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(charset_unicodetoutf8(nullptr, 0, &m), nullptr);
    EXPECT_TRUE(drain_posts().empty());
}

TEST_F(CharsetTest, Utf16ResultsAreNormalisedToNfc) {
    const uint16_t decomposed[] = {0x65, 0x301, 0};  // e + combining acute
    long n = -1;
    char *s = charset_unicodetoutf8(decomposed, 0, &n);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "\xC3\xA9");
    EXPECT_EQ(n, 2);
    EXPECT_EQ(sysmem_ptrsize(s), 3u);
    sysmem_freeptr(s);

    // The internal name the system layer calls does the same.
    s = kiv::charset_widetoutf8(decomposed, 2, &n);
    EXPECT_STREQ(s, "\xC3\xA9");
    sysmem_freeptr(s);
}

TEST_F(CharsetTest, NfcOfUtf8Text) {
    char *out = nullptr;
    long size = 0;
    EXPECT_EQ(charset_utf8_nfc("caf" "e\xCC\x81", -1, &out, &size), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "caf\xC3\xA9");
    EXPECT_EQ(size, 6);
    sysmem_freeptr(out);

    // Only the first len bytes are looked at to decide; the whole text is normalised.
    out = nullptr;
    EXPECT_EQ(charset_utf8_nfc("ab" "e\xCC\x81", 2, &out, &size), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(charset_utf8_nfc("e\xCC\x81 tail", 2, &out, &size), 1);
    EXPECT_STREQ(out, "\xC3\xA9 tail");
    sysmem_freeptr(out);

    out = nullptr;
    EXPECT_EQ(charset_utf8_nfc("plain", 5, &out, &size), 0);
    EXPECT_EQ(charset_utf8_nfc("", 0, &out, &size), 0);
    EXPECT_EQ(charset_utf8_nfc(nullptr, 4, &out, &size), 0);
    EXPECT_EQ(charset_utf8_nfc("\xC3\xA9", 2, nullptr, &size), 0);
    EXPECT_EQ(charset_utf8_nfc("bad \xC3(", 6, &out, &size), 0);  // normalisation fails on invalid text
    EXPECT_EQ(out, nullptr);
}

TEST_F(CharsetTest, GuessingTheEncodingOfABuffer) {
    std::string latin1 = "Caf\xE9 cr\xE8me br\xFBl\xE9" " and more text to make it long enough";
    std::string zeropair = std::string("ab\0\0", 4) + std::string(60, 'x');
    std::string mixed = std::string("\xFF" "a\0b" "c\0", 6) + std::string(60, 'y');  // zeros on both sides
    std::string u16le_nobom;  // UTF-16LE without a mark: the unsampled head holds zeros
    for (int i = 0; i < 50; i++) u16le_nobom += std::string("h\0", 2);
    std::string tailzero = std::string(60, '\xE9') + std::string("\0", 1) + std::string(5, 'z');
    struct Case {
        std::string buffer;
        const char *guess;
    } cases[] = {
        {"plain text \xC3\xA9", "utf-8"},
        {std::string("\xFF\xFE" "a\0", 4), "utf-16le"},
        {std::string("\xFE\xFF\0a", 4), "utf-16be"},
        {latin1, "macroman"},
        {zeropair, "binary"},
        {mixed, "binary"},
        {u16le_nobom, "binary"},
        {tailzero, "macroman"},  // a zero only in the unsampled tail is not looked at
        {"", "utf-8"},
    };
    for (const auto &k : cases)
        EXPECT_EQ(charset_guessencoding(k.buffer.data(), long(k.buffer.size())), gensym(k.guess))
            << testing::PrintToString(k.buffer);
    EXPECT_EQ(charset_guessencoding(nullptr, 10), gensym("binary"));
}

TEST_F(CharsetTest, MacRomanText) {
    long n = -1;
    char *s = charset_macromantoutf8("caf\x8E", -1, &n);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(bytes(s, n), "caf\xC3\xA9");  // not terminated: the length tells
    EXPECT_EQ(sysmem_ptrsize(s), 5u);
    sysmem_freeptr(s);
    EXPECT_EQ(charset_macromantoutf8("x", 0, &n), nullptr);
    EXPECT_EQ(charset_macromantoutf8(nullptr, 3, &n), nullptr);

    symbol *ascii = gensym("plain_name");
    EXPECT_EQ(charset_symbol_macromantoutf8(ascii), ascii);
    EXPECT_EQ(charset_symbol_macromantoutf8(gensym("caf\x8E")), gensym("caf\xC3\xA9"));
    // A name that is valid UTF-8 but not ASCII is converted all the same.
    EXPECT_EQ(charset_symbol_macromantoutf8(gensym("\xC3\xA9")), gensym("\xE2\x88\x9A\xC2\xA9"));
    EXPECT_EQ(charset_symbol_macromantoutf8(nullptr), nullptr);
}

}  // namespace
