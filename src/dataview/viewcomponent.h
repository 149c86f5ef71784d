// The on-screen view of a data view in one patcher view: a sectioned table
// that fills the component, answered from the model and its client, turning
// clicks, keys, selection changes and drags into model and client calls. It
// is the model's DataViewPeer for that patcher view, is told every change by
// name (handleNotification) and shows it at once. The client's box owns the
// component (the box view only shows it): it deletes it, or lets dispose do so.
//
// Cells are addressed by (section, row within the section, column id); the
// per-cell services below turn that into the column name and the row
// reference and ask the client (src/dataview/client.h).
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "dataview/dataview.h"
#include "dataview/tablebox.h"
#include "graphics/uitime.h"
#include "kiv/atom.h"
#include "views/canvas/patchercomponent.h"

namespace kiv {

class DataViewComponent;
class InfoButtonComponent;
class DataViewClickScreenComponent;
class TableHeaderCaptionTracker;

// The base of the live components a cell can show instead of painted text
// (check box, text, slider, colour, menu: kinds 1 to 5 of the row component
// message). The view makes them in refreshComponentForCell; the table row
// that holds one owns it.
class DataTableComponent : public juce::Component {
public:
    DataTableComponent(DataViewComponent &owner, uint32_t options, void *extra);
    ~DataTableComponent() override;

    virtual void cellRefreshed() {}
    virtual void updateFromClient() = 0;
    virtual void cellClicked();
    virtual void cellHeld() {}
    virtual void cellContextClicked();
    virtual bool activate() { return false; }
    virtual void setRowObject(void *row) { rowObject = row; }
    virtual void *getRowObject() const { return rowObject; }
    virtual void startEditing() {}
    virtual bool isEditing() const { return false; }
    virtual bool hasCustomPaint() const { return false; }
    virtual void closePopup(bool /*flag*/) {}

    void setCell(jdataview_section *section, int row, int columnId);
    bool isWithinClickGuard() const;
    void restartClickGuard();

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;

