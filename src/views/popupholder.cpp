// The popup holder's window and its kernel class "jpopupholder".
#include "views/popupholder.h"

#include <algorithm>
#include <cmath>

#include "boxes/boxview.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "views/viewinternal.h"
#include "data/dictionary.h"

namespace kiv::views {

namespace {

// Puts a patcher view's canvas into a floating, bordered popup window, optionally with an arrow
// aimed at a toolbar item, and exposes that window to the runtime as a kernel object. Creating the
// object attaches the view, applies the attributes and places the popup, with bounds held back
// until the setup ends. Showing it starts a follower that moves the popup along with the owner's
// window, and may animate it or make it modal. Freeing the object can leave its window hidden for
// the next popup, so detaching has to return the component to its starting state.
symbol *S(const char *s) { return gensym(s); }

// The view answers by writing into c, which stays null when the view is null or no longer valid.
juce::Component *ask_component(void *view, const char *msg) {
    juce::Component *c = nullptr;
    if (view && object_is_valid(view)) object_method(view, S(msg), &c);
    return c;
}

juce::Component *topmost(juce::Component *c) {
    while (c && c->getParentComponent()) c = c->getParentComponent();
    return c;
}

// A view that is gone gives an empty rectangle. Fractions round outward, so a span from 10.5 to
// 20.5 becomes 10 to 21.
juce::Rectangle<int> view_rect(void *view) {
    double r[4] = {0, 0, 0, 0};
    if (view && object_is_valid(view)) object_attr_getdouble_array(view, S("rect"), 4, r);
    return juce::Rectangle<double>(r[0], r[1], r[2], r[3]).getSmallestIntegerContainer();
}

}  // namespace

// ---- the follower --------------------------------------------------------------------------------------

WindowFollower::WindowFollower(juce::Component *p, juce::Component *w, int e) : popup(p), window(topmost(w)), edges(e) {
    if (!popup || !window) return;
    const auto pb = popup->getBounds(), wb = window->getBounds();
    // The offset from the chosen edge is taken once, here. A popup at x 350 beside a window
    // spanning 100 to 340 gets dx 10 with the right edge, and keeps that gap when the window is
    // widened.
    dx = (edges & 1) ? pb.getX() - wb.getX() : (edges & 2) ? pb.getX() - wb.getRight() : 0;
    dy = (edges & 4) ? pb.getY() - wb.getY() : (edges & 8) ? pb.getY() - wb.getBottom() : 0;
    window->addComponentListener(this);
}

WindowFollower::~WindowFollower() {
    if (window) window->removeComponentListener(this);
}

// Adds the stored offsets to the edges' new places, so the popup keeps its distance through both
// moves and resizes.
void WindowFollower::componentMovedOrResized(juce::Component &w, bool, bool) {
    if (!popup) return;
    const auto wb = w.getBounds();
    const int rx = (edges & 1) ? wb.getX() : (edges & 2) ? wb.getRight() : 0;
    const int ry = (edges & 4) ? wb.getY() : (edges & 8) ? wb.getBottom() : 0;
    popup->setTopLeftPosition(rx + dx, ry + dy);
}

// Passing false raises the popup without taking keyboard focus from the window the user just
// picked.
void WindowFollower::componentBroughtToFront(juce::Component &) {
    if (popup) popup->toFront(false);
}

// isShowing also takes the window's parents and minimising into account, so the popup goes away
// with its window and returns with it.
void WindowFollower::componentVisibilityChanged(juce::Component &w) {
    if (popup) popup->setVisible(w.isShowing());
}

// Clearing the pointer keeps the destructor from touching a window that is being deleted.
void WindowFollower::componentBeingDeleted(juce::Component &w) {
    w.removeComponentListener(this);
    window = nullptr;
}

// ---- the popup -----------------------------------------------------------------------------------------

JPopupHolderComponent::JPopupHolderComponent(void *v) : heldView(nullptr), toolbarcmd(S("")) {
    setWantsKeyboardFocus(false);
    setOpaque(false);
    if (v) attach(v);
}

// The canvas becomes a child but is not owned: detach and the destructor remove it without
// deleting it.
void JPopupHolderComponent::attach(void *v) {
    heldView = v;
    if (juce::Component *c = ask_component(heldView, "patchercomponent")) {
        content = c;
        addAndMakeVisible(c);
        // The popup is wrapped around the place the canvas already has, with the border added
        // outside it.
        setBoundsAroundContent(c->getBounds());
    }
    if (juce::Component *cc = ask_component(heldView, "patchercontentcomponent")) {
        canvasContent = cc;
        // False limits this to events on the content component itself; clicks on its children do
        // not arrive here.
        cc->addMouseListener(this, false);
    }
}

// Makes the component ready for another view. Listeners and the child come off before the pointers
// are cleared, and the settings go back to their starting values. A new attribute stored in the
// component has to be reset here too, or the next popup using this window inherits it.
void JPopupHolderComponent::detach() {
    // The animation's callback captures this component and would go on changing its bounds.
    grow.cancel();
    follower.reset();
    if (isCurrentlyModal(false)) exitModalState(0);
    setVisible(false);
    if (canvasContent) canvasContent->removeMouseListener(this);
    if (clickScreen) clickScreen->removeMouseListener(this);
    clickScreen.reset();
    if (content) removeChildComponent(content.getComponent());
    content = nullptr;
    canvasContent = nullptr;
    heldView = ownerview = nullptr;
    toolbarcmd = S("");
    drawarrow = false;
    arrowTip = {};
    arrowSide = 0;
    arrowSize = 16;
    followownerview = ignorekeypresses = positioninsidetoolbar = false;
    autodismissInEffect = candragbackground = clickscreenshouldblockmouse = false;
    bordercolor = 0xff555555;
    borderthickness = 3.0f;
    bordercornersize = 10.0f;
    toolbaroffset = animationtime = animationgrowpos = 0;
    followedges = 5;
    dismissing = false;
}

JPopupHolderComponent::~JPopupHolderComponent() {
    // Cancelled before anything else, since the running callback holds a pointer to this
    // component.
    grow.cancel();
    follower.reset();
    if (canvasContent) canvasContent->removeMouseListener(this);
    if (clickScreen) clickScreen->removeMouseListener(this);
    clickScreen.reset();
    if (content) removeChildComponent(content.getComponent());
    if (isOnDesktop()) removeFromDesktop();
}

// Space between the popup's edge and its content. arrowSide names the side the arrow sticks out
// of: 0 top, 1 left, 2 bottom, 3 right. With thickness 3, arrow size 16 and side 0, the top gets
// 19 and the other sides 3.
juce::BorderSize<int> JPopupHolderComponent::insets() const {
    const int t = juce::roundToInt(borderthickness);
    juce::BorderSize<int> b(t);
    if (drawarrow) {
        switch (arrowSide) {
            case 0: b.setTop(t + arrowSize); break;
            case 1: b.setLeft(t + arrowSize); break;
            case 2: b.setBottom(t + arrowSize); break;
            default: b.setRight(t + arrowSize); break;
        }
    }
    return b;
}

// From here to endSetup, place() records bounds without applying them, so a series of attribute
// changes moves the window once.
void JPopupHolderComponent::beginSetup() {
    settingUp = true;
    pendingBounds.reset();
}

void JPopupHolderComponent::endSetup() {
    settingUp = false;
    if (!pendingBounds) return;
    // Copied and cleared before use, so that code run by setBounds sees the real bounds and not
    // the pending ones.
    const juce::Rectangle<int> r = *pendingBounds;
    pendingBounds.reset();
    // The content may be new while the size is not: lay it out either way.
    const bool resizes = r.getWidth() != getWidth() || r.getHeight() != getHeight();
    setBounds(r);
    if (!resizes) resized();
}

// The bounds later steps should build on: those waiting to be applied if there are some, else the
// real ones.
juce::Rectangle<int> JPopupHolderComponent::currentBounds() const {
    return pendingBounds ? *pendingBounds : getBounds();
}

void JPopupHolderComponent::place(juce::Rectangle<int> r) {
    if (settingUp)
        pendingBounds = r;
    else
        setBounds(r);
}

// c is in the coordinates of the popup's parent, or of the screen for a window of its own.
void JPopupHolderComponent::setBoundsAroundContent(juce::Rectangle<int> c) { place(insets().addedTo(c)); }

// The result is relative to the popup's own corner. While bounds are pending the content has not
// been laid out yet, so its place is worked out from the insets.
juce::Rectangle<int> JPopupHolderComponent::contentBounds() const {
    if (pendingBounds) return insets().subtractedFrom(pendingBounds->withZeroOrigin());
    return content ? content->getBounds() : insets().subtractedFrom(getLocalBounds());
}

// The click screen gets the same area as the content, so it covers the canvas and leaves the
// border free.
void JPopupHolderComponent::resized() {
    const juce::Rectangle<int> inner = insets().subtractedFrom(getLocalBounds());
    if (content) content->setBounds(inner);
    if (clickScreen) clickScreen->setBounds(inner);
}

// Keeps the content where it is and lets the outside grow or shrink. Going from 3 to 5 gives d =
// -2: the corner moves up and left by 2, and width and height grow by 4.
void JPopupHolderComponent::setBorderThickness(float n) {
    if (n == borderthickness) return;
    const int d = int(borderthickness - n);
    borderthickness = n;
    const auto b = currentBounds();
    place({b.getX() + d, b.getY() + d, b.getWidth() - 2 * d, b.getHeight() - 2 * d});
    // During setup the content is laid out by endSetup, so there is nothing to lay out or draw
    // yet.
    if (settingUp) return;
    resized();
    repaint();
}

// Asks the owner view where the command's button is on screen and which toolbar holds it. False
// means no valid owner, no command name or an empty rectangle; item is then left as it was.
bool JPopupHolderComponent::toolbarItem(juce::Rectangle<int> &item, long &bar) const {
    bar = 0;
    if (!ownerview || !object_is_valid(ownerview) || !toolbarcmd || !toolbarcmd->name[0]) return false;
    rect r{0, 0, 0, 0};
    object_method(ownerview, S("gettoolbaritemscreenboundsandbar"), toolbarcmd, &r, &bar);
    if (!(r.width > 0 && r.height > 0)) return false;
    item = juce::Rectangle<double>(r.x, r.y, r.width, r.height).getSmallestIntegerContainer();
    return true;
}

// Without a toolbar command the popup stays where its content put it.
void JPopupHolderComponent::placeAtToolbarItem() {
    if (!toolbarcmd || !toolbarcmd->name[0]) return;
    const juce::Rectangle<int> R = view_rect(ownerview);
    juce::Rectangle<int> I;
    long b = 0;
    if (!toolbarItem(I, b)) {
        // The owner may have written a bar number even though the rectangle was empty, so both are
        // reset.
        I = {};
        b = 0;
    }
    const int grown = drawarrow ? 2 * arrowSize : 0;
    const juce::Rectangle<int> now = currentBounds();
    // Room for the arrow is added to both dimensions first; the one running along the toolbar is
    // taken back below, once the position is known.
    int W = now.getWidth() + grown, H = now.getHeight() + grown;
    int x = now.getX(), y = now.getY();
    // Away from the window: below a bottom toolbar, above a top one, and so on.
    int dir = int(b);  // 0 below, 1 above, 2 left, 3 right
    // Flipping the lowest bit swaps below with above and left with right, which turns the popup
    // inward over the window.
    if (positioninsidetoolbar) dir = dir ^ 1;
    // Position along the toolbar, for popup length L, item start s and length l, window start rs
    // and length rl. A popup shorter than twice the item is centred on it.
    auto along = [&](int L, int s, int l, int rs, int rl) {
        if (L < 2 * l) return s + l / 2 - L / 2;
        // Centres a longer popup on the window but makes it reach 15 past the item on both ends.
        // With L 100, item 300 to 330 and window 0 to 800, centring gives 350, so the start is
        // pulled to 285.
        int start = std::min(s - 15, rs + rl / 2 - L / 2);
        // The same for the far end: an item at 600 to 630 needs the popup to reach 645, so it
        // starts at 545 instead of 350.
        if (start + L < s + l + 15) start = s + l - L + 15;
        return start;
    };
    switch (dir) {
        case 0:
            y = I.getBottom() + toolbaroffset;
            arrowSide = 0;
            // The tip is kept in screen coordinates, at the middle of the item's edge facing the
            // popup; paint converts it.
            arrowTip = {I.getCentreX(), I.getBottom()};
            break;
        case 1:
            y = I.getY() - toolbaroffset - H;
            arrowSide = 2;
            arrowTip = {I.getCentreX(), I.getY()};
            break;
        case 2:
            x = I.getX() - toolbaroffset - W;
            arrowSide = 3;
            arrowTip = {I.getX(), I.getCentreY()};
            break;
        default:
            x = I.getRight() + toolbaroffset;
            arrowSide = 1;
            arrowTip = {I.getRight(), I.getCentreY()};
            break;
    }
    if (dir <= 1)
        x = along(W, I.getX(), I.getWidth(), R.getX(), R.getWidth());
    else
        y = along(H, I.getY(), I.getHeight(), R.getY(), R.getHeight());
    // Takes back the extra length on the axis the arrow does not use. Moving the start by
    // arrowSize and cutting twice that from the length leaves the middle where it was.
    if (drawarrow) {
        if (arrowSide == 1 || arrowSide == 3) {
            y += arrowSize;
            H -= grown;
        } else {
            x += arrowSize;
            W -= grown;
        }
    }
    place({x, y, W, H});
}

// First frame of the growing animation: a strip one pixel thick on the left, top, right or bottom
// edge for 0 to 3. For x 100, width 200 and position 2, the strip is at x 299. Other values return
// r, so nothing grows.
juce::Rectangle<int> JPopupHolderComponent::collapsed(juce::Rectangle<int> r) const {
    switch (animationgrowpos) {
        case 0: return {r.getX(), r.getY(), 1, r.getHeight()};
        case 1: return {r.getX(), r.getY(), r.getWidth(), 1};
        case 2: return {r.getRight() - 1, r.getY(), 1, r.getHeight()};
        case 3: return {r.getX(), r.getBottom() - 1, r.getWidth(), 1};
        default: return r;
    }
}

// Needs both an owner view and the attribute set. A follower already on the same window is left
// alone, which keeps the offsets it measured.
void JPopupHolderComponent::follow() {
    if (!ownerview || !followownerview) return;
    juce::Component *w = topmost(ask_component(ownerview, "getcomponent"));
    if (!w) return;
    if (follower && follower->window.getComponent() == w) return;
    follower = std::make_unique<WindowFollower>(this, w, followedges);
}

void JPopupHolderComponent::stopFollowing() { follower.reset(); }

void JPopupHolderComponent::show(bool autodismiss) {
    follow();
    // Keep it on the screen.
    juce::Rectangle<int> b = getBounds();
    if (auto *d = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(b.getCentre())) {
        const juce::Rectangle<int> U = d->userArea;
        // A popup that overlaps the usable area by more than a 20 pixel margin is left alone. With
        // the area ending at 1920, one 200 wide at x 1870 stays, while one at 1910 is moved to
        // 1720.
        if (!b.reduced(20).intersects(U)) {
            // The maximum comes last, so a popup larger than the screen keeps its left edge
            // visible; the next line does the same for its top.
            b.setX(std::max(std::min(b.getX(), U.getRight() - b.getWidth()), U.getX()));
            b.setY(std::max(std::min(b.getY(), U.getBottom() - b.getHeight()), U.getY()));
            juce::Rectangle<int> I;
            long bar = 0;
            // The move may have covered the toolbar item. The popup then goes 5 pixels to its
            // right, or to its left where the right side lacks room.
            if (toolbarItem(I, bar) && I.intersects(b))
                b.setX(I.getRight() + b.getWidth() + 5 < U.getRight() ? I.getRight() + 5 : I.getX() - b.getWidth() - 5);
            setBounds(b);
        }
    }
    if (animationtime > 0) {
        const juce::Rectangle<int> from = collapsed(b), to = b;
        // The strip is set before the popup becomes visible, so the full size does not flash up
        // first.
        setBounds(from);
        setVisible(true);
        grow.start(animationtime, [this, from, to](double t) {
            // Fast start, slow end: halfway through the time, t 0.5 gives 0.75, so a width going
            // from 1 to 201 is already 151. At t 1 the result is exactly `to`.
            const double e = 1.0 - (1.0 - t) * (1.0 - t);
            auto mix = [e](int a, int c) { return juce::roundToInt(a + (c - a) * e); };
            setBounds(mix(from.getX(), to.getX()), mix(from.getY(), to.getY()), mix(from.getWidth(), to.getWidth()),
                      mix(from.getHeight(), to.getHeight()));
        });
    } else {
        setVisible(true);
    }
    int flags = juce::ComponentPeer::windowIsTemporary;
    if (ignorekeypresses) flags |= juce::ComponentPeer::windowIgnoresKeyPresses;
    // The holder is a top-level window of its own: made inside its owner's
    // native window it would be clipped to that window and placed relative to
    // it. The follower keeps it beside the owner as the owner moves.
    void *native = nullptr;
    juce::Component *parent = nullptr;
    // A window kept from an earlier showing is used again when it sits in the same
    // place in the window tree; creating a native window costs server round trips.
    if (isOnDesktop() && (nativeParent.getComponent() != parent || nativeParentHandle != native)) removeFromDesktop();
    // Remembered for the next showing, and for keep_or_delete, which decides from them whether the
    // window can be kept.
    nativeParent = parent;
    nativeParentHandle = native;
    addToDesktop(flags, native);
    // Bringing a temporary window to the front only asks the window manager to
    // activate it (a server round trip) and moves it to the end of the desktop's
    // list; a window already last there, with no modal window to bring up, is in front.
    auto &desktop = juce::Desktop::getInstance();
    const int n = desktop.getNumComponents();
    if (n == 0 || desktop.getComponent(n - 1) != this || getCurrentlyModalComponent()) toFront(false);
    autodismissInEffect = autodismiss;
    // Being modal is what sends clicks elsewhere in the program to inputAttemptWhenModal. The last
    // argument tells JUCE not to delete the component when the modal state ends, because the
    // kernel object owns it.
    if (autodismiss) enterModalState(true, nullptr, false);
}

// The held view is told first, if it still exists. Following stops as well, so a later move or
// visibility change of the owner's window cannot bring the popup back.
void JPopupHolderComponent::hide() {
    if (heldView && object_is_valid(heldView)) object_attr_setlong(heldView, S("visible"), 0);
    stopFollowing();
    grow.cancel();
    setVisible(false);
    if (isCurrentlyModal(false)) exitModalState(0);
}

// A click outside closes the popup, but just for one shown with autodismiss. The dismissing flag
// is set for the length of the closing.
void JPopupHolderComponent::inputAttemptWhenModal() {
    if (!autodismissInEffect) return;
    dismissing = true;
    exitModalState(0);
    hide();
    dismissing = false;
}

// The click screen is made on first need and kept afterwards, with its mouse interception switched
// by the attribute. Added after the content, it lies above it and catches the clicks, which reach
// this object as its mouse listener.
void JPopupHolderComponent::updateClickScreen() {
    if (clickscreenshouldblockmouse && !clickScreen) {
        clickScreen = std::make_unique<juce::Component>();
        addAndMakeVisible(*clickScreen);
        clickScreen->addMouseListener(this, false);
    }
    if (clickScreen) clickScreen->setInterceptsMouseClicks(clickscreenshouldblockmouse, false);
    resized();
}

// Arrives from the popup itself, the canvas content and the click screen. It raises the followed
// window with focus and notes the corner a drag starts from.
void JPopupHolderComponent::mouseDown(const juce::MouseEvent &e) {
    if (follower && follower->window) follower->window->toFront(true);
    dragStart = getPosition();
    juce::ignoreUnused(e);
}

void JPopupHolderComponent::mouseDrag(const juce::MouseEvent &e) {
    if (!candragbackground) return;
    // Screen coordinates are needed here: the popup moves under the mouse, so positions relative
    // to it would shift with each step.
    const auto d = (e.getScreenPosition() - e.getMouseDownScreenPosition());
    setTopLeftPosition(dragStart + d);
}

void JPopupHolderComponent::paint(juce::Graphics &g) {
    if (!heldView) return;
    jpatcher *p = view_patcher(as_view(heldView));
    // The patcher's locked background fills the popup whatever the lock state; without a patcher
    // it is half-transparent black.
    const juce::Colour fill =
        p ? juce::Colour::fromFloatRGBA(float(p->locked_bgcolor.red), float(p->locked_bgcolor.green),
                                        float(p->locked_bgcolor.blue), float(p->locked_bgcolor.alpha))
          : juce::Colour(0x7f000000);
    const juce::Colour border(bordercolor);
    const float t = borderthickness, r = bordercornersize;
    // The held canvas paints an opaque background over all of its area (unless a
    // box's view shows it): paint only what lies around it.
    jrgba shown{0, 0, 0, 1};
    if (content && content->isVisible() && p && (!boxview_background(p, &shown) || shown.alpha >= 1))
        g.excludeClipRegion(content->getBounds());
    // With the canvas area cut out, a repaint that touches nothing else has no work left.
    if (g.isClipEmpty()) return;
    if (!drawarrow) {
        if (fill.getAlpha()) {
            g.setColour(fill);
            g.fillRoundedRectangle(getLocalBounds().toFloat(), r);
        }
        if (t > 0 && border.getAlpha()) {
            g.setColour(border);
            // A stroke is centred on its line, so the line sits half a thickness inside. At
            // thickness 3 it runs at 1.5 and covers 0 to 3, which keeps it from being cut at the
            // window's edge.
            g.drawRoundedRectangle(t / 2, t / 2, float(getWidth()) - t, float(getHeight()) - t, r, t);
        }
        return;
    }
    // The body without the arrow's room: the outline runs along this rectangle and the tip sticks
    // out of it.
    const juce::Rectangle<float> c = insets().subtractedFrom(getLocalBounds()).toFloat();
    if (c.getWidth() <= 1 || c.getHeight() <= 1) return;
    // Converted on each paint, so the arrow still aims at the item after the popup has been
    // shifted along the toolbar.
    const juce::Point<float> tip = getLocalPoint(nullptr, arrowTip).toFloat();
    const float half = float(arrowSize) / 2;
    const float x = c.getX(), y = c.getY(), cw = c.getWidth(), ch = c.getHeight();
    const float pi = juce::MathConstants<float>::pi;
    juce::Path path;
    // The outline runs clockwise from just after the top left corner. The arrow is inserted on its
    // own side in the direction of travel, so its points go left to right on top and right to left
    // at the bottom.
    path.startNewSubPath(x + r, y);
    if (arrowSide == 0) {
        path.lineTo(tip.x - half, y);
        path.lineTo(tip);
        path.lineTo(tip.x + half, y);
    }
    path.lineTo(x + cw - r, y);
    // Arc angles count clockwise from 12 o'clock, so 0 to pi/2 rounds the top right corner. With
    // radius 0 the straight lines meet in the corner and no arc is added.
    if (r > 0) path.addCentredArc(x + cw - r, y + r, r, r, 0, 0, pi / 2);
    if (arrowSide == 3) {
        path.lineTo(x + cw, tip.y - half);
        path.lineTo(tip);
        path.lineTo(x + cw, tip.y + half);
    }
    path.lineTo(x + cw, y + ch - r);
    if (r > 0) path.addCentredArc(x + cw - r, y + ch - r, r, r, 0, pi / 2, pi);
    if (arrowSide == 2) {
        path.lineTo(tip.x + half, y + ch);
        path.lineTo(tip);
        path.lineTo(tip.x - half, y + ch);
    }
    path.lineTo(x + r, y + ch);
    if (r > 0) path.addCentredArc(x + r, y + ch - r, r, r, 0, pi, pi * 1.5f);
    if (arrowSide == 1) {
        path.lineTo(x, tip.y + half);
        path.lineTo(tip);
        path.lineTo(x, tip.y - half);
    }
    path.lineTo(x, y + r);
    // Stops slightly short of the full turn; closing the path draws the remaining bit.
    if (r > 0) path.addCentredArc(x + r, y + r, r, r, 0, pi * 1.5f, pi * 2 - 0.05f);
    path.closeSubPath();
    if (fill.getAlpha()) {
        g.setColour(fill);
        g.fillPath(path);
    }
    if (t > 0 && border.getAlpha()) {
        g.setColour(border);
        g.strokePath(path, juce::PathStrokeType(t, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
}

// ---- the kernel class ----------------------------------------------------------------------------------

namespace {

// The kernel object. header has to stay first, because the runtime handles the record as an
// object. component is owned until popup_free gives it up; view is just pointed to.
struct PopupHolder {
    object_header header;
    void *view;
    JPopupHolderComponent *component;
    char autodismiss;
};

class_record *g_class = nullptr;

PopupHolder *H(void *x) { return static_cast<PopupHolder *>(x); }
JPopupHolderComponent *C(void *x) { return H(x)->component; }

// Makes room for n atoms of output: the caller's array when it is large enough, else a new one. On
// entry *ac is the capacity, on return the count. A result other than KIV_ERR_NONE means nothing
// may be written.
kiv_err want(long n, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < n || !*av) {
        *av = static_cast<atom *>(sysmem_newptr(sizeof(atom) * size_t(n > 0 ? n : 1)));
        if (!*av) return KIV_ERR_OUT_OF_MEMORY;
    }
    *ac = n;
    return KIV_ERR_NONE;
}

// Attribute accessors: the value lives in the component (or the object).
template <class Get, class Set>
void add_attr(class_record *c, const char *name, const char *type, long count) {
    // The kernel takes plain function pointers, so the getter and setter come in as types and are
    // built inside static functions. An object without a component, or a set without values, is
    // refused here, so the macros' code need not check.
    struct Acc {
        static kiv_err get(void *x, void *, long *ac, atom **av) {
            if (!C(x)) return KIV_ERR_GENERIC;
            return Get()(x, ac, av);
        }
        static kiv_err set(void *x, void *, long ac, atom *av) {
            if (!C(x) || ac < 1 || !av) return KIV_ERR_GENERIC;
            Set()(x, ac, av);
            return KIV_ERR_NONE;
        }
    };
    (void)count;
    class_addattr(c, attribute_new(name, S(type), 0, as_method(&Acc::get), as_method(&Acc::set)));
}

// The getter expression and setter statement can use x, and the setter also v, the new value. The
// struct names are pasted from the attribute name, so a name can be used once per scope. A comma
// outside parentheses in the statement would split it into two macro arguments.
#define LONG_ATTR(cls, name, type, expr_get, stmt_set)                                   \
    struct name##_get {                                                                  \
        kiv_err operator()(void *x, long *ac, atom **av) {                               \
            if (want(1, ac, av)) return KIV_ERR_GENERIC;                                 \
            atom_setlong(&(*av)[0], long(expr_get));                                     \
            return KIV_ERR_NONE;                                                         \
        }                                                                                \
    };                                                                                   \
    struct name##_set {                                                                  \
        void operator()(void *x, long ac, atom *av) {                                    \
            (void)ac;                                                                    \
            const long v = atom_getlong(&av[0]);                                         \
            (void)v;                                                                     \
            stmt_set;                                                                    \
        }                                                                                \
    };                                                                                   \
    add_attr<name##_get, name##_set>(cls, #name, type, 1)

// The same for float attributes. Where the field is an int, as with toolbaroffset, the setter cuts
// off the fraction: 2.9 is stored as 2.
#define FLOAT_ATTR(cls, name, expr_get, stmt_set)                                        \
    struct name##_get {                                                                  \
        kiv_err operator()(void *x, long *ac, atom **av) {                               \
            if (want(1, ac, av)) return KIV_ERR_GENERIC;                                 \
            atom_setfloat(&(*av)[0], double(expr_get));                                  \
            return KIV_ERR_NONE;                                                         \
        }                                                                                \
    };                                                                                   \
    struct name##_set {                                                                  \
        void operator()(void *x, long ac, atom *av) {                                    \
            (void)ac;                                                                    \
            const double v = atom_getfloat(&av[0]);                                      \
            stmt_set;                                                                    \
        }                                                                                \
    };                                                                                   \
    add_attr<name##_get, name##_set>(cls, #name, "float32", 1)

