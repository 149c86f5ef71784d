// What the `dict.view` box shows, for code and tests that read its views.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

void dictview_classslot();
// The `dvwindow` class: a window with a dict.view box on a dictionary of its own.
void dvwindow_classslot();
// The patcher of a dvwindow's open window, or null.
void *dvwindow_patcher(void *x);
// The tree of a component the box made for a view (its "component" method), or null.
juce::TreeView *dictview_tree(juce::Component *c);
// How many times the component rebuilt its items.
long dictview_refreshes(juce::Component *c);
// A branch's label, or a leaf's "key: value".
juce::String dictview_itemtext(juce::TreeViewItem *item);

}  // namespace kiv
