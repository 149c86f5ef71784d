// The records of open collectives and their entries, and the calls the
// collective files, the open list and the loading passes share.
#pragma once

#include <string>
#include <vector>

#include "files/filetypes_internal.h"
#include "kiv/object.h"
#include "kiv/xpcoll.h"

struct linklist;
struct clock;
struct atom;

namespace kiv {
struct pathcache_fast;
}

// One file of a collective.
struct xpcentry {
    object_header header;
    void *owner;             // the collective holding it
    symbol *key;             // name with A-Z lowered
    uint32_t offset;         // from the start of the collective
    uint32_t type;
    uint32_t size;
    uint32_t resourcetype;
    symbol *resourcename;
    uint32_t flags;
    uint32_t resourceid;
    uint32_t version;
    symbol *author;
    uint32_t creator;
    uint32_t creatorversion;
    uint32_t compression;
    uint32_t checksum;
    symbol *decryptor;       // the empty symbol: none
    symbol *name;
    uint64_t moddate;        // seconds since 1904
    int32_t diskpath;        // run time only (merging)
    uint64_t diskmoddate;
    int32_t disksize;
    uint32_t mergeaction;
    char diskidentical;      // run time only: the disk file holds the entry's bytes
};

// One open collective.
struct xpcoll {
    object_header header;
    symbol *name;
    linklist *entries;
    short volume;
    short path;              // 0x7fff in memory or inside another file
    sysfile *file;
    short loadcount;
    atom *loadargs;
    short loading;
    long refcount;
    void *clientarg;
    xpcoll_clientcallback clientcallback;
    uint32_t flags;          // bit 0: passed over by xpcoll_findbyname
    uint32_t numconflicts, numunresolved, countsdirty;
    struct clock *closeclock;
    short temppath;
    kiv::pathcache_fast *pathcache;
    // The entries by key, in list order (made on the first look-up, dropped
    // when the list or a key changes).
    struct xpcoll_keyindex *index;
    long cachedfiles;        // files in pathcache when it was made (0: no look-up needed)
    std::string *absname;    // the file's absolute name, when it lies in a folder
    long indexed;  // entries in the list when the index was made
    // Writing: the temporary file, its target, and whether a write failed.
    std::string *writetemp;
    std::string *writetarget;
    bool writefailed;
};

namespace kiv {

constexpr short kCollPathInMemory = 0x7fff;
constexpr int eventkind_collective = 10;


// ---- records (collectives.cpp) ----
void xpcoll_classes_init();
xpcentry *xpcentry_new();
xpcoll *xpcoll_new(symbol *name, short path, sysfile *f, short volume);
xpcoll *xpcoll_openbyname(symbol *name, short path);
short xpcoll_nextvolume();
xpcoll *xpcoll_findbyvolume(short volume);
xpcoll *xpcoll_findbyname(symbol *name);
xpcentry *xpcoll_findentry(xpcoll *coll, symbol *name);
xpcentry *xpcoll_findentry_typed(xpcoll *coll, const char *name, const uint32_t *types, long count);
long xpcentry_open(xpcoll *coll, xpcentry *e, sysfile **out);
short xpcoll_locate(const char *name, short volume, const uint32_t *types, short count, uint32_t *outtype);
short xpcoll_locatefile(const char *name, short volume, short *path, uint32_t *type, const uint32_t *types,
                        short count, char *lowpriority);
short xpcoll_locatefromcontext(char *name, short *path, uint32_t *type, const uint32_t *types, short count);
short xpcoll_pathcachelookup(xpcoll *coll, const char *name, short *path, uint32_t *type);
std::string xpcoll_lowerkey(const char *name);
// The items of a list in order (one walk of the list, under its lock).
std::vector<void *> xpcoll_listitems(linklist *list);
template <typename T>
std::vector<T *> xpcoll_items(linklist *list) {
    std::vector<T *> out;
    for (void *p : xpcoll_listitems(list))
        if (p) out.push_back(static_cast<T *>(p));
    return out;
}
// Drops the key index (after a key changed).
void xpcoll_dropindex(xpcoll *coll);
void xpcoll_services_install();
linklist *xpcoll_openlist();
// For tests: the volume counter's next value.
void xpcoll_setnextvolume(short v);

// ---- merging into a device's project (collmerge.cpp) ----
// Registers "initmerge", the conflict counts and "merge" of the collective class.
void xpcoll_addmergemessages(void *cls);

// ---- the file format (collformat.cpp) ----
long xpcoll_readdirectory(xpcoll *coll);

// ---- loading and temporary folders (collload.cpp) ----
short xpcoll_init();
short collectives_tempfolder();
void xpcoll_rebuildcache(xpcoll *coll);
long xpcoll_readfile(const char *libname, void **out, short volume);
long xpcoll_locatelibrary(const char *name, char *path, long size);
void xpcoll_maketempfolder(xpcoll *coll);
void xpcoll_freetempfolder(xpcoll *coll);
// Unzips the entry "<folder>/zipfolder" into a destination folder; 0 on success.
long xpcoll_unzipfolder(xpcoll *coll, const char *folder, short dest);
// Quit: deletes the process folder (and its lock).
void xpcoll_quit();
// The process folder's absolute name ("" when none).
std::string xpcoll_processfolder();
// For tests: forget the process folder so the next xpcoll_init makes it anew.
void xpcoll_reset_for_tests();

}  // namespace kiv
