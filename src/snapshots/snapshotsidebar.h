// The snapshots sidebar: the `snapshotwindow` object that owns the sidebar
// patcher and chooses whose snapshots it lists, and the `snapshotlistview`
// box with its list component (snapshotlistview.cpp).
#pragma once

#include "kiv/types.h"

namespace kiv::snapshots {

// Installs the patcher's snapshot seams and registers the snapshot classes (once).
void snapshots_install();
// Registers `snapshotwindow` and `snapshotlistview`.
void snapshotsidebar_classes_init();
// The sidebar patcher and its list box of a `snapshotwindow` (tests).
void *snapshotwindow_patcher(void *window);
void *snapshotwindow_listview(void *window);

}  // namespace kiv::snapshots
