// Loading patchers from files: the dispatcher that picks a reader by file
// type and the fileload family around it, objects made from typed names
// (abstractions), the object maker's old-format entries, old-format patcher
// text, device files, the help-name table, file watching of loaded patchers,
// dependencies and the message bar of obtrusive errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiv/sysmem.h"
#include "kiv/types.h"

struct binbuf;
struct dictionary;
struct linklist;
struct sysfile;
struct jpatcher;

namespace kiv {

// A four-character code from its text, first character in the high byte.
constexpr uint32_t type_code(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}

// ---- seams ------------------------------------------------------------------------------
// Calls into parts that are built elsewhere or later. Each starts at a default
// (given after it); tests install doubles and put the defaults back with
// loading_seams_reset.
struct LoadingSeams {
    // The text editor: opens a file (null when nothing opened), or a window
    // holding text. Default: nothing opened.
    void *(*jed_openfile)(const char *name, short path);
    void *(*jed_showtext)(const char *text, long size);
    // Collectives: opens a collective document ('kv@c', 'kivc') and loads it;
    // 1 when it opened. Default: nothing opened (0).
    long (*open_collective)(const char *name, short path, uint32_t type);
    // Projects: opens a project file ('kPrj') or a zipped project ('kZip'); 1
    // when one opened. Default: nothing opened (0).
    long (*open_project)(const char *name, short path, uint32_t type);
    // Crash recovery: opens a project file and answers the project (null when
    // it did not open), then opens one of its items by file name and answers
    // the patcher made (null when there is none). Defaults: null.
    void *(*project_open)(const char *name, short path);
    void *(*project_openitem)(void *project, const char *name);
    // A frozen device's collective image: opens it as a collective in memory
    // named after the device, holding one reference, and answers it with its
    // volume and the text of its main entry (a new kernel block the caller
    // frees, or null when the image itself stays the text). Null after
    // posting the error. Default: "%s: error opening file" and null.
    void *(*frozen_open)(const char *device, const char *data, long length, short *volume, char **text,
                         long *textlength);
    // Unfreezing a device: the collective writes the device patcher's files
    // into the project's folder (0), or refuses after posting why (-1).
    // Default: -1, nothing written.
    long (*unfreeze_device)(void *collective, void *patcher, void *project);
    // The `opened` objects: a file the user opened that the application does
    // not handle itself (name, path id, type); 1 when one took it. Default: 0.
    long (*opened_notify)(const char *name, short path, uint32_t type);
    // Lessons: reads a lesson file ('kLsn') and opens the lesson; 1 when it was
    // read. Default: nothing opened (0).
    long (*open_lesson)(const char *name, short path);
    // The recent items: a document the user opened or saved (name, path id,
    // type). Default: none (null).
    void (*recent_note)(const char *name, short path, uint32_t type);
};
LoadingSeams &loading_seams();
void loading_seams_reset();

// ---- load dispatch ------------------------------------------------------------------------
// Chooses the reader by type and loads; null when nothing loaded.
void *fileload_dispatch(const char *name, short path, uint32_t type, long argc, const atom *argv, long edit);
// Empties the stack of names being loaded.
void fileload_pending_reset();
// The number of names on that stack (for tests).
long fileload_pending_count();

// ---- objects from names ------------------------------------------------------------------
// Presets the type and path the next object-route lookup takes instead of searching.
void loader_setpath(uint32_t type, short path);

// ---- the object maker's table --------------------------------------------------------------
// Registers a constructor under a name in the object maker bound to "#N":
// box text and old-format lines whose first word is that name make their
// object through it. types as for class_new (atomtype_gimme: fn(symbol *, long, atom *)).
// Answers false when the entry could not be added.
bool newobj_table_register(symbol *name, method fn, const char *types);
// Adds the table's own entries (anything, vpatcher, comlet, vtable); idempotent.
void newobj_table_install();
// The comment the next inlet or outlet box takes (the text of the pending
// `comlet`), emptying it; "" when none is waiting.
symbol *newobj_take_comment();

// ---- device-loading context ------------------------------------------------------------
dictionary *loadcontext_getdictionary();
bool loadcontext_setpatcher(void *patcher);
// Device unfreezing, which the load of a frozen device with a project defers
// (low priority): when the patcher still holds the collective it was read
// from and its top-level patcher has a project, the collective writes the
// device's files into the project's folder, inside an event context of its
// own naming the project; then the patcher's volume goes to its extension
// under "vol" and the project is sent "parentpatcher_changed". Anything else
// (no collective, no project, an object that is no patcher) does nothing.
void jpatcher_unfreezedevice(void *patcher);

// ---- old-format text ---------------------------------------------------------------------
// Keeps only the messages of a binbuf addressed to the loading symbols ("#N",
// "#P", "#PO", "#B", "#Q", "patcher"); every other message is dropped with
// one warning. Answers the number of messages dropped.
long oldtext_filter(binbuf *b);

// ---- device files ---------------------------------------------------------------------------
// One chunk: a four-character tag (big-endian code of the file bytes), its
// data, and the offset of the data in the scanned bytes.
struct DeviceChunk {
    uint32_t tag;
    uint64_t offset;
    uint32_t length;
};
// A device file's bytes: `ampf` with the kind, `anno` with the annotation and
// its zero byte (when one is given), `ptch` with the patcher file's bytes.
std::string devicefile_encode(uint32_t kind, const char *annotation, const char *patcher, uint32_t size);
// A patcher's file as JSON text (what a save writes); false when it could
// not be made whole.
bool patcher_filetext(void *patcher, std::string *out);
// Scans chunks from pos in bytes [0, size) for the wanted tag (0: any); pos
// moves past the chunk found (or to the end). False when none is found or a
// chunk claims more bytes than remain.
bool devicefile_nextchunk(const unsigned char *bytes, uint64_t size, uint64_t *pos, uint32_t wanted,
                          DeviceChunk *out);
// Reads the next chunk of an open file the same way; data is a new block (freed
// with sysmem_freeptr). 0; -1 when none is found or the file cannot be read;
// -2 when a chunk on the way claims more bytes than the file holds.
long loader_readchunk(sysfile *f, uint32_t wanted, char **data, uint32_t *length, uint32_t *tag);

// ---- watching ---------------------------------------------------------------------------------
// The set-file step's watcher upkeep for a patcher given a new file name and path id.
void patcherwatch_setfile(jpatcher *p, const char *name, short path);
// Stops and restarts the watch of a patcher's file around its own save.
void patcherwatch_stop(jpatcher *p);
void patcherwatch_start(jpatcher *p);
// After a patcher was saved to a file: every other user of that file (other
// patchers and boxes made from it) is told `filechanged`; p is not.
void patcherwatch_saved(jpatcher *p, const char *name, short path);
// The manager watching a file, or null (for tests).
void *patcherwatch_manager(short path, const char *name);
long patcherwatch_clientcount(void *manager);

// ---- dependencies and the message bar ---------------------------------------------------------
void dependencies_read(jpatcher *p, dictionary *d);
void dependencies_write(jpatcher *p, dictionary *d);
long dependencies_count(jpatcher *p);
// Dismisses the first entry of the message bar.
void messagebar_dismiss(jpatcher *p);
void messagebar_dismissall(jpatcher *p);
// Follows a link of the message bar: "kiv:" links send their message to the
// global object when the selector is one of the allowed ones.
void messagebar_linkclicked(jpatcher *p, const char *text);
// The sorted lines of `listfiles` (for tests and the file-list window).
void listfiles_collect(jpatcher *p, std::vector<std::string> *lines);

// Frees what loading keeps in a patcher (its dependencies; the message bar's
// entries are dismissed). Called by the patcher's free function.
void patcher_loading_free(jpatcher *p);

// ---- a file's contents given up as they are read -------------------------------------------
// The patcher dictionary of a file that goes as soon as its patcher is made (no
// load cache keeps it for another patcher), for the calling thread; null when
// none. Reading that dictionary's contents frees each box's and each cord's
// entry once its box or cord is made, so that a big file is not held whole
// beside the patcher it describes. Answers the dictionary set before.
dictionary *patcher_set_disposable_contents(dictionary *d);

// The box and cord entries of such a file that were left as text while the
// file was read: each is read when its box or cord is about to be made, and
// the text before the entries still to come is given back as they are read.
// An entry left as text has no place in its array ("boxes" with lines false,
// "lines" with lines true); indices below are the entries' places in the file.
class DeferredEntries {
public:
    virtual ~DeferredEntries() = default;
    // The entries of the file's array (array_count when none was left as text).
    virtual long count(bool lines, long array_count) const = 0;
    // True when the entry at index is still text.
    virtual bool deferred(bool lines, long index) const = 0;
    // The box id of such an entry (null when it has none).
    virtual symbol *box_id(long index) const = 0;
    // The atom of the array (av, ac: its atoms) holding the entry at index
    // when the array holds it, else null; reads nothing.
    virtual atom *peek(bool lines, long index, atom *av, long ac) = 0;
    // The atom holding the entry at index, read when it is text: the array's
    // own, or one kept here (until an entry with another index is read) that
    // is given up as the array's are (freed and set to a long 0). Asked in
    // the order of the file, once an index is passed the entries before it
    // are done with (they answer a long 0).
    virtual atom *entry(bool lines, long index, atom *av, long ac) = 0;
};
// The entries left as text of the disposable dictionary, for the calling
// thread (null when none).
DeferredEntries *patcher_deferred_entries();
// The boxes a patcher dictionary's "boxes" array stands for (array_count, its
// size, unless its entries were left as text).
long patcher_file_box_count(dictionary *d, long array_count);

// Whether a file is of one of the kinds the program opens itself (patchers,
// projects, collectives, packages...), as fileload_openbytype reads its type.
bool fileload_isowntype(const char *name, short path);

// ---- start-up ---------------------------------------------------------------------------------
// Class slots: the inlet and outlet box classes; everything else of loading
// (patcher messages, the object maker's entries, the help-name seams, the
// watcher classes).
void inlet_box_install();
void outlet_box_install();
void patcher_loading_install();
// The help-name seams of the kernel (console.nametab_filename, nametab_findentry).
void nametab_install();

}  // namespace kiv

