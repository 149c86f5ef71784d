// The patcher holder window, its click screen and the count badge. See holder.h.
#include "views/holder.h"

#include <functional>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "graphics/graphics.h"
#include "graphics/uitime.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jdesktop.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "views/canvas/boxcomponent.h"
#include "shell/cluewindow.h"
#include "views/canvas/canvastransform.h"
#include "views/canvas/patchercomponent.h"

namespace kiv::views {

namespace {

// Symbols are compared by pointer in this code, so each name has to go through gensym.
symbol *S(const char *s) { return gensym(s); }
bool valid(void *o) { return o && object_is_valid(o); }

// One typed call to the client; the answer (nothing when it gave none).
atom ask(void *client, symbol *msg, long argc, atom *argv) {
    atom rv{};
    rv.tag = atomtype_nothing;
    // An invalid client is reported, but a valid one without the method is passed over silently,
    // so a client need only implement the messages it cares about.
    if (!valid(client)) {
        object_warn(nullptr, "method %s called on invalid object", msg->name);
        return rv;
    }
    if (!zgetfn(client, msg)) return rv;
    object_method_typed(client, msg, argc, argv, &rv);
    return rv;
}

// A symbol that is a whole integer, with nothing before or after it.
bool parse_whole(const char *text, long long *out) {
    if (!text || !*text) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number fail.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    // Text without digits, such as "abc", leaves end at the start; "12a" leaves it at the "a"; a
    // number too big for the type gives ERANGE. All three are refused and the caller's value is
    // not touched.
    if (errno == ERANGE || end == text || *end != 0) return false;
    *out = v;
    return true;
}

// Turns any kind of answer into a number. Floats lose their fraction (2.9 gives 2), the symbol
// "12" gives 12, and "12a" is reported and gives 0. No answer also gives 0.
long as_number(const atom &a) {
    switch (a.tag) {
        case atomtype_long: return long(a.value.l);
        case atomtype_float: return long(a.value.f);
        case atomtype_sym: {
            long long v = 0;
            if (a.value.s && parse_whole(a.value.s->name, &v)) return long(v);
            post("%s: bad number", a.value.s ? a.value.s->name : "");
            return 0;
        }
        default: return 0;
    }
}

// The caption of an answer: a symbol, or the text of a string object; else empty.
symbol *as_caption(const atom &a) {
    // The result is never null, even without an answer. The callers rely on that: for them a null
    // caption means that no box is marked.
    if (a.tag == atomtype_sym && a.value.s) return a.value.s;
    if (a.tag == atomtype_obj && valid(a.value.o) && zgetfn(a.value.o, S("getptr"))) {
        if (auto *text = static_cast<const char *>(object_method(a.value.o, S("getptr")))) return S(text);
    }
    return S("");
}

// Fills the arguments that the box messages begin with, always in this order. The array needs room
// for three atoms, and the box may be null.
void three(atom *a, void *target, void *view, void *box) {
    atom_setobj(&a[0], target);
    atom_setobj(&a[1], view);
    atom_setobj(&a[2], box);
}

}  // namespace

// An answer of 0 can also mean that the client is invalid or lacks the method, so callers treat 0
// as nothing to do.
long holder_ask_number(void *client, symbol *msg, long argc, atom *argv) {
    return as_number(ask(client, msg, argc, argv));
}

// ---- RoundedResizableWindow ---------------------------------------------------------------------

void RoundedResizableWindow::paint(juce::Graphics &g) {
    juce::Colour bg = getBackgroundColour();
    // The holder works out its own colour from the patcher, and JUCE's getBackgroundColour is not
    // virtual, so the call has to go through the holder's type.
    if (auto *h = dynamic_cast<JPatcherHolderComponent *>(this)) bg = h->getBackgroundColour();
    g.setColour(bg);
    g.fillRoundedRectangle(0, 0, float(getWidth()), float(getHeight()), 15.0f);
    if (!isFullScreen())
        getLookAndFeel().drawResizableWindowBorder(g, getWidth(), getHeight(), getBorderThickness(), *this);
}

void RoundedResizableWindow::resized() {
    juce::ResizableWindow::resized();
    // The base class has just put the corner in its usual place, so this must come after it. In a
    // window of 300 by 200 the corner covers 276 to 294 across and 176 to 194 down, 6 pixels
    // inside the rounded edge.
    if (resizableCorner) resizableCorner->setBounds(getWidth() - 24, getHeight() - 24, 18, 18);
}

// ---- JPatcherHolderComponent ---------------------------------------------------------------------

JPatcherHolderComponent::JPatcherHolderComponent(void *v, void *t, void *c)
    : RoundedResizableWindow("PatcherHolder", juce::Colours::white.withAlpha(juce::uint8(102)), false),
      view(v), target(t), client(c) {
    // A view without a canvas leaves this null. The holder then has neither content nor click
    // screen, which is why the other methods test clickScreen.
    juce::Component *canvas = nullptr;
    if (valid(view) && zgetfn(view, S("patchercomponent"))) object_method(view, S("patchercomponent"), &canvas);
    if (canvas) {
        clickScreen = std::make_unique<PatcherClickScreen>(this, canvas, target, client, view);
        // The canvas still belongs to its view: the window neither deletes it nor takes its size
        // from it.
        setContentNonOwned(canvas, false);
    }
    setAlwaysOnTop(true);
    setWantsKeyboardFocus(true);
    addToDesktop(getDesktopWindowStyleFlags());

    // The client's options are bits: 1 makes the window resizable with a corner to drag, and 4
    // gives it a constrainer, through which setContentRect fixes the proportions. A value of 5
    // does both, and a client without the method gets neither.
    long options = 0;
    if (valid(client) && zgetfn(client, S("holderoptions"))) object_method(client, S("holderoptions"), &options);
    if (options & 1) setResizable(true, true);
    if (options & 4) {
        constrainer = std::make_unique<juce::ComponentBoundsConstrainer>();
        setConstrainer(constrainer.get());
    }
    // The order is minimum width, minimum height, maximum width, maximum height. A first value
    // still at -1 means that the client set no limits.
    double lim[4] = {-1, -1, -1, -1};
    if (valid(client) && zgetfn(client, S("resizelimits")))
        object_method(client, S("resizelimits"), &lim[0], &lim[1], &lim[2], &lim[3]);
    if (lim[0] != -1) {
        int v4[4];
        for (int i = 0; i < 4; i++) v4[i] = juce::roundToInt(lim[i]);
        // JUCE's setResizeLimits works on the window's built-in constrainer, so one of our own
        // must be given the limits directly.
        if (constrainer) {
            int minw = std::max(0, v4[0]), minh = std::max(0, v4[1]);
            constrainer->setMinimumWidth(minw);
            constrainer->setMinimumHeight(minh);
            // The maximum is never below the minimum: with a minimum width of 200 and a maximum of
            // 150, both become 200.
            constrainer->setMaximumWidth(std::max(v4[2], minw));
            constrainer->setMaximumHeight(std::max(v4[3], minh));
        } else {
            setResizeLimits(v4[0], v4[1], v4[2], v4[3]);
        }
    }
}

JPatcherHolderComponent::~JPatcherHolderComponent() {
    // The order matters: the modal state ends while the window is still whole, the click screen
    // leaves the canvas before the canvas leaves the window, and the window lets go of the
    // constrainer before it is deleted.
    if (isCurrentlyModal()) exitModalState(0);
    clickScreen.reset();
    clearContentComponent();
    setConstrainer(nullptr);
    constrainer.reset();
}

// Puts the window back on the desktop, since hiding takes it off, and makes it modal so that a
// click elsewhere in the application arrives in inputAttemptWhenModal. No box is marked from the
// last showing.
void JPatcherHolderComponent::showHolder() {
    if (clickScreen) clickScreen->clearPending();
    setVisible(true);
    addToDesktop(getDesktopWindowStyleFlags());
    toFront(true);
    grabKeyboardFocus();
    // A second call while the holder is already up must not enter the modal state twice. The last
    // argument keeps the window from being deleted when that state ends.
    if (!isCurrentlyModal()) enterModalState(true, nullptr, false);
}

// Only hides: the component stays and showHolder can bring it back. The view is told as well, so
// that its visible attribute agrees with the window.
void JPatcherHolderComponent::hideHolder() {
    if (valid(view)) object_attr_setlong(view, S("visible"), 0);
    setVisible(false);
    removeFromDesktop();
}

// Gives x, y, width and height of the content, without the border. A window at 100, 50 of 400 by
// 300 with a border of 4 gives 104, 54, 392, 292.
void JPatcherHolderComponent::getContentRect(double *r) const {
    auto b = const_cast<JPatcherHolderComponent *>(this)->getContentComponentBorder();
    auto w = getBounds();
    r[0] = w.getX() + b.getLeft();
    r[1] = w.getY() + b.getTop();
    r[2] = w.getWidth() - b.getLeftAndRight();
    r[3] = w.getHeight() - b.getTopAndBottom();
}

// The reverse of getContentRect: 104, 54, 392, 292 with a border of 4 makes a window at 100, 50 of
// 400 by 300.
void JPatcherHolderComponent::setContentRect(const double *r) {
    auto b = getContentComponentBorder();
    juce::Rectangle<int> w(juce::roundToInt(r[0] - b.getLeft()), juce::roundToInt(r[1] - b.getTop()),
                           juce::roundToInt(b.getLeftAndRight() + r[2]), juce::roundToInt(b.getTopAndBottom() + r[3]));
    if (constrainer)
        constrainer->setFixedAspectRatio(w.getHeight() > 0 && w.getWidth() > 0
                                             ? double(w.getWidth()) / double(w.getHeight())
                                             : 0.0);
    setBounds(w);
}

bool JPatcherHolderComponent::keyPressed(const juce::KeyPress &key) {
    // The window holds the keyboard focus, as the click screen does not want it, so the keys are
    // handed on from here.
    return clickScreen ? clickScreen->keyPressed(key) : false;
}

void JPatcherHolderComponent::focusOfChildComponentChanged(FocusChangeType) {
    // Focus moving between the window and its children is not a loss. Only when it has left
    // altogether does the holder close, tell the client and bring the target forward.
    if (suppressFocusLoss || !isVisible() || hasKeyboardFocus(true)) return;
    if (isCurrentlyModal()) exitModalState(0);
    ask(client, S("invisaction"), 0, nullptr);
    hideHolder();
    if (valid(target) && zgetfn(target, S("showtarget"))) object_method_typed(target, S("showtarget"), 0, nullptr, nullptr);
}

void JPatcherHolderComponent::inputAttemptWhenModal() {
    // Hiding the window takes its focus away, which would run the closing in
    // focusOfChildComponentChanged a second time. The flag holds that off until everything here is
    // done.
    suppressFocusLoss = true;
    if (isCurrentlyModal()) exitModalState(0);
    if (valid(view)) object_attr_setlong(view, S("visible"), 0);
    setVisible(false);
    removeFromDesktop();
    if (valid(target) && zgetfn(target, S("showtarget"))) object_method_typed(target, S("showtarget"), 0, nullptr, nullptr);
    suppressFocusLoss = false;
}

int JPatcherHolderComponent::getDesktopWindowStyleFlags() const {
    // No native title bar: no flags (never on the task bar, no drop shadow).
    if (!isUsingNativeTitleBar()) return 0;
    int flags = juce::ComponentPeer::windowHasTitleBar;
    if (isResizable()) flags |= juce::ComponentPeer::windowIsResizable;
    return flags;
}

juce::Colour JPatcherHolderComponent::getBackgroundColour() const {
    void *p = valid(view) ? object_attr_getobj(view, S("patcher")) : nullptr;
    double c[4];
    // The colour counts only when the patcher gives all four components; otherwise the window is
    // black at about half opacity.
    if (valid(p) && object_attr_getdouble_array(p, S("locked_bgcolor"), 4, c) == 4)
        return juce::Colour::fromFloatRGBA(float(c[0]), float(c[1]), float(c[2]), float(c[3]));
    return juce::Colours::black.withAlpha(juce::uint8(127));
}

// ---- PrototypeButtonComponent -------------------------------------------------------------------

juce::Font PrototypeButtonComponent::font() { return juce::Font(jfont_map_family("Arial", nullptr), "Bold", 14.0f); }

PrototypeButtonComponent::PrototypeButtonComponent(BoxComponent *box, long n, PatcherClickScreen *s)
    : boxComponent(box), screen(s), count(n), boxRef(box) {
    juce::String text(juce::String::formatted("%ld", n));
    juce::Font f = font();
    // The width is rounded up so that the last digit is not cut off. Text 8 wide and 14 high makes
    // a badge of 22 by 20.
    textWidth = int(std::ceil(f.getStringWidthFloat(text)));
    textHeight = juce::roundToInt(f.getHeight());
    setSize(textWidth + 14, textHeight + 6);
    shadow.setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(juce::uint8(0x99)), 2, {0, 0}));
    // JUCE only keeps a pointer to the effect, so the destructor takes it off again before the
    // shadow member goes.
    setComponentEffect(&shadow);
    // Listening to the box lets the badge follow it when it moves or changes size.
    if (box) box->addComponentListener(this);
}

