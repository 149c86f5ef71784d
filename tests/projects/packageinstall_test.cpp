// Tests of installing packages from archives (through the archive class
// "kivzlib", hence in a UI-level test binary), the list of installs carried
// over to the next start, enabling and disabling, and removal.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "collsupport.h"
#include "data/data_internal.h"
#include "data/dictholder.h"
#include "files/packages.h"
#include "files/startupfolders.h"
#include "kiv/dictionary.h"
#include "kiv/path.h"
#include "os/fs.h"
#include "os/zip/kivzlib.h"
#include "app/packageswindow.h"
#include "dataview/realinput.h"
#include "support/ui/drawntext.h"
#include "support/ui/pumpuntil.h"
#include "support/ui/zipbytes.h"

namespace kiv::test {
namespace {

// Folder that prefs_hook reports as the preferences folder. The hook is a plain function pointer
// and can capture nothing of the fixture, so SetUp leaves the path here just before it installs
// the hook.
std::string g_prefs;
// Answers each lookup of the preferences folder with g_prefs. The unnamed bool is ignored, so both
// of its values give the same folder. snprintf cuts a path that doesn't fit in `size` bytes, and
// the result is true even then.
bool prefs_hook(char *dst, size_t size, bool) {
    std::snprintf(dst, size, "%s", g_prefs.c_str());
    return true;
}

// The alert numbers its buttons from 1: 1 "Keep Disabled" (also Return), 2
// "Enable", 3 the close box (also Escape).
constexpr long kKeepDisabled = 1, kEnable = 2, kCloseBox = 3;
// Texts of the questions asked so far, oldest first. Tests use the count to prove that a question
// was or wasn't asked, and the text to prove that it names the right package.
std::vector<std::string> g_alerts;
// The button number that alert_double returns. It must be set before the call that may ask, since
// the double answers at once. SetUp puts it back to 0, which is none of the three buttons.
long g_alert_answer = 0;
// Takes the place of the real alert, so no window opens and no test waits for a click. A null text
// is recorded as an empty string, so the question still counts in g_alerts.
long alert_double(void *, const char *, const char *text, const char *const *buttons, long n) {
    g_alerts.push_back(text ? text : "");
    (void)buttons;
    (void)n;
    return g_alert_answer;
}

// Names of the patchers that the start-up code asked to load. They are recorded and never opened,
// so an entry here means "would have been started".
std::vector<std::string> g_started;
void *startup_double(const char *name, short, uint32_t, long, atom *) {
    g_started.push_back(name ? name : "");
    return nullptr;
}
std::vector<std::string> g_libraries;
// Records the path of a library and reports 0 without loading it. The ".kve64" files in these
// tests hold nothing but the text "ELF", so the recorded path is what the tests can check.
long library_double(const char *path, symbol *) {
    g_libraries.push_back(path ? path : "");
    return 0;
}

// Writes a file below a folder, making the folders on its way.
void put(const std::string &folder, const std::string &name, const std::string &bytes) {
    const std::filesystem::path p = std::filesystem::path(folder) / name;
    // An output stream makes a file but no folders: for "Kept/package-info.json" the folder "Kept"
    // has to exist first. The stream below is a temporary, closed at the end of its statement, so
    // the file is complete when put returns.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Every item below a folder, as relative names with their sizes.
std::vector<std::string> listing(const std::string &folder) {
    std::vector<std::string> out;
    juce::File root(folder);
    for (const juce::File &f : root.findChildFiles(juce::File::findFilesAndDirectories, true, "*",
                                                   juce::File::FollowSymlinks::no))
        out.push_back(f.getRelativePathFrom(root).toStdString() + " " + std::to_string(f.getSize()));
    // The order in which a file system hands out its items isn't fixed. Sorting makes two listings
    // of the same tree equal under ==. An entry reads like "Kept/help/x.txt 1", so a changed size
    // shows up as well as an added or missing name.
    std::sort(out.begin(), out.end());
    return out;
}

// Gives each test its own documents, preferences and downloads folders and replaces the
// process-wide hooks for alerts, patchers and libraries. A test calls install, or puts files
// straight into the user packages folder, and then reads the outcome from the disk, the package
// table and the recorded globals. TearDown puts the hooks and the environment back, because they
// outlive the fixture.
class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        coll_start();
        docs = paths.add_folder("Documents");
        prefs = paths.add_folder("prefs");
        downloads = paths.add_folder("downloads");
        // Copied into a string because the setenv below may invalidate the pointer that getenv
        // returned. An unset variable is kept as an empty string, and TearDown takes empty to mean
        // "unset it again".
        saved_docs = std::getenv("XDG_DOCUMENTS_DIR") ? std::getenv("XDG_DOCUMENTS_DIR") : "";
        // Has to be set before packages_userfolder(true) is called further down, so that the user
        // packages folder is made below the temporary documents folder and not in the real one.
        setenv("XDG_DOCUMENTS_DIR", paths.folder(docs).c_str(), 1);
        g_prefs = paths.folder(prefs);
        saved_hook = preferences_folder_hook;
        preferences_folder_hook = &prefs_hook;
        saved_alert = dictholder_seams().alert;
        dictholder_seams().alert = &alert_double;
        startupfolder_hooks().load_patcher = &startup_double;
        startupfolder_hooks().load_library = &library_double;
        g_alerts.clear();
        g_started.clear();
        g_libraries.clear();
        g_alert_answer = 0;
        // The order matters: first what an earlier test left in memory is dropped, then the user
        // packages folder is made, then the table is built from what lies on the disk. The hooks
        // are already in place by now.
        packages_reset();
        packages_userfolder(true);
        packages_scan();
    }
    void TearDown() override {
        packages_reset();
        preferences_folder_hook = saved_hook;
        dictholder_seams().alert = saved_alert;
        startupfolder_hooks_reset();
        if (saved_docs.empty())
            unsetenv("XDG_DOCUMENTS_DIR");
        else
            setenv("XDG_DOCUMENTS_DIR", saved_docs.c_str(), 1);
    }
    // Looks the folder up without making it, so the result is 0 while it doesn't exist.
    // TheFirstPackageIsAskedAbout depends on that.
    short user() { return packages_userfolder(false); }
    // Null covers both "no table yet" and "no package of this name", so a test that expects null
    // accepts either.
    dictionary *entry(const char *name) {
        void *v = nullptr;
        if (!packages_table() || dictionary_getdictionary(packages_table(), gensym(name), &v) != KIV_ERR_NONE)
            return nullptr;
        return static_cast<dictionary *>(v);
    }
    // Reads a number from a package's table entry. A missing package gives -99, so a check against
    // 0, 1, 4 or "greater than 0" fails instead of passing by accident.
    long field(const char *name, const char *key) {
        int64_t v = -99;
        dictionary *e = entry(name);
        if (e) dictionary_getlong(e, gensym(key), &v);
        return long(v);
    }
    // Writes the archive into the downloads folder and installs it from there. The tests expect 0
    // when the package is in place now, 1 when it is left to the next start, and -1 when nothing
    // was installed.
    long install(const char *leaf, const std::vector<std::pair<std::string, std::string>> &members) {
        paths.write(downloads, leaf, zip_of(members));
        return packages_installarchive(leaf, downloads, 0, 1);
    }

