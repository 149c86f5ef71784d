// Bubbles: small always-on-top windows with a rounded body and an arrow that
// point at a spot on screen (a box, a point in a patcher, a toolbar item),
// carry a short text and optionally a blinking activity dot, follow the
// component they point at and time out by themselves. The popup API on top
// shows a text bubble next to a box. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

#include "graphics/uitime.h"

namespace kiv::shell {

// The default interface font in a style ("Regular", "Bold") and height.
juce::Font interface_font(const char *style, float height);

// The shape, placement and painting of a bubble; subclasses give the content.
class MyBubbleComponent : public juce::Component {
public:
    MyBubbleComponent();
    ~MyBubbleComponent() override;

    virtual void getContentSize(int &width, int &height) = 0;
    virtual void paintContent(juce::Graphics &g, int width, int height) = 0;

    // ---- settings ----
    void setSidePreference(int side) { sidePreference_ = side; }
    void setPaintingEnabled(bool on) { paintingOn_ = paintingOn_ && on; }
    void setPinMarker(float radius, float margin, int outletFlag, bool blue);
    void setMinimumWidth(int width) { minimumWidth_ = width; }
    void setCompactInsets() { insetX_ = insetY_ = 7; extraHeight_ = 0; }
    void setArrow(bool on) { arrowOn_ = on; }
    void setColours(uint32_t gradientTop, uint32_t gradientBottom, uint32_t outline);
    void setCornerSize(float size) { cornerSize_ = size; }
    void setDistance(int distance) { distance_ = distance; }
    void setCentredAboveOrBelow(bool on) { centred_ = on; }
    void setExtraHeight(int h) { extraHeight_ = h; }

    // ---- placement (screen coordinates) ----
    void placeNearPoint(int x, int y, juce::Rectangle<int> target);
    void placeNearRect(juce::Rectangle<int> target);

    // ---- showing ----
    // Fades in over the fade-in time, or shows at once when it is 0.
    virtual void fadeIn();
    // Fades out over the fade-out time when it is above 0, then deletes the bubble.
    void fadeOutAndDelete();

    // ---- reading back (for owners and tests) ----
    juce::Rectangle<int> bodyBounds() const { return body_; }
    juce::Point<float> tip() const { return tip_; }
    const juce::Path &bodyPath() const { return bodyPath_; }
    const juce::Path &pinMarkerPath() const { return pinMarkerPath_; }
    bool pinMarkerOn() const { return pinMarkerOn_; }
    uint32_t pinMarkerColour() const { return pinMarkerColour_; }
    int outletFlag() const { return outletFlag_; }
    bool arrowOn() const { return arrowOn_; }
    int fadeInTime() const { return fadeIn_; }
    int fadeOutTime() const { return fadeOut_; }

    void paint(juce::Graphics &g) override;

protected:
    // The user area of the display that holds a screen point.
    static juce::Rectangle<int> userAreaFor(juce::Point<int> p);
    void buildShape(juce::Point<float> tip, juce::Rectangle<int> body);
    void bodySize(int &width, int &height);

    int fadeIn_ = 0;
    int fadeOut_ = 0;
    ui::Animation fade_;

private:
    juce::Path bodyPath_;
    juce::Rectangle<int> body_;
    juce::Point<float> tip_;
    float cornerSize_ = 3.0f;
    int insetX_ = 16, insetY_ = 16;
    int distance_ = 10;
    bool pinMarkerOn_ = false;
    float pinMarkerRadius_ = 0;
    float margin_ = 3.0f;
    int outletFlag_ = 0;
    int extraHeight_ = 0;
    int minimumWidth_ = 0;
    juce::Path pinMarkerPath_;
    uint32_t pinMarkerColour_ = 0x4cff0000;
    bool paintingOn_ = true;
    int sidePreference_ = 0;
    bool arrowOn_ = false;
    uint32_t gradientTop_ = 0, gradientBottom_ = 0;
    uint32_t outlineColour_ = 0;
    bool gradientOn_ = false;
    bool centred_ = false;
};

// A bubble that follows a component, times out and fades.
class MyBubbleContentComponent : public MyBubbleComponent, public juce::ComponentListener {
public:
    MyBubbleContentComponent();
    ~MyBubbleContentComponent() override;

