// The sectioned list box: rows mapped to sections and items, header and item
// painting, clicks on headers, and the keyboard walk over selectable rows.
#include "dataview/hierlistbox.h"

#include <cmath>

#include "app/preferences.h"
#include "dataview/tablebox.h"
#include "kiv/symbol.h"
#include "os/utf8string.h"
#include "shell/lookandfeel.h"

namespace kiv {

// ---- the model's defaults ----

bool HierarchicalListBoxModel::sectionHasHiddenItems(Section s) {
    // The limit test ignores the expanded state, so an expanded section of 25 items with a limit
    // of 20 still answers true; that keeps the link there to offer "Show Less".
    const int limit = getCollapsedItemLimit(s);
    return limit != 0 && getNumItems(s) > limit;
}

juce::String HierarchicalListBoxModel::getShowMoreText(Section s) {
    symbol *text = gensym(isSectionExpanded(s) ? "Show Less" : "Show More");
    // The untranslated symbol stands in when the lookup returns null.
    symbol *shown = symbol_tr(text);
    return kiv::utf8_string((shown ? shown : text)->name);
}

juce::Font HierarchicalListBoxModel::getSectionHeaderFont(Section) { return dataview_font(nullptr, 13.0f, true); }

juce::Font HierarchicalListBoxModel::getItemFont(Section, int) { return dataview_font(nullptr, 13.0f, false); }

juce::Colour HierarchicalListBoxModel::getItemColour(Section, int item, bool selected) {
    if (selected) return juce::Colour(0xffadd8e6);
    return juce::Colour((item & 1) ? 0xffffffff : 0xfff5f5f5);
}

// Both shapes end at or before x = 18, the bound below which listBoxItemClicked takes a header
// click as a click on the triangle. Move the two together.
void HierarchicalListBoxModel::paintDisclosureTriangle(Section s, juce::Graphics &g, int, int height, bool open,
                                                       bool selected, bool) {
    const float m = float(height) / 2.0f;
    juce::Path p;
    if (open)
        p.addTriangle(9.0f, m - 4.0f, 13.5f, m + 4.0f, 18.0f, m - 4.0f);
    else
        p.addTriangle(10.0f, m - 4.5f, 17.0f, m, 10.0f, m + 4.5f);
    g.setColour(getSectionTextColour(s, selected));
    g.fillPath(p);
}

void HierarchicalListBoxModel::paintShowMoreLink(Section s, juce::Graphics &g, int width, int height) {
    const juce::String text = getShowMoreText(s);
    // Measures with the font already set on the context, so the caller must set the section font
    // first, as paintHeader does.
    const int l = int(std::ceil(g.getCurrentFont().getStringWidthFloat(text)));
    g.drawText(text, width - l - 5, 0, l + 5, height, juce::Justification::centredLeft, true);
}

bool HierarchicalListBoxModel::paintShadedSectionHeader(Section s, juce::Graphics &g, int width, int height,
                                                        bool selected, const juce::String &text, bool bottomLine) {
    const bool open = isSectionOpen(s);
    // An empty string tells the look-and-feel that there is no link: the section is closed or
    // holds nothing back.
    const juce::String more = open && hasMoreItems(s) ? getShowMoreText(s) : juce::String();
    shell::drawHierarchicalListItem(g, width, height, selected, text, open, getSectionFont(s), more, bottomLine);
    return true;
}

// ---- the box ----

HierarchicalListBox::HierarchicalListBox(HierarchicalListBoxModel *model) : juce::ListBox({}, nullptr), hmodel_(model) {
    // The base list is built with a null model and given this one only here, because the
    // ListBoxModel base is constructed after the ListBox base.
    setModel(this);
    if (hmodel_) {
        // Asked only now, so a later change of the model's row height has no effect. The minimum
        // of 1 guards against a zero or negative answer.
        setRowHeight(std::max(1, hmodel_->getRowHeight()));
        getViewport()->setSingleStepSizes(20, getRowHeight());
        updateContent();
    }
}

HierarchicalListBox::~HierarchicalListBox() = default;

int HierarchicalListBox::getNumRowsInSection(Section s) {
    if (!hmodel_) return 0;
    int rows = hmodel_->hasSectionHeader(s) ? 1 : 0;
    if (!hmodel_->isSectionOpen(s)) return rows;
    const int n = hmodel_->getNumItems(s);
    const int limit = hmodel_->getCollapsedItemLimit(s);
    // With a header, 25 items and a limit of 20, an open section has 21 rows, or 26 once expanded;
    // closed, it has just the header row. A limit of 0 or one not below the item count shows
    // everything.
    return rows + (limit != 0 && !hmodel_->isSectionExpanded(s) && limit < n ? limit : n);
}

int HierarchicalListBox::getNumRows() {
    if (!hmodel_) return 0;
    int total = 0;
    const int count = hmodel_->getNumSections();
    for (int i = 0; i < count; ++i) total += getNumRowsInSection(hmodel_->getSection(i));
    return total;
}

// Walks the sections, adding up their row counts in `base` until `row` falls inside one. With a
// closed first section (one header row) and an open second one with a header, row 3 gives 3 - 1 -
// 1 = item 1 of the second. A negative row, or one past the end, leaves the section null, which
// callers must test before using the item.
HierarchicalListBox::SectionItem HierarchicalListBox::rowToSectionItem(int row) {
    SectionItem out;
    if (!hmodel_ || row < 0) return out;
    int base = 0;
    const int count = hmodel_->getNumSections();
    for (int i = 0; i < count; ++i) {
        Section s = hmodel_->getSection(i);
        const int rows = getNumRowsInSection(s);
        // A section without rows can never match, so it is passed over.
        if (row < base + rows) {
            const bool header = hmodel_->hasSectionHeader(s);
            out.section = s;
            out.header = header && row == base;
            out.item = out.header ? -1 : row - base - (header ? 1 : 0);
            return out;
        }
        base += rows;
    }
    return out;
}

int HierarchicalListBox::getRowOfItem(Section s, int item) {
    if (!hmodel_) return 0;
    int base = 0;
    const int count = hmodel_->getNumSections();
    for (int i = 0; i < count; ++i) {
        Section here = hmodel_->getSection(i);
        // Item -1 of a section with a header lands on `base`, the header row itself. The item is
        // not checked against the rows shown, so for a closed or collapsed section the result can
        // lie among the rows of later sections.
        if (here == s) return base + (hmodel_->hasSectionHeader(s) ? 1 : 0) + item;
        base += getNumRowsInSection(here);
    }
    return 0;
}

void HierarchicalListBox::changed() {
    // The list must read the new row count before it paints. The repaint is needed as well,
    // because the count may stay the same: opening an empty section changes only its triangle.
    updateContent();
    repaint();
}

void HierarchicalListBox::toggleSection(Section s) {
    if (hmodel_) setSectionOpen(s, !hmodel_->isSectionOpen(s));
}

void HierarchicalListBox::setSectionOpen(Section s, bool open) {
    if (!hmodel_) return;
    // The model stores the state before it is notified, and the list is refreshed last, so
    // anything the notification changes in the model is already counted. This also runs when the
    // state was the same before.
    hmodel_->setSectionOpen(s, open);
    hmodel_->sectionOpenChanged(s);
    changed();
}

void HierarchicalListBox::toggleShowMore(Section s) {
    if (!hmodel_) return;
    hmodel_->setSectionExpanded(s, !hmodel_->isSectionExpanded(s));
    hmodel_->sectionExpandedChanged(s);
    changed();
}

void HierarchicalListBox::scrollToItem(Section s) {
    if (!hmodel_) return;
    // A section without a header starts at its item 0; asking for item -1 there would give the row
    // before it.
    const int first = getRowOfItem(s, hmodel_->hasSectionHeader(s) ? -1 : 0);
    auto *vp = getViewport();
    const int rh = std::max(1, getRowHeight());
    const int range = getNumRows() - vp->getMaximumVisibleHeight() / rh;
    // The position is a share of the scrollable range. With 100 rows of 20 pixels in a view 400
    // high, the range is 100 - 20 = 80 rows; row 40 gives 0.5, and 0.5 * (2000 - 400) = 800, the
    // top of row 40. Rows beyond the range stop at the bottom, and a list that fits stays at the
    // top.
    const double proportion = range > 0 ? std::min(1.0, double(first) / range) : 0.0;
    const juce::Component *holder = vp->getViewedComponent();
    const int holderHeight = holder ? holder->getHeight() : 0;
    const int y = std::max(0, int(std::lround((holderHeight - vp->getHeight()) * proportion)));
    vp->setViewPosition(vp->getViewPositionX(), y);
}

juce::SparseSet<int> HierarchicalListBox::getSelectedItemRanges(const juce::SparseSet<int> &rows, Section &section) {
    juce::SparseSet<int> out;
    section = nullptr;
    for (int i = 0; i < rows.getNumRanges(); ++i) {
        const juce::Range<int> range = rows.getRange(i);
        const SectionItem si = rowToSectionItem(range.getStart());
        section = si.section;
        // Only the start is mapped and the length is kept, so rows 3 to 5 under a header at row 0
        // become items 2 to 4. A range that starts on a header starts at -1, and one outside the
        // sections keeps its row numbers.
        const int start = si.section ? si.item : range.getStart();
        if (!range.isEmpty()) out.addRange({start, start + range.getLength()});
    }
    return out;
}

// ---- keys ----

bool HierarchicalListBox::isStopRow(int row) {
    const SectionItem si = rowToSectionItem(row);
    // The model is reached only with a section in hand, and a null model never yields one, so the
    // last test cannot dereference null.
    return !si.section || !si.header || hmodel_->isSectionSelectable(si.section);
}

void HierarchicalListBox::selectNextRow() {
    if (!hmodel_) return;
    const int n = getNumRows();
    if (n == 0) return;
    // With nothing selected the walk starts at -1, so the first step lands on row 0.
    const int start = getNumSelectedRows() > 0 ? getLastRowSelected() : -1;
    int row = start;
    bool wrapped = false;
    for (;;) {
        if (++row >= n) {
            // A model that does not wrap stops here before clearing is asked about, so going down
            // clears the selection only when both answers are true.
            if (!hmodel_->wrapsSelection()) return;
            if (hmodel_->clearsSelectionAtEnds()) {
                deselectAllRows();
                hmodel_->selectionMovedOff();
                return;
            }
            // Ends the walk on the second pass over the end. Without it a list with no stop row
            // and no selection would loop forever, since `row` never equals a start of -1.
            if (wrapped) return;
            wrapped = true;
            row = 0;
        }
        if (isStopRow(row)) {
            selectRow(row);
            return;
        }
        if (row == start) return;
    }
}

void HierarchicalListBox::selectPreviousRow() {
    if (!hmodel_) return;
    const int n = getNumRows();
    if (n == 0) return;
    const int start = getNumSelectedRows() > 0 ? getLastRowSelected() : -1;
    int row = start;
    bool wrapped = false;
    for (;;) {
        bool pastStart;
        // Nothing is selected, so the walk enters from the bottom, and only if the model wraps.
        if (row < 0) {
            if (!hmodel_->wrapsSelection()) return;
            row = n - 1;
            pastStart = false;
        } else {
            --row;
            pastStart = row < 0;
            // An unselectable header at row 0 counts as being past the start: nothing above it can
            // be selected, so the end rules apply at once.
            if (row == 0 && hmodel_->getNumSections() > 0) {
                Section first = hmodel_->getSection(0);
                if (hmodel_->hasSectionHeader(first) && !hmodel_->isSectionSelectable(first)) pastStart = true;
            }
        }
        if (pastStart) {
            // Clearing is asked before wrapping here, unlike in selectNextRow, so it does not
            // depend on wrapsSelection.
            if (hmodel_->clearsSelectionAtEnds()) {
                deselectAllRows();
                hmodel_->selectionMovedOff();
                return;
            }
            if (!hmodel_->wrapsSelection() || wrapped) return;
            wrapped = true;
            row = n - 1;
        }
        if (isStopRow(row)) {
            selectRow(row);
            return;
        }
        if (row == start) return;
    }
}

bool HierarchicalListBox::handleKey(const juce::KeyPress &key) {
    // An arrow counts as used even when the selection cannot move, so the model's keyPressed never
    // sees it.
    if (key.isKeyCode(juce::KeyPress::upKey)) {
        selectPreviousRow();
        return true;
    }
    if (key.isKeyCode(juce::KeyPress::downKey)) {
        selectNextRow();
        return true;
    }
    return hmodel_ && hmodel_->keyPressed(key);
}

// ---- painting ----

void HierarchicalListBox::paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) {
    const SectionItem si = rowToSectionItem(row);
    if (!si.section) return;
    if (si.header)
        paintHeader(si.section, g, width, height, selected);
    else
        paintItemRow(si.section, si.item, g, width, height, selected);
}

