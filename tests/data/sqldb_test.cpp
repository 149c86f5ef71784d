// The db_ calls over the SQL engine library (extensions/sqlite, loaded from the
// build tree): table names, the query buffer's limit, silent queries, dates,
// memory databases by name, live views and one database used from several
// threads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "data/sqldb.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/db.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "os/os.h"
#include "support/extension.h"
#include "support/support.h"

namespace {

#ifndef KIV_SQLITE_EXTENSION
#define KIV_SQLITE_EXTENSION ""
#endif

// Loads the engine library once, as the loader does, and binds the layer.
bool engine_ready() {
    static const bool ready = [] {
        std::string error;
        if (!kiv::test::enter_extension(kiv::test::extension_path("KIV_SQLITE_EXTENSION", KIV_SQLITE_EXTENSION),
                                        &error)) {
            if (!error.empty()) ADD_FAILURE() << error;
            return false;
        }
        kiv::db_init();
        return kiv::db_isbound();
    }();
    return ready;
}

// Sets TZ for one test and puts the old value back.
class ZoneScope {
public:
    explicit ZoneScope(const char *zone) {
        if (const char *old = std::getenv("TZ")) saved_ = old, had_ = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

// Before the engine is bound (the program binds it at start-up) a database
// made some other way is answered with nothing, never called through an
// empty table.
TEST(SqlDbUnboundTest, CallsBeforeBindingAnswerNothing) {
    if (kiv::db_isbound()) GTEST_SKIP() << "the engine was bound by an earlier test";
    int fake = 0;
    void *db = &fake, *result = &fake, *view = &fake;
    EXPECT_EQ(db_query(db, &result, "SELECT %d", 1), 0);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(db_query_direct(db, nullptr, "SELECT 1"), 0);
    EXPECT_EQ(db_view_create(db, "SELECT 1", &view), -1);
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(db_transaction_start(db), 0);
    long id = 5;
    EXPECT_EQ(db_query_getlastinsertid(db, &id), 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(db_result_nextrecord(&fake), nullptr);
    EXPECT_EQ(db_result_string(&fake, 0, 0), nullptr);
    EXPECT_EQ(db_query_bind(db, nullptr, "SELECT 1", 0, nullptr), -1);
}

// Without the engine's extension databases are off: binding finds nothing to
// bind (and leaves the layer able to bind later), opening answers -1.
TEST(SqlDbUnboundTest, WithoutTheEngineBindingAndOpeningFindNothing) {
    if (kiv::db_isbound()) GTEST_SKIP() << "the engine was bound by an earlier test";
    kiv::db_init();
    EXPECT_FALSE(kiv::db_isbound());
    void *db = nullptr;
    EXPECT_EQ(db_open(gensym("unbound"), nullptr, &db), -1);
    EXPECT_EQ(db, nullptr);
}

class SqlDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!engine_ready()) GTEST_SKIP() << "the sqlite extension is not built";
        char pattern[] = "/tmp/kivsql-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        for (void *&db : open_) db_close(&db);
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }

    // A database in a file of the temporary folder, or in memory (file "").
    void *open(const char *name, const std::string &file = "") {
        void *db = nullptr;
        std::string path = file.empty() ? "" : folder_ + "/" + file;
        EXPECT_EQ(db_open(gensym(name), file.empty() ? nullptr : path.c_str(), &db), 0);
        open_.push_back(db);
        return db;
    }

    // The rows of a query as "a|b" texts.
    std::vector<std::string> rows(void *db, const char *sql) {
        void *result = nullptr;
        std::vector<std::string> out;
        if (db_query(db, &result, "%s", sql) != 0) return {"<error>"};
        long fields = db_result_numfields(result);
        while (char **row = db_result_nextrecord(result)) {
            std::string line;
            for (long i = 0; i < fields; i++) line += (i ? "|" : "") + std::string(row[i] ? row[i] : "NULL");
            out.push_back(line);
        }
        freeobject(result);
        return out;
    }

    long count(void *db, const char *table) {
        void *result = nullptr;
        if (db_query(db, &result, "SELECT count(*) FROM %s", table) != 0) return -1;
        long n = db_result_long(result, 0, 0);
        freeobject(result);
        return n;
    }

