// The snapshot list of one owner: its containers ({"ID", "snapshot"}) in
// order, the current position, the owner's snapshot attributes and messages,
// and the upkeep of its file snapshots (snapshotupkeep.cpp).
//
// Threads: the container vector is guarded by the list's lock, and every
// compound operation (find, then change) holds it throughout; what leaves the
// list for another thread is a clone. Taking, restoring, deleting, exporting
// and importing snapshots run on the main thread (queued there from others).
#pragma once

#include <mutex>
#include <set>
#include <vector>

#include "kiv/snapshot.h"
#include "kiv/types.h"

struct dictionary;
struct hashtab;
struct clock;

struct snapshotlist {
    object_header header;
    void *owner;
    symbol *listname;
    symbol *ownertype;
    std::vector<dictionary *> *containers;  // owned containers
    hashtab *fileids;                       // snapshot file id -> symbol (null at rest)
    int64_t current;
    std::vector<symbol *> *types;           // accepted types (never "list")
    char momentaryvalid;
    dictionary *momentary;
    char valid;
    char autosave;
    char restoring;
    void *watched;
    char uptodate;
    struct clock *clk;
    char updating;
    std::recursive_mutex *lock;
    std::set<symbol *> *written;  // ids of files this list wrote (the only ones it deletes)
    std::set<symbol *> *missing;  // ids of file snapshots whose files are not there now
    long passes;                  // validation passes run (tests)
    void *hub;                    // the owner patcher's parameter hub, listened to; or null
};

namespace kiv::snapshots {

using Lock = std::lock_guard<std::recursive_mutex>;

// The owner's list (its extension's "snapshotlist"), or null.
snapshotlist *list_of(void *owner);
// Sends "snapshotlistchanged" from the owner unless a validation pass runs.
void list_notify(snapshotlist *x);
// The container's snapshot dictionary (borrowed), or null.
dictionary *container_snapshot(dictionary *container);
symbol *container_id(dictionary *container);
// Position of the id, or -1 (under the lock).
long position_of(snapshotlist *x, symbol *id);
// The rules shared with the controller's steps.
void rule_delete(snapshotlist *x, long position);
void rule_replace(snapshotlist *x, long position, dictionary *container);
// The replace rule with a container the list takes over (no copy): for
// containers made here and handed to no one else.
void replace_owned(snapshotlist *x, long position, dictionary *container);
void register_fileid(snapshotlist *x, dictionary *container);
// A new container {"ID": unique, "snapshot": snapshot}, taking the snapshot over.
// Containers the list makes itself are stored as they are; those it is
// handed (the controller's steps, the class messages) are stored as clones,
// and what leaves the list is a clone.
dictionary *container_new(dictionary *snapshot);

// ---- upkeep (snapshotupkeep.cpp) ----
// Runs the validation pass now on the main thread, else queues it there.
void check_filesnapshots(snapshotlist *x);
void update_filesnapshots(snapshotlist *x);
void list_clock_tick(snapshotlist *x);
void list_watched_notify(snapshotlist *x, symbol *msg, void *sender);
// Deletes the container of the id, and its file when this list wrote it.
void delete_container_and_file(snapshotlist *x, symbol *id);
// 1 when the snapshot's file is missing now (kept, shown as missing).
bool snapshot_missing(snapshotlist *x, dictionary *snapshot);

void snapshotlist_class_init();
// Listens to the parameter hub: a changed value devalidates the current snapshot.
void list_listen_to_hub(snapshotlist *x, void *hub);

}  // namespace kiv::snapshots
