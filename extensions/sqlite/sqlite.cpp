// The SQL engine classes over SQLite 3, for the runtime's db_ calls (namespace
// "nobox"):
//   "sqlite"        a database: in a file (@rambased 0 @filename <absolute
//                   path>) or in memory, one memory database per @db name,
//                   shared by every object made with that name;
//   "sqlite_result" the rows of one query, read whole when the query runs;
//   "sqlite_view"   a live query of a database, run anew for each getresult.
//
// Every connection is used under its own lock, so a database may be called
// from any thread. File names are opened as they are (no URI parsing); a query
// runs one statement, and text after its first statement refuses the query.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kiv/kiv.h"
#include "kiv/db.h"

namespace {

class_record *g_db_class = nullptr;
class_record *g_result_class = nullptr;
class_record *g_view_class = nullptr;

// One open SQLite connection, shared by the database objects of one memory
// name; its lock serialises everything done with it.
struct Connection {
    sqlite3 *handle = nullptr;
    std::recursive_mutex lock;
    std::string memory_name;  // empty for a file database
    int users = 0;
};

std::mutex g_memory_lock;
std::map<std::string, Connection *> g_memory;  // memory databases by @db name

struct t_sqlite_result;
struct t_sqlite_view;

struct t_sqlite {
    object_header header;
    int64_t log;  // when non-zero, failing statements are written to the debug output
    Connection *conn;
    symbol *name;
    std::vector<t_sqlite_view *> *views;
};

// A row is one block: the column pointers, then the texts they point at.
struct t_sqlite_result {
    object_header header;
    std::vector<char **> *rows;
    std::vector<std::string> *fields;
    long cursor;
};

struct t_sqlite_view {
    object_header header;
    symbol *query;
    t_sqlite *db;
    t_sqlite_result *result;
};

// ---- connections -----------------------------------------------------------

Connection *open_file(const char *path) {
    auto *c = new (std::nothrow) Connection;
    if (!c) return nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path, &c->handle, flags, nullptr) != SQLITE_OK) {
        cpost("sqlite: cannot open %s: %s\n", path, c->handle ? sqlite3_errmsg(c->handle) : "out of memory");
        sqlite3_close(c->handle);
        delete c;
        return nullptr;
    }
    sqlite3_busy_timeout(c->handle, 5000);
    c->users = 1;
    return c;
}

