// The element label table: display texts for internal identifiers (the names
// of undoable edits, calendar names, dragged things), read once at start-up
// from "kivelements.json" in the interfaces folder and translated into the
// interface language active then. A lookup that finds nothing answers the
// id's own name, so callers always have a text to show.
#include <vector>

#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jmenu.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "app/preferences.h"
#include "kernel/kernel.h"
#include "data/dictionary.h"

namespace {

hashtab *g_classes = nullptr;  // class name -> hashtab (id -> label symbol)

symbol *S(const char *t) { return gensym(t); }

std::vector<dictionary *> dictionaries_in(dictionary *d, symbol *key) {
    std::vector<dictionary *> out;
    void *arr = nullptr;
    if (!dictionary_hasentry(d, key) || dictionary_getatomarray(d, key, &arr) != KIV_ERR_NONE || !arr) return out;
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(static_cast<atomarray *>(arr), &n, &av);
    for (long i = 0; i < n; i++)
        if (void *o = atom_getobj(&av[i]); o && kiv::object_is_valid(o) && object_classname(o) == S("dictionary"))
            out.push_back(kiv::as_dictionary(o));
    return out;
}

void read_table(dictionary *d) {
    for (dictionary *cls : dictionaries_in(d, S("kivelements"))) {
        symbol *name = nullptr;
        if (dictionary_getsym(cls, S("class"), &name) != KIV_ERR_NONE || !name) continue;
        hashtab *ids = hashtab_new(0);
        if (!ids) continue;
        hashtab_flags(ids, ownflag_notowned | ownflag_silent);
        // A class listed again replaces the earlier listing (the table frees the old one).
        hashtab_store(g_classes, name, ids);
        for (dictionary *e : dictionaries_in(cls, S("elements"))) {
            symbol *id = nullptr, *label = nullptr;
            if (dictionary_getsym(e, S("id"), &id) != KIV_ERR_NONE || !id) continue;
            if (dictionary_getsym(e, S("label"), &label) != KIV_ERR_NONE || !label) {
                hashtab_chuckkey(ids, id);
                continue;
            }
            hashtab_storesym(ids, id, symbol_tr(label));
        }
    }
}

}  // namespace

extern "C" {

// Loads the table from the named file in a folder (tests name their own).
KIV_API long kivelements_loadfile(const char *name, short path) {
    if (!g_classes) g_classes = hashtab_new(0);
    if (!g_classes) return -1;
    if (!path_exists(path, name)) return -1;
    dictionary *d = nullptr;
    if (dictionary_read(name, path, &d) != KIV_ERR_NONE || !d) return -1;
    read_table(d);
    object_free(d);
    return 0;
}

KIV_API void kivelements_load(void) {
    short folder = 0;
    if (interfaces_folder_lookup(&folder) != 0) return;
    kivelements_loadfile("kivelements.json", folder);
}

KIV_API long kivelements_getlabel(symbol *cls, symbol *id, const char **label) {
    const char *fallback = id && id->name ? id->name : "";
    if (label) *label = fallback;
    if (!g_classes || !cls || !id) return -1;
    void *ids = nullptr;
    if (hashtab_lookup(g_classes, cls, &ids) != KIV_ERR_NONE || !ids) return -1;
    symbol *text = nullptr;
    if (hashtab_lookupsym(static_cast<hashtab *>(ids), id, &text) != KIV_ERR_NONE || !text) return -1;
    if (label) *label = text->name;
    return 0;
}

// Forgets the table (tests start from an empty one).
KIV_API void kivelements_clear(void) {
    if (g_classes) object_free(g_classes);
    g_classes = nullptr;
}

}  // extern "C"
