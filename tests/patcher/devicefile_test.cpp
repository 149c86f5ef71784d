// Tests of device files: the writer's exact bytes, the readers' chunk order
// rules, damaged lengths, and the device-loading context.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "os/testanswer.h"
#include "kernel/kernel.h"
#include "kernel/sysmem_internal.h"
#include "kiv/eventcontext.h"
#include "kiv/sysfile.h"
#include "loadingfixture.h"
#include "support/support.h"

namespace kiv::test {
namespace {

// Builds device files byte by byte, compares them with what kiv_makeakvd writes, and feeds sound
// and damaged ones to the loader. A chunk is a four-character tag, a 32-bit length and that many
// bytes of data; "ptch" holds the patcher's text, and a device loads when an "ampf" chunk comes
// somewhere before it. The expected bytes come from chunk and le32 and not from the writer under
// test, so a mistake in the writer can't cancel itself out. Other tests go below the loader, to
// the two chunk readers and to the context that holds the patcher during loading.
symbol *sym(const char *t) { return gensym(t); }

// Puts the lowest byte first whatever the machine's own byte order: 1000 is 0x3E8 and becomes E8
// 03 00 00.
std::string le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; i++) s.push_back(char((v >> (8 * i)) & 0xFF));
    return s;
}

// The length counts the data without the 8 header bytes, and nothing is padded: chunk("ampf",
// "iiii") has length 4 and takes 12 bytes. The tag must have at least four characters, since
// exactly four are copied.
std::string chunk(const char *tag, const std::string &data) { return std::string(tag, 4) + le32(uint32_t(data.size())) + data; }

// A patcher file of exactly size bytes (JSON padded with blanks).
std::string patcher_of_size(size_t size, const char *title = "Dev") {
    std::string text = patcher_file(std::string(R"("title":")") + title + "\"");
    // Blanks after the closing brace are legal JSON. The size must not be below the length of the
    // text, because resize would then cut the JSON short.
    text.resize(size, ' ');
    return text;
}

atom A(const char *s) {
    atom a;
    atom_setsym(&a, gensym(s));
    return a;
}
atom A(long n) {
    atom a;
    atom_setlong(&a, n);
    return a;
}

TEST_F(LoadingTest, MakeakvdWritesTheChunksAroundThePatcher) {
    std::string pat = patcher_of_size(1000);
    paths.write(dir, "synth.kivpat", pat);
    atom args[] = {A("instrument"), A("synth.kivpat"), A(long(dir)), A("abcde")};
    EXPECT_EQ(kiv_makeakvd(4, args), 0);
    std::string dev = paths.read(dir, "synth.akvd");
    // The sum is 12 bytes for ampf, 14 for anno (8 plus "abcde" and its terminating zero) and 1008
    // for ptch.
    ASSERT_EQ(dev.size(), 1034u);
    std::string expected = chunk("ampf", "iiii") + chunk("anno", std::string("abcde\0", 6)) + chunk("ptch", pat);
    EXPECT_EQ(dev, expected);
    // The ptch header starts at 26, after the 12 and 14 bytes of the first two chunks.
    EXPECT_EQ(dev.substr(26, 8), "ptch" + le32(1000));

    // Written again without an annotation, the file is replaced whole.
    atom again[] = {A("midi"), A("synth.kivpat"), A(long(dir))};
    EXPECT_EQ(kiv_makeakvd(3, again), 0);
    dev = paths.read(dir, "synth.akvd");
    // This result is 14 bytes shorter than the first one, so a tail left from the earlier write
    // would make the comparison fail.
    EXPECT_EQ(dev, chunk("ampf", "mmmm") + chunk("ptch", pat));

    // Two symbols that are no kind: the first is the file, an audio device.
    atom two[] = {A("synth.kivpat"), A("whatever")};
    EXPECT_EQ(kiv_makeakvd(2, two), 0);
    // Offset 8 is the data of the ampf chunk, after its tag and length. The file held "mmmm" there
    // before, so "aaaa" also proves that it was written again.
    EXPECT_EQ(paths.read(dir, "synth.akvd").substr(8, 4), "aaaa");

    // A source without a suffix gets ".akvd" after its whole name; one that
    // names a file outside its folder writes nothing.
    paths.write(dir, "bare", pat);
    atom bare[] = {A("a"), A("bare"), A(long(dir))};
    EXPECT_EQ(kiv_makeakvd(3, bare), 0);
    EXPECT_TRUE(paths.exists(dir, "bare.akvd"));
    atom outside[] = {A("a"), A("../synth.kivpat"), A(long(dir))};
    EXPECT_NE(kiv_makeakvd(3, outside), 0);
}

