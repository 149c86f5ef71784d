// Tests of the object properties of plug-in libraries and the version check
// of the maker's own libraries, over libraries built for these tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/extprops.h"
#include "app/loader.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "os/elfres.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using kiv::test::drain_posts;

// One temporary folder is shared by the whole suite: it is filled before the first test and
// removed after the last. Tests that write a file put it here too, so it goes away with the
// folder.
fs::path g_dir;

class ExtPropsTest : public ::testing::Test {
protected:
    // mkdtemp writes the chosen name over the six X's, so the pattern must be a writable array and
    // not a string literal. The libraries are built as ".so" and copied under the ".kve64" suffix
    // that lib() adds, so a library used by a new test must be named in this list as well.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/kiv-extprops-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        g_dir = pattern;
        for (const char *name : {"factory814", "factory813", "plainversion", "ctorwrites", "testext"})
            fs::copy_file(fs::path(KIV_TEST_PLUGIN_DIR) / (std::string(name) + ".so"),
                          g_dir / (std::string(name) + ".kve64"));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // With an error code passed in, remove_all reports a failure there instead of throwing, so
        // a failed clean-up does not disturb the test results.
        fs::remove_all(g_dir, ec);
    }
    // Posts left by an earlier test would upset the exact counts below, such as the two posts
    // expected for "factory814".
    void SetUp() override {
        kiv::externalproperties_reset();
        drain_posts();
    }
    static std::string lib(const char *name) { return (g_dir / (std::string(name) + ".kve64")).string(); }
};

TEST_F(ExtPropsTest, VersionCheckOfTheMakersLibraries) {
    struct Case {
        const char *name;
        long result;
        const char *first;  // the first bug report, or null for none
    } cases[] = {
        {"factory814", 1, "You are using a newer version of 'factory814' (8.1.4) than was shipped with Kiv 8.1.3."},
        {"factory813", 0, nullptr},
        {"plainversion", 0, nullptr},  // another maker's: never compared
        {"testext", 0, nullptr},       // no properties at all
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loader_checkexternalversion(lib(c.name).c_str(), 0, c.name, 1), c.result);
        // Draining also empties the queue, so the check at the end of the loop sees only what the
        // second, silent call posted.
        auto posts = drain_posts();
        if (c.first) {
            // An ASSERT, because the lines below index both posts.
            ASSERT_EQ(posts.size(), 2u);
            EXPECT_EQ(posts[0].kind, POSTKIND_BUG);
            EXPECT_EQ(posts[0].text, c.first);
            EXPECT_EQ(posts[1].text, "Please verify your installation and your search paths.");
        } else {
            EXPECT_TRUE(posts.empty());
        }
        // Without posting the answer is the same and nothing is said.
        EXPECT_EQ(loader_checkexternalversion(lib(c.name).c_str(), 0, c.name, 0), c.result);
        EXPECT_TRUE(drain_posts().empty());
    }
    // No file to compare: nothing applies.
    EXPECT_EQ(loader_checkexternalversion("factory814", 0, "factory814", 1), 0);
}

TEST_F(ExtPropsTest, LoadingANewerLibraryWarnsAndStillSucceeds) {
    EXPECT_EQ(kiv::loader_loadexternal(lib("factory814").c_str(), gensym("factory814")), 0);
    auto posts = drain_posts();
    EXPECT_TRUE(kiv::test::has_post(posts, "Please verify your installation and your search paths.", POSTKIND_BUG));
    EXPECT_NE(class_getifloaded(gensym("box"), gensym("factory814")), nullptr);
}

// The order matters: the property reads and the version check must come before the load, which is
// what creates the marker file.
TEST_F(ExtPropsTest, ReadingPropertiesRunsNoLibraryCode) {
    fs::path marker = g_dir / "constructor-ran";
    // Set before the load, since the library's constructor runs during it and finds the marker's
    // path here.
    setenv("KIV_TEST_CTOR_FILE", marker.c_str(), 1);
    symbol *file = gensym(lib("ctorwrites").c_str());
    // Symbols are unique per name, so comparing the pointers compares the texts.
    EXPECT_EQ(externalproperties_get(file, 0, gensym("kind")), gensym("constructor"));
    EXPECT_EQ(externalproperties_get(file, 0, gensym("t31factoryexternal")), gensym("yes"));
    EXPECT_EQ(externalproperties_get(file, 0, gensym("missing")), nullptr);
    EXPECT_EQ(loader_checkexternalversion(file->name, 0, "ctorwrites", 0), 1);
    EXPECT_FALSE(fs::exists(marker));
    // Loading it does run it, so the check above would have seen it.
    EXPECT_EQ(kiv::loader_loadexternal(file->name, gensym("ctorwrites")), 0);
    EXPECT_TRUE(fs::exists(marker));
    unsetenv("KIV_TEST_CTOR_FILE");
}

TEST_F(ExtPropsTest, PropertiesOfFilesThatAreNotLibraries) {
    fs::path text = g_dir / "text.kve64";
    FILE *f = std::fopen(text.c_str(), "w");
    // The text holds the very property asked for, so a null answer shows that the file's content
    // alone is not enough.
    std::fputs("{\"t31factoryexternal\": \"yes\"}", f);
    std::fclose(f);
    EXPECT_EQ(externalproperties_get(gensym(text.c_str()), 0, gensym("t31factoryexternal")), nullptr);
    EXPECT_EQ(externalproperties_get(gensym("/no/such/file.kve64"), 0, gensym("t31factoryexternal")), nullptr);
    int a = 0, b = 0, c = 0;
    ASSERT_TRUE(kiv::os::elf_version(lib("factory814").c_str(), &a, &b, &c));
    // Folds the three parts into one number: 8, 1 and 4 give 800 + 10 + 4 = 814.
    EXPECT_EQ(a * 100 + b * 10 + c, 814);
}

TEST_F(ExtPropsTest, CaseFreeClassLookupAndRetiredInstaller) {
    // (The loader's own tests load "testext"; this suite keeps to its own libraries.)
    if (!class_getifloaded(gensym("box"), gensym("factory814"))) {
        // An earlier test in the same process may have loaded the class already; when this test is
        // run alone, nothing has.
        ASSERT_EQ(kiv::loader_loadexternal(lib("factory814").c_str(), gensym("factory814")), 0);
    }
    EXPECT_EQ(auxtable_checksym(gensym("FACTORY814")), gensym("factory814"));
    EXPECT_EQ(auxtable_checksym(gensym("nothing_like_it")), nullptr);
    // Starts at 0 so that the 1 checked below can only have come from the call.
    long found = 0;
    void *y = newobject_fromclassname_casefree_ifloaded("Factory814", 0, nullptr, &found);
    EXPECT_EQ(found, 1);
    ASSERT_NE(y, nullptr);
    object_free(y);
    void *x = newobject_fromclassname_casefree("Factory814", 0, nullptr);
    ASSERT_NE(x, nullptr);
    object_free(x);
    // Loading the library above may have posted bug reports; they are dropped so that the last
    // check looks only at what force_install posts.
    drain_posts();
    EXPECT_EQ(force_install(), 0);
    EXPECT_TRUE(kiv::test::has_post(drain_posts(), "force_install: no longer supported", POSTKIND_BUG));
}

}  // namespace
