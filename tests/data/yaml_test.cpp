// Tests of the YAML hook: without the class "yaml" it fails and calls
// nothing; with the extension library loaded it writes dictionaries as YAML
// files and reads them back, and reads block-style YAML written by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>

#include "data/json.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/kiv.h"
#include "os/os.h"
#include "support/extension.h"
#include "support/atoms.h"
#include "support/tempfolder.h"
#include "support/support.h"

namespace {

using kiv::test::L;
using kiv::test::O;
using kiv::test::S;

// gensym returns the same symbol pointer for equal text, so keys made here can be compared by
// address, as the ordered key check in ReadsBlockYaml does.
symbol *K(const char *name) { return gensym(name); }

// Reports the class table as it stands at the moment of the call. The result is not cached, since
// loading the extension changes the answer from false to true within one process.
bool yaml_class_loaded() { return class_getifloaded(gensym("nobox"), gensym("yaml")) != nullptr; }

// The built extension: the environment variable KIV_YAML_EXTENSION, else the
// path the build gives.
#ifndef KIV_YAML_EXTENSION
#define KIV_YAML_EXTENSION ""
#endif

// Loads the extension library once and enters it, as the loader does.
bool load_extension() {
    // The lambda runs on the first call and its result is kept for the whole process, a failure
    // included. After a failed load the later tests get false at once and skip instead of trying
    // again.
    static const bool loaded = [] {
        std::string error;
        const bool ok =
            kiv::test::enter_extension(kiv::test::extension_path("KIV_YAML_EXTENSION", KIV_YAML_EXTENSION), &error);
        // An error text marks the test that first called this as failed. A false result without
        // any text adds no failure, so that test is just skipped.
        if (!error.empty()) ADD_FAILURE() << error;
        return ok;
    }();
    // Entering the library is not enough: the class must also be registered, and that is looked up
    // anew on each call.
    return loaded && yaml_class_loaded();
}

// Both a failed lookup and a null pointer give "<absent>", so a missing key shows up as a readable
// mismatch and std::string is never built from null.
std::string text_of(dictionary *d, const char *key) {
    const char *t = nullptr;
    return dictionary_getstring(d, K(key), &t) == 0 && t ? t : "<absent>";
}

class YamlTest : public ::testing::Test {
protected:
    // Posts left from earlier work are dropped first, because the tests count posts exactly: one
    // for a refused text, none after a good round trip.
    void SetUp() override {
        kiv::json_classinit();
        kiv::test::clear_posts();
    }
    void TearDown() override { kiv::test::clear_posts(); }

    // Writes text to a file and reads it through the hook.
    long read(const std::string &text, dictionary **out) {
        // The same name is overwritten on each call, so a test can read many texts in turn without
        // cleaning up between them.
        paths.write(paths.default_path(), "in.yaml", text);
        *out = nullptr;
        // The destination was set to null just before, so a pointer from an earlier read cannot
        // pass for a result of this one. After a successful read the caller owns the dictionary
        // and releases it with object_free.
        return yamlhook_read("in.yaml", paths.default_path(), out);
    }

