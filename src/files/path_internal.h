// What the path system's files share inside the files layer: the folders of
// the virtual volumes and the file-type answers that later parts provide,
// the native-name helpers, and the start-up that installs the layer's entries
// in the service registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kiv/path.h"

namespace kiv {

// Folders and answers that parts built later provide. Each starts at a default
// that answers "none", so conversions to and from those volumes fail cleanly
// and files get no four-character type until the type table exists.
struct PathSeams {
    // Path ids of the application folder, the resources folder ("T31"), the
    // application's folder in Documents ("Userkiv") and the temporary folder
    // ("Tempfolder"); 0 when unknown.
    short (*app_folder)();
    short (*resources_folder)();
    short (*userkiv_folder)();
    short (*temp_folder)();
    // The folder of a plug-in information volume (family 0 AU, 1 VST, 2 VST3)
    // as an absolute native name into dst (PATH_NAME_MAX bytes); 0, or -1 when
    // there is none.
    short (*plugin_folder)(int family, char *dst);
    // The absolute native folder of an installed package into dst; 0 or -1.
    short (*package_folder)(const char *package, char *dst);
    // The type of a file by its leaf name in a folder among wanted types
    // (count 0: any), sniffing its content when asked; 0 when none.
    uint32_t (*file_type)(const char *leaf, short path, const uint32_t *types, short count, short sniff);
    // The type of a folder whose suffix (from the last ".") is registered as
    // a bundle; 0 when it is none.
    uint32_t (*bundle_type)(const char *suffix);
};
PathSeams &path_seams();

// Installs the files layer's entries in the service registry and the file
// object's folder look-up. Part of the kernel's first start-up stage.
void files_init();

// ---- native names ----------------------------------------------------------------------------
// The native absolute form of a name (slash form, beginning with "/"), its
// trailing separators dropped; false when the name has no such form.
bool path_native_absolute(const char *name, char *out);
// Joins a folder's native name and a leaf name with "/" into out (PATH_NAME_MAX
// bytes); an empty or null leaf gives the folder itself. False when cut.
bool path_join(const char *folder, const char *leaf, char *out);
// NFC in place in a buffer of size bytes (the result is cut to fit).
void path_normalize_nfc_sized(char *name, long size);
// Copies at most size - 1 bytes and a terminating zero.
void path_copy(char *dst, const char *src, size_t size);
// The number of seconds since 1904 of a system time in seconds since 1970.
inline int64_t path_seconds_1904(int64_t unix_seconds) { return unix_seconds + 2082844800; }

// Puts the temporary file tempname of a folder in place of destname there,
// through a flushed copy beside the destination that is renamed over it: 0, or
// an error after posting "%s: error %d renaming file" or "%s: error %d
// creating file". The destination is untouched on failure; tempname stays.
short path_replacefile_names(short path, const char *tempname, const char *destname, uint32_t type);
// Where path_replacefile_fromtemp finds the binary writer's temporary and
// destination names (256-byte buffers); false when no writer has any. The
// writer installs it; the default has none.
extern bool (*path_replacefile_writer_names)(char *temp, char *destination);

// A path table. The process has one (path_table_global, behind the exported
// calls); tests and benchmarks make tables of their own.
struct PathTable;
PathTable *path_table_make();         // 1024 slots; null when memory is exhausted
void path_table_free(PathTable *t);   // never the global table
PathTable *path_table_global();
short path_table_add_in(PathTable &t, path_record *r);
short path_table_find_in(PathTable &t, path_record *r);
const path_record *path_table_lookup_in(PathTable &t, short path);  // ids below 0 only
long path_table_capacity(PathTable &t);
// How many folders the table can still take before its ids run out.
long path_table_free_slots(PathTable &t);

// The stored record of a path id 0 or below, copied out; false when there is none.
bool path_lookup_copy(short path, path_record *out);
// The stored record of a path id 0 or below, or null, without a post. Stored
// records of the process's table never change and are never freed.
const path_record *path_lookup(short path);
// The system's error code of reading a listing's folder; 0 when it was read.
int path_folderiter_error(const path_folderiter *it);
// A folder iterator whose items carry only their kind (folder or not): their
// dates and sizes are read when first asked (path_fileref_getdates). For walks
// over many files that need names and kinds only.
path_folderiter *path_folderiter_open_kinds(short path);
// The number of entries an iterator lists.
long path_folderiter_count(const path_folderiter *it);
// The next entry's leaf name (valid until the iterator is closed) and kind,
// without making a file reference; false at the end.
bool path_folderiter_nextleaf(path_folderiter *it, const char **leaf, bool *folder);

// Copies many files, each as path_copyfile copies one (result 0 or -1), with
// one wait for the storage device for the whole batch rather than one per
// file (os::fs_copy_many): a copy is in place, flushed, only when its result
// is 0; a failed one leaves its target as it was.
struct path_copy_job {
    short srcpath = 0;
    std::string srcname;
    short dstpath = 0;
    std::string dstname;
    short result = 0;
};
void path_copyfiles(std::vector<path_copy_job> *jobs);

// True for a name that is one plain component: not empty, no separator, not
// "." or "..". Such a name joined to a table folder is already conformed.
bool path_is_plain_leaf(const char *name);

}  // namespace kiv
