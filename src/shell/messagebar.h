// The message bar: the yellow strip under a patcher window's top toolbar that
// shows an obtrusive error or hint (underlined title, colon, message, an
// optional link, an optional "Don't show again" check box and a close button),
// and the two small buttons it uses: a check box drawn as a square with a
// cross in a theme colour, and a hyperlink button that opens web links only.
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

#include "kiv/symbol.h"

namespace kiv::shell {

class MessageBarComponent;

// Told by the message bar about the user's clicks (the window frame listens).
class MessageBarComponentListener {
public:
    virtual void messageBarShowSource(MessageBarComponent *bar) = 0;
    virtual void messageBarDismissed(MessageBarComponent *bar) = 0;
    virtual void messageBarLinkClicked(MessageBarComponent *bar, juce::Button *button) = 0;
    virtual ~MessageBarComponentListener() = default;
};

// A toggle button drawn as a square box with a cross, in a theme colour.
class CheckBoxToggleButton : public juce::ToggleButton {
public:
    explicit CheckBoxToggleButton(const juce::String &text);
    void setFont(const juce::Font &f) { font_ = f; repaint(); }
    const juce::Font &font() const { return font_; }
    void setColourName(symbol *name) { colourName_ = name; repaint(); }
    symbol *colourName() const { return colourName_; }
    void paintButton(juce::Graphics &g, bool highlighted, bool down) override;

private:
    juce::Font font_;
    symbol *colourName_;
};

// Opens a URL in the browser: the default hands it to the desktop's opener
// (os::launch_document, no shell); tests record instead. Only ever called with http and https URLs.
extern std::function<void(const juce::URL &)> url_open_hook;

// A hyperlink button that opens only http and https links (exactly, ignoring
// case); a click on any other link only notifies the button's listeners.
class KivHyperlinkButton : public juce::HyperlinkButton {
public:
    KivHyperlinkButton(const juce::String &text, const juce::URL &url);
    // Whether a URL text is one this button opens.
    static bool opens(const juce::String &url);

protected:
    void clicked() override;
};

class MessageBarComponent : public juce::Component, public juce::TooltipClient, public juce::Button::Listener {
public:
    MessageBarComponent();
    ~MessageBarComponent() override;

    // True when there is nothing to show (empty message, or "Don't show
    // again" ticked before for dontshowid).
    bool show(const juce::String &title, const juce::String &message, const juce::String &linkText,
              const juce::String &linkUrl, symbol *dontshowid, const juce::String &checkboxText);
    void setLink(const juce::String &text, const juce::String &url);
    void setDontShowAgain(symbol *dontshowid, const juce::String &checkboxText);

    void addListener(MessageBarComponentListener *l);
    void removeListener(MessageBarComponentListener *l);

    int textWidth() const;   // the message in the bar's font, rounded up
    int titleWidth() const;  // the title and ":", each rounded up
    int titleTextOffset() const { return titleWidth() + 16; }

    KivHyperlinkButton *linkButton() const { return link_.get(); }
    CheckBoxToggleButton *checkBox() const { return checkbox_.get(); }
    symbol *dontShowId() const { return dontshowid_; }
    const juce::String &title() const { return title_; }
    const juce::String &message() const { return message_; }
    juce::Rectangle<int> closeButtonBounds() const;
    bool armed() const { return armed_; }

    juce::String getTooltip() override { return {}; }
    void resized() override;
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void buttonClicked(juce::Button *b) override;

    // The mouse handling by position (component coordinates), as the mouse
    // callbacks do it; for callers without a real mouse event.
    void pressAt(int x, int y);
    void dragTo(int x, int y);
    void release();

private:
    void notify(const std::function<void(MessageBarComponentListener *)> &fn);

    std::vector<MessageBarComponentListener *> listeners_;
    juce::String title_;
    juce::String message_;
    juce::Font font_;
    bool armed_ = false;
    bool inside_ = false;
    std::unique_ptr<juce::URL> url_;
    std::unique_ptr<KivHyperlinkButton> link_;
    std::unique_ptr<CheckBoxToggleButton> checkbox_;
    symbol *dontshowid_ = nullptr;
};

}  // namespace kiv::shell
