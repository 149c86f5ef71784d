// Binary message files: the byte codes the writer chooses, the reader's name
// table, round trips, refused and cut-off files, the loaders that evaluate,
// and a writer that never leaves a half-written file in place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data/binfile_internal.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/liveset.h"
#include "kernel/sysmem_internal.h"
#include "kiv/binbuf.h"
#include "kiv/binfile.h"
#include "kiv/charset.h"
#include "kiv/kiv.h"
#include "os/os.h"
#include "support/tempfolder.h"
#include "support/support.h"
#include "support/allocfail.h"

using namespace kiv;

namespace {

// The length is given because the header contains zero bytes. Built from the literal alone, the
// string would stop after its first byte.
const std::string kHeader("\x02\x00\x00\x00", 4);

atom L(int64_t v) {
    atom a{};
    atom_setlong(&a, v);
    return a;
}
atom F(double v) {
    atom a{};
    atom_setfloat(&a, v);
    return a;
}
atom S(const char *name) {
    atom a{};
    atom_setsym(&a, gensym(name));
    return a;
}
// Makes atoms of kinds that have no helper of their own. When a symbol is given it is stored and
// the number is ignored, because both share one union.
atom tagged(int tag, int64_t l = 0, symbol *s = nullptr) {
    atom a{};
    a.tag = static_cast<int16_t>(tag);
    if (s) {
        a.value.s = s;
    } else {
        a.value.l = l;
    }
    return a;
}

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: with a signed char, a byte such as C8 would be negative and index
    // in front of the digits.
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Compares the union member that the tag selects. Symbols are compared by pointer, as gensym gives
// one symbol per name, and floats exactly, so tests need values that a four-byte float holds
// without rounding.
bool same_atom(const atom &a, const atom &b) {
    if (a.tag != b.tag) return false;
    switch (a.tag) {
        case atomtype_float: return a.value.f == b.value.f;
        case atomtype_sym:
        case atomtype_dollsym: return a.value.s == b.value.s;
        default: return a.value.l == b.value.l;
    }
}

// A receiver that counts the messages it gets and keeps the last one.
struct Receiver {
    object_header header;
};
// Written by m_list below. A test sets the count to zero before the step it measures, since
// nothing in the fixture does so.
int g_messages = 0;
symbol *g_selector = nullptr;
std::vector<atom> g_last;
void *m_list(void *x, symbol *s, long argc, atom *argv) {
    ++g_messages;
    g_selector = s;
    // The atoms are copied because argv belongs to the caller, while the tests look at them after
    // the call has returned.
    g_last.assign(argv, argv + argc);
    // The loaders hand this result back, which is how a test can expect the receiver itself from
    // binbuf_readbinaryfile.
    return x;
}
void *no_new() { return nullptr; }
// Made once per process. The one function takes lists, single ints and unknown selectors, so a
// message is counted whether it begins with a number or with a symbol.
class_record *receiver_class() {
    static class_record *c = [] {
        class_record *k = class_new("binfile_test_receiver", as_method(&no_new), nullptr, long(sizeof(Receiver)),
                                    nullptr, 0);
        class_addmethod(k, as_method(&m_list), "list", atomtype_gimme, 0);
        class_addmethod(k, as_method(&m_list), "anything", atomtype_gimme, 0);
        class_addmethod(k, as_method(&m_list), "int", atomtype_gimme, 0);
        return k;
    }();
    return c;
}

class BinfileTest : public ::testing::Test {
protected:
    test::TempFolder paths;
    // Initialized from paths, so it has to be declared after it: members are constructed in the
    // order of their declaration.
    short dir = paths.default_path();

    void SetUp() override {
        charset_initclass();
        binfile_init();
        test::clear_posts();
    }

    // Writes atoms through the writer; the writer's result.
    short write_atoms(const char *name, const std::vector<atom> &atoms) {
        // The value -100 marks a writer that could not be created, so that it can be told from a
        // result of binfile_finishwriter. bf_putatom takes no writer, only the atom, so one writer
        // is current at a time.
        if (binbuf_createwriter(name, dir) != 0) return -100;
        for (const atom &a : atoms) bf_putatom(&a);
        return binfile_finishwriter();
    }

    // The bytes the writer makes of atoms, after the header.
    std::string encode(const std::vector<atom> &atoms) {
        // Every call writes the same file name again, and each file starts a new name table. The
        // number of a symbol therefore depends only on the atoms of this call.
        EXPECT_EQ(write_atoms("enc", atoms), 0);
        std::string bytes = paths.read(dir, "enc");
        EXPECT_EQ(bytes.substr(0, 4), kHeader);
        // Drops the four header bytes. A shorter result is returned as it is, since substr(4)
        // would throw on it.
        return bytes.size() >= 4 ? bytes.substr(4) : bytes;
    }