void HierarchicalListBox::paintHeader(Section s, juce::Graphics &g, int w, int h, bool selected) {
    HierarchicalListBoxModel &m = *hmodel_;
    if (m.paintSectionHeader(s, g, w, h, selected)) return;
    // A header that may not be selected keeps its plain background even when the list marks its
    // row as selected.
    const bool drawSelected = m.isSectionSelectable(s) && selected;
    g.setColour(m.getSectionBackgroundColour(s, drawSelected));
    g.fillRect(0, 0, w, h);
    const bool open = m.isSectionOpen(s);
    m.paintDisclosureTriangle(s, g, w, h, open, selected, false);
    const juce::Font font = m.getSectionFont(s);
    // Must stay ahead of the link painting below, which measures its text in the context's current
    // font.
    g.setFont(font);
    g.setColour(m.getSectionTextColour(s, selected));
    juce::String text = m.getSectionName(s);
    // This counts all the section's items, including those held back.
    if (m.showsItemCount(s)) text << " (" << juce::String(m.getNumItems(s)) << ")";
    g.drawText(text, 26, 0, w - 26, h, juce::Justification::centredLeft, true);
    if (open && m.hasMoreItems(s)) {
        const int t = int(std::ceil(font.getStringWidthFloat(text)));
        const int l = int(std::ceil(font.getStringWidthFloat(m.getShowMoreText(s))));
        // The link is left out when it would run into the title. In a row 200 wide with a title of
        // 100, it must be narrower than 200 - 100 - 26 = 74.
        if (l < w - t - 26) m.paintShowMoreText(s, g, w, h);
    }
}

