// The db_ calls: SQL databases for plug-in libraries over the SQL engine's
// objects ("sqlite", "sqlite_result"), which an extension library registers.
//
// db_init looks the engine's methods up once, on template objects, and keeps
// them in a table, so every later call is a direct call. The layer remembers
// the databases it opened, so that db_open and db_close only ever free one of
// those and never read through a stale or uninitialised pointer.
#include "data/sqldb.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/db.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "platform/systemservices.h"

namespace {

constexpr size_t kQueryMax = 4096;  // the query buffer: texts of at most 4095 bytes

// The order of the members matters, because g_engine is filled by position. getresult is a method
// of a view and the members from nextrecord to valuebyindex belong to a result, which is why
// db_init needs three template objects.
struct EngineMethods {
    db_execstring_fn execstring;
    db_getlastinsertid_fn getlastinsertid;
    db_transaction_fn starttransaction;
    db_transaction_fn endtransaction;
    db_transaction_fn flush;
    db_createview_fn createview;
    db_removeview_fn removeview;
    db_getresult_fn getresult;
    db_nextrecord_fn nextrecord;
    db_resultvoid_fn reset;
    db_resultvoid_fn clear;
    db_resultcount_fn numrecords;
    db_resultcount_fn numfields;
    db_fieldname_fn fieldnamebyindex;
    db_valuebyindex_fn valuebyindex;
    db_execbound_fn execbound;  // optional: null when the engine binds no values
    long (*exectexts)(void *db, const char *text, long argc, const char *const *texts, void **result);  // optional
};

// Until db_init has bound an engine every call answers as the kernel's no-op
// method would (0 or null), so nothing calls through an empty table.
long none_exec(void *, const char *, void **result) {
    // The result is cleared so that a caller does not read an uninitialised pointer after a query
    // that went nowhere.
    if (result) *result = nullptr;
    return 0;
}
int64_t none_id(void *) { return 0; }
long none_tx(void *) { return 0; }
void *none_createview(void *, symbol *) { return nullptr; }
void none_removeview(void *, void *) {}
void *none_getresult(void *, symbol *) { return nullptr; }
char **none_next(void *) { return nullptr; }
void none_void(void *) {}
long none_count(void *) { return 0; }
char *none_field(void *, long) { return nullptr; }
char *none_value(void *, long, long) { return nullptr; }

EngineMethods g_engine{none_exec, none_id,   none_tx,   none_tx,    none_tx,    none_createview,
                       none_removeview, none_getresult, none_next, none_void, none_void, none_count,
                       none_count, none_field, none_value, nullptr, nullptr};
// Becomes true at the end of a complete db_init. While the engine is missing it stays false, so
// the next call tries again.
bool g_bound = false;

// Guards g_open alone. Databases are made and freed outside the lock.
std::mutex g_open_lock;
std::unordered_set<void *> g_open;  // the databases db_open made and db_close has not closed

// Goes through a plain function pointer type on the way. The result may be called only with the
// real signature of the method looked up, which the caller has to name correctly.
template <typename F>
F as(method m) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}

// Takes the database off the list and tells whether it was there. The pointer is compared but not
// followed, and if two threads close the same database, one of them gets true and frees it.
bool take_open(void *db) {
    std::lock_guard<std::mutex> guard(g_open_lock);
    return g_open.erase(db) > 0;
}

// Formats into buf; false when the text does not fit.
bool format_query(char *buf, const char *format, va_list args) {
    if (!format) return false;
    // vsnprintf returns the full length without the ending zero, even if it had to cut: 4095 fits,
    // 4096 does not. A negative value means the formatting failed.
    int n = std::vsnprintf(buf, kQueryMax, format, args);
    return n >= 0 && size_t(n) < kQueryMax;
}

// A name SQL takes without quoting: a letter or "_", then letters, digits or "_".
bool is_identifier(const char *name) {
    if (!name || !*name) return false;
    auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!word(*name)) return false;
    for (const char *p = name + 1; *p; p++)
        if (!word(*p) && !(*p >= '0' && *p <= '9')) return false;
    return true;
}

