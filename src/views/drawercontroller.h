// The sidebar drawer controller: one small kernel object ("drawercontroller",
// namespace "nobox") per patcher view, kept in the view's `drawercontroller`
// attribute. It names the sidebar's tabs, remembers the tab view shown and its
// name, makes the views that tabs show (on first use) and asks its view to put
// one of them into the drawer. It also keeps the application's drawer width.
// Main thread only.
#pragma once

#include "kiv/types.h"

namespace kiv {

// Where the controller gets the views of its tabs. Each maker answers the new
// view, or null when it cannot make one (the tab then shows nothing). Unset
// makers make nothing; `inspector` opens or updates the inspector for the
// selection of the given view and answers it.
struct DrawerSeams {
    void *(*console_view)(void *view) = nullptr;
    void *(*inspector)(void *tabview) = nullptr;
    void *(*mappings_view)(void *toppatcher) = nullptr;
    void *(*search_view)(void *view) = nullptr;
    // The snapshots sidebar for the view's window.
    void *(*snapshots_view)(void *view) = nullptr;
    // The lesson browser's view for the view's window (a patcher that runs a
    // lesson shows its lesson window, stored under "##lessonview##", instead).
    void *(*lessons_view)(void *view) = nullptr;
};
DrawerSeams &drawer_seams();

// Registers the class and the sidebar preferences (once); answers the class.
class_record *drawercontroller_class();
// A controller for the view (attached to it), or null.
void *drawercontroller_new(void *view);

// A click on the tab named tab in the view's sidebar.
void drawercontroller_tabclicked(void *controller, symbol *tab);
// The tab openers.
void drawercontroller_openreference(void *controller);
void drawercontroller_openconsole(void *controller);
void drawercontroller_openmappings(void *controller);
void drawercontroller_opensearch(void *controller);
void drawercontroller_openlessons(void *controller);
// The tab a new sidebar shows: "Kiv", or "Inspector" when the view enables `dialog`.
symbol *drawercontroller_defaulttabname(void *controller);

// The application-wide drawer width (the `drawerwidth` preference).
long drawer_default_width();
void drawer_set_default_width(long w);

}  // namespace kiv