    TempFolder paths;
    short docs = 0, prefs = 0, downloads = 0;
    std::string saved_docs;
    bool (*saved_hook)(char *, size_t, bool) = nullptr;
    long (*saved_alert)(void *, const char *, const char *, const char *const *, long) = nullptr;
};

TEST_F(PackageTest, AnArchiveInstallsIntoTheUserPackagesFolderUnderItsPackageName) {
    ASSERT_NE(user(), 0);
    EXPECT_EQ(install("synthy.zip", {{"SynthyPkg/", ""},
                                     {"SynthyPkg/package-info.json", R"({"name":"Synthy","version":"1.0.0"})"},
                                     {"SynthyPkg/patchers/a.kivpat", "{}"}}),
              0);
    // The archive's top folder is "SynthyPkg" but its description says "Synthy". The name in the
    // description wins, so "SynthyPkg/patchers/a.kivpat" is found under "Synthy/patchers".
    EXPECT_EQ(paths.list(user()), std::vector<std::string>{"Synthy"});
    EXPECT_EQ(paths.read(user(), "Synthy/patchers/a.kivpat"), "{}");
    EXPECT_EQ(field("Synthy", "domain"), 4);
    EXPECT_EQ(field("Synthy", "t31install"), 1);
    EXPECT_GT(field("Synthy", "installdate"), 0);
    EXPECT_EQ(field("Synthy", "removable"), 1);
    // Installed with a folder already: nothing happens without reinstall (it stays enabled).
    EXPECT_EQ(install("synthy2.zip", {{"package-info.json", R"({"name":"Synthy"})"}}), -1);
    EXPECT_EQ(package_isenabled(gensym("Synthy")), 1);
    // Removal of a package without libraries deletes its folder at once.
    EXPECT_EQ(package_remove(gensym("Synthy")), 0);
    EXPECT_TRUE(paths.list(user()).empty());
    // The entry is gone without another packages_scan, so removal itself must take it out of the
    // table.
    EXPECT_EQ(entry("Synthy"), nullptr);
}

TEST_F(PackageTest, AnArchiveWithItsDescriptionAtTheTopGetsAFolderOfItsOwn) {
    EXPECT_EQ(install("flat.zip", {{"package-info.json", R"({"name":"Flat"})"}, {"help/x.txt", "x"}}), 0);
    // The member "help/x.txt" has no top folder to bring along, so the install supplies "Flat",
    // and the file must not land directly in the packages folder.
    EXPECT_EQ(paths.read(user(), "Flat/help/x.txt"), "x");
}

TEST_F(PackageTest, AForcedRestartInstallsAtTheNextStart) {
    EXPECT_EQ(install("later.zip", {{"Later/", ""},
                                    {"Later/package-info.json",
                                     R"({"name":"Later","package_extra":{"forcerestart":1}})"}}),
              1);
    // A result of 1 means that only the preferences folder has changed: the archive waits in
    // "packages_install", and the JSON list beside it names it. Both are needed at the next start,
    // when the downloaded file may be gone.
    EXPECT_TRUE(paths.list(user()).empty());
    EXPECT_TRUE(paths.exists(prefs, "packages_install/later.zip"));
    EXPECT_NE(paths.read(prefs, "packages_install/packages_install.json").find("later.zip"), std::string::npos);
    // The next start.
    packages_reset();
    packages_scan();  // the first start-up stage
    packages_installpending();
    EXPECT_EQ(paths.list(user()), std::vector<std::string>{"Later"});
    // The waiting folder goes once its list has been worked through. Were it left, a later start
    // would find the same archive and install it again.
    EXPECT_FALSE(paths.exists(prefs, "packages_install"));
    // Scanning once more before reading the fields shows that the install mark and date are still
    // there when the table is built afresh from the disk.
    packages_scan();
    EXPECT_EQ(field("Later", "t31install"), 1);
    EXPECT_GT(field("Later", "installdate"), 0);
}

TEST_F(PackageTest, NamesAndMembersThatLeaveTheFolderInstallNothing) {
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> members;
    } cases[] = {
        {"a package name with a parent step", {{"package-info.json", R"({"name":"../Evil"})"}}},
        {"a package name with a separator", {{"package-info.json", R"({"name":"a/b"})"}}},
        {"a member leaving the archive",
         {{"Pkg/", ""}, {"Pkg/package-info.json", R"({"name":"Pkg"})"}, {"../x", "evil"}}},
        {"no package name", {{"package-info.json", R"({"version":"1.0.0"})"}}},
        {"a second top folder",
         {{"Pkg/", ""}, {"Pkg/package-info.json", R"({"name":"Pkg"})"}, {"Other/package-info.json", "{}"}}},
    };
    // Each case overwrites the same "bad.zip", and a refused archive must leave nothing behind, so
    // the folder has to be empty again after every round.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(install("bad.zip", k.members), -1);
        EXPECT_TRUE(paths.list(user()).empty());
        EXPECT_FALSE(paths.exists(docs, "x"));
        EXPECT_FALSE(paths.exists(docs, "Evil"));
    }
    // A name with ".." could also land above the documents folder, so the path is cut at its last
    // slash and the folder one level up is checked for both names as well.
    std::string parent = paths.folder(docs);
    parent = parent.substr(0, parent.rfind('/'));
    EXPECT_FALSE(juce::File(parent + "/x").exists());
    EXPECT_FALSE(juce::File(parent + "/Evil").exists());
}

