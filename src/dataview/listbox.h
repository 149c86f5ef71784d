// A list box whose rows have individual heights: each row is a whole number of
// base rows high (the model's getRowHeightMultiple), the base being the box's
// row height. Apart from row geometry it behaves as juce::ListBox: selection
// with modifier keys, keys, row components from the model, dragging rows,
// tooltips, cursors, a header component and an outline.
//
// The rows are painted by one component (the viewport's viewed component),
// which also takes their mouse events: no component per row, so a scroll or
// a longer list moves no component (each component move of a shown window
// costs a round trip to the display server). Only a row the model gives a
// component of its own (refreshComponentForRow) has one, placed over the row.
// The rows' tops are measured once per content update, from the first row
// the update names as changed; a row past the model's rows that the model
// answers 0 for takes no height, so scrollToShowRow(getNumRows()) scrolls to
// the very end.
// Main thread only.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

class IrregularListBox;

class IrregularListBoxModel {
public:
    virtual ~IrregularListBoxModel() = default;

    virtual int getNumRows() = 0;
    // Base rows that the row takes (0: none). Models may answer either name.
    virtual int getRowHeightMultiple(int row) { return getRowHeightFactor(row); }
    virtual int getRowHeightFactor(int /*row*/) { return 1; }
    virtual void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) = 0;
    // A component for the row (the existing one updated, or a new one; the
    // row takes ownership). Default: none.
    virtual juce::Component *refreshComponentForRow(int /*row*/, bool /*selected*/, juce::Component *existing) {
        (void)existing;
        jassert(existing == nullptr);
        return nullptr;
    }
    virtual void listBoxItemClicked(int /*row*/, const juce::MouseEvent &) {}
    virtual void listBoxItemDoubleClicked(int /*row*/, const juce::MouseEvent &) {}
    // The mouse moved over a row, or left the rows (row -1). Models may answer either name.
    virtual void listBoxItemMouseMoved(int row, const juce::MouseEvent &e) { listBoxItemHovered(row, e); }
    virtual void listBoxItemHovered(int /*row*/, const juce::MouseEvent &) {}
    virtual void backgroundClicked(const juce::MouseEvent &) {}
    virtual void selectedRowsChanged(int /*lastRowSelected*/) {}
    virtual void deleteKeyPressed(int /*lastRowSelected*/) {}
    virtual void returnKeyPressed(int /*lastRowSelected*/) {}
    virtual void listWasScrolled() {}
    virtual juce::var getDragSourceDescription(const juce::SparseSet<int> & /*rows*/) { return {}; }
    virtual juce::String getTooltipForRow(int /*row*/) { return {}; }
    virtual juce::MouseCursor getMouseCursorForRow(int /*row*/) { return juce::MouseCursor::NormalCursor; }
    // Paints under the rows, over the whole box.
    virtual void paintListBackground(juce::Graphics &, int /*x*/, int /*y*/, int /*width*/, int /*height*/) {}
};

class IrregularListBox : public juce::Component, public juce::SettableTooltipClient {
public:
    class RowsComponent;
    class ListViewport;

    explicit IrregularListBox(const juce::String &name = {}, IrregularListBoxModel *model = nullptr);
    ~IrregularListBox() override;

    void setModel(IrregularListBoxModel *model);
    IrregularListBoxModel *getModel() const noexcept { return model_; }

    // Asks the model for its rows again and lays the rows out; rows before
    // firstChangedRow are known to keep their heights (rows appended).
    void updateContent(int firstChangedRow = 0);

    void setRowHeight(int height);
    int getRowHeight() const noexcept { return rowHeight_; }
    void setMinimumContentWidth(int width);
    void setOutlineThickness(int thickness);
    int getOutlineThickness() const noexcept { return outlineThickness_; }
    void setHeaderComponent(std::unique_ptr<juce::Component> header);
    juce::Component *getHeaderComponent() const noexcept { return header_.get(); }