PrototypeButtonComponent::~PrototypeButtonComponent() {
    setComponentEffect(nullptr);
    if (boxRef) boxRef->removeComponentListener(this);
}

// Centres the badge on the top edge of the box, in the coordinates of the badge's own parent, so
// it must be added to a parent first. For a box at 100, 50 that is 60 wide, a badge of 22 by 20
// goes to 119, 40.
void PrototypeButtonComponent::place() {
    if (!boxRef || !getParentComponent()) return;
    auto b = getParentComponent()->getLocalArea(boxRef->getParentComponent(), boxRef->getBounds());
    int bw = getWidth(), bh = getHeight();
    setBounds(b.getX() + b.getWidth() / 2 - bw / 2, b.getY() - bh / 2, bw, bh);
}

void PrototypeButtonComponent::componentMovedOrResized(juce::Component &, bool, bool) { place(); }

void PrototypeButtonComponent::paint(juce::Graphics &g) {
    // While pressed, everything is drawn one pixel further right and down, so that the badge seems
    // to give way.
    if (pressed) g.setOrigin(1, 1);
    juce::Colour bg(background);
    if (hover) {
        // Darkens the badge under the mouse: a component of 0.7 becomes 0.5. The opacity is left
        // alone.
        const float k = 0.71428573f;
        bg = juce::Colour::fromFloatRGBA(bg.getFloatRed() * k, bg.getFloatGreen() * k, bg.getFloatBlue() * k,
                                         bg.getFloatAlpha());
    }
    g.setColour(bg);
    g.fillRect(0, 0, getWidth(), getHeight());
    g.setColour(juce::Colours::white);
    g.setFont(font());
    g.drawText(juce::String::formatted("%ld", count), 0, 0, getWidth(), getHeight(), juce::Justification::centred);
}