// The memory database of a name; a private one (":memory:" opened without URI
// parsing) made on first use and kept while some object uses it.
Connection *open_memory(const std::string &name) {
    std::lock_guard<std::mutex> guard(g_memory_lock);
    auto it = g_memory.find(name);
    if (it != g_memory.end()) {
        it->second->users++;
        return it->second;
    }
    auto *c = new (std::nothrow) Connection;
    if (!c) return nullptr;
    if (sqlite3_open_v2(":memory:", &c->handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(c->handle);
        delete c;
        return nullptr;
    }
    c->memory_name = name;
    c->users = 1;
    g_memory[name] = c;
    return c;
}

void release(Connection *c) {
    if (!c) return;
    if (!c->memory_name.empty()) {
        std::lock_guard<std::mutex> guard(g_memory_lock);
        if (--c->users > 0) return;
        g_memory.erase(c->memory_name);
    } else if (--c->users > 0) {
        return;
    }
    sqlite3_close_v2(c->handle);
    delete c;
}

// ---- results ---------------------------------------------------------------

t_sqlite_result *result_make() {
    auto *r = static_cast<t_sqlite_result *>(object_alloc(g_result_class));
    if (!r) return nullptr;
    r->rows = new (std::nothrow) std::vector<char **>;
    r->fields = new (std::nothrow) std::vector<std::string>;
    r->cursor = 0;
    if (!r->rows || !r->fields) {
        object_free(r);
        return nullptr;
    }
    return r;
}

void *result_new() { return result_make(); }

void result_clear(t_sqlite_result *r) {
    if (!r->rows) return;
    for (char **row : *r->rows) std::free(row);
    r->rows->clear();
    r->cursor = 0;
}

void result_free(t_sqlite_result *r) {
    result_clear(r);
    delete r->rows;
    delete r->fields;
    r->rows = nullptr;
    r->fields = nullptr;
}

// Copies the current row of a statement into one block.
bool result_addrow(t_sqlite_result *r, sqlite3_stmt *stmt, int columns) {
    size_t bytes = sizeof(char *) * size_t(columns);
    std::vector<int> lengths(size_t(columns), -1);
    for (int i = 0; i < columns; i++) {
        if (sqlite3_column_type(stmt, i) == SQLITE_NULL) continue;
        sqlite3_column_text(stmt, i);  // converts first, so that the length is the text's
        lengths[size_t(i)] = sqlite3_column_bytes(stmt, i);
        bytes += size_t(lengths[size_t(i)]) + 1;
    }
    auto **row = static_cast<char **>(std::malloc(bytes ? bytes : 1));
    if (!row) return false;
    char *text = reinterpret_cast<char *>(row + columns);
    for (int i = 0; i < columns; i++) {
        int n = lengths[size_t(i)];
        if (n < 0) {
            row[i] = nullptr;
            continue;
        }
        std::memcpy(text, sqlite3_column_text(stmt, i), size_t(n));
        text[n] = '\0';
        row[i] = text;
        text += n + 1;
    }
    r->rows->push_back(row);
    return true;
}

char **result_nextrecord(t_sqlite_result *r) {
    if (!r->rows || r->cursor < 0 || size_t(r->cursor) >= r->rows->size()) return nullptr;
    return (*r->rows)[size_t(r->cursor++)];
}

void result_reset(t_sqlite_result *r) { r->cursor = 0; }

long result_numrecords(t_sqlite_result *r) { return r->rows ? long(r->rows->size()) : 0; }

long result_numfields(t_sqlite_result *r) { return r->fields ? long(r->fields->size()) : 0; }

char *result_fieldname(t_sqlite_result *r, long index) {
    if (!r->fields || index < 0 || size_t(index) >= r->fields->size()) return nullptr;
    return (*r->fields)[size_t(index)].data();
}

char *result_valuebyindex(t_sqlite_result *r, long row, long column) {
    if (!r->rows || row < 0 || size_t(row) >= r->rows->size()) return nullptr;
    if (column < 0 || size_t(column) >= r->fields->size()) return nullptr;
    return (*r->rows)[size_t(row)][column];
}

// ---- running statements ----------------------------------------------------

bool only_blanks(const char *tail) {
    for (; tail && *tail; tail++)
        if (*tail != ';' && *tail != ' ' && *tail != '\t' && *tail != '\r' && *tail != '\n') return false;
    return true;
}

void report(t_sqlite *x, const char *what, const char *text) {
    if (x->log) cpost("sqlite %s: %s (%s)\n", x->name ? x->name->name : "", what, text);
}

// Prepares the one statement of text, binds the atoms, steps it to the end and
// keeps its rows when asked. Answers 0 or an SQLite error code.
long run(t_sqlite *x, const char *text, long argc, atom *argv, void **out, const char *const *texts = nullptr) {
    if (out) *out = nullptr;
    if (!x->conn || !text) return SQLITE_MISUSE;
    std::lock_guard<std::recursive_mutex> guard(x->conn->lock);
    sqlite3 *db = x->conn->handle;
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    int rc = sqlite3_prepare_v2(db, text, -1, &stmt, &tail);
    if (rc != SQLITE_OK) {
        report(x, sqlite3_errmsg(db), text);
        return rc;
    }
    if (!stmt) return 0;  // nothing but blanks or comments
    if (!only_blanks(tail)) {
        // Only blanks and comments may follow the statement.
        sqlite3_stmt *next = nullptr;
        int more = sqlite3_prepare_v2(db, tail, -1, &next, nullptr);
        if (more != SQLITE_OK || next) {
            sqlite3_finalize(next);
            sqlite3_finalize(stmt);
            report(x, "one statement per query", text);
            return SQLITE_ERROR;
        }
    }
    for (long i = 0; i < argc && texts; i++) {
        // Texts are copied by the engine, so the caller's strings may go at once.
        rc = texts[i] ? sqlite3_bind_text(stmt, int(i + 1), texts[i], -1, SQLITE_TRANSIENT)
                      : sqlite3_bind_null(stmt, int(i + 1));
        if (rc != SQLITE_OK) {
            report(x, sqlite3_errmsg(db), text);
            sqlite3_finalize(stmt);
            return rc;
        }
    }
    for (long i = 0; i < argc && argv; i++) {
        int slot = int(i + 1);
        const atom &a = argv[i];
        if (a.tag == atomtype_long)
            rc = sqlite3_bind_int64(stmt, slot, a.value.l);
        else if (a.tag == atomtype_float)
            rc = sqlite3_bind_double(stmt, slot, a.value.f);
        else if (a.tag == atomtype_sym && a.value.s)
            rc = sqlite3_bind_text(stmt, slot, a.value.s->name, -1, SQLITE_STATIC);
        else
            rc = sqlite3_bind_null(stmt, slot);
        if (rc != SQLITE_OK) {
            report(x, sqlite3_errmsg(db), text);
            sqlite3_finalize(stmt);
            return rc;
        }
    }
    t_sqlite_result *r = nullptr;
    int columns = sqlite3_column_count(stmt);
    if (out) {
        r = result_make();
        if (!r) {
            sqlite3_finalize(stmt);
            return SQLITE_NOMEM;
        }
        for (int i = 0; i < columns; i++) {
            const char *n = sqlite3_column_name(stmt, i);
            r->fields->emplace_back(n ? n : "");
        }
    }
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (r && !result_addrow(r, stmt, columns)) {
            rc = SQLITE_NOMEM;
            break;
        }
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    if (rc != SQLITE_OK) report(x, sqlite3_errmsg(db), text);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_OK) {
        if (r) object_free(r);
        return rc;
    }
    if (out) *out = r;
    return 0;
}

