// The variable-height list box: row arithmetic over the model's row multiples,
// the viewport that places the model's row components of the rows on screen,
// the component that paints the rows and applies the list box's mouse rules,
// and the box with its selection and keys.
#include "dataview/listbox.h"

#include <algorithm>
#include <limits>

namespace kiv {

// ---- the viewport ------------------------------------------------------------------------------

IrregularListBox::ListViewport::ListViewport(IrregularListBox &owner) : owner_(owner) {
    // The viewport and its rows take no keyboard focus, so the box, which handles the selection
    // keys, can hold it.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    // The viewport owns the rows component (second argument). While this constructor runs, the
    // owner's viewport_ is still null, which is one reason the rows component tests that pointer
    // before using it.
    setViewedComponent(new RowsComponent(owner), true);
}

// The model's row components go first, while the holder they sit in still exists; then the rows
// component goes, while owner_ and the other members are still usable. Callbacks that run after
// this find no viewed component and return.
IrregularListBox::ListViewport::~ListViewport() {
    custom_.clear();
    setViewedComponent(nullptr, true);
}

// The cast relies on the constructor's having installed a RowsComponent as the viewed component;
// after the destructor has removed it, this gives null.
IrregularListBox::RowsComponent *IrregularListBox::ListViewport::rows() const {
    return static_cast<RowsComponent *>(getViewedComponent());
}

// Height in pixels: a multiple of 3 with a base of 22 gives 66, and a negative multiple counts as
// 0. Without a model a row takes one base row. The row is passed on unchecked, so the model can be
// asked about a row past its end.
int IrregularListBox::ListViewport::rowHeight(int row) const {
    IrregularListBoxModel *m = owner_.model_;
    const int factor = m ? m->getRowHeightMultiple(row) : 1;
    return std::max(0, factor) * owner_.rowHeight_;
}

// The rows' tops, measured again after the content or the row height changed,
// from the first row that changed: every question below is then a look-up or
// a binary search, so a list of many rows costs no walk over them for each
// layout, scroll or paint, and rows appended to a long list measure only
// themselves.
const std::vector<int> &IrregularListBox::ListViewport::rowTops() const {
    // One entry more than there are rows, so that the last holds the total: multiples 1, 2, 0 with
    // a base of 22 give 0, 22, 66, 66. The size is compared too, so a changed row count is noticed
    // even if nothing was forgotten.
    const size_t count = size_t(std::max(0, owner_.totalItems_));
    if (validTops_ < count + 1 || tops_.size() != count + 1) {
        // Tops up to and including the first changed row's stay.
        const size_t keep = std::max<size_t>(1, std::min({validTops_, tops_.size(), count + 1}));
        // With 100 rows measured and 10 appended from row 100, keep is 100 and the loop starts at
        // row 99, so 11 rows are measured and not 110. When the list only shrank, the loop has
        // nothing to do.
        tops_.resize(count + 1);
        tops_[0] = 0;
        for (size_t r = keep - 1; r < count; r++) tops_[r + 1] = tops_[r] + rowHeight(int(r));
        validTops_ = count + 1;
    }
    return tops_;
}

int IrregularListBox::ListViewport::totalHeight() const { return heightOfRows(owner_.totalItems_); }

// The height of the first n rows, which is also the top of row n; callers use it both ways. Zero
// or a negative n gives 0.
int IrregularListBox::ListViewport::heightOfRows(int n) const {
    if (n <= 0) return 0;
    const std::vector<int> &tops = rowTops();
    const int count = int(tops.size()) - 1;
    if (n <= count) return tops[size_t(n)];
    int sum = tops[size_t(count)];  // rows past the end, as the model answers for them
    for (int r = count; r < n; r++) sum += rowHeight(r);
    return sum;
}

// Searches the bottoms, tops_[1] onwards, for the first that is not less than y. With tops 0, 22,
// 66, 88, y = 22 gives row 0, y = 23 gives row 1, and y = 500 the last row, 2. Scrolling and
// painting use this clamped answer; hit tests use rowAtY.
int IrregularListBox::ListViewport::rowIndexForY(int y) const {
    const std::vector<int> &tops = rowTops();
    const int count = int(tops.size()) - 1;
    if (count <= 0) return count - 1;
    // The first row whose bottom reaches y (row 0 for any y at or above its bottom).
    auto it = std::lower_bound(tops.begin() + 1, tops.end(), y);
    if (it == tops.end()) return count - 1;
    return int(it - tops.begin()) - 1;
}

// Searches for the first top greater than y and steps back one. With tops 0, 22, 22, 44, y = 22
// finds entry 3 and gives row 2, passing over row 1, which has no height. Unlike rowIndexForY, a y
// outside the rows gives -1, not the nearest row.
int IrregularListBox::ListViewport::rowAtY(int y) const {
    if (y < 0) return -1;
    const std::vector<int> &tops = rowTops();
    // The row with top <= y < bottom: a row of no height is never found.
    auto it = std::upper_bound(tops.begin(), tops.end(), y);
    if (it == tops.end()) return -1;
    return int(it - tops.begin()) - 1;
}

// Adds whole row heights from the row at the view's top until they fill the view, then counts one
// more. Rows of 22 in a view of 100 reach 110 after five, so the result is 6. The box's page up
// and page down keys move by this number.
int IrregularListBox::ListViewport::countRowsOnScreen() const {
    const int count = owner_.totalItems_;
    const int a = rowIndexForY(getViewPositionY());
    int i = a, sum = 0;
    const int visible = getViewHeight();
    while (i < count && sum < visible) {
        sum += rowHeight(i);
        i++;
    }
    return i - a + 1;
}

void IrregularListBox::ListViewport::updateVisibleArea(bool makeSureItUpdatesContent) {
    // Setting the holder's bounds below can make the base viewport call visibleAreaChanged, which
    // comes back here and updates the contents. The flag records that, so the last line doesn't do
    // the same work twice.
    hasUpdated_ = false;
    juce::Component *holder = getViewedComponent();
    if (!holder) return;  // being destroyed
    // A minimum row width larger than the view makes the holder wider than the view, which is what
    // gives horizontal scrolling.
    const int width = std::max(owner_.minimumRowWidth_, getMaximumVisibleWidth());
    const int height = totalHeight();
    int x = holder->getX(), y = holder->getY();
    const int visH = getMaximumVisibleHeight();
    // When a scrolled list gets shorter, pulls its end back to the view's bottom: with y = -500, a
    // height of 600 and a view of 200, the rows would end at 100, so y becomes -400.
    if (y + height < visH && height > visH) y = visH - height;
    holder->setBounds(x, y, width, height);
    if (makeSureItUpdatesContent && !hasUpdated_) updateContents();
}

// Works out which rows are in view and matches the model's components to them. It must also run
// after a selection change without any scroll, since refreshComponentForRow is told whether its
// row is selected and the repaint at the end shows the new state.
void IrregularListBox::ListViewport::updateContents() {
    hasUpdated_ = true;
    const int h = owner_.rowHeight_;
    juce::Component *holder = getViewedComponent();
    if (!holder) return;
    IrregularListBoxModel *m = owner_.model_;
    if (h > 0 && owner_.totalItems_ > 0) {
        const int viewY = getViewPositionY();
        const int visH = getMaximumVisibleHeight();
        // With rows of 22, a view of 100 and viewY = 30, these are rows 1, 2 and 5. The last is
        // the row at the view's bottom pixel: here row 5 spans 110 to 132 while the view ends at
        // 130, so it can be partly cut off.
        firstIndex_ = rowIndexForY(viewY);
        firstWholeIndex_ = rowIndexForY(viewY + h - 1);
        lastWholeIndex_ = rowIndexForY(viewY + visH - 1);
        // The model's own components for the rows shown: each kept with its
        // row while the row stays on screen, the others offered back to the
        // model for the rows that came into view.
        std::vector<Custom> previous;
        // custom_ is rebuilt from empty. Components still in previous at the end of this block,
        // which no row took over, are deleted with it.
        previous.swap(custom_);
        // Prefers the component that already served this row, then one whose old row has left the
        // screen. One whose row is still shown is not given to another row, since its own turn may
        // be yet to come.
        auto take = [&](int row) -> std::unique_ptr<juce::Component> {
            for (Custom &c : previous)
                if (c.component && c.row == row) return std::move(c.component);
            for (Custom &c : previous)
                if (c.component && (c.row < firstIndex_ || c.row > lastWholeIndex_)) return std::move(c.component);
            return nullptr;
        };
        int y = heightOfRows(firstIndex_);
        for (int row = firstIndex_; row <= lastWholeIndex_ && m; row++) {
            const int rh = rowHeight(row);
            std::unique_ptr<juce::Component> existing = take(row);
            // The model may return the component it was handed, a new one or null. It must not
            // delete the one it was handed: if it returns something else, the reset below deletes
            // it.
            juce::Component *given = m->refreshComponentForRow(row, owner_.isRowSelected(row), existing.get());
            // The same pointer came back, so ownership is let go here and taken up again by
            // custom_ below; without the release the next line would delete a component still in
            // use.
            if (given == existing.get()) existing.release();
            existing.reset();  // a component the model replaced
            if (given) {
                if (given->getParentComponent() != holder) holder->addAndMakeVisible(given);
                given->setBounds(0, y, holder->getWidth(), rh);
                custom_.push_back({row, std::unique_ptr<juce::Component>(given)});
            }
            y += rh;
        }
    } else {
        // With no rows, the last index lies below the first, so loops from first to last do
        // nothing.
        custom_.clear();
        firstIndex_ = firstWholeIndex_ = 0;
        lastWholeIndex_ = -1;
    }
    if (juce::Component *header = owner_.header_.get()) {
        const int outline = owner_.outlineThickness_;
        // The header follows the rows sideways: scrolled by 40, the holder's x is -40 and the
        // header moves left by as much. It spans at least the box's inner width and keeps its own
        // height.
        header->setBounds(outline + holder->getX(), outline,
                          std::max(owner_.getWidth() - 2 * outline, holder->getWidth()), header->getHeight());
    }
    repaint();
}

// Scrolls as little as the case allows, then makes sure the contents were updated once. It
// compares against the indices left by the last updateContents, and lastSelectedRow must be the
// selection from before this change.
void IrregularListBox::ListViewport::selectRow(int row, int, bool dontScroll, int lastSelectedRow, int totalRows,
                                               bool isMouseClick) {
    hasUpdated_ = false;
    const int x = getViewPositionX();
    if (row <= firstWholeIndex_ && !dontScroll) {
        // A row at or above the first whole one goes to the top of the view. A mouse click on the
        // first whole row itself doesn't scroll, so the row stays under the mouse.
        if (!(isMouseClick && row == firstWholeIndex_ && rowHeight(row) > 1)) setViewPosition(x, heightOfRows(row));
    } else if (row >= lastWholeIndex_ && !dontScroll) {
        const int onScreen = lastWholeIndex_ - firstWholeIndex_;
        // A jump down of a page or more, not by mouse, puts the row at the top of the view. With
        // 100 rows, whole rows 0 to 9 in view and row 0 selected last, onScreen is 9: row 50 goes
        // to the top, while row 99 is limited to 91.
        if (row >= lastSelectedRow + onScreen && onScreen < totalRows - 1 && !isMouseClick) {
            setViewPosition(x, heightOfRows(juce::jlimit(0, std::max(0, totalRows - onScreen), row)));
        } else if (!(isMouseClick && row == lastWholeIndex_ && rowHeight(row) > 1)) {
            // Otherwise the row's bottom meets the view's bottom: row 9 of rows 22 high ends at
            // 220, so a view of 210 scrolls to 10.
            setViewPosition(x, std::max(0, heightOfRows(row + 1) - getMaximumVisibleHeight()));
        }
    }
    // A scroll that moved the view has already updated the contents through visibleAreaChanged;
    // without one, the new selection still has to reach the model's components.
    if (!hasUpdated_) updateContents();
}

// Rows strictly between the first and last whole ones leave the view as it is. The last one is
// scrolled for as well, because it may be cut off at the bottom.
void IrregularListBox::ListViewport::scrollToShowRow(int row) {
    const int x = getViewPositionX();
    if (row < firstWholeIndex_) setViewPosition(x, heightOfRows(row));
    else if (row >= lastWholeIndex_) setViewPosition(x, std::max(0, heightOfRows(row + 1) - getMaximumVisibleHeight()));
}

// Null also for a row that is on screen but that the model only paints.
juce::Component *IrregularListBox::ListViewport::getComponentForRow(int row) const {
    for (const Custom &c : custom_)
        if (c.row == row) return c.component.get();
    return nullptr;
}

int IrregularListBox::ListViewport::getRowNumberOfComponent(juce::Component *c) const {
    for (const Custom &k : custom_)
        if (k.component.get() == c) return k.row;
    return -1;
}

// Called by juce::Viewport when the visible area moves or changes size, so listWasScrolled reaches
// the model after layout changes too, not just after scrolling. The guard covers the time when the
// rows component is being removed.
void IrregularListBox::ListViewport::visibleAreaChanged(const juce::Rectangle<int> &) {
    if (!getViewedComponent()) return;
    updateVisibleArea(true);
    if (IrregularListBoxModel *m = owner_.model_) m->listWasScrolled();
}

void IrregularListBox::ListViewport::paint(juce::Graphics &g) {
    // An opaque component must paint every pixel of itself; applyColours makes the viewport opaque
    // only when the background colour is.
    if (isOpaque()) g.fillAll(owner_.findColour(juce::ListBox::backgroundColourId));
    if (IrregularListBoxModel *m = owner_.model_) m->paintListBackground(g, 0, 0, owner_.getWidth(), owner_.getHeight());
}

bool IrregularListBox::ListViewport::keyPressed(const juce::KeyPress &key) {
    if (respondsToKey(key)) {
        // Shift is let through just for multiple selection, where it extends the range. With other
        // modifiers held, the key goes on to the base class and may scroll.
        const int allowed = owner_.multipleSelection_ ? juce::ModifierKeys::shiftModifier : 0;
        // Leaves the keys it would scroll with to the box, which moves the selection.
        if ((key.getModifiers().getRawFlags() & ~allowed) == 0) return false;
    }
    return juce::Viewport::keyPressed(key);
}

// ---- the rows ------------------------------------------------------------------------------------

IrregularListBox::RowsComponent::RowsComponent(IrregularListBox &owner) : owner_(owner) {
    // A click on a row gives the focus to the box (the first ancestor that
    // wants it).
    setWantsKeyboardFocus(false);
}

IrregularListBox::RowsComponent::~RowsComponent() = default;

// The point is in this component's coordinates, which are also the coordinates of the row tops, so
// scrolling needs no correction. The mouse position of (-1, -1) set on exit gives -1 here, as does
// a viewport still being built or torn down.
int IrregularListBox::RowsComponent::rowAt(juce::Point<int> p) const {
    ListViewport *vp = owner_.viewport_.get();
    if (!vp || p.x < 0 || p.x >= getWidth()) return -1;
    const int row = vp->rowAtY(p.y);
    return row >= 0 && row < owner_.totalItems_ ? row : -1;
}

void IrregularListBox::RowsComponent::paint(juce::Graphics &g) {
    IrregularListBoxModel *m = owner_.model_;
    ListViewport *vp = owner_.viewport_.get();
    if (!m || !vp || owner_.totalItems_ <= 0) return;
    const juce::Rectangle<int> clip = g.getClipBounds();
    const int width = getWidth();
    // For a clip starting exactly on a boundary this gives the row above: with rows of 22 and a
    // clip from 44, row 1. The test in the loop skips that row, since its bottom, 44, is not below
    // the clip's top, and skips rows of no height.
    int row = std::max(0, vp->rowIndexForY(clip.getY()));
    int top = vp->heightOfRows(row);
    for (; row < owner_.totalItems_ && top < clip.getBottom(); row++) {
        const int height = vp->rowHeight(row);
        if (height > 0 && top + height > clip.getY()) {
            // Undoes the shift and the clip after each row. The model paints with (0, 0) as the
            // row's top left corner and cannot draw over the neighbouring rows.
            juce::Graphics::ScopedSaveState save(g);
            g.setOrigin(0, top);
            if (g.reduceClipRegion(0, 0, width, height))
                m->paintListBoxItem(row, g, width, height, owner_.isRowSelected(row));
        }
        top += height;
    }
}

// Acts on the row that was pressed, not the one under the event, and keeps it in a local because
// the selection callback runs the model's code. The selection changes first, so listBoxItemClicked
// already sees the new one.
void IrregularListBox::RowsComponent::performSelection(const juce::MouseEvent &e, bool isMouseUp) {
    const int row = pressedRow_;
    owner_.selectRowsBasedOnModifierKeys(row, e.mods, isMouseUp);
    if (IrregularListBoxModel *m = owner_.model_) m->listBoxItemClicked(row, e);
}

void IrregularListBox::RowsComponent::mouseDown(const juce::MouseEvent &e) {
    isDragging_ = false;
    isDraggingToScroll_ = false;
    selectRowOnMouseUp_ = false;
    mouse_ = e.getPosition();
    pressedRow_ = rowAt(mouse_);
    if (!isEnabled() || pressedRow_ < 0) return;
    ListViewport *vp = owner_.viewport_.get();
    using Mode = juce::Viewport::ScrollOnDragMode;
    // A press may turn into a drag that scrolls the view, if the viewport has that mode on for
    // this kind of pointer and there is somewhere to scroll. Selecting must then wait for the
    // release.
    const bool scrollsOnDrag =
        vp && (vp->getScrollOnDragMode() == Mode::all ||
               (vp->getScrollOnDragMode() == Mode::nonHover && !e.source.canHover())) &&
        (vp->canScrollVertically() || vp->canScrollHorizontally());
    // A press on a selected row waits as well, so that several selected rows can be dragged
    // together; selecting at once could reduce them to one.
    if (owner_.selectOnMouseDown_ && !(owner_.isRowSelected(pressedRow_) || scrollsOnDrag)) performSelection(e, false);
    else selectRowOnMouseUp_ = true;
}

// Finishes a selection that mouseDown put off, unless the press became a drag of rows or a scroll.
// The model's clicked callback is put off and dropped along with it.
void IrregularListBox::RowsComponent::mouseUp(const juce::MouseEvent &e) {
    if (isEnabled() && pressedRow_ >= 0 && selectRowOnMouseUp_ && !(isDragging_ || isDraggingToScroll_))
        performSelection(e, true);
}

void IrregularListBox::RowsComponent::mouseDrag(const juce::MouseEvent &e) {
    mouse_ = e.getPosition();
    IrregularListBoxModel *m = owner_.model_;
    if (m && pressedRow_ >= 0 && isEnabled() && e.mouseWasDraggedSinceMouseDown() && !isDragging_) {
        juce::SparseSet<int> rows;
        // Takes the current selection along. If rows are selected on release and the pressed one
        // isn't selected yet, that row is dragged alone.
        if (owner_.selectOnMouseDown_ || owner_.isRowSelected(pressedRow_)) rows = owner_.getSelectedRows();
        else rows.addRange(juce::Range<int>::withStartAndLength(pressedRow_, 1));
        if (rows.size() > 0) {
            juce::var description = m->getDragSourceDescription(rows);
            // A void or empty description means the model offers nothing to drag. isDragging_ then
            // stays false, so the model is asked again at the next drag event and the release can
            // still select.
            if (!(description.isVoid() || (description.isString() && description.toString().isEmpty()))) {
                isDragging_ = true;
                owner_.startDragAndDrop(e, rows, description, true);
            }
        }
    }
    // Once set, this holds until the next press, so the release still counts as the end of a
    // scroll even if scrolling has stopped by then.
    if (!isDraggingToScroll_)
        if (ListViewport *vp = owner_.viewport_.get()) isDraggingToScroll_ = vp->isCurrentlyScrollingOnDrag();
}

void IrregularListBox::RowsComponent::mouseDoubleClick(const juce::MouseEvent &e) {
    if (IrregularListBoxModel *m = owner_.model_; m && isEnabled() && pressedRow_ >= 0)
        m->listBoxItemDoubleClicked(pressedRow_, e);
}

// The move that follows an entry reports the row.
void IrregularListBox::RowsComponent::mouseEnter(const juce::MouseEvent &e) { mouse_ = e.getPosition(); }

// As with a component per row: leaving a row reports -1, then the row entered
// reports itself with each move over it.
void IrregularListBox::RowsComponent::mouseMove(const juce::MouseEvent &e) {
    mouse_ = e.getPosition();
    IrregularListBoxModel *m = owner_.model_;
    if (!m || !isEnabled()) return;
    const int row = rowAt(mouse_);
    // Hover events reach the model in the box's coordinates, whereas clicks and double clicks keep
    // those of the rows component.
    const juce::MouseEvent relative = e.getEventRelativeTo(&owner_);
    if (row != hoverRow_ && hoverRow_ >= 0) m->listBoxItemMouseMoved(-1, relative);
    hoverRow_ = row;
    if (row >= 0) m->listBoxItemMouseMoved(row, relative);
}

void IrregularListBox::RowsComponent::mouseExit(const juce::MouseEvent &e) {
    // A point outside the rows, so a later question for the cursor or tooltip finds no row.
    mouse_ = {-1, -1};
    const int previous = hoverRow_;
    hoverRow_ = -1;
    if (IrregularListBoxModel *m = owner_.model_; m && isEnabled() && previous >= 0)
        m->listBoxItemMouseMoved(-1, e.getEventRelativeTo(&owner_));
}

// Answers for the last recorded mouse position, since the call carries none; hence each mouse
// handler that moves the pointer stores it first.
juce::MouseCursor IrregularListBox::RowsComponent::getMouseCursor() {
    const int row = rowAt(mouse_);
    if (IrregularListBoxModel *m = owner_.model_; m && row >= 0) return m->getMouseCursorForRow(row);
    return juce::Component::getMouseCursor();
}

juce::String IrregularListBox::RowsComponent::getTooltip() {
    const int row = rowAt(mouse_);
    if (IrregularListBoxModel *m = owner_.model_; m && row >= 0) return m->getTooltipForRow(row);
    return {};
}

// ---- the box ---------------------------------------------------------------------------------------

IrregularListBox::IrregularListBox(const juce::String &name, IrregularListBoxModel *model)
    : juce::Component(name), model_(model) {
    // The rest of the constructor, applyColours included, uses viewport_, so it is created first.
    // The model's rows are not counted here but at the first updateContent.
    viewport_ = std::make_unique<ListViewport>(*this);
    addAndMakeVisible(viewport_.get());
    viewport_->setSingleStepSizes(20, rowHeight_);
    setWantsKeyboardFocus(true);
    applyColours();
}

// The header and viewport go while the other members are still alive, because the viewport and
// rows component refer back to this box. Left to member order, selected_ would be destroyed before
// them.
IrregularListBox::~IrregularListBox() {
    header_.reset();
    viewport_.reset();
    selected_.clear();
}

void IrregularListBox::setModel(IrregularListBoxModel *model) {
    // Setting the same model again does nothing; a model whose rows changed needs updateContent.
    // After a real change, selected rows stay selected as long as the new model has that many
    // rows.
    if (model_ == model) return;
    model_ = model;
    repaint();
    updateContent();
}

void IrregularListBox::updateContent(int firstChangedRow) {
    hasDoneInitialUpdate_ = true;
    // The order matters: the count and the forgotten tops come first, since trimming and layout
    // rely on them, and the model hears of a changed selection last, when the box is consistent
    // again.
    totalItems_ = model_ ? std::max(0, model_->getNumRows()) : 0;
    viewport_->forgetRowTops(firstChangedRow);
    bool selectionChanged = false;
    // The set is in ascending order, so its last entry is the highest row. If 10 rows become 4
    // with 2 and 7 selected, 7 is dropped and 2 becomes the last selected row; with none left it
    // becomes -1.
    if (selected_.size() > 0 && selected_[selected_.size() - 1] >= totalItems_) {
        selected_.removeRange({totalItems_, std::numeric_limits<int>::max()});
        lastRowSelected_ = getSelectedRow(0);
        selectionChanged = true;
    }
    // While hidden, only the holder's bounds are sure to be set; visibilityChanged brings the
    // contents up to date later. The resized call has the base viewport work out its scroll bars
    // again.
    viewport_->updateVisibleArea(isVisible());
    viewport_->resized();
    if (selectionChanged && model_) model_->selectedRowsChanged(lastRowSelected_);
}

void IrregularListBox::setRowHeight(int height) {
    // At least 1, since updateContents places no rows for a base height of 0. A new base moves
    // every top, so all rows are measured again.
    rowHeight_ = std::max(1, height);
    viewport_->setSingleStepSizes(20, rowHeight_);
    updateContent();
}

void IrregularListBox::setMinimumContentWidth(int width) {
    minimumRowWidth_ = width;
    updateContent();
}

void IrregularListBox::setOutlineThickness(int thickness) {
    outlineThickness_ = thickness;
    resized();
    repaint();
}

void IrregularListBox::setHeaderComponent(std::unique_ptr<juce::Component> header) {
    // Deletes the header that was there before. The new one should already have its height, which
    // resized reads to place the viewport below it.
    header_ = std::move(header);
    if (header_) addAndMakeVisible(header_.get());
    resized();
}

void IrregularListBox::selectRow(int row, bool dontScroll, bool deselectOthersFirst) {
    selectRowInternal(row, dontScroll, deselectOthersFirst, false);
}

void IrregularListBox::selectRowInternal(int row, bool dontScroll, bool deselectOthersFirst, bool isMouseClick) {
    if (!multipleSelection_) deselectOthersFirst = true;
    // A row that is already selected causes no scroll and no callback, unless other rows have to
    // be deselected.
    if (isRowSelected(row) && !(deselectOthersFirst && getNumSelectedRows() > 1)) return;
    if (juce::isPositiveAndBelow(row, totalItems_)) {
        if (deselectOthersFirst) selected_.clear();
        selected_.addRange({row, row + 1});
        if (getHeight() == 0 || getWidth() == 0) dontScroll = true;
        // The new row is already in selected_, so the model's components are refreshed with the
        // right state, while lastRowSelected_ is still the old one, which the viewport needs to
        // recognise a jump of a page.
        viewport_->selectRow(row, rowHeight_, dontScroll, lastRowSelected_, totalItems_, isMouseClick);
        lastRowSelected_ = row;
        if (model_) model_->selectedRowsChanged(row);
    } else if (deselectOthersFirst) {
        // A row out of range, such as -1, clears the selection when the others are to be
        // deselected and otherwise changes nothing.
        deselectAllRows();
    }
}

void IrregularListBox::selectRangeOfRows(int firstRow, int lastRow, bool dontScrollToShowThisRange) {
    if (multipleSelection_ && firstRow != lastRow) {
        const int last = std::max(0, totalItems_ - 1);
        // The limits let callers pass rows past either end, as the shift keys and select-all do.
        firstRow = juce::jlimit(0, last, firstRow);
        lastRow = juce::jlimit(0, last, lastRow);
        selected_.addRange({std::min(firstRow, lastRow), std::max(firstRow, lastRow) + 1});
        // The last row is taken out so that selectRowInternal, which returns early for a selected
        // row, adds it back, scrolls to it and notifies the model. From 2 to 5 this selects 2 to 4
        // and then 5, which becomes the last selected row. Rows selected outside the range stay
        // selected.
        selected_.removeRange({lastRow, lastRow + 1});
    }
    selectRowInternal(lastRow, dontScrollToShowThisRange, false, true);
}

void IrregularListBox::deselectRow(int row) {
    if (!selected_.contains(row)) return;
    selected_.removeRange({row, row + 1});
    // If the last selected row goes, the lowest one still selected takes its place, or -1 if there
    // is none.
    if (row == lastRowSelected_) lastRowSelected_ = getSelectedRow(0);
    viewport_->updateContents();
    if (model_) model_->selectedRowsChanged(lastRowSelected_);
}

void IrregularListBox::deselectAllRows() {
    // Clearing an empty selection doesn't notify the model.
    if (selected_.isEmpty()) return;
    selected_.clear();
    lastRowSelected_ = -1;
    viewport_->updateContents();
    if (model_) model_->selectedRowsChanged(lastRowSelected_);
}

void IrregularListBox::flipRowSelection(int row) {
    if (isRowSelected(row)) deselectRow(row);
    else selectRowInternal(row, false, false, true);
}

void IrregularListBox::setSelectedRows(const juce::SparseSet<int> &rows) {
    selected_ = rows;
    // Drops rows past the end. Unlike the other selection methods, this one notifies the model
    // even if nothing changed, and it doesn't scroll.
    selected_.removeRange({totalItems_, std::numeric_limits<int>::max()});
    if (!isRowSelected(lastRowSelected_)) lastRowSelected_ = getSelectedRow(0);
    viewport_->updateContents();
    if (model_) model_->selectedRowsChanged(lastRowSelected_);
}

// The index counts through the selected rows in ascending order: with rows 2 and 7 selected, index
// 1 gives 7. Outside the selection it gives -1.
int IrregularListBox::getSelectedRow(int index) const {
    return juce::isPositiveAndBelow(index, selected_.size()) ? selected_[index] : -1;
}

void IrregularListBox::selectRowsBasedOnModifierKeys(int row, juce::ModifierKeys mods, bool isMouseUpEvent) {
    if (multipleSelection_ && (mods.isCommandDown() || alwaysFlipSelection_)) {
        flipRowSelection(row);
    } else if (multipleSelection_ && mods.isShiftDown() && lastRowSelected_ >= 0) {
        // Extends from the row selected last, which moves with each step, so the next shift click
        // starts from the row clicked here.
        selectRangeOfRows(lastRowSelected_, row);
    } else if (!mods.isPopupMenu() || !isRowSelected(row)) {
        // A popup click on a selected row doesn't get here, so a menu can act on the whole
        // selection. With rows 2 to 5 selected, a press on 3 keeps them all, and a release on 3
        // leaves just row 3.
        selectRowInternal(row, false, !(multipleSelection_ && !isMouseUpEvent && isRowSelected(row)), true);
    }
}

int IrregularListBox::getNumRowsOnScreen() const { return viewport_->countRowsOnScreen(); }

juce::Rectangle<int> IrregularListBox::getRowPosition(int row, bool relativeToComponentTopLeft) const {
    const int top = viewport_->heightOfRows(row);
    const int width = viewport_->getViewedComponent()->getWidth();
    const int height = viewport_->rowHeight(row);
    // From content to box coordinates: a row top of 220, scrolled by 200 in a viewport at y = 24,
    // lies at 44.
    if (relativeToComponentTopLeft)
        return {viewport_->getX(), viewport_->getY() + top - viewport_->getViewPositionY(), width, height};
    return {0, top, width, height};
}

int IrregularListBox::getRowContainingPosition(int x, int y) const {
    if (!juce::isPositiveAndBelow(x, getWidth())) return -1;
    const int row = viewport_->rowAtY(viewport_->getViewPositionY() + y - viewport_->getY());
    return row >= 0 && row < totalItems_ ? row : -1;
}

int IrregularListBox::getInsertionIndexForPosition(int x, int y) const {
    if (!juce::isPositiveAndBelow(x, getWidth())) return -1;
    const int contentY = viewport_->getViewPositionY() + y - viewport_->getY();
    const int row = viewport_->rowAtY(contentY);
    // A position that hits no row gives the end of the list. Otherwise the row's upper half
    // inserts before it and its lower half after: for row 3 from 66 to 88, 76 gives 3 and 77 gives
    // 4.
    if (row < 0) return totalItems_;
    const int top = viewport_->heightOfRows(row);
    return contentY - top >= viewport_->rowHeight(row) / 2 ? row + 1 : row;
}

void IrregularListBox::repaintRow(int row) { repaint(getRowPosition(row, true)); }

void IrregularListBox::scrollToEnsureRowIsOnscreen(int row) { viewport_->scrollToShowRow(row); }

// The scrolled share of the part that doesn't fit: a content of 1000 in a viewport of 200,
// scrolled to 400, gives 0.5. It is 0 when everything fits. setVerticalPosition turns the share
// back into pixels.
double IrregularListBox::getVerticalPosition() const {
    const int offscreen = viewport_->getViewedComponent()->getHeight() - viewport_->getHeight();
    return offscreen > 0 ? viewport_->getViewPositionY() / double(offscreen) : 0;
}

void IrregularListBox::setVerticalPosition(double proportion) {
    const int offscreen = viewport_->getViewedComponent()->getHeight() - viewport_->getHeight();
    viewport_->setViewPosition(viewport_->getViewPositionX(),
                               std::max(0, juce::roundToInt(proportion * offscreen)));
}

int IrregularListBox::getVisibleRowWidth() const { return viewport_->getViewWidth(); }

juce::ScrollBar &IrregularListBox::getVerticalScrollBar() const { return viewport_->getVerticalScrollBar(); }
juce::ScrollBar &IrregularListBox::getHorizontalScrollBar() const { return viewport_->getHorizontalScrollBar(); }

juce::Component *IrregularListBox::getComponentForRowNumber(int row) const {
    return viewport_->getComponentForRow(row);
}

int IrregularListBox::getRowNumberOfComponent(juce::Component *c) const {
    return viewport_->getRowNumberOfComponent(c);
}

juce::ScaledImage IrregularListBox::createSnapshotOfRows(const juce::SparseSet<int> &rows, int &imageX,
                                                         int &imageY) {
    // The chosen rows that are on screen, as they are drawn there.
    const juce::Rectangle<int> shown = viewport_->getBounds();
    std::vector<std::pair<int, juce::Rectangle<int>>> drawn;
    juce::Rectangle<int> area;
    // One row past the last index is tried as well; a row that turns out to lie outside the
    // viewport is skipped by the intersection below.
    const int last = std::min(totalItems_ - 1, viewport_->getLastWholeIndex() + 1);
    for (int i = std::max(0, viewport_->getFirstIndex()); i <= last; i++) {
        if (!rows.contains(i)) continue;
        const auto r = getRowPosition(i, true).getIntersection(shown);
        if (r.isEmpty()) continue;
        // Keeps the row's full rectangle, so it is painted at its real size, while the image area
        // grows only by the visible part. The area also spans unchosen rows in between, which stay
        // transparent.
        drawn.emplace_back(i, getRowPosition(i, true));
        area = area.isEmpty() ? r : area.getUnion(r);
    }
    area = area.getIntersection(getLocalBounds());
    imageX = area.getX();
    imageY = area.getY();
    const float scale = juce::Component::getApproximateScaleFactorForComponent(this);
    // An empty area still gives an image of one pixel by one. The image is in physical pixels, so
    // it stays sharp on a scaled display.
    juce::Image snapshot(juce::Image::ARGB, std::max(1, juce::roundToInt(area.getWidth() * scale)),
                         std::max(1, juce::roundToInt(area.getHeight() * scale)), true);
    for (const auto &[row, r] : drawn) {
        juce::Graphics g(snapshot);
        // Each row gets a fresh Graphics, so shifts and scales don't add up. The origin is set
        // before the scale and is therefore given in image pixels.
        g.setOrigin((r.getPosition() - area.getPosition()) * scale);
        g.addTransform(juce::AffineTransform::scale(scale));
        if (g.reduceClipRegion(r.withZeroOrigin())) {
            g.beginTransparencyLayer(0.6f);
            if (model_) model_->paintListBoxItem(row, g, r.getWidth(), r.getHeight(), isRowSelected(row));
            if (juce::Component *c = getComponentForRowNumber(row)) c->paintEntireComponent(g, false);
            g.endTransparencyLayer();
        }
    }
    return {snapshot, scale};
}

void IrregularListBox::startDragAndDrop(const juce::MouseEvent &e, const juce::SparseSet<int> &rows,
                                        const juce::var &description, bool allowDraggingToOtherWindows) {
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    if (!container) return;
    int x = 0, y = 0;
    juce::ScaledImage image = createSnapshotOfRows(rows, x, y);
    // The offset from the mouse to the image's corner: an image at (0, 44) with the mouse at (30,
    // 50) gives (-30, -6), so the rows appear to be picked up where they lie.
    auto p = juce::Point<int>(x, y) - e.getEventRelativeTo(this).getPosition();
    container->startDragging(description, this, image, allowDraggingToOtherWindows, &p, &e.source);
}

bool IrregularListBox::keyPressed(const juce::KeyPress &key) {
    const int onScreen = getNumRowsOnScreen();
    // Shift extends the selection only if there is a row to extend from; without one the key
    // selects a single row.
    const bool multiple = multipleSelection_ && lastRowSelected_ >= 0 && key.getModifiers().isShiftDown();
    const int last = lastRowSelected_;
    if (key.isKeyCode(juce::KeyPress::upKey)) {
        if (multiple) selectRangeOfRows(last, last - 1);
        else selectRow(std::max(0, last - 1));
    } else if (key.isKeyCode(juce::KeyPress::downKey)) {
        if (multiple) selectRangeOfRows(last, last + 1);
        else selectRow(std::min(totalItems_ - 1, std::max(0, last) + 1));
    } else if (key.isKeyCode(juce::KeyPress::pageUpKey)) {
        if (multiple) selectRangeOfRows(last, last - onScreen);
        else selectRow(std::max(0, std::max(0, last) - onScreen));
    } else if (key.isKeyCode(juce::KeyPress::pageDownKey)) {
        if (multiple) selectRangeOfRows(last, last + onScreen);
        else selectRow(std::min(totalItems_ - 1, std::max(0, last) + onScreen));
    } else if (key.isKeyCode(juce::KeyPress::homeKey)) {
        if (multiple) selectRangeOfRows(last, 0);
        else selectRow(0);
    } else if (key.isKeyCode(juce::KeyPress::endKey)) {
        if (multiple) selectRangeOfRows(last, totalItems_ - 1);
        else selectRow(totalItems_ - 1);
    } else if (key.isKeyCode(juce::KeyPress::returnKey)) {
        // The key counts as handled even when no row is selected and the model isn't called.
        if (isRowSelected(last) && model_) model_->returnKeyPressed(last);
    } else if (key.isKeyCode(juce::KeyPress::deleteKey) || key.isKeyCode(juce::KeyPress::backspaceKey)) {
        if (isRowSelected(last) && model_) model_->deleteKeyPressed(last);
    } else if (multipleSelection_ && key == juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0)) {
        // The upper end is limited to the last row by selectRangeOfRows, and that row becomes the
        // last selected one.
        selectRangeOfRows(0, std::numeric_limits<int>::max());
    } else {
        return false;
    }
    return true;
}

