// Tests of loading collectives: the two load passes, the collective's
// temporary folder with its unzipped folders and copied entries, patchers
// that find their abstractions in their own collective first, the process
// folder's clean-up of dead runs, and the archive class.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/loader.h"
#include "collsupport.h"
#include "data/dictholder.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "os/fs.h"
#include "os/zip/kivzlib.h"
#include "patcher/loading.h"
#include "patcher/model.h"
#include "patcher/patcher.h"
#include "support/ui/zipbytes.h"

namespace kiv::test {
namespace {

// The callback below is a plain function and leaves its results here, so a test must clear the
// list before it loads.
std::vector<std::string> loaded_names;
// The callback owns what it is given. The file name is copied into a string before the patcher is
// freed, and a failed load shows up as "(none)".
void record_loaded(void *, xpcoll *, void *loaded) {
    symbol *f = loaded ? jpatcher_get_filename(loaded) : nullptr;
    loaded_names.push_back(f ? f->name : "(none)");
    if (loaded) object_free(loaded);
}

const std::string k_patcher = patcher_json({});

// The init text comes first although it is last in the directory, which shows two passes rather
// than one walk. b.kivpat has no flag and initscript.txt does not count as an init text, so
// neither is loaded.
TEST_F(CollTest, LoadingOpensInitTextsThenMarkedPatchers) {
    ASSERT_EQ(write_collective(dir, "P.kvf",
                               {{"b.kivpat", k_patcher, fourcc("JSON")},
                                {"a.kivpat", k_patcher, fourcc("JSON"), XPCENTRY_OPENATLOAD},
                                {"initscript.txt", k_patcher, fourcc("TEXT")},
                                {"init*.txt", k_patcher, fourcc("TEXT")}}),
              0);
    // With a client callback the callback gets each loaded file, and nothing else happens.
    xpcoll *c = keep(xpcoll_open("P.kvf", dir, fourcc("kv@c"), 0, 0, nullptr));
    ASSERT_NE(c, nullptr);
    loaded_names.clear();
    xpcoll_setclientcallback(c, this, &record_loaded);
    xpcoll_load(c, 0, nullptr);
    EXPECT_EQ(loaded_names, (std::vector<std::string>{"init*.txt", "a.kivpat"}));
    xpcoll_setclientcallback(c, nullptr, nullptr);

    // Without one, the marked patcher keeps its collective.
    long before = c->refcount;
    xpcoll_load(c, 0, nullptr);
    short path = 0;
    uint32_t type = 0;
    char low = 0;
    EXPECT_EQ(xpcoll_locatefile("b.kivpat", 0, &path, &type, nullptr, 0, &low), 0);
    // The entry is found in the open collective, and the path answered is the collective's volume,
    // not a folder on disk.
    EXPECT_EQ(path, c->volume);
    EXPECT_EQ(c->refcount, before + 2);  // the init text's patcher and a.kivpat's
}

TEST_F(CollTest, ZippedFoldersAndFlaggedEntriesGoToThePrivateFolder) {
    std::string zip = zip_of({{"docs/readme.txt", "read me"}, {"docs/more/deep.txt", "deep"}});
    // The entry docs/zipfolder holds an archive that unpacks into the folder docs. Both x.wav
    // entries ask to be copied, but only the one whose name stays inside the folder may appear
    // there.
    ASSERT_EQ(write_collective(dir, "Song.v2.kvf",
                               {{"docs/zipfolder", zip, fourcc("fold")},
                                {"x.wav", "RIFF", fourcc("WAVE"), XPCENTRY_COPYTOTEMP},
                                {"../x.wav", "EVIL", fourcc("WAVE"), XPCENTRY_COPYTOTEMP}}),
              0);
    xpcoll *c = keep(xpcoll_open("Song.v2.kvf", dir, fourcc("kv@c"), 0, 0, nullptr));
    ASSERT_NE(c, nullptr);
    // A path of 0 means the collective has no temporary folder, as the entry-by-entry case of
    // Plain.kvf further down shows.
    ASSERT_NE(c->temppath, 0);
    char leaf[PATH_NAME_MAX] = "";
    short parent = 0;
    ASSERT_EQ(path_getname(c->temppath, leaf, &parent), 0);
    // Only the last suffix is dropped, so "Song.v2" stays whole. The test checks the start of the
    // name alone because what follows the prefix is not fixed.
    EXPECT_EQ(std::string(leaf).rfind("Song.v2_coll_u", 0), 0u) << leaf;
    // Taken now because the path id can no longer be asked from the collective once it is freed.
    std::string folder = paths.folder(c->temppath);
    EXPECT_EQ(paths.list(c->temppath), (std::vector<std::string>{"docs", "x.wav"}));
    EXPECT_EQ(paths.read(c->temppath, "docs/readme.txt"), "read me");
    EXPECT_EQ(paths.read(c->temppath, "docs/more/deep.txt"), "deep");
    // The entry named outwards made nothing beside the folder.
    EXPECT_FALSE(paths.exists(parent, "x.wav"));
    // No archive copy is left behind in the process folder.
    std::vector<os::fs_entry> left;
    os::fs_list(xpcoll_processfolder().c_str(), &left);
    for (const os::fs_entry &e : left) EXPECT_EQ(e.name.find(".zip"), std::string::npos) << e.name;
    // Copies are found through the collective's file cache.
    short path = 0;
    uint32_t type = 0;
    // Starts at 1 so that the 0 expected below must have been written by the look-up.
    char low = 1;
    // The search is given the collective's volume but answers the temporary folder, so the copy on
    // disk wins over the entry inside the file.
    EXPECT_EQ(xpcoll_locatefile("x.wav", c->volume, &path, &type, nullptr, 0, &low), 0);
    EXPECT_EQ(path, c->temppath);
    EXPECT_EQ(low, 0);
    // Freeing the collective removes its folder.
    object_free(c);
    // The fixture's list still ends with this collective. Without removing it there, clean-up
    // would free it a second time.
    open.pop_back();
    EXPECT_FALSE(os::fs_own_folder(folder.c_str()));
}

// A zipped folder holding a link (whoever made it) or a member named out of
// the folder unpacks nothing, and the collective says so.
TEST_F(CollTest, ZippedFoldersWithLinksOrMembersLeavingTheFolderUnpackNothing) {
    // The links below point here. A member written through one would land in this folder, so it
    // has to stay empty in each case.
    short outside = paths.add_folder("outside");
    const struct {
        const char *what;
        std::string zip;
    } cases[] = {
        {"a link made on MS-DOS",
         zip_marked_as_link(zip_of({{"lib", paths.folder(outside)}, {"lib/evil.txt", "e"}}), "lib", 0)},
        {"a link made on Unix", zip_marked_as_link(zip_of({{"lib", paths.folder(outside)}}), "lib", 3)},
        {"a member named through ..", zip_of({{"ok.txt", "ok"}, {"../../evil.txt", "e"}})},
    };
    int n = 0;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // The collectives of earlier cases are still open, so each case gets a file name of its
        // own.
        const std::string name = "Z" + std::to_string(n++) + ".kvf";
        ASSERT_EQ(write_collective(dir, name, {{"docs/zipfolder", k.zip, fourcc("fold")}}), 0);
        clear_posts();
        xpcoll *c = keep(xpcoll_open(name.c_str(), dir, fourcc("kv@c"), 0, 0, nullptr));
        // A refused folder does not stop the collective from opening; it only leads to the message
        // searched for below.
        ASSERT_NE(c, nullptr);
        bool said = false;
        for (const Post &p : drain_posts())
            said = said || p.text.find("the zipped folder docs could not be unpacked") != std::string::npos;
        EXPECT_TRUE(said);
        // Having no temporary folder and having an empty one are both accepted, since either way
        // nothing was unpacked.
        if (c->temppath) EXPECT_TRUE(paths.list(c->temppath).empty());
        EXPECT_TRUE(paths.list(outside).empty());
        char leaf[PATH_NAME_MAX] = "";
        short parent = 0;
        if (c->temppath && path_getname(c->temppath, leaf, &parent) == 0) EXPECT_FALSE(paths.exists(parent, "evil.txt"));
    }
}

// The suffix starts at the last dot, so a.b.kvf gives a.b. A dot at the very start begins no
// suffix, and .hidden keeps its full name.
TEST_F(CollTest, TemporaryFoldersAreNamedAfterTheCollectiveWithoutItsSuffix) {
    const struct {
        const char *collective, *prefix;
    } cases[] = {{"Tool.kvf", "Tool_coll_u"}, {".hidden", ".hidden_coll_u"}, {"a.b.kvf", "a.b_coll_u"}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.collective);
        ASSERT_EQ(write_collective(dir, k.collective, {{"x.txt", "x", fourcc("TEXT"), XPCENTRY_COPYTOTEMP}}), 0);
        xpcoll *c = keep(xpcoll_open(k.collective, dir, fourcc("kv@c"), 0, 0, nullptr));
        ASSERT_NE(c, nullptr);
        char leaf[PATH_NAME_MAX] = "";
        short parent = 0;
        ASSERT_EQ(path_getname(c->temppath, leaf, &parent), 0);
        EXPECT_EQ(std::string(leaf).rfind(k.prefix, 0), 0u) << leaf;
        EXPECT_EQ(paths.read(c->temppath, "x.txt"), "x");
    }
    // Nothing to copy: no folder at all.
    ASSERT_EQ(write_collective(dir, "Plain.kvf", {{"x.txt", "x", fourcc("TEXT")}}), 0);
    xpcoll *plain = keep(xpcoll_open("Plain.kvf", dir, fourcc("kv@c"), 0, 0, nullptr));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->temppath, 0);
}

