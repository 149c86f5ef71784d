// Tests of projects: where a project may live, opening a project file, the
// project file written and read back, items sorted into categories, the
// cache of the project's folders, finding files in the project of the
// current context, names relative to a folder, zipped projects and device
// projects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "collsupport.h"
#include "files/search_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "os/zip/kivzlib.h"
#include "projects/project.h"
#include "support/maindouble.h"
#include "support/watchwait.h"
#include "kiv/hashtab.h"
#include "boxes/undo.h"
#include "kiv/jpatcher.h"
#include "os/fs.h"
#include "os/os.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

// A folder that is already there is answered as it is and not treated as an error. The tests rely
// on this: they call mkdirs a second time with the same name just to get the path id again.
short mkdir_in(short parent, const std::string &name) {
    short out = 0;
    if (path_getpath(parent, name.c_str(), &out) == 0 && out) return out;
    EXPECT_EQ(path_createfolder(parent, name.c_str(), &out), 0) << name;
    return out;
}

// Makes "a/b/c" below a folder and answers the innermost folder's path id.
short mkdirs(short parent, const std::string &rel) {
    // For "lib/src" the first pass cuts at 3 and makes "lib", then start becomes 4. No further
    // slash is found, so end becomes 7, "src" is made inside "lib", and start at 8 ends the loop.
    // An empty name answers the parent itself.
    size_t start = 0;
    short at = parent;
    while (start < rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        at = mkdir_in(at, rel.substr(start, end - start));
        start = end + 1;
    }
    return at;
}

// Only the names of the keys are joined, with commas and without their values, so one string
// comparison checks both which keys are there and their order.
std::string json_of(dictionary *d) {
    // Key order as written.
    std::string out;
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    for (long i = 0; i < n; ++i) out += std::string(i ? "," : "") + keys[i]->name;
    dictionary_freekeys(d, n, keys);
    return out;
}

// A null dictionary or a failed key lookup gives an empty list, so a comparison with the expected
// keys fails in the normal way instead of crashing the test.
std::vector<std::string> keys_of(dictionary *d) {
    std::vector<std::string> out;
    long n = 0;
    symbol **keys = nullptr;
    if (!d || dictionary_getkeys_ordered(d, &n, &keys) != 0) return out;
    for (long i = 0; i < n; ++i) out.push_back(keys[i]->name);
    dictionary_freekeys(d, n, keys);
    return out;
}

// Matches a part of a post, for messages that go on with a path which differs from run to run;
// has_post is used where the whole text is known.
bool any_post_contains(const std::vector<Post> &posts, const std::string &text) {
    for (const Post &p : posts)
        if (p.text.find(text) != std::string::npos) return true;
    return false;
}

class ProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        coll_start();
        project_init();
        // Posts made during start-up are thrown away, so a test sees just the ones its own steps
        // cause.
        clear_posts();
    }
    void TearDown() override {
        // Projects are freed newest first. The temporary folders are a member of the fixture and
        // are removed after this, so the files still exist while the projects go.
        for (auto it = made.rbegin(); it != made.rend(); ++it) object_free(*it);
        made.clear();
        clear_posts();
    }
    // Hands the project to TearDown for freeing and returns it unchanged, so that it can wrap the
    // call that makes it. A refused project is null and is not listed. A project may be kept only
    // once, and not at all if something else frees it, or it would be freed twice.
    project *keep(project *p) {
        if (p) made.push_back(p);
        return p;
    }
    // A project folder with a project file of the given text.
    short project_folder(short parent, const std::string &folder, const std::string &file, const std::string &text) {
        short f = mkdirs(parent, folder);
        paths.write(f, file, text);
        return f;
    }
    TempFolder paths;
    std::vector<project *> made;
};

// ---- where a project may live ----

TEST_F(ProjectTest, ProjectsAreRefusedInTheHomeFolderAtARootAndInAFolderNamedDesktop) {
    short homeid = path_profilefolder(), rootid = 0;
    ASSERT_NE(homeid, 0);
    char leaf[PATH_NAME_MAX];
    ASSERT_EQ(path_frompathname("/", &rootid, leaf), 0);
    short root = paths.default_path();
    // The name is matched whole and with its case: "Desktop" is refused, while "desktop" and
    // "Desktop Projects" are accepted. The folders sit below "u" and "v" so that the two spellings
    // do not meet on a file system that ignores case.
    struct Case {
        const char *what;
        short folder;
        bool refused;
    } cases[] = {
        {"home", homeid, true},
        {"root", rootid, true},
        {"Desktop", mkdirs(root, "u/Desktop"), true},
        {"desktop", mkdirs(root, "v/desktop"), false},
        {"Desktop Projects", mkdirs(root, "Desktop Projects"), false},
    };
    for (const Case &c : cases) {
        clear_posts();
        project *p = keep(project_new(S("Song"), c.folder, 1));
        auto posts = drain_posts();
        EXPECT_EQ(p == nullptr, c.refused) << c.what;
        // The first message is matched in part because the location follows the bracket. Both
        // messages must appear for a refusal, and an accepted folder must not produce the pair.
        bool told = any_post_contains(posts, "The project 'Song' appears to have been moved to an inappropriate location (") &&
                    has_post(posts, "Please put the Song.kivproj file back in its original enclosing folder and try again.");
        EXPECT_EQ(told, c.refused) << c.what;
    }
}

TEST_F(ProjectTest, AProjectWithoutANameIsRefused) {
    EXPECT_EQ(keep(project_new(S(""), kProjNoFolder, 1)), nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "a project without a name is like a day without sunshine. fatal."));
}

