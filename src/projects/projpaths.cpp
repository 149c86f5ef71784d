// A project's search path slots (its own folder first, then the folders the
// user added) and the cache of the files in them, with the rule that decides
// which subfolders a walk of a project folder enters.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/search_internal.h"
#include "kiv/charset.h"
#include "kiv/dictionary.h"
#include "kiv/linklist.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "projects/collective.h"
#include "projects/project.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

constexpr uint32_t kFold = 0x666f6c64;  // 'fold'

// Returns a copy of the pointers, not a live view of the list, so callers can chuck slots from
// p->searchpaths while looping over the result.
std::vector<projectsearchpath *> slots(project *p) { return xpcoll_items<projectsearchpath>(p->searchpaths); }

// Frees the slot and the dictionary it may own. Callers chuck the slot from the list first, so the
// list never holds a dead pointer.
void free_slot(projectsearchpath *s) {
    if (s->source) object_free(s->source);
    sysmem_freeptr(s);
}

// Null becomes an empty string, and text that can't be normalized comes back unchanged.
std::string nfc(const char *s) {
    char *out = nullptr;
    long size = 0;
    std::string r(s ? s : "");
    if (charset_utf8_nfc(r.c_str(), long(r.size()), &out, &size) == 0 && out) {
        r = out;
        sysmem_freeptr(out);
    }
    return r;
}

bool device_in_collective(project *p) {
    return project_isdeviceproject(p) && p->devicevolume > 0 && p->devicevolume != kProjNoFolder;
}

struct slotvalues {
    symbol *name;
    long recursive, enabled, incoll;
    symbol *label;
};

void slot_fromdict(project *p, dictionary *d, slotvalues *v) {
    const char *abs = nullptr, *rel = nullptr;
    if (dictionary_hasentry(d, S("path")))
        dictionary_getstring(d, S("path"), &abs);
    else
        dictionary_getstring(d, S("bootpath"), &abs);
    dictionary_getstring(d, S("projectrelativepath"), &rel);
    std::string absname = nfc(abs).substr(0, 2047);
    std::string folder;
    if (rel && rel[0] && project_has_path(p)) {
        char leaf[PATH_NAME_MAX] = "";
        short at = 0;
        short pf = project_getprojectfolder(p);
        // A leftover leaf means the relative name did not resolve to a folder alone, so it is
        // rejected and the absolute name gets its turn.
        if (pf && path_fromrelativename(pf, rel, leaf, &at, 0) == 0 && at && path_indexlookup(at) && !leaf[0]) {
            char full[PATH_NAME_MAX];
            if (path_topathname(at, "", full) == 0) folder = full;
        }
    }
    if (folder.empty() && !absname.empty() && project_folderid(absname.c_str())) folder = absname;
    if (device_in_collective(p)) folder.clear();
    int64_t r = 0, e = 0, c = 0;
    dictionary_getlong(d, S("recursive"), &r);
    dictionary_getlong(d, S("enabled"), &e);
    dictionary_getlong(d, S("includeincollective"), &c);
    symbol *label = nullptr;
    if (dictionary_getsym(d, S("label"), &label) != 0 || !label) label = S("");
    v->name = S(folder.c_str());
    v->recursive = r != 0;
    v->enabled = e != 0;
    v->incoll = c != 0;
    v->label = label;
}

void scan(project *p, projectsearchpath *s, short path);

// Adds one folder to the cache, then calls itself for each subfolder project_scanenters allows. A
// folder that can't be added ends its branch only; its siblings are still walked.
void scan_folder(project *p, short path, bool recursive) {
    // The cache's own listing of the folder tells which subfolders to enter:
    // each folder is read once.
    std::vector<pathcache_listed> listing;
    if (pathcache_fast_addpath(p->pathcache, path, recursive ? &listing : nullptr) != 0) return;
    if (!recursive) return;
    bool stop = false;
    // The whole listing is checked before any subfolder is entered, since a stop entry may come
    // after folders it has to hold back.
    for (const pathcache_listed &e : listing) stop = stop || e.name == ".kivignore" || e.name == "node_modules";
    for (const pathcache_listed &e : listing) {
        if (!project_scanenters(e.name.c_str(), e.folder, stop)) continue;
        short sub = 0;
        if (path_getpath(path, e.name.c_str(), &sub) == 0 && sub) scan_folder(p, sub, true);
    }
}

