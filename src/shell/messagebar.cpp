// The message bar with its link and "Don't show again" check box, the check
// box button and the hyperlink button that opens web links only.
#include "shell/messagebar.h"

#include <cmath>

#include "app/preferences.h"
#include "graphics/themes.h"
#include "kiv/dictionary.h"
#include "os/launch.h"
#include "shell/bubbles.h"

namespace kiv::shell {

namespace {

// Rounds up, so a text 41.2 wide gets 42 pixels and does not lose its last edge.
int width_of(const juce::Font &f, const juce::String &s) { return int(std::ceil(f.getStringWidthFloat(s))); }

}  // namespace

// ---- CheckBoxToggleButton -------------------------------------------------------------------

CheckBoxToggleButton::CheckBoxToggleButton(const juce::String &text) : juce::ToggleButton(text), colourName_(gensym("")) {
    setClickingTogglesState(true);
}

// Everything is derived from the font height. At 14 the box has a side of 11 and, in a height of
// 26, starts at 7.5; it spans 4 to 15 across and the text begins at 21.
void CheckBoxToggleButton::paintButton(juce::Graphics &g, bool, bool) {
    juce::Colour c(themes::argb(colourName_));
    const bool disabled = !isEnabled() || (getParentComponent() && !getParentComponent()->isEnabled());
    // Disabled means half the opacity, rounded: 255 becomes 128.
    if (disabled) c = c.withAlpha(uint8_t(std::min(255, int(std::lround(c.getAlpha() / 2.0)))));
    const float f = font_.getHeight();
    const int w = getWidth(), h = getHeight();
    const float a = f - 3.0f;
    const float top = (float(h) - a) / 2.0f;
    g.setColour(c);
    g.drawRect(juce::Rectangle<float>(4.0f, top, a, a), 1.0f);
    if (getToggleState()) {
        // The cross keeps 3 pixels inside the box on each side: with a side of 11 it runs from 7
        // to 12.
        g.drawLine(7.0f, top + 3.0f, a + 1.0f, top + a - 3.0f, 2.0f);
        g.drawLine(7.0f, top + a - 3.0f, a + 1.0f, top + 3.0f, 2.0f);
    }
    g.setFont(font_);
    g.drawText(getButtonText(), juce::Rectangle<float>(f + 7.0f, 0.0f, float(w) - (a + 8.5f), float(h)),
               juce::Justification::centredLeft, true);
}

// ---- KivHyperlinkButton -----------------------------------------------------------------------

// The desktop's opener gets the address as one argument (no shell in between).
std::function<void(const juce::URL &)> url_open_hook = [](const juce::URL &url) {
    // The argument true keeps the query parameters in the address.
    os::launch_document(url.toString(true).toStdString());
};

KivHyperlinkButton::KivHyperlinkButton(const juce::String &text, const juce::URL &url)
    : juce::HyperlinkButton(text, url.toString(false).isEmpty() ? juce::URL(text) : url) {}

// Judges the address by the part before its first colon, ignoring case, so "HTTPS:" passes and
// "mailto:" does not. Without a colon, or with one in first place, the answer is no.
bool KivHyperlinkButton::opens(const juce::String &url) {
    const int colon = url.indexOfChar(':');
    if (colon <= 0) return false;
    const juce::String scheme = url.substring(0, colon);
    return scheme.equalsIgnoreCase("http") || scheme.equalsIgnoreCase("https");
}

void KivHyperlinkButton::clicked() {
    // Links come from patcher content: only web links reach the browser, and
    // never through a shell; anything else is left to the listeners.
    const juce::URL url = getURL();
    const juce::String text = url.toString(false);
    // The hook can be replaced and may be empty, so it is tested before the call. It gets the full
    // URL, while the test used the text without query parameters.
    if (text.isNotEmpty() && opens(text) && url_open_hook) url_open_hook(url);
}

// ---- MessageBarComponent ----------------------------------------------------------------------

MessageBarComponent::MessageBarComponent() : font_(interface_font("Regular", 14.0f)) { setSize(0, 26); }

MessageBarComponent::~MessageBarComponent() {
    // The buttons hold a plain pointer to this bar, so it is withdrawn before they are destroyed.
    if (link_) link_->removeListener(this);
    if (checkbox_) checkbox_->removeListener(this);
}

// Returns true if there is nothing to show, either because the message is empty or because the
// user has ticked the box for this id before. The caller can use that to keep the bar hidden.
bool MessageBarComponent::show(const juce::String &title, const juce::String &message, const juce::String &linkText,
                               const juce::String &linkUrl, symbol *dontshowid, const juce::String &checkboxText) {
    title_ = title;
    message_ = message;
    // A symbol with an empty name counts as no id, which also means no check box.
    if (dontshowid && !*dontshowid->name) dontshowid = nullptr;
    bool nothing = message.isEmpty();
    if (!nothing && dontshowid) {
        int64_t v = 0;
        // This is the value buttonClicked stores: nonzero suppresses the message, and a missing
        // entry lets it through.
        if (dictionary *d = simpleprefs_dictionary(); d && dictionary_getlong(d, dontshowid, &v) == KIV_ERR_NONE && v != 0)
            nothing = true;
    }
    if (nothing) {
        if (link_) link_->removeListener(this);
        link_.reset();
        url_.reset();
        setDontShowAgain(nullptr, {});
        repaint();
        return true;
    }
    setDontShowAgain(dontshowid, checkboxText);
    if (linkText.isNotEmpty() || linkUrl.isNotEmpty()) setLink(linkText, linkUrl);
    repaint();
    return false;
}

void MessageBarComponent::setLink(const juce::String &text, const juce::String &url) {
    if (link_) link_->removeListener(this);
    link_.reset();
    url_ = std::make_unique<juce::URL>(url);
    link_ = std::make_unique<KivHyperlinkButton>(text, *url_);
    addAndMakeVisible(*link_);
    link_->addListener(this);
    // The bar's own size has not changed, so the new child has to be placed by an explicit call.
    resized();
}

void MessageBarComponent::setDontShowAgain(symbol *dontshowid, const juce::String &checkboxText) {
    // Set before anything else, so that a check box that already exists writes to the new id from
    // now on.
    dontshowid_ = dontshowid;
    if (!dontshowid) {
        if (checkbox_) checkbox_->removeListener(this);
        checkbox_.reset();
        return;
    }
    // An existing box is reused as it stands, and checkboxText is then not applied.
    if (checkbox_) return;
    checkbox_ = std::make_unique<CheckBoxToggleButton>(
        checkboxText.isNotEmpty() ? checkboxText : TRANS("Don't show again"));
    addAndMakeVisible(*checkbox_);
    checkbox_->setFont(font_);
    checkbox_->setColourName(gensym("inspector_disabled_text"));
    checkbox_->addListener(this);
    resized();
}

// Listeners are not owned and must remove themselves before they go. One added twice is called
// twice, and removeListener takes out one entry at a time.
void MessageBarComponent::addListener(MessageBarComponentListener *l) {
    if (l) listeners_.push_back(l);
}

void MessageBarComponent::removeListener(MessageBarComponentListener *l) {
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it)
        if (*it == l) {
            listeners_.erase(it);
            return;
        }
}

