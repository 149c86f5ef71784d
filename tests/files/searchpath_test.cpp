// Tests of the search path and of finding files by name: the start-up lists
// from the application folder, the general search through the default path,
// suffix trials, collectives and the file cache, the named slots, the default
// path, and the program's start-up finding a plug-in library beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/filetypes_internal.h"
#include "files/search_fixture.h"
#include "data/attrargs.h"
#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/services.h"
#include "kiv/sysmem.h"
#include "kiv/eventcontext.h"
#include "kiv/kiv.h"
#include "os/os.h"
#include "support/atoms.h"
#include "support/support.h"

namespace kiv::test {
namespace {

constexpr uint32_t kJson = fourcc("JSON"), kText = fourcc("TEXT"), kKivb = fourcc("kivb");

struct Found {
    short result;
    std::string name;
    short path;
    uint32_t type;
};

Found find(const char *name, std::vector<uint32_t> types, long flags = 0) {
    char buf[PATH_NAME_MAX];
    std::strcpy(buf, name);
    short path = 0;
    uint32_t type = 0;
    short r = locatefile_search(buf, &path, &type, types.data(), short(types.size()), flags);
    return {r, buf, path, type};
}

TEST_F(SearchTest, TheSearchPathComesFromTheApplicationFolder) {
    for (const char *f : {"extensions", "foo", "help/sub", "help/unibrowser", "help/.git", "media/node_modules"})
        mkdir(std::string("app/resources/") + f);
    start(false);
    EXPECT_EQ(search_path(), (std::vector<std::string>{"app/resources", "app/resources/extensions", "app/resources/help",
                                                       "app/resources/help/sub", "app/resources/media", "app"}));
    EXPECT_EQ(name_of(path_getapppath()), app);
    EXPECT_EQ(name_of(path_getsupportpath()), app + "/resources");
    EXPECT_EQ(path_getdefault(), path_getapppath());
    EXPECT_STREQ(path_appbasename(), "kiv");
    // Names relative to the application folder.
    write("app/resources/help/x.txt", "x");
    write("outside.txt", "x");
    char out[PATH_NAME_MAX];
    EXPECT_EQ(path_nameconform((app + "/resources/help/x.txt").c_str(), out, 3, 2), 0);
    EXPECT_STREQ(out, "./resources/help/x.txt");
    EXPECT_NE(path_nameconform((root + "/outside.txt").c_str(), out, 3, 2), 0);
    EXPECT_STREQ(out, "");
    // Lists are reached by name; the walk from a listed root appends only what is new.
    EXPECT_EQ(gensym("__pathlist_search__")->thing, static_cast<void *>(pathlist_search()));
    short path = 0;
    EXPECT_EQ(path_getnext(*pathlist_search(), &path), 0);
    EXPECT_EQ(path, path_getsupportpath());
    path = path_getapppath();
    EXPECT_EQ(path_getnext(*pathlist_search(), &path), -1);
}

// The user's documents folder is made when the account has none; a name that
// cannot be a folder is reported in the system's own terms, with the name.
TEST_F(SearchTest, TheDocumentsFolderIsMadeWhenMissing) {
    // The two variables as they were come back at the end, however it ends.
    struct Restore {
        struct Entry {
            std::string name, value;
            bool set;
        };
        std::vector<Entry> entries;
        Restore() {
            for (const char *name : {"XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME"}) {
                const char *v = std::getenv(name);
                entries.push_back({name, v ? v : "", v != nullptr});
            }
        }
        ~Restore() {
            for (const Entry &e : entries)
                if (e.set)
                    setenv(e.name.c_str(), e.value.c_str(), 1);
                else
                    unsetenv(e.name.c_str());
        }
    } restore;
    unsetenv("XDG_DOCUMENTS_DIR");
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    start(false);
    clear_posts();
    const std::string docs = home + "/Documents";
    ASSERT_FALSE(std::filesystem::exists(docs));
    for (int ask = 0; ask < 2; ++ask) {
        const short id = path_userdocfolder();
        EXPECT_NE(id, 0);
        EXPECT_EQ(name_of(id), docs);
        EXPECT_TRUE(std::filesystem::is_directory(docs));
    }
    EXPECT_TRUE(drain_posts().empty());
    // Missing parents are made too.
    setenv("XDG_DOCUMENTS_DIR", (root + "/deep/er/Docs").c_str(), 1);
    EXPECT_EQ(name_of(path_userdocfolder()), root + "/deep/er/Docs");
    // A file in the way.
    write("afile", "x");
    setenv("XDG_DOCUMENTS_DIR", (root + "/afile/Docs").c_str(), 1);
    EXPECT_EQ(path_userdocfolder(), 0);
    const std::vector<Post> posts = drain_posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].text, "cannot use the documents folder " + root + "/afile/Docs: Not a directory");
}

