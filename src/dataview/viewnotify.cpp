// What the data view component does with each change the model tells it,
// and how every notification is passed on to the objects attached to the
// data view.

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "dataview/client.h"
#include "dataview/dataviewsyms.h"
#include "dataview/viewcomponent.h"
#include "graphics/graphics.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

// Applies each named change of the model to the header, the table and the fonts, then passes it on
// to the objects attached to the data view. A notification's symbol is looked up in a table of
// cases, and handleNotification runs the case, which also decides whether the rows need an update
// or a repaint. Between holdContentUpdates(true) and holdContentUpdates(false) that row work is
// only noted, in the pending flags and the held row height, and is done once at the end. Header
// changes are made at once even then. Some cell changes that touch nothing on screen return early
// and are not passed on.
enum class Note {
    update, insetchanged, numrowschanged, columnadded, columnadded_hidden, columndeleted, columnmoved,
    columnnamechanged, rowheightchanged, columnwidthchanged, columnminmaxchanged, flagschanged, visibilitychanged,
    fontnamechanged, fontsizechanged, canselectchanged, showrow, selectcell, onecellchanged, columnchanged,
    rowchanged, cellschanged, sortcolumn, resort, rowenabled, cellenabled, editcell, keyfocuschanged,
    borderchanged, wantfree, showallcolumns, usecharheight, columnheaderheightchanged, quiet
};

// Built on the first call and kept. gensym returns the same pointer for the same name, so looking
// up the symbol's address is enough and no text is compared. Several names may lead to one case,
// as the three flag changes do.
const std::unordered_map<symbol *, Note> &notes() {
    static const std::unordered_map<symbol *, Note> table = [] {
        std::unordered_map<symbol *, Note> t;
        auto add = [&t](const char *name, Note n) { t[gensym(name)] = n; };
        add("update", Note::update);
        add("insetchanged", Note::insetchanged);
        add("numrowschanged", Note::numrowschanged);
        add("columnadded", Note::columnadded);
        add("columnadded_hidden", Note::columnadded_hidden);
        add("columndeleted", Note::columndeleted);
        add("columnmoved", Note::columnmoved);
        add("columnnamechanged", Note::columnnamechanged);
        add("rowheightchanged", Note::rowheightchanged);
        add("columnwidthchanged", Note::columnwidthchanged);
        add("columnminmaxchanged", Note::columnminmaxchanged);
        add("draggablechanged", Note::flagschanged);
        add("sortablechanged", Note::flagschanged);
        add("hideablechanged", Note::flagschanged);
        add("visibilitychanged", Note::visibilitychanged);
        add("fontnamechanged", Note::fontnamechanged);
        add("fontsizechanged", Note::fontsizechanged);
        add("canselectchanged", Note::canselectchanged);
        add("showrow", Note::showrow);
        add("selectcell", Note::selectcell);
        add("1cellchanged", Note::onecellchanged);
        add("columnchanged", Note::columnchanged);
        add("rowchanged", Note::rowchanged);
        add("cellschanged", Note::cellschanged);
        add("rowcolorchanged", Note::cellschanged);
        add("sortcolumn", Note::sortcolumn);
        add("resort", Note::resort);
        add("rowenabled", Note::rowenabled);
        add("cellenabled", Note::cellenabled);
        add("editcell", Note::editcell);
        add("keyfocuschanged", Note::keyfocuschanged);
        add("borderchanged", Note::borderchanged);
        add("wantfree", Note::wantfree);
        add("showallcolumns", Note::showallcolumns);
        add("usecharheight", Note::usecharheight);
        add("columnheaderheightchanged", Note::columnheaderheightchanged);
        // Announced by the model for its own attached objects: passed on quietly.
        add("cancopychanged", Note::quiet);
        add("canpastechanged", Note::quiet);
        return t;
    }();
    return table;
}

// Translates the column's settings into JUCE's header flags. A column can be resized only if its
// limits leave room: 20 to 200 can, 40 to 40 can't. The initial sort mark needs the column to be
// sortable as well.
int property_flags(const jcolumn *c) {
    using H = juce::TableHeaderComponent;
    int f = 0;
    if (!c->hidden) f |= H::visible;
    if (c->minwidth < c->maxwidth) f |= H::resizable;
    if (c->draggable) f |= H::draggable;
    if (c->hideable) f |= H::appearsOnColumnMenu;
    if (c->sortable) f |= H::sortable;
    if (c->initiallysorted && c->sortable) f |= H::sortedForwards;
    return f;
}

