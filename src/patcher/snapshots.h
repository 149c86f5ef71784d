// A patcher's part in the snapshot system, and the transform that turns a
// subpatcher box into a bpatcher box.
#pragma once

#include "kiv/types.h"

struct dictionary;

namespace kiv {

// Adds the snapshot methods and the bpatcher transform to the patcher class
// while it is being set up.
void patcher_snapshots_addmethods(class_record *c);

// The event kind a patcher's save to its file runs in.
constexpr int kSaveToFileEventKind = 13;

struct SnapshotSeams {
    // Makes a patcher's snapshot list from its saved dictionary (null: none
    // saved); the list keeps itself in the patcher's obex and goes with it.
    // Default: none (null).
    void *(*snapshotlist_setup)(void *patcher, dictionary *saved);
    // The patcher is being made from a saved dictionary: makes its list when
    // the dictionary holds one. Default: nothing.
    void (*patcher_made)(void *patcher, dictionary *saved);
    // Writes the list into the patcher's saved dictionary. Default: nothing.
    void (*appendtodictionary)(void *patcher, dictionary *d);
    // After a save to a file under the patcher's name. Default: nothing.
    void (*patcher_saved)(void *patcher, symbol *name);
    // A top-level document the user saved to a file (name, path id, type):
    // the activity calendar records the day's work. Default: nothing.
    void (*document_saved)(const char *name, short path, uint32_t type);
    // An untitled patcher (no file of its own) is being freed. Default: nothing.
    void (*untitled_freed)(void *patcher);
};
SnapshotSeams &snapshot_seams();

}  // namespace kiv
