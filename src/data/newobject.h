// Making an object from a box dictionary, as a patcher makes the boxes it reads.
#pragma once

#include "kiv/dictionary.h"

namespace kiv {

// Makes the object of a box dictionary in a patcher (the patcher's "newobject"
// method); the box is consumed. Null when nothing was made.
void *newobject_frombox(void *patcher, dictionary *box);

}  // namespace kiv
