// Package roots, the scan that builds the package table, and the queries
// other parts use to reach package content.
#include "files/packages.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "data/data_internal.h"
#include "files/search_internal.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kiv/semver.h"
#include "kiv/string.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

constexpr uint32_t kTypeFolder = 0x666f6c64;  // 'fold'
// The values are separate bits, so the "domains" field can OR together the places a package was
// found: a bundled copy and a user copy give 32 | 4 = 36. They are also compared by size when
// package_add picks a winner.
constexpr long kDomainCore = 1, kDomainRoot = 32, kDomainUser = 4;

const char *const kCoreNames[] = {"Kiv", "QRV", "Nimbal", "Kiv for Vuro", "Zom"};

std::atomic<bool> g_safemode{false};
// Set on the first packages_initroots call outside safe mode, even when no root is found, so the
// search for roots is not repeated until packages_reset.
bool g_roots_made = false;
// The order matters. The first root is the one the core names are entered under, and the one
// package_add compares versions against. The index of a root is also its slot in the watcher.
std::vector<short> g_roots;
dictionary *g_table = nullptr;
dictionary *g_enablestate = nullptr;
// Keys in the spelling of the package table. A scan still reads the folders of these packages and
// takes their entries out at the end.
std::set<std::string> g_removed;
std::set<std::string> g_toodeep;  // user packages refused as too deep, by folder name
// User packages with native code and no enable state (put in place by hand):
// disabled until the user has answered the question about them.
std::set<std::string> g_unasked;
bool g_ask_deferred = false;

void ask_unasked() {
    // Cleared before the question is put, so that a scan started while asking can schedule another
    // round.
    g_ask_deferred = false;
    packages_askunasked();
}
// 0 as long as the folder is not found. The id is also in g_roots, so code that tells user
// packages from bundled ones has to compare with this first.
short g_userroot = 0;
// Holds successful lookups only, keyed by package name. The answers depend on the current table,
// which is why a scan empties it before and after building the search path.
std::map<std::string, symbol *> g_extends_cache;
dictionary *g_translations = nullptr;  // the active translation's packages, by folder name
void *g_watcher = nullptr;
class_record *g_watcher_class = nullptr;
class_record *g_packages_class = nullptr;

// Symbols are interned, so two equal names give the same pointer. Name tests such as the one in
// is_core rely on this and compare pointers instead of text.
symbol *S(const char *s) { return gensym(s); }

bool equal_nocase(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    // The loop stops at the end of the shorter text, so this is true only if both ended together:
    // "Zom" against "zomb" leaves 0 against 'b' and is unequal.
    return *a == *b;
}

