// The sectioned table list box: row mapping, header rows, keys, selection
// walks, scrolling and the cell mouse tracking the standard table lacks.

#include "dataview/tablebox.h"

#include <algorithm>
#include <cmath>

#include "app/preferences.h"
#include "graphics/graphics.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {


// Each channel's distance to 255 shrinks by a factor of 1.1, so black's 0 becomes 23 (255 - 231.8,
// truncated) while 255 stays 255. Alpha is passed through unchanged.
juce::Colour brighter10(juce::Colour c) {
    auto up = [](juce::uint8 v) { return juce::uint8(255.0 - (255.0 - v) / 1.1); };
    return juce::Colour(up(c.getRed()), up(c.getGreen()), up(c.getBlue()), c.getAlpha());
}

// The counterpart of brighter10: channels are divided by 1.1, so 255 becomes 231 and 0 stays 0.
juce::Colour darker10(juce::Colour c) {
    auto down = [](juce::uint8 v) { return juce::uint8(v / 1.1); };
    return juce::Colour(down(c.getRed()), down(c.getGreen()), down(c.getBlue()), c.getAlpha());
}

}  // namespace

// A null family means the system font, and "Lato Regular" if there is no system font name either.
// Callers here pass nullptr to follow the system font.
juce::Font dataview_font(const char *family, float height, bool bold, bool italic) {
    if (!family) {
        symbol *s = systemfont_getname();
        family = s ? s->name : "Lato Regular";
    }
    juce::Font f = jfont_make(family, italic ? 1 : 0, bold ? 1 : 0, height);
    // Sets the height once more on the finished font, so the result has exactly the height asked
    // for whatever jfont_make did with it.
    f.setHeight(height);
    return f;
}

// ---- model defaults ----

bool HierarchicalTableListBoxModel::sectionHasHiddenRows(Section s) {
    // A limit of 0 means no limit. The test ignores whether the section is showing all its rows,
    // so it stays true after expanding; the header relies on that to keep offering the link back
    // to the short list.
    const int limit = getSectionRowLimit(s);
    return limit != 0 && getNumRowsInSection(s) > limit;
}

// With a limit of 10 and 25 rows this gives "Show 15 More", and once all are shown "Show First 10
// Results".
juce::String HierarchicalTableListBoxModel::getShowMoreText(Section s) {
    const int limit = getSectionRowLimit(s);
    if (isSectionShowingAll(s)) return "Show First " + juce::String(limit) + " Results";
    const int n = getNumRowsInSection(s);
    const int hidden = limit != 0 && limit < n ? n - limit : 0;
    return "Show " + juce::String(hidden) + " More";
}

juce::Font HierarchicalTableListBoxModel::getSectionHeaderFont() {
    return dataview_font(nullptr, 13.0f, true);
}

// Selection wins over the striping. Odd rows are white and even rows light grey, counted by the
// row number passed in.
juce::Colour HierarchicalTableListBoxModel::getRowColour(Section, int row, bool selected) {
    if (selected) return juce::Colour(0xffadd8e6);
    return juce::Colour((row & 1) ? 0xffffffff : 0xfff5f5f5);
}

// ---- the header ----

void HierarchicalTableHeaderComponent::addMenuItems(juce::PopupMenu &menu, int columnIdClicked) {
    // The two auto-size items go above the standard ones. A clicked column id of 0 means no column
    // was hit, so the single-column item is then disabled.
    if (owner.isAutoSizeMenuOptionShown()) {
        menu.addItem(autoSizeColumnItem, "Auto-size this column", columnIdClicked != 0);
        menu.addItem(autoSizeAllItem, "Auto-size all columns", getNumColumns(true) > 0);
        menu.addSeparator();
    }
    juce::TableHeaderComponent::addMenuItems(menu, columnIdClicked);
}

// Handles the two ids added in addMenuItems and must pass every other id to the base class, which
// owns the standard items.
void HierarchicalTableHeaderComponent::reactToMenuItem(int id, int columnIdClicked) {
    auto autosize = [this](int columnId) {
        const int w = owner.getColumnAutoSizeWidth(columnId);
        // A width of 0 means no section offered one, so the column keeps its present width.
        if (w > 0) setColumnWidth(columnId, w);
    };
    if (id == autoSizeColumnItem) {
        autosize(columnIdClicked);
    } else if (id == autoSizeAllItem) {
        for (int i = 0; i < getNumColumns(true); ++i) autosize(getColumnIdOfIndex(i, true));
        // Setting columns one by one leaves their total at whatever the contents need, so with
        // stretch-to-fit on they are scaled back to the box. This is skipped while a mouse button
        // is down.
        if (isStretchToFitActive() && owner.getWidth() > 0 && !isMouseButtonDown()) {
            // Fit the columns to the box's width again.
            resizeAllColumnsToFit(owner.getWidth());
        }
    } else {
        juce::TableHeaderComponent::reactToMenuItem(id, columnIdClicked);
    }
}

