// The data view component: creation, attachment to a patcher view, sizing,
// the font, the header listener, painting over the table, focus reports,
// detachment, and the model's questions about selection, header and scrolling.

#include "dataview/viewcomponent.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "app/preferences.h"
#include "dataview/client.h"
#include "dataview/dataviewsyms.h"
#include "graphics/graphics.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kernel/kernel.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "views/canvas/boxcomponent.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

// Only a count, with no other data ordered by it, so relaxed access is enough.
std::atomic<int> g_live_views{0};
// Disposed views waiting for their queued deletion (main thread only).
std::vector<DataViewComponent *> g_disposed;

// Falls back to a fixed font name when the system font has none, so callers need not test for
// null.
symbol *default_font_name() {
    symbol *s = systemfont_getname();
    return s ? s : S("Lato Regular");
}

}  // namespace

// Creates the view and builds its table. The result belongs to no component yet; it is given up
// through dispose, which queues its deletion.
DataViewPeer *dataviewcomponent_make(jdataview *dv, void *patcherview, void *) {
    // Components need the UI library's message loop.
    if (!juce::MessageManager::getInstanceWithoutCreating()) return nullptr;
    auto *c = new DataViewComponent(dv);
    c->attachToPatcherView(patcherview);
    return c;
}

// The table is built later, in attachToPatcherView, which is why so many methods here test `table`
// first.
DataViewComponent::DataViewComponent(jdataview *dv) : dataView(dv), fontName(default_font_name()) {
    setWantsKeyboardFocus(false);
    g_live_views.fetch_add(1, std::memory_order_relaxed);
}

// detachFromModel goes first because it needs the table and its header to remove listeners and
// drop the rows. After a dispose it has already run and returns at once.
DataViewComponent::~DataViewComponent() {
    g_live_views.fetch_sub(1, std::memory_order_relaxed);
    detachFromModel();
    captionTracker.reset();
    clickScreen.reset();
    infoButton.reset();
    table.reset();
}

// With plainFontHeight the size is a height in pixels, limited to 0.1 to 10000. Otherwise
// withPointHeight replaces that height and reads fontSize as points. The font must be rebuilt
// after a change to the name, the size or this flag.
void DataViewComponent::buildFont() {
    const float height = juce::jlimit(0.1f, 10000.0f, fontSize);
    juce::Font f = dataview_font(fontName ? fontName->name : nullptr, height);
    if (!plainFontHeight) f = f.withPointHeight(fontSize);
    font = f;
}

// Builds the table with this view as its model, copies the data view's settings into it and starts
// listening to the header and the canvas. The font comes first, so that it is ready before the
// table can ask for cells.
void DataViewComponent::attachToPatcherView(void *view) {
    patcherView = view;
    fontName = default_font_name();
    buildFont();
    table = std::make_unique<HierarchicalTableListBox>(this);
    // Hidden until the model has told its settings (holdContentUpdates): a
    // shown table builds the components of its visible rows at every setting
    // that lays its rows out, and the model's rows are often in place already.
    addChildComponent(table.get());
    tableWaiting = true;
    table->setFocusContainerType(juce::Component::FocusContainerType::focusContainer);
    table->setMouseClickGrabsKeyboardFocus(false);
    // A height of 0.4 would round to 0, so it is raised to 1 to keep rows at least a pixel high.
    table->setRowHeight(std::max(1, int(std::lround(rowHeight))));
    // One scroll step is 20 pixels across and one row down. The row height is read back from the
    // table, so this has to follow setRowHeight.
    table->getViewport()->setSingleStepSizes(20, table->getRowHeight());
    auto &header = table->getHeader();
    header.setSize(header.getWidth(), int(std::lround(dataView->headerheight)));
    table->setHeaderHeight(int(std::lround(dataView->headerheight)));
    header.addListener(this);
    // A stretched right column makes the columns fit the width, so there is no horizontal bar
    // then. The last two arguments forbid scrolling in a direction whose bar is hidden.
    table->getViewport()->setScrollBarsShown(true, !dataView->autosizerightcolumn, false, false);
    table->setOutlineThickness(int(dataView->borderthickness));
    // The table must stay see-through, because the list background is painted behind it by this
    // view's paint.
    table->setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    if (dataView->autosizerightcolumn) header.setStretchToFitActive(true);
    wrapsAtEnds = false;
    leavesAtEnds = false;
    juce::Component *canvas = nullptr;
    // The patcher view is asked only if it is a live object that has the method; otherwise
    // `canvas` stays null and the view does not follow a container's size.
    if (view && object_is_valid(view) && zgetfn(view, S("patchercomponent")))
        object_method(view, S("patchercomponent"), &canvas);
    patcherComponent = canvas;
    // From here a resize of the canvas reaches componentMovedOrResized, until detachFromModel
    // removes the listener.
    if (canvas) canvas->addComponentListener(this);
    viewCompanion = dataView->viewcompanion;
    captionTracker = std::make_unique<TableHeaderCaptionTracker>(*this);
    header.addMouseListener(captionTracker.get(), true);
}

