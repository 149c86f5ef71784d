// Cell kind 2: a text or a number shown in a label and changed in place.
// Double-click types a new text; a press on a number label drags the number
// up and down; unit and value cells pop up a menu; an optional side button
// chooses a file or a folder, clears the value, edits a long text in a window
// or starts a scan. Every change reaches the client bracketed by begin and
// end of a change.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/filedialogs.h"
#include "app/preferences.h"
#include "dataview/cells.h"
#include "dataview/client.h"
#include "files/search_internal.h"
#include "graphics/graphics.h"
#include "kiv/filetypes.h"
#include "kiv/jpopupmenu.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "shell/texteditor.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

// The atom room offered to getCellValue: count goes in as this limit and comes back as the number
// of atoms read. In a unit cell the last of those atoms is the unit and the ones before it are the
// number.
constexpr long kAtomRoom = 64;
// Serves three uses: the fallback size when the client gives no usable text length, the cap on
// atoms_text (2047 characters) and the size of the description buffer in buttonClicked.
constexpr long kTextBufferSize = 2048;
// A client's answered text length beyond this is not trusted: the default buffer is used.
constexpr int32_t kMaxTextLength = 1 << 20;

// Translates a fixed interface word before it becomes a JUCE string.
juce::String tr(const char *text) { return kiv::utf8_string(str_tr(text)); }

// An atom list as display text: floats with six decimals, trailing zeros
// removed and the point kept.
juce::String atoms_text(long count, const atom *atoms) {
    // A count of zero or less gives an empty string, so callers may pass what remains after taking
    // the unit off. Size 0 and a null pointer make atom_gettext allocate the text, which is freed
    // here once copied.
    if (count <= 0) return {};
    char *text = nullptr;
    long size = 0;
    atom_gettext(count, atoms, &size, &text, 0);
    juce::String out = text ? kiv::utf8_string(text) : juce::String();
    if (text) sysmem_freeptr(text);
    return out.substring(0, int(kTextBufferSize - 1));
}

// On false, out keeps its old value, so the caller can skip the setting and leave the default
// colour in place.
bool has_theme_colour(const char *name, juce::Colour &out) {
    uint32_t argb = 0;
    if (!jcolor_getargb(gensym(name), &argb)) return false;
    out = juce::Colour(argb);
    return true;
}

// One disabled component on the way up to the top is enough, so disabling a container also stops
// editing and popups in the cells inside it.
bool disabled_here(const juce::Component &c) {
    for (const juce::Component *p = &c; p; p = p->getParentComponent())
        if (!p->isEnabled()) return true;
    return false;
}

}  // namespace

// Two triangles sized by the cell's height h, about its middle m: the upper
// one pointing up, the lower one down, each 0.26 h wide and 0.2 h tall.
void dataview_drawstepperarrows(juce::Graphics &g, juce::Colour colour, int x, int height) {
    // For h = 20 the middle is 10: the upper triangle has its base at y = 8 and its tip at 4, the
    // lower one its base at 12 and its tip at 16, and both are 5.2 wide. Label cells place x by
    // unitOffset or at a fixed 6.
    const float h = float(height), m = 0.5f * h, left = float(x);
    juce::Path up, down;
    up.addTriangle(left, m - 0.1f * h, left + 0.26f * h, m - 0.1f * h, left + 0.13f * h, m - 0.3f * h);
    down.addTriangle(left, m + 0.1f * h, left + 0.26f * h, m + 0.1f * h, left + 0.13f * h, m + 0.3f * h);
    g.setColour(colour);
    g.fillPath(up);
    g.fillPath(down);
}

// ---- look-and-feels ----

