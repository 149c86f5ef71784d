// Files by path id: opening and creating files as open-file records, making
// folders, deleting, renaming, moving and copying items, and putting a
// finished temporary file in place of its destination without ever leaving a
// half-written destination behind.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/path_internal.h"
#include "kernel/services.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "os/fs.h"
#include "os/os.h"
#include "platform/sysfile_internal.h"

namespace kiv {
namespace {

bool reach_native(short path, const char *name, std::string *native, bool mustexist) {
    char full[PATH_NAME_MAX];
    if (path_topotentialname(path, name, full, 0) != 0) return false;
    if (mustexist) {
        path_fileref ref;
        if (path_fileref_fromname(&ref, full) != 0) return false;
    }
    // The system gets the name as written, not its NFC form: a file system
    // keeps the bytes it was given.
    char conformed[PATH_NAME_MAX];
    if (!path_native_absolute(full, conformed)) return false;
    *native = conformed;
    return true;
}

// Opens an item of a folder: with create, for reading and writing, made when
// missing; otherwise an existing item with the permission's access. 0 or the
// system's error code (-1 when the name cannot be made).
kiv_err open_handle(const path_record &folder, const char *name, short permission, bool create, sysfile **out) {
    *out = nullptr;
    char native[PATH_NAME_MAX];
    if (path_is_plain_leaf(name)) {
        // A plain leaf in a table folder needs no conversion, and the open
        // itself tells whether an existing file is there.
        if (!path_join(folder.name, name, native)) return -1;
    } else {
        char combined[PATH_NAME_MAX];
        if (path_record_combinename(&folder, name, combined, create ? 0 : 1) != 0) return -1;
        if (!path_native_absolute(combined, native)) return -1;
    }
    int access = create ? os::file_access_readwrite
                 : permission == 2 ? os::file_access_write
                 : permission == 3 ? os::file_access_readwrite
                                   : os::file_access_read;
    int disposition = create ? os::file_open_always : os::file_open_existing;
    return sysfile_opennative(native, access, disposition, out);
}

bool is_default_path(short path) {
    if (path == 0) return true;
    path_record def;
    return path_lookup_copy(0, &def) && def.id == path;
}

// The writer's names for path_replacefile_fromtemp: none until the writer
// that saves through a temporary file hands them over.
bool no_writer_names(char *, char *) { return false; }

}  // namespace

bool (*path_replacefile_writer_names)(char *temp, char *destination) = no_writer_names;

short path_replacefile_names(short path, const char *tempname, const char *destname, uint32_t type) {
    sysfile *src = nullptr;
    short e = path_opensysfile(tempname, path, &src, 1);
    if (e != 0 || !src) {
        error("%s: error %d renaming file", tempname, int(e ? e : -1));
        return e ? e : -1;
    }
    std::string target;
    if (!reach_native(path, destname, &target, false)) {
        sysfile_close(src);
        error("%s: error %d creating file", destname, -1);
        return -1;
    }
    // The copy goes to a new file beside the destination, which is renamed
    // over it only once it is whole and flushed.
    std::string staged;
    sysfile *dst = nullptr;
    kiv_err made = -1;
    for (int n = 0; n < 1000 && made != 0; ++n) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".kivsave%d-%d", int(os::thread_self()), n);
        staged = target + suffix;
        made = sysfile_opennative(staged.c_str(), os::file_access_readwrite, os::file_create_new, &dst);
        if (made != EEXIST) break;
    }
    if (made != 0) {
        sysfile_close(src);
        error("%s: error %d creating file", destname, int(made));
        return short(made);
    }
    kiv_err copied = sysfile_spoolcopy(src, dst, 0);
    if (copied == 0) copied = sysfile_sync(dst);
    sysfile_close(src);
    kiv_err closed = sysfile_close(dst);
    if (copied == 0) copied = closed;
    if (copied == 0) copied = os::file_replace_with(staged.c_str(), target.c_str());
    if (copied != 0) {
        os::file_remove(staged.c_str());
        error("%s: error %d renaming file", tempname, -1);
        return -1;
    }
    path_iteminfo info{};
    short r = path_fileinfo(destname, path, &info);
    if (r == 0) {
        info.type = type;
        path_setfileinfo(destname, path, &info);
    }
    return r;
}

}  // namespace kiv

using namespace kiv;

short path_opensysfile(const char *name, short path, sysfile **file, short permission) {
    if (!file) return -1;
    *file = nullptr;
    if (!name) return -1;
    if (path > 0) {
        sysfile *f = nullptr;
        if (services().collectives.xpcoll_openfile(name, path, &f, permission) == 0 && f) {
            *file = f;
            return 0;
        }
        if (f) sysfile_close(f);
        return -1;
    }
    const path_record *folder = path_lookup(path);
    if (!folder) return -1;
    sysfile *f = nullptr;
    if (open_handle(*folder, name, permission, false, &f) != 0 || !f) return -1;
    *file = f;
    return 0;
}