// A column type: words, numbers, blanks, parentheses and commas ("VARCHAR(255)").
bool is_typename(const char *type) {
    if (!type || !*type) return false;
    for (const char *p = type; *p; p++) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == ' ' || c == '(' || c == ')' || c == ',';
        if (!ok) return false;
    }
    return true;
}

// Turns the database's "log" attribute off for one statement and then puts the earlier value back,
// whether the statement worked or not. A database that had logging off already keeps it off.
kiv_err run_silent(void *db, void **result, const char *text) {
    symbol *log = gensym("log");
    int64_t saved = object_attr_getlong(db, log);
    atom a;
    atom_setlong(&a, 0);
    object_attr_setvalueof(db, log, 1, &a);
    kiv_err err = kiv_err(g_engine.execstring(db, text, result));
    atom_setlong(&a, saved);
    object_attr_setvalueof(db, log, 1, &a);
    return err;
}

}  // namespace

namespace kiv {

// Binds the table from short-lived template objects. Calling it again after success does nothing.
void db_init() {
    if (g_bound) return;
    symbol *nobox = gensym("nobox");
    // Without the SQL extension the program runs with databases off: the
    // no-op table stays, every call answers empty, and nothing is posted to
    // the console (the missing library is a normal set-up, noted in the
    // system log only). A later call binds the engine once it is registered.
    if (!class_findbyname(nobox, gensym("sqlite")) || !class_findbyname(nobox, gensym("sqlite_result"))) {
        cpost("DB: no SQL engine registered, databases are off\n");
        return;
    }
    atom args[2];
    atom_setsym(&args[0], gensym("@db"));
    atom_setsym(&args[1], gensym("template"));
    // This database exists only so that its methods can be looked up; it is freed below and does
    // not enter g_open.
    void *db = object_new_typed(nobox, gensym("sqlite"), 2, args);

    g_engine.execstring = as<db_execstring_fn>(zgetfn(db, gensym("execstring")));
    g_engine.getlastinsertid = as<db_getlastinsertid_fn>(zgetfn(db, gensym("getlastinsertid")));
    g_engine.starttransaction = as<db_transaction_fn>(zgetfn(db, gensym("starttransaction")));
    g_engine.endtransaction = as<db_transaction_fn>(zgetfn(db, gensym("endtransaction")));
    g_engine.flush = as<db_transaction_fn>(zgetfn(db, gensym("flush")));
    g_engine.createview = as<db_createview_fn>(zgetfn(db, gensym("createview")));
    g_engine.removeview = as<db_removeview_fn>(zgetfn(db, gensym("removeview")));
    // Binding values is this engine's addition: looked up without a bug report.
    g_engine.execbound = db ? as<db_execbound_fn>(getfn(db, gensym("execbound"))) : nullptr;
    g_engine.exectexts = db ? as<decltype(g_engine.exectexts)>(getfn(db, gensym("exectexts"))) : nullptr;

    // Uses the createview bound just above, so the order matters: getresult can be looked up only
    // on a view.
    void *view = g_engine.createview(db, gensym(""));
    g_engine.getresult = as<db_getresult_fn>(zgetfn(view, gensym("getresult")));

    void *result = object_new_typed(nobox, gensym("sqlite_result"), 0, nullptr);
    g_engine.nextrecord = as<db_nextrecord_fn>(zgetfn(result, gensym("nextrecord")));
    g_engine.reset = as<db_resultvoid_fn>(zgetfn(result, gensym("reset")));
    g_engine.clear = as<db_resultvoid_fn>(zgetfn(result, gensym("clear")));
    g_engine.numrecords = as<db_resultcount_fn>(zgetfn(result, gensym("numrecords")));
    g_engine.numfields = as<db_resultcount_fn>(zgetfn(result, gensym("numfields")));
    g_engine.fieldnamebyindex = as<db_fieldname_fn>(zgetfn(result, gensym("fieldnamebyindex")));
    g_engine.valuebyindex = as<db_valuebyindex_fn>(zgetfn(result, gensym("valuebyindex")));

    // The view is removed while its database still exists, and the database goes last.
    if (db && view) g_engine.removeview(db, view);
    if (result && !object_isnogood(result)) freeobject(result);
    if (db && !object_isnogood(db)) freeobject(db);
    // Set after all entries are in place.
    g_bound = true;
}

// An engine class whose execstring resolved to nullfn does not count as bound, even though db_init
// ran to its end.
bool db_isbound() { return g_bound && g_engine.execstring != as<db_execstring_fn>(reinterpret_cast<method>(reinterpret_cast<void (*)()>(&nullfn))); }

}  // namespace kiv

