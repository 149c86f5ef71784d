// Project commands that make or open files: exporting a device file (its
// refusals, a written file of the chosen type, and the exported device saved
// again frozen with its files), Edit Open Actions on a project without the
// file, and Build reporting only what it built.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "collsupport.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "kiv/xpcoll.h"
#include "os/testanswer.h"
#include "os/zip/kivzlib.h"
#include "files/tempfiles.h"
#include "data/data_internal.h"
#include "boxes/undo.h"
#include "kiv/dicthelpers.h"
#include "kiv/jpatcher.h"
#include "patcher/boxqueries.h"
#include "patcher/loading.h"
#include "patcher/model.h"
#include "patcher/patcher.h"
#include "projects/collective.h"
#include "projects/project.h"
#include "projects/projectsave.h"
#include "support/maindouble.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

bool posted(const std::vector<Post> &posts, const std::string &text) {
    for (const Post &p : posts)
        if (p.text.find(text) != std::string::npos) return true;
    return false;
}

long enabled(project *p, const char *command) {
    long handled = 0;
    return long(reinterpret_cast<intptr_t>(object_method(p, S("updatecommand"), S(command), &handled)));
}

void run(project *p, const char *command) {
    atom rv;
    object_method_typed(p, S(command), 0, nullptr, &rv);
}

class ProjectCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        coll_start();
        project_init();
        clear_posts();
        os::testanswer_clear();
    }
    void TearDown() override {
        for (auto it = made.rbegin(); it != made.rend(); ++it) object_free(*it);
        made.clear();
        clear_posts();
        EXPECT_EQ(os::testanswer_pending(), 0u);
        os::testanswer_clear();
    }
    project *make(const char *name) {
        folder = paths.add_folder(name);
        paths.write(folder, std::string(name) + ".kivproj", "{ \"autoorganize\" : 0 }");
        patchers = 0;
        path_createfolder(folder, "patchers", &patchers);
        project *p = project_new(S(name), folder, 1);
        if (p) made.push_back(p);
        return p;
    }
    projectentry *toplevel(project *p, const char *name) {
        paths.write(patchers, name, patcher_json({{"obj-1", "t b"}}));
        project_buildpathcache(p);
        projectentry *e = project_createitem(p, name, "patcher", 1, 1, 0);
        EXPECT_NE(e, nullptr);
        if (e) EXPECT_EQ(project_storeitem(p, e), 0);
        return e;
    }
    TempFolder paths;
    short folder = 0, patchers = 0;
    std::vector<void *> made;
};

// A device file's patcher chunk opened as the collective a frozen device
// carries: the main entry's text and which of the names given it holds.
struct Frozen {
    std::string main;
    std::vector<std::string> found;
    std::map<std::string, std::string> bytes;  // of the names found
};
bool open_frozen(const std::string &bytes, const std::vector<std::string> &names, Frozen *out) {
    uint64_t pos = 0;
    DeviceChunk patcher{};
    if (!devicefile_nextchunk(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &pos,
                              type_code("ptch"), &patcher))
        return false;
    const std::string image = bytes.substr(size_t(patcher.offset), patcher.length);
    short volume = 0;
    char *text = nullptr;
    long length = 0;
    void *c = loading_seams().frozen_open("frozen.akvd", image.data(), long(image.size()), &volume, &text, &length);
    if (!c) return false;
    if (text) {
        out->main.assign(text, size_t(length));
        sysmem_freeptr(text);
    }
    for (const std::string &n : names) {
        xpcentry *e = xpcoll_findentry(static_cast<xpcoll *>(c), S(n.c_str()));
        if (!e) continue;
        out->found.push_back(n);
        sysfile *f = nullptr;
        char *block = nullptr;
        if (xpcentry_open(static_cast<xpcoll *>(c), e, &f) == 0 && f && sysfile_readtoptr(f, &block) == KIV_ERR_NONE &&
            block)
            out->bytes[n].assign(block, e->size);
        if (block) sysmem_freeptr(block);
        if (f) sysfile_close(f);
    }
    object_method(c, S("fclose"));
    return true;
}

