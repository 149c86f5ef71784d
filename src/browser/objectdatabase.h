// The object database: the classes a user can make, each with a one-line
// description and the categories it is listed under, read once at start-up
// from "obj-qlookup.json" of the interfaces folder and the packages' files of
// that name, and kept for the run. Plug-in libraries reach two lookups through
// the things bound to the symbols `objdata_ismemberofcategory` and
// `objdata_getcategorybadge` (and the reference sidebar a class's description
// through `objdata_getdigest`: symbol *(*)(symbol *classname)); the global
// object adds to the tables at run time.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kiv/kiv.h"

namespace kiv {

// Bits of an entry's `flags`.
enum : int64_t {
    objdata_flag_palette = 1,    // categories come from palette -> category
    objdata_flag_provider = 2,   // a provider's synthetic entry (never stored)
    objdata_flag_audio = 8,      // a category holds "QRV" or "Audio"
    objdata_flag_nimbal = 16,    // a category holds "Nimbal"
};

// One category and the class entries listed under it, in ascending order of
// their `name` compared without regard to letter case (equal names keep the
// order they came in).
struct ObjectCategory {
    symbol *name = nullptr;
    std::vector<dictionary *> entries;  // not owned
    void insert(dictionary *entry);
    bool contains(symbol *classname) const;
};

// Categories in the order they were first met.
struct ObjectCategoryTable {
    std::vector<ObjectCategory> categories;
    ObjectCategory *find(symbol *name);
    ObjectCategory &findormake(symbol *name);
};

// Answers nonzero to keep the class.
using objdata_filterfn = long (*)(void *userdata, symbol *classname, symbol *digest, int64_t flags, symbol *role);

// Loads the database from the interfaces folder (the active translation's when
// it holds the file) and the packages' "interfaces" folders, and publishes the
// two lookups. 0, or -1 when there is no main file (nothing is published).
long objdata_init();
// The same from given folders (path ids); the main file is looked for in `folder`.
long objdata_load(short folder, const std::vector<short> &packagefolders);
bool objdata_loaded();
// The whole database (class name -> entry), null before a successful load.
dictionary *objdata_database();
// The category table built at load, null before.
ObjectCategoryTable *objdata_categories();
// The classes that pass the filter, grouped by category; with flags bit 2 the
// providers' names join under their labels. Null when nothing is loaded.
std::unique_ptr<ObjectCategoryTable> objdata_filter(objdata_filterfn fn, void *userdata, long flags,
                                                     long providercount, void **providers);
// Run-time additions (the global object's messages).
kiv_err objdata_addobjecttocategory(symbol *classname, symbol *category);
void objdata_setcategorybadge(symbol *category, symbol *badge);
long objdata_ismemberofcategory(symbol *classname, symbol *category);
symbol *objdata_getcategorybadge(symbol *category);
// For tests: forget everything and unbind the lookups.
void objdata_reset_for_tests();

}  // namespace kiv

namespace kiv {
// The class start-up slot: loads the database (a missing file is reported by the loader).
inline void objdata_startup() { objdata_init(); }
}  // namespace kiv