// ---- databases ---------------------------------------------------------------------------

kiv_err db_open(symbol *name, const char *filename, void **db) {
    if (!db) return -1;
    if (*db && take_open(*db)) freeobject(*db);
    *db = nullptr;
    // Six places are exactly enough: four for the file attributes and two for the name.
    atom args[6];
    long count = 0;
    char path[PATH_NAME_MAX];
    // Without a file name neither file attribute is passed, so the engine's own defaults apply.
    if (filename) {
        if (path_nameconform(filename, path, 1, 1) != 0 || !path[0]) return -1;
        atom_setsym(&args[count++], gensym("@rambased"));
        atom_setlong(&args[count++], 0);
        atom_setsym(&args[count++], gensym("@filename"));
        atom_setsym(&args[count++], gensym(path));
    }
    atom_setsym(&args[count++], gensym("@db"));
    atom_setsym(&args[count++], name ? name : gensym(""));
    if (!class_findbyname(gensym("nobox"), gensym("sqlite"))) return -1;  // databases are off
    void *x = object_new_typed(gensym("nobox"), gensym("sqlite"), count, args);
    if (!x) return -1;
    {
        // Registered before the caller gets the pointer, so that a db_close on it will find it.
        std::lock_guard<std::mutex> guard(g_open_lock);
        g_open.insert(x);
    }
    *db = x;
    return 0;
}

// Answers 0 in every case. Since *db is cleared, a second call with the same variable does
// nothing.
kiv_err db_close(void **db) {
    if (!db) return 0;
    if (*db && take_open(*db)) freeobject(*db);
    *db = nullptr;
    return 0;
}

// ---- queries -----------------------------------------------------------------------------

kiv_err db_query(void *db, void **result, const char *format, ...) {
    if (!db) return 0;
    char buf[kQueryMax];
    va_list args;
    va_start(args, format);
    bool fits = format_query(buf, format, args);
    va_end(args);
    if (!fits) {
        cpost("DB: Query Overrun!\n");
        return -1;
    }
    return kiv_err(g_engine.execstring(db, buf, result));
}

// Takes the text as it stands: percent signs mean nothing special and the 4095-byte limit does not
// apply. A null database is an error here, unlike in db_query.
kiv_err db_query_direct(void *db, void **result, const char *text) {
    if (!db || !text) return -1;
    return kiv_err(g_engine.execstring(db, text, result));
}

// A text too long for the buffer is refused rather than cut: a cut statement
// can do something other than what was asked (a WHERE clause lost).
kiv_err db_query_silent(void *db, void **result, const char *format, ...) {
    if (!db) return 0;
    char buf[kQueryMax];
    va_list args;
    va_start(args, format);
    bool fits = format_query(buf, format, args);
    va_end(args);
    // Returns the same error as db_query for a text that is too long, but without the console
    // message.
    if (!fits) return -1;
    return run_silent(db, result, buf);
}