// ---- cell mouse tracking ----

class HierarchicalTableListBox::CellMouseTracker : public juce::MouseListener {
public:
    // Keeps only a reference to the box, which owns the tracker and removes it as a listener
    // before either goes away.
    explicit CellMouseTracker(HierarchicalTableListBox &box) : box(box) {}
    void mouseEnter(const juce::MouseEvent &e) override { box.mouseOverCell(e, false); }
    void mouseMove(const juce::MouseEvent &e) override { box.mouseOverCell(e, false); }
    void mouseExit(const juce::MouseEvent &e) override { box.mouseOverCell(e, true); }

private:
    HierarchicalTableListBox &box;
};

// Works out the cell under the pointer, compares it with the one stored in hover and turns the
// difference into exit, enter or move calls on the model. Events may come from nested components,
// so positions are converted to the box and the header before use.
void HierarchicalTableListBox::mouseOverCell(const juce::MouseEvent &e, bool leaving) {
    HoverCell now;
    const juce::MouseEvent inBox = e.getEventRelativeTo(this);
    // Moving from one child component to another also sends a mouseExit, although the pointer is
    // still over the box. Such an exit is treated like a move, and only a real departure leaves
    // `now` without a cell.
    const bool overBox = !leaving || (contains(inBox.getPosition()) && isMouseOver(true));
    if (overBox) {
        juce::Component *header = &getHeader();
        const juce::Point<int> inHeader = e.getEventRelativeTo(header).getPosition();
        // Only the rows, not the column header above them.
        if (!header->getLocalBounds().contains(inHeader) || inHeader.y >= header->getHeight()) {
            const int row = getRowContainingPosition(inBox.x, inBox.y);
            if (row >= 0 && row < getNumRows()) {
                now.row = row;
                now.columnId = getHeader().getColumnIdAtX(inHeader.x);
                // Column id 0 means the pointer is beside the columns. Dropping the row too makes
                // this the same state as being over no cell at all.
                if (now.columnId == 0) now.row = -1;
            }
        }
    }
    // Codes for `what`: 0 is enter, 1 is exit, 2 is move. Section header rows and positions
    // without a cell are dropped here, so the model hears only about data cells, in
    // section-relative rows.
    auto report = [this, &e](const HoverCell &c, int what) {
        if (c.row < 0 || !hmodel) return;
        const SectionRow sr = rowToSectionRow(c.row);
        if (!sr.section || sr.header) return;
        if (what == 0) hmodel->cellMouseEnter(sr.section, sr.row, c.columnId, e);
        if (what == 1) hmodel->cellMouseExit(sr.section, sr.row, c.columnId, e);
        if (what == 2) hmodel->cellMouseMove(sr.section, sr.row, c.columnId, e);
    };
    if (now.row != hover.row || now.columnId != hover.columnId) {
        const HoverCell was = hover;
        // Stored before the callbacks run, so hover is already current if one of them leads back
        // here. The old cell's exit is reported before the new cell's enter.
        hover = now;
        report(was, 1);
        report(now, 0);
    } else if (!leaving) {
        report(now, 2);
    }
}

// ---- construction ----

HierarchicalTableListBox::HierarchicalTableListBox(HierarchicalTableListBoxModel *model)
    : juce::TableListBox({}, nullptr), hmodel(model) {
    // The base class is constructed without a model and gets this box only now, when hmodel is
    // set, because the table asks its model for the row count, which getNumRows answers through
    // hmodel.
    setModel(this);
    if (hmodel) {
        // The height is kept at 1 or more because a row needs some height to be laid out. The
        // vertical scroll step below is then exactly one row.
        setRowHeight(std::max(1, hmodel->getRowHeight()));
        getViewport()->setSingleStepSizes(20, getRowHeight());
        updateContent();
    }
    setHeader(std::make_unique<HierarchicalTableHeaderComponent>(*this));
    tracker = std::make_unique<CellMouseTracker>(*this);
    // The `true` asks for events from all nested children as well; without it, cells that have
    // their own components would not be tracked.
    addMouseListener(tracker.get(), true);
}

// The listener is taken off while the tracker still exists. The box is its own model, so it
// detaches itself before the base class destructor runs and could call methods of a part already
// destroyed.
HierarchicalTableListBox::~HierarchicalTableListBox() {
    removeMouseListener(tracker.get());
    setModel(nullptr);
}

// ---- mapping ----

