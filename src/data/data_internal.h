// Start-up functions and seams of the file object, the box colours and named
// connections, global symbols, font information and the key-state calls.
// Every init function may be called any number of times; only the first works.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiv/types.h"

struct rgbcolor;
struct jsonreader;
struct dictionary;

namespace kiv {

// ---- start-up ----------------------------------------------------------------------------
class_record *obfile_initclass();        // the "file objects" class slot
void *eventnotifier_start();             // first stage: the event notifier; answers the instance
class_record *globalsymbol_initclass();  // second stage: class, registry, lock
void fontinfo_init();                    // second stage: the legacy font table
void fontmap_initlists();                // second stage: the font-map lists
class_record *connection_initclass();    // the "connection" class (also made on first use)

// ---- files -------------------------------------------------------------------------------
// Writes length bytes of text as the file name in folder path (file type
// type) through a flushed temporary file renamed over it: 0 or an error code,
// and on failure the old file is left as it was and no temporary file stays.
// With step given, *step names the step that failed: "creating", "writing"
// or "renaming".
kiv_err text_write_replacing(const char *name, short path, uint32_t type, const char *text, int64_t length,
                             const char **step = nullptr);
// Reads a JSON dictionary file exactly as dictionary_read does (the same
// text, the same errors and posts) with a reader the caller keeps: a run of
// files then reuses one reader, with the symbol keys the caller set on it.
kiv_err dictionary_read_with(::jsonreader *reader, const char *filename, short path, ::dictionary **d);

// ---- seams -------------------------------------------------------------------------------
// Where the file object looks for files and folders beyond the general search.
struct ObfileSeams {
    // Looks in the collective or project of the current context; 0 and the path id
    // and type when found, non-zero otherwise. Default: nothing found, so the
    // general file search (services().files.locatefile_search) runs.
    short (*locate_in_context)(const char *name, const uint32_t *types, short ntypes, short *path,
                               uint32_t *type);
    // Finds or adds the path id of a folder given by its name; 0 and the id, or an
    // error. Default: -1 (a file named with a folder cannot be created).
    short (*folder_pathid)(const char *folder, short *path);
};
ObfileSeams &obfile_seams();

// The preferences folder: writes its absolute name (no trailing "/") into dst and
// answers true; create asks for it to be made when missing. Default: no folder,
// so the box colour file is neither read nor written.
extern bool (*preferences_folder_hook)(char *dst, size_t size, bool create);

// The box colour file ("kivboxcolors.txt" of the preferences folder): the
// application writes and reads it as a text preference file. Default: nothing
// is written or read.
struct BoxColorFileSeams {
    void (*save)(const ::rgbcolor *colors);  // the 16 colours
    void (*read)();
};
BoxColorFileSeams &boxcolor_file_seams();

// ---- messages of the global object, for the application to route -----------------------
// "boxcolor" index red green blue save: entries 1 to 15, 8-bit values, saves when save != 0.
void boxcolor_message(long argc, const atom *argv);
// "oblist" category class [ignored], "findertest".
void finder_addtocategory(symbol *category, symbol *classname);
void finder_post();
// "fontinfo" number name.
void fontinfo_store(long number, symbol *name);
// "fontmap"/"genericfontmap" and "savefontmap"/"genericsavefontmap".
void fontmap_set(symbol *name, symbol *substitute, bool generic);
void fontmap_addsave(symbol *name, symbol *substitute, bool generic);

// 1 while the period key and Control are both down (stops the scheduler).
long interrupt_keydown();

// For tests: forget the finder categories, the font map and the box colours' changes.
void finder_reset();
void fontmap_reset();
void boxcolors_reset();

}  // namespace kiv
