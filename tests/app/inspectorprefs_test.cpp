// The inspector's recent attributes ride on the preferences file: read right
// after it is read, written right after it is written, and a failed write
// keeps the old file and the lists. Also the four inspector preferences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/preferences.h"
#include "appfixture.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kernel/services.h"
#include "kiv/inspector.h"
#include "kiv/kiv.h"
#include "support/support.h"
#include "support/ui/inspectordouble.h"

namespace {

using kiv::test::AppTest;
using kiv::test::settings_folder;
using kiv::test::slurp;
using kiv::test::spit;

std::string recent_file() { return settings_folder() + "/inspector_recent.kivpref"; }
std::string pref_file() { return settings_folder() + "/kivpreferences.kivpref"; }

std::vector<std::string> box_list() {
    long n = 0;
    symbol **names = nullptr;
    inspector_recent_get(nullptr, 1, &n, &names);
    std::vector<std::string> out;
    for (long i = 0; i < n; ++i) out.push_back(names[i]->name);
    if (names) sysmem_freeptr(names);
    return out;
}

// What a hook added after the inspector's saw at each event: the recent list
// and whether each file was there.
struct Seen {
    long event;
    std::vector<std::string> recent;
    bool prefs_file, recent_file;
};
std::vector<Seen> g_seen;
void probe(long event, short) {
    g_seen.push_back({event, box_list(), kiv::test::file_exists(pref_file()), kiv::test::file_exists(recent_file())});
}

class InspectorPrefsTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        kiv::test::inspector_doubles_start();
        // Each test of the suite fixture ends by dropping every preferences
        // hook (the inspector's, added once when its class was made, too):
        // both are put back here, the probe after the inspector's.
        kiv::preferences_reset_for_tests();
        preferences_addfilehook(&inspector_recent_filehook);
        preferences_addfilehook(&probe);
        inspector_recent_clear();
        g_seen.clear();
    }
};

TEST_F(InspectorPrefsTest, TheRecentFileIsReadAndWrittenRightAfterThePreferences) {
    spit(recent_file(), R"({"jboxattr":["a","b","c","d","e"],"insptest":["size","gain"]})");
    kiv::preferences_fullread();
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen.back().event, 1);
    EXPECT_EQ(g_seen.back().recent, (std::vector<std::string>{"a", "b", "c", "d"}));

    // A change of a preference writes the preferences file, then the recent file.
    ::remove(recent_file().c_str());
    g_seen.clear();
    object_attr_setlong(kiv(), gensym("export_dpi"), 150);
    kiv::sched_runqueue();
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen.back().event, 2);
    EXPECT_TRUE(g_seen.back().prefs_file);
    EXPECT_TRUE(g_seen.back().recent_file);
    const std::string written = slurp(recent_file());
    EXPECT_NE(written.find("\"insptest\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"d\""), std::string::npos) << written;
}

short refuse_create(const char *, short, uint32_t, struct sysfile **f) {
    if (f) *f = nullptr;
    return -1;
}

TEST_F(InspectorPrefsTest, AFailedWriteKeepsTheOldFileAndTheLists) {
    spit(recent_file(), R"({"jboxattr":["kept"]})");
    short path = 0;
    ASSERT_EQ(preferences_path(nullptr, 0, &path), 0);
    inspector_recent_filehook(1, path);
    ASSERT_EQ(box_list(), (std::vector<std::string>{"kept"}));
    auto &files = kiv::services().files;
    auto saved = files.path_createsysfile;
    files.path_createsysfile = &refuse_create;
    kiv::test::clear_posts();
    inspector_recent_filehook(2, path);
    files.path_createsysfile = saved;
    EXPECT_EQ(slurp(recent_file()), R"({"jboxattr":["kept"]})");
    EXPECT_EQ(box_list(), (std::vector<std::string>{"kept"}));
    bool reported = false;
    for (const auto &p : kiv::test::drain_posts()) reported |= p.text.find("inspector_recent.kivpref") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST_F(InspectorPrefsTest, TheInspectorPreferencesAnswerTheirValues) {
    atom rect[4];
    for (int i = 0; i < 4; ++i) atom_setfloat(&rect[i], 10.0 * (i + 1));
    preferences_setatoms(gensym("inspectorwindow_rect"), 3, rect);  // a missing fourth value is 0
    long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(preferences_getatoms(gensym("inspectorwindow_rect"), &n, &av), KIV_ERR_NONE);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(atom_getfloat(av + 2), 30.0);
    EXPECT_EQ(atom_getfloat(av + 3), 0.0);
    sysmem_freeptr(av);
    EXPECT_EQ(preferences_getlong(gensym("inspector_tab")), -1);
    preferences_setlong(gensym("inspector_showcolumnheader"), 1);
    EXPECT_EQ(preferences_getlong(gensym("inspector_showcolumnheader")), 1);
    preferences_setlong(gensym("inspector_showcolumnheader"), 0);
}

}  // namespace
