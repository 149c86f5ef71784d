// Tests of unfreezing a device: its collective's entries compared with the
// files of its project folder, written by their merge actions with backups of
// what they replace, and refused while a conflict has no action.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "collsupport.h"
#include "kiv/eventcontext.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "patcher/loading.h"
#include "projects/project.h"
#include "support/maindouble.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

void fixed_clock(std::tm *t) {
    *t = std::tm{};
    t->tm_year = 2024 - 1900;
    t->tm_mon = 11;
    t->tm_mday = 31;
    t->tm_hour = 23;
    t->tm_min = 59;
    t->tm_sec = 58;
}

constexpr uint64_t kEntryDate = 3800000000;  // seconds since 1904
const char *kBackup = "discarded_2024-12-31_23-59-58";

class MergeTest : public CollTest {
protected:
    void SetUp() override {
        CollTest::SetUp();
        project_init();
        project_setclock(&fixed_clock);
        ASSERT_EQ(path_createfolder(paths.default_path(), "Lead Project", &folder), 0);
        paths.write(folder, "Lead Project.kivproj", "{ \"autoorganize\" : 0 }");
        p = project_new(S("Lead Project"), folder, 1);
        ASSERT_NE(p, nullptr);
        patcher = object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
        object_attr_setsym(patcher, S("name"), S("Lead"));
    }
    void TearDown() override {
        if (patcher) object_free(patcher);
        if (p) object_free(p);
        project_setclock(nullptr);
        CollTest::TearDown();
    }
    xpcoll *device(const std::vector<CollEntry> &entries) {
        EXPECT_EQ(write_collective(dir, "Lead.kvf", entries), 0);
        return keep(xpcoll_open("Lead.kvf", dir, fourcc("kv@c"), 0, 0, nullptr));
    }
    long unfreeze(xpcoll *c) {
        project_buildpathcache(p);
        eventcontext_begin(eventkind_unknown, eventvariant_none, 0, p);
        long r = xpcoll_unfreezedevice(c, patcher, p);
        eventcontext_end();
        return r;
    }
    long merge_again(xpcoll *c) {
        project_buildpathcache(p);
        eventcontext_begin(eventkind_unknown, eventvariant_none, 0, p);
        object_method(c, S("initmerge"), nullptr);
        short parent = 0;
        char leaf[PATH_NAME_MAX];
        path_getname(folder, leaf, &parent);
        long r = long(reinterpret_cast<intptr_t>(object_method(c, S("merge"), patcher,
                                                               reinterpret_cast<void *>(intptr_t(parent)), S(leaf),
                                                               reinterpret_cast<void *>(intptr_t(2)))));
        eventcontext_end();
        return r;
    }
    std::vector<CollEntry> entries() {
        return {{"synth.kivpat", "{ \"patcher\" : 2 }", fourcc("JSON"), 0, kEntryDate},
                {"notes.txt", "device notes", fourcc("TEXT"), 0, kEntryDate}};
    }
    short backup() {
        short discarded = 0, dated = 0;
        if (path_getpath(folder, "discarded", &discarded) != 0 || !discarded) return 0;
        if (path_getpath(discarded, kBackup, &dated) != 0) return 0;
        return dated;
    }
    short folder = 0;
    project *p = nullptr;
    void *patcher = nullptr;
};

TEST_F(MergeTest, EntriesMatchingTheirDiskFilesWriteNothing) {
    paths.write(folder, "synth.kivpat", "{ \"patcher\" : 2 }");
    paths.write(folder, "notes.txt", "device notes");
    int64_t before = 0;
    path_getfilemoddate("synth.kivpat", folder, &before);
    xpcoll *c = device(entries());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(unfreeze(c), 0);
    // Same bytes under other dates: no conflict, nothing to do.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(c, S("nummergeaction"), reinterpret_cast<void *>(1))), 2);
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(c, S("numconflicts"))), 0);
    EXPECT_FALSE(path_exists(folder, "discarded"));
    int64_t after = 0;
    path_getfilemoddate("synth.kivpat", folder, &after);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(has_post(drain_posts(), "unfreeze complete"));
}