void BoxyLabelLookAndFeel::drawLabel(juce::Graphics &g, juce::Label &label) {
    g.fillAll(label.findColour(juce::Label::backgroundColourId));
    // The frame stays transparent in one case, a disabled label that is being edited. The text is
    // left out during editing because the editor covers it.
    juce::Colour frame = juce::Colours::transparentBlack;
    if (!label.isBeingEdited()) {
        const juce::Font font = getLabelFont(label);
        // Alpha is forced to 1, so a translucent text colour set on the label is still drawn
        // opaque here.
        g.setColour(label.findColour(juce::Label::textColourId).withAlpha(1.0f));
        g.setFont(font);
        const auto area = label.getBorderSize().subtractedFrom(label.getLocalBounds());
        // The line count is the number of whole font heights that fit: an area 30 high with a font
        // 14 high gives 2 lines, and an area lower than the font still gets 1.
        g.drawFittedText(label.getText(), area, label.getJustificationType(),
                         std::max(1, int(float(area.getHeight()) / font.getHeight())),
                         label.getMinimumHorizontalScale());
        frame = label.findColour(juce::Label::outlineColourId);
    } else if (label.isEnabled()) {
        frame = label.findColour(juce::Label::outlineColourId);
    }
    g.setColour(frame);
    g.drawRect(label.getLocalBounds());
}

// The font is 0.6 of the button height, capped at 15: a height of 20 gives 12, and 30 would give
// 18 but gets 15. The lower bound keeps the size above zero for a button with no height yet.
juce::Font BoxyTextButton::BoxyTextButtonLookAndFeel::getTextButtonFont(juce::TextButton &, int buttonHeight) {
    const float h = std::clamp(std::min(0.6f * float(buttonHeight), 15.0f), 0.1f, 10000.0f);
    return shell::interface_font(shell::interface_family().toRawUTF8(), "Bold", h);  // the interface font, bold
}

BoxyTextButton::BoxyTextButton(const juce::String &name) : juce::TextButton(name) {
    setLookAndFeel(&lookAndFeel.get());
}

// JUCE wants a look-and-feel detached before it is destroyed, and the shared one goes with its
// last user, so it is cleared before the members are released.
BoxyTextButton::~BoxyTextButton() { setLookAndFeel(nullptr); }

// Runs on typed and pasted text alike before it enters the editor, and drops each listed character
// wherever it occurs. An empty list lets the text through unchanged.
juce::String BoxyLabel::DisallowedCharactersInputFilter::filterNewText(juce::TextEditor &, const juce::String &in) {
    return chars.isEmpty() ? in : in.removeCharacters(chars);
}

// ---- the label ----

BoxyLabel::BoxyLabel(const juce::String &name, const juce::String &text, LabelCustomComponent *cell,
                     juce::Label::Listener *listener)
    : juce::Label(name, text), cell(cell), labelListener(listener) {
    setLookAndFeel(&lookAndFeel.get());
    // The callback holds a bare this, which is why the destructor stops the timer before anything
    // else.
    timer.set_callback([this] { held(); });
}

BoxyLabel::~BoxyLabel() {
    timer.stop();
    cell->owner.clearEditingCell();
    // An open editor is closed keeping its text, which commits it.
    hideEditor(false);
    setLookAndFeel(nullptr);
}

// The common way into editing for a double click, activate, startEditing and the menu's "Other..."
// entry. It refuses quietly when the label is disabled or the client does not allow editing, so
// callers need not test first.
void BoxyLabel::openEditor() {
    if (disabled_here(*this) || !cell->owner.isCellEditable(cell->section, cell->row, cell->columnId)) return;
    showEditor();
}

// The view is told which cell is being edited while the editor is open; editorAboutToBeHidden
// takes that back.
void BoxyLabel::editorShown(juce::TextEditor *) { cell->owner.setEditingCell(cell->section, cell->row, cell->columnId); }

void BoxyLabel::editorAboutToBeHidden(juce::TextEditor *) { cell->owner.clearEditingCell(); }

void BoxyLabel::mouseDoubleClick(const juce::MouseEvent &e) {
    if (isEditableOnDoubleClick() && !e.mods.isPopupMenu()) openEditor();
}

void BoxyLabel::mouseDown(const juce::MouseEvent &e) {
    // cellClicked and cellContextClicked run code outside the label that may delete it, so the
    // pointer is tested again after each before a member is touched.
    juce::Component::SafePointer<juce::Component> self(this);
    cell->cellClicked();
    if (!self) return;
    if (!disabled_here(*this) && cell->owner.isCellEditable(cell->section, cell->row, cell->columnId)) {
        if (draggable) beginDrag(e);
        if (e.mods.isPopupMenu()) cell->cellContextClicked();
        if (!self) return;
    }
    // Starts the wait that tells a held press from a click. mouseUp does not stop the timer, it
    // just sets released, and held() then finds the press over and does nothing.
    timer.start(200);
    released = false;
}

