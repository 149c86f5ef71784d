// The global "kiv" object's device-file messages, `makeakvd` and `openakvd`:
// the device-file codec and loader do the work; these add the open-file
// dialog for when no file name is given or found.
#pragma once

#include "kiv/types.h"

namespace kiv {

// The body of `makeakvd` or `openakvd`; null for any other name.
method devicemessages_handler(const char *name);

}  // namespace kiv
