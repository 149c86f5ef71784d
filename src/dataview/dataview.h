// The table model's records and the interface through which it reaches its
// views. The model keeps columns, sections of rows (each in an indexmap) and
// display settings; cell contents come from the client. Views are attached per
// patcher view; the model tells each of them every change by name and asks
// the first one (or one given by patcher view) about what the user sees:
// selection, header order, scroll bars, the cell being edited.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "kiv/dataview.h"
#include "kiv/symbol.h"

namespace kiv {

// One view of a data view (the on-screen table makes one per patcher view).
// The model never deletes a view on its own: the client's box owns it and
// deletes it, or has dataview_releaseview and dataview_freewithviews hand it
// to dispose once the model has dropped it. A view attached
// with jdataview_patchervis stays in the model's list until
// jdataview_patcherinvis or the data view's release; both call
// detachFromModel first, after which the model calls nothing on it.
//
// handleNotification receives every change (the names are listed in
// docs/DESIGN.md); the data pointer is valid only during the call. Everything
// else is a question the model asks; the defaults answer "nothing there".
class DataViewPeer {
public:
    virtual ~DataViewPeer() = default;

    virtual void handleNotification(jdataview *dv, symbol *name, void *data) = 0;
    // The patcher view this view belongs to (the key of the "forview" calls).
    virtual void *getPatcherView() const = 0;
    // The component handed to the patcher view with "setcontainedcomponent"
    // (a juce::Component); null: nothing is sent.
    virtual void *getComponent() { return nullptr; }
    // Sizes itself to the box and its patcher view before it is shown.
    virtual void sizeToBox(void * /*box*/) {}
    // Stops listening to its patcher view and header, closes its popup.
    virtual void detachFromModel() {}
    // Closes the popup of its popup cell (the view is about to be hidden).
    virtual void closePopup() {}
    // The box that owns this view is done with it (it was detached first):
    // the view deletes itself. Default: nothing (the view is owned elsewhere).
    virtual void dispose() {}
    virtual void repaintAll() {}
    // While held, the changes told to the view that lay its rows out again
    // are gathered and done once when the hold ends (a view attached to a
    // model that already has rows is told several settings in a row).
    virtual void holdContentUpdates(bool /*on*/) {}

    // ---- selection ----
    // The selected rows as a new null-terminated array of row references made
    // with sysmem_newptr (the caller frees it), or null when none.
    virtual void **getSelectedRowRefs() { return nullptr; }
    virtual long getSelectedRowCount() { return 0; }
    virtual bool hasSelectedDataRow() { return false; }
    virtual void deselectAllRows() {}
    // Selects the row at that number of that section; add: keep the others.
    virtual void selectRow(jdataview_section * /*section*/, long /*row*/, bool /*add*/) {}
    // The rows of a section in the view's display order (new null-terminated
    // array, sysmem_newptr); null: the view keeps the model's order.
    virtual void **getSectionRowRefs(jdataview_section * /*section*/, long * /*count*/) { return nullptr; }

    // ---- header ----
    // The id of the header column at a display index (hidden ones counted), or -1.
    virtual long getColumnIdAt(long /*index*/) { return -1; }
    // The position of a column among the visible header columns, or -1.
    virtual long getVisibleColumnIndex(long /*id*/) { return -1; }
    // The id of the first column marked sorted in the header, or 0.
    virtual long getSortColumnId() { return 0; }
    // Adds one entry per header column in display order: name -> width (0: hidden).
    virtual void saveColumnWidths(struct dictionary * /*d*/) {}

    // ---- scrolling ----
    // false: the view has no scrolling area.
    virtual bool setScrollBarsShown(bool /*vertical*/, bool /*horizontal*/) { return false; }
    // false: no such scroll bar. Fills range start and end, visible start and size.
    virtual bool getScrollValues(bool /*vertical*/, double * /*min*/, double * /*max*/, double * /*start*/,
                                 double * /*size*/) {
        return false;
    }
    virtual void setScrollValues(bool /*vertical*/, double /*start*/, double /*size*/) {}
    virtual void forceCellVisible(long /*columnid*/, jdataview_section * /*section*/, long /*row*/) {}
    virtual void scrollToSection(jdataview_section * /*section*/) {}