TEST_F(ProjectCommandsTest, ExportRefusesWithoutExactlyOneTopLevelPatcherOrADeviceType) {
    project *p = make("Export");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(enabled(p, "exportakvd"), 0);  // no top-level patcher
    toplevel(p, "one.kivpat");
    toplevel(p, "two.kivpat");
    struct Case {
        const char *what;
        bool second;
        long type;  // the inspector's enum index
        const char *error;
    } cases[] = {
        {"two top-level patchers", true, 2, "Project needs to have exactly one top-level patcher."},
        {"device type None", false, 0, "Please define a Kiv for Vuro device type in the Project Inspector"},
    };
    for (const Case &c : cases) {
        project_getitem(p, project_categorybyname("patchers"), S("two.kivpat"), false)->toplevel = c.second ? 1 : 0;
        object_attr_setlong(p, S("akvdtype"), c.type);
        EXPECT_EQ(enabled(p, "exportakvd"), 1) << c.what;
        clear_posts();
        EXPECT_EQ(project_exportakvd(p), -1) << c.what;
        auto posts = drain_posts();
        EXPECT_TRUE(posted(posts, c.error)) << c.what;
    }
    EXPECT_EQ(paths.list(folder), (std::vector<std::string>{"Export.kivproj", "patchers"}));
}

TEST_F(ProjectCommandsTest, ExportWritesADeviceFileOfTheProjectsType) {
    project *p = make("Bassline");
    ASSERT_NE(p, nullptr);
    toplevel(p, "main.kivpat");
    object_attr_setlong(p, S("akvdtype"), 2);  // MIDI
    EXPECT_EQ(p->akvdtype, 0x6d6d6d6du);
    short out = paths.add_folder("exports");
    os::testanswer_push_path(paths.file(out, "Bassline.akvd"));
    run(p, "exportakvd");
    const std::string bytes = paths.read(out, "Bassline.akvd");
    ASSERT_GE(bytes.size(), 20u);
    // The device chunks: the kind, then the frozen patcher with its project.
    uint64_t pos = 0;
    DeviceChunk kind{};
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    ASSERT_TRUE(devicefile_nextchunk(b, bytes.size(), &pos, type_code("ampf"), &kind));
    EXPECT_EQ(bytes.substr(size_t(kind.offset), 4), "mmmm");
    Frozen frozen;
    ASSERT_TRUE(open_frozen(bytes, {}, &frozen));
    EXPECT_NE(frozen.main.find("\"project\""), std::string::npos) << frozen.main;
    EXPECT_NE(frozen.main.find(std::to_string(0x6d6d6d6du)), std::string::npos) << frozen.main;
    // The file reopens as a device whose project has the exported type.
    sysmem_handle *h = nullptr;
    ASSERT_EQ(loader_loadakvd_tohandle("Bassline.akvd", out, &h), 0);
    ASSERT_NE(h, nullptr);
    void *device = lowload_jpatcher_fromakvd_data(S("Bassline.akvd"), h->data, long(h->length), nullptr);
    sysmem_freehandle(h);
    ASSERT_NE(device, nullptr);
    auto *dp = static_cast<project *>(object_attr_getobj(device, S("project")));
    ASSERT_NE(dp, nullptr);
    EXPECT_TRUE(project_isdeviceproject(dp));
    EXPECT_EQ(dp->akvdtype, 0x6d6d6d6du);
    // The device carries the identity its project now records in its file:
    // the project folder is this device's own (its development path is
    // honoured there, and in no other project).
    ASSERT_NE(p->deviceid, nullptr);
    EXPECT_EQ(std::strlen(p->deviceid->name), 32u);
    EXPECT_EQ(dp->deviceid, p->deviceid);
    EXPECT_NE(paths.read(folder, "Bassline.kivproj").find(std::string("\"deviceid\" : \"") + p->deviceid->name),
              std::string::npos)
        << paths.read(folder, "Bassline.kivproj");
    object_free(device);
    // The project itself is untouched and nothing was left in its folder.
    EXPECT_EQ(p->akvdtype, 0x6d6d6d6du);
    EXPECT_EQ(paths.list(folder), (std::vector<std::string>{"Bassline.kivproj", "patchers"}));
    // Cancelling the dialog writes nothing.
    os::testanswer_push_path("");
    run(p, "exportakvd");
    EXPECT_EQ(paths.list(out), (std::vector<std::string>{"Bassline.akvd"}));
    // A second export is the same device.
    symbol *id = p->deviceid;
    os::testanswer_push_path(paths.file(out, "Again.akvd"));
    run(p, "exportakvd");
    EXPECT_EQ(p->deviceid, id);
}

std::string g_opened;
void *record_open(const char *name, short path) {
    g_opened = std::string(name) + "@" + std::to_string(path);
    return nullptr;
}

