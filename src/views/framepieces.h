// Pieces of a patcher window frame: a listener that keeps one component glued
// to an edge of another, the bar containers that slide in under the top
// toolbar, and the divider and drawer at the right of the canvas. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "graphics/uitime.h"

namespace kiv::views {

// Keeps `positioned` at an edge of `watched`: edge 0 its left, 1 its right,
// 2 its top, 3 its bottom (plus offset). keepSize 0 stretches the positioned
// component to the edge (its far side stays, never a negative size); non-zero
// moves it there whole.
class ComponentPositioner : public juce::ComponentListener {
public:
    ComponentPositioner(juce::Component *watched, juce::Component *positioned, int edge, int keepSize, int offset);
    ~ComponentPositioner() override;
    void componentMovedOrResized(juce::Component &, bool, bool) override { apply(); }
    void apply();

    juce::Component *watched;
    juce::Component *positioned;
    int edge, keepSize, offset;
};

// A bar under the top toolbar (the find bar or the message bar): it slides in
// and out by moving its anchor offset; without content it keeps painting the
// picture of its last content while it slides out.
class PatcherFrameBarContainerComponent : public juce::Component {
public:
    // anchor: the component the bar hangs under; left and right: the side
    // toolbars whose inner edges bound it.
    PatcherFrameBarContainerComponent(juce::Component *anchor, juce::Component *left, juce::Component *right,
                                      juce::Component *content);
    ~PatcherFrameBarContainerComponent() override;

    void setContent(juce::Component *n);
    // Slides the bar in or out over the duration (nothing when already so).
    void setShown(bool shown, int durationMs);
    bool isShown() const { return shown; }
    // Visible for layout: it has content and is fully in.
    bool countsAsVisible() const { return content != nullptr && anchorPositioner->offset == 0; }
    bool isSliding() const { return slide.running(); }

    void resized() override;
    void paint(juce::Graphics &g) override;

    bool shown = false;
    juce::Component *content = nullptr;
    std::unique_ptr<ComponentPositioner> leftPositioner, anchorPositioner, rightPositioner;
    juce::Image snapshot;
    kiv::ui::Animation slide;
};

class DividerComponentListener {
public:
    virtual ~DividerComponentListener() = default;
    virtual void dividerMouseDown(const juce::MouseEvent &e) = 0;
    virtual void dividerDragged(int newWidth, int drawerHeight) = 0;
    virtual void dividerReleased(juce::Rectangle<int> startBounds) = 0;
};

class DrawerComponent;

// The 3-pixel divider between the canvas and the drawer.
class DividerComponent : public juce::Component {
public:
    explicit DividerComponent(DrawerComponent *drawer);
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;

    juce::Rectangle<int> startBounds;
    DrawerComponent *drawer;
    DividerComponentListener *listener = nullptr;
};

// The sidebar drawer: shows one component (a tab view of the drawer
// controller) and keeps the width last saved.
class DrawerComponent : public juce::Component {
public:
    // view: the patcher view whose `drawercontroller` gives the width.
    DrawerComponent(juce::Component *frame, void *view);
    ~DrawerComponent() override;
    void saveDrawerWidth();
    void setContent(juce::Component *n);
    void resized() override;

    juce::Component *frame;
    juce::Component::SafePointer<juce::Component> content;
    void *controller = nullptr;
    int savedWidth = 0;
};

// Holds the frame's canvas, toolbars and bars and remembers where keyboard
// focus was inside it, so that focus returns there; when that component is
// gone, focus goes to the current view's canvas.
class PatcherFrameComponentFocusContainer : public juce::Component, public juce::FocusChangeListener {
public:
    // currentView: answers the frame's current patcher view.
    explicit PatcherFrameComponentFocusContainer(std::function<void *()> currentView);
    ~PatcherFrameComponentFocusContainer() override;
    void globalFocusChanged(juce::Component *focused) override;
    void focusGained(FocusChangeType cause) override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;

    std::function<void *()> currentView;
    juce::WeakReference<juce::Component> lastFocused;
};

// The frame's handling of the divider: a drag sets the drawer's width, a
// release below 50 pixels closes the drawer, else saves its width.
struct DrawerDividerHandling : public DividerComponentListener {
    explicit DrawerDividerHandling(DrawerComponent *d) : drawer(d) {}
    void dividerMouseDown(const juce::MouseEvent &) override {}
    void dividerDragged(int newWidth, int) override;
    void dividerReleased(juce::Rectangle<int>) override;
    DrawerComponent *drawer;
    std::function<void(int)> relayout;  // with the new drawer width
    std::function<void()> closeDrawer;
};

}  // namespace kiv::views
