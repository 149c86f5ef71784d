// Project items: the six categories an item's kind sorts it into, the item
// record, and making, locating, storing, opening, removing and freeing items,
// with the links between items that use each other.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "files/filetypes_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/obex.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/filetypes.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kernel/kernel.h"
#include "kiv/class.h"
#include "patcher/loading.h"
#include "projects/project.h"

namespace kiv {

namespace {

// A null kinds matches every kind and excluded then takes kinds away, so the catch-all category
// needs no list of its own. Both sets hold interned symbols, which lets kinds be compared by
// pointer.
struct projectcategory {
    symbol *name;
    std::set<symbol *> *kinds;     // null: no kinds table
    std::set<symbol *> *excluded;  // only the catch-all category has one
};

std::vector<projectcategory *> *g_categories = nullptr;

symbol *S(const char *s) { return gensym(s); }

// Answers null for an index out of range and also before project_initcategories or after
// project_freecategories.
projectcategory *cat_at(int i) {
    if (!g_categories || i < 0 || i >= int(g_categories->size())) return nullptr;
    return (*g_categories)[size_t(i)];
}

// Each kind also goes into the last category's excluded set, so that a kind claimed by one
// category cannot match the catch-all as well.
void addkind(projectcategory *c, const char *kind) {
    if (!c->kinds) c->kinds = new std::set<symbol *>();
    c->kinds->insert(S(kind));
    projectcategory *other = cat_at(kProjCategoryCount - 1);
    if (other && other->excluded) other->excluded->insert(S(kind));
}

// Lowers only the letters A to Z and leaves all other bytes alone, so the result does not depend
// on the locale. Null gives an empty string.
std::string lower_az(const char *s) {
    std::string out(s ? s : "");
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Items of a dictionary in key order.
std::vector<std::pair<symbol *, projectentry *>> items_of(dictionary *d) {
    // The result is a snapshot, so callers may remove entries from the dictionary while they walk
    // it. An object that cannot be fetched stays in the list as null, which is why callers test
    // the second member.
    std::vector<std::pair<symbol *, projectentry *>> out;
    long n = 0;
    symbol **keys = nullptr;
    if (!d || dictionary_getkeys_ordered(d, &n, &keys) != 0) return out;
    for (long i = 0; i < n; ++i) {
        void *o = nullptr;
        dictionary_getobject(d, keys[i], &o);
        out.emplace_back(keys[i], static_cast<projectentry *>(o));
    }
    dictionary_freekeys(d, n, keys);
    return out;
}

void set_kind(projectentry *e, const char *kind) { std::snprintf(e->kind, sizeof e->kind, "%s", kind); }

// Clears watchpath together with the watcher, because project_locateitem answers from that pair
// without searching.
void free_watcher(projectentry *e) {
    if (e->watcher) object_free(e->watcher);
    e->watcher = nullptr;
    e->watchpath = 0;
}

// Takes an item out of its category dictionary (without freeing it).
void take_out(project *p, projectentry *e) {
    for (int i = 0; i < kProjCategoryCount; ++i) {
        dictionary *d = project_getcategorydict(p, cat_at(i));
        void *o = nullptr;
        // The pointer comparison matters: a different item of the same name in another category
        // must stay where it is.
        if (d && dictionary_getobject(d, e->name, &o) == 0 && o == e) {
            dictionary_chuckentry(d, e->name);
            return;
        }
    }
}

// Drops a name from every item's parents; answers the items left without
// parents that are not explicit.
std::vector<projectentry *> drop_parent(project *p, symbol *name) {
    // The orphans are only collected here. Callers take them out and free them after the walk has
    // ended, so no item is freed while the walk may still reach it.
    std::vector<projectentry *> orphans;
    for (int i = 0; i < kProjCategoryCount; ++i)
        for (auto &kv : items_of(project_getcategorydict(p, cat_at(i)))) {
            projectentry *x = kv.second;
            if (!x || !x->parents) continue;
            void *v = nullptr;
            if (hashtab_lookup(x->parents, name, &v) != 0) continue;
            hashtab_chuckkey(x->parents, name);
            long n = 0;
            symbol **k = nullptr;
            hashtab_getkeys(x->parents, &n, &k);
            if (k) sysmem_freeptr(k);
            // The empty table is dropped so that a non-null parents means at least one item still
            // uses this one. project_removeitem relies on that when it tests the pointer alone.
            if (n == 0) {
                hashtab_chuck(x->parents);
                x->parents = nullptr;
                if (!x->explicit_) orphans.push_back(x);
            }
        }
    return orphans;
}

}  // namespace

// Does nothing when the table exists already. The order of the names fixes the indexes used below
// and must agree with kProjCategoryCount, whose last index is the catch-all.
void project_initcategories() {
    if (g_categories) return;
    g_categories = new std::vector<projectcategory *>();
    static const char *const kNames[] = {"patchers", "media", "code", "data", "externals", "other"};
    for (const char *n : kNames) g_categories->push_back(new projectcategory{S(n), nullptr, nullptr});
    // Must come before the addkind calls, since addkind skips the exclusion when this set does not
    // exist yet. For example, "model" would then match both "media" and "other".
    cat_at(5)->excluded = new std::set<symbol *>();
    for (const char *k : {"patcher", "helpfile", "clipping", "snippetfile", "kivforlive"}) addkind(cat_at(0), k);
    for (const char *k : {"audiofile", "moviefile", "imagefile", "vectorimagefile", "material", "model"})
        addkind(cat_at(1), k);
    for (const char *k : {"javascript", "shader", "pass", "java", "lua", "zomnbl", "zomdsp"}) addkind(cat_at(2), k);
    for (const char *k : {"textfile", "xmlfile", "json", "kivsnapshot", "kivdatafile", "nimbaldatafile"})
        addkind(cat_at(3), k);
    addkind(cat_at(4), "object");
}

void project_freecategories() {
    if (!g_categories) return;
    for (projectcategory *c : *g_categories) {
        delete c->kinds;
        delete c->excluded;
        delete c;
    }
    delete g_categories;
    g_categories = nullptr;
}

void *project_category(int index) { return cat_at(index); }
symbol *project_categoryname(void *c) { return c ? static_cast<projectcategory *>(c)->name : nullptr; }

// A null or empty kind matches nothing, not even the catch-all. As examples, "json" is in the
// kinds of "data" and excluded from "other", while "file" is in no table and so matches only
// "other".
bool projectcategory_matches(void *category, const char *kind) {
    auto *c = static_cast<projectcategory *>(category);
    if (!c || !kind || !kind[0]) return false;
    symbol *k = S(kind);
    if (c->kinds && !c->kinds->count(k)) return false;
    if (c->excluded && c->excluded->count(k)) return false;
    return true;
}

// No kind is listed twice and the catch-all excludes the listed ones, so at most one category
// matches and the search order does not affect the answer.
void *project_categoryforkind(const char *kind) {
    for (int i = 0; i < kProjCategoryCount; ++i)
        if (projectcategory_matches(cat_at(i), kind)) return cat_at(i);
    return nullptr;
}

// Ignores the case of A to Z, so "Media" finds "media". The categories must have been set up,
// because the loop reads each one without a null test.
void *project_categorybyname(const char *name) {
    std::string l = lower_az(name);
    for (int i = 0; i < kProjCategoryCount; ++i)
        if (l == cat_at(i)->name->name) return cat_at(i);
    return nullptr;
}

// Can be called again on a project that has contents: only missing category dictionaries are
// added, and existing ones keep their items. Needs project_initcategories to have run.
void project_initcontents(project *p) {
    if (!p->contents) p->contents = dictionary_new();
    for (int i = 0; i < kProjCategoryCount; ++i)
        if (!dictionary_hasentry(p->contents, cat_at(i)->name))
            dictionary_appenddictionary(p->contents, cat_at(i)->name, dictionary_new());
}

// A null project, contents or category answers null silently; a category whose dictionary is
// absent also posts a message.
dictionary *project_getcategorydict(project *p, void *category) {
    auto *c = static_cast<projectcategory *>(category);
    if (!p || !p->contents || !c) return nullptr;
    void *d = nullptr;
    if (dictionary_getdictionary(p->contents, c->name, &d) != 0 || !d) {
        cpost("dictionary: bad catagory requested (%s)\n", c->name->name);
        return nullptr;
    }
    return static_cast<dictionary *>(d);
}

// The record is plain cleared memory, so every field not set here starts as zero or null: no
// watcher, no parents, no object, not missing. The new item belongs to the caller until
// project_storeitem succeeds.
projectentry *projectentry_new(const char *name, const char *kind, long local, long toplevel, short path) {
    auto *e = static_cast<projectentry *>(sysmem_newptrclear(long(sizeof(projectentry))));
    if (!e) return nullptr;
    e->name = S(name ? name : "");
    e->local = local;
    e->toplevel = toplevel;
    e->path = path;
    e->explicit_ = 1;
    if (kind && kind[0]) {
        set_kind(e, kind);
    } else {
        // With no kind given, the name decides, and "file" stands for a kind that could not be
        // told. project_locateitem treats "file" as no restriction on file types.
        symbol *k = nullptr;
        if (filekind_getkind(e->name->name, 0, &k) == 0 && k)
            set_kind(e, k->name);
        else
            set_kind(e, "file");
    }
    // The lowered name is kept for the case-blind fallback in project_getitem. At most 511 bytes
    // are stored.
    std::string l = lower_az(e->name->name);
    std::snprintf(e->lowername, sizeof e->lowername, "%.511s", l.c_str());
    return e;
}

// Tries the cheapest answers first: the patcher held in memory, the running watcher's folder, the
// item's own path, and only then a search. Zero means found, and any other result means not found.
// The name buffer must hold 2048 bytes. A search for a local item may also rewrite e->path, so
// this is not a pure query.
short project_locateitem(project *p, projectentry *e, char *name, short *path, long *local) {
    std::snprintf(name, 2048, "%s", e->name->name);
    *path = 0;
    // Such an item has no file on disk, so it counts as found only while it holds its patcher.
    if (e->path == kProjNoFolder) {
        if (e->patcher) {
            *path = kProjNoFolder;
            return 0;
        }
        return -1;
    }
    if (e->watcher && e->watchpath) {
        *path = e->watchpath;
        return 0;
    }
    if (e->path && path_exists(e->path, name)) {
        *path = e->path;
        return 0;
    }
    uint32_t *types = nullptr;
    long count = 0;
    char allocated = 0;
    // For kind "file" the type list stays null with a count of zero, so the lookup below is given
    // no types to narrow it.
    if (std::strcmp(e->kind, "file") != 0) filekind_getfiletypes(S(e->kind), &count, &types, &allocated);
    uint32_t type = 0;
    short r = -1;
    if (!e->local) {
        long l = 0;
        r = project_locatefile(p, name, path, &type, types, short(count), &l, 0);
        if (local) *local = l;
    } else if (project_locateinfolders(p, name, path, true) == 0) {
        // A hit in the project's own folders clears the stored path, so later calls search those
        // folders again instead of holding on to one folder.
        e->path = 0;
        if (local) *local = 1;
        r = 0;
    } else {
        // A local item not found in the project folders gets the general lookup. If that still
        // reports it as local, the folder is remembered in e->path; otherwise the path is cleared
        // and the caller learns through local that the item is not local.
        long l = 1;
        r = project_locatefile(p, name, path, &type, types, short(count), &l, 0);
        if (r == 0) {
            e->path = l ? *path : 0;
            if (local) *local = l;
        } else {
            r = 1;
        }
    }
    if (allocated && types) sysmem_freeptr(types);
    return r;
}

// An item whose file cannot be found is still returned, marked missing, so a null result means
// either no memory or a file that was found but refused. The item is not stored yet; that is left
// to project_storeitem.
projectentry *project_createitem(project *p, const char *name, const char *kind, long local, long toplevel,
                                 short path) {
    projectentry *e = projectentry_new(name, kind, local, toplevel, path);
    if (!e) return nullptr;
    char found[PATH_NAME_MAX];
    short at = 0;
    long l = e->local;
    if (project_locateitem(p, e, found, &at, &l) != 0) {
        // Undoes the guess that projectentry_new made from the name: without a kind from the
        // caller, a missing item is "file".
        set_kind(e, kind && kind[0] ? kind : "file");
        e->missing = 1;
        return e;
    }
    // Outside device projects, a file found under a positive path id is refused. The fresh record
    // owns nothing yet, so freeing its memory is enough, and project_freeitem would send a
    // "delete" notice for an item that was never added.
    if (!project_isdeviceproject(p) && at > 0 && at != kProjNoFolder) {
        sysmem_freeptr(e);
        return nullptr;
    }
    // The path is kept only when the file was found exactly there; otherwise it is cleared and
    // later lookups search.
    if (at != e->path) e->path = 0;
    if (std::strcmp(found, e->name->name) != 0) e->name = S(found);
    // The file that was found overrides the kind the caller asked for, as long as a kind can be
    // told from it.
    if (at != kProjNoFolder) {
        symbol *k = nullptr;
        filekind_getname(found, at, &k);
        if (k) set_kind(e, k->name);
    }
    // The lookup may find the file on the other side of the local setting. The item then follows
    // what was found, and localchanged records that it differs from the request.
    if (l != e->local) {
        e->localchanged = 1;
        e->local = l;
    }
    e->missing = 0;
    return e;
}

// The sign of folder chooses the way: positive is refused, zero searches through
// project_createitem, and negative requires the file to exist in that very folder. In each case
// the item's path is set from pin, not from folder.
projectentry *project_createitemfromfile(project *p, const char *name, short folder, long local, long toplevel,
                                         short pin) {
    if (folder > 0 && folder != kProjNoFolder) return nullptr;
    if (folder == 0) return project_createitem(p, name, nullptr, local, toplevel, pin);
    if (!path_exists(folder, name)) return nullptr;
    symbol *k = nullptr;
    filekind_getname(name, folder, &k);
    return projectentry_new(name, k ? k->name : "file", local, toplevel, pin);
}

projectentry *project_newpatcheritem(project *p, void *patcher) {
    projectentry *e = projectentry_new(p->name->name, "patcher", 1, 1, kProjNoFolder);
    if (!e) return nullptr;
    // An equal patcher and object mark the patcher as one that the item did not open itself.
    // project_freeitem sees this and neither detaches nor closes it.
    e->patcher = e->object = patcher;
    ++p->openitems;
    return e;
}

// Path zero means that the folder is unknown and has to be looked up. The restart calls back only
// with a non-zero path, so the two functions cannot call each other endlessly.
void project_setitemwatcher(project *p, projectentry *e, short path) {
    if (!e || p->freeing) return;
    if (path == 0) {
        project_restartitemwatcher(p, e);
        return;
    }
    // A watcher already on this folder is kept. Otherwise the old one goes before the tests below,
    // so an item that may not be watched ends up without a watcher.
    if (e->watcher && e->watchpath == path) return;
    free_watcher(e);
    // Only negative path ids are watched.
    if (e->missing || e->path == kProjNoFolder || path >= 0) return;
    e->watcher = filewatcher_new(p, path, e->name->name);
    if (!e->watcher) return;
    e->watchpath = path;
    filewatcher_start(e->watcher);
}

// The old watcher must be freed before the lookup, because project_locateitem would otherwise
// answer with its folder and a moved file would go unnoticed.
void project_restartitemwatcher(project *p, projectentry *e) {
    free_watcher(e);
    char name[PATH_NAME_MAX];
    short at = 0;
    long l = e->local;
    if (project_locateitem(p, e, name, &at, &l) == 0 && at) project_setitemwatcher(p, e, at);
}

// Copies the name and path into the notice, so that it stays usable after the item is freed. An
// item that cannot be located gives its own name and path zero.
void project_iteminfo(project *p, projectentry *e, project_itemnotice *out) {
    if (!out) return;
    out->name[0] = 0;
    out->reserved = 0;
    out->path = 0;
    if (!e) return;
    char name[PATH_NAME_MAX];
    short at = 0;
    long l = e->local;
    if (p && project_locateitem(p, e, name, &at, &l) == 0) {
        std::snprintf(out->name, sizeof out->name, "%s", name);
        out->path = at;
    } else {
        std::snprintf(out->name, sizeof out->name, "%s", e->name ? e->name->name : "");
    }
}

// Answers -1 when the kind has no category dictionary, and the item then still belongs to the
// caller. On success the project owns it, and listeners receive "add".
long project_storeitem(project *p, projectentry *e) {
    void *cat = project_categoryforkind(e->kind);
    dictionary *d = cat ? project_getcategorydict(p, cat) : nullptr;
    if (!d) return -1;
    project_itemnotice notice;
    project_iteminfo(p, e, &notice);
    void *old = nullptr;
    // A different item under the same name in this category is replaced. It leaves the dictionary
    // before it is freed so that no entry points at freed memory, and its "delete" notice goes out
    // before the "add".
    if (dictionary_getobject(d, e->name, &old) == 0 && old && old != e) {
        dictionary_chuckentry(d, e->name);
        project_freeitem(p, static_cast<projectentry *>(old));
    } else if (old == e) {
        dictionary_chuckentry(d, e->name);
    }
    dictionary_appendobject_flags(d, e->name, e, 1);
    char name[PATH_NAME_MAX];
    short at = 0;
    long l = e->local;
    if (project_locateitem(p, e, name, &at, &l) == 0) project_setitemwatcher(p, e, at);
    object_notify(p, S("add"), &notice);
    return 0;
}

// An item that is already open is just brought to the front, whatever front says, so it is never
// loaded twice.
bool project_openitem(project *p, projectentry *e, bool front) {
    if (e->object) {
        object_method(e->object, S("front"));
        return true;
    }
    char name[PATH_NAME_MAX];
    short at = 0;
    long l = e->local;
    if (project_locateitem(p, e, name, &at, &l) != 0) return false;
    // The load runs in an event context that carries the project. There is no return before the
    // matching end, and a new exit in between would leave the context open.
    eventcontext_begin(eventkind_unknown, eventvariant_none, 0, p);
    void *obj = nullptr;
    bool ok = true;
    uint32_t filetype = 0;
    if (at == kProjNoFolder) {
        obj = e->patcher;
    } else {
        uint32_t type = 0;
        path_getfiletype(name, at, &type);
        static const uint32_t kDocuments[] = {fourcc("JSON"), fourcc("kivb"), fourcc("TEXT"), fourcc("ZomX"),
                                              fourcc("kPrj"), fourcc("kZip"), fourcc("kLsn"), fourcc("kPak"),
                                              fourcc("akvd"), fourcc("kSnp")};
        bool document = false;
        for (uint32_t d : kDocuments) document = document || type == d;
        filetype = type;
        // File types in the table above go through the general loader, and all others are opened
        // as text. Only the text route can turn the result to false.
        if (document) {
            obj = fileload_internal(name, at, type, 0);
        } else {
            obj = loading_seams().jed_openfile(name, at);
            ok = obj != nullptr;
        }
    }
    eventcontext_end();
    if (obj && !object_is_valid(obj)) obj = nullptr;
    if (obj) {
        // The object learns its project only if it has such an attribute and the file is not of
        // the excepted type.
        if (filetype != fourcc("akvd") && object_attr_get(obj, S("project")))
            object_attr_setobj(obj, S("project"), p);
        if (front) object_method(obj, S("vis"));
        object_attach_byptr(p, obj);
        e->object = obj;
        // Goes up together with setting e->object; project_freeitem lowers the count when it
        // clears that field.
        ++p->openitems;
    }
    return ok;
}

// The item must already be out of its dictionary, since nothing here removes the entry. The notice
// is filled in first, while the watcher and fields can still be read, and is sent last, when the
// item is gone.
void project_freeitem(project *p, projectentry *e) {
    if (!e) return;
    project_itemnotice notice;
    project_iteminfo(p, e, &notice);
    free_watcher(e);
    if (e->parents) hashtab_chuck(e->parents);
    e->parents = nullptr;
    if (e->object) {
        if (e->object != e->patcher) {
            object_detach_byptr(p, e->object);
            object_method(e->object, S("wclose"));
        }
        e->object = nullptr;
        --p->openitems;
    }
    sysmem_freeptr(e);
    object_notify(p, S("delete"), &notice);
}

// Without force, an item that others still use stays and only loses its explicit mark. For
// example, if A uses B and B was added by hand, deleting B leaves it as a dependency, and deleting
// A later frees B once its last parent is gone.
void project_removeitem(project *p, projectentry *e, bool force) {
    bool out = force || !e->parents;
    // Taken out before drop_parent walks the dictionaries, so the item cannot turn up among the
    // orphans and be freed twice.
    if (out)
        take_out(p, e);
    else
        e->explicit_ = 0;
    for (projectentry *o : drop_parent(p, e->name)) {
        take_out(p, o);
        project_freeitem(p, o);
    }
    if (out) project_freeitem(p, e);
}

// Used when the item itself stays: even if it loses its last parent in the walk, it is skipped
// here and not freed.
void project_dropreferences(project *p, projectentry *e) {
    for (projectentry *o : drop_parent(p, e->name)) {
        if (o == e) continue;
        take_out(p, o);
        project_freeitem(p, o);
    }
}

// An exact match wins. With fallback, the first item in key order whose lowered name agrees is
// taken, so "Foo.json" can find "foo.JSON".
projectentry *project_getitem(project *p, void *category, symbol *name, bool fallback) {
    dictionary *d = project_getcategorydict(p, category);
    if (!d || !name) return nullptr;
    void *o = nullptr;
    if (dictionary_getobject(d, name, &o) == 0 && o) return static_cast<projectentry *>(o);
    if (!fallback) return nullptr;
    std::string l = lower_az(name->name);
    for (auto &kv : items_of(d))
        if (kv.second && l == kv.second->lowername) return kv.second;
    return nullptr;
}

// Each category gets both the exact and the case-blind try before the next one, so a match that
// differs in case in an earlier category beats an exact one in a later category. Answers 0 when
// found and 1 when not.
long project_finditem(project *p, const char *name, projectentry **out) {
    *out = nullptr;
    for (int i = 0; i < kProjCategoryCount; ++i)
        if (projectentry *e = project_getitem(p, cat_at(i), S(name), true)) {
            *out = e;
            return 0;
        }
    return 1;
}

// The callback's answer steers the walk: 1 removes and frees the item, 2 stops everything with -1,
// and other values go on. Each category is walked backwards over a snapshot, so the callback must
// not free items itself, or the snapshot would still point at them.
long project_foreachitem(project *p, project_itemfn fn, void *arg) {
    for (int i = 0; i < kProjCategoryCount; ++i) {
        dictionary *d = project_getcategorydict(p, cat_at(i));
        auto items = items_of(d);
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            if (!it->second) continue;
            long r = fn(p, it->second, cat_at(i), arg);
            if (r == 1) {
                dictionary_chuckentry(d, it->first);
                project_freeitem(p, it->second);
            } else if (r == 2) {
                return -1;
            }
        }
    }
    return 0;
}

void project_freeallitems(project *p) {
    if (!p->contents) return;
    project_foreachitem(p, [](project *, projectentry *, void *, void *) -> long { return 1; }, nullptr);
}

// The volume stays zero when the patcher is null or has no "vol" entry.
void project_setdevicepatcher(project *p, void *patcher) {
    p->devicepatcher = patcher;
    int64_t vol = 0;
    if (patcher) object_obex_lookuplong(patcher, S("vol"), &vol);
    p->devicevolume = patcher ? short(vol) : 0;
}

void project_embedinpatcher(project *p, void *patcher) {
    void *existing = object_attr_getobj(patcher, S("project"));
    // Only a different object that really is a project is freed; embedding the same project again
    // leaves it alone.
    if (existing && existing != p && object_classname(existing) == S("project")) {
        cpost("existing project found while embedding project in patcher. freeing, but this should be "
              "investigated.\n");
        object_free(existing);
    }
    object_method(patcher, S("embedproject"), p);
    if (projectentry *e = project_newpatcheritem(p, patcher))
        if (project_storeitem(p, e) != 0) sysmem_freeptr(e);
}

// Has the callback signature of project_foreachitem and answers zero so that every item is kept.
// The restart drops the remembered folder, which makes the lookup run afresh.
long project_updatepathids(project *p, projectentry *e, void *, void *) {
    project_restartitemwatcher(p, e);
    if (e->object && (!std::strcmp(e->kind, "patcher") || !std::strcmp(e->kind, "helpfile"))) {
        // The earlier context is kept and set again after the end, so that the caller goes on in
        // the context it had.
        eventcontext *prev = eventcontext_get();
        eventcontext_begin(eventkind_unknown, eventvariant_none, 0, p);
        object_method(e->object, S("updatepathids"));
        eventcontext_end();
        eventcontext_set(prev);
    }
    return 0;
}

void project_updateallpathids(project *p) { project_foreachitem(p, &project_updatepathids, nullptr); }

void project_freewatchers(project *p) {
    // Taken by reference so that each slot is cleared too, which makes a second call harmless.
    for (void *&w : p->folderwatchers) {
        if (w) object_free(w);
        w = nullptr;
    }
}

// With "Keep Project Folder Organized" on an organize pass runs (and restarts
// the watchers); otherwise the watchers that only serve it are not kept.
void project_updatewatchers(project *p, bool force) {
    if (!p->pathcache) return;
    if (p->autoorganize)
        project_organize(p, force);
    else
        project_freewatchers(p);
}

}  // namespace kiv