void PrototypeButtonComponent::mouseEnter(const juce::MouseEvent &) {
    hover = true;
    repaint();
    // The badge's clue, when the clue table has its headline and text.
    const char *headline = nullptr, *body = nullptr;
    jclue_lookup("objectpalette", "protobutton", &headline, &body);
    if (headline && *headline && body && *body) jclue_settext(0, headline, body);
}
void PrototypeButtonComponent::mouseExit(const juce::MouseEvent &) {
    hover = false;
    repaint();
    jclue_settext(0, "", "");
}
void PrototypeButtonComponent::mouseDown(const juce::MouseEvent &) {
    pressed = true;
    repaint();
}
void PrototypeButtonComponent::mouseUp(const juce::MouseEvent &e) {
    pressed = false;
    repaint();
    // Only a press without a drag counts as a click. The screen then retires this badge, so
    // nothing may follow this call.
    if (!e.mouseWasDraggedSinceMouseDown() && screen && boxComponent) screen->sendSpecialClick(boxComponent);
}

// ---- PatcherClickScreen --------------------------------------------------------------------------

PatcherClickScreen::PatcherClickScreen(JPatcherHolderComponent *h, juce::Component *c, void *t, void *cl, void *v)
    : target(t), holder(h), client(cl), view(v), canvas(c) {
    // Keys reach the screen through the holder, so it takes the mouse but never the focus.
    setWantsKeyboardFocus(false);
    setInterceptsMouseClicks(true, true);
    // The screen is a child of the canvas and covers it from the front. Listening to the canvas
    // keeps it the same size.
    canvas->addComponentListener(this);
    canvas->addAndMakeVisible(this);
    toFront(false);
    setBounds(0, 0, canvas->getWidth(), canvas->getHeight());
}