// The first differing letter decides. When one name is the start of the other, the shorter sorts
// first, so "Kit" comes before "kits".
bool less_nocase(const std::string &a, const std::string &b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// The path id of a folder named by a (possibly relative or volume) name; 0 when none.
short folder_of(const char *name) {
    path_record r;
    char leaf[PATH_NAME_MAX] = "";
    // The record describes the containing folder and leaf receives the last part of the name. With
    // a leaf, the folder must exist inside the parent; without one, the record itself is the
    // folder.
    if (path_record_fromname(name, &r, leaf) != 0) return 0;
    short id = 0;
    if (leaf[0]) {
        short parent = path_table_find(&r);
        if (!parent) parent = path_table_add(&r);
        if (!parent || !path_isfolder(parent, leaf, 1) || path_getpath(parent, leaf, &id) != 0) return 0;
        return id;
    }
    id = path_table_find(&r);
    // A folder not yet known to the path table is entered here, so a later lookup of the same
    // record finds the same id.
    if (!id) id = path_table_add(&r);
    return id;
}

// Gives 0 when the parent id is 0, when the name is missing, or when it is not a folder, so calls
// can be chained without testing the parent first.
short subfolder(short folder, const char *name) {
    short id = 0;
    if (folder && path_isfolder(folder, name, 1) && path_getpath(folder, name, &id) == 0) return id;
    return 0;
}

std::string folder_name(short path) {
    char abs[PATH_NAME_MAX] = "";
    if (path_toabsolutesystempath(path, "", abs) != 0) return "";
    // Trailing slashes are cut so that "/a/b/" and "/a/b" give the same text. The n > 1 test keeps
    // a bare "/" from becoming empty.
    size_t n = std::strlen(abs);
    while (n > 1 && abs[n - 1] == '/') abs[--n] = 0;
    return abs;
}

// Null means either no package-info.json or one that could not be read; a caller that must tell
// them apart has to test for the file itself, as packages_scanfolder does. The caller frees the
// result.
dictionary *read_info(short folder) {
    if (!path_exists(folder, "package-info.json")) return nullptr;
    dictionary *d = nullptr;
    if (dictionary_read("package-info.json", folder, &d) != KIV_ERR_NONE) return nullptr;
    return d;
}

// A null dictionary yields the default, so callers may pass the result of enable_entry without a
// test.
long getlong(dictionary *d, const char *key, long def) {
    int64_t v = def;
    if (d) dictionary_getdeflong(d, S(key), &v, def);
    return long(v);
}

// Text may be stored as a symbol or as a string object, and both come back as a symbol. A missing
// key, another type or a null dictionary gives null, which differs from an empty name; callers
// test for both.
symbol *getsym(dictionary *d, const char *key) {
    if (!d || !dictionary_hasentry(d, S(key))) return nullptr;
    atom a;
    if (dictionary_getatom(d, S(key), &a) != KIV_ERR_NONE) return nullptr;
    if (atom_gettype(&a) == atomtype_sym) return atom_getsym(&a);
    if (atom_gettype(&a) == atomtype_obj && object_classname(atom_getobj(&a)) == S("string"))
        return S(string_getptr(static_cast<string *>(atom_getobj(&a))));
    return nullptr;
}

void setlong(dictionary *d, const char *key, long v) {
    // The old value goes first, whatever its type, because a package's own info file may already
    // use the key for something else.
    dictionary_deleteentry(d, S(key));
    dictionary_appendlong(d, S(key), v);
}

bool is_core(symbol *name) {
    for (const char *c : kCoreNames)
        if (name == S(c)) return true;
    return false;
}

long domain_for(symbol *name, short root) {
    // Root 0 stands for a package that lies in no root. It has to be caught before the next test,
    // because g_userroot is 0 too while no user folder is known.
    if (!root) return 0;
    // Tested ahead of the loop because the user root is also listed in g_roots and would otherwise
    // count as a bundled root, 32 instead of 4.
    if (root == g_userroot) return kDomainUser;
    for (short r : g_roots)
        if (r == root) return is_core(name) ? kDomainCore : kDomainRoot;
    return 0;
}

// The result belongs to g_enablestate and must not be freed. Null means that nothing is stored for
// this package, which package_isenabled treats differently from a stored "off".
dictionary *enable_entry(symbol *name) {
    if (!g_enablestate) return nullptr;
    void *v = nullptr;
    if (!dictionary_entryisdictionary(g_enablestate, name)) return nullptr;
    dictionary_getdictionary(g_enablestate, name, &v);
    return static_cast<dictionary *>(v);
}

// 1 when a is a newer version than b (a missing b counts as older than any a).
bool newer(symbol *a, symbol *b) {
    if (!a || !a->name[0]) return false;
    if (!b || !b->name[0]) return true;
    semver x, y;
    semver_clear(&x);
    semver_clear(&y);
    // When either version is not a valid semver, plain text order decides. That order goes
    // character by character, so "b9" counts as newer than "b10".
    if (semver_parse(a->name, &x) != KIV_ERR_NONE || semver_parse(b->name, &y) != KIV_ERR_NONE)
        return std::strcmp(a->name, b->name) > 0;
    long c = semver_compare(&x, &y);
    semver_clear(&x);
    semver_clear(&y);
    return c > 0;
}

// Stamps the fields that the scan decides, over anything the package's info file says about them.
// The enabled flag is a snapshot: a later change of the enable state does not reach the table
// through here.
void fillentry(symbol *name, dictionary *entry, short root) {
    long domain = domain_for(name, root);
    if (domain == kDomainCore || domain == kDomainRoot) setlong(entry, "t31install", 1);
    setlong(entry, "domain", domain);
    setlong(entry, "removable", domain == kDomainUser ? 1 : 0);
    setlong(entry, "enable", package_isenabled(name));
    dictionary_deleteentry(entry, S("type"));
    dictionary_appendsym(entry, S("type"), S("package"));
}

// Takes over entry in each case: it is either stored in the table or freed, so the caller must not
// touch it afterwards. When the name is already present, one of the two entries wins and the
// winner records both domains.
void package_add(dictionary *table, symbol *name, dictionary *entry, short root) {
    // Has to run first, since the domain used for the whole decision is read back from the entry.
    fillentry(name, entry, root);
    long domain = getlong(entry, "domain", 0);
    void *found = nullptr;
    dictionary *existing = nullptr;
    if (dictionary_entryisdictionary(table, name) && dictionary_getdictionary(table, name, &found) == KIV_ERR_NONE)
        existing = static_cast<dictionary *>(found);
    // Read now because the old entry is deleted from the table further down, after which existing
    // is no longer valid.
    long olddomains = existing ? getlong(existing, "domains", 0) : 0;
    if (existing) {
        bool keep = false;
        // A user copy is measured against the folder of the same name in the first root, read from
        // disk. With 1.2.0 there and 1.1.0 in the user folder the existing entry stays; with equal
        // versions this test does not hold the user copy back.
        if (domain != kDomainCore && domain != kDomainRoot && !g_roots.empty()) {
            short first = subfolder(g_roots[0], name->name);
            dictionary *info = first ? read_info(first) : nullptr;
            if (info) {
                keep = newer(getsym(info, "version"), getsym(entry, "version"));
                object_free(info);
            }
        }
        // A higher domain number replaces a lower one only if the enable state names that domain.
        // A user copy (4) of a core package (1) with no stored state compares 4 with 0, so the
        // core entry stays. For a bundled one, 32 < 4 is false and the user copy goes in.
        if (!keep && getlong(existing, "domain", 0) < domain) {
            dictionary *state = enable_entry(name);
            if (domain != getlong(state, "domain", 0)) keep = true;
        }
        if (keep) {
            // The losing copy leaves its trace in the bits: a core entry kept over a user copy
            // ends with 1 | 4 = 5.
            setlong(existing, "domains", olddomains | domain);
            object_free(entry);
            return;
        }
    }
    setlong(entry, "domains", domain | olddomains);
    dictionary_deleteentry(table, name);
    dictionary_appenddictionary(table, name, entry);
}

// The canonical name against a table: an exact key, else one equal ignoring case.
symbol *canonical_in(dictionary *table, symbol *name, bool unknown_empty) {
    if (!table) return unknown_empty ? S("") : name;
    if (dictionary_hasentry(table, name)) return name;
    long count = 0;
    symbol **keys = nullptr;
    symbol *hit = nullptr;
    if (dictionary_getkeys_ordered(table, &count, &keys) == KIV_ERR_NONE) {
        for (long i = 0; i < count && !hit; ++i)
            if (equal_nocase(keys[i]->name, name->name)) hit = keys[i];
        // Frees the key array only; hit is an interned symbol and stays valid.
        dictionary_freekeys(table, count, keys);
    }
    if (hit) return hit;
    if (unknown_empty) {
        cpost("packages: unknown package root found: '%s'\n", name->name);
        return S("");
    }
    return name;
}

// Rebuilds a table in name order, ignoring case.
dictionary *ordered(dictionary *table) {
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(table, &count, &keys) != KIV_ERR_NONE) return table;
    std::vector<symbol *> order(keys, keys + count);
    dictionary_freekeys(table, count, keys);
    std::stable_sort(order.begin(), order.end(), [](symbol *a, symbol *b) { return less_nocase(a->name, b->name); });
    dictionary *out = dictionary_new();
    if (!out) return table;
    for (symbol *k : order) {
        void *v = nullptr;
        dictionary_getdictionary(table, k, &v);
        // The entry is detached without being freed, so the same dictionary object moves to the
        // new table. Deleting it here would leave v pointing at a freed entry.
        dictionary_chuckentry(table, k);
        dictionary_appenddictionary(out, k, v);
    }
    object_free(table);
    return out;
}

