// Processes from argument vectors, the watcher, shared memory and the
// workspace class's desktop launches, with a real echo program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysprocess.h"
#include "os/proc.h"
#include "platform/finder.h"
#include "support/tempfolder.h"

namespace {

// A private folder with links named "a b/echo" and "bin/xdg-open" to the echo program.
struct Scratch {
    std::string dir;
    Scratch() {
        char templ[] = "/tmp/kivproc-XXXXXX";
        dir = mkdtemp(templ);
        mkdir((dir + "/a b").c_str(), 0700);
        mkdir((dir + "/bin").c_str(), 0700);
        EXPECT_EQ(symlink(KIV_TEST_PROGRAM, (dir + "/a b/echo").c_str()), 0);
        EXPECT_EQ(symlink(KIV_TEST_PROGRAM, (dir + "/bin/xdg-open").c_str()), 0);
    }
    ~Scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

// Runs program with stdout into a file and answers what it printed.
std::string run_and_read(const std::string &program, const char *args, const std::string &out) {
    // Standard output of the child is this process's: point it at a file for the run.
    fflush(stdout);
    int saved = dup(1);
    FILE *f = std::fopen(out.c_str(), "w");
    dup2(fileno(f), 1);
    long pid = sysprocess_launch(program.c_str(), args);
    dup2(saved, 1);
    close(saved);
    std::fclose(f);
    if (!pid) return "<not started>";
    long code = -1;
    for (int i = 0; i < 500 && sysprocess_isrunning_with_returnvalue(pid, &code); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(code, 0);
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(SysProcess, StartsFromAnArgumentVectorWithStandardDescriptorsOnly) {
    Scratch s;
    std::string echo = s.dir + "/a b/echo";
    struct Case {
        const char *args;
        std::string expect;
    };
    for (const Case &c : std::vector<Case>{{"-x \"a b\" $HOME;ls", echo + "\n-x\na b\n$HOME;ls\n"},
                                           {nullptr, echo + "\n"},
                                           {"", echo + "\n"}}) {
        SCOPED_TRACE(c.args ? c.args : "(none)");
        EXPECT_EQ(run_and_read(echo, c.args, s.dir + "/out.txt"), c.expect);  // no "fd N" lines
    }
    EXPECT_EQ(sysprocess_launch((s.dir + "/missing").c_str(), nullptr), 0);
}

TEST(SysProcess, InspectsWatchesAndEnds) {
    Scratch s;
    EXPECT_EQ(sysprocess_getcurrentid(), long(getpid()));
    char *path = nullptr;
    ASSERT_EQ(sysprocess_getpath(getpid(), &path), 0);
    // A process running that program: this one, or another copy of it (the
    // test runner starts one per group of tests, side by side).
    const long found = sysprocess_getid(path);
    ASSERT_NE(found, 0);
    char *found_path = nullptr;
    ASSERT_EQ(sysprocess_getpath(found, &found_path), 0);
    EXPECT_STREQ(found_path, path);
    sysmem_freeptr(found_path);
    EXPECT_EQ(sysprocess_fitsarch(getpid()), sizeof(void *) == 8 ? 1 : 0);
    sysmem_freeptr(path);
    EXPECT_EQ(sysprocess_getid((s.dir + "/nothing").c_str()), 0);

    // The peer program waits on its standard input, which it shares with us: use sleep.
    long pid = sysprocess_launch("/bin/sleep", "30");
    ASSERT_NE(pid, 0);
    EXPECT_EQ(sysprocess_isrunning(pid), 1);
    std::atomic<int> calls{0};
    auto cb = [](void *v) { static_cast<std::atomic<int> *>(v)->fetch_add(1); };
    void *early = sysprocesswatcher_new(pid, cb, &calls);
    object_free(early);  // freed before the end: never called
    void *watcher = sysprocesswatcher_new(pid, cb, &calls);
    EXPECT_EQ(sysprocess_kill(pid), 0);
    EXPECT_EQ(sysprocess_isrunning(pid), 0);
    for (int i = 0; i < 100 && calls == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(calls.load(), 1);
    object_free(watcher);
}

TEST(SysShmem, SharesNamedPrivateBlocks) {
    sysshmem *made = nullptr, *opened = nullptr;
    std::string name = "blk" + std::to_string(getpid());
    ASSERT_EQ(sysshmem_alloc(&made, name.c_str(), 5000, 0), 0);
    EXPECT_EQ(sysshmem_getsize(made), 5000);
    std::memcpy(sysshmem_getptr(made), "shared bytes", 13);
    ASSERT_EQ(sysshmem_open(&opened, name.c_str(), 1), 0);
    EXPECT_EQ(sysshmem_getsize(opened), 8192);
    EXPECT_STREQ(static_cast<const char *>(sysshmem_getptr(opened)), "shared bytes");
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm/kiv-" + std::to_string(getuid()) + "-" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(sysshmem_close(opened), 0);
    EXPECT_EQ(sysshmem_close(made), 0);

    sysshmem *none = reinterpret_cast<sysshmem *>(1);
    EXPECT_EQ(sysshmem_open(&none, name.c_str(), 0), -1);  // the creator's close removed the name
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(sysshmem_alloc(&none, "a/b", 10, 0), -1);
    EXPECT_EQ(sysshmem_close(nullptr), -1);
}

TEST(Workspace, RevealsExistingItemsThroughTheDesktop) {
    Scratch s;
    kiv::test::TempFolder paths;
    short dir = paths.default_path();
    paths.write(dir, "song.txt", "x");
    kiv::workspace_classinit();
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (s.dir + "/bin:" + old_path).c_str(), 1);
    struct Case {
        const char *leaf;
        std::string expect;
    };
    for (const Case &c : std::vector<Case>{{"song.txt", "xdg-open\n" + paths.folder(dir) + "\n"},
                                           {"missing.txt", ""}}) {
        SCOPED_TRACE(c.leaf);
        std::string out = s.dir + "/reveal.txt";
        fflush(stdout);
        int saved = dup(1);
        FILE *f = std::fopen(out.c_str(), "w");
        dup2(fileno(f), 1);
        void *w = object_new(gensym("nobox"), gensym("workspace"));
        long rc = long(intptr_t(object_method(w, gensym("revealinfinder"), reinterpret_cast<void *>(intptr_t(dir)),
                                              gensym(c.leaf))));
        object_free(w);
        dup2(saved, 1);
        close(saved);
        std::fclose(f);
        EXPECT_EQ(rc, c.expect.empty() ? -1 : 0);
        std::string got;
        for (int i = 0; i < 100; i++) {
            std::ifstream in(out);
            std::stringstream ss;
            ss << in.rdbuf();
            got = ss.str();
            if (got.size() >= c.expect.size() && !c.expect.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(got, c.expect);  // the folder as one argument; nothing for a missing file
    }
    setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
