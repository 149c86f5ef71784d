// A table list box whose rows are grouped into sections. A section may have a
// header row (drawn and handled by the box: a disclosure triangle, an icon, a
// title and a show-more link), may be open or closed, and may cap the rows it
// shows. The box is the model of its own table: it maps every absolute row to
// a section and a row within it (the header row being -1) and asks a
// HierarchicalTableListBoxModel. Outside a content update nothing is cached:
// every mapping asks the model again, so the model's section questions must be
// cheap. A content update (updateRows) reads the layout once.
//
// The standard table reports no per-cell mouse enter, exit or move; the box
// tracks the cell under the mouse itself (over rows and their cell
// components) and reports them.
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <utility>
#include <vector>

namespace kiv {

class HierarchicalTableListBox;

// A font of a family (through the program's font mapping) whose height is
// `height` pixels; null family: the interface's typeface.
juce::Font dataview_font(const char *family, float height, bool bold = false, bool italic = false);

class HierarchicalTableListBoxModel {
public:
    virtual ~HierarchicalTableListBoxModel() = default;

    // Keyboard navigation past an end wraps to the other end / clears the
    // selection and calls navigatedPastEnd.
    bool wrapsAtEnds = false;
    bool leavesAtEnds = false;

    using Section = void *;

    virtual int getNumSections() { return 0; }
    virtual Section getSection(int /*index*/) { return nullptr; }
    virtual bool canSelectSectionHeader(Section) { return false; }
    virtual bool isSectionOpen(Section) { return false; }
    virtual void setSectionOpen(Section, bool /*open*/) {}
    virtual bool isSectionShowingAll(Section) { return false; }
    virtual void setSectionShowingAll(Section, bool /*all*/) {}
    virtual bool sectionHasHeader(Section) { return false; }
    virtual void navigatedPastEnd() {}
    virtual bool useGradientSectionHeader(Section) { return true; }
    virtual int getNumRowsInSection(Section) { return 0; }
    virtual bool sectionHasHiddenRows(Section s);
    virtual juce::String getSectionTitle(Section) { return {}; }
    virtual int getSectionRowLimit(Section) { return 20; }
    virtual juce::String getShowMoreText(Section s);
    virtual juce::Image getSectionIcon(Section) { return {}; }
    virtual juce::Font getSectionHeaderFont();
    virtual void paintCell(juce::Graphics &, Section, int /*row*/, int /*columnId*/, int /*width*/, int /*height*/,
                           bool /*selected*/) {}
    virtual void paintRowBackground(juce::Graphics &, Section, int /*row*/, int /*width*/, int /*height*/,
                                    bool /*selected*/) {}
    // The component the cell shows (the existing one updated, or a new one;
    // the table owns it). Default: none.
    virtual juce::Component *refreshComponentForCell(Section, int /*row*/, int /*columnId*/, bool /*selected*/,
                                                     juce::Component *existing) {
        delete existing;
        return nullptr;
    }
    // False when no cell of the column ever has a component (every
    // refreshComponentForCell of it deletes the existing one and returns
    // none): a content update then skips the question. Default: true.
    virtual bool columnHasCellComponents(int /*columnId*/) { return true; }
    virtual void sectionOpenChanged(Section) {}
    virtual void sectionShowingAllChanged(Section) {}
    virtual void cellClicked(Section, int /*row*/, int /*columnId*/, const juce::MouseEvent &) {}
    virtual void cellDoubleClicked(Section, int /*row*/, int /*columnId*/, const juce::MouseEvent &) {}
    virtual void backgroundClicked(const juce::MouseEvent &) {}
    virtual void sortOrderChanged(int /*columnId*/, bool /*forwards*/) {}
    virtual juce::String getCellTooltip(Section, int /*row*/, int /*columnId*/) { return {}; }
    virtual juce::var getDragSourceDescription(Section, const juce::SparseSet<int> & /*rows*/) { return {}; }
    virtual void cellMouseEnter(Section, int /*row*/, int /*columnId*/, const juce::MouseEvent &) {}
    virtual void cellMouseExit(Section, int /*row*/, int /*columnId*/, const juce::MouseEvent &) {}
    virtual void cellMouseMove(Section, int /*row*/, int /*columnId*/, const juce::MouseEvent &) {}
    virtual void paintListBackground(juce::Graphics &, int /*x*/, int /*y*/, int /*width*/, int /*height*/) {}
    virtual void returnKeyPressed(Section, int /*row*/) {}
    virtual void deleteKeyPressed(Section, int /*row*/) {}
    virtual bool keyPressedOnRow(const juce::KeyPress &, Section, int /*row*/) { return false; }
    virtual bool keyPressedWithoutRow(const juce::KeyPress &) { return false; }
    virtual bool isKeyFocusExcluded() { return false; }
    virtual juce::Colour getSectionHeaderColour(Section, bool /*selected*/) { return juce::Colour(0xffe0e0e0); }
    virtual juce::Colour getSectionHeaderTextColour(Section, bool /*selected*/) { return juce::Colour(0xff444444); }
    virtual juce::Colour getDefaultTextColour() { return juce::Colour(0xff000000); }
    virtual juce::Colour getRowColour(Section, int row, bool selected);
    // (line above, line below)
    virtual std::pair<bool, bool> getSectionHeaderLines() { return {true, true}; }
    virtual juce::Colour getSectionHeaderLineColour(Section, bool /*selected*/) { return juce::Colour(0xffe0e0e0); }
    virtual int getRowHeight() { return 20; }
    virtual void selectedRowChanged(Section, int /*row*/) {}
    virtual void selectionCleared() {}
    virtual int getColumnAutoSizeWidth(Section, int /*columnId*/) { return 0; }
};

// The column header: adds "Auto-size this column" and "Auto-size all columns"
// to the column menu.
class HierarchicalTableHeaderComponent : public juce::TableHeaderComponent {
public:
    static constexpr int autoSizeColumnItem = 0xf836743;
    static constexpr int autoSizeAllItem = 0xf836744;