int HierarchicalTableListBox::rowsInSection(Section s) {
    // A header counts even when its section is closed. With a header, 25 rows and a limit of 10,
    // an open section takes 11 table rows, or 26 when showing all, and a closed one takes 1. A
    // closed section without a header takes none.
    if (!hmodel) return 0;
    int n = hmodel->sectionHasHeader(s) ? 1 : 0;
    if (hmodel->isSectionOpen(s)) {
        const int rows = hmodel->getNumRowsInSection(s);
        const int limit = hmodel->getSectionRowLimit(s);
        n += limit != 0 && !hmodel->isSectionShowingAll(s) && limit < rows ? limit : rows;
    }
    return n;
}

void HierarchicalTableListBox::updateRows() { updateRows(0); }

// Takes a snapshot of the sections for the length of one update, so that the many row lookups the
// table makes meanwhile use `layout` instead of walking the model each time. A newRowHeight of 0
// or less keeps the current height.
void HierarchicalTableListBox::updateRows(int newRowHeight) {
    // Setting a new height updates the content itself.
    auto update = [this, newRowHeight] {
        if (newRowHeight > 0 && newRowHeight != getRowHeight())
            setRowHeight(newRowHeight);
        else
            updateContent();
    };
    // layoutTotal is 0 or more only while a snapshot is in use. A nested call must not rebuild or
    // clear it under the outer update, so it just updates against the existing one.
    if (!hmodel || layoutTotal >= 0) {
        update();
        return;
    }
    const int count = hmodel->getNumSections();
    int base = 0;
    layout.clear();
    layout.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        Section s = hmodel->getSection(i);
        const int n = rowsInSection(s);
        // Each entry holds its first table row and its row count including the header. Two
        // sections with headers and 3 and 2 data rows get bases 0 and 4, and a total of 7.
        layout.push_back({s, base, n, hmodel->sectionHasHeader(s)});
        base += n;
    }
    // Set only after the layout is complete, since this value switches mapRow, getNumRows and
    // findColumnComponents over to the snapshot.
    layoutTotal = base;
    // Forgets the last mapping and the column answers, which may belong to an earlier state of the
    // model.
    lastMappedRow = -1;
    lastEntry = 0;
    componentColumns.clear();
    nextColumn = 0;
    update();
    // Ends the snapshot, so later lookups ask the model directly and see changes made after this
    // update.
    layoutTotal = -1;
    layout.clear();
    componentColumns.clear();
}

// Asks the model once per column during an update and remembers the answer; outside an update it
// always asks afresh. Requires hmodel to be set. nextColumn is left one past the entry used, which
// is where the next column's entry sits when columns are queried in the same order again.
bool HierarchicalTableListBox::findColumnComponents(int columnId) {
    if (layoutTotal < 0) return hmodel->columnHasCellComponents(columnId);
    const size_t n = componentColumns.size();
    for (size_t i = 0; i < n; ++i)
        if (componentColumns[i].first == columnId) {
            nextColumn = i + 1;
            return componentColumns[i].second;
        }
    const bool has = hmodel->columnHasCellComponents(columnId);
    componentColumns.emplace_back(columnId, has);
    nextColumn = n + 1;
    return has;
}

// Turns a table row into a section and a row within it. A header row has `header` set and row -1.
// A negative row, a row past the end or a missing model leaves the section null, which callers
// test for.
HierarchicalTableListBox::SectionRow HierarchicalTableListBox::mapRow(int row) {
    SectionRow out;
    if (!hmodel || row < 0) return out;
    if (layoutTotal >= 0) {
        if (row >= layoutTotal) return out;
        lastMappedRow = row;
        auto at = [&](const LayoutEntry &e) {
            out.section = e.section;
            out.header = e.header && row == e.base;
            // With a section at base 4 that has a header, table row 4 is the header (-1) and table
            // row 5 is data row 0.
            out.row = row - e.base - (e.header ? 1 : 0);
        };
        // Rows come in order: most fall in the entry of the row before.
        if (lastEntry < layout.size()) {
            const LayoutEntry &e = layout[lastEntry];
            if (row >= e.base && row < e.base + e.rows) {
                at(e);
                // lastMapped goes with the lastMappedRow set above, so both must be updated on
                // each path that passes that point.
                lastMapped = out;
                return out;
            }
        }
        // Finds the first entry that starts after the row, so the one wanted lies before it. With
        // bases 0 and 4, row 5 yields the end of the list, and one step back reaches the entry at
        // 4.
        auto it = std::upper_bound(layout.begin(), layout.end(), row,
                                   [](int r, const LayoutEntry &e) { return r < e.base; });
        // The last section starting at or before the row (empty ones skipped).
        while (it != layout.begin()) {
            --it;
            if (row < it->base + it->rows) {
                at(*it);
                // Remembered so that the following rows of this section take the shortcut above.
                lastEntry = size_t(it - layout.begin());
                break;
            }
            if (it->rows > 0) break;
        }
        lastMapped = out;
        return out;
    }
    // Without a snapshot the sections are walked from the top, adding up their sizes until the row
    // falls inside one. The cost grows with the number of sections.
    int base = 0;
    const int count = hmodel->getNumSections();
    for (int i = 0; i < count; ++i) {
        Section s = hmodel->getSection(i);
        const int n = rowsInSection(s);
        if (row < base + n) {
            const bool hasHeader = hmodel->sectionHasHeader(s);
            out.section = s;
            out.header = hasHeader && row == base;
            out.row = row - base - (hasHeader ? 1 : 0);
            return out;
        }
        base += n;
    }
    return out;
}