TEST_F(ProjectTest, AProjectFileOpensOnlyInAFolderItsNameBeginsWith) {
    short root = paths.default_path();
    // The folder's name has to be the beginning of the file's name, ignoring case. "song" begins
    // "Song.kivproj" and "Song" begins "SongB.kivproj", so both open; "Song Final" is not the
    // start of "Song.kivproj", so that one is refused.
    struct Case {
        const char *folder, *file;
        bool opens;
    } cases[] = {
        {"Song Final", "Song.kivproj", false},
        {"song", "Song.kivproj", true},
        {"Song", "SongB.kivproj", true},
    };
    for (const Case &c : cases) {
        clear_posts();
        short f = project_folder(root, c.folder, c.file, "{ \"name\" : \"x\", \"version\" : 1 }");
        project *p = keep(project_openfile(c.file, f));
        auto posts = drain_posts();
        EXPECT_EQ(p != nullptr, c.opens) << c.folder << "/" << c.file;
        std::string first = std::string("project '") + c.file +
                            "' is probably not in its project folder (which should have the same name)";
        std::string second = std::string("to avoid unwanted side effects, project '") + c.file + "' will not be loaded.";
        EXPECT_EQ(has_post(posts, first) && has_post(posts, second), !c.opens) << c.folder;
    }
}

TEST_F(ProjectTest, OpeningAnOpenProjectAgainGivesTheSameProject) {
    short f = project_folder(paths.default_path(), "Twice", "Twice.kivproj", "{}");
    project *a = keep(project_openfile("Twice.kivproj", f));
    ASSERT_NE(a, nullptr);
    // The second result is not passed to keep, because it is the same pointer and would then be
    // freed twice. The open list still holding one project shows that no duplicate was registered.
    EXPECT_EQ(project_openfile("Twice.kivproj", f), a);
    EXPECT_EQ(linklist_getsize(project_openlist()), 1);
}

// ---- the project file ----

TEST_F(ProjectTest, SerializeWritesTheKeysInOrderAndOnlyExplicitItemsWithTheirMarks) {
    short f = project_folder(paths.default_path(), "Keys", "Keys.kivproj", "{}");
    short patchers = mkdirs(f, "patchers");
    paths.write(patchers, "main.kivpat", "{}");
    paths.write(patchers, "helper.kivpat", "{}");
    project *p = keep(project_new(S("Keys"), f, 1));
    ASSERT_NE(p, nullptr);
    projectentry *main = project_createitem(p, "main.kivpat", nullptr, 1, 1, 0);
    projectentry *helper = project_createitem(p, "helper.kivpat", nullptr, 0, 0, 0);
    ASSERT_TRUE(main && helper);
    ASSERT_EQ(project_storeitem(p, main), 0);
    ASSERT_EQ(project_storeitem(p, helper), 0);
    // The mark is cleared by hand after storing. The helper is still an item of the project, so
    // its absence from the written contents can only come from this mark.
    helper->explicit_ = 0;  // only a dependency
    dictionary *d = project_serialize(p);
    EXPECT_EQ(json_of(d),
              "name,version,creationdate,modificationdate,viewrect,autoorganize,hideprojectwindow,showdependencies,"
              "autolocalize,contents,layout,searchpath,detailsvisible,akvdtype,readonly,devpathtype,devpath,sortmode,"
              "viewmode");
    // These three pointers lead into d and are not owned by the test. They end with it, which is
    // why they are looked up again after the second serialization.
    void *contents = nullptr, *pat = nullptr, *item = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S("contents"), &contents), 0);
    ASSERT_EQ(dictionary_getdictionary(static_cast<dictionary *>(contents), S("patchers"), &pat), 0);
    EXPECT_EQ(keys_of(static_cast<dictionary *>(pat)), std::vector<std::string>{"main.kivpat"});
    ASSERT_EQ(dictionary_getdictionary(static_cast<dictionary *>(pat), S("main.kivpat"), &item), 0);
    EXPECT_EQ(keys_of(static_cast<dictionary *>(item)), (std::vector<std::string>{"kind", "local", "toplevel"}));
    int64_t akvd = 0;
    dictionary_getlong(d, S("akvdtype"), &akvd);
    EXPECT_EQ(akvd, 1633771873);
    object_free(d);
    // Neither mark set: only the kind is written.
    main->local = main->toplevel = 0;
    d = project_serialize(p);
    dictionary_getdictionary(d, S("contents"), &contents);
    dictionary_getdictionary(static_cast<dictionary *>(contents), S("patchers"), &pat);
    dictionary_getdictionary(static_cast<dictionary *>(pat), S("main.kivpat"), &item);
    EXPECT_EQ(keys_of(static_cast<dictionary *>(item)), std::vector<std::string>{"kind"});
    object_free(d);
}