PatcherClickScreen::~PatcherClickScreen() {
    prototypeButton.reset();
    if (canvas) {
        // The canvas outlives the screen, so it must be left without a listener or child that
        // points here.
        canvas->removeComponentListener(this);
        canvas->removeChildComponent(this);
    }
}

void PatcherClickScreen::clearPending() {
    specialBox = nullptr;
    caption = nullptr;
    trackedBox = nullptr;
    prototypeButton.reset();
}

// Finds the box below a point of this screen, or null. It also ends any window drag, so mouseDown
// sets that flag only after calling it.
BoxComponent *PatcherClickScreen::boxUnder(juce::Point<int> p) {
    draggingWindow = false;
    juce::Component *top = getTopLevelComponent();
    bool self = true, children = true;
    getInterceptsMouseClicks(self, children);
    // The screen lies over the canvas and would itself be the answer to the hit test, so it lets
    // the mouse through while the test runs. The badge, as a child, can still be hit.
    setInterceptsMouseClicks(false, true);
    juce::Component *hit = top ? top->getComponentAt(top->getLocalPoint(this, p)) : nullptr;
    setInterceptsMouseClicks(self, true);
    // The hit may be something inside a box, so the search climbs until it meets a box or the
    // canvas.
    for (juce::Component *c = hit; c && c != canvas; c = c->getParentComponent())
        if (auto *bc = dynamic_cast<BoxComponent *>(c)) return bc;
    // The boxes of a locked patcher take no clicks of their own, so the hit
    // test passes through them: the box is then the one whose area holds the
    // point, the last made first.
    auto *pc = dynamic_cast<PatcherComponent *>(canvas);
    if (!pc) return nullptr;
    const juce::Point<int> at = localPointToGlobal(p);
    const auto &boxes = pc->getAllBoxComponents();
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
        if (BoxComponent *bc = it->get(); bc && bc->isShowing() && bc->getScreenBounds().contains(at)) return bc;
    return nullptr;
}

