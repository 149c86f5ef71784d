// Tests of the two start-up stages, run in this process over a temporary
// application folder: the order of the slots, safe mode, the audio engine
// library and the start-up folders.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/stages.h"
#include "files/packages.h"
#include "files/search_internal.h"
#include "kernel/scheduler.h"
#include "kiv/class.h"
#include "kiv/keystate.h"
#include "kiv/symbol.h"
#include "os/os.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using kiv::test::drain_posts;
using kiv::test::has_post;

fs::path plugin_dir() { return KIV_TEST_PLUGIN_DIR; }

int held_alt_ctrl_shift(int key) {
    return (key == kiv::os::key_alt || key == kiv::os::key_control || key == kiv::os::key_shift) ? 0x8000 : 0;
}

class StagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kiv-stages-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);  // the preferences folder, kept out of HOME
        fs::create_directories(root_ / "app" / "resources" / "packages" / "pkg" / "help");
        // The stages read the user's preferences: a HOME of the test's own.
        fs::create_directories(root_ / "home");
        const char *home = std::getenv("HOME");
        had_home_ = home != nullptr;
        home_ = home ? home : "";
        setenv("HOME", (root_ / "home").c_str(), 1);
        std::ofstream(root_ / "app" / "kiv").put('\n');  // the path model needs the program's file
        kiv::StartupOptions o;
        o.executable = (root_ / "app" / "kiv").string();
        kiv::startup_set_options(o);
        kiv::startup_trace_clear();
        kiv::packages_reset();
        kiv::safemode_set(false);
        drain_posts();
        kiv::os::debug_take_captured();
        kiv::os::debug_capture(true);
    }
    void TearDown() override {
        kiv::os::key_state_set_source(nullptr);
        kiv::os::debug_capture(false);
        kiv::os::debug_take_captured();
        kiv::systimer_stop();
        kiv::startup_audio_release();
        kiv::packages_reset();
        kiv::safemode_set(false);
        kiv::path_shutdown();
        drain_posts();
        if (had_home_)
            setenv("HOME", home_.c_str(), 1);
        else
            unsetenv("HOME");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void run_both() {
        EXPECT_EQ(kiv::startup_run_stage1(), 0);
        EXPECT_EQ(kiv::startup_run_stage2(), 0);
    }
    void copy_plugin(const char *name, const fs::path &to) {
        fs::create_directories(to.parent_path());
        fs::copy_file(plugin_dir() / (std::string(name) + ".so"), to, fs::copy_options::overwrite_existing);
    }
    fs::path root_;
    bool had_home_ = false;
    std::string home_;
};

TEST_F(StagesTest, TheTraceListsBothStagesInOrderWithEmptySlotsMarked) {
    run_both();
    std::vector<std::string> stage_lines;
    for (const std::string &line : kiv::startup_trace())
        if (line.rfind("stage ", 0) == 0) stage_lines.push_back(line);
    std::vector<std::string> want;
    for (size_t i = 0; i < kiv::startup_stage1_count; ++i)
        want.push_back(std::string("stage 1: ") + kiv::startup_stage1[i].name +
                       (kiv::startup_stage1[i].fn ? "" : " (empty)"));
    for (size_t i = 0; i < kiv::startup_stage2_count; ++i)
        want.push_back(std::string("stage 2: ") + kiv::startup_stage2[i].name +
                       (kiv::startup_stage2[i].fn ? "" : " (empty)"));
    EXPECT_EQ(stage_lines, want);
    // Fixed points of the order: the kernel before the search paths, those
    // before the package scan; preferences before the built-in classes.
    auto at = [&](const char *name) {
        for (size_t i = 0; i < stage_lines.size(); ++i)
            if (stage_lines[i].find(name) != std::string::npos) return long(i);
        return -1L;
    };
    EXPECT_LT(at("kernel start"), at("file types and search paths"));
    EXPECT_LT(at("file types and search paths"), at("package scan"));
    EXPECT_LT(at("full preferences"), at("built-in control classes"));
    EXPECT_LT(at("init folders"), at("audio engine"));
    EXPECT_LT(at("search-path file cache"), at("extensions folder"));
    // The kernel's own object-system slots are listed under its slot.
    bool objects = false;
    for (const std::string &line : kiv::startup_trace()) objects = objects || line.rfind("  objects: ", 0) == 0;
    EXPECT_TRUE(objects);
    EXPECT_TRUE(kiv::startup_preferences_loaded());
}

