// Zoomable helpers the canvas owns or places: sizing grips of selected boxes,
// the scaling frame, the inspector button, the palette target mark and the
// drag-over badge. Here they are placed and owned; their drawing and their
// gestures come with the canvas's editing work. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "graphics/uitime.h"
#include "kiv/jgraphics.h"
#include "kiv/types.h"
#include "views/canvas/canvastransform.h"

struct jbox;
struct jpatchline;

struct t_jsvg;

namespace kiv::views {

class BoxComponent;
class PatcherComponent;

// A grow box of a selected box: its position (0-7 clockwise from the top
// left) and its drag kind. A square of 8 canvas units (never under 2 pixels)
// centred on the box's border at that place (scalingframe.cpp). Grow boxes
// are plain records: one GrowBoxLayer draws them all and takes their clicks,
// so that selecting many boxes makes no component per handle.
class BoxSizingComponent {
public:
    BoxSizingComponent(BoxComponent *box, int position, int kind) : position(position), kind(kind), box(box) {}
    // The square in canvas units at the canvas's zoom now.
    void getCanvasRect(double &x, double &y, double &width, double &height) const;
    // The side of the square in canvas units at a zoom.
    static double sideAt(double zoom) { return 8 * zoom < 2 ? 2 / zoom : 8; }
    BoxComponent *getBoxComponent() const { return box; }
    // The resize cursor of a drag kind.
    static juce::MouseCursor::StandardCursorType cursorFor(int kind);
    int position, kind;

private:
    BoxComponent *box;
};

// The one component, on the canvas's handle layer, that draws every grow box
// and takes the clicks on them; elsewhere clicks pass through it. A drag of a
// grow box sizes the selection by its handle (canvasgestures.cpp).
class GrowBoxLayer : public juce::Component {
public:
    explicit GrowBoxLayer(PatcherComponent *canvas);
    // A grow box's square in the layer's coordinates.
    juce::Rectangle<int> boundsOf(const BoxSizingComponent &grow) const;
    // The grow box under a point of the layer (the latest on top), or null.
    const BoxSizingComponent *growBoxAt(juce::Point<int> p) const;
    // Repaints the area of a box's grow boxes.
    void repaintAround(BoxComponent *box);
    // Repaints the area of the grow boxes of boxes within a canvas rectangle.
    void repaintAround(double x, double y, double width, double height);
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics &g) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;

private:
    PatcherComponent *canvas;
    // The box whose grow box the mouse pressed, for the drag (null once it goes).
    juce::Component::SafePointer<BoxComponent> pressed;
};

// The frame around a set of boxes (mode 0: the scaling frame of the selection;
// mode 1: a box group's frame). Its eight handles scale the boxes' positions
// and, unless Ctrl is held, their sizes; its body moves them. Every drag is one
// undo step named "Scale" (scalingframe.cpp).
class BoxScalingComponent : public ZoomableComponent {
public:
    // Without boxes it takes the canvas's selected boxes (none while mapping).
    // addNow: shown at once on the canvas's box layer.
    BoxScalingComponent(PatcherComponent *canvas, int mode, long count = 0, atom *boxes = nullptr,
                        bool addNow = true);
    ~BoxScalingComponent() override;
    // Takes these boxes (and the cords among them) and recomputes the frame.
    void setBoxes(long count, atom *boxes);
    // The frame grown by the margin; the frame is recomputed from the boxes.
    void getCanvasRect(double &x, double &y, double &width, double &height) const override;
    bool hitTest(int x, int y) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paintWithTransform(juce::Graphics &g, const juce::AffineTransform &toComponent) override;

    // The handle (0-7 clockwise from the top left, 8 the body, 9 nothing)
    // under a point of the component.
    int handleAt(juce::Point<float> local) const;
    // A handle's square in canvas units, relative to the frame's top left.
    juce::Rectangle<double> handleRect(int handle) const;
    // The frame in canvas units (x, y, width, height).
    const double *getFrame() const { return frame; }
    size_t numBoxes() const { return boxes.size(); }
    // The readout of the drag under way ("scale: width=150.0% height=100.0%"),
    // empty when none.
    const juce::String &getReadout() const { return readout; }
    // The colour "contrasted" by k: black over light colours, white over dark.
    static juce::Colour contrasting(juce::Colour c, float k);

