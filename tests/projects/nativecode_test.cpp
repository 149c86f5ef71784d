// Native code that comes with a document or a package loads only after the
// user's yes: libraries of collectives and library files opened, the answers
// remembered (a yes by the library's content, a no once per document), the
// one depth bound of every walk over a package, and packages put into the
// packages folder by hand.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/loader.h"
#include "collsupport.h"
#include "data/data_internal.h"
#include "data/dictholder.h"
#include "files/nativeconsent.h"
#include "files/packages.h"
#include "files/search_internal.h"
#include "files/startupfolders.h"
#include "kernel/qelem.h"
#include "kiv/dictionary.h"
#include "kiv/path.h"
#include "kiv/eventcontext.h"
#include "kiv/searchpath.h"
#include "kernel/services.h"
#include "os/zip/kivzlib.h"
#include "projects/project.h"
#include "patcher/loading.h"
#include "support/ui/zipbytes.h"

namespace kiv::test {
namespace {

namespace fs = std::filesystem;

// The alert numbers its buttons from 1: 1 "Keep Disabled" (also Return), 2
// "Enable", 3 the close box (also Escape).
constexpr long kKeepDisabled = 1, kEnable = 2, kCloseBox = 3;
std::vector<std::string> g_alerts;
long g_answer = kKeepDisabled;
long alert_double(void *, const char *, const char *text, const char *const *, long) {
    g_alerts.push_back(text ? text : "");
    return g_answer;
}

std::string g_prefs;
bool prefs_hook(char *dst, size_t size, bool) {
    std::snprintf(dst, size, "%s", g_prefs.c_str());
    return true;
}

std::string plugin_bytes(const char *name) {
    std::ifstream in(std::string(KIV_TEST_PLUGIN_DIR) + "/" + name + ".so", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// True when a post holds the text.
bool said(const std::vector<Post> &posts, const std::string &text) {
    for (const Post &p : posts)
        if (p.text.find(text) != std::string::npos) return true;
    return false;
}

void put(const std::string &file, const std::string &bytes) {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// The questions and the preferences folder of one test; every test starts as
// a new run would (nothing answered in this run).
class ConsentTest : public CollTest {
protected:
    void SetUp() override {
        CollTest::SetUp();
        prefs = paths.add_folder("prefs");
        g_prefs = paths.folder(prefs);
        saved_hook = preferences_folder_hook;
        preferences_folder_hook = &prefs_hook;
        saved_alert = dictholder_seams().alert;
        dictholder_seams().alert = &alert_double;
        g_alerts.clear();
        g_answer = kKeepDisabled;
        native_consent_reset();
    }
    void TearDown() override {
        native_consent_reset();
        preferences_folder_hook = saved_hook;
        dictholder_seams().alert = saved_alert;
        CollTest::TearDown();
    }
    short prefs = 0;
    bool (*saved_hook)(char *, size_t, bool) = nullptr;
    long (*saved_alert)(void *, const char *, const char *, const char *const *, long) = nullptr;
};

// A yes is kept for the library's content, whatever its name and in a later
// run; a changed library is asked about again; a no holds for its document
// and library in this run, another document asks again.
TEST_F(ConsentTest, AYesIsRememberedByContentAndANoOncePerDocument) {
    const std::string a = paths.file(dir, "a.kve64"), b = paths.file(dir, "renamed.kve64");
    put(a, "library one");
    put(b, "library one");
    g_answer = kKeepDisabled;
    EXPECT_FALSE(native_consent(a.c_str(), "/downloads/Synth.akvd"));
    EXPECT_FALSE(native_consent(a.c_str(), "/downloads/Synth.akvd"));
    EXPECT_EQ(g_alerts.size(), 1u) << "a no is asked once per document and library";
    EXPECT_TRUE(said(drain_posts(), "Synth.akvd: the library a.kve64 was not loaded"));
    EXPECT_FALSE(native_consent(a.c_str(), "/downloads/Other.kvf"));
    EXPECT_EQ(g_alerts.size(), 2u) << "another document asks again";
    ASSERT_NE(g_alerts.back().find("Other.kvf"), std::string::npos) << g_alerts.back();
    EXPECT_NE(g_alerts.back().find("a.kve64"), std::string::npos) << g_alerts.back();

    g_answer = kEnable;
    EXPECT_TRUE(native_consent(a.c_str(), "/downloads/Third.kvf"));
    g_alerts.clear();
    g_answer = kKeepDisabled;
    native_consent_reset();  // the next run
    EXPECT_TRUE(native_consent(b.c_str(), "/downloads/Fourth.kvf"));
    EXPECT_TRUE(g_alerts.empty()) << "the same content under another name is known";
    put(b, "library two");
    EXPECT_FALSE(native_consent(b.c_str(), "/downloads/Fourth.kvf"));
    EXPECT_EQ(g_alerts.size(), 1u) << "changed content is asked about";
    EXPECT_EQ(native_consent_hash(a.c_str()).size(), 64u);
}

// A box whose class comes from a library in an opened collective: the library
// is not loaded until Enable; Keep Disabled and the close box leave the box
// an unknown class, one question for all its boxes.
TEST_F(ConsentTest, ACollectivesLibraryLoadsOnlyAfterEnable) {
    app_loader_install();
    const std::string bytes = plugin_bytes("consentplug");
    ASSERT_FALSE(bytes.empty());
    const long loaded = loader_loaded_count();
    int n = 0;
    for (long answer : {kKeepDisabled, kCloseBox}) {
        SCOPED_TRACE(answer);
        const std::string name = "Refused" + std::to_string(n++) + ".kvf";
        ASSERT_EQ(write_collective(dir, name, {{"consentplug.kve64", bytes, fourcc("kv64")}}), 0);
        xpcoll *c = keep(xpcoll_open(name.c_str(), dir, fourcc("kv@c"), 0, 0, nullptr));
        ASSERT_NE(c, nullptr);
        g_alerts.clear();
        g_answer = answer;
        clear_posts();
        EXPECT_EQ(object_new_typed(gensym("box"), gensym("consentplug"), 0, nullptr), nullptr);
        EXPECT_EQ(object_new_typed(gensym("box"), gensym("consentplug"), 0, nullptr), nullptr);
        EXPECT_EQ(g_alerts.size(), 1u);
        EXPECT_EQ(loader_loaded_count(), loaded);
        const auto posts = drain_posts();
        EXPECT_TRUE(said(posts, name + ": the library consentplug.kve64 was not loaded"));
        EXPECT_FALSE(has_post(posts, "consentplug made"));
        object_free(c);
        open.pop_back();
    }
    ASSERT_EQ(write_collective(dir, "Allowed.kvf", {{"consentplug.kve64", bytes, fourcc("kv64")}}), 0);
    xpcoll *c = keep(xpcoll_open("Allowed.kvf", dir, fourcc("kv@c"), 0, 0, nullptr));
    ASSERT_NE(c, nullptr);
    g_alerts.clear();
    g_answer = kEnable;
    clear_posts();
    void *x = object_new_typed(gensym("box"), gensym("consentplug"), 0, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(g_alerts.size(), 1u);
    EXPECT_TRUE(has_post(drain_posts(), "consentplug made"));
    object_free(x);
}

// A library file the user opens loads only after Enable.
TEST_F(ConsentTest, AnOpenedLibraryFileLoadsOnlyAfterEnable) {
    app_loader_install();
    paths.write(dir, "opened.kve64", plugin_bytes("consentopen"));
    const long loaded = loader_loaded_count();
    for (long answer : {kKeepDisabled, kCloseBox}) {
        native_consent_reset();
        g_alerts.clear();
        g_answer = answer;
        fileload_openbytype("opened.kve64", dir);
        EXPECT_EQ(g_alerts.size(), 1u);
        EXPECT_EQ(loader_loaded_count(), loaded);
    }
    native_consent_reset();
    g_answer = kEnable;
    fileload_openbytype("opened.kve64", dir);
    EXPECT_EQ(loader_loaded_count(), loaded + 1);
}

// A zipped project (a download) unpacked into the Projects folder: the library
// it carries is found through the project's lookup only after Enable.
TEST_F(ConsentTest, AZippedProjectsLibraryIsFoundOnlyAfterEnable) {
    project_init();
    TempFolder home;
    short projects = 0;
    ASSERT_EQ(path_createfolder(home.default_path(), "Projects", &projects), 0);
    project_resetdefaults_for_tests();
    char name[PATH_NAME_MAX];
    std::snprintf(name, sizeof name, "%s", home.folder(projects).c_str());
    project_setdefaultfolder(name, false);
    const std::string src = paths.folder(dir) + "/src/Zong";
    put(src + "/Zong.kivproj", R"({ "name" : "Zong" })");
    put(src + "/code/consentplug.kve64", plugin_bytes("consentplug"));
    ASSERT_EQ(zip_folder(src, paths.folder(dir) + "/Zong", ".kivzip"), 0);
    project *p = project_openzip("Zong.kivzip", dir);
    ASSERT_NE(p, nullptr);
    // (Unpacked, its library is kept in the project's "externals" folder.)
    ASSERT_TRUE(fs::exists(home.folder(projects) + "/Zong/externals/consentplug.kve64"));
    char found[PATH_NAME_MAX] = "";
    eventcontext_begin(eventkind_unknown, eventvariant_none, 0, p);
    for (long answer : {kKeepDisabled, kCloseBox, kEnable}) {
        SCOPED_TRACE(answer);
        native_consent_reset();
        g_alerts.clear();
        g_answer = answer;
        found[0] = 0;
        const long r = services().collectives.locatelibrary("consentplug", found, sizeof found);
        EXPECT_EQ(g_alerts.size(), 1u);
        EXPECT_EQ(r, answer == kEnable ? 0 : -1) << found;
    }
    EXPECT_NE(std::string(found).find("/Zong/externals/consentplug.kve64"), std::string::npos) << found;
    eventcontext_end();
    object_free(p);
    project_resetdefaults_for_tests();
}

// ---- packages ---------------------------------------------------------------------------------

std::vector<std::string> g_libraries;
long library_double(const char *path, symbol *) {
    g_libraries.push_back(path ? path : "");
    return 0;
}

class HandCopiedTest : public ConsentTest {
protected:
    void SetUp() override {
        ConsentTest::SetUp();
        docs = paths.add_folder("Documents");
        downloads = paths.add_folder("downloads");
        saved_docs = std::getenv("XDG_DOCUMENTS_DIR") ? std::getenv("XDG_DOCUMENTS_DIR") : "";
        setenv("XDG_DOCUMENTS_DIR", paths.folder(docs).c_str(), 1);
        startupfolder_hooks().load_library = &library_double;
        g_libraries.clear();
        packages_reset();
        packages_userfolder(true);
        packages_scan();
        user = packages_userfoldername();
    }
    void TearDown() override {
        packages_reset();
        startupfolder_hooks_reset();
        if (saved_docs.empty())
            unsetenv("XDG_DOCUMENTS_DIR");
        else
            setenv("XDG_DOCUMENTS_DIR", saved_docs.c_str(), 1);
        ConsentTest::TearDown();
    }
    bool listed(const char *name) { return packages_table() && dictionary_hasentry(packages_table(), gensym(name)); }
    // Runs what the start-up left for later (the question).
    void settle() {
        for (int i = 0; i < 5; ++i) sched_runqueue();
    }
    short docs = 0, downloads = 0;
    std::string saved_docs, user;
};

// "d/d/.../d" of n folders.
std::string chain(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "d/";
    return s;
}

// A package copied by hand that brings native code is disabled until the
// user says Enable on the question the start asks; without native code it is
// enabled with no question.
TEST_F(HandCopiedTest, APackageCopiedByHandWithNativeCodeIsAskedAboutAtTheStart) {
    for (long answer : {kKeepDisabled, kCloseBox, kEnable}) {
        SCOPED_TRACE(answer);
        const std::string name = "Copied" + std::to_string(answer);
        put(user + "/" + name + "/package-info.json", R"({"name": ")" + name + R"("})");
        put(user + "/" + name + "/extensions/" + name + ".kve64", "code");
        put(user + "/Plain" + std::to_string(answer) + "/patchers/a.kivpat", "{}");
        g_alerts.clear();
        g_libraries.clear();
        g_answer = answer;
        packages_scan();
        EXPECT_EQ(package_isenabled(gensym(name.c_str())), 0) << "disabled before it is asked about";
        EXPECT_EQ(package_isenabled(gensym(("Plain" + std::to_string(answer)).c_str())), 1);
        startupfolders_load("extensions");
        EXPECT_TRUE(g_libraries.empty());
        settle();
        ASSERT_EQ(g_alerts.size(), 1u);
        EXPECT_NE(g_alerts[0].find(name), std::string::npos) << g_alerts[0];
        EXPECT_EQ(package_isenabled(gensym(name.c_str())), answer == kEnable ? 1 : 0);
        EXPECT_EQ(g_libraries.size(), answer == kEnable ? 1u : 0u);
        // The answer is kept: the next scan asks nothing.
        g_alerts.clear();
        packages_scan();
        settle();
        EXPECT_TRUE(g_alerts.empty());
    }
}

// What the question looks through is what the start-up loader reaches: a
// library kFolderWalkDepth folders down is seen by both, a package with
// folders deeper than that is refused whole, from an archive or copied by hand.
TEST_F(HandCopiedTest, APackageDeeperThanTheWalksReachIsRefused) {
    const std::string deepest = "Deepest/extensions/" + chain(kFolderWalkDepth) + "lib.kve64";
    put(user + "/" + deepest, "code");
    put(user + "/Deepest/package-info.json", R"({"name": "Deepest"})");
    packages_scan();
    ASSERT_TRUE(listed("Deepest"));
    EXPECT_TRUE(package_holdslibraries(::packages_getpackagepath("Deepest")));
    short ext = 0;
    ASSERT_EQ(path_getpath(::packages_getpackagepath("Deepest"), "extensions", &ext), 0);
    startupfolder_walk_package(ext);
    ASSERT_EQ(g_libraries.size(), 1u);
    EXPECT_NE(g_libraries[0].find("lib.kve64"), std::string::npos);

    const std::string deeper = "Deeper/extensions/" + chain(kFolderWalkDepth + 1) + "lib.kve64";
    put(user + "/" + deeper, "code");
    put(user + "/Deeper/package-info.json", R"({"name": "Deeper"})");
    clear_posts();
    packages_scan();
    EXPECT_FALSE(listed("Deeper"));
    EXPECT_TRUE(said(drain_posts(), "the package Deeper is left out"));

    for (const std::string &member : {deeper, "Deeper/patchers/" + chain(kFolderWalkDepth + 1)}) {
        paths.write(downloads, "deep.zip",
                    zip_of({{"Archived/package-info.json", R"({"name": "Archived"})"},
                            {"Archived/" + member.substr(member.find('/') + 1), member.back() == '/' ? "" : "x"}}));
        clear_posts();
        EXPECT_EQ(packages_installarchive("deep.zip", downloads, 0, 1), -1);
        const auto posts = drain_posts();
        std::string all;
        for (const Post &p : posts) all += p.text + "\n";
        // Refused whole, naming the archive and its depth (an archive unpacks
        // no deeper than 32 folders, below the walks' 65).
        EXPECT_TRUE(said(posts, "deep.zip cannot be installed")) << all;
        EXPECT_TRUE(all.find("folders deep") != std::string::npos || all.find("levels deep") != std::string::npos)
            << all;
        EXPECT_FALSE(fs::exists(user + "/Archived"));
    }
}

}  // namespace
}  // namespace kiv::test
