// The folder lists (the search path, the default path list, the lists named
// for start-up and help files, the standalone fallback list), the recursive
// walk that fills them, their refresh after a change on disk, and the general
// search for a file by name over collectives, the default path and the search
// path's file cache.
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/filetypes_internal.h"
#include "files/path_internal.h"
#include "files/search_internal.h"
#include "files/remotepathsync.h"
#include "data/attrargs.h"
#include "kernel/attribute.h"
#include "kernel/services.h"
#include "kiv/eventcontext.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "os/fs.h"

namespace kiv {
namespace {

pathlist_entry *g_search = nullptr;
pathlist_entry *g_default = nullptr;
pathlist_entry *g_startup = nullptr;
pathlist_entry *g_help = nullptr;
pathlist_entry *g_fallback = nullptr;

// Subfolder names not entered while the resources part of the search path is built.
std::set<std::string> *g_skip = nullptr;

bool g_collective_only = false;
bool g_slowsearch = false;


// What one package may put on the search path, and the part of the path table
// its folders never take: the user's own folders, entered later in the run
// (a document opened, a folder added), always find a slot.
struct PackageBounds {
    std::string package;
    long folders = 0;         // folders of the package entered so far
    bool too_deep = false;    // a folder deeper than the bound was left out
    bool too_many = false;    // the folder bound was reached
    bool table_full = false;  // the reserved part of the path table was reached
};

// The package roots on the search path (a package's standard subfolder) and
// the package each belongs to, so that a refresh after a change on disk keeps
// to the same bounds.
std::map<short, std::string> g_package_roots;

// Says once per walk which bound left folders of a package out.
void say_bounds(const PackageBounds &b) {
    if (b.too_deep)
        error("package %s: folders more than %d levels deep are not on the search path", b.package.c_str(),
              kPackageFolderDepthMax);
    if (b.too_many)
        error("package %s: it holds more than %ld folders; only the first %ld are on the search path",
              b.package.c_str(), kPackageFoldersMax, kPackageFoldersMax);
    if (b.table_full)
        error("package %s: the folder table is nearly full; its further folders are not on the search path",
              b.package.c_str());
}

bool is_sep(char c) { return c == '/' || c == ':' || c == '\\'; }

bool skipped_folder(const char *leaf) { return leaf[0] == '.' || !std::strcmp(leaf, "node_modules"); }

pathlist_entry *make_entry(short path, short root, short parent, short recursive) {
    return new pathlist_entry{path, root, 0, nullptr, parent, recursive};
}

pathlist_entry *find_entry(pathlist_entry *list, short path) {
    for (pathlist_entry *e = list; e; e = e->next)
        if (e->path == path) return e;
    return nullptr;
}

void drop_from_cache(pathlist_entry **list, short path) {
    if (list == &g_search) pathcache_fast_removepath(pathcache_searchpath(), path);
}

// Unlinks and frees every entry the test picks.
template <class Test>
void unlink_if(pathlist_entry **list, Test test) {
    pathlist_entry **link = list;
    while (*link) {
        pathlist_entry *e = *link;
        if (test(e)) {
            *link = e->next;
            drop_from_cache(list, e->path);
            delete e;
        } else {
            link = &e->next;
        }
    }
}

// Walks the subfolders of folder (at depth: the level of folder below the
// walk's start; its children lie one deeper), handing each to fn, which
// answers whether its own subfolders are walked. A package's walk (bounds
// given) stops at the package's depth and folder bounds, and before the path
// table's reserve, before a folder takes a slot.
void walk(short folder, pathlist_walkfn fn, pathlist_entry **list, short root, int depth,
          PackageBounds *bounds = nullptr) {
    if (depth >= kFolderWalkDepth) return;
    path_folderiter *it = path_folderiter_open(folder);
    if (!it) return;
    std::vector<std::string> subs;
    path_fileref ref;
    while (path_folderiter_next(&ref, it)) {
        if (!(ref.flags & PATH_FILEREF_FOLDER) || path_fileref_isbundle(&ref)) continue;
        const char *slash = std::strrchr(ref.name, '/');
        const char *leaf = slash ? slash + 1 : ref.name;
        if (skipped_folder(leaf)) continue;
        if (g_skip && g_skip->count(leaf)) continue;
        subs.push_back(leaf);
    }
    path_closefolder(it);
    if (bounds && !subs.empty() && depth >= kPackageFolderDepthMax) {
        bounds->too_deep = true;
        return;
    }
    for (const std::string &leaf : subs) {
        if (bounds) {
            if (bounds->folders >= kPackageFoldersMax) {
                bounds->too_many = true;
                return;
            }
            if (path_table_free_slots(*path_table_global()) <= kPathTableReserve) {
                bounds->table_full = true;
                return;
            }
        }
        short sub = 0;
        if (path_getpath(folder, leaf.c_str(), &sub) != 0 || !sub) continue;
        if (bounds) ++bounds->folders;
        if (fn(list, sub, root, folder)) walk(sub, fn, list, root, depth + 1, bounds);
    }
}

// How many levels below its root a listed folder lies (0 for the root).
int depth_below_root(pathlist_entry *list, pathlist_entry *e) {
    int depth = 0;
    for (int guard = 0; e && e->path != e->root && e->parent && guard <= kFolderWalkDepth; ++guard) {
        e = find_entry(list, e->parent);
        ++depth;
    }
    return depth;
}

// The refresh's walking callback: new subfolders are appended, listed ones unmarked.
long refresh_subfolder(pathlist_entry **list, short sub, short root, short parent) {
    if (pathlist_entry *e = find_entry(*list, sub))
        e->mark = 0;
    else
        pathlist_add(list, make_entry(sub, root, parent, 1));
    return 1;
}

void mark_descendants(short id) {
    for (pathlist_entry *e = g_search; e; e = e->next)
        if (e->parent == id && !e->mark) {
            e->mark = 1;
            mark_descendants(e->path);
        }
}

bool exists_in(short folder, const char *name, uint32_t *type) {
    path_iteminfo info{};
    if (folder > 0) {
        if (services().collectives.xpcoll_locate(name, folder, nullptr, 0, &info) != 0) return false;
    } else if (path_extendedfileinfo(name, folder, &info, nullptr, 0, 0) != 0) {
        return false;
    }
    if (type) *type = info.type;
    return true;
}

bool wanted(uint32_t type, const uint32_t *types, short count) {
    if (count <= 0 || !types) return true;
    for (short i = 0; i < count; ++i)
        if (types[i] == type) return true;
    return false;
}

// The default list's search: 0 and the first folder holding the item with a wanted type.
short search_default(char *name, short *path, uint32_t *type, const uint32_t *types, short count) {
    for (pathlist_entry *e = g_default; e; e = e->next) {
        path_iteminfo info{};
        if (path_extendedfileinfo(name, e->path, &info, types, count, 1) != 0) continue;
        if (count > 0 && !wanted(info.type, types, count)) continue;
        if (path) *path = e->path;
        if (type) *type = info.type;
        return 0;
    }
    if (count > 0 && pathlist_trysuffixes(g_default, name, path, type, types, count) == 0) return 0;
    return -1;
}

// The suffix trials: unless name already carries a suffix of the wanted
// types, name plus each suffix of those types (help-file suffixes aside) goes
// to found(candidate), which may rewrite the candidate it is given. 0 with
// name rewritten to the candidate as soon as found answers true, else 1.
template <class Found>
short try_type_suffixes(char *name, const uint32_t *types, short count, Found found) {
    char suffix[FILEFORMAT_SUFFIX_MAX];
    fileformat_typesuffix(name, suffix, types, count);
    if (suffix[0]) return 1;
    for (short i = 0; i < count; ++i)
        for (const fileformat_suffixrow &row : fileformat_suffixesoftype(types[i])) {
            if (row.flags & FILEFORMAT_HELPFILE) continue;
            std::string candidate = std::string(name) + row.suffix->name;
            if (candidate.size() >= PATH_NAME_MAX) continue;
            char buf[PATH_NAME_MAX];
            path_copy(buf, candidate.c_str(), sizeof buf);
            if (found(buf)) {
                path_copy(name, buf, PATH_NAME_MAX);
                return 0;
            }
        }
    return 1;
}

// The suffix trials among the open collectives: 0 with the name rewritten.
short trysuffixes_collectives(char *name, short *path, uint32_t *type, const uint32_t *types, short count,
                              char *preferdisk) {
    return try_type_suffixes(name, types, count, [&](char *candidate) {
        return services().collectives.xpcoll_locatefile(candidate, 0, path, type, types, count, preferdisk) == 0;
    });
}

// The first top-level patcher of the current thread's event contexts, or null.
void *context_toppatcher() {
    for (eventcontext *c = eventcontext_get(); c; c = c->enclosing) {
        void *o = c->object;
        if (!o || object_isnogood(o)) continue;
        if (object_classname(o) != gensym("jpatcher")) {
            void *p = nullptr;
            if (object_obex_lookup(o, gensym("#P"), &p) != KIV_ERR_NONE || !p) continue;
            o = p;
        }
        if (void *top = services().patcher.jpatcher_get_toppatcher(o)) return top;
    }
    return nullptr;
}

}  // namespace

pathlist_entry **pathlist_search() { return &g_search; }
pathlist_entry **pathlist_default() { return &g_default; }
pathlist_entry **pathlist_startup() { return &g_startup; }
pathlist_entry **pathlist_help() { return &g_help; }
pathlist_entry **pathlist_fallback() { return &g_fallback; }

void locatefile_set_collectiveonly(bool on) { g_collective_only = on; }
void locatefile_set_slowsearch(bool on) { g_slowsearch = on; }
bool locatefile_collectiveonly() { return g_collective_only; }

bool pathlist_add(pathlist_entry **list, pathlist_entry *entry, pathlist_entry **existing) {
    if (!list || !entry) {
        delete entry;
        return false;
    }
    pathlist_entry **link = list;
    for (; *link; link = &(*link)->next)
        if ((*link)->path == entry->path) {
            if (existing) *existing = *link;
            delete entry;
            return false;
        }
    if (list == &g_search) {
        if (pathcache_fast *cache = pathcache_searchpath()) pathcache_fast_addpath(cache, entry->path);
    }
    entry->next = nullptr;
    *link = entry;
    // A class defaults file that was missing may now be found.
    if (list == &g_search) attr_defaults_searchpath_changed();
    // A new root of the search path is announced to the peer that mirrors it.
    if (list == &g_search && entry->path == entry->root && entry->parent == 0)
        remotepathsync_added(entry->path, entry->recursive);
    return true;
}

void pathlist_walksubfolders(short folder, pathlist_walkfn fn, pathlist_entry **list, short root) {
    walk(folder, fn, list, root, 0);
}

long pathlist_addsubfolder(pathlist_entry **list, short sub, short root, short parent) {
    return pathlist_add(list, make_entry(sub, root, parent, 1)) ? 1 : 0;
}

namespace {
// The bounds of each package during one scan of the packages.
std::map<std::string, PackageBounds> *g_scan = nullptr;
}  // namespace

void pathlist_packagescan_begin() {
    delete g_scan;
    g_scan = new std::map<std::string, PackageBounds>;
}

void pathlist_packagescan_end() {
    if (!g_scan) return;
    for (const auto &[name, bounds] : *g_scan) say_bounds(bounds);
    delete g_scan;
    g_scan = nullptr;
}

long pathlist_addpackagefolder(short folder, const char *package) {
    if (!folder) return 0;
    std::string name = package ? package : "";
    PackageBounds once;
    PackageBounds &bounds = g_scan ? (*g_scan)[name] : once;
    bounds.package = name;
    if (bounds.too_many) return 0;
    if (path_table_free_slots(*path_table_global()) <= kPathTableReserve) {
        bounds.table_full = true;
        if (!g_scan) say_bounds(bounds);
        return 0;
    }
    g_package_roots[folder] = name;
    long before = bounds.folders;
    long added = pathlist_add(&g_search, make_entry(folder, folder, 0, 1)) ? 1 : 0;
    walk(folder, pathlist_addsubfolder, &g_search, folder, 0, &bounds);
    if (!g_scan) say_bounds(bounds);
    return added + bounds.folders - before;
}

void pathlist_removechildren(pathlist_entry **list, short folder) {
    std::vector<short> removed;
    unlink_if(list, [&](pathlist_entry *e) {
        if (e->parent != folder) return false;
        removed.push_back(e->path);
        return true;
    });
    for (short id : removed) pathlist_removechildren(list, id);
}

void pathlist_remove(short path, bool recursive) {
    if (recursive) path_removefromlist(&g_search, path);
    unlink_if(&g_search, [&](pathlist_entry *e) { return e->path == path; });
    pathcache_fast_removepath(pathcache_searchpath(), path);
}

void pathlist_removeentry(pathlist_entry **list, short path) {
    if (list) unlink_if(list, [&](pathlist_entry *e) { return e->path == path; });
}

void pathlist_freedefault() { unlink_if(&g_default, [](pathlist_entry *) { return true; }); }

short pathlist_finditem(pathlist_entry *list, const char *name, short *path) {
    for (pathlist_entry *e = list; e; e = e->next)
        if (exists_in(e->path, name, nullptr)) {
            if (path) *path = e->path;
            return 0;
        }
    return 1;
}

short pathlist_findfile(pathlist_entry *list, const char *name, short *path, uint32_t *type, const uint32_t *types,
                        uint32_t creator, short count) {
    for (pathlist_entry *e = list; e; e = e->next) {
        path_iteminfo info{};
        if (e->path > 0) {
            if (services().collectives.xpcoll_locate(name, e->path, types, count, &info) != 0) continue;
        } else if (path_extendedfileinfo(name, e->path, &info, types, count, 1) != 0) {
            continue;
        }
        if (creator && info.creator != creator) continue;
        if (count > 0 && !wanted(info.type, types, count)) continue;
        if (path) *path = e->path;
        if (type) *type = info.type;
        return 0;
    }
    return 1;
}

short pathlist_trysuffixes(pathlist_entry *list, char *name, short *path, uint32_t *type, const uint32_t *types,
                           short count) {
    return try_type_suffixes(name, types, count, [&](const char *candidate) {
        for (pathlist_entry *e = list; e; e = e->next) {
            uint32_t t = 0;
            if (!exists_in(e->path, candidate, &t)) continue;
            if (path) *path = e->path;
            if (type) *type = t;
            return true;
        }
        return false;
    });
}

void searchpath_addresources() {
    short res = path_getsupportpath();
    if (!res) return;
    pathlist_add(&g_search, make_entry(res, res, 0, 1));
    g_skip = new std::set<std::string>{"unibrowser"};
    static const char *const names[] = {"devices",  "examples",  "extensions",   "externals",  "patchers",
                                        "help",     "interfaces", "java-classes", "jsextensions", "jsui",
                                        "media",    "misc",      "docs",         "lessons",    "clippings",
                                        "javascript", "code",    "extras",       "tours",      "object-icons"};
    for (const char *name : names) {
        short sub = 0;
        if (!path_isfolder(res, name, 1) || path_getpath(res, name, &sub) != 0 || !sub) continue;
        pathlist_add(&g_search, make_entry(sub, res, res, 1));
        pathlist_walksubfolders(sub, pathlist_addsubfolder, &g_search, res);
    }
    delete g_skip;
    g_skip = nullptr;
}

static searchpath_changehook g_changehook = nullptr;

void searchpath_setchangehook(searchpath_changehook hook) { g_changehook = hook; }

void searchpath_folderchanged(void *, short id) {
    pathcache_fast *cache = pathcache_searchpath();
    path_record r;
    os::fs_info info;
    const bool known = path_lookup_copy(id, &r);
    if (!known || os::fs_stat(r.name, &info) != 0 || !info.is_folder) {
        pathlist_removechildren(&g_search, id);
        pathlist_remove(id, true);
        if (known && g_changehook) g_changehook(r.name);
        return;
    }
    pathlist_entry *self = find_entry(g_search, id);
    if (self && self->recursive) {
        for (pathlist_entry *e = g_search; e; e = e->next) e->mark = 0;
        mark_descendants(id);
        self->mark = 1;
        auto package = g_package_roots.find(self->root);
        if (package == g_package_roots.end()) {
            pathlist_walksubfolders(id, refresh_subfolder, &g_search, self->root);
        } else {
            // The package's folders outside the part walked again count
            // against its bound as they stand.
            PackageBounds bounds;
            bounds.package = package->second;
            for (pathlist_entry *e = g_search; e; e = e->next)
                if (e->root == self->root && e->path != e->root && !e->mark) ++bounds.folders;
            walk(id, refresh_subfolder, &g_search, self->root, depth_below_root(g_search, self), &bounds);
            say_bounds(bounds);
        }
        self->mark = 0;
        unlink_if(&g_search, [](pathlist_entry *e) { return e->mark != 0; });
    }
    pathcache_fast_removepath(cache, id);
    if (cache) pathcache_fast_addpath(cache, id);
    if (g_changehook) g_changehook(r.name);
}

short locatefile_plain(const char *name, short *path) {
    if (!name || !*name) return -1;
    char buf[PATH_NAME_MAX];
    path_copy(buf, name, sizeof buf);
    bool has_folder = path_nameisrelative(buf, nullptr) != 0;
    for (const char *p = buf; *p && !has_folder; ++p) has_folder = is_sep(*p);
    if (has_folder) {
        short found = 0;
        path_iteminfo info{};
        if (path_resolvefile(buf, 0, &found) != 0 || !found || !buf[0]) return -1;
        if (path_extendedfileinfo(buf, found, &info, nullptr, 0, 0) != 0) return -1;
        if (path) *path = found;
        return 0;
    }
    short found = 0;
    if (pathlist_finditem(g_default, buf, &found) != 0 && pathlist_finditem(g_search, buf, &found) != 0) return -1;
    if (path) *path = found;
    return 0;
}

CollectiveSearchHooks &collective_search_hooks() {
    static CollectiveSearchHooks hooks{[](short, short *, char *) -> short { return -1; }, []() -> short { return 0; }};
    return hooks;
}

void path_getsearchpath_forcontext(long *count, short **paths) {
    if (count) *count = 0;
    if (paths) *paths = nullptr;
    if (!count || !paths) return;
    // The folder of the collective whose patcher is being loaded; otherwise the
    // folders of the project that governs the context.
    short folder = collective_search_hooks().contextfolder();
    if (!folder) {
        if (void *project = services().collectives.project_fromcontext())
            object_method(project, gensym("getsearchpath"), count, paths);
        return;
    }
    auto *one = static_cast<short *>(sysmem_newptr(long(sizeof(short))));
    if (!one) return;
    one[0] = folder;
    *paths = one;
    *count = 1;
}

}  // namespace kiv

