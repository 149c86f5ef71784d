// Compressed patcher text, signed text and binary data in dictionaries: round
// trips of the writers and readers, the tolerance of the marked reader to
// mail-like damage, and what damaged or foreign texts give back.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "boxfixture.h"
#include "kiv/atomarray.h"
#include "kiv/binarydata.h"
#include "kiv/compression.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/json.h"
#include "kiv/kiv.h"
#include "kiv/string.h"
#include "support/rsakeys.h"
#include "support/support.h"

namespace kiv::test {
namespace {

// Sends bytes through the compressed text, binary data and signed text writers, damages or forges
// the results, and checks what the readers make of them. Small helpers wrap the calls: marked and
// read_marked for compressed text, decode for binary data, sign, read_signed and forge for signed
// text, which is itself a marked text around a tag and JSON. A reader's return value and its
// output say different things: much damaged compressed text gives 0 with wrong bytes, and signed
// text that fails its check gives 0 with no dictionary. So the tests look at both. The kernel is
// started once for the suite, and the tests share no other state.
class CompressionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { boxes_start(); }
};

struct Handle {
    // Made with the struct and freed by its destructor, so a failed ASSERT that leaves the test
    // early still frees it. A copy of the struct would free the same handle twice, so use it as a
    // local variable and don't copy it.
    sysmem_handle *h = sysmem_newhandle(0);
    ~Handle() { sysmem_freehandle(h); }
    // Reads up to the first zero, because the handle may be longer than its text. Bytes that may
    // contain zeros have to be compared through the handle's data instead.
    std::string text() const { return h->data; }
};

std::string marked(const std::string &bytes) {
    Handle out;
    EXPECT_EQ(compression_compressjson(bytes.data(), long(bytes.size()), out.h), 0);
    return out.text();
}

// The inflated bytes of a marked text (the reader's result in *err).
std::string read_marked(const std::string &text, kiv_err *err = nullptr) {
    Handle out;
    kiv_err e = compression_decompressjson(text.c_str(), long(text.size()), out.h);
    if (err) *err = e;
    // Stops at the first zero within the handle's length, so this helper suits texts and not
    // arbitrary bytes. A failed read and an empty text both give an empty string; err tells them
    // apart.
    return e == 0 ? std::string(out.h->data, strnlen(out.h->data, size_t(out.h->length))) : std::string();
}

std::string random_bytes(size_t n, unsigned seed) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s) c = char(rng() & 0xff);
    return s;
}

TEST_F(CompressionTest, LengthPrefixesAreBoundedByTheCharactersThatFollow) {
    // A prefix asking for more bytes than its characters hold neither throws
    // nor zero-fills gigabytes: the text reads as a damaged text (result 0).
    const std::string begin = COMPRESSION_BEGIN_MARKER, end = COMPRESSION_END_MARKER;
    const std::string good = marked("{\"a\":1}");
    // What follows the marker: a line break, the length in digits, a dot, the data characters and
    // the end marker.
    const std::string code = good.substr(good.find(begin) + begin.size());
    const std::string after_dot = code.substr(code.find('.') + 1);
    // The first two name far more bytes than follow. The third is 2^64 + 1, which would wrap round
    // to 1 in 64 bits, and the fourth is longer still. The last two name no bytes at all.
    for (const char *prefix : {"4294967295.", "2000000000.", "18446744073709551617.", "99999999999999999999999999.",
                               "0.", "."}) {
        SCOPED_TRACE(prefix);
        // Each prefix is tried before three loose characters and before data that would be valid
        // with its own length.
        for (const std::string &rest : {std::string("ABC"), after_dot}) {
            const std::string text = begin + "\r\n" + prefix + rest + end;
            // Starts at a value that is neither 0 nor -1, so a result that was never stored would
            // be seen.
            kiv_err e = -2;
            std::string out = read_marked(text, &e);
            EXPECT_EQ(e, 0);
            EXPECT_LT(out.size(), 64u);
            Handle h;
            const std::string bare = prefix + rest;
            // The headless reader looks for no markers and has to bound the same prefixes by
            // itself.
            EXPECT_EQ(compression_decompressjson_headless(bare.c_str(), long(bare.size()), h.h), 0);
            EXPECT_LE(h.h->length, 64);
        }
    }
    // A prefix smaller than the data still reads the bytes it names.
    kiv_err e = -2;
    EXPECT_EQ(read_marked(good, &e), "{\"a\":1}");
    EXPECT_EQ(e, 0);
}

