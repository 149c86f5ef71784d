// Tests of message buffers: the split storage and its growth, the appending
// calls and their conversions, the text parse and text form, deleting, tables
// of numbers, the class, and reading and writing text and binary files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/binbuf.h"
#include "kernel/kernel.h"
#include "kernel/liveset.h"
#include "kernel/sysmem_internal.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/os.h"
#include "support/atoms.h"
#include "support/tempfolder.h"
#include "support/support.h"
#include "support/allocfail.h"

namespace {

using namespace kiv::test;

// The atoms of a buffer, read back with binbuf_getatom, as one line.
std::string contents(binbuf *b) {
    // binbuf_getatom moves both cursors itself: t counts atoms and v counts bytes of value
    // storage, so the two start at 0 together and are never touched here. The first nonzero answer
    // ends the loop, and an empty buffer gives an empty string.
    std::string out;
    long t = 0, v = 0;
    atom a;
    while (binbuf_getatom(b, &t, &v, &a) == 0) out += (out.empty() ? "" : " ") + show(a);
    // The call that runs off the end must set the atom's tag to nothing and leave t at the count.
    // Every test that uses this helper checks that as well.
    EXPECT_EQ(a.tag, atomtype_nothing);
    EXPECT_EQ(t, b->count);
    return out;
}

// The handle starts with no bytes, so binbuf_totext has to size it, and size starts at -1 so that
// a call which never set it can't pass for an empty text. The handle must end exactly as long as
// the text, with no closing zero counted.
std::string text_of(binbuf *b) {
    sysmem_handle *h = sysmem_newhandle(0);
    long size = -1;
    EXPECT_EQ(binbuf_totext(b, h, &size), 0);
    std::string text(h->data, static_cast<size_t>(size));
    EXPECT_EQ(h->length, size);
    sysmem_freehandle(h);
    return text;
}

// Copies the text into a handle without a closing zero and passes the length, so zero bytes inside
// the text reach the parser. With append set the text goes through binbuf_addtext, which adds to
// the buffer and stores separators as symbols; otherwise binbuf_text replaces what was there. The
// handle is freed before returning, so the buffer must not depend on it.
short parse(binbuf *b, const std::string &text, bool append = false) {
    sysmem_handle *h = sysmem_newhandle(text.size());
    if (!text.empty()) memcpy(h->data, text.data(), text.size());
    short r = append ? binbuf_addtext(b, h, long(text.size())) : binbuf_text(b, h, long(text.size()));
    sysmem_freehandle(h);
    return r;
}

// Owns one message buffer and frees it when the test leaves its scope, which includes the early
// return of a failed ASSERT. A test may swap b for another buffer if it frees the old one itself.
struct Buffer {
    binbuf *b = binbuf_new();
    ~Buffer() { freeobject(b); }
};

TEST(Binbuf, NewBufferIsEmpty) {
    Buffer x;
    ASSERT_NE(x.b, nullptr);
    EXPECT_EQ(x.b->count, 0);
    EXPECT_EQ(x.b->typesize, 8);
    // Even an empty buffer has a type area of 8 bytes, whose first byte is the 0 that ends the
    // types. The used size counts that area, so it is 8 and not 0.
    EXPECT_EQ(x.b->used, 8);
    EXPECT_EQ(x.b->data->length, 8);
    EXPECT_EQ(x.b->data->capacity, 16);
    EXPECT_EQ(x.b->data->data[0], 0);
    EXPECT_STREQ(object_classname(x.b)->name, "binbuf");
    EXPECT_NE(class_findbyname(gensym("nobox"), gensym("binbuf")), nullptr);
}

// Type bytes first, then one 8-byte value per valued atom, in order.
TEST(Binbuf, StorageSplitsTypesAndValues) {
    Buffer x;
    // Seven type bytes and the closing 0 just fill the first 8 bytes. Five of the atoms carry a
    // value (the symbol, the long, the float, the dollar and the dollar symbol), so 5 * 8 = 40
    // bytes follow and the used size is 48.
    atom list[] = {S("a"), L(-5), T(atomtype_semi), F(2.5), T(atomtype_comma), T(atomtype_dollar, 3), DS("1-x")};
    ASSERT_EQ(binbuf_addatoms(x.b, 7, list, 0, 0), 0);
    const unsigned char expected_types[] = {3, 1, 10, 2, 11, 12, 13, 0};
    EXPECT_EQ(memcmp(x.b->data->data, expected_types, sizeof expected_types), 0);
    EXPECT_EQ(x.b->typesize, 8);
    EXPECT_EQ(x.b->used, 8 + 5 * 8);
    EXPECT_EQ(x.b->data->length, x.b->used);
    int64_t second;
    // The first 8 skips the type area and the second skips the value of the symbol, which leads to
    // the long. The semicolon later in the list takes no room among the values.
    memcpy(&second, x.b->data->data + 8 + 8, 8);
    EXPECT_EQ(second, -5);
    EXPECT_EQ(contents(x.b), "[a] -5 ; f2.5 , $3 $[1-x]");
    // Tags that are not stored in a buffer are skipped.
    atom odd[] = {T(atomtype_nothing), T(atomtype_gimme), L(1)};
    // Only the long is stored. It is the eighth type byte, and with the closing 0 that makes 9,
    // which no longer fits in 8, so the values have to move up; reading everything back shows that
    // they survived.
    binbuf_addatoms(x.b, 3, odd, 0, 0);
    EXPECT_EQ(contents(x.b), "[a] -5 ; f2.5 , $3 $[1-x] 1");
}

// The type area is a multiple of 8; appends keep a quarter more in reserve,
// set does not; the value area moves up when the type area grows.
TEST(Binbuf, TypeAreaGrowth) {
    std::vector<atom> hundred;
    for (int i = 0; i < 100; i++) hundred.push_back(L(i));
    Buffer set, grown;
    ASSERT_EQ(binbuf_set(set.b, nullptr, 100, hundred.data()), 0);
    // 100 types and the closing 0 need 101 bytes, and the next multiple of 8 is 104.
    EXPECT_EQ(set.b->typesize, 104);
    ASSERT_EQ(binbuf_append(grown.b, nullptr, 100, hundred.data()), 0);
    EXPECT_EQ(grown.b->typesize, 128);  // 104 + (104 >> 2 rounded down to 8)
    EXPECT_EQ(grown.b->used, 128 + 800);
    // Thirty more appends of 100 outgrow the 128-byte type area several times, each time with
    // values behind it that must be moved without loss.
    for (int round = 0; round < 30; round++) ASSERT_EQ(binbuf_append(grown.b, nullptr, 100, hundred.data()), 0);
    EXPECT_EQ(grown.b->count, 3100);
    EXPECT_EQ(grown.b->typesize % 8, 0);
    EXPECT_GE(grown.b->typesize, 3101);
    // Every atom here is a long, so the value cursor is 8 times the index. It is counted from the
    // start of the value area, not from the start of the storage. Atom 3000 opens the last batch
    // and so reads 0; atom 3099 closes it and reads 99.
    long t = 3000, v = 3000 * 8;
    atom a;
    ASSERT_EQ(binbuf_getatom(grown.b, &t, &v, &a), 0);
    EXPECT_EQ(show(a), "0");
    t = 3099, v = 3099 * 8;
    ASSERT_EQ(binbuf_getatom(grown.b, &t, &v, &a), 0);
    EXPECT_EQ(show(a), "99");
    binbuf_reset(grown.b);
    EXPECT_EQ(grown.b->count, 0);
    EXPECT_EQ(grown.b->typesize, 8);
    EXPECT_EQ(grown.b->used, 8);
    EXPECT_GE(grown.b->data->capacity, 3100 * 8);  // the capacity stays
    EXPECT_EQ(contents(grown.b), "");
}

TEST(Binbuf, SetAndAppendConvertSymbols) {
    Buffer x;
    // One symbol for each conversion: a lone separator becomes a separator atom, a dollar with one
    // digit becomes a dollar atom, and a dollar digit with more text becomes a dollar symbol. The
    // escaped semicolon loses its backslash and stays in its symbol, and a dollar with two digits
    // stays a plain symbol.
    atom list[] = {S(";"), S(","), S("$1"), S("$2-x"), S("a\\;b"), S("$12"), S("plain")};
    ASSERT_EQ(binbuf_set(x.b, gensym("ignored"), 7, list), 0);
    EXPECT_EQ(contents(x.b), "; , $1 $[2-x] [a;b] [$12] [plain]");
    EXPECT_EQ(show(list[2]), "$1");  // converted in the caller's list
    atom more[] = {S("b"), S(";")};
    ASSERT_EQ(binbuf_append(x.b, nullptr, 2, more), 0);
    EXPECT_EQ(x.b->count, 9);
    // Set drops the nine atoms already held before it stores the two, where append just above
    // added to them.
    ASSERT_EQ(binbuf_set(x.b, nullptr, 2, more), 0);
    EXPECT_EQ(contents(x.b), "[b] ;");
}

TEST(Binbuf, InsertAppendsOneMessageWithItsSeparator) {
    Buffer x;
    // Insert converts the # forms, not the $ forms: #1 becomes a dollar atom and #2-gain a dollar
    // symbol, while $1 stays a symbol. This is the reverse of set and append. #12 has two digits
    // and stays as it is.
    atom list[] = {S("r"), S("#1"), S("#2-gain"), S("#12"), S("$1"), L(4)};
    binbuf_insert(x.b, nullptr, 6, list);
    EXPECT_EQ(contents(x.b), "[r] $1 $[2-gain] [#12] [$1] 4 ;");
    // An insert of no atoms adds nothing, not even a separator, so the count stays at 6 atoms plus
    // 1 semicolon.
    binbuf_insert(x.b, nullptr, 0, list);
    EXPECT_EQ(x.b->count, 7);
}

TEST(Binbuf, InsertKeepsWhatFitsOfAMessageTooLong) {
    Buffer x;
    std::vector<atom> many(5000, L(7));
    clear_posts();
    binbuf_insert(x.b, nullptr, short(many.size()), many.data());
    EXPECT_TRUE(has_post(drain_posts(), "message too long", POSTKIND_WARNING));
    // The first 4096 atoms are kept and the separator is still added, which gives 4097. A message
    // cut short therefore still ends, and the next insert can't run on into it.
    EXPECT_EQ(x.b->count, 4097);
    // The 4096 longs before the separator fill 4096 * 8 value bytes, and the separator itself has
    // no value to read.
    long t = 4096, v = 4096 * 8;
    atom last;
    ASSERT_EQ(binbuf_getatom(x.b, &t, &v, &last), 0);
    EXPECT_EQ(last.tag, atomtype_semi);
}

TEST(Binbuf, VinsertBuildsOneMessage) {
    Buffer x;
    int thing = 0;
    // Four of the five letters take an argument and give an atom; x does neither. With the closing
    // semicolon the buffer holds 5 atoms.
    binbuf_vinsert(x.b, "slfxo", gensym("r"), 7, 0.1, &thing);
    long t = 0, v = 0;
    atom a[5];
    for (atom &one : a) binbuf_getatom(x.b, &t, &v, &one);
    EXPECT_EQ(show(a[0]), "[r]");
    EXPECT_EQ(show(a[1]), "7");
    // 0.1 and 0.1f widened to double differ, so this exact comparison fails if the argument is
    // kept at double precision.
    EXPECT_EQ(a[2].value.f, static_cast<double>(0.1f));  // stored at single precision
    EXPECT_EQ(a[3].value.o, &thing);                     // "x" took no value
    EXPECT_EQ(a[4].tag, atomtype_semi);
    EXPECT_EQ(x.b->count, 5);
}

// "l" takes a C int: negative values and the ends of its range keep their sign
// when widened, and a following value is still read from the right place.
TEST(Binbuf, VinsertTakesIntsForL) {
    Buffer x;
    binbuf_vinsert(x.b, "llls", -1, INT32_MIN, INT32_MAX, gensym("after"));
    long t = 0, v = 0;
    // Four slots cover the three longs and the symbol; the separator that ends the message is left
    // unread.
    atom a[4];
    for (atom &one : a) ASSERT_EQ(binbuf_getatom(x.b, &t, &v, &one), 0);
    EXPECT_EQ(a[0].value.l, -1);
    EXPECT_EQ(a[1].value.l, int64_t(INT32_MIN));
    EXPECT_EQ(a[2].value.l, int64_t(INT32_MAX));
    EXPECT_EQ(show(a[3]), "[after]");
}

// ---- text ------------------------------------------------------------------------------

TEST(BinbufText, TextFormJoinsAtoms) {
    Buffer x;
    atom list[] = {S("a"), L(1), T(atomtype_comma), F(2.5), T(atomtype_semi), S("b"), S("c d"), T(atomtype_comma),
                   T(atomtype_semi), T(atomtype_semi), T(atomtype_dollar, 1), DS("1-x")};
    binbuf_addatoms(x.b, 12, list, 0, 0);
    // A separator is written straight after the atom before it. A comma is followed by a blank and
    // a semicolon by a line break, and no second blank is added: a comma and then a semicolon give
    // ",;". Only the symbol with a space in it needs quotes.
    EXPECT_EQ(text_of(x.b), "a 1, 2.5;\r\nb \"c d\",;\r\n;\r\n$1 $1-x");
}

TEST(BinbufText, SemicolonFirstGivesNoLeadingBlank) {
    Buffer x;
    ASSERT_EQ(parse(x.b, "; foo 1"), 0);
    EXPECT_EQ(text_of(x.b), ";\r\nfoo 1");
}

TEST(BinbufText, EmptyBufferLeavesTheHandleAlone) {
    Buffer x;
    // An empty buffer reports its size through the size argument alone: the handle keeps its 3
    // bytes and is not left locked. A caller must go by the size, not by what is in the handle.
    sysmem_handle *h = sysmem_newhandle(3);
    memcpy(h->data, "xyz", 3);
    long size = 99;
    EXPECT_EQ(binbuf_totext(x.b, h, &size), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(std::string(h->data, 3), "xyz");
    EXPECT_EQ(h->lockflags, 0u);
    sysmem_freehandle(h);
}

TEST(BinbufText, TextKeepsSeparatorsAddtextMakesThemSymbols) {
    Buffer x;
    // Separators need no blanks around them, since "a;b" already splits into three atoms.
    ASSERT_EQ(parse(x.b, "a;b, c"), 0);
    EXPECT_EQ(contents(x.b), "[a] ; [b] , [c]");
    ASSERT_EQ(parse(x.b, "d"), 0);  // binbuf_text empties first
    EXPECT_EQ(contents(x.b), "[d]");
    Buffer y;
    ASSERT_EQ(parse(y.b, "a;b", true), 0);
    EXPECT_EQ(contents(y.b), "[a] [;] [b]");
    ASSERT_EQ(parse(y.b, "c,", true), 0);  // binbuf_addtext appends
    EXPECT_EQ(contents(y.b), "[a] [;] [b] [c] [,]");
}

TEST(BinbufText, TextRoundTripsThroughTheBuffer) {
    Buffer x, y;
    // Most of these symbols would come back as something else if written bare: "12" as a long,
    // "$1" as a dollar atom, "a;b" as three atoms, and the empty symbol not at all. The contents
    // comparison would show it, because show puts symbols in brackets and numbers not.
    atom list[] = {S("a b"), S("a\"b"), S("a\\b"), S("a;b"), S("12"), S("$1"), S(""), L(-4), F(-2.75),
                   T(atomtype_comma), T(atomtype_dollar, 2), DS("1-x"), T(atomtype_semi), S("next")};
    binbuf_addatoms(x.b, 14, list, 0, 0);
    std::string text = text_of(x.b);
    ASSERT_EQ(parse(y.b, text), 0);
    EXPECT_EQ(contents(y.b), contents(x.b));
    EXPECT_EQ(text_of(y.b), text);
}

// Text parsed, written and parsed again gives the same atoms and the same
// text: a zero byte in the text (a file may hold one) included.
TEST(BinbufText, ParsedTextWrittenAndParsedAgainIsTheSame) {
    // Each text whole, zero bytes included (the literal's own length).
    auto bytes = [](const auto &literal) { return std::string(literal, sizeof literal - 1); };
    // The zero bytes stand where the parser could trip on them: right after a dollar or # form,
    // inside a symbol, inside quotes, doubled, and as the whole text. The last case has none and
    // covers escapes and numbers instead.
    const std::string cases[] = {
        bytes("$0\0"),
        bytes("$0\0x y"),
        bytes("a $0\0; b"),
        bytes("#0\0 $1-\0z"),
        bytes("\0"),
        bytes("x\0\0y $2 \\$3 \"$0\0q\""),
        bytes("$0-name $1 \\; \\, 3.5 -0"),
    };
    // No fixed result is expected of the first parse. What must hold is that writing and parsing
    // again changes neither the atoms nor the text.
    for (const std::string &text : cases) {
        Buffer x, y;
        ASSERT_EQ(parse(x.b, text), 0);
        const std::string once = text_of(x.b);
        ASSERT_EQ(parse(y.b, once), 0);
        EXPECT_EQ(contents(y.b), contents(x.b)) << once;
        EXPECT_EQ(text_of(y.b), once);
    }
}

TEST(BinbufText, LongTextsParseInBatches) {
    std::string text;
    // Every tenth word is followed by a semicolon, so 10000 words come with 1000 separators and
    // make 11000 atoms.
    for (int i = 0; i < 10000; i++) text += "w" + std::to_string(i) + (i % 10 == 9 ? ";\n" : " ");
    Buffer x;
    ASSERT_EQ(parse(x.b, text), 0);
    EXPECT_EQ(x.b->count, 11000);
    long t = 10998, v = 0;
    // Semicolons hold no value, so the value cursor can't be worked out from the index alone. Of
    // the 10998 atoms before the last word 999 are semicolons, which leaves 9999 * 8 bytes to
    // skip.
    for (long i = 0; i < 10998; i++) v += x.b->data->data[i] == atomtype_semi ? 0 : 8;
    atom a;
    ASSERT_EQ(binbuf_getatom(x.b, &t, &v, &a), 0);
    EXPECT_EQ(show(a), "[w9999]");
}

// Text that is not UTF-8 is read as Mac Roman; its curly single quotes
// become double quotes.
TEST(BinbufText, MacRomanTextIsConverted) {
    Buffer x;
    // The literal is split after \xD4 because the next letter, a, is a hex digit and would be
    // taken into the escape. The byte 8E is an accented e in Mac Roman and comes out as the two
    // UTF-8 bytes C3 A9.
    ASSERT_EQ(parse(x.b, "caf\x8E \xD4" "a b\xD5"), 0);
    EXPECT_EQ(contents(x.b), "[caf\xC3\xA9] [a b]");
}

TEST(BinbufText, AddtextNeverReadsPastTheHandle) {
    Buffer x;
    sysmem_handle *h = sysmem_newhandle(3);
    memcpy(h->data, "a b", 3);
    // The size asked for is far beyond the 3 bytes of the handle, so the parse must be held to the
    // handle's own length.
    EXPECT_EQ(binbuf_addtext(x.b, h, 1000), 0);
    EXPECT_EQ(contents(x.b), "[a] [b]");
    sysmem_freehandle(h);
}

// ---- deleting --------------------------------------------------------------------------

TEST(Binbuf, DeleteRemovesTypesAndValuesTogether) {
    Buffer x;
    std::vector<atom> list;
    // The list runs in groups of five, four longs and a semicolon, so its 50 atoms have values of
    // uneven spacing. That makes a mix-up between atom indexes and value offsets visible after the
    // delete.
    for (int i = 0; i < 40; i++) {
        list.push_back(L(i));
        if (i % 4 == 3) list.push_back(T(atomtype_semi));
    }
    binbuf_addatoms(x.b, long(list.size()), list.data(), 1, 0);
    // Remove atoms 2..21 (the longs 2..16 and the semicolons after 3, 7, 11, 15).
    long vfrom = 2 * 8, vto = 0;
    // Counts the value bytes in front of atom 22: 22 atoms less 4 semicolons make 18 * 8 = 144.
    // With vfrom at 16 the delete takes out 128 value bytes along with 20 type bytes.
    for (int i = 0; i < 22; i++) vto += x.b->data->data[i] == atomtype_semi ? 0 : 8;
    long before = x.b->count;
    // The end of the range is not deleted: atom 22 is the first one kept. The caller supplies both
    // value offsets, and they have to match the atom indexes.
    binbuf_delete(x.b, 2, 22, vfrom, vto);
    EXPECT_EQ(x.b->count, before - 20);
    EXPECT_EQ(x.b->typesize % 8, 0);
    std::string expected;
    for (size_t i = 0; i < list.size(); i++)
        if (i < 2 || i >= 22) expected += (expected.empty() ? "" : " ") + show(list[i]);
    EXPECT_EQ(contents(x.b), expected);
    // The buffer stays sound for appending and reading.
    atom more[] = {S("end"), F(1.5)};
    binbuf_addatoms(x.b, 2, more, 1, 0);
    std::string all = contents(x.b);
    EXPECT_EQ(all.substr(all.size() - 10), "[end] f1.5");
    // Deleting every atom must drop all the values too, although both value offsets are passed as
    // 0. The used size falls back to the type area alone.
    binbuf_delete(x.b, 0, x.b->count, 0, 0);
    EXPECT_EQ(x.b->count, 0);
    EXPECT_EQ(x.b->used, x.b->typesize);
    EXPECT_EQ(x.b->data->data[0], 0);
    binbuf_delete(x.b, 5, 2, 0, 0);  // an empty or reversed range changes nothing
    EXPECT_EQ(contents(x.b), "");
}

// ---- tables of numbers -------------------------------------------------------------------

TEST(BinbufTable, GethandleReadsTheLongsAfterTheSymbol) {
    symbol *table = gensym("table");
    Buffer x;
    atom list[] = {S("table"), L(1), L(-2), L(0x100000003LL)};
    binbuf_addatoms(x.b, 4, list, 0, 0);
    sysmem_handle *h = nullptr;
    long count = -1;
    clear_posts();
    ASSERT_EQ(binbuf_gethandle(x.b, &h, &count, table), 0);
    EXPECT_TRUE(drain_posts().empty());
    EXPECT_EQ(count, 3);
    // The handle has 8 bytes for each long, 3 * 8 = 24, but the numbers are packed as 32-bit slots
    // at its start and fill only 12. A reader must go by count, not by the handle's length.
    EXPECT_EQ(h->length, 24);
    const int32_t *slots = reinterpret_cast<int32_t *>(h->data);
    EXPECT_EQ(slots[0], 1);
    EXPECT_EQ(slots[1], -2);
    EXPECT_EQ(slots[2], 3);  // the low 32 bits
    sysmem_freehandle(h);

    // An atom that is not a long ends the table. The call still succeeds with the numbers before
    // it and only warns about the rest.
    atom extra[] = {S("x")};
    binbuf_addatoms(x.b, 1, extra, 0, 0);
    ASSERT_EQ(binbuf_gethandle(x.b, &h, &count, table), 0);
    EXPECT_TRUE(has_post(drain_posts(), "extra baggage after table", POSTKIND_WARNING));
    sysmem_freehandle(h);
    EXPECT_EQ(binbuf_gethandle(x.b, &h, &count, gensym("other")), 1);
    EXPECT_EQ(binbuf_isoldpatcher(x.b), 1);
}

TEST(BinbufTable, AtomsGettableKeepsSixtyFourBits) {
    symbol *s = gensym("numbers");
    atom list[] = {S("numbers"), L(5), L(0x100000003LL), S("tail")};
    sysmem_handle *h = nullptr;
    long count = 0;
    clear_posts();
    ASSERT_EQ(atoms_gettable(4, list, &h, &count, s), 0);
    EXPECT_TRUE(has_post(drain_posts(), "extra baggage after numbers", POSTKIND_WARNING));
    // The leading symbol is not counted, and the symbol at the end stops the count at 2.
    EXPECT_EQ(count, 2);
    // Each number has a full 64-bit slot here, unlike the 32-bit slots that binbuf_gethandle fills
    // from a buffer, so the high part is kept.
    EXPECT_EQ(reinterpret_cast<int64_t *>(h->data)[1], 0x100000003LL);
    sysmem_freehandle(h);
    EXPECT_EQ(atoms_gettable(4, list, &h, &count, gensym("table")), 1);
}

TEST(BinbufTable, InshandleAppendsSignExtendedLongs) {
    Buffer x;
    std::vector<int32_t> values;
    // Odd entries are negative, so a 32-bit value widened without its sign would read back as a
    // large positive number. The last entry, 299, is odd and checks this.
    for (int i = 0; i < 300; i++) values.push_back(i % 2 ? -i : i);
    sysmem_handle *h = sysmem_newhandle(values.size() * 4);
    memcpy(h->data, values.data(), values.size() * 4);
    // The handle holds 1200 bytes, which is 300 numbers of 4 bytes, so 300 and not 1000 are added.
    binbuf_inshandle(x.b, h, 1000);  // the count is held to what the handle holds
    sysmem_freehandle(h);
    EXPECT_EQ(x.b->count, 300);
    long t = 299, v = 299 * 8;
    atom a;
    binbuf_getatom(x.b, &t, &v, &a);
    EXPECT_EQ(show(a), "-299");
}

TEST(Binbuf, IsOldPatcher) {
    // The answer rests on the first atom alone: it must be one of certain symbols, and a number or
    // an empty buffer gives 0.
    struct Case {
        atom first;
        long expected;
    } cases[] = {{S("kiv"), 1}, {S("new"), 1}, {S("#N"), 1}, {S("table"), 1}, {S("other"), 0}, {L(1), 0}};
    for (const auto &c : cases) {
        Buffer x;
        binbuf_addatoms(x.b, 1, &c.first, 0, 0);
        EXPECT_EQ(binbuf_isoldpatcher(x.b), c.expected) << show(c.first);
    }
    Buffer empty;
    EXPECT_EQ(binbuf_isoldpatcher(empty.b), 0);
}

TEST(Binbuf, SetAndAppendAreMessagesOfTheClass) {
    Buffer x;
    atom list[] = {S("a"), S(";")};
    // The semicolon is converted here too, so the set message does the same work as a direct
    // binbuf_set call.
    typedmess(x.b, gensym("set"), 2, list);
    EXPECT_EQ(contents(x.b), "[a] ;");
    atom more[] = {L(3)};
    typedmess(x.b, gensym("append"), 1, more);
    EXPECT_EQ(contents(x.b), "[a] ; 3");
}

// ---- files -----------------------------------------------------------------------------------

TEST(BinbufFiles, TextFilesRoundTrip) {
    TempFolder paths;
    short dir = paths.default_path();
    Buffer x, y;
    ASSERT_EQ(parse(x.b, "r 1 \"a b\", 2.5;\nnext $1"), 0);
    ASSERT_EQ(binbuf_write(x.b, "msgs.txt", dir, 0), 0);
    EXPECT_EQ(paths.read(dir, "msgs.txt"), "r 1 \"a b\", 2.5;\r\nnext $1");
    EXPECT_EQ(paths.list(dir), (std::vector<std::string>{"msgs.txt"}));  // no temporary file left
    // The buffer is filled beforehand to show that a read replaces its contents and does not add
    // to them.
    atom junk[] = {S("junk")};
    binbuf_addatoms(y.b, 1, junk, 0, 0);
    ASSERT_EQ(binbuf_read(y.b, "msgs.txt", dir, 0), 0);
    EXPECT_EQ(contents(y.b), contents(x.b));

    sysmem_handle *h = nullptr;
    long size = 0;
    ASSERT_EQ(readtohandle("msgs.txt", dir, &h, &size), 0);
    EXPECT_EQ(std::string(h->data, size), "r 1 \"a b\", 2.5;\r\nnext $1");
    sysmem_freehandle(h);
}

TEST(BinbufFiles, WriteReplacesAnOlderLongerFile) {
    TempFolder paths;
    short dir = paths.default_path();
    // Writing 5 bytes over the start of this file would leave 4995 old ones behind, so the old
    // contents must go as a whole.
    paths.write(dir, "f.txt", std::string(5000, 'z'));
    Buffer x;
    parse(x.b, "short");
    ASSERT_EQ(binbuf_write(x.b, "f.txt", dir, 0), 0);
    EXPECT_EQ(paths.read(dir, "f.txt"), "short");
}

TEST(BinbufFiles, AFailedWriteLeavesTheOldFile) {
    TempFolder paths;
    short dir = paths.default_path();
    paths.write(dir, "keep.txt", "old contents");
    Buffer x;
    std::string big;
    // The text comes to nearly 100000 bytes, far over the 4096-byte limit set below, so the write
    // is sure to fail partway.
    for (int i = 0; i < 20000; i++) big += "word ";
    parse(x.b, big);
    clear_posts();
    {
        FileSizeLimit limit(4096);
        EXPECT_EQ(binbuf_write(x.b, "keep.txt", dir, 0), 1);
    }
    // The post names the system's cause: the file grew too large (EFBIG).
    EXPECT_TRUE(has_post(drain_posts(), "keep.txt: error " + std::to_string(EFBIG) + " writing file", POSTKIND_ERROR));
    EXPECT_EQ(paths.read(dir, "keep.txt"), "old contents");
    EXPECT_EQ(paths.list(dir), (std::vector<std::string>{"keep.txt"}));
}

TEST(BinbufFiles, MissingFilesAreReported) {
    TempFolder paths;
    Buffer x;
    clear_posts();
    // The two readers fail with different codes: binbuf_read answers -1 and readtohandle answers 1
    // with the handle still null. Callers should test for nonzero.
    EXPECT_EQ(binbuf_read(x.b, "absent.txt", paths.default_path(), 0), -1);
    EXPECT_TRUE(has_post(drain_posts(), "absent.txt: can't load, error -1", POSTKIND_ERROR));
    sysmem_handle *h = nullptr;
    long size = 0;
    EXPECT_EQ(readtohandle("absent.txt", paths.default_path(), &h, &size), 1);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "absent.txt: can't open", POSTKIND_ERROR));
}

