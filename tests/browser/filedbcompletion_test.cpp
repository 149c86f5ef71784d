// The object box's name completion over the file database: classes the
// database lists are candidates, and typed text stays text in the query.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/appfixture.h"
#include "boxes/box.h"
#include "app/preferences.h"
#include "browser/completionpopup.h"
#include "browser/objectcollections.h"
#include "kernel/class_internal.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "kiv/textfield.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"
#include "browser/filedb.h"
#include "browser/filedbfill.h"
#include "data/sqldb.h"
#include "kiv/db.h"
#include "kiv/filedb.h"
#include "support/extension.h"

#ifndef KIV_SQLITE_EXTENSION
// Lets the file compile when the build defines no library path.
#define KIV_SQLITE_EXTENSION ""
#endif

namespace {

using namespace kiv;

// Owns the rank table and frees it on destruction. A copy would free the same table twice, so it
// is passed by reference.
struct Answer {
    std::vector<std::string> names;
    hashtab *ranks = nullptr;
    ~Answer() {
        if (ranks) object_free(ranks);
    }
};

// Sends the message as the object box does, with the addresses of the results as raw arguments.
// The names are copied out before the two arrays are freed; the symbols in them are shared and are
// not freed.
void query(void *owner, const char *text, long mode, Answer &out) {
    long count = 0;
    symbol **names = nullptr, **kinds = nullptr;
    object_method(owner, gensym("autocompletion_query"), const_cast<char *>(text),
                  reinterpret_cast<void *>(intptr_t(mode)), &count, &names, &kinds, &out.ranks);
    for (long i = 0; i < count; ++i) out.names.push_back(names[i]->name);
    if (names) sysmem_freeptr(names);
    if (kinds) sysmem_freeptr(kinds);
}

bool engine_ready() {
    // The static runs the setup once per process, and later tests reuse the answer, including a
    // failure.
    static const bool ready = [] {
        if (!kiv::test::enter_extension(kiv::test::extension_path("KIV_SQLITE_EXTENSION", KIV_SQLITE_EXTENSION)))
            return false;
        db_init();
        return db_isbound();
    }();
    return ready;
}

// Each test starts with reset object collections and a newly opened database, and closes both down
// again.
class FiledbCompletionTest : public kiv::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // Skipping leaves SetUp before the database is opened, but TearDown still runs, so it has
        // to cope with a null patcher and a database that was never opened.
        if (!engine_ready()) GTEST_SKIP() << "the SQL engine library is not built";
        patcher_classes_init();
        objectcollection_reset_for_tests();
        simpleprefs_init();
        objectcollection_initclass();
        // Closes what earlier code may have left open, so that the open below starts anew.
        filedb_close();
        ASSERT_TRUE(filedb_open());
    }
    void TearDown() override {
        if (patcher) object_free(patcher);
        filedb_close();
        objectcollection_reset_for_tests();
        AppTest::TearDown();
    }
    // Loads a patcher holding one object box with no text yet. The box belongs to the patcher,
    // which TearDown frees, and null comes back if loading fails.
    jbox *box() {
        const std::string text =
            R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"obj-1","kivclass":"newobj",)"
            R"("text":"","patching_rect":[10,10,80,22]}}]}})";
        patcher = static_cast<jpatcher *>(jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr));
        return patcher ? jpatcher_getboxbyid(patcher, gensym("obj-1")) : nullptr;
    }
    jpatcher *patcher = nullptr;
};

// A class the database lists (one a package describes, not loaded yet) is a
// completion candidate; typed text with quotes is only text to match.
TEST_F(FiledbCompletionTest, TheDatabasesClassesAreCandidatesAndTypedQuotesStayText) {
    // Neither name is a loaded class, so only the database can supply them. The second contains a
    // quote to test matching on one.
    const std::vector<FiledbClass> classes = {{"h138lister", "Lists", "Lists", true},
                                              {"h138o'clock", "Tells the time", "Timing", true}};
    std::vector<FiledbRow> rows;
    ASSERT_EQ(filedb_store(filedb_database(), {}, rows, &classes), 0);
    jbox *b = box();
    ASSERT_NE(b, nullptr);
    void *owner = autocompletion_owner(b);
    Answer begins;
    // Mode 0 matches the beginning of a name.
    query(owner, "h138li", 0, begins);
    EXPECT_NE(std::find(begins.names.begin(), begins.names.end(), "h138lister"), begins.names.end());
    Answer quoted;
    // Mode 1 matches inside a name too: "o'clo" starts after the four characters "h138".
    query(owner, "o'clo", 1, quoted);
    EXPECT_NE(std::find(quoted.names.begin(), quoted.names.end(), "h138o'clock"), quoted.names.end());
    // A text that would end the literal and widen the query matches nothing.
    Answer widened;
    // Put into the query unescaped, this would close the literal after "zz" and add a condition
    // that is true for both stored names.
    query(owner, "zz' OR _name <> '", 0, widened);
    EXPECT_EQ(std::find(widened.names.begin(), widened.names.end(), "h138lister"), widened.names.end());
    // The table is still whole.
    void *result = nullptr;
    ASSERT_EQ(filedb_query(&result, "SELECT COUNT(*) FROM _things"), 0);
    // The two classes stored above are the only rows, so the count shows that the queries removed
    // nothing.
    EXPECT_STREQ(db_result_string(result, 0, 0), "2");
    // The result object belongs to the caller.
    object_free(result);
}

}  // namespace