// One holder window kept hidden after its popup closed, for the next popup.
// It lives inside its parent window's native window, so it goes when that window goes.
struct KeptWindow : juce::DeletedAtShutdown, juce::ComponentListener {
    std::unique_ptr<JPopupHolderComponent> window;
    juce::Component::SafePointer<juce::Component> parent;
    ~KeptWindow() override;
    // Stops watching the parent before forgetting it, then deletes the kept popup. Safe to call
    // with either one empty.
    void drop() {
        if (parent) parent->removeComponentListener(this);
        parent = nullptr;
        window.reset();
    }
    void componentBeingDeleted(juce::Component &) override { drop(); }
};
KeptWindow *g_kept = nullptr;
// JUCE deletes this object at shutdown; clearing g_kept lets later code see that it is gone.
KeptWindow::~KeptWindow() {
    drop();
    if (g_kept == this) g_kept = nullptr;
}

// Ownership passes to the caller. The parent is no longer watched, since its deletion must not
// destroy a popup that is in use again.
JPopupHolderComponent *take_kept_window() {
    if (!g_kept || !g_kept->window) return nullptr;
    JPopupHolderComponent *c = g_kept->window.release();
    if (g_kept->parent) g_kept->parent->removeComponentListener(g_kept);
    g_kept->parent = nullptr;
    return c;
}

