/*
 * Draws the rounded field, its magnifier and its clear button itself, and leaves the typing to an
 * inner editor placed between them. Whether the button shows depends on hasText, which follows the
 * text only once refreshClearButton has enabled the button: edits arrive through
 * textEditorTextChanged, while setText updates it directly. The geometry of the button is written
 * out in clearArea, paint and resized alike, so a change to one has to be made in the others.
 */
#include "views/clearabletexteditor.h"

#include "graphics/themes.h"
#include "shell/lookandfeel.h"

namespace kiv::views {

UnfocusedTextEditor::UnfocusedTextEditor() : juce::TextEditor(juce::String()) {
    setWantsKeyboardFocus(false);
}

// The wish for focus comes first, as JUCE gives the focus only to a component that wants it. The
// base then handles the click as usual, placing the caret.
void UnfocusedTextEditor::mouseDown(const juce::MouseEvent &e) {
    if (!hasKeyboardFocus(true)) {
        setWantsKeyboardFocus(true);
        grabKeyboardFocus();
    }
    juce::TextEditor::mouseDown(e);
}

void UnfocusedTextEditor::focusLost(FocusChangeType cause) {
    // Withdrawn again, so that the next focus also has to come from a click.
    setWantsKeyboardFocus(false);
    juce::TextEditor::focusLost(cause);
}

ClearableTextEditor::ClearableTextEditor(bool unfocused) {
    if (unfocused)
        editor = std::make_unique<UnfocusedTextEditor>();
    else
        editor = std::make_unique<juce::TextEditor>(juce::String());
    editor->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    // No outline of the editor's own: the field draws its background and focus ring.
    editor->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    highlightColour = juce::Colour(kiv::themes::argb("standardappletexthilite"));
    editor->setColour(juce::TextEditor::highlightColourId, highlightColour);
    editor->addListener(this);
    editor->setPopupMenuEnabled(false);
    editor->setIndents(5, 3);
    editor->setFont(kiv::shell::interface_font(kiv::shell::interface_family().toRawUTF8(), "Regular", 14.0f));
    addAndMakeVisible(*editor);
}

// The editor is a member and outlives this body, so it can still be reached here.
ClearableTextEditor::~ClearableTextEditor() { editor->removeListener(this); }

// Reads the text afresh, since hasText isn't kept up while the button is disabled. The layout is
// redone because the editor now gives up 18 pixels at the right.
void ClearableTextEditor::refreshClearButton() {
    clearEnabled = true;
    hasText = editor->getText().isNotEmpty();
    resized();
    repaint();
}

// The editor takes placeholder text and colour in one call, so both are stored and either setter
// can pass the other's last value.
void ClearableTextEditor::setPlaceholderText(const juce::String &text) {
    placeholderText = text;
    editor->setTextToShowWhenEmpty(text, placeholderColour);
}

void ClearableTextEditor::setPlaceholderColour(juce::Colour c) {
    placeholderColour = c;
    editor->setTextToShowWhenEmpty(placeholderText, c);
}

void ClearableTextEditor::setTextColour(juce::Colour c) {
    editor->setColour(juce::TextEditor::textColourId, c);
    editor->setColour(juce::TextEditor::highlightedTextColourId, c);
    editor->setColour(juce::CaretComponent::caretColourId, c);
    editor->setColour(juce::TextEditor::backgroundColourId, c.withAlpha(juce::uint8(0)));
    // Text already there keeps the colour it was typed in; give it the new one.
    editor->applyColourToAllText(c, true);
}

void ClearableTextEditor::setHighlightColour(juce::Colour c) {
    highlightColour = c;
    editor->setColour(juce::TextEditor::highlightColourId, c);
}

void ClearableTextEditor::setCompactIndents() { editor->setIndents(5, 1); }

void ClearableTextEditor::setText(const juce::String &text) {
    editor->setText(text, false);
    if (clearEnabled) {
        // The false above keeps the editor from reporting the change, so textEditorTextChanged
        // won't do this.
        hasText = text.isNotEmpty();
        repaint();
    }
}

// A field of 200 by 24 gives {182, 6, 12, 12}, which leaves 6 pixels free at the right.
juce::Rectangle<int> ClearableTextEditor::clearArea() const {
    const int w = getWidth(), h = getHeight();
    return {w - 18, h / 2 - 6, 12, 12};
}

void ClearableTextEditor::mouseDown(const juce::MouseEvent &e) {
    clearPressed = clearArea().contains(e.getPosition());
    repaint();
}

// Clears only if both press and release fall on the button; dragging off it before letting go
// cancels.
void ClearableTextEditor::mouseUp(const juce::MouseEvent &e) {
    const bool inside = clearArea().contains(e.getPosition());
    if (clearPressed && inside) {
        editor->setText(juce::String(), true);
        // The listener must not destroy the field in this call: its members are still used below.
        if (listener) listener->clearableTextEditorCleared(*this);
    }
    clearPressed = false;
    repaint();
}

void ClearableTextEditor::paint(juce::Graphics &g) {
    const int w = getWidth(), h = getHeight();
    const auto shape = juce::Rectangle<float>(2.0f, 2.0f, float(w - 4), float(h - 4));
    // Two fifths of the shorter side, rounded: 10 for a field of 200 by 24.
    const float corner = float(std::min(juce::roundToInt(0.4 * h), juce::roundToInt(0.4 * w)));
    g.setColour(backgroundColour);
    g.fillRoundedRectangle(shape, corner);
    if (editor->hasKeyboardFocus(true)) {
        g.setColour(highlightColour);
        g.drawRoundedRectangle(shape, corner, 2.5f);
    }
    const int y0 = h / 2 - 6;
    if (searchIcon) {
        g.setColour(iconColour);
        g.drawEllipse(7.0f, float(y0 + 1), 8.0f, 8.0f, 2.0f);
        g.drawLine(14.0f, float(y0 + 8), 18.0f, float(y0 + 12), 2.0f);
    }
    if (clearEnabled && hasText) {
        auto disc = iconColour;
        if (clearPressed)
            disc = juce::Colour(juce::uint8(disc.getRed() * 5 / 7), juce::uint8(disc.getGreen() * 5 / 7),
                                juce::uint8(disc.getBlue() * 5 / 7), disc.getAlpha());
        g.setColour(disc);
        g.fillEllipse(float(w - 18), float(y0), 12.0f, 12.0f);
        // The middle of the disc: 6 pixels in from its left edge at w - 18.
        const float cx = float(w - 12), cy = float(y0 + 6);
        g.setColour(backgroundColour);
        g.drawLine(cx - 3, cy - 3, cx + 3, cy + 3, 1.0f);
        g.drawLine(cx - 3, cy + 3, cx + 3, cy - 3, 1.0f);
    }
}

void ClearableTextEditor::resized() {
    const int w = getWidth(), h = getHeight();
    // With both margins, a width of 200 leaves the editor 164 pixels from x 18. The right margin
    // takes only what the left one leaves, so at width 30 they are 18 and 12 and the editor's
    // width is 0, not negative.
    const int l = searchIcon ? std::min(w, 18) : 0;
    const int r = clearEnabled ? std::min(w - l, 18) : 0;
    editor->setBounds(l, 0, w - l - r, h);
}

void ClearableTextEditor::textEditorTextChanged(juce::TextEditor &) {
    if (!clearEnabled) return;
    const bool now = editor->getText().isNotEmpty();
    // Only the step between empty and not empty changes what the field draws, so other edits cause
    // no repaint here.
    if (now != hasText) {
        hasText = now;
        repaint();
    }
}

}  // namespace kiv::views
