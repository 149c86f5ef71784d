// The save-by-name bar of a patcher window: a strip at the bottom of the frame,
// next to the toolbar item that started the action, that asks for a name, then
// shows a short result message and fades out. It knows nothing of what is
// saved: it talks to an owner object through a fixed set of messages
// ("getcount", "getcmd", "gettext", "savebynamedescriptionstring",
// "savebynamesuccessstring", "savebynamereturnkey", "savebynamefocuslost",
// "editclicked", "disappeartime", "cleanup"). Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "graphics/uitime.h"

namespace kiv::views {

class PatcherFrameComponent;

class SaveByNameComponent : public juce::Component,
                            public juce::TextEditor::Listener,
                            public juce::Button::Listener,
                            public juce::ComponentListener {
public:
    explicit SaveByNameComponent(PatcherFrameComponent *frame);
    ~SaveByNameComponent() override;

    // Binds the bar to an owner (null: idle) and reads the owner's count.
    void setOwner(void *owner);
    // true: shows the bar for editing the name; false: ends the edit.
    void setActive(bool active);
    void setText(const juce::String &text);
    void showBrowserButton();
    void cancel();
    // Fades the bar out and releases the owner ("cleanup").
    void hide();
    // Places the bar at the bottom of the frame, next to the owner's item.
    void reposition();

    // juce::Component
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void resized() override;
    // juce::TextEditor::Listener
    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &) override;
    void textEditorFocusLost(juce::TextEditor &) override;
    // juce::Button::Listener
    void buttonClicked(juce::Button *) override;
    // juce::ComponentListener (the frame's moves and resizes while editing)
    void componentMovedOrResized(juce::Component &, bool, bool) override;

    // The text painted now: the owner's description while editing, then the
    // result ("Save cancelled" after a cancel).
    juce::String labelText() const;

    PatcherFrameComponent *frame;
    // A plain text field: the clearable field with its clear button comes with
    // the interface widgets and takes its place here.
    std::unique_ptr<juce::TextEditor> field;
    void *owner = nullptr;
    std::unique_ptr<juce::HyperlinkButton> browserButton;
    bool finished = false;
    int count = 1;
    bool returnPressed = false;
    bool cancelled = false;
    bool closeOnExit = false;
    bool mouseInside = false;
    int labelX = 0;

    kiv::ui::Timer timer;
    // The fade-out: a picture of the bar that fades while the bar itself is hidden.
    std::unique_ptr<juce::Component> fadeProxy;
    kiv::ui::Animation fade;

private:
    void finish();
    void timerCallback();
    void listenToFrame(bool on);
    bool listening = false;
    bool focusLostSent = false;  // one "savebynamefocuslost" per edit
};

}  // namespace kiv::views