// A copy of the translation package stored under name (the table owns its
// entries), or null when there is none.
dictionary *translation_entry(symbol *name) {
    void *v = nullptr;
    if (!g_translations || !dictionary_entryisdictionary(g_translations, name) ||
        dictionary_getdictionary(g_translations, name, &v) != KIV_ERR_NONE || !v)
        return nullptr;
    return dictionary_clone(static_cast<dictionary *>(v));
}

// The names are copied out before the key array is freed, so the caller may change dictionaries
// while going through them.
std::vector<symbol *> translation_names() {
    std::vector<symbol *> out;
    long count = 0;
    symbol **keys = nullptr;
    if (!g_translations || dictionary_getkeys_ordered(g_translations, &count, &keys) != KIV_ERR_NONE) return out;
    out.assign(keys, keys + count);
    dictionary_freekeys(g_translations, count, keys);
    return out;
}

// ---- the watcher and the "packages" class -------------------------------------------------

struct packagewatcher {
    object_header header;
    void *watchers[3];
    void *qelem;
};

// A root changed: rescan, then tell the package manager's view (when one is bound).
void watcher_rescan(packagewatcher *) {
    packages_scan();
    if (void *view = S("##synophrys_pman##")->thing) object_method(view, S("package_changed"));
}

// Reads g_roots while being built, so the roots have to be collected before the object is made;
// packages_initroots creates it as its last step for this reason.
void *watcher_new() {
    auto *x = static_cast<packagewatcher *>(object_alloc(g_watcher_class));
    if (!x) return nullptr;
    x->qelem = qelem_new(x, as_method(&watcher_rescan));
    for (size_t i = 0; i < 3; ++i) {
        x->watchers[i] = i < g_roots.size() ? filewatcher_new(x, g_roots[i], "") : nullptr;
        if (x->watchers[i]) filewatcher_start(x->watchers[i]);
    }
    return x;
}

void watcher_free(packagewatcher *x) {
    for (void *&w : x->watchers)
        if (w) {
            // Each watcher is stopped before it is freed and its slot cleared. The qelem goes
            // last, once no watcher is left to set it.
            filewatcher_stop(w);
            object_free(w);
            w = nullptr;
        }
    if (x->qelem) qelem_free(x->qelem);
}

void watcher_filechanged(packagewatcher *x, symbol *, short) {
    // A change only sets the qelem; the scan itself runs from watcher_rescan and not inside the
    // notification.
    if (x->qelem) qelem_set(x->qelem);
}

// Returns -1 for a missing or empty name and 0 otherwise. With no folders found, result is left as
// the caller set it, so 0 alone does not mean that it holds an array.
long packages_getsubpaths(void *, symbol *name, long flag, atom *result) {
    if (!name || !name->name[0]) return -1;
    linklist *l = packages_createsubpathlist(name->name, short(flag));
    if (!l) return 0;
    long n = linklist_getsize(l);
    if (n > 0 && result) {
        std::vector<atom> names;
        for (long i = 0; i < n; ++i) {
            // The list carries path ids packed into its pointers, not objects, so they are
            // converted back here and must not be dereferenced.
            short id = short(reinterpret_cast<intptr_t>(linklist_getindex(l, i)));
            atom a;
            atom_setsym(&a, S(folder_name(id).c_str()));
            names.push_back(a);
        }
        atom_setobj(result, atomarray_new(long(names.size()), names.data()));
    }
    object_free(l);
    return 0;
}