void PatcherClickScreen::mouseMove(const juce::MouseEvent &e) {
    double now = kiv::ui::now_ms();
    // A move event without a change of place is ignored; otherwise a mouse at rest could undo a
    // choice made with the keyboard.
    if (e.x == lastMouseX && e.y == lastMouseY) return;
    lastMouseX = e.x;
    lastMouseY = e.y;
    // For 100 ms after a key the mouse marks nothing: with a key at 1000 ms, a move at 1050 is
    // dropped and one at 1100 counts. The place is stored before this, so a dropped move is not
    // looked at again.
    if (now - lastKeyTime < 100) return;
    BoxComponent *bc = boxUnder(e.getPosition());
    symbol *cap = nullptr;
    if (bc) {
        atom a[3];
        three(a, target, view, bc->getBox());
        cap = as_caption(ask(client, S("trackaction"), 3, a));
        // With this answer the box wants the mouse for itself: it gets the move, and the null
        // caption keeps it from being marked.
        if (cap == S("__track__")) {
            bc->mouseMove(e.getEventRelativeTo(bc));
            cap = nullptr;
            trackedBox = bc;
        }
        // Asked after the box has seen the move, so that a cursor it has just changed is the one
        // shown.
        setMouseCursor(bc->getMouseCursor());
    } else {
        setMouseCursor(juce::MouseCursor::NormalCursor);
    }
    // A box that was following the mouse is told when the mouse leaves it, whether for another box
    // or for empty canvas.
    if (trackedBox && trackedBox.getComponent() != bc) {
        trackedBox->mouseExit(e.getEventRelativeTo(trackedBox.getComponent()));
        trackedBox = nullptr;
    }
    caption = cap;
    // Each box under the mouse that is not tracked becomes the marked one, even when its caption
    // has no text, because as_caption never gives null.
    void *candidate = cap && bc ? static_cast<void *>(bc->getBox()) : nullptr;
    // The client is asked for a count only when the marked box changes, not at every move.
    if (candidate != specialBox) {
        setSpecialBox(candidate);
        repaint();
    }
}