    void setFadeTimes(int fadeInMs, int fadeOutMs) { fadeIn_ = fadeInMs; fadeOut_ = fadeOutMs; }
    void setDefaultTimeout() { timeout_ = 1500; }
    void setTimeout(int ms) { timeout_ = ms; }
    int timeout() const { return timeout_; }
    bool hovering() const { return hovering_; }
    bool timeoutRunning() const { return timer_.running(); }
    juce::Component *followed() const { return followed_.getComponent(); }

    // Follows c (placing the bubble near it) and shows the bubble; false when
    // it was not shown (no component, another program in front, c covered).
    bool followComponent(juce::Component *c);

    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    bool hitTest(int x, int y) override;

    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;
    void componentVisibilityChanged(juce::Component &c) override;
    void componentParentHierarchyChanged(juce::Component &c) override;
    void componentBeingDeleted(juce::Component &c) override;

private:
    void stopFollowing();
    void timedOut();
    // Deletes the bubble after the followed component went away.
    void followedGone();

    int timeout_ = 0;
    bool hovering_ = false;
    bool excludeFromHitTest_ = false;
    juce::Component::SafePointer<juce::Component> followed_;
    ui::Timer timer_;
};

// The blinking dot of a message bubble.
class ActivityIndicator {
public:
    ActivityIndicator(juce::Component *owner, uint32_t flash, uint32_t idle, int style);
    // Flashes: lit for 175 ms.
    void start();
    void draw(juce::Graphics &g, int height) const;
    bool flashing() const { return flashing_; }
    int style() const { return style_; }

private:
    juce::Component *owner_;
    uint32_t flash_, idle_;
    bool flashing_ = false;
    int style_;
    ui::Timer timer_;
};

// A bubble with a one-line (or wrapped) text and an optional activity dot.
class MyBubbleMessageComponent : public MyBubbleContentComponent {
public:
    MyBubbleMessageComponent();
    ~MyBubbleMessageComponent() override;

    // Line breaks become blanks; texts wider than 250 are laid out wrapped.
    void setText(const juce::String &text);
    void setTextColour(uint32_t argb) { textColour_ = argb; }
    const juce::String &text() const { return text_; }
    int textWidth() const { return textWidth_; }
    bool wrapped() const { return textWidth_ > 250; }
    const juce::TextLayout &layout() const { return layout_; }
    const juce::Font &font() const { return font_; }

    void addActivityIndicator(uint32_t flash, uint32_t idle, int style);
    ActivityIndicator *activityIndicator() const { return indicator_.get(); }

    // Combined forms: text, placement, fade in and a flash of the indicator.
    void showAt(const juce::String &text, int x, int y, juce::Rectangle<int> target);
    void showNear(const juce::String &text, juce::Rectangle<int> target);
    void updateText(const juce::String &text);

    void getContentSize(int &width, int &height) override;
    void paintContent(juce::Graphics &g, int width, int height) override;
    // Called at the end of painting the content.
    virtual void paintContentOverlay(juce::Graphics &) {}

private:
    uint32_t textColour_;
    juce::Font font_;
    juce::String text_;
    int textWidth_ = 0;
    std::unique_ptr<ActivityIndicator> indicator_;
    juce::TextLayout layout_;
};

// The bubble of the popup API: it points at a target component, takes mouse
// clicks (hovering keeps it), flashes its dot on every text.
class PopupComponent : public MyBubbleMessageComponent {
public:
    explicit PopupComponent(juce::Component *target);
    // Shows a text: on the desktop, in front, flashing, following the target.
    void show(const juce::String &text);
    juce::Component *target() const { return target_.getComponent(); }

private:
    juce::Component::SafePointer<juce::Component> target_;
};

// ---- seams and aids for tests ----
// Whether this program is the one in front (JUCE's answer by default).
extern bool (*bubble_app_in_front)();
// The bubble a popup handle holds now, or null.
PopupComponent *popup_bubble(void *handle);

}  // namespace kiv::shell