    // The test framework builds a new fixture object for each test, so files written by one test
    // go through a folder object that no other test shares.
    kiv::test::TempFolder paths;
};

// Must run before any test that calls load_extension, since nothing here unloads the class again.
// By default tests run in the order they are defined, which puts this one first; in another order
// it skips itself.
TEST_F(YamlTest, WithoutTheClassTheHookFails) {
    if (yaml_class_loaded()) GTEST_SKIP() << "the yaml class was loaded by an earlier test";
    EXPECT_EQ(yamlhook_init(), -1);
    dictionary *d = nullptr;
    paths.write(paths.default_path(), "a.yaml", "a: 1\n");
    // The file was written just above and is valid YAML, so the failure comes from the absent
    // class and not from a missing or bad file.
    EXPECT_EQ(yamlhook_read("a.yaml", paths.default_path(), &d), -1);
    EXPECT_EQ(d, nullptr);
    dictionary *src = dictionary_new();
    EXPECT_EQ(yamlhook_write(src, "b.yaml", paths.default_path()), -1);
    // A refused write must fail before it creates its target, so that no empty or partial file is
    // left behind.
    EXPECT_FALSE(paths.exists(paths.default_path(), "b.yaml"));
    object_free(src);
}

TEST_F(YamlTest, WritesAndReadsBackADictionary) {
    if (!load_extension()) GTEST_SKIP() << "the yaml extension library is not built (KIV_YAML_EXTENSION)";
    // An assertion that ends the test, because a hook that did not find the class would make each
    // later check fail for the same reason.
    ASSERT_EQ(yamlhook_init(), 0);

    dictionary *d = dictionary_new();
    dictionary_appendlong(d, K("count"), 42);
    dictionary_appendfloat(d, K("ratio"), 0.25);
    // Each part could break a careless writer: a tab, a double quote, ": " which separates key and
    // value, " #" which begins a comment, the control byte 0x7F, and the two bytes C3 A9 that form
    // one UTF-8 character.
    dictionary_appendstring(d, K("title"), "tab\tquote\" colon: hash # del\x7f \xC3\xA9");
    atom nothing{};
    nothing.tag = atomtype_nothing;
    dictionary_appendatom(d, K("none"), &nothing);
    dictionary *inner = dictionary_new();
    dictionary_appendsym(inner, K("name"), gensym("inner"));
    // The outer dictionary takes over the inner one here, which is why the end of the test frees d
    // and not inner.
    dictionary_appenddictionary(d, K("inner"), inner);
    // A list of mixed types: an integer, a symbol and an empty dictionary. The dictionary goes
    // over to d together with the list and is not freed on its own.
    atom list[] = {L(1), S("two"), O(dictionary_new())};
    dictionary_appendatoms(d, K("list"), 3, list);

    ASSERT_EQ(yamlhook_write(d, "out.yaml", paths.default_path()), 0);
    std::string file = paths.read(paths.default_path(), "out.yaml");
    // The title holds a real tab and a real 0x7F byte, so finding neither in the file shows that
    // they were written as escapes.
    EXPECT_EQ(file.find('\t'), std::string::npos);
    EXPECT_EQ(file.find('\r'), std::string::npos);
    EXPECT_EQ(file.find('\x7f'), std::string::npos);
    // rfind with start position 0 can match at the very beginning and nowhere else, which makes
    // this a prefix test: the output is a mapping in braces, not block style.
    EXPECT_EQ(file.rfind("{\n", 0), 0u);

    dictionary *back = nullptr;
    ASSERT_EQ(yamlhook_read("out.yaml", paths.default_path(), &back), 0);
    ASSERT_NE(back, nullptr);
    // Starts at a value other than the expected one, so a lookup that stores nothing is caught by
    // the comparison with 42.
    int64_t count = 0;
    dictionary_getlong(back, K("count"), &count);
    EXPECT_EQ(count, 42);
    double ratio = 0;
    dictionary_getfloat(back, K("ratio"), &ratio);
    // 0.25 is a power of two and has an exact binary form, so plain equality is right here and no
    // tolerance is needed.
    EXPECT_EQ(ratio, 0.25);
    EXPECT_EQ(text_of(back, "title"), "tab\tquote\" colon: hash # del\x7f \xC3\xA9");
    atom a{};
    dictionary_getatom(back, K("none"), &a);
    EXPECT_EQ(a.tag, atomtype_nothing);
    void *nested = nullptr;
    ASSERT_EQ(dictionary_getdictionary(back, K("inner"), &nested), 0);
    // The nested dictionary still belongs to back. It is read before back is freed and must not be
    // freed separately.
    EXPECT_EQ(text_of(static_cast<dictionary *>(nested), "name"), "inner");
    long n = 0;
    atom *items = nullptr;
    ASSERT_EQ(dictionary_getatoms(back, K("list"), &n, &items), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(items[0].value.l, 1);
    EXPECT_TRUE(atomisdictionary(&items[2]));
    object_free(back);
    object_free(d);
    // A write and a read that both succeed must be silent, so even a warning would fail the test.
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// What the reader accepts is written so that it reads back the same: a byte
// 0xA0 outside a UTF-8 character (which JSON-style text would take for a
// blank) and bytes that are not UTF-8.
TEST_F(YamlTest, WhatIsReadIsWrittenSoThatItReadsBack) {
    if (!load_extension()) GTEST_SKIP() << "the yaml extension library is not built (KIV_YAML_EXTENSION)";
    dictionary *d = nullptr;
    // The bytes at stake: a value ending in a lone A0, a value ending in a lone E9 (not valid
    // UTF-8), a proper two-byte UTF-8 character, and a key that begins with A0. A reader that
    // trimmed A0 as a blank would turn the first value into "b" and the last key into "k".
    ASSERT_EQ(read("a: b\xA0\nc: caf\xE9\nd: caf\xC3\xA9\n\xA0k: 1\n", &d), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(text_of(d, "a"), "b\xA0");
    ASSERT_EQ(yamlhook_write(d, "again.yaml", paths.default_path()), 0);
    object_free(d);
    dictionary *back = nullptr;
    // The streamed message is evaluated when the assertion fails and not otherwise, so front() is
    // not called on the empty list that a good read leaves.
    ASSERT_EQ(yamlhook_read("again.yaml", paths.default_path(), &back), 0) << kiv::test::drain_posts().front().text;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(text_of(back, "a"), "b\xA0");
    EXPECT_EQ(text_of(back, "c"), "caf\xE9");
    EXPECT_EQ(text_of(back, "d"), "caf\xC3\xA9");
    // The key is looked up with its leading A0 byte, so losing that byte in either direction would
    // make the entry disappear.
    EXPECT_EQ(dictionary_hasentry(back, K("\xA0k")), 1);
    object_free(back);
}

TEST_F(YamlTest, ReadsBlockYaml) {
    if (!load_extension()) GTEST_SKIP() << "the yaml extension library is not built (KIV_YAML_EXTENSION)";
    dictionary *d = nullptr;
    // One document covers the accepted subset: a CRLF line end, a directive before "---", plain
    // and quoted scalars, nested mappings, sequences at and below the key's indentation, and flow
    // collections. The line after "..." lies outside the document and must not become an entry.
    ASSERT_EQ(read("# settings\r\n"
                   "%YAML 1.2\n"
                   "---\n"
                   "name: kiv\n"
                   "version: 8\n"
                   "big: 99999999999999999999\n"
                   "hex: 0x1F\n"
                   "ratio: -0.5e1\n"
                   "enabled: True\n"
                   "off: false\n"
                   "nothing: ~\n"
                   "empty:\n"
                   "quoted: \"a: \\\"b\\\"\\tc \\u00e9 \\ud83d\\ude00\"  # comment\n"
                   "single: 'it''s # not a comment'\n"
                   "path: /usr/local  # a comment\n"
                   "\"spaced key\": 1\n"
                   "window:\n"
                   "  width: 640\n"
                   "  title: main\n"
                   "  deeper:\n"
                   "    x: 1\n"
                   "list:\n"
                   "- one\n"
                   "- 2\n"
                   "- 3.5\n"
                   "indented:\n"
                   "  - a\n"
                   "  - 'b'\n"
                   "inline: [1, 2, \"x\"]\n"
                   "flow: {\"k\" : \"v\"}\n"
                   "last: .inf\n"
                   "...\n"
                   "ignored: after the end\n",
                   &d),
              0)
        << kiv::test::drain_posts().front().text;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(text_of(d, "name"), "kiv");
    atom a{};
    // A row names the expected type and fills the field that belongs to it; the other number stays
    // 0 and is not compared. For example, big is 20 nines, beyond the 64-bit range of about
    // 9.2e18, so it becomes a float, and the nearest double is 1e20. 0x1F is 1 * 16 + 15 = 31, and
    // -0.5e1 is -5.
    struct Typed {
        const char *key;
        int tag;
        int64_t l;
        double f;
    } const typed[] = {
        {"version", atomtype_long, 8, 0}, {"big", atomtype_float, 0, 1e20}, {"hex", atomtype_long, 31, 0},
        {"ratio", atomtype_float, 0, -5.0}, {"enabled", atomtype_long, 1, 0}, {"off", atomtype_long, 0, 0},
        {"nothing", atomtype_nothing, 0, 0}, {"empty", atomtype_nothing, 0, 0}, {"spaced key", atomtype_long, 1, 0},
        {"last", atomtype_float, 0, INFINITY},
    };
    for (const Typed &t : typed) {
        SCOPED_TRACE(t.key);
        // Stops on a missing key, because the atom is shared by all rows and would otherwise still
        // hold the value of the row before.
        ASSERT_EQ(dictionary_getatom(d, K(t.key), &a), 0);
        EXPECT_EQ(a.tag, t.tag);
        if (t.tag == atomtype_long) {
            EXPECT_EQ(a.value.l, t.l);
        }
        if (t.tag == atomtype_float) {
            EXPECT_EQ(a.value.f, t.f);
        }
    }
    EXPECT_EQ(text_of(d, "quoted"), "a: \"b\"\tc \xC3\xA9 \xF0\x9F\x98\x80");
    // In single quotes a doubled quote stands for one quote, and " #" is ordinary text.
    EXPECT_EQ(text_of(d, "single"), "it's # not a comment");
    // Outside quotes " #" ends the value, and the two blanks before it are dropped as well.
    EXPECT_EQ(text_of(d, "path"), "/usr/local");
    EXPECT_EQ(dictionary_hasentry(d, K("ignored")), 0);

    void *window = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, K("window"), &window), 0);
    auto *w = static_cast<dictionary *>(window);
    int64_t width = 0;
    dictionary_getlong(w, K("width"), &width);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(text_of(w, "title"), "main");
    EXPECT_EQ(dictionary_entryisdictionary(w, K("deeper")), 1);

    long n = 0;
    atom *items = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, K("list"), &n, &items), 0);
    ASSERT_EQ(n, 3);
    // An unquoted word in a sequence arrives as a symbol, while 2 and 3.5 beside it become
    // numbers.
    EXPECT_EQ(items[0].tag, atomtype_sym);
    EXPECT_STREQ(items[0].value.s->name, "one");
    EXPECT_EQ(items[1].value.l, 2);
    EXPECT_EQ(items[2].value.f, 3.5);
    // The sequence may be indented below its key or start in the same column as the key, as "list"
    // does; both forms give a plain array.
    ASSERT_EQ(dictionary_getatoms(d, K("indented"), &n, &items), 0);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(dictionary_getatoms(d, K("inline"), &n, &items), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(dictionary_entryisdictionary(d, K("flow")), 1);

    long count = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &count, &keys);
    ASSERT_GE(count, 1);
    // Order follows the document, and the comment, the directive and the "---" line before "name"
    // add no keys. Comparing pointers works because equal symbols are the same object.
    EXPECT_EQ(keys[0], K("name"));
    // The key array is a separate allocation with its own release call, made while the dictionary
    // still exists.
    dictionary_freekeys(d, count, keys);
    object_free(d);
}