// The inverse of mapRow. Passing -1 for a section with a header gives the header's own table row.
// The result is -1 for a closed section, header included, and 0 without a model or when the
// section is not found. The row is not checked against the section's size or limit.
int HierarchicalTableListBox::rowForSectionRow(Section s, int row) {
    if (!hmodel) return 0;
    int base = 0;
    const int count = hmodel->getNumSections();
    for (int i = 0; i < count; ++i) {
        Section t = hmodel->getSection(i);
        if (t == s) {
            if (!hmodel->isSectionOpen(s)) return -1;
            return base + (hmodel->sectionHasHeader(s) ? 1 : 0) + row;
        }
        base += rowsInSection(t);
    }
    return 0;
}

int HierarchicalTableListBox::getNumRows() {
    if (!hmodel) return 0;
    // During an update the table must see the same total that the snapshot's mapping uses.
    if (layoutTotal >= 0) return layoutTotal;
    int n = 0;
    const int count = hmodel->getNumSections();
    for (int i = 0; i < count; ++i) n += rowsInSection(hmodel->getSection(i));
    return n;
}

// ---- scrolling and selection by section row ----

void HierarchicalTableListBox::scrollToSection(Section s) {
    if (!hmodel) return;
    const int first = hmodel->sectionHasHeader(s) ? rowForSectionRow(s, -1) : rowForSectionRow(s, 0);
    auto *vp = getViewport();
    const int rh = std::max(1, getRowHeight());
    // The number of rows that can scroll off the top. With 100 rows of 20 pixels and 400 visible
    // this is 80, so a section starting at row 40 has proportion 0.5. Applied to the 2000 - 400
    // pixels of travel, that gives y = 800, which puts row 40 at the top.
    const int range = getNumRows() - vp->getMaximumVisibleHeight() / rh;
    const double proportion = range > 0 ? double(first) / range : 0.0;
    const juce::Component *holder = vp->getViewedComponent();
    const int holderHeight = holder ? holder->getHeight() : 0;
    int y = int(std::lround((holderHeight - vp->getHeight()) * proportion));
    if (y < 0) y = 0;
    vp->setViewPosition(vp->getViewPositionX(), y);
}

// Scrolls no further than needed: a row above the view is brought to the top edge and a row below
// it to the bottom edge.
void HierarchicalTableListBox::scrollToShowSectionRow(Section s, int row) {
    const int r = rowForSectionRow(s, row);
    auto *vp = getViewport();
    const int rh = std::max(1, getRowHeight());
    const int top = vp->getViewPositionY();
    const int visible = vp->getMaximumVisibleHeight();
    // Rounded up, so a partly cut row at the top counts as not visible. With 20 pixel rows, top 30
    // and 100 visible, whole rows run from 2 to 5; row 1 then scrolls to y = 20, and row 7 to 8 *
    // 20 - 100 = 60.
    const int firstWhole = (top + rh - 1) / rh;
    const int lastWhole = (top + visible) / rh - 1;
    if (r < firstWhole) {
        vp->setViewPosition(vp->getViewPositionX(), std::max(0, r * rh));
    } else if (r >= lastWhole) {
        vp->setViewPosition(vp->getViewPositionX(), std::max(0, (r + 1) * rh - visible));
    }
}

void HierarchicalTableListBox::selectSectionRow(Section s, int row, bool deselectOthersFirst) {
    const int r = rowForSectionRow(s, row);
    // The `false` lets the list scroll to the row. A row in a closed section has no table row, so
    // nothing is selected.
    if (r >= 0) selectRow(r, false, deselectOthersFirst);
}

// The rectangle is in the box's coordinates and follows scrolling both ways: x starts from the
// header's position, and y subtracts the view position. With 20 pixel rows, table row 5, a
// viewport at y 24 and a view position of 30, y is 24 + 100 - 30 = 94.
juce::Rectangle<int> HierarchicalTableListBox::getSectionRowPosition(Section s, int row, int columnId) {
    const int r = rowForSectionRow(s, row);
    auto &header = getHeader();
    int x = header.getX();
    const int n = header.getNumColumns(true);
    int width = 0;
    for (int i = 0; i < n; ++i) {
        const int id = header.getColumnIdOfIndex(i, true);
        const int w = header.getColumnWidth(id);
        if (id == columnId) {
            width = w;
            break;
        }
        // Adds up the visible columns before the wanted one. If that column is hidden or unknown,
        // x ends past the last column and the width stays 0.
        x += w;
    }
    const int y = getViewport()->getY() + r * getRowHeight() - getViewport()->getViewPositionY();
    return {x, y, width, getRowHeight()};
}