// The size is tested again before each call because a listener may remove others too: if the last
// of three removes all, the remaining indexes are passed over. The bar itself must outlive the
// loop, which reads the list after each call.
void MessageBarComponent::notify(const std::function<void(MessageBarComponentListener *)> &fn) {
    // Last to first, so that a listener may remove itself.
    for (size_t i = listeners_.size(); i-- > 0;)
        if (i < listeners_.size()) fn(listeners_[i]);
}

int MessageBarComponent::textWidth() const { return width_of(font_, message_); }

int MessageBarComponent::titleWidth() const {
    if (title_.isEmpty()) return 0;
    // The colon is measured apart because paint draws it apart, without the title's underline.
    return width_of(font_, title_) + width_of(font_, ":");
}

// The button is as far from the right edge as from the top: at a height of 26 it starts at y 7 and
// x w - 19. While pressed with the pointer inside, it moves one pixel right and down.
juce::Rectangle<int> MessageBarComponent::closeButtonBounds() const {
    const int h = getHeight(), w = getWidth();
    int y = h / 2 - 6;
    int x = w - (y + 12);
    if (armed_ && inside_) {
        ++x;
        ++y;
    }
    return {x, y, 12, 12};
}

void MessageBarComponent::resized() {
    const int w = getWidth(), h = getHeight();
    int t = textWidth() + titleWidth();
    // A long text is counted only up to w - 36, which keeps the link from being pushed ever
    // further right.
    t = std::min(t, w - 36);
    if (link_) {
        link_->setFont(font_.withStyle(juce::Font::underlined), false, juce::Justification::centred);
        link_->setBounds(t + 30, 0, width_of(font_, link_->getButtonText()) + 3, h);
    }
    if (checkbox_) {
        const juce::Rectangle<int> close = closeButtonBounds();
        // Font height plus 7 is where paintButton starts the text, so the two have to change
        // together.
        const int c = int(checkbox_->font().getHeight()) + 7 + width_of(checkbox_->font(), checkbox_->getButtonText());
        checkbox_->setBounds(close.getX() - c - 12, 0, c, h);
        // The box is hidden when it does not fit beside the text. With a title of 40, a message of
        // 300 and a box of 130, the bar must be wider than 518.
        checkbox_->setVisible(w > titleWidth() + textWidth() + 12 + c + 36);
    }
}

