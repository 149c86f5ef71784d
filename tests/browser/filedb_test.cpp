// The file database's entry: every query answers -1 without rows, the single
// files' table answers nothing, the folder-menu hook, the LIKE escaper and the
// kiv object's database messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/appfixture.h"
#include "app/kivmessages.h"
#include "browser/filedb.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/filedb.h"
#include "kiv/object.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "support/tempfolder.h"

namespace {

using kiv::test::AppTest;

TEST(FileDbTest, QueriesAnswerMinusOneAndLeaveTheResultPointer) {
    // The address of a local serves as a value no query could produce, so any write to the result
    // pointer shows up.
    int marker = 0;
    void *result = &marker;
    EXPECT_EQ(filedb_query(&result, "SELECT _filename FROM _things WHERE _kind = '%s'", "audiofile"), -1);
    EXPECT_EQ(result, &marker);
    // The result pointer is optional, and leaving it out gives the same answer.
    EXPECT_EQ(filedb_query(nullptr, "DELETE FROM _things"), -1);
    EXPECT_EQ(kivdb_query(&result, "SELECT 1"), -1);
    EXPECT_EQ(result, &marker);
    EXPECT_EQ(kivdb_getstate(), -1);
    EXPECT_EQ(kivdb_search_sprintf("%s", "x"), -1);
    EXPECT_EQ(kivdb_search(nullptr), -1);
    EXPECT_EQ(kivdb_query_direct(nullptr), -1);
}

TEST(FileDbTest, SingleFilesAreNeverFound) {
    // Installing fills in the browser functions of the services table that are called below.
    kiv::filedb_install();
    auto &b = kiv::services().browser;
    for (const char *name : {"/tmp/loops/beat.wav", "/tmp/say \"hi\".txt", ""}) {
        SCOPED_TRACE(name);
        b.path_singleton_add(name);
        // The name was added just before, and the answer is still no, also for a name with quotes.
        EXPECT_FALSE(b.path_singleton_exists(name));
        b.path_singleton_remove(name);
    }
}

TEST(FileDbTest, LikeEscapeBracketsPercentAndUnderscore) {
    struct Case {
        const char *in, *out;
    } cases[] = {{"a_b%c%", "a[_]b[%]c[%]"}, {"50%_off", "50[%][_]off"}, {"", ""}, {"plain", "plain"}};
    for (const Case &c : cases) {
        char *t = sql_likeescape(c.in);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, c.out);
        // The buffer is sized for the worst case, where each character becomes three, plus the
        // terminator: 6 characters give 19 bytes, though this result fills only 13.
        EXPECT_EQ(sysmem_ptrsize(t), 3 * std::string(c.in).size() + 1) << c.in;
        sysmem_freeptr(t);
    }
    EXPECT_EQ(sql_likeescape(nullptr), nullptr);
}

// The filter is a plain function, so it reports what it was asked, and takes its answer, through
// these globals.
std::vector<short> g_asked;
void *g_filter_answer = nullptr;

void *record_filter(void *x, short path) {
    EXPECT_EQ(x, nullptr);
    g_asked.push_back(path);
    return g_filter_answer;
}

TEST(FileDbTest, FolderMenuHookAsksTheFilterOnlyWithoutTypeFlags) {
    kiv::test::TempFolder folder;
    short path = folder.default_path();
    g_asked.clear();
    // The hook takes ownership of the answer, so it must be a fresh object for each call that
    // reaches the filter.
    g_filter_answer = string_new("filter text");  // freed by the hook
    jmenu_enumerate_query(path, 0, &record_filter);
    EXPECT_EQ(g_asked, std::vector<short>{path});
    // The string is gone by now, so the pointer is cleared and cannot be handed out a second time.
    g_filter_answer = nullptr;
    jmenu_enumerate_query(path, 1, &record_filter);
    jmenu_enumerate_query(path, 0x40, &record_filter);
    jmenu_enumerate_query(path, 0, nullptr);
    jmenu_enumerate_query(short(-3000), 0, &record_filter);  // no such folder
    // Still one entry: type flags, a null filter and an unknown folder each keep the filter from
    // being asked.
    EXPECT_EQ(g_asked, std::vector<short>{path});
}

// googletest does not let TEST and TEST_F share a suite name, so the tests that need the
// application get their own.
class FileDbKivTest : public AppTest {};

TEST_F(FileDbKivTest, DatabaseMessagesAnswerZeroAndChangeNothing) {
    // This is checked first because the null answers below could not tell a handled message from
    // an unknown one.
    for (const char *s : {"db.reset", "db.enable", "db.filter", "userdb.reset", "userdb.purge"})
        EXPECT_TRUE(kiv::kivobject_handles(gensym(s))) << s;
    EXPECT_EQ(typedmess(kiv(), gensym("db.reset"), 0, nullptr), nullptr);
    atom one;
    atom_setlong(&one, 1);
    EXPECT_EQ(typedmess(kiv(), gensym("db.enable"), 1, &one), nullptr);
    typedmess(kiv(), gensym("db.filter"), 1, &one);
    typedmess(kiv(), gensym("userdb.reset"), 0, nullptr);
    typedmess(kiv(), gensym("userdb.purge"), 0, nullptr);
}

TEST(FileDbTest, ObjectOfTheDayAnswersNothing) {
    kiv::filedb_startup();
    // The function is published through a symbol's `thing` field, so a caller has to cast it back
    // to exactly this signature.
    void *thing = gensym("##unibrowser_search_ootd##")->thing;
    ASSERT_NE(thing, nullptr);
    auto ootd = reinterpret_cast<long (*)(void *)>(thing);
    EXPECT_EQ(ootd(nullptr), -1);
}

}  // namespace