// The box is kept as the fallback owner for sizeToContainer, for when no box component is found
// among the parents.
void DataViewComponent::sizeToBox(void *b) {
    box = b;
    if (patcherComponent) sizeToContainer(patcherComponent->getWidth(), patcherComponent->getHeight());
}

// Fits the view to its container in the directions set to auto-size; the position stays. With
// autosizeright alone, a 300 by 200 view in an 800 by 600 container becomes 800 by 200, unless the
// owning object answers containersizechange and picks the size itself.
void DataViewComponent::sizeToContainer(int width, int height) {
    if (!dataView->autosizeright && !dataView->autosizebottom) return;
    double w = getWidth(), h = getHeight();
    void *owner = nullptr;
    // The nearest enclosing box names the owner, which matters when boxes are nested.
    for (juce::Component *p = getParentComponent(); p; p = p->getParentComponent())
        if (auto *bc = dynamic_cast<views::BoxComponent *>(p)) {
            jbox *jb = bc->getBox();
            owner = jb ? jb->object : nullptr;
            break;
        }
    if (!owner && box) owner = static_cast<jbox *>(box)->object;
    if (owner && object_is_valid(owner) && zgetfn(owner, dvsym().containersizechange)) {
        // `w` and `h` go in holding the present size and come out as the owner's choice. A zero
        // result leaves the bounds untouched.
        if (!dataview_containersize(owner, width, height, &w, &h, dataView->autosizeright,
                                    dataView->autosizebottom))
            return;
    } else {
        if (dataView->autosizeright) w = width;
        if (dataView->autosizebottom) h = height;
    }
    setBounds(getX(), getY(), int(std::lround(w)), int(std::lround(h)));
}

void DataViewComponent::componentMovedOrResized(juce::Component &c, bool, bool wasResized) {
    // Moves are ignored, and so are components other than the canvas, since only its size counts
    // here.
    if (wasResized && &c == patcherComponent.getComponent()) sizeToContainer(c.getWidth(), c.getHeight());
}

void DataViewComponent::resized() {
    if (table) table->setBounds(getLocalBounds());
    if (clickScreen) fitClickScreen();
}

// Draws the background behind the transparent table. After detachment nothing is drawn, so the
// client is no longer asked.
void DataViewComponent::paint(juce::Graphics &g) {
    if (table && !detached) paintListBackground(g, getX(), getY(), getWidth(), getHeight());
}

namespace {
// The patcher view's drawing context while a client paints into the view.
class ViewContext {
public:
    // Installs a context for this drawing and remembers the one in place. Paints can therefore
    // nest: each puts back what it found.
    ViewContext(juce::Graphics &g, void *view, const juce::AffineTransform &t, double w, double h) : view(view) {
        jg = jgraphics_create_forgraphics(g, t, w, h);
        if (view && object_is_valid(view)) {
            previous = patcherview_get_jgraphics(view);
            patcherview_set_jgraphics(view, jg);
        }
    }
    ~ViewContext() {
        // The view is tested again because client code ran in between. The earlier context is put
        // back before the new one is destroyed, so the view does not keep a pointer to a dead
        // context.
        if (view && object_is_valid(view)) patcherview_set_jgraphics(view, previous);
        if (jg) jgraphics_destroy(jg);
    }
    ViewContext(const ViewContext &) = delete;
    ViewContext &operator=(const ViewContext &) = delete;

private:
    void *view;
    jgraphics *jg = nullptr;
    void *previous = nullptr;
};
}  // namespace