void BoxyLabel::mouseDrag(const juce::MouseEvent &e) {
    if (dragging) continueDrag(e);
}

void BoxyLabel::mouseUp(const juce::MouseEvent &) {
    if (dragging) endDrag();
    released = true;
}

void BoxyLabel::held() {
    // The timer would repeat, so it is stopped on its first call: one press gives at most one
    // cellHeld. An open editor also suppresses it.
    timer.stop();
    if (!getCurrentTextEditor() && !released) cell->cellHeld();
}

void BoxyLabel::paint(juce::Graphics &g) {
    // The cell behind the label has already painted through the client's own message, so drawing
    // the label's text would cover that picture.
    if (cell->hasCustomPaint()) return;
    lookAndFeel->drawLabel(g, *this);
}

void BoxyLabel::inputAttemptWhenModal() {
    // A click outside the open editor arrives here and closes it, which can commit the text and
    // remove the label. If the label survives, the click guard is restarted so that
    // LabelCustomComponent::mouseDown does not also open a popup for the same click.
    juce::Component::SafePointer<juce::Component> self(this);
    juce::Label::inputAttemptWhenModal();
    if (self) cell->restartClickGuard();
}

juce::TextEditor *BoxyLabel::createEditorComponent() {
    // The label takes ownership of the returned editor and deletes it when editing ends.
    auto *ed = new juce::TextEditor(getName());
    ed->applyFontToAllText(getLookAndFeel().getLabelFont(*this));
    ed->setColour(juce::TextEditor::backgroundColourId,
                  cell->owner.getRowColour(cell->section, cell->row + 1, false));
    juce::Colour c;
    if (has_theme_colour("toolbar_searchbar_text", c)) {
        ed->setColour(juce::TextEditor::textColourId, c);
        ed->setColour(juce::TextEditor::highlightedTextColourId, c);
        ed->setColour(juce::CaretComponent::caretColourId, c);
    }
    if (has_theme_colour("toolbar_searchbar_hilite", c)) ed->setColour(juce::TextEditor::highlightColourId, c);
    // Zero alpha hides the editor's own outline; drawLabel draws the frame instead.
    if (has_theme_colour("inspector_background", c))
        ed->setColour(juce::TextEditor::outlineColourId, c.withAlpha(uint8_t(0)));
    if (cell->options & 0x2000) {
        const juce::String chars = cell->owner.getCellFilterValue(cell->section, cell->row, cell->columnId);
        // Passing true hands the filter to the editor, which deletes it. With no characters to
        // refuse, no filter is installed.
        if (chars.isNotEmpty()) ed->setInputFilter(new DisallowedCharactersInputFilter(chars), true);
    }
    return ed;
}

// Goes straight to the one listener given to the constructor. The cell is not registered with
// addListener, so a change reaches labelTextChanged once.
void BoxyLabel::textWasEdited() {
    if (labelListener) labelListener->labelTextChanged(this);
}

void BoxyLabel::setTextAndCommit(const juce::String &text) {
    // Setting the text without notification and then calling textWasEdited sends the commit even
    // when the new text equals the old one.
    setText(text, juce::dontSendNotification);
    textWasEdited();
}

// Walks the characters from the left until one spans x. In "12.50" a press on 1 or 2 gives 1.0, on
// the point 0.1, on the first decimal 1/10 = 0.1 and on the second 1/20 = 0.05. Text without a
// point, or a press right of the last character, gives 0.01.
double BoxyLabel::stepForPosition(int x) const {
    const juce::String text = getText();
    const int point = text.lastIndexOfChar('.');
    if (point < 0) return 0.01;
    const auto border = getBorderSize();
    const int x0 = border.getLeft() + border.getRight();
    if (x < x0) return 1.0;
    const juce::Font font = getLookAndFeel().getLabelFont(const_cast<BoxyLabel &>(*this));
    int left = x0;
    for (int j = 0; j < text.length(); ++j) {
        const int w = font.getStringWidth(juce::String::charToString(text[j]));
        if (x < left + w) {
            if (j < point) return 1.0;
            if (j == point) return 0.1;
            return 1.0 / (double(j - point) * 10.0);
        }
        left += w;
    }
    return 0.01;
}

