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
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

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
#include "os/confined.h"
#include "os/os.h"
#include "os/zip/kivzlib.h"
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
//
// Everything "merge" writes stays inside the project folder as it resolves
// when the merge begins: the folders below it are opened one level at a time
// and a link anywhere on the way, or at a file's own name, is refused rather
// than followed. A merge first works out what each entry will do and checks
// that every destination and, when anything is to be replaced, the backup
// folder can be used; when one cannot, nothing at all is written.

constexpr int64_t kSeconds1904 = 2082844800;

enum class Write { Nothing, Collective, BackupCollective };

struct Planned {
    xpcentry *entry = nullptr;
    Write what = Write::Nothing;
    bool backup = false;       // a disk file is saved before it is replaced
    bool zipfolder = false;    // only the unpacked folder's presence is checked
    std::string dest;          // folder below the project folder ("" for the folder itself)
};

struct MergeContext {
    MergeContext(xpcoll *c, void *p, long f, short up, std::string name)
        : coll(c), patcher(p), flags(f), parent(up), foldername(std::move(name)) {}
    xpcoll *coll;
    void *patcher;
    long flags;
    short parent;
    std::string foldername;
    os::confined_folder target;  // the project folder, resolved
    os::confined_folder backup;  // discarded/discarded_<date>
    std::vector<Planned> plan;
    long failures = 0;
};

