/*
 * Builds a search bar out of a text field, buttons and two result labels, lays them out, and turns
 * what the user does into kernel messages. Editor and button callbacks end in send, which drops
 * the message when the owner is unset or gone; label clicks take their own path because they carry
 * a screen position. The owner answers by setting the result texts, and each new text lays the bar
 * out again. The constructor makes every child before it sets the size, since the layout touches
 * them all, and the destructor stops listening before it destroys them.
 */
#include "views/findcomponent.h"

#include <algorithm>

#include "app/preferences.h"
#include "graphics/themes.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "objects/closebutton.h"
#include "shell/lookandfeel.h"
#include "os/utf8string.h"

namespace kiv::views {
namespace {

constexpr int kDone = 13;

juce::Colour theme(const char *name) { return juce::Colour(kiv::themes::argb(name)); }

juce::Font interface(const char *style) {
    return kiv::shell::interface_font(kiv::shell::interface_family().toRawUTF8(), style, 14.0f);
}

juce::String tr(const char *text) { return kiv::utf8_string(str_tr(text)); }

int text_width(const juce::Font &f, const juce::String &t) { return int(std::ceil(f.getStringWidthFloat(t))); }

}  // namespace

// ---- the text button -------------------------------------------------------------------------------------

UnderlinedButton::UnderlinedButton(const juce::String &text) : juce::HyperlinkButton(text, juce::URL()) {}

// Only the listeners hear the click: there is no address to open.
void UnderlinedButton::clicked() {}

// ---- the result label ------------------------------------------------------------------------------------

FindComponentLabel::FindComponentLabel(const juce::String &name, const juce::String &text, FindComponent *o)
    : juce::Label(name, text), owner(o) {
    setFont(juce::Font(juce::String(systemfont_getname()->name), 14.0f, juce::Font::plain));
    // The theme packs the colour; a theme without it leaves the text transparent.
    setColour(juce::Label::textColourId, theme("kivwindow_posttext"));
}

void FindComponentLabel::mouseDown(const juce::MouseEvent &) {
    if (owner) owner->labelClicked(this);
}

void FindComponentLabel::fitWidthToText(int height) {
    // The height goes first, because the width is worked out from it: at 20 high with a text 60
    // wide the width becomes 20 + 60 + 6 = 86. A negative height keeps the present one.
    if (height >= 0) setBounds(getX(), getY(), std::max(1, getWidth()), height);
    setSize(getHeight() + text_width(getFont(), getText()) + 6, getHeight());
}

// ---- the bar ---------------------------------------------------------------------------------------------

FindComponent::FindComponent(bool showSelectAll) {
    textField = std::make_unique<ClearableTextEditor>();
    textField->setBackgroundColour(theme("toolbar_searchbar_background"));
    textField->setTextColour(theme("toolbar_searchbar_text"));
    textField->setHighlightColour(theme("toolbar_searchbar_hilite"));
    textField->setEmptyTextColour(theme("toolbar_searchbar_emptytext"));
    textField->setIconColour(theme("toolbar_searchbar_text"));
    textField->setCompactIndents();
    textField->refreshClearButton();
    textField->getEditor().addListener(this);
    textField->setListener(this);

    auto button = [this](const char *text) {
        auto b = std::make_unique<UnderlinedButton>(tr(text));
        b->setColour(juce::HyperlinkButton::textColourId, theme("toolbar_searchbar_text"));
        b->addListener(this);
        return b;
    };
    selectAll = button("Select All");
    prev = button("Prev");
    next = button("Next");
    done = std::make_unique<kiv::CloseButton>(nullptr);
    done->setName("Done");
    done->addListener(this);

    topLabel = std::make_unique<FindComponentLabel>("TopResults", juce::String(), this);
    subLabel = std::make_unique<FindComponentLabel>("SubpatcherResults", juce::String(), this);
    subLabel->setFont(subLabel->getFont().withStyle(subLabel->getFont().getStyleFlags() | juce::Font::underlined));

    addAndMakeVisible(*topLabel);
    addAndMakeVisible(*subLabel);
    addAndMakeVisible(*textField);
    // The button is made in both cases, since the layout measures it and setButtonsEnabled reaches
    // it even while it is not shown.
    if (showSelectAll) addAndMakeVisible(*selectAll);
    selectAllShown = showSelectAll;
    addAndMakeVisible(*prev);
    addAndMakeVisible(*next);
    addAndMakeVisible(*done);
    // Has to stay last: the new height makes JUCE call resized, which uses the children made
    // above.
    setSize(getWidth(), 26);
}

FindComponent::~FindComponent() {
    // The bar stops listening before its children go, so no late callback finds it half destroyed.
    textField->getEditor().removeListener(this);
    for (juce::Button *b : {static_cast<juce::Button *>(selectAll.get()), static_cast<juce::Button *>(prev.get()),
                            static_cast<juce::Button *>(next.get()), static_cast<juce::Button *>(done.get())})
        b->removeListener(this);
    // Children go in the reverse order of their making.
    subLabel.reset();
    topLabel.reset();
    done.reset();
    next.reset();
    prev.reset();
    selectAll.reset();
    textField.reset();
}

juce::Button &FindComponent::doneButton() { return *done; }

void FindComponent::setButtonsEnabled(bool on) {
    // Done is left out, so the bar can still be closed while the other buttons are disabled.
    for (juce::Button *b : {static_cast<juce::Button *>(selectAll.get()), static_cast<juce::Button *>(prev.get()),
                            static_cast<juce::Button *>(next.get())})
        b->setEnabled(on);
}

juce::String FindComponent::getText() const { return textField->getText(); }

void FindComponent::setText(const juce::String &text) { textField->setText(text); }

void FindComponent::focusAndSelectAll(bool doit) {
    if (!doit) return;
    auto &ed = textField->getEditor();
    // Characters, not bytes: a multi-byte text is selected whole.
    ed.setHighlightedRegion({0, ed.getText().length()});
    // A component that does not want the keyboard focus would not take it, so this comes before
    // the grab.
    ed.setWantsKeyboardFocus(true);
    ed.grabKeyboardFocus();
}

void FindComponent::setSelectAllShown(bool shown) {
    // Adds or removes the button on a real change alone. Once removed it still exists and keeps
    // its room in resized, so Prev and Next do not move.
    if (shown && !selectAllShown) addAndMakeVisible(*selectAll);
    if (!shown && selectAllShown) removeChildComponent(selectAll.get());
    selectAllShown = shown;
}

void FindComponent::setTopResultsText(const juce::String &text) {
    topLabel->setText(text, juce::dontSendNotification);
    // The label's width depends on its text and both labels are placed from the right, so a new
    // text needs a new layout.
    resized();
}

void FindComponent::setSubpatcherResultsText(const juce::String &text) {
    subLabel->setText(text, juce::dontSendNotification);
    resized();
}

void FindComponent::send(const char *message) {
    // An owner that is unset or already freed makes this do nothing, so the bar can outlive its
    // owner.
    if (owner && object_is_valid(owner)) object_method(owner, gensym(message));
}

void FindComponent::labelClicked(FindComponentLabel *label) {
    // The labels are told apart by address; one that is neither of the two sends nothing.
    const char *message = label == topLabel.get()   ? "findresults1clicked"
                          : label == subLabel.get() ? "findresults2clicked"
                                                    : nullptr;
    if (!message || !owner || !object_is_valid(owner)) return;
    const auto at = label->getScreenBounds();
    object_method(owner, gensym(message), reinterpret_cast<void *>(intptr_t(at.getX())),
                  reinterpret_cast<void *>(intptr_t(at.getBottom())));
}

void FindComponent::resized() {
    const int W = getWidth(), H = getHeight();
    const juce::Font bold = interface("Bold");
    auto place_button = [&](UnderlinedButton &b) {
        b.setFont(bold, false, juce::Justification::centredLeft);
        b.setSize(text_width(bold, b.getButtonText()) + 6, H - 6);
    };
    place_button(*selectAll);
    place_button(*prev);
    place_button(*next);
    done->setBounds(W - kDone - 5, int(H * 0.5 - kDone * 0.5), kDone, kDone);
    // A third of the width left by the buttons and gaps, held between 100 and 250: with W at 800
    // and buttons of 70, 40, 40 and 13 it is (800 - 163 - 40) / 3 = 199.
    const int room = (W - prev->getWidth() - selectAll->getWidth() - kDone - next->getWidth() - 40) / 3;
    textField->setBounds(5, 3, std::clamp(room, 100, 250), H - 6);
    // Each position builds on the right edge of the one before, so the order of these three lines
    // matters.
    selectAll->setTopLeftPosition(textField->getRight() + 5, 3);
    prev->setTopLeftPosition(selectAll->getRight() + 5, 3);
    next->setTopLeftPosition(prev->getRight() + 5, 3);
    subLabel->fitWidthToText(H - 6);
    topLabel->fitWidthToText(H - 6);
    subLabel->setTopLeftPosition(W - subLabel->getWidth() - 5, 2);
    topLabel->setTopLeftPosition(subLabel->getX() - topLabel->getWidth(), 2);
}

void FindComponent::paint(juce::Graphics &g) {
    // The background is drawn by the application's own look and feel; under another one nothing is
    // painted.
    if (!dynamic_cast<kiv::shell::KivLookAndFeel *>(&getLookAndFeel())) return;
    g.reduceClipRegion(getLocalBounds());
    kiv::shell::fillTabBarBackground(g, getWidth(), getHeight());
}

void FindComponent::textEditorTextChanged(juce::TextEditor &) { send("findtextchanged"); }
void FindComponent::textEditorReturnKeyPressed(juce::TextEditor &) { send("findreturnkeypressed"); }
// Escape sends the same message as the Done button.
void FindComponent::textEditorEscapeKeyPressed(juce::TextEditor &) { send("finddoneclicked"); }

void FindComponent::buttonClicked(juce::Button *b) {
    if (b == selectAll.get())
        send("findselectallclicked");
    else if (b == prev.get())
        send("findprevclicked");
    else if (b == next.get())
        send("findnextclicked");
    else if (b == done.get())
        send("finddoneclicked");
}

}  // namespace kiv::views
