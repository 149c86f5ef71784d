// The component of one patch cord on a canvas: placed from the cord's bounds
// through the canvas transform, selectable, kind `patchline`. Its painting,
// badges, handles and message animation come with the cord painting work.
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "views/canvas/canvastransform.h"

struct jpatchline;

namespace kiv::views {

class PatcherComponent;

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
    // Later: badges, message animation, watchpoint display, end handles.
    void updateBadge();
    void updateMessageAnimation();
    void showWatchpointMessage();
    int badgeUpdates = 0;
    // The longest straight piece of the cord: its two end points in canvas coordinates.
    void getLongestSegment(double &x1, double &y1, double &x2, double &y2) const;

private:
    jpatchline *cord;
    bool highlighted = false;
};

// ---- helpers of a cord (their drawing and gestures come with the cord work) ----

// A badge of a cord, placed from the cord's longest segment.
class PatchlineBadgeComponent : public ZoomableComponent {
public:
    explicit PatchlineBadgeComponent(PatchlineComponent *cord);
    // Centred on the middle of the cord's longest segment, 16 by 16.
    void getCanvasRect(double &x, double &y, double &width, double &height) const override;
    virtual void refresh();
    PatchlineComponent *getCord() const { return cord; }

protected:
    PatchlineComponent *cord;
};

// The information badge of a cord.
class PatchlineInfoBadgeComponent : public PatchlineBadgeComponent {
public:
    using PatchlineBadgeComponent::PatchlineBadgeComponent;
};

// The drag handle of one end of a cord: point index 0 sits on the outlet end
// ("box1"), any other on the inlet end ("box2").
class PatchlineHandleComponent : public ZoomableComponent {
public:
    PatchlineHandleComponent(PatcherComponent *canvas, PatchlineComponent *cord, int pointIndex);
    void getCanvasRect(double &x, double &y, double &width, double &height) const override;
    // Another cord component takes the handle over.
    void adoptHandle(PatchlineComponent *newOwner) { owner = newOwner; }
    PatchlineComponent *getOwner() const { return owner; }
    bool isAtStart() const { return atStart; }
    // The box at this end and the iolet number there; null and -1 without a cord.
    void *getBox() const;
    long getIoletNumber() const;

private:
    PatcherComponent *canvas;
    PatchlineComponent *owner;
    bool atStart;
};

// Messages moving along a cord, shown with its badge.
class PatchlineMessageAnimation {
public:
    PatchlineMessageAnimation(PatchlineComponent *cord, PatchlineBadgeComponent *badge) : cord(cord), badge(badge) {}
    void start() { running = true; }
    void stop() { running = false; }
    bool isRunning() const { return running; }

private:
    PatchlineComponent *cord;
    PatchlineBadgeComponent *badge;
    bool running = false;
};

// The watchpoint display of a cord. It deletes itself, so holders keep weak references.
class WatchpointDisplayComponent : public ZoomableComponent {
public:
    explicit WatchpointDisplayComponent(PatchlineComponent *cord);
    void getCanvasRect(double &x, double &y, double &width, double &height) const override;
    void show();

private:
    PatchlineComponent *cord;
};

}  // namespace kiv::views