void HierarchicalListBox::paintItemRow(Section s, int item, juce::Graphics &g, int w, int h, bool selected) {
    HierarchicalListBoxModel &m = *hmodel_;
    if (m.paintItem(s, item, g, w, h, selected)) return;
    g.setColour(m.getItemBackgroundColour(s, item, selected));
    g.fillRect(0, 0, w, h);
    const juce::Font f = m.getItemFont(s, item);
    g.setColour(m.getItemTextColour(s, item, selected));
    juce::Image icon;
    juce::String text, detail;
    m.getItemContent(s, item, icon, nullptr, text, detail);
    if (icon.isValid()) g.drawImageAt(icon, 16, 4);
    const juce::Font bold = f.boldened();
    g.setFont(bold);
    // The text starts at 36 with or without an icon, so the rows line up.
    g.drawText(text, 36, 0, w - 36, h, juce::Justification::centredLeft, true);
    if (detail.isNotEmpty()) {
        // Measured in bold, the font the text was drawn in, so that the detail begins where the
        // text ends: a text 50 wide puts it at 86.
        const int t = int(std::ceil(bold.getStringWidthFloat(text)));
        g.setFont(f);
        g.drawText(" " + detail, 36 + t, 0, w - 36 - t, h, juce::Justification::centredLeft, true);
    }
}

