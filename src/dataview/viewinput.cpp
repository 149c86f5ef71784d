// The data view component's input: cell clicks and menus, the hover cell and
// its info button, selection reports, type-to-find, Return and Delete,
// sorting from the header and dragging rows out.

#include <cstring>

#include "dataview/cells.h"
#include "dataview/client.h"
#include "dataview/dataviewsyms.h"
#include "dataview/viewcomponent.h"
#include "graphics/uitime.h"
#include "kiv/jdrag.h"
#include "kiv/jpopupmenu.h"
#include "kernel/kernel.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "kiv/typedvalue.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

// Turns the table's mouse, key, sort and drag callbacks into selection changes and messages to the
// data view's client. The table hands out sections as opaque pointers, which are cast back to
// jdataview_section here, and rows count from the start of their section. A row's reference and a
// column's name are looked up for each event and go with the message. The hover fields and
// infoButton link the enter, move and exit callbacks: enter records the cell and may build the
// button, move catches a cell that was not entered, and exit clears the record.
jdataview_section *sec(HierarchicalTableListBoxModel::Section s) { return static_cast<jdataview_section *>(s); }

}  // namespace

// The receiving side of getDragSourceDescription: finds the drag from its text and collects its
// objects. Items whose object can't be had are left out, so the result may be shorter than the
// item count, or empty.
std::vector<void *> dataview_dragobjects(const juce::String &description) {
    t_jdrag *d = jdrag_fromdescription(description.toRawUTF8());
    std::vector<void *> out;
    for (long i = 0, n = jdrag_itemcount(d); i < n; ++i)
        if (void *o = jdrag_getobject(d, i)) out.push_back(o);
    return out;
}

// ---- clicks ----

void DataViewComponent::cellClicked(Section s, int row, int columnId, const juce::MouseEvent &e) {
    jcolumn *c = jdataview_getcolumnbyid(dataView, columnId);
    if (c && c->cellmenumsg) showCellMenu(sec(s), row, columnId);
    // The cell menu above runs until the user chooses, and the table may be gone by the time it
    // returns.
    if (!table) return;
    // Read before the focus changes, so both messages below go by the same answer.
    const bool selected = table->isSectionRowSelected(s, row);
    table->grabKeyboardFocus();
    repaint();
    void *ref = rowRef(sec(s), row);
    symbol *name = columnName(columnId);
    if (selected) dataview_client_selected(dataView, name, ref);
    // The click message goes only for a selected row.
    if (c && c->cellclickmsg && selected && ref) {
        double point[2] = {double(e.x), double(e.y)};
        dataview_client_cellmouse(dataView, c, ref, CellMouse::click, point);
    }
}

void DataViewComponent::cellDoubleClicked(Section s, int row, int columnId, const juce::MouseEvent &) {
    dataview_client_doubleclick(dataView, columnName(columnId), rowRef(sec(s), row));
}

void DataViewComponent::backgroundClicked(const juce::MouseEvent &) { deselectAll(); }

void DataViewComponent::sortOrderChanged(int columnId, bool forwards) {
    if (detached) return;
    // Direction 1 means forwards, the same reading handleNotification uses for a column's
    // sortdirection. The content update follows the sort so that the table fetches its rows in the
    // new order.
    jdataview_sort(dataView, columnName(columnId), forwards ? 1 : 0);
    updateContent();
}