long db_execstring(t_sqlite *x, const char *text, void **out) { return run(x, text, 0, nullptr, out); }

long db_execbound(t_sqlite *x, const char *text, long argc, atom *argv, void **out) {
    return run(x, text, argc, argv, out);
}

// LIKE with the bracket escapes of the search texts the browsers build: "[%]"
// and "[_]" stand for the characters themselves (SQLite's own LIKE reads
// the brackets as text). Otherwise as SQLite's LIKE: case ignored for ASCII.
void bracket_like(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    const auto *pattern = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[1]));
    if (!pattern || !text) {
        sqlite3_result_null(ctx);
        return;
    }
    if (argc == 3) {  // an ESCAPE clause of the query's own
        const auto *esc = reinterpret_cast<const char *>(sqlite3_value_text(argv[2]));
        sqlite3_result_int(ctx, sqlite3_strlike(pattern, text, esc && *esc ? unsigned(*esc) : 0) == 0);
        return;
    }
    std::string p;
    for (const char *c = pattern; *c; c++) {
        if (c[0] == '[' && (c[1] == '%' || c[1] == '_') && c[2] == ']') {
            p += '\\';
            p += c[1];
            c += 2;
        } else if (*c == '\\') {
            p += "\\\\";
        } else {
            p += *c;
        }
    }
    sqlite3_result_int(ctx, sqlite3_strlike(p.c_str(), text, '\\') == 0);
}

// Makes LIKE of this database's connection take the bracket escapes; 0 or an
// SQLite error code.
long db_bracketlike(t_sqlite *x) {
    if (!x->conn) return SQLITE_MISUSE;
    std::lock_guard<std::recursive_mutex> guard(x->conn->lock);
    for (int args : {2, 3}) {
        int rc = sqlite3_create_function(x->conn->handle, "like", args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                         &bracket_like, nullptr, nullptr);
        if (rc != SQLITE_OK) return rc;
    }
    return 0;
}

// As execbound with C texts for the parameters (null binds NULL): rows of
// file names and file texts are bound without making symbols of them.
long db_exectexts(t_sqlite *x, const char *text, long argc, const char *const *texts, void **out) {
    return run(x, text, argc, nullptr, out, texts);
}

int64_t db_getlastinsertid(t_sqlite *x) {
    if (!x->conn) return 0;
    std::lock_guard<std::recursive_mutex> guard(x->conn->lock);
    return sqlite3_last_insert_rowid(x->conn->handle);
}

long db_starttransaction(t_sqlite *x) { return run(x, "BEGIN", 0, nullptr, nullptr); }

long db_endtransaction(t_sqlite *x) { return run(x, "COMMIT", 0, nullptr, nullptr); }

long db_flush(t_sqlite *x) {
    if (!x->conn) return SQLITE_MISUSE;
    std::lock_guard<std::recursive_mutex> guard(x->conn->lock);
    int rc = sqlite3_db_cacheflush(x->conn->handle);
    return rc == SQLITE_BUSY ? 0 : rc;
}

// ---- views -----------------------------------------------------------------

void *view_getresult(t_sqlite_view *v, symbol *) {
    if (v->result) {
        object_free(v->result);
        v->result = nullptr;
    }
    if (!v->db || !v->query || !v->query->name[0]) return nullptr;
    void *r = nullptr;
    if (run(v->db, v->query->name, 0, nullptr, &r) != 0) return nullptr;
    v->result = static_cast<t_sqlite_result *>(r);
    return r;
}

// Views are made only by their database (createview).
void *view_new() { return nullptr; }

void view_free(t_sqlite_view *v) {
    if (v->result) object_free(v->result);
    v->result = nullptr;
}

void *db_createview(t_sqlite *x, symbol *query) {
    auto *v = static_cast<t_sqlite_view *>(object_alloc(g_view_class));
    if (!v) return nullptr;
    v->query = query;
    v->db = x;
    v->result = nullptr;
    if (x->conn) {
        std::lock_guard<std::recursive_mutex> guard(x->conn->lock);
        x->views->push_back(v);
    } else {
        x->views->push_back(v);
    }
    return v;
}

