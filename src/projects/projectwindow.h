// The project window: the `projectview` box with its tree component, and the
// window patcher that holds it, a divider and the item-details box.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "projects/project.h"
#include "projects/projecttree.h"

namespace kiv {

void projectview_classinit();
// The box's component (null before a patcher view asked for one).
juce::Component *projectview_component(void *box);
juce::TreeView *projectview_treeview(void *box);
// Rebuilds the box's tree from the project (order, filter, view mode).
void projectview_regeneratetree(void *box);

// Opens (or brings forward) the project's window.
void project_openwindow(project *p);
// Lays out the tree, divider and details boxes for the window's size.
void project_layoutwindow(project *p);
// The window messages and commands of the project class (selection, details,
// menus, drags and drops, search, view mode, details visibility).
void project_addwindowmessages(void *cls);
// Attribute setters of the project handled by the window: viewmode, sortmode, showdependencies.
method project_windowattrsetter(const char *name);

}  // namespace kiv
