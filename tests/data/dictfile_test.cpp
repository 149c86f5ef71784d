// Dictionary files: a written dictionary reads back with its values, files
// that hold no dictionary or no JSON, missing files, and a write that fails
// part way leaving the old file as it was.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "data/data_internal.h"
#include "data/dictionary.h"
#include "data/json.h"
#include "kernel/liveset.h"
#include "kernel/sysmem_internal.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/dicthelpers.h"
#include "kiv/kiv.h"
#include "os/os.h"
#include "support/atoms.h"
#include "support/tempfolder.h"
#include "support/support.h"
#include "support/allocfail.h"

using namespace kiv;
using kiv::test::F;
using kiv::test::L;
using kiv::test::S;

namespace {

// The key is interned, so the same text gives the same symbol and results can be compared by
// pointer.
symbol *K(const char *s) { return gensym(s); }

class DictFileTest : public ::testing::Test {
protected:
    // The classes are registered before a test makes its first dictionary or reader. Posts left by
    // earlier tests are dropped so that a test counts its own.
    void SetUp() override {
        kiv::dictionary_initclass();
        kiv::json_classinit();
        kiv::test::clear_posts();
    }
    // Each test runs in a new fixture object and so gets its own folder, which lets the tests
    // check the whole folder listing.
    kiv::test::TempFolder paths;
};

TEST_F(DictFileTest, AWrittenDictionaryReadsBack) {
    dictionary *d = dictionary_new();
    dictionary_appendlong(d, K("n"), -12);
    dictionary_appendfloat(d, K("f"), 0.5);
    dictionary_appendsym(d, K("s"), K("a b"));
    dictionary_appendstring(d, K("text"), "line\twith \"quotes\"");
    dictionary *inner = dictionary_new();
    dictionary_appendlong(inner, K("deep"), 1);
    // The inner dictionary goes with d from here on, so freeing d is enough.
    dictionary_appenddictionary(d, K("inner"), inner);
    atom list[] = {L(1), F(2.5), S("x")};
    dictionary_appendatoms(d, K("list"), 3, list);
    short dir = paths.default_path();
    ASSERT_EQ(dictionary_write(d, "data.json", dir), KIV_ERR_NONE);
    // The source is freed before the read, so what comes back can have come from the file alone.
    object_free(d);

    EXPECT_EQ(paths.list(dir), (std::vector<std::string>{"data.json"}));  // no temporary file left
    std::string text = paths.read(dir, "data.json");
    // The text opens with a brace and a CR LF line end, on whatever platform it was written.
    EXPECT_EQ(text.substr(0, 3), "{\r\n");

    dictionary *back = nullptr;
    ASSERT_EQ(dictionary_read("data.json", dir, &back), KIV_ERR_NONE);
    ASSERT_NE(back, nullptr);
    long count = 0;
    symbol **keys = nullptr;
    // The ordered form gives the keys as they were appended, so this also checks that the file
    // keeps the order. The names are copied out because the key array is released before the
    // comparison.
    dictionary_getkeys_ordered(back, &count, &keys);
    std::vector<std::string> names;
    for (long i = 0; i < count; i++) names.push_back(keys[i]->name);
    dictionary_freekeys(back, count, keys);
    EXPECT_EQ(names, (std::vector<std::string>{"n", "f", "s", "text", "inner", "list"}));

    int64_t n = 0;
    double f = 0;
    EXPECT_EQ(dictionary_getlong(back, K("n"), &n), KIV_ERR_NONE);
    EXPECT_EQ(n, -12);
    EXPECT_EQ(dictionary_getfloat(back, K("f"), &f), KIV_ERR_NONE);
    EXPECT_EQ(f, 0.5);
    EXPECT_EQ(dictionary_entryisstring(back, K("s")), 1);  // texts come back as strings
    symbol *s = nullptr;
    EXPECT_EQ(dictionary_getsym(back, K("s"), &s), KIV_ERR_NONE);
    EXPECT_EQ(s, K("a b"));
    // The text is borrowed from the dictionary: it is not freed here, and it is compared while the
    // dictionary is still alive.
    const char *t = nullptr;
    EXPECT_EQ(dictionary_getstring(back, K("text"), &t), KIV_ERR_NONE);
    EXPECT_STREQ(t, "line\twith \"quotes\"");
    void *nested = nullptr;
    ASSERT_EQ(dictionary_getdictionary(back, K("inner"), &nested), KIV_ERR_NONE);
    EXPECT_EQ(dictionary_getlong(static_cast<dictionary *>(nested), K("deep"), &n), KIV_ERR_NONE);
    EXPECT_EQ(n, 1);
    long argc = 0;
    atom *argv = nullptr;
    ASSERT_EQ(dictionary_getatoms(back, K("list"), &argc, &argv), KIV_ERR_NONE);
    ASSERT_EQ(argc, 3);
    // The rendering tells the types apart: a long is bare, a float has an "f" in front and a
    // symbol stands in brackets. An integer that came back as a float would show as "f1".
    EXPECT_EQ(kiv::test::show(argv[0]), "1");
    EXPECT_EQ(kiv::test::show(argv[1]), "f2.5");
    EXPECT_EQ(kiv::test::show(argv[2]), "[x]");
    object_free(back);
}

TEST_F(DictFileTest, FilesThatHoldNoDictionary) {
    short dir = paths.default_path();
    // A read has three outcomes: a dictionary, no error but no dictionary, and an error. A caller
    // has to test the pointer as well as the result, since an array or an empty file gives
    // KIV_ERR_NONE with null.
    struct Case {
        const char *name;
        const char *content;
        kiv_err expected;
    } cases[] = {
        {"array.json", "[ 1, 2 ]", KIV_ERR_NONE},  // parsed, but not a dictionary
        {"empty.json", "", KIV_ERR_NONE},
        {"blank.json", "  \r\n", KIV_ERR_NONE},
        {"bad.json", "{ \"a\" 1 }", KIV_ERR_GENERIC},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(paths.write(dir, c.name, c.content));
        // The pointer starts as a non-null address that is no dictionary, so the null check below
        // passes only if the read stored null itself, on success as well as on failure.
        dictionary *d = reinterpret_cast<dictionary *>(&paths);
        EXPECT_EQ(dictionary_read(c.name, dir, &d), c.expected) << c.name;
        EXPECT_EQ(d, nullptr) << c.name;
    }
    dictionary *d = nullptr;
    // For a missing file the test asks for some error and does not fix which one.
    EXPECT_NE(dictionary_read("missing.json", dir, &d), KIV_ERR_NONE);
    EXPECT_EQ(d, nullptr);
    // The place for the result may be null, and the parse error is still reported.
    EXPECT_EQ(dictionary_read("bad.json", dir, nullptr), KIV_ERR_GENERIC);
}

// Texts are read as text files: a byte-order mark is dropped and UTF-16 is
// converted to UTF-8 before parsing.
TEST_F(DictFileTest, EncodingsAreConvertedBeforeParsing) {
    short dir = paths.default_path();
    // Makes little-endian UTF-16 from ASCII text: the mark FF FE, then each character followed by
    // a zero byte, so "a" becomes 61 00.
    auto utf16le = [](const std::string &ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) {
            out += c;
            out += '\0';
        }
        return out;
    };
    // All three files hold the same text in different encodings. The UTF-16 one is joined from two
    // converted halves around E9 00, the letter outside ASCII. Its length 2 is given because a
    // zero byte would end a plain literal, and substr(2) drops the second half's mark, which
    // belongs at the start of the file alone.
    struct Case {
        const char *name;
        std::string content;
    } cases[] = {
        {"plain.json", "{ \"a\" : \"caf\xC3\xA9\" }"},
        {"bom.json", "\xEF\xBB\xBF{ \"a\" : \"caf\xC3\xA9\" }"},
        {"utf16.json", utf16le("{ \"a\" : \"caf") + std::string("\xE9\0", 2) + utf16le("\" }").substr(2)},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(paths.write(dir, c.name, c.content));
        dictionary *d = nullptr;
        ASSERT_EQ(dictionary_read(c.name, dir, &d), KIV_ERR_NONE) << c.name;
        ASSERT_NE(d, nullptr) << c.name;
        const char *text = nullptr;
        EXPECT_EQ(dictionary_getstring(d, K("a"), &text), KIV_ERR_NONE) << c.name;
        EXPECT_STREQ(text, "caf\xC3\xA9") << c.name;
        object_free(d);
    }
}

