// Tests of start-up folder loading: the order files are handed to the
// loaders, the folders that are not entered, and the packages' folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "files/packages.h"
#include "files/search_internal.h"
#include "files/startupfolders.h"
#include "kiv/atom.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "support/support.h"

namespace {

// Builds a folder tree, runs a start-up pass over it and compares what reached the loaders with an
// expected list. Two recorders replace the real loaders through startupfolder_hooks(), so the
// files can hold dummy text. Both append to g_loaded, which keeps the call order across patchers
// and libraries, while g_args holds the arguments of the latest patcher only. Tests fill the tree
// before they call start(), because the packages are scanned there.
std::vector<std::string> g_loaded;
std::vector<std::string> g_args;

void *record_patcher(const char *name, short, uint32_t, long argc, atom *argv) {
    g_loaded.push_back(std::string("patcher ") + name);
    g_args.clear();
    for (long i = 0; i < argc; ++i) g_args.push_back(atom_getsym(argv + i)->name);
    return nullptr;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare file name is kept whole.
long record_library(const char *path, symbol *cls) {
    std::string p = path;
    g_loaded.push_back("library " + p.substr(p.rfind('/') + 1) + " as " + cls->name);
    return 0;
}

class StartupFoldersTest : public kiv::test::FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        kiv::packages_reset();
        g_loaded.clear();
        kiv::startupfolder_hooks() = kiv::StartupFolderHooks{record_patcher, record_library};
    }
    // Hooks, packages and paths outlive the test object; left in place, they would leak into the
    // next test.
    void TearDown() override {
        kiv::startupfolder_hooks_reset();
        kiv::packages_reset();
        kiv::path_shutdown();
        kiv::test::clear_posts();
        FilesTest::TearDown();
    }
    void start() {
        write("app/kiv", "");
        kiv::path_startup((root + "/app/kiv").c_str());
        kiv::packages_scan();
    }
};

// The order a, B, c ignores case: by byte value B (0x42) would come before a (0x61). The skipped
// name does respect case, so disabled is left out but Disabled is entered.
TEST_F(StartupFoldersTest, OwnFolderIsWalkedInNameOrderSkippingDisabled) {
    for (const char *f : {"app/resources/init/c.kivpat", "app/resources/init/a.kivpat",
                          "app/resources/init/B.kivpat", "app/resources/init/disabled/no.kivpat",
                          "app/resources/init/Disabled/yes.kivpat", "app/resources/init/sub/deeper/z.kivpat",
                          "app/resources/init/notes.unknownsuffix"}) {
        mkdir(std::filesystem::path(root + "/" + f).parent_path().string());
        write(f, "{}");
    }
    start();
    kiv::startupfolder_pass("init", true);
    std::vector<std::string> want = {"patcher a.kivpat", "patcher B.kivpat", "patcher c.kivpat",
                                     "patcher yes.kivpat", "patcher z.kivpat"};
    EXPECT_EQ(g_loaded, want);
    // ASSERT, not EXPECT: with fewer entries g_args[9] would read past the end.
    ASSERT_EQ(g_args.size(), 10u);
    EXPECT_EQ(g_args[0], "#0");
    EXPECT_EQ(g_args[9], "#9");
}

// A folder in app/resources hides the one of the same name directly in app; the two are not
// merged.
TEST_F(StartupFoldersTest, OnlyTheFirstOwnFolderIsWalked) {
    mkdir("app/resources/init");
    write("app/resources/init/res.kivpat", "{}");
    mkdir("app/init");
    write("app/init/app.kivpat", "{}");
    start();
    kiv::startupfolder_pass("init", true);
    EXPECT_EQ(g_loaded, std::vector<std::string>{"patcher res.kivpat"});
}

// The class name is the file name without its suffix, so thing.kve64 loads as thing.
TEST_F(StartupFoldersTest, PackageFoldersAreReadOneLevelDeep) {
    mkdir("app/resources/packages/p/extensions/sub");
    write("app/resources/packages/p/extensions/top.kivpat", "{}");
    write("app/resources/packages/p/extensions/sub/deep.kivpat", "{}");
    write("app/resources/packages/p/extensions/thing.kve64", "not really a library");
    start();
    kiv::startupfolders_load("extensions");
    std::vector<std::string> want = {"library thing.kve64 as thing", "patcher top.kivpat"};
    EXPECT_EQ(g_loaded, want);
}

TEST_F(StartupFoldersTest, MissingFoldersLoadNothing) {
    start();
    kiv::startupfolder_pass("init", false);
    kiv::startupfolder_pass("extensions", false);
    EXPECT_TRUE(g_loaded.empty());
}

}  // namespace