TEST_F(ProjectTest, SearchPathSlotsAreRenumberedAndAMissingFolderKeepsWhatTheFileSaid) {
    short root = paths.default_path();
    short lib = mkdirs(root, "sharedlib");
    std::string libname = paths.folder(lib);
    // The file uses slots "3" and "7" to show that the numbers are not kept: they come back as "0"
    // and "1" in the same order. The first slot names a real folder and has no relative path; the
    // second names a folder that does not exist.
    std::string text = "{ \"name\" : \"Slots\", \"searchpath\" : { \"3\" : { \"bootpath\" : \"" + libname +
                       "\", \"label\" : \"lib\", \"recursive\" : 1, \"enabled\" : 1, \"includeincollective\" : 0 }, "
                       "\"7\" : { \"bootpath\" : \"/nowhere/at/all\", \"projectrelativepath\" : \"../gone\", "
                       "\"label\" : \"gone\", \"recursive\" : 0, \"enabled\" : 1, \"includeincollective\" : 1 } } }";
    short f = project_folder(root, "Slots", "Slots.kivproj", text);
    project *p = keep(project_new(S("Slots"), f, 1));
    ASSERT_NE(p, nullptr);
    dictionary *d = project_serialize(p);
    void *sp = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S("searchpath"), &sp), 0);
    auto *slots = static_cast<dictionary *>(sp);
    ASSERT_EQ(keys_of(slots), (std::vector<std::string>{"0", "1"}));
    void *first = nullptr, *second = nullptr;
    dictionary_getdictionary(slots, S("0"), &first);
    dictionary_getdictionary(slots, S("1"), &second);
    const char *s = nullptr;
    dictionary_getstring(static_cast<dictionary *>(first), S("label"), &s);
    EXPECT_STREQ(s, "lib");
    const char *rel = nullptr;
    ASSERT_EQ(dictionary_getstring(static_cast<dictionary *>(first), S("projectrelativepath"), &rel), 0);
    // This value was not in the file. It is worked out on writing: the project lies in "Slots" and
    // the library in "sharedlib" beside it, so the way there is one folder up and down again.
    EXPECT_STREQ(rel, "../sharedlib");
    dictionary_getstring(static_cast<dictionary *>(second), S("bootpath"), &s);
    // With no folder to work from, writing must fall back on the text that was read. Otherwise
    // saving a project while a disk is absent would lose the entry.
    EXPECT_STREQ(s, "/nowhere/at/all");
    dictionary_getstring(static_cast<dictionary *>(second), S("projectrelativepath"), &s);
    EXPECT_STREQ(s, "../gone");
    int64_t incoll = 0;
    dictionary_getlong(static_cast<dictionary *>(second), S("includeincollective"), &incoll);
    EXPECT_EQ(incoll, 1);
    object_free(d);
}

TEST_F(ProjectTest, ReadingWarnsOfANewerVersionAndOfARenameAndKeepsTheProjectsName) {
    short f = project_folder(paths.default_path(), "Song", "Song.kivproj",
                             "{ \"name\" : \"Old Song\", \"version\" : 2 }");
    project *p = keep(project_new(S("Song"), f, 1));
    ASSERT_NE(p, nullptr);
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "project Old Song created with a newer version of Kiv"));
    EXPECT_TRUE(has_post(posts, "project 'Old Song' has been renamed to 'Song'"));
    // The name given to project_new wins over the one in the file. The old name appears just in
    // the messages, where it tells the user which project is meant.
    EXPECT_EQ(object_attr_getsym(p, S("name")), S("Song"));
    EXPECT_EQ(object_attr_getlong(p, S("readonly")), 1);  // no "readonly" key
    EXPECT_EQ(p->akvdtype, kAkvdDefault);
}

TEST_F(ProjectTest, ItemNamesThatReachIntoOtherFoldersAreLeftOut) {
    short root = paths.default_path();
    // The file outside the project really exists, so the item below is left out because of its
    // name and not because nothing was found there.
    paths.write(root, "secret.txt", "x");
    short f = project_folder(root, "Escape", "Escape.kivproj",
                             "{ \"contents\" : { \"data\" : { \"../secret.txt\" : { \"kind\" : \"textfile\" }, "
                             "\"/etc/passwd\" : { \"kind\" : \"textfile\" }, \"ok.txt\" : { \"kind\" : \"textfile\" } } } }");
    project *p = keep(project_new(S("Escape"), f, 1));
    ASSERT_NE(p, nullptr);
    projectentry *e = nullptr;
    EXPECT_NE(project_finditem(p, "../secret.txt", &e), 0);
    EXPECT_NE(project_finditem(p, "/etc/passwd", &e), 0);
    EXPECT_EQ(project_finditem(p, "ok.txt", &e), 0);
    ASSERT_NE(e, nullptr);
    // ok.txt was never written to disk, yet it is kept as an item and marked missing. A file that
    // is absent is therefore no reason to drop an entry, unlike a name that leads out of the
    // folder.
    EXPECT_EQ(e->missing, 1);
}

TEST_F(ProjectTest, CategoryKeysAreMatchedIgnoringCaseAndUnknownOnesWarnButTheirItemsLandByKind) {
    short f = project_folder(paths.default_path(), "Cats", "Cats.kivproj",
                             "{ \"contents\" : { \"Patchers\" : { \"a.kivpat\" : { \"kind\" : \"patcher\" } }, "
                             "\"widgets\" : { \"b.json\" : { \"kind\" : \"json\" } } } }");
    project *p = keep(project_new(S("Cats"), f, 1));
    ASSERT_NE(p, nullptr);
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "invalid category widgets in project Cats"));
    EXPECT_FALSE(any_post_contains(posts, "invalid category Patchers"));
    EXPECT_NE(project_getitem(p, project_categorybyname("patchers"), S("a.kivpat"), false), nullptr);
    // "widgets" is no category, so the item's own kind decides: "json" puts b.json into "data".
    // The warning does not cost the user the item.
    EXPECT_NE(project_getitem(p, project_categorybyname("data"), S("b.json"), false), nullptr);
}

// ---- items and the folder cache ----

