// Open files over memory, files of the system and windows: positions, reads
// and writes at the edges, copies, closing, and text files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/charset.h"
#include "kiv/kiv.h"
#include "kiv/sysfile.h"
#include "support/tempfolder.h"
#include "support/support.h"

using namespace kiv;

namespace {

// Exercises open files through their public calls. Each test opens a file over caller memory, over
// a memory handle or over a disk file in a temporary folder, then moves the position, reads or
// writes, and checks the result code together with the count. That count is passed by pointer and
// is both the request and the answer, so the tests set it again when they need a new request.
// Memory behind a file has to outlive it, and changes to a handle or a disk file are checked after
// the close. The later tests run whole texts through line end and encoding conversion.
std::string bytes_of(sysmem_handle *h) { return std::string(h->data, static_cast<size_t>(h->length)); }

// Makes a handle of exactly s.size() bytes, zeros included and no terminator added. The caller
// owns it and frees it, unless it is given to a file opened with SYSFILE_FREEHANDLE alone.
sysmem_handle *handle_with(const std::string &s) {
    sysmem_handle *h = sysmem_newhandle(s.size());
    if (!s.empty()) std::memcpy(h->data, s.data(), s.size());
    return h;
}

// A handle file of the temporary folder, opened through the path services.
sysfile *open_file(short path, const char *name, short perm) {
    // EXPECT records a failed open but lets the helper return, so a null can reach the caller and
    // has to be asserted there.
    sysfile *f = nullptr;
    EXPECT_EQ(services().files.path_opensysfile(name, path, &f, perm), 0) << name;
    return f;
}

int64_t position_of(sysfile *f) {
    // Starts at -1 so that a call which leaves pos unwritten cannot pass for position 0.
    int64_t pos = -1;
    EXPECT_EQ(sysfile_getpos(f, &pos), 0);
    return pos;
}

}  // namespace

// ---- memory files --------------------------------------------------------------------

TEST(SysfileMemory, SetposStaysInsideTheData) {
    // Each row moves from start within four bytes, and the result is held to 0..4. From mark 1 an
    // offset of -5 gives -4 and lands on 0; from mark 3 an offset of 9 gives 12 and lands on 4.
    // Position 4, just after the last byte, is valid.
    struct Case {
        int64_t start;
        long mode;
        int64_t offset;
        int64_t expected;
    } cases[] = {
        {0, SYSFILE_FROMSTART, 2, 2},    {0, SYSFILE_FROMSTART, 10, 4}, {2, SYSFILE_FROMSTART, -3, 0},
        {0, SYSFILE_FROMEOF, -10, 0},    {0, SYSFILE_FROMEOF, -1, 3},   {0, SYSFILE_FROMEOF, 5, 4},
        {1, SYSFILE_FROMMARK, 2, 3},     {1, SYSFILE_FROMMARK, -5, 0},  {3, SYSFILE_FROMMARK, 9, 4},
        {4, SYSFILE_FROMMARK, -2, 4},  // at the end: mode 3 does nothing
        {2, 0, 1, 2},                    {2, 9, 1, 2},                  // other modes do nothing
    };
    char data[4] = {'a', 'b', 'c', 'd'};
    for (const Case &c : cases) {
        sysfile *f = nullptr;
        ASSERT_EQ(sysfile_openptrsize(data, 4, 0, &f), 0);
        ASSERT_EQ(sysfile_setpos_abs(f, c.start), 0);
        // The result is 0 even when the move is cut short or the mode is unknown, so only the
        // position read back tells what happened.
        EXPECT_EQ(sysfile_setpos(f, c.mode, c.offset), 0);
        EXPECT_EQ(position_of(f), c.expected) << "start " << c.start << " mode " << c.mode << " offset " << c.offset;
        sysfile_close(f);
    }
}

TEST(SysfileMemory, WritesStopAtTheEndOfFixedMemory) {
    char data[12] = {};
    sysfile *f = nullptr;
    ASSERT_EQ(sysfile_openptrsize(data, 12, SYSFILE_WRITEABLE, &f), 0);
    ASSERT_EQ(sysfile_setpos_abs(f, 8), 0);
    // From position 8 of 12 only 12 - 8 = 4 bytes fit. The write still answers 0, so a caller
    // learns of the short write from count alone.
    int64_t count = 10;
    EXPECT_EQ(sysfile_write(f, &count, "0123456789"), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(data + 8, 4), "0123");
    int64_t length = 0;
    EXPECT_EQ(sysfile_geteof(f, &length), 0);
    EXPECT_EQ(length, 12);
    // Reading at the end gives nothing and no error.
    char buf[4];
    count = 4;
    EXPECT_EQ(sysfile_read(f, &count, buf), 0);
    EXPECT_EQ(count, 0);
    sysfile_close(f);
}

