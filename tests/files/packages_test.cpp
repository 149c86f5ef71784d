// Tests of the package scan and its queries, over real folders under a
// temporary application folder whose "resources/packages" is the first root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "files/files_fixture.h"
#include "files/packages.h"
#include "files/search_internal.h"
#include "kernel/qelem.h"
#include "kiv/dictionary.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "os/os.h"
#include "support/support.h"

namespace {

using kiv::test::drain_posts;

// Each test lays out package folders below the temporary application folder, calls scan(), and
// then asks the package table, the search path or the list functions what came of it. The table,
// the safe mode flag, the posts and the captured debug text belong to the process, so they are
// cleared before and after each test. Disk contents and the enable state have to be in place
// before scan(), because the scan is what reads them. The translation tests start the path system
// themselves, as they have a step to put between that and the scan.
class PackagesTest : public kiv::test::FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        kiv::packages_reset();
        kiv::safemode_set(false);
        mkdir("app/resources/packages");
        drain_posts();
        // Text captured earlier is thrown away before capturing starts, so a test that takes the
        // debug text sees its own alone.
        kiv::os::debug_take_captured();
        kiv::os::debug_capture(true);
    }
    void TearDown() override {
        kiv::os::debug_capture(false);
        kiv::os::debug_take_captured();
        kiv::packages_reset();
        // One test turns safe mode on and leaves it on; this keeps it from reaching the next test.
        kiv::safemode_set(false);
        kiv::path_shutdown();
        drain_posts();
        FilesTest::TearDown();
    }
    // Starts the path system for the application folder and scans.
    void scan() {
        // An empty file is enough to stand for the program: path_startup gets its path, and the
        // resources folder lies beside it. The path system must be up before the scan, which deals
        // in path ids.
        write("app/kiv", "");
        kiv::path_startup((root + "/app/kiv").c_str());
        kiv::packages_scan();
    }
    std::string pkg(const std::string &name) { return "app/resources/packages/" + name; }
    // Gives nullptr both when there is no table at all, as in safe mode, and when the name is not
    // in it. The dictionary still belongs to the table, so callers must not free it.
    dictionary *entry(const char *name) {
        dictionary *t = kiv::packages_table();
        void *v = nullptr;
        if (!t || dictionary_getdictionary(t, gensym(name), &v) != KIV_ERR_NONE) return nullptr;
        return static_cast<dictionary *>(v);
    }
    static long number(dictionary *d, const char *key) {
        // The start value is one that no test expects, so a key that sets nothing is not mistaken
        // for a real 0.
        int64_t v = -99;
        dictionary_getlong(d, gensym(key), &v);
        return long(v);
    }
    static int count_post(const std::vector<kiv::test::Post> &posts, const std::string &text) {
        // The whole text must match, so a message that merely contains the expected words is not
        // counted.
        return int(std::count_if(posts.begin(), posts.end(), [&](const auto &p) { return p.text == text; }));
    }
};

TEST_F(PackagesTest, FolderWithoutInfoIsEnteredUnderItsName) {
    mkdir(pkg("Plain/help"));
    scan();
    // The first root is the resources folder's "packages".
    ASSERT_FALSE(kiv::packages_roots().empty());
    char first[PATH_NAME_MAX] = "";
    path_toabsolutesystempath(kiv::packages_roots()[0], "", first);
    // Compared as filesystem paths, element by element, so a doubled separator makes no
    // difference.
    EXPECT_EQ(std::filesystem::path(first), std::filesystem::path(root + "/app/resources/packages"));
    dictionary *e = entry("Plain");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(number(e, "domain"), 32);
    EXPECT_EQ(number(e, "domains"), 32);
    EXPECT_EQ(number(e, "removable"), 0);
    EXPECT_EQ(number(e, "enable"), 1);
    EXPECT_EQ(number(e, "t31install"), 1);
    EXPECT_NE(number(e, "vol"), 0);
    // The table holds the folder's id as a long while path ids are shorts, hence the cast before
    // comparing.
    EXPECT_EQ(packages_getpackagepath("Plain"), short(number(e, "vol")));
    symbol *type = nullptr;
    dictionary_getsym(e, gensym("type"), &type);
    EXPECT_EQ(type, gensym("package"));
    // Its standard subfolders are on the search path.
    short help = 0;
    EXPECT_EQ(nameinpath("help", &help), 0);
}