TEST_F(ProjectCommandsTest, EditOpenActionsMakesAnEmptyTextFileAndOpensIt) {
    project *p = make("Actions");
    ASSERT_NE(p, nullptr);
    auto before = loading_seams().jed_openfile;
    loading_seams().jed_openfile = &record_open;
    g_opened.clear();
    EXPECT_EQ(enabled(p, "showopenactions"), 1);
    run(p, "showopenactions");
    loading_seams().jed_openfile = before;
    EXPECT_EQ(g_opened, "openactions.txt@" + std::to_string(folder));
    EXPECT_TRUE(paths.exists(folder, "openactions.txt"));
    EXPECT_EQ(paths.read(folder, "openactions.txt"), "");
    uint32_t type = 0;
    ASSERT_EQ(path_getfiletype("openactions.txt", folder, &type), 0);
    EXPECT_EQ(type, type_code("TEXT"));
}

TEST_F(ProjectCommandsTest, BuildNeverReportsSuccessWithoutAFile) {
    project *p = make("Build");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(enabled(p, "savecoll"), 1);
    clear_posts();
    run(p, "savecoll");
    auto posts = drain_posts();
    EXPECT_FALSE(posted(posts, "Successfully built project"));
    EXPECT_TRUE(posted(posts, "could not build project Build"));
}