TEST_F(ProjectTest, ItemsSortIntoTheCategoryOfTheirKind) {
    // Organizing is off so that the files stay in the root while they are added.
    short f = project_folder(paths.default_path(), "Kinds", "Kinds.kivproj", "{ \"autoorganize\" : 0 }");
    mkdirs(f, "afolder");
    for (const char *n : {"data.json", "loop.wav", "x.unknown"}) paths.write(f, n, "x");
    project *p = keep(project_new(S("Kinds"), f, 1));
    ASSERT_NE(p, nullptr);
    struct Case {
        const char *name, *category;
    } cases[] = {{"data.json", "data"}, {"loop.wav", "media"}, {"x.unknown", "other"}, {"afolder", "other"}};
    for (const Case &c : cases) {
        projectentry *e = project_createitemfromfile(p, c.name, f, 1, 0, 0);
        ASSERT_NE(e, nullptr) << c.name;
        ASSERT_EQ(project_storeitem(p, e), 0) << c.name;
        // The same pointer is expected back, so storing puts the entry itself into the category
        // and not a copy. The other tests depend on this when they change an entry's fields after
        // storing it.
        EXPECT_EQ(project_getitem(p, project_categorybyname(c.category), S(c.name), false), e) << c.name;
    }
}

TEST_F(ProjectTest, AnItemOnACollectiveVolumeIsRefusedExceptByADeviceProject) {
    short f = project_folder(paths.default_path(), "Vol", "Vol.kivproj", "{}");
    project *p = keep(project_new(S("Vol"), f, 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(project_createitemfromfile(p, "inside.wav", 12, 1, 0, 0), nullptr);
}

TEST_F(ProjectTest, TheFolderCacheSkipsHiddenVersionControlAndStoppedFolders) {
    short f = project_folder(paths.default_path(), "Tree", "Tree.kivproj", "{}");
    for (const char *rel : {"patchers", ".git", "CVS", "lib", "lib/node_modules", "lib/src"}) mkdirs(f, rel);
    paths.write(mkdirs(f, "patchers"), "x.kivpat", "{}");
    paths.write(mkdirs(f, ".git"), "y.kivpat", "{}");
    paths.write(mkdirs(f, "CVS"), "z.kivpat", "{}");
    paths.write(mkdirs(f, "lib"), "v.kivpat", "{}");
    paths.write(mkdirs(f, "lib/src"), "w.kivpat", "{}");
    project *p = keep(project_new(S("Tree"), f, 1));
    ASSERT_NE(p, nullptr);
    // v.kivpat and w.kivpat show the stop rule. "lib" contains "node_modules", so the files
    // directly in "lib" are cached but the search goes no deeper, and "lib/src" is left out
    // although nothing is wrong with its own name.
    struct Case {
        const char *name;
        bool cached;
    } cases[] = {{"x.kivpat", true}, {"v.kivpat", true}, {"y.kivpat", false}, {"z.kivpat", false}, {"w.kivpat", false}};
    for (const Case &c : cases) {
        short at = 0;
        EXPECT_EQ(project_locateincache(p, c.name, &at) == 0, c.cached) << c.name;
    }
}

// ---- finding files ----

TEST_F(ProjectTest, ANameWithTheOldPatcherSuffixFindsTheNewOneInTheProject) {
    short f = project_folder(paths.default_path(), "Sfx", "Sfx.kivproj", "{}");
    short patchers = mkdirs(f, "patchers");
    paths.write(patchers, "x.kivpat", "{}");
    paths.write(patchers, "x.pat", "{}");
    project *p = keep(project_new(S("Sfx"), f, 1));
    ASSERT_NE(p, nullptr);
    // The name is read and written through the same buffer. Both files exist in the folder, so the
    // change to "x.kivpat" shows that the new suffix is preferred and not just used when the old
    // file is absent.
    char name[PATH_NAME_MAX] = "x.pat";
    short at = 0;
    uint32_t type = 0;
    static const uint32_t kTypes[] = {0x6b697662 /* kivb */, 0x54455854 /* TEXT */, 0x4a534f4e /* JSON */};
    // Goes in as the caller's preference for the project and comes out telling whether the file
    // was found in the project.
    long local = 1;
    ASSERT_EQ(project_locatefile(p, name, &at, &type, kTypes, 3, &local, 0), 0);
    EXPECT_STREQ(name, "x.kivpat");
    EXPECT_EQ(at, patchers);
    EXPECT_EQ(local, 1);
}

TEST_F(ProjectTest, TheCallersPreferenceDecidesBetweenAGlobalFileAndTheProjects) {
    TempFolder projects;  // outside the search path made below
    short f = mkdirs(projects.default_path(), "Pref");
    projects.write(f, "Pref.kivproj", "{}");
    projects.write(mkdirs(f, "data"), "shared.txt", "project");
    TempFolder global;
    global.write(global.default_path(), "shared.txt", "global");
    // On the search path (slot 9, emptied again at the end).
    auto setslot = [](const std::string &folder) {
        atom a[2];
        atom_setlong(&a[0], 9);
        atom_setsym(&a[1], gensym(folder.empty() ? "<none>" : folder.c_str()));
        path_message_setsearchpath(2, a, false);
        if (!pathcache_searchpath()) pathcache_build();
    };
    setslot(global.folder(global.default_path()));
    // Empties the slot even when an ASSERT leaves the test early. It is declared after the global
    // folder and so is destroyed before it, which takes the slot off the search path while its
    // folder still exists.
    struct Unlist {
        std::function<void(const std::string &)> f;
        ~Unlist() { f(""); }
    } unlist{setslot};
    project *p = keep(project_new(S("Pref"), f, 1));
    ASSERT_NE(p, nullptr);
    struct Case {
        long local;
        bool project_one;
    } cases[] = {{0, false}, {1, true}};
    // Both files are called shared.txt, so just the preference differs: 0 gives the one on the
    // search path and 1 the one in the project's data folder. The variable is set anew in each
    // pass because the call overwrites it.
    for (const Case &c : cases) {
        char name[PATH_NAME_MAX] = "shared.txt";
        short at = 0;
        uint32_t type = 0;
        long local = c.local;
        ASSERT_EQ(project_locatefile(p, name, &at, &type, nullptr, 0, &local, 0), 0);
        EXPECT_EQ(at == mkdirs(f, "data"), c.project_one) << c.local;
        EXPECT_EQ(local, c.project_one ? 1 : 0);
    }
    // A qualified name the general search cannot find is looked for by its leaf; on failure it comes back unchanged.
    char name[PATH_NAME_MAX] = "sub/shared.txt";
    short at = 0;
    // The type, the list of wanted types and the preference may all be null when the caller has no
    // use for them.
    ASSERT_EQ(project_locatefile(p, name, &at, nullptr, nullptr, 0, nullptr, 0), 0);
    EXPECT_STREQ(name, "shared.txt");
    std::strcpy(name, "sub/none.txt");
    EXPECT_NE(project_locatefile(p, name, &at, nullptr, nullptr, 0, nullptr, 0), 0);
    EXPECT_STREQ(name, "sub/none.txt");
}

TEST_F(ProjectTest, RelativeNamesAgainstAFolder) {
    short root = paths.default_path();
    short proj = mkdirs(root, "proj");
    short media = mkdirs(root, "proj/media");
    mkdirs(root, "proj/patchers");
    mkdirs(root, "projB");
    paths.write(mkdirs(root, "proj/patchers"), "a.kivpat", "{}");
    paths.write(media, "x.wav", "x");
    paths.write(mkdirs(root, "projB"), "y", "x");
    // The four cases are a file in a sibling folder, a file below the folder, a file in a folder
    // whose name merely starts the same, and the folder itself. "projB" begins with "proj", so a
    // comparison by characters instead of whole folder names would take it for something inside
    // the project.
    struct Case {
        short folder;
        std::string name, expected;
    } cases[] = {
        {media, paths.file(mkdirs(root, "proj/patchers"), "a.kivpat"), "../patchers/a.kivpat"},
        {proj, paths.file(media, "x.wav"), "./media/x.wav"},
        {proj, paths.file(mkdirs(root, "projB"), "y"), "../projB/y"},
        {proj, paths.folder(proj), "."},
    };
    for (const Case &c : cases) {
        char out[PATH_NAME_MAX];
        EXPECT_EQ(path_torelativename(c.folder, c.name.c_str(), out), 0) << c.name;
        EXPECT_EQ(std::string(out), c.expected) << c.name;
    }
    // And back.
    char leaf[PATH_NAME_MAX];
    short at = 0;
    // A relative name may stand for a folder as well as a file; the folder's path id then comes
    // back in at. "." answers the folder the name is relative to.
    ASSERT_EQ(path_fromrelativename(media, "../patchers", leaf, &at, 0), 0);
    EXPECT_EQ(at, mkdirs(root, "proj/patchers"));
    ASSERT_EQ(path_fromrelativename(media, ".", leaf, &at, 0), 0);
    EXPECT_EQ(at, media);
    // As a 16-bit value 0xffff is -1, which is the result expected for a name that leads nowhere.
    EXPECT_EQ(path_fromrelativename(media, "../nothere", leaf, &at, 0), short(0xffff));
    EXPECT_EQ(path_fromrelativename(media, "./a/../../..", leaf, &at, 0), short(0xffff));
    EXPECT_TRUE(path_isrelativename("./x"));
    EXPECT_TRUE(path_isrelativename("lib/x"));
    EXPECT_FALSE(path_isrelativename("/abs"));
    // A drive letter makes a name absolute whatever platform the test runs on, and an empty name
    // is not relative either. "lib/x" shows that the leading "./" is not required.
    EXPECT_FALSE(path_isrelativename("C:/abs"));
    EXPECT_FALSE(path_isrelativename(""));
}

TEST_F(ProjectTest, TheContextsProjectIsFoundPastAFreedObject) {
    short f = project_folder(paths.default_path(), "Ctx", "Ctx.kivproj", "{}");
    project *p = keep(project_new(S("Ctx"), f, 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(project_fromcontext(), nullptr);
    // Two contexts are nested: the outer one names the project and the inner one a patcher that is
    // freed while its context is still open. The search starts at the inner one and has to step
    // over it to reach the project.
    eventcontext_begin(eventkind_unknown, eventvariant_none, 0, p);
    void *gone = object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr);
    ASSERT_NE(gone, nullptr);
    eventcontext_begin(eventkind_ui, eventvariant_none, 0, gone);
    object_free(gone);  // the inner context now names freed memory
    EXPECT_EQ(project_fromcontext(), p);
    // One end for each begin, inner first. A context left open would still name the project after
    // TearDown has freed it.
    eventcontext_end();
    eventcontext_end();
}

// ---- zipped projects ----

TEST_F(ProjectTest, AZippedProjectUnpacksIntoTheDefaultFolderAndNeverReplacesOne) {
    TempFolder home;
    short projects = mkdirs(home.default_path(), "Projects");
    // The default folder is shared by the whole program, so it is reset both before and after the
    // test to keep it from reaching other tests.
    project_resetdefaults_for_tests();
    char name[PATH_NAME_MAX];
    std::snprintf(name, sizeof name, "%s", home.folder(projects).c_str());
    project_setdefaultfolder(name, false);
    // The call is given a writable buffer, so the name is checked afterwards to show that an
    // acceptable folder is taken as it stands.
    EXPECT_EQ(std::string(name), home.folder(projects));
    // A zipped project folder made from a real one.
    short src = mkdirs(paths.default_path(), "zsrc");
    short song = mkdirs(src, "Zong");
    paths.write(song, "Zong.kivproj", "{ \"name\" : \"Zong\" }");
    ASSERT_EQ(zip_folder(paths.folder(song), paths.folder(paths.default_path()) + "/Zong", ".kivzip"), 0);
    project *p = keep(project_openzip("Zong.kivzip", paths.default_path()));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(home.exists(mkdirs(projects, "Zong"), "Zong.kivproj"));
    // Its folder is there now: a second unpack is refused and the folder untouched.
    home.write(mkdirs(projects, "Zong"), "mine.txt", "keep");
    // The project is freed here by hand and must therefore leave the list, or TearDown would free
    // it again. Its folder stays on disk, and that folder alone is what blocks the second unpack.
    object_free(p);
    made.clear();
    EXPECT_EQ(project_openzip("Zong.kivzip", paths.default_path()), nullptr);
    EXPECT_EQ(home.read(mkdirs(projects, "Zong"), "mine.txt"), "keep");
    project_resetdefaults_for_tests();
}

// ---- device projects ----

TEST_F(ProjectTest, DeviceProjectsTakeTheirNameFromTheDevicePatcher) {
    void *patcher = object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr);
    ASSERT_NE(patcher, nullptr);
    object_obex_storesym(patcher, S("##devicename##"), S("Lead.akvd"));
    object_obex_store(patcher, S("##akvd##"), patcher);
    // This project is not passed to keep, because it belongs to the patcher and is freed along
    // with it further down.
    project *p = project_newfromdevicepatcher(S("Lead.akvd"), patcher);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(project_isdeviceproject(p));
    EXPECT_EQ(p->hideprojectwindow, 1);
    char folder[PATH_NAME_MAX];
    object_method(p, S("getfoldername"), folder);
    // The ".akvd" suffix is cut from "Lead.akvd" and " Project" is added to what remains.
    EXPECT_STREQ(folder, "Lead Project");
    EXPECT_EQ(object_attr_getobj(patcher, S("project")), p);
    // The patcher's own item is in "patchers" and survives "deleteitem".
    EXPECT_NE(project_getitem(p, project_categorybyname("patchers"), S("Lead.akvd"), false), nullptr);
    object_free(patcher);  // frees its project with it

    void *nameless = object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr);
    clear_posts();
    dictionary *d = dictionary_new();
    EXPECT_EQ(project_newfromdevicedict(nameless, d), nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "device project: device patcher has no name!"));
    // The refused call leaves the dictionary with the caller, so the test frees it as well as the
    // patcher.
    object_free(d);
    object_free(nameless);
}

