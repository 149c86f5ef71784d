// The find bar that a patcher window and the code editor window show above
// their content: a clearable search field, the text buttons "Select All",
// "Prev" and "Next", a small "Done" button and two result labels. It does no
// searching itself: every user action becomes a message to an owner object
// ("findtextchanged", "findreturnkeypressed", "findselectallclicked",
// "findprevclicked", "findnextclicked", "finddoneclicked", and
// "findresults1clicked" / "findresults2clicked" with the label's screen left
// and bottom), and the owner drives the bar back through the operations
// below. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "views/clearabletexteditor.h"

namespace kiv {
class CloseButton;
}

namespace kiv::views {

class FindComponent;

// A link-styled text button that opens nothing: its clicks reach only its
// listeners.
class UnderlinedButton : public juce::HyperlinkButton {
public:
    explicit UnderlinedButton(const juce::String &text);
    void clicked() override;
};

// A result label of the find bar: a click hands it to the bar, whose owner may
// pop up the results below it.
class FindComponentLabel : public juce::Label {
public:
    FindComponentLabel(const juce::String &name, const juce::String &text, FindComponent *owner);
    void mouseDown(const juce::MouseEvent &e) override;
    // With height >= 0 the label first takes that height; then its width
    // becomes height + the text's width + 6.
    void fitWidthToText(int height);

private:
    FindComponent *owner;
};

class FindComponent : public juce::Component,
                      public juce::TextEditor::Listener,
                      public juce::Button::Listener,
                      public ClearableTextEditorListener {
public:
    // selectAllShown: the "Select All" button is shown (patcher windows).
    explicit FindComponent(bool selectAllShown);
    ~FindComponent() override;

    void setOwner(void *o) { owner = o; }
    void *getOwner() const { return owner; }
    void setButtonsEnabled(bool on);
    juce::String getText() const;
    // Replaces the search text without telling the owner.
    void setText(const juce::String &text);
    // With true: selects the whole text and gives the field the keyboard focus.
    void focusAndSelectAll(bool doit);
    void setSelectAllShown(bool shown);
    bool isSelectAllShown() const { return selectAllShown; }
    void setTopResultsText(const juce::String &text);
    void setSubpatcherResultsText(const juce::String &text);
    long getFindOptions() const { return findOptions; }
    void setFindOptions(long o) { findOptions = o; }

    // A click on one of the result labels.
    void labelClicked(FindComponentLabel *label);

    ClearableTextEditor &field() { return *textField; }
    UnderlinedButton &selectAllButton() { return *selectAll; }
    UnderlinedButton &prevButton() { return *prev; }
    UnderlinedButton &nextButton() { return *next; }
    juce::Button &doneButton();
    FindComponentLabel &topResults() { return *topLabel; }
    FindComponentLabel &subpatcherResults() { return *subLabel; }

    // juce::Component
    void resized() override;
    void paint(juce::Graphics &g) override;
    // juce::TextEditor::Listener
    void textEditorTextChanged(juce::TextEditor &) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &) override;
    void textEditorFocusLost(juce::TextEditor &) override {}
    // juce::Button::Listener
    void buttonClicked(juce::Button *b) override;

private:
    void send(const char *message);

    void *owner = nullptr;
    std::unique_ptr<ClearableTextEditor> textField;
    std::unique_ptr<UnderlinedButton> selectAll, prev, next;
    std::unique_ptr<kiv::CloseButton> done;
    std::unique_ptr<FindComponentLabel> topLabel, subLabel;
    long findOptions = 0xffff;
    bool selectAllShown = false;
};

}  // namespace kiv::views
