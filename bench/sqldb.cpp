// The db_ calls over the SQL engine library against SQLite used directly:
// indexing 10,000 files (one transaction, one formatted INSERT each) and a
// LIKE query of about 1,000 rows read field by field. The layer formats each
// query into its stack buffer and calls the engine through its method table;
// the engine prepares, steps and copies the rows into a result object.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "data/sqldb.h"
#include "kiv/db.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "os/os.h"

namespace {

// Each workload is measured twice, through the layer and on SQLite's own API, with the same table,
// file names and INSERT text, so the gap within a pair is what the layer adds. The layer
// benchmarks call engine_ready before their first db_ call and skip themselves when it is false;
// the direct ones do not need it. Indexing starts from a new database file in each iteration,
// while the query runs again and again over a memory database filled before the timed loop. Each
// benchmark ends by checking the row count of its last iteration, so a run that did no real work
// is reported as an error.
constexpr int kFiles = 10000;

// Loads the engine library once and binds the layer; false without it.
bool engine_ready() {
    // The static runs the lambda on the first call only, and a failure is kept as well: a later
    // call does not try to load again.
    static const bool ready = [] {
        const char *env = std::getenv("KIV_SQLITE_EXTENSION");
        // A non-empty environment variable wins over the path compiled in; a variable set to
        // nothing counts as unset.
        std::string path = env && *env ? env : "";
#ifdef KIV_SQLITE_EXTENSION
        if (path.empty()) path = KIV_SQLITE_EXTENSION;
#endif
        if (path.empty()) return false;
        void *module = kiv::os::dl_open(path.c_str());
        if (!module) return false;
        // The library's entry point is run with its own module handle before db_init, and
        // db_isbound then decides the result.
        auto entry = reinterpret_cast<void (*)(void *)>(kiv::os::dl_sym(module, "ext_main"));
        if (!entry) return false;
        entry(module);
        kiv::db_init();
        return kiv::db_isbound();
    }();
    return ready;
}

struct TempDb {
    std::string folder, file;
    TempDb() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivsqlbench-XXXXXX";
        // mkdtemp writes the final name over the X characters, so it needs a writable array that
        // ends in a null, which copying the string's characters alone does not give.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) folder = buf.data();
        file = folder + "/files.db";
    }
    ~TempDb() {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

// The INSERTs leave out file_id; as an INTEGER PRIMARY KEY it is filled in by SQLite.
const char *kCreate = "CREATE TABLE files (file_id INTEGER PRIMARY KEY, name TEXT, folder TEXT, kind TEXT)";

// Gives file0_loop.wav, file1.kivpat, ... file10_loop.wav: 1,000 of the 10,000 names contain
// "_loop", the count the query benchmarks check for.
std::string name_of(int i) { return "file" + std::to_string(i) + (i % 10 == 0 ? "_loop.wav" : ".kivpat"); }

// ---- indexing ----

void BM_IndexFilesThroughTheLayer(benchmark::State &state) {
    if (!engine_ready()) {
        state.SkipWithError("the sqlite extension is not built");
        return;
    }
    long rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TempDb t;
        void *db = nullptr;
        db_open(gensym("bench"), t.file.c_str(), &db);
        db_query(db, nullptr, "%s", kCreate);
        std::vector<std::string> names;
        // The names are made while the timer is paused, so the timed part covers formatting and
        // running the statements but not building the names.
        for (int i = 0; i < kFiles; i++) names.push_back(name_of(i));
        state.ResumeTiming();
        // Without the transaction SQLite would commit each INSERT on its own, and the cost of
        // 10,000 commits to disk would hide the cost of the calls.
        db_transaction_start(db);
        for (int i = 0; i < kFiles; i++)
            db_query(db, nullptr, "INSERT INTO files (name, folder, kind) VALUES ('%s', '/music/loops', 'audiofile')",
                     names[size_t(i)].c_str());
        db_transaction_end(db);
        state.PauseTiming();
        void *result = nullptr;
        db_query(db, &result, "SELECT count(*) FROM files");
        rows = db_result_long(result, 0, 0);
        freeobject(result);
        db_close(&db);
        state.ResumeTiming();
    }
    if (rows != kFiles) state.SkipWithError("not every file was indexed");
}
BENCHMARK(BM_IndexFilesThroughTheLayer)->Unit(benchmark::kMillisecond);

void BM_IndexFilesWithSqliteDirectly(benchmark::State &state) {
    long rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TempDb t;
        sqlite3 *db = nullptr;
        // FULLMUTEX selects SQLite's serialised mode, so the direct times include its locking.
        sqlite3_open_v2(t.file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr);
        sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
        std::vector<std::string> names;
        for (int i = 0; i < kFiles; i++) names.push_back(name_of(i));
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        char text[4096];
        for (int i = 0; i < kFiles; i++) {
            // The same texts, each prepared, stepped and finalised.
            std::snprintf(text, sizeof text,
                          "INSERT INTO files (name, folder, kind) VALUES ('%s', '/music/loops', 'audiofile')",
                          names[size_t(i)].c_str());
            sqlite3_stmt *stmt = nullptr;
            sqlite3_prepare_v2(db, text, -1, &stmt, nullptr);
            sqlite3_step(stmt);
            sqlite3_finalize(stmt);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_stmt *count = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM files", -1, &count, nullptr);
        if (sqlite3_step(count) == SQLITE_ROW) rows = sqlite3_column_int(count, 0);
        // The statement has to be finalised first: sqlite3_close refuses to close a connection
        // that still has one open.
        sqlite3_finalize(count);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    if (rows != kFiles) state.SkipWithError("not every file was indexed");
}
BENCHMARK(BM_IndexFilesWithSqliteDirectly)->Unit(benchmark::kMillisecond);

// ---- a LIKE query of about 1,000 rows ----

// A memory database of the 10,000 files, one of ten named "..._loop.wav".
void *filled_layer_db() {
    // Filled on the first call and then kept open, because the benchmark function may be entered
    // several times with different iteration counts. engine_ready must have returned true before
    // that first call, and callers must leave the rows as they are, since they share this one
    // database.
    static void *db = [] {
        void *d = nullptr;
        db_open(gensym("benchlike"), nullptr, &d);
        db_query(d, nullptr, "%s", kCreate);
        db_transaction_start(d);
        for (int i = 0; i < kFiles; i++)
            db_query(d, nullptr, "INSERT INTO files (name, folder, kind) VALUES ('%s', '/music/loops', 'audiofile')",
                     name_of(i).c_str());
        db_transaction_end(d);
        return d;
    }();
    return db;
}

// In LIKE the underscore stands for any one character, so this finds "loop" with at least one
// character before it: file10_loop.wav matches, file11.kivpat does not. The leading % makes SQLite
// test every name.
const char *kLike = "SELECT name, folder, kind FROM files WHERE name LIKE '%_loop%'";

void BM_LikeQueryThroughTheLayer(benchmark::State &state) {
    if (!engine_ready()) {
        state.SkipWithError("the sqlite extension is not built");
        return;
    }
    void *db = filled_layer_db();
    long rows = 0;
    // Counts non-empty fields, not bytes: 1,000 rows of three filled fields add 3,000 per
    // iteration. Looking at the first character makes the loop use each string it fetches.
    size_t bytes = 0;
    for (auto _ : state) {
        void *result = nullptr;
        // The direct call takes the text as it stands. db_query treats its text as a format, where
        // the % signs of the pattern would be read as conversions.
        db_query_direct(db, &result, kLike);
        rows = db_result_numrecords(result);
        long fields = db_result_numfields(result);
        for (long r = 0; r < rows; r++)
            for (long f = 0; f < fields; f++)
                if (const char *s = db_result_string(result, r, f)) bytes += s[0] ? 1 : 0;
        // Freeing the result is timed, as is the destruction of the vector of rows in the direct
        // benchmark.
        freeobject(result);
    }
    benchmark::DoNotOptimize(bytes);
    if (rows != kFiles / 10) state.SkipWithError("the query did not find every tenth file");
}
BENCHMARK(BM_LikeQueryThroughTheLayer)->Unit(benchmark::kMicrosecond);

void BM_LikeQueryWithSqliteDirectly(benchmark::State &state) {
    sqlite3 *db = nullptr;
    sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kFiles; i++) {
        // The names hold no quote characters, so they can be put between quotes without escaping.
        std::string text = "INSERT INTO files (name, folder, kind) VALUES ('" + name_of(i) +
                           "', '/music/loops', 'audiofile')";
        sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    size_t rows = 0;
    for (auto _ : state) {
        // Stepped into a vector of rows of strings.
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, kLike, -1, &stmt, nullptr);
        int fields = sqlite3_column_count(stmt);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int f = 0; f < fields; f++) {
                const unsigned char *t = sqlite3_column_text(stmt, f);
                // The text belongs to SQLite and is valid only until the next step or finalise, so
                // it is copied here. A NULL column becomes an empty string.
                row.emplace_back(t ? reinterpret_cast<const char *>(t) : "");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        rows = out.size();
        benchmark::DoNotOptimize(out);
    }
    sqlite3_close(db);
    if (rows != size_t(kFiles / 10)) state.SkipWithError("the query did not find every tenth file");
}
BENCHMARK(BM_LikeQueryWithSqliteDirectly)->Unit(benchmark::kMicrosecond);

}  // namespace
