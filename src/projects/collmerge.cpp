// Merging a device's collective into its project: every entry is compared with
// the same-named file the search finds on disk and carries a merge action
// (none chosen, leave alone, write the collective's version, keep the disk
// version); "merge" writes the entries by their actions, keeping a backup of
// whatever it replaces; unfreezing refuses while a conflict has no action.
//
// Two files are the same when their bytes are the same: dates and sizes only
// tell that a disk file changed since the last comparison. Entries are written
// only as plain file names inside the target folder, through a temporary file
// renamed into place, and a backup never replaces an earlier backup.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

#include "files/path_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/jpatcher.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "os/os.h"
#include "patcher/loading.h"
#include "projects/collective.h"
#include "projects/project.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

constexpr uint32_t kFold = fourcc("fold"), kBundle = fourcc("iLaX"), kJSON = fourcc("JSON");
constexpr uint32_t kMainEntry = 0x10, kLowPriority = 0x20;

enum { kActionNone = 0, kActionLeave = 1, kActionCollective = 2, kActionDisk = 3 };

std::vector<xpcentry *> entries_of(xpcoll *c) { return xpcoll_items<xpcentry>(c->entries); }

bool read_entry(xpcoll *c, xpcentry *e, std::string *out) {
    sysfile *f = nullptr;
    if (xpcentry_open(c, e, &f) != 0 || !f) return false;
    sysmem_handle *h = nullptr;
    bool ok = sysfile_readtohandle(f, &h) == KIV_ERR_NONE && h;
    if (ok) out->assign(h->data ? h->data : "", size_t(h->length));
    if (h) sysmem_freehandle(h);
    sysfile_close(f);
    return ok;
}

bool read_disk(const char *name, short path, std::string *out) {
    sysmem_handle *h = nullptr;
    long size = 0;
    if (readtohandle(name, path, &h, &size) != 0 || !h) return false;
    out->assign(h->data ? h->data : "", size_t(size > 0 ? size : 0));
    sysmem_freehandle(h);
    return true;
}

bool is_conflict(const xpcentry *e) {
    if (!e->diskmoddate) return false;
    if (e->diskidentical) return false;
    return e->diskmoddate != e->moddate || (e->type != kBundle && uint64_t(uint32_t(e->disksize)) != e->size);
}

void recount(xpcoll *c) {
    uint32_t conflicts = 0, unresolved = 0;
    for (xpcentry *e : entries_of(c))
        if (is_conflict(e)) {
            ++conflicts;
            if (e->mergeaction == kActionNone) ++unresolved;
        }
    c->numconflicts = conflicts;
    c->numunresolved = unresolved;
    c->countsdirty = 0;
}

// The disk file of an entry: in the project of the context (its own folders
// first, then its look-up), or by the general search without collectives.
// Only a file on disk counts: a device project finds its files in its own
// collective first, and that copy is the entry itself, never the user's file.
bool find_on_disk(const char *name, uint32_t type, short *path) {
    char copy[PATH_NAME_MAX];
    std::snprintf(copy, sizeof copy, "%s", name);
    path_normalize_nfc(copy);
    uint32_t found = 0;
    if (project *p = project_fromcontext()) {
        if (project_locateincache(p, copy, path) == 0 && *path < 0 && !std::strcmp(copy, name)) return true;
        std::snprintf(copy, sizeof copy, "%s", name);
        path_normalize_nfc(copy);
        long local = 1;
        if (project_locatefile(p, copy, path, &found, &type, 1, &local, 0) == 0 && *path < 0 &&
            !std::strcmp(copy, name))
            return true;
        std::snprintf(copy, sizeof copy, "%s", name);
        path_normalize_nfc(copy);
    }
    return locatefile_search(copy, path, &found, &type, 1, LOCATEFILE_NOCOLLECTIVES) == 0 && *path < 0 &&
           !std::strcmp(copy, name);
}

}  // namespace

bool xpcentry_isconflict(const xpcentry *e) { return e && is_conflict(e); }