TEST(SysfileMemory, RefusedOperations) {
    char data[8] = {};
    sysfile *f = nullptr;
    // A pointer file cannot grow.
    EXPECT_EQ(sysfile_openptrsize(data, 8, SYSFILE_GROWABLE | SYSFILE_WRITEABLE, &f), -1);
    // A refused open leaves f null, so there is nothing to close before f is used again.
    EXPECT_EQ(f, nullptr);
    ASSERT_EQ(sysfile_openptrsize(data, 8, 0, &f), 0);
    int64_t count = 3;
    EXPECT_EQ(sysfile_write(f, &count, "abc"), -1);  // not writable
    // The refused write turns the request of 3 into 0, so a caller that adds up counts does not
    // include bytes that were never stored.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(sysfile_seteof(f, 9), -1);  // beyond the memory behind it
    // Cutting within the 8 bytes is accepted even though the file was opened without
    // SYSFILE_WRITEABLE.
    EXPECT_EQ(sysfile_seteof(f, 5), 0);
    sysfile_close(f);

    // A dead record is refused, never read.
    EXPECT_EQ(sysfile_read(nullptr, &count, data), -1);
    // f was closed above and still holds the old address, so this second close shows that a closed
    // record is recognised and answered with -1.
    EXPECT_EQ(sysfile_close(f), -1);
}

TEST(SysfileMemory, GrowableHandleGrowsAndIsTrimmedAtClose) {
    sysmem_handle *h = handle_with("abcd");
    sysfile *f = nullptr;
    ASSERT_EQ(sysfile_openhandle(h, SYSFILE_WRITEABLE | SYSFILE_GROWABLE, &f), 0);
    ASSERT_EQ(sysfile_setpos(f, SYSFILE_FROMEOF, 0), 0);
    int64_t count = 6;
    EXPECT_EQ(sysfile_write(f, &count, "efghij"), 0);
    EXPECT_EQ(count, 6);
    // Only a lower bound: 4 + 6 = 10 bytes are in use, but the handle may be larger while the file
    // is open. The exact size is settled by the close.
    EXPECT_GE(h->length, 10);
    // A write past the end leaves zeros in the gap, never stale memory.
    ASSERT_EQ(sysfile_setpos_abs(f, 12), 0);
    count = 1;
    EXPECT_EQ(sysfile_write(f, &count, "z"), 0);
    EXPECT_EQ(sysfile_close(f), 0);
    ASSERT_TRUE(block_is_live(h));  // no 0x0200: the handle stays the caller's
    // Ten letters, zeros at 10 and 11, and the z at 12 make 13 bytes. The explicit length is
    // needed because a string built from the literal alone would end at the first zero.
    EXPECT_EQ(bytes_of(h), std::string("abcdefghij\0\0z", 13));
    sysmem_freehandle(h);
}

TEST(SysfileMemory, ClosingFreesOnlyWhatTheFlagsSay) {
    // A pointer file never frees the caller's bytes, whatever its flags.
    for (long flags : {0L, long(SYSFILE_NOFREEMEM), long(SYSFILE_FREEHANDLE)}) {
        char *p = static_cast<char *>(sysmem_newptr(16));
        sysfile *f = nullptr;
        ASSERT_EQ(sysfile_openptrsize(p, 16, flags, &f), 0);
        EXPECT_EQ(sysfile_close(f), 0);
        EXPECT_TRUE(block_is_live(p)) << flags;
        sysmem_freeptr(p);
    }
    // For a handle file the handle goes away only when SYSFILE_FREEHANDLE is set and neither
    // SYSFILE_NOFREEMEM nor SYSFILE_LEAVEMEM is there to hold it back.
    struct Case {
        long flags;
        bool freed;
    } cases[] = {{SYSFILE_FREEHANDLE, true},
                 {SYSFILE_FREEHANDLE | SYSFILE_NOFREEMEM, false},
                 {SYSFILE_FREEHANDLE | SYSFILE_LEAVEMEM, false},
                 {0, false}};
    for (const Case &c : cases) {
        sysmem_handle *h = handle_with("abc");
        sysfile *f = nullptr;
        ASSERT_EQ(sysfile_openhandle(h, c.flags, &f), 0);
        EXPECT_EQ(sysfile_close(f), 0);
        EXPECT_EQ(!block_is_live(h), c.freed) << c.flags;
        // Only a handle that survived the close is freed here; freeing the one already released
        // would be a double free.
        if (!c.freed) sysmem_freehandle(h);
    }
}

