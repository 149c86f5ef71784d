// The kiv program as an application, run under the test run's X display with
// a HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR of its own: documents from the
// command line, later launches handing theirs to the running instance, a copy
// of the program elsewhere running its own, SIGTERM ending it with status 0
// and its preferences written.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/application.h"

// Starts the built program as a child process, reads both its output streams on a background
// thread, and judges it by the lines it prints, its exit status and the files it leaves. The
// fixture gives each test a fresh temporary tree of patchers and settings folders, and env()
// points the child at that tree. A test waits for an expected line before it acts, then sends
// SIGTERM and calls wait(). Because wait() also joins the reader thread, checks that a line is
// absent belong after it.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A patcher whose loadbang prints one line under the given name.
std::string loadbang_patcher(const std::string &name) {
    // The name goes into the JSON unescaped, so it must hold no quote or backslash. With "a" the
    // program prints "a: bang".
    return R"({"patcher": {"boxes": [
        {"box": {"id": "l", "kivclass": "newobj", "text": "loadbang", "patching_rect": [10, 10, 60, 22]}},
        {"box": {"id": "p", "kivclass": "newobj", "text": "print )" +
           name + R"(", "patching_rect": [10, 50, 60, 22]}}],
      "lines": [{"patchline": {"source": ["l", 0], "destination": ["p", 0]}}]}})";
}

// A program running in the background; its standard output and error are
// collected line by line.
class Running {
public:
    // When this returns early or the spawn fails, pid_ stays -1, so started() is false and wait()
    // returns -1 at once.
    Running(const std::string &program, const std::vector<std::string> &args, const std::vector<std::string> &env) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> envtext;
        for (char **e = environ; e && *e; ++e) {
            std::string entry = *e;
            bool replaced = false;
            // An inherited entry is dropped when it matches up to and including the '='. For
            // "HOME=/x" five characters are compared, so "HOME=/root" goes and "HOMEPAGE=1" stays.
            // Each entry of env must therefore contain '='.
            for (const std::string &x : env)
                if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
            if (!replaced) envtext.push_back(entry);
        }
        envtext.insert(envtext.end(), env.begin(), env.end());
        // Pointers are taken only once envtext is complete, since a later insertion could move the
        // strings and leave them dangling.
        std::vector<char *> envp;
        for (std::string &e : envtext) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its write ends, or the reader would never see end of file and
        // joining it would hang.
        close(out[1]);
        close(err[1]);
        reader_ = std::thread([this, o = out[0], e = err[0]] { read_both(o, e); });
    }
    ~Running() {
        // A test that leaves early through a failed ASSERT still has its program running. It is
        // killed and reaped here, and the thread is joined because destroying a joinable
        // std::thread ends the process.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            wait();
        }
        if (reader_.joinable()) reader_.join();
    }
    bool started() const { return pid_ > 0; }

    // Waits until a line of standard output (err: standard error) equals text.
    bool wait_for(const std::string &text, bool err = false, std::chrono::seconds limit = 60s) {
        std::unique_lock<std::mutex> hold(lock_);
        // Closed streams end the wait too, so a program that dies early fails the test without
        // using up the limit. The text is looked up again because closed_ alone doesn't mean it
        // arrived. Lines received before the call count as well.
        return changed_.wait_for(hold, limit, [&] { return has_locked(text, err) || closed_; }) &&
               has_locked(text, err);
    }
    bool has(const std::string &text, bool err = false) {
        std::lock_guard<std::mutex> hold(lock_);
        return has_locked(text, err);
    }
    std::vector<std::string> lines(bool err = false) {
        std::lock_guard<std::mutex> hold(lock_);
        return err ? err_ : out_;
    }
    // The exit status, or -1 when it did not exit normally within the limit.
    int wait(std::chrono::seconds limit = 60s) {
        if (pid_ <= 0) return -1;
        auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;) {
            // waitpid has no timeout, so it is polled without blocking every 20 ms until the
            // limit.
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (std::chrono::steady_clock::now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                exited_ = true;
                return -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        // Once reaped, the pid may be reused by the system, so this flag keeps the destructor from
        // signalling it.
        exited_ = true;
        // Joining first means that lines() and has() see the complete output after wait() returns.
        if (reader_.joinable()) reader_.join();
        // Death by a signal gives -1, so a status of 0 after terminate() proves that the program
        // handled SIGTERM itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Only asks the program to end; wait() must follow to collect its status. Tests assert
    // beforehand that it started.
    void terminate() { kill(pid_, SIGTERM); }

private:
    bool has_locked(const std::string &text, bool err) const {
        for (const auto &l : err ? err_ : out_)
            if (l == text) return true;
        return false;
    }
    void read_both(int o, int e) {
        std::string part[2];
        pollfd fds[2] = {{o, POLLIN, 0}, {e, POLLIN, 0}};
        int open = 2;
        while (open > 0) {
            if (poll(fds, 2, -1) < 0) break;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[4096];
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    close(fds[i].fd);
                    // poll skips negative descriptors, so the other stream can go on alone.
                    fds[i].fd = -1;
                    --open;
                    continue;
                }
                part[i].append(buf, size_t(n));
                std::lock_guard<std::mutex> hold(lock_);
                // A read may end in mid-line: "a: ba" stays in part until "ng\n" completes it as
                // "a: bang". Text without a final newline is never listed.
                for (size_t nl; (nl = part[i].find('\n')) != std::string::npos; part[i].erase(0, nl + 1))
                    (i ? err_ : out_).push_back(part[i].substr(0, nl));
                changed_.notify_all();
            }
        }
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    std::thread reader_;
    // Guards out_, err_ and closed_, which the reader thread shares with the test.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> out_, err_;
    bool closed_ = false;
};

class ApplicationProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv_ = fs::path(KIV_TEST_PROGRAM).parent_path() / "kiv";
        if (!fs::exists(kiv_)) GTEST_SKIP() << "the kiv program is not built";
        if (!kiv::application_display_available()) GTEST_SKIP() << "no X display";
        char pattern[] = "/tmp/kiv-apptest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        temp_ = pattern;
        for (const char *d : {"home", "config", "runtime", "t"}) fs::create_directories(temp_ / d);
        fs::permissions(temp_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        for (const char *name : {"a", "b", "c d", "d"}) {
            // Only the first letter is printed, so "c d.kivpat" gives "c: bang".
            std::string print = std::string(name).substr(0, 1);
            std::ofstream(temp_ / "t" / (std::string(name) + ".kivpat")) << loadbang_patcher(print);
        }
    }
    void TearDown() override {
        std::error_code ec;
        // temp_ is still empty when SetUp skipped the test before making the folder.
        if (!temp_.empty()) fs::remove_all(temp_, ec);
    }
    std::vector<std::string> env() const {
        return {"HOME=" + (temp_ / "home").string(), "XDG_CONFIG_HOME=" + (temp_ / "config").string(),
                "XDG_RUNTIME_DIR=" + (temp_ / "runtime").string()};
    }
    std::string doc(const char *name) const { return (temp_ / "t" / (std::string(name) + ".kivpat")).string(); }
    bool preferences_written() const {
        std::error_code ec;
        // The error_code forms turn a missing or unreadable folder into the end of the search,
        // giving false instead of an exception.
        for (auto it = fs::recursive_directory_iterator(temp_ / "config", ec); it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->path().filename() == "kivpreferences.kivpref") return true;
        return false;
    }
    fs::path kiv_, temp_;
};