// A kind and no file name asks for the patcher file with the open-file
// dialog; cancelling writes nothing.
TEST_F(LoadingTest, MakeakvdWithoutAFileNameAsksForIt) {
    std::string pat = patcher_of_size(200);
    paths.write(dir, "asked.kivpat", pat);
    char full[PATH_NAME_MAX] = "";
    ASSERT_EQ(path_toabsolutesystempath(dir, "asked.kivpat", full), 0);
    os::testanswer_push_path(full);
    atom midi[] = {A("midi")};
    EXPECT_EQ(kiv_makeakvd(1, midi), 0);
    // No pending answer means that the dialog was really asked and took the path pushed above.
    EXPECT_EQ(os::testanswer_pending(), 0u);
    EXPECT_EQ(paths.read(dir, "asked.akvd"), chunk("ampf", "mmmm") + chunk("ptch", pat));

    os::testanswer_push_path("");  // cancelled
    // A named file that can't be found leads to the dialog too, which the pending count of 0 below
    // confirms.
    atom kind_and_missing[] = {A("instrument"), A("nosuchpatcher.kivpat")};
    EXPECT_EQ(kiv_makeakvd(2, kind_and_missing), -1);
    EXPECT_EQ(os::testanswer_pending(), 0u);
    EXPECT_FALSE(paths.exists(dir, "nosuchpatcher.akvd"));
}