// A marked text of n copies of one byte, deflated quickly (level 1): what a
// hostile text that inflates to much more than it is looks like.
std::string marked_run(size_t n, char c) {
    juce::MemoryOutputStream packed;
    {
        // The inner block ends the compressor before packed is read, because it writes the last of
        // its data when it is destroyed. Reading earlier would give a cut stream.
        juce::GZIPCompressorOutputStream z(packed, 1);
        std::string chunk(size_t(1) << 20, c);
        // Writes pieces of 1 MiB, the last one cut to what is left: for 33554432 + 1 bytes that is
        // 32 full pieces and one of a single byte. The whole run never has to be in memory at
        // once.
        for (size_t done = 0; done < n; done += chunk.size()) z.write(chunk.data(), std::min(chunk.size(), n - done));
    }
    // JUCE's own form of base 64: the number of bytes in digits, a dot, then six bits per
    // character. It is the same form as in the marked texts.
    const std::string code = packed.getMemoryBlock().toBase64Encoding().toStdString();
    std::string text = std::string(COMPRESSION_BEGIN_MARKER) + "\r\n";
    for (size_t i = 0; i < code.size(); i += 60) text += code.substr(i, 60) + "\r\n";
    return text + COMPRESSION_END_MARKER + "\r\n";
}

TEST_F(CompressionTest, ATextThatInflatesPastTheCapIsRefusedWithAnError) {
    // Zeros compress hundreds to one: a text of some hundred kilobytes
    // would become more than the cap.
    const std::string bomb = marked_run(size_t(COMPRESSION_MAX_INFLATED) + 1, '\0');
    // Shows how small the text is beside its contents: under 400 KiB for just over 32 MiB, a ratio
    // above 80.
    EXPECT_LT(bomb.size(), 400u * 1024);
    clear_posts();
    Handle h;
    EXPECT_EQ(compression_decompressjson(bomb.c_str(), long(bomb.size()), h.h), -1);
    // A refused text leaves no partial output: the handle holds at most an ending zero.
    EXPECT_EQ(h.h->data[0], 0);
    EXPECT_LE(h.h->length, 1);
    EXPECT_TRUE(has_post(drain_posts(), "compressed patcher text inflates to more than 33554432 bytes: not read", 1));
    // Exactly the cap still reads.
    const std::string fits = marked_run(size_t(COMPRESSION_MAX_INFLATED), 'x');
    Handle whole;
    // Goes together with the text of one byte more above, so that the limit is fixed to the byte.
    EXPECT_EQ(compression_decompressjson(fits.c_str(), long(fits.size()), whole.h), 0);
    EXPECT_EQ(strnlen(whole.h->data, size_t(whole.h->length)), size_t(COMPRESSION_MAX_INFLATED));
}

