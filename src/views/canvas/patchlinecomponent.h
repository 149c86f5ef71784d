// The component of one patch cord on a canvas: placed from the cord's bounds
// through the canvas transform, selectable, kind `patchline`. Its painting,
// badges, handles and message animation come with the cord painting work.
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "graphics/uitime.h"
#include "shell/bubbles.h"
#include "views/canvas/canvastransform.h"

struct jpatchline;

namespace kiv::views {

class PatcherComponent;
class PatchlineBadgeComponent;
class PatchlineInfoBadgeComponent;
class PatchlineHandleComponent;
class PatchlineMessageAnimation;

class PatchlineComponent : public SelectableComponent, public juce::ChangeBroadcaster {
public:
    PatchlineComponent(PatcherComponent *canvas, jpatchline *cord);
    ~PatchlineComponent() override;

    // The rectangle spanning the cord's start and end points and its
    // intermediate points, grown by a small margin for the cord's width.
    void getCanvasRect(double &x, double &y, double &width, double &height) const override;
    void *getModelObject() const override;
    symbol *getKindSymbol() const override;
    void selectionChanged(bool selected) override;
    void paintWithTransform(juce::Graphics &g, const juce::AffineTransform &toComponent) override;
    // The cord under a point of this component (cordcomponent.cpp): a square
    // of hitSquareSize(zoom) pixels around it, tested by hitTestRect.
    bool hitTest(int x, int y) override { return hitTestPoint(x, y, nullptr); }
    bool hitTestPoint(int x, int y, int *segment);
    // A rectangle in the parent's pixels: true when it holds the whole cord
    // component or the cord's "hittest" answers a segment (stored in *segment).
    bool hitTestRect(juce::Rectangle<int> r, int *segment);
    // The side of the hit square at a zoom: round(zoom * 3.5), at least 1.
    static int hitSquareSize(double zoom);
    // Cord `paint` calls made by cord components since the process started.
    static long paintCount();
    // Marks the cord's source outlet and destination inlet on their box
    // components (-1 when off).
    void setIoletHighlight(bool on);
    // Drops the cord's cached path and re-places and repaints the component
    // (its boxes moved or changed size).
    void updatePath();

    jpatchline *getPatchline() const { return cord; }