TEST_F(YamlTest, UnreadableYamlFailsWithItsLine) {
    if (!load_extension()) GTEST_SKIP() << "the yaml extension library is not built (KIV_YAML_EXTENSION)";
    // Each text must be refused with exactly one post, whose ending is given here. The beginning
    // of the post is left out, so the cases do not depend on it.
    struct Case {
        const char *text;
        const char *message;  // the end of the posted error
    } const cases[] = {
        {"a: 1\n\tb: 2\n", "line 2: tabs are not allowed for indentation"},
        {"a: |\n  text\n", "line 1: block scalars are not supported"},
        {"a: 1\n  b: 2\n", "line 2: unexpected indentation"},
        {"a: \"open\n", "line 1: quoted text not closed on its line"},
        {"a: &anchor 1\n", "line 1: anchors, aliases and tags are not supported"},
        {"just text\n", "line 1: a 'key: value' line was expected"},
        {"- a\n- b\n", "line 1: a sequence item where a key was expected"},
        {"list:\n- a: 1\n", "line 2: mappings inside sequences are not supported"},
        {"[1, 2]\n", "line 1: the document is not a mapping"},
        {"{\"a\" : 1,}\n", "line 1: key expected, possible extra comma or missing '}': line=1, char=11, text='...{\"a\" : 1,}'"},
        // YAML outside the subset is refused, never read into other values.
        {"&a: key: &a value\n", "line 1: anchors, aliases and tags are not supported"},
        {"ok: 1\nlist:\n  - - - []\n", "line 3: sequences inside sequences are not supported"},
        {"? []: x\n", "line 1: complex keys are not supported"},
        {"a: b: c: d\n", "line 1: a mapping inside a value is not supported"},
        {"a # note: 1\n", "line 1: a 'key: value' line was expected"},
        {"x: 1\n*ref : 2\n", "line 2: anchors, aliases and tags are not supported"},
        {"b: 2\n[a]: 1\n", "line 2: flow collections as keys are not supported"},
        // Invalid streams of the YAML test suite (9KBC, SU5Z) and streams of
        // directives with no document, or with malformed or repeated ones.
        {"--- key1: value1\n    key2: value2\n", "line 1: a mapping cannot begin on the '---' line"},
        {"--- plain text\n", "line 1: the document is not a mapping"},
        {"key: \"value\"# invalid comment\n", "line 1: a comment needs a space before '#'"},
        {"%YAML 1.2\n", "line 1: a directive without a document ('---')"},
        {"# note\n%YAML 1.2\n...\n", "line 2: a directive without a document ('---')"},
        {"%TAG ! tag:example.com,2000:\n", "line 1: a directive without a document ('---')"},
        {"%YAML 1.2\n%YAML 1.2\n---\na: 1\n", "line 2: a second %YAML directive"},
        {"%YAML 1.1#...\n---\na: 1\n", "line 1: a %YAML directive needs a version and nothing after it"},
        {"%YAML 1.2 foo\n---\na: 1\n", "line 1: a %YAML directive needs a version and nothing after it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        dictionary *d = nullptr;
        EXPECT_EQ(read(c.text, &d), -1);
        EXPECT_EQ(d, nullptr);
        auto posts = kiv::test::drain_posts();
        ASSERT_EQ(posts.size(), 1u);
        const std::string &text = posts[0].text;
        std::string want = c.message;
        // The length is compared first; without that, a post shorter than the expected ending
        // would make the subtraction wrap around and compare would throw.
        EXPECT_TRUE(text.size() >= want.size() && text.compare(text.size() - want.size(), want.size(), want) == 0)
            << text;
    }

    // Indentation deeper than the nesting limit fails cleanly (no unbounded
    // recursion on a hostile file).
    {
        std::string deep;
        for (int i = 0; i < 2000; i++) deep += std::string(size_t(i), ' ') + "k:\n";
        dictionary *d = nullptr;
        EXPECT_EQ(read(deep, &d), -1);
        EXPECT_EQ(d, nullptr);
        auto posts = kiv::test::drain_posts();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_NE(posts[0].text.find("line 513: nesting deeper than 512 levels"), std::string::npos) << posts[0].text;
    }

    // The limit counts block and flow levels together.
    {
        // Builds levels - 1 nested "k:" lines and puts last one level below them, so last stands
        // on line number levels. block(3, "v: 1") gives "k:", " k:" and "  v: 1".
        auto block = [](int levels, const std::string &last) {
            std::string text;
            for (int i = 0; i < levels - 1; i++) text += std::string(size_t(i), ' ') + "k:\n";
            return text + std::string(size_t(levels - 1), ' ') + last + "\n";
        };
        // Nested empty sequences, one level per bracket pair: flow(3) is "[[[]]]".
        auto flow = [](int levels) { return std::string(size_t(levels), '[') + std::string(size_t(levels), ']'); };
        const int half = 256;
        struct Deep {
            std::string text;
            bool fits;
            int line;  // of the error
        } const deep[] = {
            {block(half, "v: " + flow(JSONREADER_MAXDEPTH - half)), true, 0},
            {block(half, "v: " + flow(JSONREADER_MAXDEPTH - half + 1)), false, half},
            {block(half, "v: {\"a\" : " + flow(JSONREADER_MAXDEPTH - half) + "}"), false, half},
            // A block sequence is a level of its own.
            {block(half, "v:") + std::string(size_t(half), ' ') + "- " + flow(JSONREADER_MAXDEPTH - half - 1), true, 0},
            {block(half, "v:") + std::string(size_t(half), ' ') + "- " + flow(JSONREADER_MAXDEPTH - half), false,
             half + 1},
            // Brackets inside strings are text.
            {block(half, "v: [\"" + flow(JSONREADER_MAXDEPTH) + "\\\"[[\"]"), true, 0},
        };
        for (size_t i = 0; i < std::size(deep); i++) {
            // The index is traced instead of the text, which is hundreds of lines long in these
            // cases.
            SCOPED_TRACE(i);
            dictionary *d = nullptr;
            EXPECT_EQ(read(deep[i].text, &d), deep[i].fits ? 0 : -1);
            // A dictionary is handed over exactly when the read succeeds; after a failure the
            // pointer stays null and there is nothing to free.
            EXPECT_EQ(d != nullptr, deep[i].fits);
            if (d) object_free(d);
            auto posts = kiv::test::drain_posts();
            if (!deep[i].fits) {
                ASSERT_EQ(posts.size(), 1u);
                EXPECT_NE(posts[0].text.find("line " + std::to_string(deep[i].line) + ": nesting deeper than 512 levels"),
                          std::string::npos)
                    << posts[0].text;
            }
        }
    }

    // A missing file and a null destination.
    dictionary *d = nullptr;
    EXPECT_EQ(yamlhook_read("missing.yaml", paths.default_path(), &d), -1);
    EXPECT_EQ(yamlhook_read("missing.yaml", paths.default_path(), nullptr), -1);
    EXPECT_EQ(yamlhook_write(nullptr, "x.yaml", paths.default_path()), -1);
    // These failures may post, but how often is not part of the check, so the posts are thrown
    // away unseen.
    kiv::test::clear_posts();

    // An empty file is an empty dictionary.
    ASSERT_EQ(read("# nothing here\n", &d), 0);
    // A text with nothing but a comment is a success: the caller gets a real dictionary with no
    // entries and has to free it like any other.
    EXPECT_EQ(dictionary_getentrycount(d), 0);
    object_free(d);
}

}  // namespace