// The binary form goes through the binary message file layer; a stand-in
// layer shows what the buffer does with it.
struct BinaryDouble {
    // The state is static because the hook lambdas capture nothing and can reach only static
    // members. All instances share it, so a test sets it through the class name after it has made
    // its instance.
    static inline std::vector<atom> file;
    static inline size_t next = 0;
    static inline short binary = 1, header = 0, whole = 0, finish = 0;
    static inline bool finish_posted = false;  // the layer posted the finish's failure itself
    static inline std::vector<atom> written;
    static inline bool closed = false;
    // Only the address matters: it gives the open hook something other than null to return.
    static inline int reader_token = 0;

    // Puts the shared state back to its defaults, so nothing carries over from an earlier test,
    // and then installs the hooks. The old hooks are copied first, as h is a reference to the live
    // table, and the destructor puts them back.
    BinaryDouble() {
        file.clear();
        next = 0;
        binary = 1, header = 0, whole = 0, finish = 0;
        finish_posted = false;
        written.clear();
        closed = false;
        kiv::BinbufHooks &h = kiv::binbuf_hooks();
        saved = h;
        h.binary_openfile = [](const char *, short, short *isbinary) -> void * {
            *isbinary = binary;
            return &reader_token;
        };
        h.binary_readwhole = [](void *) { return whole; };
        h.binary_readheader = [](void *, long) { return header; };
        h.binary_readatom = [](atom *a) -> short {
            // Past the last atom the hook answers -1 with an atom of tag nothing, which is how the
            // buffer learns that the file has ended.
            if (next >= file.size()) {
                *a = T(atomtype_nothing);
                return -1;
            }
            *a = file[next++];
            return 0;
        };
        h.binary_reader_outofmemory = [] { return false; };
        h.binary_closereader = [] { closed = true; };
        h.binary_createwriter = [](const char *, short) -> short { return 0; };
        h.binary_putatom = [](const atom *a) { written.push_back(*a); };
        h.binary_finishwriter = [] { return finish; };
        h.binary_lasterror = []() -> short { return 28; };
        h.binary_failure_posted = [] { return finish_posted; };
    }
    ~BinaryDouble() { kiv::binbuf_hooks() = saved; }
    kiv::BinbufHooks saved;
};