TEST_F(StagesTest, TheTemporaryFolderRegularExpressionsAndEventreporterStepsAreBuilt) {
    run_both();
    const std::vector<std::string> &trace = kiv::startup_trace();
    auto has = [&](const std::string &line) { return std::find(trace.begin(), trace.end(), line) != trace.end(); };
    for (const char *step : {"temporary folder", "regular-expression class", "eventreporter class"}) {
        EXPECT_TRUE(has(std::string("stage 2: ") + step)) << step;
        EXPECT_FALSE(has(std::string("stage 2: ") + step + " (empty)")) << step;
    }
    // The regular-expression class is the fourth step of the second stage.
    ASSERT_GE(kiv::startup_stage2_count, 4u);
    EXPECT_STREQ(kiv::startup_stage2[3].name, "regular-expression class");
    EXPECT_NE(class_findbyname(gensym("nobox"), gensym("kivpcre")), nullptr);
    EXPECT_NE(class_findbyname(gensym("box"), gensym("eventreporter")), nullptr);
}

TEST_F(StagesTest, SafeModeScansNoPackage) {
    kiv::os::key_state_set_source(held_alt_ctrl_shift);
    run_both();
    EXPECT_NE(kiv::os::debug_take_captured().find("Kiv: safemode enabled\n"), std::string::npos);
    EXPECT_TRUE(kiv::safemode());
    EXPECT_EQ(kiv::packages_table(), nullptr);
}

TEST_F(StagesTest, WithoutSafeModeThePackagesAreScanned) {
    run_both();
    EXPECT_EQ(kiv::os::debug_take_captured().find("safemode"), std::string::npos);
    ASSERT_NE(kiv::packages_table(), nullptr);
    EXPECT_NE(packages_getpackagepath("pkg"), 0);
}

// No audio engine installed is a normal set-up: a note in the system log, no
// error in the console.
TEST_F(StagesTest, AMissingAudioLibraryPostsNoErrorAndStartUpGoesOn) {
    run_both();
    auto posts = drain_posts();
    for (const auto &p : posts) EXPECT_NE(p.kind, POSTKIND_ERROR) << p.text;
    EXPECT_FALSE(has_post(posts, "unable to load KivAudio.so!"));
    EXPECT_EQ(kiv::startup_audio_library(), nullptr);
    // The console says once, plainly, that there is no sound.
    long said = 0;
    for (const auto &p : posts) said += p.text.find("Audio signal processing is off") != std::string::npos;
    EXPECT_EQ(said, 1);
}

TEST_F(StagesTest, TheAudioLibraryIsEnteredOnce) {
    copy_plugin("kivaudio", root_ / "app" / "resources" / "support" / "KivAudio.so");
    run_both();
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "audio engine started"));
    EXPECT_FALSE(has_post(posts, "unable to load KivAudio.so!"));
    EXPECT_NE(kiv::startup_audio_library(), nullptr);
}

TEST_F(StagesTest, OnlyTheFirstInitFolderIsWalked) {
    // A library in each: the resources folder's defines its class, the
    // application folder's is never loaded.
    copy_plugin("factory813", root_ / "app" / "resources" / "init" / "factory813.kve64");
    copy_plugin("mainentry", root_ / "app" / "init" / "mainentry.kve64");
    run_both();
    EXPECT_NE(class_getifloaded(gensym("box"), gensym("factory813")), nullptr);
    std::string debug = kiv::os::debug_take_captured();
    EXPECT_NE(debug.find("factory813.kve64"), std::string::npos);
    EXPECT_EQ(debug.find("mainentry.kve64"), std::string::npos);
}

}  // namespace
