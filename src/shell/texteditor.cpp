// The modal text editor window.
#include "shell/texteditor.h"

#include <cmath>

#include "graphics/themes.h"
#include "os/testanswer.h"
#include "shell/bubbles.h"
#include "os/utf8string.h"

namespace kiv::shell {

namespace {

// Looked up at every call: the paint methods ask again each time they draw, while the colours set
// in the constructor are stored once.
juce::Colour theme(const char *name) { return juce::Colour(themes::argb(name)); }

}  // namespace

// ---- content ----------------------------------------------------------------------------------

ModalEditorComponent::ModalEditorComponent(ModalEditorWindow *window, const juce::String &text,
                                           const juce::String &prompt, bool returnKeyCommits)
    : ok_(TRANS("OK")), cancel_(TRANS("Cancel")), window_(window) {
    const juce::Font font = interface_font("Regular", 14.0f);
    editor_.setFont(font);
    editor_.setColour(juce::TextEditor::backgroundColourId, theme("jed_background"));
    editor_.setColour(juce::TextEditor::textColourId, theme("jed_defaulttext"));
    editor_.setColour(juce::TextEditor::highlightedTextColourId, theme("jed_defaulttext"));
    editor_.setColour(juce::TextEditor::highlightColourId, theme("jed_hilite"));
    // The caret colour is the look-and-feel's: every caret drawn with it follows.
    getLookAndFeel().setColour(juce::CaretComponent::caretColourId, theme("jed_defaulttext"));
    editor_.setMultiLine(true, true);
    editor_.setScrollbarsShown(true);
    editor_.setBorder(juce::BorderSize<int>(1));
    // The flag is kept, inverted, in the editor itself; textEditorReturnKeyPressed reads it back
    // from there to decide whether Return commits.
    editor_.setReturnKeyStartsNewLine(!returnKeyCommits);
    editor_.setText(text, false);
    editor_.applyFontToAllText(font);
    editor_.addListener(this);
    addAndMakeVisible(editor_);

    // buttonClicked tells the buttons apart by these names, comparing them with the same
    // translated texts, so a change here needs the same change there.
    ok_.setName(TRANS("OK"));
    cancel_.setName(TRANS("Cancel"));
    ok_.addListener(this);
    cancel_.addListener(this);
    addAndMakeVisible(ok_);
    addAndMakeVisible(cancel_);

    prompt_.setText(prompt, juce::dontSendNotification);
    prompt_.setColour(juce::Label::textColourId, theme("toolbar_enabled_off"));
    addAndMakeVisible(prompt_);
}

ModalEditorComponent::~ModalEditorComponent() {
    // The body runs before the members are destroyed, so the listeners are detached while the
    // editor and buttons still exist.
    editor_.removeListener(this);
    ok_.removeListener(this);
    cancel_.removeListener(this);
}

void ModalEditorComponent::resized() {
    // The editor takes all the extra space and the buttons keep to the lower right. With a content
    // of 400 by 250 the editor spans x 21 to 378 and y 44 to 203, OK starts at 326, and Cancel
    // spans 267 to 318, leaving a gap of 8.
    const int w = getWidth(), h = getHeight();
    editor_.setBounds(21, 44, w - 43, h - 91);
    ok_.setBounds(w - 74, h - 36, 51, 18);
    cancel_.setBounds(w - 133, h - 36, 51, 18);
    // The prompt is as wide as its text: a width of 80.2 gives 81 + 7 = 88. It is measured here
    // only, so a text set later keeps the old width until the next layout.
    const int pw = int(std::ceil(prompt_.getFont().getStringWidthFloat(prompt_.getText()))) + 7;
    prompt_.setBounds(21, 17, pw, 18);
}

void ModalEditorComponent::paint(juce::Graphics &g) { g.fillAll(theme("projectwindow_background")); }

void ModalEditorComponent::mouseDown(const juce::MouseEvent &) {
    if (window_) dragStart_ = window_->getPosition();
}

void ModalEditorComponent::mouseDrag(const juce::MouseEvent &e) {
    if (!window_) return;
    // The difference is the whole movement since the button went down, so it is added to the
    // stored start and not to the current position, which would count it again at every event.
    // From (100, 100) a movement of (10.6, -3.2) leads to (111, 97).
    const juce::Point<float> d = e.getEventRelativeTo(window_).position - e.getEventRelativeTo(window_).mouseDownPosition;
    window_->setTopLeftPosition(dragStart_ + juce::Point<int>(int(std::lround(d.x)), int(std::lround(d.y))));
}

void ModalEditorComponent::buttonClicked(juce::Button *b) {
    if (!window_) return;
    if (b->getName() == TRANS("OK")) window_->finish(1);
    else if (b->getName() == TRANS("Cancel")) window_->finish(0);
}

void ModalEditorComponent::textEditorReturnKeyPressed(juce::TextEditor &) {
    // Return and Escape go through buttonClicked, so keys and buttons end the window in the same
    // way.
    if (!editor_.getReturnKeyStartsNewLine()) buttonClicked(&ok_);
}

void ModalEditorComponent::textEditorEscapeKeyPressed(juce::TextEditor &) { buttonClicked(&cancel_); }

// ---- window -----------------------------------------------------------------------------------

ModalEditorWindow::ModalEditorWindow(juce::Component *target, const juce::String &text, const juce::String &prompt,
                                     bool returnKeyCommits)
    : juce::ResizableWindow({}, juce::Colours::white, true), juce::ComponentMovementWatcher(target), target_(target) {
    // The window itself takes no keyboard focus; run gives it to the editor.
    setWantsKeyboardFocus(false);
    setResizable(true, true);
    content_ = new ModalEditorComponent(this, text, prompt, returnKeyCommits);
    // The window now owns the content, so the raw pointer stays good while the window keeps it.
    // With false the window does not take its size from the content, which is why setBounds
    // follows.
    setContentOwned(content_, false);
    const juce::Point<int> at = target ? target->getScreenPosition() : juce::Point<int>();
    setBounds(juce::Rectangle<int>(width, height).withPosition(placeFor(at)));
}

ModalEditorWindow::~ModalEditorWindow() = default;

// Places the window 25 pixels right of and below the target, pulled back at the right and bottom
// edges of the target's display. On a 1920 by 1080 area a target at (1700, 900) gives (1725, 925);
// as 1725 + 418 and 925 + 260 pass the edges, the result is (1502, 820).
juce::Point<int> ModalEditorWindow::placeFor(juce::Point<int> targetOnScreen) const {
    juce::Point<int> p = targetOnScreen + juce::Point<int>(25, 25);
    juce::Rectangle<int> u(0, 0, 1920, 1080);
    if (const auto *d = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(targetOnScreen)) u = d->userArea;
    if (p.x + width > u.getRight()) p.x = u.getRight() - width;
    if (p.y + height > u.getBottom()) p.y = u.getBottom() - height;
    return p;
}

void ModalEditorWindow::paint(juce::Graphics &g) { g.fillAll(theme("projectwindow_background")); }

void ModalEditorWindow::componentMovedOrResized(bool, bool) {
    juce::Component *t = target_.getComponent();
    // The safe pointer turns null once the target is deleted; the window then stays where it is.
    if (!t) return;
    setTopLeftPosition(t->getScreenPosition() + juce::Point<int>(25, 25));
    toFront(true);
}

int ModalEditorWindow::run() {
    std::string answer;
    long button = 0;
    // A queued text is asked for before a queued button, and either one returns without showing
    // the window. The text is put into the editor so that getText gives it to the caller.
    if (os::testanswer_take_text(&answer)) {
        content_->editor().setText(kiv::utf8_string(answer.c_str()), false);
        return 1;
    }
    if (os::testanswer_take_button(&button)) return button == 1 ? 1 : 0;
    result_ = 0;
    setVisible(true);
    toFront(true);
    // Focus can be taken only by a component that is showing, so this comes after setVisible.
    content_->editor().grabKeyboardFocus();
#if JUCE_MODAL_LOOPS_PERMITTED
    return runModalLoop();
#else
    return 0;
#endif
}

void ModalEditorWindow::finish(int result) {
    result_ = result;
    // Ending the modal state makes runModalLoop in run return this result; when the window is not
    // modal the result is just stored.
    if (isCurrentlyModal()) exitModalState(result);
}

// Reads the editor as it stands, also after Cancel, so the caller has to check the result of run
// first.
juce::String ModalEditorWindow::getText() const { return content_->editor().getText(); }

}  // namespace kiv::shell
