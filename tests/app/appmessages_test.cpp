// Tests of openhelp, relaunchkiv and reportnonfactoryexternals over a
// temporary application folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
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

TEST_F(AppMessagesTest, RelaunchStartsTheHelperWithAnArgumentVector) {
    // Missing helper.
    EXPECT_EQ(kiv::kiv_relaunch(), -1);
    EXPECT_NE(kiv::os::debug_take_captured().find("could not find relaunch.exe\n"), std::string::npos);
    EXPECT_TRUE(g_spawned.empty());

    fs::path helper = root_ / "app" / "resources" / "support" / "relaunch.exe";
    std::ofstream(helper) << "#!/bin/sh\n";
    // The global object (when one exists) would be sent "quit": none here.
    void *kiv = gensym("kiv")->thing;
    gensym("kiv")->thing = nullptr;
    EXPECT_EQ(kiv::kiv_relaunch(), 0);
    gensym("kiv")->thing = kiv;
    ASSERT_EQ(g_spawned.size(), 3u);
    EXPECT_EQ(fs::path(g_spawned[0]), helper);
    EXPECT_EQ(g_spawned[1], kiv::os::dirs_executable());  // one argument, spaces and all
    EXPECT_EQ(g_spawned[2], std::to_string(long(getpid())));

    g_spawn_result = 2;
    EXPECT_EQ(kiv::kiv_relaunch(), -1);
    EXPECT_NE(kiv::os::debug_take_captured().find("CreateProcess failed to launch " + helper.string() + "\n"),
              std::string::npos);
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