TEST_F(PackageTest, APackageWithLibrariesIsEnabledOnlyWhenTheUserAgrees) {
    // Builds a package with both a library in "externals" and a patcher in "init". The library
    // makes the install ask, and the patcher shows through g_started whether enabling took effect.
    auto members = [](const char *name) {
        std::string n = name;
        return std::vector<std::pair<std::string, std::string>>{
            {n + "/", ""},
            {n + "/package-info.json", R"({"name":")" + n + R"("})"},
            {n + "/externals/thing.kve64", "ELF"},
            {n + "/init/start.kivpat", "{}"}};
    };
    // Refusing isn't a failed install: the result is still 0 and the files are on the disk. Only
    // the enable state differs, and the patcher in "init" isn't started.
    g_alert_answer = kKeepDisabled;
    EXPECT_EQ(install("lib.zip", members("LibPkg")), 0);
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_NE(g_alerts[0].find("LibPkg"), std::string::npos);
    EXPECT_TRUE(paths.exists(user(), "LibPkg/externals/thing.kve64"));
    EXPECT_EQ(package_isenabled(gensym("LibPkg")), 0);
    EXPECT_TRUE(g_started.empty());

    g_alert_answer = kEnable;
    EXPECT_EQ(install("lib2.zip", members("LibTwo")), 0);
    EXPECT_EQ(package_isenabled(gensym("LibTwo")), 1);
    // Agreeing starts the "init" patcher during the install itself, with no restart in between.
    // The double is given the bare file name and not a path.
    EXPECT_EQ(g_started, std::vector<std::string>{"start.kivpat"});

    // Removing it while running is left to the next start.
    EXPECT_EQ(package_remove(gensym("LibTwo")), 1);
    EXPECT_EQ(entry("LibTwo"), nullptr);
    EXPECT_TRUE(paths.exists(user(), "LibTwo"));
    // The entry has left the table but the folder is still there. packages_installpending works
    // through removals as well as installs, so the folder disappears only in this simulated start.
    packages_reset();
    packages_scan();  // the first start-up stage
    packages_installpending();
    EXPECT_FALSE(paths.exists(user(), "LibTwo"));
}

