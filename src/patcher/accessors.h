// The accessors' internal members (the exported ones are in kiv/jpatcher.h).
#pragma once

#include "kiv/types.h"

namespace kiv {

// Sets a rectangle attribute from four numbers (nothing for a null object or name).
void object_attr_setrect_values(void *obj, symbol *attr, double x, double y, double width, double height);

}  // namespace kiv