    // Reads every atom of a file through the reader; false when it refused the file.
    bool decode(const std::string &name, std::vector<atom> &out) {
        out.clear();
        short binary = -1;
        // The caller owns the open file until the header has been accepted. After that it belongs
        // to the reader, and binbuf_closebinaryreader ends its use.
        toolfile *t = binbuf_openfile(name.c_str(), dir, &binary);
        if (!t) return false;
        if (binbuf_readbinaryheader(t, 1) != 0) {
            object_free(t);
            return false;
        }
        // Reading stops at a nonzero result or at an empty atom. The function still returns true
        // then, so a test that feeds damaged bytes has to look at the posts to learn how the
        // reading ended.
        atom a;
        while (binbuf_readbinaryatom(&a) == 0 && a.tag != atomtype_nothing) out.push_back(a);
        binbuf_closebinaryreader();
        return true;
    }
};

}  // namespace

TEST_F(BinfileTest, WriterChoosesTheShortestCode) {
    // The high half of the first byte gives the kind, the low half a small value or the number of
    // bytes that follow, lowest byte first. 5 is 55, 200 is 11 C8, and 70000, which is hex 11170,
    // is 14 70 11 01 00. One byte is read without a sign and two bytes with one, so -1 needs 12 FF
    // FF and 32768 already needs four bytes. A dollar number keeps its low four bits: 17 becomes
    // C1.
    struct Case {
        atom a;
        const char *bytes;
    } cases[] = {
        {L(5), "55"},
        {L(0), "50"},
        {L(15), "5F"},
        {L(16), "11 10"},
        {L(200), "11 C8"},
        {L(255), "11 FF"},
        {L(256), "12 00 01"},
        {L(-1), "12 FF FF"},
        {L(-32768), "12 00 80"},
        {L(32768), "14 00 80 00 00"},
        {L(70000), "14 70 11 01 00"},
        {L(-2147483648LL), "14 00 00 00 80"},
        {F(1.5), "24 00 00 C0 3F"},
        {F(-2.0), "24 00 00 00 C0"},
        {tagged(atomtype_dollar, 3), "C3"},
        {tagged(atomtype_dollar, 17), "C1"},
        {tagged(atomtype_semi), "A0"},
        {tagged(atomtype_comma), "B0"},
        {tagged(atomtype_dollsym, 0, gensym("1-x")), "90 31 2D 78 00"},
    };
    // Each atom gets a file of its own, so the name in the last row is number 0 and its code is
    // 90.
    for (const Case &c : cases) EXPECT_EQ(hex(encode({c.a})), c.bytes) << c.bytes;
}

TEST_F(BinfileTest, SymbolNamesAreWrittenOnceAndNumbered) {
    // The first foo takes number 0 and is written as 70, its letters and a zero byte. The second
    // is the bare 70, because the name is already in the table.
    EXPECT_EQ(hex(encode({S("foo"), L(1), tagged(atomtype_semi), S("foo")})), "70 66 6F 6F 00 51 A0 70");
    // Symbols and dollar-symbols share one numbering; the 17th name is number 16.
    std::vector<atom> atoms;
    // These sixteen names take the numbers 0 to 15, the last ones that fit in the low half of the
    // code byte.
    for (int i = 0; i < 16; ++i) atoms.push_back(S(("s" + std::to_string(i)).c_str()));
    atoms.push_back(S("seventeenth"));
    std::string bytes = encode(atoms);
    // Fourteen bytes are the whole last entry: the code 31, the number 10 in hex, the eleven
    // letters of the name and its zero byte.
    std::string tail = bytes.substr(bytes.size() - 14);
    EXPECT_EQ(hex(tail), "31 10 " + hex("seventeenth") + " 00");
}

