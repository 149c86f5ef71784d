// Kernel-internal side of named send/receive hubs: the class start-up, the
// record of one send and the lookups the hub code shares with its tests.
#pragma once

#include "kiv/through.h"
#include "kiv/types.h"

namespace kiv {

// Defines the classes "through" (registered in "nobox") and
// "through_sendit_data", and interns "handlesend" and "#S". Idempotent; the
// start-up slot is the built-in classes' (`through_classinit`).
void through_classinit();
class_record *through_class();

// The peer of a scheduler (under the hub's read lock), or null.
through *through_findpeer(through *hub, void *scheduler);

// The record's one outlet.
inline void *through_outlet(const through *x) { return x ? x->header.outlets : nullptr; }

// Copies waiting in queues for delivery on another scheduler, process-wide.
long through_pending_copies();

}  // namespace kiv