// Takes ownership of c. It is kept when it still has a native window, the message manager is
// running, the single slot is free and a parent it was made in still exists. Otherwise it is
// deleted.
void keep_or_delete(JPopupHolderComponent *c) {
    const bool keep = c->isOnDesktop() && juce::MessageManager::getInstanceWithoutCreating() &&
                      !(g_kept && g_kept->window) &&
                      (c->nativeParentHandle == nullptr || c->nativeParent != nullptr);
    if (!keep) {
        delete c;
        return;
    }
    // Done now rather than on reuse, so the hidden window holds no pointer to a view that may be
    // freed meanwhile.
    c->detach();
    if (!g_kept) g_kept = new KeptWindow();
    g_kept->window.reset(c);
    g_kept->parent = c->nativeParent;
    if (g_kept->parent) g_kept->parent->addComponentListener(g_kept);
}

// Arguments are the view to hold and, optionally, a dictionary of attributes. Without an object as
// the first argument no popup is made.
void *popup_new(symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_obj || !argv[0].value.o) return nullptr;
    auto *x = static_cast<PopupHolder *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->view = argv[0].value.o;
    x->autodismiss = 0;
    // A kept window saves creating a native one; it comes back detached, so both paths go on from
    // the same state.
    x->component = take_kept_window();
    if (!x->component) x->component = new JPopupHolderComponent(nullptr);
    x->component->beginSetup();
    x->component->attach(x->view);
    // The view's own rect replaces the bounds that attach took from the canvas.
    x->component->setBoundsAroundContent(view_rect(x->view));
    if (argc > 1 && argv[1].tag == atomtype_obj && argv[1].value.o &&
        object_classname(argv[1].value.o) == S("dictionary"))
        attr_dictionary_process(x, kiv::atom_dictionary(&argv[1]));
    // Has to follow the dictionary, which supplies the command, the owner view, the arrow and the
    // offset this placement reads.
    x->component->placeAtToolbarItem();
    x->component->endSetup();
    return x;
}