void classes_init() {
    // The classes outlive packages_reset, so a second round of packages_initroots finds them
    // registered and leaves them alone.
    if (g_watcher_class) return;
    g_watcher_class = class_new("packagewatcher", as_method(&watcher_new),
                                as_method(&watcher_free), long(sizeof(packagewatcher)), nullptr, 0);
    if (g_watcher_class) {
        class_addmethod(g_watcher_class, as_method(&watcher_filechanged), "filechanged",
                        atomtype_cant, 0);
        class_register(S("nobox"), g_watcher_class);
    }
    g_packages_class = class_new("packages", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
    if (g_packages_class) {
        class_addmethod(g_packages_class, as_method(&packages_getsubpaths), "getsubpaths",
                        atomtype_cant, 0);
        class_register(S("nobox"), g_packages_class);
    }
}

}  // namespace

bool safemode() { return g_safemode.load(std::memory_order_acquire); }
void safemode_set(bool on) { g_safemode.store(on, std::memory_order_release); }

// The order here is also the order in which packages_scan hands folders to the search path: the
// first subfolder of all qualifying packages, then the second, and so on.
const std::vector<const char *> &packages_standard_subfolders() {
    static const std::vector<const char *> names = {
        "devices", "examples",  "extensions", "externals",   "patchers", "help",      "interfaces",
        "java-classes", "jsextensions", "jsui",  "media",  "misc", "docs", "lessons",
        "clippings", "javascript", "code",    "extras",      "tours",    "object-icons"};
    return names;
}

void packages_initroots() {
    if (safemode() || g_roots_made) return;
    // Set before the work starts, so a nested call returns at once.
    g_roots_made = true;
    classes_init();
    // "T31:/packages/" (the resources folder's) and "./packages/" (relative
    // names resolve against the application's folder).
    const std::pair<const char *, short> names[] = {{"T31:/packages/", path_getsupportpath()},
                                                    {"./packages/", path_getapppath()}};
    for (const auto &[name, base] : names) {
        // The name is resolved first; only if that gives nothing is "packages" looked up under the
        // base folder. Both names may lead to the same folder, which is then listed once so that
        // its packages are not scanned twice.
        short id = folder_of(name);
        if (!id) id = subfolder(base, "packages");
        if (id && std::find(g_roots.begin(), g_roots.end(), id) == g_roots.end()) g_roots.push_back(id);
    }
    // The user packages folder, where installed packages go (domain 4).
    g_userroot = packages_userfolder(false);
    if (g_userroot && std::find(g_roots.begin(), g_roots.end(), g_userroot) == g_roots.end())
        g_roots.push_back(g_userroot);
    // State that is already present, for instance from packages_enablestate_set, is kept and the
    // file is not read. The dictionary read here then belongs to g_enablestate.
    if (!g_enablestate) {
        char prefs[PATH_NAME_MAX] = "";
        short pid = 0;
        char leaf[PATH_NAME_MAX] = "";
        dictionary *d = nullptr;
        if (preferences_folder_hook && preferences_folder_hook(prefs, sizeof prefs, false) &&
            path_frompathname(prefs, &pid, leaf) == 0 && pid && path_exists(pid, "kivpackages.json") &&
            dictionary_read("kivpackages.json", pid, &d) == KIV_ERR_NONE)
            g_enablestate = d;
    }
    // Comes after the roots are complete, because watcher_new looks at g_roots just once to fill
    // its slots.
    if (!g_watcher && g_watcher_class) g_watcher = object_new(S("nobox"), S("packagewatcher"));
}

// For a user folder that did not exist when the roots were made. It adds the root but does not
// scan, so the packages in it show up with the next packages_scan.
void packages_userroot_found() {
    if (safemode() || !g_roots_made || g_userroot) return;
    g_userroot = packages_userfolder(false);
    if (!g_userroot || std::find(g_roots.begin(), g_roots.end(), g_userroot) != g_roots.end()) return;
    g_roots.push_back(g_userroot);
    // Watched like the other roots when a watcher slot is free.
    if (auto *w = static_cast<packagewatcher *>(g_watcher)) {
        size_t i = g_roots.size() - 1;
        if (i < 3 && !w->watchers[i]) w->watchers[i] = filewatcher_new(w, g_userroot, "");
    }
}

dictionary *packages_enablestate() { return g_enablestate; }

std::vector<std::string> packages_unasked() { return {g_unasked.begin(), g_unasked.end()}; }
// With the name gone and still no enable state, package_isenabled answers 1. The next scan puts
// the name back unless a state was stored, so an answer has to be recorded there as well.
void packages_unasked_drop(const char *name) {
    if (name) g_unasked.erase(name);
}
// Only marks the name. The current table keeps the entry until the next scan, and
// packages_removed_drop lifts the mark, for example when the package is installed again.
void packages_removed_add(const char *name) {
    if (name) g_removed.insert(name);
}
void packages_removed_drop(const char *name) {
    if (name) g_removed.erase(name);
}

// The watcher objects stay in their slots, so packages_watchers_start can resume them. Changes to
// the roots made between the two calls do not go through a running watcher.
void packages_watchers_stop() {
    if (auto *w = static_cast<packagewatcher *>(g_watcher))
        for (void *f : w->watchers)
            if (f) filewatcher_stop(f);
}