TEST_F(PackagesTest, CoreNamesAreAlwaysPresentAndTheTableIsInNameOrder) {
    // The names are made in reverse order and in mixed case: a plain byte comparison would also
    // put "Alpha" first, but would part upper from lower case among the other names, which the
    // check below does not allow.
    mkdir(pkg("zeta"));
    mkdir(pkg("Alpha"));
    scan();
    std::vector<std::string> names = kiv::packages_names();
    for (const char *core : {"Kiv", "QRV", "Nimbal", "Kiv for Vuro", "Zom"})
        EXPECT_NE(std::find(names.begin(), names.end(), core), names.end()) << core;
    std::vector<std::string> sorted = names;
    // The expected order ignores case. The sort is stable, so names that differ in case alone keep
    // the order the table gave them and cannot fail the comparison.
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string &a, const std::string &b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    EXPECT_EQ(names, sorted);
    // A core name without a folder has domain 1 and no folder.
    EXPECT_EQ(number(entry("QRV"), "domain"), 1);
    EXPECT_EQ(packages_getpackagepath("QRV"), 0);
    // A result of 0 therefore does not tell a core name without a folder from a name that is
    // unknown.
    EXPECT_EQ(packages_getpackagepath("missing"), 0);
}

// The name in the info file wins over the folder's. "Foo" against "foo" differs in case only and
// goes unremarked, while "Bar" against "Other" is reported in the debug text; both are entered
// under the file's name.
TEST_F(PackagesTest, NameFromTheInfoFile) {
    struct Case {
        const char *folder;
        const char *file_name;
        const char *entered;
        bool differing_line;
    } cases[] = {
        {"Foo", "foo", "foo", false},
        {"Bar", "Other", "Other", true},
    };
    for (const Case &c : cases) {
        mkdir(pkg(c.folder));
        write(pkg(c.folder) + "/package-info.json", std::string("{\"name\": \"") + c.file_name + "\"}");
    }
    scan();
    std::string debug = kiv::os::debug_take_captured();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_NE(entry(c.entered), nullptr);
        std::string line = std::string("packages: package name (") + c.file_name + ") is different from folder name (" +
                           c.folder + ")\n";
        // Checks both ways: the line must be there for Bar and must be absent for Foo.
        EXPECT_EQ(debug.find(line) != std::string::npos, c.differing_line) << debug;
    }
    // The lookup minds case, so the package entered as "foo" is not found under its folder's name.
    EXPECT_EQ(entry("Foo"), nullptr);
}

// A platform list for Windows must name x64: p lists x86 alone and is refused, q lists both and
// passes. For min_version, "XP" passes and "11" is refused, while "none" sets no bound. In s the
// list stands directly under "os" rather than under "windows", and the package is accepted.
TEST_F(PackagesTest, PlatformConstraints) {
    struct Case {
        const char *name;
        const char *os;
        bool accepted;
        const char *warning;
    } cases[] = {
        {"p", R"({"windows": {"platform": ["x86"]}})", false,
         "Could not load package 'p', 64-bit architecture unsupported."},
        {"q", R"({"windows": {"platform": ["x86", "x64"], "min_version": "XP"}})", true, nullptr},
        {"r", R"({"windows": {"min_version": "11"}})", false, "Could not load package 'r', OS version unsupported."},
        {"s", R"({"platform": ["x64"]})", true, nullptr},
        {"t", R"({"windows": {"min_version": "none"}})", true, nullptr},
    };
    for (const Case &c : cases) {
        mkdir(pkg(c.name));
        write(pkg(c.name) + "/package-info.json", std::string("{\"os\": ") + c.os + "}");
    }
    scan();
    // Draining empties the store of posts, so it is done once and every case searches the same
    // copy.
    auto posts = drain_posts();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entry(c.name) != nullptr, c.accepted);
        // For the accepted cases only the entry is checked, not that nothing was posted.
        if (c.warning) {
            EXPECT_EQ(count_post(posts, c.warning), 1);
        }
    }
}