// The pointer is cleared because the other methods take a null component as nothing to do.
void popup_free(PopupHolder *x) {
    if (x->component) keep_or_delete(x->component);
    x->component = nullptr;
}

void *popup_notify(PopupHolder *) { return nullptr; }
void *popup_vis(PopupHolder *x) {
    if (x->component) x->component->show(x->autodismiss != 0);
    return nullptr;
}
void *popup_invis(PopupHolder *x) {
    if (!x->component) return nullptr;
    jpatcher *p = view_patcher(as_view(x->view));
    const auto b = x->component->getBounds();
    // Stores the popup's whole bounds, border included, in the patcher as the popup closes.
    if (p) p->defrect = rect{double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
    x->component->hide();
    return nullptr;
}
void *popup_getrect(PopupHolder *x, rect *out) {
    if (!x->component || !out) return nullptr;
    const auto c = x->component->contentBounds();
    *out = rect{double(c.getX()), double(c.getY()), double(c.getWidth()), double(c.getHeight())};
    return nullptr;
}
void *popup_setrect(PopupHolder *x, rect *in) {
    if (!x->component || !in) return nullptr;
    x->component->setBoundsAroundContent(
        juce::Rectangle<double>(in->x, in->y, in->width, in->height).getSmallestIntegerContainer());
    return nullptr;
}
// Sent before the owner's rect is set. Dropping the follower here and making a new one in
// popup_didsetwindowrect measures the offsets afresh instead of dragging the popup along.
void *popup_willsetwindowrect(PopupHolder *x, void *, void *) {
    if (x->component) x->component->stopFollowing();
    return nullptr;
}
void *popup_didsetwindowrect(PopupHolder *x) {
    if (x->component) x->component->follow();
    return nullptr;
}
// Answers null as long as the popup refuses keyboard focus, which its constructor sets.
void *popup_getdefaultfocuscomponent(PopupHolder *x, juce::Component **out) {
    juce::Component *c = x->component;
    if (out) *out = c && c->getWantsKeyboardFocus() && c->isEnabled() ? c : nullptr;
    return nullptr;
}
// A popup on the desktop has a native window of its own; placed inside another component it shares
// that one's. The answer is null when neither applies.
void *popup_getcomponentpeer(PopupHolder *x, juce::ComponentPeer **out) {
    if (!out) return nullptr;
    *out = nullptr;
    if (!x->component) return nullptr;
    if (x->component->isOnDesktop())
        *out = x->component->getPeer();
    else if (auto *parent = x->component->getParentComponent())
        *out = parent->getPeer();
    return nullptr;
}
void *popup_paintsbackground(PopupHolder *) { return reinterpret_cast<void *>(1L); }
void *popup_helpok(PopupHolder *, long *out) {
    if (out) *out = 0;
    return nullptr;
}

// bordercolor: four floats in, packed ARGB kept.
kiv_err bordercolor_get(void *x, void *, long *ac, atom **av) {
    if (!C(x) || want(4, ac, av)) return KIV_ERR_GENERIC;
    const juce::Colour c(C(x)->bordercolor);
    atom_setfloat(&(*av)[0], c.getRed() / 255.0);
    atom_setfloat(&(*av)[1], c.getGreen() / 255.0);
    atom_setfloat(&(*av)[2], c.getBlue() / 255.0);
    atom_setfloat(&(*av)[3], c.getAlpha() / 255.0);
    return KIV_ERR_NONE;
}
kiv_err bordercolor_set(void *x, void *, long ac, atom *av) {
    if (!C(x) || !av) return KIV_ERR_GENERIC;
    // Values left out keep these defaults, so three floats give an opaque colour. Each is clamped
    // to 0..1 before scaling: 0.2 becomes 51, and 1.7 becomes 255.
    double v[4] = {0, 0, 0, 1};
    for (long i = 0; i < ac && i < 4; ++i) v[i] = atom_getfloat(&av[i]);
    auto b = [](double d) { return juce::uint8(juce::roundToInt(std::clamp(d, 0.0, 1.0) * 255)); };
    C(x)->bordercolor = juce::Colour(b(v[0]), b(v[1]), b(v[2]), b(v[3])).getARGB();
    C(x)->repaint();
    return KIV_ERR_NONE;
}

kiv_err ownerview_get(void *x, void *, long *ac, atom **av) {
    if (!C(x) || want(1, ac, av)) return KIV_ERR_GENERIC;
    atom_setobj(&(*av)[0], C(x)->ownerview);
    return KIV_ERR_NONE;
}
// Anything but an object clears the owner. The view is not owned, so its users check that it is
// still valid.
kiv_err ownerview_set(void *x, void *, long ac, atom *av) {
    if (!C(x)) return KIV_ERR_GENERIC;
    C(x)->ownerview = ac > 0 && av && av[0].tag == atomtype_obj ? av[0].value.o : nullptr;
    return KIV_ERR_NONE;
}
kiv_err toolbarcmd_get(void *x, void *, long *ac, atom **av) {
    if (!C(x) || want(1, ac, av)) return KIV_ERR_GENERIC;
    atom_setsym(&(*av)[0], C(x)->toolbarcmd);
    return KIV_ERR_NONE;
}
// Takes a symbol or a string object. Anything else stores the empty symbol, which
// placeAtToolbarItem reads as no toolbar item.
kiv_err toolbarcmd_set(void *x, void *, long ac, atom *av) {
    if (!C(x)) return KIV_ERR_GENERIC;
    symbol *s = S("");
    if (ac > 0 && av && av[0].tag == atomtype_sym)
        s = av[0].value.s;
    else if (ac > 0 && av && av[0].tag == atomtype_obj && av[0].value.o &&
             object_classname(av[0].value.o) == S("string"))
        s = S(string_getptr(static_cast<string *>(av[0].value.o)));
    C(x)->toolbarcmd = s;
    return KIV_ERR_NONE;
}

}  // namespace

