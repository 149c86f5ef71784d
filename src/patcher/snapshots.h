// A patcher's part in the snapshot system, and the transform that turns a
// subpatcher box into a bpatcher box.
#pragma once

#include "kiv/types.h"

namespace kiv {

// Adds the snapshot methods and the bpatcher transform to the patcher class
// while it is being set up.
void patcher_snapshots_addmethods(class_record *c);

struct SnapshotSeams {
    // Makes a patcher's snapshot list (stored in its obex under
    // "jpatcher_snaphotlist", freed with it). Default: none (null).
    void *(*snapshotlist_setup)(void *patcher);
};
SnapshotSeams &snapshot_seams();

}  // namespace kiv
