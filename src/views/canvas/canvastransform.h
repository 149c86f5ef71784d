// The zoom of a patcher canvas. Every component drawn at the patcher's zoom
// (box and cord components, handles, badges, tinges, guides, the inspector
// button, the text editor of a box) keeps no pixel position of its own: it
// answers the rectangle it covers in canvas coordinates (the doubles stored in
// the patcher file) and the canvas's one CanvasTransform turns that into
// integer bounds. A zoom change touches only the transform and then re-places
// every zoomable component in one pass over the component tree.
//
// Making a coordinate an integer, everywhere here: add 1.5e-8, then take the
// nearest integer (exact halves go up). Main (message) thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

#include "kiv/types.h"

struct jrgba;

namespace kiv::views {

class PatcherComponent;
class SelectableComponent;

// Canvas coordinate to pixel: the rounding every placement uses.
inline int canvas_round(double v) { return int(std::floor(v + 1.5e-8 + 0.5)); }

// One per canvas, made and owned by its PatcherComponent; every zoomable
// component of the canvas points to it and never frees it.
struct CanvasTransform {
    PatcherComponent *canvas = nullptr;       // the canvas that owns the record
    juce::Component *canvasComponent = nullptr;  // in whose coordinates layers and zoomables live
    double scale = 1.0;                       // the zoom factor
    juce::AffineTransform toComponent;        // canvas coordinates to canvas-component pixels
    juce::AffineTransform toCanvas;           // its inverse
    int32_t originX = 32768, originY = 32768; // where the canvas point (0, 0) lies in the canvas component
    int32_t animationMs = 0;                  // bounds animation time; 0 except during a mode switch

    // Stores the scale, sets toComponent to the identity scaled by it (the
    // translation stays 0) and toCanvas to its inverse, then re-places every
    // zoomable component of the canvas (children last to first, nested ones too).
    void setScale(double newScale);

    // A canvas point as a canvas-component pixel (integer, origin added) and back.
    juce::Point<int> canvasToCanvasComponent(double x, double y) const;
    juce::Point<double> canvasComponentToCanvas(juce::Point<int> p) const;
    juce::Point<double> canvasComponentToCanvas(juce::Point<float> p) const;

    // One point between a component's own coordinates (through the canvas
    // component) and canvas coordinates.
    juce::Point<double> componentPointToCanvas(const juce::Component *component, juce::Point<float> p) const;
    juce::Point<int> canvasToComponentPoint(const juce::Component *component, double x, double y) const;

    // Re-places every ZoomableComponent under root (root included), visiting
    // children from the last to the first.
    static void replaceAll(juce::Component *root);
};

// The base of every component drawn at the canvas's zoom. At construction it
// sets its component property "ZoomableComponent" to true.
class ZoomableComponent : public juce::Component {
public:
    explicit ZoomableComponent(CanvasTransform *transform);
    ~ZoomableComponent() override = default;

    // Added virtual operations, in this order.
    virtual void paintWithTransform(juce::Graphics &g, const juce::AffineTransform &toComponent);
    virtual void paintOverChildrenWithTransform(juce::Graphics &g, const juce::AffineTransform &toComponent);
    virtual void getCanvasRect(double &x, double &y, double &width, double &height) const = 0;

    // The integer bounds, in the parent's coordinates, of the canvas rectangle.
    juce::Rectangle<int> computeBounds() const;
    // Places the component at computeBounds(): at once when the transform's
    // animationMs is 0 or the component is not showing, else animated by the
    // desktop's component animator.
    void applyBounds();

    CanvasTransform *getTransform() const { return transform; }
    bool getHasBeenPainted() const { return hasBeenPainted; }

    // True for a component made as a ZoomableComponent (by its property).
    static bool isZoomable(const juce::Component *c);
    // Reduces the clip of a component painted unclipped (see
    // SelectableComponent) to its bounds; false when nothing of it is left.
    static bool clipToOwnBounds(const juce::Component &c, juce::Graphics &g);

