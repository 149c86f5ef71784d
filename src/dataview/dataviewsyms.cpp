/*
 * Builds the table of interned symbols on the first call to dvsym() and returns a reference to
 * that one table from then on. Code that holds it can compare messages by pointer and needs no
 * gensym call for each one. The list here and the struct in the header form a pair, so a change to
 * one needs the same change in the other.
 */
#include "dataview/dataviewsyms.h"

namespace kiv {

const DataViewSymbols &dvsym() {
    // Values reach the fields by position: "1cellchanged" fills onecellchanged because both stand
    // eighteenth. Since the fields share one type, two swapped entries would still compile, and a
    // missing one would leave the last field null.
    static const DataViewSymbols s{
        gensym("rowheightchanged"), gensym("fontnamechanged"), gensym("fontsizechanged"),
        gensym("canselectchanged"), gensym("keyfocuschanged"), gensym("borderchanged"), gensym("update"),
        gensym("usecharheight"), gensym("columnheaderheightchanged"), gensym("rowcolorchanged"),
        gensym("cancopychanged"), gensym("canpastechanged"), gensym("showallcolumns"), gensym("numrowschanged"),
        gensym("cellschanged"), gensym("rowchanged"), gensym("columnchanged"), gensym("1cellchanged"),
        gensym("cellenabled"), gensym("rowenabled"), gensym("selectcell"), gensym("editcell"), gensym("showrow"),
        gensym("sortcolumn"), gensym("resort"), gensym("columnadded"), gensym("columnadded_hidden"),
        gensym("columndeleted"), gensym("columnmoved"), gensym("columnnamechanged"),
        gensym("columnwidthchanged"), gensym("columnminmaxchanged"), gensym("visibilitychanged"),
        gensym("sortablechanged"), gensym("draggablechanged"), gensym("hideablechanged"), gensym("wantfree"),
        gensym("getcelltext"), gensym("getcelltextlength"), gensym("getcellvalue"), gensym("getrowcolor"),
        gensym("getcellcolor"), gensym("getcellindentlevel"), gensym("getcelleditable"), gensym("getrowobject"),
        gensym("selected"), gensym("selectedrow"), gensym("unselected"), gensym("sortdata"),
        gensym("containersizechange"), gensym("modal"), gensym("getfonttarget"), gensym("getcellenabled"),
        gensym("setcontainedcomponent"), gensym(""), gensym("patching_rect"), gensym("patching_size")};
    return s;
}

}  // namespace kiv