TEST_F(SearchTest, WithoutAResourcesFolderTheApplicationFolderStandsIn) {
    mkdir("app/help");
    start(false);
    EXPECT_EQ(path_getsupportpath(), path_getapppath());
    EXPECT_EQ(search_path(), (std::vector<std::string>{"app", "app/help"}));
}

TEST_F(SearchTest, FindingByNameWithSuffixTrials) {
    write("app/sine.kivpat", "{}");
    write("app/sine.help.pat", "kiv v2;");
    start(false);  // the application folder is the default path
    Found f = find("sine", {kJson});
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.name, "sine.kivpat");
    EXPECT_EQ(f.path, path_getapppath());
    EXPECT_EQ(f.type, kJson);
    f = find("sine.help", {kKivb});
    EXPECT_EQ(f.result, 1);  // ".help" is a suffix of kivb: nothing is appended
    EXPECT_EQ(f.name, "sine.help");
    // An explicit name is taken as it is.
    f = find((app + "/sine.kivpat").c_str(), {});
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.name, "sine.kivpat");
}

short g_collective_asked = 0;
std::string g_collective_name;
short asking_collectives(const char *name, short, short *, uint32_t *, const uint32_t *, short, char *) {
    g_collective_asked++;
    g_collective_name = name;
    return -1;
}

TEST_F(SearchTest, AMissingPathIsAskedOfCollectivesOnly) {
    mkdir("lib");
    write("lib/missing.kivpat", "{}");
    start();
    setsearchpath("lib");
    auto saved = services().collectives.xpcoll_locatefile;
    services().collectives.xpcoll_locatefile = asking_collectives;
    g_collective_asked = 0;
    Found f = find("/patches/missing.kivpat", {kJson});
    services().collectives.xpcoll_locatefile = saved;
    EXPECT_EQ(f.result, 1);
    EXPECT_EQ(f.name, "/patches/missing.kivpat");
    EXPECT_EQ(g_collective_asked, 1);
    EXPECT_EQ(g_collective_name, "missing.kivpat");
    EXPECT_EQ(find("missing.kivpat", {kJson}).result, 0);  // the bare name is on the path
}

TEST_F(SearchTest, TheSearchPathIsListedAsItsFolderNamesOnePerLine) {
    start();
    sysmem_handle *h = path_listsearchpath();
    ASSERT_NE(h, nullptr);
    const std::string before(h->data);
    sysmem_freehandle(h);
    setsearchpath("one");
    h = path_listsearchpath();
    ASSERT_NE(h, nullptr);
    const std::string after(h->data, size_t(h->length));
    sysmem_freehandle(h);
    // The text is the lines alone, ending in the added folder's line.
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(after.substr(before.size()), root + "/one\n" + std::string(1, '\0'));
}

TEST_F(SearchTest, TheFileCacheFindsBareNames) {
    start();
    setsearchpath("A");
    setsearchpath("B");
    write("A/foo.kivpat", "{}");
    write("B/foo.kivpat", "{}");
    write("A/bar.txt", "x");
    write("B/bar.kivpat", "{}");
    write("B/Baz.KIVPAT", "{}");
    write("B/gone.kivpat", "{}");
    // The cache scans a folder when it joins; these files came later, so rescan.
    for (const char *f : {"A", "B"}) searchpath_folderchanged(nullptr, folder_id(f));
    short a = folder_id("A"), b = folder_id("B");
    clear_posts();

    Found f = find("foo", {kJson});
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.path, a);
    EXPECT_EQ(f.name, "foo.kivpat");
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "you have multiple files in your search path with the name foo.kivpat"));
    EXPECT_TRUE(has_post(posts, "  using this file: " + root + "/A/foo.kivpat"));
    EXPECT_TRUE(has_post(posts, "here are the other files with this name:"));
    EXPECT_TRUE(has_post(posts, "  " + root + "/B/foo.kivpat"));
    EXPECT_EQ(posts.size(), 4u);
    EXPECT_EQ(find("foo", {kJson}).path, a);
    EXPECT_TRUE(drain_posts().empty()) << "warned once";

    struct Case {
        const char *name;
        std::vector<uint32_t> types;
        short result;
        const char *found;
        short path;
    } cases[] = {
        {"bar", {kJson, kText}, 0, "bar.kivpat", b},  // the earlier wanted type wins over the earlier folder
        {"bar", {kText, kJson}, 0, "bar.txt", a},
        {"baz.kivpat", {kJson}, 0, "Baz.KIVPAT", b},  // the name as stored on disk
        {"baz", {kJson}, 0, "Baz.KIVPAT", b},
    };
    for (const Case &c : cases) {
        Found got = find(c.name, c.types);
        EXPECT_EQ(got.result, c.result) << c.name;
        EXPECT_EQ(got.name, c.found) << c.name;
        EXPECT_EQ(got.path, c.path) << c.name;
    }
    // B's second foo.kivpat stays behind A's after B is rescanned.
    searchpath_folderchanged(nullptr, b);
    EXPECT_EQ(find("foo.kivpat", {kJson}).path, a);
    // A file of a cached folder is not added by itself.
    atom one;
    atom_setsym(&one, gensym((root + "/A/bar.txt").c_str()));
    atomarray *files = atomarray_new(1, &one);
    EXPECT_EQ(path_addfiles(files), 0);
    object_free(files);
    EXPECT_EQ(find("gone.kivpat", {kJson}).result, 0);
    std::filesystem::remove(root + "/B/gone.kivpat");
    EXPECT_EQ(find("gone.kivpat", {kJson}).result, 1);
    EXPECT_EQ(find("gone", {kJson}).result, 1);
}