juce::String label_of(const jcolumn *c) {
    // A missing label and an empty one both give an empty heading; the column's name is not used
    // in its place.
    symbol *l = c->label && c->label->name[0] ? c->label : nullptr;
    return kiv::utf8_string(l ? l->name : "");
}

}  // namespace

// Counts hidden columns too, as the index is used for inserting into the full list. It gives -1
// for no name, an unknown column or one the header lacks, and addColumn takes -1 as "at the end".
int DataViewComponent::headerIndexOf(symbol *name) {
    if (!name || !table) return -1;
    jcolumn *c = jdataview_getnamedcolumn(dataView, name);
    return c ? table->getHeader().getIndexOfColumnId(c->id, false) : -1;
}

void DataViewComponent::addHeaderColumn(jcolumn *c) {
    if (!table || !c) return;
    auto &header = table->getHeader();
    // A column already in the header is left as it is, so the "update" case can offer every column
    // each time without making duplicates.
    if (header.getIndexOfColumnId(c->id, false) >= 0) return;
    const int at = headerIndexOf(c->insertbefore);
    header.addColumn(label_of(c), c->id, c->width, c->minwidth, c->maxwidth, property_flags(c), at);
}

void DataViewComponent::refreshRowComponents(jdataview_section *s, int row, bool selected) {
    juce::Component *rc = table->getSectionRowComponent(s, row);
    // The table keeps components only for rows on screen, so a row scrolled out of view needs
    // nothing.
    if (!rc) return;
    (void)selected;
    // The column ids first: a refresh may hand the row to the table again,
    // which replaces the row's children.
    std::vector<int> ids;
    for (int i = rc->getNumChildComponents(); --i >= 0;)
        ids.push_back(int(rc->getChildComponent(i)->getProperties()["_tableColumnId"]));
    // Cells are refreshed without a repaint of their own, because the "rowchanged" case repaints
    // the whole row afterwards.
    for (int id : ids) refreshCellComponent(s, row, id, false);
}

// Refreshes the component of a shown cell; false when it has none. A refresh
// that drops or replaces the component hands the change to the table by a
// content update, so the table never keeps a deleted component.
bool DataViewComponent::refreshCellComponent(jdataview_section *s, int row, int columnId, bool repaintCell) {
    juce::Component *existing = table->getSectionCellComponent(columnId, s, row);
    // The cell is scrolled out of view or has no component. The "1cellchanged" and "columnchanged"
    // cases rely on this answer to tell whether anything on screen was touched.
    if (!existing) return false;
    // Kept alive across the refresh: the table still holds it.
    juce::Component::SafePointer<juce::Component> held(existing);
    auto *cell = dynamic_cast<DataTableComponent *>(existing);
    jcolumn *c = jdataview_getcolumnbyid(dataView, columnId);
    void *ref = rowRef(s, row);
    // Kind 0 means that the cell should have no component. The client decides if the column has a
    // message for it; otherwise the column's checkbox setting does.
    int32_t kind = 0, options = 0;
    void *extra = nullptr;
    if (c && c->rowcomponentmsg)
        dataview_client_rowcomponent(dataView, c, ref, &kind, &options, &extra);
    else if (c)
        kind = c->checkbox;
    // A component is reused only if it is one of ours, is still wanted and stands for the same row
    // object. After a sort, for example, the same row number can belong to another object.
    if (!cell || kind == 0 || cell->getRowObject() != ref) {
        // Another component (or none) belongs there now: let the table ask for it.
        table->updateRows();
        if (repaintCell) table->repaint();
        return true;
    }
    refreshComponentForCell(s, row, columnId, table->isSectionRowSelected(s, row), cell);
    // The component stayed in place, so repainting this one cell is enough, while the branch above
    // repaints the whole table.
    if (repaintCell) table->repaint(table->getSectionRowPosition(s, row, columnId));
    return true;
}