bool IrregularListBox::keyStateChanged(bool isKeyDown) {
    using K = juce::KeyPress;
    // Claims the state change while one of these keys is held, so that it isn't passed on to the
    // parent components.
    return isKeyDown && (K::isKeyCurrentlyDown(K::upKey) || K::isKeyCurrentlyDown(K::pageUpKey) ||
                         K::isKeyCurrentlyDown(K::downKey) || K::isKeyCurrentlyDown(K::pageDownKey) ||
                         K::isKeyCurrentlyDown(K::homeKey) || K::isKeyCurrentlyDown(K::endKey) ||
                         K::isKeyCurrentlyDown(K::returnKey));
}

void IrregularListBox::paint(juce::Graphics &) {
    // Loads the rows at the first paint if no one has called updateContent before.
    if (!hasDoneInitialUpdate_) updateContent();
}

void IrregularListBox::paintOverChildren(juce::Graphics &g) {
    // Drawn after the children, so neither the header nor the rows can cover the outline.
    if (outlineThickness_ > 0) {
        g.setColour(findColour(juce::ListBox::outlineColourId));
        g.drawRect(getLocalBounds(), outlineThickness_);
    }
}

void IrregularListBox::resized() {
    const int headerHeight = header_ ? header_->getHeight() : 0;
    // With an outline of 1 and a header of 24, the viewport starts 25 below the box's top and 1
    // inside its other edges.
    viewport_->setBoundsInset(juce::BorderSize<int>(outlineThickness_ + headerHeight, outlineThickness_,
                                                    outlineThickness_, outlineThickness_));
    viewport_->setSingleStepSizes(20, rowHeight_);
    viewport_->updateVisibleArea(false);
}

