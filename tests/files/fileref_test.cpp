// Tests of file references, folder listings and item information: the order
// and content of a listing, bundle and folder types, times in seconds since
// 1904, and the date and information calls on missing and existing items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "kiv/path.h"
#include "os/fs.h"

namespace {

using kiv::test::FilesTest;

constexpr uint32_t kFold = 0x666f6c64;  // 'fold'
constexpr uint32_t kKvo = 0x694c6158;   // 'iLaX'

class FileRefTest : public FilesTest {};

TEST_F(FileRefTest, AListingIsSortedWithoutCaseAndSkipsOnlyDsStore) {
    short dir = folder_id("list");
    for (const char *name : {"b.txt", "A.txt", ".DS_Store", ".hidden"}) write(std::string("list/") + name, "x");
    mkdir("list/Thing.kvo");
    mkdir("list/plain");

    void *it = path_openfolder(dir);
    ASSERT_NE(it, nullptr);
    std::vector<std::string> names;
    std::vector<uint32_t> types;
    char name[PATH_NAME_MAX];
    uint32_t type = 0;
    while (path_foldernextfile(it, &type, name, 0)) {
        names.push_back(name);
        types.push_back(type);
    }
    EXPECT_EQ(path_foldernextfile(it, &type, name, 0), 0);
    EXPECT_EQ(path_closefolder(it), 0);
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "A.txt", "b.txt", "plain", "Thing.kvo"}));
    EXPECT_EQ(types[3], kFold);
    EXPECT_EQ(types[4], kKvo);
    EXPECT_EQ(types[1], 0x54455854u);  // 'TEXT', by the file-type table

    // Flag 1: a bundle reports 'fold'.
    it = path_openfolder(dir);
    std::string last;
    while (path_foldernextfile(it, &type, name, 1)) last = name;
    EXPECT_EQ(last, "Thing.kvo");
    EXPECT_EQ(type, kFold);
    path_closefolder(it);

    // References from a listing carry the folder, the folder flag and the dates.
    path_folderiter *iter = path_folderiter_open(dir);
    path_fileref ref;
    ASSERT_EQ(path_folderiter_next(&ref, iter), 1);
    EXPECT_EQ(std::string(ref.name), root + "/list/.hidden");
    EXPECT_EQ(ref.path, dir);
    EXPECT_NE(ref.created, 0);
    EXPECT_EQ(ref.size, 1u);
    path_closefolder(iter);

    EXPECT_EQ(path_openfolder(12), nullptr);  // a collective's volume
    EXPECT_EQ(path_openfolder(-30000), nullptr);
}

TEST_F(FileRefTest, TypesOfItems) {
    short dir = folder_id("kinds");
    mkdir("kinds/Thing.kvo");
    mkdir("kinds/fold");
    write("kinds/f.txt", "x");
    struct Case {
        const char *name;
        short result;
        uint32_t type;
    } cases[] = {
        {"Thing.kvo", 0, kKvo}, {"fold", 0, kFold}, {"f.txt", 0, 0x54455854u}, {"missing", -1, 0}, {"", 0, kFold},
    };
    for (const Case &c : cases) {
        uint32_t type = 77;
        EXPECT_EQ(path_getfiletype(c.name, dir, &type), c.result) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        path_iteminfo info{};
        EXPECT_EQ(path_fileinfo(c.name, dir, &info), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(info.type, c.type) << c.name;
        }
    }
    EXPECT_EQ(path_isfolder(dir, "Thing.kvo", 0), 1);
    EXPECT_EQ(path_isfolder(dir, "Thing.kvo", 1), 0);  // a bundle is no folder then
    EXPECT_EQ(path_isfolder(dir, "f.txt", 0), 0);
    EXPECT_EQ(path_exists(dir, "f.txt"), 1);
    EXPECT_EQ(path_exists(dir, "nope"), 0);
    uint32_t type = 0;
    EXPECT_EQ(path_getfiletype("entry", 10, &type), -1);  // no collective is open
}

