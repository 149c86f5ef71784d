/* The search path and finding files by name: the ordered folder lists (the
   search path, the default path list and the lists named for start-up and
   help files), the general search and the older searches over them, the named
   slots of the search path, the well-known folders of the application, the
   file cache of the search path, and file watchers.

   Name buffers passed to the searches hold PATH_NAME_MAX bytes: a search may
   rewrite the name (a leaf instead of a path, a suffix appended, the stored
   form of a cached file's name). */
#ifndef KIV_SEARCHPATH_H
#define KIV_SEARCHPATH_H

#include "kiv/types.h"
#include "kiv/path.h"

KIV_BEGIN_DECLS

struct atomarray;
struct sysmem_handle;

/* One folder of a folder list. */
typedef struct pathlist_entry {
    int16_t path;       /* the folder's path id */
    int16_t root;       /* the root entry it belongs to (its own id for a root) */
    int16_t mark;       /* scratch flag of a refresh; 0 otherwise */
    struct pathlist_entry *next;
    int16_t parent;     /* the folder it was found in; 0 for a root */
    int16_t recursive;  /* a root's subfolders are listed too; always 1 for a subfolder */
} pathlist_entry;

/* Flags of locatefile_search. */
enum {
    LOCATEFILE_NOCOLLECTIVES = 1,  /* skip open collectives */
    LOCATEFILE_COLLECTIVEONLY = 2, /* collectives (and the standalone fallback list) only */
    LOCATEFILE_NODEFAULT = 8       /* skip the top-level patcher's folder and the default path list */
};

/* ---- searches ---- */

/* The general search among wanted types (count 0: any type): 0 found, with the
   folder's path id and the item's type, 1 not found. */
KIV_API short locatefile_search(char *name, short *path, uint32_t *type, const uint32_t *types, short count,
                                long flags);
KIV_API short locatefile_extended(char *name, short *path, uint32_t *type, const uint32_t *types, short count);
/* Patchers only: 0 and *patcher 1 for a binary patcher ('kivb'). */
KIV_API short locatefile(char *name, short *path, short *patcher);
/* One type (0: any) and a creator (0: any; no item on this system has one). */
KIV_API short locatefiletype(char *name, short *path, uint32_t type, uint32_t creator);
/* A plain scan of the default path list and the search path, without the cache. */
KIV_API short locatefilelist(char *name, short *path, uint32_t *type, const uint32_t *types, short count);
/* The absolute slash-style name of a file found by name: 0, 1 not found, -1 no folder name. */
KIV_API short path_absolutepath(symbol **out, symbol *name, const uint32_t *types, short count);
/* The path id where a name is found now when that differs from path, else 0. */
KIV_API short updatepath_pathhaschanged(const char *name, short path);
KIV_API short path_collpathnamefrompath(short volume, short *path, char *name);

/* ---- the lists ---- */

KIV_API short path_getnext(pathlist_entry *first, short *path);
KIV_API void path_removefromlist(pathlist_entry **list, short root);
KIV_API void path_removepath(short path);
KIV_API long path_addfolders(struct atomarray *folders);
KIV_API void path_setpermanent(long any);
KIV_API void path_build(pathlist_entry **list, short path, short recursive);
KIV_API void path_addpath(short path, short recursive, long slot);
KIV_API short path_addnamed(long type, const char *folder, short recursive);
KIV_API short path_getdefault(void);
KIV_API void path_setdefault(short path, short recursive);
KIV_API short path_isinside(short path, short outer);
KIV_API short nameinpath(const char *name, short *path);
KIV_API short path_nameinpath(const char *name, short root, short *path);
KIV_API short path_sysnameinpath(const char *name, short *path);
/* type 0 "kiv-startup", 1 a slot's folder, 3 the help folder; 1 when "<none>". */
KIV_API short path_getprefstring(long type, long slot, symbol **out);
KIV_API void path_setprefstring(long type, long slot, symbol *folder, long recursive, symbol *name);
/* A new kernel text handle listing the search path's folders, one per line. */
KIV_API struct sysmem_handle *path_listsearchpath(void);

/* ---- well-known folders ---- */

KIV_API short path_getapppath(void);
KIV_API short path_getsupportpath(void);
KIV_API short path_userdocfolder(void);
KIV_API short path_userkivfolder(void);
KIV_API short path_desktopfolder(void);
KIV_API short path_sharedfolder(void);
KIV_API short path_makerdatafolder(void);
/* The absolute name of the program's executable into dst (PATH_NAME_MAX bytes); 0 or 0xffff. */
KIV_API short path_kfl_getapppath(char *dst);
KIV_API const char *path_appbasename(void);
KIV_API short path_isuntracked(short path);

/* ---- the file cache of the search path ---- */

KIV_API long path_addfiles(struct atomarray *files);
KIV_API long path_removefiles(struct atomarray *files);

/* ---- file watchers ---- */

/* A watcher of a file of a folder (an empty name: the folder itself) that
   sends its owner "filechanged" (name, path id) about a second after the
   file changes. Made idle; freed with object_free. */
KIV_API void *filewatcher_new(void *owner, short path, const char *name);
/* 0, or -1 for a collective volume or a file whose date cannot be read. */
KIV_API short filewatcher_start(void *watcher);
KIV_API void filewatcher_stop(void *watcher);

KIV_END_DECLS

#endif