namespace {

long m_initmerge(xpcoll *c, long flags) {
    c->countsdirty = 1;
    bool low = false, lowmissing = false;
    project *proj = project_fromcontext();
    for (xpcentry *e : entries_of(c)) {
        const char *name = e->name ? e->name->name : "";
        if ((e->flags & kMainEntry) && !(flags & 1)) {
            e->mergeaction = kActionLeave;
            continue;
        }
        bool lowprio = (e->flags & kLowPriority) != 0;
        low = low || lowprio;
        if (e->type == kFold) {
            e->mergeaction = kActionCollective;
            continue;
        }
        short path = 0;
        if (!name[0] || !find_on_disk(name, e->type, &path)) {
            e->diskpath = 0;
            e->diskmoddate = 0;
            e->diskidentical = 0;
            e->mergeaction = kActionCollective;
            lowmissing = lowmissing || lowprio;
            continue;
        }
        int64_t date = 0;
        uint64_t size = 0;
        path_getmoddateandsize(name, path, &date, &size);
        long wantsglobal = proj ? long(reinterpret_cast<intptr_t>(object_method(proj, S("filewantsglobal"), name))) : 0;
        long deflt = wantsglobal ? kActionDisk : kActionCollective;
        if (uint64_t(date) != e->diskmoddate || int32_t(size) != e->disksize || e->diskpath != path) {
            e->diskmoddate = uint64_t(date);
            e->disksize = int32_t(size);
            e->diskpath = path;
            e->mergeaction = uint32_t(lowprio ? kActionLeave : deflt);
            // Same bytes on both sides: nothing to merge, whatever the dates say.
            std::string mine, theirs;
            e->diskidentical = char(e->type != kBundle && read_entry(c, e, &mine) && read_disk(name, path, &theirs) &&
                                    mine == theirs);
        }
        if (!e->diskmoddate) e->mergeaction = kActionCollective;
        if (e->diskidentical || (e->diskmoddate == e->moddate &&
                                 (e->type == kBundle || uint64_t(uint32_t(e->disksize)) == e->size)))
            e->mergeaction = kActionLeave;
    }
    return (lowmissing ? 2 : 0) + (low ? 1 : 0);
}

long m_numconflicts(xpcoll *c) {
    if (c->countsdirty) recount(c);
    return long(c->numconflicts);
}

long m_numunresolved(xpcoll *c) {
    if (c->countsdirty) recount(c);
    return long(c->numunresolved);
}

long m_nummergeaction(xpcoll *c, long action) {
    long n = 0;
    for (xpcentry *e : entries_of(c)) n += long(e->mergeaction) == action;
    return n;
}

// ---- writing ----

struct MergeContext {
    xpcoll *coll;
    void *patcher;
    long flags;
    short parent;
    std::string foldername;
    short target = 0;
    short backup = 0;
    bool backuptried = false;
};

short target_folder(MergeContext &m) {
    if (m.target) return m.target;
    short out = 0;
    if (path_getpath(m.parent, m.foldername.c_str(), &out) == 0 && out) return m.target = out;
    if (path_createfolder(m.parent, m.foldername.c_str(), &out) == 0) m.target = out;
    return m.target;
}

short backup_folder(MergeContext &m) {
    if (m.backuptried) return m.backup;
    m.backuptried = true;
    short target = target_folder(m);
    if (!target) return 0;
    short discarded = 0;
    if ((path_getpath(target, "discarded", &discarded) != 0 || !discarded) &&
        path_createfolder(target, "discarded", &discarded) != 0)
        return 0;
    std::tm t{};
    project_localnow(&t);
    char name[64];
    std::snprintf(name, sizeof name, "discarded_%.4d-%.2d-%.2d_%.2d-%.2d-%.2d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    short dated = 0;
    if ((path_getpath(discarded, name, &dated) != 0 || !dated) && path_createfolder(discarded, name, &dated) != 0)
        return 0;
    return m.backup = dated;
}

// A name in the backup folder that no earlier backup has taken: "n", then "n-2", "n-3", ...
std::string free_name(short folder, const char *name) {
    if (!path_exists(folder, name)) return name;
    std::string n(name), stem = n, ext;
    size_t dot = n.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        stem = n.substr(0, dot);
        ext = n.substr(dot);
    }
    for (int i = 2; i < 10000; ++i) {
        std::string candidate = stem + "-" + std::to_string(i) + ext;
        if (!path_exists(folder, candidate.c_str())) return candidate;
    }
    return {};
}

std::string abs_name(short folder, const char *name) {
    char buf[PATH_NAME_MAX];
    if (path_topathname(folder, name, buf) != 0) return name;
    return buf;
}

// Writes bytes as a file of a folder through a temporary file renamed into
// place; the modification time follows when given. True when written.
bool write_file(short folder, const char *name, uint32_t type, const std::string &bytes, uint64_t moddate) {
    char temp[PATH_NAME_MAX];
    std::snprintf(temp, sizeof temp, ".%s.merge-%ld", name, long(::getpid()));
    sysfile *f = nullptr;
    if (path_createsysfile(temp, folder, type, &f) != 0 || !f) return false;
    int64_t n = int64_t(bytes.size());
    bool ok = sysfile_write(f, &n, bytes.data()) == KIV_ERR_NONE && n == int64_t(bytes.size());
    sysfile_close(f);
    bool placed = ok && path_replacefile_names(folder, temp, name, type) == 0;
    // The temporary file has served either way: it never stays beside the file.
    path_deletefile(temp, folder);
    if (!placed) return false;
    if (moddate) path_setfiledates(name, folder, int64_t(moddate));
    return true;
}

// Patchers that hold a subpatcher loaded from the file reload it.
void reload_users(MergeContext &m, symbol *name) {
    fileload_pending_reset();
    if (m.patcher && object_is_valid(m.patcher)) object_method(m.patcher, S("classupdate"), name);
    class_record *wind = class_findbyname(S("nobox"), S("jwind"));
    method iterate = wind ? class_method(wind, S("iterate")) : nullptr;
    if (!iterate) return;
    struct Walk {
        symbol *name;
        void *skip;
    } w{name, m.patcher};
    auto step = [](void *owner, void *arg, void *window) -> long {
        auto *walk = static_cast<Walk *>(arg);
        void *view = window && object_is_valid(window) ? object_attr_getobj(window, S("assoc")) : nullptr;
        if (!view) view = owner;
        if (!view || !object_is_valid(view)) return 0;
        void *p = patcherview_get_patcher(view);
        if (p && object_is_valid(p) && p != walk->skip) object_method(p, S("classupdate"), walk->name);
        return 0;
    };
    using iterate_fn = long (*)(void *, long (*)(void *, void *, void *), void *);
    reinterpret_cast<iterate_fn>(iterate)(nullptr, +step, &w);
}

bool bundle_part(const char *name) {
    for (const char *part : {"/zipfile", "/plist", "/resfile", "/resource", "/executable"})
        if (std::strstr(name, part)) return true;
    return false;
}

void merge_entry(MergeContext &m, xpcentry *e) {
    xpcoll *c = m.coll;
    const char *name = e->name ? e->name->name : "";
    if ((e->flags & kMainEntry) && !(m.flags & 1)) return;
    short cached = 0;
    uint32_t ctype = 0;
    if (xpcoll_pathcachelookup(c, name, &cached, &ctype) == 0) {
        char line[PATH_NAME_MAX + 96];
        std::snprintf(line, sizeof line,
                      "xpcentry_merge: %s will be skipped, already resolved in the device's project folder\n", name);
        os::debug_write(line);
        return;
    }
    if (bundle_part(name)) return;
    bool folder = e->type == kFold;
    bool zipfolder = folder && std::strstr(name, "/zipfolder");
    // Only plain file names land in the project folder.
    if (!zipfolder && !path_is_plain_leaf(name)) {
        error("xpcentry_merge: %s is not a plain file name and is not written", name);
        return;
    }
    std::string bytes;
    if (!folder && !read_entry(c, e, &bytes)) {
        error("xpcentry_merge: can't open entry %s\n", name);
        return;
    }
    switch (e->mergeaction) {
        case kActionNone: object_bug(nullptr, "xpcentry_merge: mergeaction is unknown\n"); return;
        case kActionLeave: return;
        case kActionDisk: {
            if (e->type == kJSON && m.patcher && object_is_valid(m.patcher)) {
                uint32_t kept = c->flags;
                c->flags |= 1;
                object_method(m.patcher, S("classupdate"), e->name);
                c->flags = kept;
            }
            short backup = backup_folder(m);
            if (!backup || folder) return;
            std::string to = free_name(backup, name);
            if (to.empty()) return;
            post("backing up file: %s\n", abs_name(backup, to.c_str()).c_str());
            if (!write_file(backup, to.c_str(), e->type, bytes, e->moddate))
                error("unable to open file for writing: %s\n", abs_name(backup, to.c_str()).c_str());
            return;
        }
        case kActionCollective: {
            if (e->diskpath < 0 && !folder) {
                if (short backup = backup_folder(m)) {
                    std::string to = free_name(backup, name);
                    std::string from = abs_name(short(e->diskpath), name), dest = abs_name(backup, to.c_str());
                    if (!to.empty() && path_copyfile(short(e->diskpath), name, backup, to.c_str()) == 0)
                        post("copied original disk file from %s to %s\n", from.c_str(), dest.c_str());
                    else
                        error("error copying original disk file from %s to %s\n", from.c_str(), dest.c_str());
                }
            }
            short target = target_folder(m);
            if (!target) return;
            short dest = target;
            if ((m.flags & 2) && e->diskpath < 0 && (e->diskpath == target || path_isinside(short(e->diskpath), target)))
                dest = short(e->diskpath);
            if (folder) {
                if (zipfolder) {
                    std::string n(name);
                    std::string leaf = n.substr(0, n.find("/zipfolder"));
                    if (path_isfolder(dest, leaf.c_str(), 0))
                        post("folder written to %s\n", abs_name(dest, leaf.c_str()).c_str());
                    else
                        error("error writing folder to %s\n", abs_name(dest, leaf.c_str()).c_str());
                }
                break;
            }
            if (write_file(dest, name, e->type, bytes, e->moddate))
                post("file written to %s\n", abs_name(dest, name).c_str());
            else
                error("error writing file to %s\n", abs_name(dest, name).c_str());
            if (e->type == kJSON) reload_users(m, e->name);
            if (project *p = project_fromcontext())
                object_method(p, S("setfilewantsglobal"), const_cast<char *>(name), nullptr);
            break;
        }
        default: break;
    }
}

long m_merge(xpcoll *c, void *patcher, long parent, symbol *foldername, long flags) {
    if (!foldername || !foldername->name[0] || !path_is_plain_leaf(foldername->name)) return 0;
    MergeContext m{c, patcher, flags, short(parent), foldername->name};
    for (xpcentry *e : entries_of(c)) merge_entry(m, e);
    return 0;
}

}  // namespace

