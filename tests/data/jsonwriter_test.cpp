// Tests of the JSON writer: the exact layout of dictionaries and arrays, the
// float format, what each kind of atom is written as, string escaping, the
// output handle, the class messages, and texts read back through the reader.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "data/json.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/kiv.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using kiv::test::DS;
using kiv::test::F;
using kiv::test::L;
using kiv::test::O;
using kiv::test::S;
using kiv::test::T;

symbol *K(const char *name) { return gensym(name); }

class JsonWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::json_classinit();
        writer = jsonwriter_new();
        ASSERT_NE(writer, nullptr);
        kiv::test::clear_posts();
    }
    void TearDown() override {
        if (writer) object_free(writer);
        kiv::test::clear_posts();
    }

    // The text written so far.
    std::string output(jsonwriter *w = nullptr) {
        sysmem_handle *h = nullptr;
        EXPECT_EQ(jsonwriter_getoutput(w ? w : writer, &h), 0);
        if (!h) return "<no output>";
        EXPECT_GE(h->length, 1);
        EXPECT_EQ(h->data[h->length - 1], 0);  // the length covers the terminator
        return std::string(h->data, size_t(h->length - 1));
    }

    // What one atom is written as, with the writer's result.
    std::pair<std::string, long> atom_text(const atom &a) {
        jsonwriter *w = jsonwriter_new();
        long r = jsonwriter_writeatom(w, &a);
        std::string text = output(w);
        object_free(w);
        return {text, r};
    }

    jsonwriter *writer = nullptr;
};

TEST_F(JsonWriterTest, EmptyDictionary) {
    dictionary *d = dictionary_new();
    EXPECT_EQ(jsonwriter_writedictionary(writer, d), 0);
    EXPECT_EQ(output(), "{\r\n\r\n}\r\n");
    object_free(d);
}

TEST_F(JsonWriterTest, NestedDictionariesUseTabsAndCrLf) {
    dictionary *d = dictionary_new();
    dictionary *inner = dictionary_new();
    dictionary_appendstring(inner, K("c"), "x");
    dictionary_appendlong(d, K("a"), 1);
    dictionary_appenddictionary(d, K("b"), inner);
    EXPECT_EQ(jsonwriter_writedictionary(writer, d), 0);
    EXPECT_EQ(output(),
              "{\r\n"
              "\t\"a\" : 1,\r\n"
              "\t\"b\" : \t{\r\n"
              "\t\t\"c\" : \"x\"\r\n"
              "\t}\r\n"
              "\r\n"
              "}\r\n");
    object_free(d);
}

TEST_F(JsonWriterTest, AnEntryAfterANestedDictionaryStartsWithALoneComma) {
    dictionary *d = dictionary_new();
    dictionary *inner = dictionary_new();
    dictionary_appendsym(inner, K("c"), gensym("x"));
    dictionary_appenddictionary(d, K("b"), inner);
    dictionary_appendlong(d, K("d"), 2);
    jsonwriter_writedictionary(writer, d);
    EXPECT_EQ(output(),
              "{\r\n"
              "\t\"b\" : \t{\r\n"
              "\t\t\"c\" : \"x\"\r\n"
              "\t}\r\n"
              ",\r\n"
              "\t\"d\" : 2\r\n"
              "}\r\n");
    object_free(d);
}

TEST_F(JsonWriterTest, ArraysStayOnOneLine) {
    atom two[] = {L(1), L(2)};
    atomarray *numbers = atomarray_new(2, two);
    EXPECT_EQ(jsonwriter_writeatomarray(writer, numbers), 0);
    EXPECT_EQ(output(), "[ 1, 2 ]");
    object_free(numbers);

    jsonwriter *w = jsonwriter_new();
    atomarray *empty = atomarray_new(0, nullptr);
    jsonwriter_writeatomarray(w, empty);
    EXPECT_EQ(output(w), "[  ]");
    object_free(empty);
    object_free(w);

    // Dictionaries in an array, as the value of a key at depth 1.
    dictionary *d = dictionary_new();
    dictionary *first = dictionary_new();
    dictionary *second = dictionary_new();
    dictionary_appendlong(first, K("a"), 1);
    dictionary_appendlong(second, K("b"), 2);
    atom both[] = {O(first), O(second)};
    dictionary_appendatoms(d, K("k"), 2, both);
    w = jsonwriter_new();
    jsonwriter_writedictionary(w, d);
    EXPECT_EQ(output(w),
              "{\r\n"
              "\t\"k\" : [ \t\t{\r\n"
              "\t\t\t\"a\" : 1\r\n"
              "\t\t}\r\n"
              ", \t\t{\r\n"
              "\t\t\t\"b\" : 2\r\n"
              "\t\t}\r\n"
              " ]\r\n"
              "}\r\n");
    object_free(w);
    object_free(d);
}