    // ---- the cell editor's clipboard ----
    enum class EditorCommand { copy, cut, paste };
    // false: no cell is being edited with a focused text editor.
    virtual bool cellEditorCommand(EditorCommand /*command*/) { return false; }
    // -1: no such editor; else 1 when it has a non-empty selected text, 0 when not.
    virtual long cellEditorSelection() { return -1; }
};

// Makes the view of a data view for a patcher view (the on-screen table
// installs it). The maker must not notify: jdataview_patchervis replays the
// settings itself.
using DataViewMaker = DataViewPeer *(*)(jdataview *dv, void *patcherview, void *box);
// Installs the maker and answers the previous one; null: jdataview_patchervis makes nothing.
DataViewMaker dataview_setviewmaker(DataViewMaker maker);

// The maker of the on-screen table's views (DataViewComponent), installed
// by default; it makes nothing without the UI library's message loop.
DataViewPeer *dataviewcomponent_make(jdataview *dv, void *patcherview, void *box);

// Attaches a ready view: the road of jdataview_patchervis after the view is
// made (replay, list, scroll bars, pending sort column).
void dataview_attach(jdataview *dv, DataViewPeer *view, void *patcherview, void *box);
// The view of a patcher view, or the first view when patcherview is null.
DataViewPeer *dataview_getview(jdataview *dv, void *patcherview);
// For boxes that leave their views to the data view: jdataview_patcherinvis,
// then the view removed is disposed of (DataViewPeer::dispose). Answers 1
// when the patcher view had a view.
long dataview_releaseview(jdataview *dv, void *patcherview);
// Frees the data view (object_free), then disposes of the views it still had.
void dataview_freewithviews(jdataview *dv);
// Tells every view name with data (in attach order, on the calling thread).
void dataview_broadcast(jdataview *dv, symbol *name, void *data);

// The classes "indexmap", "jcolumn" and "jdataview" (once; the class start-up runs them).
void indexmap_classinit();
void column_classinit();
void jdataview_classinit();

// Makes the column fit its content when the header auto-sizes it (its header
// text and the widest of its cell texts) instead of taking its set width.
// Internal: the exported API only reads the flag (jcolumn_getautosize).
void jcolumn_setautosize(jcolumn *c, long way);

// Sets the cells-changed element: one "cellschanged" at the main thread's next
// pass however often it is set (any thread).
void dataview_setcellschanged(jdataview *dv);
// The default cell text colour (theme colour "kivwindow_posttext", read again
// by dataview_refresh_textcolor); shared by every data view.
extern jrgba g_dataview_textcolor;
void dataview_refresh_textcolor();

// The record of the last sort (main thread only), handed to "sortdata".
extern jdataview_sortinfo g_sortinfo;

// Parts of the release and start of a data view, by the files that own them.
void columns_free(jdataview *dv);
void sections_start(jdataview *dv);
void sections_free(jdataview *dv);
void typeahead_free(jdataview *dv);

// The things the model keeps outside its plain record.
struct DataViewImpl {
    std::mutex viewlock;
    std::vector<DataViewPeer *> views;
    std::mutex sectionlock;
    std::vector<jdataview_section *> sections;
    // How many sections are closed: while none is, a cell repaint needs no
    // look-up of its row (the common case, and the one called from any thread).
    std::atomic<long> closedsections{0};
    // Set from the first cell repaint until the cells-changed element runs:
    // repaints in between neither lock nor touch the main queue.
    std::atomic<bool> cellspending{false};
    std::vector<jcolumn *> columns;  // model order; owns them
    std::vector<jcolumn *> retiredcolumns;  // deleted ones, freed with the data view
    // type-to-find: upper-cased first 31 bytes and the row
    struct FindEntry {
        char text[32];
        void *row;
    };
    std::vector<FindEntry> *findlist = nullptr;
};

}  // namespace kiv

struct jdataview_section {
    symbol *name;
    char open;
    char headervisible;
    indexmap *rows;
    void *clientdata;
    void *icon;
};

struct jcolumn {
    object_header ob;
    symbol *name;
    jdataview *dataview;
    int32_t id;
    int32_t width;
    int32_t maxwidth;
    int32_t minwidth;
    char autosize;
    symbol *label;
    symbol *customsort;
    char overridesort;
    symbol *custompaint;
    symbol *valuemsg;
    symbol *beginchangemsg;
    symbol *endchangemsg;
    symbol *rowcomponentmsg;
    symbol *cellmenumsg;
    symbol *cellmenuchoicemsg;
    char sortable;
    int32_t initiallysorted;
    int32_t sortdirection;
    int32_t checkbox;
    char hideable;
    char hidden;
    char numeric;
    char draggable;
    char casesensitive;
    char infobutton;
    void *reference;
    double indentspacing;
    symbol *insertbefore;
    symbol *cellcluemsg;
    symbol *celltextcolormsg;
    symbol *celltextstylemsg;
    symbol *cellentermsg;
    symbol *cellleavemsg;
    symbol *cellmovemsg;
    symbol *cellclickmsg;
};

struct jdataview {
    object_header ob;
    void *client;
    long numcolumns;
    double rowheight;
    jrgba rowcolor1;
    jrgba rowcolor2;
    jrgba selectcolor;
    jrgba bordercolor;
    char bordercolorset;
    char canselect;
    char cancopy;
    char canpaste;
    char autosizeright;
    char autosizebottom;
    char dragenabled;
    symbol *fontname;
    double fontsize;
    symbol *columnheadercluemsg;
    char autosizerightcolumn;
    char customselectcolor;
    void *cellschanged;  // queue element
    double headerheight;
    char drawgrid;
    int32_t insetx;
    int32_t insety;
    uint32_t borderthickness;
    char keyfocusable;
    char deletekeydeletes;
    char usegradient;
    char valuechangeopen;
    char horizscrollshown;
    char vertscrollshown;
    char scrollset;
    char usesystemfont;
    jcolumn *searchcolumn;
    jcolumn *editcolumn;
    char usecharheight;
    jcolumn *pendingsortcolumn;
    char flatsectionheaders;
    jrgba headerbgcolor;
    jrgba headertextcolor;
    void *viewcompanion;
    char sectionlineabove;
    char sectionlinebelow;
    jrgba headerlinecolor;
    char headerclues;
    kiv::DataViewImpl *impl;
};

// Not exported: the views set it for their box (announced "canselectchanged").
void jdataview_setcanselect(jdataview *dv, long way);
// Not exported: a view's key handler calls it with the text typed so far
// (empty: the typing ended); selects the best matching row of the search column.
void jdataview_typeahead(jdataview *dv, const char *typed);

// Not exported: the theme colours of the program's own tables (the inspector's
// selection, stripes and header), linked so they follow theme changes.
void jdataview_linkinspectorcolours(jdataview *dv);
// Not exported: a data view for a table box of the program's own windows: the
// client, sizing to the box's right and bottom, the row height and the box's
// font, and the inspector's theme colours.
struct jbox;
jdataview *jdataview_new_fortablebox(void *client, jbox *box, long rowheight);
