// The clipped component and the window peer that stands in for its holder.
#include "views/canvas/clippedcomponent.h"

#include "kiv/kiv.h"
#include "kiv/themes.h"

namespace kiv::views {

namespace {

// Answers for the holder as if it were a window placed where the clipped
// component is on screen; what a real window would do goes to the peer of
// the window that holds the clipped component.
class ClippedToPathPeer : public juce::ComponentPeer {
public:
    // The base class is bound to the holder, while geometry, focus and repaints are taken from the
    // clipped component. That one is kept as a safe pointer, which turns null when it is deleted,
    // so the methods that use it test it first.
    ClippedToPathPeer(PeerHolderComp &holder, ClippedToPathComponent *clipped, int flags)
        : juce::ComponentPeer(holder, flags), clipped(clipped) {}

    void *getNativeHandle() const override { return nullptr; }
    void setVisible(bool) override {}
    void setTitle(const juce::String &) override {}
    // The holder's size is the clipped component's; it stays where it is.
    void setBounds(const juce::Rectangle<int> &r, bool) override {
        // Only the size of r is used. The clipped component's resized() then sizes the holder,
        // which can lead back here with the same size; JUCE ignores a size that has not changed,
        // and that ends the loop.
        if (clipped) clipped->setSize(r.getWidth(), r.getHeight());
    }
    juce::Rectangle<int> getBounds() const override {
        return clipped ? clipped->getScreenBounds() : juce::Rectangle<int>();
    }
    // Holder and clipped component share origin and size, so a point local to this peer can be
    // converted as a point of the clipped component.
    juce::Point<float> localToGlobal(juce::Point<float> p) override {
        return clipped ? clipped->localPointToGlobal(p) : p;
    }
    juce::Point<float> globalToLocal(juce::Point<float> p) override {
        return clipped ? clipped->getLocalPoint(nullptr, p) : p;
    }
    void setMinimised(bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen(bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon(const juce::Image &) override {}
    bool contains(juce::Point<int> p, bool) const override {
        // The bounds test alone would accept the corners outside the path; the clipped component's
        // hitTest adds the test against the path.
        return clipped && clipped->getLocalBounds().contains(p) && clipped->hitTest(p.x, p.y);
    }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop(bool) override { return false; }
    void toFront(bool) override {}
    void toBehind(juce::ComponentPeer *) override {}
    bool isFocused() const override {
        auto *focused = juce::Component::getCurrentlyFocusedComponent();
        // The content is a child of the holder and not of the clipped component, so focus inside
        // it is found only by the third test.
        return clipped && focused && (focused == clipped || clipped->isParentOf(focused) ||
                                      (clipped->getHolder() && clipped->getHolder()->isParentOf(focused)));
    }
    void grabFocus() override {
        if (auto *outer = outerPeer()) outer->grabFocus();
    }
    void textInputRequired(juce::Point<int>, juce::TextInputTarget &) override {}
    void repaint(const juce::Rectangle<int> &area) override {
        // The area needs no conversion, as the coordinates are shared. Content that asks for a
        // repaint ends up here, and the clipped component's paint() then renders the holder
        // afresh.
        if (clipped) clipped->repaint(area);
    }
    void performAnyPendingRepaintsNow() override {
        if (auto *outer = outerPeer()) outer->performAnyPendingRepaintsNow();
    }
    void setAlpha(float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return {"Software Renderer"}; }

private:
    // Looked up on each call, since the clipped component can be moved to another window or be in
    // none; the result is null in the latter case.
    juce::ComponentPeer *outerPeer() const { return clipped ? clipped->getPeer() : nullptr; }
    juce::Component::SafePointer<ClippedToPathComponent> clipped;
};

}  // namespace

PeerHolderComp::PeerHolderComp(ClippedToPathComponent *o) : owner(o) {}

juce::ComponentPeer *PeerHolderComp::createNewPeer(int styleFlags, void *) {
    // JUCE calls this from addToDesktop; the peer then belongs to the holder and is deleted by
    // removeFromDesktop.
    return new ClippedToPathPeer(*this, owner, styleFlags);
}

void PeerHolderComp::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) {
    // A wheel event the content leaves unused climbs to the holder. It goes on to the owner's
    // parent, not the owner, whose mouseWheelMove would send it back to the content without end.
    if (auto *parent = owner ? owner->getParentComponent() : nullptr)
        parent->mouseWheelMove(e.getEventRelativeTo(parent), wheel);
}

void PeerHolderComp::resized() {
    for (int i = 0; i < getNumChildComponents(); i++) getChildComponent(i)->setBounds(getLocalBounds());
}

ClippedToPathComponent::ClippedToPathComponent() : holder(std::make_unique<PeerHolderComp>(this)) {
    // On the desktop but not visible: the window system's routing and the
    // other windows' coverage tests pass it by; its content is reached
    // through this component only.
    holder->addToDesktop(0);
}

ClippedToPathComponent::~ClippedToPathComponent() {
    // The content is detached, not deleted: this component does not own it. If it is already gone
    // the safe pointer is null and there is nothing to detach.
    if (content) holder->removeChildComponent(content.getComponent());
    holder->removeFromDesktop();
}

void ClippedToPathComponent::setPath(const juce::Path &p) {
    if (p == path) return;
    path = p;
    repaint();
}

void ClippedToPathComponent::setContentComponent(juce::Component *c) {
    // The former content leaves the holder before the new one enters, so at most one is attached
    // through here. Passing null just clears it.
    if (content) holder->removeChildComponent(content.getComponent());
    content = c;
    if (c) {
        holder->addAndMakeVisible(c);
        c->setBounds(holder->getLocalBounds());
    }
}

void ClippedToPathComponent::resized() {
    // The holder is sized first because the content takes its bounds from it.
    holder->setSize(getWidth(), getHeight());
    if (content) content->setBounds(holder->getLocalBounds());
}

bool ClippedToPathComponent::hitTest(int x, int y) {
    // The path is in this component's own pixels. The last argument is the tolerance for
    // flattening curves, not a margin around the path.
    return juce::Component::hitTest(x, y) && path.contains(float(x), float(y), 1.0f);
}

void ClippedToPathComponent::paint(juce::Graphics &g) {
    if (holder->getWidth() <= 0 || holder->getHeight() <= 0) return;
    const auto area = path.getBounds().getSmallestIntegerContainer();
    // An image fill repeats beyond the image's edges, so the image must reach the far edges of the
    // path. With a holder 100 wide and a path ending at x = 120.3 it is 121 wide, and the extra
    // strip stays transparent.
    juce::Image image(juce::Image::ARGB, std::max(holder->getWidth(), area.getRight()),
                      std::max(holder->getHeight(), area.getBottom()), true);
    {
        juce::Graphics ig(image);
        holder->paintEntireComponent(ig, true);
    }
    g.setFillType(juce::FillType(image, juce::AffineTransform()));
    // Filling the path with the rendered image does the clipping, with smooth edges. The outline
    // is stroked afterwards so that it covers the edge of the content, 2.5 pixels to each side of
    // the path.
    g.fillPath(path);
    double rgba[4] = {0, 0, 0, 0};
    jcolor_getcolor(gensym("formatpalette_background"), rgba, nullptr);
    g.setColour(juce::Colour::fromFloatRGBA(float(rgba[0]), float(rgba[1]), float(rgba[2]), float(rgba[3])));
    g.strokePath(path, juce::PathStrokeType(5.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

// Mouse events go to the component of the holder under the point (the one
// pressed, while dragging), as a window would route them; the event is made
// afresh for that component rather than fed to the shared mouse source, which
// is busy delivering the event being forwarded.
juce::Component *ClippedToPathComponent::targetAt(juce::Point<float> p) const {
    // The last child is the topmost, so the search runs backwards; a child that is hidden or not
    // hit there yields null and the next one below is tried.
    for (int i = holder->getNumChildComponents(); --i >= 0;) {
        juce::Component *child = holder->getChildComponent(i);
        if (juce::Component *c = child->getComponentAt(child->getLocalPoint(holder.get(), p.roundToInt()))) return c;
    }
    return nullptr;
}

void ClippedToPathComponent::deliver(juce::Component *target, const juce::MouseEvent &e,
                                     void (juce::Component::*handler)(const juce::MouseEvent &)) {
    if (!target) return;
    // Both the current and the mouse-down position are converted, so a target that measures its
    // drag from the press gets the right distance.
    const juce::MouseEvent ev(e.source, target->getLocalPoint(holder.get(), e.position), e.mods, e.pressure,
                              e.orientation, e.rotation, e.tiltX, e.tiltY, target, target, e.eventTime,
                              target->getLocalPoint(holder.get(), e.mouseDownPosition), e.mouseDownTime,
                              e.getNumberOfClicks(), e.mouseWasDraggedSinceMouseDown());
    (target->*handler)(ev);
}

void ClippedToPathComponent::track(const juce::MouseEvent &e) {
    juce::Component *now = targetAt(e.position);
    // Without this return every move inside one component would send it another exit and enter.
    if (now == hovered.getComponent()) return;
    deliver(hovered.getComponent(), e, &juce::Component::mouseExit);
    hovered = now;
    deliver(now, e, &juce::Component::mouseEnter);
}

void ClippedToPathComponent::mouseMove(const juce::MouseEvent &e) {
    track(e);
    deliver(hovered.getComponent(), e, &juce::Component::mouseMove);
}
void ClippedToPathComponent::mouseEnter(const juce::MouseEvent &e) { track(e); }
void ClippedToPathComponent::mouseExit(const juce::MouseEvent &e) {
    deliver(hovered.getComponent(), e, &juce::Component::mouseExit);
    hovered = nullptr;
}
void ClippedToPathComponent::mouseDown(const juce::MouseEvent &e) {
    track(e);
    // Remembered until mouseUp, so the drag and the release reach the component that was pressed
    // even when the pointer has left it.
    pressed = hovered;
    deliver(pressed.getComponent(), e, &juce::Component::mouseDown);
}
void ClippedToPathComponent::mouseDrag(const juce::MouseEvent &e) {
    deliver(pressed.getComponent(), e, &juce::Component::mouseDrag);
}
void ClippedToPathComponent::mouseUp(const juce::MouseEvent &e) {
    deliver(pressed.getComponent(), e, &juce::Component::mouseUp);
    pressed = nullptr;
}

void ClippedToPathComponent::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) {
    juce::Component *target = targetAt(e.position);
    if (!target) {
        // Over empty space the base class hands the wheel to the parent.
        juce::Component::mouseWheelMove(e, wheel);
        return;
    }
    target->mouseWheelMove(e.getEventRelativeTo(target), wheel);
}

}  // namespace kiv::views