// Marks a box, or none when given null, and asks the client for the number on its badge. The old
// badge goes first, since it belongs to the box marked before. A count of 0 leaves the box without
// one.
void PatcherClickScreen::setSpecialBox(void *box) {
    prototypeButton.reset();
    specialBox = box;
    auto *pc = dynamic_cast<PatcherComponent *>(canvas);
    if (!box || !pc) return;
    BoxComponent *bc = pc->findBoxComponent(box);
    if (!bc) return;
    atom a[3];
    three(a, target, view, box);
    long n = holder_ask_number(client, S("specialcount"), 3, a);
    if (n != 0) {
        prototypeButton = std::make_unique<PrototypeButtonComponent>(bc, n, this);
        addAndMakeVisible(*prototypeButton);
        // Placing needs the parent that the line above has just given the badge.
        prototypeButton->place();
    }
}

void PatcherClickScreen::sendSpecialClick(BoxComponent *c) {
    specialBox = nullptr;
    caption = nullptr;
    // The badge may be the caller: it goes once its own event is over.
    if (prototypeButton) {
        prototypeButton->setVisible(false);
        // Ownership passes to the queued call. The safe pointer turns null if the badge is deleted
        // before that, and deleting null does nothing.
        juce::Component *gone = prototypeButton.release();
        juce::MessageManager::callAsync([sp = juce::Component::SafePointer<juce::Component>(gone)] { delete sp.getComponent(); });
    }
    atom a[3];
    three(a, target, view, c ? c->getBox() : nullptr);
    if (holder_ask_number(client, S("specialclick"), 3, a) != 0) repaint();
}

// Asks the client what a click (or double click) on a box does: 1 hides the
// holder's view and shows the target; -1 passes the event to the box (the
// caller's `pass`), which stays the target of the drag.
void PatcherClickScreen::askClient(symbol *action, BoxComponent *bc, const std::function<void()> &pass) {
    atom a[3];
    three(a, target, view, bc->getBox());
    const long n = holder_ask_number(client, action, 3, a);
    if (n == 1) {
        ask(client, S("invisaction"), 0, nullptr);
        if (valid(view)) object_attr_setlong(view, S("visible"), 0);
        if (valid(target) && zgetfn(target, S("showtarget")))
            object_method_typed(target, S("showtarget"), 0, nullptr, nullptr);
        return;
    }
    // Any other answer, including the 0 of a client without the method, means that the click does
    // nothing.
    if (n != -1) return;
    pass();
    // From here on mouseDrag and mouseUp go to this box, even when the mouse moves off it.
    forwardTarget = bc;
    // Clicks on the screen do not bring the focus along, so the holder takes it; without it the
    // keys would not arrive.
    if (holder && !holder->hasKeyboardFocus(true)) holder->grabKeyboardFocus();
}

void PatcherClickScreen::mouseDown(const juce::MouseEvent &e) {
    BoxComponent *bc = boxUnder(e.getPosition());
    // Outside the boxes the canvas serves as the window's handle, as there may be no title bar to
    // drag.
    if (!bc) {
        if (holder && !holder->hasKeyboardFocus(true)) holder->grabKeyboardFocus();
        if (holder) dragger.startDraggingComponent(holder, e.getEventRelativeTo(holder));
        draggingWindow = true;
        return;
    }
    askClient(S("clickaction"), bc, [&] { bc->mouseDown(e.getEventRelativeTo(bc)); });
}

void PatcherClickScreen::mouseDrag(const juce::MouseEvent &e) {
    // A box that took the press also gets the drag, and the window moves only when no box did. The
    // cursor is read again at each step because the box may change it as it goes.
    if (forwardTarget) {
        forwardTarget->mouseDrag(e.getEventRelativeTo(forwardTarget.getComponent()));
        setMouseCursor(forwardTarget->getMouseCursor());
    } else if (draggingWindow && holder) {
        dragger.dragComponent(holder, e.getEventRelativeTo(holder), nullptr);
    }
}

void PatcherClickScreen::mouseUp(const juce::MouseEvent &e) {
    if (forwardTarget) {
        forwardTarget->mouseUp(e.getEventRelativeTo(forwardTarget.getComponent()));
        forwardTarget = nullptr;
    }
}

void PatcherClickScreen::mouseDoubleClick(const juce::MouseEvent &e) {
    BoxComponent *bc = boxUnder(e.getPosition());
    if (!bc) {
        if (holder && !holder->hasKeyboardFocus(true)) holder->grabKeyboardFocus();
        return;
    }
    askClient(S("doubleclickaction"), bc, [&] { bc->mouseDoubleClick(e.getEventRelativeTo(bc)); });
}

