// Tests of the platform files: putting a saved temporary file in the place of
// the target (mode kept, links written through, other file systems, failures
// leaving the old file), and the per-thread failure hook.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "os/os.h"

namespace {

namespace fs = std::filesystem;
using namespace kiv::os;

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path &p, const std::string &bytes, mode_t mode = 0644) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(p.c_str(), mode);
}

mode_t mode_of(const fs::path &p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A private folder, removed with everything in it.
struct Folder {
    fs::path dir;
    explicit Folder(const char *base = nullptr) {
        std::string pattern = (base ? std::string(base) : fs::temp_directory_path().string()) + "/kivosfile.XXXXXX";
        if (::mkdtemp(pattern.data())) dir = pattern;
    }
    ~Folder() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    fs::path operator/(const char *leaf) const { return dir / leaf; }
};

TEST(OsFileReplace, ReplacesTheTargetAndRemovesTheTemporaryFile) {
    Folder f;
    put(f / "doc.txt", "old");
    put(f / "doc.txt.tmp", "new");
    ASSERT_EQ(file_replace_with((f / "doc.txt.tmp").c_str(), (f / "doc.txt").c_str()), 0);
    EXPECT_EQ(slurp(f / "doc.txt"), "new");
    EXPECT_FALSE(fs::exists(f / "doc.txt.tmp"));
}

TEST(OsFileReplace, AMissingTargetIsCreatedWithTheTemporaryFilesMode) {
    Folder f;
    put(f / "t", "new", 0640);
    ASSERT_EQ(file_replace_with((f / "t").c_str(), (f / "doc.txt").c_str()), 0);
    EXPECT_EQ(slurp(f / "doc.txt"), "new");
    EXPECT_EQ(mode_of(f / "doc.txt"), mode_t(0640));
}

TEST(OsFileReplace, KeepsThePermissionBitsOfTheFileReplaced) {
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0444), mode_t(0755)}) {
        Folder f;
        put(f / "doc.txt", "old", mode);
        put(f / "t", "new", 0644);
        ASSERT_EQ(file_replace_with((f / "t").c_str(), (f / "doc.txt").c_str()), 0) << std::oct << mode;
        EXPECT_EQ(slurp(f / "doc.txt"), "new");
        EXPECT_EQ(mode_of(f / "doc.txt"), mode) << std::oct << mode;
    }
}

// The link stays a link and the file it points to gets the new bytes, for a
// relative and an absolute link text and through a chain of two links.
TEST(OsFileReplace, WritesThroughSymbolicLinks) {
    struct Case {
        const char *what;
        bool absolute;
        bool chain;
    };
    for (const Case &c : {Case{"relative", false, false}, Case{"absolute", true, false}, Case{"chain", false, true}}) {
        Folder f;
        fs::create_directory(f / "real");
        put(f / "real/doc.txt", "old", 0600);
        fs::path first = c.absolute ? f / "real/doc.txt" : fs::path("real/doc.txt");
        if (c.chain) {
            fs::create_symlink(first, f / "middle");
            fs::create_symlink("middle", f / "doc.txt");
        } else {
            fs::create_symlink(first, f / "doc.txt");
        }
        put(f / "t", "new");
        ASSERT_EQ(file_replace_with((f / "t").c_str(), (f / "doc.txt").c_str()), 0) << c.what;
        EXPECT_TRUE(fs::is_symlink(f / "doc.txt")) << c.what;
        EXPECT_EQ(slurp(f / "real/doc.txt"), "new") << c.what;
        EXPECT_EQ(mode_of(f / "real/doc.txt"), mode_t(0600)) << c.what;
        EXPECT_FALSE(fs::exists(f / "t")) << c.what;
    }
}

TEST(OsFileReplace, ADanglingLinkGetsItsFile) {
    Folder f;
    fs::create_symlink("absent.txt", f / "doc.txt");
    put(f / "t", "new");
    ASSERT_EQ(file_replace_with((f / "t").c_str(), (f / "doc.txt").c_str()), 0);
    EXPECT_TRUE(fs::is_symlink(f / "doc.txt"));
    EXPECT_EQ(slurp(f / "absent.txt"), "new");
}

TEST(OsFileReplace, ALinkLoopFailsAndLeavesEverything) {
    Folder f;
    fs::create_symlink("b", f / "a");
    fs::create_symlink("a", f / "b");
    put(f / "t", "new");
    EXPECT_EQ(file_replace_with((f / "t").c_str(), (f / "a").c_str()), ELOOP);
    EXPECT_TRUE(fs::is_symlink(f / "a"));
    EXPECT_EQ(slurp(f / "t"), "new");  // the caller removes it
}

// A link into another file system: the bytes are copied beside the file it
// points to and put in place there; no file is left over on either side.
TEST(OsFileReplace, ALinkIntoAnotherFileSystemIsWrittenThrough) {
    Folder f;
    Folder other("/dev/shm");
    struct stat a, b;
    if (other.dir.empty() || ::stat(f.dir.c_str(), &a) != 0 || ::stat(other.dir.c_str(), &b) != 0 ||
        a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to write to";
    put(other / "doc.txt", "old", 0600);
    fs::create_symlink(other / "doc.txt", f / "doc.txt");
    put(f / "t", "new");
    ASSERT_EQ(file_replace_with((f / "t").c_str(), (f / "doc.txt").c_str()), 0);
    EXPECT_EQ(slurp(other / "doc.txt"), "new");
    EXPECT_EQ(mode_of(other / "doc.txt"), mode_t(0600));
    EXPECT_TRUE(fs::is_symlink(f / "doc.txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(other.dir), fs::directory_iterator()), 1);
}

TEST(OsFileReplace, AFailedRenameLeavesTheOldFile) {
    Folder f;
    put(f / "doc.txt", "old", 0600);
    put(f / "t", "new");
    file_fail_next(file_fault_rename, ENOSPC);
    EXPECT_EQ(file_replace_with((f / "t").c_str(), (f / "doc.txt").c_str()), ENOSPC);
    EXPECT_EQ(slurp(f / "doc.txt"), "old");
    EXPECT_EQ(mode_of(f / "doc.txt"), mode_t(0600));
    EXPECT_TRUE(fs::exists(f / "t"));
}

TEST(OsFileReplace, RefusesMissingNames) {
    EXPECT_EQ(file_replace_with(nullptr, "/x"), EINVAL);
    EXPECT_EQ(file_replace_with("/x", ""), EINVAL);
}

// Each injected failure hits the next call of its kind on this thread only, once.
TEST(OsFileFault, FailsTheNextCallOfItsKindOnce) {
    Folder f;
    int fd = -1;
    ASSERT_EQ(file_open((f / "x").c_str(), file_access_readwrite, file_create_new, &fd), 0);
    uint64_t done = 0;
    file_fail_next(file_fault_sync, EIO);
    EXPECT_EQ(file_write_at(fd, 0, "ab", 2, &done), 0);  // another kind: not affected
    EXPECT_EQ(file_sync(fd), EIO);
    EXPECT_EQ(file_sync(fd), 0);
    file_fail_next(file_fault_write, ENOSPC);
    EXPECT_EQ(file_write_at(fd, 0, "cd", 2, &done), ENOSPC);
    EXPECT_EQ(done, 0u);
    file_fail_next(file_fault_sync, EIO);
    file_fail_next(file_fault_none, 0);
    EXPECT_EQ(file_sync(fd), 0);
    file_close(fd);
    EXPECT_EQ(slurp(f / "x"), "ab");
}

}  // namespace