TEST_F(ApplicationProgramTest, OpensDocumentsBeforeSmsAndIgnoresSwitches) {
    // "b" comes after "/sms" and must not open, which is checked once the program has ended.
    Running first(kiv_.string(), {"-psn_1_2", "-x", doc("a"), "/sms", doc("b")}, env());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.wait_for("a: bang"));

    // A later launch hands its document (a name with a space) to the running
    // instance and ends.
    Running second(kiv_.string(), {doc("c d")}, env());
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(first.wait_for("c: bang"));
    EXPECT_TRUE(second.lines().empty());

    // A copy of the program in another folder runs an instance of its own.
    fs::create_directories(temp_ / "copy");
    fs::path copy = temp_ / "copy" / "kiv";
    std::error_code ec;
    // A hard link gives the program a second path without copying it; across file systems linking
    // fails and a real copy is made.
    fs::create_hard_link(kiv_, copy, ec);
    if (ec) fs::copy_file(kiv_, copy, ec);
    ASSERT_FALSE(ec) << ec.message();
    // Both instances share the same runtime folder, so only the program's path tells them apart.
    Running other(copy.string(), {doc("d")}, env());
    ASSERT_TRUE(other.wait_for("d: bang"));

    first.terminate();
    EXPECT_EQ(first.wait(), 0);
    other.terminate();
    EXPECT_EQ(other.wait(), 0);
    EXPECT_FALSE(first.has("d: bang"));
    EXPECT_FALSE(first.has("b: bang"));
    for (bool err : {false, true})
        for (const std::string &l : first.lines(err)) {
            EXPECT_EQ(l.find("-psn"), std::string::npos) << l;
            EXPECT_EQ(l.find("-x"), std::string::npos) << l;
        }
    EXPECT_TRUE(preferences_written());
    // The instance's socket is gone with it; the lock file may stay.
    for (const auto &entry : fs::directory_iterator(temp_ / "runtime" / "kiv"))
        EXPECT_NE(entry.path().extension(), ".sock") << entry.path();
}

// A file that cannot be opened is an error in the console (which the program
// also writes to standard output), saying what is wrong.
TEST_F(ApplicationProgramTest, UnopenableDocumentIsReportedInTheConsole) {
    Running app(kiv_.string(), {"/nonexistent/x.kivpat", doc("a")}, env());
    ASSERT_TRUE(app.started());
    EXPECT_TRUE(app.wait_for("error: can't open /nonexistent/x.kivpat: no such file"));
    EXPECT_TRUE(app.wait_for("a: bang"));  // the next token is still opened
    app.terminate();
    EXPECT_EQ(app.wait(), 0);
}

TEST_F(ApplicationProgramTest, SingleInstanceFilesArePrivate) {
    Running app(kiv_.string(), {doc("a")}, env());
    ASSERT_TRUE(app.wait_for("a: bang"));
    struct stat st {};
    ASSERT_EQ(stat((temp_ / "runtime" / "kiv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    long files = 0;
    // Looked at while the program runs, as its socket is gone after exit. The mask drops the file
    // type bits: a socket's 0140600 becomes 0600.
    for (const auto &entry : fs::directory_iterator(temp_ / "runtime" / "kiv")) {
        ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 2);  // the lock and the socket
    app.terminate();
    EXPECT_EQ(app.wait(), 0);
}

TEST_F(ApplicationProgramTest, WithoutADisplayItExitsWithAHint) {
    std::vector<std::string> e = env();
    // env can replace a variable but not remove one, so the inherited displays are overridden with
    // empty values.
    e.push_back("DISPLAY=");
    e.push_back("WAYLAND_DISPLAY=");
    Running app(kiv_.string(), {doc("a")}, e);
    EXPECT_EQ(app.wait(), 1);
    bool hint = false;
    // Searches within each line, since the hint may be part of a longer message, whereas has()
    // needs the whole line to match.
    for (const std::string &l : app.lines(true)) hint |= l.find("xvfb-run -a scripts/run.sh") != std::string::npos;
    EXPECT_TRUE(hint);
    EXPECT_FALSE(app.has("a: bang"));
}

}  // namespace