// A patcher read from a collective in a folder names that folder as its
// pathname; one read from a collective held in memory, and one whose
// collective is gone, name none.
void *g_loaded = nullptr;
// A further patcher that arrives while one is kept is freed at once, so the test has a single
// patcher to free at its end.
void keep_loaded(void *, xpcoll *, void *loaded) {
    if (g_loaded && loaded)
        object_free(loaded);
    else
        g_loaded = loaded;
}

TEST_F(CollTest, APatcherFromACollectiveAnswersTheCollectivesFolderAsItsPathname) {
    ASSERT_EQ(write_collective(dir, "Song.kvf", {{"song.kivpat", k_patcher, fourcc("JSON"), XPCENTRY_OPENATLOAD}}), 0);
    xpcoll *c = keep(xpcoll_open("Song.kvf", dir, fourcc("kv@c"), 0, 0, nullptr));
    ASSERT_NE(c, nullptr);
    g_loaded = nullptr;
    xpcoll_setclientcallback(c, this, &keep_loaded);
    xpcoll_load(c, 0, nullptr);
    // The callback is taken off again once the load is done, so it gets nothing that is loaded
    // later.
    xpcoll_setclientcallback(c, nullptr, nullptr);
    auto *p = static_cast<jpatcher *>(g_loaded);
    ASSERT_NE(p, nullptr);
    // The pathname comes from the collective the patcher is tied to. The last step cuts this tie
    // to show that the answer then becomes empty.
    jpatcher_setcollective(p, c);
    ASSERT_GT(p->path, 0) << "a patcher of a collective lives on its volume";
    char folder[PATH_NAME_MAX] = "";
    ASSERT_EQ(path_topotentialname(dir, "", folder, 0), 0);
    EXPECT_STREQ(object_attr_getsym(p, gensym("pathname"))->name, folder);
    EXPECT_EQ(object_attr_getsym(p, gensym("filepath")), gensym("song.kivpat")) << "no file of its own on disk";

    // Held in memory: no folder.
    const short path = c->path;
    // Only the path field is changed, to act like a collective held in memory, and it is put back
    // right after. The answer changes with it, so pathname is worked out at each reading and not
    // stored at load time.
    c->path = kCollPathInMemory;
    EXPECT_STREQ(object_attr_getsym(p, gensym("pathname"))->name, "");
    c->path = path;
    // No collective: no folder either.
    jpatcher_setcollective(p, nullptr);
    EXPECT_STREQ(object_attr_getsym(p, gensym("pathname"))->name, "");
    object_free(p);
}

