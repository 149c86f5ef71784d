// Drops onto boxes (boxdrop.cpp): the drag messages and drop actions every box has.
#pragma once

#include "kiv/types.h"

namespace kiv {

// Registers the drag messages and drop actions on a box class.
void box_drop_install(class_record *c);

}  // namespace kiv