TEST(BinbufFiles, BinaryFilesGoThroughTheBinaryLayer) {
    BinaryDouble binary;
    BinaryDouble::file = {S("r"), L(1), T(atomtype_semi), DS("1-x")};
    Buffer x;
    ASSERT_EQ(binbuf_read(x.b, "b.kivb", 0, 1), 0);
    EXPECT_EQ(contents(x.b), "[r] 1 ; $[1-x]");
    EXPECT_TRUE(BinaryDouble::closed);

    ASSERT_EQ(binbuf_write(x.b, "b.kivb", 0, 1), 0);
    // Separators and dollar symbols reach the layer as atoms of their own, not turned into text.
    ASSERT_EQ(BinaryDouble::written.size(), 4u);
    EXPECT_EQ(show(BinaryDouble::written[3]), "$[1-x]");

    clear_posts();
    // The post takes its number 28 from the binary_lasterror hook, not from the 1 that the finish
    // hook returns.
    BinaryDouble::finish = 1;
    EXPECT_EQ(binbuf_write(x.b, "b.kivb", 0, 1), 1);
    EXPECT_TRUE(has_post(drain_posts(), "b.kivb: error 28 writing file", POSTKIND_ERROR));
    // A failure the layer has posted (the file could not be put in place) is
    // not posted again as a write error.
    BinaryDouble::finish_posted = true;
    EXPECT_EQ(binbuf_write(x.b, "b.kivb", 0, 1), 1);
    EXPECT_TRUE(drain_posts().empty());

    BinaryDouble::binary = 0;
    EXPECT_EQ(binbuf_read(x.b, "old.kivb", 0, 1), 1);
    EXPECT_TRUE(has_post(drain_posts(), "old.kivb: can't read old format files", POSTKIND_ERROR));
    EXPECT_EQ(x.b->count, 0);  // emptied first
}

