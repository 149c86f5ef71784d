// The three small companions of a data view component: the caption tracker
// of the column header, the info button of a cell with its clue bubble, and
// the click screen laid over the view while a cell's popup is open. Captions,
// the button and the bubble are desktop windows of their own, so they may
// extend past the view.

#include <cmath>

#include "dataview/client.h"
#include "dataview/viewcomponent.h"
#include "graphics/graphics.h"
#include "kernel/kernel.h"
#include "kiv/object.h"
#include "graphics/themes.h"
#include "shell/bubbles.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

// A theme colour; transparent black when the theme has no such name.
juce::Colour theme(const char *name) { return juce::Colour(themes::argb(name)); }

// Captions and clue bubbles let clicks and key presses through, so a bubble that overlaps its info
// button does not take input away from the view beneath it.
constexpr int kCaptionFlags = juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks |
                              juce::ComponentPeer::windowIgnoresKeyPresses;  // 0x406
// Unlike a caption, the button must receive the mouse, because its bubble opens in mouseEnter and
// closes in mouseExit.
constexpr int kButtonFlags = juce::ComponentPeer::windowIsTemporary |
                             juce::ComponentPeer::windowIgnoresKeyPresses;  // 0x402

}  // namespace

// ---- captions ----

juce::Font TableHeaderCaptionTracker::captionFont() {
    // showCaption measures the text with this font and the caption's paint draws with it. Both
    // must use the same one, or the text would not fit the width computed for it.
    return dataview_font(nullptr, 12.0f, true);
}

TableHeaderCaptionTracker::~TableHeaderCaptionTracker() { removeCaption(); }

// Adds up the widths of the visible columns until the sum passes x, skipping hidden ones. With
// visible widths 50 and 40, x = 49 gives the first column, x = 50 the second, and x = 90 gives 0.
// JUCE does not allow 0 as a column id, so it stands for "no column" here and in the column field.
int TableHeaderCaptionTracker::columnAt(int x) const {
    if (x < 0 || !owner.table) return 0;
    auto &header = owner.table->getHeader();
    int right = 0;
    for (int i = 0; i < header.getNumColumns(false); ++i) {
        const int id = header.getColumnIdOfIndex(i, false);
        if (!header.isColumnVisible(id)) continue;
        right += header.getColumnWidth(id);
        if (right > x) return id;
    }
    return 0;
}

// Centres the caption over the column and sets it directly above the header, in screen coordinates
// because the caption is a desktop window. A column at screen x 100, 80 wide, with text 40 wide
// gives x = 100 + 40 - 20 - 7 = 113 and width 54, so both have their centre at 140. The 14 extra
// pixels are a margin of 7 on each side. The owner's table must exist.
juce::Rectangle<int> TableHeaderCaptionTracker::captionBounds(int columnId, int textWidth) const {
    auto &header = owner.table->getHeader();
    const juce::Rectangle<int> cell = header.getColumnPosition(header.getIndexOfColumnId(columnId, true)) +
                                      header.getScreenPosition();
    return {cell.getX() + cell.getWidth() / 2 - textWidth / 2 - 7, cell.getY() - 26, textWidth + 14, 26};
}

void TableHeaderCaptionTracker::mouseEnter(const juce::MouseEvent &e) {
    if (!owner.table) return;
    column = columnAt(e.getEventRelativeTo(&owner.table->getHeader()).x);
    showCaption();
}

void TableHeaderCaptionTracker::mouseMove(const juce::MouseEvent &e) {
    if (!owner.table) return;
    // The event may come from a child of the header, so its position is converted to header
    // coordinates before the column is looked up.
    const int now = columnAt(e.getEventRelativeTo(&owner.table->getHeader()).x);
    // Moves within one column end here, so the client is not asked for the clue again on each
    // mouse event.
    if (now == column) return;
    // The old caption goes before the new column is tried, since showCaption can return early and
    // would otherwise leave the previous column's text on screen.
    if (column != 0) removeCaption();
    column = now;
    showCaption();
}

void TableHeaderCaptionTracker::mouseExit(const juce::MouseEvent &e) {
    // Moving onto a child of the header is no exit.
    if (owner.table && owner.table->getHeader().isMouseOver(true) &&
        owner.table->getHeader().getLocalBounds().contains(e.getEventRelativeTo(&owner.table->getHeader()).getPosition()))
        return;
    if (column == 0) return;
    // With column back at 0, the next move over the same column counts as a change and shows the
    // caption again.
    column = 0;
    removeCaption();
}

void TableHeaderCaptionTracker::removeCaption() {
    if (caption) caption->removeFromDesktop();
    caption.reset();
}

void TableHeaderCaptionTracker::showCaption() {
    if (owner.detached) return;
    jdataview *dv = owner.dataView;
    // Column 0 means the mouse is past the last column or outside the header. The client is asked
    // only when the view has header clues on and a message to ask with.
    if (column == 0 || !dv->headerclues || !dv->client || !dv->columnheadercluemsg) return;
    jcolumn *c = jdataview_getcolumnbyid(dv, column);
    symbol *text = nullptr, *second = nullptr;
    char lookup = 0;
    dataview_client_columnclue(dv, c, &text, &second, &lookup);
    if (!text) return;
    // (Looking the pair up in the clue table belongs to the clue window; the
    // texts are shown as the client gave them.)
    const juce::String shown = kiv::utf8_string(text->name);
    // A caption that would just repeat the header's own text is not shown.
    if (shown == owner.table->getHeader().getColumnName(column)) return;
    removeCaption();
    caption = std::make_unique<TableHeaderCaptionComponent>(shown);
    // Rounded up so that the window is not a fraction too narrow: 41.2 becomes 42.
    const int tw = int(std::ceil(captionFont().getStringWidthFloat(shown)));
    caption->setBounds(captionBounds(column, tw));
    caption->setVisible(true);
    caption->addToDesktop(kCaptionFlags);
}

