// Tests of files by path id: opening and creating, names made from path ids
// and back, copying, moving, renaming and deleting, the safe replacement of a
// file from its temporary copy, and tree removal that stays inside its folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "files/path_internal.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "support/tempfolder.h"
#include "support/support.h"

namespace {

using kiv::test::FilesTest;

// Runs the file operations on real files below the fixture's root and checks both the return code
// and what is left on disk. A test gets a short id for a folder from folder_id, passes it with a
// leaf name to the path functions, then reads the files back through the fixture. Steps within a
// test build on each other: files made, renamed or moved earlier are the input of later checks, so
// their order matters. The replacement and removal tests also look at what must stay untouched.
class PathFilesTest : public FilesTest {
protected:
    // Lists one level of a folder, links and leftover temporary files included. The directory
    // iterator gives no fixed order, so the names are sorted before they are compared with a
    // literal list.
    std::vector<std::string> listing(const std::string &folder) {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(root + "/" + folder))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(PathFilesTest, FilesByPathId) {
    short dir = folder_id("work");
    struct Case {
        const char *what;
        // Returns the expected value on success. In general -1 stands for a failed call and -2 for
        // a wrong state afterwards, so the printed number tells which went wrong. The rows run
        // from top to bottom in one work folder and use files that earlier rows made, so moving or
        // adding a row can break others.
        std::function<long()> run;
        long expected;
    } cases[] = {
        {"creating over a 10-byte file keeps the tail until the end is set",
         [&] {
             // Ten bytes, of which the four written below replace only the first: abcd followed by
             // 456789. A create that truncated would leave just abcd.
             write("work/ten.txt", "0123456789");
             sysfile *f = nullptr;
             if (path_createsysfile("ten.txt", dir, 0x54455854, &f) != 0) return -1L;
             int64_t n = 4;
             sysfile_write(f, &n, "abcd");
             sysfile_close(f);
             return read("work/ten.txt") == "abcd456789" ? 10L : -2L;
         },
         10},
        {"path 0 with an absolute new name creates the file in its folder",
         [&] {
             sysfile *f = nullptr;
             std::string name = root + "/work/fresh.txt";
             short r = path_createsysfile(name.c_str(), 0, 0, &f);
             if (f) sysfile_close(f);
             return exists("work/fresh.txt") ? long(r) : -2L;
         },
         0},
        {"path 0 with an absolute name in a missing folder fails",
         [&] {
             // A non-null marker that is not dereferenced: finding nullptr afterwards proves that
             // the failing call cleared the pointer itself.
             sysfile *f = reinterpret_cast<sysfile *>(1);
             short r = path_createsysfile((root + "/nowhere/x.txt").c_str(), 0, 0, &f);
             return f == nullptr && !exists("nowhere") ? long(r) : -2L;
         },
         -1},
        {"copying without a destination name does nothing",
         [&] {
             write("work/src.txt", "source");
             long r = path_copyfile(dir, "src.txt", dir, nullptr);
             // The three are ten.txt and fresh.txt from the rows above and src.txt from this one.
             // A fourth entry would mean that a copy was made under some name.
             return listing("work").size() == 3 ? r : -2L;
         },
         0},
        {"copying replaces an existing target",
         [&] {
             // At 14 bytes this is longer than the 6 of the source, so a copy that failed to
             // shorten the target would leave a visible tail.
             write("work/dst.txt", "old and longer");
             long r = path_copyfile(dir, "src.txt", dir, "dst.txt");
             return read("work/dst.txt") == "source" ? r : -2L;
         },
         0},
        {"the root folder has no name and no parent",
         [&] {
             path_record r;
             path_record_fromfolder(&r, "/");
             char leaf[PATH_NAME_MAX];
             short parent = 1;
             // The cast turns a short -1 into 0xffff, which cannot be mistaken for the negative
             // markers of the other rows.
             return long(uint16_t(path_getname(path_record_getid(&r), leaf, &parent)));
         },
         0xffff},
        {"a system name too long for its buffer is refused, never cut",
         [&] {
             char dst[PATH_SYSPATH_MAX + 16];
             std::string name(700, 'n');
             if (path_toabsolutesystempath(dir, name.c_str(), dst) == 0) return -2L;
             // Length 0 shows that the refused name left an empty string, not a shortened path
             // that could name another file.
             return long(std::strlen(dst));
         },
         0},
        {"a system name that fits is whole",
         [&] {
             char dst[PATH_SYSPATH_MAX + 16];
             // Sized so that folder, slash and name together take PATH_SYSPATH_MAX - 1 characters,
             // the longest text that still leaves a byte for the terminator.
             std::string name(PATH_SYSPATH_MAX - 1 - (root + "/work/").size(), 'n');
             if (path_toabsolutesystempath(dir, name.c_str(), dst) != 0) return -1L;
             return std::string(dst) == root + "/work/" + name ? long(std::strlen(dst)) : -2L;
         },
         PATH_SYSPATH_MAX - 1},
        {"permission 1 opens for reading only",
         [&] {
             sysfile *f = nullptr;
             if (path_opensysfile("src.txt", dir, &f, 1) != 0) return -1L;
             int64_t n = 1;
             kiv_err e = sysfile_write(f, &n, "z");
             sysfile_close(f);
             return e != 0 && read("work/src.txt") == "source" ? 1L : -2L;
         },
         1},
        {"permission 3 opens for reading and writing",
         [&] {
             sysfile *f = nullptr;
             if (path_opensysfile("src.txt", dir, &f, 3) != 0) return -1L;
             int64_t n = 1;
             // Only the first byte changes, source to Source, so opening with permission 3 keeps
             // the existing content.
             kiv_err e = sysfile_write(f, &n, "S");
             sysfile_close(f);
             return e == 0 && read("work/src.txt") == "Source" ? 1L : -2L;
         },
         1},
        {"a missing file does not open",
         [&] {
             sysfile *f = reinterpret_cast<sysfile *>(1);
             short r = path_opensysfile("missing.txt", dir, &f, 1);
             return f == nullptr ? long(r) : -2L;
         },
         -1},
        {"a folder does not open as a file",
         [&] {
             mkdir("work/sub");
             sysfile *f = nullptr;
             return long(path_opensysfile("sub", dir, &f, 1));
         },
         -1},
        {"a path id outside the table opens nothing",
         [&] {
             sysfile *f = nullptr;
             // Both calls must fail, and -1 plus -1 gives the expected -2. In this row -2 is
             // therefore the good result, not the marker for a wrong state.
             return long(path_opensysfile("src.txt", -30000, &f, 1)) + long(path_opensysfile("src.txt", 11, &f, 1));
         },
         -2},
        {"a potential name gives its folder's id and its leaf",
         [&] {
             char leaf[PATH_NAME_MAX];
             short path = 0;
             // The file new.txt does not exist; only its folder has to, as the next row shows with
             // a missing folder.
             if (path_frompotentialpathname((root + "/work/new.txt").c_str(), &path, leaf) != 0) return -1L;
             return path == dir && std::string(leaf) == "new.txt" ? 1L : -2L;
         },
         1},
        {"a potential name in a missing folder gives no id",
         [&] {
             char leaf[PATH_NAME_MAX];
             short path = 5;
             short r = path_frompotentialpathname((root + "/gone/new.txt").c_str(), &path, leaf);
             return path == 0 ? long(uint16_t(r)) : -2L;
         },
         0xffff},
    };
    for (const Case &c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST_F(PathFilesTest, NamesAndIds) {
    short dir = folder_id("names");
    write("names/f.txt", "x");
    short sub = folder_id("names/inner");
    char dst[PATH_NAME_MAX];
    // The last argument decides whether the item must exist: later.txt is never made, so 0 gives
    // its name and 1 fails.
    EXPECT_EQ(path_topotentialname(dir, "later.txt", dst, 0), 0);
    EXPECT_EQ(std::string(dst), root + "/names/later.txt");
    EXPECT_EQ(path_topotentialname(dir, "later.txt", dst, 1), -1);
    EXPECT_EQ(path_topathname(dir, "f.txt", dst), 0);
    EXPECT_EQ(path_topathname(dir, "", dst), 0);
    EXPECT_EQ(std::string(dst), root + "/names");

    short found = 0;
    EXPECT_EQ(path_getpath(dir, "inner", &found), 0);
    EXPECT_EQ(found, sub);
    EXPECT_EQ(path_getpath(dir, "f.txt", &found), -1);
    char leaf[PATH_NAME_MAX];
    short parent = 0;
    EXPECT_EQ(path_getname(sub, leaf, &parent), 0);
    EXPECT_STREQ(leaf, "inner");
    EXPECT_EQ(parent, dir);

    char name[PATH_NAME_MAX];
    // The name is both input and output: the full path goes in and the leaf comes back in the same
    // array. When the name is itself a folder, as with inner below, the id takes all of it and the
    // name ends up empty.
    std::snprintf(name, sizeof name, "%s", (root + "/names/f.txt").c_str());
    short path = 0;
    EXPECT_EQ(path_resolvefile(name, 0, &path), 0);
    EXPECT_EQ(path, dir);
    EXPECT_STREQ(name, "f.txt");
    std::snprintf(name, sizeof name, "inner");
    EXPECT_EQ(path_resolvefile(name, dir, &path), 0);
    EXPECT_EQ(path, sub);
    EXPECT_STREQ(name, "");

    path_record r = *path_indexlookup(dir);
    EXPECT_EQ(path_record_combinename(&r, "a:b.txt", dst, 0), 0);
    EXPECT_EQ(std::string(dst), root + "/names/a:b.txt");
    EXPECT_EQ(path_record_combinename(&r, "a:b.txt", dst, 1), -1);

    uint16_t *wide = nullptr;
    long length = 0;
    ASSERT_EQ(path_topotentialunicodename(dir, "f.txt", &wide, &length), 0);
    std::string expected = root + "/names/f.txt";
    // The length counts 16-bit units without the terminator, which is why wide[length] is 0. It
    // equals the byte count only while the path is plain ASCII.
    ASSERT_EQ(length, long(expected.size()));
    EXPECT_EQ(wide[0], '/');
    EXPECT_EQ(wide[length], 0);
    EXPECT_EQ(path_fromunicodepathname(wide, &path, leaf, 1), 0);
    EXPECT_EQ(path, dir);
    EXPECT_STREQ(leaf, "f.txt");
    // The caller owns the converted name and must free it.
    sysmem_freeptr(wide);
    // The pointer freed above is still in wide, so the nullptr check shows that a failed call does
    // not leave a stale pointer behind.
    EXPECT_EQ(path_topotentialunicodename(dir, "nope", &wide, &length), -1);
    EXPECT_EQ(wide, nullptr);

    short deep = folder_id("names/inner/deeper");
    write("names/inner/deeper/target.bin", "t");
    EXPECT_EQ(path_findfile_recursive("target.bin", dir, &found), 0);
    EXPECT_EQ(found, deep);
    EXPECT_EQ(path_findfile_recursive("absent.bin", dir, &found), -1);

    short made = 0;
    EXPECT_EQ(path_createfolder(dir, "made", &made), 0);
    EXPECT_TRUE(exists("names/made"));
    short again = 0;
    EXPECT_EQ(path_createfolder(dir, "made", &again), 0);  // an existing folder keeps its id
    EXPECT_EQ(again, made);
}

TEST_F(PathFilesTest, DeletingRenamingAndMoving) {
    short dir = folder_id("ops");
    write("ops/a.txt", "a");
    write("ops/b.txt", "b");
    mkdir("ops/folder");
    EXPECT_EQ(path_deletefile("missing", dir), -1);
    EXPECT_EQ(path_deletefile("folder", dir), -1);  // folders are not files
    EXPECT_EQ(path_deletefile("a.txt", dir), 0);
    EXPECT_FALSE(exists("ops/a.txt"));

    EXPECT_NE(path_renamefile("b.txt", dir, "folder"), 0);  // the new name is taken
    EXPECT_EQ(path_renamefile("b.txt", dir, "c.txt"), 0);
    EXPECT_EQ(read("ops/c.txt"), "b");
    // The rename above already took b.txt away, so this fails for want of a source.
    EXPECT_EQ(path_renamefile("b.txt", dir, "d.txt"), -1);

    short other = folder_id("elsewhere");
    write("elsewhere/c.txt", "theirs");
    EXPECT_EQ(path_movefile(dir, "c.txt", other, "c.txt"), -1);  // never over an existing item
    EXPECT_EQ(read("elsewhere/c.txt"), "theirs");
    EXPECT_EQ(path_movefile(dir, "c.txt", other, "moved.txt"), 0);
    EXPECT_EQ(read("elsewhere/moved.txt"), "b");
    // The file c.txt left this folder with the move above, yet the result is 0: without a
    // destination name a missing source is no error.
    EXPECT_EQ(path_movefile(dir, "c.txt", other, nullptr), 0);  // no destination: nothing
}

TEST_F(PathFilesTest, ReplacingFromATemporaryFileNeverLosesTheTarget) {
    short dir = folder_id("save");
    std::string old(3000, 'o');
    write("save/keep.txt", old);
    std::string fresh(5000, 'n');
    write("save/keep.tmp", fresh);

    // Drops earlier posts, so the error found below comes from this replacement.
    kiv::test::clear_posts();
    {
        // The limit of 1000 is below the 5000 bytes of the new content, so the replacement fails
        // while writing. The block ends the limit before the retry, which has to write the whole
        // file.
        kiv::test::FileSizeLimit limit(1000);
        EXPECT_EQ(kiv::path_replacefile_names(dir, "keep.tmp", "keep.txt", 0x54455854), -1);
    }
    EXPECT_EQ(read("save/keep.txt"), old);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "keep.tmp: error -1 renaming file"));
    EXPECT_EQ(listing("save"), (std::vector<std::string>{"keep.tmp", "keep.txt"}));  // nothing left behind

    EXPECT_EQ(kiv::path_replacefile_names(dir, "keep.tmp", "keep.txt", 0x54455854), 0);
    EXPECT_EQ(read("save/keep.txt"), fresh);
    EXPECT_EQ(read("save/keep.tmp"), fresh);  // the writer deletes its temporary file itself
    EXPECT_EQ(listing("save"), (std::vector<std::string>{"keep.tmp", "keep.txt"}));

    EXPECT_EQ(kiv::path_replacefile_names(dir, "gone.tmp", "keep.txt", 0), -1);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "gone.tmp: error -1 renaming file"));
    EXPECT_EQ(read("save/keep.txt"), fresh);

