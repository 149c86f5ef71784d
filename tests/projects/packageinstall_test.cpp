// Tests of installing packages from archives (through the archive class
// "kivzlib", hence in a UI-level test binary), the list of installs carried
// over to the next start, enabling and disabling, and removal.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdlib>

#include "collsupport.h"
#include "data/data_internal.h"
#include "data/dictholder.h"
#include "files/packages.h"
#include "files/startupfolders.h"
#include "kiv/dictionary.h"
#include "kiv/path.h"
#include "support/ui/zipbytes.h"

namespace kiv::test {
namespace {

std::string g_prefs;
bool prefs_hook(char *dst, size_t size, bool) {
    std::snprintf(dst, size, "%s", g_prefs.c_str());
    return true;
}

std::vector<std::string> g_alerts;
long g_alert_answer = 0;
long alert_double(void *, const char *, const char *text, const char *const *buttons, long n) {
    g_alerts.push_back(text ? text : "");
    (void)buttons;
    (void)n;
    return g_alert_answer;
}

std::vector<std::string> g_started;
void *startup_double(const char *name, short, uint32_t, long, atom *) {
    g_started.push_back(name ? name : "");
    return nullptr;
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        coll_start();
        docs = paths.add_folder("Documents");
        prefs = paths.add_folder("prefs");
        downloads = paths.add_folder("downloads");
        saved_docs = std::getenv("XDG_DOCUMENTS_DIR") ? std::getenv("XDG_DOCUMENTS_DIR") : "";
        setenv("XDG_DOCUMENTS_DIR", paths.folder(docs).c_str(), 1);
        g_prefs = paths.folder(prefs);
        saved_hook = preferences_folder_hook;
        preferences_folder_hook = &prefs_hook;
        saved_alert = dictholder_seams().alert;
        dictholder_seams().alert = &alert_double;
        startupfolder_hooks().load_patcher = &startup_double;
        g_alerts.clear();
        g_started.clear();
        g_alert_answer = 0;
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
    short user() { return packages_userfolder(false); }
    dictionary *entry(const char *name) {
        void *v = nullptr;
        if (!packages_table() || dictionary_getdictionary(packages_table(), gensym(name), &v) != KIV_ERR_NONE)
            return nullptr;
        return static_cast<dictionary *>(v);
    }
    long field(const char *name, const char *key) {
        int64_t v = -99;
        dictionary *e = entry(name);
        if (e) dictionary_getlong(e, gensym(key), &v);
        return long(v);
    }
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
    EXPECT_EQ(entry("Synthy"), nullptr);
}

TEST_F(PackageTest, AnArchiveWithItsDescriptionAtTheTopGetsAFolderOfItsOwn) {
    EXPECT_EQ(install("flat.zip", {{"package-info.json", R"({"name":"Flat"})"}, {"help/x.txt", "x"}}), 0);
    EXPECT_EQ(paths.read(user(), "Flat/help/x.txt"), "x");
}

TEST_F(PackageTest, AForcedRestartInstallsAtTheNextStart) {
    EXPECT_EQ(install("later.zip", {{"Later/", ""},
                                    {"Later/package-info.json",
                                     R"({"name":"Later","package_extra":{"forcerestart":1}})"}}),
              1);
    EXPECT_TRUE(paths.list(user()).empty());
    EXPECT_TRUE(paths.exists(prefs, "packages_install/later.zip"));
    EXPECT_NE(paths.read(prefs, "packages_install/packages_install.json").find("later.zip"), std::string::npos);
    // The next start.
    packages_reset();
    packages_scan();  // the first start-up stage
    packages_installpending();
    EXPECT_EQ(paths.list(user()), std::vector<std::string>{"Later"});
    EXPECT_FALSE(paths.exists(prefs, "packages_install"));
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
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(install("bad.zip", k.members), -1);
        EXPECT_TRUE(paths.list(user()).empty());
        EXPECT_FALSE(paths.exists(docs, "x"));
        EXPECT_FALSE(paths.exists(docs, "Evil"));
    }
    std::string parent = paths.folder(docs);
    parent = parent.substr(0, parent.rfind('/'));
    EXPECT_FALSE(juce::File(parent + "/x").exists());
    EXPECT_FALSE(juce::File(parent + "/Evil").exists());
}

TEST_F(PackageTest, APackageWithLibrariesIsEnabledOnlyWhenTheUserAgrees) {
    auto members = [](const char *name) {
        std::string n = name;
        return std::vector<std::pair<std::string, std::string>>{
            {n + "/", ""},
            {n + "/package-info.json", R"({"name":")" + n + R"("})"},
            {n + "/externals/thing.kve64", "ELF"},
            {n + "/init/start.kivpat", "{}"}};
    };
    g_alert_answer = 0;  // "Keep Disabled"
    EXPECT_EQ(install("lib.zip", members("LibPkg")), 0);
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_NE(g_alerts[0].find("LibPkg"), std::string::npos);
    EXPECT_TRUE(paths.exists(user(), "LibPkg/externals/thing.kve64"));
    EXPECT_EQ(package_isenabled(gensym("LibPkg")), 0);
    EXPECT_TRUE(g_started.empty());

    g_alert_answer = 1;  // "Enable"
    EXPECT_EQ(install("lib2.zip", members("LibTwo")), 0);
    EXPECT_EQ(package_isenabled(gensym("LibTwo")), 1);
    EXPECT_EQ(g_started, std::vector<std::string>{"start.kivpat"});

    // Removing it while running is left to the next start.
    EXPECT_EQ(package_remove(gensym("LibTwo")), 1);
    EXPECT_EQ(entry("LibTwo"), nullptr);
    EXPECT_TRUE(paths.exists(user(), "LibTwo"));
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
    const std::vector<std::pair<std::string, std::string>> linked = {
        {"Pkg/", ""},
        {"Pkg/package-info.json", R"({"name":"Pkg"})"},
        {"Pkg/lib", paths.folder(outside)},
        {"Pkg/lib/evil.txt", "evil"}};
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
    auto archive = [](const char *name) {
        std::string n = name;
        return zip_of({{n + "/", ""},
                       {n + "/package-info.json", R"({"name":")" + n + R"(","package_extra":{"forcerestart":1}})"},
                       {n + "/externals/thing.kve64", "ELF"},
                       {n + "/init/start.kivpat", "{}"}});
    };
    const struct {
        const char *name;
        long answer;  // 0 "Keep Disabled", 1 "Enable"
        long enabled;
    } cases[] = {{"Declined", 0, 0}, {"Agreed", 1, 1}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        g_alerts.clear();
        g_started.clear();
        const std::string leaf = std::string(k.name) + ".zip";
        paths.write(downloads, leaf, archive(k.name));
        EXPECT_EQ(packages_installarchive(leaf.c_str(), downloads, 0, 1), 1);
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
        EXPECT_EQ(g_started.empty(), k.enabled == 0);
        // And every later start keeps what the user chose, asking nothing.
        g_alerts.clear();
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
    std::string file = paths.read(prefs, "kivpackages.json");
    EXPECT_NE(file.find("\"enable\""), std::string::npos);
    // The next start reads the file again.
    packages_reset();
    packages_scan();
    EXPECT_EQ(package_isenabled(gensym("Keep")), 0);
    EXPECT_EQ(field("Keep", "enable"), 0);
    EXPECT_EQ(package_remove(gensym("NotThere")), -1);
}

}  // namespace
}  // namespace kiv::test