void DataViewComponent::paintOverChildren(juce::Graphics &g) {
    // Asking first avoids creating a drawing context at every repaint for clients that don't paint
    // here.
    if (detached || !dataview_client_haspaintoverchildren(dataView)) return;
    ViewContext context(g, patcherView, {}, getWidth(), getHeight());
    dataview_client_paintoverchildren(dataView, patcherView);
}

// Lets the client draw a cell itself. The context is scaled by the zoom, while the client is given
// the width and height as they came in. Without a column, row, message or client nothing is drawn.
void DataViewComponent::paintCustomCell(symbol *msg, juce::Graphics &g, jdataview_section *s, int row, int columnId,
                                        int width, int height, bool selected) {
    jcolumn *c = jdataview_getcolumnbyid(dataView, columnId);
    void *ref = rowRef(s, row);
    if (!c || !ref || !msg || !dataView->client) return;
    const double zoom = getZoomScale();
    ViewContext context(g, patcherView, juce::AffineTransform::scale(float(zoom)), width, height);
    dataview_client_custompaint(dataView, c, patcherView, ref, width, height, selected, row);
}

// Takes up a changed system font, but only for data views that ask for it; others keep the font
// they have.
void DataViewComponent::lookAndFeelChanged() {
    if (!detached && dataView && dataView->usesystemfont) {
        fontName = default_font_name();
        buildFont();
    }
}

// The keyboard focus lands on the table inside the view: the client hears
// when the focus comes into the view or one of its children and when it leaves.
void DataViewComponent::focusMoved() {
    // One move of the focus can trigger several of the callbacks below. Comparing with the stored
    // state filters them: going from one cell to another stays inside and reports nothing. The
    // state is kept even when the client is not told, so later comparisons hold.
    const bool inside = hasKeyboardFocus(true);
    if (inside == focusInside || detached) return;
    focusInside = inside;
    if (dataView->keyfocusable) dataview_client_focus(dataView, patcherView, inside);
}

void DataViewComponent::focusGained(FocusChangeType) { focusMoved(); }

void DataViewComponent::focusLost(FocusChangeType) { focusMoved(); }

void DataViewComponent::focusOfChildComponentChanged(FocusChangeType) { focusMoved(); }

// Copies the header's widths back to the data view's columns after a drag or a stretch. Passing
// false counts hidden columns too, so indexes run over all of them.
void DataViewComponent::tableColumnsResized(juce::TableHeaderComponent *header) {
    for (int i = 0; i < header->getNumColumns(false); ++i) {
        const int id = header->getColumnIdOfIndex(i, false);
        if (jcolumn *c = jdataview_getcolumnbyid(dataView, id)) c->width = int32_t(header->getColumnWidth(id));
    }
}

// Carries over visibility, for instance after a column is switched off in the header menu. A
// change in column order also lands here, but the order is not stored.
void DataViewComponent::tableColumnsChanged(juce::TableHeaderComponent *header) {
    for (int i = 0; i < header->getNumColumns(false); ++i) {
        const int id = header->getColumnIdOfIndex(i, false);
        if (jcolumn *c = jdataview_getcolumnbyid(dataView, id)) jcolumn_setvisible(c, header->isColumnVisible(id));
    }
}

// Cuts the ties to the canvas, header and client while the component lives on. It runs at most
// once. Listeners go first, so that emptying the table no longer calls back into this view through
// them.
void DataViewComponent::detachFromModel() {
    if (detached) return;
    if (patcherComponent) patcherComponent->removeComponentListener(this);
    patcherComponent = nullptr;
    if (table) table->getHeader().removeListener(this);
    if (popupCell) {
        // closePopup runs while the cell still exists; the updateContent below may delete it along
        // with its row.
        popupCell->closePopup(true);
        popupCell = nullptr;
    }
    infoButton.reset();
    clickScreen.reset();
    // From now on the table is empty: its rows (and their cell components) go.
    detached = true;
    if (table) table->updateContent();
    repaint();
}