// Every string comes back byte for byte: UTF-8, bytes that are not UTF-8, and
// a byte 0xA0 outside a UTF-8 character (which a reader takes for a blank
// unless it is escaped), in values and in keys.
TEST_F(DictFileTest, StringsComeBackByteForByte) {
    // In order: a UTF-8 letter, a lone E9, a stray A0 after a letter and by itself, a UTF-8
    // no-break space followed by a stray A0, and a three-byte character whose last byte happens to
    // be A0. The last one shows that A0 has to be judged within its character.
    const std::string texts[] = {"caf\xC3\xA9", "caf\xE9", "b\xA0", "\xA0", "\xC2\xA0\xA0x", "\xE2\x80\xA0"};
    dictionary *d = dictionary_new();
    for (size_t i = 0; i < std::size(texts); i++) {
        // Each text is stored twice: as the value under "s0" to "s5", and as part of a key whose
        // value is the index, so both positions are covered.
        dictionary_appendstring(d, K(("s" + std::to_string(i)).c_str()), texts[i].c_str());
        dictionary_appendlong(d, K(("key" + texts[i]).c_str()), long(i));
    }
    short dir = paths.default_path();
    ASSERT_EQ(dictionary_write(d, "bytes.json", dir), KIV_ERR_NONE);
    object_free(d);

    dictionary *back = nullptr;
    ASSERT_EQ(dictionary_read("bytes.json", dir, &back), KIV_ERR_NONE);
    ASSERT_NE(back, nullptr);
    for (size_t i = 0; i < std::size(texts); i++) {
        SCOPED_TRACE(i);
        const char *t = nullptr;
        EXPECT_EQ(dictionary_getstring(back, K(("s" + std::to_string(i)).c_str()), &t), KIV_ERR_NONE);
        EXPECT_EQ(std::string(t ? t : "<none>"), texts[i]);
        // Starting at -1 keeps a failed read from passing for index 0.
        int64_t n = -1;
        EXPECT_EQ(dictionary_getlong(back, K(("key" + texts[i]).c_str()), &n), KIV_ERR_NONE);
        EXPECT_EQ(n, int64_t(i));
    }
    // Six texts stored twice make 12 entries. A different count would mean that two keys had
    // merged or that one had been split or added.
    EXPECT_EQ(dictionary_getentrycount(back), long(2 * std::size(texts)));
    object_free(back);
}

