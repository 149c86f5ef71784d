// Tool files: buffered reading and writing in 512-byte blocks over files of the
// temporary folder, memory mode, rewinding, and failed writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "kiv/toolfile.h"
#include "platform/toolfile_internal.h"
#include "support/tempfolder.h"
#include "support/support.h"

using namespace kiv;

namespace {

constexpr uint32_t kTypeText = 0x54455854;  // 'TEXT'

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 256);
    return s;
}

class ToolfileTest : public ::testing::Test {
protected:
    test::TempFolder paths;
    // The temporary folder's own path id: other tests of the process may have
    // entered folders in the path table before it.
    short dir() const { return paths.default_path(); }
};

}  // namespace

TEST_F(ToolfileTest, RegisteredInTheBoxNamespace) {
    toolfile_initclass();
    EXPECT_NE(class_findbyname(gensym("box"), gensym("toolfile")), nullptr);
}

TEST_F(ToolfileTest, GetcReadsEveryByteThenStaysAtTheEnd) {
    std::string content = pattern(1000);
    paths.write(dir(), "data", content);
    toolfile *t = toolfile_new("data", dir(), 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(toolfile_size(t), 1000);
    std::string got;
    for (long c; (c = toolfile_getc(t)) >= 0;) got += static_cast<char>(c);
    EXPECT_EQ(got, content);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(toolfile_getc(t), -1);
    EXPECT_EQ(toolfile_fread(t, &got[0], 10), 0);
    object_free(t);
}

TEST_F(ToolfileTest, FreadAcrossBlocksAndRewindMidBlock) {
    std::string content = pattern(1300);
    paths.write(dir(), "data", content);
    toolfile *t = toolfile_new("data", dir(), 0);
    ASSERT_NE(t, nullptr);
    std::string buf(1300, '\0');
    EXPECT_EQ(toolfile_fread(t, &buf[0], 700), 700);
    EXPECT_EQ(buf.substr(0, 700), content.substr(0, 700));
    // Rewinding in the middle of the second block reads again from byte 0.
    toolfile_rewind(t);
    EXPECT_EQ(toolfile_fread(t, &buf[0], 1300), 1300);
    EXPECT_EQ(buf, content);
    EXPECT_EQ(toolfile_fread(t, &buf[0], 5), 0);
    toolfile_rewind(t);  // clears the end of file
    EXPECT_EQ(toolfile_getc(t), static_cast<unsigned char>(content[0]));
    object_free(t);
}

TEST_F(ToolfileTest, WritesGoOutInWholeBlocksAndTheRestAtFree) {
    paths.write(dir(), "out", "an older and longer content that must go");
    toolfile *t = toolfile_new("out", dir(), kTypeText);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(paths.read(dir(), "out"), "");  // emptied at creation
    std::string content = pattern(513);
    EXPECT_EQ(toolfile_fwrite(t, content.data(), 512), 512);
    EXPECT_EQ(paths.read(dir(), "out").size(), 0u);
    EXPECT_EQ(toolfile_putc(t, static_cast<unsigned char>(content[512])), 0);
    EXPECT_EQ(paths.read(dir(), "out").size(), 512u);  // the full block went out at the 513th byte
    EXPECT_EQ(toolfile_getc(t), -1);                    // a writing tool file does not read
    object_free(t);
    EXPECT_EQ(paths.read(dir(), "out"), content);
}

TEST_F(ToolfileTest, OpeningFailsWithNull) {
    test::clear_posts();  // what earlier tests (or the kernel's start) left on the console
    EXPECT_EQ(toolfile_new("missing", dir(), 0), nullptr);
    EXPECT_EQ(toolfile_new("x", 77, kTypeText), nullptr);  // no such folder
    kiv_err err = 0;
    EXPECT_EQ(toolfile_open("missing", dir(), 0, &err), nullptr);
    EXPECT_NE(err, 0);
    for (const auto &p : test::drain_posts()) ADD_FAILURE() << "posted: " << p.text;
}

TEST_F(ToolfileTest, FailedWriteIsRemembered) {
    toolfile *t = toolfile_new("out", dir(), kTypeText);
    ASSERT_NE(t, nullptr);
    std::string content = pattern(600);
    {
        test::FileSizeLimit limit(100);
        // The 513th byte makes the first block go out, which the file cannot take.
        EXPECT_EQ(toolfile_fwrite(t, content.data(), 600), 512);
        EXPECT_EQ(t->error, -1);
        EXPECT_EQ(toolfile_putc(t, 'x'), -1);
        object_free(t);
    }
}

TEST_F(ToolfileTest, MemoryModeLeavesTheHandleToItsOwner) {
    sysmem_handle *h = sysmem_newhandle(6);
    std::memcpy(h->data, "abcdef", 6);
    toolfile *t = toolfile_frommemory(h, 4);
    ASSERT_NE(t, nullptr);
    std::string got;
    for (long c; (c = toolfile_getc(t)) >= 0;) got += static_cast<char>(c);
    EXPECT_EQ(got, "abcd");
    toolfile_rewind(t);
    EXPECT_EQ(toolfile_getc(t), 'a');
    EXPECT_EQ(toolfile_size(t), 6);
    EXPECT_EQ(toolfile_putc(t, 'x'), -1);
    object_free(t);
    ASSERT_TRUE(block_is_live(h));
    EXPECT_EQ(sysmem_lockhandle(h, 0), 0);  // its lock state before the tool file
    // A length past the handle's end reads only what is there.
    t = toolfile_newfromhandle(h, 100);
    char buf[16];
    EXPECT_EQ(toolfile_fread(t, buf, 16), 6);
    object_free(t);
    sysmem_freehandle(h);
}

TEST_F(ToolfileTest, ReadAllContinuesInMemoryWithNothingLost) {
    std::string content = pattern(1200);
    paths.write(dir(), "data", content);
    toolfile *t = toolfile_new("data", dir(), 0);
    ASSERT_NE(t, nullptr);
    std::string buf(1200, '\0');
    ASSERT_EQ(toolfile_fread(t, &buf[0], 10), 10);  // 512 bytes are buffered, 10 used
    toolfile_readall(t);
    EXPECT_EQ(t->file, nullptr);
    ASSERT_NE(t->memory, nullptr);
    EXPECT_EQ(toolfile_fread(t, &buf[0], 1200), 1190);
    EXPECT_EQ(buf.substr(0, 1190), content.substr(10));
    object_free(t);  // frees the handle it made
}