    DataViewComponent &owner;
    jdataview_section *section = nullptr;
    int row = 0;
    int columnId = 0;
    void *rowObject = nullptr;
    uint32_t options;
    void *extra;

private:
    class MouseForwarder;
    std::unique_ptr<MouseForwarder> forwarder;
    uint32_t guardStamp;
};

// Makes the component of a cell kind (1 to 5), or null. The text, check box,
// slider, colour and menu cells install their makers; a kind without one
// makes no component.
using DataTableComponentMaker = DataTableComponent *(*)(DataViewComponent &owner, int kind, uint32_t options,
                                                        void *extra);
DataTableComponentMaker dataview_setcellmaker(DataTableComponentMaker maker);

class DataViewComponent : public juce::Component,
                          public HierarchicalTableListBoxModel,
                          public juce::ComponentListener,
                          public juce::TableHeaderComponent::Listener,
                          public views::DragRecipient,
                          public views::OpaqueAreaSource,
                          public DataViewPeer {
public:
    explicit DataViewComponent(jdataview *dv);
    ~DataViewComponent() override;

    void attachToPatcherView(void *patcherview);
    // The part of the view its rows fill with opaque colours now (see viewtable.cpp).
    juce::Rectangle<int> opaqueAreaNow() override;
    void dismissPopups(bool flag);

    // ---- DataViewPeer ----
    void handleNotification(jdataview *dv, symbol *name, void *data) override;
    void *getPatcherView() const override { return patcherView; }
    void *getComponent() override { return static_cast<juce::Component *>(this); }
    void sizeToBox(void *box) override;
    void detachFromModel() override;
    // Hides the view and deletes it once the event being handled is over
    // (it may be one of its own); at once when there is no message queue.
    void dispose() override;
    void closePopup() override { dismissPopups(false); }
    void repaintAll() override { repaint(); }
    void holdContentUpdates(bool on) override;
    void **getSelectedRowRefs() override;
    long getSelectedRowCount() override;
    bool hasSelectedDataRow() override;
    void deselectAllRows() override { deselectAll(); }
    void selectRow(jdataview_section *section, long row, bool add) override;
    void **getSectionRowRefs(jdataview_section *section, long *count) override;
    long getColumnIdAt(long index) override;
    long getVisibleColumnIndex(long id) override;
    long getSortColumnId() override;
    void saveColumnWidths(struct dictionary *d) override;
    bool setScrollBarsShown(bool vertical, bool horizontal) override;
    bool getScrollValues(bool vertical, double *min, double *max, double *start, double *size) override;
    void setScrollValues(bool vertical, double start, double size) override;
    void forceCellVisible(long columnid, jdataview_section *section, long row) override;
    void scrollToSection(jdataview_section *section) override;
    bool cellEditorCommand(EditorCommand command) override;
    long cellEditorSelection() override;

    // The views alive now (every made one that is not deleted yet).
    static int liveCount();
    // Deletes the disposed views whose queued deletion has not run yet (at
    // shut-down, when no event of theirs can be under way).
    static void deleteDisposed();

    // ---- small operations ----
    jdataview *getDataView() const { return dataView; }
    // After detachFromModel the view shows no rows and asks and tells the
    // model and its client nothing more (the model may be gone).
    bool isDetached() const { return detached; }
    HierarchicalTableListBox *getTable() const { return table.get(); }
    const juce::Font &getFont() const { return font; }
    juce::ScrollBar *getVerticalScrollBar();
    juce::ScrollBar *getHorizontalScrollBar();
    void updateContent();
    void deselectAll();
    void setPopupCell(DataTableComponent *c) { popupCell = c; }
    DataTableComponent *getPopupCell() const { return popupCell; }
    bool isInActiveWindow() const;
    void setClientModal(bool modal);
    void showFontPanel();
    void showClickScreen(void *target);
    void fitClickScreen();
    void hideClickScreen();
    DataViewClickScreenComponent *getClickScreen() const { return clickScreen.get(); }
    InfoButtonComponent *getInfoButton() const { return infoButton.get(); }
    TableHeaderCaptionTracker *getCaptionTracker() const { return captionTracker.get(); }
    void *getViewCompanion() const { return viewCompanion; }
    bool isMenuShowing() const { return menuShowing; }
    void setMenuShowing(bool on) { menuShowing = on; }
    // The row reference and column name of a cell, for the client questions a cell asks itself.
    void *cellRowRef(jdataview_section *s, int row) const { return rowRef(s, row); }
    symbol *cellColumnName(int columnId) const { return columnName(columnId); }
    void setEditingCell(jdataview_section *s, int row, int columnId);
    void clearEditingCell() { setEditingCell(nullptr, -1, -1); }

    // ---- input (also used by the cell components) ----
    long handleCellClick(jdataview_section *s, int row, int columnId);
    void handleContextualClick(jdataview_section *s, int row, int columnId);
    void showCellMenu(jdataview_section *s, int row, int columnId);
    juce::TextEditor *getEditingTextEditor(jdataview_section *s, int row, int columnId);
    static DataViewComponent *fromDragSource(const juce::DragAndDropTarget::SourceDetails &details);

    // ---- cell services ----
    long getCellValue(jdataview_section *s, int row, int columnId, long *count, atom *argv);
    int64_t getCellLong(jdataview_section *s, int row, int columnId);
    double getCellDouble(jdataview_section *s, int row, int columnId);
    void setCellValue(jdataview_section *s, int row, int columnId, long argc, atom *argv);
    void setCellLong(jdataview_section *s, int row, int columnId, int64_t value);
    void setCellDouble(jdataview_section *s, int row, int columnId, double value);
    void setCellValueFromText(jdataview_section *s, int row, int columnId, const char *text, bool asSymbol,
                              bool asString);
    void beginCellChange(jdataview_section *s, int row, int columnId);
    void endCellChange(jdataview_section *s, int row, int columnId);
    long getCellText(jdataview_section *s, int row, int columnId, char *buf, long size);
    bool isCellEditable(jdataview_section *s, int row, int columnId);
    juce::String getCellFilterValue(jdataview_section *s, int row, int columnId);
    void *getCellIcon(jdataview_section *s, int row, int columnId);
    void getCellClue(jdataview_section *s, int row, int columnId, symbol **text);
    juce::Colour getCellTextColour(jdataview_section *s, int row, int columnId);
    int getCellTextStyle(jdataview_section *s, int row, int columnId);
    double getCellIndent(jdataview_section *s, int row, int columnId);
    int measureCellText(jdataview_section *s, int row, int columnId);
    int drawCellText(juce::Graphics &g, juce::Colour colour, const juce::String &text, double x, double width,
                     double height, int style, bool infoButton);
    juce::Rectangle<int> getInfoButtonBounds(jdataview_section *s, int row, int columnId, int width, int height);
    void paintCustomCell(symbol *msg, juce::Graphics &g, jdataview_section *s, int row, int columnId, int width,
                         int height, bool selected);
    // The zoom of the patcher view's canvas (1 without one).
    double getZoomScale() const;
    void paintCellWithSelection(juce::Graphics &g, jdataview_section *s, int row, int columnId, int width,
                                int height);

    // ---- juce::Component ----
    void lookAndFeelChanged() override;
    void paint(juce::Graphics &g) override;
    void paintOverChildren(juce::Graphics &g) override;
    void focusGained(FocusChangeType) override;
    void focusLost(FocusChangeType) override;
    void focusOfChildComponentChanged(FocusChangeType) override;
    void resized() override;

    // ---- the table's model ----
    int getNumSections() override;
    Section getSection(int index) override;
    bool isSectionOpen(Section s) override;
    void setSectionOpen(Section s, bool open) override;
    bool isSectionShowingAll(Section) override { return true; }
    bool sectionHasHeader(Section s) override;
    bool useGradientSectionHeader(Section) override;
    int getNumRowsInSection(Section s) override;
    juce::String getSectionTitle(Section s) override;
    int getSectionRowLimit(Section) override { return 0; }
    juce::Image getSectionIcon(Section s) override;
    juce::Font getSectionHeaderFont() override;
    void paintCell(juce::Graphics &, Section, int row, int columnId, int width, int height, bool selected) override;
    void paintRowBackground(juce::Graphics &, Section, int row, int width, int height, bool selected) override;
    juce::Component *refreshComponentForCell(Section, int row, int columnId, bool selected,
                                             juce::Component *existing) override;
    bool columnHasCellComponents(int columnId) override;
    void cellClicked(Section, int row, int columnId, const juce::MouseEvent &) override;
    void cellDoubleClicked(Section, int row, int columnId, const juce::MouseEvent &) override;
    void backgroundClicked(const juce::MouseEvent &) override;
    void sortOrderChanged(int columnId, bool forwards) override;
    juce::String getCellTooltip(Section, int row, int columnId) override;
    juce::var getDragSourceDescription(Section, const juce::SparseSet<int> &rows) override;
    void cellMouseEnter(Section, int row, int columnId, const juce::MouseEvent &) override;
    void cellMouseExit(Section, int row, int columnId, const juce::MouseEvent &) override;
    void cellMouseMove(Section, int row, int columnId, const juce::MouseEvent &) override;
    void paintListBackground(juce::Graphics &, int x, int y, int width, int height) override;
    void returnKeyPressed(Section, int row) override;
    void deleteKeyPressed(Section, int row) override;
    bool keyPressedOnRow(const juce::KeyPress &, Section, int row) override;
    bool keyPressedWithoutRow(const juce::KeyPress &) override;
    bool isKeyFocusExcluded() override { return notKeyFocusable; }
    juce::Colour getSectionHeaderColour(Section, bool) override;
    juce::Colour getSectionHeaderTextColour(Section, bool) override;
    juce::Colour getRowColour(Section, int row, bool selected) override;
    std::pair<bool, bool> getSectionHeaderLines() override;
    juce::Colour getSectionHeaderLineColour(Section, bool) override;
    void selectedRowChanged(Section, int row) override;
    void selectionCleared() override;
    int getColumnAutoSizeWidth(Section, int columnId) override;

    // ---- listeners ----
    void componentMovedOrResized(juce::Component &, bool wasMoved, bool wasResized) override;
    void tableColumnsChanged(juce::TableHeaderComponent *) override;
    void tableColumnsResized(juce::TableHeaderComponent *) override;
    void tableSortOrderChanged(juce::TableHeaderComponent *) override {}

    // ---- drops: the client's "dragreceiver" takes them, with this patcher view ----
    void *getDropTarget() override;
    void *getDropView() override { return patcherView; }

    // The row colour of an absolute-row parity, with an optional row reference.
    juce::Colour rowColourForParity(bool odd, void *rowref);

    // Type-to-find state (the interface clock's milliseconds).
    double typeAheadTime = 0;
    juce::String typeAheadText;

private:
    friend class DataTableComponent;
    friend class InfoButtonComponent;
    friend class TableHeaderCaptionTracker;
    void buildFont();
    void focusMoved();
    void sizeToContainer(int width, int height);
    void addHeaderColumn(jcolumn *c);
    int headerIndexOf(symbol *name);
    void refreshRowComponents(jdataview_section *s, int row, bool selected);
    bool refreshCellComponent(jdataview_section *s, int row, int columnId, bool repaintCell);
    void cellEntered(jdataview_section *s, int row, int columnId, const juce::MouseEvent &e, bool infoButtonToo);
    void *rowRef(jdataview_section *s, int row) const;
    symbol *columnName(int columnId) const;

    jdataview *dataView;
    void *patcherView = nullptr;
    std::unique_ptr<HierarchicalTableListBox> table;
    juce::Font font;
    bool freePending = false;
    bool contentHeld = false, contentPending = false, repaintPending = false;
    int heldRowHeight = 0;  // a row height told while held, set with the rows' layout (0: none)
    bool tableWaiting = false;  // the table is shown when the first hold ends
    void *viewCompanion = nullptr;
    jdataview_section *editingSection = nullptr;
    int editingColumn = -1, editingRow = -1;
    double rowHeight = 18.0;
    float fontSize = 14.0f;
    symbol *fontName = nullptr;
    juce::Component::SafePointer<juce::Component> patcherComponent;
    int hoverRow = -1, hoverColumn = -1;
    jdataview_section *hoverSection = nullptr;
    bool notKeyFocusable = false;
    bool plainFontHeight = true;
    bool menuShowing = false;
    bool focusInside = false;
    bool detached = false;
    std::unique_ptr<InfoButtonComponent> infoButton;
    DataTableComponent *popupCell = nullptr;
    std::unique_ptr<DataViewClickScreenComponent> clickScreen;
    std::unique_ptr<TableHeaderCaptionTracker> captionTracker;
    void *box = nullptr;
};

// The caption above a header cell whose full caption differs from its name.
class TableHeaderCaptionComponent : public juce::Component {
public:
    explicit TableHeaderCaptionComponent(const juce::String &text) : text(text) {}
    void paint(juce::Graphics &g) override;
    juce::String text;
};

class TableHeaderCaptionTracker : public juce::MouseListener, public juce::ComponentListener {
public:
    explicit TableHeaderCaptionTracker(DataViewComponent &owner) : owner(owner) {}
    ~TableHeaderCaptionTracker() override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void componentBeingDeleted(juce::Component &) override { removeCaption(); }