// A dictionary nested deeper than a reader accepts is not saved: the write
// fails, says why, and the old file stays; one level less is saved whole.
TEST_F(DictFileTest, TooDeepADictionaryIsNotSaved) {
    short dir = paths.default_path();
    // Builds a chain of dictionaries, each inside the one before, and returns the outermost. The
    // argument counts dictionaries: 1 gives just the top with the leaf in it, 3 gives the top and
    // two more with the leaf in the innermost. Freeing the top frees the chain.
    auto nested = [](int levels) {
        dictionary *top = dictionary_new();
        dictionary *d = top;
        for (int i = 1; i < levels; i++) {
            dictionary *inner = dictionary_new();
            dictionary_appenddictionary(d, K("in"), inner);
            d = inner;
        }
        dictionary_appendlong(d, K("leaf"), 7);
        return top;
    };
    ASSERT_TRUE(paths.write(dir, "deep.json", "old"));
    // One dictionary more than the limit, which is the smallest case that has to be refused.
    dictionary *deep = nested(JSONREADER_MAXDEPTH + 1);
    kiv::test::clear_posts();
    EXPECT_NE(dictionary_write(deep, "deep.json", dir), KIV_ERR_NONE);
    // The refusal has to come before the target is touched. The listing also shows that no
    // temporary file stays behind.
    EXPECT_EQ(paths.read(dir, "deep.json"), "old");
    EXPECT_EQ(paths.list(dir), (std::vector<std::string>{"deep.json"}));
    std::vector<kiv::test::Post> posts = kiv::test::drain_posts();
    EXPECT_TRUE(kiv::test::has_post(posts, "deep.json not written: nesting deeper than 512 levels", POSTKIND_ERROR));
    // Nothing was written, as null or otherwise: the one post says so.
    EXPECT_EQ(posts.size(), 1u);
    object_free(deep);

    dictionary *deepest = nested(JSONREADER_MAXDEPTH);
    ASSERT_EQ(dictionary_write(deepest, "deep.json", dir), KIV_ERR_NONE);
    object_free(deepest);
    dictionary *back = nullptr;
    ASSERT_EQ(dictionary_read("deep.json", dir, &back), KIV_ERR_NONE);
    ASSERT_NE(back, nullptr);
    dictionary *d = back;
    // Makes one step fewer than there are levels, as the builder above does, and so ends at the
    // dictionary that holds the leaf. The lookup is an ASSERT because its result is used in the
    // next step.
    for (int i = 1; i < JSONREADER_MAXDEPTH; i++) {
        void *inner = nullptr;
        ASSERT_EQ(dictionary_getdictionary(d, K("in"), &inner), KIV_ERR_NONE) << i;
        d = static_cast<dictionary *>(inner);
    }
    int64_t leaf = 0;
    EXPECT_EQ(dictionary_getlong(d, K("leaf"), &leaf), KIV_ERR_NONE);
    EXPECT_EQ(leaf, 7);
    object_free(back);
}