// Lets C++ code reach the component from a kernel object; null for an object that is freed or of
// another class.
JPopupHolderComponent *jpopupholder_component(void *holder) {
    return holder && object_is_valid(holder) && object_classname(holder) == S("jpopupholder") ? C(holder) : nullptr;
}

// A second call does nothing, because g_class is set at the end of the first.
void jpopupholder_install() {
    if (g_class) return;
    class_record *c = class_new("jpopupholder", as_method(&popup_new), as_method(&popup_free),
                                long(sizeof(PopupHolder)), nullptr, atomtype_gimme, 0);
    const long K = atomtype_cant;
    class_addmethod(c, as_method(&popup_notify), "notify", K, 0);
    class_addmethod(c, as_method(&popup_vis), "vis", 0);
    class_addmethod(c, as_method(&popup_invis), "invis", 0);
    class_addmethod(c, as_method(&popup_getrect), "getrect", K, 0);
    class_addmethod(c, as_method(&popup_setrect), "setrect", K, 0);
    class_addmethod(c, as_method(&popup_willsetwindowrect), "willsetwindowrect", K, 0);
    class_addmethod(c, as_method(&popup_didsetwindowrect), "didsetwindowrect", K, 0);
    class_addmethod(c, as_method(&popup_getdefaultfocuscomponent), "getdefaultfocuscomponent", K, 0);
    class_addmethod(c, as_method(&popup_getcomponentpeer), "getcomponentpeer", K, 0);
    class_addmethod(c, as_method(&popup_paintsbackground), "paintsbackground", K, 0);
    class_addmethod(c, as_method(&popup_helpok), "helpok", K, 0);

    class_addattr(c, attribute_new("ownerview", S("object"), 0, as_method(&ownerview_get), as_method(&ownerview_set)));
    class_addattr(c, attribute_new("toolbarcmd", S("symbol"), 0, as_method(&toolbarcmd_get), as_method(&toolbarcmd_set)));
    class_addattr(c, attribute_new("bordercolor", S("float32"), 0, as_method(&bordercolor_get),
                                   as_method(&bordercolor_set)));
    LONG_ATTR(c, autodismiss, "char", H(x)->autodismiss, H(x)->autodismiss = char(v));
    LONG_ATTR(c, followownerview, "char", C(x)->followownerview, C(x)->followownerview = v != 0);
    LONG_ATTR(c, ignorekeypresses, "char", C(x)->ignorekeypresses, C(x)->ignorekeypresses = v != 0);
    LONG_ATTR(c, positioninsidetoolbar, "char", C(x)->positioninsidetoolbar, C(x)->positioninsidetoolbar = v != 0);
    // Turning the arrow on or off changes the insets as well as the outline. During setup the
    // layout follows in endSetup.
    LONG_ATTR(c, drawarrow, "char", C(x)->drawarrow, {
        C(x)->drawarrow = v != 0;
        C(x)->repaint();
    });
    LONG_ATTR(c, candragbackground, "char", C(x)->candragbackground, C(x)->candragbackground = v != 0);
    LONG_ATTR(c, clickscreenshouldblockmouse, "char", C(x)->clickscreenshouldblockmouse, {
        C(x)->clickscreenshouldblockmouse = v != 0;
        if (v) C(x)->updateClickScreen();
    });
    LONG_ATTR(c, animationgrowpos, "char", C(x)->animationgrowpos, C(x)->animationgrowpos = int(v));
    LONG_ATTR(c, followedges, "char", C(x)->followedges, {
        C(x)->followedges = int(v);
        if (C(x)->follower) C(x)->follower->edges = int(v);
    });
    // Goes through the method, since the outer bounds have to change along with the thickness.
    FLOAT_ATTR(c, borderthickness, C(x)->borderthickness, C(x)->setBorderThickness(float(v)));
    FLOAT_ATTR(c, bordercornersize, C(x)->bordercornersize, {
        C(x)->bordercornersize = float(v);
        C(x)->repaint();
    });
    FLOAT_ATTR(c, toolbaroffset, C(x)->toolbaroffset, {
        C(x)->toolbaroffset = int(v);
        C(x)->repaint();
    });
    FLOAT_ATTR(c, animationtime, C(x)->animationtime, C(x)->animationtime = int(v));
    class_register(S("nobox"), c);
    g_class = c;
}

}  // namespace kiv::views