    explicit HierarchicalTableHeaderComponent(HierarchicalTableListBox &owner) : owner(owner) {}
    void addMenuItems(juce::PopupMenu &menu, int columnIdClicked) override;
    void reactToMenuItem(int menuReturnId, int columnIdClicked) override;

private:
    HierarchicalTableListBox &owner;
};

class HierarchicalTableListBox : public juce::TableListBox, public juce::TableListBoxModel {
public:
    using Section = HierarchicalTableListBoxModel::Section;

    struct SectionRow {
        Section section = nullptr;  // null: the row lies in no section
        int row = 0;                // within the section; -1 for its header row
        bool header = false;
    };

    explicit HierarchicalTableListBox(HierarchicalTableListBoxModel *model);
    ~HierarchicalTableListBox() override;

    HierarchicalTableListBoxModel *getHierarchicalModel() const { return hmodel; }

    // updateContent with the row layout taken once: while the table asks for
    // its rows, the sections are mapped from that one reading of the model
    // (nothing can change it meanwhile). Every other question maps afresh.
    void updateRows();
    // updateRows with a new row height: the rows are laid out and built once
    // for both (setting the height alone builds every visible row).
    void updateRows(int newRowHeight);

    int rowsInSection(Section s);
    SectionRow rowToSectionRow(int row) {
        // During updateRows the table asks once per column: the row before's answer.
        if (layoutTotal >= 0 && row >= 0 && row == lastMappedRow) return lastMapped;
        return mapRow(row);
    }
    // The absolute row; -1 in a closed section; 0 for a section the model does not list.
    int rowForSectionRow(Section s, int row);
    void scrollToSection(Section s);
    void scrollToShowSectionRow(Section s, int row);
    void selectSectionRow(Section s, int row, bool deselectOthersFirst);
    juce::Rectangle<int> getSectionRowPosition(Section s, int row, int columnId);
    bool isSectionRowSelected(Section s, int row);
    juce::Component *getSectionRowComponent(Section s, int row);
    juce::Component *getSectionCellComponent(int columnId, Section s, int row);
    void flipSectionRowSelection(Section s, int row);
    // The selection as ranges within sections (a new set per call): each
    // range is taken relative to the section that holds its start (a header
    // row counting as -1); `section` is that of the last range.
    juce::SparseSet<int> getSelectedSectionRows(Section &section);
    juce::SparseSet<int> selectedRowsToSectionRows(const juce::SparseSet<int> &rows, Section &section);
    // Every selected data row with its own section, in table order (header
    // rows and rows in no section left out).
    std::vector<std::pair<Section, int>> selectedDataRows();
    void toggleSectionOpen(Section s);
    void toggleSectionShowingAll(Section s);
    void selectNextRow();
    void selectPreviousRow();