TEST_F(JsonWriterTest, FloatsInFixedPointWithTrailingZerosCut) {
    struct Case {
        double value;
        const char *text;
    } const cases[] = {
        {0.1, "0.1"},
        {3.0, "3.0"},
        {2.0, "2.0"},
        {-2.5, "-2.5"},
        {1e-20, "0.0"},
        {-1e-20, "-0.0"},
        {1.0 / 3.0, "0.333333333333333"},
        {0.5, "0.5"},
        {123456.789, "123456.789000000004307"},  // fifteen decimals, as the double holds them
        {1e20, "100000000000000000000.0"},
        {0.000000000000001, "0.000000000000001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        auto [text, r] = atom_text(F(c.value));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(r, 0);
    }
    // The largest double: 309 digits, a point and one zero.
    auto [huge, r] = atom_text(F(std::numeric_limits<double>::max()));
    EXPECT_EQ(huge.size(), 311u);
    EXPECT_EQ(huge.substr(huge.size() - 2), ".0");
    kiv::test::clear_posts();

    // Infinite and not-a-number values are written as "0." with a warning.
    const char *warning = "detected out-of-range float value (inf or nan) when writing JSON file, replacing with 0";
    for (double v : {INFINITY, -INFINITY, NAN}) {
        auto [text, result] = atom_text(F(v));
        EXPECT_EQ(text, "0.");
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), warning));
    }
}

// The float text has two ways: integer arithmetic for the values it covers
// (exactly, or rounded in 128 bits) and the general formatter for the rest. Both must give "%0.15f" with
// the zeros cut, so the exact way is checked against the general one over
// many values of every shape, and the general one against snprintf.
TEST(JsonFloatText, TheExactWayAgreesWithTheGeneralFormatter) {
    char exact[kiv::JSON_FLOAT_TEXT_MAX], general[kiv::JSON_FLOAT_TEXT_MAX], chosen[kiv::JSON_FLOAT_TEXT_MAX];
    long taken = 0;
    auto check = [&](double v) {
        if (!std::isfinite(v)) return;
        size_t g = kiv::json_format_float_general(v, general);
        size_t c = kiv::json_format_float(v, chosen);
        ASSERT_EQ(std::string(chosen, c), std::string(general, g)) << std::hexfloat << v;
        size_t e = kiv::json_format_float_exact(v, exact);
        if (e == 0) return;
        taken++;
        ASSERT_EQ(std::string(exact, e), std::string(general, g)) << std::hexfloat << v;
    };
    std::mt19937_64 rng(20261214);
    // Multiples of 2^-k around the edge of 15 decimals, small and large, both signs.
    for (int k = 0; k <= 20; k++) {
        for (int i = 0; i < 40000; i++) {
            uint64_t m = rng() >> (11 + rng() % 53);  // from 1 bit up to 53
            double v = std::ldexp(double(m), -k);
            check(v);
            check(-v);
        }
    }
    // Large integers, around 2^53, 2^63 and 2^64, and their neighbours.
    for (int bits = 50; bits <= 70; bits++) {
        double p = std::ldexp(1.0, bits);
        for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY), p * 1.5, p - 1, p + 1}) {
            check(v);
            check(-v);
        }
    }
    // Every bit pattern is as likely (huge, tiny, subnormal).
    for (int i = 0; i < 300000; i++) check(std::bit_cast<double>(rng()));
    // Decimal values and the edges of the format.
    for (int i = 0; i < 300000; i++) check(double(int64_t(rng() % 2000000) - 1000000) / double(1 + rng() % 100000));
    for (double v : {0.0, -0.0, 1.0, -1.0, 0.5, 0.1, 1e-15, 1e-16, 5e-16, 3.0517578125e-05, 0x1p-15, 0x1p-16,
                     0x1.8p-15, 0x1p-1074, 0x1p-1022, std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::min(), 1e20, 123456.789,
                     // exact ties at the 16th decimal, and the end of the rounding in 64 bits
                     0x3p-16, 0x5p-16, 1 + 0x1p-16, 100 + 0x3p-16, 0x1p-17, 18446.744073709551,
                     18446.744073709552, 18446.8, 2345.7, 0.123457})
        check(v), check(-v);
    EXPECT_GT(taken, 1000000) << "the exact way is taken for the values it covers";

    // The general way is "%0.15f" with the zeros after the first decimal cut.
    for (int i = 0; i < 20000; i++) {
        double v = std::ldexp(double(int64_t(rng() >> 11)) - double(uint64_t(1) << 52), int(rng() % 140) - 100);
        char printed[400];
        int n = std::snprintf(printed, sizeof printed, "%0.15f", v);
        std::string want(printed, size_t(n));
        while (want.size() > 2 && want.back() == '0' && want[want.size() - 2] != '.') want.pop_back();
        size_t g = kiv::json_format_float_general(v, general);
        ASSERT_EQ(std::string(general, g), want) << std::hexfloat << v;
    }
}

