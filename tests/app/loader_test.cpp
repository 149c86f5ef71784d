// Tests of plug-in library loading: entering a library through ext_main or
// main, the classes it defines, the failed-file set, the debug output of
// every load, and class names that must never reach the loader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/loader.h"
#include "kernel/qelem.h"
#include "kernel/services.h"
#include "kiv/kiv.h"
#include "os/os.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using kiv::test::drain_posts;
using kiv::test::has_post;
using kiv::test::L;

fs::path plugin_dir() {
    if (const char *dir = std::getenv("KIV_TEST_PLUGIN_DIR"); dir && *dir) return dir;
    return KIV_TEST_PLUGIN_DIR;
}

std::string env_or_empty(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

// A per-process folder holding the test libraries under their library names.
fs::path g_folder;

class LoaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/kiv-loader-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        g_folder = pattern;
        for (const char *name : {"testext", "noentry", "mainentry"})
            fs::copy_file(plugin_dir() / (std::string(name) + ".so"), g_folder / (std::string(name) + ".kve64"));
        // A file of the right name that is no library.
        FILE *f = std::fopen((g_folder / "notalibrary.kve64").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("not a library\n", f);
        std::fclose(f);
    }
    static void TearDownTestSuite() {
        // The libraries stay loaded; their files can go.
        std::error_code ec;
        fs::remove_all(g_folder, ec);
    }
    void SetUp() override {
        kiv::app_loader_install();
        kiv::loader_failed_clear();
        saved_ = kiv::services();
        drain_posts();
        kiv::os::debug_take_captured();
        kiv::os::debug_capture(true);
    }
    void TearDown() override {
        kiv::os::debug_capture(false);
        kiv::os::debug_take_captured();
        kiv::services() = saved_;
        drain_posts();
    }
    static std::string library(const char *name) { return (g_folder / (std::string(name) + ".kve64")).string(); }
    static std::string debug() { return kiv::os::debug_take_captured(); }

    kiv::Services saved_{};
};

TEST_F(LoaderTest, LoadingTheTestLibraryRegistersItsClasses) {
    std::string path = library("testext");
    std::string path_before = env_or_empty("PATH"), ld_before = env_or_empty("LD_LIBRARY_PATH");
    long loaded = kiv::loader_loaded_count();

    // Expected to define "testext_legacy": the file's own name becomes an alias of that class.
    ASSERT_EQ(kiv::loader_loadexternal(path.c_str(), gensym("testext_legacy")), 0);
    EXPECT_EQ(kiv::loader_loaded_count(), loaded + 1);
    EXPECT_EQ(kiv::loader_current_classname(), nullptr);
    EXPECT_NE(debug().find("loading " + path + "\n"), std::string::npos);
    EXPECT_EQ(env_or_empty("PATH"), path_before);
    EXPECT_EQ(env_or_empty("LD_LIBRARY_PATH"), ld_before);

    struct Case {
        const char *name;      // looked up in "box"
        const char *posts_as;  // the class whose bang method answers
    };
    const Case cases[] = {
        {"testext_modern", "testext_modern"},  // class_new and class_addmethod
        {"testext_legacy", "testext_legacy"},  // setup and addmess
        {"testext", "testext_legacy"},         // the file name, an alias
    };
    for (const Case &c : cases) {
        class_record *found = class_findbyname(gensym("box"), gensym(c.name));
        ASSERT_NE(found, nullptr) << c.name;
        atom five = L(5);
        void *x = object_new_typed(gensym("box"), gensym(c.name), 1, &five);
        ASSERT_NE(x, nullptr) << c.name;
        drain_posts();
        object_method_typed(x, gensym("bang"), 0, nullptr, nullptr);
        atom nine = L(9);
        object_method_typed(x, gensym("int"), 1, &nine, nullptr);
        object_method_typed(x, gensym("bang"), 0, nullptr, nullptr);
        auto posts = drain_posts();
        ASSERT_EQ(posts.size(), 2u) << c.name;
        EXPECT_EQ(posts[0].text, std::string(c.posts_as) + " bang 5");
        EXPECT_EQ(posts[1].text, std::string(c.posts_as) + " bang 9");
        object_free(x);
    }
    EXPECT_EQ(class_findbyname(gensym("box"), gensym("testext"))->flags & CLASS_FLAG_ALIAS, CLASS_FLAG_ALIAS);
}

