// The file database's entry: the query entry the browser's category owners,
// the path code and the kiv object pass their queries to, the table of files
// added to the search path one by one, the kivdb_ calls, the folder-menu hook
// and the LIKE escaper.
//
// The database is a memory database of the SQL engine, made at start-up with
// the tables "_things" and "_singletons"; the filler (filedbfill.cpp) puts in
// what the program has. Without the SQL engine there is no database: every
// query answers -1 and hands back no rows, and callers take their empty paths.
#include "browser/filedb.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/class_internal.h"
#include "kernel/services.h"
#include "kiv/db.h"
#include "kiv/filedb.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "data/sqldb.h"
#include "kiv/collection.h"
#include "objects/chooser.h"

namespace {

void *g_filedb = nullptr;  // the open database, or null without an SQL engine

// The path of a file in the database's form (type 10 of path_nameconform),
// each double quote doubled so that it stands between double quotes; false
// when the name cannot be converted.
bool singleton_path(const char *name, std::string &out) {
    if (!name) return false;
    char conformed[PATH_NAME_MAX];
    if (path_nameconform(name, conformed, 3, 10) != 0 || !conformed[0]) return false;
    out.clear();
    for (const char *p = conformed; *p; p++) {
        if (*p == '"') out += '"';
        out += *p;
    }
    return true;
}

void singleton_add(const char *name) {
    std::string path;
    if (!singleton_path(name, path)) return;
    filedb_query(nullptr, "INSERT OR IGNORE INTO _singletons (_path) VALUES (\"%s\")", path.c_str());
}

void singleton_remove(const char *name) {
    std::string path;
    if (!singleton_path(name, path)) return;
    filedb_query(nullptr, "DELETE FROM _singletons WHERE _path = \"%s\"", path.c_str());
}

bool singleton_exists(const char *name) {
    std::string path;
    if (!singleton_path(name, path)) return false;
    void *result = nullptr;
    filedb_query(&result, "SELECT _path FROM _singletons WHERE _path = \"%s\"", path.c_str());
    return result && db_result_numrecords(result) > 0;
}

// ---- messages of the kiv object ----

long kiv_db_reset(void *) { return 0; }
long kiv_db_enable(void *, long) { return 0; }
void kiv_db_filter(void *, symbol *, long, atom *) {}
void kiv_userdb_reset(void *) {}
void kiv_userdb_purge(void *) {
    void *result = nullptr;
    filedb_query(&result, "SELECT DISTINCT _path FROM _singletons");
    // No rows come back: there is nothing to purge.
}

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds

// The chooser box's search of a collection or a file kind: the full search,
// which finds no rows here.
void chooser_search(const char *query, dictionary *results) { unibrowser_search_dosearch(query, results); }

// The object of the day: the file database has none.
long unibrowser_search_ootd(void *) { return -1; }

}  // namespace