// An archive holding a link (whoever it says made it) or a member whose name
// leaves the folder is refused with a message, and nothing is written inside
// the user packages folder or outside it.
TEST_F(PackageTest, ArchivesWithLinksOrMembersLeavingTheFolderAreRefusedWithAMessage) {
    short outside = paths.add_folder("outside");
    // A link in an archive keeps its target path as its content, so "Pkg/lib" holds the path of
    // `outside`. If the link were made, writing "Pkg/lib/evil.txt" would go through it and create
    // a file in that folder.
    const std::vector<std::pair<std::string, std::string>> linked = {
        {"Pkg/", ""},
        {"Pkg/package-info.json", R"({"name":"Pkg"})"},
        {"Pkg/lib", paths.folder(outside)},
        {"Pkg/lib/evil.txt", "evil"}};
    // zip_of writes ordinary members, and zip_marked_as_link then turns "Pkg/lib" into a link made
    // on the given system. In the last case the first ".." only cancels "Pkg", and the second one
    // leaves the packages folder.
    struct Case {
        const char *what;
        std::string zip;
    } cases[] = {
        {"a link made on Unix", zip_marked_as_link(zip_of(linked), "Pkg/lib", 3)},
        {"a link made on MS-DOS", zip_marked_as_link(zip_of(linked), "Pkg/lib", 0)},
        {"a link made on NTFS", zip_marked_as_link(zip_of(linked), "Pkg/lib", 10)},
        {"a member named through ..",
         zip_of({{"Pkg/", ""}, {"Pkg/package-info.json", R"({"name":"Pkg"})"}, {"Pkg/../../evil.txt", "e"}})},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Drops messages from the round before. Every round uses the name "bad.zip", so an old
        // message would otherwise satisfy the check below.
        clear_posts();
        paths.write(downloads, "bad.zip", k.zip);
        EXPECT_EQ(packages_installarchive("bad.zip", downloads, 0, 1), -1);
        bool said = false;
        for (const Post &p : drain_posts()) said = said || p.text.find("bad.zip cannot be installed") != std::string::npos;
        EXPECT_TRUE(said);
        EXPECT_TRUE(paths.list(user()).empty());
        EXPECT_TRUE(paths.list(outside).empty());
        EXPECT_EQ(entry("Pkg"), nullptr);
    }
    std::string parent = paths.folder(docs);
    parent = parent.substr(0, parent.rfind('/'));
    EXPECT_FALSE(juce::File(parent + "/evil.txt").exists());
}

// A package with native code that asks to be installed at the next start is
// installed then, and enabled only when the user agrees at that start; a
// refusal holds at every later start.
TEST_F(PackageTest, NativeCodeInstalledAtTheNextStartIsEnabledOnlyWhenTheUserAgrees) {
    // Combines the two conditions tested apart above: the description asks for a restart, and the
    // package holds a library that must be agreed to.
    auto archive = [](const char *name) {
        std::string n = name;
        return zip_of({{n + "/", ""},
                       {n + "/package-info.json", R"({"name":")" + n + R"(","package_extra":{"forcerestart":1}})"},
                       {n + "/externals/thing.kve64", "ELF"},
                       {n + "/init/start.kivpat", "{}"}});
    };
    const struct {
        const char *name;
        long answer;
        long enabled;
    } cases[] = {{"Declined", kKeepDisabled, 0}, {"Closed", kCloseBox, 0}, {"Agreed", kEnable, 1}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        g_alerts.clear();
        g_started.clear();
        const std::string leaf = std::string(k.name) + ".zip";
        paths.write(downloads, leaf, archive(k.name));
        EXPECT_EQ(packages_installarchive(leaf.c_str(), downloads, 0, 1), 1);
        // Nothing is asked while the archive is merely put aside. The question belongs to the
        // start that really unpacks it.
        EXPECT_TRUE(g_alerts.empty());
        // The next start installs it and asks.
        g_alert_answer = k.answer;
        packages_reset();
        packages_scan();
        packages_installpending();
        ASSERT_TRUE(paths.exists(user(), std::string(k.name) + "/externals/thing.kve64"));
        ASSERT_EQ(g_alerts.size(), 1u);
        EXPECT_NE(g_alerts[0].find(k.name), std::string::npos);
        EXPECT_EQ(package_isenabled(gensym(k.name)), k.enabled);
        // True on both sides for a refusal and false on both for "Agreed": the "init" patcher
        // starts exactly when the package became enabled.
        EXPECT_EQ(g_started.empty(), k.enabled == 0);
        // And every later start keeps what the user chose, asking nothing.
        g_alerts.clear();
        // A second simulated start with the alert list emptied. If the choice weren't stored, the
        // package would either be asked about again or come back in a different state.
        packages_reset();
        packages_scan();
        packages_installpending();
        EXPECT_EQ(package_isenabled(gensym(k.name)), k.enabled);
        EXPECT_TRUE(g_alerts.empty());
    }
}

