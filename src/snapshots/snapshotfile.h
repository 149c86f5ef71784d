// Snapshot dictionaries and snapshot files: the reader and writer objects,
// the file reference and snapshot file id, where new files go and how the
// file of a file snapshot is found again. Main thread unless told.
#pragma once

#include <cstdint>
#include <string>

#include "kiv/snapshot.h"
#include "kiv/types.h"

struct dictionary;

struct snapshotreader {
    object_header header;
    dictionary *dict;     // owned; null when the reader holds none
    dictionary *payload;  // borrowed from dict
    dictionary *list;     // borrowed from dict
    symbol *filetype, *type, *subtype;
    int64_t version, minorversion;
    symbol *name, *origin;
    symbol *filename, *filepath;  // from the file reference
    int64_t filepos;
    int64_t zipped;
};

struct snapshotwriter {
    object_header header;
    symbol *name, *origin, *type, *subtype;
    dictionary *output;   // owned, rebuilt by every build
    dictionary *payload;  // owned copy or null
    dictionary *list;     // owned copy or null
    symbol *filename, *filepath;
    int64_t filepos;
    char embed, zipped;
};

namespace kiv::snapshots {

// The four-character type of snapshot files.
constexpr uint32_t kSnapshotFileType =
    (uint32_t('k') << 24) | (uint32_t('v') << 16) | (uint32_t('@') << 8) | uint32_t('s');

// File references are followed at most this many files deep.
constexpr int kMaxFileRefDepth = 8;

// ---- readers ----
// A reader taking over d (freed when the header is refused); null then.
snapshotreader *reader_adopt(dictionary *d);
// A reader of a snapshot file; null when it cannot be read or is refused.
snapshotreader *reader_from_file(const char *name, short path);
// A reader of a snapshot file that was found or chosen, with a file
// reference to it added to its dictionary; null when it cannot be read.
snapshotreader *reader_from_file_withref(const char *name, short path);
// A clone of the reader's whole dictionary, or of the referenced file's.
dictionary *reader_wholedictionary(snapshotreader *r);
// A copy of the payload (0) or list (1), following the file reference.
dictionary *reader_part(snapshotreader *r, int which);

// ---- writers ----
snapshotwriter *writer_new(symbol *name, symbol *origin, const char *type, const char *subtype, char embed);
snapshotwriter *writer_from_dictionary(dictionary *snapshot);
void writer_build(snapshotwriter *w, bool withfileref);
// Hands the writer a payload it takes over (no copy; the old one is freed).
void writer_takepayload(snapshotwriter *w, dictionary *payload);
// The same for the list.
void writer_takelist(snapshotwriter *w, dictionary *list);
// Builds the snapshot dictionary as writer_build does and hands it to the
// caller, moving the writer's payload and list into it (no copies): the
// writer holds neither afterwards, so this is the writer's last build.
dictionary *writer_build_take(snapshotwriter *w, bool withfileref);
void writer_addsuffix(snapshotwriter *w);
// Writes the file: 0; -1 when the folder cannot be resolved; -2 when an
// existing file of that name is not a snapshot file (left alone, an error
// posted for owner naming it); else the file system's code.
long writer_write(snapshotwriter *w, void *owner);
// The file's absolute name as the last write made it ("" before).
std::string writer_fullname(snapshotwriter *w);

// ---- file references ----
// "snapshotfileid" of the dictionary's "fileref"; the empty symbol when none.
symbol *snapshot_fileid(dictionary *snapshot);
// The id of a file: MD5 of its absolute name, the origin and the position.
symbol *fileid_compute(short folder, const char *filename, symbol *origin, int64_t filepos);
// Stores "fileref" into target.
void fileref_build(dictionary *target, symbol *name, symbol *filename, symbol *folder, symbol *origin,
                   int64_t filepos);
// The file of a file snapshot: 0 with its name and folder, else -1.
short snapshot_locatefile(dictionary *snapshot, symbol **filename, short *path);
// 1 when the file of a file snapshot exists now.
bool snapshot_fileexists(dictionary *snapshot);
// 1 when the file at name/path parses as a snapshot dictionary.
bool file_isnapshot(const char *name, short path);

// ---- folders and names ----
// The folder new snapshot files go to: the project's, else Documents/<app>/Snapshots, else the Desktop.
symbol *snapshots_folder();
// The user's Kiv folder's name in Documents: the application's name.
std::string app_folder_name();
// A file name not yet used in the writer's folder ("" when the folder does not resolve).
symbol *unique_filename(snapshotwriter *w);
// The folder's path id from its absolute name (0 when it does not resolve).
short folder_pathid(const char *folder);
// The absolute name of a folder's path id (no trailing separator).
std::string folder_name(short path);

// Tests: the wall clock unique names read (null: the real one).
void snapshots_setclock(int64_t (*ms_now)());

void snapshotfile_classes_init();

}  // namespace kiv::snapshots