namespace {
int g_fclose_calls = 0;
void *g_fclose_object = nullptr;
// Counts the calls and remembers the receiver, so the test can tell both how often the message was
// sent and to which object.
void *m_fclose(void *x, void *, void *, void *, void *, void *, void *, void *, void *) {
    ++g_fclose_calls;
    g_fclose_object = x;
    return nullptr;
}
// Fills the constructor argument of class_new. The test makes its object with object_alloc, so
// this is not how the owner comes about.
void *no_new() { return nullptr; }
}  // namespace

TEST(SysfileMemory, CloseSendsFcloseToTheAttachedObject) {
    // The static local registers the class once per process, even if the test body is run
    // repeatedly.
    static class_record *c = [] {
        class_record *k =
            class_new("sysfile_test_owner", as_method(&no_new), nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(k, as_method(&m_fclose), "fclose", atomtype_cant, 0);
        return k;
    }();
    void *owner = object_alloc(c);
    char data[4] = {};
    sysfile *f = nullptr;
    ASSERT_EQ(sysfile_openptrsize(data, 4, 0, &f), 0);
    sysfile_setobject(f, owner);
    g_fclose_calls = 0;
    EXPECT_EQ(sysfile_close(f), 0);
    EXPECT_EQ(g_fclose_calls, 1);
    EXPECT_EQ(g_fclose_object, owner);
    // An object freed before the close is left alone.
    ASSERT_EQ(sysfile_openptrsize(data, 4, 0, &f), 0);
    sysfile_setobject(f, owner);
    object_free(owner);
    EXPECT_EQ(sysfile_close(f), 0);
    // The count stays at 1 from the first close: the file still had the owner's address, but sent
    // nothing to it once the object was freed.
    EXPECT_EQ(g_fclose_calls, 1);
}

TEST(SysfileMemory, WindowOfMemory) {
    char data[] = "0123456789";
    sysfile *f = nullptr;
    ASSERT_EQ(sysfile_openptrsize(data, 10, SYSFILE_WRITEABLE, &f), 0);
    EXPECT_EQ(xpcentry_seekstream(f, 3, 20), -1);  // beyond the memory
    // The refusal above (3 + 20 is beyond 10) leaves the file usable. This window covers bytes 3
    // to 6, so a request for 8 bytes yields the four characters "3456".
    ASSERT_EQ(xpcentry_seekstream(f, 3, 4), 0);
    char buf[8] = {};
    int64_t count = 8;
    EXPECT_EQ(sysfile_read(f, &count, buf), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(count)), "3456");
    count = 1;
    EXPECT_EQ(sysfile_write(f, &count, "x"), -1);  // windows are read-only
    EXPECT_EQ(sysfile_setpos(f, SYSFILE_FROMEOF, -1), 0);
    // Positions count from the start of the window: its end is 4, and 4 - 1 = 3, although that
    // byte lies at offset 6 of the memory.
    EXPECT_EQ(position_of(f), 3);
    sysfile_close(f);
}

// ---- files of the system ---------------------------------------------------------------

TEST(SysfileHandle, WindowReadsStopAtItsEnd) {
    test::TempFolder paths;
    const short dir = paths.default_path();
    std::string content(300, '\0');
    // Each byte holds its own offset modulo 256, so a byte read through the window shows where in
    // the file it came from.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i);
    paths.write(dir, "coll", content);
    sysfile *f = open_file(dir, "coll", 1);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(xpcentry_seekstream(f, 50, 100), 0);
    EXPECT_EQ(position_of(f), 0);
    char buf[64];
    int64_t counts[3];
    kiv_err results[3];
    // Reads of 64 bytes through a window of 100 give 64, then 36, then 0. The short read still
    // succeeds, and the end is reported only when no byte is left. A memory file differs: it
    // answers 0 there too.
    for (int i = 0; i < 3; ++i) {
        counts[i] = 64;
        results[i] = sysfile_read(f, &counts[i], buf);
        if (i == 0) {
            // The window's first byte is offset 50 of the file, hence the value 50. The cast keeps
            // the comparison unsigned.
            EXPECT_EQ(static_cast<unsigned char>(buf[0]), 50);
        }
    }
    EXPECT_EQ(counts[0], 64);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(counts[1], 36);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(counts[2], 0);
    EXPECT_EQ(results[2], SYSFILE_ERR_EOF);
    int64_t length = 0;
    EXPECT_EQ(sysfile_geteof(f, &length), 0);
    EXPECT_EQ(length, 100);
    // A window never writes into, nor cuts, the file that holds it.
    int64_t count = 1;
    EXPECT_EQ(sysfile_write(f, &count, "x"), -1);
    EXPECT_EQ(sysfile_seteof(f, 10), -1);
    EXPECT_EQ(sysfile_close(f), 0);
    EXPECT_EQ(paths.read(dir, "coll"), content);
}