// ---- rows ----

juce::Component *HierarchicalListBox::refreshComponentForRow(int row, bool selected, juce::Component *existing) {
    const SectionItem si = rowToSectionItem(row);
    // The existing component passes to the model, which must return it, or delete it and return
    // another or null.
    if (si.section && !si.header) return hmodel_->refreshItemComponent(si.section, si.item, selected, existing);
    // A component left from when this row showed an item must go, as header rows and rows outside
    // the sections have none.
    delete existing;
    return nullptr;
}

void HierarchicalListBox::listBoxItemClicked(int row, const juce::MouseEvent &e) {
    const SectionItem si = rowToSectionItem(row);
    if (!si.section) return;
    if (!si.header) {
        hmodel_->itemClicked(si.section, si.item, e);
        return;
    }
    // The model goes first and can suppress both toggles by answering true.
    if (hmodel_->sectionHeaderClicked(si.section, e)) return;
    // With `linkX` at its default of 0, a click anywhere right of the triangle toggles show-all
    // when the section has hidden items.
    if (e.x < 18)
        toggleSection(si.section);
    else if (hmodel_->hasMoreItems(si.section) && e.x > linkX)
        toggleShowMore(si.section);
}

void HierarchicalListBox::listBoxItemDoubleClicked(int row, const juce::MouseEvent &e) {
    const SectionItem si = rowToSectionItem(row);
    if (!si.section) return;
    // The whole header row responds here, not just the triangle, and sectionHeaderClicked is not
    // consulted.
    if (si.header)
        toggleSection(si.section);
    else
        hmodel_->itemDoubleClicked(si.section, si.item, e);
}

void HierarchicalListBox::selectedRowsChanged(int lastRowSelected) {
    const SectionItem si = rowToSectionItem(lastRowSelected);
    // The model hears nothing when a header is selected or the selection is cleared.
    if (si.section && !si.header) hmodel_->itemSelected(si.section, si.item);
}

void HierarchicalListBox::deleteKeyPressed(int lastRowSelected) {
    const SectionItem si = rowToSectionItem(lastRowSelected);
    // Passed on even without a row, where the section is null and the item is 0, so the model must
    // test the section before trusting the item.
    if (hmodel_) hmodel_->deleteKeyPressed(si.section, si.item);
}

void HierarchicalListBox::returnKeyPressed(int lastRowSelected) {
    const SectionItem si = rowToSectionItem(lastRowSelected);
    if (hmodel_) hmodel_->returnKeyPressed(si.section, si.item);
}

juce::var HierarchicalListBox::getDragSourceDescription(const juce::SparseSet<int> &rows) {
    if (!hmodel_) return {};
    Section s = nullptr;
    const juce::SparseSet<int> items = getSelectedItemRanges(rows, s);
    const juce::String text = hmodel_->getDragDescription(s, items);
    // The list starts a drag for any description that is not void, so an empty text has to become
    // a void var rather than an empty string.
    return text.isEmpty() ? juce::var() : juce::var(text);
}

}  // namespace kiv
