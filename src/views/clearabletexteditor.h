// The one-line text field with a clear button that the runtime's bars use (the
// toolbar search bar, the save-by-name bar, the find bar): a rounded
// background, an optional magnifier at the left, a clear button at the right
// that empties the field, over an inner JUCE text editor. The unfocused
// variant's inner editor takes the keyboard focus only when clicked, so that
// opening a window does not put the caret into a search field. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kiv::views {

class ClearableTextEditor;

// Implemented by the field's owners. The clear button's press empties the
// field through the inner editor, whose own listeners hear the change; this
// call comes after that for owners that want to tell the two apart.
class ClearableTextEditorListener {
public:
    virtual ~ClearableTextEditorListener() = default;
    virtual void clearableTextEditorCleared(ClearableTextEditor &) {}
};

// A text editor that wants the keyboard focus only from a click and gives the
// wish up again when the focus leaves it.
class UnfocusedTextEditor : public juce::TextEditor {
public:
    UnfocusedTextEditor();
    void mouseDown(const juce::MouseEvent &e) override;
    void focusLost(FocusChangeType cause) override;
};

class ClearableTextEditor : public juce::Component, public juce::TextEditor::Listener {
public:
    // unfocused: the inner editor is an UnfocusedTextEditor.
    explicit ClearableTextEditor(bool unfocused = false);
    ~ClearableTextEditor() override;

    // Lets the clear button show (while the field has text) and repaints.
    void refreshClearButton();
    // The text shown while the field is empty, and its colour.
    void setPlaceholderText(const juce::String &text);
    void setPlaceholderColour(juce::Colour c);
    void setEmptyText(const juce::String &text) { setPlaceholderText(text); }
    void setEmptyTextColour(juce::Colour c) { setPlaceholderColour(c); }
    // Text, highlighted text and caret colour; the inner background becomes
    // that colour fully transparent.
    void setTextColour(juce::Colour c);
    void setHighlightColour(juce::Colour c);
    void setIconColour(juce::Colour c) { iconColour = c; }
    void setBackgroundColour(juce::Colour c) { backgroundColour = c; }
    void setShowSearchIcon(bool on) {
        searchIcon = on;
        resized();
    }
    void setListener(ClearableTextEditorListener *l) { listener = l; }
    void setCompactIndents();
    juce::TextEditor &getEditor() { return *editor; }

    // The field's text; setText replaces it without telling the listeners.
    juce::String getText() const { return editor->getText(); }
    void setText(const juce::String &text);

    // The clear button's area, in the field's own coordinates.
    juce::Rectangle<int> clearArea() const;
    bool clearButtonShown() const { return clearEnabled && hasText; }

    // juce::Component
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void resized() override;
    void focusOfChildComponentChanged(FocusChangeType) override { repaint(); }
    // juce::TextEditor::Listener
    void textEditorTextChanged(juce::TextEditor &) override;

private:
    std::unique_ptr<juce::TextEditor> editor;
    ClearableTextEditorListener *listener = nullptr;
    bool clearEnabled = false;
    bool hasText = false;
    bool searchIcon = false;
    juce::Colour backgroundColour = juce::Colours::white;
    juce::Colour iconColour{0u};
    juce::Colour placeholderColour{juce::uint8(109), juce::uint8(109), juce::uint8(109)};
    juce::Colour highlightColour{0u};
    bool clearPressed = false;
    juce::String placeholderText;
};

}  // namespace kiv::views