TEST_F(ProjectCommandsTest, UpdateDependenciesKeepsABackupAndSavesTheHelpFileAnew) {
    project *p = make("Deps");
    ASSERT_NE(p, nullptr);
    paths.write(patchers, "foo.help", patcher_json({{"obj-1", "t b"}}));
    project_buildpathcache(p);
    projectentry *e = project_createitem(p, "foo.help", "helpfile", 1, 0, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(project_storeitem(p, e), 0);
    void *category = project_categorybyname("patchers");
    ASSERT_EQ(project_getitem(p, category, S("foo.help"), false), e);
    object_method(p, S("contextualmenuresult"), category, S("foo.help"), reinterpret_cast<void *>(7));
    EXPECT_EQ(paths.read(patchers, "foo.bak.help"), patcher_json({{"obj-1", "t b"}}));
    EXPECT_TRUE(paths.exists(patchers, "foo.kivhelp"));
    EXPECT_NE(paths.read(patchers, "foo.kivhelp").find("\"t b\""), std::string::npos);
    EXPECT_EQ(project_getitem(p, category, S("foo.kivhelp"), false), e);
    EXPECT_EQ(project_getitem(p, category, S("foo.help"), false), nullptr);
}

// Project > Consolidate copies a patcher that lives outside the project into
// its category folder and says so; Project > Snapshot then writes a zip
// holding every file of the project, not only its project file.
TEST_F(ProjectCommandsTest, ConsolidateAndSnapshotFromTheProjectMenuCopyTheProjectsFilesAndSaySo) {
    project *p = make("Tour");
    ASSERT_NE(p, nullptr);
    short global = paths.add_folder("elsewhere");
    paths.write(global, "outside.kivpat", patcher_json({{"obj-1", "t b"}}));
    projectentry *e = project_createitem(p, "outside.kivpat", nullptr, 0, 1, global);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(project_storeitem(p, e), 0);
    toplevel(p, "main.kivpat");
    clear_posts();
    run(p, "consolidate");
    auto posts = drain_posts();
    EXPECT_EQ(paths.read(patchers, "outside.kivpat"), patcher_json({{"obj-1", "t b"}}));
    EXPECT_TRUE(posted(posts, "consolidate: copied " + paths.file(global, "outside.kivpat") + " into "));
    EXPECT_TRUE(posted(posts, "project Tour consolidated: 1 file copied into the project folder"));

    static std::string prefs;
    prefs = paths.folder(paths.add_folder("prefs"));
    auto saved = preferences_folder_hook;
    preferences_folder_hook = [](char *dst, size_t size, bool) {
        std::snprintf(dst, size, "%s", prefs.c_str());
        return true;
    };
    tempfiles_reset_for_tests();
    short out = paths.add_folder("snaps");
    const std::string archive = paths.file(out, "Tour snapshot.kivzip");
    os::testanswer_push_path(archive);
    run(p, "snapshot");
    posts = drain_posts();
    std::vector<std::string> members;
    ASSERT_TRUE(zip_list(archive, &members));
    std::set<std::string> files(members.begin(), members.end());
    for (const char *m : {"Tour snapshot/Tour snapshot.kivproj", "Tour snapshot/patchers/main.kivpat",
                          "Tour snapshot/patchers/outside.kivpat"})
        EXPECT_TRUE(files.count(m)) << m;
    EXPECT_TRUE(posted(posts, "snapshot of project Tour written to " + archive));
    tempfiles_reset_for_tests();
    preferences_folder_hook = saved;
}

// Project > Project Search Paths opens its window: the project attaches to it
// (to hear of its closing) without a word in the console, and a second use
// shows the same window.
TEST_F(ProjectCommandsTest, ProjectSearchPathsOpensItsWindow) {
    project *p = make("Paths");
    ASSERT_NE(p, nullptr);
    clear_posts();
    run(p, "projectsearchpaths");
    auto posts = drain_posts();
    for (const Post &x : posts) EXPECT_EQ(x.text.find("is not registered"), std::string::npos) << x.text;
    void *window = p->searchpathwindow;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(object_attr_getsym(window, S("title")), S("Project Search Paths"));
    run(p, "projectsearchpaths");
    EXPECT_EQ(p->searchpathwindow, window);
    EXPECT_TRUE(drain_posts().empty());
}

// The project's own writes never go through a link that a downloaded project
// folder may hold: the project file, the open actions file, the folder where
// consolidation sets files aside, and a dangling link among the patchers. What the links lead to
// stays as it was (or is not made) and the console says why.
TEST_F(ProjectCommandsTest, ProjectWritesNeverGoThroughALinkInTheProjectFolder) {
    namespace fs = std::filesystem;
    project *p = make("Linked");
    ASSERT_NE(p, nullptr);
    const short outside_id = paths.add_folder("outside");
    const fs::path root = paths.folder(folder), outside = paths.folder(outside_id);
    short global = paths.add_folder("elsewhere");
    paths.write(global, "far.kivpat", "{}");
    std::ofstream(outside / "target.txt") << "mine";
    fs::create_symlink(outside / "missing.txt", root / "openactions.txt");
    fs::create_directory_symlink(outside, root / "_DeletedItems");
    fs::create_symlink(outside / "far.kivpat", fs::path(paths.folder(patchers)) / "far.kivpat");
    paths.write(folder, "loose.txt", "set aside");
    projectentry *e = project_createitem(p, "far.kivpat", nullptr, 0, 1, global);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(project_storeitem(p, e), 0);
    clear_posts();
    run(p, "showopenactions");
    run(p, "consolidate");
    auto posts = drain_posts();
    EXPECT_TRUE(posted(posts, "openactions.txt in the project folder is a link; it is not opened"));
    EXPECT_TRUE(posted(posts, "consolidate: _DeletedItems leads out of the project folder"));
    std::vector<std::string> there;
    for (const auto &x : fs::directory_iterator(outside)) there.push_back(x.path().filename().string());
    EXPECT_EQ(there, std::vector<std::string>{"target.txt"});
    EXPECT_EQ(paths.read(folder, "loose.txt"), "set aside") << "what cannot be set aside stays";

    // The project file itself a link: the changes are not saved through it.
    fs::remove(root / "Linked.kivproj");
    fs::create_symlink(outside / "target.txt", root / "Linked.kivproj");
    p->autolocalize = char(!p->autolocalize);
    EXPECT_EQ(project_savefile(p), -1);
    EXPECT_TRUE(posted(drain_posts(), "project Linked: Linked.kivproj is a link; the changes are not saved"));
    EXPECT_EQ(paths.read(outside_id, "target.txt"), "mine");
}

// The patcher message "dependencies dumpall" posts the patcher's dependency
// list; "dependencies build" writes a collective of its dependencies into the
// file the user names, which then opens as a collective.
TEST_F(ProjectCommandsTest, DependenciesDumpallPostsTheListAndBuildWritesACollective) {
    short where = paths.add_folder("patches");
    paths.write(where, "chime.kivpat", patcher_json({{"obj-1", "t b"}}));
    paths.write(where, "song.kivpat", patcher_json({{"obj-1", "chime"}}));
    void *patcher = fileload_internal("song.kivpat", where, fourcc("JSON"), 0);
    ASSERT_NE(patcher, nullptr);
    made.push_back(patcher);
    auto send = [patcher](const char *verb) {
        atom a, rv;
        atom_setsym(&a, S(verb));
        object_method_typed(patcher, S("dependencies"), 1, &a, &rv);
    };
    clear_posts();
    send("dumpall");
    auto posts = drain_posts();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.front().text.rfind("dependencies: ", 0), 0u) << posts.front().text;
    EXPECT_TRUE(posted(posts, "  name=chime.kivpat"));
    EXPECT_TRUE(posted(posts, "    sources=["));

    os::testanswer_push_path(paths.file(where, "song.kvf"));
    send("build");
    EXPECT_FALSE(posted(drain_posts(), "not supported"));
    ASSERT_TRUE(paths.exists(where, "song.kvf"));
    xpcoll *c = xpcoll_open("song.kvf", where, fourcc("kv@c"), 0, 0, nullptr);
    EXPECT_NE(c, nullptr) << "the file is a collective";
    if (c) object_free(c);
}