TEST_F(BinfileTest, LongsBeyondThirtyTwoBitsWarnAndKeepTheLowBits) {
    // 4294967296 has only zeros in its low 32 bits and is written as 0. 2147483648 is read there
    // as the lowest negative number, and -2147483649 wraps round to the highest positive one.
    struct Case {
        int64_t v;
        const char *bytes;
    } cases[] = {{4294967296LL, "50"}, {2147483648LL, "14 00 00 00 80"}, {-2147483649LL, "14 FF FF FF 7F"}};
    for (const Case &c : cases) {
        test::clear_posts();
        EXPECT_EQ(hex(encode({L(c.v)})), c.bytes);
        EXPECT_TRUE(test::has_post(test::drain_posts(), "bf_putatom: atom contains value too big for binbuf!",
                                   POSTKIND_WARNING))
            << c.v;
    }
    // The largest number that fits in 32 bits is the boundary: it is written in full and must not
    // cause a post.
    test::clear_posts();
    EXPECT_EQ(hex(encode({L(2147483647LL)})), "14 FF FF FF 7F");
    EXPECT_TRUE(test::drain_posts().empty());
}

TEST_F(BinfileTest, AtomsWithoutACodeAreNotWritten) {
    void *obj = object_alloc(receiver_class());
    atom a{};
    atom_setobj(&a, obj);
    // The object atom is left out and the write still succeeds, as encode checks, so the atoms on
    // both sides end up next to each other. The post is what tells of the loss.
    EXPECT_EQ(hex(encode({L(1), a, L(2)})), "51 52");
    EXPECT_TRUE(test::has_post(test::drain_posts(), "bf_putatom", POSTKIND_BUG));
    object_free(obj);
}

TEST_F(BinfileTest, MixedBufferRoundTrips) {
    // The names foo and 1-gain each come twice, so the second time they are read by number. The
    // longs cover the one-nibble, two-byte and four-byte codes, and both floats fit a four-byte
    // float exactly.
    std::vector<atom> atoms = {S("foo"),
                               L(1),
                               F(2.5),
                               tagged(atomtype_semi),
                               S("bar"),
                               tagged(atomtype_comma),
                               tagged(atomtype_dollar, 3),
                               tagged(atomtype_dollsym, 0, gensym("1-gain")),
                               L(-70000),
                               L(300),
                               S("caf\xC3\xA9"),
                               S("with space"),
                               S(""),
                               S("foo"),
                               tagged(atomtype_dollsym, 0, gensym("1-gain")),
                               F(-0.125)};
    ASSERT_EQ(write_atoms("mixed", atoms), 0);
    std::vector<atom> back;
    ASSERT_TRUE(decode("mixed", back));
    // An assertion, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(back.size(), atoms.size());
    for (size_t i = 0; i < atoms.size(); ++i) EXPECT_TRUE(same_atom(back[i], atoms[i])) << "atom " << i;
    // A warning would mean that the writer or the reader met something it could not represent.
    EXPECT_TRUE(test::drain_posts().empty());
}

TEST_F(BinfileTest, ReaderDecodesEveryKind) {
    // Literals with zero bytes in them need their length spelled out, here seven: five for the
    // float and two for the long.
    paths.write(dir, "kinds", kHeader + std::string("\x24\x00\x00\xC0\x3F"  // float 1.5
                                                   "\x11\xC8",             // long 200
                                                   7));
    // Name numbers other than the next one stand for name 0, or the empty symbol when there is none.
    paths.write(dir, "names", kHeader + std::string("\x75\x70" "a\0" "\x73\x31\xFF" "\xD2\xFF\xFF", 10));
    std::vector<atom> back;
    ASSERT_TRUE(decode("names", back));
    // The ten bytes hold five codes. A name follows just one of them, the 70 that arrives while
    // the table is still empty and so asks for the next free number.
    ASSERT_EQ(back.size(), 5u);
    EXPECT_EQ(back[0].value.s, gensym(""));    // number 5, no names yet
    EXPECT_EQ(back[1].value.s, gensym("a"));   // number 0 is the next: its name follows
    EXPECT_EQ(back[2].value.s, gensym("a"));   // number 3 is above the count
    EXPECT_EQ(back[3].value.s, gensym("a"));   // number 255, one byte
    // D2 announces a number in two bytes, and FF FF is read with its sign as -1. The 31 FF before
    // it is one byte without a sign and gives 255.
    EXPECT_EQ(back[4].tag, atomtype_dollsym);  // negative: name 0
    EXPECT_EQ(back[4].value.s, gensym("a"));

    ASSERT_TRUE(decode("kinds", back));
    ASSERT_GE(back.size(), 2u);
    EXPECT_EQ(back[0].tag, atomtype_float);
    EXPECT_EQ(back[0].value.f, 1.5);
    EXPECT_EQ(back[1].value.l, 200);

    // A file of only the version has no atoms.
    paths.write(dir, "empty", kHeader);
    // Ending exactly between two atoms is a normal end, unlike the files that are cut off inside
    // an atom.
    ASSERT_TRUE(decode("empty", back));
    EXPECT_TRUE(back.empty());
}

