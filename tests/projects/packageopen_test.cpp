// A package archive reaches the installer the way a user hands it over: a
// ".kivpack" or ".zip" file opened (File > Open, the command line, a drop on
// the Console) installs the package and says so; an archive that holds no
// package says that instead; dropped on a patcher it offers to install.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

#include "collsupport.h"
#include "data/data_internal.h"
#include "data/dictholder.h"
#include "files/packages.h"
#include "files/startupfolders.h"
#include "files/filetypes_internal.h"
#include "kiv/path.h"
#include "patcher/loading.h"
#include "support/support.h"
#include "support/ui/zipbytes.h"

namespace kiv::test {
namespace {

// The hook set below is a plain function pointer and cannot capture the fixture, so the folder's
// name travels through this global. SetUp fills it before it installs the hook.
std::string g_prefs;
bool prefs_hook(char *dst, size_t size, bool) {
    std::snprintf(dst, size, "%s", g_prefs.c_str());
    return true;
}

class PackageOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        coll_start();
        docs = paths.add_folder("Documents");
        prefs = paths.add_folder("prefs");
        downloads = paths.add_folder("downloads");
        saved_docs = std::getenv("XDG_DOCUMENTS_DIR") ? std::getenv("XDG_DOCUMENTS_DIR") : "";
        // The variable and the preferences hook are both redirected before the package calls
        // below, so that whatever folders those calls look up lie in the temporary tree and not in
        // the user's own.
        setenv("XDG_DOCUMENTS_DIR", paths.folder(docs).c_str(), 1);
        g_prefs = paths.folder(prefs);
        saved_hook = preferences_folder_hook;
        preferences_folder_hook = &prefs_hook;
        packages_reset();
        packages_userfolder(true);
        packages_scan();
        clear_posts();
    }
    void TearDown() override {
        packages_reset();
        preferences_folder_hook = saved_hook;
        // A variable that was unset and one that was set to nothing are both saved as an empty
        // string, so both end up unset here.
        if (saved_docs.empty())
            unsetenv("XDG_DOCUMENTS_DIR");
        else
            setenv("XDG_DOCUMENTS_DIR", saved_docs.c_str(), 1);
        clear_posts();
    }
    short user() { return packages_userfolder(false); }

    TempFolder paths;
    short docs = 0, prefs = 0, downloads = 0;
    std::string saved_docs;
    bool (*saved_hook)(char *, size_t, bool) = nullptr;
};

TEST_F(PackageOpenTest, OpeningAnArchiveInstallsItsPackageAndSaysSo) {
    struct Case {
        const char *leaf, *package;
    } const cases[] = {{"synthy.kivpack", "Synthy"}, {"drums.zip", "Drums"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.leaf);
        // The folder in the archive is named differently from the package on purpose: "SynthyPkg/"
        // holds a package-info.json that says "Synthy". The patcher is then expected under
        // "Synthy/", which shows that the installed folder takes its name from the info file and
        // not from the archive.
        const std::string folder = std::string(c.package) + "Pkg/";
        paths.write(downloads, c.leaf,
                    zip_of({{folder, ""},
                            {folder + "package-info.json", std::string(R"({"name":")") + c.package + R"("})"},
                            {folder + "patchers/a.kivpat", "{}"}}));
        EXPECT_EQ(fileload_openbytype(c.leaf, downloads), 1);
        EXPECT_EQ(paths.read(user(), std::string(c.package) + "/patchers/a.kivpat"), "{}");
        // Draining the posts in each pass also empties them, so the second archive cannot pass on
        // the message left by the first.
        EXPECT_TRUE(has_post(drain_posts(), std::string("package installer: installed the package from ") + c.leaf));
    }
}

TEST_F(PackageOpenTest, AnArchiveWithoutAPackageInstallsNothingAndSaysSo) {
    paths.write(downloads, "photos.zip", zip_of({{"a.txt", "a"}}));
    EXPECT_EQ(fileload_openbytype("photos.zip", downloads), 0);
    // The refusal must leave nothing behind: a.txt may not turn up in the user's package folder,
    // not even as a half-finished install.
    EXPECT_TRUE(paths.list(user()).empty());
    EXPECT_TRUE(has_post(drain_posts(), "package installer: photos.zip could not be installed as a package"));
}

TEST_F(PackageOpenTest, ArchivesAreOfThePackageKind) {
    for (const char *name : {"x.kivpack", "x.zip"}) {
        symbol *kind = nullptr;
        uint32_t type = 0;
        ASSERT_TRUE(fileformat_typeofsuffix(name, &type)) << name;
        EXPECT_EQ(filekind_getkind(name, type, &kind), 0) << name;
        // Symbols are unique for their text, so comparing the two pointers compares the names.
        EXPECT_EQ(kind, gensym("package")) << name;
    }
}

}  // namespace
}  // namespace kiv::test
