// The console windows: the window controller ("kivwindowcontroller", namespace
// "nobox") behind the stand-alone console window and each sidebar console, the
// viewer box ("kivviewerbox", namespace "box") that lists the posts in the
// console's own locked patcher, and the functions that bring a posting object
// on screen (reveal, show, inspect, select).
//
// consolewindow_install() wires them into the program: the content object
// registers the classes when it is first made, the application opens the
// stand-alone console through its console_open hook, and posts that ask for
// the console (post_showconsole_hook) open it too.
// Main thread only.
#pragma once

#include <vector>

#include "console/console.h"
#include "kiv/kiv.h"

namespace juce {
class ComponentListener;
}

namespace kiv {

class EventViewerComponent;
class KivWindowEventViewerModel;
struct t_searchrow;

// ---- the window controller --------------------------------------------------------------------
struct t_kivwindowcontroller {
    object_header ob;
    void *patcher;          // the console's own patcher
    void *patcherview;      // the view that shows it
    void *rootpatcher;      // in a sidebar: the patcher whose window holds the sidebar
    void *rootpatcherview;  // in a sidebar: that window's root view
    void *viewer;           // the kivviewerbox in the console's patcher
    void *clock;            // delays the writing of the preferences
    char showonlyerrors;
    char thispatcher;  // in a sidebar: only posts from the patcher of the current tab
    char menuopen;
    char now;             // scroll to the newest post when posts arrive
    char showtimestamps;  // show each post's age
    char sidebar;
    symbol *fontname;
    double fontsize;
    juce::ComponentListener *listener;  // follows moves and resizes of the stand-alone window
    std::vector<t_searchrow *> *searchrows;  // the search rows in display order, or null
};

// Registers the controller and viewer classes and defines the console
// preferences (once; later calls do nothing).
void kivwindowcontroller_classinit();
// The console's preferences on the global object (window place, font, times,
// errors only, queue and chunk sizes); once, when the global object's class
// exists (the controller class and the install call it).
void consolewindow_define_preferences();
void kivviewerbox_classinit();

// A controller with its console patcher and viewer box (sidebar: 1 for a
// sidebar console, 0 for the stand-alone one).
t_kivwindowcontroller *kivwindowcontroller_new(long sidebar);
// Opens (or brings to the front) the controller's view and answers it.
void *kivwindowcontroller_openview(t_kivwindowcontroller *x, long sidebar);
// Makes the global controller when there is none, opens its view and sets
// "kivatstartup"; answers the view (null when it cannot be made).
void *kivwindowcontroller_openconsole();
// The global (stand-alone) controller, or null while no console window exists.
t_kivwindowcontroller *kivwindowcontroller_global();
// Lays the viewer out below the search rows.
void kivwindowcontroller_layout(t_kivwindowcontroller *x);
// Shows only the posts of one object: every search row goes, and one Object
// row with that object is left.
void kivwindowcontroller_filterbyobject(t_kivwindowcontroller *x, void *object);

// ---- the search rows (consolesearch.cpp) -------------------------------------------------------
void searchrow_classinit();
// A new row (Class, Any) after `after` (at the top when null or not a row of
// x), laid out, the filters rebuilt; answers it (null without a patcher).
t_searchrow *kivwindowcontroller_insertsearchrow(t_kivwindowcontroller *x, t_searchrow *after);
// Frees the row and its eleven boxes, lays out and rebuilds the filters.
void kivwindowcontroller_deletesearchrow(t_kivwindowcontroller *x, t_searchrow *row);
// Frees every row (the boxes too while the console's patcher lives).
void kivwindowcontroller_freesearchrows(t_kivwindowcontroller *x);
const std::vector<t_searchrow *> &kivwindowcontroller_searchrows(t_kivwindowcontroller *x);
// Places the rows' boxes for a view `width` wide; answers the rows' height.
double kivwindowcontroller_layoutsearchrows(t_kivwindowcontroller *x, double width);
// Puts the rows' class, patcher and object filters into the model (the
// this-patcher filter stays).
void kivwindowcontroller_searchfilters(t_kivwindowcontroller *x, KivWindowEventViewerModel &m);
// Rows marked to follow the current tab take its patcher.
void kivwindowcontroller_followtab(t_kivwindowcontroller *x, void *patcher);
// A row's mode (1 Class, 2 Patcher, 3 Object) and value (null: Any), as a
// menu choice would set them; the labels are updated.
void searchrow_set(t_searchrow *row, long mode, const atom *value, bool thispatcher);
long searchrow_mode(const t_searchrow *row);
atom searchrow_value(const t_searchrow *row);
// The row's boxes: 0 mode label, 1 mode click screen, 2 "is", 3 value label,
// 4 value click screen, 5 minus picture, 6 its click screen, 7 plus picture,
// 8 its click screen, 9 background, 10 separator.
void *searchrow_box(const t_searchrow *row, int index);
// The "print" object's "Show Output": the sidebar console of its patcher,
// filtered by the object.
void kivwindowcontroller_showoutput(void *object);
// Writes the shown posts as text to name in the folder path; answers 0, or
// -1 when the file cannot be written. An empty list writes no file (answers 0).
long kivwindowcontroller_saveto(t_kivwindowcontroller *x, const char *name, short path);

// The stored console values (process-wide).
struct ConsoleWindowValues {
    double rect[4] = {730, 100, 575, 480};
    symbol *fontname = nullptr;  // "Arial" once the class is registered
    double fontsize = 12.0;
    char showonlyerrors = 0;
    char showtime = 0;
};
ConsoleWindowValues &consolewindow_values();
// The deferred preference writes the console has asked for so far (tests).
long consolewindow_prefs_writes();

// ---- the viewer box -----------------------------------------------------------------------------
// The model and the current list component of a viewer box (null when none).
KivWindowEventViewerModel *kivviewerbox_model(void *viewer);
EventViewerComponent *kivviewerbox_component(void *viewer);
void kivviewerbox_setcontroller(void *viewer, t_kivwindowcontroller *controller);
// The posts the viewer's list has selected, in row order.
std::vector<kivwindow_post *> kivviewerbox_selectedposts(void *viewer);
// The posts the viewer's list shows, in row order.
std::vector<kivwindow_post *> kivviewerbox_shownposts(void *viewer);

// ---- revealing, showing, inspecting ------------------------------------------------------------
// The console's Show This Object and Select This Object.
void kivwindow_showobject(kivwindow_post *post);
void kivwindow_selectobject(kivwindow_post *post);

// ---- wiring -------------------------------------------------------------------------------------
// Fills the content object's class hook, the application's console_open hook,
// post_showconsole_hook, the kernel trace's reveal seam and the quit step
// that frees the content object. Calling it again sets them again.
void consolewindow_install();

}  // namespace kiv

KIV_BEGIN_DECLS
/* A view of the object's patcher: with open 0 one that exists (the screen is
   not changed), with open 1 one brought on screen (made when needed); null
   when the object has no patcher. */
KIV_API void *object_reveal(void *object, long open);
/* Reveals the first object's patcher and highlights the objects there. */
KIV_API void object_show(long count, void **objects, atom *data);
/* Reveals the first object's patcher and opens the inspector on the boxes. */
KIV_API void object_inspect(long count, void **objects);
/* Sends the highlight of at most 256 objects to a view. */
KIV_API void object_tinge_objects(void *view, long count, void **objects, atom *data);
KIV_END_DECLS
