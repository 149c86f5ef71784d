// The modal text editor window: a small resizable window with a prompt, a
// multi-line editor and OK and Cancel buttons, opened next to the component
// being edited and following it when it moves. The caller runs it modally and
// reads the text back after OK. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::shell {

class ModalEditorWindow;

class ModalEditorComponent : public juce::Component, public juce::Button::Listener, public juce::TextEditor::Listener {
public:
    ModalEditorComponent(ModalEditorWindow *window, const juce::String &text, const juce::String &prompt,
                         bool returnKeyCommits);
    ~ModalEditorComponent() override;

    juce::TextEditor &editor() { return editor_; }
    juce::TextButton &okButton() { return ok_; }
    juce::TextButton &cancelButton() { return cancel_; }
    juce::Label &prompt() { return prompt_; }

    void resized() override;
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void buttonClicked(juce::Button *b) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &) override;

private:
    juce::TextEditor editor_;
    juce::TextButton ok_;
    juce::TextButton cancel_;
    juce::Label prompt_;
    ModalEditorWindow *window_;
    juce::Point<int> dragStart_;
};

class ModalEditorWindow : public juce::ResizableWindow, public juce::ComponentMovementWatcher {
public:
    static constexpr int width = 418, height = 260;

    // target must not be null.
    ModalEditorWindow(juce::Component *target, const juce::String &text, const juce::String &prompt,
                      bool returnKeyCommits);
    ~ModalEditorWindow() override;

    // Runs the window modally: 1 for OK, 0 for Cancel. A queued test answer
    // (a text: OK with that text; a button: 1 OK, 0 Cancel) is taken instead.
    int run();
    // Ends the modal state with a result (the buttons do).
    void finish(int result);
    juce::String getText() const;
    ModalEditorComponent *content() const { return content_; }

    void paint(juce::Graphics &g) override;
    void componentMovedOrResized(bool moved, bool resized) override;
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {}

private:
    juce::Point<int> placeFor(juce::Point<int> targetOnScreen) const;

    juce::Component::SafePointer<juce::Component> target_;
    ModalEditorComponent *content_;
    int result_ = 0;
};

}  // namespace kiv::shell
