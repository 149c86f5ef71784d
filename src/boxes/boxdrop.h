// Drops onto boxes (boxdrop.cpp): the drag messages and drop actions every box has.
#pragma once

#include "kiv/types.h"

namespace kiv {

// Registers the drag messages and drop actions on a box class.
void box_drop_install(class_record *c);

// Registers the object box's `drag_newobj_message`: each dragged item's name
// sent to the box's object, with the action's selector or as the selector.
void box_drop_newobj_install(class_record *c);

}  // namespace kiv