bool HierarchicalTableListBox::isSectionRowSelected(Section s, int row) {
    const int r = rowForSectionRow(s, row);
    return r >= 0 && isRowSelected(r);
}

juce::Component *HierarchicalTableListBox::getSectionRowComponent(Section s, int row) {
    const int r = rowForSectionRow(s, row);
    return r >= 0 ? getComponentForRowNumber(r) : nullptr;
}

juce::Component *HierarchicalTableListBox::getSectionCellComponent(int columnId, Section s, int row) {
    const int r = rowForSectionRow(s, row);
    juce::Component *c = r >= 0 ? getCellComponent(columnId, r) : nullptr;
    // The table fills cells without a component of their own with empty
    // placeholders (for accessibility); those are no cell components.
    if (c && c->getProperties().contains("_accessiblePlaceholder")) return nullptr;
    return c;
}

// Changes this one row and leaves the rest of the selection alone.
void HierarchicalTableListBox::flipSectionRowSelection(Section s, int row) {
    const int r = rowForSectionRow(s, row);
    if (r < 0) return;
    if (isRowSelected(r))
        deselectRow(r);
    else
        selectRow(r, false, false);
}

juce::SparseSet<int> HierarchicalTableListBox::getSelectedSectionRows(Section &section) {
    return selectedRowsToSectionRows(getSelectedRows(), section);
}

// Maps the start of each range and keeps its length, so the result describes rows of a single
// section. `section` is set to that of the last range, or null when nothing is selected. For a
// selection spread over several sections, use selectedDataRows.
juce::SparseSet<int> HierarchicalTableListBox::selectedRowsToSectionRows(const juce::SparseSet<int> &rows,
                                                                        Section &section) {
    juce::SparseSet<int> out;
    section = nullptr;
    int value = 0;
    for (int i = 0; i < rows.getNumRanges(); ++i) {
        const juce::Range<int> range = rows.getRange(i);
        const SectionRow sr = rowToSectionRow(range.getStart());
        if (sr.section) value = sr.row;
        section = sr.section;
        if (!range.isEmpty()) out.addRange({value, value + range.getLength()});
    }
    return out;
}

// Lists the selected rows as section and row pairs in table order, leaving out header rows. With
// headers and sections of 3 and 2 rows, table rows 2 to 5 give rows 1 and 2 of the first section
// and row 0 of the second; row 4 is a header.
std::vector<std::pair<HierarchicalTableListBox::Section, int>> HierarchicalTableListBox::selectedDataRows() {
    std::vector<std::pair<Section, int>> out;
    if (!hmodel) return out;
    const juce::SparseSet<int> rows = getSelectedRows();
    // One walk over the sections, in step with the sorted ranges.
    int base = 0, index = 0;
    const int count = hmodel->getNumSections();
    Section s = nullptr;
    int n = 0;
    bool hasHeader = false;
    for (int k = 0; k < rows.getNumRanges(); ++k) {
        const juce::Range<int> range = rows.getRange(k);
        for (int r = range.getStart(); r < range.getEnd(); ++r) {
            // Moves on to the section holding r and never back, which works because the ranges are
            // sorted. As n starts at 0, the first selected row also fetches the first section
            // here.
            while (r >= base + n) {
                // The selection may reach past the model's present rows; what was found so far is
                // returned.
                if (index >= count) return out;
                base += n;
                s = hmodel->getSection(index++);
                n = rowsInSection(s);
                hasHeader = hmodel->sectionHasHeader(s);
            }
            if (r < base) continue;
            const int within = r - base - (hasHeader ? 1 : 0);
            if (within >= 0) out.emplace_back(s, within);
        }
    }
    return out;
}

// The model's state changes first, then it is notified, and only then are the rows counted again,
// so changes it makes in sectionOpenChanged are picked up too.
void HierarchicalTableListBox::toggleSectionOpen(Section s) {
    if (!hmodel) return;
    const bool open = hmodel->isSectionOpen(s);
    hmodel->setSectionOpen(s, !open);
    hmodel->sectionOpenChanged(s);
    updateRows();
    repaint();
}

void HierarchicalTableListBox::toggleSectionShowingAll(Section s) {
    if (!hmodel) return;
    const bool all = hmodel->isSectionShowingAll(s);
    hmodel->setSectionShowingAll(s, !all);
    hmodel->sectionShowingAllChanged(s);
    updateRows();
    repaint();
}

