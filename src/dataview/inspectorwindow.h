// The inspector windows: a locked patcher holding a tab bar, a separator and an
// `inspector` box, and the controller that fills it from a patcher view's
// selection (one global controller for the floating Inspector, one per
// window holder for its sidebar). Main thread only.
#pragma once

#include "kiv/types.h"

struct dictionary;

namespace kiv {

struct attreditor;

// The window patcher (locked, not editable) at the rectangle x, y, width, height.
void *inspectorwindow_new(void *owner, const double rect[4], const char *toolbarid);
// The inspector box below the tab bar over the objects, or null ("could not make inspector").
void *inspector_makebox(void *owner, void *patcher, long count, atom *objects, const double frgba[4],
                        const double brgba[4], double tabheight, long boxtarget, long attrvisible);
// The tab bar (and the separator into *separator when it is given).
void *inspector_maketabs(void *owner, void *patcher, void *insp, void **separator, double tabheight,
                         const char *extra);
// Places the boxes in the window patcher's rectangle; missing ones are skipped.
void inspector_layout(void *patcher, void *insp, void *tabs, void *separator, double tabheight);

// The open state of the data view's sections under the current tab, and back.
void inspector_savesections(void *insp);
void inspector_restoresections(void *insp);
long inspector_getscroll(void *insp);
void inspector_setscroll(void *insp, long position);
// The per-object state (filter text, sections, scroll) of an inspector showing one object.
struct dictionary *inspector_savestate(void *insp);
void inspector_applystate(void *insp, struct dictionary *d);
// Stores the inspector's state, with the owner's tab entry, in the object's
// extension ("inspectorstate"); the state stored there, or null.
void inspector_storeobjectstate(void *insp, void *object, symbol *tabkey, const atom *tab);
struct dictionary *inspector_objectstate(void *object);

// Commands on the inspector box's selected row, shared by the controller and
// the single inspector: the row (null when none is selected), whether the user
// may set its attribute, an action run on it, the revert and named-default
// enablers, copying the attribute to the clipboard ({"attributes": {...}}, or
// the edited text), and the attribute-name column (its menu mark and toggle).
attreditor *inspector_selectedrow(void *insp);
long inspector_rowusercanset(attreditor *row);
void inspector_onselectedrow(void *insp, void (*action)(void *insp, void *row));
long inspector_canrevert(void *insp);
long inspector_cansetnameddefault(void *insp);
void inspector_copyattribute(void *insp);
void inspector_markattrnames(void *insp);
void inspector_toggleattrnames(void *insp);
// Undo or redo passed on to a view with the command's arguments (-1 without a
// valid view), and whether the view has it enabled.
void *inspector_undoin(void *view, symbol *command, long argc, atom *argv);
long inspector_undoenabled(void *view, symbol *command);
// An owner's "updatecommand": the flag set to 1, the answer its command's enabler's (0 without one).
void *inspector_updatecommand(void *owner, symbol *cmd, long *enabled);

// The controller class (with the global controller) and its entry points.
void inspectorcontroller_initclass();
void *inspectorcontroller_global();
void *inspectorcontroller_inspect(void *target, long count, atom *objects, long sidebar);
void *inspectorcontroller_show(void *controller, long editname);
void inspectorcontroller_checkselection(void *controller, long keep);
void inspectorcontroller_activewindow(void *controller, void *window);
// The controller's parts, for tests and the menu: window patcher, view, inspector, tab bar, separator.
void *inspectorcontroller_part(void *controller, const char *which);

// The single inspector of an object (the existing one, brought forward, when it has one).
void singleinspector_initclass();
void *singleinspector_new(void *inspectee);
void *singleinspector_window(void *single);

// Reads the view's selection, shows it in the holder's sidebar inspector, answers its view.
void *inspector_openforselection(void *view, long editname);
// Fills the sidebar drawer's inspector maker.
void inspectorwindow_install();

}  // namespace kiv
