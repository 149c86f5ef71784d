// Finding the boxes of a patcher: by id, by scripting name, and making an id
// that no box of the patcher has. Any object may be passed as the patcher:
// what is not a live patcher answers the failure value (null).
#pragma once

#include "kiv/types.h"
#include "patcher/model.h"

namespace kiv {

// Slots of a patcher's scripting-name table (the kernel's tables never grow;
// few boxes have names, and the slots are made on the first).
constexpr long patcher_boxtable_slots = 1021;
// A new table for a patcher's scripting names: it holds boxes it does not
// own, and nothing listens to it. Null when it cannot be made.
hashtab *patcher_boxtable_new();

// The id table is complete: every box of a patcher is entered under its id
// when it joins the patcher and taken out when it leaves, so a lookup that
// finds no entry answers "no such box" without walking the box list.
void patcher_ids_enter(jpatcher *p, jbox *b);
// Takes b's entry out (only when the entry under b's id is b).
void patcher_ids_remove(jpatcher *p, jbox *b);

}  // namespace kiv

extern "C" {

// The box of the patcher whose id is id, or null. Answered from the
// patcher's id table; only a patcher without one walks its box list.
jbox *jpatcher_getboxbyid(void *patcher, symbol *id);
// A box id ("obj-%ld") that no box of the patcher has, taken from the
// patcher's counter; null for what is no patcher.
symbol *jpatcher_uniqueboxid(void *patcher);
// The box of the patcher whose scripting name is name, or null (also for the
// empty name).
jbox *jpatcher_getnamedbox(void *patcher, symbol *name);

}