void BoxyLabel::beginDrag(const juce::MouseEvent &e) {
    dragging = true;
    lastY = e.getScreenY();
    pressScreen = e.getScreenPosition();
    // Opens the change before the first value is sent; endDrag closes it, so a whole drag is a
    // single change to the client. A press without movement is bracketed too.
    cell->owner.beginCellChange(cell->section, cell->row, cell->columnId);
    if (floatDrag) {
        // The step is fixed at the press. The digits move under the pointer as the number changes,
        // and working it out again would change the speed in the middle of a drag.
        step = stepForPosition(e.x);
        floatValue = cell->owner.getCellDouble(cell->section, cell->row, cell->columnId);
    } else {
        integerValue = cell->owner.getCellLong(cell->section, cell->row, cell->columnId);
    }
    savedCursor = getMouseCursor();
    setMouseCursor(juce::MouseCursor::NoCursor);
}

void BoxyLabel::continueDrag(const juce::MouseEvent &e) {
    const juce::Point<int> at = e.getScreenPosition();
    // Screen y grows downwards, so moving up gives a positive difference. From 300 to 297 is 3
    // pixels, which adds 3 to an integer, or 0.3 to a float whose step is 0.1.
    const int d = lastY - at.y;
    lastY = at.y;
    DataViewComponent &view = cell->owner;
    if (floatDrag) {
        floatValue += d * step;
        view.setCellDouble(cell->section, cell->row, cell->columnId, floatValue);
        // The value is read back after setting, so if the client limits or rounds it, the next
        // movement starts from what was really stored and not from an overshoot.
        floatValue = view.getCellDouble(cell->section, cell->row, cell->columnId);
    } else {
        integerValue += d;
        view.setCellLong(cell->section, cell->row, cell->columnId, integerValue);
        integerValue = view.getCellLong(cell->section, cell->row, cell->columnId);
    }
    // Keep the pointer away from the display's edges so the drag can go on.
    const auto *display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(at);
    if (!display) return;
    const juce::Rectangle<int> user = display->userArea;
    const juce::Rectangle<int> inner(user.getX() + 10, user.getY() + 10, std::max(0, user.getWidth() - 20),
                                     std::max(0, user.getHeight() - 20));
    // On a 1920 by 1080 area at the origin the inner rectangle runs from 10 to 1910 and from 10 to
    // 1070. Beyond it the pointer jumps to (960, 540), and lastY takes the new height so that the
    // jump itself does not count as movement.
    if (!inner.contains(at)) {
        const juce::Point<int> centre(inner.getX() + inner.getWidth() / 2, inner.getY() + inner.getHeight() / 2);
        juce::Desktop::setMousePosition(centre);
        lastY = centre.y;
    }
}

void BoxyLabel::endDrag() {
    // Cleared before the pointer is moved back to where it was pressed, so that this move is not
    // taken as more dragging.
    dragging = false;
    juce::Desktop::setMousePosition(pressScreen);
    setMouseCursor(savedCursor);
    cell->owner.endCellChange(cell->section, cell->row, cell->columnId);
}

// ---- the cell ----

LabelCustomComponent::LabelCustomComponent(DataViewComponent &owner, uint32_t options, void *extra)
    : DataTableComponent(owner, options, extra),
      label(std::make_unique<BoxyLabel>(juce::String(), juce::String(), this, this)) {
    addAndMakeVisible(*label);
    // With 0x400 a double click does not open the editor and the label takes no keyboard focus.
    // Otherwise a double click edits, and losing the focus keeps the typed text.
    if (options & 0x400) {
        label->setEditable(false, false, false);
        label->setWantsKeyboardFocus(false);
    } else {
        label->setEditable(false, true, false);
        label->setWantsKeyboardFocus(true);
    }
    label->setFont(owner.getFont());
    if (options & 0x8) {
        // The first matching option picks the word. "edit" is what remains when none matches, and
        // buttonClicked acts on such a button when 0x40 is set as well.
        const char *text = "edit";
        if (options & 0x10000)
            text = "set";
        else if (options & 0x10)
            text = "choose";
        else if (options & 0x20)
            text = "view";
        else if (options & 0x20000)
            text = "scan";
        button = std::make_unique<BoxyTextButton>(tr(text));
        button->setButtonText(tr(text));
        button->setTooltip({});
        addAndMakeVisible(*button);
        button->addListener(this);
        buttonWidth = (options & (0x10 | 0x10000)) ? 60 : 40;
    }
    // An integer drag (0x200) wins over a float drag. Unit cells with 0x80 drag as floats, while
    // 0x8000 alone gives no drag.
    if (options & 0x200)
        label->setDraggable(true, false);
    else if (options & (0x100 | 0x80))
        label->setDraggable(true, true);
}

