// The temporary folder: one per copy of the program (named by its
// executable's key, as the single-instance lock is) and per process, usable by
// this user only; a run's first use removes only what its own copy left.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "data/data_internal.h"
#include "files/tempfiles.h"
#include "kiv/path.h"
#include "os/fs.h"
#include "support/tempfolder.h"

namespace {

using kiv::test::TempFolder;

std::string g_prefs;
bool prefs_hook(char *dst, size_t size, bool) {
    std::snprintf(dst, size, "%s", g_prefs.c_str());
    return true;
}

class TempFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_prefs = paths.folder(paths.add_folder("prefs"));
        saved_ = kiv::preferences_folder_hook;
        kiv::preferences_folder_hook = &prefs_hook;
    }
    void TearDown() override {
        kiv::tempfiles_reset_for_tests();
        kiv::preferences_folder_hook = saved_;
    }
    // A new run of the program whose executable is exe: its folder's name and path id.
    std::string start_run(const std::string &exe, short *id) {
        kiv::tempfiles_reset_for_tests(exe);
        *id = path_tempfolder();
        return kiv::tempfiles_folder();
    }
    static std::string folder_for(const std::string &exe) {
        return g_prefs + "/temp64-kiv-" + kiv::os::executable_key(exe);
    }

    TempFolder paths;
    bool (*saved_)(char *, size_t, bool) = nullptr;
};

TEST_F(TempFilesTest, TwoCopiesOfTheProgramKeepEachOthersFiles) {
    paths.write(paths.default_path(), "take.wav", "RIFF");
    short a = 0, b = 0;
    const std::string folder_a = start_run("/opt/one/kiv", &a);
    ASSERT_NE(a, 0);
    EXPECT_EQ(folder_a, folder_for("/opt/one/kiv"));
    char copy_a[PATH_NAME_MAX];
    short where = 0;
    ASSERT_EQ(path_copytotempfile(paths.default_path(), "take.wav", &where, copy_a), 0);
    EXPECT_EQ(where, a);
    paths.write(a, "scratch.txt", "a");

    // The copy in another folder starts: a folder of its own, the first one untouched.
    const std::string folder_b = start_run("/opt/two/kiv", &b);
    ASSERT_NE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(folder_b, folder_for("/opt/two/kiv"));
    paths.write(b, "scratch.txt", "b");
    EXPECT_EQ(paths.read(a, copy_a), "RIFF");
    EXPECT_EQ(paths.read(a, "scratch.txt"), "a");

    // A later run of the first copy empties its own folder only.
    EXPECT_EQ(start_run("/opt/one/kiv", &a), folder_a);
    EXPECT_FALSE(paths.exists(a, copy_a));
    EXPECT_FALSE(paths.exists(a, "scratch.txt"));
    EXPECT_EQ(paths.read(b, "scratch.txt"), "b");
}

TEST_F(TempFilesTest, FolderIsPrivateToTheUser) {
    short id = 0;
    const std::string folder = folder_for("/opt/one/kiv");
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);  // left open by someone
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(start_run("/opt/one/kiv", &id), folder);
    ASSERT_NE(id, 0);
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Something that the runtime did not make under the folder's name (a link to
// another folder, a file) is neither followed nor deleted: there is no
// temporary folder then.
TEST_F(TempFilesTest, OnlyAFolderTheRuntimeMadeIsRemoved) {
    short elsewhere = paths.add_folder("elsewhere");
    paths.write(elsewhere, "precious.txt", "keep");
    const std::string folder = folder_for("/opt/one/kiv");
    ASSERT_EQ(::symlink(paths.folder(elsewhere).c_str(), folder.c_str()), 0);
    short id = 0;
    EXPECT_EQ(start_run("/opt/one/kiv", &id), "");
    EXPECT_EQ(id, 0);
    EXPECT_EQ(paths.read(elsewhere, "precious.txt"), "keep");
    ASSERT_EQ(::unlink(folder.c_str()), 0);

    short prefs = 0;
    char leaf[PATH_NAME_MAX];
    ASSERT_EQ(path_frompathname(g_prefs.c_str(), &prefs, leaf), 0);
    const std::string name = folder.substr(g_prefs.size() + 1);
    paths.write(prefs, name, "a file");
    EXPECT_EQ(start_run("/opt/one/kiv", &id), "");
    EXPECT_EQ(id, 0);
    EXPECT_EQ(paths.read(prefs, name), "a file");
}

// A second process of the same copy (a headless run beside the program) finds
// the copy's folder in use: it works in a folder of its own, removed at its
// quit, and the running one keeps its files.
TEST_F(TempFilesTest, SecondProcessOfOneCopyGetsAFolderOfItsOwn) {
    short first = 0;
    const std::string folder = start_run("/opt/one/kiv", &first);
    ASSERT_NE(first, 0);
    paths.write(first, "open.txt", "in use");
    // The first process holds the folder's lock; this one starts anew.
    kiv::tempfiles_reset_for_tests("/opt/one/kiv");
    int running = -1;
    ASSERT_EQ(kiv::os::fs_lock((folder + ".lock").c_str(), &running), 0);
    short second = path_tempfolder();
    ASSERT_NE(second, 0);
    const std::string own = kiv::tempfiles_folder();
    EXPECT_EQ(own, folder + "-" + std::to_string(getpid()));
    paths.write(second, "mine.txt", "x");
    EXPECT_EQ(paths.read(first, "open.txt"), "in use");
    kiv::tempfiles_deleteall();  // its quit
    struct stat st {};
    EXPECT_NE(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(paths.read(first, "open.txt"), "in use");
    kiv::os::fs_unlock(running);
}

}  // namespace
