/* The file-usage interface: an object's "fileusage" method reports the files,
   folders and packages it needs by writing messages into the buffer it is
   given; the buffer is then evaluated against a dependency list or a project. */
#ifndef KIV_FILEUSAGE_H
#define KIV_FILEUSAGE_H

#include "kiv/api.h"

KIV_BEGIN_DECLS


KIV_API void fileusage_addfile(void *w, long flags, const char *name, short path);
KIV_API void fileusage_addfilename(void *w, long flags, const char *name);
KIV_API void fileusage_addpathname(void *w, long flags, const char *name);
KIV_API void fileusage_addfolder(void *w, short path, long flag);
KIV_API void fileusage_copyfolder(void *w, const char *name, long flag);
KIV_API void fileusage_makefolder(void *w, const char *name);
/* subfolders: an atom array of symbols or strings, or null. */
KIV_API void fileusage_addpackage(void *w, const char *name, void *subfolders);

/* The dependency list of a patcher, made (and gathered) on first use. */
KIV_API void *jpatcher_getdependencylist(void *patcher);

KIV_END_DECLS

#endif