int DataViewComponent::liveCount() { return g_live_views.load(std::memory_order_relaxed); }

namespace {

// Deletes a disposed view when the queued call that holds it is done with it
// (run, dropped unrun at shut-down, or refused), unless deleteDisposed did.
struct DisposedView {
    explicit DisposedView(DataViewComponent *v) : view(v) {}
    DisposedView(const DisposedView &) = delete;
    DisposedView &operator=(const DisposedView &) = delete;
    DataViewComponent *view;
    ~DisposedView() {
        // The pointer is only compared until it is found in the list. If deleteDisposed took the
        // view first, it is no longer listed and is not deleted a second time.
        auto it = std::find(g_disposed.begin(), g_disposed.end(), view);
        if (it == g_disposed.end()) return;
        g_disposed.erase(it);
        delete view;
    }
};

}  // namespace

// Retires the view: detached and hidden now, deleted later. The queued call has an empty body; it
// is the destruction of the DisposedView it holds that deletes the view. The shared pointer lets
// the call be copied while the deletion still happens once, with the last copy.
void DataViewComponent::dispose() {
    detachFromModel();
    setVisible(false);
    // Has to be listed before the call is queued. A refused call destroys its DisposedView at
    // once, which looks the view up here and deletes it, so no member may be touched after
    // callAsync.
    g_disposed.push_back(this);
    // Queued: the view may be inside one of its own callbacks now.
    juce::MessageManager::callAsync([pending = std::make_shared<DisposedView>(this)] {});
}

// Deletes the waiting views without waiting for the message loop. The list is swapped out first,
// so queued calls that come later find nothing to delete, and a view disposed during the loop does
// not disturb the iteration.
void DataViewComponent::deleteDisposed() {
    std::vector<DataViewComponent *> views;
    views.swap(g_disposed);
    for (DataViewComponent *v : views) delete v;
}

// `flag` is handed on to closePopup. The pointer is cleared afterwards, so a second call does
// nothing.
void DataViewComponent::dismissPopups(bool flag) {
    if (popupCell) {
        popupCell->closePopup(flag);
        popupCell = nullptr;
    }
}

// ---- small operations ----

juce::ScrollBar *DataViewComponent::getVerticalScrollBar() {
    return table ? &table->getViewport()->getVerticalScrollBar() : nullptr;
}

juce::ScrollBar *DataViewComponent::getHorizontalScrollBar() {
    return table ? &table->getViewport()->getHorizontalScrollBar() : nullptr;
}

void DataViewComponent::updateContent() {
    // updateRows rather than updateContent, so the section layout is read from the model once for
    // the whole update.
    if (table) table->updateRows();
}

void DataViewComponent::deselectAll() {
    if (table) table->deselectAllRows();
}

// The nearest enclosing top-level window decides; a view that is in no such window counts as
// inactive.
bool DataViewComponent::isInActiveWindow() const {
    for (const juce::Component *c = this; c; c = c->getParentComponent())
        if (const auto *w = dynamic_cast<const juce::TopLevelWindow *>(c)) return w->isActiveWindow();
    return false;
}

void DataViewComponent::setClientModal(bool modal) { dataview_client_setmodal(dataView, modal); }

void DataViewComponent::showFontPanel() { dataview_client_fonttarget(dataView); }

// Records which cell is being edited. cellEditorCommand and cellEditorSelection look for their
// text editor through this address.
void DataViewComponent::setEditingCell(jdataview_section *s, int row, int columnId) {
    editingSection = s;
    editingRow = row;
    editingColumn = columnId;
}

// The range check the cell services rely on. In a section of 3 rows, 0 to 2 give a reference,
// while 3, a header row (-1) and a null section give null.
void *DataViewComponent::rowRef(jdataview_section *s, int row) const {
    if (!s || row < 0 || row >= jdataview_section_getnumrows(s)) return nullptr;
    return jdataview_section_getnthrow(s, row);
}