TEST_F(CompressionTest, RandomBytesRoundTripThroughTheMarkedAndTheHeadlessPairs) {
    // The sizes take in nothing, a single byte, and up to 1 MiB. Random bytes hardly compress, so
    // the texts grow with them.
    for (size_t n : {size_t(0), size_t(1), size_t(59), size_t(4096), size_t(100000), size_t(1) << 20}) {
        const std::string bytes = random_bytes(n, unsigned(n));
        Handle m, back;
        ASSERT_EQ(compression_compressjson(bytes.data(), long(n), m.h), 0);
        // The text's own length is passed on, not the handle's, which also counts reserved room
        // after the text.
        const long mlen = long(std::strlen(m.h->data));
        EXPECT_GT(m.h->length, mlen) << "the handle's length is the room reserved";
        ASSERT_EQ(compression_decompressjson(m.h->data, mlen, back.h), 0);
        // The handle may be longer than the data, as it also has an ending zero, so the bytes are
        // compared over n. A string comparison would stop at the first zero among the random
        // bytes.
        ASSERT_GE(back.h->length, int64_t(n)) << n;
        EXPECT_EQ(std::memcmp(back.h->data, bytes.data(), n), 0) << n;
        EXPECT_EQ(back.h->data[back.h->length - 1], 0);

        Handle bare, back2;
        ASSERT_EQ(compression_compressjson_headless(bytes.data(), long(n), bare.h), 0);
        const std::string code = bare.text();
        // The headless form is the bare code on one line: no line breaks, no dashes of a marker
        // and no wrapper tags.
        EXPECT_EQ(code.find_first_of("\r\n-<"), std::string::npos);
        ASSERT_EQ(compression_decompressjson_headless(code.c_str(), long(code.size()), back2.h), 0);
        ASSERT_GE(back2.h->length, int64_t(n));
        EXPECT_EQ(std::memcmp(back2.h->data, bytes.data(), n), 0) << n;
    }
}

TEST_F(CompressionTest, TheWriterFramesSixtyCharacterLinesBetweenTheMarkers) {
    const std::string empty = marked("");
    // The zlib stream of nothing is 8 bytes: "8." and 11 characters on one line.
    EXPECT_EQ(empty.substr(0, 13), "<pre><code>\r\n");
    // The data begins after the wrapper line of 13 characters and the marker line of 40, which is
    // 38 and a line break.
    const size_t start = 13 + 40;
    const size_t line_end = empty.find("\r\n", start);
    EXPECT_EQ(empty.substr(start, 2), "8.");
    // 8 bytes are 64 bits, which need 11 characters of six bits; with "8." that makes 13.
    EXPECT_EQ(line_end - start, 13u);
    EXPECT_EQ(empty.substr(line_end + 2), std::string(COMPRESSION_END_MARKER) + "\r\n</code></pre>\r\n");

    const std::string big = marked(random_bytes(300, 7));
    std::vector<size_t> lengths;
    // Walks the lines until the dashes that open the end marker. The code has no dash among its
    // characters, so a data line cannot be taken for the marker.
    for (size_t p = start; big.compare(p, 11, "-----------") != 0;) {
        size_t e = big.find("\r\n", p);
        lengths.push_back(e - p);
        p = e + 2;
    }
    // 300 random bytes need at least 400 characters, so there are several full lines, and only the
    // last may be shorter.
    ASSERT_GE(lengths.size(), 2u);
    for (size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 60u);
    EXPECT_GE(lengths.back(), 1u);
    EXPECT_LE(lengths.back(), 60u);
}

TEST_F(CompressionTest, AMarkedTextSurvivesProseRewrappingIndentingAndQuoting) {
    const std::string json = R"({"boxes":[{"box":{"kivclass":"newobj","text":"print hello"}}],"lines":[]})";
    const std::string text = marked(json);
    auto replace_all = [](std::string s, const std::string &from, const std::string &to) {
        // Goes on behind the replacement. The re-wrapped case turns "w" into "w\n", which contains
        // what is sought, and searching it again would never end.
        for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
        return s;
    };
    const size_t b = text.find(COMPRESSION_BEGIN_MARKER);
    // The end marker is 38 characters long, so the part cut out below runs from the first marker
    // through the whole of the second.
    const size_t e = text.find(COMPRESSION_END_MARKER) + 38;
    const std::string bare = text.substr(b, e - b);
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"amid prose", "Hello,\nhere is my patch:\n\n" + text + "\nThanks!\n"},
        {"without the wrapper", bare},
        {"LF", replace_all(text, "\r\n", "\n")},
        {"CR", replace_all(text, "\r\n", "\r")},
        {"indented", replace_all(text, "\r\n", "\r\n    \t")},
        {"quoted", "> " + replace_all(text, "\r\n", "\r\n> ")},
        {"re-wrapped", replace_all(replace_all(bare, "\r\n", ""), "w", "w\n")},
    };
    for (const auto &c : cases) {
        kiv_err err = -1;
        EXPECT_EQ(read_marked(c.text, &err), json) << c.name;
        EXPECT_EQ(err, 0) << c.name;
        EXPECT_EQ(compression_iscompressedjson(c.text.c_str(), long(c.text.size())), 1) << c.name;
    }
    // A quoting prefix of letters is read as data.
    kiv_err err = -1;
    EXPECT_NE(read_marked(replace_all(text, "\r\n", "\r\nab "), &err), json);
    // The letters belong to the code's characters, so they shift the data after them. The reader
    // does not report this as an error; callers learn of it from the contents.
    EXPECT_EQ(err, 0);
}

