/* Folders by path id and files by name and path id: the path table, folder
   records and their identity keys, the written forms of names and the
   conversions between them, references to existing items, folder listings,
   and the file calls (open, create, delete, move, copy, dates, types, names).

   Path ids are signed 16-bit: 0 the default path, -n slot n of the path table,
   positive numbers the volumes of opened collectives (from 10), 0x7fff no
   folder. Names are UTF-8 in buffers of PATH_NAME_MAX bytes. Results are 0 for
   success and -1 (0xffff as a 16-bit value) or a system error for failure;
   calls answering a path id answer 0 for none. */
#ifndef KIV_PATH_H
#define KIV_PATH_H

#include "kiv/types.h"
#include "kiv/sysfile.h"

KIV_BEGIN_DECLS

#define PATH_NAME_MAX 2048       /* bytes of every name buffer of the path calls */
#define PATH_NOFOLDER 0x7fff     /* the path id of no folder */
#define PATH_SYSPATH_MAX 512     /* bytes written by path_toabsolutesystempath */

/* Name styles (the written form of separators and volumes): 2 colon
   ("Volume:folder:file"), 3 slash ("Volume:/folder/file", "/folder/file"), 4
   backslash ("Volume:\folder\file", "\\server\share"); 1 is this system's own
   form, the slash form; any other value is the slash form.
   Name types (the form a conversion gives): 0 the same name in the requested
   style, 1 absolute (3 and 5 as 1), 2 relative to the application folder, 4 on
   the resources volume "T31", 6 on "Desktop", 7 relative to the home folder
   ("~"), 8 on "Tempfolder", 9 on "Userkiv", 10 the most portable form, 11 on a
   plug-in information volume; any other value as 0. */

/* One folder of the path table. */
typedef struct path_record {
    int16_t id;                   /* 0 until found in or added to the table */
    char name[PATH_NAME_MAX];     /* absolute native name in NFC, no trailing separator */
    symbol *key;                  /* identity key; null while the record is empty */
} path_record;

/* Flags of a file reference. */
enum {
    PATH_FILEREF_FOLDER = 1,      /* the item is a folder */
    PATH_FILEREF_TYPED = 4        /* the type field is valid */
};

/* One existing item. */
typedef struct path_fileref {
    uint32_t flags;
    int16_t path;                 /* the folder holding it; 0 until known */
    char name[PATH_NAME_MAX];     /* absolute native name in NFC */
    uint32_t type;                /* valid with PATH_FILEREF_TYPED */
    int64_t created;              /* seconds since 1904; 0: no date nor size read */
    int64_t modified;
    int64_t accessed;
    uint64_t size;
} path_fileref;

/* The information of path_extendedfileinfo. */
enum { PATH_ITEMINFO_FOLDER = 2 };
typedef struct path_iteminfo {
    uint32_t type;                /* four-character type, 0 when unknown */
    uint32_t creator;             /* never set on this system */
    uint32_t flags;               /* PATH_ITEMINFO_FOLDER for a folder */
} path_iteminfo;

/* A listing of a folder (opaque). */
typedef struct path_folderiter path_folderiter;

/* ---- the path table and folder records ---- */

/* Stores a copy of the record in the lowest empty slot n; both ids become -n,
   which is answered. 0 when the table cannot grow. */
KIV_API short path_table_add(path_record *r);
/* The id of an equal stored record (also written into r), or 0. */
KIV_API short path_table_find(path_record *r);
/* The record's id, else the id of an equal stored one, else a new slot's id. */
KIV_API short path_record_getid(path_record *r);
/* The stored record of a path id (0: the default path), or null. Copy it out. */
KIV_API const path_record *path_indexlookup(short path);
/* Fill a record from an existing folder's absolute name; 0 or -1. */
KIV_API short path_record_fromfolder(path_record *r, const char *name);
KIV_API short path_record_subfolder(const path_record *parent, const char *subname, path_record *r);
/* For an existing file (or bundle): its folder's record and its leaf name; for
   a folder: its own record and an empty leaf. leaf holds PATH_NAME_MAX bytes. */
KIV_API short path_record_fromname(const char *name, path_record *r, char *leaf);
KIV_API short path_record_fromfileref(const path_fileref *ref, path_record *r);
KIV_API short path_record_desktop(path_record *r);
KIV_API short path_record_profile(path_record *r);
KIV_API short path_profilefolder(void);
/* The identity key of a folder name: case folded only where the folder's file
   system folds case. */
KIV_API symbol *path_record_key(const char *name);
/* Rewrites a name (in a PATH_NAME_MAX buffer) in place to NFC. */
KIV_API void path_normalize_nfc(char *name);
/* Folds "." and ".." components; a leading separator is kept. */
KIV_API void path_collapsedots(char *name, char separator);
KIV_API short path_nameconform_portable(const char *name, char *out);

/* ---- names ---- */

/* Converts src into dst (PATH_NAME_MAX bytes) in a style and of a type; 0, or
   non-zero with dst empty. */
