// Zoomable helpers the canvas owns or places: sizing grips of selected boxes,
// the scaling frame, the inspector button, the palette target mark and the
// drag-over badge. Here they are placed and owned; their drawing and their
// gestures come with the canvas's editing work. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "views/canvas/canvastransform.h"

namespace kiv::views {

class BoxComponent;

// A grip of a selected box: its position (0-7 clockwise from the top left)
// and its kind. It covers an 8-pixel square at that place of the box.
class BoxSizingComponent : public ZoomableComponent {
public:
    BoxSizingComponent(BoxComponent *box, int position, int kind);
    void getCanvasRect(double &x, double &y, double &width, double &height) const override;
    BoxComponent *getBoxComponent() const { return box; }
    // A drag of the grip sizes the selection by the grip's handle (canvasgestures.cpp).
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    int position, kind;

private:
    BoxComponent *box;
};

// The frame around the selected boxes that moves or scales them together.
class BoxScalingComponent : public ZoomableComponent {
public:
    BoxScalingComponent(CanvasTransform *t, int mode) : ZoomableComponent(t), mode(mode) {}
    void getCanvasRect(double &x, double &y, double &width, double &height) const override {
        x = area[0], y = area[1], width = area[2], height = area[3];
    }
    double area[4] = {0, 0, 0, 0};
    int mode;
};

class InspectorButtonComponent : public ZoomableComponent {
public:
    explicit InspectorButtonComponent(BoxComponent *box);
    void getCanvasRect(double &x, double &y, double &width, double &height) const override;
    BoxComponent *box;
};

// Marks the point that the format palette targets.
class PaletteTargetComponent : public ZoomableComponent {
public:
    PaletteTargetComponent(CanvasTransform *t, double x, double y) : ZoomableComponent(t), x(x), y(y) {}
    void getCanvasRect(double &rx, double &ry, double &w, double &h) const override {
        rx = x - 8, ry = y - 8, w = 16, h = 16;
    }
    double x, y;
};

class DragoverFeedbackBadgeComponent : public ZoomableComponent {
public:
    DragoverFeedbackBadgeComponent(BoxComponent *box, void *target);
    void getCanvasRect(double &x, double &y, double &width, double &height) const override;
    BoxComponent *box;
    void *target;
};

}  // namespace kiv::views
