// The browser model, the category-owner registry, the shared collection table
// and the query helpers the owners share. See browsermodel.h.
#include "browser/browsermodel.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "browser/collections.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/collection.h"
#include "kiv/db.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/filedb.h"
#include "kiv/legacy.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/scheduler.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"

namespace kiv {
namespace {

symbol *S(const char *s) { return gensym(s); }

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds

// ---- the model ----

struct t_browsermodel {
    // Stays first, because the memory from object_alloc is used both as this struct and as a
    // runtime object.
    object_header header;
    // The last requested state, retained by browsermodel_query and shared rather than copied. Null
    // until the first query, in which case a run works with empty symbols.
    dictionary *state;
    // The dictionary last sent to clients, owned here. Null until a run has found an owner and
    // finished.
    dictionary *results;
    struct clock *clk;
};

// Set by browsermodel_install. The constructor allocates from it, so the class has to be installed
// before a model is made.
class_record *g_model_class = nullptr;

void browsermodel_run(t_browsermodel *x, symbol *, short, atom *);

void browsermodel_tick(t_browsermodel *x) {
    // The clock may fire on the timer thread: the run belongs to the main thread.
    defer_low(x, as_method(&browsermodel_run), nullptr, 0, nullptr);
}

// The two dictionaries are nulled so that browsermodel_free can tell what was ever set. The clock
// uses the scheduler that belongs to this object, and the unique name in nobox gives clients
// something to attach to.
void *browsermodel_ctor(symbol *, long, atom *) {
    auto *x = static_cast<t_browsermodel *>(object_alloc(g_model_class));
    if (!x) return nullptr;
    x->state = nullptr;
    x->results = nullptr;
    x->clk = clock_new_withscheduler(x, as_method(&browsermodel_tick), scheduler_fromobject(x));
    object_register(S("nobox"), symbol_unique(), x);
    return x;
}

void browsermodel_free(t_browsermodel *x) {
    if (x->clk) {
        // Stopped before it is freed, so that a request still waiting out its delay does not tick
        // into a model that is going away.
        clock_unset(x->clk);
        object_free(x->clk);
    }
    if (x->state) object_release(x->state);
    if (x->results) object_release(x->results);
    object_unregister(x);
}

// Only stores the request and arms the clock; the work happens later in browsermodel_run. The new
// state is retained before the old one is released, so passing the same dictionary twice cannot
// drop its last reference in between.
void browsermodel_query(t_browsermodel *x, dictionary *state) {
    if (state) object_retain(state);
    if (x->state) object_release(x->state);
    x->state = state;
    // Each request sets the clock to 10 ms from now, so requests at 0, 4 and 8 ms lead to one run
    // at about 18 ms, with the last state.
    if (x->clk) clock_delay(x->clk, 10);
}

// The rows of a database result as arrays of column texts, in row order.
struct Rows {
    // Owned and freed by the destructor. Pass Rows by reference: a copy would free the same result
    // a second time.
    void *result = nullptr;
    long count = 0, fields = 0;
    std::vector<char *> row;
    ~Rows() {
        if (result) object_free(result);
    }
    // The array is reused, so a returned row holds only until the next call, and its texts only as
    // long as the database result. Whoever needs them longer has to copy them.
    char **at(long i) {
        row.assign(size_t(fields), nullptr);
        for (long f = 0; f < fields; f++) row[size_t(f)] = db_result_string(result, i, f);
        return row.data();
    }
};

void run_sql(Rows &rows, const char *sql) {
    // The SQL goes in as an argument and not as the format, since the percent signs of its LIKE
    // patterns would otherwise be read as conversions. On failure the count stays 0, so callers
    // simply loop over nothing.
    if (filedb_query(&rows.result, "%s", sql) != 0 || !rows.result) {
        rows.result = nullptr;
        return;
    }
    rows.count = db_result_numrecords(rows.result);
    rows.fields = db_result_numfields(rows.result);
}

void browsermodel_basequery(t_browsermodel *, symbol *category, symbol *classnamespace) {
    categoryowner_basequery(categoryowner_find(category, classnamespace));
}

using filter_fn = void *(*)(void *, long, long, char **, dictionary *, char **, long *, void **, symbol **);
using nthresult_fn = void *(*)(void *, long, char ***);

// Builds the item from attribute text. The file name is quoted so that spaces in it do not split
// the value; the display name is added afterwards as a symbol and needs no quoting.
dictionary *item_dictionary(const char *filename, symbol *kind, const char *display, void *metadata) {
    const char *kindname = kind ? kind->name : "";
    dictionary *item = dictionary_sprintf("@filename %s @kind %s", quotestring(filename ? filename : ""), kindname);
    if (!item) return nullptr;
    // Without a kind the text ends in a bare "@kind", so an entry the parser may have made for it
    // is taken out again.
    if (!*kindname && dictionary_hasentry(item, S("kind"))) dictionary_deleteentry(item, S("kind"));
    dictionary_appendsym(item, S("displayname"), S(display ? display : ""));
    if (metadata && object_classname(metadata) == S("dictionary"))
        dictionary_appenddictionary(item, S("metadata"), metadata);
    return item;
}

void browsermodel_run(t_browsermodel *x, symbol *, short, atom *) {
    // These defaults stand for keys the state lacks, so the lookups below need no check of their
    // own.
    symbol *category = S(""), *text = S(""), *classnamespace = S("");
    void *extra = nullptr;
    if (x->state) {
        dictionary_getsym(x->state, S("category"), &category);
        dictionary_getsym(x->state, S("text"), &text);
        dictionary_getsym(x->state, S("classnamespace"), &classnamespace);
        if (dictionary_getobject(x->state, S("extra"), &extra) != 0) extra = nullptr;
    }
    void *owner = categoryowner_find(category, classnamespace);
    if (!owner) {
        // With no owner for the category nothing is computed: clients are notified with the
        // dictionary of the previous run, which is null before the first.
        object_notify(x, S("results"), x->results);
        return;
    }
    char *sql = nullptr;
    // The owner chooses the path here. If it sets sql, the rows come from the database; if it
    // leaves it null, it holds the rows itself and is asked for them through "results" and
    // "nthresult".
    object_method(owner, S("query"), text, extra, &sql);
    long rows = 0, fields = 0;
    nthresult_fn nth = nullptr;
    Rows found;
    if (sql) {
        run_sql(found, sql);
        rows = found.count;
        fields = found.fields;
    } else {
        object_method(owner, S("results"), &rows, &fields);
        nth = reinterpret_cast<nthresult_fn>(object_getmethod(owner, S("nthresult")));
        // With neither SQL nor "nthresult" there is no source of rows, and found is empty, so the
        // loop must not run.
        if (!nth) rows = 0;
    }
    auto filter = reinterpret_cast<filter_fn>(object_getmethod(owner, S("filter")));
    atomarray *items = atomarray_new(0, nullptr);
    atomarray_flags(items, 1);  // the list owns its item dictionaries
    for (long i = 0; i < rows; i++) {
        char **row = nullptr;
        if (nth) nth(owner, i, &row);
        else row = found.at(i);
        // Column 0 is the file name, and a row without one cannot become an item.
        if (!row || !row[0]) continue;
        char *display = nullptr;
        long skip = 0;
        void *metadata = nullptr;
        symbol *kind = nullptr;
        // The filter gets the row's index in the unfiltered result, which differs from its place
        // in the items once a row has been skipped. An owner without a filter keeps each row, with
        // an empty display name and no kind.
        if (filter) filter(owner, i, fields, row, static_cast<dictionary *>(extra), &display, &skip, &metadata, &kind);
        if (skip) continue;
        dictionary *item = item_dictionary(row[0], kind, display, metadata);
        if (!item) continue;
        atom a;
        atom_setobj(&a, item);
        atomarray_appendatom(items, &a);
    }
    dictionary *results = dictionary_new();
    dictionary_appendatomarray(results, S("results"), items);
    // The old dictionary goes before clients hear of the new one, so a client that keeps results
    // beyond a notification needs its own reference.
    if (x->results) object_release(x->results);
    x->results = results;
    object_notify(x, S("results"), x->results);
}

// ---- the owner registry ----

std::map<symbol *, categoryowner_ctor> *g_ctors = nullptr;
// Owners already made, keyed by category and namespace joined. Allocated together with g_ctors, so
// a test of either pointer covers both.
std::map<symbol *, void *> *g_owners = nullptr;

// ---- the collection table ----

bool g_table_made = false;
// Collection name to the dictionary of its file names, which the table owns. Keys compare as
// symbol pointers, so iteration is not alphabetical.
std::map<symbol *, dictionary *> g_table;

void table_drop() {
    for (auto &entry : g_table)
        if (entry.second) object_free(entry.second);
    g_table.clear();
    g_table_made = false;
}

// Fills the table once; later calls return at once until table_drop clears the flag. The flag is
// set before the names are fetched, so a fetch that yields none also counts as made and is not
// repeated on each owner lookup.
void table_make() {
    if (g_table_made) return;
    g_table_made = true;
    atomarray *names = nullptr;
    collection_getallnames(&names, COLLECTION_SOURCE_USER | COLLECTION_SOURCE_PACKAGES);
    if (!names) return;
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(names, &n, &av);
    for (long i = 0; i < n; i++) {
        symbol *name = nullptr;
        // A name may arrive as a symbol or as a string object; other atoms are passed over.
        if (av[i].tag == atomtype_sym) name = av[i].value.s;
        else if (av[i].tag == atomtype_obj && atomisstring(&av[i]))
            name = S(string_getptr(static_cast<string *>(av[i].value.o)));
        if (!name) continue;
        t_collection *c = collection_findbyname(name);
        if (!c) continue;
        symbol *key = collection_getname(c);
        dictionary *files = nullptr;
        collection_getfilenames(c, &files);
        if (key && files) {
            auto old = g_table.find(key);
            // Two collections can report the same name: the later one wins, and the earlier
            // dictionary is freed before its slot is overwritten.
            if (old != g_table.end() && old->second) object_free(old->second);
            g_table[key] = files;
        } else if (files) {
            object_free(files);
        }
        object_free(c);
    }
    object_free(names);
}

// An entry that reads as a number counts only when it is not zero, so with {a: 1, b: 0} the file a
// is held and b is not. An entry that cannot be read as a number counts by being there.
bool holds(dictionary *files, symbol *filename) {
    int64_t v = 0;
    if (!files || !filename || !dictionary_hasentry(files, filename)) return false;
    if (dictionary_getlong(files, filename, &v) == 0) return v != 0;
    return true;
}

}  // namespace

void browsermodel_install() {
    if (g_model_class) return;
    class_record *c = class_new("browsermodel", as_method(&browsermodel_ctor), as_method(&browsermodel_free),
                                long(sizeof(t_browsermodel)), nullptr, atomtype_gimme, 0);
    class_addmethod(c, as_method(&browsermodel_query), "query", atomtype_cant, 0);
    class_addmethod(c, as_method(&browsermodel_basequery), "basequery", atomtype_cant, 0);
    class_register(S("nobox"), c);
    g_model_class = c;
}

void *browsermodel_new() {
    browsermodel_install();
    return object_new(S("nobox"), S("browsermodel"));
}

// Asks for base queries 0, 1, 2 and so on until the owner leaves sql null. That null is the only
// way out of the loop, so an owner has to end its sequence.
void categoryowner_basequery(void *owner) {
    if (!owner) return;
    using baseresult_fn = void *(*)(void *, long, void *, void *, char **);
    auto baseresult = reinterpret_cast<baseresult_fn>(object_getmethod(owner, S("baseresult")));
    for (long i = 0;; i++) {
        char *sql = nullptr;
        object_method(owner, S("basequery"), reinterpret_cast<void *>(i), &sql);
        if (!sql) break;
        // Lives for one round: the result is freed before the next query is asked, so "baseresult"
        // must copy the texts it wants to keep.
        Rows found;
        run_sql(found, sql);
        // Each row goes to the owner before its next base query is asked:
        // an owner builds later queries from earlier rows (packages, then tags).
        for (long r = 0; baseresult && r < found.count; r++) baseresult(owner, i, nullptr, nullptr, found.at(r));
    }
    // Sent even when there were no queries or the owner has no "baseresult".
    object_method(owner, S("finalize"));
}

void categoryowners_databasechanged() {
    if (!g_owners) return;
    for (auto &entry : *g_owners) {
        void *owner = entry.second;
        if (owner && object_getmethod(owner, S("databasechanged"))) object_method(owner, S("databasechanged"));
    }
}

void categoryowner_register(symbol *category, categoryowner_ctor ctor) {
    if (!g_ctors) {
        g_ctors = new std::map<symbol *, categoryowner_ctor>;
        g_owners = new std::map<symbol *, void *>;
    }
    // Replacing a constructor affects only owners not yet made; those in g_owners stay as they
    // are.
    if (category) (*g_ctors)[category] = ctor;
}

void *categoryowner_find(symbol *category, symbol *classnamespace) {
    // The collection table is filled here because browsercollections_contains and
    // browsercollections_listcontaining read it without making it.
    table_make();
    if (!g_ctors || !category) return nullptr;
    char key[256];
    // Category "files" with namespace "box" gives "files_box". A null namespace and an empty one
    // both give "files_" and so share one owner.
    std::snprintf(key, sizeof key, "%s_%s", category->name, classnamespace ? classnamespace->name : "");
    symbol *k = S(key);
    auto cached = g_owners->find(k);
    if (cached != g_owners->end()) return cached->second;
    auto ctor = g_ctors->find(category);
    if (ctor == g_ctors->end() || !ctor->second) return nullptr;
    void *owner = ctor->second(category, classnamespace ? classnamespace : S(""));
    // A failed construction is not remembered, so the next call tries again.
    if (owner) (*g_owners)[k] = owner;
    return owner;
}

long browsercollections_contains(symbol *filename, symbol *collection) {
    auto it = g_table.find(collection);
    return it != g_table.end() && holds(it->second, filename) ? 1 : 0;
}

void browsercollections_listcontaining(symbol *filename, atomarray *list) {
    if (!list) return;
    for (auto &entry : g_table) {
        if (!holds(entry.second, filename)) continue;
        long n = 0;
        atom *av = nullptr;
        // Read again for each collection, because the append below changes the list and may move
        // its atoms.
        atomarray_getatoms(list, &n, &av);
        bool there = false;
        for (long i = 0; i < n && !there; i++) there = av[i].tag == atomtype_sym && av[i].value.s == entry.first;
        if (there) continue;
        atom a;
        atom_setsym(&a, entry.first);
        atomarray_appendatom(list, &a);
    }
}

void browsercollections_rebuild() {
    table_drop();
    table_make();
}

long collections_categoryowner_notify(void *sender, symbol *msg, void *data) {
    // The class is checked before data is read as a symbol, since only the collection manager's
    // notices are taken to carry a collection name there.
    if (!sender || !data || object_classname(sender) != S("collectionmanager")) return 0;
    cpost("collections_categoryowner_notify: collection %s: %s\n", static_cast<symbol *>(data)->name,
          msg ? msg->name : "");
    browsercollections_rebuild();
    return 1;
}

// ---- query and option helpers ----

void categoryowner_likefilter(char *out, size_t size, const char *column, symbol *text, long flags) {
    // With "drum" the condition matches the column's start or any place in it. The shorter "dr"
    // matches only the start, and with bit 0 of flags also right after a dot. An empty text gives
    // LIKE '%', which accepts any value but NULL.
    if (!out || !size) return;
    out[0] = 0;
    char *escaped = sql_likeescape(text ? text->name : "");
    if (!escaped) return;  // no memory: no condition rather than a broken one
    // A quote would end the SQL string literal: doubled it stands for itself.
    std::string quoted;
    for (const char *p = escaped; *p; p++) {
        quoted += *p;
        if (*p == '\'') quoted += '\'';
    }
    const char *t = quoted.c_str();
    // The length that chooses the form is the LIKE-escaped one.
    if (std::strlen(escaped) >= 3)
        std::snprintf(out, size, "AND ( %s LIKE '%s%%' OR %s LIKE '%%%s%%' )", column, t, column, t);
    else if (flags & 1)
        std::snprintf(out, size, "AND ( %s LIKE '%s%%' OR %s LIKE '%%.%s%%' )", column, t, column, t);
    else
        std::snprintf(out, size, "AND %s LIKE '%s%%'", column, t);
    sysmem_freeptr(escaped);
}

void categoryowner_factoryfilter(char *out, size_t size, long include) {
    if (!out || !size) return;
    const char *condition = include ? ""
                                    : "AND (_path NOT LIKE 'T31:/%%' AND _path NOT LIKE './%%' AND _path NOT LIKE "
                                      "'%%examples%%')";
    // The condition is an argument here, so its doubled percent signs reach the SQL as they are;
    // in LIKE two wildcards in a row match the same as one.
    std::snprintf(out, size, "%s", condition);
}

void categoryowner_textdescription(const char *text, dictionary *d) {
    if (!text || !d) return;
    const char *start = std::strstr(text, "##");
    if (!start) return;
    start += 2;
    if (*start == ' ') start++;
    // The marker with a space before it is looked for first, through the whole rest of the text:
    // "## a## b ##" gives "a## b". The bare "##" is tried only when there is none, and without a
    // closing marker nothing is stored.
    const char *end = std::strstr(start, " ##");
    if (!end) end = std::strstr(start, "##");
    if (!end) return;
    std::string description(start, size_t(end - start));
    if (description.size() > 510) description.resize(510);
    dictionary_appendstring(d, S("description"), description.c_str());
}

std::string categoryowner_itemtext(dictionary *item, const char *key) {
    if (!item) return "";
    symbol *sym = nullptr;
    if (dictionary_getsym(item, gensym(key), &sym) == 0 && sym) return sym->name;
    const char *str = nullptr;
    if (dictionary_getstring(item, gensym(key), &str) == 0 && str) return str;
    atom a;
    // Reached by entries that are neither symbol nor string, such as numbers. The runtime
    // allocates the text, so it is copied before being freed.
    if (dictionary_getatom(item, gensym(key), &a) == 0) {
        long size = 0;
        char *text = nullptr;
        atom_gettext(1, &a, &size, &text, 0);
        std::string out = text ? text : "";
        if (text) sysmem_freeptr(text);
        return out;
    }
    return "";
}

}  // namespace kiv