    // Added virtual operations.
    virtual bool handleKeyForRow(const juce::KeyPress &key, int row);
    virtual bool isKeyFocusExcluded() { return hmodel && hmodel->isKeyFocusExcluded(); }
    virtual void paintListBackground(juce::Graphics &g, int x, int y, int w, int h) {
        if (hmodel) hmodel->paintListBackground(g, x, y, w, h);
    }

    bool keyPressed(const juce::KeyPress &key) override;

    // ---- the table's model (answered through the mapping) ----
    int getNumRows() override;
    void paintRowBackground(juce::Graphics &, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics &, int row, int columnId, int width, int height, bool selected) override;
    juce::Component *refreshComponentForCell(int row, int columnId, bool selected,
                                             juce::Component *existing) override;
    void cellClicked(int row, int columnId, const juce::MouseEvent &) override;
    void cellDoubleClicked(int row, int columnId, const juce::MouseEvent &) override;
    void backgroundClicked(const juce::MouseEvent &) override;
    void sortOrderChanged(int columnId, bool forwards) override;
    int getColumnAutoSizeWidth(int columnId) override;
    juce::String getCellTooltip(int row, int columnId) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void deleteKeyPressed(int lastRowSelected) override;
    void returnKeyPressed(int lastRowSelected) override;
    void listWasScrolled() override {}
    juce::var getDragSourceDescription(const juce::SparseSet<int> &rows) override;

    // The cell under the mouse (column 0 and no section when none).
    struct HoverCell {
        int row = -1;
        int columnId = 0;
    };

private:
    class CellMouseTracker;
    friend class CellMouseTracker;
    void mouseOverCell(const juce::MouseEvent &e, bool leaving);
    bool selectWalkStep(int row, int start, bool &done);

    struct LayoutEntry {
        Section section;
        int base, rows;
        bool header;
    };
    // Set only during updateRows.
    std::vector<LayoutEntry> layout;
    int layoutTotal = -1;
    // The last row mapped during updateRows (the table asks once per column)
    // and the layout entry that held it (the table asks in row order).
    int lastMappedRow = -1;
    SectionRow lastMapped;
    size_t lastEntry = 0;
    // Per column id asked during updateRows: columnHasCellComponents.
    std::vector<std::pair<int, bool>> componentColumns;
    size_t nextColumn = 0;
    bool columnHasComponents(int columnId) {
        // The table asks the columns of every row in the same order.
        if (nextColumn < componentColumns.size() && componentColumns[nextColumn].first == columnId)
            return componentColumns[nextColumn++].second;
        return findColumnComponents(columnId);
    }
    bool findColumnComponents(int columnId);
    SectionRow mapRow(int row);

    HierarchicalTableListBoxModel *hmodel;
    std::unique_ptr<CellMouseTracker> tracker;
    HoverCell hover;
};

// The component of a header row: spans the whole width of the box.
class HTLBSectionHeaderComponent : public juce::Component {
public:
    HTLBSectionHeaderComponent(int row, HierarchicalTableListBox &owner, HierarchicalTableListBoxModel &model,
                               HierarchicalTableListBoxModel::Section section, bool selected)
        : row(row), owner(owner), model(model), section(section), selected(selected) {}

    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void resized() override;

    HierarchicalTableListBoxModel::Section getSection() const { return section; }
    // The row refreshed again for the same section: takes the row and the
    // selected state and repaints, as a new component would be painted.
    void refresh(int newRow, bool nowSelected);
    int getShowMoreX() const { return showMoreX; }

private:
    int row;
    HierarchicalTableListBox &owner;
    HierarchicalTableListBoxModel &model;
    HierarchicalTableListBoxModel::Section section;
    bool selected;
    int showMoreX = 0;
    bool resizing = false;
};

}  // namespace kiv
