// The notification names and client messages of the table model, interned once.
#pragma once

#include "kiv/symbol.h"

namespace kiv {

// Groups the symbols as plain pointers that dvsym() fills once and shares as a const table. The
// order of the fields is part of the contract, because the initializer names none of them: insert
// a field here and its gensym call must go in at the same place. A field name need not match its
// text, as onecellchanged stands for "1cellchanged".
struct DataViewSymbols {
    // notifications
    symbol *rowheightchanged, *fontnamechanged, *fontsizechanged, *canselectchanged, *keyfocuschanged,
        *borderchanged, *update, *usecharheight, *columnheaderheightchanged, *rowcolorchanged, *cancopychanged,
        *canpastechanged, *showallcolumns, *numrowschanged, *cellschanged, *rowchanged, *columnchanged,
        *onecellchanged, *cellenabled, *rowenabled, *selectcell, *editcell, *showrow, *sortcolumn, *resort,
        *columnadded, *columnadded_hidden, *columndeleted, *columnmoved, *columnnamechanged, *columnwidthchanged,
        *columnminmaxchanged, *visibilitychanged, *sortablechanged, *draggablechanged, *hideablechanged, *wantfree;
    // client messages
    symbol *getcelltext, *getcelltextlength, *getcellvalue, *getrowcolor, *getcellcolor, *getcellindentlevel,
        *getcelleditable, *getrowobject, *selected, *selectedrow, *unselected, *sortdata, *containersizechange,
        *modal, *getfonttarget, *getcellenabled;
    // others
    symbol *setcontainedcomponent, *empty, *patching_rect, *patching_size;
};

// Interned on first use (thread-safe).
const DataViewSymbols &dvsym();

}  // namespace kiv