// The text the writer gives for a dictionary: equal texts, equal dictionaries.
std::string written(dictionary *d) {
    jsonwriter *w = jsonwriter_new();
    jsonwriter_writedictionary(w, d);
    sysmem_handle *h = nullptr;
    jsonwriter_getoutput(w, &h);
    // The text is copied before the writer is freed. With no output the result is an empty string,
    // which a caller can tell from a dictionary, as that has at least its braces.
    std::string text = h && h->data ? h->data : "";
    object_free(w);
    return text;
}

// Out of memory at any allocation (the n-th kernel block allocation of this
// thread and every later one fail), a read answers an error and gives no
// dictionary, or answers 0 with the whole dictionary; nothing is left allocated.
TEST_F(DictFileTest, OutOfMemoryAReadIsWholeOrFails) {
    short dir = paths.default_path();
    std::string text = "{\r\n\t\"name\" : \"caf\xC3\xA9\",\r\n\t\"list\" : [ 1, 2.5, \"x\", { \"in\" : [ ] } ],\r\n"
                       "\t\"inner\" : {\r\n\t\t\"deep\" : { \"n\" : null }\r\n\t}";
    // Twenty more entries add further points at which an allocation can fail. They stand last in
    // the file, so a read that stopped early would lack "k19".
    for (int i = 0; i < 20; i++) text += ",\r\n\t\"k" + std::to_string(i) + "\" : \"value " + std::to_string(i) + "\"";
    text += "\r\n}\r\n";
    ASSERT_TRUE(paths.write(dir, "whole.json", text));
    dictionary *d = nullptr;
    kiv_err result = KIV_ERR_NONE;
    // Holds the text of the first read that succeeded. Later successes are compared with it, so a
    // dictionary that lost an entry on the way shows up as a difference.
    std::string whole;
    auto read = [&] {
        d = reinterpret_cast<dictionary *>(&paths);  // must be replaced
        result = dictionary_read("whole.json", dir, &d);
    };
    // Runs after each read and judges what that read left in the shared variables. An ASSERT in
    // here leaves just this lambda, so the remaining allocations are still tried.
    auto check = [&](uint64_t n) {
        if (result == KIV_ERR_NONE) {
            ASSERT_NE(d, nullptr) << "allocation " << n;
            std::string got = written(d);
            if (whole.empty()) whole = got;
            EXPECT_EQ(got, whole) << "allocation " << n;
            object_free(d);
        } else {
            EXPECT_EQ(d, nullptr) << "allocation " << n;
        }
    };
    kiv::test::each_failing_allocation(read, check);
    // If no read had succeeded, the reference text would still be empty and this would fail, so a
    // reader that answers with nothing but errors cannot pass. It also catches a reference that
    // was itself cut short.
    EXPECT_NE(whole.find("\"k19\" : \"value 19\""), std::string::npos) << whole;
}