TEST_F(BinfileTest, BadBytesAndSizesAreReported) {
    // The count shows where reading stops. After 51 the unknown byte 40, which is 64, ends it, so
    // the 52 behind it is not read. In 13 52 only the size is wrong: the error is posted, an atom
    // is still made, and 52 is read as the next one.
    struct Case {
        std::string body;
        const char *post;
        size_t atoms;
    } cases[] = {
        {std::string("\x51\x40\x52", 3), "bad file byte 64", 1},
        {std::string("\x51\xE3", 2), "bad file byte 227", 1},
        {std::string("\x13\x52", 2), "bf_getlong: data size error 3", 2},
        {std::string("\x22\x00\x00\xC0\x3F", 5), "unknown floating-point size", 1},
    };
    for (const Case &c : cases) {
        paths.write(dir, "bad", kHeader + c.body);
        test::clear_posts();
        std::vector<atom> back;
        // The header is good, so the reader opens the file. The damage shows in the post and in
        // the number of atoms.
        ASSERT_TRUE(decode("bad", back));
        EXPECT_EQ(back.size(), c.atoms) << c.post;
        EXPECT_TRUE(test::has_post(test::drain_posts(), c.post, POSTKIND_ERROR)) << c.post;
    }
}

TEST_F(BinfileTest, CutOffFilesAreRefusedCleanly) {
    std::string name = paths.file(dir, "cut");
    const std::string cuts[] = {
        std::string("\x14\x70\x11", 3),   // a 4-byte long with two bytes
        std::string("\x51\x12\x01", 3),   // a 2-byte long with one
        std::string("\x70" "fo", 3),      // a name without its end
        std::string("\x24\x00\x00", 3),   // a float with two bytes
    };
    for (const std::string &body : cuts) {
        paths.write(dir, "cut", kHeader + body);
        test::clear_posts();
        std::vector<atom> back;
        // The header alone decides this result, so it is true although the body is cut off. The
        // post carries the failure.
        EXPECT_TRUE(decode("cut", back));
        EXPECT_TRUE(test::has_post(test::drain_posts(), "cut: error -39 reading file", POSTKIND_ERROR)) << hex(body);
        // The loaders evaluate nothing of a cut-off file.
        EXPECT_EQ(binbuf_readbinaryfile("cut", dir, 0, nullptr), nullptr);
        // The posts were drained just above, so this one must come from the loader itself.
        EXPECT_TRUE(test::has_post(test::drain_posts(), "cut: error -39 reading file", POSTKIND_ERROR));
    }
    // Fewer than four bytes: no reader at all.
    paths.write(dir, "short", "\x02\x00");
    short binary = -1;
    // Refused on opening, before any header check, so there is no reader to close and no file to
    // free.
    EXPECT_EQ(binbuf_openfile("short", dir, &binary), nullptr);
    EXPECT_EQ(binbuf_peekformat("short", dir, &binary), 1);
    EXPECT_TRUE(test::has_post(test::drain_posts(), "short: error -39 reading file", POSTKIND_ERROR));
}

TEST_F(BinfileTest, HeadersAndFormats) {
    paths.write(dir, "v5", std::string("\x05\x00\x00\x00\x51", 5));
    paths.write(dir, "old", std::string("\x00\x00\x00\x01xyz", 7));
    short binary = -1;
    EXPECT_EQ(binbuf_peekformat("old", dir, &binary), 0);
    EXPECT_EQ(binary, 0);
    // The format only says whether the file is a binary message file. Version 5 counts as one here
    // and is refused later, when its header is read.
    EXPECT_EQ(binbuf_peekformat("v5", dir, &binary), 0);
    EXPECT_EQ(binary, 1);
    // Text is not a binary message file, whatever its suffix.
    for (const char *text : {"#N vpatcher 10 10;", "kiv v2;", "#P\tnewex", "ab\r\n", "\xC3\xA9t\xC3\xA9;"}) {
        paths.write(dir, "text.pat", text);
        // Set to a value that is neither answer, so a call that left it untouched would be
        // noticed.
        binary = -1;
        EXPECT_EQ(binbuf_peekformat("text.pat", dir, &binary), 0) << text;
        EXPECT_EQ(binary, 0) << text;
    }

    toolfile *t = binbuf_openfile("v5", dir, &binary);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(binbuf_readbinaryheader(t, 1), 1);
    // The header was refused, so the reader did not take the file over and the caller has to free
    // it.
    object_free(t);

    test::clear_posts();
    EXPECT_EQ(binbuf_readbinaryfile("v5", dir, 0, nullptr), nullptr);
    EXPECT_TRUE(test::has_post(test::drain_posts(), "v5: can't open, bad header.", POSTKIND_ERROR));
    // For a missing file the loader and binbuf_peekformat post different texts, and both are
    // checked.
    EXPECT_EQ(binbuf_readbinaryfile("nothing", dir, 0, nullptr), nullptr);
    EXPECT_TRUE(test::has_post(test::drain_posts(), "nothing: can't open, error -1", POSTKIND_ERROR));
    EXPECT_EQ(binbuf_peekformat("nothing", dir, &binary), 1);
    EXPECT_TRUE(test::has_post(test::drain_posts(), "nothing: error -1 opening file", POSTKIND_ERROR));
}

