// The console's event list component: a variable-height list box whose rows
// draw a post's badge, age, name and wrapped text, striped empty rows below
// the last post, hover tracking, and a timer that advances shown ages.
#include "shell/consolelist.h"

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {

// Puts an EventViewerModel on screen through an IrregularListBox that calls back here for row
// counts, heights and painting. New posts travel from postsAdded() through an async update to
// flushPending(), which runs refresh() and then any scroll asked for. Calls that read or change
// the selection flush first, so they work on the model's current rows. Mouse moves store a hover
// row and position that painting reads back. lineHeight_ is the unit of vertical layout and is
// kept at 1 or more.
int line_height_of(const juce::Font &font) { return std::max(1, int(1.5f * font.getHeight())); }

}  // namespace

EventViewerComponent::EventViewerComponent(EventViewerModel &model) : model_(model) {
    // A provisional width, so that rebuild() can count lines before resized() supplies the real
    // one.
    model_.setWrapWidth(500);
    list_ = std::make_unique<IrregularListBox>("eventviewer", this);
    lineHeight_ = line_height_of(model_.getFont());
    list_->setRowHeight(lineHeight_);
    list_->setMultipleSelectionEnabled(true);
    juce::Colour background;
    model_.getBackgroundColour(background);
    list_->setColour(juce::ListBox::backgroundColourId, background);
    addAndMakeVisible(list_.get());
    model_.rebuild();
    refresh();
    ageTimer_.set_callback([this] { ageTick(); });
    ageTimer_.start(ageRefreshMs);
}

EventViewerComponent::~EventViewerComponent() {
    // The async update would run refresh() on list_ and the timer callback holds this, so both
    // stop before the list goes.
    cancelPendingUpdate();
    ageTimer_.stop();
    list_.reset();
}

void EventViewerComponent::ageTick() {
    // A repaint is enough: the age texts are computed while painting, and the column has one width
    // for all rows, so no row changes height.
    if (model_.getShowAge()) repaint();
}

void EventViewerComponent::refresh() {
    // Row numbers may stand for other posts after a change, so the hover is forgotten until the
    // next mouse move.
    hoverRow_ = -1;
    // Must come before takeFirstChangedRow(): it may report the last row as changed, and taking
    // the value starts the count anew.
    model_.refreshLastRow();
    list_->updateContent(model_.takeFirstChangedRow());
    int n = 0;
    model_.getNumRows(n);
    // The last row's text may have grown without needing another line, which updateContent() is
    // not told about.
    if (n > 0) list_->repaintRow(n - 1);
}

void EventViewerComponent::postsAdded(bool scrollToTheEnd) {
    // Noted before the early return, so that one request in a burst is kept: postsAdded(true)
    // followed by postsAdded(false) still scrolls.
    pendingScroll_ = pendingScroll_ || scrollToTheEnd;
    if (pending_) return;
    pending_ = true;
    triggerAsyncUpdate();
}

void EventViewerComponent::flushPending() {
    if (!pending_) return;
    const bool scroll = pendingScroll_;
    // Cleared before the work starts, because scrollToEnd() calls flushPending() again; the nested
    // call then returns at its first test.
    pending_ = pendingScroll_ = false;
    cancelPendingUpdate();
    refresh();
    if (scroll) scrollToEnd();
}

void EventViewerComponent::scrollToEnd() {
    flushPending();
    const int n = model_.getLastRowCount();
    // The row past the last takes no height, so showing it shows the very end.
    if (n > 0) list_->scrollToShowRow(n);
}

juce::SparseSet<int> EventViewerComponent::getSelectedRows() {
    flushPending();
    return list_->getSelectedRows();
}

void EventViewerComponent::updateRowHeight() {
    lineHeight_ = line_height_of(model_.getFont());
    list_->setRowHeight(lineHeight_);
}

void EventViewerComponent::selectAll() {
    flushPending();
    int n = 0;
    model_.getNumRows(n);
    if (n <= 0) return;
    juce::SparseSet<int> all;
    all.addRange({0, n});
    list_->setSelectedRows(all);
}

int EventViewerComponent::getNumRows() {
    int n = 0;
    return model_.getNumRows(n);
}

int EventViewerComponent::getRowHeightMultiple(int row) { return model_.getRowLineCount(row); }