TEST_F(CollTest, APatcherFindsItsAbstractionsInItsOwnCollectiveFirst) {
    // Builds an abstraction that prints as soon as it is loaded. The name given to print tells
    // which copy was used: "disk" for the file in the folder and "coll" for the entry.
    auto chime = [](const char *name) {
        return patcher_json({{"l", "loadbang"}, {"p", std::string("print ") + name}}, {{"l", "p"}});
    };
    paths.write(dir, "chime.kivpat", chime("disk"));
    ASSERT_EQ(write_collective(dir, "Main.kvf",
                               {{"main.kivpat", patcher_json({{"c", "chime"}}), fourcc("JSON"), XPCENTRY_OPENATLOAD},
                                {"chime.kivpat", chime("coll"), fourcc("JSON")}}),
              0);
    // With 1 in this place, opening also loads the marked patcher. The other tests pass 0 and call
    // xpcoll_load themselves when they want it.
    xpcoll *c = keep(xpcoll_open("Main.kvf", dir, fourcc("kv@c"), 1, 0, nullptr));
    ASSERT_NE(c, nullptr);
    std::vector<std::string> printed;
    // Other messages may be on the console too, so only the bangs are kept, each under the name of
    // the print object that posted it.
    for (const Post &p : drain_posts())
        if (p.text == "bang") printed.push_back(p.name);
    EXPECT_EQ(printed, std::vector<std::string>{"coll"});
}

