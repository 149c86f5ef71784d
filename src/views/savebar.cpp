// The save-by-name bar: editing a name for an owner, the result message and
// the fade-out.
#include "views/savebar.h"

#include <cmath>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "kiv/themes.h"
#include "shell/lookandfeel.h"
#include "views/canvas/patchercomponent.h"
#include "views/frame.h"
#include "os/utf8string.h"

namespace kiv::views {

namespace {

// Runs one name edit for an owner object, from showing the bar to releasing the owner. setOwner
// comes first and setActive(true) second, because the text, the label and the place of the bar are
// all asked from the owner. Return, Escape, a loss of focus or cancel() leads to finish(), which
// swaps the field for a result message and starts the timer. When the timer fires, hide() takes
// the bar away, or mouseExit does so later if the mouse is still inside. hide() leaves a fading
// picture behind and sends the owner its "cleanup".
symbol *S(const char *s) { return gensym(s); }

constexpr int kWidth = 310;
constexpr double kFadeMs = 400;

juce::Colour theme_colour(const char *name, juce::Colour fallback) {
    // The array starts out as the fallback colour, so a lookup that writes nothing into it yields
    // the fallback.
    double on[4] = {fallback.getFloatRed(), fallback.getFloatGreen(), fallback.getFloatBlue(),
                    fallback.getFloatAlpha()};
    double off[4];
    jcolor_getcolor(S(name), on, off);
    return juce::Colour(PatcherComponent::packColour(on[0], on[1], on[2], on[3]));
}

bool owner_ok(void *o) { return o && object_is_valid(o); }

// A text the owner answers as the method's result (a zero-terminated string).
juce::String owner_string(void *o, const char *msg) {
    if (!owner_ok(o)) return {};
    // The method's return value is itself the string pointer; a null answer becomes an empty
    // string, as does a dead owner.
    auto *s = static_cast<const char *>(object_method(o, S(msg)));
    return s ? kiv::utf8_string(s) : juce::String();
}

juce::Font bar_font(const char *style) {
    return kiv::shell::interface_font(kiv::shell::interface_family().toRawUTF8(), style, 14.0f);
}

}  // namespace

SaveByNameComponent::SaveByNameComponent(PatcherFrameComponent *f) : frame(f) {
    field = std::make_unique<juce::TextEditor>();
    field->setFont(bar_font("Regular"));
    field->addListener(this);
    addAndMakeVisible(*field);

    browserButton = std::make_unique<juce::HyperlinkButton>(kiv::utf8_string(str_tr("View in Browser")), juce::URL());
    browserButton->setFont(bar_font("Bold"), true, juce::Justification::centredLeft);
    browserButton->setColour(juce::HyperlinkButton::textColourId,
                             theme_colour("favicolor", juce::Colours::darkblue));
    browserButton->addListener(this);
    addChildComponent(*browserButton);
    browserButton->changeWidthToFitText();

    timer.set_callback([this] { timerCallback(); });
    // Hovering the field or the link counts as inside the bar.
    addMouseListener(this, true);
}

SaveByNameComponent::~SaveByNameComponent() {
    // The frame listener, the fade and the timer all call back into this object, so they are ended
    // before its members go.
    listenToFrame(false);
    fade.cancel();
    timer.stop();
    // hide() clears the owner after use, so this reaches only an owner whose bar was not hidden
    // yet.
    if (owner_ok(owner)) object_method(owner, S("cleanup"));
    owner = nullptr;
    removeMouseListener(this);
    if (fadeProxy && fadeProxy->getParentComponent()) fadeProxy->getParentComponent()->removeChildComponent(fadeProxy.get());
    browserButton.reset();
    field.reset();
}

void SaveByNameComponent::setOwner(void *o) {
    // An owner replaced before its bar went away is released all the same.
    if (owner && owner != o && owner_ok(owner)) {
        void *old = owner;
        // Cleared before the message goes out, so that a call back into the bar during "cleanup"
        // finds no owner. The timer is stopped because it would otherwise hide the bar under the
        // new owner.
        owner = nullptr;
        timer.stop();
        object_method(old, S("cleanup"));
    }
    owner = o;
    count = 1;
    if (owner_ok(owner)) {
        // The owner writes its count through the pointer; if it leaves it alone the count stays 1,
        // which means no browser link in finish().
        long n = 1;
        object_method(owner, S("getcount"), &n);
        count = int(n);
    }
}

void SaveByNameComponent::listenToFrame(bool on) {
    // The flag makes repeated calls harmless: finish() and the destructor may both switch
    // listening off.
    if (!frame || on == listening) return;
    if (on)
        frame->addComponentListener(this);
    else
        frame->removeComponentListener(this);
    listening = on;
}

void SaveByNameComponent::setActive(bool active) {
    // Ending the edit does not hide the bar yet; the result message is shown first and the timer
    // does the rest.
    if (!active) {
        finish();
        return;
    }
    fade.finish();
    setAlpha(1.0f);
    setVisible(true);
    if (frame) {
        if (getParentComponent() != frame) frame->addChildComponent(this);
        toFront(false);
    }
    field->setColour(juce::TextEditor::backgroundColourId,
                     theme_colour("toolbar_searchbar_background", juce::Colours::white));
    field->setColour(juce::TextEditor::textColourId, theme_colour("toolbar_searchbar_text", juce::Colours::black));
    field->setColour(juce::TextEditor::highlightColourId,
                     theme_colour("toolbar_searchbar_hilite", juce::Colours::lightblue));
    juce::String text;
    if (owner_ok(owner)) {
        // The owner hands back a pointer to its text; null leaves the field empty.
        char *s = nullptr;
        object_method(owner, S("gettext"), &s);
        if (s) text = kiv::utf8_string(s);
    }
    setText(text);
    reposition();
    field->setVisible(true);
    browserButton->setVisible(false);
    // Called by hand because setBounds reports a resize only when the size changes, while
    // resized() skips hidden children and the field has just become visible.
    resized();
    // The whole name is selected, so typing replaces it.
    field->setHighlightedRegion({0, field->getText().length()});
    field->grabKeyboardFocus();
    // Cleared last, so that nothing set while the field was being prepared carries over into this
    // edit. mouseInside is kept, as the pointer may already be over the bar.
    finished = returnPressed = cancelled = closeOnExit = focusLostSent = false;
    listenToFrame(true);
    repaint();
}

void SaveByNameComponent::setText(const juce::String &text) { field->setText(text, false); }

void SaveByNameComponent::showBrowserButton() {
    browserButton->setVisible(true);
    resized();
}

void SaveByNameComponent::cancel() {
    if (cancelled) return;
    // Set before finish(), which reads it for the delay and the link; it also keeps a loss of
    // focus reported from there from ending the edit a second time.
    cancelled = true;
    finish();
}

void SaveByNameComponent::finish() {
    listenToFrame(false);
    finished = true;
    // After Return or a cancel the flags are already set, so that report does not call finish()
    // again. After a plain setActive(false) neither is set, and the report counts as a cancel.
    field->setVisible(false);  // may report the field's loss of focus
    // A cancel message stays one second, a result three, which leaves time to reach the link.
    timer.start(cancelled ? 1000 : 3000);
    if (count > 1 && !cancelled) showBrowserButton();
    repaint();
    if (owner_ok(owner))
        object_method(owner, S("disappeartime"), reinterpret_cast<void *>(long(juce::Time::currentTimeMillis())));
}

void SaveByNameComponent::timerCallback() {
    // Stopped first so that it fires once per finish(). With the mouse inside, closing is handed
    // over to mouseExit through closeOnExit.
    timer.stop();
    if (!mouseInside)
        hide();
    else
        closeOnExit = true;
}

void SaveByNameComponent::hide() {
    timer.stop();
    juce::Component *parent = getParentComponent();
    // A bar that is not on screen or has no area gives no picture, so it goes without a fade.
    if (isShowing() && parent && getWidth() > 0 && getHeight() > 0) {
        // The picture fades; the bar itself is gone at once.
        fade.cancel();
        if (fadeProxy && fadeProxy->getParentComponent()) fadeProxy->getParentComponent()->removeChildComponent(fadeProxy.get());
        auto proxy = std::make_unique<juce::ImageComponent>();
        proxy->setImage(createComponentSnapshot(getLocalBounds()));
        // Clicks pass through the picture to whatever lies below it while it fades.
        proxy->setInterceptsMouseClicks(false, false);
        proxy->setBounds(getBounds());
        parent->addAndMakeVisible(*proxy);
        fadeProxy = std::move(proxy);
        // The opacity falls as t rises: at t = 0.25 the picture is drawn at 0.75.
        fade.start(
            kFadeMs, [this](double t) { if (fadeProxy) fadeProxy->setAlpha(float(1.0 - t)); },
            [this] {
                if (fadeProxy && fadeProxy->getParentComponent())
                    fadeProxy->getParentComponent()->removeChildComponent(fadeProxy.get());
                fadeProxy.reset();
            });
    }
    setVisible(false);
    void *o = owner;
    // Cleared before "cleanup" is sent, so a second hide() or the destructor does not release the
    // same owner again.
    owner = nullptr;
    if (owner_ok(o)) object_method(o, S("cleanup"));
}

void SaveByNameComponent::reposition() {
    if (!owner_ok(owner) || !frame) return;
    symbol *cmd = nullptr;
    object_method(owner, S("getcmd"), &cmd);
    juce::Component *item = cmd ? frame->findToolbarItem(kiv::utf8_string(cmd->name)) : nullptr;
    if (!item) return;
    // An item's bounds are relative to its parent, hence the conversion from the parent and not
    // from the item.
    juce::Rectangle<int> r = frame->getLocalArea(item->getParentComponent(), item->getBounds());
    int x = r.getRight();
    const int h = item->getHeight();
    // Keeps the right end inside the frame: in a frame 800 wide, an item ending at 600 would put
    // the bar's end at 910, so it starts at 490 instead.
    if (x + kWidth > frame->getWidth()) x = frame->getWidth() - kWidth;
    setBounds(x, frame->getHeight() - h, kWidth, h);
}

void SaveByNameComponent::componentMovedOrResized(juce::Component &, bool, bool) { reposition(); }

void SaveByNameComponent::mouseEnter(const juce::MouseEvent &) { mouseInside = true; }

void SaveByNameComponent::mouseExit(const juce::MouseEvent &e) {
    // Moving onto the field or the link is no exit.
    if (getLocalBounds().contains(e.getEventRelativeTo(this).getPosition())) return;
    mouseInside = false;
    if (closeOnExit) hide();
}

void SaveByNameComponent::resized() {
    labelX = 18;
    const int t = getWidth() / 3;
    // A bar 310 wide gives t = 103 and a field 189 wide, which ends 18 pixels before the right
    // edge.
    if (field->isVisible()) field->setBounds(t, 6, getWidth() - t - 18, getHeight() - 12);
    if (browserButton->isVisible()) browserButton->setBounds(t + 50, 6, getWidth() - t - 18, getHeight() - 12);
}

juce::String SaveByNameComponent::labelText() const {
    if (!finished) return owner_string(owner, "savebynamedescriptionstring");
    if (cancelled) return kiv::utf8_string(str_tr("Save cancelled"));
    return owner_string(owner, "savebynamesuccessstring");
}

void SaveByNameComponent::paint(juce::Graphics &g) {
    const juce::Colour background = theme_colour("toolbar_overlay_background", juce::Colour(0xffe0e0e0));
    g.fillAll(background);
    // The text takes the console's text colour; where that is about as light
    // or as dark as the bar (the shipped theme's dark overlay and near-black
    // text) it gives way to black or white, whichever stands out.
    juce::Colour text = theme_colour("kivwindow_posttext", juce::Colours::black);
    // For example, brightness 0.1 on a bar of 0.2 differs by only 0.1, and since the bar is below
    // 0.5 the text becomes white.
    if (std::abs(text.getPerceivedBrightness() - background.getPerceivedBrightness()) < 0.4f)
        text = background.getPerceivedBrightness() >= 0.5f ? juce::Colours::black : juce::Colours::white;
    g.setColour(text);
    g.setFont(bar_font("Regular"));
    // While editing the text shares the bar with the field; the result message
    // has the bar to itself up to the link (a 100-pixel cell would cut
    // "Project Duplicated!" short).
    int w = 100;
    // Without the link a 310-pixel bar leaves 310 - 18 - 18 = 274 pixels for the message.
    if (finished) w = (browserButton && browserButton->isVisible() ? browserButton->getX() : getWidth() - 18) - labelX;
    g.drawText(labelText(), labelX, 0, juce::jmax(100, w), getHeight(), juce::Justification::centredLeft, true);
}

void SaveByNameComponent::textEditorReturnKeyPressed(juce::TextEditor &) {
    // The text pointer belongs to a temporary string and is valid only during this call.
    if (owner_ok(owner)) object_method(owner, S("savebynamereturnkey"), field->getText().toRawUTF8());
    // Set before finish(), so that the loss of focus when the field is hidden is not taken for a
    // cancel.
    returnPressed = true;
    finish();
}

// Escape takes the same path as a loss of focus, which cancels the edit; the real loss of focus
// that follows finds the flags set and does nothing.
void SaveByNameComponent::textEditorEscapeKeyPressed(juce::TextEditor &ed) { textEditorFocusLost(ed); }

void SaveByNameComponent::textEditorFocusLost(juce::TextEditor &) {
    if (owner_ok(owner) && !focusLostSent) {
        focusLostSent = true;
        object_method(owner, S("savebynamefocuslost"), field->getText().toRawUTF8());
    }
    if (!returnPressed && !cancelled) {
        cancelled = true;
        finish();
    }
}

void SaveByNameComponent::buttonClicked(juce::Button *) {
    // Sent before hide(), which lets go of the owner.
    if (owner_ok(owner)) object_method(owner, S("editclicked"));
    hide();
}

}  // namespace kiv::views