TEST_F(DictFileTest, AParseErrorIsDescribedOnTheDebuggerOutput) {
    short dir = paths.default_path();
    // The colon is missing on the second line, so the expected message has to carry line=2 and not
    // the first line or the end of the file.
    ASSERT_TRUE(paths.write(dir, "bad.json", "{\n  \"a\" 1"));
    // Capturing starts before the read and is turned off once the text is taken, so output of
    // later tests is not held back.
    os::debug_capture(true);
    dictionary *d = nullptr;
    EXPECT_EQ(dictionary_read("bad.json", dir, &d), KIV_ERR_GENERIC);
    std::string captured = os::debug_take_captured();
    os::debug_capture(false);
    EXPECT_NE(captured.find("dictionary_read error in bad.json:\n"), std::string::npos) << captured;
    EXPECT_NE(captured.find("':' character expected after key: line=2"), std::string::npos) << captured;
}

TEST_F(DictFileTest, AFailedWriteLeavesTheOldFileAsItWas) {
    short dir = paths.default_path();
    ASSERT_TRUE(paths.write(dir, "keep.json", "old"));
    dictionary *d = dictionary_new();
    // A name of 4096 characters makes the file far larger than the 100 bytes allowed below, so the
    // write has to stop part way.
    dictionary_appendsym(d, K("long"), K(std::string(4096, 'x').c_str()));
    kiv_err e;
    {
        // The limit is tied to this block. It has to be gone before the second write further down,
        // which is expected to succeed with the same dictionary.
        kiv::test::FileSizeLimit limit(100);
        e = dictionary_write(d, "keep.json", dir);
    }
    EXPECT_NE(e, KIV_ERR_NONE);
    EXPECT_EQ(paths.read(dir, "keep.json"), "old");
    EXPECT_EQ(paths.list(dir), (std::vector<std::string>{"keep.json"}));
    bool posted = false;
    // The post has to carry the same error number that the write returned, so the two reports of
    // one failure agree.
    for (const auto &p : kiv::test::drain_posts())
        if (p.kind == POSTKIND_ERROR && p.text == "error " + std::to_string(e) + " writing keep.json") posted = true;
    EXPECT_TRUE(posted);

    // Once the write succeeds the file is replaced.
    ASSERT_EQ(dictionary_write(d, "keep.json", dir), KIV_ERR_NONE);
    EXPECT_NE(paths.read(dir, "keep.json"), "old");
    // A null dictionary is answered with an error, not taken as an empty one.
    EXPECT_EQ(dictionary_write(nullptr, "keep.json", dir), KIV_ERR_GENERIC);
    object_free(d);
}

// The error post names the step that failed: a folder in the target's place
// cannot be renamed over, and a file in a folder that is not there cannot be made.
TEST_F(DictFileTest, AFailedWriteSaysWhichStepFailed) {
    short dir = paths.default_path();
    // With a folder under the target's name, the temporary file can still be made and filled, and
    // the failure comes at the last step, the rename.
    paths.add_folder("taken.json");
    struct Case {
        const char *name;
        const char *step;
    } const cases[] = {{"taken.json", "renaming"}, {"missing/new.json", "creating"}};
    dictionary *d = dictionary_new();
    dictionary_appendlong(d, K("n"), 1);
    for (const Case &c : cases) {
        // Cleared for each case, so a post of the first case cannot satisfy the second.
        kiv::test::clear_posts();
        kiv_err e = dictionary_write(d, c.name, dir);
        EXPECT_NE(e, KIV_ERR_NONE) << c.name;
        std::vector<kiv::test::Post> posts = kiv::test::drain_posts();
        EXPECT_TRUE(kiv::test::has_post(posts, "error " + std::to_string(e) + " " + c.step + " " + c.name,
                                        POSTKIND_ERROR))
            << c.name << ": " << (posts.empty() ? "" : posts[0].text);
    }
    EXPECT_EQ(paths.list(dir), (std::vector<std::string>{"taken.json"}));  // no temporary file left
    object_free(d);
}