TEST_F(PackageTest, TheEnableStateSurvivesARestart) {
    ASSERT_EQ(install("s.zip", {{"Keep/", ""}, {"Keep/package-info.json", R"({"name":"Keep"})"}}), 0);
    EXPECT_EQ(package_isenabled(gensym("Keep")), 1);
    package_setenabled(gensym("Keep"), 0);
    // Read before the reset, so package_setenabled must have written the state by the time it
    // returned, not at some later shutdown.
    std::string file = paths.read(prefs, "kivpackages.json");
    EXPECT_NE(file.find("\"enable\""), std::string::npos);
    // The next start reads the file again.
    packages_reset();
    packages_scan();
    EXPECT_EQ(package_isenabled(gensym("Keep")), 0);
    EXPECT_EQ(field("Keep", "enable"), 0);
    // Removing a name that isn't in the table is reported as -1, apart from 0 for removed now and
    // 1 for left to the next start.
    EXPECT_EQ(package_remove(gensym("NotThere")), -1);
}

// A start as the program makes one: the table, the pending list, then the
// packages' "init" and "extensions" folders.
void next_start() {
    // The start-up folders are loaded last, after the scan and the pending list have settled which
    // packages exist and which are enabled. Loading them earlier would miss a package installed at
    // this very start.
    packages_reset();
    packages_scan();
    packages_installpending();
    startupfolders_load("init");
    startupfolders_load("extensions");
}

// Native code in any folder it can load from is enabled on the Enable button
// only: Return ("Keep Disabled", the first button) and the close box keep it
// disabled, at once and at every later start.
TEST_F(PackageTest, OnlyTheEnableButtonEnablesNativeCodeWhereverItLies) {
    // Libraries in "externals" and "support" aren't loaded by a start, yet they must bring up the
    // same question as those in "init" and "extensions".
    const char *const folders[] = {"externals", "init", "extensions", "support"};
    const struct {
        const char *what;
        long answer;
        long enabled;
    } answers[] = {{"Return or Keep Disabled", kKeepDisabled, 0}, {"the close box", kCloseBox, 0},
                   {"Enable", kEnable, 1}};
    int n = 0;
    for (const char *folder : folders) {
        for (const auto &a : answers) {
            SCOPED_TRACE(std::string(folder) + ", " + a.what);
            // Four folders times three answers give "Native0" to "Native11"; "init" with Enable,
            // for example, is 1 * 3 + 2 = "Native5". Each round needs a new name because the
            // packages of earlier rounds stay installed.
            const std::string name = "Native" + std::to_string(n++);
            g_alerts.clear();
            g_libraries.clear();
            g_alert_answer = a.answer;
            ASSERT_EQ(install((name + ".zip").c_str(), {{name + "/", ""},
                                                        {name + "/package-info.json", R"({"name":")" + name + R"("})"},
                                                        {name + "/" + folder + "/thing.kve64", "ELF"}}),
                      0);
            EXPECT_EQ(g_alerts.size(), 1u);
            EXPECT_EQ(package_isenabled(gensym(name.c_str())), a.enabled);
            const bool loadable = std::strcmp(folder, "init") == 0 || std::strcmp(folder, "extensions") == 0;
            // The && binds tighter than the ?:, so one library is expected only when the package
            // is enabled and its folder is one that is loaded. Enabling a package with its library
            // in "externals" therefore gives 0.
            EXPECT_EQ(g_libraries.size(), a.enabled && loadable ? 1u : 0u);
            g_libraries.clear();
            next_start();
            EXPECT_EQ(package_isenabled(gensym(name.c_str())), a.enabled);
            // Packages enabled in earlier rounds load their libraries again at this start, so the
            // count says nothing about this one. What must hold is that no recorded path lies
            // inside a package the user kept disabled.
            for (const std::string &lib : g_libraries)
                EXPECT_TRUE(a.enabled || lib.find("/" + name + "/") == std::string::npos) << lib;
        }
    }
}