// Selects by the modifier keys, then asks the client's "selected" method and returns its answer.
// The result is 0 when the view is detached, the row ends up unselected, or there is no valid
// client with that method.
long DataViewComponent::handleCellClick(jdataview_section *s, int row, int columnId) {
    if (!table || detached) return 0;
    // The keys held now, as the windowing layer last reported them.
    const juce::ModifierKeys mods = juce::ModifierKeys::currentModifiers;
    // With canselect off, the modifier keys have no effect and each click selects just the one
    // row.
    if (dataView->canselect && mods.isCommandDown()) {
        table->flipSectionRowSelection(s, row);
        // A command click on a selected row turns it off, and the client is not told "selected"
        // for a row that no longer is.
        if (!table->isSectionRowSelected(s, row)) return 0;
    } else {
        const int r = table->rowForSectionRow(s, row);
        // The last argument clears the other rows first. It is false only for a shift click with
        // canselect on, which adds to the selection.
        if (r >= 0) table->selectRow(r, false, !(dataView->canselect && mods.isShiftDown()));
    }
    void *ref = rowRef(s, row);
    symbol *name = columnName(columnId);
    void *client = dataView->client;
    if (!client || !ref || !object_is_valid(client) || !zgetfn(client, dvsym().selected)) return 0;
    return long(reinterpret_cast<intptr_t>(object_method(client, dvsym().selected, name, ref)));
}

void DataViewComponent::handleContextualClick(jdataview_section *s, int row, int columnId) {
    if (!table) return;
    const int r = table->rowForSectionRow(s, row);
    // The row is selected before the client hears of the click, so a client that reads the
    // selection finds this row in it. A row the table can't place leaves the selection as it was,
    // but the client is still told.
    if (r >= 0) table->selectRow(r);
    dataview_client_contextualclick(dataView, columnName(columnId), rowRef(s, row));
}

// Builds a menu from the items the client supplies, waits for the choice and reports it. Without a
// menu object it returns before the client is asked for anything.
void DataViewComponent::showCellMenu(jdataview_section *s, int row, int columnId) {
    jcolumn *c = jdataview_getcolumnbyid(dataView, columnId);
    t_jpopupmenu *menu = dataview_newmenu();
    if (!menu) return;
    long count = 0;
    atom *items = nullptr;
    char *enabled = nullptr;
    void *ref = rowRef(s, row);
    dataview_client_cellmenuitems(dataView, c, ref, &count, &items, &enabled);
    // Item ids are the array position plus one, which keeps 0 free for "nothing chosen".
    // Separators use up a position too: for "Copy", "-", "Delete", choosing the last reports 3. A
    // missing enabled array leaves all items enabled; otherwise a zero entry disables its item.
    for (long i = 0; i < count && items; ++i) {
        char *text = nullptr;
        long size = 0;
        atom_gettext(1, &items[i], &size, &text, 0);
        if (text && std::strcmp(text, "-") == 0)
            jpopupmenu_addseparator(menu);
        else
            jpopupmenu_additem(menu, i + 1, text ? text : "", nullptr, 0, enabled && !enabled[i], nullptr);
        // atom_gettext allocated this text, so it is freed once per item, after the menu has been
        // given it.
        if (text) sysmem_freeptr(text);
    }
    // Set only while the popup call blocks, so that code running meanwhile can tell that a menu is
    // open.
    menuShowing = true;
    const juce::Point<int> at = juce::Desktop::getMousePosition();
    const long chosen = jpopupmenu_popup(menu, jgraphics_point{double(at.x), double(at.y)}, 0);
    menuShowing = false;
    jpopupmenu_destroy(menu);
    if (chosen > 0) dataview_client_cellmenuchoice(dataView, c, ref, chosen);
}

// ---- hover ----