// Offers the key to the client together with the marked box, which may be null. An object in
// answer marks that box, 1 closes as a click can, and anything else leaves the key unused.
bool PatcherClickScreen::keyPressed(const juce::KeyPress &key) {
    lastKeyTime = kiv::ui::now_ms();
    bool tab = key.getKeyCode() == juce::KeyPress::tabKey;
    // Tab takes the badge away before the client is asked; a box given in answer gets a badge of
    // its own.
    if (tab) prototypeButton.reset();
    atom a[4];
    three(a, target, view, specialBox);
    atom_setlong(&a[3], jkeyboard_keycode_to_jkey(key.getKeyCode()));
    atom r = ask(client, S("keyaction"), 4, a);
    if (r.tag == atomtype_obj && r.value.o) {
        void *b = r.value.o;
        // The same box again changes nothing, and the key counts as unused so that others may have
        // it.
        if (b == specialBox) return false;
        setSpecialBox(b);
        trackedBox = nullptr;
        if (specialBox) {
            atom c[3];
            three(c, target, view, specialBox);
            // The keyboard has its own message for the caption; trackaction is asked only for the
            // mouse.
            caption = as_caption(ask(client, S("caption"), 3, c));
        } else {
            caption = nullptr;
        }
        repaint();
        return true;
    }
    if (r.tag != atomtype_nothing && as_number(r) == 1) {
        ask(client, S("invisaction"), 0, nullptr);
        if (valid(view)) object_attr_setlong(view, S("visible"), 0);
        if (valid(target) && zgetfn(target, S("showtarget")))
            object_method_typed(target, S("showtarget"), 0, nullptr, nullptr);
        return true;
    }
    // A tab that the client did not answer with a box or with 1 takes the mark away altogether.
    if (tab) {
        specialBox = nullptr;
        trackedBox = nullptr;
        caption = nullptr;
        repaint();
    }
    return false;
}

void PatcherClickScreen::paint(juce::Graphics &g) {
    if (!specialBox) return;
    auto *pc = dynamic_cast<PatcherComponent *>(canvas);
    jbox *b = kiv::as_box(specialBox);
    if (!pc || !b) return;
    const rect &pr = b->patching_rect;
    // The margin of 4 is added in canvas units, so it grows with the zoom. A box at 100, 50 of 60
    // by 20 is outlined from 96, 46 to 164, 74 before the transform.
    auto tl = pc->getTransform()->canvasToComponentPoint(this, pr.x - 4, pr.y - 4);
    auto br = pc->getTransform()->canvasToComponentPoint(this, pr.x + pr.width + 4, pr.y + pr.height + 4);
    auto r = juce::Rectangle<int>::leftTopRightBottom(tl.x, tl.y, br.x, br.y).toFloat();
    g.setColour(juce::Colours::white);
    g.drawRoundedRectangle(r, 4.0f, 2.0f);
    // A box can be marked without any caption text; it then gets the outline alone.
    if (caption && caption->name[0]) {
        const juce::Font f = PrototypeButtonComponent::font();
        float w = f.getStringWidthFloat(caption->name);
        g.setColour(juce::Colours::black.withAlpha(juce::uint8(191)));
        // The label hangs below the outline, centred on it but for a few pixels: text 40 wide
        // under a centre at 130 has a backing from 107 to 157 and begins at 112.
        g.fillRoundedRectangle(r.getCentreX() - w / 2 - 3, r.getBottom() + 2, w + 10, f.getHeight() + 3, 4.0f);
        g.setColour(juce::Colours::white);
        g.setFont(f);
        g.drawText(caption->name, juce::Rectangle<float>(r.getCentreX() - w / 2 + 2, r.getBottom() + 4, w + 4, f.getHeight()),
                   juce::Justification::centredLeft);
    }
}

void PatcherClickScreen::componentMovedOrResized(juce::Component &c, bool, bool resized) {
    if (&c != canvas) return;
    setBounds(0, 0, canvas->getWidth(), canvas->getHeight());
    // The client hears only of a changed size, not of a move, and gets width and height as floats.
    if (resized && client) {
        atom a[2];
        atom_setfloat(&a[0], canvas->getWidth());
        atom_setfloat(&a[1], canvas->getHeight());
        ask(client, S("resizeaction"), 2, a);
    }
}

}  // namespace kiv::views