LabelCustomComponent::~LabelCustomComponent() {
    if (button) button->removeListener(this);
    // The label may commit an open editor: it still reaches this cell.
    label.reset();
}

void LabelCustomComponent::lookAndFeelChanged() { label->setFont(owner.getFont()); }

int LabelCustomComponent::unitOffset() const {
    // The arrows of a unit cell start 12 pixels right of its label: a width of 50 gives 30 + 12 =
    // 42, and from a width of 100 on the result stays at 72. It must follow the label width set in
    // resized().
    return std::min(72, int(std::lround(0.6 * getWidth())) + 12);
}

void LabelCustomComponent::resized() {
    const int w = getWidth(), h = getHeight();
    label->setBounds(0, 0, w, h);
    // One layout applies, tested in this order: room for an icon, a side button, then a popup
    // cell.
    if (options & 0x4) {
        label->setBounds(20, 0, w - 20, h);
    } else if ((options & 0x8) && button) {
        button->setBounds(0, 0, buttonWidth, h);
        label->setBounds(buttonWidth, 0, w - buttonWidth, h);
    } else if (options & (0x80 | 0x800 | 0x8000)) {
        // The label covers 0.6 of the width, at most 60 pixels. The part left free matters:
        // presses there reach the cell's own mouseDown, which opens the popup, while presses on
        // the label edit or drag.
        label->setBounds((options & 0x800) ? 10 : 0, 0, std::min(60, int(std::lround(0.6 * w))), h);
    }
}

void LabelCustomComponent::updateFromClient() {
    juce::String text;
    if (isUnitCell()) {
        atom value[kAtomRoom];
        long count = kAtomRoom;
        // The last atom is the unit and is drawn by paint(), so the label shows what comes before
        // it: the atoms 440 and Hz give "440". A value holding one atom leaves the label empty.
        if (owner.getCellValue(section, row, columnId, &count, value) == 0 && count > 1)
            text = atoms_text(count - 1, value);
    } else {
        int32_t length = 0;
        const bool answered = dataview_client_celltextlength(owner.getDataView(), owner.cellColumnName(columnId),
                                                             owner.cellRowRef(section, row), &length) == 0;
        // A length outside 0 .. 1 MiB is not believed: the default buffer is used.
        long size = kTextBufferSize;
        // One byte more than the length for the terminator: an answer of 5 gives a buffer of 6. An
        // answered length of 0 skips the read and leaves the text empty.
        if (answered && length >= 0 && length <= kMaxTextLength) size = long(length) + 1;
        if (!(answered && length == 0)) {
            std::vector<char> buf(size_t(size), 0);
            owner.getCellText(section, row, columnId, buf.data(), size);
            // Ends the string inside the buffer whatever the client wrote.
            buf[size_t(size) - 1] = 0;
            text = kiv::utf8_string(buf.data());
        }
    }
    // No notification, or refreshing from the client would be sent back to it as a change.
    label->setText(text, juce::dontSendNotification);
    // The button's word follows the text, and buttonClicked uses the same empty test to choose
    // between clearing and asking for a file.
    if ((options & 0x10000) && button) {
        const juce::String t = tr(text.isEmpty() ? "set" : "clear");
        button->setButtonText(t);
        button->setName(t);
    }
}