TEST_F(JsonWriterTest, EachKindOfAtom) {
    void *other = jsonreader_new();  // an object of a class JSON has no form for
    string *text = string_new("say \"hi\"");
    string *empty = string_new(nullptr);
    struct Case {
        const char *name;
        atom value;
        const char *text;
        long result;
    } const cases[] = {
        {"nothing", T(atomtype_nothing), "null", 0},
        {"long", L(-9223372036854775807LL - 1), "-9223372036854775808", 0},
        {"symbol", S("plain"), "\"plain\"", 0},
        {"empty symbol", S(""), "\"\"", 0},
        {"null symbol", T(atomtype_sym, 0), "\"\"", 0},
        {"semicolon symbol", S(";"), "\"\\u003b\"", 0},
        {"comma symbol", S(","), "\"\\u002c\"", 0},
        {"dollar symbol", S("$"), "\"\\u0024\"", 0},
        {"longer symbol", S(";;"), "\";;\"", 0},
        {"string", O(text), "\"say \\\"hi\\\"\"", 0},
        {"string without text", O(empty), "\"\"", 0},
        {"other object", O(other), "\"jsonreader\"", -1},
        {"null object", O(nullptr), "\"\"", -1},
        {"semicolon", T(atomtype_semi), "\";\"", -1},
        {"comma", T(atomtype_comma), "\",\"", -1},
        {"dollar", T(atomtype_dollar, 12), "\"$12\"", -1},
        {"dollar-symbol", DS("1x"), "\"$1x\"", -1},
        {"null dollar-symbol", T(atomtype_dollsym, 0), "\"\"", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto [written, r] = atom_text(c.value);
        EXPECT_EQ(written, c.text);
        EXPECT_EQ(r, c.result);
    }
    EXPECT_TRUE(kiv::test::drain_posts().empty());

    // A kind that is never stored in atoms is reported and written as null.
    auto [written, r] = atom_text(T(atomtype_gimme));
    EXPECT_EQ(written, "null");
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "jsonwriter_writeatom: unsupported atom type: 8"));

    object_free(other);
    object_free(text);
    object_free(empty);
}