// The values in argv travel beside the text and do not become part of it, so they need no quoting.
// Answers -1 with a null result when the engine offers no execbound; argv may be null only if argc
// is 0.
kiv_err db_query_bind(void *db, void **result, const char *text, long argc, atom *argv) {
    if (result) *result = nullptr;
    if (!db || !text || !g_engine.execbound || argc < 0 || (argc > 0 && !argv)) return -1;
    return kiv_err(g_engine.execbound(db, text, argc, argv, result));
}

namespace kiv {
// The method is optional and looked up at each call, so it has no place in the table. The answer
// is -1 when no engine is bound or this one lacks the method.
kiv_err db_bracketlike(void *db) {
    if (!db || !db_isbound()) return -1;
    method m = getfn(db, gensym("bracketlike"));
    if (!m) return -1;
    return kiv_err(as<long (*)(void *)>(m)(db));
}

// The same contract as db_query_bind, with plain C texts in place of atoms.
kiv_err db_query_texts(void *db, void **result, const char *text, long argc, const char *const *texts) {
    if (result) *result = nullptr;
    if (!db || !text || !g_engine.exectexts || argc < 0 || (argc > 0 && !texts)) return -1;
    return kiv_err(g_engine.exectexts(db, text, argc, texts, result));
}
}  // namespace kiv

kiv_err db_query_getlastinsertid(void *db, long *id) {
    if (!db || !id) return -1;
    *id = long(g_engine.getlastinsertid(db));
    return 0;
}

// Creates the table with one key column named after it: "tracks" gets "track_id".
kiv_err db_query_table_new(void *db, const char *tablename) {
    if (!is_identifier(tablename)) return -1;
    char stem[256];
    std::snprintf(stem, sizeof stem, "%s", tablename);
    size_t n = std::strlen(stem);
    // Exactly one final "s" is dropped, without regard to grammar: "address" gives "addres_id",
    // and "box" stays "box_id".
    if (n > 0 && stem[n - 1] == 's') stem[n - 1] = '\0';
    return db_query(db, nullptr, "CREATE TABLE IF NOT EXISTS %s ( %s_id INTEGER PRIMARY KEY NOT NULL )", tablename,
                    stem);
}

// Names and type are checked before any SQL is built. The statement runs with the log off, yet its
// error still comes back; adding a column that exists already is one such error.
kiv_err db_query_table_addcolumn(void *db, const char *tablename, const char *columnname, const char *columntype,
                                 const char *flags) {
    if (!is_identifier(tablename) || !is_identifier(columnname) || !is_typename(columntype)) return -1;
    if (flags) {
        // flags may hold several words, such as "NOT NULL DEFAULT 0"; a text with a semicolon is
        // refused before anything runs.
        if (std::strchr(flags, ';')) return -1;
        return db_query_silent(db, nullptr, "ALTER TABLE %s ADD COLUMN %s %s %s", tablename, columnname, columntype,
                               flags);
    }
    return db_query_silent(db, nullptr, "ALTER TABLE %s ADD COLUMN %s %s", tablename, columnname, columntype);
}

kiv_err db_transaction_start(void *db) { return db ? kiv_err(g_engine.starttransaction(db)) : -1; }

kiv_err db_transaction_end(void *db) { return db ? kiv_err(g_engine.endtransaction(db)) : -1; }

kiv_err db_transaction_flush(void *db) { return db ? kiv_err(g_engine.flush(db)) : -1; }

// ---- views -------------------------------------------------------------------------------

kiv_err db_view_create(void *db, const char *sql, void **view) {
    if (!view) return -1;
    *view = nullptr;
    if (!db) return -1;
    *view = g_engine.createview(db, sql && *sql ? gensym(sql) : nullptr);
    return *view ? 0 : -1;
}

// The view must be removed through the database that made it. *view is cleared even when db is
// null.
kiv_err db_view_remove(void *db, void **view) {
    if (!view) return 0;
    if (db && *view) g_engine.removeview(db, *view);
    *view = nullptr;
    return 0;
}

// Returns 0 even if there is no result, so callers have to test *result. The engine's method takes
// a symbol as its second argument and is given its own name.
kiv_err db_view_getresult(void *view, void **result) {
    if (!result) return -1;
    *result = view ? g_engine.getresult(view, gensym("getresult")) : nullptr;
    return 0;
}

