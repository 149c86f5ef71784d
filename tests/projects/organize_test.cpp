// Tests of adding files to a project and of keeping its folder organized:
// which item is opened on load, the folder rules, moving items into their
// category folders, merging identical copies and setting differing ones aside.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "collsupport.h"
#include "kiv/attribute.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "os/zip/kivzlib.h"
#include "files/tempfiles.h"
#include "os/testanswer.h"
#include "data/data_internal.h"
#include "projects/project.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

// gensym hands back the same symbol for the same text, so a test can compare names by pointer, as
// the cloning test does with copy->name.
symbol *S(const char *s) { return gensym(s); }

// Looks the folder up first and creates it only when the lookup fails, so one call serves both to
// set up a folder and to reach one the project made. It therefore proves nothing about whether the
// folder was there; the file check that follows has to do that.
short sub_of(short parent, const char *name) {
    short out = 0;
    if (path_getpath(parent, name, &out) == 0 && out) return out;
    EXPECT_EQ(path_createfolder(parent, name, &out), 0) << name;
    return out;
}

// Matches any part of a post, so a test may leave out whatever surrounds the text it cares about.
bool posted(const std::vector<Post> &posts, const std::string &text) {
    for (const Post &p : posts)
        if (p.text.find(text) != std::string::npos) return true;
    return false;
}

// tm_year counts from 1900 and tm_mon from 0, so this is 31 December 2024, 23:59:58. Names built
// from it read "2024-12-31_23-59-58" or "20241231_235958"; a month printed without adding one
// would show 11.
void fixed_clock(std::tm *t) {
    *t = std::tm{};
    t->tm_year = 2024 - 1900;
    t->tm_mon = 11;
    t->tm_mday = 31;
    t->tm_hour = 23;
    t->tm_min = 59;
    t->tm_sec = 58;
}

// Gives each test a project "Song" in a temporary folder of its own, with the clock held still.
// item() only registers a name with the project; the test writes the file itself, wherever it
// wants the project to come upon it.
class OrganizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        coll_start();
        project_init();
        // The clock is set for the whole process, not for one project, so TearDown has to put it
        // back for the tests that follow.
        project_setclock(&fixed_clock);
        clear_posts();
        folder = sub_of(paths.default_path(), "Song");
        paths.write(folder, "Song.kivproj", "{}");
        p = project_new(S("Song"), folder, 1);
        ASSERT_NE(p, nullptr);
        // The tests call project_organize themselves, so the files should move at that call and
        // not at a moment the project picks.
        p->autoorganize = 0;
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when p may still be null.
        if (p) object_free(p);
        project_setclock(nullptr);
        clear_posts();
    }
    // Makes an item the project knows, as if added earlier.
    void item(const char *name) {
        projectentry *e = project_createitem(p, name, nullptr, 1, 0, 0);
        // A fatal assertion leaves only this helper, not the test that called it; the test runs on
        // without the item.
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(project_storeitem(p, e), 0);
    }
    // As a member it outlives TearDown, so the project is freed before the object that holds its
    // folder is destroyed.
    TempFolder paths;
    short folder = 0;
    project *p = nullptr;
};

TEST_F(OrganizeTest, TheFirstPatcherAddedOpensOnLoadAndAddingAgainOnlyMakesItExplicit) {
    short outside = sub_of(paths.default_path(), "elsewhere");
    paths.write(outside, "a.kivpat", "{}");
    paths.write(outside, "b.kivpat", "{}");
    projectentry *a = nullptr, *b = nullptr;
    EXPECT_EQ(project_additem(p, "a.kivpat", outside, nullptr, &a), 1);
    EXPECT_EQ(project_additem(p, "b.kivpat", outside, nullptr, &b), 1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->toplevel, 1);
    EXPECT_EQ(b->toplevel, 0);
    // Cleared by hand so that the second add has something to change. That add returns 0, just as
    // the refused file below does, so the result alone cannot tell "already known" from "refused";
    // explicit_ can.
    b->explicit_ = 0;
    EXPECT_EQ(project_additem(p, "b.kivpat", outside, nullptr, nullptr), 0);
    EXPECT_EQ(b->explicit_, 1);
    // A file inside an open collective (a positive path id) is refused.
    EXPECT_EQ(project_additem(p, "c.kivpat", 3, nullptr, nullptr), 0);
}

