// The runtime's temporary folder ("temp64-<program>-<key of the executable>"
// in the preferences folder, private to the user, emptied at its first use in
// a run) and temporary copies of files, deleted at quit.
#pragma once

#include <string>

#include "kiv/types.h"

KIV_BEGIN_DECLS
/* Copies a file to a new temporary file with the same suffix: 0 and the copy's
   folder and name (PATH_NAME_MAX bytes); -1 when the source cannot be opened
   or the copy cannot be made (the folder id is given all the same). */
KIV_API short path_copytotempfile(short path, const char *name, short *outpath, char *outname);
/* The temporary folder's path id; 0 when there is none. */
KIV_API short path_tempfolder(void);
KIV_END_DECLS

namespace kiv {
// Installs the temporary folder and copy seams. Idempotent.
void tempfiles_init();
// Deletes every temporary copy made in this run (the quit sequence calls it),
// and the folder itself when it was this process's alone.
void tempfiles_deleteall();
// The temporary folder's leaf name for a program file name ("temp64-" and at most 20 bytes of its base name).
std::string tempfolder_leafname(const std::string &program);
// For tests: forgets the folder and its lock, so that the next use starts a
// run again, as the process of the given executable ("" = this process's).
void tempfiles_reset_for_tests(const std::string &executable = {});
// The absolute name of the folder of this run; "" before its first use.
std::string tempfiles_folder();
}  // namespace kiv

struct atomarray;

KIV_BEGIN_DECLS
/* Makes the folder `name` in a folder: 0 and its id; with replace an existing
   folder is removed with everything in it first, without it an existing one
   is kept as it is. 0xffff when the parent is unknown or creation fails. */
KIV_API short path_createfolder_ex(short path, const char *name, short *newpath, short replace);
/* Copies a folder into the folder `name` of the destination: with recursive its
   subfolders too; with keep existing files and folders there stay; names to
   leave out (string objects of an atomarray, or null) are skipped at any depth. */
KIV_API short path_copyfolder_ex(short src, short dst, const char *name, short recursive, short *newpath, short keep,
                                 struct atomarray *leaveout);
KIV_API short path_copyfolder(short src, short dst, const char *name, short recursive, short *newpath);
/* Copies everything in a folder into the folder `name` of the destination
   (made when missing); 0 on success, 1 on failure. */
KIV_API short path_copyfoldercontents(short src, short dst, const char *name, short *newpath);
/* Resource forks are not supported: -1. */
KIV_API short path_infoforopensysfile(void);
KIV_API short path_createressysfile(void);
KIV_API short path_openressysfile(void);
KIV_API short path_openresfile(void);
KIV_END_DECLS

KIV_BEGIN_DECLS
/* The file cache folder ("Cache" in the preferences folder) and its record of
   entries in "cacheinfo.json": when each entry was last used and which source
   file, in which version, it was made from. */
KIV_API short kivcache_getpath(void);
KIV_API void kivcache_usefile(symbol *name, short path, const char *filename);
KIV_API long kivcache_checkfile(symbol *name, short path, const char *filename);
KIV_END_DECLS

namespace kiv {
// For tests: forget the cache so that the next call reads the folder again.
void kivcache_reset_for_tests();
}  // namespace kiv