TEST_F(BinfileTest, LoadersEvaluateMessagesButNotTables) {
    void *rcv = object_alloc(receiver_class());
    // The first symbol of a message selects the receiver through its thing pointer, so binding the
    // name is what connects the file to this object.
    gensym("binfile_rcv")->thing = rcv;
    // The name is bound to a real receiver on purpose: if the table were evaluated, a message
    // would arrive and be counted.
    gensym("table")->thing = rcv;
    // The number after the dollar indexes this array directly, so $1 is the 42 in slot 1. Slot 0
    // is a filler, and the count of 2 passed below leaves it out.
    atom args[3] = {L(0), L(42), S("arg2")};

    // "binfile_rcv 7 $1 $2 ;" with the arguments 42 and arg2.
    ASSERT_EQ(write_atoms("msgs", {S("binfile_rcv"), L(7), tagged(atomtype_dollar, 1), tagged(atomtype_dollar, 2),
                                   tagged(atomtype_semi)}),
              0);
    g_messages = 0;
    EXPECT_EQ(binbuf_readbinaryfile("msgs", dir, 2, args), rcv);
    ASSERT_EQ(g_messages, 1);
    // The receiver's name and the semicolon are not part of the message, which leaves 7, 42 and
    // arg2.
    ASSERT_EQ(g_last.size(), 3u);
    EXPECT_EQ(g_last[1].value.l, 42);
    EXPECT_EQ(g_last[2].value.s, gensym("arg2"));

    // The same bytes from memory; the handle is released by the call.
    std::string bytes = paths.read(dir, "msgs");
    sysmem_handle *h = sysmem_newhandle(bytes.size());
    std::memcpy(h->data, bytes.data(), bytes.size());
    EXPECT_EQ(bf_singlefast(h, static_cast<long>(bytes.size()), 2, args), rcv);
    // The count was not reset after the first load, so 2 means one more message.
    EXPECT_EQ(g_messages, 2);
    // The handle must not be used or freed after bf_singlefast, which this check confirms.
    EXPECT_FALSE(block_is_live(h));

    // A stored table of numbers is not evaluated.
    ASSERT_EQ(write_atoms("tab", {S("table"), L(1), L(2), L(3)}), 0);
    g_messages = 0;
    EXPECT_EQ(binbuf_readbinaryfile("tab", dir, 0, nullptr), nullptr);
    EXPECT_EQ(g_messages, 0);

    // A bad header in memory gives null without a message.
    h = sysmem_newhandle(8);
    std::memcpy(h->data, "\x05\x00\x00\x00\x51\x52\x53\x54", 8);
    test::clear_posts();
    EXPECT_EQ(bf_singlefast(h, 8, 0, nullptr), nullptr);
    EXPECT_TRUE(test::drain_posts().empty());

    // The symbols outlive the test, so they are unbound before the object is freed and do not keep
    // a pointer to it.
    gensym("binfile_rcv")->thing = nullptr;
    gensym("table")->thing = nullptr;
    object_free(rcv);
}

