// Making and copying folders by path id. Copies go through the platform
// layer's file copy (a flushed temporary file renamed over the target); a
// link to a file is copied as the file it names, a link to a folder is not
// followed (so a link to an enclosing folder cannot make a copy endless).
#include <cstring>
#include <string>
#include <vector>

#include "files/path_internal.h"
#include "files/tempfiles.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "os/fs.h"

#include <sys/stat.h>

namespace kiv {

namespace {

// An empty string is the failure answer, which callers test before joining names. Trailing slashes
// are cut so that a caller can append "/" and a leaf: "/a/b//" becomes "/a/b". The size test keeps
// "/" itself from becoming empty.
std::string native_folder(short path) {
    char name[PATH_NAME_MAX];
    if (path_toabsolutesystempath(path, "", name) != 0) return {};
    std::string s = name;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Compares the bare entry name, case included, with each live string object in the list; atoms of
// other kinds are skipped. A null or unreadable list leaves nothing out.
bool left_out(atomarray *leaveout, const std::string &leaf) {
    if (!leaveout) return false;
    long count = 0;
    atom *atoms = nullptr;
    if (atomarray_getatoms(leaveout, &count, &atoms) != KIV_ERR_NONE) return false;
    static symbol *const stringclass = gensym("string");
    for (long i = 0; i < count; i++) {
        if (atoms[i].tag != atomtype_obj || !atoms[i].value.o) continue;
        void *o = atoms[i].value.o;
        if (!object_is_valid(o) || object_classname(o) != stringclass) continue;
        const char *text = string_getptr(static_cast<string *>(o));
        if (text && leaf == text) return true;
    }
    return false;
}

// lstat looks at the link itself, where stat would report the folder it points to. A name that
// cannot be examined counts as no link.
bool is_link(const std::string &name) {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Copies the tree below from into to (both existing folders). An entry that
// cannot be copied does not stop the copy of the others; the answer is true
// only when everything was copied.
bool copy_tree(const std::string &from, const std::string &to) {
    std::vector<os::fs_entry> entries;
    if (os::fs_list(from.c_str(), &entries) != 0) return false;
    bool whole = true;
    for (const os::fs_entry &e : entries) {
        std::string src = from + "/" + e.name, dst = to + "/" + e.name;
        if (e.info.is_folder) {
            // A skipped link leaves the answer true, so a tree holding folder links can still
            // count as wholly copied.
            if (is_link(src)) continue;
            int err = os::fs_mkdir(dst.c_str());
            os::fs_info info;
            // A failed mkdir is accepted when a folder already stands there, so copying over an
            // existing tree merges into it. Anything else in the way fails this entry alone.
            if (err != 0 && !(os::fs_stat(dst.c_str(), &info) == 0 && info.is_folder)) {
                whole = false;
                continue;
            }
            if (!copy_tree(src, dst)) whole = false;
        } else if (os::fs_copy(src.c_str(), dst.c_str()) != 0) {
            whole = false;
        }
    }
    return whole;
}

}  // namespace

}  // namespace kiv

using namespace kiv;

extern "C" {

// Answers 0 or -1 (0xffff as a short), with *newpath 0 on failure. An existing folder is reused
// with its contents when replace is 0, and deleted first otherwise.
KIV_API short path_createfolder_ex(short path, const char *name, short *newpath, short replace) {
    if (newpath) *newpath = 0;
    if (!name || !*name) return short(0xffff);
    if (path_isfolder(path, name, 0)) {
        if (!replace) {
            short id = 0;
            if (path_getpath(path, name, &id) != 0 || !id) return short(0xffff);
            if (newpath) *newpath = id;
            return 0;
        }
        if (path_deleteitem_shell(path, name) != 0) return short(0xffff);
    }
    return path_createfolder(path, name, newpath) == 0 ? 0 : short(0xffff);
}

// Answers 1 on failure, and whatever was copied by then stays in place. An existing target folder
// is merged into, not emptied.
KIV_API short path_copyfoldercontents(short src, short dst, const char *name, short *newpath) {
    if (newpath) *newpath = 0;
    std::string from = native_folder(src), parent = native_folder(dst);
    if (from.empty() || parent.empty() || !name || !*name) return 1;
    std::string to = parent + "/" + name;
    os::fs_info info;
    if (os::fs_stat(to.c_str(), &info) != 0 && os::fs_mkdir(to.c_str()) != 0) return 1;
    if (!copy_tree(from, to)) return 1;
    if (newpath) {
        short id = 0;
        *newpath = path_getpath(dst, name, &id) == 0 ? id : 0;
    }
    return 0;
}

KIV_API short path_copyfolder_ex(short src, short dst, const char *name, short recursive, short *newpath, short keep,
                                 atomarray *leaveout) {
    if (newpath) *newpath = 0;
    if (recursive && !leaveout && !keep) return path_copyfoldercontents(src, dst, name, newpath);
    short made = 0;
    // keep is the inverse of replace: keep 1 passes 0 and reuses the folder, keep 0 passes 1 and
    // starts from a new one.
    if (short err = path_createfolder_ex(dst, name, &made, keep ? 0 : 1)) return err;
    std::string from = native_folder(src);
    std::vector<os::fs_entry> entries;
    if (from.empty() || os::fs_list(from.c_str(), &entries) != 0) return -1;
    for (const os::fs_entry &e : entries) {
        if (left_out(leaveout, e.name)) continue;
        if (!e.info.is_folder) {
            path_copyfile(src, e.name.c_str(), made, e.name.c_str());
        } else if (recursive && !is_link(from + "/" + e.name)) {
            // The recursion works on path ids, so the subfolder needs its own; without one it is
            // passed over. The same list goes down, so a left-out name applies at every depth.
            short sub = 0;
            if (path_getpath(src, e.name.c_str(), &sub) == 0 && sub)
                path_copyfolder_ex(sub, made, e.name.c_str(), recursive, nullptr, keep, leaveout);
        }
    }
    if (newpath) *newpath = made;
    return 0;
}

// With recursive set this ends in path_copyfoldercontents; with 0 it replaces the target and
// copies only the top-level files.
KIV_API short path_copyfolder(short src, short dst, const char *name, short recursive, short *newpath) {
    return path_copyfolder_ex(src, dst, name, recursive, newpath, 0, nullptr);
}

KIV_API short path_infoforopensysfile(void) { return -1; }
KIV_API short path_createressysfile(void) { return -1; }
KIV_API short path_openressysfile(void) { return -1; }
KIV_API short path_openresfile(void) { return -1; }

}  // extern "C"