void DataViewComponent::handleNotification(jdataview *dv, symbol *name, void *data) {
    if (!name) return;
    // content updates the table's rows, contentRepaint also repaints the table, and passOn leaves
    // the table to what the case has already done. All three still reach object_notify at the end.
    enum class End { content, contentRepaint, passOn, stop };
    End end = End::passOn;
    // What data points to depends on the notification, so both casts are made up front and each
    // case must use only the one that fits. "columnadded" reads col, "rowchanged" reads cell, and
    // "showrow" takes data itself as the row's reference.
    auto *col = static_cast<jcolumn *>(data);
    auto *cell = static_cast<jdataview_celladdress *>(data);
    const auto found = notes().find(name);
    // An unknown name is logged and still passed on, since an attached object may understand it.
    if (found == notes().end()) {
        post("DataViewComponent::handleNotification: unknown notification [%s]", name->name);
        object_notify(dv, name, data);
        return;
    }
    // There may be no table yet, or no longer, so the cases test t or header before using them.
    // The notification is passed on in most cases even without one.
    HierarchicalTableListBox *t = table.get();
    auto *header = t ? &t->getHeader() : nullptr;
    switch (found->second) {
        case Note::update:
            if (t)
                for (long i = 0; i < jdataview_getnumcolumns(dv); ++i) addHeaderColumn(jdataview_getnthcolumn(dv, i));
            // A view made while a sort waits lays its rows out once, sorted
            // (the sort that follows updates the content), instead of building
            // the components of the unsorted first rows and then of the sorted ones.
            end = dv->pendingsortcolumn ? End::passOn : End::content;
            break;
        case Note::insetchanged:
            // The view places its children again before the rows are updated, so the rows are laid
            // out in the new area.
            resized();
            end = End::content;
            break;
        case Note::numrowschanged:
        case Note::cellschanged: end = End::contentRepaint; break;
        case Note::columnadded:
            addHeaderColumn(col);
            end = End::content;
            break;
        case Note::columnadded_hidden: addHeaderColumn(col); break;
        case Note::columndeleted:
            if (header && col) header->removeColumn(col->id);
            end = End::content;
            break;
        case Note::columnmoved:
            if (header && col) header->moveColumn(col->id, headerIndexOf(col->insertbefore));
            end = End::content;
            break;
        case Note::columnnamechanged:
            if (header && col && header->getIndexOfColumnId(col->id, false) >= 0)
                header->setColumnName(col->id, label_of(col));
            end = End::content;
            break;
        case Note::rowheightchanged:
            // Fractions are cut off and the height is kept at 1 or more: 18.7 gives 18, and 0.4
            // gives 0 and then 1. That also lets 0 in heldRowHeight mean that no height is
            // waiting.
            rowHeight = double(long(dv->rowheight));
            // While held, the height waits for the one layout at the end: set
            // now, it would build every visible row of a filled model once more.
            if (t && contentHeld)
                heldRowHeight = std::max(1, int(rowHeight));
            else if (t)
                t->setRowHeight(std::max(1, int(rowHeight)));
            end = End::content;
            break;
        case Note::columnwidthchanged:
            if (header && col && header->getIndexOfColumnId(col->id, false) >= 0) {
                header->setColumnWidth(col->id, col->width);
                // JUCE's header tells its listeners of a new width later, from an asynchronous
                // update. Telling the table directly gives the cells their new width before the
                // content update below.
                t->tableColumnsResized(header);
            }
            end = End::content;
            break;
        case Note::columnminmaxchanged:
            if (header && col) {
                // The header takes width limits only when a column is added, so the column is
                // removed and added again. The removal must come first, because addHeaderColumn
                // ignores an id that is already there. Width and place come from the model.
                header->removeColumn(col->id);
                addHeaderColumn(col);
            }
            break;
        case Note::flagschanged:
            if (header && col && header->getIndexOfColumnId(col->id, false) >= 0) {
                // The header takes new flags only with the column: put it
                // back where it was, as wide as it was.
                const int at = header->getIndexOfColumnId(col->id, false);
                const int width = header->getColumnWidth(col->id);
                header->removeColumn(col->id);
                // Adds directly instead of through addHeaderColumn, which would use the model's
                // width and insertbefore and undo what the user has dragged. A column at index 2,
                // widened to 130, returns to index 2 with 130.
                header->addColumn(label_of(col), col->id, width, col->minwidth, col->maxwidth, property_flags(col), at);
                header->repaint();
            }
            break;
        case Note::visibilitychanged:
            if (header && col && header->getIndexOfColumnId(col->id, false) >= 0)
                header->setColumnVisible(col->id, !col->hidden);
            end = End::content;
            break;
        case Note::fontnamechanged:
            // A model without a font name keeps the font the view already has.
            fontName = dv->fontname ? dv->fontname : fontName;
            buildFont();
            end = End::content;
            break;
        case Note::fontsizechanged:
            fontSize = float(dv->fontsize);
            buildFont();
            end = End::content;
            break;
        case Note::canselectchanged:
            // The same setting that lets handleCellClick honour the command and shift keys.
            if (t) t->setMultipleSelectionEnabled(dv->canselect != 0);
            break;
        case Note::showrow:
            if (t && data) {
                jdataview_section *s = nullptr;
                // The model turns the row reference into a section and a row within it. A
                // reference it doesn't know gives no section or a negative row, and the view stays
                // where it is.
                const long r = jdataview_row2id(dv, data, &s);
                if (s && r >= 0) t->scrollToShowSectionRow(s, int(r));
            }
            break;
        case Note::selectcell:
            if (t && cell) {
                // selectRow counts rows over the whole table, so the section's row is converted
                // first; a negative result means the table does not show that row.
                const int r = t->rowForSectionRow(cell->section, cell->row);
                if (r >= 0) t->selectRow(r);
            }
            break;
        case Note::onecellchanged:
            // When the cell has no component the function returns here, so attached objects are
            // not told of this change.
            if (!t || !cell || !refreshCellComponent(cell->section, cell->row, cell->column, true)) return;
            break;
        case Note::columnchanged: {
            if (!t || !cell) return;
            bool any = false;
            const int n = t->getNumRows();
            int top = -1, bottom = -1;
            // Only rows on screen have cell components: the section's rows
            // within the table rows the viewport shows (one more each side),
            // not every row of the section.
            const int base = t->rowForSectionRow(cell->section, 0);
            // The table can't place the section's first row, so there is nothing to refresh, and
            // the change is not passed on.
            if (base < 0) return;
            const int rh = std::max(1, t->getRowHeight());
            juce::Viewport *vp = t->getViewport();
            // Example: rows 20 high, view scrolled to 200 and 100 high, section starting at table
            // row 5 with 50 rows. Then first is 9 and last is 16, so from is 4 and to is 12:
            // section rows 4 to 11, which are table rows 9 to 16. Without a viewport, the whole
            // table counts as shown.
            const int first = vp ? vp->getViewPositionY() / rh - 1 : 0;
            const int last = vp ? (vp->getViewPositionY() + vp->getViewHeight()) / rh + 1 : n - 1;
            const int from = std::max(0, first - base);
            // Ends at the section's last row, as the rows on screen may go on into the next
            // section.
            const int to = std::min(std::min(n, getNumRowsInSection(cell->section)), last - base + 1);
            for (int r = from; r < to; ++r) {
                if (!t->getSectionCellComponent(cell->column, cell->section, r)) continue;
                const juce::Rectangle<int> at = t->getSectionRowPosition(cell->section, r, cell->column);
                if (!refreshCellComponent(cell->section, r, cell->column, false)) continue;
                // Rows are visited from top to bottom, so the first refreshed one gives the upper
                // edge and the latest one the lower edge of the area to repaint.
                if (!any) top = at.getY();
                bottom = at.getBottom();
                any = true;
            }
            if (!any) return;
            // A column has the same x and width in each row, so row 0 serves for those. One
            // repaint of the strip takes the place of a repaint per cell, which is why the cells
            // were refreshed with repaintCell false.
            const juce::Rectangle<int> col0 = t->getSectionRowPosition(cell->section, 0, cell->column);
            t->repaint(col0.getX(), top, col0.getWidth(), bottom - top);
            break;
        }
        case Note::rowchanged:
            if (t && cell && t->getSectionRowComponent(cell->section, cell->row)) {
                refreshRowComponents(cell->section, cell->row, t->isSectionRowSelected(cell->section, cell->row));
                // Looked up again because the refresh may have made the table replace or drop the
                // row's component.
                if (juce::Component *rc = t->getSectionRowComponent(cell->section, cell->row)) rc->repaint();
            }
            break;
        case Note::sortcolumn:
            if (header && col) {
                const bool forwards = col->sortdirection == 1;
                // JUCE ignores setSortColumnId when column and direction are unchanged, so an
                // equal request needs reSortTable to sort again. Either way the sort itself runs
                // later, through sortOrderChanged.
                if (header->getSortColumnId() == col->id && header->isSortedForwards() == forwards)
                    header->reSortTable();
                else
                    header->setSortColumnId(col->id, forwards);
            }
            end = End::content;
            break;
        case Note::resort:
            // Sort column id 0 means that the table isn't sorted by any column.
            if (header && header->getSortColumnId() != 0) header->reSortTable();
            end = End::content;
            break;
        case Note::rowenabled:
            if (header && cell)
                for (int i = 0; i < header->getNumColumns(true); ++i)
                    if (juce::Component *c =
                            t->getSectionCellComponent(header->getColumnIdOfIndex(i, true), cell->section, cell->row))
                        c->setEnabled(cell->flag != 0);
            break;
        case Note::cellenabled:
            if (t && cell)
                if (juce::Component *c = t->getSectionCellComponent(cell->column, cell->section, cell->row))
                    c->setEnabled(cell->flag != 0);
            // The rows are refreshed by the "cellschanged" that follows, queued once for a run of changes.
            break;
        case Note::editcell:
            if (t && cell) {
                const int r = t->rowForSectionRow(cell->section, cell->row);
                if (r >= 0) t->selectRow(r);
                juce::Component *c = t->getSectionCellComponent(cell->column, cell->section, cell->row);
                // A row out of view has no components. Scrolling to it makes the table build them,
                // so the lookup is repeated; if there is still no editable component, the cast
                // gives null and no editing starts.
                if (!c) {
                    t->scrollToShowSectionRow(cell->section, cell->row);
                    c = t->getSectionCellComponent(cell->column, cell->section, cell->row);
                }
                if (auto *dc = dynamic_cast<DataTableComponent *>(c)) dc->startEditing();
            }
            break;
        case Note::keyfocuschanged:
            if (t) t->setWantsKeyboardFocus(dv->keyfocusable != 0);
            // Kept in the view as well, so the setting is known even when there is no table to
            // carry it.
            notKeyFocusable = !dv->keyfocusable;
            break;
        case Note::borderchanged:
            if (t) {
                t->setOutlineThickness(int(dv->borderthickness));
                // Without a border colour in the model, the table keeps the outline colour it has.
                if (dv->bordercolorset) {
                    const jrgba &b = dv->bordercolor;
                    t->setColour(juce::ListBox::outlineColourId,
                                 juce::Colour(jrgba_to_colour(b.red, b.green, b.blue, b.alpha)));
                }
                // The outline takes space from the rows, so the table has to be laid out again for
                // the new thickness.
                t->resized();
            }
            break;
        case Note::wantfree: freePending = true; break;
        case Note::showallcolumns:
            // Every view shows all its columns, whichever view clears the
            // model's flags first.
            for (long i = 0; i < jdataview_getnumcolumns(dv); ++i) {
                jcolumn *c = jdataview_getnthcolumn(dv, i);
                if (!c) continue;
                c->hidden = 0;
                if (header && header->getIndexOfColumnId(c->id, false) >= 0) header->setColumnVisible(c->id, true);
            }
            break;
        case Note::usecharheight: plainFontHeight = false; break;
        case Note::columnheaderheightchanged:
            if (t) {
                t->setHeaderHeight(int(std::lround(dv->headerheight)));
                t->resized();
            }
            // Runs without a table too, since the view's own layout may depend on the header
            // height.
            resized();
            end = End::content;
            break;
        case Note::quiet: break;
    }
    if (end == End::stop) return;
    if ((end == End::content || end == End::contentRepaint) && t) {
        if (contentHeld) {
            contentPending = true;
            // Once one held change asks for a repaint, later ones that don't must not cancel it:
            // "cellschanged" followed by "columnadded" still ends in an update and a repaint.
            repaintPending = repaintPending || end == End::contentRepaint;
        } else {
            t->updateRows();
            if (end == End::contentRepaint) t->repaint();
        }
    }
    // Attached objects hear of the change last, when this view has applied or noted it. A hold
    // delays only the view's own row work, not this message.
    object_notify(dv, name, data);
}

// Switching on just sets the flag; switching off does the waiting work in one layout. It is a flag
// and not a count, so holds do not nest: the first call with false ends them all.
void DataViewComponent::holdContentUpdates(bool on) {
    contentHeld = on;
    if (on) return;
    HierarchicalTableListBox *t = table.get();
    // tableWaiting marks a table kept hidden until the hold ends. It is shown even when no content
    // change came in, or it would stay invisible.
    const bool show = tableWaiting;
    tableWaiting = false;
    if (!contentPending) {
        if (show && t) t->setVisible(true);
        return;
    }
    // The waiting state is copied and cleared before the table is touched, so nothing from this
    // hold is left over for the next one.
    contentPending = false;
    const bool paint = repaintPending;
    repaintPending = false;
    // Stays 0 if no row height arrived during the hold; otherwise the new height goes in with the
    // same single layout.
    const int height = heldRowHeight;
    heldRowHeight = 0;
    if (t) {
        // A table still hidden is laid out hidden (nothing built) and builds
        // its visible rows once, as it shows.
        t->updateRows(height);
        if (show) t->setVisible(true);
        // Comes after the layout and the showing, so the repaint covers the final rows.
        if (paint) t->repaint();
    }
}

}  // namespace kiv