TEST_F(FileRefTest, TimesAreSecondsSince1904) {
    short dir = folder_id("times");
    write("times/y2k.txt", "12345");
    int64_t y2k = 3029529600;  // 2000-01-01 00:00:00 UTC
    ASSERT_EQ(path_setfiledates("y2k.txt", dir, y2k), 0);
    int64_t date = 0;
    EXPECT_EQ(path_getfilemoddate("y2k.txt", dir, &date), 0);
    EXPECT_EQ(date, y2k);
    uint64_t size = 0;
    EXPECT_EQ(path_getmoddateandsize("y2k.txt", dir, &date, &size), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(path_getfilesize("y2k.txt", dir, &size), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(path_getfilecreationdate("y2k.txt", dir, &date), 0);
    EXPECT_GT(date, y2k);  // made just now
    EXPECT_EQ(path_getmoddate(dir, &date), 0);
    EXPECT_GT(date, y2k);

    // Missing items: -1 and cleared outputs.
    date = 5;
    size = 5;
    EXPECT_EQ(path_getfilemoddate("missing", dir, &date), -1);
    EXPECT_EQ(date, 0);
    EXPECT_EQ(path_getmoddateandsize("missing", dir, &date, &size), -1);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(path_setfiledates("missing", dir, y2k), -1);

    path_iteminfo info{};
    EXPECT_EQ(path_setfileinfo("missing", dir, &info), -1);
    EXPECT_EQ(path_setfileinfo("y2k.txt", dir, &info), 0);
    EXPECT_EQ(read("times/y2k.txt"), "12345");  // untouched
}

TEST_F(FileRefTest, ReferencesFromNamesAndPaths) {
    short dir = folder_id("refs");
    std::string file = write("refs/a.txt", "x");
    path_fileref ref;
    EXPECT_EQ(path_fileref_fromname(&ref, (file + "").c_str()), 0);
    EXPECT_EQ(std::string(ref.name), file);
    EXPECT_EQ(ref.flags & PATH_FILEREF_FOLDER, 0u);
    EXPECT_EQ(path_fileref_getpath(&ref), dir);
    EXPECT_EQ(path_fileref_frompath(&ref, dir, "a.txt"), 0);
    EXPECT_EQ(ref.path, dir);
    EXPECT_EQ(path_fileref_frompath(&ref, 0, file.c_str()), 0);  // path 0: an absolute name
    EXPECT_EQ(path_fileref_frompath(&ref, dir, ""), 0);        // the folder itself
    EXPECT_NE(ref.flags & PATH_FILEREF_FOLDER, 0u);
    EXPECT_EQ(path_fileref_fromname(&ref, (root + "/refs/none").c_str()), -1);
    EXPECT_EQ(ref.name[0], '\0');
}

// A folder whose name on disk is decomposed (e + U+0301): its files open by
// their absolute name, and the reference keeps the name as it is on disk.
TEST_F(FileRefTest, AFileInADecomposedFolderOpensByItsAbsoluteName) {
    mkdir("nfd");
    mkdir("nfd/cafe\xCC\x81");
    const std::string file = write("nfd/cafe\xCC\x81/song.kivpat", R"({"patcher":{}})");
    path_fileref ref;
    ASSERT_EQ(path_fileref_fromname(&ref, file.c_str()), 0);
    EXPECT_EQ(std::string(ref.name), file);
    const short folder = path_fileref_getpath(&ref);
    ASSERT_NE(folder, 0);
    EXPECT_EQ(path_exists(folder, "song.kivpat"), 1);

    short path = 0;
    char leaf[PATH_NAME_MAX] = "";
    ASSERT_EQ(path_frompathname(file.c_str(), &path, leaf), 0);
    EXPECT_STREQ(leaf, "song.kivpat");
    EXPECT_EQ(path, folder);
    uint32_t type = 0;
    EXPECT_EQ(path_getfiletype(leaf, path, &type), 0);
    char back[PATH_NAME_MAX] = "";
    EXPECT_EQ(path_toabsolutesystempath(path, leaf, back), 0);
    EXPECT_EQ(std::string(back), file);
}

}  // namespace