    void paint(juce::Graphics &g) override;
    void paintOverChildren(juce::Graphics &g) override;

protected:
    CanvasTransform *transform;   // not owned
    bool hasBeenPainted = false;  // set by every paint
};

// The base of box and cord components: the protocol of being selected. The
// selected state is the component property "selected".
// A patcher has thousands of them side by side, none opaque: the UI library,
// before painting a clipped child, looks at every later sibling for an opaque
// one to leave out of the clip, which makes painting a layer quadratic in its
// children. So while such a component has no children of its own, the library
// paints it unclipped and the component clips itself to its bounds first
// (ZoomableComponent::paint, paintOverChildren and the component's image).
class SelectableComponent : public ZoomableComponent {
public:
    explicit SelectableComponent(PatcherComponent *canvas);
    ~SelectableComponent() override = default;

    void childrenChanged() override;

    virtual void *getModelObject() const = 0;       // the jbox or jpatchline shown
    virtual symbol *getKindSymbol() const = 0;       // `box` or `patchline`
    virtual bool canBeSelected() { return true; }
    virtual void selectionChanged(bool /*selected*/) {}

    PatcherComponent *getCanvas() const { return canvas; }

    // Scratch of SelectedComponentSet::setSelection: the last pass that marked
    // this item (a pass number, never reused).
    uint64_t selectionPass = 0;

protected:
    PatcherComponent *canvas;
};

// Whether a component's "selected" property is true (false when absent).
bool isSelected(const juce::Component *c);

// A selection of SelectableComponents with an owner canvas, kept in selection
// order. Selecting an item sets its "selected" property, calls its
// selectionChanged, repaints it, tells the owner's view that `selectedboxes`
// or `selectedlines` changed, brings a selected cord to the front of its layer,
// updates the sizing handles of a box and calls the owner's
// selectionSetChanged; an item whose canBeSelected answers false is removed at
// once. Deselecting does the same in reverse. In a change of several items the
// items are repainted, and the canvas takes in the new selection, once at the
// end; each item still gets its own notice. Built on JUCE's selected-item set.
class SelectedComponentSet : public juce::SelectedItemSet<SelectableComponent *> {
public:
    SelectedComponentSet() = default;
    ~SelectedComponentSet() override = default;

    PatcherComponent *owner = nullptr;
    // Set while the canvas goes away: changes touch no item and tell no one.
    bool silent = false;

    // Makes the selection exactly the listed items: deselects what is not in
    // the list, selects what is new, notifying each change.
    // addToSelection and deselect are the base's, which call itemSelected and
    // itemDeselected below.
    void setSelection(const std::vector<SelectableComponent *> &items);
    // The base's, telling listeners how many notices of the change follow.
    void deselectAll();
    // While one change of several items is announced item by item: true
    // during each notice but the last, so that a listener that only needs the
    // final selection can wait for it.
    bool moreNoticesFollow() const { return noticesToCome > 0; }
    std::vector<SelectableComponent *> items() const;

    // The model objects as object atoms, in selection order, with `leading`
    // and `trailing` empty atoms around them. With *ac 0 the list is
    // allocated (the caller frees it); with *ac too small the answer is -1.
    long getAsAtoms(long *ac, atom **av, long leading = 0, long trailing = 0) const;

    void itemSelected(SelectableComponent *item) override;
    void itemDeselected(SelectableComponent *item) override;

private:
    void notify(SelectableComponent *item, bool selected);
    // A change of several items: what each item's notice would draw is
    // gathered and drawn once when the change ends (changes nest).
    void beginChange(int notices);
    void finishChange();
    void repaintItem(SelectableComponent *item);
    int changeDepth = 0;
    PatcherComponent *ownerInChange = nullptr;  // the canvas told that a change began
    // The repaints gathered during a change: the union of the items' areas in
    // each parent.
    struct PendingRepaint {
        juce::Component::SafePointer<juce::Component> parent;
        juce::Rectangle<int> area;
    };
    std::vector<PendingRepaint> pendingRepaints;
    int noticesToCome = 0;  // the notices of the current change after the one being sent
    // The kind of items whose change the canvas has yet to take in once the
    // last notice of a change of several is sent (null when none).
    symbol *changePending = nullptr;
    // The view's selection attribute, looked up once per view: every notice names it.
    void *noticeView = nullptr, *noticeAttr = nullptr;
};

}  // namespace kiv::views