    // A destination that is a link keeps being a link; the file it names is replaced.
    write("real.txt", "real");
    ASSERT_EQ(::symlink((root + "/real.txt").c_str(), (root + "/save/link.txt").c_str()), 0);
    EXPECT_EQ(kiv::path_replacefile_names(dir, "keep.tmp", "link.txt", 0), 0);
    EXPECT_EQ(read("real.txt"), fresh);
    EXPECT_TRUE(std::filesystem::is_symlink(root + "/save/link.txt"));

    // Without a writer's names there is nothing to replace.
    EXPECT_EQ(path_replacefile_fromtemp(dir, 0), -1);
}

TEST_F(PathFilesTest, RemovingATreeNeverFollowsALinkOutOfIt) {
    short dir = folder_id("trees");
    mkdir("outside/deep");
    write("outside/keep.txt", "mine");
    write("outside/deep/also.txt", "mine too");
    mkdir("trees/victim/sub");
    write("trees/victim/sub/x.txt", "x");
    // One link to a folder at the top of the victim and one to a file a level deeper: removal has
    // to unlink both without touching what they point to, at either depth.
    ASSERT_EQ(::symlink((root + "/outside").c_str(), (root + "/trees/victim/link").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/outside/keep.txt").c_str(), (root + "/trees/victim/sub/filelink").c_str()), 0);

    EXPECT_EQ(path_deleteitem_shell(dir, "victim"), 0);
    EXPECT_FALSE(exists("trees/victim"));
    EXPECT_EQ(read("outside/keep.txt"), "mine");
    EXPECT_EQ(read("outside/deep/also.txt"), "mine too");

    // A link named directly is removed as a link.
    ASSERT_EQ(::symlink((root + "/outside").c_str(), (root + "/trees/direct").c_str()), 0);
    EXPECT_EQ(path_deleteitem_shell(dir, "direct"), 0);
    // The link's target still exists, so a false answer here means that the link itself is gone,
    // not that it dangles.
    EXPECT_FALSE(exists("trees/direct"));
    EXPECT_TRUE(exists("outside/keep.txt"));

    // No name would mean the whole folder: refused.
    write("trees/stay.txt", "s");
    EXPECT_EQ(path_deleteitem_shell(dir, ""), -1);
    EXPECT_EQ(path_deleteitem_shell(dir, nullptr), -1);
    EXPECT_TRUE(exists("trees/stay.txt"));
    EXPECT_EQ(path_deleteitem_shell(dir, "missing"), -1);
}

}  // namespace