void DataViewComponent::cellEntered(jdataview_section *s, int row, int columnId, const juce::MouseEvent &e,
                                    bool infoButtonToo) {
    jcolumn *c = jdataview_getcolumnbyid(dataView, columnId);
    void *ref = rowRef(s, row);
    symbol *clue = nullptr;
    getCellClue(s, row, columnId, &clue);
    double point[2] = {double(e.x), double(e.y)};
    dataview_client_cellmouse(dataView, c, ref, CellMouse::enter, point);
    // Recorded before the early return below, so that a cell entered through cellMouseMove is
    // remembered as well and is not entered again on the next move.
    hoverSection = s;
    hoverRow = row;
    hoverColumn = columnId;
    if (!infoButtonToo) return;
    // The button of another cell goes as soon as the mouse is in a cell of its
    // own (also when the mouse came from the button, not from its cell).
    if (infoButton && !infoButton->belongsTo(s, row, columnId)) {
        infoButton.reset();
        repaint();
    }
    // A button still here belongs to this very cell, so it is kept and its delay is not restarted.
    // No button is built while the window is inactive.
    if (!c || !c->infobutton || !isInActiveWindow() || !table || infoButton) return;
    auto button = std::make_unique<InfoButtonComponent>(*this, s, row, columnId);
    button->badgeColour = getCellTextColour(s, row, columnId);
    // The row colour alternates by position in the whole table, not in the section: a row at table
    // position 7 gets the odd colour. The badge takes the cell's text colour and the letter the
    // row's colour, so the button looks like the cell inverted.
    const int absolute = table->rowForSectionRow(s, row);
    button->letterColour = rowColourForParity((absolute & 1) != 0, ref);
    const juce::Rectangle<int> cell = table->getSectionRowPosition(s, row, columnId);
    // The bounds start relative to the cell, move by the cell's place in the table, then by the
    // table's place on screen. With the button at (5, 3) in a cell at (40, 60) and the table at
    // (100, 200), that is (145, 263), and the final shift makes it (147, 265).
    juce::Rectangle<int> r = getInfoButtonBounds(s, row, columnId, cell.getWidth(), cell.getHeight());
    r = r.translated(cell.getX(), cell.getY()) + table->getScreenPosition();
    button->setBounds(r.translated(2, 2));
    button->setOpaque(false);
    infoButton = std::move(button);
    infoButton->start();
    repaint();
}

void DataViewComponent::cellMouseEnter(Section s, int row, int columnId, const juce::MouseEvent &e) {
    cellEntered(sec(s), row, columnId, e, true);
}

void DataViewComponent::cellMouseExit(Section s, int row, int columnId, const juce::MouseEvent &e) {
    jcolumn *c = jdataview_getcolumnbyid(dataView, columnId);
    double point[2] = {double(e.x), double(e.y)};
    dataview_client_cellmouse(dataView, c, rowRef(sec(s), row), CellMouse::leave, point);
    // Row -1 matches no cell, so if a move arrives without an enter, cellMouseMove treats the cell
    // as newly entered.
    hoverRow = -1;
    hoverSection = nullptr;
    if (infoButton) {
        const juce::Point<int> screen = e.getScreenPosition();
        // Moving onto the button also leaves the cell, as the button is a window of its own. It
        // has to survive that, or it would vanish just as the user reaches for it. The test uses
        // screen coordinates because the two share no parent.
        if (!infoButton->getScreenBounds().contains(screen)) {
            infoButton.reset();
            repaint();
        }
    }
}

void DataViewComponent::cellMouseMove(Section s, int row, int columnId, const juce::MouseEvent &e) {
    // The client gets the enter message before the first move in a cell. No info button is built
    // on this path; that is left to cellMouseEnter.
    if (sec(s) != hoverSection || row != hoverRow || columnId != hoverColumn) cellEntered(sec(s), row, columnId, e, false);
    jcolumn *c = jdataview_getcolumnbyid(dataView, columnId);
    double point[2] = {double(e.x), double(e.y)};
    dataview_client_cellmouse(dataView, c, rowRef(sec(s), row), CellMouse::move, point);
}

// ---- selection reports ----

void DataViewComponent::selectedRowChanged(Section s, int row) {
    // A negative row means that no row was chosen, which is not reported here.
    if (row >= 0 && !detached) dataview_client_selectedrow(dataView, rowRef(sec(s), row));
}

void DataViewComponent::selectionCleared() {
    if (!detached) dataview_client_unselected(dataView);
}

// ---- keys ----