TEST_F(BinfileTest, OldNamesAreReadAsMacRoman) {
    void *rcv = object_alloc(receiver_class());
    gensym("binfile_rcv")->thing = rcv;
    // "binfile_rcv caf<0x8E> caf<C3 A9>": a Mac Roman name and a UTF-8 name.
    std::string body = std::string("\x70") + "binfile_rcv" + std::string("\0\x71", 2) + "caf\x8E" +
                       std::string("\0\x72", 2) + "caf\xC3\xA9" + std::string("\0\xA0", 2);
    // The body is joined from pieces for two reasons: the zero bytes need a length, and a hex
    // escape directly before "caf" would swallow these letters as further hex digits. The codes
    // 70, 71 and 72 give the three names the numbers 0, 1 and 2.
    paths.write(dir, "roman", kHeader + body);
    g_messages = 0;
    binbuf_readbinaryfile("roman", dir, 0, nullptr);
    ASSERT_EQ(g_messages, 1);
    // The byte 8E is an accented e in Mac Roman and is not valid UTF-8 by itself. Both spellings
    // must therefore end as the same symbol.
    EXPECT_EQ(g_selector, gensym("caf\xC3\xA9"));  // converted from Mac Roman
    ASSERT_EQ(g_last.size(), 1u);
    EXPECT_EQ(g_last[0].value.s, gensym("caf\xC3\xA9"));  // already UTF-8: kept
    gensym("binfile_rcv")->thing = nullptr;
    object_free(rcv);
}

// ---- writing through a temporary file ------------------------------------------------------

TEST_F(BinfileTest, SuccessfulWriteReplacesTheFileAndLeavesNoTemporary) {
    paths.write(dir, "patch", "old contents");
    ASSERT_EQ(write_atoms("patch", {S("a"), L(1)}), 0);
    EXPECT_EQ(paths.read(dir, "patch"), kHeader + std::string("\x70" "a\0\x51", 4));
    // The whole folder is compared, so a temporary file left under any name would be seen.
    EXPECT_EQ(paths.list(dir), std::vector<std::string>({"patch"}));
    EXPECT_EQ(binfile_lasterror(), 0);
}

TEST_F(BinfileTest, FailedWriteLeavesTheOldFileInPlace) {
    paths.write(dir, "patch", "old contents");
    std::vector<atom> many;
    // The file would take 4 + 400 * 3 = 1204 bytes, about twice the limit of 600, so the write
    // fails on the way.
    for (int i = 0; i < 400; ++i) many.push_back(L(1000 + i));  // 3 bytes each: more than one block
    {
        // The limit holds for the enclosing block. Outside it the old file can be read back and
        // later writes work again.
        test::FileSizeLimit limit(600);
        EXPECT_NE(write_atoms("patch", many), 0);
    }
    EXPECT_EQ(paths.read(dir, "patch"), "old contents");

    // The last, partly filled block failing at the end is noticed too.
    {
        // The header and four longs make 4 + 4 * 3 = 16 bytes, more than the limit of 10 but too
        // few to fill a block. The error therefore appears when the writer is finished, and its
        // result must pass it on.
        test::FileSizeLimit limit(10);
        EXPECT_NE(write_atoms("patch", {L(1000), L(1001), L(1002), L(1003)}), 0);
    }
    EXPECT_EQ(paths.read(dir, "patch"), "old contents");

    // The writer reports through the message buffers' file writer as well.
    binbuf *b = binbuf_new();
    atom a[2] = {S("x"), L(5)};
    binbuf_addatoms(b, 2, a, 0, 0);
    test::clear_posts();
    {
        // The limit is smaller than the header, so nothing useful can be written.
        test::FileSizeLimit limit(2);
        EXPECT_EQ(binbuf_write(b, "patch", dir, 1), 1);
    }
    EXPECT_EQ(paths.read(dir, "patch"), "old contents");
    EXPECT_TRUE(test::has_post(test::drain_posts(), "patch: error " + std::to_string(EFBIG) + " writing file",
                               POSTKIND_ERROR));
    EXPECT_EQ(paths.list(dir), std::vector<std::string>({"patch"}));  // no temporary file left
    // With the limit gone the same buffer is written in full, so the failure has left neither it
    // nor the writer in a bad state.
    EXPECT_EQ(binbuf_write(b, "patch", dir, 1), 0);
    EXPECT_EQ(paths.read(dir, "patch"), kHeader + std::string("\x70x\0\x55", 4));
    freeobject(b);
}

TEST_F(BinfileTest, TemporaryNamesNeverTakeAnExistingFile) {
    // The temporary file of a write shows the number it takes next.
    ASSERT_EQ(binbuf_createwriter("decoy", dir), 0);
    // While the writer is open the target does not exist yet. The one file in the folder is its
    // temporary file, which shows that it lies beside the target.
    std::vector<std::string> names = paths.list(dir);
    ASSERT_EQ(names.size(), 1u);
    // Skips the five letters of "decoy" and reads the number that follows them.
    long n = std::stol(names[0].substr(5));
    ASSERT_EQ(binfile_finishwriter(), 0);
    // The user's own files with the next numbers stay as they are.
    paths.write(dir, "decoy" + std::to_string(n + 1), "mine");
    paths.write(dir, "decoy" + std::to_string(n + 2), "mine too");
    ASSERT_EQ(write_atoms("decoy", {L(3)}), 0);
    EXPECT_EQ(paths.read(dir, "decoy" + std::to_string(n + 1)), "mine");
    EXPECT_EQ(paths.read(dir, "decoy" + std::to_string(n + 2)), "mine too");
    EXPECT_EQ(paths.read(dir, "decoy"), kHeader + "\x53");
}

