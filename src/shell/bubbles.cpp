// Bubbles and the popup API: shape and placement beside a point or a
// rectangle, following a component, time-outs with hover, fades, the message
// bubble with its activity dot, and the popup handles objects use.
#include "shell/bubbles.h"

#include <cmath>

#include "graphics/graphics.h"
#include "graphics/themes.h"
#include "app/preferences.h"
#include "kiv/object.h"
#include "kiv/popup.h"
#include "kiv/symbol.h"
#include "shell/lookandfeel.h"
#include "os/utf8string.h"

namespace kiv::shell {

namespace {

juce::Colour argb(uint32_t c) { return juce::Colour(c); }

// The body fill: the theme colour, the last value found staying in use while
// the name is missing.
juce::Colour body_fill() {
    // A colour of 0 from the theme counts as missing, so the light grey start value serves until a
    // lookup first succeeds.
    static uint32_t last = 0xffe0e0e0;
    if (uint32_t c = themes::argb("toolbar_background_active")) last = c;
    return argb(last);
}

bool juce_in_front() { return juce::Process::isForegroundProcess(); }

}  // namespace

// Kept as a replaceable pointer; followComponent reads a null pointer as "not in front" and then
// does not show the bubble.
bool (*bubble_app_in_front)() = juce_in_front;

juce::Font interface_font(const char *style, float height) {
    return interface_font(interface_family().toRawUTF8(), style, height);
}

// ---- MyBubbleComponent ----------------------------------------------------------------------

MyBubbleComponent::MyBubbleComponent() {
    // The tooltip text colour at alpha 0x66, about 40 percent, outlines the bubble until
    // setColours replaces it.
    outlineColour_ = findColour(juce::TooltipWindow::textColourId).withAlpha(uint8_t(0x66)).getARGB();
    setAlwaysOnTop(true);
    // Mouse events pass through to whatever lies below. A subclass that wants hovering has to
    // switch them on again, as PopupComponent does.
    setInterceptsMouseClicks(false, false);
    setOpaque(false);
}

MyBubbleComponent::~MyBubbleComponent() = default;

// Call this before placeNearPoint, because the marker circle and the margin only take effect when
// buildShape runs. placeNearRect switches the marker off again.
void MyBubbleComponent::setPinMarker(float radius, float margin, int outletFlag, bool blue) {
    pinMarkerOn_ = true;
    pinMarkerRadius_ = radius;
    margin_ = margin;
    outletFlag_ = outletFlag;
    pinMarkerColour_ = blue ? 0x4c0000ffu : 0x4cff0000u;
}

void MyBubbleComponent::setColours(uint32_t gradientTop, uint32_t gradientBottom, uint32_t outline) {
    gradientTop_ = gradientTop;
    gradientBottom_ = gradientBottom;
    outlineColour_ = outline;
    gradientOn_ = true;
}

juce::Rectangle<int> MyBubbleComponent::userAreaFor(juce::Point<int> p) {
    // Asking for the desktop's displays needs a running message manager; without one, or without a
    // display for the point, a fixed 1920 by 1080 area stands in.
    if (juce::MessageManager::getInstanceWithoutCreating())
        if (const auto *d = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(p)) return d->userArea;
    return {0, 0, 1920, 1080};
}

void MyBubbleComponent::bodySize(int &width, int &height) {
    int w = 0, h = 0;
    getContentSize(w, h);
    width = w + insetX_;
    // The minimum applies to the whole body, insets included: content 40 wide with insets of 16
    // gives 56, which a minimum of 80 raises to 80.
    if (minimumWidth_ > 0 && width < minimumWidth_) width = minimumWidth_;
    height = h + insetY_;
}

void MyBubbleComponent::placeNearPoint(int px, int py, juce::Rectangle<int> t) {
    const juce::Rectangle<int> u = userAreaFor({px, py});
    int w = 0, h = 0;
    bodySize(w, h);
    juce::Point<float> tip;
    juce::Rectangle<int> body(0, 0, w, h);
    if (centred_) {
        body.setX(t.getCentreX() - w / 2);
        // Centred bubbles go below the target if the body and its gap of 8 fit there, and above it
        // otherwise.
        if (u.getBottom() >= t.getBottom() + h + 8) {
            body.setY(t.getBottom() + 8);
            tip = {float(px), float(py)};
        } else {
            body.setY(t.getY() - h - 8);
            tip = {float(px), float(t.getY())};
        }
        buildShape(tip, body);
        return;
    }
    const bool upperHalf = py < t.getY() + t.getHeight() / 2;
    // A point in the target's upper half sends the bubble above if there is room; too little room
    // below forces it above in any case. With a target from y 100 to 120, py 105, h 30 and a
    // screen top of 0, the test 0 < 62 holds, so the body starts at 62 and the tip sits at 100.
    if ((upperHalf && u.getY() < t.getY() - h - 8) || u.getBottom() < py + h + 8) {
        body.setY(t.getY() - h - 8);
        tip.y = float(py - 5);
    } else {
        body.setY(t.getBottom() + 8);
        tip.y = float(py + 5);
    }
    const bool leftHalf = px < t.getX() + t.getWidth() / 2;
    // The same choice sideways. A preference of -1 forces the left side; 1 only cancels the
    // left-half rule, so a lack of room on the right still sends the body left. With px 50, w 120
    // and a screen starting at 0, 135 < 50 fails, so the body goes right, to x 65, with the tip at
    // 55.
    if ((leftHalf && u.getX() + w + 15 < px && sidePreference_ != 1) || u.getRight() < px + w + 15 ||
        sidePreference_ == -1) {
        tip.x = float(px - 5);
        body.setX(px - w - 15);
    } else {
        tip.x = float(px + 5);
        body.setX(px + 15);
    }
    buildShape(tip, body);
}

void MyBubbleComponent::placeNearRect(juce::Rectangle<int> t) {
    pinMarkerOn_ = false;
    int w = 0, h = 0;
    bodySize(w, h);
    // The extra height is a strip below the body proper. It counts for centring and for the room
    // above the target, while the body rectangle itself keeps height h.
    const int fullHeight = h + extraHeight_;
    const juce::Rectangle<int> u = userAreaFor(t.getCentre());
    const int right = u.getRight() - t.getRight();
    const int left = t.getX() - u.getX();
    const int above = t.getY() - u.getY();
    const int below = u.getBottom() - t.getBottom();
    const int cx = t.getCentreX(), cy = t.getCentreY();
    juce::Point<float> tip;
    juce::Rectangle<int> body(0, 0, w, h);
    // The side with the most room wins; on a tie, right is preferred to left and below to above.
    // On a 1920 by 1080 area, a 50 by 20 target at (100, 100) has 1770 free on the right and 960
    // below, so with distance 10 the tip lands at (160, 110) and the body starts at x 166.
    if (left > right && left > above && left > below) {
        tip = {float(t.getX() - distance_), float(cy)};
        body.setPosition(int(tip.x) - w - 6, cy - fullHeight / 2);
    } else if (right > above && right > below) {
        tip = {float(t.getRight() + distance_), float(cy)};
        body.setPosition(int(tip.x) + 6, cy - fullHeight / 2);
    } else {
        if (below < above) {
            tip = {float(cx), float(t.getY() - distance_)};
            body.setY(int(tip.y) - fullHeight - 6);
        } else {
            tip = {float(cx), float(t.getBottom() + distance_)};
            body.setY(int(tip.y) + 6);
        }
        body.setX(cx - w / 2);
    }
    buildShape(tip, body);
}

// Takes tip and body in screen coordinates, builds the paths there, then sets the component's
// bounds around them and moves everything into local coordinates.
void MyBubbleComponent::buildShape(juce::Point<float> tip, juce::Rectangle<int> b) {
    bodyPath_.clear();
    pinMarkerPath_.clear();
    if (pinMarkerOn_ && pinMarkerRadius_ != 0)
        pinMarkerPath_.addEllipse(tip.x - pinMarkerRadius_, tip.y - pinMarkerRadius_, pinMarkerRadius_ * 2,
                                  pinMarkerRadius_ * 2);
    const juce::Rectangle<float> bf = b.toFloat();
    if (arrowOn_) {
        const juce::Rectangle<float> area = bf.withHeight(bf.getHeight() + float(extraHeight_));
        const auto within = juce::Rectangle<float>::leftTopRightBottom(
            std::min(area.getX(), tip.x), std::min(area.getY(), tip.y), std::max(area.getRight(), tip.x),
            std::max(area.getBottom(), tip.y)).expanded(1.0f);  // the tip inside, on any side
        bodyPath_.addBubble(area, within, tip, cornerSize_, 6.0f);
    } else {
        bodyPath_.addRoundedRectangle(bf, cornerSize_);
    }
    // The margin around the paths also leaves room for the outline, half of whose 1.33 width falls
    // outside the body path and would be clipped at the component's edge.
    juce::Rectangle<int> bounds = bodyPath_.getBounds().getSmallestIntegerContainer();
    if (pinMarkerOn_ && !pinMarkerPath_.isEmpty())
        bounds = bounds.getUnion(pinMarkerPath_.getBounds().getSmallestIntegerContainer());
    const int m = int(std::lround(margin_));
    bounds = bounds.expanded(m);
    bounds.setSize(std::max(0, bounds.getWidth()), std::max(0, bounds.getHeight()));
    const auto shift = juce::AffineTransform::translation(float(-bounds.getX()), float(-bounds.getY()));
    bodyPath_.applyTransform(shift);
    pinMarkerPath_.applyTransform(shift);
    // From here on body and tip are relative to the component. A plain body at (100, 65) with
    // margin 3 gives bounds starting at (97, 62), so body_ starts at (3, 3).
    body_ = b - bounds.getPosition();
    tip_ = tip - bounds.getPosition().toFloat();
    setBounds(bounds);
    repaint();
}

void MyBubbleComponent::fadeIn() {
    // A bubble nobody placed in a window goes on the desktop by itself.
    if (!getParentComponent() && !isOnDesktop())
        addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
    if (fadeIn_ <= 0) {
        // A fade still under way would go on changing the alpha set here.
        fade_.cancel();
        setAlpha(1.0f);
        setVisible(true);
        return;
    }
    // Alpha goes to 0 before the component becomes visible, so it does not flash up at full
    // strength first.
    setAlpha(0.0f);
    setVisible(true);
    fade_.start(fadeIn_, [this](double p) { setAlpha(float(p)); });
}

// With no fade-out time the bubble is deleted before this returns, so callers must not touch it
// afterwards. It must have been created with new.
void MyBubbleComponent::fadeOutAndDelete() {
    if (fadeOut_ <= 0) {
        delete this;
        return;
    }
    // Fading starts from the present alpha, so a half-shown bubble does not jump: from 0.5,
    // halfway through, it is at 0.25.
    const float from = getAlpha();
    fade_.start(fadeOut_, [this, from](double p) { setAlpha(float(from * (1.0 - p))); },
                [this] { delete this; });
}

void MyBubbleComponent::paint(juce::Graphics &g) {
    if (!paintingOn_) return;
    if (gradientOn_) {
        const auto pb = bodyPath_.getBounds();
        g.setGradientFill(juce::ColourGradient(argb(gradientTop_), 0, pb.getY(), argb(gradientBottom_), 0,
                                               pb.getBottom(), false));
    } else {
        g.setColour(body_fill());
    }
    g.fillPath(bodyPath_);
    g.setColour(argb(outlineColour_));
    g.strokePath(bodyPath_, juce::PathStrokeType(1.33f));
    // Content draws with the body's top left corner as its origin. The clip takes in the extra
    // strip below the body, though paintContent is told only the body's own height.
    juce::Graphics::ScopedSaveState save(g);
    g.setOrigin(body_.getPosition());
    g.reduceClipRegion(0, 0, body_.getWidth(), extraHeight_ + body_.getHeight());
    paintContent(g, body_.getWidth(), body_.getHeight());
}

// ---- MyBubbleContentComponent ---------------------------------------------------------------

MyBubbleContentComponent::MyBubbleContentComponent() { timer_.set_callback([this] { timedOut(); }); }

MyBubbleContentComponent::~MyBubbleContentComponent() {
    // The timer's callback holds this object, and the followed component holds it as a listener;
    // both ties must end before it goes.
    timer_.stop();
    stopFollowing();
}

void MyBubbleContentComponent::stopFollowing() {
    if (juce::Component *c = followed_.getComponent()) c->removeComponentListener(this);
    followed_ = nullptr;
}

// Returning false does not mean that nothing is followed: once c is given, the bubble is placed
// and listens to c even if it is not shown.
bool MyBubbleContentComponent::followComponent(juce::Component *c) {
    stopFollowing();
    if (!c) return false;
    const juce::Rectangle<int> r = c->getScreenBounds();
    placeNearRect(r);
    followed_ = c;
    c->addComponentListener(this);
    if (!bubble_app_in_front || !bubble_app_in_front()) return false;
    // Covered: a corner of c lies in another window.
    excludeFromHitTest_ = true;
    bool covered = false;
    juce::Component *top = c->getTopLevelComponent();
    // Right and bottom edges lie just outside a rectangle, hence the - 1: with x 100 and width 50
    // the last column is 149.
    const juce::Point<int> corners[] = {r.getTopLeft(), {r.getRight() - 1, r.getY()}, {r.getX(), r.getBottom() - 1},
                                        {r.getRight() - 1, r.getBottom() - 1}};
    for (const auto &p : corners) {
        juce::Component *at = juce::Desktop::getInstance().findComponentAt(p);
        // A corner where no component of this program is found does not count as covered.
        if (at && at->getTopLevelComponent() != top) covered = true;
    }
    excludeFromHitTest_ = false;
    if (covered) return false;
    fadeIn();
    // Under the mouse the count waits for mouseExit. A time-out of 0 keeps the bubble up until
    // something else removes it.
    if (timeout_ > 0 && !hovering_) timer_.start(timeout_);
    return true;
}

bool MyBubbleContentComponent::hitTest(int x, int y) {
    if (excludeFromHitTest_) return false;
    return MyBubbleComponent::hitTest(x, y);
}

void MyBubbleContentComponent::mouseEnter(const juce::MouseEvent &) {
    hovering_ = true;
    timer_.stop();
}

void MyBubbleContentComponent::mouseExit(const juce::MouseEvent &) {
    hovering_ = false;
    // Leaving starts the full time-out again, not what was left of it.
    if (timeout_ > 0) timer_.start(timeout_);
}

void MyBubbleContentComponent::timedOut() {
    timer_.stop();
    fadeOutAndDelete();
}

// Deletes at once, without a fade, so the listener methods must do nothing after calling it. The
// destructor calls stopFollowing again, which then finds nothing to detach.
void MyBubbleContentComponent::followedGone() {
    stopFollowing();
    delete this;
}

void MyBubbleContentComponent::componentMovedOrResized(juce::Component &c, bool, bool) {
    // The side is chosen afresh on every move, so the bubble can switch sides as its target nears
    // a screen edge.
    placeNearRect(c.getScreenBounds());
}

void MyBubbleContentComponent::componentVisibilityChanged(juce::Component &c) {
    if (!c.isVisible()) followedGone();
}

void MyBubbleContentComponent::componentParentHierarchyChanged(juce::Component &c) {
    // isShowing looks at the parents too, so taking the target out of its window ends the bubble,
    // while moving it to another parent on show does not.
    if (!c.isShowing()) followedGone();
}

void MyBubbleContentComponent::componentBeingDeleted(juce::Component &) { followedGone(); }

// ---- ActivityIndicator ------------------------------------------------------------------------

ActivityIndicator::ActivityIndicator(juce::Component *owner, uint32_t flash, uint32_t idle, int style)
    : owner_(owner), flash_(flash), idle_(idle), style_(style) {
    // One flash is one timer run: the callback stops the timer and repaints the owner in the idle
    // state. The owner is a plain pointer and must outlive the indicator.
    timer_.set_callback([this] {
        timer_.stop();
        flashing_ = false;
        if (owner_) owner_->repaint();
    });
}

void ActivityIndicator::start() {
    flashing_ = true;
    if (owner_) owner_->repaint();
    timer_.start(175);
}

void ActivityIndicator::draw(juce::Graphics &g, int height) const {
    // The dot spans x 4 to 13, which keeps it clear of text starting at 19.
    const juce::Rectangle<float> dot(4.0f, float(height) / 2.0f - 3.5f, 9.0f, 9.0f);
    // Style 0 shows the flash by changing the fill colour; other styles draw a disc with a ring in
    // fixed colours.
    if (style_ == 0) {
        g.setColour(argb(flashing_ ? flash_ : idle_));
        g.fillEllipse(dot);
        return;
    }
    g.setColour(argb(flash_));
    g.fillEllipse(dot);
    g.setColour(argb(idle_));
    g.drawEllipse(dot, 2.5f);
}

// ---- MyBubbleMessageComponent -----------------------------------------------------------------

MyBubbleMessageComponent::MyBubbleMessageComponent()
    : textColour_(themes::argb("kivwindow_posttext")),
      font_(interface_font("Bold", 13.0f)) {
    // 0 means the theme has no such colour; opaque black takes its place.
    if (textColour_ == 0) textColour_ = 0xff000000;
}

MyBubbleMessageComponent::~MyBubbleMessageComponent() = default;

void MyBubbleMessageComponent::setText(const juce::String &text) {
    // Each of the two characters becomes its own blank, so a "\r\n" pair leaves two.
    text_ = text.replaceCharacters("\r\n", "  ");
    textWidth_ = int(std::ceil(font_.getStringWidthFloat(text_)));
    layout_ = juce::TextLayout();
    // The colour is fixed into a wrapped layout here, so setTextColour must come before setText
    // for long texts. Short texts read the colour when painting.
    if (textWidth_ > 250) {
        juce::AttributedString s;
        s.append(text_, font_, argb(textColour_));
        s.setWordWrap(juce::AttributedString::byWord);
        layout_.createLayout(s, 250.0f, 10000000.0f);
    }
}

void MyBubbleMessageComponent::addActivityIndicator(uint32_t flash, uint32_t idle, int style) {
    // Only the first call counts; later colours and styles are ignored. Add the indicator before
    // placing the bubble, since it widens the content.
    if (!indicator_) indicator_ = std::make_unique<ActivityIndicator>(this, flash, idle, style);
}

void MyBubbleMessageComponent::getContentSize(int &width, int &height) {
    if (textWidth_ <= 250) {
        width = textWidth_;
        height = int(std::ceil(font_.getHeight()));
    } else {
        width = int(std::ceil(layout_.getWidth()));
        height = int(std::ceil(layout_.getHeight()));
    }
    // The 19 or 8 must match where paintContent starts the text. A text 100 wide with a dot asks
    // for 119, and insets of 16 make the body 135, leaving 16 free on the right.
    width += indicator_ ? 19 : 8;
}

void MyBubbleMessageComponent::paintContent(juce::Graphics &g, int w, int h) {
    int x = 8;
    if (indicator_) {
        indicator_->draw(g, h);
        x = 19;
    }
    if (textWidth_ <= 250) {
        g.setFont(font_);
        g.setColour(argb(textColour_));
        g.drawText(text_, x, 0, w - x, h, juce::Justification::centredLeft, true);
    } else {
        layout_.draw(g, juce::Rectangle<int>(x, 0, w - x, h).toFloat());
    }
    paintContentOverlay(g);
}

void MyBubbleMessageComponent::showAt(const juce::String &text, int x, int y, juce::Rectangle<int> target) {
    // The text comes first because placing the bubble measures it.
    setText(text);
    placeNearPoint(x, y, target);
    fadeIn();
    if (indicator_) indicator_->start();
}

void MyBubbleMessageComponent::showNear(const juce::String &text, juce::Rectangle<int> target) {
    setText(text);
    placeNearRect(target);
    fadeIn();
    if (indicator_) indicator_->start();
}

// Neither measures nor moves the bubble; a text of another length needs a new placement, which
// PopupComponent::show gets from followComponent.
void MyBubbleMessageComponent::updateText(const juce::String &text) {
    setText(text);
    toFront(false);
    repaint();
    if (indicator_) indicator_->start();
}

// ---- PopupComponent -------------------------------------------------------------------------

PopupComponent::PopupComponent(juce::Component *target) : target_(target) {
    // Undoes the base class setting, so that mouseEnter and mouseExit arrive and hovering can hold
    // the time-out.
    setInterceptsMouseClicks(true, true);
    addActivityIndicator(0xffffe680, 0xff999999, 0);
    setFadeTimes(0, 250);
    setDefaultTimeout();
    setArrow(true);
    setDistance(1);
}

void PopupComponent::show(const juce::String &text) {
    // Done before updateText, whose toFront needs a window to raise.
    if (!isOnDesktop())
        addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
    updateText(text);
    // Following may delete nothing but may decline to show (covered, behind).
    if (followComponent(target_.getComponent()))
        if (ActivityIndicator *a = activityIndicator()) a->start();
}

}  // namespace kiv::shell