TEST_F(CollTest, AFrozenDeviceLoadsItsPatcherAndAbstractionsFromItsCollective) {
    auto chime = patcher_json({{"l", "loadbang"}, {"p", "print frozen"}}, {{"l", "p"}});
    ASSERT_EQ(write_collective(dir, "Dev.kvf",
                               {{"Dev.kivpat", patcher_json({{"c", "chime"}}), fourcc("JSON"), XPCENTRY_MAIN},
                                {"chime.kivpat", chime, fourcc("JSON")}}),
              0);
    // The device is loaded from this copy of the bytes and not from the file, as it would be from
    // a host's saved data.
    std::string image = paths.read(dir, "Dev.kvf");
    void *p = lowload_jpatcher_fromakvd_data(gensym("Dev"), image.data(), long(image.size()), nullptr);
    ASSERT_NE(p, nullptr);
    auto *coll = static_cast<xpcoll *>(jpatcher_get_collective(p));
    ASSERT_NE(coll, nullptr);
    EXPECT_EQ(coll->refcount, 1);  // the patcher's: the load's own is given back
    EXPECT_EQ(coll->path, 0x7fff);
    std::vector<std::string> printed;
    for (const Post &post : drain_posts())
        if (post.text == "bang") printed.push_back(post.name);
    EXPECT_EQ(printed, std::vector<std::string>{"frozen"});
    // The path calls name the collective behind the volume.
    short path = 0;
    char name[PATH_NAME_MAX] = "";
    EXPECT_EQ(path_collpathnamefrompath(coll->volume, &path, name), 0);
    EXPECT_STREQ(name, "Dev");
    // Freeing the patcher lets the collective go.
    short vol = coll->volume;
    // The patcher holds the last reference, so coll must not be touched after this line. The
    // volume number was copied beforehand to ask about it afterwards.
    object_free(p);
    EXPECT_EQ(xpcoll_findbyvolume(vol), nullptr);
    EXPECT_EQ(path_collpathnamefrompath(vol, &path, name), short(0xffff));

    // A damaged image loads nothing.
    image.resize(image.size() - 4);
    clear_posts();
    EXPECT_EQ(lowload_jpatcher_fromakvd_data(gensym("Dev"), image.data(), long(image.size()), nullptr), nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "Dev: error -1 making directory"));
}

