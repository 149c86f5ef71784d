// The patcher's box creation and removal messages (`newobject`, `hidden`,
// `objectname`, `remove`) and the placeholder box made for an unknown class.
#pragma once

#include "patcher/model.h"

namespace kiv {

// Adds the messages to the patcher class (after the class is registered).
void creation_install();

// A "juibogus" placeholder box in p standing for a box of class cls made from
// d (may be null): its placeholder flag is set and "%s: no such object" is
// posted on it. Null when it cannot be made.
void *patcher_placeholder(jpatcher *p, symbol *cls, dictionary *d);

}  // namespace kiv