TEST_F(MergeTest, AChangedDiskFileIsBackedUpAndReplacedWithTheDevicesVersion) {
    paths.write(folder, "synth.kivpat", "{ \"patcher\" : 1 }");
    int64_t replaced = 0;
    path_getfilemoddate("synth.kivpat", folder, &replaced);
    xpcoll *c = device(entries());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(unfreeze(c), 0);
    EXPECT_EQ(paths.read(folder, "synth.kivpat"), "{ \"patcher\" : 2 }");
    // The entry's time is older than the file it replaced: the written file
    // is never older than that one.
    ASSERT_LT(kEntryDate, uint64_t(replaced));
    int64_t date = 0;
    path_getfilemoddate("synth.kivpat", folder, &date);
    EXPECT_GE(date, replaced);
    short b = backup();
    ASSERT_NE(b, 0);
    EXPECT_EQ(paths.read(b, "synth.kivpat"), "{ \"patcher\" : 1 }");
    // An entry without a disk file is written without a backup.
    EXPECT_EQ(paths.read(folder, "notes.txt"), "device notes");
    EXPECT_FALSE(path_exists(b, "notes.txt"));

    // A second merge in the same second keeps the first backup.
    paths.write(folder, "synth.kivpat", "{ \"patcher\" : 3 }");
    EXPECT_EQ(merge_again(c), 0);
    EXPECT_EQ(paths.read(b, "synth.kivpat"), "{ \"patcher\" : 1 }");
    EXPECT_EQ(paths.read(b, "synth-2.kivpat"), "{ \"patcher\" : 3 }");
    EXPECT_EQ(paths.read(folder, "synth.kivpat"), "{ \"patcher\" : 2 }");
}

TEST_F(MergeTest, AConflictWithoutAnActionRefusesTheWholeUnfreeze) {
    paths.write(folder, "synth.kivpat", "{ \"patcher\" : 1 }");
    xpcoll *c = device(entries());
    ASSERT_NE(c, nullptr);
    project_buildpathcache(p);
    eventcontext_begin(eventkind_unknown, eventvariant_none, 0, p);
    object_method(c, S("initmerge"), nullptr);
    eventcontext_end();
    xpcentry *e = xpcoll_findentry(c, S("synth.kivpat"));
    ASSERT_NE(e, nullptr);
    e->mergeaction = 0;  // as the Resolve Conflicts window sets "No Action"
    c->countsdirty = 1;
    clear_posts();
    EXPECT_EQ(unfreeze(c), -1);
    EXPECT_TRUE(has_post(drain_posts(), "Lead has new unresolved conflicts and cannot be unfrozen"));
    // A device patcher without a name of its own is named by its file.
    object_attr_setsym(patcher, S("name"), S(""));
    EXPECT_EQ(unfreeze(c), -1);
    EXPECT_TRUE(has_post(drain_posts(), "Lead.kvf has new unresolved conflicts and cannot be unfrozen"));
    EXPECT_EQ(paths.read(folder, "synth.kivpat"), "{ \"patcher\" : 1 }");
    EXPECT_FALSE(path_exists(folder, "notes.txt"));
    EXPECT_FALSE(path_exists(folder, "discarded"));
}

TEST_F(MergeTest, EntriesNamingOtherFoldersAreNotWritten) {
    xpcoll *c = device({{"../evil.txt", "evil", fourcc("TEXT"), 0, kEntryDate},
                        {"/tmp/abs.txt", "abs", fourcc("TEXT"), 0, kEntryDate},
                        {"fine.txt", "fine", fourcc("TEXT"), 0, kEntryDate}});
    ASSERT_NE(c, nullptr);
    ASSERT_NE(xpcoll_findentry(c, S("../evil.txt")), nullptr);
    clear_posts();
    EXPECT_EQ(unfreeze(c), 0);
    EXPECT_TRUE(has_post(drain_posts(), "xpcentry_merge: ../evil.txt is not a plain file name and is not written"));
    EXPECT_FALSE(path_exists(paths.default_path(), "evil.txt"));
    EXPECT_FALSE(path_exists(folder, "evil.txt"));
    short tmp = 0;
    char leaf[PATH_NAME_MAX];
    if (path_frompathname("/tmp", &tmp, leaf) == 0 && tmp) {
        // Nothing of the entry's bytes reached /tmp.
        EXPECT_NE(paths.read(tmp, "abs.txt"), "abs");
    }
    EXPECT_EQ(paths.read(folder, "fine.txt"), "fine");
}

