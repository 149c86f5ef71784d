// The file object: opening by search and by creation, the attributes and their
// fallbacks, typed reads and writes in both byte orders, lines and texts, and
// the answers of a closed object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/data_internal.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/kiv.h"
#include "kiv/obfile.h"
#include "kiv/string.h"
#include "support/atoms.h"
#include "support/tempfolder.h"
#include "support/support.h"

using namespace kiv;
using kiv::test::L;
using kiv::test::F;
using kiv::test::S;

namespace {

// Fixture for tests that drive the object only by messages and attributes, as a patch would.
// Objects from make() belong to the fixture, so a test that stops at a failed ASSERT still frees
// them. Members are built in declaration order, so saved_seams_ is copied after paths is
// constructed and holds the seams as they stand then.
class ObfileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(obfile_initclass(), nullptr); }
    void TearDown() override {
        // Objects go first, while the test's own seams and the temporary folders still exist,
        // since an object may still hold an open file here.
        for (void *x : made_) object_free(x);
        obfile_seams() = saved_seams_;
    }

    void *make(std::vector<atom> args) {
        void *x = object_new_typed(gensym("nobox"), gensym("obfile"), long(args.size()), args.data());
        // A failed creation is handed back as null but not recorded, so TearDown frees real
        // objects only.
        if (x) made_.push_back(x);
        return x;
    }
    // Sends a message with a result; the result atom comes back.
    atom send(void *x, const char *msg, std::vector<atom> args = {}) {
        // The atom starts as "nothing", so a method that sets no result can be told from one that
        // answers 0 or an empty symbol. The error code of the call is dropped.
        atom rv{};
        rv.tag = atomtype_nothing;
        object_method_typed(x, gensym(msg), long(args.size()), args.data(), &rv);
        return rv;
    }
    // The atoms of an atomarray result (and frees it).
    std::vector<atom> items(const atom &rv) {
        // Any answer that is not an object gives an empty vector. The cast below is unchecked, so
        // pass only answers of messages that return an atomarray; readtext returns a string object
        // and must not come here.
        std::vector<atom> out;
        if (rv.tag != atomtype_obj) return out;
        auto *a = static_cast<atomarray *>(rv.value.o);
        long n = 0;
        atom *p = nullptr;
        atomarray_getatoms(a, &n, &p);
        // The atoms are copied out before the array is freed, so the vector does not depend on p.
        out.assign(p, p + n);
        object_free(a);
        return out;
    }

    test::TempFolder paths;
    std::vector<void *> made_;
    ObfileSeams saved_seams_ = obfile_seams();
};

TEST_F(ObfileTest, OpensAFileFoundOnTheSearchPath) {
    short dir = paths.add_folder("lib");
    ASSERT_TRUE(paths.write(dir, "notes.txt", "hello"));
    void *x = make({S("notes.txt"), S("read")});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_attr_getlong(x, gensym("isopen")), 1);
    EXPECT_STREQ(object_attr_getsym(x, gensym("foldername"))->name, paths.folder(dir).c_str());
    EXPECT_STREQ(object_attr_getsym(x, gensym("filetype"))->name, "TEXT");
    EXPECT_EQ(object_attr_getlong(x, gensym("eof")), 5);
    auto got = items(send(x, "readbytes", {L(10)}));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].value.l, 'h');
    EXPECT_EQ(object_attr_getlong(x, gensym("position")), 5);
    // A huge count reads what is there, with no buffer beyond the file.
    object_attr_setlong(x, gensym("position"), 1);
    EXPECT_EQ(items(send(x, "readbytes", {L(int64_t(1) << 40)})).size(), 4u);
    object_attr_setlong(x, gensym("position"), 0);
    // Five bytes hold one whole int32; the byte left over yields no value.
    EXPECT_EQ(items(send(x, "readint32", {L(int64_t(1) << 60)})).size(), 1u);
}

TEST_F(ObfileTest, AMissingFileForReadingStaysClosedWithTheSearchError) {
    // With no access argument the object opens for reading, so a missing file is not created. The
    // object itself is still made, and a later "open" reports the error.
    void *x = make({S("absent.txt")});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_attr_getlong(x, gensym("isopen")), 0);
    EXPECT_NE(send(x, "open").value.l, 0);
    EXPECT_STREQ(object_attr_getsym(x, gensym("foldername"))->name, "");
}