void LabelCustomComponent::labelTextChanged(juce::Label *) {
    // A view cut off from its model (its box is deleting it) tells the client nothing.
    if (owner.isDetached()) return;
    // Section, row and column are copied so that the begin and the end name the same cell even if
    // the members change in between. The end is sent only while the view still exists.
    juce::Component::SafePointer<DataViewComponent> view(&owner);
    jdataview_section *s = section;
    const int r = row, c = columnId;
    owner.beginCellChange(s, r, c);
    const juce::String text = label->getText();
    if (isUnitCell()) {
        atom value[kAtomRoom];
        long count = kAtomRoom;
        if (owner.getCellValue(s, r, c, &count, value) == 0 && count >= 1) {
            long n = 0;
            atom *parsed = nullptr;
            // The typed text replaces the number and the old unit is put back behind it: 440 Hz
            // with "220" typed becomes 220 Hz. Text that parses to no atoms sets nothing, though
            // the change is still opened and closed.
            atom_setparse(&n, &parsed, text.toRawUTF8());
            if (n >= 1 && parsed) {
                std::vector<atom> out(parsed, parsed + n);
                out.push_back(value[count - 1]);
                owner.setCellValue(s, r, c, long(out.size()), out.data());
            }
            if (parsed) sysmem_freeptr(parsed);
        }
    } else {
        owner.setCellValueFromText(s, r, c, text.toRawUTF8(), (options & 0x1) != 0, (options & 0x4000) != 0);
    }
    if (view) owner.endCellChange(s, r, c);
}

bool LabelCustomComponent::hasCustomPaint() const {
    jcolumn *col = jdataview_getcolumnbyid(owner.getDataView(), columnId);
    return col && jcolumn_getcustompaint(col);
}

void LabelCustomComponent::paint(juce::Graphics &g) {
    const int w = getWidth(), h = getHeight();
    jdataview *dv = owner.getDataView();
    jcolumn *col = jdataview_getcolumnbyid(dv, columnId);
    // A column with a custom paint message leaves the whole cell to the client; BoxyLabel::paint
    // tests the same condition and stays out of the way.
    if (symbol *msg = col ? jcolumn_getcustompaint(col) : nullptr) {
        owner.paintCustomCell(msg, g, section, row, columnId, w, h,
                              owner.getTable() && owner.getTable()->isSectionRowSelected(section, row));
        return;
    }
    const juce::Colour colour = owner.getCellTextColour(section, row, columnId);
    label->setColour(juce::Label::textColourId, colour);
    // The low three bits match JUCE's font flags: 1 bold, 2 italic, 4 underlined.
    const int style = owner.getCellTextStyle(section, row, columnId) & 7;
    juce::Font f = label->getFont();
    const juce::String styleName = f.getTypefaceStyle();
    // The present style is rebuilt from the typeface's style name, so "Bold Oblique" counts as 1 +
    // 2 = 3.
    const int have = (styleName.contains("Bold") ? 1 : 0) |
                     ((styleName.contains("Italic") || styleName.contains("Oblique")) ? 2 : 0) |
                     (f.isUnderlined() ? 4 : 0);
    if (have != style) {
        f.setStyleFlags(style);
        // Setting a font asks for another repaint, so it is done only when the font really
        // differs; otherwise painting would keep causing more painting.
        if (!(f == label->getFont())) {
            label->setFont(f);
            label->repaint();
        }
    }
    if (options & 0x4) {
        if (auto *surface = static_cast<jgraphics_surface *>(owner.getCellIcon(section, row, columnId)))
            g.drawImageAt(surface->image, 1, 1);
    }
    if (isUnitCell()) {
        const int d = unitOffset();
        atom value[kAtomRoom];
        long count = kAtomRoom;
        if (owner.getCellValue(section, row, columnId, &count, value) == 0 && count >= 1) {
            const juce::String unit = atoms_text(1, &value[count - 1]);
            if (unit.isNotEmpty()) {
                const juce::Colour c = disabled_here(*this) ? colour.withMultipliedAlpha(0.5f) : colour;
                // In a cell 100 wide the arrows stand at 72 and the unit's text gets the 18 pixels
                // from 82 on.
                owner.drawCellText(g, c, unit, d + 10, w - d - 10, h, 0, false);
            }
        }
        dataview_drawstepperarrows(g, colour, d, h);
    }
    if (options & 0x800) dataview_drawstepperarrows(g, colour, 6, h);
}

void LabelCustomComponent::mouseDown(const juce::MouseEvent &) {
    // The guard swallows the click that has just closed an editor, and the second test keeps
    // another menu from opening over one already shown.
    if (isWithinClickGuard() || owner.isMenuShowing()) return;
    showValuePopup();
}

void LabelCustomComponent::cellHeld() {
    // In value cells (0x800) the label covers most of what can be pressed, so holding it is a
    // second way to the popup beside the free strip.
    if (options & 0x800) showValuePopup();
}