// ---- keyboard walks ----

// Selects `row` when it may be selected; done: the walk ends.
bool HierarchicalTableListBox::selectWalkStep(int row, int start, bool &done) {
    const SectionRow sr = rowToSectionRow(row);
    // Data rows can be selected without asking; a header only when the model agrees.
    if (!sr.section || !sr.header || hmodel->canSelectSectionHeader(sr.section)) {
        selectRow(row);
        done = true;
        return true;
    }
    // Back at the row the walk began from, so the whole list has been tried. Without a selection
    // start is -1 and never matches; the callers' `wrapped` flag ends the walk then.
    if (row == start) done = true;
    return false;
}

// Walks down from the first selected row, or from the top when none is selected, to the next row
// that can be selected. With headers at rows 0 and 4 that cannot be selected, going down from 3
// skips 4 and selects 5.
void HierarchicalTableListBox::selectNextRow() {
    if (!hmodel) return;
    const int start = getNumSelectedRows() > 0 ? getSelectedRow(0) : -1;
    const int n = getNumRows();
    if (n == 0) return;
    int row = start;
    bool wrapped = false, done = false;
    while (!done) {
        row = row + 1;
        if (row >= n) {
            // Without wrapsAtEnds the selection stays where it is. With it, leavesAtEnds takes
            // precedence over wrapping: the selection is cleared and the model told.
            if (!hmodel->wrapsAtEnds) return;
            if (hmodel->leavesAtEnds) {
                deselectAllRows();
                hmodel->navigatedPastEnd();
                return;
            }
            // A second pass over the end means no row could be selected, as when there are only
            // header rows that refuse it. Without this the loop would not finish.
            if (wrapped) return;
            wrapped = true;
            row = 0;
        }
        selectWalkStep(row, start, done);
    }
}

void HierarchicalTableListBox::selectPreviousRow() {
    if (!hmodel) return;
    const int start = getNumSelectedRows() > 0 ? getSelectedRow(0) : -1;
    const int n = getNumRows();
    if (n == 0) return;
    int cur = start;
    bool wrapped = false, done = false;
    while (!done) {
        bool atTop;
        // Nothing was selected when the walk began, so going up starts at the last row, provided
        // wrapping is allowed.
        if (cur < 0) {
            if (!hmodel->wrapsAtEnds) return;
            cur = n - 1;
            atTop = false;
        } else {
            cur = cur - 1;
            atTop = cur < 0;
            // A first header that cannot be selected counts as being above the list already. From
            // row 1 the walk therefore leaves or wraps at once; with 7 rows and wrapping it goes
            // on to row 6.
            if (cur == 0) {
                Section first = hmodel->getNumSections() > 0 ? hmodel->getSection(0) : nullptr;
                if (first && hmodel->sectionHasHeader(first) && !hmodel->canSelectSectionHeader(first)) atTop = true;
            }
        }
        if (atTop) {
            if (hmodel->leavesAtEnds) {
                deselectAllRows();
                hmodel->navigatedPastEnd();
                return;
            }
            if (!hmodel->wrapsAtEnds || wrapped) return;
            wrapped = true;
            cur = n - 1;
        }
        selectWalkStep(cur, start, done);
    }
}

// Up and down are consumed even if the selection could not move. Other keys go to the model, with
// row -1 for a section header, or to keyPressedWithoutRow when `row` maps to no section.
bool HierarchicalTableListBox::handleKeyForRow(const juce::KeyPress &key, int row) {
    if (!hmodel) return false;
    const SectionRow sr = rowToSectionRow(row);
    if (!sr.section) return hmodel->keyPressedWithoutRow(key);
    if (key.isKeyCode(juce::KeyPress::upKey)) {
        selectPreviousRow();
        return true;
    }
    if (key.isKeyCode(juce::KeyPress::downKey)) {
        selectNextRow();
        return true;
    }
    return hmodel->keyPressedOnRow(key, sr.section, sr.header ? -1 : sr.row);
}

bool HierarchicalTableListBox::keyPressed(const juce::KeyPress &key) {
    if (juce::TableListBox::keyPressed(key)) return true;
    const int last = getLastRowSelected();
    // The last selected row may have been deselected since, in which case the key is handled as
    // having no row.
    return handleKeyForRow(key, last >= 0 && isRowSelected(last) ? last : -1);
}

// ---- the table's model ----

void HierarchicalTableListBox::paintRowBackground(juce::Graphics &g, int row, int width, int height, bool selected) {
    // Nothing is painted for header rows here, because HTLBSectionHeaderComponent draws them.
    const SectionRow sr = rowToSectionRow(row);
    if (sr.section && !sr.header) hmodel->paintRowBackground(g, sr.section, sr.row, width, height, selected);
}