short path_createsysfile(const char *name, short path, uint32_t, sysfile **file) {
    if (!file) return -1;
    *file = nullptr;
    if (!name || !*name || path > 0) return -1;
    path_record folder;
    const char *leaf = name;
    char found[PATH_NAME_MAX], part[PATH_NAME_MAX], rest[PATH_NAME_MAX];
    bool placed = false;
    if (is_default_path(path)) {
        // The name may be absolute: an existing file's folder and leaf, else
        // the folder part of the name, which must then exist.
        if (path_record_fromname(name, &folder, found) == 0 && found[0]) {
            leaf = found;
            placed = true;
        } else {
            path_splitnames(name, part, rest);
            std::string folder_name = (!part[0] && name[0] == '/') ? std::string("/") : std::string(part);
            char native[PATH_NAME_MAX];
            if (rest[0] && path_native_absolute(folder_name.c_str(), native)) {
                if (path_record_fromfolder(&folder, native) != 0) return -1;
                leaf = rest;
                placed = true;
            }
        }
    }
    // Otherwise the whole name is in the path id's folder.
    if (!placed && !path_lookup_copy(path, &folder)) return -1;
    sysfile *f = nullptr;
    if (open_handle(folder, leaf, 3, true, &f) != 0 || !f) return -1;
    *file = f;
    return 0;
}

short path_createfolder(short path, const char *name, short *newpath) {
    if (newpath) *newpath = 0;
    path_record parent, sub;
    if (!name || !*name || path > 0 || !path_lookup_copy(path, &parent)) return -1;
    if (path_record_subfolder(&parent, name, &sub) != 0) {
        char joined[PATH_NAME_MAX];
        if (!path_join(parent.name, name, joined) || os::fs_mkdir(joined) != 0) return -1;
        if (path_record_fromfolder(&sub, joined) != 0) return -1;
    }
    short id = path_record_getid(&sub);
    if (!id) return -1;
    if (newpath) *newpath = id;
    return 0;
}

short path_deletefile(const char *name, short path) {
    std::string native;
    if (path > 0 || !reach_native(path, name, &native, true)) return -1;
    return os::file_remove(native.c_str()) == 0 ? 0 : -1;
}

short path_deleteitem_shell(short path, const char *name) {
    // A missing name would remove the whole folder of the path id: refused.
    if (!name || !*name || path > 0) return -1;
    path_record folder;
    if (!path_lookup_copy(path, &folder)) return -1;
    char joined[PATH_NAME_MAX], native[PATH_NAME_MAX];
    if (!path_join(folder.name, name, joined) || !path_native_absolute(joined, native)) return -1;
    if (!std::strcmp(native, "/")) return -1;
    return os::fs_remove_tree(native) == 0 ? 0 : -1;
}

short path_renamefile(const char *name, short path, const char *newname) {
    path_record folder;
    if (path > 0 || !path_lookup_copy(path, &folder)) return -1;
    if (!newname || !*newname) return -1;
    std::string from, to;
    if (!reach_native(path, name, &from, true) || !reach_native(path, newname, &to, false)) return -1;
    int e = os::fs_move(from.c_str(), to.c_str());
    return short(e);
}

static short move_or_copy(short srcpath, const char *srcname, short dstpath, const char *dstname, bool copy) {
    if (!dstname || !*dstname) return 0;  // no destination: nothing to do
    std::string from, to;
    if (srcpath > 0 || !reach_native(srcpath, srcname ? srcname : "", &from, true)) return -1;
    if (dstpath > 0 || !reach_native(dstpath, dstname, &to, false)) return -1;
    int e = copy ? os::fs_copy(from.c_str(), to.c_str()) : os::fs_move(from.c_str(), to.c_str());
    return e ? -1 : 0;
}

short path_movefile(short srcpath, const char *srcname, short dstpath, const char *dstname) {
    return move_or_copy(srcpath, srcname, dstpath, dstname, false);
}

short path_copyfile(short srcpath, const char *srcname, short dstpath, const char *dstname) {
    return move_or_copy(srcpath, srcname, dstpath, dstname, true);
}

void kiv::path_copyfiles(std::vector<path_copy_job> *jobs) {
    if (!jobs) return;
    std::vector<os::fs_copy_job> copies;
    std::vector<size_t> of;  // the job each copy stands for
    copies.reserve(jobs->size());
    of.reserve(jobs->size());
    for (size_t i = 0; i < jobs->size(); ++i) {
        path_copy_job &j = (*jobs)[i];
        j.result = -1;
        if (j.dstname.empty()) {
            j.result = 0;  // no destination: nothing to do, as for one copy
            continue;
        }
        os::fs_copy_job c;
        if (j.srcpath > 0 || !reach_native(j.srcpath, j.srcname.c_str(), &c.from, true)) continue;
        if (j.dstpath > 0 || !reach_native(j.dstpath, j.dstname.c_str(), &c.to, false)) continue;
        copies.push_back(std::move(c));
        of.push_back(i);
    }
    os::fs_copy_many(&copies);
    for (size_t k = 0; k < copies.size(); ++k) (*jobs)[of[k]].result = copies[k].result ? -1 : 0;
}

short path_replacefile_fromtemp(short path, uint32_t type) {
    char temp[256], destination[256];
    if (!path_replacefile_writer_names(temp, destination)) return -1;
    return path_replacefile_names(path, temp, destination, type);
}
