// The category owners that are not files of one kind: the object classes
// (a tab per package, a submenu of tags per package), the clippings of the
// WUSP and ploffe packages (a tab per folder), the code-generation patchers
// and the code-generation operators. The operator owners list from the
// code-generation engine's operator dictionary and the namespace's class
// table, so they make their own rows; the others write SQL that finds nothing
// here. All seven classes share one object layout and one set of handlers.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "browser/browsermodel.h"
#include "browser/objectowners.h"
#include "files/filetypes_internal.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/filedb.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/legacy.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"

namespace kiv {
namespace {

// Interning gives one pointer for equal text, so symbols are compared by pointer throughout this
// code.
symbol *S(const char *s) { return gensym(s); }
const char *tr(const char *s) { return symbol_tr(S(s))->name; }

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds

// The values index both kRows and g_classes, so a new kind needs its row at the same position, and
// KINDS must stay last because it is the array size.
enum OwnerKind { OBJECTS, WUSP, PLOFFE, ZOMDSP, ZOMNBL, ZOMOP_DSP, ZOMOP_NBL, KINDS };

// One tab of the objects owner. `tags` is filled while the base queries run; `sorted` is derived
// from its keys in owner_finalize and gives the submenu its order.
struct Package {
    symbol *name;
    // The keys are ordered by pointer value, not by text, so this order must not be shown to the
    // user.
    std::map<symbol *, symbol *> tags;  // display tag -> full tag
    std::vector<symbol *> sorted;
};

// The C++ part of an owner, made with new and deleted in owner_free so that its containers are
// properly constructed and destroyed; the object around it comes from object_alloc.
struct State {
    OwnerKind which = OBJECTS;
    // Set by owner_finalize. While it is set, owner_basequery offers no queries;
    // owner_databasechanged clears it to start a new pass.
    bool finished = false;
    // objects
    symbol *current = nullptr;
    // Owned. Built by owner_finalize and replaced at the next pass; the browser receives clones.
    dictionary *tabs = nullptr;
    // Same order as g_packagelist during a pass: base query i and tab i both mean packages[i - 1].
    std::vector<Package> packages;
    // Package name to its position in `packages`; the two are filled and cleared together.
    std::map<symbol *, size_t> index;
    // wusp, ploffe
    std::vector<symbol *> folders;
    // operators
    std::vector<std::string> operators;
    // The last search of an operator owner, stored by owner_query because the rows are only worked
    // out later, in owner_results.
    symbol *text = nullptr, *category = nullptr;
    // The strings behind the pointers that owner_nthresult returns, valid until the next
    // owner_results.
    std::vector<std::string> rows;
    std::vector<char *> row;
    // answers handed back
    std::string sql, details, display;
    OptionToggle toggle;  // objects: "Show Math Operators"
};

// The layout the object system sees: the header comes first, and the attributes reach the fields
// by offset, so a field's type must agree with the type named in register_class.
struct t_objowner {
    object_header header;
    long rowheight;
    long detailsheight;
    symbol *label;
    symbol *description;
    symbol *omnistring;
    symbol *prefix;
    symbol *kind;
    char multiselect;
    symbol *rolename;
    char operators;
    State *st;
};

// A non-null entry also marks the kind as installed.
class_record *g_classes[KINDS] = {};
// Filled by the rows of base query 0 and read to write queries 1 and up.
std::vector<symbol *> *g_packagelist = nullptr;  // shared by all objects owners until finalize
// Slot 0 belongs to ZOMOP_DSP and slot 1 to ZOMOP_NBL. Entry k is the category shown on tab k + 1,
// since tab 0 is "All".
std::vector<symbol *> g_categories[2];           // the operator owners' last tab categories

// Starting values for one kind. make_owner translates `label` and `description` and interns the
// other strings as they stand.
struct Row {
    const char *cls, *category;
    long rowheight, detailsheight;
    const char *label, *description, *omnistring, *prefix, *kind;
    char multiselect;
};
// Rows are picked by OwnerKind, so their order must be that of the enum.
const Row kRows[KINDS] = {
    {"objects_categoryowner", "browser_objects", 22, 60, "Objects", "objects", "kind:object factory:true", "", "object",
     0},
    {"wusp_categoryowner", "browsewusp", 20, 60, "WUSP", "WUSP files", "package:wusp", ".wu", "patcher", 1},
    {"ploffe_categoryowner", "browseploffe", 20, 60, "Ploffe", "ploffe", "package:ploffe", "", "patcher", 1},
    {"zomdsp_categoryowner", "browsezomdsp", 20, 40, "Zom DSP", "Zom DSP files", "kind:zomdsp", "", "", 0},
    {"zomnbl_categoryowner", "browsezomnbl", 20, 40, "Zom Nimbal", "Zom Nimbal files", "kind:zomnbl", "", "", 0},
    {"zomop_dsp_categoryowner", "browsezomop_dsp", 20, 40, "Operators", "Zom DSP Operators", "", "", "", 0},
    {"zomop_nbl_categoryowner", "browsezomop_nbl", 20, 40, "Operators", "Zom Nimbl Operators", "", "", "", 0},
};

bool is_operators(OwnerKind k) { return k == ZOMOP_DSP || k == ZOMOP_NBL; }
// The symbol serves twice: its `thing` is the operator dictionary, and its name selects the class
// table that owner_finalize lists.
symbol *op_namespace(OwnerKind k) { return S(k == ZOMOP_DSP ? "dsp.zom" : "nbl.zom"); }
const char *op_name(OwnerKind k) { return k == ZOMOP_DSP ? "zomop_dsp" : "zomop_nbl"; }

// The result is cut at 8191 characters, the buffer less its terminator.
std::string format(const char *fmt, ...) KIV_PRINTF(1, 2);
std::string format(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char buf[8192];
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// A value from the browser's tabs put into a SQL string literal: quotes doubled.
std::string sql_quoted(const char *text) {
    std::string out;
    for (const char *p = text ? text : ""; *p; p++) {
        out += *p;
        // The quote is already copied, so this adds the second one: it's becomes it''s. Null text
        // gives an empty string.
        if (*p == '\'') out += '\'';
    }
    return out;
}

// Empty or null text gives an empty string, which drops the condition from the statement it is
// pasted into.
std::string name_condition(symbol *text, const char *column, long flags) {
    if (!text || !*text->name) return "";
    char buf[2048];
    categoryowner_likefilter(buf, sizeof buf, column, text, flags);
    return buf;
}

// Reads the value as a symbol and, failing that, as a string which it interns, so callers can
// compare by pointer in both cases. Null when the dictionary or the key is missing.
symbol *extra_sym(dictionary *extra, const char *key) {
    symbol *s = nullptr;
    if (!extra || dictionary_getsym(extra, S(key), &s) != 0 || !s) {
        const char *str = nullptr;
        if (extra && dictionary_getstring(extra, S(key), &str) == 0 && str) return S(str);
        return nullptr;
    }
    return s;
}

// Cuts at the first occurrence of the marker, and returns the text whole when there is none.
std::string cut_at(const std::string &s, const char *marker) {
    size_t at = s.find(marker);
    return at == std::string::npos ? s : s.substr(0, at);
}

// Cuts at the last dot, so "a.b.c" becomes "a.b"; a name without a dot stays whole.
std::string cut_suffix(const std::string &s) {
    size_t dot = s.rfind('.');
    return dot == std::string::npos ? s : s.substr(0, dot);
}

// Byte order, so upper case letters come before lower case ones.
void sort_syms(std::vector<symbol *> &v) {
    std::sort(v.begin(), v.end(), [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
}

// The dictionary belongs to whoever bound it to the symbol; callers must not free it and must
// handle null, which follows a posted error.
dictionary *operator_dictionary(OwnerKind k) {
    void *thing = op_namespace(k)->thing;
    if (!thing || object_classname(thing) != S("dictionary")) {
        error("%s can't get operator dictionary", op_name(k));
        return nullptr;
    }
    return static_cast<dictionary *>(thing);
}

void append_tab(atomarray *tabs, dictionary *tab) {
    atom a;
    atom_setobj(&a, tab);
    atomarray_appendatom(tabs, &a);
}

dictionary *tab_dictionary(atomarray *tabs) {
    dictionary *d = dictionary_new();
    dictionary_appendatomarray(d, S("tabs"), tabs);
    dictionary_appendlong(d, S("defaultvalue"), 0);
    return d;
}

// "All" takes index 0, which is why the other handlers treat tab 0 as no category and subtract one
// from the rest.
atomarray *new_tabs() {
    atomarray *tabs = atomarray_new(0, nullptr);
    atomarray_flags(tabs, 1);
    append_tab(tabs, dictionary_sprintf("@label %s", quotestring(tr("All"))));
    return tabs;
}

// ---- objects owner: tags ----

void take_tags(Package &p, const char *text) {
    const char *s = text ? text : "";
    const std::string pkg = p.name->name;
    while (*s) {
        const char *end = std::strchr(s, ',');
        // The whole tag keeps the package name; the display tag is what
        // follows it, with its first letter made upper case in both.
        std::string tag(s, end ? size_t(end - s) : std::strlen(s));
        size_t at = 0;
        // For package "ploffe" and text "ploffe filters, math", the first tag skips the name and
        // the blank (at = 7) and is stored as "Filters" -> "ploffe Filters". The second lacks the
        // name, so at stays 0 and it is stored as "Math" -> "Math".
        if (!pkg.empty() && tag.compare(0, pkg.size(), pkg) == 0) {
            at = pkg.size();
            while (at < tag.size() && tag[at] == ' ') at++;
        }
        // A piece that is empty or holds just the package name leaves nothing to show, and tag[at]
        // would have no letter to change.
        if (at < tag.size()) {
            // The cast is needed because toupper is undefined for negative char values, which
            // bytes above 127 can be.
            tag[at] = char(std::toupper(static_cast<unsigned char>(tag[at])));
            symbol *display = S(tag.c_str() + at);
            // The first full tag met for a display tag is kept; later rows do not replace it.
            if (!p.tags.count(display)) p.tags[display] = S(tag.c_str());
        }
        if (!end) break;
        // Repeated commas and blanks after a comma are skipped, so "a,, b" gives "a" and "b".
        s = end + 1;
        while (*s == ',' || std::isspace(static_cast<unsigned char>(*s))) s++;
    }
}

// ---- constructor and free ----

void *make_owner(OwnerKind which) {
    const Row &r = kRows[which];
    auto *x = static_cast<t_objowner *>(object_alloc(g_classes[which]));
    // No class instance means no State either, so nothing needs undoing.
    if (!x) return nullptr;
    x->st = new State;
    x->st->which = which;
    x->rowheight = r.rowheight;
    x->detailsheight = r.detailsheight;
    x->label = symbol_tr(S(r.label));
    x->description = symbol_tr(S(r.description));
    x->omnistring = S(r.omnistring);
    x->prefix = S(r.prefix);
    x->kind = S(r.kind);
    x->multiselect = r.multiselect;
    x->rolename = S("object");
    x->operators = 0;
    // Empty symbols rather than null, because owner_results reads their names without a check and
    // may run before a query was stored.
    x->st->text = S("");
    x->st->category = S("");
    return x;
}

void owner_free(t_objowner *x) {
    if (!x->st) return;
    // The toggle lives inside the State, so it must be closed before the State is deleted.
    categoryowner_optiontoggle_close(x, x->st->toggle);
    if (x->st->which == OBJECTS) cpost("objects_categoryowner_free\n");
    if (x->st->tabs) object_free(x->st->tabs);
    delete x->st;
    x->st = nullptr;
}

// ---- the protocol ----

void owner_basequery(t_objowner *x, long i, char **sql) {
    // Answers the i-th statement of the gathering pass; *sql stays null when there is no such
    // statement, or when the pass is already finished.
    State &s = *x->st;
    *sql = nullptr;
    if (s.finished) return;
    switch (s.which) {
    case OBJECTS:
        // Query 0 lists the packages and query i asks for the tags of entry i - 1 in
        // g_packagelist. With packages A and B, i = 1 reads A, i = 2 reads B and i = 3 answers
        // null. The rows of query 0 must therefore reach owner_baseresult before query 1 is asked
        // for.
        if (i == 0) {
            s.sql = "SELECT DISTINCT _package FROM _things WHERE _status = '' AND _kind = 'object' AND (_type IS NULL "
                    "OR  _type = 'kv64') GROUP BY LOWER(_package)";
        } else if (g_packagelist && i <= long(g_packagelist->size())) {
            s.sql = format("SELECT _tags FROM _things WHERE _status = '' AND _kind = 'object' AND (_type IS NULL OR  "
                           "_type = 'kv64') AND _package = '%s'",
                           sql_quoted((*g_packagelist)[size_t(i - 1)]->name).c_str());
        } else {
            return;
        }
        break;
    case WUSP:
        if (i > 0) return;
        s.sql = "SELECT _path FROM _things WHERE _status = '' AND _kind IS 'clipping' AND _package = 'WUSP' AND "
                "_filename LIKE 'wu.%'";
        break;
    case PLOFFE:
        if (i > 0) return;
        s.sql = "SELECT _path FROM _things WHERE _status = '' AND  _kind IS 'clipping' AND _package = 'ploffe'";
        break;
    default: return;
    }
    *sql = s.sql.data();
}

// Takes one row of base query i; the index tells whether the first column is a package name or a
// tag list.
void owner_baseresult(t_objowner *x, long i, void *, void *, char **row) {
    State &s = *x->st;
    if (!row || !row[0]) return;
    if (s.which == OBJECTS) {
        if (i == 0) {
            if (!g_packagelist) g_packagelist = new std::vector<symbol *>;
            // A name left out here gets neither a tag query nor a tab.
            if (*row[0] && std::strcmp(row[0], "testpackage") != 0) g_packagelist->push_back(S(row[0]));
            return;
        }
        // The first tag row copies the whole list at once, so packages without tags get their tab
        // too and the positions match the query numbers.
        if (s.packages.empty() && g_packagelist) {
            for (symbol *name : *g_packagelist) {
                // Taken before the push, the size is the position the package is about to get.
                s.index[name] = s.packages.size();
                s.packages.push_back(Package{name, {}, {}});
            }
        }
        if (i >= 1 && size_t(i) <= s.packages.size()) take_tags(s.packages[size_t(i - 1)], row[0]);
    } else if (s.which == WUSP || s.which == PLOFFE) {
        // The last part of the path becomes the tab: "/clips/beats" gives "beats". Paths that end
        // in the same name share one tab, and a path without a slash is ignored.
        const char *slash = std::strrchr(row[0], '/');
        if (!slash) return;
        symbol *folder = S(slash + 1);
        if (std::find(s.folders.begin(), s.folders.end(), folder) == s.folders.end()) s.folders.push_back(folder);
    }
}

// The file database took new rows: packages, tags and folders are gathered
// again on the next base-query pass (the tabs stay until then).
void owner_databasechanged(t_objowner *x) {
    State &s = *x->st;
    // The operator owners gather nothing from the file database, so new rows there do not concern
    // them.
    if (is_operators(s.which)) return;
    s.packages.clear();
    s.index.clear();
    s.folders.clear();
    // Without this owner_basequery would stay silent and owner_finalize would return early,
    // leaving the cleared lists empty.
    s.finished = false;
}

// Ends the gathering pass: it puts what was collected into display order, on which the tab and
// submenu numbers of the later handlers depend.
void owner_finalize(t_objowner *x) {
    State &s = *x->st;
    if (is_operators(s.which)) {
        // The class table is listed afresh on each call, whatever `finished` says.
        s.operators.clear();
        if (hashtab *classes = class_namespace_fromsym(op_namespace(s.which))) {
            long n = 0;
            symbol **keys = nullptr;
            hashtab_getkeys(classes, &n, &keys);
            for (long k = 0; k < n; k++)
                if (keys[k] != S("newobj")) s.operators.push_back(keys[k]->name);
            // The key array was allocated for this call and is released here; the names were
            // copied into strings before.
            if (keys) sysmem_freeptr(keys);
        }
        std::sort(s.operators.begin(), s.operators.end());
        s.finished = true;
        return;
    }
    if (s.finished) return;
    if (s.which == OBJECTS) {
        atomarray *tabs = new_tabs();
        for (Package &p : s.packages) {
            // Cleared first because an owner may pass here again with tags already sorted.
            p.sorted.clear();
            for (auto &e : p.tags) p.sorted.push_back(e.first);
            sort_syms(p.sorted);
            dictionary *tab = dictionary_sprintf("@label %s", quotestring(p.name->name));
            // Slot 0 is "All" and the tags follow. With tags Filters and Math the submenu is All,
            // Filters, Math, so submenu 2 picks sorted[1], Math.
            std::vector<atom> subs(p.sorted.size() + 1);
            atom_setsym(&subs[0], symbol_tr(S("All")));
            for (size_t k = 0; k < p.sorted.size(); k++) atom_setsym(&subs[k + 1], p.sorted[k]);
            dictionary_appendatoms(tab, S("subcategories"), long(subs.size()), subs.data());
            append_tab(tabs, tab);
        }
        // After a database change the earlier tabs are still held, and are released once the new
        // list is ready.
        if (s.tabs) object_free(s.tabs);
        s.tabs = tab_dictionary(tabs);
        // The next pass must start from an empty list, or query 0 would append the same names
        // again.
        delete g_packagelist;
        g_packagelist = nullptr;
    } else if (s.which == WUSP || s.which == PLOFFE) {
        sort_syms(s.folders);
    }
    s.finished = true;
}

void owner_filtertab(t_objowner *x, dictionary **out) {
    State &s = *x->st;
    *out = nullptr;
    if (s.which == OBJECTS) {
        // A copy: the browser frees the tabs it is given, and the owner keeps
        // its own for the next browser.
        *out = s.tabs ? dictionary_clone(s.tabs) : nullptr;
        return;
    }
    // The other owners build their tabs on each call and keep no reference, so no clone is needed.
    atomarray *tabs = new_tabs();
    if (s.which == WUSP || s.which == PLOFFE) {
        for (symbol *f : s.folders) append_tab(tabs, dictionary_sprintf("@label %s", quotestring(f->name)));
    } else if (is_operators(s.which)) {
        std::vector<symbol *> &cats = g_categories[s.which == ZOMOP_DSP ? 0 : 1];
        // Must be refilled together with the tabs, since owner_ouc_dictionary turns a tab number
        // into a category through this list.
        cats.clear();
        if (dictionary *ops = operator_dictionary(s.which)) {
            long n = 0;
            symbol **keys = nullptr;
            dictionary_getkeys_ordered(ops, &n, &keys);
            // At most 99 categories get a tab; `cats` stops at the same point, so the numbering
            // still agrees.
            for (long k = 0; k < n && k < 99; k++) {
                dictionary *tab = dictionary_new();
                dictionary_appendsym(tab, S("label"), keys[k]);
                append_tab(tabs, tab);
                cats.push_back(keys[k]);
            }
            if (keys) dictionary_freekeys(ops, n, keys);
        }
    }
    *out = tab_dictionary(tabs);
}

// Counts the tags without the leading "All"; tab 0 and tabs out of range have none.
void owner_submenucount(t_objowner *x, long tab, long *count) {
    State &s = *x->st;
    *count = tab >= 1 && size_t(tab) <= s.packages.size() ? long(s.packages[size_t(tab - 1)].sorted.size()) : 0;
}

// Turns a tab and submenu choice into the dictionary that owner_query later reads as `extra`,
// under the keys "category" and "subcategory".
void owner_ouc_dictionary(t_objowner *x, long tab, long sub, dictionary **out) {
    State &s = *x->st;
    if (s.which == OBJECTS) {
        if (tab <= 0 || size_t(tab) > s.packages.size()) {
            *out = dictionary_sprintf("@category %s", quotestring(tr("All")));
            return;
        }
        const Package &p = s.packages[size_t(tab - 1)];
        // Submenu 0 or a number out of range means "All", which adds no tag condition to the
        // query.
        const char *subname = sub >= 1 && size_t(sub) <= p.sorted.size() ? p.sorted[size_t(sub - 1)]->name : tr("All");
        // Copied into a string first, so that the second quotestring call below cannot affect the
        // first result.
        std::string category = quotestring(p.name->name);
        *out = dictionary_sprintf("@category %s @subcategory %s", category.c_str(), quotestring(subname));
        return;
    }
    const std::vector<symbol *> *list = nullptr;
    if (s.which == WUSP || s.which == PLOFFE) list = &s.folders;
    else if (is_operators(s.which)) list = &g_categories[s.which == ZOMOP_DSP ? 0 : 1];
    // ZOMDSP and ZOMNBL have no list and always end here. The empty dictionary means no category
    // condition.
    if (!list || tab <= 0 || size_t(tab) > list->size()) {
        *out = dictionary_new();
        return;
    }
    *out = dictionary_sprintf("@category %s", quotestring((*list)[size_t(tab - 1)]->name));
}

void owner_query(t_objowner *x, symbol *text, dictionary *extra, char **sql) {
    State &s = *x->st;
    *sql = nullptr;
    switch (s.which) {
    case OBJECTS: {
        // The tabs carry the translated word, so the comparison has to use the translation as
        // well.
        symbol *all = symbol_tr(S("All"));
        symbol *cat = extra_sym(extra, "category"), *sub = extra_sym(extra, "subcategory");
        std::string p, g, o;
        if (cat && cat != all) p = format("AND _package='%s'", sql_quoted(cat->name).c_str());
        // A display tag has a meaning only within its package, so it is ignored without a
        // category. An unknown package or tag adds no condition.
        if (cat && sub && sub != all) {
            auto at = s.index.find(cat);
            if (at != s.index.end()) {
                auto full = s.packages[at->second].tags.find(sub);
                if (full != s.packages[at->second].tags.end()) {
                    // The tag is a LIKE pattern: its own wildcards are escaped too.
                    char *escaped = sql_likeescape(full->second->name);
                    // Wildcards are escaped first and quotes doubled afterwards, so the literal
                    // still stands for the escaped pattern once SQL has read it.
                    std::string t = sql_quoted(escaped ? escaped : "");
                    if (escaped) sysmem_freeptr(escaped);
                    // `_tags` is a comma-separated list: the first pattern finds the tag at its
                    // start, the second after a comma. Both match by prefix. The doubled percent
                    // signs become single ones in format.
                    g = format("AND (_tags LIKE '%s%%' OR _tags LIKE '%%,%s%%')", t.c_str(), t.c_str());
                }
            }
        }
        // With the toggle off, objects with a tag that begins with Operator or Math are left out.
        // This text is passed as an argument and not as a format, so its percent signs stay
        // single.
        if (!x->operators)
            o = "AND (_tags NOT LIKE 'Operator%' AND _tags NOT LIKE '%,Operator%' AND _tags NOT LIKE 'Math%' AND "
                "_tags NOT LIKE '%,Math%')";
        std::string n2 = name_condition(text, "_name", 1);
        s.sql = format("SELECT _name FROM _things WHERE _kind = 'object' AND (_type IS NULL OR _type = 'kv64') AND "
                       "_status = '' %s %s %s %s ORDER BY _name",
                       p.c_str(), n2.c_str(), g.c_str(), o.c_str());
        break;
    }
    case WUSP:
    case PLOFFE: {
        symbol *cat = extra_sym(extra, "category");
        std::string c;
        // Tab 0 gives no category here, unlike the objects owner, so there is no "All" to compare
        // with.
        if (cat && *cat->name) {
            std::string q = sql_quoted(cat->name);
            // The category is just the last part of the folder path, so it has to be looked for
            // inside `_path` too.
            c = format("AND (_path LIKE '%s%%' OR _path LIKE '%%%s%%')", q.c_str(), q.c_str());
        }
        std::string n = name_condition(text, "_filename", 0);
        // Both statements must select `_filename` and then `_text`, since owner_filter reads them
        // as row[0] and row[1].
        if (s.which == WUSP)
            s.sql = format("SELECT _filename, _text FROM _things WHERE _status = '' AND _kind IS 'clipping' AND _package "
                           "= 'WUSP' %s %s ORDER BY _filename ASC",
                           n.c_str(), c.c_str());
        else
            s.sql = format("SELECT _filename, _text FROM _things WHERE _status = '' AND _kind IS 'clipping' AND _package "
                           "= 'ploffe' %s %s ORDER BY _filename",
                           n.c_str(), c.c_str());
        break;
    }
    case ZOMDSP:
    case ZOMNBL:
        s.sql = format("SELECT _filename FROM _things WHERE _kind IS '%s' %s AND _status = '' ORDER BY _filename",
                       s.which == ZOMDSP ? "zomdsp" : "zomnbl", name_condition(text, "_filename", 0).c_str());
        break;
    default:
        // The operator owners remember the search and leave *sql null; owner_results does the
        // work.
        s.text = text ? text : S("");
        s.category = extra_sym(extra, "category");
        if (!s.category) s.category = S("");
        return;
    }
    *sql = s.sql.data();
}

}  // namespace

// Matching respects letter case. Empty text matches everything, one or two characters match at the
// start, and three or more match anywhere: "si" finds "sin" but not "asin", while "sin" finds
// both. `length` must be the length of `text`, since strstr reads to its terminator.
bool operator_matches(const char *candidate, const char *text, size_t length) {
    if (!length) return true;
    if (std::strncmp(candidate, text, length) == 0) return true;
    return length >= 3 && std::strstr(candidate, text) != nullptr;
}

namespace {

// Builds the rows in memory from the stored search. The count is set to zero before the dictionary
// is looked up, so a missing dictionary gives an empty answer.
void owner_results(t_objowner *x, long *count, long *fields) {
    State &s = *x->st;
    *count = 0;
    *fields = 1;
    s.rows.clear();
    dictionary *ops = operator_dictionary(s.which);
    if (!ops) return;
    std::vector<std::string> local;
    const std::vector<std::string> *candidates = &s.operators;
    // A category the dictionary knows narrows the candidates to its keys, in the dictionary's
    // order. An empty or unknown one leaves the full sorted list, and an entry that is not a
    // dictionary gives no rows.
    if (*s.category->name && dictionary_hasentry(ops, s.category)) {
        candidates = &local;
        void *entry = nullptr;
        if (dictionary_getobject(ops, s.category, &entry) == 0 && entry && object_classname(entry) == S("dictionary")) {
            long n = 0;
            symbol **keys = nullptr;
            dictionary_getkeys_ordered(static_cast<dictionary *>(entry), &n, &keys);
            for (long k = 0; k < n; k++) local.push_back(keys[k]->name);
            if (keys) dictionary_freekeys(static_cast<dictionary *>(entry), n, keys);
        }
    }
    const char *t = s.text->name;
    size_t length = std::strlen(t);
    for (const std::string &c : *candidates)
        if (operator_matches(c.c_str(), t, length)) s.rows.push_back(c);
    *count = long(s.rows.size());
}

void owner_nthresult(t_objowner *x, long i, char ***row) {
    State &s = *x->st;
    *row = nullptr;
    // An index out of range leaves the row null.
    if (i < 0 || size_t(i) >= s.rows.size()) return;
    // A row has one cell, pointing into `rows`; the next call reuses the cell array.
    s.row = {s.rows[size_t(i)].data()};
    *row = s.row.data();
}

// Turns a result row into its display text, kind and metadata, or sets *skip to drop the row.
void owner_filter(t_objowner *x, long, long, char **row, dictionary *, char **display, long *skip, void **metadata,
                  symbol **kind) {
    State &s = *x->st;
    std::string name = row && row[0] ? row[0] : "";
    switch (s.which) {
    case OBJECTS:
        s.display = name;
        *kind = S("object");
        break;
    case WUSP:
    case PLOFFE: {
        if (s.which == WUSP) {
            if (name.find("wu.") == std::string::npos) {
                *skip = 1;
                return;
            }
            // Removes the leading "wu." of three characters: "wu.beat.kivpat" becomes
            // "beat.kivpat" and then, below, "beat".
            name = name.size() > 3 ? name.substr(3) : "";
        }
        s.display = cut_at(name, ".kivpat");
        *kind = S("clipping");
        // The new dictionary is handed over through *metadata and the owner keeps no reference;
        // owner_makedetails finds the description in the item's metadata later.
        dictionary *d = dictionary_new();
        categoryowner_textdescription(row[1], d);
        *metadata = d;
        break;
    }
    default:
        s.display = cut_suffix(name);
        *kind = S(s.which == ZOMDSP ? "zomdsp" : s.which == ZOMNBL ? "zomnbl" : "object");
        *metadata = dictionary_new();
        break;
    }
    *display = s.display.data();
}

std::string item_string(dictionary *item, const char *key) { return categoryowner_itemtext(item, key); }

// Writes the details as markup into the State, which keeps the buffer; *owned is 0 for that
// reason.
void owner_makedetails(t_objowner *x, dictionary *item, char **text, long *owned) {
    State &s = *x->st;
    std::string f = item_string(item, "filename");
    dictionary *d = nullptr;
    void *md = nullptr;
    // The class is checked before the cast, since the entry could hold another kind of object.
    if (item && dictionary_getobject(item, S("metadata"), &md) == 0 && md && object_classname(md) == S("dictionary"))
        d = static_cast<dictionary *>(md);
    std::string description = d ? item_string(d, "description") : "";
    switch (s.which) {
    case OBJECTS: {
        // Object names can hold characters that markup would read as a tag or an entity: "<=" has
        // to become "&lt;=".
        std::string escaped;
        for (char c : f) {
            if (c == '<') escaped += "&lt;";
            else if (c == '>') escaped += "&gt;";
            else if (c == '&') escaped += "&amp;";
            else escaped += c;
        }
        s.details = format("<b>%s</b> - %s", escaped.c_str(), "");
        // The unescaped name is kept, because help and reference pages are opened by class name.
        s.current = S(f.c_str());
        break;
    }
    // A description replaces the file name here, whereas the ploffe case below shows both.
    case WUSP: s.details = !description.empty() ? description : format("<b>%s</b><br />", f.c_str()); break;
    case PLOFFE: {
        // The suffix is removed in place, so the call gets a writable, terminated copy.
        std::vector<char> buf(f.begin(), f.end());
        buf.push_back(0);
        const uint32_t json = fourcc("JSON");
        fileformat_removesuffix(buf.data(), &json, 1, 0);
        s.details = std::string("<b>") + buf.data() + "</b>";
        if (!description.empty()) s.details += " - " + description;
        break;
    }
    default: s.details = format("<b>%s</b><br />", f.c_str()); break;
    }
    *text = s.details.data();
    *owned = 0;
}

// Until details have been made for an object there is no current class, and the message does
// nothing.
void owner_help(t_objowner *x) {
    if (x->st->current) classname_openhelp(x->st->current);
}
void owner_ref(t_objowner *x) {
    if (x->st->current) classname_openrefpage(x->st->current);
}

void owner_createpreviewcomponent(t_objowner *, void *, void **component) { *component = nullptr; }

// `option_layout`, `notify` and `close` of the objects owner: the "Show Math
// Operators" toggle sets the `operators` flag and asks the browser again.
void owner_option_layout(t_objowner *x, void *browser, void *patcher, void *view, rect *r) {
    categoryowner_optiontoggle(x, x->st->toggle, browser, patcher, view, r, x->operators, OptionToggleKind::objects);
}
void owner_notify(t_objowner *x, symbol *, symbol *msg, void *sender, void *) {
    // Starts from the present flag; messages that do not concern the toggle return on the next
    // line and leave it unchanged.
    long value = x->operators;
    if (!categoryowner_optiontoggle_modified(x->st->toggle, sender, msg, &value)) return;
    // The flag must change before the request, because the new query reads it in owner_query.
    x->operators = char(value);
    categoryowner_optiontoggle_request(x->st->toggle, "sendquery");
}
// owner_free closes the toggle as well, for an owner that goes away without this call.
void owner_close(t_objowner *x) { categoryowner_optiontoggle_close(x, x->st->toggle); }

void register_class(OwnerKind which) {
    const Row &r = kRows[which];
    class_record *c = class_new(r.cls, nullptr, as_method(&owner_free), long(sizeof(t_objowner)), nullptr, 0);
    // These handlers take C pointers to fill in rather than atoms, hence the shared argument type.
    auto cant = [c](auto fn, const char *name) { class_addmethod(c, as_method(fn), name, atomtype_cant, 0); };
    cant(&owner_query, "query");
    cant(&owner_filter, "filter");
    cant(&owner_basequery, "basequery");
    cant(&owner_baseresult, "baseresult");
    cant(&owner_finalize, "finalize");
    cant(&owner_filtertab, "filtertab");
    cant(&owner_ouc_dictionary, "ouc_dictionary");
    cant(&owner_makedetails, "makedetails");
    cant(&owner_createpreviewcomponent, "createpreviewcomponent");
    // Limited to the kinds that gather packages or folders from the file database.
    if (which == OBJECTS || which == WUSP || which == PLOFFE) cant(&owner_databasechanged, "databasechanged");
    if (which == OBJECTS) {
        cant(&owner_submenucount, "submenucount");
        class_addmethod(c, as_method(&owner_help), "help", atomtype_gimme, 0);
        class_addmethod(c, as_method(&owner_ref), "ref", atomtype_gimme, 0);
        cant(&owner_option_layout, "option_layout");
        cant(&owner_notify, "notify");
        cant(&owner_close, "close");
    }
    // These two stand in for SQL rows, which the operator owners do not ask for.
    if (is_operators(which)) {
        cant(&owner_results, "results");
        cant(&owner_nthresult, "nthresult");
    }
    // Attributes without accessors of their own: values are read and written directly at the
    // field's offset.
    auto attr = [c](const char *name, const char *type, size_t offset) {
        class_addattr(c, attr_offset_new(name, S(type), 0, nullptr, nullptr, long(offset)));
    };
    attr("rowheight", "long", offsetof(t_objowner, rowheight));
    attr("detailsheight", "long", offsetof(t_objowner, detailsheight));
    attr("label", "symbol", offsetof(t_objowner, label));
    attr("description", "symbol", offsetof(t_objowner, description));
    attr("omnistring", "symbol", offsetof(t_objowner, omnistring));
    if (which != OBJECTS) attr("prefix", "symbol", offsetof(t_objowner, prefix));
    attr("kind", "symbol", offsetof(t_objowner, kind));
    attr("multiselect", "char", offsetof(t_objowner, multiselect));
    if (which == OBJECTS) {
        attr("rolename", "symbol", offsetof(t_objowner, rolename));
        attr("operators", "char", offsetof(t_objowner, operators));
    }
    class_register(S("nobox"), c);
    g_classes[which] = c;
}

// The registry takes a plain constructor function, so the kind is fixed as a template argument.
template <OwnerKind K>
void *ctor(symbol *, symbol *) {
    return make_owner(K);
}

template <OwnerKind K>
void install() {
    // A second call does nothing, so a kind can be installed singly and again through
    // objectowners_install.
    if (g_classes[K]) return;
    // The class comes first, since the constructor registered next allocates from g_classes[K].
    register_class(K);
    categoryowner_register(S(kRows[K].category), &ctor<K>);
}

}  // namespace

void objects_categoryowner_install() { install<OBJECTS>(); }
void wusp_categoryowner_install() { install<WUSP>(); }
void ploffe_categoryowner_install() { install<PLOFFE>(); }
void zomdsp_categoryowner_install() { install<ZOMDSP>(); }
void zomnbl_categoryowner_install() { install<ZOMNBL>(); }
void zomop_dsp_categoryowner_install() { install<ZOMOP_DSP>(); }
void zomop_nbl_categoryowner_install() { install<ZOMOP_NBL>(); }

void objectowners_install() {
    objects_categoryowner_install();
    ploffe_categoryowner_install();
    wusp_categoryowner_install();
    zomdsp_categoryowner_install();
    zomnbl_categoryowner_install();
    zomop_dsp_categoryowner_install();
    zomop_nbl_categoryowner_install();
}

}  // namespace kiv