void HierarchicalTableListBox::paintCell(juce::Graphics &g, int row, int columnId, int width, int height,
                                         bool selected) {
    const SectionRow sr = rowToSectionRow(row);
    if (sr.section && !sr.header) hmodel->paintCell(g, sr.section, sr.row, columnId, width, height, selected);
}

// `existing` is handed over with the call: it must be either returned for further use or deleted.
// A section header row gets one component, in the first visible column, which widens itself over
// the whole row; the row's other cells get none.
juce::Component *HierarchicalTableListBox::refreshComponentForCell(int row, int columnId, bool selected,
                                                                  juce::Component *existing) {
    if (!hmodel) {
        delete existing;
        return nullptr;
    }
    const SectionRow sr = rowToSectionRow(row);
    auto *headerRow = dynamic_cast<HTLBSectionHeaderComponent *>(existing);
    if (sr.section && sr.header) {
        auto &header = getHeader();
        if (header.getNumColumns(true) > 0 && header.getColumnIdOfIndex(0, true) == columnId) {
            // The same section's header component is kept and brought up to date.
            if (headerRow && headerRow->getSection() == sr.section) {
                headerRow->refresh(row, selected);
                return headerRow;
            }
            delete existing;
            return new HTLBSectionHeaderComponent(row, *this, *hmodel, sr.section, selected);
        }
        delete existing;
        return nullptr;
    }
    // The cell showed a header before and now belongs to another kind of row. The header component
    // must not reach the model, which would take it for one of its own.
    if (headerRow) {
        delete existing;
        existing = nullptr;
    }
    // Saves asking the model for each cell of a column that has no components. When there is an
    // existing one, the model is still called, since it has to reuse or delete it.
    if (!existing && !columnHasComponents(columnId)) return nullptr;
    // For rows outside the data the section is null and the row 0, so the model must accept a null
    // section here.
    return hmodel->refreshComponentForCell(sr.section, sr.section ? sr.row : 0, columnId, selected, existing);
}

void HierarchicalTableListBox::cellClicked(int row, int columnId, const juce::MouseEvent &e) {
    const SectionRow sr = rowToSectionRow(row);
    if (sr.section && !sr.header) hmodel->cellClicked(sr.section, sr.row, columnId, e);
}

void HierarchicalTableListBox::cellDoubleClicked(int row, int columnId, const juce::MouseEvent &e) {
    const SectionRow sr = rowToSectionRow(row);
    if (sr.section && !sr.header) hmodel->cellDoubleClicked(sr.section, sr.row, columnId, e);
}

void HierarchicalTableListBox::backgroundClicked(const juce::MouseEvent &e) {
    if (hmodel) hmodel->backgroundClicked(e);
}

void HierarchicalTableListBox::sortOrderChanged(int columnId, bool forwards) {
    if (hmodel) hmodel->sortOrderChanged(columnId, forwards);
}

// The largest width over all sections, closed ones included, so opening a section later does not
// need another auto-size.
int HierarchicalTableListBox::getColumnAutoSizeWidth(int columnId) {
    if (!hmodel) return 0;
    int best = 0;
    const int count = hmodel->getNumSections();
    for (int i = 0; i < count; ++i) best = std::max(best, hmodel->getColumnAutoSizeWidth(hmodel->getSection(i), columnId));
    return best;
}

juce::String HierarchicalTableListBox::getCellTooltip(int row, int columnId) {
    const SectionRow sr = rowToSectionRow(row);
    if (sr.section && !sr.header) return hmodel->getCellTooltip(sr.section, sr.row, columnId);
    return {};
}

// A selected header row is reported as selectionCleared, just like an empty selection, because the
// model's selectedRowChanged deals only in data rows.
void HierarchicalTableListBox::selectedRowsChanged(int lastRowSelected) {
    if (!hmodel) return;
    const SectionRow sr = rowToSectionRow(lastRowSelected);
    if (sr.section && !sr.header)
        hmodel->selectedRowChanged(sr.section, sr.row);
    else
        hmodel->selectionCleared();
}

void HierarchicalTableListBox::deleteKeyPressed(int lastRowSelected) {
    if (!hmodel) return;
    const SectionRow sr = rowToSectionRow(lastRowSelected);
    // Row -1 tells the model that a section header is selected. With no row at all the key is
    // passed on as a plain delete key press.
    if (sr.section)
        hmodel->deleteKeyPressed(sr.section, sr.header ? -1 : sr.row);
    else
        hmodel->keyPressedWithoutRow(juce::KeyPress(juce::KeyPress::deleteKey));
}

void HierarchicalTableListBox::returnKeyPressed(int lastRowSelected) {
    if (!hmodel) return;
    const SectionRow sr = rowToSectionRow(lastRowSelected);
    if (sr.section) hmodel->returnKeyPressed(sr.section, sr.header ? -1 : sr.row);
}

