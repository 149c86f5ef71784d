// The `snapshotlistview` box (namespace "box"): the list of the snapshots of
// its `refobject`, shown by a component it gives each view that shows it; it
// sends the user's actions to its `owner`, the snapshots sidebar.
#pragma once

namespace juce {
class Component;
}

namespace kiv::snapshots {

void snapshotlistview_classinit();
// Updates the list's rows and the selection (the "New..." row is never selected).
void snapshotlistview_refresh(void *box);
// The selected snapshot's index, or -1; selects snapshot n (-1: the header).
long snapshotlistview_selected(void *box);
void snapshotlistview_select(void *box, long n);
// The component of the box's last view (tests), or null.
juce::Component *snapshotlistview_component(void *box);

}  // namespace kiv::snapshots