std::string native_name(short folder, const char *name = "") {
    char buf[PATH_NAME_MAX];
    if (folder > 0 || path_toabsolutesystempath(folder, name, buf) != 0 || !buf[0]) return {};
    std::string s = buf;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool bundle_part(const char *name) {
    for (const char *part : {"/zipfile", "/plist", "/resfile", "/resource", "/executable"})
        if (std::strstr(name, part)) return true;
    return false;
}

// The folder below the project folder that holds an entry's disk file, when
// the merge prefers the disk file's own folder and it lies there ("" else).
std::string disk_subfolder(const MergeContext &m, const xpcentry *e) {
    if (!(m.flags & 2) || e->diskpath >= 0) return {};
    std::string root = native_name(m.parent, m.foldername.c_str());
    std::string disk = native_name(short(e->diskpath));
    if (root.empty() || disk.size() <= root.size() + 1 || disk.compare(0, root.size(), root) != 0 ||
        disk[root.size()] != '/')
        return {};
    return disk.substr(root.size() + 1);
}

// What each entry will do (the passing over of steps 1 to 4 of a merge).
void plan_entries(MergeContext &m) {
    m.plan.clear();
    for (xpcentry *e : entries_of(m.coll)) {
        const char *name = e->name ? e->name->name : "";
        Planned p;
        p.entry = e;
        if ((e->flags & kMainEntry) && !(m.flags & 1)) continue;
        short cached = 0;
        uint32_t ctype = 0;
        if (xpcoll_pathcachelookup(m.coll, name, &cached, &ctype) == 0) {
            char line[PATH_NAME_MAX + 96];
            std::snprintf(line, sizeof line,
                          "xpcentry_merge: %s will be skipped, already resolved in the device's project folder\n", name);
            os::debug_write(line);
            continue;
        }
        if (bundle_part(name)) continue;
        bool folder = e->type == kFold;
        p.zipfolder = folder && std::strstr(name, "/zipfolder");
        // Only plain file names land in the project folder.
        if (!p.zipfolder && !path_is_plain_leaf(name)) {
            error("xpcentry_merge: %s is not a plain file name and is not written", name);
            continue;
        }
        if (e->mergeaction == kActionCollective) {
            p.what = Write::Collective;
            p.backup = e->diskpath < 0 && !folder;
            p.dest = disk_subfolder(m, e);
        } else if (e->mergeaction == kActionDisk) {
            p.what = Write::BackupCollective;
            p.backup = !folder;
        }
        m.plan.push_back(p);
    }
}

const char *reason(int e) {
    switch (e) {
        case ELOOP: return "a link stands there";
        case ENOTDIR: return "a file stands where a folder goes";
        default: return std::strerror(e);
    }
}

std::string leaf_of_zipfolder(const char *name) {
    std::string n(name);
    return n.substr(0, n.find("/zipfolder"));
}

// Opens the project folder and checks every destination; makes the backup
// folder when something will be backed up. False (with the reasons posted)
// when any of it cannot be used: then nothing may be written.
bool prepare(MergeContext &m) {
    std::string parent = native_name(m.parent);
    if (parent.empty()) {
        error("xpcentry_merge: the folder holding %s cannot be found; nothing was written", m.foldername.c_str());
        return false;
    }
    os::confined_folder up;
    int e = up.open(parent.c_str(), "", false);
    if (!e) e = m.target.open_child(up, m.foldername.c_str(), true);
    if (e) {
        error("xpcentry_merge: the project folder %s/%s cannot be used (%s); nothing was written", parent.c_str(),
              m.foldername.c_str(), reason(e));
        return false;
    }
    bool ok = true, backups = false;
    for (Planned &p : m.plan) {
        if (p.what == Write::Nothing) continue;
        backups = backups || p.backup;
        if (p.what != Write::Collective || p.zipfolder || p.entry->type == kFold) continue;
        const char *name = p.entry->name->name;
        os::confined_folder dest;
        e = dest.open(m.target.name().c_str(), p.dest.c_str(), false);
        int kind = e ? 0 : dest.kind(name);
        if (e || kind == 3 || kind == 2 || kind == 4) {
            error("xpcentry_merge: %s cannot be written in %s%s%s (%s)", name, m.target.name().c_str(),
                  p.dest.empty() ? "" : "/", p.dest.c_str(),
                  e ? reason(e) : kind == 3 ? "a link stands at its name" : "something other than a file stands there");
            ok = false;
        }
    }
    if (ok && backups) {
        std::tm t{};
        project_localnow(&t);
        char dated[64];
        std::snprintf(dated, sizeof dated, "discarded_%.4d-%.2d-%.2d_%.2d-%.2d-%.2d", t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        os::confined_folder discarded;
        e = discarded.open_child(m.target, "discarded", true);
        if (!e) e = m.backup.open_child(discarded, dated, true);
        if (e) {
            std::string names;
            for (const Planned &p : m.plan)
                if (p.backup) names += std::string(names.empty() ? "" : ", ") + p.entry->name->name;
            error("xpcentry_merge: the backup folder %s/discarded/%s cannot be made (%s): %s would not be kept, so "
                  "nothing was written",
                  m.target.name().c_str(), dated, reason(e), names.c_str());
            ok = false;
        }
    }
    return ok;
}

// A name in the backup folder that no earlier backup has taken: "n", then "n-2", "n-3", ...
std::string free_name(const os::confined_folder &folder, const char *name) {
    if (!folder.kind(name)) return name;
    std::string n(name), stem = n, ext;
    size_t dot = n.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        stem = n.substr(0, dot);
        ext = n.substr(dot);
    }
    for (int i = 2; i < 10000; ++i) {
        std::string candidate = stem + "-" + std::to_string(i) + ext;
        if (!folder.kind(candidate.c_str())) return candidate;
    }
    return {};
}

int64_t unix_time(uint64_t moddate) { return moddate ? int64_t(moddate) - kSeconds1904 : 0; }

// The time a file written from the collective takes: the entry's own, but
// never older than the disk file it replaces (tools that rebuild what is newer
// than its sources would take the replaced file for the current one): then
// the time of writing.
int64_t written_time(const Planned &p) {
    int64_t t = unix_time(p.entry->moddate);
    if (!p.backup || !p.entry->diskmoddate) return t;
    int64_t replaced = unix_time(p.entry->diskmoddate);
    if (t > replaced) return t;
    return std::max<int64_t>(replaced, int64_t(std::time(nullptr)));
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

// The disk file an entry replaces: read without following a link when it
// lies in the project folder.
bool read_replaced(const MergeContext &m, const Planned &p, std::string *out) {
    const char *name = p.entry->name->name;
    std::string root = native_name(m.parent, m.foldername.c_str());
    std::string disk = native_name(short(p.entry->diskpath));
    if (!root.empty() && (disk == root || (disk.size() > root.size() && !disk.compare(0, root.size(), root) &&
                                           disk[root.size()] == '/'))) {
        os::confined_folder at;
        std::string below = disk.size() > root.size() ? disk.substr(root.size() + 1) : std::string();
        return at.open(m.target.name().c_str(), below.c_str(), false) == 0 && at.read_file(name, out) == 0;
    }
    return read_disk(name, short(p.entry->diskpath), out);
}

void write_entry(MergeContext &m, const Planned &p) {
    xpcoll *c = m.coll;
    xpcentry *e = p.entry;
    const char *name = e->name ? e->name->name : "";
    bool folder = e->type == kFold;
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
            if (!p.backup || !m.backup.is_open()) return;
            std::string to = free_name(m.backup, name);
            std::string abs = m.backup.name() + "/" + to;
            if (to.empty()) return;
            post("backing up file: %s\n", abs.c_str());
            if (m.backup.write_file(to.c_str(), bytes.data(), bytes.size(), unix_time(e->moddate)) != 0) {
                error("unable to open file for writing: %s\n", abs.c_str());
                ++m.failures;
            }
            return;
        }
        case kActionCollective: {
            if (p.backup) {
                std::string to = m.backup.is_open() ? free_name(m.backup, name) : std::string();
                std::string from = native_name(short(e->diskpath), name), dest = m.backup.name() + "/" + to;
                std::string original;
                if (!to.empty() && read_replaced(m, p, &original) &&
                    m.backup.write_file(to.c_str(), original.data(), original.size(), 0) == 0) {
                    post("copied original disk file from %s to %s\n", from.c_str(), dest.c_str());
                } else {
                    // Without its backup the disk file is not replaced.
                    error("error copying original disk file from %s to %s\n", from.c_str(), dest.c_str());
                    error("xpcentry_merge: %s is kept as it was: its backup could not be made", from.c_str());
                    ++m.failures;
                    return;
                }
            }
            os::confined_folder dest;
            int err = dest.open(m.target.name().c_str(), p.dest.c_str(), false);
            std::string where = err ? m.target.name() : dest.name();
            if (folder) {
                if (p.zipfolder) {
                    std::string leaf = leaf_of_zipfolder(name);
                    if (!err && dest.kind(leaf.c_str()) == 2) {
                        post("folder written to %s\n", (where + "/" + leaf).c_str());
                    } else {
                        error("error writing folder to %s\n", (where + "/" + leaf).c_str());
                        ++m.failures;
                    }
                }
                break;
            }
            if (!err) err = dest.write_file(name, bytes.data(), bytes.size(), written_time(p));
            if (!err) {
                post("file written to %s\n", (where + "/" + name).c_str());
            } else {
                error("error writing file to %s\n", (where + "/" + name).c_str());
                ++m.failures;
            }
            if (e->type == kJSON) reload_users(m, e->name);
            if (project *proj = project_fromcontext())
                object_method(proj, S("setfilewantsglobal"), const_cast<char *>(name), nullptr);
            break;
        }
        default: break;
    }
}