TEST_F(JsonWriterTest, StringsEscapeQuotesBackslashesAndControlBytes) {
    struct Case {
        const char *text;
        const char *json;
    } const cases[] = {
        {"a\tb", "\"a\\tb\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\b\n\r", "\"\\b\\n\\r\""},
        {"form\ffeed", "\"form\\ffeed\""},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
        {"/slash", "\"/slash\""},
        {"\xC3\xA9\xF0\x9F\x98\x80\xC2\xA0\xE2\x80\xA0", "\"\xC3\xA9\xF0\x9F\x98\x80\xC2\xA0\xE2\x80\xA0\""},
        // A byte 0xA0 outside a UTF-8 character would read as a blank: it is escaped.
        {"b\xA0", "\"b\\udca0\""},
        {"\xA0\xA0\xC3\xA0", "\"\\udca0\\udca0\xC3\xA0\""},
        {"\xF0\x9F\x98\x80\xA0", "\"\xF0\x9F\x98\x80\\udca0\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(atom_text(S(c.text)).first, c.json);
    }

    // Every control byte comes back through the reader unchanged.
    std::string all;
    for (int c = 1; c < 0x20; c++) all += char(c);
    all += "end";
    std::string json = atom_text(S(all.c_str())).first;
    std::string array_text = "[" + json + "]";
    jsonreader *r = jsonreader_new();
    atom dst{};
    ASSERT_EQ(jsonreader_parse(r, array_text.c_str(), long(array_text.size()), &dst), 0);
    atom back{};
    atomarray_getindex(static_cast<atomarray *>(dst.value.o), 0, &back);
    ASSERT_TRUE(atomisstring(&back));
    EXPECT_EQ(std::string(string_getptr(static_cast<string *>(back.value.o))), all);
    object_free(dst.value.o);
    object_free(r);

    // A long string with many escapes is written whole.
    std::string longtext;
    for (int i = 0; i < 3000; i++) longtext += "ab\"";
    std::string expected = "\"";
    for (int i = 0; i < 3000; i++) expected += "ab\\\"";
    expected += "\"";
    EXPECT_EQ(atom_text(S(longtext.c_str())).first, expected);
}

TEST_F(JsonWriterTest, WrittenTextReadsBack) {
    dictionary *d = dictionary_new();
    dictionary_appendlong(d, K("long"), -7);
    dictionary_appendfloat(d, K("tenth"), 0.1);
    dictionary_appendfloat(d, K("three"), 3.0);
    dictionary_appendfloat(d, K("tiny"), 1e-20);
    dictionary_appendstring(d, K("text"), "tab\t quote\" back\\ ff\f \xC3\xA9");
    dictionary_appendsym(d, K("semisym"), gensym(";"));
    atom semi = T(atomtype_semi), dollar = T(atomtype_dollar, 3), dollsym = DS("1x"), nothing = T(atomtype_nothing);
    dictionary_appendatom(d, K("semi"), &semi);
    dictionary_appendatom(d, K("dollar"), &dollar);
    dictionary_appendatom(d, K("dollsym"), &dollsym);
    dictionary_appendatom(d, K("null"), &nothing);
    dictionary *inner = dictionary_new();
    dictionary_appendlong(inner, K("x"), 1);
    dictionary_appenddictionary(d, K("inner"), inner);
    atom list[] = {L(1), S("a"), O(dictionary_new())};
    dictionary_appendatoms(d, K("list"), 3, list);
    ASSERT_EQ(jsonwriter_writedictionary(writer, d), 0);
    std::string text = output();

    jsonreader *r = jsonreader_new();
    atom dst{};
    ASSERT_EQ(jsonreader_parse(r, text.c_str(), long(text.size()), &dst), 0);
    ASSERT_TRUE(atomisdictionary(&dst));
    auto *back = static_cast<dictionary *>(dst.value.o);

    long count = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(back, &count, &keys);
    std::string order;
    for (long i = 0; i < count; i++) order += std::string(keys[i]->name) + " ";
    dictionary_freekeys(back, count, keys);
    EXPECT_EQ(order, "long tenth three tiny text semisym semi dollar dollsym null inner list ");

    atom a{};
    dictionary_getatom(back, K("long"), &a);
    EXPECT_EQ(a.tag, atomtype_long);
    EXPECT_EQ(a.value.l, -7);
    for (auto [key, value] : {std::pair{"tenth", 0.1}, std::pair{"three", 3.0}, std::pair{"tiny", 0.0}}) {
        dictionary_getatom(back, K(key), &a);
        EXPECT_EQ(a.tag, atomtype_float) << key;
        EXPECT_DOUBLE_EQ(a.value.f, value) << key;
    }
    const char *s = nullptr;
    EXPECT_EQ(dictionary_entryisstring(back, K("text")), 1);
    dictionary_getstring(back, K("text"), &s);
    EXPECT_STREQ(s, "tab\t quote\" back\\ ff\f \xC3\xA9");
    // A one-character symbol comes back as a string of that character.
    EXPECT_EQ(dictionary_entryisstring(back, K("semisym")), 1);
    dictionary_getstring(back, K("semisym"), &s);
    EXPECT_STREQ(s, ";");
    dictionary_getatom(back, K("semi"), &a);
    EXPECT_EQ(a.tag, atomtype_semi);
    dictionary_getatom(back, K("dollar"), &a);
    EXPECT_EQ(a.tag, atomtype_dollar);
    EXPECT_EQ(a.value.l, 3);
    dictionary_getatom(back, K("dollsym"), &a);
    EXPECT_EQ(a.tag, atomtype_dollsym);
    EXPECT_STREQ(a.value.s->name, "1x");
    dictionary_getatom(back, K("null"), &a);
    EXPECT_EQ(a.tag, atomtype_nothing);
    EXPECT_EQ(dictionary_entryisdictionary(back, K("inner")), 1);
    long n = 0;
    atom *items = nullptr;
    ASSERT_EQ(dictionary_getatoms(back, K("list"), &n, &items), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(items[0].tag, atomtype_long);
    EXPECT_EQ(items[1].tag, atomtype_sym);  // the typed read made the string a symbol
    EXPECT_TRUE(atomisdictionary(&items[2]));

    object_free(back);
    object_free(r);
    object_free(d);
}

TEST_F(JsonWriterTest, OutputHandleAndClassMessages) {
    void *w = object_new(gensym("nobox"), gensym("jsonwriter"));
    ASSERT_NE(w, nullptr);
    auto result = [](void *v) { return long(reinterpret_cast<intptr_t>(v)); };

    // A new writer holds the empty text.
    sysmem_handle *h = nullptr;
    EXPECT_EQ(result(object_method(w, gensym("getoutput"), &h)), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->length, 1);
    EXPECT_EQ(h->data[0], 0);

    // Every message appends to the same text, and getoutput may come at any time.
    atom one = L(1);
    EXPECT_EQ(result(object_method(w, gensym("writeatom"), &one)), 0);
    EXPECT_EQ(result(object_method(w, gensym("getoutput"), &h)), 0);
    EXPECT_EQ(std::string(h->data), "1");
    EXPECT_EQ(h->length, 2);
    dictionary *d = dictionary_new();
    EXPECT_EQ(result(object_method(w, gensym("writedictionary"), d)), 0);
    // Between messages the text in the handle is always terminated.
    EXPECT_EQ(std::string(h->data), "1{\r\n\r\n}\r\n");
    atom two[] = {L(2), L(3)};
    atomarray *arr = atomarray_new(2, two);
    EXPECT_EQ(result(object_method(w, gensym("writeatomarray"), arr)), 0);
    EXPECT_EQ(result(object_method(w, gensym("getoutput"), &h)), 0);
    EXPECT_EQ(std::string(h->data), "1{\r\n\r\n}\r\n[ 2, 3 ]");
    EXPECT_EQ(h->length, int64_t(std::strlen(h->data)) + 1);

    // A detached output outlives the writer and belongs to the caller.
    EXPECT_EQ(result(object_method(w, gensym("detachoutput"), (void *)intptr_t(1))), 0);
    object_free(w);
    EXPECT_EQ(std::string(h->data), "1{\r\n\r\n}\r\n[ 2, 3 ]");
    sysmem_freehandle(h);

    // A writer refuses what is not a dictionary, and null arguments.
    EXPECT_EQ(jsonwriter_writedictionary(writer, reinterpret_cast<dictionary *>(arr)), -1);
    EXPECT_EQ(jsonwriter_writedictionary(writer, nullptr), -1);
    EXPECT_EQ(jsonwriter_writeatomarray(writer, nullptr), -1);
    EXPECT_EQ(jsonwriter_writeatom(writer, nullptr), -1);
    jsonreader *other = jsonreader_new();  // an object of another class
    EXPECT_EQ(jsonwriter_writeatom(reinterpret_cast<jsonwriter *>(other), &one), -1);
    object_free(other);
    EXPECT_EQ(output(), "");
    object_free(arr);
    object_free(d);
}

// The writer reads each dictionary's key list in one walk and writes the
// entries after it; meanwhile other threads may use the dictionary through its
// containers' own locks. Readers that do not convert values leave the text
// unchanged; a thread appending keys adds them after the ones written.
TEST_F(JsonWriterTest, WritingWhileOtherThreadsUseTheDictionary) {
    dictionary *d = dictionary_new();
    dictionary *inner = dictionary_new();
    for (int i = 0; i < 50; i++) {
        std::string key = "k" + std::to_string(i);
        dictionary_appendlong(inner, K(key.c_str()), i);
    }
    dictionary_appendlong(d, K("a"), 1);
    dictionary_appenddictionary(d, K("inner"), inner);
    atom list[] = {L(1), F(2.5), S("x")};
    dictionary_appendatoms(d, K("list"), 3, list);
    const std::string expected = [&] {
        jsonwriter *w = jsonwriter_new();
        jsonwriter_writedictionary(w, d);
        std::string text = output(w);
        object_free(w);
        return text;
    }();

    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            int64_t v = 0;
            const char *text = nullptr;
            long n = 0;
            atom *atoms = nullptr;
            dictionary_getlong(inner, K("k7"), &v);
            dictionary_getstring(d, K("a"), &text);
            dictionary_getatoms_ext(d, K("list"), 0, &n, &atoms);
            ASSERT_EQ(v, 7);
            ASSERT_EQ(n, 3);
            std::vector<std::string> keys = [&] {
                long count = 0;
                symbol **k = nullptr;
                dictionary_getkeys_ordered(inner, &count, &k);
                std::vector<std::string> out;
                for (long i = 0; i < count; i++) out.push_back(k[i]->name);
                dictionary_freekeys(inner, count, k);
                return out;
            }();
            ASSERT_EQ(keys.size(), 50u);
            reads++;
        }
    });
    // At least 200 writes, and more until the other thread has read a few times.
    for (int i = 0; i < 200 || (reads.load() < 10 && i < 1000000); i++) {
        jsonwriter *w = jsonwriter_new();
        EXPECT_EQ(jsonwriter_writedictionary(w, d), 0);
        ASSERT_EQ(output(w), expected);
        object_free(w);
    }
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);

    // Keys appended by another thread during the writes: whatever each write
    // saw comes after the first fifty keys, in order, and the text reads back.
    dictionary *growing = dictionary_new();
    for (int i = 0; i < 50; i++) {
        std::string key = "k" + std::to_string(i);
        dictionary_appendlong(growing, K(key.c_str()), i);
    }
    std::thread appender([&] {
        for (int i = 50; i < 2000; i++) {
            std::string key = "k" + std::to_string(i);
            dictionary_appendlong(growing, K(key.c_str()), i);
        }
    });
    jsonreader *r = jsonreader_new();
    for (int round = 0; round < 100; round++) {
        jsonwriter *w = jsonwriter_new();
        EXPECT_EQ(jsonwriter_writedictionary(w, growing), 0);
        std::string text = output(w);
        object_free(w);
        atom back{};
        ASSERT_EQ(jsonreader_parse(r, text.c_str(), long(text.size()), &back), 0);
        auto *copy = static_cast<dictionary *>(back.value.o);
        long count = 0;
        symbol **keys = nullptr;
        dictionary_getkeys_ordered(copy, &count, &keys);
        ASSERT_GE(count, 50);
        for (long i = 0; i < count; i++) {
            std::string key = "k" + std::to_string(i);
            ASSERT_STREQ(keys[i]->name, key.c_str());
        }
        dictionary_freekeys(copy, count, keys);
        object_free(copy);
    }
    appender.join();
    object_free(r);
    object_free(growing);
    object_free(d);
}

