// Finding files in projects: the project of the current event context, the
// look-up of a name among a project's items and folders before (or after) the
// general search, the search of a folder tree, and names relative to a folder.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/filetypes_internal.h"
#include "files/search_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/attribute.h"
#include "kiv/eventcontext.h"
#include "kiv/filetypes.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "projects/project.h"

namespace kiv {

namespace {

// Answers two questions: which project the running event belongs to, and where a named file lies
// for that project. project_locatefile drives the second: it tries the project's items, its path
// cache and device folders, and the general search, in an order set by the caller's flags and by
// the incoming value of local, and writes the name, folder, type and origin back through its
// arguments. The static helpers each do one of those steps and report 0 or -1. The functions at
// the end walk a folder tree for a name and turn absolute names into folder-relative ones and
// back.
symbol *S(const char *s) { return gensym(s); }

constexpr uint32_t kPrjType = 0x6b50726a;  // 'kPrj'

// Compares the name's own suffix, ignoring case, with the suffixes registered for each wanted
// type. Without a type list the answer is false, so an untyped look-up is treated as having no
// known suffix.
bool ends_with_typesuffix(const char *name, const uint32_t *types, short count) {
    if (!types || count <= 0) return false;
    char suffix[FILEFORMAT_SUFFIX_MAX];
    fileformat_suffix(name, suffix);
    if (!suffix[0]) return false;
    for (short i = 0; i < count; ++i)
        for (const auto &row : fileformat_suffixesoftype(types[i]))
            if (row.suffix && strcasecmp(row.suffix->name, suffix) == 0) return true;
    return false;
}

// The suffixes of the wanted types, hidden ones excepted, without repeats.
std::vector<std::string> suffixes_of(const uint32_t *types, short count) {
    std::vector<std::string> out;
    for (short i = 0; types && i < count; ++i)
        for (const auto &row : fileformat_suffixesoftype(types[i])) {
            if (!row.suffix || (row.flags & FILEFORMAT_HELPFILE && false)) continue;
            std::string s = row.suffix->name;
            // The list is searched linearly for a repeat, which keeps the suffixes in the order of
            // the wanted types. Callers try them in that order, so an earlier type wins when
            // several files would match.
            bool seen = false;
            for (const auto &x : out) seen = seen || x == s;
            if (!seen) out.push_back(s);
        }
    return out;
}

// Gives 0 both for an item without a folder, which has no file to examine, and for a file whose
// type cannot be settled among the wanted ones. A 0 type therefore does not mean that the look-up
// failed.
uint32_t type_of(const char *name, short path, const uint32_t *types, short count) {
    uint32_t t = 0;
    if (path == kProjNoFolder) return 0;
    if (fileformat_gettype(name, path, &t, types, count, 1) != 1) return 0;
    return t;
}

// Adds bit 8 to the caller's flags and folds the search result into 0 or -1. The search works on
// the caller's name buffer, so callers that go on after a failure put the name back first.
short general_search(char *name, short *path, uint32_t *type, const uint32_t *types, short count, long flags) {
    return locatefile_search(name, path, type, types, count, flags | 8) == 0 ? 0 : -1;
}

// Looks in the project's folders for a name of a wanted type. A name that already ends in a wanted
// suffix is tried as it is, any other with each suffix of the types appended. The name buffer is
// rewritten on success and left alone on failure, and must hold PATH_NAME_MAX characters.
short locatewithsuffixes(project *p, char *name, short *path, const uint32_t *types, short count) {
    char suffix[FILEFORMAT_SUFFIX_MAX];
    fileformat_suffix(name, suffix);
    if (ends_with_typesuffix(name, types, count)) {
        // Cuts the suffix off by length: "foo.pat" has 7 characters and its suffix 4, so base is
        // "foo". The tries are then "foo.kivpat" and "foo.pat", in that order, so the .kivpat file
        // is taken when both exist.
        std::string base(name, std::strlen(name) - std::strlen(suffix));
        std::vector<std::string> tries;
        if (!strcasecmp(suffix, ".pat"))
            tries = {base + ".kivpat", base + ".pat"};
        else if (!strcasecmp(suffix, ".help"))
            tries = {base + ".kivhelp", base + ".help"};
        else
            tries = {name};
        for (const auto &t : tries)
            if (project_locateinfolders(p, t.c_str(), path, true) == 0) {
                std::snprintf(name, PATH_NAME_MAX, "%s", t.c_str());
                return 0;
            }
        // A name that came with a wanted suffix ends here, so no second suffix is ever put behind
        // the first, as in "foo.pat.kivpat".
        return -1;
    }
    for (const auto &s : suffixes_of(types, count)) {
        std::string t = std::string(name) + s;
        // A name of exactly PATH_NAME_MAX characters is skipped too, because the terminating zero
        // would no longer fit in the buffer.
        if (t.size() >= PATH_NAME_MAX) continue;
        if (project_locateinfolders(p, t.c_str(), path, true) == 0) {
            std::snprintf(name, PATH_NAME_MAX, "%s", t.c_str());
            return 0;
        }
    }
    return -1;
}

// Finds an item by name and then the folder its file is in. Once an item is found, name is
// overwritten with the item's own spelling and out is set, even if the folder is not found and -1
// comes back. With mode 1 a device project's volume may be searched as well, and the general
// search gets 8 instead of 9.
short finditemlocation(project *p, char *name, short *path, const uint32_t *types, short count, projectentry **out,
                       int mode) {
    projectentry *e = nullptr;
    // Suffixes are added only when the exact name is no item and does not already carry a wanted
    // suffix, so "foo" can find the item "foo.kivpat" while "foo.kivpat" is looked up once.
    if (project_finditem(p, name, &e) != 0 && !ends_with_typesuffix(name, types, count)) {
        for (const auto &s : suffixes_of(types, count)) {
            std::string t = std::string(name) + s;
            if (project_finditem(p, t.c_str(), &e) == 0) break;
        }
    }
    if (!e) return -1;
    *out = e;
    std::snprintf(name, PATH_NAME_MAX, "%s", e->name->name);
    // An item without a folder has no file on disk. It counts as found only while its patcher is
    // in memory, and the special folder id is passed on so that type_of gives 0 for it.
    if (e->path == kProjNoFolder) {
        if (!e->patcher) return -1;
        *path = kProjNoFolder;
        return 0;
    }
    // While an item is watched, the folder being watched is taken as its place and no search is
    // made. Code that moves the file must therefore clear the watcher and watchpath.
    if (e->watcher && e->watchpath) {
        *path = e->watchpath;
        return 0;
    }
    if (!e->local) {
        uint32_t t = 0;
        if (locatefile_search(name, path, &t, types, count, mode == 1 ? 8 : 9) == 0) return 0;
        // A global item keeps the folder it was added from: the file is
        // still found there when the general search no longer reaches it.
        if (e->path && path_exists(e->path, name)) {
            *path = e->path;
            return 0;
        }
        return -1;
    }
    // A local item without a pinned folder is looked up afresh in the project's folders. With one,
    // the pinned folder is returned without a test that the file is still in it.
    if (!e->path) return project_locateinfolders(p, name, path, mode == 1);
    *path = e->path;
    return 0;
}

// A path id lies inside another folder (or is it).
bool inside(short path, short folder) {
    if (!path || !folder) return false;
    char a[PATH_NAME_MAX], b[PATH_NAME_MAX];
    if (path_topathname(path, "", a) != 0 || path_topathname(folder, "", b) != 0) return false;
    size_t n = std::strlen(b);
    // The prefix must end at a separator or at the end of the name: "/a/proj/x" is inside
    // "/a/proj", but "/a/proj2" is not, although its first 7 characters match.
    return !std::strncmp(a, b, n) && (a[n] == 0 || a[n] == '/');
}

// Recognizes a project file by its type or by its name, and stops at the first one. The length
// test asks for more than the 8 characters of ".kivproj", so a file named just ".kivproj" does not
// count by name. A folder that cannot be opened counts as holding none.
bool holds_projectfile(short folder) {
    void *it = path_openfolder(folder);
    if (!it) return false;
    uint32_t type = 0;
    char name[PATH_NAME_MAX];
    bool found = false;
    while (!found && path_foldernextfile(it, &type, name, 1)) {
        size_t n = std::strlen(name);
        found = type == kPrjType || (n > 8 && !std::strcmp(name + n - 8, ".kivproj"));
    }
    path_closefolder(it);
    return found;
}

// Last resort of project_locatefile: a general search with flag 8 alone, made only while the
// default folder belongs to no project. It gives up when there is no default folder, when that
// folder lies in the projects folder, or when it or its parent holds a project file. Otherwise
// files of another project could be picked up. Asking for the projects folder may create it, see
// project_getdefaultpath.
short locatebesidedefault(char *name, short *path, uint32_t *type, const uint32_t *types, short count) {
    short first = path_getdefault();
    if (!first) return -1;
    short projects = project_getdefaultpath(nullptr);
    if (projects && inside(first, projects)) return -1;
    if (holds_projectfile(first)) return -1;
    char leaf[PATH_NAME_MAX];
    short parent = 0;
    if (path_getname(first, leaf, &parent) == 0 && parent && parent != first && holds_projectfile(parent)) return -1;
    return locatefile_search(name, path, type, types, count, 8) == 0 ? 0 : -1;
}

// Checks that the object is alive before its class name is read, and gives null for any class but
// "project". Callers can thus pass whatever an attribute or an obex slot held.
project *from_object(void *o) {
    if (!o || !object_is_valid(o)) return nullptr;
    if (object_classname(o) == S("project")) return static_cast<project *>(o);
    return nullptr;
}

}  // namespace

// Walks from the current event context outward and returns the first project found. A context
// whose object leads to no project does not end the walk, so a nested event can still get the
// project of an enclosing one.
project *project_fromcontext() {
    for (eventcontext *ctx = eventcontext_get(); ctx; ctx = ctx->enclosing) {
        void *o = ctx->object;
        // Only objects that are alive are read: a context may outlive its object.
        if (!o || !object_is_valid(o)) continue;
        if (project *p = from_object(o)) return p;
        symbol *cls = object_classname(o);
        // For these two classes, each in its own kind of event, the object that owns the running
        // one is used instead, so the patcher asked for below is the owner's. If there is no
        // living owner, the object itself is kept.
        if ((cls == S("time") && ctx->kind == eventkind_scheduler) ||
            (cls == S("nbl_usurp") && ctx->kind == eventkind_queue)) {
            if (zgetfn(o, S("getowner"))) {
                void *owner = object_method(o, S("getowner"));
                if (owner && object_is_valid(owner)) o = owner;
            }
        } else if (zgetfn(o, S("class_nimbal")) && object_method(o, S("class_nimbal"))) {
            void *wrapper = nullptr;
            if (object_obex_lookup(o, S("kivwrapper"), &wrapper) == 0 && wrapper && object_is_valid(wrapper))
                o = wrapper;
        }
        void *top = jpatcher_get_toppatcher(o);
        if (!top || !object_is_valid(top)) continue;
        // The top patcher may name its project through an attribute or through an obex slot. The
        // attribute goes first, and a value that is not a living project falls through to the slot
        // and then to the enclosing context.
        void *proj = object_attr_getobj(top, S("project"));
        if (project *p = from_object(proj)) return p;
        void *ext = nullptr;
        if (object_obex_lookup(top, S("project"), &ext) == 0)
            if (project *p = from_object(ext)) return p;
    }
    return nullptr;
}

// Asks the project's path cache alone and never touches path on disk itself. Files added since the
// last project_buildpathcache are not known here, which is why code that copies or moves files
// rebuilds the cache.
short project_locateincache(project *p, const char *name, short *path) {
    *path = 0;
    if (!p->pathcache) return -1;
    char buf[PATH_NAME_MAX];
    std::snprintf(buf, sizeof buf, "%s", name);
    uint32_t t = 0;
    return pathcache_fast_lookup(p->pathcache, buf, path, &t, nullptr, 0) == 0 ? 0 : -1;
}

// Searches the places that belong to the project, in fixed order: the device volume, the path
// cache, then the folder in the device patcher's "vol" attribute. The volume is asked only when
// collective is true and the project is a device project. On failure path is 0.
short project_locateinfolders(project *p, const char *name, short *path, bool collective) {
    *path = 0;
    bool device = project_isdeviceproject(p);
    if (collective && device && p->devicevolume > 0 && p->devicevolume != kProjNoFolder) {
        path_iteminfo info{};
        if (path_extendedfileinfo(name, p->devicevolume, &info, nullptr, 0, 0) == 0) {
            *path = p->devicevolume;
            return 0;
        }
    }
    if (project_locateincache(p, name, path) == 0) return 0;
    if (device && p->devicepatcher) {
        int64_t vol = object_attr_getlong(p->devicepatcher, S("vol"));
        if (vol) {
            char buf[PATH_NAME_MAX];
            std::snprintf(buf, sizeof buf, "%s", name);
            short at = 0;
            if (path_resolveitem(buf, short(vol), &at, 0) == 0) {
                *path = at;
                return 0;
            }
        }
    }
    *path = 0;
    return -1;
}

// Name, path, type and local are both input and output. On entry local is a wish: null means no
// preference, 0 asks for the general search first, and another value skips an item whose own flag
// differs. On success it tells whether the file came from the project (nonzero) or from the
// general search (0). On failure name is put back as it was given. Path and type may be null.
short project_locatefile(project *p, char *name, short *path, uint32_t *type, const uint32_t *types, short count,
                         long *local, long flags) {
    if (!p || !name || !name[0]) return -1;
    short dummypath = 0;
    uint32_t dummytype = 0;
    if (!path) path = &dummypath;
    if (!type) type = &dummytype;
    // The searches write into name, so the given text is kept here for restore, which runs before
    // each later step that needs it and before the failing returns.
    const std::string asgiven(name);
    char folder[PATH_NAME_MAX], leaf[PATH_NAME_MAX];
    folder[0] = leaf[0] = 0;
    path_splitnames(name, folder, leaf);
    // "sub/foo.kivpat" is qualified. The general search first gets the whole name, and if that
    // fails the remaining steps use just "foo.kivpat", since items and the cache are looked up by
    // leaf name.
    bool qualified = folder[0] && leaf[0];
    // Must be worked out here: local is overwritten further down, and the choice of whether to
    // repeat the general search depends on its incoming value.
    bool globalfirst = local && *local == 0;
    auto restore = [&] { std::snprintf(name, PATH_NAME_MAX, "%s", asgiven.c_str()); };
    if (globalfirst || qualified) {
        if (general_search(name, path, type, types, count, flags) == 0) {
            if (local) *local = 0;
            return 0;
        }
        restore();
        if (qualified) std::snprintf(name, PATH_NAME_MAX, "%s", leaf);
    }
    auto found_here = [&](short at, long l) {
        *path = at;
        *type = type_of(name, at, types, count);
        if (local) *local = l;
        return short(0);
    };
    // With bit 1 set the order is item, path cache, general search and the search beside the
    // default folder. The item's local flag is reported but not compared with the caller's wish,
    // and suffixes are tried for items but not for the cache.
    if (flags & 1) {
        projectentry *e = nullptr;
        short at = 0;
        if (finditemlocation(p, name, &at, types, count, &e, 0) == 0) return found_here(at, e->local);
        if (project_locateincache(p, name, &at) == 0) return found_here(at, 1);
        if (general_search(name, path, type, types, count, flags) == 0) {
            if (local) *local = 0;
            return 0;
        }
        // Only a negative folder id is accepted here. Positive ids stand for files inside an open
        // collective, as project_additem also assumes.
        if (locatebesidedefault(name, &at, type, types, count) == 0 && at < 0) {
            *path = at;
            if (local) *local = 1;
            return 0;
        }
        restore();
        return -1;
    }
    projectentry *e = nullptr;
    short at = 0;
    // The item look-up runs on a copy because finditemlocation rewrites the name even when it then
    // fails, or when the item is passed over for its local flag. The steps below need the name
    // unchanged.
    char itemname[PATH_NAME_MAX];
    std::snprintf(itemname, sizeof itemname, "%s", name);
    if (finditemlocation(p, itemname, &at, types, count, &e, 1) == 0 && e && (!local || e->local == *local)) {
        std::snprintf(name, PATH_NAME_MAX, "%s", itemname);
        return found_here(at, e->local);
    }
    char trial[PATH_NAME_MAX];
    std::snprintf(trial, sizeof trial, "%s", name);
    short r = (!types || count <= 0) ? project_locateinfolders(p, trial, &at, true)
                                      : locatewithsuffixes(p, trial, &at, types, count);
    if (r == 0) {
        std::snprintf(name, PATH_NAME_MAX, "%s", trial);
        return found_here(at, 1);
    }
    if (local) *local = 0;
    // If the general search already ran first by request, it is not repeated. A qualified name
    // that failed in full does get a second search here, now with its leaf alone. Afterwards the
    // leaf is put back, as the search may have changed the buffer.
    if (!globalfirst) {
        if (general_search(name, path, type, types, count, flags) == 0) return 0;
        if (qualified) std::snprintf(name, PATH_NAME_MAX, "%s", leaf);
    }
    if (locatebesidedefault(name, path, type, types, count) == 0) {
        if (local) *local = 1;
        return 0;
    }
    restore();
    return -1;
}

// Depth-first search for a name: the folder itself, then each subfolder in listing order, ending
// at the first hit. Failure returns -1 (0xffff as a short). Path is then set only if folder was 0,
// so callers must go by the return value.
short project_findfileinfolder(const char *name, short folder, short *path) {
    if (!folder) {
        *path = short(0xffff);
        return short(0xffff);
    }
    char buf[PATH_NAME_MAX];
    std::snprintf(buf, sizeof buf, "%s", name);
    short at = 0;
    if (path_resolveitem(buf, folder, &at, 0) == 0) {
        *path = at;
        return 0;
    }
    // Whether the folder holds a stop entry is found once and handed to project_scanenters for
    // each entry, which decides whether a subfolder is entered.
    bool stop = project_folderhasstop(folder);
    void *it = path_openfolder(folder);
    if (!it) return short(0xffff);
    // The subfolder names are gathered and the listing closed before the recursion starts, so a
    // deep tree does not keep one open listing per level.
    std::vector<std::string> subs;
    uint32_t type = 0;
    char entry[PATH_NAME_MAX];
    while (path_foldernextfile(it, &type, entry, 1))
        if (project_scanenters(entry, type == 0x666f6c64, stop)) subs.emplace_back(entry);
    path_closefolder(it);
    for (const auto &s : subs) {
        short sub = 0;
        if (path_getpath(folder, s.c_str(), &sub) == 0 && sub && project_findfileinfolder(name, sub, path) == 0)
            return 0;
    }
    return short(0xffff);
}

// Builds the name that leads from the folder path to name. Both are first brought to the same
// form, since the comparison is made character by character. It can return -1 with out filled in:
// with different volumes out holds the name as given.
short path_torelativename(short path, const char *name, char *out) {
    out[0] = 0;
    char a[PATH_NAME_MAX], b[PATH_NAME_MAX], folder[PATH_NAME_MAX];
    if (path_topathname(path, "", folder) != 0) return -1;
    if (path_nameconform(folder, a, 3, 1) != 0 || path_nameconform(name, b, 3, 1) != 0) return -1;
    if (!a[0] || !b[0]) return -1;
    std::string A(a), B(b);
    // When the two are not both rooted at "/", everything up to and including the first slash must
    // agree. "C:/a" and "D:/b" do not, and no relative name can join them.
    if (A[0] != '/' || B[0] != '/') {
        size_t sa = A.find('/'), sb = B.find('/');
        if (sa == std::string::npos || sb == std::string::npos || A.compare(0, sa + 1, B, 0, sb + 1) != 0) {
            std::snprintf(out, PATH_NAME_MAX, "%s", name);
            return -1;
        }
    }
    auto isdir = [](const std::string &s) {
        std::error_code ec;
        return std::filesystem::is_directory(std::filesystem::path(s), ec);
    };
    // Folders get a closing slash so that whole parts are compared. Names that are not existing
    // folders get none, so their last part is treated as a file name.
    if (A.back() != '/' && isdir(A)) A += '/';
    if (B.back() != '/' && isdir(B)) B += '/';
    // common is the position just after the last slash both names share. For "/a/b/" and
    // "/a/c/f.txt" the loop stops at 3 with common 3. The rest "b/" holds one slash, which gives
    // one "../", and the result is "../c/f.txt".
    size_t common = 0, i = 0;
    while (i < A.size() && i < B.size() && A[i] == B[i]) {
        if (A[i] == '/') common = i + 1;
        ++i;
    }
    std::string r;
    // The folder is a full prefix of the name, so nothing has to be climbed: from "/a/b/" the file
    // "/a/b/x.txt" becomes "./x.txt", and the folder itself becomes ".".
    if (i == A.size() && common == A.size()) {
        r = (B.size() == A.size()) ? "." : "./" + B.substr(common);
    } else {
        std::string restA = A.substr(common);
        long ups = 0;
        for (char c : restA) ups += c == '/';
        if (ups == 0) r = "./";
        for (long k = 0; k < ups; ++k) r += "../";
        r += B.substr(common);
    }
    if (r.size() > 1 && r.back() == '/') r.pop_back();
    std::snprintf(out, PATH_NAME_MAX, "%s", r.c_str());
    return 0;
}

// Resolves a relative name against the folder path. If it names a folder, out is that folder and
// leaf stays empty; if it names a file, out is the folder holding it and leaf its name. On failure
// out is 0xffff. With create set, missing folders below the starting point are made.
short path_fromrelativename(short path, const char *name, char *leaf, short *out, long create) {
    *out = short(0xffff);
    if (leaf) leaf[0] = 0;
    if (!name || !name[0]) return short(0xffff);
    char sep = 0;
    // Finds which separator the name uses, by its first one. A colon met before it must be
    // followed directly by a slash or backslash, otherwise the name is refused.
    for (const char *c = name; *c && !sep; ++c) {
        if (*c == '/' || *c == '\\') sep = *c;
        else if (*c == ':') {
            if (c[1] == '/' || c[1] == '\\') sep = c[1];
            else return short(0xffff);
        }
    }
    char base[PATH_NAME_MAX];
    if (path_topathname(path, "", base) != 0) return short(0xffff);
    std::string folder(base);
    // Takes one part off the folder and stops at the root: "/a/b" becomes "/a", "/a" becomes "/",
    // and "/" stays.
    auto up = [&] {
        size_t s = folder.rfind('/');
        if (s != std::string::npos && s > 0) folder.resize(s);
        else if (s == 0) folder = "/";
    };
    std::string rest(name);
    if (rest == "..") {
        up();
        rest.clear();
    } else if (rest == ".") {
        rest.clear();
    } else if (sep) {
        // One leading "./" is dropped, then each leading "../" climbs a level. From "/a/b/c" the
        // name "../../x" leaves the folder "/a" and the rest "x".
        std::string dot = std::string(".") + sep, dotdot = std::string("..") + sep;
        if (rest.compare(0, 2, dot) == 0) rest.erase(0, 2);
        while (rest.compare(0, 3, dotdot) == 0) {
            up();
            rest.erase(0, 3);
        }
        if (sep == '\\')
            for (char &c : rest)
                if (c == '\\') c = '/';
    }
    // The rest names something below the folder reached: no part of it may
    // climb out again or be absolute.
    if (!rest.empty() && rest[0] == '/') return short(0xffff);
    for (size_t pos = 0; pos <= rest.size();) {
        size_t next = rest.find('/', pos);
        std::string part = rest.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        // Whole parts are compared, so "a/../b" is refused while a file called "..a" is allowed.
        // Climbing is possible only at the front, where it was handled above.
        if (part == "..") return short(0xffff);
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string joined = rest.empty() ? folder : (folder == "/" ? "/" : folder + "/") + rest;
    // Tries the joined name as a folder first, then as an existing file in its parent folder. It
    // is a lambda because it runs again after the folders have been made.
    auto attempt = [&]() -> bool {
        if (short id = project_folderid(joined.c_str())) {
            *out = id;
            return true;
        }
        size_t slash = joined.rfind('/');
        if (slash == std::string::npos) return false;
        std::string parent = slash == 0 ? "/" : joined.substr(0, slash);
        short at = project_folderid(parent.c_str());
        std::string lf = joined.substr(slash + 1);
        if (!at || lf.empty() || !path_exists(at, lf.c_str())) return false;
        if (leaf) std::snprintf(leaf, PATH_NAME_MAX, "%s", lf.c_str());
        *out = at;
        return true;
    };
    if (attempt()) return 0;
    // An empty rest names the folder reached by climbing, which is never created. Otherwise each
    // part of the rest, the last included, becomes a folder if it is missing: "x/y" makes x and
    // then y inside it. Empty parts from doubled slashes are passed over.
    if (!create || rest.empty()) return short(0xffff);
    short at = project_folderid(folder.c_str());
    if (!at) return short(0xffff);
    for (size_t pos = 0; pos <= rest.size();) {
        size_t next = rest.find('/', pos);
        std::string part = rest.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        short sub = 0;
        if (!part.empty() && path_getpath(at, part.c_str(), &sub) != 0 && path_createfolder(at, part.c_str(), &sub) != 0)
            return short(0xffff);
        if (!part.empty()) at = sub;
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return attempt() ? 0 : short(0xffff);
}

// A leading dot is enough, so ".hidden" counts as relative as well as "../x". Empty names, names
// starting with a separator and names containing ":/" or ":\" do not.
bool path_isrelativename(const char *name) {
    if (!name) return false;
    if (name[0] == '.') return true;
    if (!name[0] || name[0] == '/' || name[0] == '\\') return false;
    return !std::strstr(name, ":/") && !std::strstr(name, ":\\");
}

}  // namespace kiv
