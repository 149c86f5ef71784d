// The messages a data view and its views send to the client, one routine per
// message: each sends it (when there is a client, and for the optional ones
// when the client answers it) and applies the default otherwise.
#pragma once

#include <vector>

#include "kiv/atom.h"
#include "kiv/dataview.h"

namespace kiv {

// Whether the client answers msg (an optional message the views look up first).
bool dataview_client_has(jdataview *dv, symbol *msg);
// "getcelltext": the text in buf (size bytes, empty before the call); empty by default.
void dataview_client_celltext(jdataview *dv, symbol *column, void *row, char *buf, long size);
// "getcellvalue": room atoms in, the number written out; 0 by default.
long dataview_client_cellvalue(jdataview *dv, symbol *column, void *row, long room, atom *argv);
// "getrowcolor" (optional): the client's answer, else row colour 1 for odd rows, 2 for even ones.
void dataview_client_rowcolor(jdataview *dv, void *row, bool odd, jrgba *out);
// "getcelleditable" (optional): 1 by default.
long dataview_client_celleditable(jdataview *dv, symbol *column, void *row);
// "getcellenabled" (optional): whether the component of a shown cell takes
// input (0 greys it). A view asks it each time it builds or refreshes the
// component of a cell on screen, so a client with many rows computes its
// cells' states for the visible rows only instead of pushing every row's
// states with jdataview_enablecell. -1 when the client does not answer (the
// view then keeps what "cellenabled" and "rowenabled" set).
long dataview_client_cellenabled(jdataview *dv, symbol *column, void *row);
// "getcellindentlevel" times the column's indent spacing; 0 (and no message) with spacing 0.
double dataview_client_cellindent(jdataview *dv, jcolumn *column, void *row);
// The default text colour, then the column's text colour message (optional) when a row is given.
void dataview_client_celltextcolor(jdataview *dv, jcolumn *column, void *row, jrgba *out);
// "getrowobject": the object a row stands for, or null.
void *dataview_client_rowobject(jdataview *dv, void *row);
// "selected", "selectedrow", "unselected" (optional): a client that is not a
// valid object is reported ("zgetfn (%s): corrupt object") and gets nothing.
void dataview_client_selected(jdataview *dv, symbol *column, void *row);
void dataview_client_selectedrow(jdataview *dv, void *row);
void dataview_client_unselected(jdataview *dv);
// The column's value message with the atoms; begin and end bracket a
// continuous edit (the data view's value-change-open flag is 1 in between).
void dataview_client_setvalue(jdataview *dv, jcolumn *column, void *row, long argc, atom *argv);
void dataview_client_beginchange(jdataview *dv, jcolumn *column, void *row);
void dataview_client_endchange(jdataview *dv, jcolumn *column, void *row);
// The client's attribute "modal" to 0 or 1 while a cell's modal editor is open.
void dataview_client_setmodal(jdataview *dv, bool modal);
// ---- more cell questions (the views ask them) ----
// "getcelltextlength" (optional): 0 and the length, or -1 with *length 0 when not answered.
long dataview_client_celltextlength(jdataview *dv, symbol *column, void *row, int32_t *length);
// "getcellunitsyms": the client's new atom array (the caller frees it with sysmem_freeptr), or none.
void dataview_client_cellunitsyms(jdataview *dv, symbol *column, void *row, long *count, atom **argv);
// "getcellmenu": items into the caller's array (room in, count out), optionally a
// new block of enabled flags (the caller frees it), the current item; 0 items by default.
long dataview_client_cellmenu(jdataview *dv, symbol *column, void *row, long room, atom *argv, char **enabled,
                              long *current);
// "getcellicon": an image, or null.
void *dataview_client_cellicon(jdataview *dv, symbol *column, void *row);
// "getcellcolor" (optional): the cell's background, else the row's colour.
void dataview_client_cellcolor(jdataview *dv, symbol *column, void *row, bool odd, jrgba *out);
// "getcelldescription": text into buf (empty by default).
void dataview_client_celldescription(jdataview *dv, symbol *column, void *row, char *buf, long size);
// "getcelltooltip" with the cell's rectangle (x, y, width, height): text into buf (2048 bytes).
void dataview_client_celltooltip(jdataview *dv, symbol *column, void *row, double *rect, char *buf, long size);
// "getcellfiletypes": the types and whether the caller frees the list.
void dataview_client_cellfiletypes(jdataview *dv, symbol *column, void *row, long *count, uint32_t **types,
                                   char *freeit);
// "getcellfilterval": the characters a cell's editor removes, or null.
symbol *dataview_client_cellfilterval(jdataview *dv, symbol *column, void *row);
// "haspaintoverchildren": nonzero when the client paints over the cells; 0 by default.
long dataview_client_haspaintoverchildren(jdataview *dv);
void dataview_client_paintoverchildren(jdataview *dv, void *patcherview);
// "dragreceiver": the object that takes drops on the views, or null.
void *dataview_client_dragreceiver(jdataview *dv);
// "focusgained" / "focuslost" with the view's patcher view.
void dataview_client_focus(jdataview *dv, void *patcherview, bool gained);
// "doubleclick" / "contextualclick" (optional).
void dataview_client_doubleclick(jdataview *dv, symbol *column, void *row);
void dataview_client_contextualclick(jdataview *dv, symbol *column, void *row);

// ---- per-column messages ----
// The row component message: kind and options (0 on entry) and one extra
// value (the empty symbol on entry); kind 0 without the message.
void dataview_client_rowcomponent(jdataview *dv, jcolumn *column, void *row, int32_t *kind, int32_t *options,
                                  void **extra);
// The text style message (optional): style and justification, untouched without an answer.
void dataview_client_celltextstyle(jdataview *dv, jcolumn *column, void *row, int32_t *style,
                                   int32_t *justification);
// The cell clue message: a name, a text, the look-up flag and the highlight.
void dataview_client_cellclue(jdataview *dv, jcolumn *column, void *row, symbol **name, symbol **text,
                              char *lookup, int32_t *highlight);
// The column header clue (only while the header clues are enabled).
void dataview_client_columnclue(jdataview *dv, jcolumn *column, symbol **name, symbol **text, char *lookup);
// The cell menu message: the client's items and enabled flags (it keeps both).
void dataview_client_cellmenuitems(jdataview *dv, jcolumn *column, void *row, long *count, atom **argv,
                                   char **enabled);
// The cell menu choice message with the item chosen, numbered from 1.
void dataview_client_cellmenuchoice(jdataview *dv, jcolumn *column, void *row, long item);
// Direct calls: the custom paint message (the patcher view's drawing context is
// the cell's), and the mouse messages with the point in the cell.
void dataview_client_custompaint(jdataview *dv, jcolumn *column, void *patcherview, void *row, double width,
                                 double height, long selected, long rownumber);
enum class CellMouse { enter, move, leave, click };
void dataview_client_cellmouse(jdataview *dv, jcolumn *column, void *row, CellMouse what, double *point);

// ---- the font panel ----
// Where "getfonttarget" sends its answer: the shared font panel object (made
// on first use by the panel's own subsystem). Null: there is none yet and the
// answer is dropped. Answers the previous getter.
using FontPanelGetter = void *(*)();
FontPanelGetter dataview_setfontpanel(FontPanelGetter getter);
// The font panel's recent and favourite font names, for the font menus of
// cells. Filled by the font panel's subsystem; while a routine is null the
// list is empty and adding a favourite does nothing.
struct FontListSeams {
    std::vector<symbol *> (*recent)(bool fixedWidthOnly) = nullptr;
    std::vector<symbol *> (*favorites)() = nullptr;
    void (*addfavorite)(symbol *name) = nullptr;
};
FontListSeams &dataview_fontlists();
// Asks the client "getfonttarget"; with a nonzero count and an array, sends the
// font panel "set" (count, array, further value) and "show", then frees the array.
void dataview_client_fonttarget(jdataview *dv);

// Asks the owner of a box "containersizechange"; without the method the new
// size is the container's where the flag is set. 1 when a size was set.
long dataview_containersize(void *owner, double width, double height, double *newwidth, double *newheight,
                            long right, long bottom);

}  // namespace kiv