// Walks one slot, first retrying a slot that had no folder when it was read. On success the slot
// takes the found name and path and drops its saved dictionary; on failure it keeps the
// dictionary, so the next cache build tries again.
void scan(project *p, projectsearchpath *s, short path) {
    if (!s->path && s->source) {
        slotvalues v{};
        slot_fromdict(p, s->source, &v);
        short found = 0;
        uint32_t type = 0;
        if (v.name->name[0] && project_resolveslot(v.name, &found, &type) == 0) {
            s->name = v.name;
            s->path = found;
            path = found;
            object_free(s->source);
            s->source = nullptr;
        }
    }
    // Tested after the retry, so a disabled slot still gets its folder resolved.
    if (!s->enabled || !s->path) return;
    scan_folder(p, path, s->recursive != 0);
}

}  // namespace

bool project_scanenters(const char *name, bool isfolder, bool folderhasstop) {
    if (!isfolder || folderhasstop || !name || name[0] == '.') return false;
    if (!std::strcmp(name, "CVS") || !std::strcmp(name, "_DeletedItems")) return false;
    // These two are prefix tests: "discarded-2" is refused as well as "discarded".
    if (!std::strncmp(name, "discarded", 9) || !std::strncmp(name, "duplicates", 10)) return false;
    return true;
}

// Tests the same two names as the loop in scan_folder; a change to one has to be made in both.
bool project_folderhasstop(short folder) {
    return path_exists(folder, ".kivignore") || path_exists(folder, "node_modules");
}

// Returns 0 with both outputs set, or -1 with both zeroed.
short project_resolveslot(symbol *name, short *path, uint32_t *type) {
    *path = 0;
    *type = 0;
    if (!name || !name->name[0]) return -1;
    short sub = project_folderid(name->name);
    if (!sub) return -1;
    *path = sub;
    *type = kFold;
    return 0;
}

// A folder has one slot here: adding it again moves and updates the existing slot. A name that
// doesn't resolve is accepted only with a source dictionary to retry from.
long project_addsearchpath(project *p, symbol *name, long recursive, long index, long enabled, long incoll,
                           symbol *label, dictionary *source) {
    projectsearchpath *s = nullptr;
    short path = 0;
    if (!name || !name->name[0] || name == S("<none>")) {
        name = S("<none>");
    } else {
        uint32_t type = 0;
        if (project_resolveslot(name, &path, &type) == 0 && path) {
            for (projectsearchpath *x : slots(p))
                if (x->path == path) {
                    s = x;
                    // Chucking unlinks the slot without freeing it. The index therefore counts the
                    // list without it: with A, B, C, moving A to index 1 gives B, A, C.
                    linklist_chuckobject(p->searchpaths, x);
                    break;
                }
        } else if (!source) {
            return -1;
        } else {
            path = 0;
        }
    }
    if (!s) s = static_cast<projectsearchpath *>(sysmem_newptrclear(long(sizeof(projectsearchpath))));
    if (!s) return -1;
    s->project = p;
    s->name = name;
    s->path = path;
    s->recursive = char(recursive != 0);
    s->enabled = char(enabled != 0);
    s->includeincollective = char(incoll != 0);
    s->label = label ? label : S("");
    if (s->source) object_free(s->source);
    s->source = nullptr;
    // The project's own folder ignores the caller's flags and index: it is always first,
    // recursive, enabled and left out of the collective.
    if (path && path == project_getprojectfolder(p)) {
        s->recursive = s->enabled = s->projectfolder = 1;
        s->includeincollective = 0;
        return linklist_insertindex(p->searchpaths, s, 0);
    }
    s->projectfolder = 0;
    // The slot owns this clone, which scan reads when it retries the folder.
    if (!path && source) s->source = dictionary_clone(source);
    if (index < 0) return linklist_append(p->searchpaths, s);
    return linklist_insertindex(p->searchpaths, s, index);
}

