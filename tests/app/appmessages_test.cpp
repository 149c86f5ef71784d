// Tests of openhelp, relaunchkiv and reportnonfactoryexternals over a
// temporary application folder.
#include <gtest/gtest.h>
#include <cerrno>

#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/appmessages.h"
#include "app/extprops.h"
#include "files/search_internal.h"
#include "kernel/qelem.h"
#include "kiv/symbol.h"
#include "os/fs.h"
#include "os/os.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using kiv::test::drain_posts;
using kiv::test::has_post;

// The program's own start (the tests of the messages replace it).
const auto g_real_start = kiv::kiv_relaunch_spawn;
std::vector<std::string> g_spawned;
int g_spawn_result = 0;
int record_spawn(const char *, char *const argv[]) {
    g_spawned.clear();
    for (int i = 0; argv[i]; ++i) g_spawned.push_back(argv[i]);
    return g_spawn_result;
}

class AppMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kiv-appmessages-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "app" / "resources" / "support");
        std::ofstream(root_ / "app" / "kiv").put('\n');
        kiv::path_startup((root_ / "app" / "kiv").c_str());
        kiv::externalproperties_reset();
        kiv::kiv_relaunch_spawn = record_spawn;
        g_spawn_result = 0;
        g_spawned.clear();
        drain_posts();
        kiv::os::debug_take_captured();
        kiv::os::debug_capture(true);
    }
    void TearDown() override {
        kiv::kiv_relaunch_spawn = g_real_start;
        kiv::os::debug_capture(false);
        kiv::path_shutdown();
        drain_posts();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void copy_plugin(const char *name, const fs::path &to) {
        fs::create_directories(to.parent_path());
        fs::copy_file(fs::path(KIV_TEST_PLUGIN_DIR) / (std::string(name) + ".so"), to);
    }
    fs::path root_;
};

TEST_F(AppMessagesTest, OpenhelpWithASecondNamePostsWhenItRuns) {
    ASSERT_TRUE(kiv::kiv_openhelp(gensym("print"), gensym("other")));
    EXPECT_TRUE(drain_posts().empty());  // queued, not run yet
    kiv::sched_runqueue();
    EXPECT_TRUE(has_post(drain_posts(), "no help file found for print", POSTKIND_ERROR));
}

std::vector<std::string> own_arguments() {
    std::vector<std::string> out;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    for (std::string a; std::getline(in, a, '\0');) out.push_back(a);
    return out;
}

TEST_F(AppMessagesTest, RelaunchStartsTheProgramItselfWithThisRunsArguments) {
    // The global object (when one exists) would be sent "quit": none here.
    void *kiv = gensym("kiv")->thing;
    gensym("kiv")->thing = nullptr;
    EXPECT_EQ(kiv::kiv_relaunch(), 0);
    std::vector<std::string> want = own_arguments();
    ASSERT_FALSE(want.empty());
    want[0] = kiv::os::dirs_executable();
    EXPECT_EQ(g_spawned, want);  // one argument each, spaces and all

    g_spawn_result = 2;
    EXPECT_EQ(kiv::kiv_relaunch(), -1);
    gensym("kiv")->thing = kiv;
    EXPECT_NE(kiv::os::debug_take_captured().find("could not start " + kiv::os::dirs_executable() + " again\n"),
              std::string::npos);
}

// A restart whose quit was cancelled is called off: the waiting child ends
// at once (killed, and reaped by the asking process), so the asking
// process's later end starts nothing; with no restart pending nothing is
// called off.
TEST(RelaunchStart, ACalledOffRestartStartsNothing) {
    const pid_t asking = fork();
    ASSERT_GE(asking, 0);
    if (asking == 0) {
        if (kiv::kiv_relaunch_calloff() != 0) _exit(2);
        std::vector<std::string> args = {"/bin/true"};
        std::vector<char *> argv = {args[0].data(), nullptr};
        if (g_real_start(argv[0], argv.data()) != 0) _exit(3);
        const int child = kiv::kiv_relaunch_calloff();
        if (child <= 0) _exit(4);
        // Reaped already: the child is no longer a child of this process.
        if (waitpid(child, nullptr, WNOHANG) != -1 || errno != ECHILD) _exit(5);
        if (kiv::kiv_relaunch_calloff() != 0) _exit(6);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(asking, &status, 0), asking);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The real start: a process that asks for a restart and ends. The program
// starts only once that process is gone, with the arguments given one by one,
// and holds none of its descriptors (a lock of the old run stays free).
TEST(RelaunchStart, TheProgramStartsOnceTheAskingProcessHasEnded) {
    char pattern[] = "/tmp/kiv-relaunch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const fs::path out = root / "out";
    const pid_t asking = fork();
    ASSERT_GE(asking, 0);
    if (asking == 0) {
        // A descriptor a run holds open (its instance lock, say).
        const int held = open((root / "lock").c_str(), O_CREAT | O_RDWR, 0600);
        if (held < 0 || dup2(held, 50) < 0) _exit(2);
        const std::string script = "echo \"$1|$PPID|$(test -e /proc/$$/fd/50 && echo held)\" > \"$0\"";
        std::string me = std::to_string(getpid());
        std::vector<std::string> args = {"/bin/sh", "-c", script, out.string(), "two words;" + me};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        _exit(g_real_start(argv[0], argv.data()) == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(asking, &status, 0), asking);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string line;
    for (int i = 0; i < 200 && line.empty(); ++i) {
        std::ifstream in(out);
        std::getline(in, line);
        if (line.empty()) usleep(50 * 1000);
    }
    // The argument whole, a parent other than the asking process, nothing held.
    EXPECT_EQ(line.substr(0, line.find('|')), "two words;" + std::to_string(asking)) << line;
    const std::string parent = line.substr(line.find('|') + 1, line.rfind('|') - line.find('|') - 1);
    EXPECT_NE(parent, std::to_string(asking)) << line;
    EXPECT_EQ(line.substr(line.rfind('|') + 1), "") << line;
    std::error_code ec;
    fs::remove_all(root, ec);
}

TEST_F(AppMessagesTest, ReportNamesTheLibrariesThatAreNotTheMakersOwn) {
    copy_plugin("factory813", root_ / "app" / "resources" / "externals" / "factory813.kve64");
    copy_plugin("plainversion", root_ / "app" / "resources" / "externals" / "plainversion.kve64");
    copy_plugin("mainentry", root_ / "app" / "resources" / "more" / "deeper" / "mainentry.kve64");
    kiv::kiv_reportnonfactoryexternals();
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "plainversion.kve64: non-factory external"));
    EXPECT_TRUE(has_post(posts, "mainentry.kve64: non-factory external"));
    EXPECT_FALSE(has_post(posts, "factory813.kve64: non-factory external"));
}

}  // namespace
