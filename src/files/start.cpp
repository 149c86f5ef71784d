// Start-up of the files layer: the answers of the parts not built yet (no
// volume folders, no file types) and the installation of the layer's entries
// in the service registry and the file object's folder look-up.
#include "data/data_internal.h"
#include "data/dictholder.h"
#include "files/filetypes_internal.h"
#include "files/path_internal.h"
#include "files/search_internal.h"
#include "platform/sysfile_internal.h"
#include "kernel/legacy.h"
#include "kernel/services.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"

namespace kiv {
namespace {

short no_folder() { return 0; }
short no_named_folder(int, char *dst) {
    if (dst) dst[0] = '\0';
    return -1;
}
short no_package(const char *, char *dst) {
    if (dst) dst[0] = '\0';
    return -1;
}
uint32_t no_file_type(const char *, short, const uint32_t *, short, short) { return 0; }
uint32_t no_bundle(const char *) { return 0; }

void normalize_nfc(char *name, long size) { path_normalize_nfc_sized(name, size); }

short potential_name(short path, const char *name, char *dst, long size, short mustexist) {
    if (!dst || size <= 0) return -1;
    dst[0] = '\0';
    char full[PATH_NAME_MAX];
    if (path_topotentialname(path, name, full, mustexist) != 0) return -1;
    size_t n = std::char_traits<char>::length(full);
    if (long(n) >= size) return -1;
    std::char_traits<char>::copy(dst, full, n + 1);
    return 0;
}

short folder_pathid(const char *folder, short *path) {
    path_record r;
    if (!path || path_record_fromfolder(&r, folder) != 0) return -1;
    short id = path_record_getid(&r);
    if (!id) return -1;
    *path = id;
    return 0;
}

long remove_suffix(char *name, uint32_t type) {
    if (!name) return 0;
    return fileformat_removesuffix(name, &type, type ? 1 : 0, 0);
}

// A plug-in library found by name, answered by its absolute native name. Only
// the search path (the application's folders, packages, the user's folders)
// and open collectives are searched: never the folder of the patcher being
// loaded or the default path, so a library placed beside a patcher that came
// from elsewhere is not run by opening that patcher.
long locate_absolute(const char *name, const uint32_t *types, long ntypes, char *out, long size, uint32_t *outtype) {
    if (!name || !out || size <= 0) return -1;
    char buf[PATH_NAME_MAX];
    path_copy(buf, name, sizeof buf);
    short path = 0;
    uint32_t type = 0;
    if (locatefile_search(buf, &path, &type, types, short(ntypes), LOCATEFILE_NODEFAULT) != 0 || path > 0) return -1;
    char full[PATH_NAME_MAX];
    if (path_topotentialname(path, buf, full, 1) != 0) return -1;
    size_t n = std::char_traits<char>::length(full);
    if (long(n) >= size) return -1;
    std::char_traits<char>::copy(out, full, n + 1);
    if (outtype) *outtype = type;
    return 0;
}

short search(const char *name, short *path, uint32_t *outtype, const uint32_t *types, short ntypes, long flags) {
    if (!name) return -1;
    char buf[PATH_NAME_MAX];
    path_copy(buf, name, sizeof buf);
    return locatefile_search(buf, path, outtype, types, ntypes, flags) == 0 ? 0 : -1;
}

void watcher_free(void *watcher) {
    if (watcher) object_free(watcher);
}

}  // namespace

PathSeams &path_seams() {
    static PathSeams s{no_folder, no_folder, no_folder, no_folder, no_named_folder,
                       no_package, no_file_type, no_bundle};
    return s;
}

void files_init() {
    Services::Files &f = services().files;
    f.path_normalize_nfc = normalize_nfc;
    f.path_opensysfile = ::path_opensysfile;
    f.path_createsysfile = ::path_createsysfile;
    f.path_deletefile = ::path_deletefile;
    f.path_topotentialname = potential_name;
    f.sysfile_sync = sysfile_sync;
    obfile_seams().folder_pathid = folder_pathid;
    // File types and the searches by name.
    fileformat_init();
    f.fileformat_removesuffix = remove_suffix;
    f.locatefile = locate_absolute;
    f.locatefile_search = search;
    f.locatefile_plain = locatefile_plain;
    legacy_seams().path_getdefault = ::path_getdefault;
    PathSeams &p = path_seams();
    p.file_type = [](const char *leaf, short path, const uint32_t *types, short count, short sniff) -> uint32_t {
        uint32_t type = 0;
        return fileformat_gettype(leaf, path, &type, types, count, sniff) ? type : 0;
    };
    p.bundle_type = fileformat_bundletype;
    // File watchers of the "dict" holders' editors.
    DictholderSeams &d = dictholder_seams();
    d.filewatcher_new = ::filewatcher_new;
    d.filewatcher_start = [](void *w) { ::filewatcher_start(w); };
    d.filewatcher_free = watcher_free;
}

}  // namespace kiv