void packages_watchers_start() {
    if (auto *w = static_cast<packagewatcher *>(g_watcher))
        for (void *f : w->watchers)
            if (f) filewatcher_start(f);
}

std::vector<short> packages_roots() { return g_roots; }
void *packages_watcher() { return g_watcher; }

// Takes ownership of state and frees the one held before, so a pointer obtained earlier from
// packages_enablestate is no longer valid. The table keeps its old "enable" values until the next
// scan.
void packages_enablestate_set(dictionary *state) {
    if (g_enablestate) object_free(g_enablestate);
    g_enablestate = state;
}

long package_isenabled(symbol *name) {
    // Stored state comes first and overrides g_unasked. An entry that lacks the "enable" key
    // counts as enabled.
    dictionary *e = enable_entry(name);
    // No state: enabled, unless it is a user package with native code that
    // the user has not been asked about yet.
    if (!e) return name && g_unasked.count(name->name) ? 0 : 1;
    return getlong(e, "enable", 1);
}

symbol *package_canonicalname(symbol *name) { return canonical_in(g_table, name, false); }

// Expects a folder directly inside a package: for Foo/patchers the parent Foo is the package. The
// name in its info file goes before the folder name, as in the scan, so both arrive at the same
// table key. The result is empty when the table does not know the package.
symbol *package_nameofpath(short path) {
    char leaf[PATH_NAME_MAX];
    short parent = 0;
    if (path_getname(path, leaf, &parent) != 0 || !parent) return S("");
    short grand = 0;
    char pleaf[PATH_NAME_MAX] = "";
    path_getname(parent, pleaf, &grand);
    symbol *name = S(pleaf);
    if (dictionary *info = read_info(parent)) {
        if (symbol *n = getsym(info, "name"); n && n->name[0]) name = n;
        object_free(info);
    }
    return canonical_in(g_table, name, true);
}

// Returns the name itself when the package extends nothing, or when the package it names is absent
// or not marked "extensible". Callers therefore detect an extension by comparing the result with
// what they passed in.
symbol *package_extends(symbol *name) {
    auto hit = g_extends_cache.find(name->name);
    if (hit != g_extends_cache.end() && hit->second && hit->second->name[0]) return hit->second;
    void *found = nullptr;
    if (g_table && dictionary_entryisdictionary(g_table, name) &&
        dictionary_getdictionary(g_table, name, &found) == KIV_ERR_NONE) {
        symbol *ext = getsym(static_cast<dictionary *>(found), "extends");
        void *target = nullptr;
        if (ext && ext->name[0] && dictionary_entryisdictionary(g_table, ext) &&
            dictionary_getdictionary(g_table, ext, &target) == KIV_ERR_NONE &&
            getlong(static_cast<dictionary *>(target), "extensible", 0) != 0) {
            g_extends_cache[name->name] = ext;
            return ext;
        }
    }
    return name;
}

// A package without an "os" dictionary passes. Otherwise both the minimum version and the platform
// list must be met, each only if it is given, and a refusal is posted with the package name. The
// entry is neither changed nor freed here.
bool package_checkos(symbol *name, dictionary *entry) {
    void *osv = nullptr;
    if (!entry || !dictionary_entryisdictionary(entry, S("os")) ||
        dictionary_getdictionary(entry, S("os"), &osv) != KIV_ERR_NONE || !osv)
        return true;
    // The constraints are written for "windows" (the platform this system
    // answers as); a dictionary without one is read as the constraints themselves.
    dictionary *c = static_cast<dictionary *>(osv);
    void *win = nullptr;
    if (dictionary_entryisdictionary(c, S("windows")) && dictionary_getdictionary(c, S("windows"), &win) == KIV_ERR_NONE && win)
        c = static_cast<dictionary *>(win);
    if (symbol *min = getsym(c, "min_version"); min && std::strcmp(min->name, "none") != 0) {
        // Every release name the runtime knows is met by this system; an unknown one is refused.
        static const char *const known[] = {"10", "8.1", "8", "7", "7SP1", "Vista", "VistaSP1", "VistaSP2", "XP"};
        bool ok = false;
        for (const char *k : known) ok = ok || std::strcmp(min->name, k) == 0;
        if (!ok) {
            post_warning("Could not load package '%s', OS version unsupported.", name->name);
            return false;
        }
    }
    // Once the key is present, "x64" has to be found in it, as a symbol, a string object or a
    // symbol within an atomarray. A list of "ia32" and "x64" passes, "ia32" alone is refused, and
    // so is a value that cannot be read.
    if (dictionary_hasentry(c, S("platform"))) {
        long argc = 0;
        atom *argv = nullptr;
        bool x64 = false;
        if (dictionary_getatoms(c, S("platform"), &argc, &argv) == KIV_ERR_NONE) {
            for (long i = 0; i < argc; ++i) {
                const char *text = nullptr;
                if (atom_gettype(&argv[i]) == atomtype_sym) text = atom_getsym(&argv[i])->name;
                else if (atom_gettype(&argv[i]) == atomtype_obj && object_classname(atom_getobj(&argv[i])) == S("string"))
                    text = string_getptr(static_cast<string *>(atom_getobj(&argv[i])));
                else if (atom_gettype(&argv[i]) == atomtype_obj && object_classname(atom_getobj(&argv[i])) == S("atomarray")) {
                    long n = 0;
                    atom *av = nullptr;
                    atomarray_getatoms(static_cast<atomarray *>(atom_getobj(&argv[i])), &n, &av);
                    for (long j = 0; j < n; ++j)
                        if (atom_gettype(&av[j]) == atomtype_sym && std::strcmp(atom_getsym(&av[j])->name, "x64") == 0) x64 = true;
                }
                if (text && std::strcmp(text, "x64") == 0) x64 = true;
            }
        }
        if (!x64) {
            post_warning("Could not load package '%s', %s architecture unsupported.", name->name, "64-bit");
            return false;
        }
    }
    return true;
}