// A user's first package (the user packages folder is made by its install)
// is asked about like any other.
TEST_F(PackageTest, TheFirstPackageIsAskedAbout) {
    // SetUp has already made the user packages folder, so it is deleted and the table rebuilt. The
    // check that user() is 0 proves that the scan doesn't bring it back, which leaves that to the
    // install.
    ASSERT_EQ(os::fs_remove_tree(paths.folder(user()).c_str()), 0);
    packages_reset();
    packages_scan();
    ASSERT_EQ(user(), 0);
    g_alert_answer = kKeepDisabled;
    ASSERT_EQ(install("first.zip", {{"First/", ""},
                                    {"First/package-info.json", R"({"name":"First"})"},
                                    {"First/extensions/thing.kve64", "ELF"}}),
              0);
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_NE(g_alerts[0].find("First"), std::string::npos);
    EXPECT_EQ(package_isenabled(gensym("First")), 0);
    EXPECT_EQ(field("First", "domain"), 4);
    next_start();
    EXPECT_EQ(package_isenabled(gensym("First")), 0);
    // The library lies in "extensions", a folder next_start does load, so an empty list shows that
    // the refusal is what kept it out.
    EXPECT_TRUE(g_libraries.empty());
}

// Code folders that are links (or hold links) are never loaded, and a
// package holding one counts as holding native code.
TEST_F(PackageTest, LinkedCodeFoldersAreNotLoaded) {
    short outside = paths.add_folder("outside");
    paths.write(outside, "thing.kve64", "ELF");
    paths.write(outside, "start.kivpat", "{}");
    namespace fs = std::filesystem;
    // Built directly on the disk, because an archive holding links would be refused. "extensions"
    // is itself a link to a folder, while "init" is a real folder that holds one linked patcher
    // and one linked library.
    const fs::path pkg = fs::path(paths.folder(user())) / "Linked";
    fs::create_directories(pkg / "init");
    std::ofstream(pkg / "package-info.json") << R"({"name":"Linked"})";
    fs::create_directory_symlink(paths.folder(outside), pkg / "extensions");
    fs::create_symlink(paths.file(outside, "start.kivpat"), pkg / "init" / "start.kivpat");
    fs::create_symlink(paths.file(outside, "thing.kve64"), pkg / "init" / "thing.kve64");
    packages_reset();
    packages_scan();
    const short vol = short(field("Linked", "vol"));
    ASSERT_NE(vol, 0);
    EXPECT_TRUE(package_holdslibraries(vol));
    clear_posts();
    // Enabled on purpose: with the package disabled, nothing would load anyway and the empty lists
    // below would prove nothing about links.
    package_setenabled(gensym("Linked"), 1);
    startupfolders_load("init");
    startupfolders_load("extensions");
    EXPECT_TRUE(g_libraries.empty());
    EXPECT_TRUE(g_started.empty());
    bool said = false;
    for (const Post &p : drain_posts()) said = said || p.text.find("is a link") != std::string::npos;
    EXPECT_TRUE(said);
    // Only a link in init: counted too.
    fs::remove(pkg / "extensions");
    // Leaves a single link named "start.kivpat". Its name isn't that of a library, so it can count
    // only for being a link. fs::remove deletes the link itself and leaves its target alone, and
    // once this last link is gone the answer turns false.
    fs::remove(pkg / "init" / "thing.kve64");
    EXPECT_TRUE(package_holdslibraries(vol));
    fs::remove(pkg / "init" / "start.kivpat");
    EXPECT_FALSE(package_holdslibraries(vol));
}