// ---- exported: the popup API --------------------------------------------------------------------

struct popup {
    // The bubble deletes itself on time-out or when its target goes. This pointer then reads null,
    // and the next popup_show makes a new bubble.
    juce::Component::SafePointer<kiv::shell::PopupComponent> bubble;
};

namespace kiv::shell {
PopupComponent *popup_bubble(void *handle) {
    return handle ? static_cast<::popup *>(handle)->bubble.getComponent() : nullptr;
}
}  // namespace kiv::shell

KIV_API popup *popup_new(void) { return new popup; }

KIV_API void popup_free(popup *p) {
    if (!p) return;
    // Removes a bubble still on screen at once, without its fade; if it has already gone, this
    // deletes null, which does nothing.
    delete p->bubble.getComponent();
    delete p;
}

KIV_API long popup_show(popup *p, void *box, void *view, const char *text) {
    if (!p) return 0;
    // Box and view matter only while there is no bubble. As long as one lives, it keeps its first
    // target and only the text changes.
    if (!p->bubble) {
        if (!view || object_isnogood(view) || !box) return 0;
        juce::Component *canvas = nullptr;
        object_method(view, gensym("patchercomponent"), &canvas);
        if (!canvas) return 0;
        juce::Component *boxc = nullptr;
        object_method(view, gensym("boxcomponent"), box, &boxc);
        // The box's component must lie somewhere inside the view's canvas, at any depth.
        if (!boxc || !canvas->isParentOf(boxc)) return 0;
        p->bubble = new kiv::shell::PopupComponent(boxc);
    }
    p->bubble->show(kiv::utf8_string(text ? text : ""));
    return 0;
}
