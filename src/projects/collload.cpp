// Preparing and loading collectives: the process's private folder (per user
// and per process, locked while the process runs; folders of dead runs are
// removed at start-up), each collective's own temporary folder with the
// entries that must exist as real files and its file cache, and the two load
// passes (start-up text files, then the patchers marked for opening).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/standalone.h"
#include "data/data_internal.h"
#include "data/xmltree.h"
#include "kiv/attribute.h"
#include "kiv/eventcontext.h"
#include "files/nativeconsent.h"
#include "files/search_internal.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "os/fs.h"
#include "os/os.h"
#include "os/sysinfo.h"
#include "os/zip/kivzlib.h"
#include "patcher/loading.h"
#include "platform/sysfile_internal.h"
#include "projects/collective.h"

namespace kiv {

namespace {

std::string g_folder;   // the process folder's absolute name
int g_lock = -1;        // held while the process runs
short g_folderid = 0;

symbol *S(const char *s) { return gensym(s); }

std::string app_base() {
    std::string exe = os::dirs_executable();
    size_t slash = exe.rfind('/');
    if (slash != std::string::npos) exe = exe.substr(slash + 1);
    size_t dot = exe.rfind('.');
    if (dot != std::string::npos && dot > 0) exe.resize(dot);
    return exe.empty() ? std::string("kiv") : exe;
}

// A folder of the user's own that no one else may enter: a real folder (not a
// link), owned by the user, with no access for group or others.
bool private_to_user(const std::string &folder) {
    struct stat st {};
    return !folder.empty() && folder[0] == '/' && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The folder holding every run's folder, private to the user: "<App>64" in
// the user's runtime folder ($XDG_RUNTIME_DIR, when it is the user's own and
// private); else "<App>64-<user key>" in the system's temporary folder, and
// when that name is taken (another user made it first, or something else
// stands there) a new folder made by mkdtemp beside it. Each step that does
// not work is said; "" when no folder can be had.
std::string parent_folder() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && private_to_user(runtime)) {
        std::string folder = std::string(runtime) + "/" + app_base() + "64";
        if (os::fs_private_folder(folder.c_str()) == 0) return folder;
    }
    std::string tmp = os::dirs_temp();
    if (tmp.empty()) {
        error("xpcoll: there is no temporary folder: collectives and devices cannot unpack their files");
        return {};
    }
    std::string folder = tmp + "/" + app_base() + "64-" + os::executable_key(os::dirs_profile()).substr(0, 8);
    int err = os::fs_private_folder(folder.c_str());
    if (err == 0) return folder;
    std::string why = err == EPERM ? "it belongs to another user" : std::strerror(err);
    std::vector<char> name(folder.begin(), folder.end());
    for (char c : std::string("-XXXXXX")) name.push_back(c);
    name.push_back('\0');
    if (::mkdtemp(name.data()) && private_to_user(name.data())) {
        error("xpcoll: the temporary folder %s cannot be used (%s); %s is used instead", folder.c_str(), why.c_str(),
              name.data());
        return name.data();
    }
    error("xpcoll: the temporary folder %s cannot be used (%s), and no other can be made in %s (%s): collectives "
          "and devices cannot unpack their files",
          folder.c_str(), why.c_str(), tmp.c_str(), std::strerror(errno));
    return {};
}

// Removes the folders of runs that ended (their lock is free); folders of
// running processes and anything that is not a run folder stay.
void remove_stale(const std::string &parent, const std::string &own) {
    std::vector<os::fs_entry> entries;
    if (os::fs_list(parent.c_str(), &entries) != 0) return;
    for (const os::fs_entry &e : entries) {
        if (e.name.compare(0, 4, "run-") != 0 || (e.name.size() > 5 && e.name.compare(e.name.size() - 5, 5, ".lock") == 0))
            continue;
        std::string folder = parent + "/" + e.name;
        if (folder == own) continue;
        int fd = -1;
        if (os::fs_lock((folder + ".lock").c_str(), &fd) != 0) continue;  // a running process holds it
        os::fs_remove_tree(folder.c_str());
        os::file_remove((folder + ".lock").c_str());
        os::fs_unlock(fd);
    }
}

std::string entry_name(xpcentry *e) { return e && e->name ? e->name->name : ""; }

// The absolute name of a folder by path id, "" when unknown.
std::string folder_abs(short path) {
    char buf[PATH_NAME_MAX] = "";
    if (!path || path_topotentialname(path, "", buf, 0) != 0) return {};
    std::string s(buf);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Creates a new file (never replacing) at a relative, checked name inside a
// folder, making the folders on the way: null when refused or not made.
sysfile *create_inside(const std::string &folder, const std::string &relname) {
    if (folder.empty() || !zip_membername_ok(relname.c_str(), relname.size()) || relname.back() == '/')
        return nullptr;
    size_t start = 0;
    for (size_t slash; (slash = relname.find('/', start)) != std::string::npos; start = slash + 1) {
        std::string sub = folder + "/" + relname.substr(0, slash);
        if (!os::fs_own_folder(sub.c_str()) && os::fs_mkdir(sub.c_str()) != 0) return nullptr;
    }
    sysfile *f = nullptr;
    std::string abs = folder + "/" + relname;
    if (sysfile_opennative(abs.c_str(), os::file_access_readwrite, os::file_create_new, &f) != 0) return nullptr;
    return f;
}

// Copies an entry's bytes into a new file; false when anything failed (the partial file is removed).
bool copy_entry(xpcoll *c, xpcentry *e, sysfile *dst, const std::string &abs) {
    sysfile *src = nullptr;
    bool ok = xpcentry_open(c, e, &src) == 0 && src;
    if (ok) {
        int64_t len = 0;
        ok = sysfile_geteof(src, &len) == KIV_ERR_NONE && sysfile_spoolcopy(src, dst, len) == KIV_ERR_NONE;
        sysfile_close(src);
    }
    sysfile_close(dst);
    if (!ok) os::file_remove(abs.c_str());
    return ok;
}

void copy_to_temp(xpcoll *c, xpcentry *e) {
    if (e->type == fourcc("fold")) return;
    if (!c->temppath) xpcoll_maketempfolder(c);
    if (!c->temppath) {
        cpost("error getting temporary path for '%s'\n", c->name ? c->name->name : "unknown");
        return;
    }
    std::string folder = folder_abs(c->temppath), name = entry_name(e);
    sysfile *f = create_inside(folder, name);
    if (!f || !copy_entry(c, e, f, folder + "/" + name))
        cpost("error creating file '%s' in temporary folder '%s'\n", name.c_str(), folder.c_str());
}

void add_tree(pathcache_fast *cache, const std::string &abs) {
    short id = 0;
    char leaf[PATH_NAME_MAX] = "";
    if (path_frompathname(abs.c_str(), &id, leaf) != 0 || !id) return;
    pathcache_fast_addpath(cache, id);
    std::vector<os::fs_entry> entries;
    if (os::fs_list(abs.c_str(), &entries) != 0) return;
    for (const os::fs_entry &e : entries)
        if (e.info.is_folder && e.name[0] != '.' && e.name != "node_modules" &&
            os::fs_own_folder((abs + "/" + e.name).c_str()))
            add_tree(cache, abs + "/" + e.name);
}

void load_entry(xpcoll *c, xpcentry *e) {
    void *loaded = fileload_type(e->name->name, c->volume, e->type);
    if (c->clientarg && c->clientcallback) {
        c->clientcallback(c->clientarg, c, loaded);
        return;
    }
    if (loaded && c->loading && zgetfn(loaded, S("frontcoll"))) {
        long flag = standalone_isstandalone() && standalone_cantclosetoplevelpatchers() ? 1 : 0;
        object_method(loaded, S("frontcoll"), c, reinterpret_cast<void *>(flag));
    }
}

// A frozen device's collective image, opened in memory (see the seam).
void *frozen_open(const char *device, const char *data, long length, short *volume, char **text, long *textlength) {
    *text = nullptr;
    *textlength = 0;
    sysmem_handle *h = sysmem_newhandle(uint64_t(length));
    sysfile *f = nullptr;
    if (h) std::memcpy(h->data, data, size_t(length));
    if (!h || sysfile_openhandle(h, SYSFILE_FREEHANDLE, &f) != KIV_ERR_NONE) {
        if (h) sysmem_freehandle(h);
        error("%s: error opening file", device);
        return nullptr;
    }
    short v = xpcoll_nextvolume();
    xpcoll *c = v ? xpcoll_new(gensym(device), kCollPathInMemory, f, v) : nullptr;
    if (!c) {
        error("%s: error opening file", device);
        sysfile_close(f);
        return nullptr;
    }
    if (long e = xpcoll_readdirectory(c)) {
        error("%s: error %ld making directory", device, e);
        c->file = nullptr;
        object_free(c);
        sysfile_close(f);
        return nullptr;
    }
    xpcoll_rebuildcache(c);
    xpcoll_reference(c);
    *volume = c->volume;
    if (xpcentry *main = xpcoll_findentry(c, nullptr)) {
        sysfile *entry = nullptr;
        if (xpcentry_open(c, main, &entry) == 0 && entry) {
            char *block = nullptr;
            int64_t len = 0;
            if (sysfile_geteof(entry, &len) == KIV_ERR_NONE && len >= 0 &&
                (block = static_cast<char *>(sysmem_newptr(long(len) + 1)))) {
                int64_t n = len;
                if (sysfile_read(entry, &n, block) == KIV_ERR_NONE && n == len) {
                    block[len] = '\0';
                    *text = block;
                    *textlength = long(len);
                } else {
                    sysmem_freeptr(block);
                }
            }
            sysfile_close(entry);
        }
    }
    return c;
}

}  // namespace

std::string xpcoll_processfolder() { return g_folder; }

short xpcoll_init() {
    xpcoll_setnextvolume(10);
    xpcoll_classes_init();
    xpcoll_services_install();
    kivzlib_init();
    services().collectives.locatelibrary = &xpcoll_locatelibrary;
    collective_search_hooks().pathname = [](short volume, short *path, char *name) -> short {
        xpcoll *c = xpcoll_findbyvolume(volume);
        if (!c) return -1;
        *path = c->path;
        std::snprintf(name, PATH_NAME_MAX, "%s", c->name ? c->name->name : "");
        return 0;
    };
    collective_search_hooks().contextfolder = []() -> short {
        for (eventcontext *ctx = eventcontext_get(); ctx; ctx = ctx->enclosing) {
            if (ctx->kind != eventkind_collective) continue;
            long vol = ctx->object ? object_attr_getlong(ctx->object, S("vol")) : 0;
            xpcoll *c = vol > 0 ? xpcoll_findbyvolume(short(vol)) : nullptr;
            return c ? c->temppath : 0;
        }
        return 0;
    };
    // The file object and the XML documents look in the collective of the context first.
    obfile_seams().locate_in_context = [](const char *name, const uint32_t *types, short n, short *path,
                                          uint32_t *type) -> short {
        char buf[PATH_NAME_MAX];
        std::snprintf(buf, sizeof buf, "%s", name ? name : "");
        return xpcoll_locatefromcontext(buf, path, type, types, n) == 0 ? 0 : -1;
    };
    xmltree_hooks().xpcoll_locatefromcontext = [](const char *name, short *path, uint32_t *type,
                                                  const uint32_t *types, short n) -> short {
        char buf[PATH_NAME_MAX];
        std::snprintf(buf, sizeof buf, "%s", name ? name : "");
        return xpcoll_locatefromcontext(buf, path, type, types, n) == 0 ? 0 : 1;
    };
    loading_seams().frozen_open = &frozen_open;
    loading_seams().unfreeze_device = [](void *c, void *patcher, void *proj) -> long {
        return xpcoll_unfreezedevice(static_cast<xpcoll *>(c), patcher, proj);
    };
    loading_seams().open_collective = [](const char *name, short path, uint32_t type) -> long {
        return xpcoll_open(name, path, type == fourcc("kivc") ? fourcc("kv@c") : type, 1, 0, nullptr) ? 1 : 0;
    };
    if (!g_folder.empty()) return collectives_tempfolder();
    std::string parent = parent_folder();
    if (parent.empty()) return 0;
    std::string own = parent + "/run-" + std::to_string(os::sysinfo_pid());
    remove_stale(parent, own);
    int fd = -1;
    if (int err = os::fs_lock((own + ".lock").c_str(), &fd)) {
        error("xpcoll: the temporary folder %s cannot be locked (%s): collectives and devices cannot unpack their "
              "files",
              own.c_str(), std::strerror(err));
        return 0;
    }
    // A folder of this name left by a dead run of the same id goes first.
    if (os::fs_own_folder(own.c_str())) os::fs_remove_tree(own.c_str());
    if (int err = os::fs_private_folder(own.c_str())) {
        os::fs_unlock(fd);
        error("xpcoll: the temporary folder %s cannot be made (%s): collectives and devices cannot unpack their files",
              own.c_str(), std::strerror(err));
        return 0;
    }
    g_folder = own;
    g_lock = fd;
    g_folderid = 0;
    return collectives_tempfolder();
}

short collectives_tempfolder() {
    if (g_folder.empty()) return 0;
    if (!g_folderid) {
        char leaf[PATH_NAME_MAX] = "";
        if (path_frompathname(g_folder.c_str(), &g_folderid, leaf) != 0) g_folderid = 0;
    }
    return g_folderid;
}

void xpcoll_quit() {
    // Collectives still open lose their folders with the process folder.
    if (!g_folder.empty()) {
        os::fs_remove_tree(g_folder.c_str());
        os::file_remove((g_folder + ".lock").c_str());
    }
    if (g_lock >= 0) os::fs_unlock(g_lock);
    g_lock = -1;
    g_folder.clear();
    g_folderid = 0;
}

void xpcoll_reset_for_tests() { xpcoll_quit(); }

void xpcoll_maketempfolder(xpcoll *c) {
    if (c->temppath) return;
    short parent = collectives_tempfolder();
    if (!parent || !c->name) return;
    std::string base = c->name->name;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    // A name from a file is a leaf here.
    for (char &ch : base)
        if (ch == '/' || ch == '\\') ch = '_';
    if (base == "." || base == "..") base = "_";
    std::string leaf = base + "_coll_" + symbol_unique()->name;
    short id = 0;
    if (path_createfolder(parent, leaf.c_str(), &id) == 0) c->temppath = id;
}

void xpcoll_freetempfolder(xpcoll *c) {
    if (c->pathcache) {
        pathcache_fast_free(c->pathcache);
        c->pathcache = nullptr;
    }
    if (!c->temppath) return;
    std::string abs = folder_abs(c->temppath);
    // Only a folder inside the process folder is removed.
    if (!g_folder.empty() && abs.compare(0, g_folder.size() + 1, g_folder + "/") == 0 &&
        os::fs_own_folder(abs.c_str()))
        os::fs_remove_tree(abs.c_str());
    c->temppath = 0;
}

long xpcoll_unzipfolder(xpcoll *c, const char *folder, short dest) {
    std::string name = std::string(folder ? folder : "") + "/zipfolder";
    xpcentry *e = xpcoll_findentry_typed(c, name.c_str(), nullptr, 0);
    if (!e) return -1;
    void *zip = object_new_typed(S("nobox"), S("kivzlib"), 0, nullptr);
    if (!zip) return -1;
    // The archive's copy goes to the process's own private folder.
    std::string tempdir = g_folder;
    std::string zipname = std::string(folder) + ".zip";
    sysfile *f = tempdir.empty() ? nullptr : create_inside(tempdir, zipname);
    long result = -1;
    if (!f) {
        cpost("error creating file '%s' in temporary folder '%s'\n", zipname.c_str(), tempdir.c_str());
    } else if (copy_entry(c, e, f, tempdir + "/" + zipname)) {
        std::string destabs = folder_abs(dest);
        std::string zipabs = tempdir + "/" + zipname;
        result = long(reinterpret_cast<intptr_t>(
            object_method(zip, S("unzip"), const_cast<char *>(zipabs.c_str()), const_cast<char *>(destabs.c_str()))));
        os::file_remove(zipabs.c_str());
    }
    object_free(zip);
    return result;
}

void xpcoll_rebuildcache(xpcoll *c) {
    if (!c) return;
    // Held while the passes run; letting go never frees it here (a
    // collective just opened has no holder yet).
    __atomic_add_fetch(&c->refcount, 1, __ATOMIC_ACQ_REL);
    std::vector<xpcentry *> entries = xpcoll_items<xpcentry>(c->entries);
    // 1. Support libraries, under their lowered names, into the process folder.
    for (xpcentry *e : entries) {
        if (e->type != fourcc("aPcs")) continue;
        std::string folder = g_folder, key = e->key ? e->key->name : "";
        if (folder.empty()) {
            error("xpcoll: no temp folder available.");
            continue;
        }
        bool ok = !key.empty() && key.find('/') == std::string::npos && zip_membername_ok(key.c_str(), key.size());
        if (ok) {
            std::string abs = folder + "/" + key;
            os::file_remove(abs.c_str());
            sysfile *f = create_inside(folder, key);
            ok = f && copy_entry(c, e, f, abs);
        }
        if (!ok) error("%s: can't read library %s", c->name->name, entry_name(e).c_str());
    }
    // 2. Files of the "java" kind.
    for (xpcentry *e : entries) {
        symbol *kind = nullptr;
        if (filekind_getkind(entry_name(e).c_str(), e->type, &kind) == 0 && kind == S("java")) copy_to_temp(c, e);
    }
    // 3. Folders stored zipped; together they unpack to no more than one
    // document may.
    ZipDocumentScope budget(c->name ? c->name->name : "the collective");
    for (xpcentry *e : entries) {
        std::string name = entry_name(e);
        const std::string tail = "/zipfolder";
        if (name.size() <= tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0) continue;
        std::string folder = name.substr(0, name.size() - tail.size());
        if (folder.find('/') != std::string::npos) continue;
        if (!c->temppath) xpcoll_maketempfolder(c);
        // An archive the unpacker refuses (a link, a member leaving the
        // folder, more than its bounds) or cannot read unpacks nothing, and
        // says so; so does a collective without a temporary folder.
        if (!c->temppath)
            error("%s: the zipped folder %s is not unpacked: there is no temporary folder", c->name->name,
                  folder.c_str());
        else if (xpcoll_unzipfolder(c, folder.c_str(), c->temppath) != 0)
            error("%s: the zipped folder %s could not be unpacked", c->name->name, folder.c_str());
    }
    // 4. Entries flagged for copying.
    for (xpcentry *e : entries)
        if (e->flags & XPCENTRY_COPYTOTEMP) copy_to_temp(c, e);
    if (c->pathcache) {
        pathcache_fast_free(c->pathcache);
        c->pathcache = nullptr;
    }
    c->cachedfiles = 0;
    if (c->temppath) {
        c->pathcache = pathcache_fast_new(101);
        if (c->pathcache) add_tree(c->pathcache, folder_abs(c->temppath));
        c->cachedfiles = c->pathcache ? pathcache_fast_filecount(c->pathcache) : 0;
    }
    __atomic_sub_fetch(&c->refcount, 1, __ATOMIC_ACQ_REL);
}

// Writes a library entry into the process folder under its own leaf name:
// its absolute name there, "" on failure (with the message posted).
std::string copy_library(xpcoll *c, xpcentry *e, const char *libname) {
    if (g_folder.empty()) {
        error("xpcoll: no temp folder available.");
        return {};
    }
    std::string leaf = libname;
    if (leaf.find('/') != std::string::npos || !zip_membername_ok(leaf.c_str(), leaf.size())) {
        error("xpcoll: can't convert filename to unicode!");
        return {};
    }
    std::string abs = g_folder + "/" + leaf;
    os::file_remove(abs.c_str());
    sysfile *f = create_inside(g_folder, leaf);
    if (!f || !copy_entry(c, e, f, abs)) return {};
    collectives_tempfolder();
    return abs;
}

namespace {

// The collective of the innermost collective context (null when none).
xpcoll *context_collective() {
    for (eventcontext *ctx = eventcontext_get(); ctx; ctx = ctx->enclosing) {
        if (ctx->kind != eventkind_collective) continue;
        long vol = ctx->object ? object_attr_getlong(ctx->object, S("vol")) : 0;
        return vol > 0 ? xpcoll_findbyvolume(short(vol)) : nullptr;
    }
    return nullptr;
}

// A library of a collective runs only once the user has said yes to it (a
// device or collective may come from anywhere), unless the collective is the
// standalone program's own, beside it in its folder.
bool library_allowed(const std::string &abs, xpcoll *c, const std::string &fallback) {
    if (c && standalone_isstandalone() && c->path == path_getapppath()) return true;
    std::string document = fallback;
    if (c && c->absname && !c->absname->empty())
        document = *c->absname;
    else if (c && c->name && c->name->name[0])
        document = c->name->name;
    return native_consent(abs.c_str(), document.c_str());
}

}  // namespace

long xpcoll_readfile(const char *libname, void **out, short volume) {
    if (volume <= 0 || !libname) return -1;
    xpcoll *c = xpcoll_findbyvolume(volume);
    static const uint32_t kv64[] = {fourcc("kv64")};
    xpcentry *e = c ? xpcoll_findentry_typed(c, libname, kv64, 1) : nullptr;
    if (!e) return -1;
    std::string abs = copy_library(c, e, libname);
    if (abs.empty() || !library_allowed(abs, c, {})) return -1;
    (void)out;
    // Loaded by its absolute name from the process's own folder.
    return services().app.loader_loadexternal(abs.c_str()) == 0 ? 0 : -1;
}

// The library of a class offered by the collective being loaded, or by an
// open collective the user opened (never one made from data in memory):
// 0 and its absolute name in path, else -1.
long xpcoll_locatelibrary(const char *name, char *path, long size) {
    if (!name || !path || size <= 0) return -1;
    static const uint32_t kv64[] = {fourcc("kv64")};
    char buf[PATH_NAME_MAX];
    std::snprintf(buf, sizeof buf, "%s", name);
    short where = 0;
    uint32_t type = 0;
    char low = 0;
    if (xpcoll_locatefromcontext(buf, &where, &type, kv64, 1) != 0) {
        // The name as asked, then with each suffix of plug-in libraries.
        std::vector<std::string> names = {name};
        for (const fileformat_suffixrow &row : fileformat_suffixesoftype(fourcc("kv64")))
            if (row.suffix && !(row.flags & 1)) names.push_back(std::string(name) + row.suffix->name);
        bool found = false;
        for (const std::string &n : names) {
            if (xpcoll_locatefile(n.c_str(), 0, &where, &type, kv64, 1, &low) != 0) continue;
            std::snprintf(buf, sizeof buf, "%s", n.c_str());
            found = true;
            break;
        }
        if (!found) return -1;
    }
    std::string abs;
    xpcoll *owner = nullptr;
    if (where < 0) {
        abs = folder_abs(where) + "/" + buf;  // a copy in a collective's own folder
        owner = context_collective();
    } else {
        xpcoll *c = xpcoll_findbyvolume(where);
        if (!c || c->closeclock) return -1;
        xpcentry *e = xpcoll_findentry_typed(c, buf, kv64, 1);
        if (!e) return -1;
        abs = copy_library(c, e, buf);
        owner = c;
    }
    if (abs.empty() || long(abs.size()) >= size) return -1;
    if (!library_allowed(abs, owner, folder_abs(where))) return -1;
    std::snprintf(path, size_t(size), "%s", abs.c_str());
    return 0;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API long xpcoll_load(xpcoll *c, short loadcount, void *loadargs) {
    if (!c) return -1;
    xpcoll_rebuildcache(c);
    __atomic_add_fetch(&c->refcount, 1, __ATOMIC_ACQ_REL);  // held for the passes, as above
    c->loading = 1;
    c->loadcount = loadcount;
    if (c->loadargs) {
        sysmem_freeptr(c->loadargs);
        c->loadargs = nullptr;
    }
    if (loadcount > 0 && loadargs) {
        c->loadargs = static_cast<atom *>(sysmem_newptr(long(sizeof(atom)) * loadcount));
        if (c->loadargs) std::memcpy(c->loadargs, loadargs, sizeof(atom) * size_t(loadcount));
    }
    std::vector<xpcentry *> entries = xpcoll_items<xpcentry>(c->entries);
    for (xpcentry *e : entries)
        if (e->type == fourcc("TEXT") && e->key && std::strncmp(e->key->name, "init*", 5) == 0) load_entry(c, e);
    for (xpcentry *e : entries)
        if ((e->flags & XPCENTRY_OPENATLOAD) &&
            (e->type == fourcc("JSON") || e->type == fourcc("TEXT") || e->type == fourcc("kivb")))
            load_entry(c, e);
    c->loading = 0;
    __atomic_sub_fetch(&c->refcount, 1, __ATOMIC_ACQ_REL);
    return 0;
}

}  // extern "C"