void TableHeaderCaptionComponent::paint(juce::Graphics &g) {
    g.fillAll(theme("toolbar_background_active"));
    g.setColour(theme("toolbar_enabled_off"));
    g.setFont(TableHeaderCaptionTracker::captionFont());
    // Starts at the left margin of 7 that captionBounds added to the width.
    g.drawText(text, 7, 0, getWidth() - 7, getHeight(), juce::Justification::centredLeft, false);
}

// ---- the info button ----

InfoButtonComponent::InfoButtonComponent(DataViewComponent &owner, jdataview_section *s, int row, int columnId)
    : section(s), row(row), columnId(columnId), owner(owner) {
    // Stopping the timer first makes this a single shot. Until it fires the button is on no
    // desktop and cannot be seen, so a button dropped during the delay does not flash up.
    timer.set_callback([this] {
        timer.stop();
        addToDesktop(kButtonFlags);
        setVisible(true);
    });
}

// The timer's callback holds a plain pointer to this button, so the timer is stopped before the
// members go.
InfoButtonComponent::~InfoButtonComponent() {
    bubble.reset();
    timer.stop();
}

void InfoButtonComponent::start() { timer.start(200); }

void InfoButtonComponent::paint(juce::Graphics &g) {
    juce::Colour badge = badgeColour;
    if (hovered) {
        // Darkens each colour channel under the mouse and leaves alpha alone: 130 becomes 100, and
        // 255 becomes 196 because the fraction is cut off.
        auto down = [](juce::uint8 v) { return juce::uint8(v / 1.3); };
        badge = juce::Colour(down(badge.getRed()), down(badge.getGreen()), down(badge.getBlue()), badge.getAlpha());
    }
    g.setColour(badge);
    g.fillRect(0, 0, getWidth(), getHeight());
    g.setColour(letterColour);
    g.setFont(dataview_font("Lato Heavy Italic", 11.5f));
    g.drawText("i", 0, 1, getWidth(), getHeight() - 1, juce::Justification::centred, false);
}

void InfoButtonComponent::mouseEnter(const juce::MouseEvent &) {
    // Kept as a flag: the bubble may cover part of the button.
    hovered = true;
    symbol *clue = nullptr;
    owner.getCellClue(section, row, columnId, &clue);
    // A cell without a clue, or with an empty one, gets no bubble, though the button still
    // darkens.
    if (clue && clue->name[0]) {
        auto b = std::make_unique<shell::MyBubbleMessageComponent>();
        b->addToDesktop(kCaptionFlags);
        b->setAlwaysOnTop(true);
        const juce::Colour fill = theme("assistance_background");
        // The outline is the fill about 13 percent darker, and opaque whatever the fill's alpha.
        const juce::Colour outline = juce::Colour::fromFloatRGBA(fill.getFloatRed() * 0.86956525f,
                                                                 fill.getFloatGreen() * 0.86956525f,
                                                                 fill.getFloatBlue() * 0.86956525f, 1.0f);
        b->setFadeTimes(0, 0);
        b->setArrow(true);
        b->setColours(fill.getARGB(), fill.getARGB(), outline.getARGB());
        b->setTextColour(theme("assistance_text").getARGB());
        b->setCornerSize(4);
        // The bubble points at the middle of the button's lower edge, in screen coordinates, as
        // both are desktop windows.
        const juce::Rectangle<int> r = getScreenBounds();
        b->showAt(kiv::utf8_string(clue->name), r.getCentreX(), r.getBottom(), r);
        bubble = std::move(b);
    }
    repaint();
}

void InfoButtonComponent::mouseExit(const juce::MouseEvent &) {
    hovered = false;
    bubble.reset();
    repaint();
}

// ---- the click screen ----

void DataViewComponent::showClickScreen(void *target) {
    // Opening a second screen replaces the first, whose destructor takes it out of the view.
    clickScreen = std::make_unique<DataViewClickScreenComponent>(*this, target);
    clickScreen->setBounds(getLocalBounds());
    addAndMakeVisible(clickScreen.get());
    clickScreen->toFront(false);
    setAlwaysOnTop(true);
}

// Call after a change of the view's size while a popup is open, so the screen keeps covering the
// whole view. Without a screen it does nothing.
void DataViewComponent::fitClickScreen() {
    if (clickScreen) clickScreen->setBounds(getLocalBounds());
}

void DataViewComponent::hideClickScreen() {
    // Moved to a local first, so clickScreen is already null while the component is being
    // destroyed and code running then does not find a half-destroyed screen.
    std::unique_ptr<DataViewClickScreenComponent> screen = std::move(clickScreen);
    screen.reset();
}

DataViewClickScreenComponent::~DataViewClickScreenComponent() {
    if (juce::Component *p = getParentComponent()) p->removeChildComponent(this);
}

void DataViewClickScreenComponent::mouseDown(const juce::MouseEvent &) {
    // The target is held as a plain pointer and may have been freed while the screen was up, so it
    // is checked before the message goes out.
    if (target && object_is_valid(target)) object_method(target, gensym("clickinscreen"));
}

}  // namespace kiv