// ---- allocation failure ---------------------------------------------------------------------


// A parse either gives the whole buffer or answers 1 with the buffer empty.
TEST(BinbufAllocation, TextParseIsWholeOrFails) {
    struct Case {
        const char *what;
        std::string text;
        bool append;
    };
    std::string longtext;
    for (int i = 0; i < 300; i++) longtext += "msg" + std::to_string(i % 7) + " " + std::to_string(i) + " 2.5;\n";
    const Case cases[] = {
        {"text", "r 1 \"a b\", 2.5;\nnext $1 $2-x", false},
        {"addtext", "r 1, s;\n$1", true},
        {"long", longtext, false},
        {"mac roman", "caf\x8E \xD2quoted\xD3 1;", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Buffer x;
        std::string whole;
        short result = 0;
        // The handle is made before the failing runs start, so that only allocations made by the
        // parse itself can fail.
        sysmem_handle *h = sysmem_newhandle(c.text.size());
        memcpy(h->data, c.text.data(), c.text.size());
        long size = long(c.text.size());
        kiv::test::each_failing_allocation([&] { result = c.append ? binbuf_addtext(x.b, h, size) : binbuf_text(x.b, h, size); },
                                [&](uint64_t n) {
                                    if (n == 0) {
                                        // Run 0 must succeed, and its contents are the measure for
                                        // the later runs. A later run may also succeed despite a
                                        // failed allocation, but then it must have lost nothing.
                                        ASSERT_EQ(result, 0);
                                        whole = contents(x.b);
                                    } else if (result == 0) {
                                        EXPECT_EQ(contents(x.b), whole) << n;
                                    } else {
                                        EXPECT_EQ(result, 1) << n;
                                        EXPECT_EQ(x.b->count, 0) << n;
                                    }
                                    // A new buffer for the next run, so that it must grow again.
                                    freeobject(x.b);
                                    x.b = binbuf_new();
                                });
        sysmem_freehandle(h);
    }
}

// A symbol that cannot be interned is never stored as a null symbol: the
// parse fails. The buffer has its room already, so only the symbol table
// needs memory, and more new names than one block of records holds.
TEST(BinbufAllocation, NamesThatCannotBeInternedFailTheParse) {
    Buffer x;
    std::string filler;
    // 2000 longs take 16000 bytes of values, and emptying the buffer keeps its capacity. The 400
    // names parsed below therefore fit without any growth.
    for (int i = 0; i < 2000; i++) filler += "1 ";
    ASSERT_EQ(parse(x.b, filler), 0);
    // The counter gives each run in the same process new names. Names from an earlier run might
    // already be in the symbol table and would need no memory, so the parse would not fail.
    static int round = 0;
    std::string fresh;
    for (int i = 0; i < 400; i++) fresh += "fresh_" + std::to_string(round) + "_" + std::to_string(i) + " ";
    round++;
    sysmem_handle *h = sysmem_newhandle(fresh.size());
    memcpy(h->data, fresh.data(), fresh.size());
    // Failures are on only around the parse; the handle is made before and freed after.
    kiv::sysmem_fail_from(1);
    short result = binbuf_text(x.b, h, long(fresh.size()));
    kiv::sysmem_fail_from(0);
    sysmem_freehandle(h);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(x.b->count, 0);
    clear_posts();
}

TEST(BinbufAllocation, TextFilesReadWholeOrFail) {
    TempFolder paths;
    short dir = paths.default_path();
    std::string text;
    for (int i = 0; i < 200; i++) text += "line" + std::to_string(i % 5) + " " + std::to_string(i) + ";\r\n";
    paths.write(dir, "in.txt", text);
    Buffer x;
    std::string whole;
    short result = 0;
    kiv::test::each_failing_allocation([&] { result = binbuf_read(x.b, "in.txt", dir, 0); },
                            [&](uint64_t n) {
                                if (n == 0) {
                                    ASSERT_EQ(result, 0);
                                    whole = contents(x.b);
                                } else if (result == 0) {
                                    EXPECT_EQ(contents(x.b), whole) << n;
                                } else {
                                    // A failed file read answers -1, where a failed text parse
                                    // answers 1. The buffer is left empty in both cases.
                                    EXPECT_EQ(result, -1) << n;
                                    EXPECT_EQ(x.b->count, 0) << n;
                                }
                            });
}

// ---- saving keeps what the user had -------------------------------------------------------------

mode_t mode_of(const std::string &name) {
    // stat follows a link to its target, so this gives the mode of the real file. The mask drops
    // the file type and keeps the permission bits, and a file that can't be examined gives 0.
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(BinbufFiles, SavingKeepsTheModeAndWritesThroughALink) {
    TempFolder paths;
    short dir = paths.default_path();
    short real = paths.add_folder("real");
    paths.write(real, "msgs.txt", "old");
    ::chmod(paths.file(real, "msgs.txt").c_str(), 0600);
    // The link and its target share a name but lie in different folders, so the test can tell
    // which of the two a save has touched.
    ASSERT_EQ(::symlink(paths.file(real, "msgs.txt").c_str(), paths.file(dir, "msgs.txt").c_str()), 0);
    Buffer x;
    parse(x.b, "new 1");
    ASSERT_EQ(binbuf_write(x.b, "msgs.txt", dir, 0), 0);
    struct stat st;
    // lstat looks at the link itself, where stat would follow it. A save that put its new file in
    // place of the link would leave a regular file here.
    ASSERT_EQ(::lstat(paths.file(dir, "msgs.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(paths.read(real, "msgs.txt"), "new 1");
    EXPECT_EQ(mode_of(paths.file(real, "msgs.txt")), mode_t(0600));
    EXPECT_EQ(paths.list(dir), (std::vector<std::string>{"msgs.txt", "real"}));
}

// Each failing step leaves the old file, no temporary file, and a post that
// names the step and the system's cause.
TEST(BinbufFiles, FailedSavesNameTheirCause) {
    struct Case {
        kiv::os::file_fault fault;
        int error;
        const char *post;
    };
    // The posts spell out the error numbers, which have to agree with the platform's values for
    // ENOSPC, EIO and EACCES. Write and sync failures are both reported as writing, and only the
    // last step is reported as renaming.
    const Case cases[] = {
        {kiv::os::file_fault_write, ENOSPC, "keep.txt: error 28 writing file"},
        {kiv::os::file_fault_sync, EIO, "keep.txt: error 5 writing file"},
        {kiv::os::file_fault_rename, EACCES, "keep.txt: error 13 renaming file"},
    };
    for (const Case &c : cases) {
        TempFolder paths;
        short dir = paths.default_path();
        paths.write(dir, "keep.txt", "old contents");
        Buffer x;
        parse(x.b, "new 1");
        clear_posts();
        kiv::os::file_fail_next(c.fault, c.error);
        EXPECT_EQ(binbuf_write(x.b, "keep.txt", dir, 0), 1) << c.post;
        // Clears the fault in case the save never reached that step, so that it can't strike in
        // the next case or in a later test.
        kiv::os::file_fail_next(kiv::os::file_fault_none, 0);
        EXPECT_TRUE(has_post(drain_posts(), c.post, POSTKIND_ERROR)) << c.post;
        EXPECT_EQ(paths.read(dir, "keep.txt"), "old contents") << c.post;
        EXPECT_EQ(paths.list(dir), (std::vector<std::string>{"keep.txt"})) << c.post;
    }
}

}  // namespace
