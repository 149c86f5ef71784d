// Object collections: named lists of symbols kept per (name, kind) pair, most
// of all the list `recent` of the classes a user made, newest first, at most
// 20 long, per class namespace (name: the namespace, kind: `newobj`). They are
// read from the simple preferences at start-up and written back under the key
// `objectcollection` after changes (several changes in one pass: one write).
// Main thread only.
#pragma once

#include "kiv/kiv.h"

namespace kiv {

struct objectcollection;

// Registers the class, makes the table and reads the settings (once).
void objectcollection_initclass();
// The collection of "name|kind", made when missing; null when the key would
// be longer than 254 bytes.
objectcollection *objectcollection_get(symbol *name, symbol *kind);
// Puts item first in the list (see the implementation); 1 when it changed.
long objectcollection_additem(objectcollection *c, symbol *list, symbol *item);
// The index of item in list, -1 when absent or item is the empty symbol.
long objectcollection_find(atomarray *list, symbol *item);
// The list of that name (null when none), owned by the collection.
atomarray *objectcollection_getlist(objectcollection *c, symbol *list);
// Asks for the settings to be written (on the main thread's next pass).
void objectcollection_changed(objectcollection *c);
// The number of settings writes the collections asked for (tests).
long objectcollection_write_count();
// For tests: forget every collection (the next initclass reads the settings again).
void objectcollection_reset_for_tests();

}  // namespace kiv

KIV_BEGIN_DECLS
KIV_API void objectcollection_addtext(symbol *name, symbol *kind, symbol *list, symbol *text);
KIV_API void objectcollection_addobject(symbol *name, symbol *list, void *object);
KIV_END_DECLS