// Long arrays are written with loads started several elements ahead (the
// dictionaries, their first entries and what those hold); the text must be
// what each element gives alone, whatever the elements are: dictionaries
// holding a dictionary first, other values first, nothing, a reference to a
// freed object, and no dictionaries at all.
TEST_F(JsonWriterTest, LongArraysReadAheadWithoutChangingTheText) {
    void *freed = dictionary_new();
    object_free(freed);
    std::vector<atom> elements;
    for (int i = 0; i < 60; i++) {
        atom a{};
        switch (i % 7) {
        case 0: {  // a box: a dictionary holding a dictionary first
            dictionary *box = dictionary_new();
            dictionary_appendstring(box, K("id"), ("obj-" + std::to_string(i)).c_str());
            dictionary_appendfloat(box, K("x"), 1.5 * i);
            dictionary *wrap = dictionary_new();
            dictionary_appenddictionary(wrap, K("box"), box);
            dictionary_appendlong(wrap, K("after"), i);
            atom_setobj(&a, wrap);
            break;
        }
        case 1: {  // a dictionary holding a number first
            dictionary *d = dictionary_new();
            dictionary_appendlong(d, K("n"), i);
            atom_setobj(&a, d);
            break;
        }
        case 2:  // an empty dictionary
            atom_setobj(&a, dictionary_new());
            break;
        case 3: {  // a dictionary whose first value is a reference to a freed object
            dictionary *d = dictionary_new();
            dictionary_appendobject_flags(d, K("gone"), freed, ownflag_notowned);
            atom_setobj(&a, d);
            break;
        }
        case 4: {  // a read-only dictionary holding a read-only one, as the reader makes them
            dictionary *inner = dictionary_new();
            dictionary_appendsym(inner, K("s"), K("text"));
            dictionary_readonly(inner, 1);
            dictionary *d = dictionary_new();
            dictionary_appenddictionary(d, K("inner"), inner);
            dictionary_readonly(d, 1);
            atom_setobj(&a, d);
            break;
        }
        case 5:
            atom_setlong(&a, i);
            break;
        default:
            atom_setsym(&a, K("plain"));
            break;
        }
        elements.push_back(a);
    }
    std::string expected = "[ ";
    for (size_t i = 0; i < elements.size(); i++) {
        atomarray *one = atomarray_new(1, &elements[i]);
        jsonwriter *w = jsonwriter_new();
        jsonwriter_writeatomarray(w, one);
        std::string text = output(w);
        object_free(w);
        object_free(one);  // holds the element without owning it
        ASSERT_GE(text.size(), 4u);
        expected += (i ? ", " : "") + text.substr(2, text.size() - 4);
    }
    expected += " ]";
    atomarray *all = atomarray_new(long(elements.size()), elements.data());
    atomarray_flags(all, ATOMARRAY_FLAG_FREECHILDREN);
    EXPECT_EQ(jsonwriter_writeatomarray(writer, all), 0);
    EXPECT_EQ(output(), expected);
    object_free(all);
}

TEST_F(JsonWriterTest, ADictionaryHoldingItselfStopsAtTheNestingLimit) {
    dictionary *d = dictionary_new();
    dictionary_appendlong(d, K("n"), 1);
    dictionary_appendobject_flags(d, K("self"), d, ownflag_notowned);
    // The text is not the dictionary: the write says so, and the text handed
    // out says so once (with null in the container's place).
    EXPECT_EQ(jsonwriter_writedictionary(writer, d), -1);
    std::string text = output();
    EXPECT_EQ(output(), text);
    std::vector<kiv::test::Post> posts = kiv::test::drain_posts();
    EXPECT_EQ(std::count_if(posts.begin(), posts.end(),
                            [](const kiv::test::Post &p) {
                                return p.text == "jsonwriter: nesting deeper than 512 levels, written as null";
                            }),
              1);
    // What was written reads back.
    jsonreader *r = jsonreader_new();
    atom dst{};
    EXPECT_EQ(jsonreader_parse(r, text.c_str(), long(text.size()), &dst), 0);
    if (dst.tag == atomtype_obj) object_free(dst.value.o);
    object_free(r);
    object_free(d);
}

}  // namespace