TEST(SysfileHandle, PositionsLengthsAndWholeReads) {
    test::TempFolder paths;
    const short dir = paths.default_path();
    paths.write(dir, "f", "hello world");
    sysfile *f = open_file(dir, "f", 3);
    ASSERT_NE(f, nullptr);
    int64_t length = 0;
    EXPECT_EQ(sysfile_geteof(f, &length), 0);
    EXPECT_EQ(length, 11);

    // The moves chain: 11 - 5 = 6, then 6 - 2 = 4.
    EXPECT_EQ(sysfile_setpos(f, SYSFILE_FROMEOF, -5), 0);
    EXPECT_EQ(position_of(f), 6);
    EXPECT_EQ(sysfile_setpos(f, SYSFILE_FROMMARK, -2), 0);
    EXPECT_EQ(position_of(f), 4);
    EXPECT_EQ(sysfile_setpos(f, 0, 7), 0);  // mode 0 does nothing
    EXPECT_EQ(position_of(f), 4);
    EXPECT_EQ(sysfile_setpos(f, SYSFILE_FROMSTART, 6), 0);
    // 6 - 7 = -1 is an error here and leaves the position at 6, where a memory file would stop at
    // 0. The whole read below depends on that 6 to yield "world".
    EXPECT_EQ(sysfile_setpos(f, SYSFILE_FROMMARK, -7), EINVAL);  // before the start
    EXPECT_EQ(position_of(f), 6);

    // Whole reads start at the current position.
    sysmem_handle *h = nullptr;
    EXPECT_EQ(sysfile_readtohandle(f, &h), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(bytes_of(h), "world");
    sysmem_freehandle(h);
    ASSERT_EQ(sysfile_setpos_abs(f, 0), 0);
    char *p = nullptr;
    EXPECT_EQ(sysfile_readtoptr(f, &p), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, 11), "hello world");
    sysmem_freeptr(p);

    EXPECT_EQ(sysfile_seteof(f, 5), 0);
    // The cut also leaves the position at 5, the new end, so it does not point beyond the
    // remaining data.
    EXPECT_EQ(position_of(f), 5);
    EXPECT_EQ(sysfile_close(f), 0);
    EXPECT_EQ(paths.read(dir, "f"), "hello");
}

TEST(SysfileHandle, FailedWriteReportsTheSystemErrorAndStaysUsable) {
    test::TempFolder paths;
    const short dir = paths.default_path();
    paths.write(dir, "f", "");
    sysfile *f = open_file(dir, "f", 3);
    ASSERT_NE(f, nullptr);
    std::string block(100, 'x');
    int64_t count = 100;
    {
        // The inner block bounds the life of the limit, so the calls after it run without the
        // 60-byte ceiling.
        test::FileSizeLimit limit(60);
        EXPECT_EQ(sysfile_write(f, &count, block.data()), EFBIG);
    }
    EXPECT_EQ(count, 60);  // what reached the file
    EXPECT_EQ(position_of(f), 60);
    ASSERT_EQ(sysfile_setpos_abs(f, 0), 0);
    char buf[100];
    count = 100;
    EXPECT_EQ(sysfile_read(f, &count, buf), 0);
    EXPECT_EQ(count, 60);
    EXPECT_EQ(sysfile_close(f), 0);
}