// One reader kept for many files reads each as dictionary_read reads it
// alone: the same documents, the same failures and the same posts, whatever
// the files before it held.
TEST_F(DictFileTest, AReaderKeptForManyFilesReadsEachAsDictionaryReadDoes) {
    short dir = paths.default_path();
    // The order matters, because one reader goes through all the files: an array, a parse error, a
    // missing file and an empty one stand between good documents. "again.json" comes last and
    // shows that the reader still works after them.
    struct Case {
        const char *name;
        std::string content;  // none: the file is missing
    } cases[] = {
        {"plain.json", "{ \"a\" : \"caf\xC3\xA9\", \"n\": [1, {\"a\": 2}] }"},
        {"bom.json", "\xEF\xBB\xBF{ \"n\" : 3, \"a\": \"x\" }"},
        {"utf16.json", std::string("\xFF\xFE{\0}\0", 6)},
        {"array.json", "[ 1, 2 ]"},
        {"bad.json", "{ \"a\" 1 }"},
        {"missing.json", ""},
        {"empty.json", ""},
        {"again.json", "{ \"a\" : 1 }"},
    };
    jsonreader *reader = jsonreader_new();
    ASSERT_NE(reader, nullptr);
    // The keys "a" and "n" recur across the files, in different order and at different depths, so
    // a key kept from one file must not end up in the wrong place in the next.
    kiv::jsonreader_keep_keys(reader, true);
    // Every file but the missing one is written before the first read.
    for (const Case &c : cases)
        if (std::string(c.name) != "missing.json") ASSERT_TRUE(paths.write(dir, c.name, c.content));
    for (const Case &c : cases) {
        dictionary *alone = nullptr, *kept = nullptr;
        kiv::test::clear_posts();
        // The fresh read goes first and gives the expected result. Its posts are drained before
        // the kept reader runs, so the two sets do not mix.
        kiv_err e1 = dictionary_read(c.name, dir, &alone);
        auto posts1 = kiv::test::drain_posts();
        kiv_err e2 = kiv::dictionary_read_with(reader, c.name, dir, &kept);
        auto posts2 = kiv::test::drain_posts();
        EXPECT_EQ(e1, e2) << c.name;
        ASSERT_EQ(posts1.size(), posts2.size()) << c.name;
        for (size_t i = 0; i < posts1.size(); ++i) EXPECT_EQ(posts1[i].text, posts2[i].text) << c.name;
        // The two results agree when both are null or both are not; the content is compared only
        // in the second case.
        ASSERT_EQ(alone == nullptr, kept == nullptr) << c.name;
        if (alone) {
            EXPECT_EQ(dictionary_getentrycount(alone), dictionary_getentrycount(kept)) << c.name;
            // The entry count says nothing about values, order or nested content, so the JSON
            // texts are compared too. Both handles belong to the caller and are freed here.
            sysmem_handle *t1 = nullptr, *t2 = nullptr;
            ASSERT_EQ(dictionary_writejsonstring(alone, &t1), KIV_ERR_NONE);
            ASSERT_EQ(dictionary_writejsonstring(kept, &t2), KIV_ERR_NONE);
            EXPECT_STREQ(t1->data, t2->data) << c.name;
            sysmem_freehandle(t1);
            sysmem_freehandle(t2);
        }
        if (alone) object_free(alone);
        if (kept) object_free(kept);
    }
    // The reader is freed after the last file, and each dictionary it gave was freed before it.
    object_free(reader);
}

}  // namespace
