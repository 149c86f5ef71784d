// Object collections: the recent list's order and cap, one settings write for
// several changes, and the lists read back from the simple preferences.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "app/appfixture.h"
#include "app/preferences.h"
#include "browser/objectcollections.h"
#include "kernel/qelem.h"
#include "kiv/atomarray.h"
#include "kiv/object.h"

namespace {

using namespace kiv;
using kiv::test::settings_folder;
using kiv::test::slurp;
using kiv::test::spit;

// Adds class names to recent lists and checks their order, their length and how often they are
// written to the settings. Changes show in memory at once, while writing waits in the main queue
// until settle runs it, so a test reads the lists directly but calls settle before it looks at the
// file or the write counters. Lists are grouped by namespace and kind, joined by a bar as in
// "box|newobj". The fixture resets the collections around each test and leaves starting them to
// the test.
std::vector<std::string> recent(const char *ns = "box") {
    std::vector<std::string> out;
    atomarray *a = objectcollection_getlist(objectcollection_get(gensym(ns), gensym("newobj")), gensym("recent"));
    long n = 0;
    atom *av = nullptr;
    if (a && atomarray_getatoms(a, &n, &av) == KIV_ERR_NONE)
        for (long i = 0; i < n; ++i) out.push_back(atom_getsym(&av[i])->name);
    return out;
}

void add(const char *cls, const char *ns = "box") {
    objectcollection_addtext(gensym(ns), gensym("newobj"), gensym("recent"), gensym(cls));
}

// The collections' write task runs in one pass of the main queue and hands the
// lists to the simple preferences, whose own write runs in the next.
void settle() {
    kiv::sched_runqueue();
    kiv::sched_runqueue();
}

// Current only after settle, since a change reaches the file two queue passes later.
std::string settings_text() { return slurp(settings_folder() + "/kivsimplepreferences.json"); }

class ObjectCollectionTest : public kiv::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        objectcollection_reset_for_tests();
    }
    void TearDown() override {
        objectcollection_reset_for_tests();
        AppTest::TearDown();
    }
    // Kept out of SetUp so that a test can put its own settings file in place first. The
    // preferences start before the collections, which read their lists from them.
    void start() {
        simpleprefs_init();
        objectcollection_initclass();
    }
};

TEST_F(ObjectCollectionTest, RecentClassesGoFirstAndSeveralChangesWriteOnce) {
    start();
    struct Step {
        const char *cls;
        std::vector<std::string> after;
        long writes;  // settings writes after the pass
    };
    // The steps build on one another, so their order matters: the third moves metro from second
    // place back to the front without listing it twice.
    const Step steps[] = {
        {"metro", {"metro"}, 1},
        {"toggle", {"toggle", "metro"}, 1},
        {"metro", {"metro", "toggle"}, 1},
        {"metro", {"metro", "toggle"}, 0},  // already first: no change, no write
    };
    for (const Step &s : steps) {
        // The counters run on from step to step, so each step is measured by the difference.
        long before = objectcollection_write_count();
        long filebefore = simpleprefs_write_count();
        add(s.cls);
        EXPECT_EQ(recent(), s.after) << s.cls;
        settle();
        EXPECT_EQ(objectcollection_write_count() - before, s.writes) << s.cls;
        EXPECT_EQ(simpleprefs_write_count() - filebefore, s.writes) << s.cls;
    }
    long before = simpleprefs_write_count();
    // The second line moves ahead of print, giving line, print, metro, toggle, and the three
    // changes share one write.
    add("line");
    add("print");
    add("line");
    settle();
    EXPECT_EQ(simpleprefs_write_count() - before, 1);
    std::string text = settings_text();
    // Blanks are stripped so that the comparison does not depend on how the file is laid out.
    std::string compact;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
    EXPECT_NE(compact.find(R"("objectcollection":{"box|newobj":{"recent":["line","print","metro","toggle"]}})"),
              std::string::npos)
        << text;
}

TEST_F(ObjectCollectionTest, TheRecentListHoldsTwenty) {
    start();
    // Leaves c19 at the front and c0 at the back.
    for (int i = 0; i < 20; ++i) add(("c" + std::to_string(i)).c_str());
    ASSERT_EQ(recent().size(), 20u);
    add("c5");  // one of the twenty moves to the front
    EXPECT_EQ(recent().size(), 20u);
    EXPECT_EQ(recent().front(), "c5");
    add("newest");  // a 21st drops the oldest
    std::vector<std::string> r = recent();
    ASSERT_EQ(r.size(), 20u);
    EXPECT_EQ(r.front(), "newest");
    // The dropped name is c0, so c1 is now the oldest.
    EXPECT_EQ(r.back(), "c1");
}

TEST_F(ObjectCollectionTest, ListsReadFromTheSettingsAreCutToTwentyOnChangeAndSurviveARestart) {
    std::string list;
    for (int i = 0; i < 25; ++i) list += (i ? ",\"r" : "\"r") + std::to_string(i) + "\"";
    // The key "nobar" lacks the bar between namespace and kind; the proper lists beside it must
    // still load.
    spit(settings_folder() + "/kivsimplepreferences.json",
         R"({"objectcollection": {"box|newobj": {"recent": [)" + list +
             R"(]}, "nbl.zom|newobj": {"recent": ["a", "b"]}, "nobar": {"recent": ["x"]}}})");
    start();
    // Reading does not shorten a list: all 25 names are there until something is added.
    EXPECT_EQ(recent().size(), 25u);
    EXPECT_EQ(recent("nbl.zom"), (std::vector<std::string>{"a", "b"}));
    add("fresh");
    std::vector<std::string> r = recent();
    ASSERT_EQ(r.size(), 20u);
    EXPECT_EQ(r.front(), "fresh");
    // The new name plus r0 to r18 makes twenty, so r19 to r24 are gone.
    EXPECT_EQ(r.back(), "r18");
    settle();
    // A restart reads what was written.
    objectcollection_reset_for_tests();
    // The preferences are reset too, so that the next start takes the lists from the file and not
    // from memory. The settle above must have written it by then.
    simpleprefs_reset_for_tests();
    start();
    EXPECT_EQ(recent(), r);
    EXPECT_EQ(recent("nbl.zom"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ObjectCollectionTest, NothingIsAddedForNoObjectTheEmptyNameOrAnOverlongKey) {
    start();
    long before = objectcollection_write_count();
    objectcollection_addobject(gensym("box"), gensym("recent"), nullptr);
    add("");
    // The whole key would be 254 + 1 + 6 = 261 bytes.
    std::string longname(254, 'n');  // with the bar and the kind: past 254 bytes
    add("metro", longname.c_str());
    EXPECT_EQ(objectcollection_get(gensym(longname.c_str()), gensym("newobj")), nullptr);
    settle();
    EXPECT_EQ(objectcollection_write_count(), before);
    EXPECT_TRUE(recent().empty());
    // A list other than recent has no cap.
    objectcollection *c = objectcollection_get(gensym("box"), gensym("newobj"));
    for (int i = 0; i < 30; ++i) objectcollection_additem(c, gensym("favorite"), gensym(("f" + std::to_string(i)).c_str()));
    EXPECT_EQ(atomarray_getsize(objectcollection_getlist(c, gensym("favorite"))), 30);
    // New items go to the front, so the last one added, f29, has index 0. A name that is not in
    // the list gives -1.
    EXPECT_EQ(objectcollection_find(objectcollection_getlist(c, gensym("favorite")), gensym("f29")), 0);
    EXPECT_EQ(objectcollection_find(objectcollection_getlist(c, gensym("favorite")), gensym("")), -1);
}

}  // namespace