TEST_F(ProjectTest, AnUpperCaseDeviceSuffixIsKeptInTheFolderName) {
    void *patcher = object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr);
    object_obex_store(patcher, S("##akvd##"), patcher);
    project *p = project_newfromdevicepatcher(S("Bass.AKVD"), patcher);
    ASSERT_NE(p, nullptr);
    char folder[PATH_NAME_MAX];
    project_getfoldername(p, folder);
    // Just the lower-case suffix is cut. "Lead.akvd" gave "Lead Project", but ".AKVD" does not
    // match and stays part of the name.
    EXPECT_STREQ(folder, "Bass.AKVD Project");
    object_free(patcher);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(ProjectTest, TopLevelPatchersOpenWithTheProjectAndCarryIt) {
    DrivenQueues queues;
    // The project hides its window after opening: only its patchers show.
    short f = project_folder(paths.default_path(), "Opens", "Opens.kivproj",
                             "{ \"hideprojectwindow\" : 1, \"contents\" : { \"patchers\" : { \"main.kivpat\" : { \"kind\" : \"patcher\", "
                             "\"local\" : 1, \"toplevel\" : 1 }, \"second.kivpat\" : { \"kind\" : \"patcher\", "
                             "\"local\" : 1 } } } }");
    short patchers = mkdirs(f, "patchers");
    paths.write(patchers, "main.kivpat", patcher_json({}));
    paths.write(patchers, "second.kivpat", patcher_json({}));
    // The project is not kept, because this test ends by having it free itself when its last
    // patcher closes.
    project *p = project_openfile("Opens.kivproj", f);
    ASSERT_NE(p, nullptr);
    // Opening the patchers is left to the queues, which the test drives itself, so the items are
    // looked at after they have run.
    queues.settle();
    void *cat = project_categorybyname("patchers");
    projectentry *main = project_getitem(p, cat, S("main.kivpat"), false);
    projectentry *second = project_getitem(p, cat, S("second.kivpat"), false);
    ASSERT_TRUE(main && second);
    ASSERT_NE(main->object, nullptr);
    EXPECT_EQ(object_attr_getobj(main->object, S("project")), p);
    // The second patcher is listed without the "toplevel" mark, so it has an item but no open
    // object, and the count of open items stays at 1.
    EXPECT_EQ(second->object, nullptr);
    EXPECT_EQ(p->openitems, 1);
    EXPECT_EQ(p->window, nullptr);
    // Closing the last patcher the project opened, with no project window, frees the project.
    object_free(main->object);
    queues.settle();
    // With no project open the list itself is null, not an empty list, so callers have to check it
    // before they use it.
    EXPECT_EQ(project_openlist(), nullptr);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

// A change on disk to an item's file reaches the project through the item's
// watcher: the items that were there only as its dependencies go.
TEST_F(ProjectTest, AChangedItemFileDropsItsDependencies) {
    DrivenQueues queues;
    short f = project_folder(paths.default_path(), "Watch", "Watch.kivproj", "{}");
    short data = mkdirs(f, "data");
    paths.write(data, "a.txt", "1");
    paths.write(data, "b.txt", "1");
    // File times are counted in seconds from 1904, so the offset is added to a Unix time in 2001.
    // The rewrite below replaces "1" with "2", which leaves the size the same. Only the time can
    // give the change away, and an old one makes the difference plain even where file times are
    // coarse.
    int64_t old = os::kSeconds1904To1970 + 1000000000;
    os::fs_set_times(paths.file(data, "a.txt").c_str(), &old, &old);
    project *p = keep(project_new(S("Watch"), f, 1));
    ASSERT_NE(p, nullptr);
    projectentry *a = project_createitem(p, "a.txt", nullptr, 1, 0, 0);
    projectentry *b = project_createitem(p, "b.txt", nullptr, 1, 0, 0);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(project_storeitem(p, a), 0);
    ASSERT_EQ(project_storeitem(p, b), 0);
    ASSERT_NE(a->watcher, nullptr);
    // Turns b by hand into an item that is there just because of a: it loses its explicit mark and
    // lists a, under its name, as its one parent.
    b->explicit_ = 0;
    b->parents = hashtab_new(0);
    hashtab_store(b->parents, a->name, a);
    void *cat = project_categorybyname("data");
    ASSERT_TRUE(change_on_disk([&] { paths.write(data, "a.txt", "2"); }));
    queues.advance(1500);
    // a was added explicitly and stays although its file is the one that changed. b loses its only
    // parent and goes.
    EXPECT_NE(project_getitem(p, cat, S("a.txt"), false), nullptr);
    EXPECT_EQ(project_getitem(p, cat, S("b.txt"), false), nullptr);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(ProjectTest, TheTreeMessagesDescribeCategoriesAndItems) {
    short f = project_folder(paths.default_path(), "Tree2", "Tree2.kivproj", "{}");
    paths.write(mkdirs(f, "data"), "d.json", "{}");
    project *p = keep(project_new(S("Tree2"), f, 1));
    ASSERT_NE(p, nullptr);
    // object_method returns a pointer-sized value, so a number comes back inside it and is read
    // through intptr_t.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(p, S("getnumcategories"))), 6);
    const char *header = nullptr;
    object_method(p, S("getcategoryheadername"), project_categorybyname("externals"), &header);
    EXPECT_STREQ(header, "Externals");
    projectentry *e = project_createitem(p, "d.json", nullptr, 1, 1, 0);
    ASSERT_EQ(project_storeitem(p, e), 0);
    void *data = project_categorybyname("data");
    long flags = 0;
    symbol *name = nullptr;
    char kind[64] = "";
    object_method(p, S("getitemincategory"), data, S("d.json"), &name, kind, &flags);
    EXPECT_STREQ(kind, "json");
    EXPECT_EQ(flags, 1 | 2 | 4);  // top-level, explicit, project-managed
    // The wish for the global file is off until it is set, and the file is named here by its plain
    // name with no category.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(p, S("filewantsglobal"), "d.json")), 0);
    object_method(p, S("setfilewantsglobal"), "d.json", 1L);
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(p, S("filewantsglobal"), "d.json")), 1);
    const char *where = static_cast<const char *>(object_method(p, S("getitempathname"), data, S("d.json")));
    EXPECT_EQ(std::string(where), paths.file(mkdirs(f, "data"), "d.json"));
    object_method(p, S("deleteitem"), data, S("d.json"));
    EXPECT_EQ(project_getitem(p, data, S("d.json"), false), nullptr);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

// Crash recovery: an entry names the project of its patcher; the project
// opens first and the patcher comes from it.
TEST_F(ProjectTest, CrashRecoveryOpensThePatcherFromItsProject) {
    DrivenQueues queues;
    short f = project_folder(paths.default_path(), "Crash", "Crash.kivproj",
                             "{ \"contents\" : { \"patchers\" : { \"main.kivpat\" : { \"kind\" : \"patcher\", "
                             "\"local\" : 1 } } } }");
    short patchers = mkdirs(f, "patchers");
    paths.write(patchers, "main.kivpat", patcher_json({}));
    paths.write(patchers, "loose.kivpat", patcher_json({}));
    std::string projfile = paths.file(f, "Crash.kivproj");
    // Builds the entry that recovery reads. The caller owns the dictionary and frees it after each
    // call.
    auto entry = [&](const std::string &projectfile, const char *patcher) {
        dictionary *e = dictionary_new();
        dictionary_appendsym(e, S("projectfilepath"), S(projectfile.c_str()));
        dictionary_appendsym(e, S("filepath"), S(paths.file(patchers, patcher).c_str()));
        return e;
    };

    dictionary *e = entry(projfile, "main.kivpat");
    // This local hides the fixture's list of the same name. The project that recovery opens is not
    // in that list, so the test has to see to its end itself.
    void *made = jpatcher_restorefromkivworkspace(e, 1);
    object_free(e);
    queues.settle();
    ASSERT_NE(made, nullptr);
    project *p = static_cast<project *>(object_attr_getobj(made, S("project")));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, S("Crash"));
    // A file that is not an item of the project is not recovered.
    clear_posts();
    // loose.kivpat lies in the project's own patchers folder but is not named in its contents.
    // Being on disk there is not enough; recovery goes by the project's items.
    e = entry(projfile, "loose.kivpat");
    EXPECT_EQ(jpatcher_restorefromkivworkspace(e, 1), nullptr);
    object_free(e);
    EXPECT_TRUE(has_post(drain_posts(), "crash recovery: unable to open patcher [loose.kivpat] from project [" +
                                            projfile + "]"));

    // A project that no longer opens: the patcher is recovered on its own.
    e = entry(paths.file(f, "Gone.kivproj"), "loose.kivpat");
    void *alone = jpatcher_restorefromkivworkspace(e, 1);
    object_free(e);
    EXPECT_TRUE(any_post_contains(drain_posts(), "crash recovery: unable to load project from path ["));
    ASSERT_NE(alone, nullptr);
    object_free(alone);
    object_free(made);
    // The project may already have gone with its patcher at this point, so it is freed below just
    // when the open list still holds it.
    queues.settle();
    // The project's window keeps the project open: it goes with the test.
    if (linklist *open = project_openlist(); open && linklist_objptr2index(open, p) >= 0) object_free(p);
    EXPECT_EQ(project_openlist(), nullptr);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

// A listener of a project: each notification with the item data it carries.
struct Heard {
    std::string message, name;
    int32_t reserved;
    short path;
    // Needed to compare whole lists of notifications at once, so the order and number of messages
    // are checked together with their contents.
    bool operator==(const Heard &o) const {
        return message == o.message && name == o.name && reserved == o.reserved && path == o.path;
    }
};
// GoogleTest finds this function by the type of its argument and uses it to show the entries when
// a comparison fails.
void PrintTo(const Heard &h, std::ostream *os) {
    *os << h.message << " " << h.name << " " << h.reserved << " " << h.path;
}
struct Listener {
    // The header has to come first, because the object system treats a pointer to the listener as
    // a pointer to its header. The list is a pointer to the test's own vector, since object_alloc
    // knows just a size and runs no constructor.
    object_header header;
    std::vector<Heard> *heard;
};
class_record *listener_class() {
    // The class is made on the first call and kept for later ones, so it is not created twice
    // under one name.
    static class_record *c = [] {
        class_record *k = class_new("projlistener", nullptr, nullptr, long(sizeof(Listener)), nullptr, 0);
        // The plus sign turns the lambda into a plain function pointer, which the cast to method
        // needs. It works because the lambda captures nothing; its state comes in through x.
        class_addmethod(k, reinterpret_cast<method>(+[](Listener *x, symbol *, symbol *msg, void *, void *data) -> void * {
                            if (msg == gensym("add") || msg == gensym("modified") || msg == gensym("delete")) {
                                auto *n = static_cast<project_itemnotice *>(data);
                                // The texts are copied, so an entry outlives the notice it came
                                // from. A message without data is recorded with -1 for both
                                // numbers, which makes the comparison fail visibly instead of
                                // reading through null.
                                x->heard->push_back(n ? Heard{msg->name, n->name, n->reserved, n->path}
                                                      : Heard{msg->name, "(no data)", -1, -1});
                            }
                            return nullptr;
                        }),
                        "notify", atomtype_cant, 0);
        return k;
    }();
    return c;
}

// Sends the project the message about a changed file directly, so the test needs no change on disk
// and no waiting for a watcher.
void file_changed(project *p, const char *name) {
    atom a;
    atom_setsym(&a, gensym(name));
    object_method_typed(p, gensym("filechanged"), 1, &a, nullptr);
}

// "add", "modified" (a watched file changed) and "delete" name the item's
// file and the folder it was found in; an item whose file is missing gives
// its own name and no folder.
TEST_F(ProjectTest, ItemNotificationsCarryTheItemsFileAndFolder) {
    short f = project_folder(paths.default_path(), "Heard", "Heard.kivproj", "{}");
    short data = mkdirs(f, "data");
    paths.write(data, "a.txt", "1");
    project *p = keep(project_new(S("Heard"), f, 1));
    ASSERT_NE(p, nullptr);
    std::vector<Heard> heard;
    auto *l = static_cast<Listener *>(object_alloc(listener_class()));
    // Set before the listener is attached, because a notification could arrive from then on and
    // would write through this pointer.
    l->heard = &heard;
    object_attach_byptr(l, p);

    projectentry *a = project_createitem(p, "a.txt", nullptr, 1, 0, 0);
    projectentry *gone = project_createitem(p, "gone.txt", "TEXT", 1, 0, 0);
    ASSERT_TRUE(a && gone);
    ASSERT_EQ(project_storeitem(p, a), 0);
    ASSERT_EQ(project_storeitem(p, gone), 0);
    file_changed(p, "a.txt");
    file_changed(p, "unknown.txt");  // no item: nothing is told
    project_removeitem(p, a, true);
    // Four entries come from five steps. The missing file is told with path 0, and the unknown
    // name adds nothing between "modified" and "delete".
    EXPECT_EQ(heard, (std::vector<Heard>{{"add", "a.txt", 0, data},
                                         {"add", "gone.txt", 0, 0},
                                         {"modified", "a.txt", 0, data},
                                         {"delete", "a.txt", 0, data}}));

    // While the project is being freed a change is ignored.
    heard.clear();
    // The mark is set by hand to stand for a project in the middle of being freed, and cleared
    // again so that TearDown frees it from its normal state. gone.txt is used because it is the
    // item still in the project.
    p->freeing = 1;
    file_changed(p, "gone.txt");
    p->freeing = 0;
    EXPECT_TRUE(heard.empty());
    // The listener leaves the project before it is freed. TearDown frees the project later, and it
    // must not then notify an object that no longer exists.
    object_detach_byptr(l, p);
    object_free(l);
}

}  // namespace
}  // namespace kiv::test
