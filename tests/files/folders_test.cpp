// Making and copying folders by path id, and the file cache folder with its
// record of entries (last use, source file and its version).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "data/data_internal.h"
#include "files/tempfiles.h"
#include "kernel/qelem.h"
#include "kiv/kiv.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace {

using kiv::test::TempFolder;

// Each test works under a TempFolder of its own, since gtest builds a new fixture object for every
// test. The folders made inside it are handled as short path ids, and root() gives the id under
// which new ones are made. The cache tests add to this a preferences folder of their own and a
// reset of the cache's state on either side of each test.
class FoldersTest : public ::testing::Test {
protected:
    TempFolder paths;
    short root() const { return paths.default_path(); }
};

TEST_F(FoldersTest, CreatingAnExistingFolderKeepsOrEmptiesIt) {
    short made = 0;
    ASSERT_EQ(path_createfolder_ex(root(), "box", &made, 0), 0);
    ASSERT_NE(made, 0);
    paths.write(made, "inside.txt", "x");
    short again = 0;
    // With a last argument of 0 an existing folder is a success, not an error: the call gives back
    // the same id and the file inside stays.
    EXPECT_EQ(path_createfolder_ex(root(), "box", &again, 0), 0);
    EXPECT_EQ(again, made);
    EXPECT_TRUE(paths.exists(again, "inside.txt"));
    short replaced = 0;
    // With a last argument of 1 the call again succeeds on the existing folder, but leaves it
    // empty.
    EXPECT_EQ(path_createfolder_ex(root(), "box", &replaced, 1), 0);
    ASSERT_NE(replaced, 0);
    EXPECT_TRUE(paths.list(replaced).empty());
    // An empty name is refused; short(0xffff) is -1 as a short.
    EXPECT_EQ(path_createfolder_ex(root(), "", &replaced, 0), short(0xffff));
}

// The source holds "build" at two levels, src/build and src/sub/build, so that one name to leave
// out must be matched both at the top and inside a copied subfolder.
TEST_F(FoldersTest, CopiesLeaveOutNamedItemsAtAnyDepth) {
    short src = paths.add_folder("src");
    paths.write(src, "a.txt", "a");
    short build = 0, sub = 0, inner = 0;
    ASSERT_EQ(path_createfolder(src, "build", &build), 0);
    paths.write(build, "out.o", "o");
    ASSERT_EQ(path_createfolder(src, "sub", &sub), 0);
    paths.write(sub, "b.txt", "b");
    ASSERT_EQ(path_createfolder(sub, "build", &inner), 0);
    short dst = paths.add_folder("dst");

    atom names[1];
    // The names to leave out are string objects in an atomarray, not symbols.
    atom_setobj(&names[0], string_new("build"));
    atomarray *leaveout = atomarray_new(1, names);
    short copy = 0;
    ASSERT_EQ(path_copyfolder_ex(src, dst, "copy", 1, &copy, 0, leaveout), 0);
    EXPECT_EQ(paths.list(copy), (std::vector<std::string>{"a.txt", "sub"}));
    short copysub = 0;
    ASSERT_EQ(path_getpath(copy, "sub", &copysub), 0);
    EXPECT_EQ(paths.list(copysub), (std::vector<std::string>{"b.txt"}));
    EXPECT_EQ(paths.read(copysub, "b.txt"), "b");
    // The copy does not take the array over, so the caller frees it.
    object_free(leaveout);

    // Without names to leave out, everything is copied; not recursive: files only.
    short whole = 0;
    ASSERT_EQ(path_copyfolder(src, dst, "whole", 1, &whole), 0);
    EXPECT_EQ(paths.list(whole), (std::vector<std::string>{"a.txt", "build", "sub"}));
    short flat = 0;
    // The fourth argument is the recursive flag: at 0 both subfolders are dropped and a.txt alone
    // arrives.
    ASSERT_EQ(path_copyfolder(src, dst, "flat", 0, &flat), 0);
    EXPECT_EQ(paths.list(flat), (std::vector<std::string>{"a.txt"}));
}

