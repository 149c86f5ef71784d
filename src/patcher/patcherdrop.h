// Drops onto a patcher (patcherdrop.cpp): the drag messages of the patcher
// class and its drop actions.
#pragma once

#include "kiv/types.h"

namespace kiv {

// Registers the drag messages and drop actions on the patcher class.
void patcher_drop_install(class_record *c);
// True for a selector that patcher_drop_install registers.
bool patcher_drop_handles(const char *selector);

}  // namespace kiv
