/* Other processes and shared memory. Programs start from their path and an
   argument text that is split at blanks, with double quotes grouping (no
   shell, nothing expands). */
#ifndef KIV_SYSPROCESS_H
#define KIV_SYSPROCESS_H

#include "kiv/api.h"
#include "kiv/types.h"

#ifdef __cplusplus
extern "C" {
#endif

KIV_API long sysprocess_launch(const char *path, const char *args);
KIV_API long sysprocess_launch_withflags(const char *path, const char *args, long flags);
KIV_API long sysprocess_getcurrentid(void);
KIV_API long sysprocess_getid(const char *path);
/* The executable's path (a kernel block the caller frees) into *path: 0, or -1 with *path null. */
KIV_API long sysprocess_getpath(long pid, char **path);
KIV_API long sysprocess_activate(long pid);
KIV_API long sysprocess_isrunning(long pid);
KIV_API long sysprocess_isrunning_with_returnvalue(long pid, long *exitcode);
KIV_API long sysprocess_kill(long pid);
KIV_API long sysprocess_fitsarch(long pid);
/* Calls callback(value) once, on the watcher's thread, when the process ends;
   freeing the watcher first means it is never called. */
KIV_API void *sysprocesswatcher_new(long pid, void (*callback)(void *), void *value);

typedef struct sysshmem sysshmem;
/* Creates (size > 0) or opens (size 0) the named block of this user; flags
   bit 0: read-only. 0, or -1. */
KIV_API long sysshmem_alloc(sysshmem **handle, const char *name, long size, long flags);
KIV_API long sysshmem_open(sysshmem **handle, const char *name, long flags);
KIV_API void *sysshmem_getptr(sysshmem *handle);
KIV_API long sysshmem_getsize(sysshmem *handle);
KIV_API long sysshmem_close(sysshmem *handle);

/* Adds a folder to the PATH of programs started from here (behind the folders already there). */
KIV_API void sysenv_prependpath(const char *folder);

#ifdef __cplusplus
}
#endif

#endif
