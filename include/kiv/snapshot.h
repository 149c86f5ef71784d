/* Snapshots: stored states of an object, in memory as snapshot dictionaries
   and on disk as ".kivsnap" files (type 'kv@s', JSON text), kept in order by
   the owner's snapshot list.

   A snapshot dictionary holds, in this order, "filetype" ("T31Snapshot"),
   "version" (2), "minorversion", "name", "origin", "type", "subtype", "embed",
   then the payload under "snapshot" or a whole list under "snapshotlist", and
   inside the program only a "fileref" naming the file it was written to.

   The caller owns every reader, writer and dictionary these functions give
   and frees it (object_free). */
#ifndef KIV_SNAPSHOT_H
#define KIV_SNAPSHOT_H

#include "kiv/types.h"

struct dictionary;

KIV_BEGIN_DECLS

typedef struct snapshotreader snapshotreader;
typedef struct snapshotwriter snapshotwriter;
typedef struct snapshotlist snapshotlist;

/* ---- reading and writing snapshot dictionaries ---- */

/* A reader of the file found by name (collective, project, then the search
   path; ".kivsnap" tried when the name has no "."); a null or empty name shows
   the open dialog. The reader's dictionary gets a file reference to the file.
   Null when not found, unreadable or refused. */
KIV_API snapshotreader *snapshotreader_from_userpath(symbol *name, long unused);
/* A reader of a clone of the dictionary; null when its header is refused. */
KIV_API snapshotreader *snapshotreader_from_dictionary(struct dictionary *d);
/* 1 when the snapshot's type is one of the given ones (a list: every entry's). */
KIV_API long snapshotreader_fitstype(snapshotreader *r, long count, symbol **types, char listsallowed);
/* A new copy of the payload (or list), read from the referenced file when the
   reader holds none; *out null when there is none. */
KIV_API kiv_err snapshotreader_getpayload(snapshotreader *r, struct dictionary **out);
KIV_API kiv_err snapshotreader_getlist(snapshotreader *r, struct dictionary **out);
KIV_API long snapshotreader_haspayload(snapshotreader *r);
KIV_API long snapshotreader_haslist(snapshotreader *r);
KIV_API symbol *snapshotreader_getname(snapshotreader *r);
KIV_API symbol *snapshotreader_getorigin(snapshotreader *r);

/* The writer keeps a clone of the dictionary (the old one is freed). */
KIV_API kiv_err snapshotwriter_addpayload(snapshotwriter *w, struct dictionary *d);
KIV_API kiv_err snapshotwriter_addlist(snapshotwriter *w, struct dictionary *d);

/* ---- snapshot lists ---- */

/* A list for the owner, stored in its extension under "snapshotlist";
   nothing is added to the owner. Null when it cannot be made. */
KIV_API snapshotlist *snapshotlist_new(void *owner, symbol *listname, symbol *ownertype, long typecount,
                                       symbol **types);
/* A list with the owner's attributes (`autosave`, its alias `autosavesnapshot`,
   `snapshotvalid`) and snapshot messages added, read from the owner's saved
   dictionary when one is given. */
KIV_API snapshotlist *snapshotlist_setup(void *owner, symbol *listname, symbol *ownertype, long typecount,
                                         symbol **types, struct dictionary *saved, char defaultautosave);
/* Writes "autosave" and, when the list holds snapshots, "snapshot" (the whole
   list) into the owner's dictionary. */
KIV_API void snapshotlist_appendtodictionary(snapshotlist *x, struct dictionary *d);
/* A snapshot of the owner's present state (cached until devalidated); the
   caller owns *out. -1 when the owner cannot snapshot now. */
KIV_API kiv_err snapshotlist_momentary_snapshot(snapshotlist *x, struct dictionary **out);
KIV_API kiv_err snapshotlist_getvalueof(snapshotlist *x, long *argc, atom **argv);
KIV_API kiv_err snapshotlist_setvalueof(snapshotlist *x, long argc, atom *argv);
/* Reports every file the list's file snapshots live in (fileusage_addfile). */
KIV_API void snapshotlist_fileusage(snapshotlist *x, void *w);
/* Restores the current snapshot after loading; 1 when one was restored. */
KIV_API long snapshotlist_initial_restore(snapshotlist *x);
KIV_API long snapshotlist_will_restore(snapshotlist *x);
KIV_API void snapshotlist_devalidate_snapshot(snapshotlist *x);
/* Marks the list stale and checks its file snapshots against the disk. */
KIV_API void snapshotlist_forceupdatefilesnapshots(snapshotlist *x);
/* Called by the patcher after a save under its (new) name. */
KIV_API void snapshotlist_patchersaved(snapshotlist *x, symbol *newname);
/* Called by the patcher when it is freed while untitled: removes the list's
   snapshots and the files the list itself wrote. */
KIV_API void snapshotlist_patchernotify(snapshotlist *x);

KIV_END_DECLS

#endif