symbol *DataViewComponent::columnName(int columnId) const { return jdataview_id2colname(dataView, columnId); }

// Asks the patcher view's own component first, then the canvas, and settles for 1.0 when neither
// is zoomable or has a transform.
double DataViewComponent::getZoomScale() const {
    juce::Component *c = nullptr;
    if (patcherView && object_is_valid(patcherView) && zgetfn(patcherView, S("getcomponent")))
        object_method(patcherView, S("getcomponent"), &c);
    if (auto *z = dynamic_cast<views::ZoomableComponent *>(c))
        if (z->getTransform()) return z->getTransform()->scale;
    // The canvas answers for the view when the frame is not zoomable.
    if (auto *z = dynamic_cast<views::ZoomableComponent *>(patcherComponent.getComponent()))
        if (z->getTransform()) return z->getTransform()->scale;
    return 1.0;
}

// ---- selection questions ----

void **DataViewComponent::getSelectedRowRefs() {
    // Returns a null-terminated array that the caller must free with sysmem_freeptr: two selected
    // rows give three pointers. An empty selection gives null, not an empty array.
    if (!table) return nullptr;
    // Each selected row is looked up in its own section (a selection may
    // span sections); header rows are not rows of data.
    const auto rows = table->selectedDataRows();
    // References are gathered first because a row may no longer resolve; the array is then sized
    // by those that did.
    std::vector<void *> refs;
    refs.reserve(rows.size());
    for (const auto &[s, r] : rows)
        if (void *ref = rowRef(static_cast<jdataview_section *>(s), r)) refs.push_back(ref);
    if (refs.empty()) return nullptr;
    auto **out = static_cast<void **>(sysmem_newptr(long((refs.size() + 1) * sizeof(void *))));
    if (!out) return nullptr;
    std::copy(refs.begin(), refs.end(), out);
    out[refs.size()] = nullptr;
    return out;
}

long DataViewComponent::getSelectedRowCount() { return table ? long(table->getSelectedRows().size()) : 0; }

bool DataViewComponent::hasSelectedDataRow() {
    if (!table) return false;
    Section s = nullptr;
    return !table->getSelectedSectionRows(s).isEmpty();
}

void DataViewComponent::selectRow(jdataview_section *section, long row, bool add) {
    // The table's flag means "deselect the others first", the opposite of `add`.
    if (table) table->selectSectionRow(section, int(row), !add);
}

// Unlike getSelectedRowRefs, an empty or null section still gives an array, holding just the
// closing null. The caller frees it. `count` is written even when the allocation fails, so test
// the pointer before using it.
void **DataViewComponent::getSectionRowRefs(jdataview_section *section, long *count) {
    const long n = section ? getNumRowsInSection(section) : 0;
    if (count) *count = n;
    auto **out = static_cast<void **>(sysmem_newptr(long((n + 1) * sizeof(void *))));
    if (!out) return nullptr;
    for (long i = 0; i < n; ++i) out[i] = jdataview_section_getnthrow(section, i);
    out[n] = nullptr;
    return out;
}

// ---- header questions ----

long DataViewComponent::getColumnIdAt(long index) {
    if (!table) return 0;
    return table->getHeader().getColumnIdOfIndex(int(index), false);
}

// Gives -1 for a hidden or unknown column.
long DataViewComponent::getVisibleColumnIndex(long id) {
    if (!table) return -1;
    return table->getHeader().getIndexOfColumnId(int(id), true);
}

// Gives 0 when no column is sorted; JUCE does not use 0 as a column id.
long DataViewComponent::getSortColumnId() {
    if (!table) return 0;
    return table->getHeader().getSortColumnId();
}

// Stores one width per column under the column's name. A hidden column is written as 0, which
// tells it apart from a visible one but loses its width.
void DataViewComponent::saveColumnWidths(dictionary *d) {
    if (!table || !d) return;
    auto &header = table->getHeader();
    for (int i = 0; i < header.getNumColumns(false); ++i) {
        const int id = header.getColumnIdOfIndex(i, false);
        symbol *name = columnName(id);
        if (!name) continue;
        dictionary_appendlong(d, name, header.isColumnVisible(id) ? header.getColumnWidth(id) : 0);
    }
}

