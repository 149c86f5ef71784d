// What one archive, and all the archives unpacked for one document, may
// make: names bounded in length (per part and whole), members, folders and
// depth bounded, empty members and folders counted against the total, and the
// archives of one document together bounded; each refusal says which bound
// and names the archive (and the document), and nothing is written.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <functional>

#include "collsupport.h"
#include "os/zip/kivzlib.h"
#include "support/ui/zipbytes.h"

namespace kiv::test {
namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class ZipBoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        coll_start();
        dest = paths.add_folder("dest");
    }
    std::string write(const std::string &name, const std::string &bytes) {
        paths.write(paths.default_path(), name, bytes);
        return paths.file(paths.default_path(), name);
    }
    TempFolder paths;
    short dest = 0;
};

// n empty members named by make(i).
std::string empty_members(size_t n, const std::function<std::string(size_t)> &make) {
    std::vector<RawMember> members;
    for (size_t i = 0; i < n; ++i) members.push_back(stored(make(i), ""));
    return raw_zip(members);
}

std::string repeated(const std::string &part, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s += part + "/";
    return s;
}

long peak_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

TEST_F(ZipBoundsTest, ArchivesPastANameMemberFolderOrDepthBoundAreRefusedWhole) {
    const struct Case {
        const char *what;
        std::string bytes;
        const char *reason;
    } cases[] = {
        // Two members with 65,000-byte names: the old check kept every prefix
        // of both names, gigabytes for a 260 KB archive.
        {"two names of 65,000 bytes",
         empty_members(2, [](size_t i) { return repeated(std::string(8, char('a' + i)), 7222) + "xx"; }),
         "has a name of 65000 bytes, longer than the 1024 a name may be"},
        {"a part of 300 bytes", raw_zip({stored("pkg/" + std::string(300, 'n') + ".txt", "x")}),
         "has a part of 304 bytes in its name, longer than the 255 a part may be"},
        {"a file 40 folders deep", raw_zip({stored(repeated("d", 40) + "deep.txt", "x")}), "lies more than 32 folders deep"},
        {"a folder 33 folders deep", raw_zip({stored(repeated("d", 33), "")}), "lies more than 32 folders deep"},
        // 125 empty members that each make thirty folders of their own: the
        // folder bomb that made 248,252 folders.
        {"125 empty members making 3,750 folders",
         empty_members(125, [](size_t i) { return repeated("f" + std::to_string(i), 30) + "empty"; }),
         "it makes more than 2000 folders"},
        {"2,001 folder members", empty_members(2001, [](size_t i) { return "d" + std::to_string(i) + "/"; }),
         "it makes more than 2000 folders"},
        {"10,001 members", empty_members(10001, [](size_t i) { return "e" + std::to_string(i); }),
         "it holds 10001 members, more than the 10000 an archive may"},
        {"a folder named twice", raw_zip({stored("pkg/", ""), stored("pkg/", "")}), "'pkg/' is there twice"},
        {"a file and a folder of one name", raw_zip({stored("pkg/a", "x"), stored("pkg/a/b", "y")}),
         "'pkg/a' is a file and a folder"},
    };
    const long before = peak_rss_kb();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const std::string archive = write("bomb.zip", k.bytes);
        std::vector<std::string> names;
        std::string why;
        EXPECT_FALSE(zip_list(archive, &names, &why));
        EXPECT_TRUE(has(why, "zip archive bomb.zip: ") && has(why, k.reason)) << why;
        why.clear();
        EXPECT_NE(zip_unzip(archive, paths.folder(dest), &why), 0);
        EXPECT_TRUE(has(why, k.reason)) << why;
        EXPECT_TRUE(paths.list(dest).empty());
    }
    // The checks keep no more than the archives' own size in memory.
    EXPECT_LT(peak_rss_kb() - before, 64 * 1024) << "peak memory grew by " << (peak_rss_kb() - before) << " KB";
}

// Names at their bounds, and a folder at the deepest level, unpack.
TEST_F(ZipBoundsTest, NamesAtTheirBoundsUnpack) {
    const std::string at_bounds = repeated(std::string(255, 'p'), 3) + std::string(255, 'q');  // 1023 bytes, 4 parts
    const std::string deep = repeated("d", 32);                                               // 32 folders deep
    std::string why;
    ASSERT_EQ(zip_unzip(write("ok.zip", raw_zip({stored(at_bounds, "a"), stored(deep, "")})), paths.folder(dest), &why),
              0)
        << why;
    EXPECT_EQ(paths.read(dest, at_bounds), "a");
    EXPECT_TRUE(std::filesystem::is_directory(paths.folder(dest) + "/" + deep));

}

// A member may bear the name of the unpacker's own stage folder: a
// well-formed archive whose top folder is ".kivunzip" (or ".kivunzip1")
// unpacks like any other, and nothing of the stage is left behind.
TEST_F(ZipBoundsTest, ATopFolderNamedLikeTheUnpackersStageUnpacks) {
    std::string why;
    const std::string archive =
        write("stage.zip", raw_zip({stored(".kivunzip/", ""), stored(".kivunzip/a.txt", "a"), stored(".kivunzip1/b.txt", "b")}));
    ASSERT_EQ(zip_unzip(archive, paths.folder(dest), &why), 0) << why;
    EXPECT_EQ(paths.read(dest, ".kivunzip/a.txt"), "a");
    EXPECT_EQ(paths.read(dest, ".kivunzip1/b.txt"), "b");
    EXPECT_EQ(paths.list(dest), (std::vector<std::string>{".kivunzip", ".kivunzip1"}));
}

// The zipped folders of one document count together: what one archive may
// unpack to is also what all of a document's archives together may, each
// member and folder counted at no less than the disk it takes; a scope ended
// frees its budget.
TEST_F(ZipBoundsTest, TheArchivesOfOneDocumentTogetherAreBounded) {
    const std::string zeros = deflated_zeros(300);
    const uint32_t crc = zeros_crc(300);
    std::vector<std::string> archives;
    for (int i = 0; i < 2; ++i)
        archives.push_back(write("part" + std::to_string(i) + ".zip",
                                 raw_zip({RawMember{"part" + std::to_string(i) + "/zeros.bin", zeros, 8, 300u << 20,
                                                    crc}})));
    {
        ZipDocumentScope document("Synth.akvd");
        std::string why;
        ASSERT_EQ(zip_unzip(archives[0], paths.folder(dest), &why), 0) << why;
        EXPECT_NE(zip_unzip(archives[1], paths.folder(dest), &why), 0);
        EXPECT_TRUE(has(why, "zip archive part1.zip: it would unpack to 300.0 MB, and with the 300.0 MB already "
                             "unpacked for Synth.akvd that is more than the 512.0 MB one document may unpack to"))
            << why;
        EXPECT_EQ(paths.list(dest), std::vector<std::string>{"part0"});
        // A refused archive takes nothing from the budget; a nested scope shares it.
        ZipDocumentScope inner("inner");
        EXPECT_EQ(inner.spent(), uint64_t(300u << 20) + kZipEntryCost) << "the file and its folder";
    }
    std::filesystem::remove_all(paths.folder(dest) + "/part0");
    ZipDocumentScope next("Other.akvd");
    std::string why;
    EXPECT_EQ(zip_unzip(archives[1], paths.folder(dest), &why), 0) << why;
}

}  // namespace
}  // namespace kiv::test