// A device exported from a project carries the project's files frozen in it:
// the abstraction its patcher uses and a data file of the project. Opened as
// File > Open opens it, edited and saved as Save does, it is frozen again with
// them: the files it unfroze into its project folder (the user's edit of the
// data file there included) or, when it has no project folder to unfreeze
// into, the files it came with. The saved device opens with the edit and its
// abstraction even once every folder of the project is gone.
TEST_F(ProjectCommandsTest, AnExportedDeviceEditedAndSavedOpensAgainWithItsFilesFrozenInIt) {
    namespace fs = std::filesystem;
    TempFolder home;
    const short devices = use_devices_folder(home);
    ASSERT_NE(devices, 0);
    struct Reset {
        ~Reset() { project_resetdefaults_for_tests(); }
    } reset;
    const fs::path deviceproject = fs::path(home.folder(devices)) / "Lead Project";
    const std::vector<std::string> files{"voice.kivpat", "notes.txt"};
    short out = paths.add_folder("exports");

    struct Case {
        const char *what;
        bool projectfolder;  // the device has a project folder to unfreeze into
        const char *notes;   // notes.txt as frozen by the save
    } cases[] = {
        {"unfrozen into its project folder, where the user edits notes.txt", true, "edited notes"},
        {"no project folder: the device keeps its files in itself", false, "device notes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(deviceproject, ec);
        if (c.projectfolder) fs::create_directories(deviceproject);
        project *p = make(c.projectfolder ? "Lead" : "Lead2");
        ASSERT_NE(p, nullptr);
        paths.write(patchers, "voice.kivpat", patcher_json({{"obj-1", "t b b b"}}));
        paths.write(patchers, "main.kivpat", patcher_json({{"obj-1", "voice"}}));
        project_buildpathcache(p);
        for (const char *item : {"main.kivpat", "voice.kivpat"}) {
            projectentry *e = project_createitem(p, item, "patcher", 1, std::strcmp(item, "main.kivpat") == 0, 0);
            ASSERT_NE(e, nullptr) << item;
            ASSERT_EQ(project_storeitem(p, e), 0) << item;
        }
        short data = 0;
        ASSERT_EQ(path_createfolder(folder, "data", &data), 0);
        paths.write(data, "notes.txt", "device notes");
        project_buildpathcache(p);
        projectentry *notes = project_createitem(p, "notes.txt", "textfile", 1, 0, 0);
        ASSERT_NE(notes, nullptr);
        ASSERT_EQ(project_storeitem(p, notes), 0);
        object_attr_setlong(p, S("akvdtype"), 1);  // Audio
        os::testanswer_push_path(paths.file(out, "Lead.akvd"));
        run(p, "exportakvd");
        Frozen exported;
        ASSERT_TRUE(open_frozen(paths.read(out, "Lead.akvd"), files, &exported));
        EXPECT_EQ(exported.found, files);

        {
            DrivenQueues queues;
            jpatcher *device = as_patcher(fileload_internal("Lead.akvd", out, type_code("akvd"), 0));
            ASSERT_NE(device, nullptr);
            queues.settle();  // its files go to its project folder, when it has one
            EXPECT_EQ(fs::exists(deviceproject / "notes.txt"), c.projectfolder);
            if (c.projectfolder) std::ofstream(deviceproject / "notes.txt") << "edited notes";
            EXPECT_EQ(jpatcher_getfiletype_fourcc(device), type_code("akvd"));
            dictionary *d = dictionary_fromjsonstring(
                R"({"kivclass":"newobj","text":"t b b","id":"edit","patching_rect":[10,80,40,20]})");
            ASSERT_NE(jpatchercontroller_createobject(device->controller, d, 0), nullptr);
            object_free(d);
            clear_posts();
            ASSERT_EQ(jpatcher_saveto(device, nullptr, "Lead.akvd", out), KIV_ERR_NONE);
            auto posts = drain_posts();
            EXPECT_TRUE(posted(posts, "freezing device..."));
            EXPECT_TRUE(posted(posts, "freeze complete"));
            object_free(device);
            queues.settle();
        }
        const std::string saved = paths.read(out, "Lead.akvd");
        uint64_t pos = 0;
        DeviceChunk kind{};
        ASSERT_TRUE(devicefile_nextchunk(reinterpret_cast<const unsigned char *>(saved.data()), saved.size(), &pos,
                                         type_code("ampf"), &kind));
        EXPECT_EQ(saved.substr(size_t(kind.offset), 4), "aaaa");
        Frozen resaved;
        ASSERT_TRUE(open_frozen(saved, files, &resaved));
        EXPECT_EQ(resaved.found, files);
        EXPECT_EQ(resaved.bytes["notes.txt"], c.notes);
        EXPECT_NE(resaved.main.find("\"edit\""), std::string::npos);

        // Every folder the files were in goes: the project's and the device's own.
        fs::remove_all(paths.folder(folder), ec);
        fs::remove_all(deviceproject, ec);
        {
            DrivenQueues queues;
            jpatcher *again = as_patcher(fileload_internal("Lead.akvd", out, type_code("akvd"), 0));
            ASSERT_NE(again, nullptr) << "the saved device opens";
            EXPECT_NE(jpatcher_getboxbyid(again, S("edit")), nullptr);
            jpatcher *voice = nullptr;
            for (void *x : list_items(again->boxes))
                if (jbox *b = as_box(x); b && as_patcher(b->object)) voice = as_patcher(b->object);
            ASSERT_NE(voice, nullptr) << "the abstraction is read from the device";
            EXPECT_EQ(list_items(voice->boxes).size(), 1u);
            object_free(again);
            queues.settle();
        }
    }
}

// A device that came unfrozen (its patcher chunk the patcher's own text) is
// saved the same way: no freeze, the edit in the text, and it opens again.
TEST_F(ProjectCommandsTest, ADeviceThatCameUnfrozenIsSavedUnfrozenAndOpensAgain) {
    short out = paths.add_folder("plain");
    const std::string main = R"({"patcher": {"rect": [60, 80, 300, 200], "boxes": [], "project": {"version": 1,
        "akvdtype": 1633771873, "contents": {}}}})";
    std::string bytes = devicefile_encode(0x61616161u, nullptr, main.data(), uint32_t(main.size()));
    paths.write(out, "Plain.akvd", bytes);
    auto patcher_chunk = [&] {
        const std::string file = paths.read(out, "Plain.akvd");
        uint64_t pos = 0;
        DeviceChunk c{};
        if (!devicefile_nextchunk(reinterpret_cast<const unsigned char *>(file.data()), file.size(), &pos,
                                  type_code("ptch"), &c))
            return std::string();
        return file.substr(size_t(c.offset), c.length);
    };
    {
        DrivenQueues queues;
        jpatcher *device = as_patcher(fileload_internal("Plain.akvd", out, type_code("akvd"), 0));
        ASSERT_NE(device, nullptr);
        dictionary *d = dictionary_fromjsonstring(
            R"({"kivclass":"newobj","text":"t b","id":"edit","patching_rect":[10,80,40,20]})");
        ASSERT_NE(jpatchercontroller_createobject(device->controller, d, 0), nullptr);
        object_free(d);
        clear_posts();
        ASSERT_EQ(jpatcher_saveto(device, nullptr, "Plain.akvd", out), KIV_ERR_NONE);
        EXPECT_FALSE(posted(drain_posts(), "freezing device..."));
        object_free(device);
    }
    const std::string text = patcher_chunk();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front(), '{') << "the patcher's text, not a collective";
    EXPECT_NE(text.find("\"edit\""), std::string::npos);
    DrivenQueues queues;
    jpatcher *again = as_patcher(fileload_internal("Plain.akvd", out, type_code("akvd"), 0));
    ASSERT_NE(again, nullptr);
    EXPECT_NE(jpatcher_getboxbyid(again, S("edit")), nullptr);
    object_free(again);
}

}  // namespace
}  // namespace kiv::test
