// Project commands that make or open files: exporting a device file (its
// refusals and a written file of the chosen type), Edit Open Actions on a
// project without the file, and Build reporting only what it built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collsupport.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "os/testanswer.h"
#include "patcher/boxqueries.h"
#include "patcher/loading.h"
#include "kiv/dicthelpers.h"
#include "kiv/jpatcher.h"
#include "boxes/undo.h"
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
    for (const std::string &n : names)
        if (xpcoll_findentry(static_cast<xpcoll *>(c), S(n.c_str()))) out->found.push_back(n);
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
    object_free(device);
    // The project itself is untouched and nothing was left in its folder.
    EXPECT_EQ(p->akvdtype, 0x6d6d6d6du);
    EXPECT_EQ(paths.list(folder), (std::vector<std::string>{"Bassline.kivproj", "patchers"}));
    // Cancelling the dialog writes nothing.
    os::testanswer_push_path("");
    run(p, "exportakvd");
    EXPECT_EQ(paths.list(out), (std::vector<std::string>{"Bassline.akvd"}));
}

// A device exported from a project holds the project's files; opened (its
// files go to its own project), edited and saved, it is frozen again with
// them, and the saved file opens with the edit.
TEST_F(ProjectCommandsTest, AnExportedDeviceEditedAndSavedOpensAgainWithItsFilesFrozenInIt) {
    TempFolder home;
    short devices = 0;
    ASSERT_EQ(path_createfolder(home.default_path(), "Kiv for Vuro Devices", &devices), 0);
    project_resetdefaults_for_tests();
    char chosen[PATH_NAME_MAX];
    std::snprintf(chosen, sizeof chosen, "%s", home.folder(devices).c_str());
    project_setdefaultfolder(chosen, true);

    project *p = make("Lead");
    ASSERT_NE(p, nullptr);
    toplevel(p, "main.kivpat");
    short data = 0;
    ASSERT_EQ(path_createfolder(folder, "data", &data), 0);
    paths.write(data, "notes.txt", "device notes");
    project_buildpathcache(p);
    projectentry *notes = project_createitem(p, "notes.txt", "textfile", 1, 0, 0);
    ASSERT_NE(notes, nullptr);
    ASSERT_EQ(project_storeitem(p, notes), 0);
    object_attr_setlong(p, S("akvdtype"), 1);
    short out = paths.add_folder("exports");
    os::testanswer_push_path(paths.file(out, "Lead.akvd"));
    run(p, "exportakvd");
    Frozen exported;
    ASSERT_TRUE(open_frozen(paths.read(out, "Lead.akvd"), {"notes.txt"}, &exported));
    EXPECT_EQ(exported.found, (std::vector<std::string>{"notes.txt"}));

    auto open_device = [&]() -> jpatcher * {
        sysmem_handle *h = nullptr;
        if (loader_loadakvd_tohandle("Lead.akvd", out, &h) != 0 || !h) return nullptr;
        void *device = lowload_jpatcher_fromakvd_data(S("Lead.akvd"), h->data, long(h->length), nullptr);
        sysmem_freehandle(h);
        if (device) jpatcher_setfilename(device, "Lead.akvd", out);
        return as_patcher(device);
    };
    {
        DrivenQueues queues;
        jpatcher *device = open_device();
        ASSERT_NE(device, nullptr);
        queues.settle();  // its files go to its project
        EXPECT_EQ(jpatcher_getfiletype_fourcc(device), type_code("akvd"));
        // An edit, then Save.
        dictionary *d = dictionary_fromjsonstring(R"({"kivclass":"newobj","text":"t b b","id":"edit","patching_rect":[10,80,40,20]})");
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
    ASSERT_TRUE(open_frozen(saved, {"notes.txt"}, &resaved));
    EXPECT_EQ(resaved.found, (std::vector<std::string>{"notes.txt"}));
    EXPECT_NE(resaved.main.find("\"edit\""), std::string::npos);
    {
        DrivenQueues queues;
        jpatcher *again = open_device();
        ASSERT_NE(again, nullptr) << "the saved device opens";
        EXPECT_NE(jpatcher_getboxbyid(again, S("edit")), nullptr);
        object_free(again);
        queues.settle();
    }
    project_resetdefaults_for_tests();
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

}  // namespace
}  // namespace kiv::test