// ---- scrolling ----

bool DataViewComponent::setScrollBarsShown(bool vertical, bool horizontal) {
    if (!table) return false;
    table->getViewport()->setScrollBarsShown(vertical, horizontal);
    return true;
}

// Out pointers may be null. For 1000 pixels of content scrolled down by 300 in a 200-pixel view it
// gives 0, 1000, 300 and 200.
bool DataViewComponent::getScrollValues(bool vertical, double *min, double *max, double *start, double *size) {
    juce::ScrollBar *bar = vertical ? getVerticalScrollBar() : getHorizontalScrollBar();
    if (!bar) return false;
    const auto range = bar->getRangeLimit();
    const auto visible = bar->getCurrentRange();
    if (min) *min = range.getStart();
    if (max) *max = range.getEnd();
    if (start) *start = visible.getStart();
    if (size) *size = visible.getLength();
    return true;
}

// Moving the bar scrolls the content, since the viewport listens to its bars. The bar keeps the
// range within its limits.
void DataViewComponent::setScrollValues(bool vertical, double start, double size) {
    if (juce::ScrollBar *bar = vertical ? getVerticalScrollBar() : getHorizontalScrollBar())
        bar->setCurrentRange(start, size);
}

void DataViewComponent::forceCellVisible(long columnid, jdataview_section *section, long row) {
    if (!table) return;
    table->scrollToShowSectionRow(section, int(row));
    // JUCE column ids start above 0, so 0 or a negative id scrolls to the row alone.
    if (columnid > 0) table->scrollToEnsureColumnIsOnscreen(int(columnid));
}

void DataViewComponent::scrollToSection(jdataview_section *section) {
    if (table) table->scrollToSection(section);
}

// ---- the cell editor's clipboard ----

juce::TextEditor *DataViewComponent::getEditingTextEditor(jdataview_section *s, int row, int columnId) {
    // Finds the editor through the keyboard focus. The result is null when the cell has no
    // component at the moment or when the focused component is not a text editor.
    if (!table || row == -1 || columnId == -1) return nullptr;
    if (!table->getSectionCellComponent(columnId, s, row)) return nullptr;
    return dynamic_cast<juce::TextEditor *>(juce::Component::getCurrentlyFocusedComponent());
}

// Runs a clipboard command on the cell being edited. False means there was no editor and nothing
// was done.
bool DataViewComponent::cellEditorCommand(EditorCommand command) {
    juce::TextEditor *ed = getEditingTextEditor(editingSection, editingRow, editingColumn);
    if (!ed) return false;
    switch (command) {
        case EditorCommand::copy: ed->copy(); break;
        case EditorCommand::cut: ed->cut(); break;
        case EditorCommand::paste: ed->paste(); break;
    }
    return true;
}

// Gives -1 without an editor, 0 when nothing is highlighted in it and 1 when something is.
long DataViewComponent::cellEditorSelection() {
    juce::TextEditor *ed = getEditingTextEditor(editingSection, editingRow, editingColumn);
    if (!ed) return -1;
    return ed->getHighlightedText().isNotEmpty() ? 1 : 0;
}

// A drag starts from the table or something inside it, so the view is found by walking up the
// parents. The source is held weakly and may be gone by now, which gives null.
DataViewComponent *DataViewComponent::fromDragSource(const juce::DragAndDropTarget::SourceDetails &details) {
    for (juce::Component *c = details.sourceComponent.get(); c; c = c->getParentComponent())
        if (auto *v = dynamic_cast<DataViewComponent *>(c)) return v;
    return nullptr;
}

void *DataViewComponent::getDropTarget() { return detached ? nullptr : dataview_client_dragreceiver(dataView); }

}  // namespace kiv

using namespace kiv;

// Gives the view's component as an untyped pointer, or null when the data view has no view for
// this patcher view.
extern "C" KIV_API void *jdataview_getview(jdataview *dv, void *patcherview) {
    DataViewPeer *v = dataview_getview(dv, patcherview);
    return v ? v->getComponent() : nullptr;
}