// Builds a fresh table beside the current one and swaps it in when complete, then rebuilds the
// packages' part of the search path from it. Pointers into the table from packages_table do not
// survive a scan.
void packages_scan() {
    if (safemode()) return;
    packages_initroots();
    dictionary *table = dictionary_new();
    if (!table) return;
    dictionary *previous = g_table;
    for (const char *core : kCoreNames) {
        dictionary *e = dictionary_new();
        dictionary_appendstring(e, S("name"), core);
        // The core names are present even without a folder. Such an entry has no "vol", so path
        // queries skip it; a folder of that name in the first bundled root has the same domain, 1,
        // and replaces it.
        package_add(table, S(core), e, g_roots.empty() ? 0 : g_roots[0]);
    }
    std::vector<symbol *> refused;  // translation packages the platform check refused
    for (short root : g_roots) {
        void *it = path_openfolder(root);
        if (!it) continue;
        uint32_t type = 0;
        char leaf[PATH_NAME_MAX];
        while (path_foldernextfile(it, &type, leaf, 1)) {
            if (type != kTypeFolder) continue;
            short id = subfolder(root, leaf);
            if (!id) continue;
            // A package the user put in place with folders deeper than any
            // walk reaches is refused (said once a run).
            if (root == g_userroot && package_toodeep(id)) {
                // insert reports whether the name is new, so the error is posted on the first scan
                // only while the package is skipped on each one.
                if (g_toodeep.insert(leaf).second)
                    error("packages: the package %s is left out: its folders lie more than %d levels deep", leaf,
                          kFolderWalkDepth + 1);
                continue;
            }
            symbol *name = S(leaf);
            dictionary *info = read_info(id);
            // The name in the info file becomes the key, even if the folder is called something
            // else; a difference is only posted. Without an info file or a name in it, the folder
            // name stays.
            if (symbol *n = getsym(info, "name"); n && n->name[0]) {
                if (!equal_nocase(n->name, leaf)) {
                    cpost("packages: package name (%s) is different from folder name (%s)\n", n->name, leaf);
                    void *other = nullptr;
                    if (dictionary_entryisdictionary(table, n) && dictionary_getdictionary(table, n, &other) == KIV_ERR_NONE &&
                        getlong(static_cast<dictionary *>(other), "domain", -1) == domain_for(n, root))
                        cpost("packages: package of the same name (%s) is already installed\n", n->name);
                }
                char cut[513];
                // Limits the name to 512 bytes plus the terminator.
                std::snprintf(cut, sizeof cut, "%s", n->name);
                name = S(cut);
            }
            // Two folders that differ only in case have to meet under one key, otherwise
            // package_add would not see them as copies of the same package.
            name = canonical_in(table, name, false);
            // A translation's package of that name takes the place of this one.
            if (dictionary *translated = translation_entry(name)) {
                // The translation's clone replaces the info read from the root, so that one is
                // freed. The clone goes to package_add or is freed after a refusal; the stored
                // translation is left for the next scan.
                if (info) object_free(info);
                if (package_checkos(name, translated)) {
                    package_add(table, name, translated, root);
                } else {
                    object_free(translated);
                    refused.push_back(name);
                }
                continue;
            }
            if (!info) {
                // A folder without readable package info still counts as a package, with its name
                // as the only content.
                info = dictionary_new();
                if (!info) continue;
                dictionary_appendstring(info, S("name"), name->name);
            }
            // The location is written by the scan over whatever the info file contains, since the
            // path queries take "vol" from the entry as the package's real folder.
            dictionary_deleteentry(info, S("path"));
            dictionary_appendobject(info, S("path"), string_new(folder_name(id).c_str()));
            setlong(info, "vol", id);
            // Must precede package_add: fillentry stores package_isenabled in the entry, and that
            // answer depends on g_unasked. In the other order the package would be entered as
            // enabled.
            if (root == g_userroot && !enable_entry(name) && package_holdslibraries(id)) g_unasked.insert(name->name);
            if (package_checkos(name, info))
                package_add(table, name, info, root);
            else
                object_free(info);
        }
        path_closefolder(it);
    }
    // The translation's packages that no root holds. One refused above stays
    // out, and one of no root is refused by the same platform check.
    for (symbol *key : translation_names()) {
        if (dictionary_hasentry(table, key) || std::find(refused.begin(), refused.end(), key) != refused.end())
            continue;
        if (dictionary *translated = translation_entry(key)) {
            if (package_checkos(key, translated))
                package_add(table, key, translated, 0);
            else
                object_free(translated);
        }
    }
    // Packages removed in this run stay out, by package name (whatever their folder is called).
    for (const std::string &removed : g_removed) dictionary_deleteentry(table, S(removed.c_str()));
    // The new table has to be in place before the search path is built, because
    // packages_createsubpathlist, package_nameofpath and package_extends all read g_table.
    g_table = ordered(table);
    if (previous) object_free(previous);
    // The question about packages put in place by hand comes once the scan's
    // caller is done (an install in progress asks on its own first).
    if (!g_unasked.empty() && !g_ask_deferred) g_ask_deferred = defer_low_plain(&ask_unasked);
    // Search path: the standard subfolders of every enabled package whose
    // extended package (if any) is enabled too; "snippets" is listed, never added.
    g_extends_cache.clear();
    std::vector<const char *> names = {"snippets"};
    for (const char *n : packages_standard_subfolders()) names.push_back(n);
    pathlist_packagescan_begin();
    for (const char *sub : names) {
        if (std::strcmp(sub, "snippets") == 0) continue;
        // The flag 0 leaves out any leading folder, so the list holds package folders only.
        linklist *l = packages_createsubpathlist(sub, 0);
        if (!l) continue;
        for (long i = 0, n = linklist_getsize(l); i < n; ++i) {
            short id = short(reinterpret_cast<intptr_t>(linklist_getindex(l, i)));
            // The list already leaves out entries whose "enable" is 0. Going back from folder to
            // package is needed for the extended package, which can be disabled on its own.
            symbol *pkg = package_nameofpath(id);
            if (!pkg->name[0] || !package_isenabled(pkg)) continue;
            symbol *ext = package_extends(pkg);
            if (ext != pkg && !package_isenabled(ext)) continue;
            // What one package may add is bounded (folders and depth).
            pathlist_addpackagefolder(id, pkg->name);
        }
        object_free(l);
    }
    pathlist_packagescan_end();
    g_extends_cache.clear();
    // The packages' "support" folders are not put on the process's library
    // search path: native code loads by absolute path only.
}

