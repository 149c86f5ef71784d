// Tests of the crash report: each case runs in a forked child that installs
// the handler with its own configuration folder, so that the test process
// keeps its own signal actions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "os/crash.h"

namespace {

namespace fs = std::filesystem;
namespace os = kiv::os;

class CrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kivcrash-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        logs = root + "/Tessel '31/Logs";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Runs body in a forked child whose configuration folder is the test's
    // own; answers the child's wait status.
    template <class Body>
    int run_child(Body body) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("XDG_CONFIG_HOME", root.c_str(), 1);
            body();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }

    std::vector<fs::path> reports() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(logs, ec)) out.push_back(e.path());
        return out;
    }

    static std::string read(const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    static std::string local_stamp(time_t t) {
        struct tm tm;
        localtime_r(&t, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
        return buf;
    }

    // The report is stamped from CLOCK_REALTIME; std::time reads a coarser
    // clock that can still show the previous second when the report is
    // written, so the window is read from the same clock.
    static time_t realtime_now() {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    }

    std::string root, logs;
};

// The sanitizer's null check would end the child before the fault.
__attribute__((no_sanitize("undefined"))) void write_through_null() {
    static int *volatile nowhere = nullptr;
    *nowhere = 1;
}

TEST_F(CrashTest, FaultLeavesOneReportAndStillDiesOfTheSignal) {
    time_t before = realtime_now();
    int status = run_child([] {
        os::crashreport_install();
        write_through_null();
    });
    time_t after = realtime_now();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    auto files = reports();
    ASSERT_EQ(files.size(), 1u);
    std::string name = files[0].filename().string();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(Kiv-(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})-([0-9a-f]{7})\.dmp)")))
        << name;
    EXPECT_EQ(m[2].str(), os::crashreport_build_id());
    // Local time, within the seconds the child ran.
    bool in_range = false;
    for (time_t t = before; t <= after; ++t) in_range |= m[1].str() == local_stamp(t);
    EXPECT_TRUE(in_range) << name;

    struct stat st;
    ASSERT_EQ(stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    std::string text = read(files[0]);
    EXPECT_NE(text.find("signal: 11 (SIGSEGV) code 1 address 0x0000000000000000"), std::string::npos) << text;
    EXPECT_NE(text.find("\nregisters:\n"), std::string::npos);
    EXPECT_NE(text.find("\nbacktrace:\n  #0 0x"), std::string::npos);
    EXPECT_NE(text.find("\nmodules:\n"), std::string::npos);
    EXPECT_NE(text.find("/os_tests"), std::string::npos) << "the test executable is a module";
    EXPECT_TRUE(text.size() > 14 && text.compare(text.size() - 14, 14, "end of report\n") == 0);
}

TEST_F(CrashTest, FilterCalledTwiceWritesOneReport) {
    int status = run_child([] {
        os::crashreport_install();
        os::crashreport_filter(SIGSEGV, nullptr, nullptr);
        os::crashreport_filter(SIGSEGV, nullptr, nullptr);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto files = reports();
    ASSERT_EQ(files.size(), 1u);
    std::string text = read(files[0]);
    EXPECT_NE(text.find("(no context)"), std::string::npos);
}

TEST_F(CrashTest, SentSignalsAndAbortEndWithTheirOwnSignal) {
    const struct {
        const char *what;
        int sig;
        const char *line;
        void (*body)();
    } cases[] = {
        {"abort", SIGABRT, "signal: 6 (SIGABRT) code -6\n", [] { std::abort(); }},
        {"raise SIGBUS", SIGBUS, "signal: 7 (SIGBUS) code -6 address", [] { raise(SIGBUS); }},
        {"kill SIGFPE", SIGFPE, "signal: 8 (SIGFPE) code 0 address", [] { kill(getpid(), SIGFPE); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto body = c.body;
        int status = run_child([body] {
            os::crashreport_install();
            body();
            _exit(3);  // never reached: the default action ends the child
        });
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.sig);
        auto files = reports();
        ASSERT_EQ(files.size(), 1u);
        std::string text = read(files[0]);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        std::error_code ec;
        fs::remove_all(logs, ec);
    }
}

TEST_F(CrashTest, StackOverflowIsReportedFromTheAlternateStack) {
    int status = run_child([] {
        os::crashreport_install();
        // Unbounded recursion that the compiler cannot fold away.
        struct R {
            static int down(int n) {
                volatile char pad[4096];
                pad[0] = char(n);
                if (n == -1) return 0;
                return down(n + 1) + pad[0];
            }
        };
        R::down(0);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(CrashTest, ExistingReportOfTheSameSecondIsNeverReplaced) {
    // A file already holding the name the report would take: the report is
    // left out and the file is kept as it was.
    fs::create_directories(logs);
    time_t now = realtime_now();
    std::vector<std::string> planted;
    for (time_t t = now; t <= now + 3; ++t) {
        std::string name = "Kiv-" + local_stamp(t) + "-" + os::crashreport_build_id() + ".dmp";
        std::ofstream(logs + "/" + name) << "kept";
        planted.push_back(name);
    }
    int status = run_child([] {
        os::crashreport_install();
        os::crashreport_filter(SIGSEGV, nullptr, nullptr);
    });
    ASSERT_TRUE(WIFEXITED(status));
    for (const auto &name : planted) EXPECT_EQ(read(logs + "/" + name), "kept") << name;
}

TEST_F(CrashTest, LocalTimeFollowsTheZoneAcrossItsChanges) {
    // In a child, so that the zone changes nothing in the test process. Every
    // hour of the coming 400 days, and the seconds around each change, must
    // read as the C library reads them.
    for (const char *zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata"}) {
        SCOPED_TRACE(zone);
        int status = run_child([zone] {
            setenv("TZ", zone, 1);
            tzset();
            os::crashreport_install();
            time_t now = std::time(nullptr);
            auto same = [](time_t t) {
                struct tm tm;
                localtime_r(&t, &tm);
                int f[6];
                os::crashreport_localtime(t, f);
                return f[0] == tm.tm_year + 1900 && f[1] == tm.tm_mon + 1 && f[2] == tm.tm_mday &&
                       f[3] == tm.tm_hour && f[4] == tm.tm_min && f[5] == tm.tm_sec;
            };
            long previous = 0;
            for (time_t t = now; t < now + 400L * 86400; t += 3600) {
                struct tm tm;
                localtime_r(&t, &tm);
                if (!same(t)) _exit(1);
                if (t != now && tm.tm_gmtoff != previous)
                    for (time_t u = t - 3600; u <= t; ++u)
                        if (!same(u)) _exit(2);
                previous = tm.tm_gmtoff;
            }
            _exit(0);
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST(CrashNameTest, NameIsPrefixLocalDateAndBuild) {
    char name[128];
    os::crashreport_filename(name, sizeof name, 2024, 5, 1, 9, 5, 7);
    EXPECT_EQ(std::string(name), std::string("Kiv-2024-05-01_09-05-07-") + os::crashreport_build_id() + ".dmp");
}

}  // namespace

namespace {

// The build identifier is the commit the program was built from, so that a
// report names the source that crashed.
TEST(CrashBuildId, IsTheCommitTheProgramWasBuiltFrom) {
    const std::string id = kiv::os::crashreport_build_id();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{7}"))) << id;
    const std::string command = std::string("git -C '") + KIV_SOURCE_DIR + "' rev-parse --short=7 HEAD 2>/dev/null";
    std::string head;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char line[64] = "";
        if (fgets(line, sizeof line, pipe)) head = line;
        pclose(pipe);
    }
    while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.pop_back();
    if (head.empty()) GTEST_SKIP() << "the source is not a git checkout";
    EXPECT_EQ(id, head.substr(0, 7));
}

}  // namespace
