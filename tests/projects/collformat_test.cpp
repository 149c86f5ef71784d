// Tests of the collective file: what the writer puts in the directory, that a
// collective reads back as written, that damaged directories are refused, and
// that a failed write leaves the old file.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "collsupport.h"
#include "kiv/linklist.h"
#include "kiv/sysfile.h"

namespace kiv::test {
namespace {

// The list keeps the order of the directory, so index i is the i-th entry the writer was given.
xpcentry *entry_at(xpcoll *c, long i) { return static_cast<xpcentry *>(linklist_getindex(c->entries, i)); }

// The 24 bytes are an 8-byte chunk header, two 4-byte numbers and an empty dlst chunk of 8. The
// second number, 16, is the offset of the directory, which here follows the header directly.
TEST_F(CollTest, AnEmptyCollectiveIs24BytesAndReadsBackEmpty) {
    ASSERT_EQ(write_collective(dir, "Empty.kvf", {}), 0);
    std::string bytes = paths.read(dir, "Empty.kvf");
    EXPECT_EQ(bytes, chunk("kv@c", be32(0) + be32(16)) + chunk("dlst", ""));
    xpcoll *c = keep(xpcoll_open("Empty.kvf", dir, fourcc("kv@c"), 0, 0, nullptr));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(linklist_getsize(c->entries), 0);
}

// A chunk's size counts its own 8-byte header, the terminating NUL and the padding to 4 bytes.
// Seven letters give 8 + 8 = 16; eight letters need 9 bytes, padded to 12, and give 20.
TEST_F(CollTest, NamesArePaddedAndTheSubChunksComeInTableOrder) {
    ASSERT_EQ(write_collective(dir, "Song.kvf",
                               {{"abc.wav", "1234567", fourcc("WAVE"), 0, 3},
                                {"abcd.kivpat", "{}", fourcc("JSON"), 0x1, 0},
                                {"sevenxx", "x", fourcc("TEXT"), 0, 0, "Ann", "xordec"},
                                {"eightxxx", "", fourcc("TEXT"), 0, 0}}),
              0);
    std::string bytes = paths.read(dir, "Song.kvf");
    // Names of 7 and 8 bytes give fnam chunks of 16 and 20 bytes, zero-padded.
    EXPECT_NE(bytes.find(std::string("fnam") + be32(16) + "sevenxx" + std::string(1, '\0')), std::string::npos);
    EXPECT_NE(bytes.find(std::string("fnam") + be32(20) + "eightxxx" + std::string(4, '\0')), std::string::npos);
    auto codes = dire_codes(bytes);
    ASSERT_EQ(codes.size(), 4u);
    using V = std::vector<std::string>;
    EXPECT_EQ(codes[0], (V{"type", "fnam", "sz32", "of32", "vers", "flag", "mdat"}));
    // auth and dcpt are written only for the entry that has an author and a decryptor, and they
    // sit between vers and flag.
    EXPECT_EQ(codes[2], (V{"type", "fnam", "sz32", "of32", "vers", "auth", "dcpt", "flag", "mdat"}));

    xpcoll *c = keep(xpcoll_open("Song.kvf", dir, fourcc("kv@c"), 0, 0, nullptr));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(linklist_getsize(c->entries), 4);
    xpcentry *a = entry_at(c, 0), *s = entry_at(c, 2);
    // Data starts right after the 16-byte file header and is packed without gaps: 7 bytes at 16
    // put the second entry at 23, with no rounding.
    EXPECT_EQ(a->offset, 16u);
    EXPECT_EQ(a->size, 7u);
    EXPECT_EQ(a->type, fourcc("WAVE"));
    EXPECT_EQ(a->moddate, 3u);
    EXPECT_EQ(entry_at(c, 1)->offset, 23u);
    EXPECT_EQ(entry_at(c, 1)->flags, 1u);
    EXPECT_STREQ(s->author->name, "Ann");
    EXPECT_STREQ(s->decryptor->name, "xordec");
    EXPECT_EQ(entry_at(c, 3)->decryptor, gensym(""));
}

TEST_F(CollTest, TheReaderTakesAnyOrderSkipsUnknownCodesAndMapsXdll) {
    std::string body = "ABCD";
    // The order differs from the writer's, zzzz is a code the reader does not know, and a junk
    // chunk stands before the dire. None of this may cost the entry or add another.
    std::string dire = chunk("dire", u32chunk("mdat", 0x1234) + u32chunk("cksm", 77) + u32chunk("zzzz", 1) +
                                         strchunk("fnam", "Lib.DLL") + u32chunk("type", fourcc("xdll")) +
                                         u32chunk("of32", 16) + u32chunk("sz32", 4));
    paths.write(dir, "Hand.kvf", collective_bytes(body, chunk("junk", "12345678") + dire));
    xpcoll *c = keep(xpcoll_open("Hand.kvf", dir, fourcc("kv@c"), 0, 0, nullptr));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(linklist_getsize(c->entries), 1);
    xpcentry *e = entry_at(c, 0);
    EXPECT_EQ(e->type, fourcc("iLaF"));
    EXPECT_EQ(e->checksum, 77u);
    // The key is the name in lower case and serves look-ups, while the name keeps its letters as
    // they were written.
    EXPECT_STREQ(e->key->name, "lib.dll");
    EXPECT_STREQ(e->name->name, "Lib.DLL");
    // Found whatever the case of the ASCII letters asked for.
    EXPECT_EQ(xpcoll_findentry(c, gensym("LIB.dll")), e);
}

// Look-ups from several threads while the key index is dropped and made
// again find every entry and never read an index being freed.
TEST_F(CollTest, KeyLookupsFromManyThreadsWhileTheIndexIsRebuilt) {
    std::vector<CollEntry> entries;
    for (int i = 0; i < 64; ++i) entries.push_back({"e" + std::to_string(i) + ".txt", "x", fourcc("TEXT")});
    ASSERT_EQ(write_collective(dir, "Many.kvf", entries), 0);
    xpcoll *c = keep(xpcoll_open("Many.kvf", dir, fourcc("kv@c"), 0, 0, nullptr));
    ASSERT_NE(c, nullptr);
    // Both values are shared between threads, so they are atomic. The readers count misses and the
    // main thread checks the sum after joining them.
    std::atomic<bool> stop{false};
    std::atomic<long> missed{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&, t] {
            // Each reader steps by 1 + t, so the three walk the entries at strides of 1, 2 and 3
            // and ask for different keys at the same moment.
            for (int i = 0; !stop; i = (i + 1 + t) % 64)
                if (!xpcoll_findentry(c, gensym(("e" + std::to_string(i) + ".txt").c_str()))) ++missed;
        });
    for (int round = 0; round < 20000; ++round) xpcoll_dropindex(c);
    stop = true;
    // The readers must be done before the count is read and before the test's locals and the
    // collective go away.
    for (std::thread &r : readers) r.join();
    EXPECT_EQ(missed.load(), 0);
}

TEST_F(CollTest, DamagedDirectoriesAreRefusedWhole) {
    std::string body = "ABCD";
    // These sub-chunks are valid by themselves, so a case that uses them fails only for the damage
    // it adds.
    std::string good_sub = u32chunk("type", fourcc("TEXT")) + u32chunk("of32", 16) + u32chunk("sz32", 4);
    std::string long_name(600, 'n');
    struct Case {
        const char *what;
        std::string file;
    } cases[] = {
        {"a dire chunk of size 4", collective_bytes(body, chunk_sized("dire", 4, ""))},
        {"a sub-chunk past its parent",
         collective_bytes(body, chunk("dire", strchunk("fnam", "a.txt") + chunk_sized("sz32", 40, be32(4))))},
        {"a string without its NUL", collective_bytes(body, chunk("dire", chunk("fnam", "abcd") + good_sub))},
        {"a string of 600 bytes", collective_bytes(body, chunk("dire", strchunk("fnam", long_name) + good_sub))},
        {"a dire without a name", collective_bytes(body, chunk("dire", good_sub))},
        {"an entry past the end",
         collective_bytes(body, chunk("dire", strchunk("fnam", "a.txt") + u32chunk("of32", 16) +
                                                  u32chunk("sz32", 400)))},
        {"a directory offset past the end", chunk("kv@c", be32(0) + be32(9999)) + body},
        {"a directory that is not dlst", chunk("kv@c", be32(0) + be32(16)) + chunk("dlsx", "")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        paths.write(dir, "Song.kvf", k.file);
        // Emptying the console first makes sure the message found below comes from this case and
        // not from the one before.
        clear_posts();
        EXPECT_EQ(xpcoll_open("Song.kvf", dir, fourcc("kv@c"), 0, 0, nullptr), nullptr);
        EXPECT_TRUE(has_post(drain_posts(), "Song.kvf: error -1 making directory"));
    }
}

TEST_F(CollTest, AWriteThatFailsLeavesTheOldFile) {
    ASSERT_EQ(write_collective(dir, "Song.kvf", {{"old.txt", "old", fourcc("TEXT")}}), 0);
    std::string before = paths.read(dir, "Song.kvf");
    {
        // The limit is far below the 64 KB entry, so the write breaks off partway. The block ends
        // the limit before the old file is read back.
        FileSizeLimit limit(4096);
        EXPECT_NE(write_collective(dir, "Song.kvf", {{"big.bin", std::string(64 * 1024, 'b'), fourcc("BINA")}}), 0);
    }
    EXPECT_EQ(paths.read(dir, "Song.kvf"), before);
    // No partial file is left beside it.
    EXPECT_EQ(paths.list(dir), std::vector<std::string>{"Song.kvf"});
}

TEST_F(CollTest, ModificationTimesKeepTheirLow32Bits) {
    // The time is 2^32 + 5. The mdat field holds 32 bits, so the high part is dropped and 5 is
    // read back.
    ASSERT_EQ(write_collective(dir, "T.kvf", {{"a", "a", fourcc("TEXT"), 0, 0x1'0000'0005ull}}), 0);
    xpcoll *c = keep(xpcoll_open("T.kvf", dir, fourcc("kv@c"), 0, 0, nullptr));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(entry_at(c, 0)->moddate, 5u);
}

}  // namespace
}  // namespace kiv::test