void packages_scanfolder(short path) {
    // Works once: as soon as g_translations exists, even empty, further calls do nothing until
    // packages_reset. The entries reach the package table only through a packages_scan that
    // follows.
    if (g_translations || !path) return;
    g_translations = dictionary_new();
    short folder = subfolder(path, "packages");
    void *it = folder ? path_openfolder(folder) : nullptr;
    if (!it) return;
    uint32_t type = 0;
    char leaf[PATH_NAME_MAX];
    while (path_foldernextfile(it, &type, leaf, 1)) {
        if (type != kTypeFolder) continue;
        short id = subfolder(folder, leaf);
        if (!id) continue;
        dictionary *entry = nullptr;
        if (path_exists(id, "package-info.json")) {
            entry = read_info(id);
            // A file that exists but cannot be read drops the package, while a folder with no file
            // at all gets a minimal entry with its folder name.
            if (!entry) {
                error("%s: the translation's package-info.json is not well-formed, the package is left out", leaf);
                continue;
            }
        } else if ((entry = dictionary_new())) {
            dictionary_appendsym(entry, S("name"), S(leaf));
        }
        if (!entry) continue;
        dictionary_deleteentry(entry, S("path"));
        dictionary_appendsym(entry, S("path"), S(folder_name(id).c_str()));
        setlong(entry, "vol", id);
        // Entries are keyed by folder name, not by the name in the info file, and packages_scan
        // looks them up by that key.
        dictionary_deleteentry(g_translations, S(leaf));
        dictionary_appenddictionary(g_translations, S(leaf), entry);
    }
    path_closefolder(it);
}

dictionary *packages_translations() { return g_translations; }

dictionary *packages_table() { return g_table; }

// The caller frees the result. It is an empty dictionary while there is no table, and null only if
// it could not be allocated.
dictionary *packages_getversions() {
    dictionary *out = dictionary_new();
    if (!out || !g_table) return out;
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(g_table, &count, &keys) != KIV_ERR_NONE) return out;
    for (long i = 0; i < count; ++i) {
        void *v = nullptr;
        if (dictionary_getdictionary(g_table, keys[i], &v) != KIV_ERR_NONE || !v) continue;
        auto *e = static_cast<dictionary *>(v);
        symbol *version = getsym(e, "version");
        // Bundled packages without a version are left out, but a user package without one is
        // listed with an empty version.
        if (getlong(e, "t31install", 0) == 1 && getlong(e, "removable", 0) == 0 && !version) continue;
        dictionary_appendsym(out, keys[i], version ? version : S(""));
    }
    dictionary_freekeys(g_table, count, keys);
    return out;
}

// Returns copies, which remain usable when a rescan replaces the table.
std::vector<std::string> packages_names() {
    std::vector<std::string> out;
    if (!g_table) return out;
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(g_table, &count, &keys) != KIV_ERR_NONE) return out;
    for (long i = 0; i < count; ++i) out.push_back(keys[i]->name);
    dictionary_freekeys(g_table, count, keys);
    return out;
}