TEST_F(OrganizeTest, TheFolderRules) {
    short plain = sub_of(paths.default_path(), "plain");
    for (const char *n : {"CVS", "CVS2", "discarded-old", "duplicates_2020", "_DeletedItems", ".cache", "pkg", "media"})
        sub_of(plain, n);
    // Makes "pkg" a package folder. It is listed twice below because the content counts only when
    // check is true: false keeps the folder, true excludes it.
    paths.write(sub_of(plain, "pkg"), "package.json", "{ \"name\" : \"x\", \"version\" : \"1.0\" }");
    // "CVS" must match as a whole name, so "CVS2" passes, while "discarded-old" and
    // "duplicates_2020" are caught with a suffix on them. "media" shows that check alone does not
    // exclude an ordinary folder.
    struct Case {
        const char *name;
        bool check, excluded;
    } cases[] = {
        {"CVS", false, true},           {"CVS2", false, false},   {"discarded-old", false, true},
        {"duplicates_2020", false, true}, {"_DeletedItems", false, true}, {".cache", false, true},
        {"pkg", false, false},          {"pkg", true, true},      {"media", true, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(project_isexcludedfolder(p, plain, c.name, c.check), c.excluded) << c.name << " check " << c.check;
    // Beside ".kivignore" every subfolder is excluded; the folder itself is not.
    short ignoring = sub_of(paths.default_path(), "ignoring");
    // The same name was allowed under "plain" above, so its exclusion here can come only from the
    // ".kivignore" beside it.
    sub_of(ignoring, "CVS2");
    paths.write(ignoring, ".kivignore", "");
    EXPECT_TRUE(project_isexcludedfolder(p, ignoring, "CVS2", false));
    // The empty name stands for the folder itself.
    EXPECT_FALSE(project_isexcludedfolder(p, ignoring, "", true));
    // The folders on disk are written in lower case, so this also shows that case does not matter.
    EXPECT_TRUE(project_iscategoryfoldername("Media"));
    EXPECT_FALSE(project_iscategoryfoldername("songs"));
}

TEST_F(OrganizeTest, AnItemSavedIntoTheRootMovesIntoItsCategoryFolderAndOtherFilesStay) {
    // Only main.kivpat becomes an item; notes.kivpat lies beside it as a plain file, which is what
    // separates the two passes below.
    item("main.kivpat");
    paths.write(folder, "main.kivpat", "{ \"patcher\" : {} }");
    paths.write(folder, "notes.kivpat", "{}");
    EXPECT_NE(project_organize(p, false), 0);
    short patchers = sub_of(folder, "patchers");
    EXPECT_TRUE(paths.exists(patchers, "main.kivpat"));
    EXPECT_FALSE(paths.exists(folder, "main.kivpat"));
    EXPECT_TRUE(paths.exists(folder, "notes.kivpat"));  // not an item
    EXPECT_TRUE(paths.exists(folder, "Song.kivproj"));
    // The pass after reading the project moves every file.
    EXPECT_NE(project_organize(p, true), 0);
    EXPECT_TRUE(paths.exists(patchers, "notes.kivpat"));
    // The project file is the exception to the pass that moves the rest: it has to stay in the
    // root.
    EXPECT_TRUE(paths.exists(folder, "Song.kivproj"));
}

TEST_F(OrganizeTest, OpenItemsHoldOffOrganizingWithoutForce) {
    item("main.kivpat");
    paths.write(folder, "main.kivpat", "{}");
    p->openitems = 1;
    EXPECT_EQ(project_organize(p, false), 0);
    EXPECT_TRUE(paths.exists(folder, "main.kivpat"));
    // The count was set by hand with nothing open behind it, so it goes back to zero before the
    // project is freed.
    p->openitems = 0;
}

// Three names, each with one copy already in "data", the category folder of .txt. n.txt has an
// equal copy in the root, which is merged away; d.txt a differing one in the root, which is set
// aside; deep.txt a differing one in a user's folder, which is reported and left where it is.
TEST_F(OrganizeTest, DuplicatesAreMergedWhenTheirBytesAgreeAndSetAsideOtherwise) {
    short data = sub_of(folder, "data");
    short user = sub_of(folder, "mine");
    for (const char *n : {"n.txt", "d.txt", "deep.txt"}) item(n);
    paths.write(data, "n.txt", "same");
    paths.write(folder, "n.txt", "same");
    path_setfiledates("n.txt", folder, 1000);  // other times, equal bytes
    paths.write(data, "d.txt", "kept");
    paths.write(folder, "d.txt", "other");
    paths.write(data, "deep.txt", "kept");
    paths.write(user, "deep.txt", "other!");
    clear_posts();
    EXPECT_NE(project_organize(p, false), 0);
    auto posts = drain_posts();
    EXPECT_TRUE(posted(posts, "Multiple identical files named n.txt were found in the project folder. Merged to data."));
    EXPECT_FALSE(paths.exists(folder, "n.txt"));
    EXPECT_EQ(paths.read(data, "n.txt"), "same");

    // The time comes from fixed_clock, so the name of the folder is known beforehand.
    const char *dated = "duplicates_2024-12-31_23-59-58";
    EXPECT_TRUE(posted(posts, std::string("Multiple files named d.txt were found in the project folder. The copy in "
                                          "the root was disabled to ") + dated + "."));
    short aside = sub_of(sub_of(folder, "duplicates"), dated);
    EXPECT_EQ(paths.read(aside, "d.txt"), "other");
    EXPECT_EQ(paths.read(data, "d.txt"), "kept");

    EXPECT_TRUE(posted(posts, "Multiple files named deep.txt were found in the project folder (this one in data)."));
    EXPECT_EQ(paths.read(user, "deep.txt"), "other!");
    EXPECT_EQ(paths.read(data, "deep.txt"), "kept");

    // A second differing copy in the same second never replaces the first one set aside.
    paths.write(folder, "d.txt", "third");
    // The clock has not moved, so the dated folder is the same one and already holds a d.txt. The
    // new copy stays in the root instead.
    project_organize(p, false);
    EXPECT_EQ(paths.read(aside, "d.txt"), "other");
    EXPECT_EQ(paths.read(folder, "d.txt"), "third");
}

// Both patchers start in the wrong place and end in "patchers". Each leaves an empty folder
// behind: "media" is a category folder and is removed, "mine" is the user's and is kept.
TEST_F(OrganizeTest, AnEmptiedCategoryFolderGoesAndAnEmptiedUserFolderStays) {
    item("a.kivpat");
    item("b.kivpat");
    paths.write(sub_of(folder, "media"), "a.kivpat", "{}");
    paths.write(sub_of(folder, "mine"), "b.kivpat", "{}");
    EXPECT_NE(project_organize(p, false), 0);
    short patchers = sub_of(folder, "patchers");
    EXPECT_TRUE(paths.exists(patchers, "a.kivpat"));
    EXPECT_TRUE(paths.exists(patchers, "b.kivpat"));
    EXPECT_FALSE(paths.exists(folder, "media"));
    EXPECT_TRUE(paths.exists(folder, "mine"));
}

TEST_F(OrganizeTest, TheFileUsageReceiverCopiesIntoTheCategoryFolderUnlessBitZeroIsSet) {
    short outside = sub_of(paths.default_path(), "lib");
    paths.write(outside, "x.txt", "x");
    paths.write(outside, "y.txt", "y");
    object_method(p, S("addfile"), 1L, S("x.txt"), long(outside));
    object_method(p, S("addfile"), 0L, S("y.txt"), long(outside));
    short data = 0;
    // path_getpath and not sub_of, which would create a missing "data" and hide that the receiver
    // never made it.
    ASSERT_EQ(path_getpath(folder, "data", &data), 0);
    EXPECT_FALSE(paths.exists(data, "x.txt"));
    EXPECT_EQ(paths.read(data, "y.txt"), "y");
    projectentry *e = nullptr;
    EXPECT_NE(project_finditem(p, "y.txt", &e), 0);  // no item is made
}

TEST_F(OrganizeTest, AddingAFolderAddsEveryFileBelowIt) {
    short src = sub_of(paths.default_path(), "src");
    paths.write(src, "one.kivpat", "{}");
    // project_isexcludedfolder turns "CVS" down, so finding two.txt afterwards shows that the rule
    // was not asked.
    paths.write(sub_of(src, "CVS"), "two.txt", "t");
    EXPECT_EQ(project_addfolder(p, src), 0);
    projectentry *e = nullptr;
    EXPECT_EQ(project_finditem(p, "one.kivpat", &e), 0);
    EXPECT_EQ(project_finditem(p, "two.txt", &e), 0);  // the folder rules do not apply here
    EXPECT_EQ(project_addfolder(p, 0x7ffe), -1);
}

TEST_F(OrganizeTest, ConsolidatingCopiesGlobalItemsInAndSetsTheRestAsideWithoutReplacingAnything) {
    short global = sub_of(paths.default_path(), "global");
    paths.write(global, "synth.kivpat", "{ \"g\" : 1 }");
    // A global item: its file lies in a folder outside the project, given by the last argument,
    // where item() passes 0.
    projectentry *e = project_createitem(p, "synth.kivpat", nullptr, 0, 1, global);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(project_storeitem(p, e), 0);
    paths.write(folder, "notes.txt", "new notes");
    paths.write(sub_of(folder, "stuff"), "x.txt", "x");
    // Takes the name notes.txt in "_DeletedItems" beforehand, so the one set aside from the root
    // has to become notes-2.txt.
    paths.write(sub_of(folder, "_DeletedItems"), "notes.txt", "old notes");
    paths.write(folder, "openactions.txt", "keep");
    short ignored = sub_of(folder, "kept");
    paths.write(ignored, ".kivignore", "");
    project_consolidate(p, true);
    short patchers = sub_of(folder, "patchers"), deleted = sub_of(folder, "_DeletedItems");
    EXPECT_EQ(paths.read(patchers, "synth.kivpat"), "{ \"g\" : 1 }");
    EXPECT_EQ(paths.read(global, "synth.kivpat"), "{ \"g\" : 1 }");  // the global copy stays
    // The item is changed in place, so e still points to it: it is now local and no longer names
    // the outside folder.
    EXPECT_EQ(e->local, 1);
    EXPECT_EQ(e->path, 0);
    EXPECT_EQ(paths.read(deleted, "notes.txt"), "old notes");
    EXPECT_EQ(paths.read(deleted, "notes-2.txt"), "new notes");
    // A loose file keeps its subfolder when it is set aside: stuff/x.txt becomes
    // _DeletedItems/stuff/x.txt.
    EXPECT_EQ(paths.read(sub_of(deleted, "stuff"), "x.txt"), "x");
    EXPECT_TRUE(paths.exists(folder, "openactions.txt"));
    EXPECT_TRUE(paths.exists(folder, "Song.kivproj"));
    EXPECT_TRUE(paths.exists(ignored, ".kivignore"));  // an ignored folder stays
    EXPECT_FALSE(paths.exists(folder, "_ConsolidateTemp"));
    EXPECT_FALSE(paths.exists(folder, "notes.txt"));
}

TEST_F(OrganizeTest, CloningCopiesTheFolderUnderALeafNameOnly) {
    short where = sub_of(paths.default_path(), "clones");
    // The numbered search path entries are there to be dropped; the clone's text is searched for
    // "0" below.
    paths.write(folder, "Song.kivproj", "{ \"name\" : \"Song\", \"searchpath\" : { \"0\" : {}, \"1\" : {} } }");
    paths.write(sub_of(folder, "data"), "d.txt", "d");
    project *copy = project_clone(p, "Song Copy", where);
    ASSERT_NE(copy, nullptr);
    short cf = sub_of(where, "Song Copy");
    EXPECT_TRUE(paths.exists(cf, "Song Copy.kivproj"));
    EXPECT_FALSE(paths.exists(cf, "Song.kivproj"));
    std::string text = paths.read(cf, "Song Copy.kivproj");
    EXPECT_NE(text.find("\"Song Copy\""), std::string::npos);
    EXPECT_EQ(text.find("\"0\""), std::string::npos);
    EXPECT_EQ(paths.read(sub_of(cf, "data"), "d.txt"), "d");
    EXPECT_EQ(copy->name, S("Song Copy"));
    object_free(copy);
    for (const char *bad : {"../x", "a/b", "..", ""}) EXPECT_EQ(project_clone(p, bad, where), nullptr) << bad;
    // The refused names must leave nothing behind either, so the first clone is the only entry.
    EXPECT_EQ(paths.list(where), std::vector<std::string>{"Song Copy"});
    // An existing folder of that name is never overwritten.
    EXPECT_EQ(project_clone(p, "Song Copy", where), nullptr);
}

TEST_F(OrganizeTest, ASnapshotProposesADatedNameAndZipsAConsolidatedCloneLeavingNoCloneBehind) {
    short lf = sub_of(paths.default_path(), "Live Set");
    paths.write(lf, "Live Set.kivproj", "{ \"name\" : \"Live Set\" }");
    paths.write(lf, "loose.txt", "loose");
    // Unlike the fixture's project, this one keeps the autoorganize setting it was created with;
    // loose.txt is expected in "data" at the end, not in the root where it was written.
    project *live = project_new(S("Live Set"), lf, 1);
    ASSERT_NE(live, nullptr);
    std::tm t{};
    fixed_clock(&t);
    EXPECT_EQ(project_snapshotname(live, t), "Live Set_20241231_235958.kivzip");
    short out = sub_of(paths.default_path(), "snaps");
    // The run's temporary folder lies in a preferences folder of the test's own.
    static std::string prefs;
    prefs = paths.folder(sub_of(paths.default_path(), "prefs"));
    auto saved = preferences_folder_hook;
    // The hook is a plain function pointer, so the lambda cannot capture; it reaches prefs because
    // that is static.
    preferences_folder_hook = [](char *dst, size_t size, bool) {
        std::snprintf(dst, size, "%s", prefs.c_str());
        return true;
    };
    // Reset once the hook is in place, and again before the old hook returns, so that no temporary
    // folder is carried from one preferences folder to the other.
    tempfiles_reset_for_tests();
    // The answer to the save dialog has to be queued before project_snapshot asks for it.
    os::testanswer_push_path(paths.file(out, "Live Set_20241231_235958.kivzip"));
    project_snapshot(live);
    EXPECT_TRUE(paths.exists(out, "Live Set_20241231_235958.kivzip"));
    EXPECT_FALSE(paths.exists(path_tempfolder(), "Live Set_20241231_235958"));
    // The project itself is untouched.
    EXPECT_EQ(paths.read(sub_of(lf, "data"), "loose.txt"), "loose");
    // Consolidating sets loose files aside in "_DeletedItems"; its absence here shows that only
    // the clone was consolidated.
    EXPECT_FALSE(paths.exists(lf, "_DeletedItems"));
    object_free(live);
    tempfiles_reset_for_tests();
    preferences_folder_hook = saved;
}

TEST_F(OrganizeTest, ADeviceSnapshotZipsTheDeviceFileAndItsProjectFolder) {
    void *patcher = object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr);
    ASSERT_NE(patcher, nullptr);
    object_obex_storesym(patcher, S("##devicename##"), S("Lead.akvd"));
    object_obex_store(patcher, S("##akvd##"), patcher);
    project *d = project_newfromdevicepatcher(S("Lead.akvd"), patcher);
    ASSERT_NE(d, nullptr);
    short lead = sub_of(paths.default_path(), "Lead Project");
    paths.write(lead, "notes.txt", "remember");
    // Set by hand, so the snapshot has a project folder to pack beside the device file.
    d->folder = lead;
    std::tm t{};
    fixed_clock(&t);
    // A device keeps its own extension in front of ".zip": Lead.akvd gives
    // Lead_20241231_235958.akvd.zip, not a .kivzip.
    EXPECT_EQ(project_snapshotname(d, t), "Lead_20241231_235958.akvd.zip");
    static std::string prefs;
    prefs = paths.folder(sub_of(paths.default_path(), "prefs"));
    auto saved = preferences_folder_hook;
    preferences_folder_hook = [](char *dst, size_t size, bool) {
        std::snprintf(dst, size, "%s", prefs.c_str());
        return true;
    };
    tempfiles_reset_for_tests();
    short out = sub_of(paths.default_path(), "snaps");
    os::testanswer_push_path(paths.file(out, "Lead_20241231_235958.akvd.zip"));
    clear_posts();
    project_snapshot(d);
    EXPECT_FALSE(posted(drain_posts(), "could not create device project snapshot"));
    std::vector<std::string> members;
    ASSERT_TRUE(zip_list(paths.file(out, "Lead_20241231_235958.akvd.zip"), &members));
    auto has = [&members](const std::string &m) {
        for (const std::string &x : members)
            if (x == m) return true;
        return false;
    };
    // The archive's top folder and the device file in it share the dated name, while the project
    // folder beside the file keeps its own.
    EXPECT_TRUE(has("Lead_20241231_235958.akvd/Lead_20241231_235958.akvd"));
    EXPECT_TRUE(has("Lead_20241231_235958.akvd/Lead Project/notes.txt"));
    EXPECT_FALSE(paths.exists(path_tempfolder(), "Lead_20241231_235958.akvd"));
    d->folder = kProjNoFolder;
    object_free(patcher);
    tempfiles_reset_for_tests();
    preferences_folder_hook = saved;
}

TEST_F(OrganizeTest, AddExistingFilesAndAddANewFileInItsCategoryFolder) {
    short outside = sub_of(paths.default_path(), "elsewhere");
    paths.write(outside, "one.txt", "1");
    paths.write(outside, "two.json", "{}");
    os::testanswer_push_path(paths.file(outside, "one.txt"));
    os::testanswer_push_path(paths.file(outside, "two.json"));
    // The empty answer is a cancel and ends the asking, so three answers add two files.
    os::testanswer_push_path("");
    project_addexistingfile(p);
    projectentry *e = nullptr;
    EXPECT_EQ(project_finditem(p, "one.txt", &e), 0);
    EXPECT_EQ(project_finditem(p, "two.json", &e), 0);

    // A new file chosen in the project folder lands in the folder of its category.
    os::testanswer_push_path(paths.file(folder, "fresh.json"));
    project_addnewfile(p, nullptr);
    ASSERT_EQ(project_finditem(p, "fresh.json", &e), 0);
    // The category is taken from the item's kind, so the test does not fix which folder .json
    // belongs to.
    void *cat = project_categoryforkind(e->kind);
    ASSERT_NE(cat, nullptr);
    short catfolder = 0;
    ASSERT_EQ(path_getpath(folder, project_categoryname(cat)->name, &catfolder), 0);
    EXPECT_TRUE(paths.exists(catfolder, "fresh.json"));
    EXPECT_FALSE(paths.exists(folder, "fresh.json"));
    // Choosing an existing file's name empties it.
    paths.write(catfolder, "fresh.json", "old");
    os::testanswer_push_path(paths.file(catfolder, "fresh.json"));
    project_addnewfile(p, cat);
    EXPECT_EQ(paths.read(catfolder, "fresh.json"), "");
    // Cancelling adds nothing.
    os::testanswer_push_path("");
    project_addnewfile(p, nullptr);
    // Nothing left in the queue shows that each dialog really asked, the cancelled one included.
    EXPECT_EQ(os::testanswer_pending(), 0u);
}

}  // namespace
}  // namespace kiv::test