// ---- the jpatcherholder object --------------------------------------------------------------------

namespace kiv {

namespace {

// The view, target and client are only referred to; the component is the one part that the object
// owns and holder_free deletes.
struct PatcherHolder {
    object_header header;
    void *view;
    void *target;
    void *client;
    views::JPatcherHolderComponent *component;
};

class_record *g_holder_class = nullptr;

void *holder_new(symbol *, long argc, atom *argv) {
    // Expects the view, the target and the client as objects, in that order. Anything less gives
    // null before any memory is taken.
    if (argc < 3 || !argv) return nullptr;
    for (int i = 0; i < 3; i++)
        if (argv[i].tag != atomtype_obj || !argv[i].value.o) return nullptr;
    auto *x = static_cast<PatcherHolder *>(object_alloc(g_holder_class));
    if (!x) return nullptr;
    x->view = argv[0].value.o;
    x->target = argv[1].value.o;
    x->client = argv[2].value.o;
    x->component = new views::JPatcherHolderComponent(x->view, x->target, x->client);
    double r[4];
    // The view's rectangle describes the content, so the border is added around it. If the view
    // does not give four numbers, the window keeps its size.
    if (object_attr_getdouble_array(x->view, gensym("rect"), 4, r) == 4) x->component->setContentRect(r);
    return x;
}

void holder_free(PatcherHolder *x) {
    delete x->component;
    x->component = nullptr;
}

void holder_vis(PatcherHolder *x) {
    if (x->component) x->component->showHolder();
}
void holder_invis(PatcherHolder *x) {
    if (x->component) x->component->hideHolder();
}
// The message is accepted and has no effect.
void holder_settitle(PatcherHolder *) {}
void holder_getrect(PatcherHolder *x, rect *out) {
    if (!x->component || !out) return;
    double r[4];
    x->component->getContentRect(r);
    *out = rect{r[0], r[1], r[2], r[3]};
}
void holder_setrect(PatcherHolder *x, rect *in) {
    if (!x->component || !in) return;
    double r[4] = {in->x, in->y, in->width, in->height};
    x->component->setContentRect(r);
}
void holder_getdefaultfocuscomponent(PatcherHolder *x, juce::Component **out) {
    // The window itself takes the focus, as its keyPressed passes the keys on to the click screen.
    if (out && x->component) *out = x->component;
}
long holder_paintsbackground(PatcherHolder *) { return 1; }
void holder_getcomponentpeer(PatcherHolder *x, juce::ComponentPeer **out) {
    // The answer is cleared first, so the caller gets null when there is no peer. A hidden holder
    // is off the desktop and can only answer with the peer of a parent, if it has one.
    if (!out) return;
    *out = nullptr;
    if (!x->component) return;
    if (x->component->isOnDesktop())
        *out = x->component->getPeer();
    else if (auto *parent = x->component->getParentComponent())
        *out = parent->getPeer();
}

}  // namespace

void jpatcherholder_install() {
    // A second call returns at once, so the class is registered only once.
    if (g_holder_class) return;
    class_record *c = class_new("jpatcherholder", as_method(&holder_new), as_method(&holder_free),
                                long(sizeof(PatcherHolder)), nullptr, atomtype_gimme, 0);
    class_addmethod(c, as_method(&holder_vis), "vis", 0);
    class_addmethod(c, as_method(&holder_invis), "invis", 0);
    class_addmethod(c, as_method(&holder_settitle), "settitle", 0);
    class_addmethod(c, as_method(&holder_getrect), "getrect", atomtype_cant, 0);
    class_addmethod(c, as_method(&holder_setrect), "setrect", atomtype_cant, 0);
    class_addmethod(c, as_method(&holder_getdefaultfocuscomponent), "getdefaultfocuscomponent", atomtype_cant, 0);
    class_addmethod(c, as_method(&holder_paintsbackground), "paintsbackground", atomtype_cant, 0);
    class_addmethod(c, as_method(&holder_getcomponentpeer), "getcomponentpeer", atomtype_cant, 0);
    class_register(gensym("nobox"), c);
    // Set last, once the class is complete: holder_new allocates from this record.
    g_holder_class = c;
}

}  // namespace kiv