TEST_F(CollTest, StartUpRemovesOnlyFoldersOfRunsThatEnded) {
    std::string own = xpcoll_processfolder();
    ASSERT_FALSE(own.empty());
    std::string parent = own.substr(0, own.rfind('/'));
    // Three neighbours of this run's own folder: one with no lock held, one whose lock the test
    // holds, and a link to a folder elsewhere.
    std::string dead = parent + "/run-999999991", live = parent + "/run-999999992", link = parent + "/run-999999993";
    ASSERT_EQ(os::fs_private_folder(dead.c_str()), 0);
    ASSERT_EQ(os::fs_private_folder(live.c_str()), 0);
    int held = -1;
    // The lock file beside the folder is what marks its run as alive. It is held until the checks
    // are over and released only then.
    ASSERT_EQ(os::fs_lock((live + ".lock").c_str(), &held), 0);
    short out = paths.add_folder("outside");
    paths.write(out, "keep.txt", "keep");
    ASSERT_TRUE(juce::File(paths.folder(out)).createSymbolicLink(juce::File(link), true));

    // Forgets that start-up has been done, so that xpcoll_init goes through the clean-up again and
    // meets the folders made above.
    xpcoll_reset_for_tests();
    ASSERT_NE(xpcoll_init(), 0);
    EXPECT_FALSE(juce::File(dead).exists());
    EXPECT_TRUE(juce::File(live).isDirectory());
    // The link itself has to go, but the removal must not follow it: keep.txt in the folder it
    // points to is still there.
    EXPECT_FALSE(juce::File(link).existsAsFile() || juce::File(link).isSymbolicLink());
    EXPECT_EQ(paths.read(out, "keep.txt"), "keep");
    os::fs_unlock(held);
    os::fs_remove_tree(live.c_str());
    os::fs_remove_tree((live + ".lock").c_str());
}

TEST_F(CollTest, AClassFromALibraryInAnOpenedCollectiveLoadsFromTheProcessFolder) {
    app_loader_install();
    // The user says Enable to the question before the library runs.
    auto saved_alert = dictholder_seams().alert;
    dictholder_seams().alert = [](void *, const char *, const char *, const char *const *, long) -> long { return 2; };
    // Puts the old alert back when the test ends, also when an ASSERT returns early; otherwise
    // later tests would get the answer 2 to their questions.
    struct Restore {
        decltype(saved_alert) alert;
        ~Restore() { dictholder_seams().alert = alert; }
    } restore{saved_alert};
    std::ifstream in(std::string(KIV_TEST_PLUGIN_DIR) + "/collplug.so", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    ASSERT_FALSE(bytes.str().empty());
    ASSERT_EQ(write_collective(dir, "Plug.kvf", {{"collplug.kve64", bytes.str(), fourcc("kv64")}}), 0);
    // Not found while no collective holding it is open.
    EXPECT_EQ(object_new_typed(gensym("box"), gensym("collplug"), 0, nullptr), nullptr);
    xpcoll *c = keep(xpcoll_open("Plug.kvf", dir, fourcc("kv@c"), 0, 0, nullptr));
    ASSERT_NE(c, nullptr);
    clear_posts();
    void *x = object_new_typed(gensym("box"), gensym("collplug"), 0, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "collplug made"));
    object_free(x);
    // The system's loader needs a library as a file on disk, so the entry was copied out of the
    // collective to here.
    EXPECT_TRUE(juce::File(xpcoll_processfolder() + "/collplug.kve64").existsAsFile());
}

