// The platform layer's folders and items: information about an item (times in
// whole seconds since 1904), folder listings, folder creation, moving and
// copying, removal of a whole tree that never follows a link, the case probe
// of a file system, and the user's well-known folders. Names are absolute
// UTF-8 native names; every call answers 0 or the system's error code (a
// positive errno) unless it says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::os {

// Seconds from 1904-01-01 00:00 UTC to 1970-01-01 00:00 UTC.
constexpr int64_t kSeconds1904To1970 = 2082844800;

struct fs_info {
    bool is_folder = false;
    uint64_t size = 0;
    int64_t modified = 0;  // seconds since 1904
    int64_t accessed = 0;
    int64_t created = 0;   // the birth time where the file system keeps one, else the change time
};

// Reads an item's information, following links.
int fs_stat(const char *name, fs_info *info);

struct fs_entry {
    std::string name;  // the leaf name
    fs_info info;      // a link's target; a broken link reports the link itself
};
// Lists a folder's entries in the system's order, "." and ".." left out.
int fs_list(const char *folder, std::vector<fs_entry> *out);
// The same listing with only each entry's kind (is_folder; the other fields
// 0): the kind comes from the directory entry itself, and an entry's status is
// read only where the file system does not give its kind or it is a link.
int fs_list_kinds(const char *folder, std::vector<fs_entry> *out);

// Makes one folder (mode 0777 less the umask); EEXIST when anything has that name.
int fs_mkdir(const char *name);
// Moves or renames an item; fails with EEXIST when the target exists, and with
// EXDEV across file systems.
int fs_move(const char *from, const char *to);
// Copies a file's bytes over the target (created or replaced), keeping the
// source's permission bits. The copy is written to a temporary file beside the
// target and renamed over it, so a failed copy leaves the old target whole.
int fs_copy(const char *from, const char *to);
// Copies many files, each as fs_copy copies one, waiting for the storage
// device once rather than once per file: every copy is written to its
// temporary file first, then the copies are flushed (one flush of each file
// system that receives many of them, else one per file), then each is renamed
// over its target, then each folder that gained entries is flushed once. Each
// job's result is what fs_copy would answer for it; a job that fails leaves
// its target as it was, and a failed flush of a file system fails every copy
// into it.
struct fs_copy_job {
    std::string from, to;
    int result = 0;
};
void fs_copy_many(std::vector<fs_copy_job> *jobs);
// Removes a file, a link (never its target) or a folder with everything in it.
// Links inside the tree are removed as links; nothing outside the tree is
// touched. An empty name and the root folder are refused (EINVAL).
int fs_remove_tree(const char *name);
// Sets the modification and access times (seconds since 1904) of an item;
// a null time is left as it is.
int fs_set_times(const char *name, const int64_t *modified, const int64_t *accessed);
// Reads a whole file into *out. Names are taken as the bytes they are (a
// folder named in another encoding than UTF-8 is read like any other).
int fs_read_file(const char *name, std::string *out);
// Writes a file through a temporary file beside it, moved over the old one
// only once every byte is written, so that a failed write leaves the old file
// as it was. Names are taken as the bytes they are.
int fs_write_replacing(const char *name, const void *data, size_t size);
// True when the file system holding an existing item folds the case of ASCII
// letters (one name with a letter's case swapped reaches the same item).
bool fs_case_insensitive(const char *name);

// ---- private folders and held locks ------------------------------------------------------------
// Makes a folder only this user can use (mode 0700), or accepts an existing
// one that is a real folder (not a link) owned by this user, narrowing its
// mode to 0700. 0, ENOTDIR when something else has the name, EPERM for
// another user's folder, or the system's error code.
int fs_private_folder(const char *name);
// True when name is a real folder (not a link) owned by this user.
bool fs_own_folder(const char *name);
// Takes an exclusive lock held through an open file (made with mode 0600 when
// missing; a link is refused): 0 and the holder in *fd; EWOULDBLOCK while any
// other holder (another process, or another open in this one) has it; or the
// system's error code. The lock lasts until fs_unlock or the process ends.
int fs_lock(const char *name, int *fd);
void fs_unlock(int fd);

// ---- the user's folders ---------------------------------------------------------------------
// Each answers an absolute name without a trailing "/", or "" when unknown.
std::string dirs_profile();    // $HOME, else the user database's home folder
// The desktop and documents folders: $XDG_DESKTOP_DIR (XDG_DOCUMENTS_DIR), else
// the folder the user's folder list (user-dirs.dirs) gives that key, else
// <profile>/Desktop (<profile>/Documents). They may not exist.
std::string dirs_desktop();
std::string dirs_documents();
std::string dirs_temp();       // $TMPDIR, else /tmp
// The name of the boot volume: always "" here (one root for every name).
std::string dirs_boot_volume();
// The absolute name of the running program's executable file.
std::string dirs_executable();
// The key of one copy of the program: 16 hexadecimal digits of a hash
// (FNV-1a) of its executable's real path. The single-instance lock and the
// temporary folder are named by it, so a copy in another folder is an
// instance of its own.
std::string executable_key(const std::string &path);

}  // namespace kiv::os
