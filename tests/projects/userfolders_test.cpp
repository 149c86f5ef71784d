// Tests that opening, organizing and consolidating projects leave the user's
// folders alone, with real folders in a temporary place: a device file that
// names a development folder, links out of a project folder, folders that
// cannot be copied whole, and the project file kept as the project changes.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "collsupport.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "os/os.h"
#include "os/testanswer.h"
#include "patcher/loading.h"
#include "projects/project.h"
#include "support/maindouble.h"

#include <sys/stat.h>

namespace kiv::test {
namespace {

namespace fs = std::filesystem;

symbol *S(const char *s) { return gensym(s); }

short sub_of(short parent, const char *name) {
    short out = 0;
    if (path_getpath(parent, name, &out) == 0 && out) return out;
    EXPECT_EQ(path_createfolder(parent, name, &out), 0) << name;
    return out;
}

// Everything below a folder, links not followed: relative name -> "folder",
// "link -> target" or the file's bytes.
std::map<std::string, std::string> tree(const std::string &root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = it->path().lexically_relative(root).string();
        fs::file_status st = fs::symlink_status(it->path(), ec);
        if (fs::is_symlink(st)) {
            out[rel] = "link -> " + fs::read_symlink(it->path(), ec).string();
        } else if (fs::is_directory(st)) {
            out[rel] = "folder";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            out[rel] = bytes.str();
        }
    }
    return out;
}

// The relative names of every entry whose bytes are the text.
std::vector<std::string> holding(const std::map<std::string, std::string> &t, const std::string &text) {
    std::vector<std::string> out;
    for (const auto &[name, bytes] : t)
        if (bytes == text) out.push_back(name);
    return out;
}

bool posted(const std::vector<Post> &posts, const std::string &text) {
    for (const Post &p : posts)
        if (p.text.find(text) != std::string::npos) return true;
    return false;
}

void fixed_clock(std::tm *t) {
    *t = std::tm{};
    t->tm_year = 2024 - 1900;
    t->tm_mon = 11;
    t->tm_mday = 31;
    t->tm_hour = 23;
    t->tm_min = 59;
    t->tm_sec = 58;
}

class UserFoldersTest : public CollTest {
protected:
    void SetUp() override {
        CollTest::SetUp();
        project_init();
        project_setclock(&fixed_clock);
        clear_posts();
        root = paths.default_path();
        outside = sub_of(root, "outside");
        short lib = sub_of(outside, "lib");
        paths.write(outside, "take.wav", "RIFF take");
        paths.write(outside, "song.kivpat", "{ \"patcher\" : {} }");
        paths.write(outside, "notes.txt", "my notes");
        paths.write(lib, "kick.wav", "RIFF kick");
        paths.write(lib, "loop.json", "{}");
        outside_before = tree(paths.folder(outside));
    }
    void TearDown() override {
        project_setclock(nullptr);
        clear_posts();
        CollTest::TearDown();
    }
    // A plain project folder with its project file.
    short project_folder(const char *name, const std::string &file) {
        short f = sub_of(root, name);
        paths.write(f, std::string(name) + ".kivproj", file);
        return f;
    }
    void link(short folder, const std::string &name, const std::string &target) {
        std::error_code ec;
        fs::create_symlink(target, paths.file(folder, name), ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    short root = 0, outside = 0;
    std::map<std::string, std::string> outside_before;
};

// ---- development folders named by a device file ----

TEST_F(UserFoldersTest, ADeviceFileNamingAnOutsideDevelopmentFolderChangesNothingThere) {
    short devices = sub_of(root, "devices");
    struct Case {
        const char *what;
        long type;
        std::string path;
    } cases[] = {
        {"absolute", 2, paths.folder(outside)},
        {"relative to the device", 1, "../outside"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The device's project asks to keep its folder organized and lists a
        // file of the folder: read straight into the fields, the load's
        // organize pass moved every file of the folder into "media", "data"...
        std::string carried = R"(,"project":{"version":1,"autoorganize":1,"devpathtype":)" + std::to_string(c.type) +
                              R"(,"devpath":")" + c.path +
                              R"(","contents":{"media":{"take.wav":{"kind":"audio","local":1}}}})";
        std::string main = patcher_json({});
        main.insert(main.size() - 2, carried);
        std::string file = devicefile_encode(fourcc("aaaa"), nullptr, main.data(), uint32_t(main.size()));
        paths.write(devices, "Lead.akvd", file);
        DrivenQueues queues;
        void *device = fileload_dispatch("Lead.akvd", devices, fourcc("akvd"), 0, nullptr, 0);
        ASSERT_NE(device, nullptr);
        auto *p = static_cast<project *>(object_attr_getobj(device, S("project")));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->devpathtype, c.type);
        EXPECT_EQ(p->autoorganize, 0) << "a development folder is the developer's own";
        // The folder is not the device's project (no project there was exported as it):
        // the device opens without it, and the console says why.
        clear_posts();
        p->devpathfolder = 0;
        p->devpathrefused = nullptr;
        short folder = project_getprojectfolder(p);
        EXPECT_FALSE(folder && project_reallyinside(folder, outside));
        bool said = false;
        for (const Post &x : drain_posts())
            said = said || x.text.find("of the device Lead.akvd is not used (it is not this device's project: no "
                                       "project there was exported as this device)") != std::string::npos;
        EXPECT_TRUE(said);
        // The user's own setting is kept for when the development path is cleared.
        dictionary *d = project_serialize(p);
        int64_t organize = 0;
        dictionary_getlong(d, S("autoorganize"), &organize);
        EXPECT_EQ(organize, 1);
        object_free(d);
        queues.settle();
        EXPECT_EQ(tree(paths.folder(outside)), outside_before);
        object_free(device);
        queues.settle();
        EXPECT_EQ(tree(paths.folder(outside)), outside_before);
    }
}