// Passes d as the source too, so an entry whose folder is absent now still gets a slot.
void project_readsearchpath(project *p, dictionary *d) {
    slotvalues v{};
    slot_fromdict(p, d, &v);
    project_addsearchpath(p, v.name, v.recursive, -1, v.enabled, v.incoll, v.label, d);
}

// Ordered keys matter because each entry is appended in turn, which keeps the saved search order.
void project_readsearchpaths(project *p, dictionary *d) {
    long n = 0;
    symbol **keys = nullptr;
    if (!d || dictionary_getkeys_ordered(d, &n, &keys) != 0) return;
    for (long i = 0; i < n; ++i) {
        void *sub = nullptr;
        if (dictionary_getdictionary(d, keys[i], &sub) == 0 && sub) project_readsearchpath(p, static_cast<dictionary *>(sub));
    }
    dictionary_freekeys(d, n, keys);
}

void project_removeprojectfolderslots(project *p) {
    auto all = slots(p);
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if ((*it)->projectfolder) {
            linklist_chuckobject(p->searchpaths, *it);
            free_slot(*it);
        }
}

void project_addprojectfolderslot(project *p) {
    if (!project_has_path(p)) return;
    short folder = project_getprojectfolder(p);
    char abs[PATH_NAME_MAX];
    if (!folder || path_topathname(folder, "", abs) != 0) return;
    // Old slots go only once the new path is known, so a failure above leaves them in place.
    project_removeprojectfolderslots(p);
    project_addsearchpath(p, S(abs), 1, -1, 1, 0, nullptr, nullptr);
}

void project_clearsearchpaths(project *p) {
    for (projectsearchpath *s : slots(p)) {
        linklist_chuckobject(p->searchpaths, s);
        free_slot(s);
    }
}

void project_freepathcache(project *p) {
    if (p->pathcache) pathcache_fast_free(p->pathcache);
    p->pathcache = nullptr;
}

void project_freesearchpaths(project *p) {
    if (!p->searchpaths) return;
    // Slots are freed one by one first, because linklist_chuck releases the list but not its
    // items.
    project_clearsearchpaths(p);
    linklist_chuck(p->searchpaths);
    p->searchpaths = nullptr;
}

void project_buildpathcache(project *p) {
    project_freepathcache(p);
    p->pathcache = pathcache_fast_new(101);
    if (!p->pathcache) return;
    bool haspath = p->name && p->name->name[0] && p->folder != 0 && p->folder != kProjNoFolder;
    short pf = haspath ? project_getprojectfolder(p) : 0;
    for (projectsearchpath *s : slots(p)) {
        if (!s->projectfolder && pf && s->path) {
            char a[PATH_NAME_MAX], b[PATH_NAME_MAX];
            if (path_topathname(pf, "", a) == 0 && path_topathname(s->path, "", b) == 0) {
                std::string as(a), bs(b);
                // The slash test keeps siblings apart: with project folder /a/proj, /a/proj/lib is
                // skipped, but /a/project2 has 'e' at index 7 and is still walked.
                if (bs.size() > as.size() && bs.compare(0, as.size(), as) == 0 && bs[as.size()] == '/') continue;
            }
        }
        // Slots without a path pass this test on purpose, so scan can retry them.
        if (s->path && pathcache_fast_haspath(p->pathcache, s->path)) continue;
        scan(p, s, s->path);
    }
}

}  // namespace kiv
