// The patcher's side of snapshots: its list is made with the type names
// "patcher" and "list" and autosave off, read back from its saved dictionary,
// written when it is saved, kept in step with its file after a save, emptied
// (with the files it wrote) when an untitled patcher goes, and its current
// snapshot restored when loading ends.
#include "kernel/services.h"
#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "kiv/obex.h"
#include "kiv/snapshot.h"
#include "patcher/patcherqueries.h"
#include "patcher/snapshots.h"
#include "snapshots/calendar.h"
#include "snapshots/snapshotfile.h"
#include "snapshots/snapshotlist.h"
#include "snapshots/snapshotsidebar.h"

namespace kiv::snapshots {
namespace {

void *setup(void *patcher, dictionary *saved) {
    if (snapshotlist *x = list_of(patcher)) return x;
    symbol *types[2] = {gensym("patcher"), gensym("list")};
    snapshotlist *x = snapshotlist_setup(patcher, gensym("snapshotlist"), nullptr, 2, types, saved, 0);
    if (!x) return nullptr;
    object_obex_storeflags(patcher, gensym("jpatcher_snaphotlist"), x, 0);
    void *hub = nullptr;
    if (object_obex_lookup(patcher, gensym("_parameter_hub"), &hub) == KIV_ERR_NONE && hub) list_listen_to_hub(x, hub);
    return x;
}

void made(void *patcher, dictionary *saved) {
    if (!saved) return;
    if (dictionary_hasentry(saved, gensym("snapshot")) || dictionary_hasentry(saved, gensym("autosave")))
        setup(patcher, saved);
}

void append(void *patcher, dictionary *d) { snapshotlist_appendtodictionary(list_of(patcher), d); }

void saved(void *patcher, symbol *name) {
    if (snapshotlist *x = list_of(patcher)) snapshotlist_patchersaved(x, name);
}

void untitled_freed(void *patcher) {
    if (snapshotlist *x = list_of(patcher)) snapshotlist_patchernotify(x);
}

long restoreonload(void *list) { return snapshotlist_initial_restore(static_cast<snapshotlist *>(list)); }

// Dependency lists ask for the files a patcher's snapshots use.
long fileusage(void *list, void *w) {
    if (!list || !w) return -1;
    snapshotlist_fileusage(static_cast<snapshotlist *>(list), w);
    return 0;
}

}  // namespace

void snapshots_install() {
    snapshotlist_class_init();
    SnapshotSeams &s = snapshot_seams();
    s.snapshotlist_setup = &setup;
    s.patcher_made = &made;
    s.appendtodictionary = &append;
    s.patcher_saved = &saved;
    s.document_saved = &calendar_documentsaved;
    s.untitled_freed = &untitled_freed;
    loadbang_seams().snapshot_restoreonload = &restoreonload;
    services().snapshots.snapshotlist_fileusage = &fileusage;
    snapshotsidebar_classes_init();
}

}  // namespace kiv::snapshots