TEST_F(SearchTest, OlderSearches) {
    start();
    setsearchpath("one");
    setsearchpath("two");
    write("one/late.kivpat", "{}");  // after the scan: the cache does not hold it
    write("one/p.pat", "kiv v2;");
    char name[PATH_NAME_MAX] = "late.kivpat";
    short path = 0;
    uint32_t type = 0;
    EXPECT_EQ(locatefilelist(name, &path, &type, &kJson, 1), 0);
    EXPECT_EQ(path, folder_id("one"));
    std::strcpy(name, "p.pat");
    short patcher = 7;
    EXPECT_EQ(locatefile(name, &path, &patcher), 0);
    EXPECT_EQ(patcher, 0);  // a text patcher
    EXPECT_EQ(locatefiletype(name, &path, 0, fourcc("CRTR")), 1);  // nothing on disk has a creator
    EXPECT_EQ(locatefiletype(name, &path, kText, 0), 0);
    symbol *abs = nullptr;
    EXPECT_EQ(path_absolutepath(&abs, gensym("two"), nullptr, 0), 0);
    EXPECT_EQ(std::string(abs->name), root + "/two");
    // A file that moved to another search folder now resolves there.
    searchpath_folderchanged(nullptr, folder_id("one"));
    EXPECT_EQ(updatepath_pathhaschanged("late.kivpat", folder_id("one")), 0);
    std::filesystem::rename(root + "/one/late.kivpat", root + "/two/late.kivpat");
    searchpath_folderchanged(nullptr, folder_id("one"));
    searchpath_folderchanged(nullptr, folder_id("two"));
    EXPECT_EQ(updatepath_pathhaschanged("late.kivpat", folder_id("one")), folder_id("two"));
}

TEST_F(SearchTest, FoldersNamedWithADotOrNodeModulesAreNeverCached) {
    start();
    setsearchpath(".hidden");
    setsearchpath("node_modules");
    write(".hidden/a.kivpat", "{}");
    write("node_modules/b.kivpat", "{}");
    for (const char *f : {".hidden", "node_modules"}) searchpath_folderchanged(nullptr, folder_id(f));
    EXPECT_EQ(find("a", {kJson}).result, 1);
    EXPECT_EQ(find("b", {kJson}).result, 1);
}

TEST_F(SearchTest, SlotsAndSearchesByFolderName) {
    start(false);
    setsearchpath("five", 5);
    EXPECT_EQ(searchpath_slotcount(), 16);
    symbol *s = nullptr;
    EXPECT_EQ(path_getprefstring(1, 5, &s), 0);
    EXPECT_EQ(std::string(s->name), root + "/five");
    setsearchpath("forty", 40);
    EXPECT_EQ(searchpath_slotcount(), 40);
    setsearchpath("first");  // no number: the first free slot
    EXPECT_EQ(path_getprefstring(1, 1, &s), 0);
    EXPECT_EQ(std::string(s->name), root + "/first");
    EXPECT_EQ(path_getprefstring(1, 2, &s), 0);
    EXPECT_STREQ(s->name, "<none>");
    EXPECT_EQ(path_getprefstring(0, 0, &s), 0);
    EXPECT_STREQ(s->name, "kiv-startup");
    // A full table grows by ten for a slot without a number.
    for (long i = 1; i <= 40; ++i) path_setprefstring(1, i, gensym((root + "/first").c_str()), 1, nullptr);
    EXPECT_EQ(searchpath_slotalloc(-1), 41);
    EXPECT_EQ(searchpath_slotcount(), 50);

    short path = 0;
    EXPECT_EQ(nameinpath("forty", &path), 0);
    EXPECT_EQ(path, folder_id("forty"));
    EXPECT_EQ(nameinpath("Forty", &path), short(0xffff));  // case matters
    write("five/file", "x");
    EXPECT_EQ(nameinpath("file", &path), short(0xffff));  // folders only
    EXPECT_EQ(path_isinside(folder_id("five"), folder_id("five")), 1);
    EXPECT_EQ(path_isinside(folder_id("five/sub"), folder_id("five")), 1);
    EXPECT_EQ(path_isinside(folder_id("five"), folder_id("forty")), 0);
}