TEST(SysfileHandle, SpoolCopyEndsTheDestination) {
    test::TempFolder paths;
    const short dir = paths.default_path();
    // The old content is twice as long as the 5000 bytes copied over it, so the comparison holds
    // only if the copy also cuts off the remaining 5000.
    paths.write(dir, "dst", std::string(10000, 'o'));
    std::string source(5000, '\0');
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('a' + i % 26);
    sysfile *src = nullptr;
    ASSERT_EQ(sysfile_openptrsize(source.data(), static_cast<int64_t>(source.size()), 0, &src), 0);
    sysfile *dst = open_file(dir, "dst", 3);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(sysfile_spoolcopy(src, dst, 0), 0);  // 0: the whole source
    sysfile_close(dst);
    EXPECT_EQ(paths.read(dir, "dst"), source);

    // A destination that cannot take it all is a failure, not a short success.
    char small[100];
    sysfile *to = nullptr;
    ASSERT_EQ(sysfile_openptrsize(small, 100, SYSFILE_WRITEABLE, &to), 0);
    // The first copy consumed the source, so it is rewound; otherwise the failure could come from
    // an empty source instead of the 100-byte destination.
    ASSERT_EQ(sysfile_setpos_abs(src, 0), 0);
    EXPECT_EQ(sysfile_spoolcopy(src, to, 300), -1);
    sysfile_close(to);
    sysfile_close(src);
}

// ---- text files ------------------------------------------------------------------------

namespace {

// Reads bytes as a text file from memory; the text, or "<error N>".
std::string read_text(const std::string &bytes, long flags, int64_t maxlen = 0) {
    sysfile *f = nullptr;
    // The file is opened over a changeable pointer while the input is const, so it works on a
    // copy, which lives until after the close.
    std::string copy = bytes;
    EXPECT_EQ(sysfile_openptrsize(copy.data(), static_cast<int64_t>(copy.size()), 0, &f), 0);
    sysmem_handle *h = sysmem_newhandle(0);
    kiv_err e = sysfile_readtextfile(f, h, maxlen, flags);
    std::string out = e ? "<error " + std::to_string(e) + ">" : bytes_of(h);
    sysmem_freehandle(h);
    sysfile_close(f);
    return out;
}

}  // namespace

TEST(SysfileText, LineEndsAndEncodings) {
    charset_initclass();  // the converters, made at start-up
    const std::string mixed("a\rb\r\nc\n", 7);
    // Two mark bytes and five characters of two bytes each make 12. The length must be given
    // because every second byte of the characters is zero.
    const std::string utf16le("\xFF\xFEh\0\r\0\n\0i\0\r\0", 12);
    // The CR is byte 4096 and the LF byte 4097. A conversion that forgot the CR between blocks
    // would write two line ends instead of one.
    std::string split = std::string(4095, 'x') + "\r\ny";  // a CR LF pair across two blocks
    // A maxlen of 0 means no limit. A CR LF pair counts as one line end, so "\r\r\n" holds two.
    // The byte 8E alone is not valid UTF-8 and is taken as Mac Roman é, which becomes C3 A9,
    // unless TEXT_ENCODING_USE_FILE keeps it. With TEXT_NULL_TERMINATE the zero is part of the
    // handle's length, so "abc" gives 4 bytes and an empty file gives 1.
    struct Case {
        const char *what;
        std::string in;
        long flags;
        int64_t maxlen;
        std::string out;
    } cases[] = {
        {"LF", mixed, TEXT_LB_UNIX, 0, "a\nb\nc\n"},
        {"CR LF", mixed, TEXT_LB_PC, 0, "a\r\nb\r\nc\r\n"},
        {"CR", mixed, TEXT_LB_MAC, 0, "a\rb\rc\r"},
        {"system", mixed, TEXT_LB_NATIVE, 0, "a\r\nb\r\nc\r\n"},
        {"LF with system", mixed, TEXT_LB_UNIX | TEXT_LB_NATIVE, 0, "a\r\nb\r\nc\r\n"},
        {"unchanged", mixed, 0, 0, mixed},
        {"pair across blocks", split, TEXT_LB_UNIX, 0, std::string(4095, 'x') + "\ny"},
        {"CR before a pair, blank lines, a CR at the end", "ab\r\r\ncd\n\nef\r", TEXT_LB_PC, 0,
         "ab\r\n\r\ncd\r\n\r\nef\r\n"},
        {"UTF-8 mark dropped", "\xEF\xBB\xBFhi", 0, 0, "hi"},
        {"UTF-8 kept", "caf\xC3\xA9", 0, 0, "caf\xC3\xA9"},
        {"Mac Roman", "caf\x8E", 0, 0, "caf\xC3\xA9"},
        {"Mac Roman kept", "caf\x8E", TEXT_ENCODING_USE_FILE, 0, "caf\x8E"},
        {"UTF-16 with line ends", utf16le, TEXT_LB_UNIX, 0, "h\ni\n"},
        {"binary", std::string("\x01\0\0\x02\x03\0\0\x04", 8), 0, 0, "<error -1>"},
        {"zero byte", "abc", TEXT_NULL_TERMINATE, 0, std::string("abc\0", 4)},
        {"maximum length", "abcdef", 0, 4, "abcd"},
        {"empty", "", TEXT_LB_UNIX | TEXT_NULL_TERMINATE, 0, std::string("\0", 1)},
    };
    for (const Case &c : cases) EXPECT_EQ(read_text(c.in, c.flags, c.maxlen), c.out) << c.what;
}

