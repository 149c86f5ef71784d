// The messages a data view and its views send to the client, one routine per
// message: each sends it (when there is a client, and for the optional ones
// when the client answers it) and applies the default otherwise.
#pragma once

#include "kiv/atom.h"
#include "kiv/dataview.h"

namespace kiv {

// "getcelltext": the text in buf (size bytes, empty before the call); empty by default.
void dataview_client_celltext(jdataview *dv, symbol *column, void *row, char *buf, long size);
// "getcellvalue": room atoms in, the number written out; 0 by default.
long dataview_client_cellvalue(jdataview *dv, symbol *column, void *row, long room, atom *argv);
// "getrowcolor" (optional): the client's answer, else row colour 1 for odd rows, 2 for even ones.
void dataview_client_rowcolor(jdataview *dv, void *row, bool odd, jrgba *out);
// "getcelleditable" (optional): 1 by default.
long dataview_client_celleditable(jdataview *dv, symbol *column, void *row);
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
// Asks the owner of a box "containersizechange"; without the method the new
// size is the container's where the flag is set. 1 when a size was set.
long dataview_containersize(void *owner, double width, double height, double *newwidth, double *newheight,
                            long right, long bottom);

}  // namespace kiv