// An install that fails after unpacking removes what it unpacked and says
// why, naming the archive; the packages folder is left as it was.
TEST_F(PackageTest, AFailedInstallLeavesThePackagesFolderAsItWas) {
    // A plain file sits where a package named "Other" would need its folder. Together with the
    // package "Kept" it also gives the listing something that a careless clean-up could remove.
    paths.write(user(), "Other", "a file of the user's, not a package");
    put(paths.folder(user()), "Kept/package-info.json", R"({"name":"Kept"})");
    packages_scan();
    // The last member is one stored byte, "x", with a stated checksum of 12345 that doesn't match
    // it. The description is sound, so the name is accepted and the failure comes only during
    // unpacking, when files are already on the disk.
    const std::string damaged = raw_zip({stored("Pkg/", ""), stored("Pkg/package-info.json", R"({"name":"Pkg"})"),
                                         RawMember{"Pkg/help/x.txt", "x", 0, 1, 12345}});
    // The same damage without a top folder. Here the install has to make the package's folder
    // itself, so it must also take that folder away again.
    const std::string flat_damaged =
        raw_zip({stored("package-info.json", R"({"name":"Flat"})"), RawMember{"help/x.txt", "x", 0, 1, 12345}});
    const struct Case {
        const char *what;
        std::string zip;
        const char *reason;
    } cases[] = {
        {"a folder that cannot take the package's name",
         zip_of({{"pkg/sub/", ""}, {"pkg/package-info.json", R"({"name":"Other"})"}, {"pkg/sub/a.txt", "a"}}),
         "cannot take the package's name Other"},
        {"a damaged member", damaged, "cannot be unpacked"},
        {"a damaged member of a package without a top folder", flat_damaged, "cannot be unpacked"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Taken anew in each round, directly before the install, so the comparison covers what
        // this one archive did.
        const std::vector<std::string> before = listing(paths.folder(user()));
        clear_posts();
        paths.write(downloads, "broken.kivpack", k.zip);
        EXPECT_EQ(packages_installarchive("broken.kivpack", downloads, 0, 1), -1);
        EXPECT_EQ(listing(paths.folder(user())), before);
        bool said = false;
        for (const Post &p : drain_posts())
            said = said || (p.text.find("broken.kivpack cannot be installed") != std::string::npos &&
                             p.text.find(k.reason) != std::string::npos);
        EXPECT_TRUE(said) << k.reason;
    }
    // The same first folder entry with a free name: the whole top folder
    // takes the package's name, nothing else is left.
    ASSERT_EQ(install("other.zip", {{"pkg/sub/", ""},
                                    {"pkg/package-info.json", R"({"name":"Another"})"},
                                    {"pkg/sub/a.txt", "a"}}),
              0);
    // "pkg/sub/a.txt" becomes "Another/sub/a.txt": only the top folder is renamed. Had the first
    // entry, "pkg/sub/", been taken for the package's folder, "sub" would be missing from this
    // path.
    EXPECT_EQ(paths.read(user(), "Another/sub/a.txt"), "a");
    EXPECT_FALSE(paths.exists(user(), "pkg"));
}

// Archives refused by the reader install nothing and say why.
TEST_F(PackageTest, ArchivesStatingTooMuchInstallNothing) {
    // The sizes are in bytes: 512u << 20 is 512 MB, 0x80000000 is 2048 MB and 1u << 30 is 1024 MB.
    // The middle one doesn't fit a signed 32-bit number, so it must be handled as unsigned to
    // appear as 2048.0 MB in the message.
    const struct Case {
        const char *what;
        std::string zip;
        const char *reason;
    } cases[] = {
        {"a 512 MB description",
         raw_zip({stored("Big/", ""), RawMember{"Big/package-info.json", deflated_zeros(512), 8, 512u << 20,
                                                zeros_crc(512)}}),
         "holds 512.0 MB, more than the 4.0 MB it may"},
        {"a member stating 2 GB", raw_zip({RawMember{"package-info.json", "\x03\x00", 8, 0x80000000u, 0}}),
         "would unpack to 2048.0 MB"},
        {"1 MB unpacking to 1 GB",
         raw_zip({stored("package-info.json", R"({"name":"Bomb"})"),
                  RawMember{"media/big.bin", deflated_zeros(1024), 8, 1u << 30, zeros_crc(1024)}}),
         "would unpack to 1024.0 MB"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        clear_posts();
        paths.write(downloads, "huge.zip", k.zip);
        EXPECT_EQ(packages_installarchive("huge.zip", downloads, 0, 1), -1);
        EXPECT_TRUE(paths.list(user()).empty());
        // Two flags because the reason and the "cannot be installed" line may come in separate
        // messages. The test of failed installs above wants both in the same one.
        bool said = false, named = false;
        for (const Post &p : drain_posts()) {
            said = said || (p.text.find("huge.zip") != std::string::npos && p.text.find(k.reason) != std::string::npos);
            named = named || p.text.find("huge.zip cannot be installed") != std::string::npos;
        }
        EXPECT_TRUE(said && named);
    }
}

// Removal keeps a copy of the package in "Packages (removed)"; a package
// removed in this run stays out of the table by its name, whatever its
// folder is called.
TEST_F(PackageTest, RemovalKeepsACopyAndTheNameStaysOut) {
    // The folder is called "FolderLeaf" and the package "RealName", so each check below shows
    // which of the two names a step goes by.
    put(paths.folder(user()), "FolderLeaf/package-info.json", R"({"name":"RealName"})");
    put(paths.folder(user()), "FolderLeaf/help/x.txt", "x");
    packages_scan();
    ASSERT_NE(entry("RealName"), nullptr);
    EXPECT_EQ(field("RealName", "removable"), 1);
    EXPECT_EQ(package_remove(gensym("RealName")), 0);
    EXPECT_FALSE(paths.exists(user(), "FolderLeaf"));
    // Trailing slashes are removed first, or the cut at the last slash would remove nothing but
    // that slash. "/d/Packages/" becomes "/d/Packages", then "/d", and the copies are looked for
    // in "/d/Packages (removed)".
    std::string backup = paths.folder(user());
    while (backup.back() == '/') backup.pop_back();
    backup = backup.substr(0, backup.rfind('/')) + "/Packages (removed)";
    std::vector<std::string> copies;
    for (const auto &e : std::filesystem::directory_iterator(backup)) copies.push_back(e.path().filename().string());
    ASSERT_EQ(copies.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests for a prefix. The copy is
    // named after the package, while the members inside it keep the old folder name "FolderLeaf".
    EXPECT_EQ(copies[0].rfind("RealName_", 0), 0u) << copies[0];
    std::vector<std::string> members;
    ASSERT_TRUE(zip_list(backup + "/" + copies[0], &members));
    EXPECT_NE(std::find(members.begin(), members.end(), "FolderLeaf/help/x.txt"), members.end());

    // Back under another folder name in this run: still out, by its name.
    put(paths.folder(user()), "Elsewhere/package-info.json", R"({"name":"RealName"})");
    packages_scan();
    EXPECT_EQ(entry("RealName"), nullptr);
}

// The Packages window shows each package with a folder and its state, and
// its row's buttons change them.
TEST_F(PackageTest, ThePackagesWindowShowsAndChangesThePackages) {
    if (!gui_start()) GTEST_SKIP() << "needs a display";
    put(paths.folder(user()), "Shown/package-info.json", R"({"name":"Shown"})");
    put(paths.folder(user()), "Shown/help/x.txt", "x");
    packages_scan();
    // Disabled first, so that the row offers "Enable" and the click below has a visible change to
    // make.
    package_setenabled(gensym("Shown"), 0);
    packageswindow_open();
    juce::Component *list = packageswindow_content();
    ASSERT_NE(list, nullptr);
    // Reads the words back from a picture of the component, which proves that they are really
    // drawn and not just set as texts.
    std::string read = ocr(snapshot(*list));
    EXPECT_TRUE(ocr_contains(read, "Shown") && ocr_contains(read, "Disabled") && ocr_contains(read, "Enable") &&
                ocr_contains(read, "Remove"))
        << read;
    // Searches two levels down, the children of each row, and returns the first visible button
    // with this label. It is called afresh for each use instead of keeping a pointer, since a
    // change of state may replace the buttons.
    auto button = [&](const char *label) -> juce::TextButton * {
        for (juce::Component *row : list->getChildren())
            for (juce::Component *c : row->getChildren())
                if (auto *b = dynamic_cast<juce::TextButton *>(c); b && b->getButtonText() == label && b->isVisible())
                    return b;
        return nullptr;
    };
    ASSERT_NE(button("Enable"), nullptr);
    button("Enable")->triggerClick();
    // triggerClick only posts the click, so the message loop has to run before anything happens.
    // Waiting for the "Disable" button as well as the state makes sure that the row is up to date
    // before the next picture.
    pump_until([&] { return package_isenabled(gensym("Shown")) == 1 && button("Disable") != nullptr; });
    EXPECT_EQ(package_isenabled(gensym("Shown")), 1);
    read = ocr(snapshot(*list));
    EXPECT_TRUE(ocr_contains(read, "Enabled") && ocr_contains(read, "Disable")) << read;
    ASSERT_NE(button("Remove"), nullptr);
    button("Remove")->triggerClick();
    // "Shown" is the only package, so no visible "Remove" button means that its row has gone.
    pump_until([&] { return button("Remove") == nullptr; });
    EXPECT_FALSE(paths.exists(user(), "Shown"));
    EXPECT_EQ(entry("Shown"), nullptr);
    EXPECT_TRUE(ocr_contains(ocr(snapshot(*list)), "No packages")) << ocr(snapshot(*list));
    // Without a window manager there is no title bar to close it from: its
    // own Close button closes it.
    juce::TextButton *close = nullptr;
    // This button is a direct child of the content and not part of a row, so the search above
    // wouldn't find it.
    for (juce::Component *c : list->getChildren())
        if (auto *b = dynamic_cast<juce::TextButton *>(c); b && b->getButtonText() == "Close" && b->isShowing()) close = b;
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(list->getLocalBounds().contains(close->getBounds()));
    read = ocr(snapshot(*close));
    EXPECT_TRUE(ocr_contains(read, "Close")) << read;
    close->triggerClick();
    // Closing ends the life of the content, so `list` and `close` mustn't be used after this
    // point. The window is asked for through packageswindow_content() again.
    pump_until([&] { return packageswindow_content() == nullptr; });
    EXPECT_EQ(packageswindow_content(), nullptr);
    // Opened again, Escape closes it.
    packageswindow_open();
    ASSERT_NE(packageswindow_content(), nullptr);
    auto *window = packageswindow_content()->getTopLevelComponent();
    ASSERT_NE(window, nullptr);
    // The key is handed straight to the top-level window, so the test doesn't depend on the window
    // having the keyboard focus.
    window->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    pump_until([&] { return packageswindow_content() == nullptr; });
    EXPECT_EQ(packageswindow_content(), nullptr);
}

}  // namespace
}  // namespace kiv::test