TEST(SysfileText, ReadKeepsTheHandlesLockState) {
    char data[] = "abc";
    sysfile *f = nullptr;
    ASSERT_EQ(sysfile_openptrsize(data, 3, 0, &f), 0);
    sysmem_handle *h = sysmem_newhandle(0);
    sysmem_lockhandle(h, 1);
    EXPECT_EQ(sysfile_readtextfile(f, h, 0, TEXT_LB_UNIX), 0);
    // This call unlocks the handle and answers its former state in one step. Nonzero means the
    // lock outlasted the read, which had to grow the handle from 0 bytes.
    EXPECT_NE(sysmem_lockhandle(h, 0), 0);
    sysmem_freehandle(h);
    sysfile_close(f);
}

TEST(SysfileText, WriteConvertsLineEndsAndCutsAnOldTail) {
    test::TempFolder paths;
    const short dir = paths.default_path();
    paths.write(dir, "t.txt", std::string(50, '#'));
    sysfile *f = open_file(dir, "t.txt", 3);
    ASSERT_NE(f, nullptr);
    sysmem_handle *h = handle_with(std::string("a\nb\r\nc\rd\0", 9));  // the final zero is not written
    EXPECT_EQ(sysfile_writetextfile(f, h, TEXT_LB_PC), 0);
    EXPECT_EQ(sysfile_close(f), 0);
    EXPECT_EQ(paths.read(dir, "t.txt"), "a\r\nb\r\nc\r\nd");

    // Opening again starts at position 0 over the 10 bytes just written. The unchanged text has 8,
    // so its last two must be cut. Using h again also shows that the conversion did not alter the
    // caller's text.
    f = open_file(dir, "t.txt", 3);
    EXPECT_EQ(sysfile_writetextfile(f, h, 0), 0);  // flags 0: unchanged
    EXPECT_EQ(sysfile_close(f), 0);
    EXPECT_EQ(paths.read(dir, "t.txt"), "a\nb\r\nc\rd");
    sysmem_freehandle(h);
}

TEST(SysfileText, WriteRefusals) {
    sysmem_handle *text = handle_with("hello\n");
    char data[4];
    sysfile *f = nullptr;
    // An unwritable memory file, a window, a memory file too small for the text.
    ASSERT_EQ(sysfile_openptrsize(data, 4, 0, &f), 0);
    EXPECT_EQ(sysfile_writetextfile(f, text, TEXT_LB_UNIX), -1);
    sysfile_close(f);
    ASSERT_EQ(sysfile_openptrsize(data, 4, SYSFILE_WRITEABLE, &f), 0);
    // The window spans all four writable bytes, so the refusal below comes from the window itself
    // and not from its size.
    ASSERT_EQ(xpcentry_seekstream(f, 0, 4), 0);
    EXPECT_EQ(sysfile_writetextfile(f, text, TEXT_LB_UNIX), -1);
    sysfile_close(f);
    ASSERT_EQ(sysfile_openptrsize(data, 4, SYSFILE_WRITEABLE, &f), 0);
    // Six bytes do not fit in four, and that is a failure here, whereas sysfile_write would answer
    // 0 with a short count.
    EXPECT_EQ(sysfile_writetextfile(f, text, TEXT_LB_UNIX), -1);
    sysfile_close(f);
    // A growable handle takes it all and ends where the text ends.
    sysmem_handle *out = handle_with("0123456789abcdef");
    ASSERT_EQ(sysfile_openhandle(out, SYSFILE_WRITEABLE | SYSFILE_GROWABLE, &f), 0);
    EXPECT_EQ(sysfile_writetextfile(f, text, TEXT_LB_MAC), 0);
    sysfile_close(f);
    // Of the 16 old bytes only the 6 of the new text remain. The file was opened without
    // SYSFILE_FREEHANDLE, so the handle is still there to inspect and free.
    EXPECT_EQ(bytes_of(out), "hello\r");
    sysmem_freehandle(out);
    sysmem_freehandle(text);
}