    // The id of the visible header column under a header x, 0 for none.
    int columnAt(int x) const;
    // The caption's screen rectangle for a column and a text width.
    juce::Rectangle<int> captionBounds(int columnId, int textWidth) const;
    static juce::Font captionFont();
    TableHeaderCaptionComponent *getCaption() const { return caption.get(); }

private:
    void showCaption();
    void removeCaption();
    DataViewComponent &owner;
    int column = 0;
    std::unique_ptr<TableHeaderCaptionComponent> caption;
};

// The "i" badge at the end of a cell's text; a desktop window shown 200 ms
// after it is made, with the cell's clue in a bubble while hovered.
class InfoButtonComponent : public juce::Component {
public:
    InfoButtonComponent(DataViewComponent &owner, jdataview_section *s, int row, int columnId);
    ~InfoButtonComponent() override;
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override {}
    void paint(juce::Graphics &g) override;
    void start();
    bool belongsTo(jdataview_section *s, int r, int c) const { return s == section && r == row && c == columnId; }
    juce::Component *getBubble() const { return bubble.get(); }
    bool isHovered() const { return hovered; }

    juce::Colour letterColour, badgeColour;
    jdataview_section *section;
    int row, columnId;

private:
    DataViewComponent &owner;
    std::unique_ptr<juce::Component> bubble;
    bool hovered = false;
    ui::Timer timer;
};

// Laid over the whole view while a cell's popup is open: any click tells the
// target "clickinscreen" and goes no further.
class DataViewClickScreenComponent : public juce::Component {
public:
    DataViewClickScreenComponent(DataViewComponent &, void *target) : target(target) {}
    ~DataViewClickScreenComponent() override;
    void mouseDown(const juce::MouseEvent &) override;

private:
    void *target;
};

// The live objects a description of a row drag names (the drag state's token, made by
// getDragSourceDescription); empty once a newer drag has begun.
std::vector<void *> dataview_dragobjects(const juce::String &description);


}  // namespace kiv
