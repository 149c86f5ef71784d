// Tests of the platform layer's folders and items: item information in
// seconds since 1904, moves that never replace, copies that keep the old
// target when they fail, tree removal, the case probe and the user's folders.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os/fs.h"
#include "os/os.h"

namespace {

namespace os = kiv::os;

// Runs the platform's folder and file calls on real items in a fresh folder under /tmp. A test
// lays out files with put, makes the call, then checks the errno-style result and reads the
// outcome back with get. Some tests also change state that outlives them, such as the file size
// limit, a signal action, environment variables or an injected fault. They put it back before they
// end, because later tests may run in the same process.
class FsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/kivfs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string put(const std::string &name, const std::string &bytes) {
        std::string full = root + "/" + name;
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the path is returned. A name such as to/f0 needs its folder to exist
        // already.
        std::ofstream(full, std::ios::binary) << bytes;
        return full;
    }
    // A file that cannot be opened reads as an empty string, so a match with non-empty text also
    // shows that the file exists.
    std::string get(const std::string &name) {
        std::ifstream in(root + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string root;
};

TEST_F(FsTest, InformationAndListings) {
    std::string f = put("a.txt", "abc");
    ASSERT_EQ(os::fs_mkdir((root + "/sub").c_str()), 0);
    EXPECT_EQ(os::fs_mkdir((root + "/sub").c_str()), EEXIST);
    // 96 years with 24 leap days are 35064 days, and 35064 * 86400 = 3029529600.
    int64_t y2k = 3029529600;  // 2000-01-01 00:00:00 UTC in seconds since 1904
    ASSERT_EQ(os::fs_set_times(f.c_str(), &y2k, nullptr), 0);
    os::fs_info info;
    ASSERT_EQ(os::fs_stat(f.c_str(), &info), 0);
    EXPECT_EQ(info.modified, y2k);
    EXPECT_EQ(info.size, 3u);
    EXPECT_FALSE(info.is_folder);
    // The file was made a moment ago, so its creation time must stay recent although its
    // modification time now says 2000.
    EXPECT_GT(info.created, y2k);
    EXPECT_EQ(os::fs_stat((root + "/none").c_str(), &info), ENOENT);

    // A link whose target is missing must still be listed, as an item that is not a folder.
    ASSERT_EQ(::symlink("/nonexistent/target", (root + "/broken").c_str()), 0);
    std::vector<os::fs_entry> entries;
    ASSERT_EQ(os::fs_list(root.c_str(), &entries), 0);
    std::vector<std::string> names;
    for (const auto &e : entries) names.push_back(e.name + (e.info.is_folder ? "/" : ""));
    // Folders are listed in no fixed order. The slash added above lets one comparison check both
    // name and kind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "broken", "sub/"}));
    EXPECT_EQ(os::fs_list((root + "/none").c_str(), &entries), ENOENT);
}

TEST_F(FsTest, MovesNeverReplaceAndCopiesKeepTheOldTargetOnFailure) {
    std::string a = put("a.txt", "aaa"), b = put("b.txt", "bbb");
    EXPECT_EQ(os::fs_move(a.c_str(), b.c_str()), EEXIST);
    EXPECT_EQ(get("b.txt"), "bbb");
    EXPECT_EQ(os::fs_move(a.c_str(), (root + "/c.txt").c_str()), 0);
    EXPECT_EQ(get("c.txt"), "aaa");

    std::string big = put("big.txt", std::string(100000, 'x'));
    {
        // Writes past 1000 bytes fail (and raise no signal) while the limit holds.
        struct rlimit saved, r;
        getrlimit(RLIMIT_FSIZE, &saved);
        auto handler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again afterwards.
        r = saved;
        r.rlim_cur = 1000;
        setrlimit(RLIMIT_FSIZE, &r);
        EXPECT_NE(os::fs_copy(big.c_str(), b.c_str()), 0);
        // The limit holds for the whole process; left in place, it would also fail the 100000-byte
        // copy expected to succeed below.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, handler);
    }
    EXPECT_EQ(get("b.txt"), "bbb");
    EXPECT_EQ(os::fs_copy(big.c_str(), b.c_str()), 0);
    EXPECT_EQ(get("b.txt"), std::string(100000, 'x'));
    std::vector<os::fs_entry> entries;
    os::fs_list(root.c_str(), &entries);
    EXPECT_EQ(entries.size(), 3u);  // big, b, c: no temporary file left
    EXPECT_NE(os::fs_copy(root.c_str(), b.c_str()), 0);  // a folder is no file
}

TEST_F(FsTest, ABatchOfCopiesLandsWholeOrLeavesEachTargetAsItWas) {
    // Few copies into a file system are flushed one by one, many by one flush
    // of the file system: a failed flush fails what it covers, and a
    // failing copy never takes the others with it.
    struct Case {
        int copies;
        os::file_fault fault;  // made to fail once, in the batch
        // With a failed flush, 3 copies lose 1 because each is flushed alone, while 12 lose all 12
        // because one flush covers them. A failed write costs 1 copy even among 12.
        int failed;            // how many copies fail
    } cases[] = {
        {3, os::file_fault_none, 0},  {12, os::file_fault_none, 0}, {3, os::file_fault_sync, 1},
        {12, os::file_fault_sync, 12}, {12, os::file_fault_write, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.copies << " copies, fault " << int(c.fault));
        // This removes root itself; creating root/to brings both folders back, empty, under the
        // same name.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "/to");
        std::vector<os::fs_copy_job> jobs;
        for (int i = 0; i < c.copies; ++i) {
            std::string n = std::to_string(i);
            // Length and letter differ from copy to copy (f0 is 1000 times a, f11 is 1011 times
            // l), so contents that end up at the wrong target show.
            put("f" + n, std::string(size_t(1000 + i), char('a' + i % 26)));
            put("to/f" + n, "old");
            // The result starts as -1, so a job the batch never reached counts as failed.
            jobs.push_back({root + "/f" + n, root + "/to/f" + n, -1});
        }
        if (c.fault != os::file_fault_none) os::file_fail_next(c.fault, EIO);
        os::fs_copy_many(&jobs);
        // Disarms a fault that was not used up, so that it cannot strike a later case.
        os::file_fail_next(os::file_fault_none, 0);
        int failed = 0;
        for (int i = 0; i < c.copies; ++i) {
            std::string n = std::to_string(i);
            if (jobs[size_t(i)].result) {
                ++failed;
                EXPECT_EQ(get("to/f" + n), "old") << n;
            } else {
                EXPECT_EQ(get("to/f" + n), get("f" + n)) << n;
            }
        }
        EXPECT_EQ(failed, c.failed);
        std::vector<os::fs_entry> entries;
        os::fs_list((root + "/to").c_str(), &entries);
        EXPECT_EQ(entries.size(), size_t(c.copies)) << "no temporary file is left";
    }
    // A job without a source, or with no names, fails alone; a new target
    // takes its source's permission bits.
    ::chmod((root + "/f1").c_str(), 0640);
    // The sources are those left by the last case. Results start at 0 here, so the expected errors
    // must come from the call itself.
    std::vector<os::fs_copy_job> jobs{{root + "/none", root + "/to/n", 0}, {"", root + "/to/e", 0},
                                      {root + "/f1", root + "/to/new", 0}};
    os::fs_copy_many(&jobs);
    EXPECT_EQ(jobs[0].result, ENOENT);
    EXPECT_EQ(jobs[1].result, EINVAL);
    EXPECT_EQ(jobs[2].result, 0);
    EXPECT_EQ(get("to/new"), get("f1"));
    EXPECT_EQ(std::filesystem::status(root + "/to/new").permissions(), std::filesystem::perms(0640));
    EXPECT_FALSE(std::filesystem::exists(root + "/to/n"));
}

TEST_F(FsTest, TreeRemovalStaysInsideTheTree) {
    std::filesystem::create_directories(root + "/outside/inner");
    put("outside/keep.txt", "k");
    std::filesystem::create_directories(root + "/tree/a/b");
    put("tree/a/b/f.txt", "f");
    // The link leads out of the tree. Removal has to delete the link and not follow it, or
    // keep.txt would be lost.
    ASSERT_EQ(::symlink((root + "/outside").c_str(), (root + "/tree/a/link").c_str()), 0);
    ASSERT_EQ(os::fs_remove_tree((root + "/tree").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(root + "/tree"));
    EXPECT_EQ(get("outside/keep.txt"), "k");
    EXPECT_TRUE(std::filesystem::exists(root + "/outside/inner"));
    EXPECT_EQ(os::fs_remove_tree(""), EINVAL);
    EXPECT_EQ(os::fs_remove_tree((root + "/tree").c_str()), ENOENT);
}

TEST_F(FsTest, CaseProbeAndUserFolders) {
    std::filesystem::create_directories(root + "/Probe");
    EXPECT_FALSE(os::fs_case_insensitive((root + "/Probe").c_str()));  // /tmp keeps case
    EXPECT_FALSE(os::fs_case_insensitive((root + "/missing").c_str()));

    const char *saved_home = std::getenv("HOME");
    const char *saved_desktop = std::getenv("XDG_DESKTOP_DIR");
    // The values are copied before the first setenv, which may invalidate the pointers getenv
    // returned.
    std::string home = saved_home ? saved_home : "", desktop = saved_desktop ? saved_desktop : "";
    // The trailing slash must not show up in the profile folder or in paths built from it.
    setenv("HOME", (root + "/").c_str(), 1);
    setenv("XDG_DESKTOP_DIR", "relative/ignored", 1);
    EXPECT_EQ(os::dirs_profile(), root);
    EXPECT_EQ(os::dirs_desktop(), root + "/Desktop");
    setenv("XDG_DESKTOP_DIR", "/elsewhere/desk/", 1);
    EXPECT_EQ(os::dirs_desktop(), "/elsewhere/desk");
    unsetenv("XDG_DESKTOP_DIR");
    EXPECT_EQ(os::dirs_documents(), root + "/Documents");
    EXPECT_EQ(os::dirs_boot_volume(), "");
    // Unset and empty are different states, so a variable that was missing is removed again, not
    // set to an empty string.
    if (saved_home)
        setenv("HOME", home.c_str(), 1);
    else
        unsetenv("HOME");
    if (saved_desktop) setenv("XDG_DESKTOP_DIR", desktop.c_str(), 1);
}

// Without the environment variable, the documents folder is the one the
// user's folder list (user-dirs.dirs in the configuration folder) names.
TEST_F(FsTest, TheDocumentsFolderComesFromTheUsersFolderList) {
    struct Saved {
        const char *name;
        std::string value;
        bool set;
    } saved[] = {{"HOME", "", false}, {"XDG_CONFIG_HOME", "", false}, {"XDG_DOCUMENTS_DIR", "", false}};
    for (Saved &v : saved)
        if (const char *e = std::getenv(v.name)) v.value = e, v.set = true;
    setenv("HOME", root.c_str(), 1);
    // The variable would win over the list, as the end of the test shows, so it must be absent
    // while the cases run.
    unsetenv("XDG_DOCUMENTS_DIR");
    // In order: no file falls back to Documents; $HOME is expanded; an indented line counts and
    // its trailing slash is dropped; a relative path is ignored; the last of two entries wins.
    const struct {
        const char *config;  // XDG_CONFIG_HOME below root ("": unset, <home>/.config)
        const char *list;    // the file's text (null: no file)
        std::string expected;
    } cases[] = {
        {"", nullptr, root + "/Documents"},
        {"", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", root + "/Papers"},
        {"cfg", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n  XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", "/srv/docs"},
        {"cfg", "XDG_DOCUMENTS_DIR=\"relative\"\n", root + "/Documents"},
        {"cfg", "XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", root + "/B"},
    };
    for (const auto &c : cases) {
        // Both possible folders go, so a list written for an earlier case cannot answer for this
        // one.
        std::filesystem::remove_all(root + "/.config");
        std::filesystem::remove_all(root + "/cfg");
        const std::string folder = root + "/" + (*c.config ? c.config : ".config");
        if (*c.config)
            setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        if (c.list) {
            std::filesystem::create_directories(folder);
            std::ofstream(folder + "/user-dirs.dirs") << c.list;
        }
        EXPECT_EQ(os::dirs_documents(), c.expected) << (c.list ? c.list : "(no list)");
    }
    // The environment variable comes first.
    setenv("XDG_DOCUMENTS_DIR", "/from/env", 1);
    // The list of the last case still names root/B, so this answer can only come from the
    // variable.
    EXPECT_EQ(os::dirs_documents(), "/from/env");
    for (const Saved &v : saved)
        if (v.set)
            setenv(v.name, v.value.c_str(), 1);
        else
            unsetenv(v.name);
}

}  // namespace