TEST_F(UserFoldersTest, ADevelopmentFolderWhereNoProjectMayLiveIsRefused) {
    short desktop = sub_of(root, "Desktop");
    paths.write(desktop, "holiday.jpg", "JFIF");
    auto before = tree(paths.folder(desktop));
    void *patcher = object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr);
    ASSERT_NE(patcher, nullptr);
    object_obex_storesym(patcher, S("##devicename##"), S("Lead.akvd"));
    object_obex_store(patcher, S("##akvd##"), patcher);
    dictionary *d = dictionary_new();
    dictionary_appendlong(d, S("autoorganize"), 1);
    dictionary_appendlong(d, S("devpathtype"), 2);
    dictionary_appendstring(d, S("devpath"), paths.folder(desktop).c_str());
    clear_posts();
    project *p = project_newfromdevicedict(patcher, d);
    object_free(d);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(posted(drain_posts(), "is the home folder, a volume root or a Desktop folder"));
    EXPECT_EQ(project_getdevpathfolder(p), 0);
    short folder = project_getprojectfolder(p);
    EXPECT_FALSE(folder && project_reallyinside(folder, desktop));
    EXPECT_EQ(p->autoorganize, 0);
    EXPECT_EQ(tree(paths.folder(desktop)), before);
    object_free(patcher);
    EXPECT_EQ(tree(paths.folder(desktop)), before);
}

// ---- links out of a project folder ----

TEST_F(UserFoldersTest, OrganizingNeverFollowsALinkOutOfTheProject) {
    // "samples" leads to a folder outside; "media" is a link out of the
    // project too, so a loose sound in the root has nowhere to go.
    short f = project_folder("Linked", R"({ "autoorganize" : 1, "contents" : { "media" : {
        "kick.wav" : { "kind" : "audio", "local" : 1 }, "loose.wav" : { "kind" : "audio", "local" : 1 } } } })");
    link(f, "samples", "../outside/lib");
    link(f, "media", "../outside");
    link(f, "gone.wav", "../outside/nothing.wav");
    paths.write(f, "loose.wav", "RIFF loose");
    clear_posts();
    project *p = project_openfile("Linked.kivproj", f);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(tree(paths.folder(outside)), outside_before);
    project_organize(p, true);
    EXPECT_EQ(tree(paths.folder(outside)), outside_before);
    EXPECT_EQ(paths.read(f, "loose.wav"), "RIFF loose") << "not moved through the link";
    EXPECT_TRUE(posted(drain_posts(), "loose.wav is not moved"));
    object_free(p);
    EXPECT_EQ(tree(paths.folder(outside)), outside_before);
}