// Makes up for the update that updateContent leaves out while the box is hidden.
void IrregularListBox::visibilityChanged() { viewport_->updateVisibleArea(true); }

void IrregularListBox::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) {
    bool used = false;
    if (wheel.deltaX != 0.0f && getHorizontalScrollBar().isVisible()) {
        used = true;
        getHorizontalScrollBar().mouseWheelMove(e, wheel);
    }
    if (wheel.deltaY != 0.0f && getVerticalScrollBar().isVisible()) {
        used = true;
        getVerticalScrollBar().mouseWheelMove(e, wheel);
    }
    // A wheel move that no visible scroll bar could use goes to the base class, which passes it on
    // to the parent, so a surrounding view can scroll.
    if (!used) juce::Component::mouseWheelMove(e, wheel);
}

void IrregularListBox::mouseUp(const juce::MouseEvent &e) {
    if (e.mouseWasClicked() && model_) model_->backgroundClicked(e);
}

void IrregularListBox::mouseMove(const juce::MouseEvent &e) {
    if (model_) model_->listBoxItemMouseMoved(-1, e);
}

void IrregularListBox::mouseExit(const juce::MouseEvent &e) { mouseMove(e); }

// Both components must agree: with a translucent background neither may claim to be opaque, or
// what lies behind them would not be painted.
void IrregularListBox::applyColours() {
    const bool opaque = findColour(juce::ListBox::backgroundColourId).isOpaque();
    setOpaque(opaque);
    viewport_->setOpaque(opaque);
    repaint();
}

void IrregularListBox::colourChanged() { applyColours(); }

// Colours can come from a look and feel inherited from a parent, so a new parent may change the
// background and with it the opacity.
void IrregularListBox::parentHierarchyChanged() { applyColours(); }

}  // namespace kiv