TEST_F(SearchTest, TheDefaultPathStaysDuringAClassStartUp) {
    start(false);
    short other = folder_id("other");
    eventcontext_begin(eventkind_startup, eventvariant_none, 0, nullptr);
    path_setdefault(other, 0);
    eventcontext_end();
    EXPECT_EQ(path_getdefault(), path_getapppath());
    path_setdefault(other, 0);
    EXPECT_EQ(path_getdefault(), other);
}

TEST_F(SearchTest, RemovingARootRemovesItsTree) {
    start(false);
    mkdir("tree/a/b");
    setsearchpath("tree");
    EXPECT_EQ(search_path().size(), 4u);  // app, tree, tree/a, tree/a/b
    path_removepath(folder_id("tree/a"));
    EXPECT_EQ(search_path().size(), 4u);  // a subfolder is no root
    path_removepath(folder_id("tree"));
    EXPECT_EQ(search_path(), (std::vector<std::string>{"app"}));
}

// ---- the program's start-up ---------------------------------------------------------------------

std::string g_loaded;
long test_loader(const char *path) {
    g_loaded = path;
    void *h = os::dl_open(path);
    if (!h) return -1;
    auto entry = reinterpret_cast<void (*)(void *)>(os::dl_sym(h, "ext_main"));
    if (!entry) return -1;
    entry(h);
    return 0;
}

TEST_F(SearchTest, TheProgramFindsALibraryBesideIt) {
    if (class_findbyname(gensym("box"), gensym("thing"))) GTEST_SKIP() << "the library is loaded already";
    mkdir("app/resources/extensions");
    std::filesystem::copy_file(std::string(KIV_TEST_PLUGIN_DIR) + "/thing.so",
                               app + "/resources/extensions/thing.kve64");
    start();
    auto saved = services().app.loader_loadexternal;
    services().app.loader_loadexternal = test_loader;
    void *x = object_new_typed(gensym("box"), gensym("thing"), 0, nullptr);
    services().app.loader_loadexternal = saved;
    EXPECT_EQ(g_loaded, app + "/resources/extensions/thing.kve64");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("thing"));
    object_free(x);
    // A name with a folder never names a library.
    g_loaded.clear();
    services().app.loader_loadexternal = test_loader;
    EXPECT_EQ(object_new_typed(gensym("box"), gensym("extensions/thing2"), 0, nullptr), nullptr);
    services().app.loader_loadexternal = saved;
    EXPECT_EQ(g_loaded, "");
}

struct DefaultsBox {
    object_header header;
    int64_t size;
};

TEST_F(SearchTest, AMissingDefaultsFileIsFoundOnceItsFolderJoins) {
    static class_record *c = [] {
        class_record *k = class_new("searchpath_box", nullptr, nullptr, long(sizeof(DefaultsBox)), nullptr, 0);
        class_addattr(k, attr_offset_new("size", gensym("atom_long"), 0, nullptr, nullptr,
                                         long(offsetof(DefaultsBox, size))));
        class_register(gensym("nobox"), k);
        return k;
    }();
    start();
    attr_defaults_reset();
    auto *x = static_cast<DefaultsBox *>(object_alloc(c));
    object_attr_setlong(x, gensym("size"), 4);
    EXPECT_EQ(object_attr_getdirty(x, gensym("size")), 1);  // no defaults file anywhere
    mkdir("defaults");
    write("defaults/transform-defaults.json", R"({"searchpath_box": {"size": [4]}})");
    EXPECT_EQ(object_attr_getdirty(x, gensym("size")), 1);
    setsearchpath("defaults");
    EXPECT_EQ(object_attr_getdirty(x, gensym("size")), 0);
    object_free(x);
    attr_defaults_reset();
}

}  // namespace
}  // namespace kiv::test
