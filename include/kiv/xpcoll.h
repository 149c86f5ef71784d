/* Collectives: one file that carries many files (patchers, libraries, media),
   opened as a volume of the path system whose files are found and read as if
   they lay in a folder. Volume numbers are positive path ids from 10 upwards;
   a collective being written has volume 0 and is never searched. */
#ifndef KIV_XPCOLL_H
#define KIV_XPCOLL_H

#include "kiv/types.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"

KIV_BEGIN_DECLS

typedef struct xpcoll xpcoll;
typedef struct xpcentry xpcentry;

/* Entry flags. */
enum {
    XPCENTRY_OPENATLOAD = 0x1,   /* a patcher entry opened when the collective loads */
    XPCENTRY_HIDDEN = 0x2,       /* never found by name (resource entries) */
    XPCENTRY_COPYTOTEMP = 0x8,   /* copied into the collective's temporary folder */
    XPCENTRY_MAIN = 0x10,        /* found when an empty name is asked for */
    XPCENTRY_LOWPRIORITY = 0x20  /* found only when nothing else is */
};

/* The client hook of the load passes: (client argument, collective, loaded object or null). */
typedef void (*xpcoll_clientcallback)(void *arg, xpcoll *coll, void *loaded);

/* Opens the named collective file (type 'kv@c' only) of a folder as a volume,
   reads its directory and loads it (loadnow) or only prepares it. Null after
   posting "%s: error opening file" or "%s: error %d making directory". */
KIV_API xpcoll *xpcoll_open(const char *name, short path, uint32_t type, short loadnow, short loadcount,
                            void *loadargs);
/* The same over a file the caller opened ('kv@c', 'kivc', 'kvfr': a directory is
   read; any other type makes a one-entry collective). On failure the file stays the caller's. */
KIV_API xpcoll *xpcoll_opensysfile(const char *name, uint32_t type, sysfile *f, short loadnow, short loadcount,
                                   void *loadargs);
/* The open collective holding a file of that name; with a handle and make, a new
   collective in memory holding the handle's bytes under that name. */
KIV_API xpcoll *xpcoll_fromnameddata(sysmem_handle *h, long make, symbol *name);
KIV_API long xpcoll_load(xpcoll *coll, short loadcount, void *loadargs);
/* Writes a device's frozen files into its project's folder: every entry is
   compared with the disk, and the device is unfrozen only when no conflict
   lacks an action. 0 when unfrozen, -1 when refused. */
KIV_API long xpcoll_unfreezedevice(xpcoll *coll, void *patcher, void *project);
KIV_API void xpcoll_reference(xpcoll *coll);
KIV_API void xpcoll_dereference(xpcoll *coll);
KIV_API short xpcoll_getvol(xpcoll *coll);
KIV_API void xpcoll_setclientcallback(xpcoll *coll, void *arg, xpcoll_clientcallback fn);
/* Opens a file of a volume (an entry, or its copy in the collective's temporary
   folder); a volume without a collective is searched generally. 0, else non-zero. */
KIV_API short xpcoll_openfile(const char *name, short volume, sysfile **out, short perm);

/* Writing. xpcoll_create makes the collective (written to a temporary file in
   the folder, which xpcoll_finishwrite puts in place of the named file). */
KIV_API short xpcoll_create(const char *name, short path, xpcoll **out);
KIV_API xpcentry *xpcoll_addsysfile(xpcoll *coll, const char *name, sysfile *src, uint32_t type, uint64_t moddate,
                                    uint32_t flags);
KIV_API xpcentry *xpcoll_addhandle(xpcoll *coll, sysmem_handle *h, const char *name, uint32_t type,
                                   uint32_t restype, short resid, uint32_t flags, uint64_t moddate);
/* Writes the directory and closes the file: 0, or non-zero when any write of
   the collective failed (the old file of that name is then left as it was).
   The caller frees the record afterwards (object_free). */
KIV_API short xpcoll_finishwrite(xpcoll *coll);

/* Decryptor classes: only registered names are ever instantiated for an entry. */
KIV_API void xpcoll_decryptor_register(symbol *classname);

KIV_END_DECLS

#endif