TEST_F(BinfileTest, CreateFailureIsReported) {
    // No folder was set up under the number 99, so the writer cannot create its temporary file.
    EXPECT_EQ(binbuf_createwriter("x", 99), 1);
    EXPECT_TRUE(test::has_post(test::drain_posts(), "x: error -1 creating file", POSTKIND_ERROR));
}

TEST_F(BinfileTest, MessageBuffersReadBinaryFiles) {
    ASSERT_EQ(write_atoms("buf", {S("foo"), L(1), F(0.5), tagged(atomtype_semi)}), 0);
    binbuf *b = binbuf_new();
    EXPECT_EQ(binbuf_read(b, "buf", dir, 1), 0);
    // The semicolon is stored as an atom of its own, which makes four.
    EXPECT_EQ(b->count, 4);
    paths.write(dir, "old", std::string("\x00\x00\x00\x01xyz", 7));
    test::clear_posts();
    // The old format is recognized and refused with a post of its own, not read as text.
    EXPECT_EQ(binbuf_read(b, "old", dir, 1), 1);
    EXPECT_TRUE(test::has_post(test::drain_posts(), "old: can't read old format files", POSTKIND_ERROR));
    freeobject(b);
}

// Each failing step of a save leaves the old file, no temporary file, and a
// post with the system's cause; a writer given up for a new one leaves no
// temporary file either.
TEST_F(BinfileTest, FailedSavesLeaveNoTemporaryFileAndNameTheirCause) {
    // Each row breaks a different step of the save: writing the bytes, syncing them, or renaming
    // the temporary file over the target. The number in the post is the error code given beside
    // it.
    struct Case {
        os::file_fault fault;
        int error;
        const char *post;
    };
    const Case cases[] = {
        {os::file_fault_write, ENOSPC, "patch: error 28 writing file"},
        {os::file_fault_sync, EIO, "patch: error 5 writing file"},
        {os::file_fault_rename, EACCES, "patch: error 13 renaming file"},
    };
    binbuf *b = binbuf_new();
    atom a[2] = {S("x"), L(5)};
    binbuf_addatoms(b, 2, a, 0, 0);
    for (const Case &c : cases) {
        // Written anew for each row, so each starts from the same folder and a file damaged by the
        // row before could not hide.
        paths.write(dir, "patch", "old contents");
        test::clear_posts();
        os::file_fail_next(c.fault, c.error);
        EXPECT_EQ(binbuf_write(b, "patch", dir, 1), 1) << c.post;
        // Takes back a fault that the save did not reach. Otherwise it would strike a later file
        // operation of the test.
        os::file_fail_next(os::file_fault_none, 0);
        std::vector<test::Post> posts = test::drain_posts();
        EXPECT_TRUE(test::has_post(posts, c.post, POSTKIND_ERROR)) << c.post;
        EXPECT_EQ(posts.size(), 1u) << c.post;  // one failure, one post
        // The cause has to survive the clean-up after the failure, which makes file calls of its
        // own.
        EXPECT_EQ(binfile_lasterror(), c.error) << c.post;
        EXPECT_EQ(paths.read(dir, "patch"), "old contents") << c.post;
        EXPECT_EQ(paths.list(dir), std::vector<std::string>({"patch"})) << c.post;
    }
    freeobject(b);

    ASSERT_EQ(binbuf_createwriter("first", dir), 0);
    // Opening the second writer gives up the first one, whose temporary file has to be removed at
    // this point because no call finishes it any more.
    ASSERT_EQ(binbuf_createwriter("second", dir), 0);
    EXPECT_EQ(paths.list(dir).size(), 2u);  // the old file and the second writer's temporary file
    EXPECT_EQ(binfile_finishwriter(), 0);
    // The name "first" does not appear: a writer that was given up never puts its file in place.
    EXPECT_EQ(paths.list(dir), std::vector<std::string>({"patch", "second"}));
}