// This test has no fixture, so it starts the collective code and makes its own temporary folders.
TEST(KivzlibTest, MembersThatLeaveTheDestinationRefuseTheWholeArchive) {
    coll_start();
    TempFolder paths;
    short dest = paths.add_folder("dest");
    struct Case {
        const char *member;
        bool ok;
    } cases[] = {{"pkg/a.txt", true},  {"../x", false},     {"pkg/../../x", false},
                 {"/abs/x", false},    {"pkg\\x", false},   {"C:/x", false},
                 {"pkg/..", false},    {"a..b/c", true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.member);
        EXPECT_EQ(zip_membername_ok(k.member, std::strlen(k.member)), k.ok);
    }
    // The length is passed by hand because strlen would stop at the NUL and see only "a". With 3
    // the check sees the NUL inside the name.
    EXPECT_FALSE(zip_membername_ok("a\0b", 3));
    paths.write(paths.default_path(), "evil.zip", zip_of({{"good.txt", "g"}, {"../evil.txt", "e"}}));
    std::string archive = paths.file(paths.default_path(), "evil.zip");
    EXPECT_NE(zip_unzip(archive, paths.folder(dest)), 0);
    // good.txt comes before the bad member in the archive, so an empty folder shows that the names
    // were checked before anything was written.
    EXPECT_TRUE(paths.list(dest).empty());
    EXPECT_FALSE(paths.exists(paths.default_path(), "evil.txt"));
    paths.write(paths.default_path(), "good.zip", zip_of({{"pkg/", ""}, {"pkg/a.txt", "a"}}));
    EXPECT_EQ(zip_unzip(paths.file(paths.default_path(), "good.zip"), paths.folder(dest)), 0);
    EXPECT_EQ(paths.read(dest, "pkg/a.txt"), "a");
    EXPECT_EQ(paths.list(dest), std::vector<std::string>{"pkg"});

    // A link member refuses the archive whoever says they made it: the
    // unpacker makes a link of any member whose mode bits say so.
    short outside = paths.add_folder("outside");
    for (int system : {3, 0, 10, 19}) {
        SCOPED_TRACE(system);
        const std::string linked = zip_marked_as_link(
            zip_of({{"pkg/", ""}, {"pkg/lib", paths.folder(outside)}, {"pkg/lib/evil.txt", "e"}}), "pkg/lib", system);
        paths.write(paths.default_path(), "link.zip", linked);
        std::vector<std::string> names;
        // Listing refuses the archive too, so a caller learns of the link member without
        // unpacking.
        EXPECT_FALSE(zip_list(paths.file(paths.default_path(), "link.zip"), &names));
        // A new folder for each system, so a file left by one round cannot be taken for the result
        // of another.
        short into = paths.add_folder("into" + std::to_string(system));
        EXPECT_NE(zip_unzip(paths.file(paths.default_path(), "link.zip"), paths.folder(into)), 0);
        EXPECT_TRUE(paths.list(into).empty());
        EXPECT_TRUE(paths.list(outside).empty());
    }

    // A packed folder unpacks with its files' times (to the even second).
    short src = paths.add_folder("src");
    paths.write(src, "t.txt", "t");
    int64_t when = int64_t(3786825600) + 59;  // seconds since 1904, odd seconds past the minute
    ASSERT_EQ(os::fs_set_times(paths.file(src, "t.txt").c_str(), &when, &when), 0);
    std::string base = paths.folder(paths.default_path()) + "/packed";
    // The suffix is added to base by the call, so the archive is at base + ".kivpack". It holds
    // the folder itself at its top, which is why the file comes back as src/t.txt.
    ASSERT_EQ(zip_folder(paths.folder(src), base, ".kivpack"), 0);
    short back = paths.add_folder("back");
    ASSERT_EQ(zip_unzip(base + ".kivpack", paths.folder(back)), 0);
    os::fs_info info;
    ASSERT_EQ(os::fs_stat(paths.file(back, "src/t.txt").c_str(), &info), 0);
    // Zip entries keep DOS times in steps of two seconds. The odd 59 can come back as 58 or 60, so
    // one second of difference is allowed.
    EXPECT_LE(std::abs(info.modified - when), 1);
}

}  // namespace
}  // namespace kiv::test