namespace kiv {

method filedb_kivhandler(const char *name) {
    if (!name) return nullptr;
    if (std::strcmp(name, "db.reset") == 0) return as_method(&kiv_db_reset);
    if (std::strcmp(name, "db.enable") == 0) return as_method(&kiv_db_enable);
    if (std::strcmp(name, "db.filter") == 0) return as_method(&kiv_db_filter);
    if (std::strcmp(name, "userdb.reset") == 0) return as_method(&kiv_userdb_reset);
    if (std::strcmp(name, "userdb.purge") == 0) return as_method(&kiv_userdb_purge);
    return nullptr;
}

void filedb_install() {
    Services::Browser &b = services().browser;
    b.path_singleton_add = &singleton_add;
    b.path_singleton_remove = &singleton_remove;
    b.path_singleton_exists = &singleton_exists;
}

void *filedb_database() { return g_filedb; }

std::recursive_mutex &filedb_lock() {
    static std::recursive_mutex lock;
    return lock;
}

bool filedb_open() {
    if (g_filedb) return true;
    if (!db_isbound()) return false;
    void *db = nullptr;
    if (db_open(gensym("#kivfiledb"), nullptr, &db) != 0 || !db) return false;
    static const char *const schema[] = {
        "CREATE TABLE IF NOT EXISTS _things (_id INTEGER PRIMARY KEY, _filename TEXT, _path TEXT, _name TEXT, "
        "_kind TEXT, _type TEXT, _typedesc TEXT, _status TEXT NOT NULL DEFAULT '', _desc TEXT, _text TEXT, "
        "_meta TEXT, _package TEXT, _tags TEXT)",
        "CREATE INDEX IF NOT EXISTS _things_kind ON _things (_kind)",
        "CREATE INDEX IF NOT EXISTS _things_path ON _things (_path)",
        "CREATE TABLE IF NOT EXISTS _singletons (_path TEXT PRIMARY KEY)",
    };
    for (const char *statement : schema)
        if (db_query_direct(db, nullptr, statement) != 0) {
            db_close(&db);
            return false;
        }
    // The browsers' search texts escape "%" and "_" as "[%]" and "[_]".
    db_bracketlike(db);
    g_filedb = db;
    return true;
}

void filedb_close() {
    std::lock_guard<std::recursive_mutex> hold(filedb_lock());
    if (g_filedb) db_close(&g_filedb);
    g_filedb = nullptr;
}

void filedb_startup() {
    db_init();
    filedb_open();
    filedb_install();
    chooser_setsearch(&chooser_search);
    gensym("##unibrowser_search_ootd##")->thing = reinterpret_cast<void *>(&unibrowser_search_ootd);
}

}  // namespace kiv

// ---- exported ----------------------------------------------------------------------------

namespace {

kiv_err run_query(void **result, const char *format, va_list args) {
    void *db = g_filedb;
    if (!db || !format) return -1;
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return -1;
    std::string text(size_t(n), '\0');
    std::vsnprintf(text.data(), size_t(n) + 1, format, args);
    void *rows = nullptr;
    std::lock_guard<std::recursive_mutex> hold(kiv::filedb_lock());
    kiv_err err = db_query_direct(db, result ? &rows : nullptr, text.c_str());
    if (err != 0) {
        if (rows) object_free(rows);
        return err;
    }
    if (result) *result = rows;
    return 0;
}

}  // namespace

kiv_err filedb_query(void **result, const char *format, ...) {
    va_list args;
    va_start(args, format);
    kiv_err err = run_query(result, format, args);
    va_end(args);
    return err;
}

kiv_err kivdb_getstate(void) { return -1; }
kiv_err kivdb_search(void *, ...) { return -1; }
kiv_err kivdb_search_sprintf(const char *, ...) { return -1; }
kiv_err kivdb_query(void **result, const char *format, ...) {
    va_list args;
    va_start(args, format);
    kiv_err err = run_query(result, format, args);
    va_end(args);
    return err;
}
kiv_err kivdb_query_direct(void *, ...) { return -1; }
void kivdb_tag(void *, ...) {}
void kivdb_filter(void *, ...) {}

void jmenu_enumerate_query(short path, long typeflags, jmenu_query_filter filter) {
    if (typeflags != 0 || !filter) return;
    const path_record *r = path_indexlookup(path);
    if (!r) return;
    char name[PATH_NAME_MAX];
    if (path_topathname(path, "", name) != 0 || !name[0]) return;
    if (void *answer = filter(nullptr, path)) object_free(answer);
}

char *sql_likeescape(const char *text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    auto *out = static_cast<char *>(sysmem_newptr(uint64_t(3 * n + 1)));
    if (!out) return nullptr;
    char *w = out;
    for (const char *p = text; *p; p++) {
        if (*p == '%' || *p == '_') {
            *w++ = '[';
            *w++ = *p;
            *w++ = ']';
        } else {
            *w++ = *p;
        }
    }
    *w = '\0';
    return out;
}