// Packages a and b share x.txt and y.json, and b alone has w.txt. Package c has no help folder,
// and "off" has one but is disabled, so each of the two is left out of the lists for its own
// reason.
TEST_F(PackagesTest, SubpathListsAndContents) {
    for (const char *p : {"a", "b"}) {
        mkdir(pkg(p) + "/help");
        write(pkg(p) + "/help/x.txt", p);
        write(pkg(p) + "/help/y.json", p);
    }
    write(pkg("b") + "/help/w.txt", "b");
    mkdir(pkg("c"));  // no help folder
    mkdir(pkg("off") + "/help");
    // The enable state maps a package's name to a dictionary holding "enable". It is set before
    // the scan, which carries it into the table.
    dictionary *state = dictionary_new();
    dictionary *off = dictionary_new();
    dictionary_appendlong(off, gensym("enable"), 0);
    dictionary_appenddictionary(state, gensym("off"), off);
    kiv::packages_enablestate_set(state);
    scan();
    // A disabled package stays in the table, marked with 0; it is the lists that pass over it.
    EXPECT_EQ(number(entry("off"), "enable"), 0);

    linklist *l = packages_createsubpathlist("help", 0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(linklist_getsize(l), 2);  // a and b, not the disabled package
    object_free(l);
    // With a second argument of 1 the support folder comes first, ahead of the packages.
    l = packages_createsubpathlist(".", 1);
    ASSERT_GT(linklist_getsize(l), 0);
    // The list holds path ids stored as pointers, not objects, so an item goes back through
    // intptr_t to a short.
    EXPECT_EQ(short(reinterpret_cast<intptr_t>(linklist_getindex(l, 0))), path_getsupportpath());
    object_free(l);

    // Drops what the scan posted, so the count below covers the contents call alone.
    drain_posts();
    dictionary *found = nullptr;
    EXPECT_EQ(packages_getsubpathcontents("help", ".txt", 0, nullptr, &found), 0);
    ASSERT_NE(found, nullptr);
    // Three .txt files match, x.txt in both a and b and w.txt in b, but entries are keyed by name
    // without extension, so the two x files share one. The filter keeps y.json out.
    EXPECT_EQ(dictionary_getentrycount(found), 2);  // w and x
    void *x = nullptr;
    ASSERT_EQ(dictionary_getdictionary(found, gensym("x"), &x), KIV_ERR_NONE);
    int64_t where = 0;
    dictionary_getlong(static_cast<dictionary *>(x), gensym("path"), &where);
    EXPECT_EQ(kiv::package_nameofpath(short(where)), gensym("a"));  // the first package's file
    object_free(found);
    auto posts = drain_posts();
    EXPECT_EQ(count_post(posts, "multiple help files named 'x.txt', only the first one will be used"), 1);
}

TEST_F(PackagesTest, VersionsLeaveOutTheRuntimesOwnFoldersWithoutOne) {
    mkdir(pkg("versioned"));
    write(pkg("versioned") + "/package-info.json", R"({"version": "1.2.3"})");
    // With no info file there is no version to give, so "bare" gets no entry at all rather than an
    // empty one. The core name "Kiv", which has no folder here, is left out in the same way.
    mkdir(pkg("bare"));
    scan();
    dictionary *v = kiv::packages_getversions();
    ASSERT_NE(v, nullptr);
    symbol *s = nullptr;
    ASSERT_EQ(dictionary_getsym(v, gensym("versioned"), &s), KIV_ERR_NONE);
    EXPECT_STREQ(s->name, "1.2.3");
    EXPECT_FALSE(dictionary_hasentry(v, gensym("bare")));
    EXPECT_FALSE(dictionary_hasentry(v, gensym("Kiv")));
    // The dictionary of versions is the caller's to free, unlike the entries of the package table.
    object_free(v);
}

TEST_F(PackagesTest, AChangedRootIsScannedAgainFromTheMainQueue) {
    scan();
    EXPECT_EQ(packages_getpackagepath("late"), 0);
    // Made after the first scan, so only a second scan can bring it into the table.
    mkdir(pkg("late"));
    void *watcher = kiv::packages_watcher();
    ASSERT_NE(watcher, nullptr);
    // The notice is sent by hand instead of waiting for the system to report the change. Its
    // argument is the changed root's path id, passed as a pointer.
    object_method(watcher, gensym("filechanged"), gensym(""), reinterpret_cast<void *>(intptr_t(kiv::packages_roots()[0])));
    EXPECT_EQ(packages_getpackagepath("late"), 0);  // not before the main queue runs
    // The notice only queued the scan; this runs it.
    kiv::sched_runqueue();
    EXPECT_NE(packages_getpackagepath("late"), 0);
}

TEST_F(PackagesTest, SafeModeScansNothing) {
    mkdir(pkg("Plain"));
    kiv::safemode_set(true);
    scan();
    // There is no table at all, not an empty one, so the core names are missing too.
    EXPECT_EQ(kiv::packages_table(), nullptr);
    // The list is still a real object that has to be freed. It is empty even with the argument
    // that otherwise puts the support folder first.
    linklist *l = packages_createsubpathlist(".", 1);
    EXPECT_EQ(linklist_getsize(l), 0);
    object_free(l);
}

// A translation's "packages" folder: a package of a name the program has
// takes that package's place (its folders are the ones searched); one the
// program lacks is added; a package-info.json that is not well-formed leaves
// its package out, with a message.
TEST_F(PackagesTest, ATranslationsPackagesTakeThePlaceOfThePrograms) {
    mkdir(pkg("Tools/help"));
    write(pkg("Tools/help/tools.txt"), "english");
    const std::string fr = "app/resources/translations/fr";
    mkdir(fr + "/packages/Tools/help");
    write(fr + "/packages/Tools/help/tools.txt", "français");
    mkdir(fr + "/packages/Extra/help");
    write(fr + "/packages/Extra/package-info.json", R"({"name": "Extra", "version": "2.0.0"})");
    mkdir(fr + "/packages/Broken/help");
    // The text breaks off after the comma, which makes it invalid JSON.
    write(fr + "/packages/Broken/package-info.json", R"({"name": "Broken", )");
    write("app/kiv", "");
    kiv::path_startup((root + "/app/kiv").c_str());
    // The translation's folder is handed over after the path system starts, since it is given by
    // path id, and before the scan that merges its packages into the table.
    kiv::packages_scanfolder(folder_id(fr));
    // Taken before packages_scan, so the message about the broken package comes from reading the
    // translation's folder.
    auto posts = drain_posts();
    EXPECT_TRUE(kiv::test::has_post(
        posts, "Broken: the translation's package-info.json is not well-formed, the package is left out"));
    // Once: a second folder changes nothing.
    kiv::packages_scanfolder(folder_id("app"));
    kiv::packages_scan();

    // Tools keeps domain 32, that of the program's package whose place it takes. Extra has no
    // counterpart in a root and gets domain 0.
    const struct {
        const char *name;
        std::string folder;  // "": not in the table
        long domain;
    } cases[] = {{"Tools", fr + "/packages/Tools", 32}, {"Extra", fr + "/packages/Extra", 0}, {"Broken", "", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dictionary *e = entry(c.name);
        if (c.folder.empty()) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(packages_getpackagepath(c.name), folder_id(c.folder));
        EXPECT_EQ(number(e, "domain"), c.domain);
    }
    // The packages' help folders are the translation's, not the program's.
    linklist *l = packages_createsubpathlist("help", 0);
    ASSERT_NE(l, nullptr);
    std::vector<short> helps;
    for (long i = 0; i < linklist_getsize(l); ++i) helps.push_back(short(reinterpret_cast<intptr_t>(linklist_getindex(l, i))));
    object_free(l);
    // Both sides are sorted because the order of the list is not what is tested. The exact match
    // also shows that neither the program's Tools/help nor Broken/help slipped in.
    std::sort(helps.begin(), helps.end());
    std::vector<short> want = {folder_id(fr + "/packages/Tools/help"), folder_id(fr + "/packages/Extra/help")};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(helps, want);
}

// A translation's package that the platform check refuses is not in the
// table: neither in the place of the program's package of that name nor as a
// package of no root; the refusal is said once.
TEST_F(PackagesTest, ARefusedTranslationPackageIsLeftOut) {
    mkdir(pkg("Tools/help"));
    const std::string fr = "app/resources/translations/fr";
    // The list lacks x64, so the platform check refuses each package that carries this file.
    const char *x86 = R"({"os": {"windows": {"platform": ["x86"]}}})";
    mkdir(fr + "/packages/Tools/help");
    write(fr + "/packages/Tools/package-info.json", x86);
    mkdir(fr + "/packages/Lonely/help");
    write(fr + "/packages/Lonely/package-info.json", x86);
    mkdir(fr + "/packages/Fine/help");
    write("app/kiv", "");
    kiv::path_startup((root + "/app/kiv").c_str());
    kiv::packages_scanfolder(folder_id(fr));
    // Clears the posts before the scan, so the counts below are of refusals said by packages_scan.
    drain_posts();
    kiv::packages_scan();
    auto posts = drain_posts();
    // The program's own Tools folder is sound, yet it does not step back in when the translation's
    // is refused: the name is gone from the table.
    EXPECT_EQ(entry("Tools"), nullptr);
    EXPECT_EQ(entry("Lonely"), nullptr);
    EXPECT_EQ(count_post(posts, "Could not load package 'Tools', 64-bit architecture unsupported."), 1);
    EXPECT_EQ(count_post(posts, "Could not load package 'Lonely', 64-bit architecture unsupported."), 1);
    // A package without an info file has nothing to be refused for. This one shows that the
    // translation's folder was taken up and that the refusals concern single packages.
    ASSERT_NE(entry("Fine"), nullptr);
    EXPECT_EQ(number(entry("Fine"), "domain"), 0);
}

TEST_F(PackagesTest, MissingRootsLeaveOnlyTheCoreNames) {
    // SetUp made this folder, so it has to be removed before the scan looks for it.
    std::filesystem::remove_all(root + "/app/resources/packages");
    scan();
    // Five is the number of core names: Kiv, QRV, Nimbal, Kiv for Vuro and Zom. They are entered
    // even when no root can be scanned.
    EXPECT_EQ(kiv::packages_names().size(), 5u);
}

}  // namespace
