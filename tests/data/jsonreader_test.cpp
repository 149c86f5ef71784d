// Tests of the JSON reader: what each kind of JSON value becomes, the special
// strings, strings and escapes, the exact error messages with their line,
// column and excerpt, truncated texts, the nesting limit, the sizing hint,
// the class messages, json_findobjectend, and random and truncated input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "data/dictionary.h"
#include "data/json.h"
#include "kernel/liveset.h"
#include "kernel/sysmem_internal.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/json.h"
#include "kiv/kiv.h"
#include "support/atoms.h"
#include "support/support.h"
#include "support/allocfail.h"

namespace {

struct Parsed {
    long result;
    atom value;           // tag 99 when the reader did not write it
    std::string message;  // the errorstring text
};

constexpr int16_t UNTOUCHED = 99;

class JsonReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::json_classinit();
        reader = jsonreader_new();
        ASSERT_NE(reader, nullptr);
        kiv::test::clear_posts();
    }
    void TearDown() override {
        for (void *o : owned) object_free(o);
        object_free(reader);
        kiv::test::clear_posts();
    }

    // Parses text (of the given length, or the whole of it) and keeps the value to free later.
    Parsed parse(const std::string &text, long length = -1) {
        Parsed p{};
        p.value.tag = UNTOUCHED;
        p.result = jsonreader_parse(reader, text.data(), length < 0 ? long(text.size()) : length, &p.value);
        char buffer[JSONREADER_ERRORSTRING_SIZE];
        std::memset(buffer, 'x', sizeof buffer);
        jsonreader_errorstring(reader, text.data(), buffer);
        p.message = buffer;
        if (p.value.tag == atomtype_obj && p.value.value.o) owned.push_back(p.value.value.o);
        return p;
    }

    // The top-level array of a text that must parse.
    atomarray *array(const std::string &text) {
        Parsed p = parse(text);
        EXPECT_EQ(p.result, 0) << text << ": " << p.message;
        if (p.value.tag != atomtype_obj || !atomisatomarray(&p.value)) return nullptr;
        return static_cast<atomarray *>(p.value.value.o);
    }
    dictionary *dict(const std::string &text) {
        Parsed p = parse(text);
        EXPECT_EQ(p.result, 0) << text << ": " << p.message;
        if (p.value.tag != atomtype_obj || !atomisdictionary(&p.value)) return nullptr;
        return static_cast<dictionary *>(p.value.value.o);
    }
    // The one element of a one-element array text.
    atom element(const std::string &text) {
        atomarray *a = array(text);
        atom out{};
        out.tag = UNTOUCHED;
        if (a && atomarray_getsize(a) == 1) atomarray_getindex(a, 0, &out);
        return out;
    }
    // The text of a string object atom, or "<not a string>".
    static std::string text_of(const atom &a) {
        if (a.tag != atomtype_obj || !atomisstring(&a)) return "<not a string>";
        const char *t = string_getptr(static_cast<string *>(a.value.o));
        return t ? t : "";
    }

    jsonreader *reader = nullptr;
    std::vector<void *> owned;
};

// The part of an error text before its position report.
std::string head(const std::string &message) {
    size_t at = message.find(": line=");
    return at == std::string::npos ? message : message.substr(0, at);
}

TEST_F(JsonReaderTest, ContainersBecomeDictionariesAndAtomArrays) {
    dictionary *d = dict("{}");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dictionary_getentrycount(d), 0);

    atomarray *empty = array("[]");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(atomarray_getsize(empty), 0);

    atomarray *nested = array("[[1, 2], [3]]");
    ASSERT_NE(nested, nullptr);
    ASSERT_EQ(atomarray_getsize(nested), 2);
    atom first{};
    atomarray_getindex(nested, 0, &first);
    ASSERT_TRUE(atomisatomarray(&first));
    EXPECT_EQ(atomarray_getsize(static_cast<atomarray *>(first.value.o)), 2);
    EXPECT_NE(atomarray_getflags(nested) & ATOMARRAY_FLAG_FREECHILDREN, 0);

    atom one = element("[ {\"k\" : 1} ]");
    ASSERT_TRUE(atomisdictionary(&one));
    int64_t k = 0;
    EXPECT_EQ(dictionary_getlong(static_cast<dictionary *>(one.value.o), gensym("k"), &k), 0);
    EXPECT_EQ(k, 1);
}