bool LabelCustomComponent::activate() {
    // False means an editor is already open. True is returned after asking for one, even if
    // openEditor refused.
    if (label->getCurrentTextEditor()) return false;
    label->openEditor();
    return true;
}

void LabelCustomComponent::showValuePopup() {
    if (disabled_here(*this) || !(options & (0x80 | 0x800 | 0x8000))) return;
    juce::Component::SafePointer<LabelCustomComponent> self(this);
    juce::Component::SafePointer<DataViewComponent> view(&owner);
    // The click is reported first and may remove this cell, hence the test before the members are
    // used again.
    owner.handleCellClick(section, row, columnId);
    if (!self) return;
    jdataview *dv = owner.getDataView();
    symbol *colname = owner.cellColumnName(columnId);
    atom menuItems[512];
    atom *items = nullptr;
    long count = 0, current = -1;
    atom *units = nullptr;
    int xOffset = 0;
    if (isUnitCell()) {
        // The client allocates the unit list and it is freed here on both ways out, after the
        // chosen atom has been copied. The choices of a value cell go into the local array of 512
        // instead.
        dataview_client_cellunitsyms(dv, colname, owner.cellRowRef(section, row), &count, &units);
        items = units;
        atom value[kAtomRoom];
        long n = kAtomRoom;
        if (owner.getCellValue(section, row, columnId, &n, value) == 0 && n >= 1)
            for (long i = 0; i < count && units; ++i)
                if (atom_isequal(&units[i], &value[n - 1])) {
                    current = i;
                    break;
                }
        xOffset = unitOffset();
    } else {
        char *enabled = nullptr;
        count = dataview_client_cellmenu(dv, colname, owner.cellRowRef(section, row), 512, menuItems, &enabled, &current);
        if (enabled) sysmem_freeptr(enabled);
        items = menuItems;
    }
    t_jpopupmenu *menu = dataview_newmenu();
    if (!menu) {
        if (units) sysmem_freeptr(units);
        return;
    }
    for (long i = 0; i < count && items; ++i) {
        const juce::String text = atoms_text(1, &items[i]);
        // Item ids start at 1 because 0 from the popup means that nothing was chosen; items[chosen
        // - 1] turns the id back into an index.
        jpopupmenu_additem(menu, i + 1, text.toRawUTF8(), nullptr, i == current, 0, nullptr);
    }
    const bool other = (options & 0x800) && !isUnitCell();
    if (other) {
        // A value that is not in the list ticks "Other..." instead. With 3 choices and current -1,
        // that entry has id 4 and current becomes 3, so the menu opens over it.
        const bool none = current < 0 || current >= count;
        jpopupmenu_additem(menu, count + 1, tr("Other...").toRawUTF8(), nullptr, none, 0, nullptr);
        if (none) current = count;
    }
    // The menu opens with the current item over the cell.
    juce::Rectangle<int> target = getScreenBounds();
    if (current >= 0)
        target = dataview_alignmenurect(target, current, xOffset, double(jfont_default_lineheight(0)), 0);
    owner.setMenuShowing(true);
    const long chosen = jpopupmenu_popup(menu, jgraphics_point{double(target.getX()), double(target.getY())},
                                         current >= 0 ? current + 1 : 0);
    if (view) owner.setMenuShowing(false);
    jpopupmenu_destroy(menu);
    // Both pointers are tested again because the cell or the view can go while the menu is open.
    if (self && view && chosen > 0) {
        if (other && chosen == count + 1) {
            if (!label->getCurrentTextEditor()) label->openEditor();
        } else if (chosen <= count) {
            atom value[kAtomRoom];
            long n = kAtomRoom;
            if (owner.getCellValue(section, row, columnId, &n, value) == 0 && n >= 1) {
                jdataview_section *s = section;
                const int r = row, c = columnId;
                owner.beginCellChange(s, r, c);
                // Only the last atom is replaced: choosing kHz turns 440 Hz into 440 kHz, and in a
                // value of one atom the choice replaces the whole value.
                value[n - 1] = items[chosen - 1];
                owner.setCellValue(s, r, c, n, value);
                if (view) owner.endCellChange(s, r, c);
            }
            if (self) {
                // The label does not follow the client by itself, so the stored value is read back
                // and the unit drawn again.
                updateFromClient();
                repaint();
            }
        }
    }
    if (units) sysmem_freeptr(units);
}