    void setMultipleSelectionEnabled(bool on) noexcept { multipleSelection_ = on; }
    bool isMultipleSelectionEnabled() const noexcept { return multipleSelection_; }
    void setClickingTogglesRowSelection(bool on) noexcept { alwaysFlipSelection_ = on; }
    void setRowSelectedOnMouseDown(bool on) noexcept { selectOnMouseDown_ = on; }
    bool getRowSelectedOnMouseDown() const noexcept { return selectOnMouseDown_; }

    // ---- selection ----
    void selectRow(int row, bool dontScroll = false, bool deselectOthersFirst = true);
    void selectRangeOfRows(int firstRow, int lastRow, bool dontScrollToShowThisRange = false);
    void deselectRow(int row);
    void deselectAllRows();
    void flipRowSelection(int row);
    juce::SparseSet<int> getSelectedRows() const { return selected_; }
    void setSelectedRows(const juce::SparseSet<int> &rows);
    bool isRowSelected(int row) const { return selected_.contains(row); }
    int getNumSelectedRows() const { return selected_.size(); }
    int getSelectedRow(int index = 0) const;
    int getLastRowSelected() const noexcept { return isRowSelected(lastRowSelected_) ? lastRowSelected_ : -1; }
    void selectRowsBasedOnModifierKeys(int row, juce::ModifierKeys mods, bool isMouseUpEvent);

    // ---- geometry ----
    int getNumRowsOnScreen() const;
    // The row's rectangle relative to the box (relativeToComponentTopLeft) or to the rows' holder.
    juce::Rectangle<int> getRowPosition(int row, bool relativeToComponentTopLeft) const;
    juce::Rectangle<int> rowBounds(int row) const { return getRowPosition(row, true); }
    int getRowContainingPosition(int x, int y) const;
    int getInsertionIndexForPosition(int x, int y) const;
    void repaintRow(int row);
    void scrollToEnsureRowIsOnscreen(int row);
    void scrollToShowRow(int row) { scrollToEnsureRowIsOnscreen(row); }
    double getVerticalPosition() const;
    void setVerticalPosition(double proportion);
    int getVisibleRowWidth() const;
    int getNumRowsTotal() const noexcept { return totalItems_; }

    ListViewport *getViewport() const noexcept { return viewport_.get(); }
    juce::ScrollBar &getVerticalScrollBar() const;
    juce::ScrollBar &getHorizontalScrollBar() const;
    // The model's own component for the row (refreshComponentForRow), if shown.
    juce::Component *getComponentForRowNumber(int row) const;
    int getRowNumberOfComponent(juce::Component *rowComponent) const;

    // ---- dragging rows ----
    virtual juce::ScaledImage createSnapshotOfRows(const juce::SparseSet<int> &rows, int &x, int &y);
    void startDragAndDrop(const juce::MouseEvent &e, const juce::SparseSet<int> &rows, const juce::var &description,
                          bool allowDraggingToOtherWindows);

    // ---- component ----
    bool keyPressed(const juce::KeyPress &key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void paint(juce::Graphics &g) override;
    void paintOverChildren(juce::Graphics &g) override;
    void resized() override;
    void visibilityChanged() override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void colourChanged() override;
    void parentHierarchyChanged() override;

    // Colour ids: juce::ListBox's (backgroundColourId, outlineColourId, textColourId).

private:
    friend class RowsComponent;
    friend class ListViewport;
    void selectRowInternal(int row, bool dontScroll, bool deselectOthersFirst, bool isMouseClick);
    void applyColours();

    IrregularListBoxModel *model_ = nullptr;
    std::unique_ptr<ListViewport> viewport_;
    std::unique_ptr<juce::Component> header_;
    juce::SparseSet<int> selected_;
    int totalItems_ = 0;
    int rowHeight_ = 22;
    int minimumRowWidth_ = 0;
    int outlineThickness_ = 0;
    int lastRowSelected_ = -1;
    bool multipleSelection_ = false;
    bool alwaysFlipSelection_ = false;
    bool hasDoneInitialUpdate_ = false;
    bool selectOnMouseDown_ = true;

    JUCE_DECLARE_NON_COPYABLE(IrregularListBox)
};

// The viewed component: as tall as every row, it paints the rows in its clip
// and takes the rows' mouse events (the row under the mouse).
class IrregularListBox::RowsComponent : public juce::Component, public juce::TooltipClient {
public:
    explicit RowsComponent(IrregularListBox &owner);
    ~RowsComponent() override;