void db_removeview(t_sqlite *x, t_sqlite_view *v) {
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> guard(x->conn->lock);
        for (auto it = x->views->begin(); it != x->views->end(); ++it) {
            if (*it == v) {
                x->views->erase(it);
                found = true;
                break;
            }
        }
    }
    if (found) object_free(v);  // only views of this database
}

// ---- the database object ---------------------------------------------------

void *db_new(symbol *, long argc, atom *argv) {
    symbol *name = gensym("");
    const char *filename = nullptr;
    int64_t rambased = 1;
    for (long i = 0; i + 1 < argc; i++) {
        if (argv[i].tag != atomtype_sym) continue;
        const char *key = argv[i].value.s->name;
        const atom &v = argv[i + 1];
        if (std::strcmp(key, "@db") == 0 && v.tag == atomtype_sym)
            name = v.value.s;
        else if (std::strcmp(key, "@filename") == 0 && v.tag == atomtype_sym)
            filename = v.value.s->name;
        else if (std::strcmp(key, "@rambased") == 0 && v.tag == atomtype_long)
            rambased = v.value.l;
        else
            continue;
        i++;
    }
    Connection *c = nullptr;
    if (filename && *filename && !rambased)
        c = open_file(filename);
    else
        c = open_memory(name->name);
    if (!c) return nullptr;
    auto *x = static_cast<t_sqlite *>(object_alloc(g_db_class));
    if (!x) {
        release(c);
        return nullptr;
    }
    x->views = new (std::nothrow) std::vector<t_sqlite_view *>;
    if (!x->views) {
        release(c);
        object_free(x);
        return nullptr;
    }
    x->conn = c;
    x->name = name;
    x->log = 1;
    return x;
}

void db_free(t_sqlite *x) {
    if (x->views) {
        for (t_sqlite_view *v : *x->views) object_free(v);
        delete x->views;
        x->views = nullptr;
    }
    release(x->conn);
    x->conn = nullptr;
}

template <typename F>
method as_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void *module) {
    (void)module;
    if (g_db_class) return;
    sqlite3_initialize();
    symbol *nobox = gensym("nobox");

    class_record *r = class_new("sqlite_result", as_method(&result_new), as_method(&result_free),
                                long(sizeof(t_sqlite_result)), nullptr, 0);
    class_record *v = class_new("sqlite_view", as_method(&view_new), as_method(&view_free), long(sizeof(t_sqlite_view)),
                                nullptr, 0);
    class_record *d = class_new("sqlite", as_method(&db_new), as_method(&db_free), long(sizeof(t_sqlite)),
                                nullptr, atomtype_gimme, 0);
    if (!r || !v || !d) return;

    class_addmethod(r, as_method(&result_nextrecord), "nextrecord", atomtype_cant, 0);
    class_addmethod(r, as_method(&result_reset), "reset", atomtype_cant, 0);
    class_addmethod(r, as_method(&result_clear), "clear", atomtype_cant, 0);
    class_addmethod(r, as_method(&result_numrecords), "numrecords", atomtype_cant, 0);
    class_addmethod(r, as_method(&result_numfields), "numfields", atomtype_cant, 0);
    class_addmethod(r, as_method(&result_fieldname), "fieldnamebyindex", atomtype_cant, 0);
    class_addmethod(r, as_method(&result_valuebyindex), "valuebyindex", atomtype_cant, 0);

    class_addmethod(v, as_method(&view_getresult), "getresult", atomtype_cant, 0);
    class_addattr(v, attr_offset_new("query", gensym("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(t_sqlite_view, query))));

    class_addmethod(d, as_method(&db_execstring), "execstring", atomtype_cant, 0);
    class_addmethod(d, as_method(&db_execbound), "execbound", atomtype_cant, 0);
    class_addmethod(d, as_method(&db_exectexts), "exectexts", atomtype_cant, 0);
    class_addmethod(d, as_method(&db_bracketlike), "bracketlike", atomtype_cant, 0);
    class_addmethod(d, as_method(&db_getlastinsertid), "getlastinsertid", atomtype_cant, 0);
    class_addmethod(d, as_method(&db_starttransaction), "starttransaction", atomtype_cant, 0);
    class_addmethod(d, as_method(&db_endtransaction), "endtransaction", atomtype_cant, 0);
    class_addmethod(d, as_method(&db_flush), "flush", atomtype_cant, 0);
    class_addmethod(d, as_method(&db_createview), "createview", atomtype_cant, 0);
    class_addmethod(d, as_method(&db_removeview), "removeview", atomtype_cant, 0);
    class_addattr(d, attr_offset_new("log", gensym("long"), 0, nullptr, nullptr, long(offsetof(t_sqlite, log))));

    class_register(nobox, r);
    class_register(nobox, v);
    class_register(nobox, d);
    g_result_class = r;
    g_view_class = v;
    g_db_class = d;
}