KIV_API short path_nameconform(const char *src, char *dst, long style, long type);
/* The separator a name uses, or 0. */
KIV_API char path_getseparator(const char *name);
/* A "file://" URL of a file found by name; 0 or -1. url holds PATH_NAME_MAX bytes. */
KIV_API short path_locatefileurl(const char *name, char *url);
/* The style of a name's first separator (2, 3 or 4), or -1. */
KIV_API short path_getstyle(const char *name);
/* 1 for a relative name (kind 1 ":", kind 2 "./" or ".\"), else 0. kind may be null. */
KIV_API short path_nameisrelative(const char *name, short *kind);
/* Splits at the last separator; folder and leaf hold PATH_NAME_MAX bytes. */
KIV_API short path_splitnames(const char *name, char *folder, char *leaf);
KIV_API short path_record_combinename(const path_record *r, const char *name, char *out, short mustexist);
KIV_API short path_record_toname(const path_record *r, char *out);
KIV_API short path_resolveitem(char *name, short path, short *outpath, short bundleasfile);
KIV_API short path_resolvefile(char *name, short path, short *outpath);
KIV_API short path_frompotentialpathname(const char *name, short *path, char *leaf);
KIV_API short path_frompathname(const char *name, short *path, char *leaf);
KIV_API short path_fromunicodepathname(const uint16_t *name, short *path, char *leaf, short mustexist);
KIV_API short path_topotentialname(short path, const char *name, char *dst, short mustexist);
KIV_API short path_topathname(short path, const char *name, char *dst);
/* As path_topotentialname without the existence test, into PATH_SYSPATH_MAX bytes;
   -1 (and an empty name) when the name is longer than 511 bytes. */
KIV_API short path_toabsolutesystempath(short path, const char *name, char *dst);
/* The UTF-16 name of an existing item in a new kernel block the caller frees. */
KIV_API short path_topotentialunicodename(short path, const char *name, uint16_t **wide, long *length);
KIV_API short path_getpath(short path, const char *name, short *newpath);
/* The folder's own name and its parent's path id. */
KIV_API short path_getname(short path, char *leaf, short *parent);
KIV_API short path_getleafname(const char *name, char *leaf);

/* ---- file references, dates and information ---- */

KIV_API short path_fileref_fromname(path_fileref *ref, const char *name);
KIV_API short path_fileref_frompath(path_fileref *ref, short path, const char *name);
KIV_API short path_fileref_fromrecord(const path_record *r, path_fileref *ref, const char *name);
KIV_API short path_fileref_getpath(path_fileref *ref);
KIV_API uint32_t path_fileref_gettype(path_fileref *ref, short sniff);
KIV_API short path_fileref_isbundle(path_fileref *ref);
KIV_API short path_fileref_getdates(path_fileref *ref, int64_t *modified, int64_t *accessed, int64_t *created,
                                    uint64_t *size);
KIV_API short path_fileref_setdates(path_fileref *ref, const int64_t *modified, const int64_t *accessed,
                                    const int64_t *created);
KIV_API short path_getfilemoddate(const char *name, short path, int64_t *date);
KIV_API short path_getmoddate(short path, int64_t *date);
KIV_API short path_getmoddateandsize(const char *name, short path, int64_t *date, uint64_t *size);
KIV_API short path_getfilesize(const char *name, short path, uint64_t *size);
KIV_API short path_getfilecreationdate(const char *name, short path, int64_t *date);
KIV_API short path_setfiledates(const char *name, short path, int64_t modified);
KIV_API short path_extendedfileinfo(const char *name, short path, path_iteminfo *info, const uint32_t *types,
                                    short numtypes, short sniff);
KIV_API short path_fileinfo(const char *name, short path, path_iteminfo *info);
KIV_API short path_setfileinfo(const char *name, short path, const path_iteminfo *info);
KIV_API short path_fileisresource(const char *name, short path);
KIV_API short path_exists(short path, const char *name);
KIV_API short path_isfolder(short path, const char *name, short notbundle);
KIV_API short path_getfiletype(const char *name, short path, uint32_t *type);

/* ---- listings ---- */

KIV_API path_folderiter *path_folderiter_open(short path);
KIV_API short path_folderiter_next(path_fileref *out, path_folderiter *it);
KIV_API void *path_openfolder(short path);
/* 1 with the next entry's leaf name (PATH_NAME_MAX bytes) and type, 0 at the end. */
KIV_API short path_foldernextfile(void *it, uint32_t *type, char *name, short flags);
KIV_API short path_closefolder(void *it);
KIV_API short path_findfile_recursive(const char *name, short path, short *found);

/* ---- files by path id ---- */

/* Opens an existing file: permission 2 write, 3 read and write, else read. */
KIV_API short path_opensysfile(const char *name, short path, sysfile **file, short permission);
/* Opens a file for reading and writing, creating it when missing (an existing
   file keeps its content). With path 0 the name may be absolute. */
KIV_API short path_createsysfile(const char *name, short path, uint32_t type, sysfile **file);
KIV_API short path_createfolder(short path, const char *name, short *newpath);
KIV_API short path_deletefile(const char *name, short path);
/* Removes a file or a whole folder; links are removed, never followed. */
KIV_API short path_deleteitem_shell(short path, const char *name);
KIV_API short path_renamefile(const char *name, short path, const char *newname);
KIV_API short path_movefile(short srcpath, const char *srcname, short dstpath, const char *dstname);
KIV_API short path_copyfile(short srcpath, const char *srcname, short dstpath, const char *dstname);
/* Puts the binary writer's temporary file in place of its destination file. */
KIV_API short path_replacefile_fromtemp(short path, uint32_t type);

KIV_END_DECLS

#endif