void xpcoll_addmergemessages(void *cls) {
    auto *c = static_cast<class_record *>(cls);
    auto add = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    add(reinterpret_cast<method>(&m_initmerge), "initmerge");
    add(reinterpret_cast<method>(&m_numconflicts), "numconflicts");
    add(reinterpret_cast<method>(&m_numunresolved), "numunresolvedconflicts");
    add(reinterpret_cast<method>(&m_nummergeaction), "nummergeaction");
    add(reinterpret_cast<method>(+[](xpcoll *x) { return m_nummergeaction(x, kActionDisk); }), "nummergeactionusedisk");
    add(reinterpret_cast<method>(+[](xpcoll *x) { return m_nummergeaction(x, kActionCollective); }),
        "nummergeactionusecollective");
    add(reinterpret_cast<method>(&m_merge), "merge");
}

}  // namespace kiv

using namespace kiv;

KIV_API long xpcoll_unfreezedevice(xpcoll *c, void *patcher, void *proj) {
    if (!c || !patcher || !proj) return -1;
    xpcoll_reference(c);
    post("unfreezing device...");
    short folder = short(reinterpret_cast<intptr_t>(object_method(proj, S("getprojectpath"))));
    if (!folder) {
        xpcoll_dereference(c);
        error("unfreezing device: the device's project has no folder");
        return -1;
    }
    for (xpcentry *e : entries_of(c)) {
        const char *name = e->name ? e->name->name : "";
        const char *zip = std::strstr(name, "/zipfolder");
        if (e->type == kFold && zip && !zip[10]) xpcoll_unzipfolder(c, std::string(name, size_t(zip - name)).c_str(), folder);
    }
    m_initmerge(c, 0);
    if (c->countsdirty) recount(c);
    if (c->numunresolved > 0) {
        xpcoll_dereference(c);
        symbol *n = object_attr_getsym(patcher, S("name"));
        error("%s has new unresolved conflicts and cannot be unfrozen", n ? n->name : "");
        return -1;
    }
    object_method(patcher, S("setcoll"), nullptr);
    char leaf[PATH_NAME_MAX] = "";
    short parent = 0;
    if (path_getname(folder, leaf, &parent) != 0 || !leaf[0]) {
        xpcoll_dereference(c);
        return -1;
    }
    long flags = object_attr_getlong(proj, S("devpathtype")) > 0 ? 6 : 2;
    m_merge(c, patcher, parent, S(leaf), flags);
    xpcoll_dereference(c);
    object_attr_setlong(patcher, S("cansave"), 1);
    post("unfreeze complete");
    return 0;
}