TEST_F(FoldersTest, AFolderLinkInsideACopiedTreeIsNotFollowed) {
    short src = paths.add_folder("loop");
    paths.write(src, "f.txt", "f");
    std::string link = paths.folder(src) + "/up";
    // The link points at the folder that holds it, so a copy that followed it would go down into
    // the same folder again and again. The copy lists f.txt alone, without an "up" entry.
    ASSERT_EQ(symlink(paths.folder(src).c_str(), link.c_str()), 0);
    short dst = paths.add_folder("target");
    short copy = 0;
    ASSERT_EQ(path_copyfoldercontents(src, dst, "copy", &copy), 0);
    EXPECT_EQ(paths.list(copy), (std::vector<std::string>{"f.txt"}));
}

TEST_F(FoldersTest, ResourceForksAreNotSupported) {
    EXPECT_EQ(path_createressysfile(), -1);
    EXPECT_EQ(path_openressysfile(), -1);
    EXPECT_EQ(path_openresfile(), -1);
    EXPECT_EQ(path_infoforopensysfile(), -1);
}

// The hook is a plain function pointer and can capture nothing, so the folder it answers with is
// kept in a global.
std::string g_prefs;
bool prefs_hook(char *dst, size_t size, bool) {
    std::snprintf(dst, size, "%s", g_prefs.c_str());
    return true;
}

class CacheFolderTest : public FoldersTest {
protected:
    void SetUp() override {
        g_prefs = paths.folder(paths.add_folder("prefs"));
        saved_ = kiv::preferences_folder_hook;
        // The hook is in place before the reset, so the cache starts over with this test's folder
        // as the preferences folder.
        kiv::preferences_folder_hook = &prefs_hook;
        kiv::kivcache_reset_for_tests();
    }
    void TearDown() override {
        kiv::kivcache_reset_for_tests();
        kiv::preferences_folder_hook = saved_;
    }
    bool (*saved_)(char *, size_t, bool) = nullptr;
};

TEST_F(CacheFolderTest, AnEntryIsCheckedAgainstItsSourceFilesVersion) {
    short cache = kivcache_getpath();
    ASSERT_NE(cache, 0);
    EXPECT_EQ(paths.folder(cache), g_prefs + "/Cache");
    short src = paths.add_folder("sources");
    paths.write(src, "image.png", "png");
    symbol *name = gensym("thumb_image");
    // A name that was never used fails the check, even with no source to compare.
    EXPECT_EQ(kivcache_checkfile(name, 0, nullptr), 0);
    kivcache_usefile(name, src, "image.png");
    EXPECT_EQ(kivcache_checkfile(name, 0, nullptr), 1);  // path id 0 checks nothing more
    EXPECT_EQ(kivcache_checkfile(name, src, "image.png"), 1);
    EXPECT_NE(paths.read(cache, "cacheinfo.json").find("last_accessed"), std::string::npos);
    // Another version of the source fails the check until the entry is used again.
    int64_t old = 0;
    ASSERT_EQ(path_getfilemoddate("image.png", src, &old), 0);
    // Only the date moves, by 10; the bytes stay as they were. That is enough to make it another
    // version.
    ASSERT_EQ(path_setfiledates("image.png", src, old + 10), 0);
    EXPECT_EQ(kivcache_checkfile(name, src, "image.png"), 0);
    kivcache_usefile(name, src, "image.png");
    EXPECT_EQ(kivcache_checkfile(name, src, "image.png"), 1);
    // The same bytes under another file fail too.
    paths.write(src, "copy.png", "png");
    // The copy gets the same bytes and the same date as image.png now has, so the file itself is
    // the one thing left to tell them apart.
    path_setfiledates("copy.png", src, old + 10);
    EXPECT_EQ(kivcache_checkfile(name, src, "copy.png"), 0);
    // Whatever is waiting on the main queue runs here, while the hook still points at this test's
    // folder.
    kiv::sched_runqueue();
}

TEST_F(CacheFolderTest, TheRecordIsReadBack) {
    kivcache_usefile(gensym("kept"), 0, nullptr);
    // The reset stands between use and check, so "kept" has to be found from the record on disk.
    // The name "never" shows that the check does not simply answer 1 after a reset.
    kiv::kivcache_reset_for_tests();
    EXPECT_EQ(kivcache_checkfile(gensym("kept"), 0, nullptr), 1);
    EXPECT_EQ(kivcache_checkfile(gensym("never"), 0, nullptr), 0);
}

}  // namespace
