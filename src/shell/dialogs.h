// Simple dialogs: one line of text (jdialog_showtext), the name-and-password
// dialog, and the script editor of the "menubar" object. Every dialog asks the
// test-answer queue before it shows anything. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

#include "kiv/jdialog.h"

namespace kiv::shell {

// The content of the name-and-password dialog (430 by 220). What the user
// types stays in the editors and in internal strings; the caller's buffers
// are written only on Connect, by jdialog_namepassword.
class NameAndPasswordContentComponent : public juce::Component,
                                        public juce::Button::Listener,
                                        public juce::TextEditor::Listener {
public:
    NameAndPasswordContentComponent(const juce::String &name, const juce::String &password, bool withRemember,
                                    bool remember);
    ~NameAndPasswordContentComponent() override;

    void resized() override;
    void buttonClicked(juce::Button *b) override;
    void textEditorTextChanged(juce::TextEditor &e) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &) override;

    // Ends the enclosing dialog with a result (1 Connect, 0 Cancel).
    void end(int result);
    int result() const { return result_; }
    // The entered texts, read from the editors.
    std::string nameText() const;
    std::string passwordText() const;
    bool rememberState() const { return remember_; }
    // Clears the editors and the internal copies (after use).
    void wipe();

    juce::Label &titleLabel() { return title_; }
    juce::Label &nameLabel() { return nameLabel_; }
    juce::Label &passwordLabel() { return passwordLabel_; }
    juce::TextEditor &nameEditor() { return name_; }
    juce::TextEditor &passwordEditor() { return password_; }
    juce::ToggleButton &rememberToggle() { return rememberToggle_; }
    juce::TextButton &cancelButton() { return cancel_; }
    juce::TextButton &connectButton() { return connect_; }

private:
    juce::Label title_;
    juce::Label nameLabel_;
    juce::Label passwordLabel_;
    juce::TextEditor name_;
    juce::TextEditor password_;
    juce::ToggleButton rememberToggle_;
    juce::TextButton cancel_;
    juce::TextButton connect_;
    std::string nameResult_;
    std::string passwordResult_;
    bool remember_ = false;
    int result_ = 0;
};

// The dialog window around it: a close button only, which cancels.
class NativeDialogWindow : public juce::DialogWindow {
public:
    explicit NativeDialogWindow(const juce::String &name);
    void closeButtonPressed() override;
};

// Binds the two name-and-password symbols and fills the global object's text
// dialog hook. Called by the global object's set-up; again is harmless.
void dialogs_init();

// For tests: called with each dialog just before it asks the test queue, so a
// test can look at what would be shown.
extern std::function<void(juce::Component &dialog)> dialog_shown_observer;

// Copies a UTF-8 text into a buffer of size bytes, cut at a character boundary
// so that it fits with its terminating zero.
void copy_utf8_bounded(char *dst, size_t size, const std::string &text);

}  // namespace kiv::shell