TEST_F(UserFoldersTest, ConsolidatingKeepsWhatItCannotCopyAndSaysSo) {
    short f = project_folder("Session", R"({ "autoorganize" : 0 })");
    short takes = sub_of(f, "takes");
    paths.write(takes, "rec.wav", "RIFF recording");
    link(takes, "old.wav", "missing.wav");  // a dangling link: a folder that cannot be copied whole
    link(f, "samples", "../outside/lib");   // a link out of the project
    paths.write(f, "loose.txt", "loose");
    project *p = project_new(S("Session"), f, 1);
    ASSERT_NE(p, nullptr);
    p->autoorganize = 0;
    // An item kept outside the project, too large to be copied in.
    short elsewhere = sub_of(root, "elsewhere");
    std::string big(4096, 'x');
    paths.write(elsewhere, "big.wav", big);
    projectentry *e = project_createitemfromfile(p, "big.wav", elsewhere, 0, 0, elsewhere);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(project_storeitem(p, e), 0);
    clear_posts();
    {
        FileSizeLimit limit(1024);
        project_consolidate(p, true);
    }
    auto posts = drain_posts();
    auto after = tree(paths.folder(f));
    EXPECT_EQ(holding(after, "RIFF recording").size(), 1u) << "the recording is kept";
    EXPECT_EQ(holding(after, "loose").size(), 1u);
    EXPECT_EQ(after.count("samples"), 1u) << "a link stays where it is";

    EXPECT_EQ(tree(paths.folder(outside)), outside_before);
    EXPECT_EQ(paths.read(elsewhere, "big.wav"), big);
    EXPECT_TRUE(posted(posts, "consolidate: big.wav could not be copied into"));
    EXPECT_FALSE(paths.exists(f, "_ConsolidateTemp"));
    object_free(p);
}

TEST_F(UserFoldersTest, WhatConsolidatingCannotSetAsideStaysInTheProject) {
    short f = project_folder("Crowded", R"({ "autoorganize" : 0 })");
    paths.write(f, "loose.txt", "loose");
    project *p = project_new(S("Crowded"), f, 1);
    ASSERT_NE(p, nullptr);
    // A dangling link where "_DeletedItems" should be: nothing can be set aside.
    link(f, "_DeletedItems", "nowhere");
    clear_posts();
    project_consolidate(p, true);
    EXPECT_TRUE(posted(drain_posts(), "consolidate: loose.txt could not be set aside in _DeletedItems"));
    EXPECT_EQ(paths.read(f, "loose.txt"), "loose") << "put back where it was";
    EXPECT_FALSE(paths.exists(f, "_ConsolidateTemp"));
    object_free(p);
}

// ---- the project file follows the project ----

TEST_F(UserFoldersTest, AFileAddedToAProjectIsThereAfterReopening) {
    // The project window, when one opens, stands where the file says: a place
    // clear of the screen's edges, which opening keeps.
    short f = project_folder("Keep", R"({ "autoorganize" : 0, "viewrect" : [ 120.0, 160.0, 300.0, 500.0 ] })");
    short elsewhere = sub_of(root, "elsewhere");
    paths.write(elsewhere, "one.txt", "1");
    paths.write(elsewhere, "two.txt", "2");
    project *p = project_new(S("Keep"), f, 1);
    ASSERT_NE(p, nullptr);
    os::testanswer_push_path(paths.file(elsewhere, "one.txt"));
    os::testanswer_push_path("");
    project_addexistingfile(p);
    EXPECT_NE(paths.read(f, "Keep.kivproj").find("one.txt"), std::string::npos) << "written when it changed";

    // A write that fails leaves the file as it was and says so.
    const std::string kept = paths.read(f, "Keep.kivproj");
    os::testanswer_push_path(paths.file(elsewhere, "two.txt"));
    os::testanswer_push_path("");
    clear_posts();
    os::file_fail_next(os::file_fault_rename, EIO);
    project_addexistingfile(p);
    os::file_fail_next(os::file_fault_none, 0);
    EXPECT_TRUE(posted(drain_posts(), "could not write Keep.kivproj"));
    EXPECT_EQ(paths.read(f, "Keep.kivproj"), kept);
    EXPECT_EQ(paths.list(f), std::vector<std::string>{"Keep.kivproj"}) << "no temporary file is left";

    // Quitting writes what is not written yet; reopening finds both items.
    object_free(p);
    p = project_openfile("Keep.kivproj", f);
    ASSERT_NE(p, nullptr);
    projectentry *e = nullptr;
    EXPECT_EQ(project_finditem(p, "one.txt", &e), 0);
    EXPECT_EQ(project_finditem(p, "two.txt", &e), 0);
    // Opening and closing without a change writes nothing (a write would
    // rename a new file over the old one).
    struct stat before {}, after {};
    ASSERT_EQ(::stat(paths.file(f, "Keep.kivproj").c_str(), &before), 0);
    object_free(p);
    ASSERT_EQ(::stat(paths.file(f, "Keep.kivproj").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

}  // namespace
}  // namespace kiv::test