void MessageBarComponent::paint(juce::Graphics &g) {
    const int w = getWidth(), h = getHeight();
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xfffff2b6u), 0, 0, juce::Colour(0xfffae793u), 0, float(h), false));
    g.fillAll();
    const int tw = titleWidth();
    g.setColour(juce::Colours::black);
    if (title_.isNotEmpty()) {
        g.setFont(font_.withStyle(juce::Font::underlined));
        g.drawText(title_, 10, 0, w - h, h, juce::Justification::centredLeft, true);
        g.setFont(font_);
        g.drawText(":", 10 + width_of(font_, title_), 0, 100, h, juce::Justification::centredLeft, false);
    }
    g.setFont(font_);
    // The message starts at tw + 16 and so ends at w - 22, which at a height of 26 is 3 pixels
    // short of the close button. In a very narrow bar it is left out.
    const int mw = w - tw - 38;
    if (mw > 0) g.drawText(message_, tw + 16, 0, mw, h, juce::Justification::centredLeft, true);
    const juce::Rectangle<int> close = closeButtonBounds();
    const float x = float(close.getX()), y = float(close.getY());
    g.setColour(juce::Colour(0xff808080u));
    g.fillEllipse(x, y, 12.0f, 12.0f);
    g.setColour(juce::Colours::white.withAlpha(uint8_t(0xcc)));
    g.drawLine(x + 3, y + 3, x + 9, y + 9, 1.5f);
    g.drawLine(x + 3, y + 9, x + 9, y + 3, 1.5f);
    g.setColour(juce::Colour(0xffb6bac0u));
    g.drawHorizontalLine(h - 1, 0.0f, float(w));
}

// The close area is a square as wide as the bar is high, larger than the drawn circle: at 600 by
// 26 it begins at x 574. A press elsewhere reports at once, while closing waits for the release.
void MessageBarComponent::pressAt(int x, int) {
    if (x < getWidth() - getHeight()) {
        notify([this](MessageBarComponentListener *l) { l->messageBarShowSource(this); });
        return;
    }
    armed_ = inside_ = true;
    repaint();
}

void MessageBarComponent::dragTo(int x, int y) {
    if (!armed_) return;
    const int w = getWidth(), h = getHeight();
    // This is the same square that pressAt uses. Leaving it clears inside_ but not armed_, so
    // coming back before the release makes the press count again.
    const bool now = y >= 0 && y < h && x >= w - h && x < w;
    if (now != inside_) {
        inside_ = now;
        repaint();
    }
}

void MessageBarComponent::release() {
    if (!armed_) return;
    // A press that was dragged out and let go there dismisses nothing. The flags are reset
    // afterwards, so the bar must still exist when the listeners return.
    if (inside_) notify([this](MessageBarComponentListener *l) { l->messageBarDismissed(this); });
    inside_ = armed_ = false;
    repaint();
}

void MessageBarComponent::mouseDown(const juce::MouseEvent &e) { pressAt(e.x, e.y); }
void MessageBarComponent::mouseDrag(const juce::MouseEvent &e) { dragTo(e.x, e.y); }
void MessageBarComponent::mouseUp(const juce::MouseEvent &) { release(); }

void MessageBarComponent::buttonClicked(juce::Button *b) {
    if (checkbox_ && b == checkbox_.get()) {
        // The button has toggled before this call, so the state read is the new one. Unticking
        // stores 0, which lets show display the message again; without an id or preferences
        // nothing is stored.
        if (dontshowid_)
            if (dictionary *d = simpleprefs_dictionary())
                dictionary_appendlong(d, dontshowid_, checkbox_->getToggleState() ? 1 : 0);
        return;
    }
    if (link_ && b == link_.get())
        notify([this, b](MessageBarComponentListener *l) { l->messageBarLinkClicked(this, b); });
}

}  // namespace kiv::shell