bool DataViewComponent::keyPressedOnRow(const juce::KeyPress &key, Section s, int) {
    if (detached) return false;
    const double now = ui::now_ms();
    // Type-to-find text grows while the pauses between characters stay within a second. Characters
    // at 0, 600 and 1500 ms form one text, as the last gap is 900; one at 2600 starts afresh after
    // 1100. The first key after a longer pause also clears the search, whatever key it is.
    if (now - typeAheadTime > 1000.0) {
        typeAheadText.clear();
        jdataview_typeahead(dataView, "");
    }
    const int code = key.getKeyCode();
    // Returning true marks the key as used. Tab is used up in either case, but space (32) only
    // when there is a row, so without one it goes on to others.
    if ((s && code == 32) || code == 9) return true;
    const juce::juce_wchar ch = key.getTextCharacter();
    // Tab, line ends and the other control characters from 9 to 13, and space, do not join the
    // text. A key that does join still returns false below, so it is also passed on.
    if (ch != 0 && !(ch >= 9 && ch <= 13) && ch != 32) {
        typeAheadText += juce::String::charToString(ch);
        typeAheadTime = now;
        jdataview_typeahead(dataView, typeAheadText.toRawUTF8());
    }
    return false;
}

bool DataViewComponent::keyPressedWithoutRow(const juce::KeyPress &key) {
    const auto mods = key.getModifiers();
    // A plain Return goes on without touching the type-to-find text. Any other key is handled with
    // a null section, which is what lets space through.
    if (key.getKeyCode() == juce::KeyPress::returnKey && !mods.isShiftDown() && !mods.isCtrlDown() &&
        !mods.isCommandDown() && !mods.isAltDown())
        return false;
    return keyPressedOnRow(key, nullptr, 0);
}

void DataViewComponent::returnKeyPressed(Section s, int row) {
    if (!table || !table->isSectionRowSelected(s, row)) return;
    // A view with an edit column activates that cell or nothing: if it has no component, Return
    // does not fall back to another column.
    if (jcolumn *edit = dataView->editcolumn) {
        if (auto *cell = dynamic_cast<DataTableComponent *>(table->getSectionCellComponent(edit->id, s, row)))
            cell->activate();
        return;
    }
    auto &header = table->getHeader();
    // Tries the visible columns from left to right and stops at the first cell whose activate says
    // it did something.
    for (int i = 0; i < header.getNumColumns(true); ++i) {
        const int id = header.getColumnIdOfIndex(i, true);
        if (auto *cell = dynamic_cast<DataTableComponent *>(table->getSectionCellComponent(id, s, row)))
            if (cell->activate()) return;
    }
}

void DataViewComponent::deleteKeyPressed(Section, int) {
    if (dataView->deletekeydeletes) jdataview_deleteselectedrows(dataView);
}

// ---- dragging rows out ----

juce::var DataViewComponent::getDragSourceDescription(Section s, const juce::SparseSet<int> &rows) {
    if (!dataView->dragenabled) return {};
    t_jdrag *drag = nullptr;
    const int n = getNumRowsInSection(s);
    symbol *candrag = gensym("candrag");
    // The set holds half-open ranges: rows 2, 3, 4 and 7 arrive as 2 to 5 and 7 to 8. Numbers
    // outside the section are skipped, since the selection may be older than the current row
    // count.
    for (int k = 0; k < rows.getNumRanges(); ++k) {
        const juce::Range<int> range = rows.getRange(k);
        for (int r = range.getStart(); r < range.getEnd(); ++r) {
            if (r < 0 || r >= n) continue;
            void *obj = dataview_client_rowobject(dataView, rowRef(sec(s), r));
            if (!obj || !object_is_valid(obj)) continue;
            // The "candrag" method is optional. An object without it may be dragged, and one that
            // has it can refuse by returning 0.
            if (zgetfn(obj, candrag) && !object_method(obj, candrag)) continue;
            // The drag is started by the first object that qualifies. If none does, drag stays
            // null and the empty result tells JUCE not to begin a drag.
            if (!drag) drag = jdrag_reset();
            // The client keeps its row objects; the drag finds them through the live registry.
            jdrag_additem(drag, obj, JDRAG_ITEM_NOTOWNED);
        }
    }
    if (!drag) return {};
    return kiv::utf8_string(jdrag_describe(drag));
}

}  // namespace kiv