TEST_F(ObfileTest, WritingCreatesABareNameInTheDefaultFolder) {
    void *x = make({S("made.bin"), S("write"), S("DATA")});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_attr_getlong(x, gensym("isopen")), 1);
    EXPECT_STREQ(object_attr_getsym(x, gensym("filetype"))->name, "DATA");
    EXPECT_EQ(send(x, "writestring", {S("xyz")}).value.l, 3);
    // Closing comes before the comparison, so the bytes are checked on disk after the object has
    // let go of the file.
    send(x, "close");
    EXPECT_EQ(object_attr_getlong(x, gensym("isopen")), 0);
    EXPECT_EQ(paths.read(paths.default_path(), "made.bin"), "xyz");
}

TEST_F(ObfileTest, WritingCreatesANameWithAFolderInThatFolder) {
    // The lambda below captures nothing and reaches the fixture through these statics. They are
    // assigned in separate statements because a static initializer runs only once, and a repeated
    // run of the test would keep a pointer to a destroyed fixture.
    static test::TempFolder *current = nullptr;
    current = &paths;
    static short dir = 0;
    dir = paths.add_folder("out");
    obfile_seams().folder_pathid = [](const char *folder, short *path) -> short {
        if (current->folder(dir) != folder) return -1;
        *path = dir;
        return 0;
    };
    std::string name = paths.folder(dir) + "/fresh.txt";
    void *x = make({S(name.c_str()), S("readwrite")});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_attr_getlong(x, gensym("isopen")), 1);
    EXPECT_STREQ(object_attr_getsym(x, gensym("filename"))->name, "fresh.txt");
    EXPECT_STREQ(object_attr_getsym(x, gensym("foldername"))->name, paths.folder(dir).c_str());
    EXPECT_TRUE(paths.exists(dir, "fresh.txt"));

    // The folder stays: a new name opens in the same folder without a search.
    paths.write(dir, "second.txt", "2");
    object_attr_setsym(x, gensym("filename"), gensym("second.txt"));
    EXPECT_EQ(send(x, "open").value.l, 0);
    EXPECT_EQ(items(send(x, "readbytes", {L(4)})).size(), 1u);
}

TEST_F(ObfileTest, ANameEndingInASeparatorIsRefused) {
    // This seam reports success for every folder, so a failed folder lookup cannot be the reason
    // the object stays closed.
    obfile_seams().folder_pathid = [](const char *, short *path) -> short {
        *path = -1;
        return 0;
    };
    void *x = make({S("sub/.."), S("write")});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_attr_getlong(x, gensym("isopen")), 0);
    // A closed object alone would not prove the refusal, as an empty file could have been left
    // behind.
    EXPECT_TRUE(paths.list(paths.default_path()).empty());
}

TEST_F(ObfileTest, SymbolAttributesFallBackToTheirDefaults) {
    void *x = make({});
    ASSERT_NE(x, nullptr);
    struct Case {
        const char *attr, *value, *expected;
    } const cases[] = {
        {"byteorder", "middle", "native"}, {"byteorder", "big", "big"},     {"byteorder", "little", "little"},
        {"access", "append", "read"},      {"access", "readwrite", "readwrite"},
        {"linebreak", "amiga", "native"},  {"linebreak", "mac", "mac"},
    };
    for (const Case &c : cases) {
        object_attr_setsym(x, gensym(c.attr), gensym(c.value));
        EXPECT_STREQ(object_attr_getsym(x, gensym(c.attr))->name, c.expected) << c.attr << " " << c.value;
    }
}