    std::string folder_;
    std::vector<void *> open_;
};

TEST_F(SqlDbTest, TableNamesGiveKeyColumnsAndOnlyIdentifiersAreTaken) {
    void *db = open("tables", "tables.db");
    struct Case {
        const char *table;
        kiv_err result;
        const char *key;  // the key column made, or null
    } cases[] = {
        {"chords", 0, "chord_id"},
        {"Bass", 0, "Bas_id"},
        {"CHORDS", 0, "CHORDS_id"},  // a table of its own name in the statement, but SQL folds case
        {"s", 0, "_id"},
        {"t; DROP TABLE chords", -1, nullptr},
        {"x y", -1, nullptr},
        {"", -1, nullptr},
        {"9lives", -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(db_query_table_new(db, c.table), c.result);
        if (!c.key) continue;
        std::string sql = std::string("SELECT name FROM pragma_table_info('") + c.table + "') WHERE pk = 1";
        auto keys = rows(db, sql.c_str());
        ASSERT_EQ(keys.size(), 1u);
        // CHORDS names the table chords made first (SQL names fold case), which keeps its key.
        if (std::string(c.table) != "CHORDS") EXPECT_EQ(keys[0], c.key);
    }
    EXPECT_EQ(rows(db, "SELECT count(*) FROM sqlite_master WHERE name = 'chords'"), std::vector<std::string>{"1"});
    EXPECT_EQ(db_query_table_new(db, "Bass"), 0);  // IF NOT EXISTS

    // The key-column stem alone, where case makes a new table.
    void *other = open("tables2", "tables2.db");
    ASSERT_EQ(db_query_table_new(other, "CHORDS"), 0);
    EXPECT_EQ(rows(other, "SELECT name FROM pragma_table_info('CHORDS') WHERE pk = 1"),
              std::vector<std::string>{"CHORDS_id"});

    // Columns: identifiers and type names only; the clause is one statement's part.
    EXPECT_EQ(db_query_table_addcolumn(db, "chords", "name", "TEXT", nullptr), 0);
    EXPECT_EQ(db_query_table_addcolumn(db, "chords", "size", "INTEGER", "DEFAULT 3"), 0);
    EXPECT_EQ(db_query_table_addcolumn(db, "chords", "bad name", "TEXT", nullptr), -1);
    EXPECT_EQ(db_query_table_addcolumn(db, "chords", "x", "TEXT; DROP TABLE chords", nullptr), -1);
    EXPECT_EQ(db_query_table_addcolumn(db, "chords", "y", "TEXT", "; DROP TABLE chords"), -1);
    EXPECT_NE(db_query_table_addcolumn(db, "chords", "z", "TEXT", "DEFAULT 1, w TEXT"), 0);
    EXPECT_EQ(rows(db, "SELECT count(*) FROM pragma_table_info('chords')"), std::vector<std::string>{"3"});
}

TEST_F(SqlDbTest, EngineRunsOneStatementPerQuery) {
    void *db = open("one");
    ASSERT_EQ(db_query_table_new(db, "chords"), 0);
    EXPECT_NE(db_query(db, nullptr, "INSERT INTO chords VALUES (1); DROP TABLE chords"), 0);
    EXPECT_EQ(count(db, "chords"), 0);
    EXPECT_EQ(db_query(db, nullptr, "INSERT INTO chords VALUES (1); -- a comment after it"), 0);
    EXPECT_EQ(count(db, "chords"), 1);
}

TEST_F(SqlDbTest, QueryBufferHolds4095Bytes) {
    void *db = open("buffer");
    // SELECT '<x...>' padded to a length.
    auto query_of = [](size_t length) { return "SELECT '" + std::string(length - 10, 'x') + "' "; };
    ASSERT_EQ(query_of(4095).size(), 4095u);
    kiv::test::clear_posts();
    (void)kiv::os::debug_take_captured();
    kiv::os::debug_capture(true);
    void *result = nullptr;
    EXPECT_EQ(db_query(db, &result, "%s", query_of(4095).c_str()), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::string(db_result_string(result, 0, 0)).size(), 4085u);
    freeobject(result);
    result = nullptr;
    EXPECT_EQ(db_query(db, &result, "%s", query_of(4096).c_str()), -1);
    EXPECT_EQ(result, nullptr);
    kiv::os::debug_capture(false);
    EXPECT_EQ(kiv::os::debug_take_captured(), "DB: Query Overrun!\n");
    EXPECT_TRUE(kiv::test::drain_posts().empty());  // the debug output only, not the console
    // Unformatted text has no limit.
    std::string longer = query_of(10000);
    EXPECT_EQ(db_query_direct(db, nullptr, longer.c_str()), 0);
}

TEST_F(SqlDbTest, SilentQueriesRunPercentSignsAndRefuseOverlongTexts) {
    void *db = open("silent");
    ASSERT_EQ(db_query_table_new(db, "notes"), 0);
    ASSERT_EQ(db_query_table_addcolumn(db, "notes", "text", "TEXT", nullptr), 0);
    ASSERT_EQ(db_query(db, nullptr, "INSERT INTO notes (text) VALUES ('50%% off')"), 0);
    EXPECT_EQ(object_attr_getlong(db, gensym("log")), 1);

    void *result = nullptr;
    EXPECT_EQ(db_query_silent(db, &result, "%s", "SELECT text FROM notes WHERE text LIKE '50%'"), 0);
    EXPECT_EQ(db_result_numrecords(result), 1);
    freeobject(result);
    EXPECT_EQ(object_attr_getlong(db, gensym("log")), 1);  // put back

    // 5,000 bytes with "%" in them: refused whole, never cut and run.
    std::string big = "INSERT INTO notes (text) VALUES ('" + std::string(4960, '%') + "')";
    ASSERT_GE(big.size(), 4990u);
    big.resize(5000, ' ');
    EXPECT_EQ(db_query_silent(db, nullptr, "%s", big.c_str()), -1);
    EXPECT_EQ(count(db, "notes"), 1);
    EXPECT_EQ(object_attr_getlong(db, gensym("log")), 1);

    // Null databases.
    EXPECT_EQ(db_query(nullptr, nullptr, "SELECT 1"), 0);
    EXPECT_EQ(db_query_silent(nullptr, nullptr, "SELECT 1"), 0);
    EXPECT_EQ(db_query_direct(nullptr, nullptr, "SELECT 1"), -1);
}

TEST_F(SqlDbTest, BoundValuesStayValues) {
    void *db = open("bound");
    ASSERT_EQ(db_query(db, nullptr, "CREATE TABLE people (name TEXT, age INTEGER, height REAL)"), 0);
    atom av[3];
    atom_setsym(&av[0], gensym("O'Brien'); DROP TABLE people; --"));
    atom_setlong(&av[1], 42);
    atom_setfloat(&av[2], 1.5);
    EXPECT_EQ(db_query_bind(db, nullptr, "INSERT INTO people VALUES (?, ?, ?)", 3, av), 0);
    long id = 0;
    EXPECT_EQ(db_query_getlastinsertid(db, &id), 0);
    EXPECT_EQ(id, 1);
    void *result = nullptr;
    atom who;
    atom_setsym(&who, gensym("O'Brien'); DROP TABLE people; --"));
    ASSERT_EQ(db_query_bind(db, &result, "SELECT age, height FROM people WHERE name = ?", 1, &who), 0);
    EXPECT_EQ(db_result_long(result, 0, 0), 42);
    EXPECT_FLOAT_EQ(db_result_float(result, 0, 1), 1.5f);
    freeobject(result);
    EXPECT_EQ(db_query_bind(nullptr, nullptr, "SELECT 1", 0, nullptr), -1);
    EXPECT_EQ(db_query_bind(db, nullptr, nullptr, 0, nullptr), -1);
}

TEST_F(SqlDbTest, ResultFieldsReadAsNumbersAndDates) {
    void *db = open("fields");
    void *result = nullptr;
    ASSERT_EQ(db_query(db, &result, "SELECT '42abc' AS a, 'abc' AS b, NULL AS c, '2.5' AS d"), 0);
    EXPECT_EQ(db_result_numfields(result), 4);
    EXPECT_STREQ(db_result_fieldname(result, 2), "c");
    EXPECT_EQ(db_result_fieldname(result, 4), nullptr);
    EXPECT_EQ(db_result_long(result, 0, 0), 42);
    EXPECT_EQ(db_result_long(result, 0, 1), 0);
    EXPECT_EQ(db_result_string(result, 0, 2), nullptr);
    EXPECT_EQ(db_result_float(result, 0, 2), 0.0f);
    EXPECT_FLOAT_EQ(db_result_float(result, 0, 3), 2.5f);
    EXPECT_EQ(db_result_string(result, 1, 0), nullptr);  // past the last row
    EXPECT_EQ(db_result_datetimeinseconds(result, 0, 2), 0u);
    // nextrecord keeps its own cursor; reset goes back to the first row.
    EXPECT_NE(db_result_nextrecord(result), nullptr);
    EXPECT_EQ(db_result_nextrecord(result), nullptr);
    db_result_reset(result);
    EXPECT_NE(db_result_nextrecord(result), nullptr);
    db_result_clear(result);
    EXPECT_EQ(db_result_numrecords(result), 0);
    freeobject(result);
    EXPECT_EQ(db_result_numrecords(nullptr), 0);
    EXPECT_EQ(db_result_nextrecord(nullptr), nullptr);
}

TEST_F(SqlDbTest, DatesReadAndPrintInTheLocalZone) {
    {
        ZoneScope utc("UTC");
        uint64_t seconds = 0;
        db_util_stringtodate("2024-02-29 12:00:00", &seconds);
        EXPECT_EQ(seconds, 3792052800u);
        char text[20];
        db_util_datetostring(seconds, text);
        EXPECT_STREQ(text, "2024-02-29 12:00:00");
        uint64_t unchanged = 7;
        db_util_stringtodate("2024-02-29", &unchanged);
        EXPECT_EQ(unchanged, 7u);
    }
    {
        ZoneScope berlin("Europe/Berlin");
        for (const char *t : {"2023-07-14 08:30:00", "2023-01-10 23:59:59", "1970-01-02 00:00:00"}) {
            uint64_t seconds = 0;
            db_util_stringtodate(t, &seconds);
            char text[20];
            db_util_datetostring(seconds, text);
            EXPECT_STREQ(text, t);
        }
    }
}

TEST_F(SqlDbTest, MemoryDatabasesAreSharedByName) {
    void *a1 = open("a");
    void *a2 = open("a");
    void *b = open("b");
    ASSERT_EQ(db_query(a1, nullptr, "CREATE TABLE t (v)"), 0);
    ASSERT_EQ(db_query(a1, nullptr, "INSERT INTO t VALUES (1)"), 0);
    EXPECT_EQ(count(a2, "t"), 1);   // same name: same rows
    EXPECT_EQ(count(b, "t"), -1);   // another name: another database
    // A name that reads like a URI is only a name.
    void *ro = open("x?mode=ro");
    EXPECT_EQ(db_query(ro, nullptr, "CREATE TABLE t (v)"), 0);
    EXPECT_EQ(db_query(ro, nullptr, "INSERT INTO t VALUES (1)"), 0);
    EXPECT_FALSE(std::filesystem::exists("x"));
    // A file name is opened as it is, without URI parsing.
    void *f = open("f", "file:odd?mode=ro");
    EXPECT_EQ(db_query(f, nullptr, "CREATE TABLE t (v)"), 0);
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/file:odd?mode=ro"));
}

TEST_F(SqlDbTest, OpenAndCloseTouchOnlyTheirOwnDatabases) {
    void *db = open("own");
    void *kept = db;
    // Opening again through the same pointer closes the first database.
    ASSERT_EQ(db_open(gensym("own"), nullptr, &db), 0);
    EXPECT_NE(db, nullptr);
    open_.push_back(db);
    (void)kept;
    // Pointers the layer did not hand out are left alone.
    int not_a_database = 5;
    void *stray = &not_a_database;
    EXPECT_EQ(db_close(&stray), 0);
    EXPECT_EQ(stray, nullptr);
    EXPECT_EQ(not_a_database, 5);
    void *garbage = reinterpret_cast<void *>(uintptr_t(0x10));
    EXPECT_EQ(db_open(gensym("g"), nullptr, &garbage), 0);
    open_.push_back(garbage);
    void *none = nullptr;
    EXPECT_EQ(db_close(&none), 0);
    EXPECT_EQ(db_close(nullptr), 0);
    // A folder cannot be a database file.
    void *bad = nullptr;
    EXPECT_EQ(db_open(gensym("bad"), folder_.c_str(), &bad), -1);
    EXPECT_EQ(bad, nullptr);
}

TEST_F(SqlDbTest, ViewsRunTheirQueryAnew) {
    void *db = open("views");
    ASSERT_EQ(db_query_table_new(db, "chords"), 0);
    void *view = nullptr;
    ASSERT_EQ(db_view_create(db, "SELECT count(*) FROM chords", &view), 0);
    void *result = nullptr;
    ASSERT_EQ(db_view_getresult(view, &result), 0);
    EXPECT_EQ(db_result_long(result, 0, 0), 0);
    ASSERT_EQ(db_query(db, nullptr, "INSERT INTO chords VALUES (NULL)"), 0);
    ASSERT_EQ(db_view_getresult(view, &result), 0);
    EXPECT_EQ(db_result_long(result, 0, 0), 1);
    ASSERT_EQ(db_view_setquery(view, "SELECT count(*) + 10 FROM chords"), 0);
    ASSERT_EQ(db_view_getresult(view, &result), 0);
    EXPECT_EQ(db_result_long(result, 0, 0), 11);
    EXPECT_EQ(db_view_getresult(view, nullptr), -1);
    EXPECT_EQ(db_view_remove(db, &view), 0);
    EXPECT_EQ(view, nullptr);

    // An empty text makes a view with no query, which gives no result.
    ASSERT_EQ(db_view_create(db, "", &view), 0);
    ASSERT_EQ(db_view_getresult(view, &result), 0);
    EXPECT_EQ(result, nullptr);
    void *kept = view;
    EXPECT_EQ(db_view_remove(nullptr, &view), 0);  // clears the pointer only
    EXPECT_EQ(view, nullptr);
    view = kept;
    EXPECT_EQ(db_view_remove(db, &view), 0);
    EXPECT_EQ(db_view_create(nullptr, "SELECT 1", &view), -1);
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(db_view_setquery(nullptr, "SELECT 1"), -1);
}

TEST_F(SqlDbTest, TransactionsCommitTogether) {
    void *db = open("tx", "tx.db");
    ASSERT_EQ(db_query_table_new(db, "items"), 0);
    ASSERT_EQ(db_transaction_start(db), 0);
    for (int i = 0; i < 100; i++) ASSERT_EQ(db_query(db, nullptr, "INSERT INTO items VALUES (%d)", i + 1), 0);
    EXPECT_EQ(db_transaction_flush(db), 0);
    ASSERT_EQ(db_transaction_end(db), 0);
    EXPECT_NE(db_transaction_end(db), 0);  // none open
    void *again = open("tx2", "tx.db");
    EXPECT_EQ(count(again, "items"), 100);
}

TEST_F(SqlDbTest, OneDatabaseFromFourThreads) {
    void *db = open("threads");
    ASSERT_EQ(db_query(db, nullptr, "CREATE TABLE hits (thread INTEGER, n INTEGER)"), 0);
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([db, t, &failures] {
            for (int i = 0; i < 1000; i++) {
                if (db_query(db, nullptr, "INSERT INTO hits VALUES (%d, %d)", t, i) != 0) failures[size_t(t)]++;
                void *result = nullptr;
                if (db_query(db, &result, "SELECT count(*) FROM hits WHERE thread = %d", t) != 0 ||
                    db_result_long(result, 0, 0) != i + 1)
                    failures[size_t(t)]++;
                if (result) freeobject(result);
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    EXPECT_EQ(count(db, "hits"), 4000);
}

}  // namespace