extern "C" {
// Load dispatch and the fileload family.
KIV_API void *fileload(const char *name, short path);
KIV_API void *fileload_type(const char *name, short path, uint32_t type);
KIV_API void *fileload_internal(const char *name, short path, uint32_t type, long reuse);
KIV_API void *fileload_typed(const char *name, short path, uint32_t type);
KIV_API void *fileload_extended(const char *name, short path, uint32_t type, short argc, atom *argv, short *out);
KIV_API void *fileload_withargs(const char *name, short path, uint32_t type, short argc, atom *argv);
KIV_API void *intload(const char *name, short path, long unused, short argc, atom *argv, long edit);
KIV_API void *nameload(const char *name, short argc, atom *argv, long front);
KIV_API void *nameload_unique(const char *name, short argc, atom *argv, long front, long reuse);
KIV_API void *stringload(const char *name);
KIV_API void *fileload_incontext(const char *name, long reuse);
KIV_API long stringload_toplevel(const char *name, short path, uint32_t type);
// The top-level patcher shown in an open window with this file, or null
// (path id 0: any folder).
KIV_API void *jpatcher_findopenwindowbyfile(const char *name, short path);
KIV_API void *fileload_findopenpatcher(const char *name, short path);
KIV_API long fileload_openbytype(const char *name, short path);
KIV_API long loader_sniffjsonpatcher(const char *name, short path);

// Objects made from typed names.
KIV_API void *openfile_byname(symbol *name, long argc, atom *argv);

// Old-format text.
KIV_API long jpatcher_evalbinbuf(void *patcher, binbuf *b, long bindpo);

// Device files.
KIV_API long loader_loadakvd_tohandle(const char *name, short path, sysmem_handle **out);
KIV_API void *lowload_jpatcher_fromakvd_data(symbol *name, const char *data, long length, void *params);
KIV_API long kiv_makeakvd(long argc, atom *argv);
KIV_API void *kiv_openakvd(long argc, atom *argv);
KIV_API long kiv_checkpatcherversion(long major);

// The help-name table.
KIV_API void nametab_addobjectfile(symbol *cls, symbol *file, symbol *help, symbol *extra);
KIV_API void nametab_clear(void);
KIV_API void kiv_objectfile(long argc, atom *argv);
KIV_API long nametab_filename(char *buffer, symbol *cls);
KIV_API long nametab_gethelpname(char *buffer, symbol *cls);
KIV_API void nametab_getmatches(const char *text, long *count, symbol ***array, long startswith);
KIV_API long nametab_classforfile(const char *name, symbol **cls);
KIV_API linklist *nametab_getfileentries(const char *name, symbol **file);
KIV_API symbol *nametab_fileforhelpname(symbol *help);
KIV_API symbol *nametab_getextra(symbol *cls);
KIV_API void nametab_aliasfileclasses(symbol *file);
KIV_API void kiv_classnamehelpcategory(symbol *cls, symbol *category);
KIV_API void kiv_texthelpcategory(symbol *word, symbol *category);
KIV_API void kiv_taghelpcategory(symbol *tag, symbol *category);
KIV_API void kiv_generalhelpcategory(symbol *name, symbol *category);
KIV_API void kiv_categoryhelp(symbol *category, symbol *first, symbol *second);
KIV_API void nametab_helpnames_collect(void *box, long *count, void *menu, symbol ***array);
KIV_API symbol *classname_getrefpagename(symbol *cls);
KIV_API const char *zom_operator_refname(const char *ns, const char *name);
KIV_API void object_refpagename_get(void *obj, char *buffer);
KIV_API long object_refpage_method_is_undocumented(void *obj, void *record, long flags);
KIV_API long object_refpage_method_is_groupreference(void *obj, void *record);
KIV_API void *object_refpage_get_class_info(void *obj, void *unused);
KIV_API void *object_refpage_get_class_info_fromclassname(symbol *cls, void *unused);
KIV_API void *object_classinfo_get(void *obj);
// The reference-information provider (made on first use) and its cache's emptying.
KIV_API void *classinfo_provider_get(void);
KIV_API void kiv_invalidaterefcache(void);
}