TEST_F(ObfileTest, NumbersAreWrittenAndReadInTheChosenByteOrder) {
    // Each row gives the exact bytes expected on disk. For example, -2 as int16 is 0xFFFE: FF FE
    // in big order, FE FF in little. The strings carry explicit lengths because a zero byte would
    // otherwise end them. The "native" row expects 258 as 02 01 00 00, which holds on a
    // little-endian machine.
    struct Case {
        const char *order, *write, *read;
        std::vector<atom> values;
        std::string bytes;
    } const cases[] = {
        {"big", "writeint16", "readint16", {L(1), L(-2)}, std::string("\x00\x01\xFF\xFE", 4)},
        {"little", "writeint16", "readint16", {L(1), L(-2)}, std::string("\x01\x00\xFE\xFF", 4)},
        {"big", "writeint32", "readint32", {L(258), L(-1)}, std::string("\x00\x00\x01\x02\xFF\xFF\xFF\xFF", 8)},
        {"native", "writeint32", "readint32", {L(258)}, std::string("\x02\x01\x00\x00", 4)},
        {"big", "writefloat32", "readfloat32", {F(1.0)}, std::string("\x3F\x80\x00\x00", 4)},
        {"big", "writefloat64", "readfloat64", {F(-2.0)}, std::string("\xC0\x00\x00\x00\x00\x00\x00\x00", 8)},
        {"little", "writefloat64", "readfloat64", {F(0.5)}, std::string("\x00\x00\x00\x00\x00\x00\xE0\x3F", 8)},
    };
    for (const Case &c : cases) {
        // The file is emptied for each row, so bytes of a longer earlier row cannot remain behind
        // a shorter one.
        paths.write(paths.default_path(), "n.bin", "");
        void *x = make({S("n.bin"), S("readwrite")});
        ASSERT_NE(x, nullptr);
        object_attr_setsym(x, gensym("byteorder"), gensym(c.order));
        EXPECT_EQ(send(x, c.write, c.values).value.l, long(c.values.size())) << c.write;
        // Writing and reading share one position, which now stands after the last value written.
        object_attr_setlong(x, gensym("position"), 0);
        // Three more values are asked for than exist, so the read has to stop at the end of the
        // file.
        auto got = items(send(x, c.read, {L(long(c.values.size()) + 3)}));
        ASSERT_EQ(got.size(), c.values.size()) << c.read;
        for (size_t i = 0; i < got.size(); i++) {
            if (c.values[i].tag == atomtype_long) EXPECT_EQ(got[i].value.l, c.values[i].value.l);
            else EXPECT_DOUBLE_EQ(got[i].value.f, c.values[i].value.f);
        }
        send(x, "close");
        // The round trip alone would pass if writing and reading swapped bytes in the same wrong
        // way; the raw bytes rule that out.
        EXPECT_EQ(paths.read(paths.default_path(), "n.bin"), c.bytes) << c.order << " " << c.write;
    }
}

TEST_F(ObfileTest, ReadlineCutsAtEachBreakAndEndsWithNothing) {
    paths.write(paths.default_path(), "lines.txt", "ab\r\nc");
    void *x = make({S("lines.txt")});
    ASSERT_NE(x, nullptr);
    atom first = send(x, "readline");
    ASSERT_EQ(first.tag, atomtype_sym);
    EXPECT_STREQ(first.value.s->name, "ab");
    // Two characters plus both bytes of the break: CR LF counts as one break and is skipped whole.
    EXPECT_EQ(object_attr_getlong(x, gensym("position")), 4);
    atom second = send(x, "readline");
    ASSERT_EQ(second.tag, atomtype_sym);
    EXPECT_STREQ(second.value.s->name, "c");
    // The end of the file answers "nothing", not an empty symbol, which would mean an empty line.
    EXPECT_EQ(send(x, "readline").tag, atomtype_nothing);
}

TEST_F(ObfileTest, ReadlineHonoursLoneBreaksAndItsMaximum) {
    paths.write(paths.default_path(), "mixed.txt", "x\ry\n\nlonger");
    void *x = make({S("mixed.txt")});
    ASSERT_NE(x, nullptr);
    // With a maximum of 3, CR ends "x", LF ends "y", the next LF alone gives an empty line, and
    // "longer" is cut into "lon" and "ger" with no character lost.
    const char *expected[] = {"x", "y", "", "lon", "ger"};
    for (const char *e : expected) {
        atom line = send(x, "readline", {L(3)});
        ASSERT_EQ(line.tag, atomtype_sym);
        EXPECT_STREQ(line.value.s->name, e);
    }
    EXPECT_EQ(send(x, "readline").tag, atomtype_nothing);
}