    const int mode;
    static constexpr double margin = 6.0;
    static constexpr float handleSize = 6.0f;

protected:
    juce::Colour frameColour() const;
    PatcherComponent *canvas;
    bool fixedColourOn = false;
    juce::Colour fixedColour;
    bool showHandles = true, bodyHit = true;

private:
    void computeFrame() const;
    void scaleTo(const juce::MouseEvent &e);
    void updateReadout(bool sizes);
    void finishDrag();
    std::vector<jbox *> boxes;
    std::vector<jpatchline *> cords;
    struct Start {
        rect r{};
        double fontsize = -1;
    };
    std::vector<Start> starts;
    std::vector<std::vector<double>> midpoints;  // per cord, copied at the first scaling drag
    mutable double frame[4] = {0, 0, 0, 0};
    double startFrame[4] = {0, 0, 0, 0};
    juce::Point<double> pressAt;
    juce::Point<float> pressPixel;
    bool scaling = false;
    int active = 9;
    juce::String readout;
    juce::Component::SafePointer<juce::Component> bubble;
};

// The frame of a box group in one view: a scaling frame without handles that
// takes no clicks, drawn faintly, stronger while a member is selected. Shown
// only in unlocked views (groupframes.cpp).
class BoxGroupComponent : public BoxScalingComponent {
public:
    BoxGroupComponent(PatcherComponent *canvas, void *group, long count, atom *boxes);
    void *getGroup() const { return group; }
    bool isGroupSelected() const;
    void paintWithTransform(juce::Graphics &g, const juce::AffineTransform &toComponent) override;

private:
    void *group;
};

// The round button at the left edge of a hovered object box: a press opens
// the box's modify menu; resting on it shows its Clue text. It follows the
// box's moves and marks the box while it lives (inspectorbutton.cpp).
class InspectorButtonComponent : public ZoomableComponent, private juce::ComponentListener {
public:
    explicit InspectorButtonComponent(BoxComponent *box);
    ~InspectorButtonComponent() override;
    void getCanvasRect(double &x, double &y, double &width, double &height) const override;
    void paintWithTransform(juce::Graphics &g, const juce::AffineTransform &toComponent) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    bool isPressed() const { return pressed; }
    BoxComponent *box;

private:
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;
    void componentBeingDeleted(juce::Component &c) override;
    juce::DropShadowEffect shadow;
    bool pressed = false;
};

// A pulsing red mark of 20 canvas units at a canvas point (the view's
// "showtarget"): its alpha swings by 0.1 every 200 ms (inspectorbutton.cpp).
class PaletteTargetComponent : public ZoomableComponent {
public:
    PaletteTargetComponent(CanvasTransform *t, double x, double y);
    void getCanvasRect(double &rx, double &ry, double &w, double &h) const override {
        rx = x, ry = y, w = size, h = size;
    }
    void paintWithTransform(juce::Graphics &g, const juce::AffineTransform &toComponent) override;
    double getAlpha() const { return alpha; }
    double x, y;
    static constexpr int size = 20;

private:
    void tick();
    double alpha = 0.2, step = 0.1;
    kiv::ui::Timer timer;
};

class DragoverFeedbackBadgeComponent : public ZoomableComponent {
public:
    DragoverFeedbackBadgeComponent(BoxComponent *box, void *target);
    void getCanvasRect(double &x, double &y, double &width, double &height) const override;
    // A white ring and the image the target names ("drawdragoverfeedback").
    void paintWithTransform(juce::Graphics &g, const juce::AffineTransform &toComponent) override;
    BoxComponent *box;
    void *target;
    t_jsvg *image = nullptr;  // from the image cache, not owned
};

}  // namespace kiv::views
