// Kernel-internal side of making objects from box dictionaries.
#pragma once

#include "kiv/dictionary.h"

namespace kiv {

// Makes the object a box dictionary describes: wraps box under the key "box" (as
// a patcher file holds it) and hands the wrapper to newobject_fromdictionary.
// Takes box over (it is freed with the wrapper, or at once when no wrapper can
// be made); the object made, or null.
void *newobject_frombox(void *patcher, dictionary *box);

}  // namespace kiv