juce::var HierarchicalTableListBox::getDragSourceDescription(const juce::SparseSet<int> &rows) {
    if (!hmodel) return {};
    Section s = nullptr;
    const juce::SparseSet<int> within = selectedRowsToSectionRows(rows, s);
    return hmodel->getDragSourceDescription(s, within);
}

// ---- header rows ----

void HTLBSectionHeaderComponent::refresh(int newRow, bool nowSelected) {
    // The section is not updated, which is why this component is reused only for a row of the same
    // section.
    row = newRow;
    selected = nowSelected;
    repaint();
}

void HTLBSectionHeaderComponent::resized() {
    // The setBounds below calls resized again when the size changes; the flag stops that
    // recursion.
    if (resizing) return;
    resizing = true;
    // As wide as the rows are visible (not under the vertical scroll bar),
    // so the show-more link at the right edge can be seen and clicked.
    setBounds(getX(), getY(), owner.getVisibleRowWidth(), getHeight());
    resizing = false;
}

// The left 18 pixels hold the triangle and toggle the section. The show-more link begins at
// showMoreX, which paint sets, so the clickable area matches what was last drawn.
void HTLBSectionHeaderComponent::mouseDown(const juce::MouseEvent &e) {
    if (e.x < 18)
        owner.toggleSectionOpen(section);
    else if (model.sectionHasHiddenRows(section) && e.x > showMoreX)
        owner.toggleSectionShowingAll(section);
}

void HTLBSectionHeaderComponent::mouseDoubleClick(const juce::MouseEvent &) { owner.toggleSectionOpen(section); }

void HTLBSectionHeaderComponent::paint(juce::Graphics &g) {
    const int w = getWidth(), h = getHeight();
    const bool drawSelected = model.canSelectSectionHeader(section) && selected;
    if (model.useGradientSectionHeader(section)) {
        // Runs from top to bottom between the two stripe colours. With the default getRowColour,
        // the top is white, which brighter10 leaves as it is, and the bottom is 0xf5 (245)
        // darkened to 222.
        g.setGradientFill(juce::ColourGradient(brighter10(model.getRowColour(section, 1, false)), 0.0f, 0.0f,
                                               darker10(model.getRowColour(section, 2, false)), 0.0f, float(h),
                                               false));
    } else {
        g.setColour(model.getSectionHeaderColour(section, drawSelected));
    }
    g.fillRect(0, 0, w, h);
    const auto [top, bottom] = model.getSectionHeaderLines();
    if (top || bottom) {
        g.setColour(model.getSectionHeaderLineColour(section, drawSelected));
        if (top) g.fillRect(0, 0, w, 1);
        if (bottom) g.fillRect(0, h - 1, w, 1);
    }
    const juce::Colour text = model.getSectionHeaderTextColour(section, selected);
    g.setColour(text);
    // The triangle is centred on the middle of the row and points down when the section is open,
    // right when closed.
    const float m = float(h) / 2.0f;
    juce::Path triangle;
    if (model.isSectionOpen(section))
        triangle.addTriangle(9.0f, m - 4.0f, 13.5f, m + 4.0f, 18.0f, m - 4.0f);
    else
        triangle.addTriangle(10.0f, m - 4.5f, 17.0f, m, 10.0f, m + 4.5f);
    g.fillPath(triangle);
    const juce::Font font = dataview_font(nullptr, 15.0f, true);
    g.setFont(font);
    int titleX = 26;
    const juce::Image icon = model.getSectionIcon(section);
    if (icon.isValid()) {
        g.drawImage(icon, juce::Rectangle<float>(26.0f, 2.0f, float(h - 4), float(h - 4)));
        // The title moves right of the icon. In a 24 pixel row the icon is 20 pixels square from x
        // 26 to 46, and the title starts at 56.
        titleX = 26 + h + 6;
    }
    if (w - titleX > 0)
        g.drawText(model.getSectionTitle(section), titleX, 0, w - titleX, h - 1,
                   juce::Justification::centredLeft, true);
    // Also true while all rows are shown, when the link's text offers to go back to the first
    // ones.
    if (model.isSectionOpen(section) && model.sectionHasHiddenRows(section)) {
        const juce::String t = model.getShowMoreText(section);
        // Rounded up so the text is not cut short. A width of 80.3 in a 400 pixel row gives 81 and
        // puts the link at 400 - 81 - 5 = 314, which mouseDown then compares against.
        const int tw = int(std::ceil(font.getStringWidthFloat(t)));
        showMoreX = w - tw - 5;
        g.drawText(t, showMoreX, 0, w - showMoreX, h, juce::Justification::centredLeft, true);
    }
}

}  // namespace kiv
