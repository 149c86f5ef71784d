// The first start-up stage of the process: the kernel with the data, file and
// console layers it needs, composed in their fixed order.
#pragma once

#include "kernel/startup.h"

namespace kiv {

// Runs the first start-up stage once: thread bookkeeping, the symbol table,
// the files by path id, the random seed, the object system with the
// dictionary, file-object and XML slots of the layers above the kernel, the
// console's hooks into the kernel, then the JSON, hub, trace, character-set
// and binary-file classes. Later calls do nothing.
void kernel_start();

}  // namespace kiv