void packages_reset() {
    // The watcher goes first, so that no file change can start a scan while the rest of the state
    // is being cleared.
    if (g_watcher) object_free(g_watcher);
    g_watcher = nullptr;
    if (g_table) object_free(g_table);
    g_table = nullptr;
    g_roots.clear();
    g_roots_made = false;
    g_extends_cache.clear();
    g_removed.clear();
    g_toodeep.clear();
    g_unasked.clear();
    g_userroot = 0;
    if (g_translations) object_free(g_translations);
    g_translations = nullptr;
    packages_enablestate_set(nullptr);
}

}  // namespace kiv

using namespace kiv;

// Collects the folder called name from each enabled package in table order, without repeats; "."
// means the package folders themselves. In safe mode or without a name the list is empty, not
// null. The caller frees the list.
linklist *packages_createsubpathlist(const char *name, short flag) {
    linklist *l = linklist_new();
    if (!l) return nullptr;
    // The items are path ids stored as pointers, so freeing the list must not try to free them.
    linklist_flags(l, ownflag_notowned);
    if (safemode() || !name) return l;
    std::vector<short> ids;
    if (flag) {
        short lead = 0;
        // A negative flag is itself the path id to put first. A positive one asks for the folder
        // to be found: the support folder for ".", otherwise name on the system path. If that
        // fails, the list just starts with the packages.
        if (flag < 0) lead = flag;
        else if (std::strcmp(name, ".") == 0) lead = path_getsupportpath();
        else if (path_sysnameinpath(name, &lead) != 0) lead = 0;
        if (lead) ids.push_back(lead);
    }
    if (g_table) {
        long count = 0;
        symbol **keys = nullptr;
        if (dictionary_getkeys_ordered(g_table, &count, &keys) == KIV_ERR_NONE) {
            for (long i = 0; i < count; ++i) {
                void *v = nullptr;
                if (dictionary_getdictionary(g_table, keys[i], &v) != KIV_ERR_NONE || !v) continue;
                auto *e = static_cast<dictionary *>(v);
                if (!getlong(e, "enable", 1)) continue;
                short vol = short(getlong(e, "vol", 0));
                if (!vol) continue;
                short id = std::strcmp(name, ".") == 0 ? vol : subfolder(vol, name);
                if (id && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
            }
            dictionary_freekeys(g_table, count, keys);
        }
    }
    for (short id : ids) linklist_append(l, reinterpret_cast<void *>(intptr_t(id)));
    return l;
}

// Each output is handed to the caller, who frees it, or is freed here when its pointer is null.
// The suffix includes the dot. The result is 0 in each case, so an empty dictionary is the only
// sign that nothing matched.
long packages_getsubpathcontents(const char *name, const char *suffix, short flag, linklist **list, dictionary **dict) {
    linklist *folders = packages_createsubpathlist(name, flag);
    dictionary *found = dictionary_new();
    struct Item {
        std::string base;
        dictionary *record;
    };
    std::vector<Item> items;
    std::map<std::string, bool> seen;
    if (folders && found && suffix) {
        for (long i = 0, n = linklist_getsize(folders); i < n; ++i) {
            short id = short(reinterpret_cast<intptr_t>(linklist_getindex(folders, i)));
            void *it = path_openfolder(id);
            if (!it) continue;
            uint32_t type = 0;
            char leaf[PATH_NAME_MAX];
            while (path_foldernextfile(it, &type, leaf, 1)) {
                if (type == kTypeFolder) continue;
                const char *dot = std::strrchr(leaf, '.');
                // The comparison starts at the last dot and respects case: with ".json",
                // "a.b.json" matches and gets the base name "a.b", while "a.JSON" does not.
                if (!dot || std::strcmp(dot, suffix) != 0) continue;
                std::string base(leaf, size_t(dot - leaf));
                // Folders are visited in list order, so a leading folder wins over packages and an
                // earlier package over a later one.
                if (seen.count(base)) {
                    post_warning("multiple %s files named '%s', only the first one will be used", name, leaf);
                    continue;
                }
                seen[base] = true;
                dictionary *r = dictionary_new();
                if (!r) continue;
                dictionary_appendsym(r, S("filename"), S(leaf));
                dictionary_appendsym(r, S("basename"), S(base.c_str()));
                dictionary_appendlong(r, S("path"), id);
                items.push_back({base, r});
            }
            path_closefolder(it);
        }
    }
    // Only the first letter counts, ignoring case. The sort is stable, so "beta" found before
    // "Bar" stays before it.
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        int x = a.base.empty() ? 0 : std::tolower(static_cast<unsigned char>(a.base[0]));
        int y = b.base.empty() ? 0 : std::tolower(static_cast<unsigned char>(b.base[0]));
        return x < y;
    });
    for (Item &i : items) dictionary_appenddictionary(found, S(i.base.c_str()), i.record);
    if (list)
        *list = folders;
    else if (folders)
        object_free(folders);
    if (dict)
        *dict = found;
    else if (found)
        object_free(found);
    return 0;
}

// The name must match the table key exactly, as package_canonicalname returns it. The result is 0
// for an unknown package and also for a known one without a folder, such as a core name entered by
// the scan alone.
short packages_getpackagepath(const char *name) {
    if (!name || !g_table) return 0;
    symbol *key = gensym(name);
    void *v = nullptr;
    if (!dictionary_entryisdictionary(g_table, key) || dictionary_getdictionary(g_table, key, &v) != KIV_ERR_NONE)
        return 0;
    return short(getlong(static_cast<dictionary *>(v), "vol", 0));
}