TEST_F(ObfileTest, CharactersAndStrings) {
    paths.write(paths.default_path(), "c.bin", std::string("A\0B", 3));
    void *x = make({S("c.bin"), S("readwrite")});
    ASSERT_NE(x, nullptr);
    auto chars = items(send(x, "readchars", {L(3)}));
    ASSERT_EQ(chars.size(), 3u);
    EXPECT_STREQ(chars[0].value.s->name, "A");
    EXPECT_STREQ(chars[1].value.s->name, "");
    EXPECT_STREQ(chars[2].value.s->name, "B");

    object_attr_setlong(x, gensym("position"), 0);
    atom s = send(x, "readstring", {L(3)});
    ASSERT_EQ(s.tag, atomtype_sym);
    EXPECT_STREQ(s.value.s->name, "A");  // the text ends at the zero byte

    // Setting eof to 0 discards the old content, so the final comparison sees only what is written
    // from here on.
    object_attr_setlong(x, gensym("eof"), 0);
    object_attr_setlong(x, gensym("position"), 0);
    string *str = string_new("zed");
    // Each argument becomes exactly one byte: "hi" gives h, the empty symbol and the number 7 each
    // give a zero byte, and the string object gives its first letter z.
    EXPECT_EQ(send(x, "writechars", {S("hi"), S(""), L(7), kiv::test::O(str)}).value.l, 4);
    // Only the low eight bits are kept: 0x141 becomes 0x41 and -1 becomes 0xFF.
    EXPECT_EQ(send(x, "writebytes", {L(0x141), L(-1)}).value.l, 2);
    object_free(str);
    send(x, "close");
    EXPECT_EQ(paths.read(paths.default_path(), "c.bin"), std::string("h\0\0z\x41\xFF", 6));
}

TEST_F(ObfileTest, WritelineEndsTheTextWithTheChosenBreak) {
    struct Case {
        const char *linebreak, *bytes;
    } const cases[] = {{"unix", "text\n"}, {"mac", "text\r"}, {"dos", "text\r\n"}, {"native", "text\r\n"}};
    for (const Case &c : cases) {
        paths.write(paths.default_path(), "w.txt", "");
        void *x = make({S("w.txt"), S("write")});
        ASSERT_NE(x, nullptr);
        object_attr_setsym(x, gensym("linebreak"), gensym(c.linebreak));
        // The count covers the text without its break: 4 in each case, though 5 or 6 bytes reach
        // the file.
        EXPECT_EQ(send(x, "writeline", {S("text")}).value.l, 4);
        send(x, "close");
        EXPECT_EQ(paths.read(paths.default_path(), "w.txt"), c.bytes) << c.linebreak;
    }
}

TEST_F(ObfileTest, ReadtextGivesAStringOfTheRest) {
    paths.write(paths.default_path(), "t.txt", "one\ntwo");
    void *x = make({S("t.txt")});
    ASSERT_NE(x, nullptr);
    atom rv = send(x, "readtext");
    ASSERT_EQ(rv.tag, atomtype_obj);
    // Looking only for "two" shows that reading went past the first line, and leaves open how the
    // break before it is represented.
    EXPECT_NE(std::string(string_getptr(static_cast<string *>(rv.value.o))).find("two"), std::string::npos);
    // The string belongs to the caller and is not in made_, so it must be freed here.
    object_free(rv.value.o);
}

TEST_F(ObfileTest, AClosedObjectWritesNothingAndReadsNothing) {
    void *x = make({});
    ASSERT_NE(x, nullptr);
    // Writers answer a count of 0, while the readers below answer "nothing", so a caller can tell
    // a closed file from an empty result.
    for (const char *m : {"writebytes", "writechars", "writeint16", "writefloat64", "writeline"})
        EXPECT_EQ(send(x, m, {L(1)}).value.l, 0) << m;
    for (const char *m : {"readbytes", "readchars", "readstring", "readint32", "readfloat32", "readline"})
        EXPECT_EQ(send(x, m, {L(4)}).tag, atomtype_nothing) << m;
    atom rv{};
    // Called directly rather than through send(), which drops the error code: on a closed object
    // readtext must return an error.
    EXPECT_EQ(object_method_typed(x, gensym("readtext"), 0, nullptr, &rv) == KIV_ERR_NONE, false);
    EXPECT_EQ(object_attr_getlong(x, gensym("position")), 0);
    EXPECT_EQ(object_attr_getlong(x, gensym("eof")), 0);
}

// The code packs four characters, the first in the highest byte. "ab" is 61 62 and is filled with
// spaces (20) to 61622020; "JSONX" loses its fifth letter and gives 4A534F4E. A null symbol yields
// the code for TEXT.
TEST(ObfileTypecode, PadsAndDefaults) {
    EXPECT_EQ(obfile_typecode(gensym("")), 0x54455854u);
    EXPECT_EQ(obfile_typecode(nullptr), 0x54455854u);
    EXPECT_EQ(obfile_typecode(gensym("ab")), 0x61622020u);
    EXPECT_EQ(obfile_typecode(gensym("JSONX")), 0x4A534F4Eu);
}

}  // namespace