using namespace kiv;

short locatefile_search(char *name, short *path, uint32_t *type, const uint32_t *types, short count, long flags) {
    if (!name || !*name) return 1;
    if (path) *path = 0;
    if (type) *type = 0;
    bool collective_only = g_collective_only || (flags & LOCATEFILE_COLLECTIVEONLY);
    char saved[PATH_NAME_MAX];
    path_copy(saved, name, sizeof saved);
    Services &sv = services();

    // An explicit name: relative, or holding a separator.
    bool has_sep = false;
    for (const char *p = name; *p && !has_sep; ++p) has_sep = is_sep(*p);
    bool relative = path_nameisrelative(name, nullptr) != 0;
    if (relative || has_sep) {
        char buf[PATH_NAME_MAX];
        path_copy(buf, name, sizeof buf);
        short found = 0;
        path_iteminfo info{};
        if (path_resolvefile(buf, 0, &found) == 0 && found && buf[0] &&
            path_extendedfileinfo(buf, found, &info, types, count, 1) == 0 && wanted(info.type, types, count)) {
            path_copy(name, buf, PATH_NAME_MAX);
            if (path) *path = found;
            if (type) *type = info.type;
            return 0;
        }
    }
    bool cut = false;
    if (has_sep && !relative) {
        char leaf[PATH_NAME_MAX];
        path_getleafname(name, leaf);
        path_copy(name, leaf, PATH_NAME_MAX);
        cut = true;
    }

    // Open collectives; a hit that prefers a file on disk is kept for later.
    bool held = false;
    short held_path = 0;
    uint32_t held_type = 0;
    char held_name[PATH_NAME_MAX] = {0};
    if (!(flags & LOCATEFILE_NOCOLLECTIVES)) {
        char preferdisk = 0;
        short p = 0;
        uint32_t t = 0;
        if (sv.collectives.xpcoll_locatefile(name, 0, &p, &t, types, count, &preferdisk) == 0) {
            if (!preferdisk) {
                if (path) *path = p;
                if (type) *type = t;
                return 0;
            }
            held = true;
            held_path = p;
            held_type = t;
            path_copy(held_name, name, sizeof held_name);
        }
    }
    if (cut) {
        path_copy(name, saved, PATH_NAME_MAX);
        return 1;
    }
    if (!(flags & LOCATEFILE_NOCOLLECTIVES) && count > 0 && !held) {
        char preferdisk = 0;
        short p = 0;
        uint32_t t = 0;
        char buf[PATH_NAME_MAX];
        path_copy(buf, name, sizeof buf);
        if (trysuffixes_collectives(buf, &p, &t, types, count, &preferdisk) == 0) {
            if (!preferdisk) {
                path_copy(name, buf, PATH_NAME_MAX);
                if (path) *path = p;
                if (type) *type = t;
                return 0;
            }
            held = true;
            held_path = p;
            held_type = t;
            path_copy(held_name, buf, sizeof held_name);
        }
    }

    if (!collective_only) {
        if (!(flags & LOCATEFILE_NODEFAULT)) {
            if (void *top = context_toppatcher()) {
                short folder = sv.patcher.jpatcher_get_path(top);
                short current = path_getdefault();
                if (folder && folder != current) {
                    path_setdefault(folder, 0);
                    short r = search_default(name, path, type, types, count);
                    path_setdefault(current, 0);
                    if (r == 0) return 0;
                }
            }
            if (search_default(name, path, type, types, count) == 0) return 0;
        }
        if (pathcache_fast *cache = pathcache_searchpath()) {
            if (pathcache_fast_lookup(cache, name, path, type, types, count) == 0) return 0;
            if (g_slowsearch) {
                if (pathlist_findfile(g_search, name, path, type, types, 0, count) == 0) return 0;
                if (count > 0 && pathlist_trysuffixes(g_search, name, path, type, types, count) == 0) return 0;
            }
        } else if (g_slowsearch) {
            if (pathlist_findfile(g_search, name, path, type, types, 0, count) == 0) return 0;
            if (count > 0 && pathlist_trysuffixes(g_search, name, path, type, types, count) == 0) return 0;
        }
    }

    if (held) {
        path_copy(name, held_name, PATH_NAME_MAX);
        if (path) *path = held_path;
        if (type) *type = held_type;
        return 0;
    }
    if (collective_only) {
        if (pathlist_findfile(g_fallback, name, path, type, types, 0, count) == 0) return 0;
        if (count > 0 && pathlist_trysuffixes(g_fallback, name, path, type, types, count) == 0) return 0;
        error("%s: no such file in collective", saved);
    }
    path_copy(name, saved, PATH_NAME_MAX);
    return 1;
}

short path_getnext(pathlist_entry *first, short *path) {
    if (!path) return -1;
    if (!first) {
        *path = -1;
        return -1;
    }
    if (*path == 0) {
        *path = first->path;
        return 0;
    }
    for (pathlist_entry *e = first; e; e = e->next)
        if (e->path == *path) {
            *path = e->next ? e->next->path : -1;
            return *path == -1 ? -1 : 0;
        }
    *path = -1;
    return -1;
}

void path_removefromlist(pathlist_entry **list, short root) {
    if (!list) return;
    if (list == &g_search)
        for (pathlist_entry *e = *list; e; e = e->next)
            if (e->root == root && e->path == root && e->parent == 0) remotepathsync_willberemoved(root);
    unlink_if(list, [&](pathlist_entry *e) { return e->root == root; });
}

void path_removepath(short path) { path_removefromlist(&g_search, path); }

void path_setpermanent(long) {}