TEST_F(LoadingTest, DeviceFilesOpenByTagWhateverStandsBetween) {
    std::string pat = patcher_of_size(300);
    struct Case {
        const char *name;
        std::string bytes;
        bool loads;
        bool damaged;  // a chunk does not fit: refused whole, with the error post
    };
    // A chunk whose length runs past the end, with a whole device inside it.
    std::string inner = chunk("ampf", "aaaa") + chunk("ptch", pat);
    // Sound chunks in the wrong order, or none at all, fail without the error post; a length that
    // doesn't fit fails with it. In short.akvd the ptch header promises 300 bytes and 192 follow.
    // In the last two damaged cases inner has 320 bytes and the chunk around it claims 370, so a
    // reader that went on searching inside it would wrongly load a device.
    const Case cases[] = {
        {"plain.akvd", chunk("ampf", "aaaa") + chunk("ptch", pat), true, false},
        {"annofirst.akvd", chunk("anno", std::string("hi\0", 3)) + chunk("ampf", "aaaa") + chunk("ptch", pat), true,
         false},
        {"unknown.akvd", chunk("zzzz", "12345") + chunk("ampf", "qqqq") + chunk("what", "") + chunk("ptch", pat),
         true, false},
        {"ptchfirst.akvd", chunk("ptch", pat) + chunk("ampf", "aaaa"), false, false},
        {"noampf.akvd", chunk("ptch", pat), false, false},
        {"short.akvd", chunk("ampf", "aaaa") + chunk("ptch", pat).substr(0, 200), false, true},
        {"huge.akvd", chunk("ampf", "aaaa") + "ptch" + le32(0xFFFFFFF0u) + std::string(88, 'x'), false, true},
        {"ampfholdsptch.akvd", "ampf" + le32(uint32_t(inner.size() + 50)) + inner, false, true},
        {"skippedholdsptch.akvd", "zzzz" + le32(uint32_t(inner.size() + 50)) + inner, false, true},
        {"empty.akvd", "", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        paths.write(dir, c.name, c.bytes);
        clear_posts();
        jpatcher *p = keepp(fileload_type(c.name, dir, type_code("akvd")));
        EXPECT_EQ(p != nullptr, c.loads);
        if (p) EXPECT_EQ(p->title, sym("Dev"));
        EXPECT_EQ(has_post(drain_posts(), std::string(c.name) + ": error opening file"), c.damaged);
    }
}

TEST_F(LoadingTest, AChunkLongerThanTheFileIsRefusedBeforeAnyAllocation) {
    paths.write(dir, "huge.akvd", "ptch" + le32(0xFFFFFFF0u) + std::string(92, 'x'));
    sysfile *f = nullptr;
    ASSERT_EQ(path_opensysfile("huge.akvd", dir, &f, 1), 0);
    char *data = nullptr;
    uint32_t length = 0;
    sysmem_fail_from(UINT64_MAX);
    long r = loader_readchunk(f, type_code("ptch"), &data, &length, nullptr);
    // The count is read before the reset and before the file is closed, so it covers
    // loader_readchunk alone.
    uint64_t allocations = sysmem_allocations_counted();
    sysmem_fail_from(0);
    sysfile_close(f);
    EXPECT_EQ(r, -2);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(allocations, 0u);

    // The same in memory: the scan stops at the end of the bytes.
    std::string bytes = chunk("zzzz", "ab") + "ptch" + le32(0xFFFFFFF0u) + "xy";
    // The second chunk's data would start at 18, and 18 + 0xFFFFFFF0 is 0x100000002, which 32 bits
    // would wrap to 2 and so make it seem to fit. Positions are therefore 64 bits wide.
    uint64_t pos = 0;
    DeviceChunk found{};
    EXPECT_FALSE(devicefile_nextchunk(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &pos,
                                      type_code("ptch"), &found));
    EXPECT_EQ(pos, bytes.size());
}

TEST_F(LoadingTest, TheDeviceLoadingContextTakesOnePatcher) {
    int a = 0, b = 0;
    EXPECT_EQ(loadcontext_getdictionary(), nullptr);
    // Outside a loading event there is no dictionary to hold the patcher, so setting one is
    // refused, here and again after eventcontext_end.
    EXPECT_FALSE(loadcontext_setpatcher(&a));
    dictionary *d = dictionary_new();
    eventcontext_begin(eventkind_loading, eventvariant_akvd, 0, d);
    EXPECT_EQ(loadcontext_getdictionary(), d);
    EXPECT_TRUE(loadcontext_setpatcher(&a));
    EXPECT_TRUE(loadcontext_setpatcher(&a));
    // Setting the same patcher twice is accepted, but a different one is refused and the first
    // stays. Passing null below removes the entry.
    EXPECT_FALSE(loadcontext_setpatcher(&b));
    void *held = nullptr;
    EXPECT_EQ(dictionary_getobject(d, sym("patcher"), &held), KIV_ERR_NONE);
    EXPECT_EQ(held, static_cast<void *>(&a));
    EXPECT_TRUE(loadcontext_setpatcher(nullptr));
    EXPECT_FALSE(dictionary_hasentry(d, sym("patcher")));
    eventcontext_end();
    // Ending the event doesn't free the dictionary; it still belongs to the caller that began it.
    object_free(d);
    EXPECT_FALSE(loadcontext_setpatcher(&a));
}

TEST_F(LoadingTest, ADeviceFromANewerVersionLoadsWithAWarning) {
    std::string pat = R"({"patcher":{"title":"Dev","appversion":{"major":99},"boxes":[]}})";
    paths.write(dir, "new.akvd", chunk("ampf", "aaaa") + chunk("ptch", pat));
    clear_posts();
    jpatcher *p = keepp(fileload_type("new.akvd", dir, type_code("akvd")));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "You are opening a patcher or device created with Kiv 99 in an older"));
}

}  // namespace
}  // namespace kiv::test