    // Re-reads the cord's geometry and re-places the component.
    void refresh();
    void setHighlighted(bool on);
    bool isHighlighted() const { return highlighted; }
    // The watchpoint badge: made while the cord has a watchpoint or is
    // disabled, dropped otherwise (cordhandles.cpp).
    void updateBadge();
    // The information badge of a highlighted cord with a channel count.
    void updateInfoBadge(bool force);
    // Takes a handle over from another cord component (or none), keeping it alive.
    void adoptHandle(PatchlineHandleComponent *handle);
    // Releases a handle without deleting it (the canvas keeps a dragged one).
    std::unique_ptr<PatchlineHandleComponent> releaseHandle(PatchlineHandleComponent *handle);
    // Re-places the handles and badges after the cord changed.
    void placeDecorations();
    const std::vector<std::unique_ptr<PatchlineHandleComponent>> &getHandles() const { return handles; }
    PatchlineBadgeComponent *getBadge() const { return badge.get(); }
    PatchlineInfoBadgeComponent *getInfoBadge() const { return infoBadge.get(); }
    PatchlineMessageAnimation *getMessageAnimation() const { return messageAnimation.get(); }
    juce::Component *getWatchpointDisplay() const { return watchpointDisplay.getComponent(); }
    // The animation ran its second half to the end.
    void messageAnimationDone();
    void updateMessageAnimation();
    void showWatchpointMessage();
    int badgeUpdates = 0;
    // The longest straight piece of the cord: its two end points in canvas coordinates.
    void getLongestSegment(double &x1, double &y1, double &x2, double &y2) const;

private:
    void makeHandles(bool selected);
    jpatchline *cord;
    bool highlighted = false;
    std::vector<std::unique_ptr<PatchlineHandleComponent>> handles;
    std::unique_ptr<PatchlineBadgeComponent> badge;
    std::unique_ptr<PatchlineInfoBadgeComponent> infoBadge;
    std::unique_ptr<PatchlineMessageAnimation> messageAnimation;
    juce::Component::SafePointer<juce::Component> watchpointDisplay;
};

// ---- helpers of a cord (cordhandles.cpp) ----

// The watchpoint badge of a cord: a round mark half way between its ends that
// shows the watchpoint's number (or "x" for a disabled cord), coloured by the
// watchpoint's monitor, break and print flags. It takes no clicks itself; the
// mouse handlers act when it is given events.
class PatchlineBadgeComponent : public ZoomableComponent {
public:
    explicit PatchlineBadgeComponent(PatchlineComponent *cord);
    // (cx - 8, cy - 8, 18, 18) for the middle (cx, cy) of the cord's ends.
    void getCanvasRect(double &x, double &y, double &width, double &height) const override;
    void paintWithTransform(juce::Graphics &g, const juce::AffineTransform &toComponent) override;
    virtual void refresh();
    PatchlineComponent *getCord() const { return cord; }
    // The distance along the cord of its point nearest to the badge.
    float getPosition() const { return position; }
    // The Clue key of the watchpoint's state ("monitor_break", "print", ...).
    const char *clueKey() const;
    // Whether anything is drawn now, and with which opacity.
    bool isDrawn(float *alpha) const;
    // Records a watchpoint report (milliseconds since the first in the process).
    void noteReport();
    double lastReport() const { return reportMs; }
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    static constexpr float size = 16.0f;

protected:
    PatchlineComponent *cord;
    float position = 0;
    double reportMs = 0;
};

// The information badge of a multichannel cord: its channel count on a
// rounded square of the cord's colour.
class PatchlineInfoBadgeComponent : public PatchlineBadgeComponent {
public:
    using PatchlineBadgeComponent::PatchlineBadgeComponent;
    void paintWithTransform(juce::Graphics &g, const juce::AffineTransform &toComponent) override;
};

// The drag handle of one end of a selected cord: a small circle, green at the
// source end, red at the destination end, sitting a few units inside the
// cord. Its mouse events go to the canvas, which re-routes the cord when the
// handle is dragged.
class PatchlineHandleComponent : public ZoomableComponent {
public:
    // pointIndex 0: the source end ("box1"); any other: the destination end ("box2").
    PatchlineHandleComponent(PatcherComponent *canvas, PatchlineComponent *cord, int pointIndex);
    ~PatchlineHandleComponent() override;
    // The centre +- 6; empty while the handle is not shown.
    void getCanvasRect(double &x, double &y, double &width, double &height) const override;
    void paintWithTransform(juce::Graphics &g, const juce::AffineTransform &toComponent) override;
    bool hitTest(int x, int y) override;
    // Recomputes the centre from the cord's points, then re-places the handle.
    void place();
    void adoptHandle(PatchlineComponent *newOwner) { owner = newOwner; }
    PatchlineComponent *getOwner() const { return owner; }
    bool isAtStart() const { return atStart; }
    bool isShown() const { return shown; }
    juce::Point<double> getCentre() const { return centre; }
    juce::Colour getFillColour() const;
    juce::Colour getOutlineColour() const;
    // The box at this end and the iolet number there; null and -1 without a cord.
    void *getBox() const;
    long getIoletNumber() const;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;

private:
    void updateCursor(const juce::MouseEvent &e);
    PatcherComponent *canvas;
    PatchlineComponent *owner;
    bool atStart;
    bool shown = false;
    juce::Point<double> centre;
};

// The delete button of a locked view that allows editing ("lockededit"): a
// red disc with a white cross under the mouse while it rests on a cord. A
// release deletes the cord (one undo step), also when the pointer left the
// button while held; leaving it unpressed removes only the button.
class PatchlineDeleterComponent : public ZoomableComponent {
public:
    PatchlineDeleterComponent(PatcherComponent *canvas, PatchlineComponent *cord, int x, int y);
    void getCanvasRect(double &x, double &y, double &width, double &height) const override;
    void paint(juce::Graphics &g) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    bool isPressed() const { return pressed; }
    PatchlineComponent *getCord() const { return dynamic_cast<PatchlineComponent *>(cord.get()); }
    static constexpr float size = 13.0f;

private:
    PatcherComponent *canvas;
    juce::WeakReference<juce::Component> cord;
    int x, y;
    bool pressed = false;
};

// A dot travelling along a cord when a message passes: the first half runs
// from the source to the badge (or the middle), waits there, and the second
// half runs on to the end, after which the cord drops the animation. Timed on
// the interface clock.
class PatchlineMessageAnimation : public ZoomableComponent {
public:
    PatchlineMessageAnimation(PatchlineComponent *cord, PatchlineBadgeComponent *badge);
    ~PatchlineMessageAnimation() override;
    void startFirstHalf();
    void startSecondHalf();
    // The cord changed: follow its new path.
    void cordChanged();
    void getCanvasRect(double &x, double &y, double &width, double &height) const override;
    void paintWithTransform(juce::Graphics &g, const juce::AffineTransform &toComponent) override;
    double getCurrent() const { return current; }
    double getEnd() const { return end; }
    bool isFirstHalf() const { return firstHalf; }
    bool isWaiting() const { return waiting; }
    bool isRunning() const { return timer.running(); }
    static constexpr int pauseMs = 500, frameMs = 20, travelMs = 250;
    static constexpr float dotSize = 14.0f;

private:
    void start(bool first);
    void tick();
    double target() const;
    PatchlineComponent *cord;
    PatchlineBadgeComponent *badge;
    std::vector<juce::Point<double>> path;
    double begin = 0, end = 0, current = 0, startTime = 0;
    bool firstHalf = true, waiting = false;
    kiv::ui::Timer timer;
};

// The bubble beside a cord showing the last message its watchpoint saw, with
// a dot that flashes at every message. It deletes itself when it times out,
// so holders keep weak references.
class WatchpointDisplayComponent : public shell::MyBubbleMessageComponent {
public:
    explicit WatchpointDisplayComponent(PatchlineComponent *cord);
    // Shows the watchpoint's `lastmessage`; nothing without a text.
    void update();
    PatchlineComponent *getCord() const { return dynamic_cast<PatchlineComponent *>(cord.get()); }

private:
    juce::WeakReference<juce::Component> cord;
};

}  // namespace kiv::views