// Loading a frozen device that carries its project leaves the unfreezing to
// the main queue: once the load is over the collective's files go to the
// device's project folder. A device freed before the queue runs writes nothing.
TEST_F(MergeTest, LoadingAFrozenDeviceUnfreezesItIntoItsProjectOnceTheLoadIsOver) {
    TempFolder home;
    const short devices = use_devices_folder(home);
    ASSERT_NE(devices, 0);
    short projectfolder = 0;
    ASSERT_EQ(path_createfolder(devices, "Lead Project", &projectfolder), 0);
    // The device's patcher carries its project, as an exported device does.
    std::string main = patcher_json({});
    main.insert(main.size() - 2, R"(,"project":{"version":1,"contents":{}})");
    ASSERT_EQ(write_collective(dir, "Lead.kvf",
                               {{"Lead.kivpat", main, fourcc("JSON"), XPCENTRY_MAIN},
                                {"notes.txt", "device notes", fourcc("TEXT"), 0, kEntryDate}}),
              0);
    const std::string image = paths.read(dir, "Lead.kvf");
    for (bool freed_first : {true, false}) {
        SCOPED_TRACE(freed_first ? "freed before the queue runs" : "kept");
        DrivenQueues queues;
        clear_posts();
        void *device = lowload_jpatcher_fromakvd_data(S("Lead.akvd"), image.data(), long(image.size()), nullptr);
        ASSERT_NE(device, nullptr);
        ASSERT_NE(object_attr_getobj(device, S("project")), nullptr);
        EXPECT_NE(jpatcher_get_collective(device), nullptr);
        EXPECT_FALSE(path_exists(projectfolder, "notes.txt")) << "nothing is written while loading";
        if (freed_first) {
            object_free(device);
            queues.settle();
            EXPECT_FALSE(path_exists(projectfolder, "notes.txt"));
            EXPECT_FALSE(has_post(drain_posts(), "unfreezing device..."));
            continue;
        }
        queues.settle();
        auto posts = drain_posts();
        EXPECT_TRUE(has_post(posts, "unfreezing device..."));
        EXPECT_TRUE(has_post(posts, "unfreeze complete"));
        EXPECT_EQ(paths.read(projectfolder, "notes.txt"), "device notes");
        EXPECT_EQ(jpatcher_get_collective(device), nullptr) << "the device no longer reads from its collective";
        EXPECT_EQ(object_attr_getlong(device, S("cansave")), 1);
        object_free(device);
    }
    project_resetdefaults_for_tests();
}