    // The row at a point of this component, or -1.
    int rowAt(juce::Point<int> p) const;

    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    juce::MouseCursor getMouseCursor() override;
    juce::String getTooltip() override;

private:
    void performSelection(const juce::MouseEvent &e, bool isMouseUp);

    IrregularListBox &owner_;
    int pressedRow_ = -1;  // the row the last press went to
    int hoverRow_ = -1;    // the row last reported under the mouse
    juce::Point<int> mouse_{-1, -1};
    bool isDragging_ = false;
    bool isDraggingToScroll_ = false;
    bool selectRowOnMouseUp_ = false;
};

class IrregularListBox::ListViewport : public juce::Viewport {
public:
    explicit ListViewport(IrregularListBox &owner);
    ~ListViewport() override;

    // ---- row arithmetic (over the tops of the rows, measured once per content update) ----
    int totalHeight() const;
    // The last row whose top lies above y (0 for y <= 0, a y on a boundary
    // giving the row above it); the last row past the end; -1 when empty.
    int rowIndexForY(int y) const;
    int heightOfRows(int n) const;
    // The row r with top(r) <= y < bottom(r), or -1.
    int rowAtY(int y) const;
    int countRowsOnScreen() const;
    int rowHeight(int row) const;
    // Forgets the measured tops from row `from` on: the next question
    // measures those rows again (the box's updateContent, a new row height).
    void forgetRowTops(int from = 0) { validTops_ = std::min(validTops_, size_t(std::max(0, from))); }

    void updateVisibleArea(bool makeSureItUpdatesContent);
    void updateContents();
    // Scrolls for a newly selected row (rowHeight is not used).
    void selectRow(int row, int rowHeight, bool dontScroll, int lastSelectedRow, int totalRows, bool isMouseClick);
    void scrollToEnsureRowIsOnscreen(int row, bool dontScroll, int lastSelectedRow, int totalRows, bool isMouseClick) {
        selectRow(row, 0, dontScroll, lastSelectedRow, totalRows, isMouseClick);
    }
    void scrollToShowRow(int row);
    // The model's own component for a shown row, or null.
    juce::Component *getComponentForRow(int row) const;
    int getRowNumberOfComponent(juce::Component *c) const;
    RowsComponent *rows() const;

    int getFirstIndex() const noexcept { return firstIndex_; }
    int getLastWholeIndex() const noexcept { return lastWholeIndex_; }
    // Components the model gave for the rows shown.
    int getNumRowComponents() const noexcept { return int(custom_.size()); }

    void visibleAreaChanged(const juce::Rectangle<int> &area) override;
    void paint(juce::Graphics &g) override;
    bool keyPressed(const juce::KeyPress &key) override;

private:
    IrregularListBox &owner_;
    // The model's components of shown rows, with their rows.
    struct Custom {
        int row;
        std::unique_ptr<juce::Component> component;
    };
    std::vector<Custom> custom_;
    int firstIndex_ = 0, firstWholeIndex_ = 0, lastWholeIndex_ = 0;
    bool hasUpdated_ = false;
    // tops_[r]: the top of row r; tops_[count]: the height of every row. The
    // first validTops_ entries hold (rows before the first changed one).
    mutable std::vector<int> tops_;
    mutable size_t validTops_ = 0;
    const std::vector<int> &rowTops() const;
};

}  // namespace kiv