bool merge_begin(MergeContext &m) {
    if (m.foldername.empty() || !path_is_plain_leaf(m.foldername.c_str())) return false;
    plan_entries(m);
    return prepare(m);
}

void merge_write(MergeContext &m) {
    for (const Planned &p : m.plan) write_entry(m, p);
}

long m_merge(xpcoll *c, void *patcher, long parent, symbol *foldername, long flags) {
    MergeContext m{c, patcher, flags, short(parent), foldername ? foldername->name : ""};
    if (!merge_begin(m)) return -1;
    merge_write(m);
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
    // A device whose project has no folder (a downloaded device in a fresh
    // home) keeps reading its files from its collective: nothing failed, so
    // nothing is said.
    short folder = short(reinterpret_cast<intptr_t>(object_method(proj, S("getprojectpath"))));
    if (!folder) return -1;
    xpcoll_reference(c);
    post("unfreezing device...");
    m_initmerge(c, 0);
    if (c->countsdirty) recount(c);
    // The device as the user knows it: its name, else its file's.
    symbol *devname = object_attr_getsym(patcher, S("name"));
    if (!devname || !devname->name[0]) devname = c->name;
    const char *dn = devname && devname->name[0] ? devname->name : "the device";
    if (c->numunresolved > 0) {
        xpcoll_dereference(c);
        error("%s has new unresolved conflicts and cannot be unfrozen", dn);
        return -1;
    }
    char leaf[PATH_NAME_MAX] = "";
    short parent = 0;
    if (path_getname(folder, leaf, &parent) != 0 || !leaf[0]) {
        xpcoll_dereference(c);
        return -1;
    }
    long flags = object_attr_getlong(proj, S("devpathtype")) > 0 ? 6 : 2;
    // Every destination and the backup folder are checked before anything is
    // written: a device that cannot be unfrozen whole keeps reading its files
    // from its collective.
    MergeContext m{c, patcher, flags, parent, leaf};
    if (!merge_begin(m)) {
        xpcoll_dereference(c);
        error("%s was not unfrozen: nothing was written and it keeps its files in the device", dn);
        return -1;
    }
    // Folders stored zipped are unpacked into the project folder; together
    // they unpack to no more than one document may.
    ZipDocumentScope budget(dn);
    for (xpcentry *e : entries_of(c)) {
        const char *name = e->name ? e->name->name : "";
        const char *zip = std::strstr(name, "/zipfolder");
        if (e->type == kFold && zip && !zip[10]) xpcoll_unzipfolder(c, std::string(name, size_t(zip - name)).c_str(), folder);
    }
    object_method(patcher, S("setcoll"), nullptr);
    merge_write(m);
    xpcoll_dereference(c);
    object_attr_setlong(patcher, S("cansave"), 1);
    if (m.failures)
        error("unfreeze of %s incomplete: %ld of its files were not written (see above)", dn, m.failures);
    else
        post("unfreeze complete");
    return 0;
}