TEST_F(BinfileTest, SavingKeepsTheModeAndWritesThroughALink) {
    short real = paths.add_folder("real");
    paths.write(real, "patch", "old");
    ::chmod(paths.file(real, "patch").c_str(), 0600);
    // The link lies in the default folder and points into the other one, so writing through the
    // link and replacing it give different results.
    ASSERT_EQ(::symlink(paths.file(real, "patch").c_str(), paths.file(dir, "patch").c_str()), 0);
    ASSERT_EQ(write_atoms("patch", {L(3)}), 0);
    struct stat st;
    // lstat looks at the link itself. A rename over the link's own name would have turned it into
    // a regular file.
    ASSERT_EQ(::lstat(paths.file(dir, "patch").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(paths.read(real, "patch"), kHeader + "\x53");
    ASSERT_EQ(::stat(paths.file(real, "patch").c_str(), &st), 0);
    // The contents come from a newly made temporary file, so the mode of the old file must be
    // carried over to it.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Lists the link and the subfolder and nothing more, so no temporary file stayed beside the
    // link.
    EXPECT_EQ(paths.list(dir), std::vector<std::string>({"patch", "real"}));
}

// ---- allocation failure ------------------------------------------------------------------------


// Atoms enough to grow the name table and the atom blocks past their first size.
std::vector<atom> many_atoms() {
    // Starts with the receiver's name and ends with a semicolon, so the whole list is one message.
    // It has 1 + 1500 * 2 + 2 = 3003 atoms.
    std::vector<atom> out = {S("binfile_rcv")};
    for (int i = 0; i < 1500; ++i) {
        out.push_back(S(("name" + std::to_string(i)).c_str()));
        out.push_back(L(i * 1000));
    }
    out.push_back(F(0.5));
    out.push_back(tagged(atomtype_semi));
    return out;
}

// A message buffer read from a binary file either holds the whole file or
// is empty with the failure answered.
TEST_F(BinfileTest, MessageBuffersReadWholeFilesOrFail) {
    ASSERT_EQ(write_atoms("big", many_atoms()), 0);
    binbuf *b = binbuf_new();
    short result = 0;
    long whole = 0;
    // Repeats the read with one allocation after another made to fail. The run with n at 0 has no
    // failure and has to come first, because it stores the count that later runs are compared
    // with.
    kiv::test::each_failing_allocation([&] { result = binbuf_read(b, "big", dir, 1); },
                            [&](uint64_t n) {
                                if (n == 0) {
                                    ASSERT_EQ(result, 0);
                                    whole = b->count;
                                    ASSERT_EQ(whole, long(many_atoms().size()));
                                } else if (result == 0) {
                                    // A failed allocation need not fail the read, but a read that
                                    // reports success must then hold every atom.
                                    EXPECT_EQ(b->count, whole) << n;
                                } else {
                                    EXPECT_NE(result, 0) << n;
                                    // A part of the file must not stay in the buffer, where a
                                    // caller could take it for the whole.
                                    EXPECT_EQ(b->count, 0) << n;
                                }
                                // The runs share one buffer, so it is emptied before the next read
                                // adds to it.
                                binbuf_reset(b);
                            });
    freeobject(b);
}

// The loader evaluates the file only when it has read all of it.
TEST_F(BinfileTest, LoadersEvaluateWholeFilesOrNothing) {
    ASSERT_EQ(write_atoms("big", many_atoms()), 0);
    void *rcv = object_alloc(receiver_class());
    gensym("binfile_rcv")->thing = rcv;
    void *result = nullptr;
    kiv::test::each_failing_allocation(
        [&] {
            // Reset inside the repeated step, so the check sees the messages of this run alone.
            g_messages = 0;
            result = binbuf_readbinaryfile("big", dir, 0, nullptr);
        },
        [&](uint64_t n) {
            // No message means that the load failed, and the null result has to say so. The other
            // accepted outcome is one message with the complete list.
            if (g_messages == 0) {
                EXPECT_EQ(result, nullptr) << n;
                return;
            }
            EXPECT_EQ(g_messages, 1) << n;
            // 3003 atoms less these three leave 3000 arguments. A shorter list would mean that
            // part of a file had been evaluated.
            EXPECT_EQ(g_last.size(), many_atoms().size() - 3) << n;  // less the receiver, selector and ";"
            g_last.clear();
            // Clearing alone would keep the block of 3000 atoms. Giving it back lets the next run
            // start without memory left from this one.
            g_last.shrink_to_fit();
        });
    gensym("binfile_rcv")->thing = nullptr;
    object_free(rcv);
}