TEST_F(CompressionTest, MarkerEdgesAndDamagedTexts) {
    const std::string begin = COMPRESSION_BEGIN_MARKER;
    // The marker alone is not enough: at least one character has to follow before a text counts as
    // compressed. From then on the reader returns 0, even when nothing useful comes out.
    struct Case {
        const char *name;
        std::string text;
        long iscompressed;
        kiv_err result;
    } cases[] = {
        {"no marker", "just a letter", 0, -1},
        {"marker at the very end", "text " + begin, 0, -1},
        {"marker then one character", "text " + begin + "x", 1, 0},
        {"empty text", "", 0, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(compression_iscompressedjson(c.text.c_str(), long(c.text.size())), c.iscompressed) << c.name;
        Handle h;
        EXPECT_EQ(compression_decompressjson(c.text.c_str(), long(c.text.size()), h.h), c.result) << c.name;
    }
    // A null text is answered with no, whatever length is given.
    EXPECT_EQ(compression_iscompressedjson(nullptr, 100), 0);
    Handle h;
    EXPECT_EQ(compression_decompressjson(begin.c_str(), -1, h.h), -1);
    EXPECT_EQ(compression_decompressjson_headless("8.abc", -1, h.h), -1);

    // Without the end marker the last 37 characters are never read: the same
    // text read with and without its final 37 characters damaged agrees.
    const std::string json = R"({"a":1})";
    std::string text = marked(json);
    text = text.substr(0, text.find("-----------end"));
    // Stands where the end marker was. The original text is complete before these characters, so
    // it must read back whole if they are left out.
    text += std::string(37, 'Z');
    EXPECT_EQ(read_marked(text), json);

    // Damage: a wrong length prefix, a lost character, a truncated stream.
    const std::string good = marked(std::string(2000, 'q') + json);
    const size_t data = good.find("\r\n", 13 + 40) - 60;
    std::string lost = good;
    lost.erase(data + 30, 1);
    // Cuts off the end marker and the 40 characters before it, so the end of the compressed stream
    // is missing.
    std::string truncated = good.substr(0, good.find(COMPRESSION_END_MARKER) - 40);
    std::string prefix = good;
    // Replaces the digits between the marker line and the dot, so the text claims a single byte of
    // data.
    prefix.replace(13 + 40, prefix.find('.', 13 + 40) - (13 + 40), "1");
    for (const std::string &bad : {lost, truncated, prefix}) {
        kiv_err err = -1;
        std::string got = read_marked(bad, &err);
        // All three kinds of damage give 0, the same result as a good text, so only the different
        // contents show them.
        EXPECT_EQ(err, 0);
        EXPECT_NE(got, std::string(2000, 'q') + json);
    }
}

// ---- binary data ------------------------------------------------------------------------------------

struct Decoded {
    kiv_err err;
    std::string bytes;
    symbol *type;
};

Decoded decode(atomarray *a) {
    // The outputs start with junk, so the checks below prove that a failed call clears all three
    // and does not merely leave them alone.
    char *bytes = reinterpret_cast<char *>(1);
    long count = -5;
    symbol *type = gensym("junk");
    // A braced list is evaluated from left to right, so type is read after the call has set it.
    // Moving the type before the call in this list would store the junk symbol.
    Decoded d{atomarray_decodebinarydata(a, &bytes, &count, &type), {}, type};
    if (d.err == 0) {
        d.bytes.assign(bytes, size_t(count));
        // The decoded bytes are a new buffer that the caller frees; they are copied with their
        // count first, so zeros among them survive.
        sysmem_freeptr(bytes);
    } else {
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(type, nullptr);
    }
    return d;
}

// Gives null when the key is missing or holds no object. The array stays with the dictionary: the
// tests free the dictionary and leave the array alone.
atomarray *stored(dictionary *d, const char *key) {
    atom a;
    if (dictionary_getatom(d, gensym(key), &a) != 0 || atom_gettype(&a) != atomtype_obj) return nullptr;
    return static_cast<atomarray *>(atom_getobj(&a));
}

std::string stored_text(atomarray *a) {
    atom t;
    // A block is stored as three atoms: the number of bytes, the type symbol and the encoded text
    // at index 2.
    atomarray_getindex(a, 2, &t);
    if (atom_gettype(&t) == atomtype_sym) return atom_getsym(&t)->name;  // as a dictionary hands it out
    const char *text = string_getptr(static_cast<string *>(atom_getobj(&t)));
    return text ? text : "<no text>";
}

TEST_F(CompressionTest, BinaryDataEncodesSixBitsPerCharacterAndDecodesBack) {
    struct Case {
        // Six bits go into each character, lowest first, and the characters count from "." as 0
        // and "A" as 1. The byte 0xff gives 63, "+", and then the two bits left, 3, "C". The
        // letter "a" is 0x61, whose low six bits are 33, "g", and whose rest is 1, "A". A null
        // text means that only the length and the way back are checked.
        std::string bytes;
        const char *text;
    } cases[] = {
        {"\xff", "+C"}, {"a", "gA"}, {"abc", "gI1X"}, {"abcd", nullptr}, {std::string("\0\0\0", 3), "...."},
    };
    dictionary *d = dictionary_new();
    for (const auto &c : cases) {
        ASSERT_EQ(binarydata_appendtodictionary(c.bytes.data(), long(c.bytes.size()), gensym("blob"), gensym("state"), d), 0);
        atomarray *a = stored(d, "blob");
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(atomarray_getsize(a), 3);
        atom n;
        atomarray_getindex(a, 0, &n);
        EXPECT_EQ(atom_getlong(&n), long(c.bytes.size()));
        const std::string text = stored_text(a);
        // The bits are rounded up to whole characters: 1 byte gives 13 / 6 = 2, 3 bytes give 29 /
        // 6 = 4 and 4 bytes give 37 / 6 = 6.
        EXPECT_EQ(text.size(), (8 * c.bytes.size() + 5) / 6);
        if (c.text) {
            EXPECT_EQ(text, c.text);
        }
        Decoded back = decode(a);
        EXPECT_EQ(back.err, 0);
        EXPECT_EQ(back.bytes, c.bytes);
        EXPECT_EQ(back.type, gensym("state"));
    }
    // Every byte value, through every bit offset.
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    // Bytes start at bit 0, 2 or 4 of a character in turn, repeating after three bytes, so a long
    // run takes values through all three places.
    all += random_bytes(1001, 3);
    ASSERT_EQ(binarydata_appendtodictionary(all.data(), long(all.size()), gensym("all"), gensym("t"), d), 0);
    EXPECT_EQ(decode(stored(d, "all")).bytes, all);
    EXPECT_EQ(stored_text(stored(d, "all")).find_first_of("/="), std::string::npos);
    object_free(d);
}

TEST_F(CompressionTest, BinaryDataRefusesForeignCharactersEmptyBlocksAndShortArrays) {
    dictionary *d = dictionary_new();
    ASSERT_EQ(binarydata_appendtodictionary("", 0, gensym("empty"), gensym("t"), d), 0);
    atomarray *empty = stored(d, "empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(stored_text(empty), "");
    // An empty block can be stored, but reading it is an error and not a success with 0 bytes.
    EXPECT_EQ(decode(empty).err, -1);

    // In the last text the first four characters already hold the 3 bytes asked for, yet the
    // foreign character after them still makes the whole text fail.
    for (const char *bad : {"gI/X", "gI=X", "gI1X="}) {
        atom atoms[3];
        atom_setlong(&atoms[0], 3);
        atom_setsym(&atoms[1], gensym("t"));
        atom_setobj(&atoms[2], string_new(bad));
        atomarray *a = atomarray_new(3, atoms);
        EXPECT_EQ(decode(a).err, -1) << bad;
        // The test made the string and frees it itself, separately from the array that refers to
        // it.
        object_free(atom_getobj(&atoms[2]));
        object_free(a);
    }
    // A text shorter than the count leaves the rest 0; extra characters are ignored.
    atom atoms[3];
    // The two characters hold the single byte "a", so the other three of the 4 bytes asked for
    // come out as zeros.
    atom_setlong(&atoms[0], 4);
    atom_setsym(&atoms[1], gensym("t"));
    atom_setobj(&atoms[2], string_new("gA"));
    atomarray *shortish = atomarray_new(3, atoms);
    EXPECT_EQ(decode(shortish).bytes, std::string("a\0\0\0", 4));
    // Takes the count and the type but not the text, one atom fewer than a block needs.
    atomarray *two = atomarray_new(2, atoms);
    EXPECT_EQ(decode(two).err, -1);
    atom_setlong(&atoms[0], 1);
    atomarray *longer = atomarray_new(3, atoms);
    EXPECT_EQ(decode(longer).bytes, "a");
    // One string serves both arrays of three atoms, so it is freed once.
    object_free(atom_getobj(&atoms[2]));
    object_free(shortish);
    object_free(two);
    object_free(longer);
    EXPECT_EQ(atomarray_decodebinarydata(nullptr, nullptr, nullptr, nullptr), -1);
    object_free(d);
}

// ---- signed text ------------------------------------------------------------------------------------

std::string json_of(dictionary *d) {
    jsonwriter *w = jsonwriter_new();
    sysmem_handle *out = nullptr;
    jsonwriter_writedictionary(w, d);
    jsonwriter_getoutput(w, &out);
    // Copied before the writer is freed, since the output handle came from the writer and is not
    // freed here.
    std::string s = out->data;
    object_free(w);
    return s;
}

dictionary *parse(const char *json) {
    dictionary *d = nullptr;
    // The pointer starts as null, so a text that cannot be parsed shows up as null to the caller,
    // who otherwise has to free the dictionary.
    dictobj_dictionaryfromstring(&d, json, 1, nullptr);
    return d;
}

std::string sign(dictionary *d, const char *key = rsa_fixture_private) {
    Handle h;
    EXPECT_EQ(signedtext_fromdictionary(key, d, h.h), 0);
    return h.text();
}

struct ReadBack {
    kiv_err err;
    dictionary *d;
};

// There are three outcomes. An err other than 0 means the key or the layout could not be used. An
// err of 0 with a null d means the layout was readable but the signature did not match. An err of
// 0 with a dictionary is a match, and the caller frees the dictionary.
ReadBack read_signed(const std::string &text, const char *key = rsa_fixture_public) {
    dictionary *d = nullptr;
    kiv_err err = signedtext_todictionary(key, text.c_str(), long(text.size()), &d);
    return {err, d};
}

// A marked text of a block laid out as the signed form is (tag length, tag, JSON).
std::string forge(int64_t taglength, const std::string &tag, const std::string &json) {
    // The length takes 8 bytes, lowest first: 3 becomes one byte of 3 and seven zeros, and -1
    // becomes eight bytes of 0xff.
    std::string block(8, '\0');
    for (int i = 0; i < 8; ++i) block[i] = char((uint64_t(taglength) >> (8 * i)) & 0xff);
    return marked(block + tag + json);
}

TEST_F(CompressionTest, SignedTextReadsBackOnlyWithTheMatchingKeyAndUntouchedJson) {
    dictionary *src = parse(R"({"name":"x","list":[1,2.5,"three"],"sub":{"k":7}})");
    ASSERT_NE(src, nullptr);
    const std::string text = sign(src);
    EXPECT_EQ(compression_iscompressedjson(text.c_str(), long(text.size())), 1);

    ReadBack good = read_signed(text);
    EXPECT_EQ(good.err, 0);
    ASSERT_NE(good.d, nullptr);
    EXPECT_EQ(json_of(good.d), json_of(src));
    object_free(good.d);

    // A different public key is a valid key, so this is no error; the tag just does not give the
    // right digest.
    ReadBack other = read_signed(text, rsa_fixture_other_public);
    EXPECT_EQ(other.err, 0);
    EXPECT_EQ(other.d, nullptr);

    // Inflate, change one JSON character, compress again without signing.
    Handle inflated;
    ASSERT_EQ(compression_decompressjson(text.c_str(), long(text.size()), inflated.h), 0);
    std::string block(inflated.h->data, strnlen(inflated.h->data + 8, size_t(inflated.h->length)) + 8);
    // Takes all bytes but the ending zero. The block has to be copied by length, because its
    // length field contains zeros at which a string copy would stop.
    block.assign(inflated.h->data, size_t(inflated.h->length - 1));
    // Searches from the end, where the JSON stands after the tag, so the value of "name" is found
    // and not chance bytes in the tag.
    const size_t x = block.rfind("\"x\"");
    ASSERT_NE(x, std::string::npos);
    block[x + 1] = 'y';
    // The new text is well formed and compressed properly, so the refusal comes from the digest of
    // the changed JSON.
    ReadBack edited = read_signed(marked(block));
    EXPECT_EQ(edited.d, nullptr);

    // An empty dictionary still signs and reads back.
    dictionary *none = dictionary_new();
    ReadBack empty = read_signed(sign(none));
    EXPECT_EQ(empty.err, 0);
    ASSERT_NE(empty.d, nullptr);
    EXPECT_EQ(dictionary_getentrycount(empty.d), 0);
    object_free(empty.d);
    object_free(none);
    object_free(src);
}

TEST_F(CompressionTest, SignedTextRefusesBadKeysTagLengthsAndPartialDigests) {
    dictionary *src = parse(R"({"a":1})");
    Handle h;
    // A key is two numbers with a comma between them; this one has no comma, and neither has the
    // public key tried below.
    EXPECT_EQ(signedtext_fromdictionary("abcdef", src, h.h), -1);
    const std::string text = sign(src);
    EXPECT_EQ(read_signed(text, "10001").err, -1);
    EXPECT_EQ(read_signed("no marker here").err, -1);

    const std::string json = json_of(src);
    // These blocks fail because of their layout, before any key matters: the tag has to end inside
    // the block and at least one character of JSON has to follow it.
    struct Case {
        const char *name;
        std::string text;
        kiv_err err;
    } cases[] = {
        {"tag length past the data", forge(1000, "abc", json), -1},
        {"negative tag length", forge(-1, "abc", json), -1},
        {"tag length covering everything", forge(int64_t(3 + json.size()), "abc", json), -1},
        {"no JSON after the tag", forge(3, "abc", ""), -1},
        {"block shorter than the length field", marked("abc"), -1},
    };
    for (const auto &c : cases) {
        ReadBack r = read_signed(c.text);
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.d, nullptr) << c.name;
    }

    // A tag longer than any the key makes is refused at once: taking a 4 KB
    // or 16 KB value apart digit by digit would take minutes.
    for (size_t taglength : {size_t(4096), size_t(16384)}) {
        // These tags lie wholly inside the block and are followed by real JSON, so their size is
        // the one reason to refuse them.
        const std::string tag(taglength, '\x7f');
        ReadBack r = read_signed(forge(int64_t(taglength), tag, json));
        EXPECT_EQ(r.err, -1) << taglength;
        EXPECT_EQ(r.d, nullptr) << taglength;
    }

    // A tag that recovers only the first characters of the digest never counts:
    // sign a prefix of the digest with the private key and carry the real JSON.
    char *digest = nullptr;
    ASSERT_EQ(md5_hexdigest(json.data(), long(json.size()), &digest), 0);
    char *tag = nullptr;
    int32_t n = 0;
    // Signs 4 of the digest's 32 characters. The result is a genuine tag made with the private
    // key, but it stands for a part of the digest only.
    ASSERT_EQ(rsa_applykey(rsa_fixture_private, digest, 4, &tag, &n), 0);
    ReadBack partial = read_signed(forge(n, std::string(tag, size_t(n)), json));
    // The layout and the key are in order, so the answer is 0, and the missing dictionary says
    // that the digests differ.
    EXPECT_EQ(partial.err, 0);
    EXPECT_EQ(partial.d, nullptr);
    // The same forging with the whole digest is accepted (the forge itself is sound).
    char *whole = nullptr;
    // Overwrites n with the length of the full tag, which is why the partial text had to be forged
    // first.
    ASSERT_EQ(rsa_applykey(rsa_fixture_private, digest, 32, &whole, &n), 0);
    ReadBack accepted = read_signed(forge(n, std::string(whole, size_t(n)), json));
    EXPECT_EQ(accepted.err, 0);
    EXPECT_NE(accepted.d, nullptr);
    if (accepted.d) object_free(accepted.d);
    sysmem_freeptr(tag);
    sysmem_freeptr(whole);
    sysmem_freeptr(digest);
    object_free(src);
}

TEST_F(CompressionTest, DigestAndKeyHelpers) {
    char *digest = nullptr;
    ASSERT_EQ(md5_hexdigest("abc", 3, &digest), 0);
    // The well-known MD5 test value for "abc".
    EXPECT_STREQ(digest, "900150983cd24fb0d6963f7d28e17f72");
    sysmem_freeptr(digest);
    // An empty input is refused and not given the digest of nothing.
    EXPECT_EQ(md5_hexdigest("abc", 0, &digest), -1);
    EXPECT_EQ(md5_hexdigest("abc", 3, nullptr), -1);

    // 2^3 mod 5 = 3. A value not below the modulus goes digit by digit in
    // base n, least significant digit first, each result digit placed above
    // the ones before: 7 = 1*5 + 2 -> (2^3 mod 5)*5 + (1^3 mod 5) = 16.
    struct Case {
        unsigned char value;
        int32_t length;
        unsigned char result;
    } cases[] = {{2, 1, 3}, {7, 1, 16}};
    for (const auto &c : cases) {
        char *out = nullptr;
        int32_t n = -1;
        // The key text is the exponent, a comma and the modulus, so "3,5" cubes modulo 5.
        ASSERT_EQ(rsa_applykey("3,5", reinterpret_cast<const char *>(&c.value), 1, &out, &n), 0);
        EXPECT_EQ(n, c.length);
        EXPECT_EQ(static_cast<unsigned char>(out[0]), c.result);
        sysmem_freeptr(out);
    }
    // The outputs start as junk so that the checks show the failed call resetting both of them.
    char *out = reinterpret_cast<char *>(1);
    int32_t n = 9;
    const char zero = 0;
    // A value of zero is an error here, although its power would be zero too.
    EXPECT_EQ(rsa_applykey("3,5", &zero, 1, &out, &n), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(rsa_applykey("35", "a", 1, &out, &n), -1);
}

}  // namespace
}  // namespace kiv::test