TEST_F(JsonReaderTest, ValuesInsideAnArray) {
    struct Case {
        const char *text;
        int tag;
        int64_t l;
        double f;
    } const cases[] = {
        {"[1]", atomtype_long, 1, 0},
        {"[-0]", atomtype_long, 0, 0},
        {"[-42]", atomtype_long, -42, 0},
        {"[9223372036854775807]", atomtype_long, INT64_MAX, 0},
        {"[1.5]", atomtype_float, 0, 1.5},
        {"[2e3]", atomtype_float, 0, 2000.0},
        {"[2E+3]", atomtype_float, 0, 2000.0},
        {"[25e-1]", atomtype_float, 0, 2.5},
        {"[0.5e1]", atomtype_float, 0, 5.0},
        {"[5.]", atomtype_float, 0, 5.0},
        {"[5.e1]", atomtype_float, 0, 50.0},
        {"[-0.25]", atomtype_float, 0, -0.25},
        // Beyond 64 bits an integer reads as a float.
        {"[18446744073709551616]", atomtype_float, 0, 18446744073709551616.0},
        {"[true]", atomtype_long, 1, 0},
        {"[false]", atomtype_long, 0, 0},
        {"[null]", atomtype_nothing, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        atom a = element(c.text);
        ASSERT_EQ(a.tag, c.tag);
        if (c.tag == atomtype_long) {
            EXPECT_EQ(a.value.l, c.l);
        }
        if (c.tag == atomtype_float) {
            EXPECT_DOUBLE_EQ(a.value.f, c.f);
        }
    }

    atomarray *mixed = array("[1,\t2 ,\r\n\"x\", true, null, {}, []]");
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(atomarray_getsize(mixed), 7);
}

TEST_F(JsonReaderTest, SpecialStringsBecomeSeparatorsAndArguments) {
    struct Case {
        const char *json;
        int tag;
        int64_t dollar;      // for atomtype_dollar
        const char *text;    // symbol of a dollar-symbol, or the text of a string object
    } const cases[] = {
        {"[\";\"]", atomtype_semi, 0, nullptr},
        {"[\",\"]", atomtype_comma, 0, nullptr},
        {"[\"$3\"]", atomtype_dollar, 3, nullptr},
        {"[\"$9\"]", atomtype_dollar, 9, nullptr},
        {"[\"$10\"]", atomtype_dollsym, 0, "10"},
        {"[\"$1a\"]", atomtype_dollsym, 0, "1a"},
        {"[\"$12\"]", atomtype_obj, 0, "$12"},
        {"[\"$0\"]", atomtype_obj, 0, "$0"},
        {"[\"$\"]", atomtype_obj, 0, "$"},
        {"[\"$x\"]", atomtype_obj, 0, "$x"},
        {"[\";;\"]", atomtype_obj, 0, ";;"},
        // Escaped strings are never special.
        {"[\"\\u003b\"]", atomtype_obj, 0, ";"},
        {"[\"\\u002c\"]", atomtype_obj, 0, ","},
        {"[\"\\u00243\"]", atomtype_obj, 0, "$3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        atom a = element(c.json);
        ASSERT_EQ(a.tag, c.tag);
        if (c.tag == atomtype_dollar) {
            EXPECT_EQ(a.value.l, c.dollar);
        }
        if (c.tag == atomtype_dollsym) {
            EXPECT_STREQ(a.value.s->name, c.text);
        }
        if (c.tag == atomtype_obj) {
            EXPECT_EQ(text_of(a), c.text);
        }
    }

    // Inside an object the same rules hold for values; keys are plain symbols.
    dictionary *d = dict("{\";\" : \";\", \"$1\" : \"$1\"}");
    ASSERT_NE(d, nullptr);
    atom v{};
    EXPECT_EQ(dictionary_getatom(d, gensym(";"), &v), 0);
    EXPECT_EQ(v.tag, atomtype_semi);
    EXPECT_EQ(dictionary_getatom(d, gensym("$1"), &v), 0);
    EXPECT_EQ(v.tag, atomtype_dollar);
    EXPECT_EQ(v.value.l, 1);
}

TEST_F(JsonReaderTest, StringsAndEscapes) {
    struct Case {
        std::string json;
        std::string text;
    } const cases[] = {
        {"[\"plain text\"]", "plain text"},
        {"[\"\"]", ""},
        {"[\"q\\\"b\\\\s\\/\"]", "q\"b\\s/"},
        {"[\"\\b\\f\\n\\r\\t\"]", "\b\f\n\r\t"},
        {"[\"\\u00e9\"]", "\xC3\xA9"},
        {"[\"\\u00E9\"]", "\xC3\xA9"},
        {"[\"\\u0041\\u07ff\\u0800\\uffff\"]", "A\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        // A surrogate pair is one character of four bytes.
        {"[\"\\ud83d\\ude00\"]", "\xF0\x9F\x98\x80"},
        {"[\"a\\uD834\\uDD1Eb\"]", "a\xF0\x9D\x84\x9E" "b"},
        // A surrogate without its other half, and the zero character, become U+FFFD.
        {"[\"\\ud83d\"]", "\xEF\xBF\xBD"},
        {"[\"\\ud83dx\\ude00\"]", "\xEF\xBF\xBDx\xEF\xBF\xBD"},
        {"[\"\\ude00\\ud83d\"]", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"[\"a\\u0000b\"]", "a\xEF\xBF\xBD" "b"},
        // A lone low surrogate of U+DC80 to U+DCFF is the byte it encodes (how
        // the writer writes a byte 0xA0 outside a UTF-8 character).
        {"[\"b\\udca0\"]", "b\xA0"},
        {"[\"\\udcff\\udc80\"]", "\xFF\x80"},
        {"[\"\\ud83d\\udca0\"]", "\xF0\x9F\x92\xA0"},
        // Control bytes other than tab, line feed and carriage return are skipped, in strings too.
        {"[\"a\fb\x01\x1F" "c\"]", "abc"},
        // UTF-8 passes through, 0xA0 included when it continues a sequence.
        {"[\"\xC3\xA0\xE2\x80\xA0\xF0\x9F\x98\x80\"]", "\xC3\xA0\xE2\x80\xA0\xF0\x9F\x98\x80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(text_of(element(c.json)), c.text);
    }

    // A long string grows the token buffer past its first 8192 bytes.
    std::string big(100000, 'a');
    big[50000] = '\\';
    big.insert(50001, "n");
    std::string expected(100000, 'a');
    expected[50000] = '\n';
    EXPECT_EQ(text_of(element("[\"" + big + "\"]")), expected);

    // A lone 0xA0 between tokens is a blank.
    atomarray *a = array("[1,\xA0" "2]");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(atomarray_getsize(a), 2);
}

TEST_F(JsonReaderTest, ObjectValuesStayStringsAndARepeatedKeyKeepsItsPlace) {
    dictionary *d = dict("{ \"a\" : \"one\", \"b\" : 2, \"a\" : \"three\" }");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dictionary_getentrycount(d), 2);
    long count = 0;
    symbol **keys = nullptr;
    ASSERT_EQ(dictionary_getkeys_ordered(d, &count, &keys), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(keys[0], gensym("a"));
    EXPECT_EQ(keys[1], gensym("b"));
    dictionary_freekeys(d, count, keys);
    EXPECT_EQ(dictionary_entryisstring(d, gensym("a")), 1);
    const char *text = nullptr;
    EXPECT_EQ(dictionary_getstring(d, gensym("a"), &text), 0);
    EXPECT_STREQ(text, "three");

    // Keys take escapes and UTF-8 like values.
    dictionary *k = dict("{\"\\u00e9t\\u00e9\" : 1, \"\\u003b\" : 2}");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(dictionary_hasentry(k, gensym("\xC3\xA9t\xC3\xA9")), 1);
    EXPECT_EQ(dictionary_hasentry(k, gensym(";")), 1);
}

TEST_F(JsonReaderTest, MalformedTextsFailWithTheirMessages) {
    struct Case {
        const char *json;
        const char *message;
    } const cases[] = {
        // missing initial brace
        {"1", "parsing object, possible missing initial '{' character"},
        {"\"abc\"", "parsing object, possible missing initial '{' character"},
        {"true", "parsing object, possible missing initial '{' character"},
        {"\xEF\xBB\xBF{}", "parsing object, possible missing initial '{' character"},
        {"{}{}", "',' or ']' or '}' character expected"},
        // extra commas
        {"{\"a\" : 1,}", "key expected, possible extra comma or missing '}'"},
        {"{\"a\" : 1, }", "key expected, possible extra comma or missing '}'"},
        {"[1,]", "value expected in array, possible extra comma or missing ']'"},
        {"[\"a\",,\"b\"]", "value expected in array, possible extra comma or missing ']'"},
        // a closing brace where a bracket belongs
        {"[1}", "'}' character unexpected"},
        {"[1.5}", "'}' character unexpected"},
        {"[\"a\"}", "',' or ']' character expected in array"},
        {"[true}", "',' or ']' character expected in array"},
        {"{\"a\" : 1]", "']' character unexpected"},
        {"{\"a\" : \"x\"]", "',' or '}' character expected after value for key 'a'"},
        // missing separators
        {"[1 2]", "',' or ']' character expected in array"},
        {"{\"a\" : 1 \"b\" : 2}", "',' or '}' character expected after value for key 'a'"},
        {"{\"a\" 1}", "':' character expected after key"},
        {"{\"a\" : }", "value expected for key 'a'"},
        {"{1 : 2}", "parsing object"},
        {"[}", "parsing array"},
        // numbers and literals
        {"[01]", "syntax error in array"},
        {"[0e1]", "syntax error in array"},
        {"[-]", "syntax error in array"},
        {"{\"n\" : 1x}", "syntax error in value for key 'n'"},
        {"[1e]", "syntax error in array"},
        {"[.5]", "parsing array"},
        {"[tru]", "parsing boolean"},
        {"[fals]", "parsing boolean"},
        {"[nul]", "parsing null"},
        // strings
        {"{\"a\" : \"b\tc\"}", "parsing string, possible missing quote"},
        {"{\"a\" : \"b\nc\"}", "parsing string, possible missing quote"},
        {"{\"a\tb\" : 1}", "parsing key, possible missing quote"},
        {"[\"a\xA0\"]", "parsing string, possible missing quote"},
        {"[\"\\x\"]", "parsing string, possible missing quote"},
        {"[\"\\u12g4\"]", "parsing unicode escape"},
        // texts that end inside their value (unterminated string, missing closers)
        {"{\"a\" : \"abc", "parsing string, possible missing quote"},
        {"{\"ab", "parsing key, possible missing quote"},
        {"{", "parsing object"},
        {"[", "parsing array"},
        {"{\"a\" : ", "value expected for key 'a'"},
        {"{\"a\" : 1", "parsing number"},
        {"{\"a\" : 1 ", "',' or '}' character expected after value for key 'a'"},
        {"{\"a\" : [1, 2]", "',' or '}' character expected after value for key 'a'"},
        {"[1, 2", "parsing number"},
        {"[1, ", "value expected in array, possible extra comma or missing ']'"},
        {"[\"x\"", "',' or ']' character expected in array"},
        {"{\"a\" : tr", "parsing boolean"},
        {"{\"a\" : \"\\u00", "parsing unicode escape"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        Parsed p = parse(c.json);
        EXPECT_EQ(p.result, -1);
        EXPECT_EQ(p.value.tag, UNTOUCHED);  // the destination is left alone
        EXPECT_EQ(head(p.message), c.message);
    }
    // Nothing above posts.
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(JsonReaderTest, EmptyTextsSucceedWithoutAValue) {
    for (const char *text : {"", "   ", " \t\r\n ", "\x01\x02"}) {
        SCOPED_TRACE(text);
        Parsed p = parse(text);
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.value.tag, UNTOUCHED);
        EXPECT_EQ(p.message, "error: none");
    }
}

TEST_F(JsonReaderTest, ErrorTextReportsLineCharAndExcerpt) {
    // The column counts from 1 and rises before each byte, so a line's first byte is char=2.
    Parsed p = parse("{\n  \"a\" 1");
    EXPECT_EQ(p.message, "':' character expected after key: line=2, char=8, text='...{ \"a\" 1'");

    // Long runs of indentation count every blank (20 tabs and 5 spaces, then 5 bytes).
    p = parse("{\n" + std::string(20, '\t') + std::string(5, ' ') + "\"a\" 1");
    EXPECT_EQ(p.message, "':' character expected after key: line=2, char=31, text='...{ \"a\" 1'");
    p = parse("{\n" + std::string(40, ' ') + "\t\"a\" 1");
    EXPECT_EQ(p.message, "':' character expected after key: line=2, char=47, text='...{ \"a\" 1'");

    // CR LF counts one line; a lone CR and a lone LF count one each.
    p = parse("{\r\n\"a\" :\r\r\n\n  x}");
    EXPECT_EQ(p.message, "value expected for key 'a': line=5, char=4, text='...{ \"a\" : x'");

    // The excerpt holds at most the 64 bytes before the stop and the byte at it.
    std::string text = "[" + std::string(100, '1') + ",]";
    p = parse(text);
    EXPECT_EQ(p.message, "value expected in array, possible extra comma or missing ']': line=1, char=104, text='..." +
                             std::string(63, '1') + ",]'");

    // A failure at the end of the text shows the text's last bytes.
    p = parse("[1, 2");
    EXPECT_EQ(p.message, "parsing number: line=1, char=6, text='...[1, 2'");

    // A success leaves "error: none".
    p = parse("{}");
    EXPECT_EQ(p.message, "error: none");
}

TEST_F(JsonReaderTest, ErrorTextStaysInsideTheCallersBuffer) {
    // A long key goes into the message; the text must still end inside 256 bytes.
    std::string key(1000, 'k');
    std::string text = "{\"" + key + "\" : }";
    jsonreader_parse(reader, text.c_str(), long(text.size()), nullptr);  // null destination: refused
    atom dst{};
    ASSERT_EQ(jsonreader_parse(reader, text.c_str(), long(text.size()), &dst), -1);
    char buffer[JSONREADER_ERRORSTRING_SIZE + 16];
    std::memset(buffer, 'Z', sizeof buffer);
    jsonreader_errorstring(reader, text.c_str(), buffer);
    size_t n = strnlen(buffer, sizeof buffer);
    EXPECT_LT(n, size_t(JSONREADER_ERRORSTRING_SIZE));
    EXPECT_EQ(buffer[JSONREADER_ERRORSTRING_SIZE], 'Z');
    EXPECT_EQ(std::string(buffer).rfind("value expected for key 'kkk", 0), 0u);

    // Cut inside a multi-byte character, the text loses the partial character.
    std::string wide;
    for (int i = 0; i < 200; i++) wide += "\xC3\xA9";
    text = "{\"" + wide + "\" : }";
    ASSERT_EQ(jsonreader_parse(reader, text.c_str(), long(text.size()), &dst), -1);
    jsonreader_errorstring(reader, text.c_str(), buffer);
    std::string message = buffer;
    ASSERT_GE(message.size(), 2u);
    unsigned char last = static_cast<unsigned char>(message.back());
    EXPECT_TRUE(last < 0x80 || (last & 0xC0) == 0x80) << "ends with a lead byte";
    if ((last & 0xC0) == 0x80) {
        EXPECT_EQ(static_cast<unsigned char>(message[message.size() - 2]), 0xC3);
    }
}

TEST_F(JsonReaderTest, NestingBeyondTheLimitFails) {
    const int limit = JSONREADER_MAXDEPTH;
    std::string ok = std::string(limit, '[') + std::string(limit, ']');
    EXPECT_NE(array(ok), nullptr);

    std::string deep = std::string(limit + 1, '[') + std::string(limit + 1, ']');
    Parsed p = parse(deep);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(head(p.message), "nesting deeper than 512 levels");

    // Objects count too, and a huge nesting fails quickly without building it all.
    std::string objects;
    for (int i = 0; i < 100000; i++) objects += "{\"a\":";
    p = parse(objects);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(head(p.message), "nesting deeper than 512 levels");
}

TEST_F(JsonReaderTest, LengthAndZeroBytesBoundTheText) {
    // A length that counts the terminator reads the same text.
    std::string text = "{\"a\" : 1}";
    atom dst{};
    EXPECT_EQ(jsonreader_parse(reader, text.c_str(), long(text.size()) + 1, &dst), 0);
    ASSERT_TRUE(atomisdictionary(&dst));
    object_free(dst.value.o);

    // A shorter length cuts the text: here inside the object.
    Parsed p = parse(text, 5);
    EXPECT_EQ(p.result, -1);

    // A zero byte ends the text.
    std::string with_zero("{\"a\" : 1}\0garbage", 17);
    p = parse(with_zero);
    EXPECT_EQ(p.result, 0);
    EXPECT_TRUE(atomisdictionary(&p.value));

    // A length longer than the text stops at its terminator: nothing past it is
    // read (each text sits in a block of exactly its size, so that a read past
    // it is caught under AddressSanitizer), and the error text stays inside it too.
    struct Long {
        const char *text;
        long result;
    } const longer[] = {{"{\"a\" : [1, 2.5, \"x\"]}", 0}, {"{\"a\" 1", -1}, {"", 0}, {"[", -1}};
    for (const Long &c : longer) {
        SCOPED_TRACE(c.text);
        size_t n = std::strlen(c.text) + 1;
        std::unique_ptr<char[]> exact(new char[n]);
        std::memcpy(exact.get(), c.text, n);
        atom out{};
        out.tag = UNTOUCHED;
        EXPECT_EQ(jsonreader_parse(reader, exact.get(), long(n) + 4096, &out), c.result);
        char message[JSONREADER_ERRORSTRING_SIZE];
        EXPECT_EQ(jsonreader_errorstring(reader, exact.get(), message), 0);
        if (out.tag == atomtype_obj) object_free(out.value.o);
    }

    // Refused arguments.
    EXPECT_EQ(jsonreader_parse(reader, nullptr, 4, &dst), -1);
    EXPECT_EQ(jsonreader_parse(reader, text.c_str(), -1, &dst), -1);
    EXPECT_EQ(jsonreader_parse(nullptr, text.c_str(), 4, &dst), -1);
    jsonwriter *other = jsonwriter_new();  // an object of another class
    EXPECT_EQ(jsonreader_parse(reinterpret_cast<jsonreader *>(other), text.c_str(), 4, &dst), -1);
    object_free(other);
}

TEST_F(JsonReaderTest, ClassMessages) {
    void *r = object_new(gensym("nobox"), gensym("jsonreader"));
    ASSERT_NE(r, nullptr);
    atom dst{};
    auto result = [](void *v) { return long(reinterpret_cast<intptr_t>(v)); };
    EXPECT_EQ(result(object_method(r, gensym("parse"), (void *)"[1, 2]", &dst)), 0);
    ASSERT_TRUE(atomisatomarray(&dst));
    EXPECT_EQ(atomarray_getsize(static_cast<atomarray *>(dst.value.o)), 2);
    object_free(dst.value.o);

    EXPECT_EQ(result(object_method(r, gensym("parse"), nullptr, &dst)), -1);
    EXPECT_EQ(result(object_method(r, gensym("parse"), (void *)"{}", nullptr)), -1);

    const char *text = "[1, 2] trailing";
    EXPECT_EQ(result(object_method(r, gensym("parse_len"), (void *)text, (void *)intptr_t(6), &dst)), 0);
    ASSERT_TRUE(atomisatomarray(&dst));
    object_free(dst.value.o);
    EXPECT_EQ(result(object_method(r, gensym("parse_len"), (void *)text, (void *)intptr_t(15), &dst)), -1);
    char buffer[JSONREADER_ERRORSTRING_SIZE];
    EXPECT_EQ(result(object_method(r, gensym("errorstring"), (void *)text, buffer)), 0);
    EXPECT_STREQ(buffer, "',' or ']' or '}' character expected: line=1, char=9, text='...[1, 2] t'");
    object_free(r);
}

TEST_F(JsonReaderTest, LargeTextsSizeTheirDictionaries) {
    // At 250000 bytes and more a dictionary of many keys gets a larger table.
    auto object_of = [](int keys, int pad) {
        std::string t = "{";
        for (int i = 0; i < keys; i++) t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\" : 1";
        t += ",\"pad\" : \"" + std::string(size_t(pad), 'p') + "\"}";
        return t;
    };
    struct Case {
        int keys;
        int pad;
        int32_t slots;
    } const cases[] = {
        {600, 0, HASHTAB_DEFAULT_SLOTS},   // short text: no hint
        {600, 300000, 113},
        {10000, 300000, 557},
        {100, 300000, HASHTAB_DEFAULT_SLOTS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        dictionary *d = dict(object_of(c.keys, c.pad));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(dictionary_getentrycount(d), c.keys + 1);
        EXPECT_EQ(kiv::dictionary_slotcount(d), c.slots);
    }
}

// The reader stores into the dictionaries it makes without the checks a
// shared dictionary needs; what it builds must be what the stores build.
TEST_F(JsonReaderTest, RepeatedKeysInALargeObjectKeepTheirFirstPlace) {
    // 3000 keys, each of the first 1000 given again twice later with another
    // kind of value (text, number, array, object), in a text large enough for
    // the sized table; the later value wins and owned values replaced go.
    std::string t = "{";
    auto value = [](int i, int round) {
        switch ((i + round) % 4) {
        case 0: return "\"v" + std::to_string(i) + "_" + std::to_string(round) + "\"";
        case 1: return std::to_string(i * 10 + round);
        case 2: return "[ " + std::to_string(i) + ", \"r" + std::to_string(round) + "\" ]";
        default: return "{ \"n\" : " + std::to_string(round) + " }";
        }
    };
    for (int round = 0; round < 3; round++)
        for (int i = 0; i < (round ? 1000 : 3000); i++)
            t += std::string(t.size() > 1 ? ",\n" : "") + "\"k" + std::to_string(i) + "\" : " + value(i, round);
    t += ",\n\"pad\" : \"" + std::string(260000, 'p') + "\"}";
    dictionary *d = dict(t);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(kiv::dictionary_slotcount(d), 113);  // 5001 keys at the top level
    EXPECT_EQ(dictionary_getentrycount(d), 3001);
    long count = 0;
    symbol **keys = nullptr;
    ASSERT_EQ(dictionary_getkeys_ordered(d, &count, &keys), 0);
    ASSERT_EQ(count, 3001);
    for (long i = 0; i < 3000; i++) ASSERT_EQ(keys[i], gensym(("k" + std::to_string(i)).c_str()));
    EXPECT_EQ(keys[3000], gensym("pad"));
    dictionary_freekeys(d, count, keys);
    for (int i : {0, 1, 2, 3, 998, 999, 1000, 2999}) {
        SCOPED_TRACE(i);
        int round = i < 1000 ? 2 : 0;
        atom a{};
        ASSERT_EQ(dictionary_getatom(d, gensym(("k" + std::to_string(i)).c_str()), &a), 0);
        switch ((i + round) % 4) {
        case 0: EXPECT_EQ(kiv::test::show(a), "[v" + std::to_string(i) + "_" + std::to_string(round) + "]"); break;
        case 1: EXPECT_EQ(kiv::test::show(a), std::to_string(i * 10 + round)); break;
        case 2: EXPECT_TRUE(atomisatomarray(&a)); break;
        default: {
            ASSERT_TRUE(atomisdictionary(&a));
            int64_t n = -1;
            dictionary_getlong(static_cast<dictionary *>(a.value.o), gensym("n"), &n);
            EXPECT_EQ(n, round);
        }
        }
    }
    // Once handed over, the dictionaries are ordinary read-only ones.
    EXPECT_NE(kiv::imp(d)->mode & kiv::dict_readonly, 0);
    dictionary_readonly(d, 0);
    EXPECT_EQ(dictionary_appendlong(d, gensym("k0"), 5), 0);
    EXPECT_EQ(dictionary_getentrycount(d), 3001);
}

TEST_F(JsonReaderTest, NestedArraysOfDictionaries) {
    atomarray *a = array("[ [ { \"a\" : 1 }, { \"b\" : [ { \"c\" : [ [ ], { } ] }, 2 ] } ], [ { } ], { \"d\" : { \"e\" : [ { \"f\" : 3 } ] } } ]");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(atomarray_getsize(a), 3);
    atom first{}, second{}, third{};
    atomarray_getindex(a, 0, &first);
    atomarray_getindex(a, 1, &second);
    atomarray_getindex(a, 2, &third);
    ASSERT_TRUE(atomisatomarray(&first));
    auto *inner = static_cast<atomarray *>(first.value.o);
    ASSERT_EQ(atomarray_getsize(inner), 2);
    EXPECT_EQ(inner->flags & ATOMARRAY_FLAG_FREECHILDREN, ATOMARRAY_FLAG_FREECHILDREN);
    ASSERT_TRUE(atomisdictionary(&inner->atoms[0]));
    int64_t v = 0;
    EXPECT_EQ(dictionary_getlong(static_cast<dictionary *>(inner->atoms[0].value.o), gensym("a"), &v), 0);
    EXPECT_EQ(v, 1);
    auto *bdict = static_cast<dictionary *>(inner->atoms[1].value.o);
    long n = 0;
    atom *b = nullptr;
    ASSERT_EQ(dictionary_getatoms(bdict, gensym("b"), &n, &b), 0);
    ASSERT_EQ(n, 2);
    ASSERT_TRUE(atomisdictionary(&b[0]));
    EXPECT_EQ(kiv::test::show(b[1]), "2");
    ASSERT_EQ(dictionary_getatoms(static_cast<dictionary *>(b[0].value.o), gensym("c"), &n, &b), 0);
    ASSERT_EQ(n, 2);
    EXPECT_TRUE(atomisatomarray(&b[0]));
    EXPECT_EQ(atomarray_getsize(static_cast<atomarray *>(b[0].value.o)), 0);
    ASSERT_TRUE(atomisdictionary(&b[1]));
    EXPECT_EQ(dictionary_getentrycount(static_cast<dictionary *>(b[1].value.o)), 0);
    ASSERT_TRUE(atomisatomarray(&second));
    EXPECT_EQ(atomarray_getsize(static_cast<atomarray *>(second.value.o)), 1);
    ASSERT_TRUE(atomisdictionary(&third));
    void *dd = nullptr;
    ASSERT_EQ(dictionary_getdictionary(static_cast<dictionary *>(third.value.o), gensym("d"), &dd), 0);
    ASSERT_EQ(dictionary_getatoms(static_cast<dictionary *>(dd), gensym("e"), &n, &b), 0);
    ASSERT_EQ(n, 1);
    ASSERT_TRUE(atomisdictionary(&b[0]));
    EXPECT_EQ(dictionary_getlong(static_cast<dictionary *>(b[0].value.o), gensym("f"), &v), 0);
    EXPECT_EQ(v, 3);
    // Every dictionary built on the way is read-only, as the reader leaves them.
    for (dictionary *x : {static_cast<dictionary *>(third.value.o), static_cast<dictionary *>(dd), bdict})
        EXPECT_NE(kiv::imp(x)->mode & kiv::dict_readonly, 0);
}

TEST(JsonFindObjectEnd, FindsTheClosingBrace) {
    struct Case {
        const char *text;
        long end;  // offset of the answer, -1 for null
    } const cases[] = {
        {"{}", 2},
        {"{\"a\" : {\"b\" : 1}} tail", 17},
        {"{\"}\" : \"{\"} x", 11},
        {"{\"a\\\"}\" : 1}", 12},  // an escaped quote does not close the string
        {"{\"a\\\\\"} x", 7},     // an escaped backslash does not escape the quote after it
        {" {}", -1},
        {"{\"a\" : 1", -1},
        {"{\"}", -1},
        {"", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const char *end = json_findobjectend(c.text);
        EXPECT_EQ(end ? long(end - c.text) : -1L, c.end);
    }
    EXPECT_EQ(json_findobjectend(nullptr), nullptr);
}

TEST_F(JsonReaderTest, RandomAndTruncatedInputNeverBreaksTheReader) {
    // Valid texts cut at every length, and the same texts with random bytes
    // changed, then random bytes from JSON's alphabet: every parse answers 0 or
    // -1, frees what it built on failure and keeps its message inside the buffer.
    const std::string samples[] = {
        "{\"a\" : [1, 2.5, -3e2, true, false, null, \"x\\u00e9\\n\"], \"b\" : {\"c\" : {}, \"d\" : []}}",
        "[{\"k\" : \"$1\"}, \";\", \",\", [[]], \"\\ud83d\\ude00\"]",
        "{\r\n\t\"patcher\" : {\r\n\t\t\"boxes\" : [ {\r\n\t\t\t\"id\" : \"obj-1\"\r\n\t\t}\r\n ]\r\n\t}\r\n}\r\n",
    };
    std::mt19937 rng(12345);
    auto check = [&](const std::string &text) {
        atom dst{};
        dst.tag = UNTOUCHED;
        long r = jsonreader_parse(reader, text.data(), long(text.size()), &dst);
        ASSERT_TRUE(r == 0 || r == -1) << text;
        if (r == -1) {
            ASSERT_EQ(dst.tag, UNTOUCHED) << text;
        }
        if (dst.tag == atomtype_obj) object_free(dst.value.o);
        char buffer[JSONREADER_ERRORSTRING_SIZE + 1];
        buffer[JSONREADER_ERRORSTRING_SIZE] = 'Z';
        jsonreader_errorstring(reader, text.data(), buffer);
        ASSERT_EQ(buffer[JSONREADER_ERRORSTRING_SIZE], 'Z');
        ASSERT_LT(strnlen(buffer, JSONREADER_ERRORSTRING_SIZE), size_t(JSONREADER_ERRORSTRING_SIZE));
    };
    for (const std::string &s : samples) {
        for (size_t n = 0; n <= s.size(); n++) check(s.substr(0, n));
        for (int i = 0; i < 300; i++) {
            std::string t = s;
            for (int k = 0; k < 3; k++) t[rng() % t.size()] = char(rng() % 256);
            check(t);
        }
    }
    const char alphabet[] = "{}[]:,\"\\/ \t\r\n+-.0123456789abeflnrstuE\x01\xA0\xC3";
    for (int i = 0; i < 2000; i++) {
        std::string t;
        size_t n = rng() % 64;
        for (size_t k = 0; k < n; k++) t += alphabet[rng() % (sizeof alphabet - 1)];
        if (rng() % 2) t.insert(0, 1, rng() % 2 ? '{' : '[');
        check(t);
    }
    kiv::test::clear_posts();
}

}  // namespace

namespace {


// The text the writer gives for a parsed value: equal texts, equal documents.
std::string written(const atom &a) {
    jsonwriter *w = jsonwriter_new();
    if (atomisdictionary(&a))
        jsonwriter_writedictionary(w, static_cast<dictionary *>(a.value.o));
    else
        jsonwriter_writeatom(w, &a);
    sysmem_handle *h = nullptr;
    jsonwriter_getoutput(w, &h);
    std::string text = h && h->data ? h->data : "";
    object_free(w);
    return text;
}

}  // namespace

// Out of memory at any allocation (every one from the n-th on, or only the
// n-th), a parse fails and frees what it built, or succeeds with the whole
// document: no value is lost or left empty.
TEST_F(JsonReaderTest, OutOfMemoryAParseIsWholeOrFails) {
    std::string text = "{ \"name\" : \"caf\\u00e9\", \"n\" : 1, \"f\" : 2.5, \"t\" : true, \"nil\" : null,\n"
                       "  \"sep\" : [\";\", \",\", \"$1\", \"$2x\"], \"nested\" : { \"a\" : { \"b\" : [ { }, [ ] ] } },\n"
                       "  \"n\" : \"again\", \"boxes\" : [ ";
    for (int i = 0; i < 6; i++) text += std::string(i ? ", " : "") + "{ \"box\" : { \"id\" : \"obj-" + std::to_string(i) +
                                        "\", \"rect\" : [ 1.5, 2, 3, 4 ], \"text\" : \"a b\" } }";
    text += " ], \"wide\" : {";
    for (int i = 0; i < 40; i++) text += std::string(i ? ", " : " ") + "\"k" + std::to_string(i) + "\" : \"v\"";
    text += " } }";
    std::string whole;
    long result = 0;
    atom value{};
    for (auto mode : {kiv::test::fail_mode::from_nth, kiv::test::fail_mode::only_nth})
    kiv::test::each_failing_allocation(
        [&] {
            value = atom{};
            value.tag = UNTOUCHED;
            result = jsonreader_parse(reader, text.c_str(), long(text.size()), &value);
        },
        [&](uint64_t n) {
            if (result == 0) {
                ASSERT_TRUE(atomisdictionary(&value)) << "allocation " << n;
                std::string got = written(value);
                if (whole.empty()) whole = got;
                EXPECT_EQ(got, whole) << "allocation " << n;
                object_free(value.value.o);
            } else {
                EXPECT_EQ(result, -1) << "allocation " << n;
                EXPECT_EQ(value.tag, UNTOUCHED) << "allocation " << n;
                char message[JSONREADER_ERRORSTRING_SIZE];
                jsonreader_errorstring(reader, text.c_str(), message);
                EXPECT_EQ(head(message), "out of memory") << "allocation " << n;
            }
        },
        mode);
    EXPECT_NE(whole.find("\"k39\" : \"v\""), std::string::npos) << whole;
}

// Every dictionary a parse makes is in the live count while it is held, and
// out of it once freed: whether the parse succeeds, replaces a dictionary by a
// repeated key, stops at an error or runs out of memory.
TEST_F(JsonReaderTest, TheLiveCountFollowsTheDictionariesRead) {
    const struct {
        const char *text;
        int64_t held;  // dictionaries held after a successful parse (0: the parse fails)
    } cases[] = {
        {"{}", 1},
        {"{\"a\":{\"b\":{}},\"c\":[{},{\"d\":1}],\"e\":[[{}]]}", 6},
        {"{\"a\":{\"x\":{}},\"a\":2,\"b\":{}}", 2},
        {"{\"a\":[{},{}],\"b\":{\"c\":", 0},
        {"{\"a\":{}, \"b\":[{}, ]}", 0},
        {"[{\"a\":{}}, {}] x", 0},
    };
    for (const auto &c : cases) {
        const int64_t before = kiv::dictionary_live_count();
        atom dst{};
        long r = jsonreader_parse(reader, c.text, long(std::strlen(c.text)), &dst);
        EXPECT_EQ(r == 0, c.held > 0) << c.text;
        EXPECT_EQ(kiv::dictionary_live_count(), before + c.held) << c.text;
        if (r == 0 && dst.tag == atomtype_obj) object_free(dst.value.o);
        EXPECT_EQ(kiv::dictionary_live_count(), before) << c.text;
    }
    const char *text = cases[1].text;
    const int64_t before = kiv::dictionary_live_count();
    long result = 0;
    atom value{};
    kiv::test::each_failing_allocation(
        [&] {
            value = atom{};
            result = jsonreader_parse(reader, text, long(std::strlen(text)), &value);
        },
        [&](uint64_t n) {
            if (result == 0) {
                EXPECT_EQ(kiv::dictionary_live_count(), before + cases[1].held) << "allocation " << n;
                object_free(value.value.o);
            }
            EXPECT_EQ(kiv::dictionary_live_count(), before) << "allocation " << n;
        });
}

// The reader's shortcuts (whole strings, keys with their colon, numbers, and
// pairs moved in place) must leave every parse exactly as the state machine
// alone leaves it: the same answer, the same value, and the same error text
// with its line, column and excerpt. Texts with every feature are cut at every
// length, have single bytes replaced everywhere, and are mutated at random.
// Reads text with the shortcuts and by the state machine alone: the results,
// error texts (messages and positions) and values written back must agree.
static testing::AssertionResult shortcuts_agree(jsonreader *reader, const std::string &text) {
    std::string out[2];
    for (int mode = 0; mode < 2; mode++) {
        kiv::jsonreader_use_shortcuts(mode == 0);
        atom dst{};
        dst.tag = UNTOUCHED;
        long r = jsonreader_parse(reader, text.data(), long(text.size()), &dst);
        char buffer[JSONREADER_ERRORSTRING_SIZE];
        jsonreader_errorstring(reader, text.data(), buffer);
        out[mode] = std::to_string(r) + "|" + buffer + "|" + std::to_string(dst.tag) + "|";
        if (dst.tag == atomtype_obj) {
            out[mode] += written(dst);
            object_free(dst.value.o);
        }
    }
    kiv::jsonreader_use_shortcuts(true);
    return out[0] == out[1] ? testing::AssertionSuccess()
                            : testing::AssertionFailure() << "text: " << text << "\nshortcuts: " << out[0]
                                                          << "\nmachine:   " << out[1];
}

TEST_F(JsonReaderTest, ShortcutsGiveWhatTheMachineAloneGives) {
    const std::string samples[] = {
        "{\n\t\"patcher\" : {\n\t\t\"rect\" : [ 100.0, -0.5, 1e3, 2E-2, 0, -7, 12345678901234567890, 1.5e+2 ],\n"
        "\t\t\"boxes\" : [ {\n\t\t\t\"box\" : {\n\t\t\t\t\"id\" : \"obj-1\",\n\t\t\t\t\"text\" : \"caf\xC3\xA9 \\\"q\\\" \\u00e9\",\n"
        "\t\t\t\t\"empty\" : \"\",\n\t\t\t\t\"id\" : \"again\",\n\t\t\t\t\"flags\" : [ true, false, null, \";\", \",\", \"$1\", "
        "\"$2x\" ]\n\t\t\t}\n\t\t} ],\n\t\t\"k\\u0065y\" : {},\n\t\t\"tail\":1}\n}\n",
        "{\r\n  \"a\":\"x\xA0y\", \"b\" :\"\xC2\xA0\",\"c\": [\"\x01z\", 0.25e1 ,-0 ,3.],\r\n  \"d\":{\"e\":{\"f\":[[],{}]}}\r\n}",
        "[\"\\ud83d\\ude00\", {\"k\":\"v\",\"k2\":-12.75}, \"a\\\\b\", \"x\\/y\", 1,2,3]",
        // Numbers ended by a comma, a line break or a tab, in objects of more
        // pairs than the reader first makes room for, a repeated key, and
        // numbers too long to read without the library.
        "{\"a\":1,\"b\":-2,\"c\":3.25,\"d\":[1,2.5,-3\n],\"e\":{\"x\":0,\"y\":1e2,\"z\":7\n},\n"
        "\"f\":{\"p\":1,\"q\":2,\"r\":3,\"s\":4,\"t\":5,\"u\":6,\"p\":8}, \"g\":[0.5\t]\t,"
        "\"h\":12345678901234567890123,\"i\":0.1234567890123456789,\"j\":-0.0}",
        // Arrays of numbers, read whole when short and plain: laid out on
        // lines of their own, packed, nested, empty, at 16 and 17 elements,
        // with carriage returns, and ending the text.
        "{\n\t\"r\": [\n\t\t418.6,\n\t\t-0.5,\n\t\t0,\n\t\t22\n\t],\n\t\"c\": [ 0.590493, -0 ],\"n\":[[1,2],[3.],[]],"
        "\"l\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],\"m\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17],\r\n"
        "\"w\":[ 1\r\n,2 ],\"x\":[1\t,\t2 ,\n3]}",
        "[1,\n\t2.25,\n\t-3]",
        // Arrays of plain strings and numbers, and strings that are not plain
        // or stand for something else.
        "{\"s\":[\"obj-1\", 0],\"o\":[\n\t\"\",\n\t\"bang\"\n],\"e\":[],\"f\":[ ],\"x\":[\";\"],\"y\":[\"$1\", \"a\\\"b\"],"
        "\"z\":[\"caf\xC3\xA9\",\"\xA0\"],\"c\":[\",\",1],\"t\":[\"x\",\"y\"\t]}",
    };
    auto both = [&](const std::string &text) { return shortcuts_agree(reader, text); };
    const char bytes[] = "\"\\:,{}[] \t\n\r-+.0eE9auf\x01\xA0\xC3";
    const std::string replacements = std::string(bytes, sizeof bytes);  // the zero byte too
    std::mt19937 rng(2024);
    for (const std::string &s : samples) {
        ASSERT_TRUE(both(s));
        for (size_t n = 0; n < s.size(); n++) ASSERT_TRUE(both(s.substr(0, n)));
        for (size_t i = 0; i < s.size(); i++)
            for (char c : replacements) {
                std::string t = s;
                t[i] = c;
                ASSERT_TRUE(both(t));
            }
        for (int i = 0; i < 500; i++) {
            std::string t = s;
            for (int k = 0; k < 4; k++) t[rng() % t.size()] = char(rng() % 256);
            ASSERT_TRUE(both(t));
        }
    }
    // Arrays given up part way, after strings were made for them: a value the
    // array shortcut does not read, strings too long for a string's own block,
    // and more elements than it reads.
    for (const std::string &tail : {"1e5", "{}", "[]", "true", "\"\\n\"", "1 ,2"})
        ASSERT_TRUE(both("{\"a\":[\"x\", \"y\", " + tail + "]}"));
    for (size_t length : {958, 959, 960, 961, 1500})
        ASSERT_TRUE(both("{\"a\":[\"s\", \"" + std::string(length, 'x') + "\", 1]}"));
    std::string many = "[\"0\"";
    for (int k = 1; k < 20; k++) {
        many += ",\"" + std::to_string(k) + "\"";
        ASSERT_TRUE(both("{\"a\":" + many + "]}"));
    }
    // Decimals of every digit count around the 15 digits read by division,
    // with every split between integer and fraction digits.
    for (int digits = 1; digits <= 18; digits++)
        for (int i = 0; i < 60; i++) {
            std::string number = rng() % 3 ? "" : "-";
            for (int k = 0; k < digits; k++) number += char('0' + (k == 0 && digits > 1 ? 1 + rng() % 9 : rng() % 10));
            number.insert(1 + (number[0] == '-') + rng() % digits, ".");
            if (number[number.size() - 1] == '.') number += rng() % 2 ? "5" : "";
            ASSERT_TRUE(both("[" + number + "," + number + "]"));
            atom v = element("[" + number + "]");
            ASSERT_EQ(v.tag, atomtype_float) << number;
            EXPECT_EQ(v.value.f, std::strtod(number.c_str(), nullptr)) << number;
        }
    // Integers of every digit count around the 18 read without the library,
    // ended by a comma and by a blank.
    for (int digits = 1; digits <= 20; digits++)
        for (int i = 0; i < 20; i++) {
            std::string number = rng() % 2 ? "" : "-";
            for (int k = 0; k < digits; k++) number += char('0' + (k == 0 && digits > 1 ? 1 + rng() % 9 : rng() % 10));
            ASSERT_TRUE(both("[" + number + "," + number + " ]"));
            atom v = element("[" + number + " ]");
            if (digits <= 18) {
                ASSERT_EQ(v.tag, atomtype_long) << number;
                EXPECT_EQ(v.value.l, std::strtoll(number.c_str(), nullptr, 10)) << number;
            }
        }
    const char alphabet[] = "{}[]:,\"\\/ \t\r\n+-.0123456789abeflnrstuE\x01\xA0\xC3";
    for (int i = 0; i < 3000; i++) {
        std::string t = rng() % 2 ? "{\"" : "[";
        size_t n = rng() % 48;
        for (size_t k = 0; k < n; k++) t += alphabet[rng() % (sizeof alphabet - 1)];
        ASSERT_TRUE(both(t));
    }
    kiv::test::clear_posts();
}

// Text laid out every way between its tokens (line feeds, carriage returns
// with and without line feeds, tabs, spaces, mixed indentation, none; from no
// indentation to past the 8 tabs counted in one word) reads as the state
// machine alone reads it: whole, cut at every length, and with a blank or an
// unusual byte put anywhere. The last value of an object or an array (a
// string, a number, an array of numbers) stands before a line break.
TEST_F(JsonReaderTest, EveryLayoutOfBlanksReadsAsTheMachineReadsIt) {
    auto layout = [](const std::string &line_break, const std::string &unit, const std::string &after_colon) {
        std::string text;
        auto newline = [&](int depth) {
            text += line_break;
            for (int k = 0; k < depth; k++) text += unit;
        };
        // One object per level, eleven levels deep, its last value of a
        // different kind at each level.
        std::function<void(int)> object = [&](int depth) {
            text += "{";
            newline(depth + 1);
            text += "\"n\":" + after_colon + "-12.5,";
            newline(depth + 1);
            text += "\"r\":" + after_colon + "[";
            for (int k = 0; k < 3; k++) {
                newline(depth + 2);
                text += k == 1 ? "\"obj-1\"" : std::to_string(k * 7) + ".25";
                if (k < 2) text += ",";
            }
            newline(depth + 1);
            text += "],";
            newline(depth + 1);
            text += "\"s\":" + after_colon + "\"text\",";
            if (depth < 10) {
                newline(depth + 1);
                text += "\"c\":" + after_colon;
                object(depth + 1);
                text += ",";
            }
            newline(depth + 1);
            switch (depth % 4) {
            case 0: text += "\"last\":" + after_colon + "\"x\""; break;
            case 1: text += "\"last\":" + after_colon + "3"; break;
            case 2: text += "\"last\":" + after_colon + "[" + line_break + "1" + line_break + "]"; break;
            default: text += "\"last\":" + after_colon + "[]"; break;
            }
            newline(depth);
            text += "}";
        };
        object(0);
        return text;
    };
    const std::string breaks[] = {"\n", "\r\n", "\r", ""};
    const std::string units[] = {"\t", " ", "\t ", " \t\t", ""};
    const char odd[] = {'\t', ' ', '\n', '\r', '\0', '\xA0', 'x'};
    for (const std::string &line_break : breaks)
        for (const std::string &unit : units)
            for (const std::string &after_colon : {"", " "}) {
                const std::string text = layout(line_break, unit, after_colon);
                ASSERT_TRUE(shortcuts_agree(reader, text));
                for (size_t n = 0; n < text.size(); n++) ASSERT_TRUE(shortcuts_agree(reader, text.substr(0, n)));
                // Odd bytes in the layouts of pretty-printed text.
                if (after_colon.empty() || (line_break == "\n" ? unit != "\t" && unit != "\t " : line_break != "\r\n" || unit != "\t"))
                    continue;
                for (size_t i = 0; i < text.size(); i++)
                    for (char c : odd) {
                        std::string t = text;
                        t[i] = c;
                        ASSERT_TRUE(shortcuts_agree(reader, t));
                    }
            }
    kiv::test::clear_posts();
}

// A reader that guesses each key from the key that came after the previous
// one last time (a kept key cache, or a long text) reads every text as the
// state machine alone reads it: keys that differ from the guess in one byte
// anywhere (their text, the closing quote, the colon, the blank after it),
// keys of every length around the bytes a guess compares, keys cut by the end
// of the text, and guesses left over from earlier documents.
TEST_F(JsonReaderTest, GuessedKeysGiveWhatTheMachineAloneGives) {
    auto outcome = [&](const std::string &text, bool shortcuts) {
        kiv::jsonreader_use_shortcuts(shortcuts);
        atom dst{};
        dst.tag = UNTOUCHED;
        long r = jsonreader_parse(reader, text.data(), long(text.size()), &dst);
        kiv::jsonreader_use_shortcuts(true);
        char buffer[JSONREADER_ERRORSTRING_SIZE];
        jsonreader_errorstring(reader, text.data(), buffer);
        std::string out = std::to_string(r) + "|" + buffer + "|" + std::to_string(dst.tag) + "|";
        if (dst.tag == atomtype_obj) {
            out += written(dst);
            object_free(dst.value.o);
        }
        return out;
    };
    auto both = [&](const std::string &text) {
        std::string machine = outcome(text, false), quick = outcome(text, true);
        return machine == quick ? testing::AssertionSuccess()
                                : testing::AssertionFailure() << "text: " << text << "\nshortcuts: " << quick
                                                              << "\nmachine:   " << machine;
    };
    // Records whose keys come in one order, of lengths 0 to 34 (the guess
    // compares 32 bytes: the key, its quote, its colon and a space).
    std::string record = "{";
    for (size_t n = 0; n <= 34; n++) {
        if (n) record += n % 3 ? ", " : ",\n\t";
        record += "\"" + std::string(n, char('a' + n % 26)) + "\"" + (n % 2 ? ": " : ":") + std::to_string(n);
    }
    record += ", \"caf\xC3\xA9\": \"x\", \"---c\": 1, \"k\\u0065y\": 2, \"last\" :3}";
    const std::string doc = "[" + record + ",\n" + record + ",\n" + record + "]";
    kiv::jsonreader_keep_keys(reader, true);
    ASSERT_TRUE(both(doc));
    ASSERT_TRUE(outcome(doc, true).rfind("0|", 0) == 0);
    // The third record's keys, where a guess is there for each, changed one
    // byte at a time; and the text cut at every length.
    const size_t third = doc.rfind('{');
    const char replacements[] = {'a', 'b', '"', ':', ' ', '\t', '\n', '\\', '\x01', '\xA0', 'z', '{'};
    for (size_t i = third; i < doc.size(); i++)
        for (char c : replacements) {
            std::string t = doc;
            t[i] = c;
            ASSERT_TRUE(both(t));
        }
    for (size_t n = third; n < doc.size(); n++) ASSERT_TRUE(both(doc.substr(0, n)));
    // Guesses left from the documents above meet other texts.
    ASSERT_TRUE(both("[" + record + ", {\"\": 1, \"a\":2, \"\":3}]"));
    ASSERT_TRUE(both("{\"a\": 1, \"bb\":{\"a\": 1, \"bb\":2, \"ccc\":3}, \"a\": {\"bb\": [ ]}}"));
    // A context's "---" key is never guessed from another context.
    short previous = utils_usecontext(1);
    for (long context : {7L, 8L, 7L}) {
        utils_setcontext(context);
        ASSERT_TRUE(both("[{\"a\": 1, \"---key\": 2, \"b\": 3}, {\"a\": 1, \"---key\": 2, \"b\": 3}]"));
    }
    utils_setcontext(0);
    utils_usecontext(previous);
    kiv::jsonreader_keep_keys(reader, false);
    // A fresh reader guesses in a long text too.
    std::string big = "[";
    for (int i = 0; big.size() < 40000; i++) big += (i ? ",\n" : "") + record;
    big += "]";
    ASSERT_TRUE(both(big));
    std::mt19937 rng(75);
    for (int i = 0; i < 40; i++) {
        std::string t = big;
        size_t at = big.size() / 2 + rng() % (big.size() / 2);
        t[at] = replacements[rng() % sizeof replacements];
        ASSERT_TRUE(both(t)) << at;
    }
    kiv::test::clear_posts();
}

// Keys that share their first and last bytes, differ in one byte anywhere, or
// are longer than the reader's quick comparison, each keep their own value,
// however often they repeat through a document.
TEST_F(JsonReaderTest, KeysThatLookAlikeStayApart) {
    std::vector<std::string> keys;
    for (size_t n = 1; n <= 40; n++) {
        std::string base(n, 'k');
        keys.push_back(base);
        for (size_t at : {size_t(0), n / 2, n - 1}) {
            std::string k = base;
            k[at] = 'x';
            keys.push_back(k);
        }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::string text = "[";
    for (int copy = 0; copy < 3; copy++) {
        text += copy ? ",{" : "{";
        for (size_t i = 0; i < keys.size(); i++)
            text += (i ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(i * 10 + copy);
        text += "}";
    }
    text += "]";
    atomarray *a = array(text);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(atomarray_getsize(a), 3);
    for (long copy = 0; copy < 3; copy++) {
        atom d{};
        atomarray_getindex(a, copy, &d);
        ASSERT_TRUE(atomisdictionary(&d));
        auto *dict = static_cast<dictionary *>(d.value.o);
        EXPECT_EQ(dictionary_getentrycount(dict), long(keys.size()));
        for (size_t i = 0; i < keys.size(); i++) {
            int64_t v = -1;
            EXPECT_EQ(dictionary_getlong(dict, gensym(keys[i].c_str()), &v), 0) << keys[i];
            EXPECT_EQ(v, int64_t(i * 10 + copy)) << keys[i];
        }
    }
}

namespace {

// What a value atom is, as a short text: "sym:NAME", "str:TEXT", or the tag.
std::string kind_of(const atom &a) {
    if (a.tag == atomtype_sym) return std::string("sym:") + a.value.s->name;
    if (a.tag == atomtype_obj && atomisstring(&a)) return std::string("str:") + string_getptr(static_cast<string *>(a.value.o));
    if (a.tag == atomtype_semi) return "semi";
    if (a.tag == atomtype_dollar) return "dollar";
    return "tag:" + std::to_string(a.tag);
}

}  // namespace

TEST_F(JsonReaderTest, SymbolKeysReadTheirStringsAsSymbolsOnlyWhereNamed) {
    static const json_symbol_key keys[] = {{gensym("box"), gensym("id")}, {gensym("patchline"), gensym("source")}};
    const std::string text =
        "{\"box\":{\"id\":\"obj-1\",\"text\":\"+ 0\",\"id2\":\"x\"},"
        "\"patchline\":{\"source\":[\"obj-\\u0031\",0,\";\",\"$1\",[\"inner\"]],\"id\":\"p\"},"
        "\"other\":{\"id\":\"kept\"},\"id\":\"top\",\"list\":[{\"box\":{\"id\":\"nested\"}}]}";
    struct Case {
        const char *path;  // within/key, or within/key/index for an array element
        const char *with;  // with the keys
        const char *without;
    };
    const Case cases[] = {
        {"box/id", "sym:obj-1", "str:obj-1"},
        {"box/text", "str:+ 0", "str:+ 0"},
        {"box/id2", "str:x", "str:x"},
        {"patchline/source/0", "sym:obj-1", "str:obj-1"},  // an escape read as a symbol too
        {"patchline/source/1", "tag:1", "tag:1"},
        {"patchline/source/2", "semi", "semi"},      // a separator stays one
        {"patchline/source/3", "dollar", "dollar"},  // and an argument
        {"patchline/id", "str:p", "str:p"},          // a key named for another container
        {"other/id", "str:kept", "str:kept"},
    };
    for (int on = 0; on < 2; on++) {
        kiv::jsonreader_set_symbol_keys(reader, on ? keys : nullptr, on ? 2 : 0);
        dictionary *d = dict(text);
        ASSERT_NE(d, nullptr);
        for (const Case &c : cases) {
            char within[32] = {}, key[32] = {};
            int index = -1;
            ASSERT_GE(std::sscanf(c.path, "%31[^/]/%31[^/]/%d", within, key, &index), 2);
            void *inner = nullptr;
            ASSERT_EQ(dictionary_getdictionary(d, gensym(within), &inner), 0) << c.path;
            kiv::dictionary_slot *slot = kiv::dictionary_slot_find(static_cast<dictionary *>(inner), gensym(key));
            ASSERT_NE(slot, nullptr) << c.path;
            atom value = kiv::slot_value(*slot);
            if (index >= 0) {
                ASSERT_TRUE(atomisatomarray(&value)) << c.path;
                atomarray_getindex(static_cast<atomarray *>(value.value.o), index, &value);
            }
            EXPECT_EQ(kind_of(value), on ? c.with : c.without) << c.path;
        }
        // An array inside a named array, and a string under the named key at
        // the top level or under a box inside an array, stay strings.
        void *pl = nullptr;
        dictionary_getdictionary(d, gensym("patchline"), &pl);
        atom arr{};
        arr = kiv::slot_value(*kiv::dictionary_slot_find(static_cast<dictionary *>(pl), gensym("source")));
        atom inner{};
        atomarray_getindex(static_cast<atomarray *>(arr.value.o), 4, &inner);
        atom first{};
        atomarray_getindex(static_cast<atomarray *>(inner.value.o), 0, &first);
        EXPECT_EQ(kind_of(first), "str:inner");
        EXPECT_EQ(kind_of(kiv::slot_value(*kiv::dictionary_slot_find(d, gensym("id")))), "str:top");
        atom list = kiv::slot_value(*kiv::dictionary_slot_find(d, gensym("list")));
        atom element{};
        atomarray_getindex(static_cast<atomarray *>(list.value.o), 0, &element);
        void *box = nullptr;
        dictionary_getdictionary(static_cast<dictionary *>(element.value.o), gensym("box"), &box);
        EXPECT_EQ(kind_of(kiv::slot_value(*kiv::dictionary_slot_find(static_cast<dictionary *>(box), gensym("id")))),
                  on ? "sym:nested" : "str:nested");
        // Written back, the text is the same either way.
        dictionary *plain = nullptr;
        if (on) {
            kiv::jsonreader_set_symbol_keys(reader, nullptr, 0);
            plain = dict(text);
        }
        if (plain) {
            atom a{}, b{};
            atom_setobj(&a, d);
            atom_setobj(&b, plain);
            EXPECT_EQ(written(a), written(b));
        }
    }
}

// The element hook sees each object element of the watched arrays (and no
// other value) with where its text lies; an element it takes leaves its array.
TEST_F(JsonReaderTest, TheElementHookSeesTheWatchedArraysObjectsAndMayTakeThem) {
    struct Seen {
        std::string key, text;
        int32_t index;
        bool standalone;
    };
    struct Watch {
        const std::string *text;
        std::vector<Seen> seen;
        bool take_odd;  // take the elements whose text holds "odd"
    };
    static symbol *const keys[] = {gensym("boxes"), gensym("lines")};
    auto hook = [](void *owner, symbol *key, int32_t index, atom *element, int64_t from, int64_t to,
                   bool standalone) {
        auto *w = static_cast<Watch *>(owner);
        std::string text = w->text->substr(size_t(from), size_t(to - from + 1));
        w->seen.push_back({key->name, text, index, standalone});
        if (!w->take_odd || text.find("odd") == std::string::npos) return false;
        object_free(element->value.o);
        return true;
    };
    const std::string text =
        "{\"patcher\":{\"boxes\":[ {\"a\":\"odd\"} ,{\"b\":[{\"c\":1}]},5,{\"d\":\"odd\"}],\"x\":[{\"e\":1}],"
        "\"lines\":[{}],\"sub\":{\"boxes\":[{\"f\":1}]}},\"boxes\":[{\"g\":1}]}";
    for (int shortcuts = 0; shortcuts < 2; shortcuts++) {
        for (int take = 0; take < 2; take++) {
            SCOPED_TRACE(std::to_string(shortcuts) + std::to_string(take));
            kiv::jsonreader_use_shortcuts(shortcuts == 1);
            Watch w{&text, {}, take == 1};
            kiv::jsonreader_set_element_hook(reader, gensym("patcher"), keys, 2, hook, &w);
            dictionary *d = dict(text);
            kiv::jsonreader_set_element_hook(reader, nullptr, nullptr, 0, nullptr, nullptr);
            ASSERT_NE(d, nullptr);
            ASSERT_EQ(w.seen.size(), 4u);
            EXPECT_EQ(w.seen[0].key + " " + w.seen[0].text, "boxes {\"a\":\"odd\"}");
            EXPECT_EQ(w.seen[1].text, "{\"b\":[{\"c\":1}]}");
            EXPECT_EQ(w.seen[2].text, "{\"d\":\"odd\"}");
            EXPECT_EQ(w.seen[3].key + " " + w.seen[3].text, "lines {}");
            EXPECT_EQ(w.seen[2].index, take ? 2 : 3);  // what the array holds before it
            for (const Seen &seen : w.seen) EXPECT_TRUE(seen.standalone);
            void *pv = nullptr, *boxes = nullptr;
            ASSERT_EQ(dictionary_getdictionary(d, gensym("patcher"), &pv), 0);
            ASSERT_EQ(dictionary_getatomarray(static_cast<dictionary *>(pv), gensym("boxes"), &boxes), 0);
            EXPECT_EQ(atomarray_getsize(static_cast<atomarray *>(boxes)), take ? 2 : 4);
        }
    }
    kiv::jsonreader_use_shortcuts(true);
    // In a text long enough that a wide dictionary gets a size hint of its
    // own, an element holding one does not read the same alone.
    std::string big = "{\"patcher\":{\"boxes\":[{\"w\":{";
    for (int i = 0; i < 600; i++) big += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    big += "}},{\"n\":1}],\"pad\":\"" + std::string(300000, 'x') + "\"}}";
    Watch w{&big, {}, false};
    kiv::jsonreader_set_element_hook(reader, gensym("patcher"), keys, 2, hook, &w);
    ASSERT_NE(dict(big), nullptr);
    kiv::jsonreader_set_element_hook(reader, nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(w.seen.size(), 2u);
    EXPECT_FALSE(w.seen[0].standalone);
    EXPECT_TRUE(w.seen[1].standalone);
}

// A reader that keeps its key symbols reads a run of documents as fresh
// readers do: keys met in an earlier document, new keys and look-alike keys
// all land under their own names, and a "---" key follows the context of
// each parse rather than the one it was first read in.
TEST_F(JsonReaderTest, KeptKeysReadARunOfDocumentsAsFreshReadersDo) {
    kiv::jsonreader_keep_keys(reader, true);
    const std::string texts[] = {
        R"({"title": "a", "steps": [{"start": 1}], "kk": 1})",
        R"({"steps": [{"start": 2, "stop": 3}], "title": "b", "kx": 2, "xk": 3})",
        R"({"kk": 4, "title": "c", "metadata": {"title": "d", "kk": 5}})",
    };
    for (const std::string &text : texts) {
        jsonreader *fresh = jsonreader_new();
        ASSERT_NE(fresh, nullptr);
        atom expected{};
        ASSERT_EQ(jsonreader_parse(fresh, text.data(), long(text.size()), &expected), 0);
        object_free(fresh);
        dictionary *d = dict(text);
        ASSERT_NE(d, nullptr) << text;
        atom got{};
        atom_setobj(&got, d);
        EXPECT_EQ(written(got), written(expected)) << text;
        object_free(expected.value.o);
    }

    short previous = utils_usecontext(1);
    for (long context : {7L, 8L}) {
        utils_setcontext(context);
        dictionary *d = dict(R"({"---key": 1})");
        ASSERT_NE(d, nullptr);
        symbol *expected = gensym("---key");
        EXPECT_TRUE(dictionary_hasentry(d, expected)) << expected->name;
    }
    utils_setcontext(0);
    utils_usecontext(previous);

    kiv::jsonreader_keep_keys(reader, false);
    EXPECT_EQ(reader->key_cache, nullptr);
    dictionary *d = dict(R"({"kk": 6})");
    int64_t v = 0;
    EXPECT_EQ(dictionary_getlong(d, gensym("kk"), &v), 0);
    EXPECT_EQ(v, 6);
}

namespace {

atom dict_atom(dictionary *d) {
    atom a{};
    a.tag = atomtype_obj;
    a.value.o = d;
    return a;
}

// What a series of reads through the dictionary interface shows of a read
// dictionary: kinds and texts of the values, whether an object asked for twice
// is the same object, and what typed reads leave behind. Pointers are left out
// so that two parses of one text give the same account.
std::string account(dictionary *d) {
    std::string out;
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &count, &keys) != 0) return "<no keys>";
    for (long i = 0; i < count; i++) {
        symbol *key = keys[i];
        out += std::string(key->name) + ":";
        out += " isstring=" + std::to_string(dictionary_entryisstring(d, key));
        const char *text = nullptr;
        out += " getstring=" + std::to_string(dictionary_getstring(d, key, &text)) + "/" + (text ? text : "(null)");
        // As stored (a text is a string object), asked for twice.
        long n1 = 0, n2 = 0;
        atom *raw1 = nullptr, *raw2 = nullptr;
        dictionary_getatoms_ext(d, key, 0, &n1, &raw1);
        dictionary_getatoms_ext(d, key, 0, &n2, &raw2);
        if (n1 == 1 && n2 == 1) {
            out += " raw=" + kind_of(raw1[0]);
            out += std::string(" rawsame=") + (std::memcmp(&raw1[0].value, &raw2[0].value, sizeof(atom_value)) ? "no" : "yes");
        }
        atom first{}, second{};
        dictionary_getatom(d, key, &first);
        dictionary_getatom(d, key, &second);
        out += " atom=" + kind_of(first);
        out += std::string(" same=") + (std::memcmp(&first.value, &second.value, sizeof first.value) ? "no" : "yes");
        void *object = nullptr;
        if (dictionary_getobject(d, key, &object) == 0)
            out += std::string(" object=") + (first.tag == atomtype_obj && object == first.value.o ? "that" : "other");
        if (first.tag == atomtype_obj && atomisdictionary(&first)) {
            out += " {" + account(static_cast<dictionary *>(first.value.o)) + "}";
        } else if (first.tag == atomtype_obj && atomisatomarray(&first)) {
            long n = 0;
            atom *items = nullptr;
            atomarray_getatoms(static_cast<atomarray *>(first.value.o), &n, &items);
            out += " [";
            for (long k = 0; k < n; k++) out += kind_of(items[k]) + ",";
            out += "]";
        }
        symbol *s = nullptr;
        out += " getsym=" + std::to_string(dictionary_getsym(d, key, &s)) + "/" + (s ? s->name : "(null)");
        atom after{};
        dictionary_getatom(d, key, &after);
        out += " then=" + kind_of(after) + "\n";
    }
    dictionary_freekeys(d, count, keys);
    return out;
}

// The same document read by the state machine alone (every text a string
// object made while reading) and with the shortcuts (texts of entries kept in
// their dictionary until asked for), then observed through fn.
template <typename Fn>
void both_readings(jsonreader *reader, const std::string &text, Fn fn) {
    std::string out[2];
    for (int mode = 0; mode < 2; mode++) {
        kiv::jsonreader_use_shortcuts(mode == 1);
        atom dst{};
        long r = jsonreader_parse(reader, text.data(), long(text.size()), &dst);
        out[mode] = std::to_string(r) + "|";
        if (r == 0 && dst.tag == atomtype_obj) {
            out[mode] += fn(static_cast<dictionary *>(dst.value.o));
        }
    }
    kiv::jsonreader_use_shortcuts(true);
    EXPECT_EQ(out[1], out[0]) << text;
}

const std::string kEntryTextDocuments[] = {
    "{\"a\":\"one\",\"b\":\"\",\"c\":\"caf\xC3\xA9\",\"d\":\"two words\"}",
    // Escaped texts, separators and arguments, a 0xA0 byte, texts in arrays.
    "{\"e\":\"q\\\"uote\",\"f\":\";\",\"g\":\"$1\",\"h\":\"$2x\",\"i\":\"x\xA0y\",\"j\":[\"in\",\"array\",1],\"k\":\",\"}",
    // Repeated keys: a text replaced by a text, by a number, and a number by a text.
    "{\"r\":\"first\",\"s\":1,\"t\":\"kept\",\"r\":\"second\",\"t\":2.5,\"s\":\"third\"}",
    // Nested dictionaries of more entries than a dictionary keeps inside itself.
    "{\"p\":{\"box\":{\"id\":\"obj-1\",\"kivclass\":\"newobj\",\"text\":\"+ 0\",\"numinlets\":2,"
    "\"a1\":\"x\",\"a2\":\"x\",\"a3\":\"x\",\"a4\":\"x\",\"a5\":\"x\",\"a6\":\"x\",\"a7\":\"x\",\"a8\":\"x\","
    "\"a9\":\"x\",\"a10\":\"x\",\"a11\":\"x\",\"a12\":\"x\",\"a13\":\"x\",\"a14\":\"x\",\"a15\":\"x\",\"a16\":\"x\","
    "\"a17\":\"last\"}},\"q\":[{\"n\":\"in a list\"}],\"num\":-0.5e1}",
    // A text as long as a string keeps inside itself, and longer.
    "{\"short\":\"" + std::string(959, 'x') + "\",\"long\":\"" + std::string(960, 'y') + "\",\"longer\":\"" +
        std::string(3000, 'z') + "\"}",
};

}  // namespace

// A text read into a dictionary looks exactly as a string object made while
// reading looks: to raw reads (the same string object every time, owned by
// the dictionary), typed reads (its symbol, which it then stays), walks,
// copies, writing, and when its entries move to another dictionary.
TEST_F(JsonReaderTest, EntryTextsLookAsStringObjectsDo) {
    for (const std::string &text : kEntryTextDocuments) {
        both_readings(reader, text, [](dictionary *d) {
            std::string out = account(d);
            object_free(d);
            return out;
        });
        // Written as read, and written again after every value was asked for.
        both_readings(reader, text, [](dictionary *d) {
            std::string out = written(dict_atom(d)) + "|";
            account(d);
            out += written(dict_atom(d));
            object_free(d);
            return out;
        });
        // A walk sees string objects, and a copy outlives the original.
        both_readings(reader, text, [](dictionary *d) {
            std::string out;
            dictionary_funall(
                d,
                [](dictionary_entry *e, void *arg) {
                    atom v{};
                    dictionary_entry_getvalue(e, &v);
                    *static_cast<std::string *>(arg) += std::string(e->key->name) + "=" + kind_of(v) + ";";
                },
                &out);
            dictionary *clone = dictionary_clone(d);
            object_free(d);
            out += "|" + written(dict_atom(clone)) + "|" + account(clone);
            object_free(clone);
            return out;
        });
        // Entries exchanged with another dictionary, which outlives the read one.
        both_readings(reader, text, [](dictionary *d) {
            dictionary *other = dictionary_new();
            dictionary_appendlong(other, gensym("mine"), 7);
            kiv::dictionary_swap_entries(d, other);
            object_free(d);
            std::string out = written(dict_atom(other)) + "|" + account(other);
            object_free(other);
            return out;
        });
    }
}

// Two threads asking at once for the same text of a read dictionary get the
// same string object (the dictionary makes it once).
TEST_F(JsonReaderTest, AnEntryTextAskedForByTwoThreadsBecomesOneObject) {
    const std::string text = "{\"a\":\"one\",\"b\":\"two\",\"c\":\"three\",\"d\":\"four\"}";
    for (int round = 0; round < 200; round++) {
        dictionary *d = dict(text);
        ASSERT_NE(d, nullptr);
        atom got[2][4]{};
        // asked for as stored: the string objects
        auto ask = [&](int t) {
            const char *keys[] = {"a", "b", "c", "d"};
            for (int k = 0; k < 4; k++) {
                long n = 0;
                atom *v = nullptr;
                if (dictionary_getatoms_ext(d, gensym(keys[(k + t) % 4]), 0, &n, &v) == 0 && n == 1)
                    got[t][(k + t) % 4] = v[0];
            }
        };
        std::thread other(ask, 1);
        ask(0);
        other.join();
        for (int k = 0; k < 4; k++) {
            ASSERT_EQ(got[0][k].tag, atomtype_obj);
            ASSERT_EQ(got[0][k].value.o, got[1][k].value.o) << "round " << round << " key " << k;
        }
    }
}

// Out of memory when a text is first asked for as stored, the value keeps its
// text (as the symbol a typed read would make of it) rather than being lost.
TEST_F(JsonReaderTest, AnEntryTextAskedForWithoutMemoryKeepsItsText) {
    const std::string text = "{\"a\":\"kept text\"}";
    for (bool only : {false, true}) {
        for (uint64_t n = 1; n <= 4; n++) {
            atom dst{};
            ASSERT_EQ(jsonreader_parse(reader, text.data(), long(text.size()), &dst), 0);
            auto *d = static_cast<dictionary *>(dst.value.o);
            if (only)
                kiv::sysmem_fail_only(n);
            else
                kiv::sysmem_fail_from(n);
            long count = 0;
            atom *v = nullptr;
            kiv_err r = dictionary_getatoms_ext(d, gensym("a"), 0, &count, &v);
            std::string seen = r == 0 && count == 1 ? kind_of(v[0]) : "<none>";
            kiv::sysmem_fail_from(0);
            EXPECT_TRUE(seen == "str:kept text" || seen == "sym:kept text" || seen == "<none>")
                << only << " " << n << ": " << seen;
            const char *t = nullptr;
            EXPECT_EQ(dictionary_getstring(d, gensym("a"), &t), 0);
            EXPECT_STREQ(t, "kept text");
            atom after{};
            dictionary_getatom(d, gensym("a"), &after);
            EXPECT_EQ(kind_of(after), "sym:kept text");
            object_free(d);
        }
    }
}

// A text's length is carried from where the reader found its end to the copy
// its dictionary keeps: texts of lengths around every bit of that length,
// beside texts of other lengths, a quote right after the text, and texts in
// a dictionary that keeps its entries in a block of their own, read back
// whole, by both readings.
TEST_F(JsonReaderTest, EntryTextsOfEveryLengthAreReadWhole) {
    const size_t lengths[] = {0, 1, 2, 3, 7, 8, 15, 16, 31, 32, 63, 64, 127, 128, 255, 256, 511, 512, 767, 768, 958, 959};
    for (int entries : {1, 3, 20}) {
        std::string text = "{";
        std::vector<std::string> values;
        for (int k = 0; k < entries; k++)
            for (size_t n : lengths) {
                std::string v;
                for (size_t i = 0; i < n; i++) v += char('a' + (i * 7 + n + size_t(k)) % 26);
                const std::string key = "k" + std::to_string(k) + "_" + std::to_string(n);
                text += (values.empty() ? "" : ",") + std::string("\"") + key + "\":\"" + v + "\"";
                values.push_back(key + "=" + v);
            }
        text += ",\"q\":\"\\\"\"}";
        values.push_back("q=\"");
        for (bool shortcuts : {true, false}) {
            kiv::jsonreader_use_shortcuts(shortcuts);
            atom dst{};
            ASSERT_EQ(jsonreader_parse(reader, text.data(), long(text.size()), &dst), 0);
            auto *d = static_cast<dictionary *>(dst.value.o);
            for (const std::string &kv : values) {
                const size_t eq = kv.find('=');
                const char *t = nullptr;
                ASSERT_EQ(dictionary_getstring(d, gensym(kv.substr(0, eq).c_str()), &t), 0) << kv.substr(0, eq);
                EXPECT_EQ(std::string(t), kv.substr(eq + 1)) << shortcuts << " " << kv.substr(0, eq);
            }
            object_free(d);
        }
        kiv::jsonreader_use_shortcuts(true);
        both_readings(reader, text, [](dictionary *d) {
            std::string out = written(dict_atom(d)) + "|" + account(d);
            object_free(d);
            return out;
        });
    }
}
