// The patcher animator: one per owner object, made on first use and kept in
// the owner's extension store under "##patcheranimator##". An added target's
// `animate` (target, data, progress, done) method is called at once, then
// about every 33 ms with its progress below 1, then once with progress 1 and
// done 1, after which the entry is gone. Main thread only.
#pragma once

#include "kiv/api.h"

namespace kiv {
// Milliseconds since the first use of an animator in the process.
double patcheranimator_now();
}  // namespace kiv

extern "C" {
KIV_API void *jpatcheranimator_get(void *owner);
KIV_API void jpatcheranimator_add(void *animator, void *target, void *data, double duration);
// Removes every animation of the target, without a final call.
KIV_API void jpatcheranimator_remove(void *animator, void *target);
// The animations still running.
KIV_API long jpatcheranimator_count(void *animator);
}
