// The workspace store: one "kivworkspace" object for the whole run in which
// patchers leave dictionaries under their name and find them again.
//
// Entries live in memory only: every run starts with an empty store. Each is
// kept under the key "kivworkspacedata-<name>"; the store owns the
// dictionaries given to it (a replaced or deleted entry frees its dictionary).
// The quit request takes a snapshot of the entries before it closes the
// windows and then ends it (the quit went on) or drops it (the user
// cancelled). All calls belong to the main thread.
#pragma once

#include <cstdint>

#include "kiv/types.h"

struct dictionary;
struct linklist;

KIV_BEGIN_DECLS
/* The single store, made on first use (registering the class "kivworkspace"
   in "nobox" and a quit task that frees the store); null when it cannot be made. */
KIV_API void *kivworkspace_get(void);
/* The key of a name: "kivworkspacedata-<name>", cut to 127 characters; null for a null name. */
KIV_API symbol *kivworkspace_key(symbol *name);
/* The dictionary stored under the name (still owned by the store): 0, else
   -1 and null when there is none. */
KIV_API kiv_err kivworkspace_getdata(symbol *name, struct dictionary **d);
/* Stores the dictionary under the name, replacing (and freeing) an earlier
   one; the store owns it from now on. -1 for a null name or dictionary. */
KIV_API kiv_err kivworkspace_setdata(symbol *name, struct dictionary *d);
/* Deletes (and frees) the entry of the name; -1 when there was none. */
KIV_API kiv_err kivworkspace_deletedata(symbol *name);
/* 1 when the object is one of the store's members, else 0. */
KIV_API long kivworkspace_ismember(void *x);
/* Marks a quit snapshot as active and keeps a fresh copy of the entries. */
KIV_API void kivworkspace_snapshot(void);
/* Ends the active snapshot: offers the copy to the snapshot-save hook, then frees it. */
KIV_API void kivworkspace_endsnapshot(void);
/* Drops the active snapshot (a cancelled quit) without saving it. */
KIV_API void kivworkspace_dropsnapshot(void);
KIV_END_DECLS

namespace kiv {

// The store's record. Patchers read `restoring` and `restore` while they
// take their entry back; `members` lists the objects registered with it.
struct t_kivworkspace {
    object_header header;
    dictionary *data;     // entries keyed by kivworkspace_key
    linklist *members;    // registered objects (not owned)
    linklist *second;     // kept with the store, freed with it (not owned)
    void *changed;        // queue element set after every change of data; does nothing
    int32_t restoring;    // restorations in progress
    char restore;         // restore flag
    char snapshotactive;  // set while a quit snapshot is held
    dictionary *snapshot; // copy of data taken by the quit request, or null
};

// The store when it exists, without making it.
t_kivworkspace *workspace_peek();

// Hooks of the store.
struct WorkspaceHooks {
    // Given the snapshot when a quit goes on; nothing saves it yet: -1.
    long (*save_snapshot)(dictionary *snapshot);
};
WorkspaceHooks &workspace_hooks();

}  // namespace kiv