// ---- the messages through which the project window reads the tree ----

namespace kiv {

namespace {

symbol *T(const char *s) { return gensym(s); }

// Answers the names of a category's items (all, or explicit ones) as symbol atoms.
long category_items(project *p, void *category, long *count, atom **atoms, bool explicitonly) {
    if (!count || !atoms) return -1;
    dictionary *d = project_getcategorydict(p, category);
    if (!d) return -1;
    std::vector<symbol *> names;
    for (auto &kv : items_of(d))
        if (kv.second && (!explicitonly || kv.second->explicit_)) names.push_back(kv.first);
    // One atom more than needed keeps the size above zero for an empty category, so null can only
    // mean that the allocation failed.
    if (*count == 0 || !*atoms) {
        *atoms = static_cast<atom *>(sysmem_newptrclear(uint64_t(names.size() + 1) * sizeof(atom)));
        if (!*atoms) return -1;
    } else if (*count < long(names.size())) {
        return -1;
    }
    for (size_t i = 0; i < names.size(); ++i) atom_setsym(&(*atoms)[i], names[i]);
    *count = long(names.size());
    return 0;
}

long m_getnumcategories(project *) { return kProjCategoryCount; }
void *m_getcategoryreference(project *, long index) { return project_category(int(index)); }

long m_getnumitemsforcategory(project *p, void *category) {
    dictionary *d = project_getcategorydict(p, category);
    return d ? dictionary_getentrycount(d) : 0;
}

long m_getitemsforcategory(project *p, void *category, long *count, atom **atoms) {
    return category_items(p, category, count, atoms, false);
}

long m_getexplicititemsforcategory(project *p, void *category, long *count, atom **atoms) {
    return category_items(p, category, count, atoms, true);
}

// The kind buffer must be as large as the item's own kind field. The flags add up: an item from
// project_newpatcheritem is top level, explicit and local, giving 1 + 2 + 4 = 7.
long m_getitemincategory(project *p, void *category, symbol *name, symbol **outname, char *kind, long *flags) {
    projectentry *e = project_getitem(p, category, name, false);
    if (!e) return -1;
    if (outname) *outname = e->name;
    if (kind) std::snprintf(kind, sizeof e->kind, "%s", e->kind);
    if (flags)
        *flags = (e->toplevel ? 1 : 0) | (e->explicit_ ? 2 : 0) | (e->local ? 4 : 0) | (e->missing ? 8 : 0) |
                 (e->localchanged ? 16 : 0) | (e->highlight ? 32 : 0);
    return 0;
}

// Capitalises the first letter, so "media" becomes "Media". The text is interned because the local
// string ends with this function while the caller keeps the pointer. An unknown category leaves
// out untouched.
void m_getcategoryheadername(project *, void *category, const char **out) {
    symbol *n = project_categoryname(category);
    if (!n || !out) return;
    std::string h = lower_az(n->name);
    if (!h.empty() && h[0] >= 'a' && h[0] <= 'z') h[0] = char(h[0] - 'a' + 'A');
    *out = T(h.c_str())->name;
}

void m_getcategoryheadericon(project *, const char **out) {
    if (out) *out = "";
}

void m_categoryitemdoubleclicked(project *p, void *category, symbol *name) {
    if (projectentry *e = project_getitem(p, category, name, false)) project_openitem(p, e, true);
}

// One buffer shared by all projects, valid until the next call.
char g_itempath[PATH_NAME_MAX];

// Never answers null: an unknown item gives an empty string, a missing or folderless one its bare
// name, and a failed lookup a message in place of a path.
const char *m_getitempathname(project *p, void *category, symbol *name) {
    g_itempath[0] = 0;
    projectentry *e = project_getitem(p, category, name, false);
    if (!e) return g_itempath;
    if (e->missing || e->path == kProjNoFolder) {
        std::snprintf(g_itempath, sizeof g_itempath, "%s", e->name->name);
        return g_itempath;
    }
    char found[PATH_NAME_MAX];
    short at = 0;
    long l = e->local;
    if (project_locateitem(p, e, found, &at, &l) != 0 || path_topotentialname(at, found, g_itempath, 0) != 0)
        std::snprintf(g_itempath, sizeof g_itempath, "unable to locate %s", e->name->name);
    return g_itempath;
}

void m_deleteitem(project *p, void *category, symbol *name) {
    projectentry *e = project_getitem(p, category, name, false);
    if (!e) return;
    // The patcher that this project is embedded in cannot be deleted from its own project.
    if (e->patcher && object_is_valid(e->patcher) && object_attr_getobj(e->patcher, T("project")) == p) return;
    // An item that is only there because others use it is not deleted by hand; it goes when its
    // last parent does.
    if (!e->explicit_) return;
    // The item may be freed by this call, so it must not be used afterwards.
    project_removeitem(p, e, false);
    if (p->updateqelem) qelem_set(p->updateqelem);
}

long m_filewantsglobal(project *p, const char *name) {
    projectentry *e = nullptr;
    return name && project_finditem(p, name, &e) == 0 && e && !e->local ? 1 : 0;
}

// The flag is the reverse of the stored field: non-zero clears local. The change steers the next
// search in project_locateitem; nothing is searched or restarted here.
void m_setfilewantsglobal(project *p, const char *name, long flag) {
    projectentry *e = nullptr;
    if (name && project_finditem(p, name, &e) == 0 && e) e->local = flag ? 0 : 1;
}

}  // namespace

// The casts erase the handlers' signatures, so the compiler cannot catch a mismatch. Changing a
// handler's parameters means changing every sender of that message too.
void project_additemmessages(void *cls) {
    auto *c = static_cast<class_record *>(cls);
    auto add = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    add(reinterpret_cast<method>(&m_getnumcategories), "getnumcategories");
    add(reinterpret_cast<method>(&m_getcategoryreference), "getcategoryreference");
    add(reinterpret_cast<method>(&m_getnumitemsforcategory), "getnumitemsforcategory");
    add(reinterpret_cast<method>(&m_getitemsforcategory), "getitemsforcategory");
    add(reinterpret_cast<method>(&m_getexplicititemsforcategory), "getexplicititemsforcategory");
    add(reinterpret_cast<method>(&m_getitemincategory), "getitemincategory");
    add(reinterpret_cast<method>(&m_getcategoryheadername), "getcategoryheadername");
    add(reinterpret_cast<method>(&m_getcategoryheadericon), "getcategoryheadericon");
    // A single click is accepted and does nothing. The plus sign turns the lambda into a function
    // pointer, which the cast requires.
    add(reinterpret_cast<method>(+[](project *) {}), "categoryitemclicked");
    add(reinterpret_cast<method>(&m_categoryitemdoubleclicked), "categoryitemdoubleclicked");
    add(reinterpret_cast<method>(&m_getitempathname), "getitempathname");
    add(reinterpret_cast<method>(&m_deleteitem), "deleteitem");
    add(reinterpret_cast<method>(&m_filewantsglobal), "filewantsglobal");
    add(reinterpret_cast<method>(&m_setfilewantsglobal), "setfilewantsglobal");
}

}  // namespace kiv