// Draws from left to right with x as the running edge: badge, age box and name each push it on,
// and the text wraps in what remains. countLines() and measure() in the console's model assume the
// same margins, so change them together.
void EventViewerComponent::paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) {
    const juce::Font font = model_.getFont();
    const juce::Font bold = font.boldened();
    const float f = float(lineHeight_);
    // The baseline that centres the font in the first line: with a line of 18, a font height of 12
    // and an ascent of 9 it is 9 - 6 + 9 = 12.
    const float u = std::round(f / 2 - font.getHeight() / 2 + font.getAscent());

    juce::Colour background;
    if (selected) model_.getSelectionColour(row, background);
    else model_.getRowBackgroundColour(row, background);
    g.setColour(background);
    g.fillRect(0, 0, width, height);

    juce::String name, text;
    int nameWidth = 0, value = 0;
    model_.getRowTexts(row, name, nameWidth, text);
    model_.getRowValue(row, value);
    float x = 10;

    if (value != 0) {
        const juce::String s(value);
        const float tw = font.getStringWidthFloat(s);
        // At least as wide as it is high, so a short number gets a circle: with f = 18, a text of
        // 7 gives 12.6 and one of 20 gives 24.
        const float bw = std::max(tw + 4, 0.7f * f);
        g.setColour(juce::Colour(badgeColour));
        g.fillEllipse(8, 0.15f * f, bw, 0.7f * f);
        g.setColour(juce::Colours::white);
        g.setFont(bold);
        g.drawSingleLineText(s, juce::roundToInt(8 + bw / 2 - tw / 2), int(u));
        x = bw + 15;
    }

    if (model_.getShowAge()) {
        const juce::String age = model_.getAgeText(row);
        const float w = model_.getAgeColumnWidth() + 12;
        g.setColour(background.withMultipliedBrightness(0.9f));
        g.fillRoundedRectangle(x - 4, 0.05f * f, w - 2, 0.9f * f, 9);
        juce::Colour ageColour;
        model_.getNameColour(row, row == hoverRow_, ageColour);
        g.setColour(ageColour);
        g.setFont(font);
        g.drawSingleLineText(age, juce::roundToInt((w - 2) / 2 + (x - 4) - font.getStringWidthFloat(age) / 2),
                             int(u));
        x += w;
    }

    lastNameX_ = x;
    if (name.isNotEmpty()) {
        const juce::String s = name + juce::String(juce::CharPointer_UTF8(" \xe2\x80\xa2 "));
        const float sw = bold.getStringWidthFloat(s);
        // The vertical position is not tested and the badge and age box count too: anywhere left
        // of the name's end lights it up.
        const bool hovered = row == hoverRow_ && hoverPosition_.x >= 0 && float(hoverPosition_.x) < x + sw;
        juce::Colour nameColour;
        model_.getNameColour(row, hovered, nameColour);
        g.setColour(nameColour);
        g.setFont(bold);
        g.drawSingleLineText(s, juce::roundToInt(x), int(u));
        x += sw;
    }

    juce::Colour textColour;
    model_.getTextColour(row, textColour);
    g.setColour(textColour);
    // Lines sit slightly closer than lineHeight_: with f = 18 and a height of 54 the pitch is 18 *
    // 50.4 / 54 = 16.8. The test avoids dividing by a zero height.
    const float pitch = height > 0 ? f * (float(height) - 0.2f * f) / float(height) : f;
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText(font, text, x, u, float(width) - (x + 5), juce::Justification::left,
                            pitch - font.getHeight());
    glyphs.draw(g);
}

void EventViewerComponent::listBoxItemClicked(int row, const juce::MouseEvent &e) { model_.rowClicked(row, e); }

void EventViewerComponent::listBoxItemDoubleClicked(int row, const juce::MouseEvent &) {
    model_.rowDoubleClicked(row);
}

void EventViewerComponent::listBoxItemMouseMoved(int row, const juce::MouseEvent &e) {
    const juce::Point<int> position = e.getPosition();
    if (row == hoverRow_ && position == hoverPosition_) return;
    const int previous = hoverRow_;
    hoverRow_ = row;
    hoverPosition_ = position;
    // Repainted even when the row stays the same, since the name's highlight depends on the
    // pointer's x.
    if (previous >= 0) list_->repaintRow(previous);
    if (row != previous && row >= 0) list_->repaintRow(row);
    model_.rowHovered(row);
}

void EventViewerComponent::selectedRowsChanged(int) { model_.selectionChanged(); }

void EventViewerComponent::paintListBackground(juce::Graphics &g, int, int, int width, int height) {
    int n = 0;
    model_.getNumRows(n);
    // Only rows that end above the bottom leave stripes to draw: the count
    // stops once the rows fill the height.
    long lines = 0;
    for (int r = 0; r < n && lines * lineHeight_ <= height; r++) lines += model_.getRowLineCount(r);
    // The stripe loop below ends because lineHeight_ is at least 1.
    long total = lines * lineHeight_;
    // Empty stripes continue the rows' alternation down to the bottom.
    for (int i = n; total <= height; i++, total += lineHeight_) {
        juce::Colour c;
        // Asks for rows past the last post: with 3 posts i starts at 3, so the model must answer
        // for such rows too.
        model_.getRowBackgroundColour(i, c);
        g.setColour(c);
        g.fillRect(0, int(total), width, lineHeight_);
    }
}

void EventViewerComponent::resized() {
    // The bounds come first, as the visible row width that the model wraps to follows from them.
    list_->setBounds(getLocalBounds());
    model_.setWrapWidth(list_->getVisibleRowWidth());
    list_->updateContent();  // line counts may have changed with the width
}

bool EventViewerComponent::isInterestedInFileDrag(const juce::StringArray &) { return true; }

void EventViewerComponent::filesDropped(const juce::StringArray &files, int, int) { model_.filesDropped(files); }

}  // namespace kiv