// Asks a file (or, for the single type `fold`, a folder); true with the text to store.
bool LabelCustomComponent::chooseFile(bool folderToo, juce::String &chosen) {
    jdataview *dv = owner.getDataView();
    long count = 0;
    uint32_t *types = nullptr;
    char freeit = 0;
    // The client sets freeit when the type list is the caller's to free, which is done at the end
    // whether or not something was chosen.
    dataview_client_cellfiletypes(dv, owner.cellColumnName(columnId), owner.cellRowRef(section, row), &count, &types, &freeit);
    bool ok = false;
    char name[PATH_NAME_MAX];
    name[0] = 0;
    // A folder is asked for when "fold" is the sole type and the caller permits it; "fold" among
    // other types leads to the file dialog.
    if (folderToo && count == 1 && types && types[0] == symbol_tofourcc(gensym("fold"))) {
        short path = 0;
        if (getfolder(&path) == 0) {
            char full[PATH_NAME_MAX];
            if (path_topathname(path, "", full) == 0) {
                chosen = kiv::utf8_string(full);
                ok = true;
            }
        }
    } else {
        short path = 0;
        uint32_t type = 0;
        if (open_dialog(name, &path, &type, types, short(std::clamp(count, 0L, 32767L))) == 0) {
            ok = true;
            // A file in a folder of the search path is stored by its bare name
            // when the search finds it by that name; any other by its absolute name.
            bool bare = false;
            pathcache_fast *cache = pathcache_searchpath();
            if (cache && pathcache_fast_haspath(cache, path)) {
                char probe[PATH_NAME_MAX];
                // The search works on a copy, as it may rewrite the name it is given, and the name
                // is still needed for the stored text.
                std::snprintf(probe, sizeof probe, "%s",
                              kiv::utf8_string(name).toRawUTF8());
                short found = 0;
                uint32_t foundType = 0;
                bare = locatefile_search(probe, &found, &foundType, type ? &type : nullptr, type ? 1 : 0, 0) == 0;
            }
            if (bare) {
                chosen = kiv::utf8_string(name);
            } else {
                char full[PATH_NAME_MAX];
                // If no absolute name can be made the choice counts as failed, and the cell keeps
                // its text.
                if (path_topathname(path, name, full) == 0)
                    chosen = kiv::utf8_string(full);
                else
                    ok = false;
            }
        }
    }
    if (freeit && types) sysmem_freeptr(types);
    return ok;
}

void LabelCustomComponent::buttonClicked(juce::Button *) {
    juce::String chosen;
    if (options & 0x10) {
        if (chooseFile(true, chosen)) label->setTextAndCommit(chosen);
    } else if (options & 0x10000) {
        // One button does both: with a text present it clears it, and with none it asks for a
        // file. Cancelling the dialog changes nothing.
        if (label->getText().isNotEmpty())
            label->setTextAndCommit({});
        else if (chooseFile(false, chosen))
            label->setTextAndCommit(chosen);
    } else if (options & 0x20) {
        // "view" does nothing.
    } else if (options & 0x40) {
        jdataview *dv = owner.getDataView();
        char description[kTextBufferSize];
        description[0] = 0;
        dataview_client_celldescription(dv, owner.cellColumnName(columnId), owner.cellRowRef(section, row), description,
                                        sizeof description);
        // run() returns after the window is dismissed, and the cell may be gone by then. The
        // window's text is therefore taken into a local before the window is destroyed, and
        // committed only if the cell is still there and the result is not 0.
        juce::Component::SafePointer<LabelCustomComponent> self(this);
        auto window = std::make_unique<shell::ModalEditorWindow>(&owner, label->getText(),
                                                                 kiv::utf8_string(description), false);
        owner.setClientModal(true);
        const int result = window->run();
        if (self) owner.setClientModal(false);
        const juce::String text = window->getText();
        window.reset();
        if (self && result != 0) label->setTextAndCommit(text);
    } else if (options & 0x20000) {
        // The translated word is committed like typed text, so the client receives it as the
        // cell's new value.
        label->setTextAndCommit(tr("scanning..."));
    }
}

}  // namespace kiv