// The user edited a file of the device's project folder after the device
// was frozen: unfreezing compares it with the collective's version (a device
// project finds its files in its collective first, which is never the disk
// file) and keeps the edited text as a backup; no temporary file stays.
TEST_F(MergeTest, UnfreezingKeepsTheUsersEditedFileAndLeavesNoTemporaryFiles) {
    TempFolder home;
    const short devices = use_devices_folder(home);
    ASSERT_NE(devices, 0);
    short projectfolder = 0;
    ASSERT_EQ(path_createfolder(devices, "Lead Project", &projectfolder), 0);
    home.write(projectfolder, "notes.txt", "my edits");
    std::string main = patcher_json({});
    main.insert(main.size() - 2, R"(,"project":{"version":1,"contents":{}})");
    ASSERT_EQ(write_collective(dir, "Lead.kvf",
                               {{"Lead.kivpat", main, fourcc("JSON"), XPCENTRY_MAIN},
                                {"notes.txt", "device notes", fourcc("TEXT"), 0, kEntryDate},
                                {"fresh.txt", "new in the device", fourcc("TEXT"), 0, kEntryDate}}),
              0);
    const std::string image = paths.read(dir, "Lead.kvf");
    {
        DrivenQueues queues;
        clear_posts();
        void *device = lowload_jpatcher_fromakvd_data(S("Lead.akvd"), image.data(), long(image.size()), nullptr);
        ASSERT_NE(device, nullptr);
        queues.settle();
        EXPECT_TRUE(has_post(drain_posts(), "unfreeze complete"));
        object_free(device);
    }
    // The device's version is written and the user's edit is kept beside it.
    EXPECT_EQ(home.read(projectfolder, "notes.txt"), "device notes");
    short discarded = 0, dated = 0;
    ASSERT_EQ(path_getpath(projectfolder, "discarded", &discarded), 0);
    ASSERT_EQ(path_getpath(discarded, kBackup, &dated), 0);
    EXPECT_EQ(home.read(dated, "notes.txt"), "my edits");
    EXPECT_EQ(home.read(projectfolder, "fresh.txt"), "new in the device");
    EXPECT_FALSE(home.exists(dated, "fresh.txt")) << "nothing to back up for a new file";
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(home.folder(home.default_path()), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        EXPECT_EQ(it->path().filename().string().find(".merge-"), std::string::npos) << it->path();
    project_resetdefaults_for_tests();
}

// Every post of a drain joined into one text, for looking up fragments.
std::string joined(const std::vector<Post> &posts) {
    std::string all;
    for (const Post &p : posts) all += p.text + "\n";
    return all;
}

// What the project folder holds that the merge must not write through or
// around. The merge runs against it; nothing outside the project folder may
// change, the user's file keeps its text, and the console says why nothing
// was written.
TEST_F(MergeTest, ALinkOrABlockedBackupFolderStopsTheWholeUnfreezeBeforeAnythingIsWritten) {
    namespace fs = std::filesystem;
    const fs::path project = paths.folder(folder), outside = paths.folder(paths.default_path());
    struct Case {
        const char *what;
        std::function<void()> plant;
        std::vector<const char *> said;
    };
    const Case cases[] = {
        {"a link at the entry's name",
         [&] {
             std::ofstream(outside / "victim.txt") << "mine";
             fs::create_symlink("../victim.txt", project / "notes.txt");
         },
         {"notes.txt cannot be written in", "a link stands at its name"}},
        {"a dangling link at the entry's name",
         [&] { fs::create_symlink("../planted.txt", project / "notes.txt"); },
         {"notes.txt cannot be written in", "a link stands at its name"}},
        {"the backup folder is a link out of the project",
         [&] {
             fs::create_directory(outside / "elsewhere");
             fs::create_directory_symlink("../elsewhere", project / "discarded");
             std::ofstream(project / "notes.txt") << "my edits";
         },
         {"discarded/discarded_2024-12-31_23-59-58 cannot be made (a link stands there)", "notes.txt would not be kept"}},
        {"a file stands where the backup folder goes",
         [&] {
             std::ofstream(project / "discarded") << "not a folder";
             std::ofstream(project / "notes.txt") << "my edits";
         },
         {"discarded/discarded_2024-12-31_23-59-58 cannot be made (a file stands where a folder goes)",
          "notes.txt would not be kept"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(project, ec))
            if (e.path().filename() != "Lead Project.kivproj") fs::remove_all(e.path(), ec);
        fs::remove(outside / "victim.txt", ec);
        fs::remove_all(outside / "elsewhere", ec);
        c.plant();
        const std::string before_notes = fs::is_symlink(project / "notes.txt") ? "" : paths.read(folder, "notes.txt");
        xpcoll *xc = device(entries());
        ASSERT_NE(xc, nullptr);
        clear_posts();
        EXPECT_EQ(unfreeze(xc), -1);
        const std::string said = joined(drain_posts());
        for (const char *fragment : c.said) EXPECT_NE(said.find(fragment), std::string::npos) << said;
        EXPECT_NE(said.find("Lead was not unfrozen: nothing was written"), std::string::npos) << said;
        EXPECT_EQ(said.find("unfreeze complete"), std::string::npos) << said;
        // Nothing written anywhere: not through the link, not beside it.
        EXPECT_FALSE(paths.exists(folder, "synth.kivpat"));
        if (fs::exists(outside / "victim.txt")) EXPECT_EQ(paths.read(paths.default_path(), "victim.txt"), "mine");
        EXPECT_FALSE(fs::exists(outside / "planted.txt"));
        EXPECT_TRUE(!fs::exists(outside / "elsewhere") || fs::is_empty(outside / "elsewhere"));
        if (!before_notes.empty()) EXPECT_EQ(paths.read(folder, "notes.txt"), before_notes);
    }
}

// A device file names its development folder: it is the project folder only
// where that folder already is the device's project (a project file there
// records the identity the device carries, as exporting the device leaves
// it). A folder such as a home's ".ssh", or the user's own project that only
// shares the device's name, is left as it was and the console says why.
TEST_F(MergeTest, ADevelopmentFolderFromADeviceFileIsUsedOnlyWhereItIsTheDevicesProject) {
    namespace fs = std::filesystem;
    TempFolder home;
    const short devices = use_devices_folder(home);
    ASSERT_NE(devices, 0);
    const fs::path root = home.folder(home.default_path());
    // Every item of a folder with the bytes of its files.
    auto snapshot = [](const fs::path &folder) {
        std::map<std::string, std::string> out;
        for (const auto &e : fs::recursive_directory_iterator(folder)) {
            std::ifstream in(e.path(), std::ios::binary);
            out[e.path().string()] =
                e.is_regular_file() ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("folder");
        }
        return out;
    };
    struct Case {
        const char *folder;
        const char *project_file;  // what the folder's Lead.kivproj holds (null: none)
        bool used;
    };
    for (const Case &c : {Case{".ssh", nullptr, false}, Case{"Named", "{}", false},
                          Case{"Other", R"({"deviceid": "0ther"})", false},
                          Case{"LeadDev", R"({"deviceid": "1ead"})", true}}) {
        SCOPED_TRACE(c.folder);
        fs::create_directories(root / c.folder);
        std::ofstream(root / c.folder / "authorized_keys") << "keys";
        if (c.project_file) std::ofstream(root / c.folder / "Lead.kivproj") << c.project_file;
        const auto before = snapshot(root / c.folder);
        std::string main = patcher_json({});
        main.insert(main.size() - 2, R"(,"project":{"version":1,"devpathtype":2,"deviceid":"1ead","devpath":")" +
                                         (root / c.folder).string() + R"(","contents":{}})");
        ASSERT_EQ(write_collective(dir, "Lead.kvf",
                                   {{"Lead.kivpat", main, fourcc("JSON"), XPCENTRY_MAIN},
                                    {"authorized_keys", "planted", fourcc("TEXT"), 0, kEntryDate},
                                    {"notes.txt", "device notes", fourcc("TEXT"), 0, kEntryDate}}),
                  0);
        const std::string image = paths.read(dir, "Lead.kvf");
        DrivenQueues queues;
        clear_posts();
        void *dev = lowload_jpatcher_fromakvd_data(S("Lead.akvd"), image.data(), long(image.size()), nullptr);
        ASSERT_NE(dev, nullptr);
        queues.settle();
        const std::string said = joined(drain_posts());
        if (c.used) {
            EXPECT_EQ(home.read(home.default_path(), std::string(c.folder) + "/notes.txt"), "device notes") << said;
            EXPECT_EQ(said.find("is not used"), std::string::npos) << said;
        } else {
            EXPECT_NE(said.find("of the device Lead.akvd is not used (it is not this device's project: no project "
                                "there was exported as this device)"),
                      std::string::npos)
                << said;
            EXPECT_NE(said.find("development path " + (root / c.folder).string()), std::string::npos) << said;
            EXPECT_EQ(snapshot(root / c.folder), before) << "nothing in the folder changes";
        }
        object_free(dev);
    }
    project_resetdefaults_for_tests();
}

