// The in-place text editing of a box: while the user edits the text of a box
// (an object box, a message, a comment, a UI object with a text field), its
// box component holds a TextfieldComponent over the text area with a
// TextfieldTextEditor in it. The editor is set up from the text field's
// attributes and the box's font and colours, feeds every change to the box,
// ends on Return or Tab as the field's settings say, and hands the typing to
// the patcher's controller as one undo step. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "browser/completionpopup.h"

struct jbox;

namespace kiv::views {

class BoxComponent;
class TextfieldComponent;

// The editor: the completing editor of object names with the box's key rules.
class TextfieldTextEditor : public kiv::CompletingTextEditor {
public:
    TextfieldTextEditor(BoxComponent *owner, TextfieldComponent *field, void *completionowner);
    bool keyPressed(const juce::KeyPress &key) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void insertTextAtCaret(const juce::String &text) override;

private:
    BoxComponent *owner;
    TextfieldComponent *field;
    int nesting = 0;
};

class TextfieldComponent : public juce::Component, public juce::TextEditor::Listener {
public:
    TextfieldComponent(BoxComponent *owner, void *textfield);
    ~TextfieldComponent() override;

    // Begins editing; a key (not Return) is then typed into the editor.
    void beginEdit(const juce::KeyPress *key);
    // Commits and closes the editor (nothing when none is open).
    void endEdit();
    bool isEditing() const { return editor != nullptr; }
    TextfieldTextEditor *getEditor() const { return editor.get(); }
    // The rectangle of the text inside the owner, in the owner's coordinates.
    juce::Rectangle<int> textArea() const;
    // Re-reads attributes, font, colours and text into the open editor.
    void refresh(void *fromview = nullptr);
    void setSelection(long start, long length);
    void setCaretPosition(long index);
    // Replaces the whole text as if typed and puts the caret after it.
    void insertText(const juce::String &text);
    // The end of editing asked for by a key: Return or Tab.
    void endByKey(bool isreturn, bool shift);
    // A press in the editor: `mousedownonchar` (caret index, character, word) to the box.
    void reportPressOnChar();

    void resized() override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;

    void textEditorTextChanged(juce::TextEditor &) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override { endEdit(); }
    void textEditorEscapeKeyPressed(juce::TextEditor &) override {}
    void textEditorFocusLost(juce::TextEditor &) override;

    bool changed = false;
    bool selectAllPending = false;

private:
    void applyAttributes();
    void applyFont();
    void applyColours();
    void applyText(void *fromview);
    BoxComponent *owner;
    void *textfield;
    std::unique_ptr<TextfieldTextEditor> editor;
    bool updating = false;
    bool ending = false;
    juce::String reported;  // the editor's text last handed to the box
};

}  // namespace kiv::views