// Works through the view's "query" attribute and not through the table. A null text sets an empty
// query.
kiv_err db_view_setquery(void *view, const char *sql) {
    if (!view) return -1;
    atom a;
    atom_setsym(&a, gensym(sql ? sql : ""));
    return object_attr_setvalueof(view, gensym("query"), 1, &a);
}

// ---- results -----------------------------------------------------------------------------

char **db_result_nextrecord(void *result) { return result ? g_engine.nextrecord(result) : nullptr; }

void db_result_reset(void *result) {
    if (result) g_engine.reset(result);
}

void db_result_clear(void *result) {
    if (result) g_engine.clear(result);
}

long db_result_numrecords(void *result) { return result ? g_engine.numrecords(result) : 0; }

long db_result_numfields(void *result) { return result ? g_engine.numfields(result) : 0; }

char *db_result_fieldname(void *result, long fieldindex) {
    return result ? g_engine.fieldnamebyindex(result, fieldindex) : nullptr;
}

// Null is a possible answer, and the number readers below rely on this call and test for it.
char *db_result_string(void *result, long recordindex, long fieldindex) {
    return result ? g_engine.valuebyindex(result, recordindex, fieldindex) : nullptr;
}

long db_result_long(void *result, long recordindex, long fieldindex) {
    const char *text = db_result_string(result, recordindex, fieldindex);
    long value = 0;
    // Reads the number at the start of the text and ignores what follows: "42abc" gives 42. A
    // missing field, a text such as "abc" and a real 0 all give 0.
    if (!text || std::sscanf(text, "%ld", &value) != 1) return 0;
    return value;
}

// Works like db_result_long, with a decimal number at the start: "3.5kg" gives 3.5.
float db_result_float(void *result, long recordindex, long fieldindex) {
    const char *text = db_result_string(result, recordindex, fieldindex);
    float value = 0;
    if (!text || std::sscanf(text, "%f", &value) != 1) return 0;
    return value;
}

uint64_t db_result_datetimeinseconds(void *result, long recordindex, long fieldindex) {
    const char *text = db_result_string(result, recordindex, fieldindex);
    if (!text) return 0;
    uint64_t seconds = 0;
    // A text that is no full date leaves seconds at the 0 set above.
    db_util_stringtodate(text, &seconds);
    return seconds;
}

// ---- dates -------------------------------------------------------------------------------

void db_util_datetostring(uint64_t seconds, char *text) {
    if (!text) return;
    systime_daterecord d{};
    systime_secondstodate(seconds, &d);
    // The remainders keep each part within its width, so the text is 19 characters long whatever
    // the record holds. A year below 1000 is padded with blanks, which the reading pattern in
    // db_util_stringtodate accepts.
    std::snprintf(text, 20, "%4u-%02u-%02u %02u:%02u:%02u", unsigned(d.year) % 10000u, unsigned(d.month) % 100u,
                  unsigned(d.day) % 100u, unsigned(d.hour) % 100u, unsigned(d.minute) % 100u,
                  unsigned(d.second) % 100u);
}

// A text without all six numbers leaves the seconds as they were.
void db_util_stringtodate(const char *text, uint64_t *seconds) {
    if (!text || !seconds) return;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // sscanf returns how many numbers it filled in. A text with just the day part gives three and
    // is turned away before *seconds is touched.
    if (std::sscanf(text, "%4u-%02u-%02u %02u:%02u:%02u", &year, &month, &day, &hour, &minute, &second) != 6) return;
    systime_daterecord d{};
    d.year = int32_t(year);
    d.month = int32_t(month);
    d.day = int32_t(day);
    d.hour = int32_t(hour);
    d.minute = int32_t(minute);
    d.second = int32_t(second);
    d.millisecond = 0;
    *seconds = systime_datetoseconds(&d);
}
