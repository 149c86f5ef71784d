// Dictionary holder internals: the operations shared by "dict" and "dictwrap",
// the class start-up and the seams through which holders reach the editor
// window, dialogs, alerts, file watchers and coll data built elsewhere.
#pragma once

#include <cstdint>

#include "kiv/dictholder.h"
#include "kiv/types.h"

namespace kiv {

// ---- start-up -------------------------------------------------------------------------
// Interns the placeholder symbols ("<dictionary-object>", "<atomarray-object>",
// "<string-object>", "<other-object>") and the class name "dictwrap", and makes
// the holder list (once), and installs the named dictionaries' seams into the
// holders (holder_dictionary, holder_name, notify_holders; on every call).
void dictholder_init();

// ---- seams ------------------------------------------------------------------------------
// Each entry starts at a safe default: dialogs answer "cancelled" (1), watchers
// and editors are not made (null), alerts answer their first button, coll data
// is not recognised, attribute arguments are not applied.
struct DictholderSeams {
    // The open dialog for a file of any type: 0 and the name, folder and type, else non-zero.
    short (*open_dialog)(char *name, long size, short *path, uint32_t *type);
    // The save dialog offering the given types with a prompt: 0 and the name, folder and chosen type.
    short (*save_dialog)(char *name, long size, short *path, uint32_t *type, const uint32_t *types, long ntypes,
                         const char *prompt);
    // A file watcher that sends "filechanged" to the owner; start and free it.
    void *(*filewatcher_new)(void *owner, short path, const char *name);
    void (*filewatcher_start)(void *watcher);
    void (*filewatcher_free)(void *watcher);
    // The text editor window object (class "jed") made with the holder as owner, or null.
    void *(*editor_new)(void *owner);
    // An alert over a window with a title, a text and buttons; the index of the button chosen.
    long (*alert)(void *syswindow, const char *title, const char *text, const char *const *buttons, long nbuttons);
    // The name a coll's shared data is bound to, or null when the object is no coll data.
    symbol *(*colldata_name)(void *data);
    // Calls fn for every entry of a coll's data in order: key (long or symbol) and the atoms.
    void (*colldata_foreach)(void *data, void (*fn)(void *arg, const atom *key, long argc, atom *argv), void *arg);
    // Applies the "@name values" groups of box text to the object (the
    // attribute-argument processor); argc and argv start at the first group.
    void (*attr_args_process)(void *x, long argc, atom *argv);
    // Class registration details owned by the attribute layer: an attribute of
    // a class attribute ("category", "label", "basic", "style", "save",
    // "introduced") and an attribute of a method ("introduced", "atomex"),
    // each given as its type and text.
    void (*class_attr_addattr)(class_record *c, const char *attrname, const char *attrattrname, symbol *type,
                               const char *text);
    void (*class_method_addattr)(class_record *c, const char *selector, const char *attrname, symbol *type,
                                 const char *text);
};
DictholderSeams &dictholder_seams();
void dictholder_seams_reset();

// ---- the operations -------------------------------------------------------------------------
// rv: the result atom of a "dictwrap" call, or null for "dict" (which answers
// through its outlets). Each answers what the "dictwrap" call answers (0 done,
// -1 no dictionary or nothing found) and fills rv where it has a value.
bool dictholder_is_wrap(const dictholder *x);
void dictholder_bang(dictholder *x);
long dictholder_clear(dictholder *x, atom *rv);
long dictholder_clone(dictholder *x, symbol *name, atom *rv);
void dictholder_dictionary(dictholder *x, symbol *name);
long dictholder_get(dictholder *x, long argc, atom *argv, atom *rv);
long dictholder_set(dictholder *x, long argc, atom *argv, bool create, atom *rv);
long dictholder_append(dictholder *x, long argc, atom *argv, atom *rv);
long dictholder_parse(dictholder *x, long argc, atom *argv, atom *rv);
long dictholder_setparse(dictholder *x, long argc, atom *argv, atom *rv);
long dictholder_remove(dictholder *x, long argc, atom *argv, atom *rv);
long dictholder_contains(dictholder *x, long argc, atom *argv, atom *rv);
long dictholder_getkeys(dictholder *x, long sort, atom *rv);
long dictholder_getnames(dictholder *x, long all, atom *rv);
long dictholder_getsize(dictholder *x, long argc, atom *argv, atom *rv);
long dictholder_gettype(dictholder *x, long argc, atom *argv, atom *rv);
long dictholder_stringify(dictholder *x, atom *rv);
// File messages: at once on the main thread, else deferred.
long dictholder_readmsg(dictholder *x, symbol *s, long argc, atom *argv);
long dictholder_writemsg(dictholder *x, symbol *name);
long dictholder_writeagain(dictholder *x);
void dictholder_filechanged(dictholder *x);
long dictholder_push_to_coll(dictholder *x, symbol *collname);
long dictholder_pull_from_coll(dictholder *x, symbol *collname);
void dictholder_appendtodictionary(dictholder *x, struct dictionary *boxdict);
kiv_err dictholder_getvalueof(dictholder *x, long *argc, atom **argv);
kiv_err dictholder_setvalueof(dictholder *x, long argc, atom *argv);
void dictholder_edit(dictholder *x);
void dictholder_wclose(dictholder *x);
void dictholder_edclose(dictholder *x);
void dictholder_eddidsave(dictholder *x, const char *name, short path);
void dictholder_okclose(dictholder *x, char *unused, short *result);
symbol *dictholder_getsyntax(dictholder *x);
// The modification notice for the holder's dictionary.
void dictholder_modified(dictholder *x);

}  // namespace kiv