// The places where no project may live are found by what they are, not by
// how they are named: a link to the home folder, the root under another
// spelling and a mount point are refused like the home folder itself.
TEST_F(MergeTest, ProjectLocationsAreJudgedAfterResolvingLinks) {
    namespace fs = std::filesystem;
    const fs::path root = paths.folder(paths.default_path());
    fs::create_directories(root / "home" / "work");
    fs::create_directory_symlink(root / "home", root / "tohome");
    const char *kept = std::getenv("HOME");
    const std::string saved = kept ? kept : "";
    ::setenv("HOME", (root / "home").c_str(), 1);
    struct Case {
        std::string name;
        int expected;
    };
    for (const Case &c : {Case{(root / "home").string(), 0}, Case{(root / "tohome").string(), 0},
                          Case{(root / "tohome" / "work").string(), 1}, Case{"/proc", 0},
                          Case{(root / "home" / "work").string(), 1}}) {
        SCOPED_TRACE(c.name);
        short id = project_folderid(c.name.c_str());
        ASSERT_NE(id, 0);
        EXPECT_EQ(project_checklocation(id, nullptr), c.expected);
    }
    if (kept)
        ::setenv("HOME", saved.c_str(), 1);
    else
        ::unsetenv("HOME");
}

}  // namespace
}  // namespace kiv::test
