// Pieces of a patcher window frame. See framepieces.h.
#include "views/framepieces.h"

#include <algorithm>
#include <cmath>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "views/canvas/patchercomponent.h"

namespace kiv::views {

// ---- ComponentPositioner --------------------------------------------------------------------------------

ComponentPositioner::ComponentPositioner(juce::Component *w, juce::Component *p, int e, int k, int o)
    : watched(w), positioned(p), edge(e), keepSize(k), offset(o) {
    // The positioner listens to the watched component and keeps only plain pointers, so both
    // components must outlive it or the destructor would reach into a dead one.
    if (watched) watched->addComponentListener(this);
    apply();
}

ComponentPositioner::~ComponentPositioner() {
    if (watched) watched->removeComponentListener(this);
}

// Recomputes the bounds from where both components are now, so it can be called at any time and
// repeated without drift. With either component missing it leaves everything as it is.
void ComponentPositioner::apply() {
    if (!watched || !positioned) return;
    auto w = watched->getBounds();
    auto b = positioned->getBounds();
    int x = b.getX(), y = b.getY(), width = b.getWidth(), height = b.getHeight();
    switch (edge) {
        case 0: {
            int e = w.getX() + offset;
            if (keepSize) {
                x = e - width;
            } else {
                // With the positioned component spanning 10 to 100 and the edge at 80, x stays 10
                // and the width becomes 70. With the edge at 5, x is pulled back to 5 and the
                // width is 0 instead of negative.
                x = std::min(x, e);
                width = e - x;
            }
            break;
        }
        case 1: {
            int e = w.getRight() + offset;
            if (keepSize) {
                x = e;
            } else {
                // The far side is read from the old bounds: a component ending at 300 with the
                // edge at 60 becomes 240 wide, and with the edge at 320 it becomes 0 wide at 320.
                width = std::max(0, b.getRight() - e);
                x = e;
            }
            break;
        }
        case 2: {
            int e = w.getY() + offset;
            if (keepSize) {
                y = e - height;
            } else {
                y = std::min(y, e);
                height = e - y;
            }
            break;
        }
        default: {
            int e = w.getBottom() + offset;
            if (keepSize) {
                y = e;
            } else {
                height = std::max(0, b.getBottom() - e);
                y = e;
            }
            break;
        }
    }
    positioned->setBounds(x, y, width, height);
}

// ---- PatcherFrameBarContainerComponent ------------------------------------------------------------------

PatcherFrameBarContainerComponent::PatcherFrameBarContainerComponent(juce::Component *anchor, juce::Component *left,
                                                                     juce::Component *right, juce::Component *c) {
    // The side positioners stretch the bar between the toolbars, while the anchor one moves it
    // whole, so its height stays that of its content. All three must exist before setContent,
    // which uses them without a check.
    leftPositioner = std::make_unique<ComponentPositioner>(left, this, 1, 0, 0);
    anchorPositioner = std::make_unique<ComponentPositioner>(anchor, this, 3, 1, 0);
    rightPositioner = std::make_unique<ComponentPositioner>(right, this, 0, 0, 0);
    setContent(c);
}

PatcherFrameBarContainerComponent::~PatcherFrameBarContainerComponent() {
    // The slide goes first because its steps call back into this bar. The positioners then unhook
    // from the anchor and toolbars, which must still be alive here.
    slide.cancel();
    snapshot = juce::Image();
    rightPositioner.reset();
    anchorPositioner.reset();
    leftPositioner.reset();
}

// Swaps the content without owning it: the old one is only detached. The picture is taken only
// when nothing replaces the content, and before the detaching, so that a bar sliding out still has
// something to paint.
void PatcherFrameBarContainerComponent::setContent(juce::Component *n) {
    if (content) {
        if (!n) snapshot = content->createComponentSnapshot(content->getLocalBounds(), true, 1.0f);
        removeChildComponent(content);
    }
    content = n;
    if (n) {
        snapshot = juce::Image();
        // The height taken from the new content is kept, but the width is provisional: the side
        // positioners below stretch the bar to the space between the toolbars.
        setBounds(getX(), getY(), n->getWidth(), n->getHeight());
        // A bar that is in (or sliding) shows its content; one at rest out of
        // sight (under the bar above it) paints nothing.
        addChildComponent(n);
        n->setVisible(shown || slide.running());
    }
    // A hidden bar is lifted by its own height, so this must follow the resizing above. With the
    // anchor's bottom at 40 and a bar 30 high, the top is at 40 when shown and at 10 when hidden.
    anchorPositioner->offset = shown ? 0 : -getHeight();
    anchorPositioner->apply();
    resized();
    leftPositioner->apply();
    anchorPositioner->apply();
    rightPositioner->apply();
}

void PatcherFrameBarContainerComponent::setShown(bool s, int durationMs) {
    if (s == shown) return;
    shown = s;
    // The offset takes its final value at once, before the slide has moved anything, so
    // countsAsVisible already answers for the end state.
    anchorPositioner->offset = shown ? 0 : -getHeight();
    // The target is found by letting the positioner place the bar there and reading the bounds,
    // then putting the bar back. Since the start is wherever the bar is now, a change of mind in
    // mid-slide carries on from that spot.
    auto from = getBounds();
    anchorPositioner->apply();
    auto to = getBounds();
    setBounds(from);
    if (shown && content) content->setVisible(true);
    // Fast at first, slowing to a stop.
    slide.start(
        durationMs,
        [this, from, to](double t) {
            // Halfway through the time k is 0.75, so a bar going from y 0 to y 40 is already at
            // 30. Only y is interpolated; the other bounds are the target's from the first step.
            double k = 1.0 - (1.0 - t) * (1.0 - t);
            int y = juce::roundToInt(from.getY() + (to.getY() - from.getY()) * k);
            setBounds(to.getX(), y, to.getWidth(), to.getHeight());
        },
        [this] {
            // Out: under the bar above it or above the frame, it paints nothing.
            if (!shown && content) content->setVisible(false);
        });
}

void PatcherFrameBarContainerComponent::resized() {
    if (content) content->setBounds(0, 0, getWidth(), getHeight());
}

void PatcherFrameBarContainerComponent::paint(juce::Graphics &g) {
    if (!content && snapshot.isValid()) g.drawImageAt(snapshot, 0, 0);
}

// ---- DividerComponent ------------------------------------------------------------------------------------

DividerComponent::DividerComponent(DrawerComponent *d) : drawer(d) {
    setBounds(0, 0, 3, 0);
    // Grabbing the divider must not take the keyboard focus away from the component that has it.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

void DividerComponent::mouseEnter(const juce::MouseEvent &) {
    setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
    updateMouseCursor();
}

void DividerComponent::mouseExit(const juce::MouseEvent &) {
    setMouseCursor(juce::MouseCursor::NormalCursor);
    updateMouseCursor();
}

void DividerComponent::mouseDown(const juce::MouseEvent &e) {
    // The listener goes first because it may change the layout, as the frame does when it hides
    // unpinned toolbars; the bounds remembered for the drag are those after that change.
    if (listener) listener->dividerMouseDown(e);
    if (drawer) startBounds = drawer->getBounds();
}

void DividerComponent::mouseDrag(const juce::MouseEvent &e) {
    if (!drawer) return;
    // The width is worked out from the start of the drag, not from the last step, so rounding does
    // not add up. The drawer is on the right: from a width of 200, a drag 30 to the left gives dx
    // -30 and a width of 230.
    int dx = juce::roundToInt(e.position.x - e.mouseDownPosition.x);
    // At most the drawer fills the parent except for the divider: 797 in a parent 800 wide. The
    // inner max below keeps the upper bound from falling under 0, which std::clamp does not allow.
    int limit = getParentComponent() ? getParentComponent()->getWidth() - getWidth() : 0;
    int width = std::clamp(startBounds.getWidth() - dx, 0, std::max(0, limit));
    if (listener) listener->dividerDragged(width, drawer->getHeight());
}

void DividerComponent::mouseUp(const juce::MouseEvent &) {
    if (listener) listener->dividerReleased(startBounds);
}

// ---- DrawerComponent --------------------------------------------------------------------------------------

DrawerComponent::DrawerComponent(juce::Component *f, void *view) : frame(f) {
    if (view && object_is_valid(view)) {
        long ac = 0;
        atom *av = nullptr;
        // The controller is taken only when the first atom of the answer is an object. The atom
        // array is ours to free whatever it holds.
        if (object_attr_getvalueof(view, gensym("drawercontroller"), &ac, &av) == KIV_ERR_NONE && ac > 0 &&
            atom_gettype(&av[0]) == atomtype_obj)
            controller = atom_getobj(&av[0]);
        if (av) sysmem_freeptr(av);
    }
    // Without a valid controller the drawer starts with width 0, and that is also its saved width.
    int width = controller && object_is_valid(controller)
                    ? int(object_attr_getlong(controller, gensym("drawerwidth")))
                    : 0;
    setBounds(getX(), getY(), width, frame ? frame->getHeight() : 0);
    savedWidth = getWidth();
}

DrawerComponent::~DrawerComponent() { content = nullptr; }

// The width is also written to the controller, where the constructor of a later drawer finds it.
void DrawerComponent::saveDrawerWidth() {
    savedWidth = getWidth();
    if (controller && object_is_valid(controller)) object_attr_setlong(controller, gensym("drawerwidth"), savedWidth);
}

// The drawer does not own its content: the old component is detached, not deleted. One deleted
// elsewhere in the meantime reads as null and needs no detaching.
void DrawerComponent::setContent(juce::Component *n) {
    if (n == content.getComponent()) return;
    if (content) removeChildComponent(content.getComponent());
    content = n;
    if (n) {
        n->setBounds(0, 0, getWidth(), getHeight());
        addAndMakeVisible(n);
    }
    resized();
}

void DrawerComponent::resized() {
    if (content) content->setBounds(0, 0, getWidth(), getHeight());
}

// ---- PatcherFrameComponentFocusContainer ----------------------------------------------------------------

PatcherFrameComponentFocusContainer::PatcherFrameComponentFocusContainer(std::function<void *()> view)
    : currentView(std::move(view)) {
    // Clicks pass through the container itself but still reach its children. It does accept
    // keyboard focus, which focusGained then hands on.
    setInterceptsMouseClicks(false, true);
    setWantsKeyboardFocus(true);
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

PatcherFrameComponentFocusContainer::~PatcherFrameComponentFocusContainer() {
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    lastFocused = nullptr;
}

void PatcherFrameComponentFocusContainer::globalFocusChanged(juce::Component *focused) {
    // Focus that leaves the container, or goes nowhere, is not recorded, so the last place inside
    // is still known when the user comes back.
    if (focused && isParentOf(focused)) lastFocused = focused;
}

namespace {
// Whether a component is showing, asked from the focus container that has just
// taken the focus: its window is showing, so for a component inside it only the
// visibility of the components in between counts (asking the window, as
// isShowing does, would only add a round trip to the window system).
bool showing_from(const juce::Component *container, const juce::Component *c) {
    if (!container->isParentOf(c)) return c->isShowing();
    for (; c != container; c = c->getParentComponent())
        if (!c->isVisible()) return false;
    return true;
}
}  // namespace

// Hands the focus on to the remembered component or, when that is gone, to the canvas of the
// current view. A remembered component that is merely hidden keeps its claim: the focus then stays
// on the container.
void PatcherFrameComponentFocusContainer::focusGained(FocusChangeType) {
    if (juce::Component *last = lastFocused.get()) {
        if (showing_from(this, last)) last->grabKeyboardFocus();
        return;
    }
    void *view = currentView ? currentView() : nullptr;
    juce::Component *canvas = nullptr;
    // The view writes its canvas through the pointer, which stays null when it has none to give.
    if (view && object_is_valid(view)) object_method(view, gensym("patchercomponent"), &canvas);
    if (!canvas) return;
    // The canvas names the component that takes focus in its place (its content when showing).
    if (auto *pc = dynamic_cast<PatcherComponent *>(canvas)) {
        if (showing_from(this, pc)) pc->grabKeyboardFocus();
    } else if (showing_from(this, canvas)) {
        canvas->grabKeyboardFocus();
    }
}

void PatcherFrameComponentFocusContainer::focusOfChildComponentChanged(FocusChangeType) {
    // This is called for focus lost as well as gained, so the component that has the focus now
    // decides, and nothing happens when it is outside the container.
    juce::Component *focused = juce::Component::getCurrentlyFocusedComponent();
    if (!focused || (focused != this && !isParentOf(focused))) return;
    // The desktop's notice comes later, asynchronously: remember the component now.
    if (focused != this) lastFocused = focused;
    void *view = currentView ? currentView() : nullptr;
    // Only an inactive view is activated, so moving the focus between components of an active view
    // sends no message.
    if (view && object_is_valid(view) && !object_attr_getlong(view, gensym("active")))
        object_method(view, gensym("activate"), reinterpret_cast<void *>(1L));
}

// ---- the frame's divider handling -----------------------------------------------------------------------

void DrawerDividerHandling::dividerDragged(int newWidth, int) {
    if (!drawer) return;
    drawer->setSize(newWidth, drawer->getHeight());
    if (relayout) relayout(newWidth);
}

void DrawerDividerHandling::dividerReleased(juce::Rectangle<int>) {
    if (!drawer) return;
    // A width of 49 closes the drawer and leaves the saved width untouched; a width of 50 is
    // saved.
    if (drawer->getWidth() < 50) {
        if (closeDrawer) closeDrawer();
    } else {
        drawer->saveDrawerWidth();
    }
}

}  // namespace kiv::views