// Test double of the library search: every name is found in the test folder.
int g_locates = 0;
long locate_in_folder(const char *name, const uint32_t *, long, char *path, long size, uint32_t *type) {
    g_locates++;
    std::string p = (g_folder / (std::string(name) + ".kve64")).string();
    std::strncpy(path, p.c_str(), size_t(size) - 1);
    path[size - 1] = 0;
    *type = 0x6B763634;  // 'kv64'
    return 0;
}

TEST_F(LoaderTest, ALookupLoadsTheLibraryEnteredThroughMain) {
    kiv::services().files.locatefile = locate_in_folder;
    class_record *c = class_findbyname(gensym("box"), gensym("mainentry"));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(debug().find("loading " + library("mainentry") + "\n"), std::string::npos);
    void *x = object_new_typed(gensym("box"), gensym("mainentry"), 0, nullptr);
    ASSERT_NE(x, nullptr);
    drain_posts();
    object_method_typed(x, gensym("bang"), 0, nullptr, nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "mainentry bang"));
    object_free(x);
}

TEST_F(LoaderTest, CraftedClassNamesNeverReachTheLoader) {
    kiv::services().files.locatefile = locate_in_folder;
    g_locates = 0;
    long loaded = kiv::loader_loaded_count();
    for (const char *name : {"../noentry", "..", "a/../noentry", "/tmp/noentry", "sub/noentry", "x\\noentry",
                             "noentry..", "..noentry"}) {
        EXPECT_EQ(class_findbyname(gensym("box"), gensym(name)), nullptr) << name;
    }
    EXPECT_EQ(g_locates, 0);
    EXPECT_EQ(kiv::loader_loaded_count(), loaded);
    EXPECT_EQ(debug().find("loading"), std::string::npos);

    // The same library under its plain name does reach it.
    EXPECT_EQ(class_findbyname(gensym("box"), gensym("noentry")), nullptr);
    EXPECT_EQ(g_locates, 1);
    EXPECT_NE(debug().find("loading " + library("noentry") + "\n"), std::string::npos);
}

TEST_F(LoaderTest, ARelativePathIsRefusedWithoutLoading) {
    long loaded = kiv::loader_loaded_count();
    for (const char *path : {"testext.kve64", "./testext.kve64", "", "sub/testext.kve64"}) {
        EXPECT_EQ(kiv::loader_loadexternal_path(path), -1) << path;
        EXPECT_FALSE(kiv::loader_failed_contains(path));
    }
    EXPECT_EQ(kiv::loader_loaded_count(), loaded);
    EXPECT_EQ(debug().find("loading"), std::string::npos);
    EXPECT_TRUE(drain_posts().empty());
}

TEST_F(LoaderTest, FailuresPostTheirMessageAndEnterTheFailedSet) {
    struct Case {
        std::string path;
        std::string message;  // as the console keeps it, without its line end
        bool stays_loaded;    // a library without an entry stays loaded
    };
    const Case cases[] = {
        {library("noentry"), "invalid external noentry, undefined ext_main or main", true},
        {(g_folder / "missing.kve64").string(), "Error 2 loading external missing", false},  // ENOENT
        {library("notalibrary"), "Error 8 loading external notalibrary", false},             // ENOEXEC
    };
    for (const Case &c : cases) {
        long loaded = kiv::loader_loaded_count();
        EXPECT_EQ(kiv::loader_loadexternal_path(c.path.c_str()), -1) << c.path;
        EXPECT_EQ(kiv::loader_loaded_count(), loaded + (c.stays_loaded ? 1 : 0)) << c.path;
        auto posts = drain_posts();
        ASSERT_EQ(posts.size(), 1u) << c.path;
        EXPECT_EQ(posts[0].kind, POSTKIND_ERROR);
        EXPECT_EQ(posts[0].text, c.message);
        EXPECT_NE(debug().find("loading " + c.path + "\n"), std::string::npos);
        EXPECT_TRUE(kiv::loader_failed_contains(c.path.c_str()));

        // While it is in the failed set it is not tried again, and says nothing.
        EXPECT_EQ(kiv::loader_loadexternal_path(c.path.c_str()), -1);
        EXPECT_TRUE(drain_posts().empty());
        EXPECT_EQ(debug().find("loading"), std::string::npos);

        // The set is cleared at the next service of the main queue; then the
        // file is tried (and reported) again.
        kiv::sched_runqueue();
        EXPECT_FALSE(kiv::loader_failed_contains(c.path.c_str()));
        EXPECT_EQ(kiv::loader_loadexternal_path(c.path.c_str()), -1);
        EXPECT_EQ(drain_posts().size(), 1u);
        EXPECT_NE(debug().find("loading " + c.path + "\n"), std::string::npos);
    }
}

}  // namespace
