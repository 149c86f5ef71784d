// How a box component turns mouse, key and focus events into messages to its
// box object. The canvas owns the editing gestures; a box object gets events
// while the view is locked, under auto-lock, or during an unlocked
// interaction. Pointers that went down on the box are tracked, so that a
// release whose press was elsewhere reaches no box, a second finger reaches
// only a touch-aware class, and a user gesture spans first press to last
// release. Main thread only.
#include <algorithm>

#include "boxes/box.h"
#include "app/gestures.h"
#include "app/preferences.h"
#include "graphics/desktop.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/jdesktop.h"
#include "kiv/jpatcher.h"
#include "kiv/jpopupmenu.h"
#include "kiv/kiv.h"
#include "kiv/linklist.h"
#include "patcher/model.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "views/canvas/boxcomponent.h"
#include "views/patcherview.h"
#include "os/utf8string.h"

namespace kiv::views {

namespace {

// Class flag of boxes that take every pointer as its own touch-aware message.
constexpr uint32_t k_touch_aware = 0x40;

// Keys held down while a box had the focus, shared by all box components.
struct HeldKey {
    // Stored with its modifiers, so that keyStateChanged can tell when one of them has changed
    // since the press.
    juce::KeyPress key;
    // Compared with this before an entry is used, so a component releases only the keys it
    // recorded itself.
    BoxComponent *owner;
};
std::vector<HeldKey> &held_keys() {
    static std::vector<HeldKey> keys;
    return keys;
}

// Shift, Control and Alt must agree; other flags, such as mouse buttons, are ignored. Characters
// count only when both are known. Key codes below 256 are compared without regard to case, so 65
// ('A') and 97 ('a') match, while larger codes must be equal.
bool same_key(const juce::KeyPress &a, const juce::KeyPress &b) {
    const int m = juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier;
    if ((a.getModifiers().getRawFlags() & m) != (b.getModifiers().getRawFlags() & m)) return false;
    auto ca = a.getTextCharacter(), cb = b.getTextCharacter();
    if (ca != 0 && cb != 0 && ca != cb) return false;
    int ka = a.getKeyCode(), kb = b.getKeyCode();
    if (ka == kb) return true;
    return ka < 256 && kb < 256 && juce::CharacterFunctions::toLowerCase(juce::juce_wchar(ka)) ==
                                       juce::CharacterFunctions::toLowerCase(juce::juce_wchar(kb));
}

// Type and index together identify a pointer, so touch 0 and mouse 0 stay apart. Any source that
// is neither touch nor pen counts as type 1.
BoxComponent::PointerId pointer_of(const juce::MouseEvent &e) {
    int type = 1;
    switch (e.source.getType()) {
        case juce::MouseInputSource::InputSourceType::touch: type = 2; break;
        case juce::MouseInputSource::InputSourceType::pen: type = 3; break;
        default: type = 1; break;
    }
    return {type, e.source.getIndex()};
}

long pointer_modifiers(const juce::MouseEvent &e) { return desktop_modifiers(e.mods); }

// Handed by address to the "mt_" methods of box classes, so field order and widths are a contract
// with them. The two pads put the 64-bit fields on multiples of 8: index at 8, pressure at 40, 80
// bytes in all.
struct touch_record {
    int32_t type, pad;
    int64_t index;
    double x, y;
    int32_t mods, pad2;
    double pressure, orientation, rotation, tiltx, tilty;
};

// Does nothing when the box has no such method or there is no view. Only the low 8 modifier bits
// are passed on, as in keyPressed.
void send_key(BoxComponent *bc, const char *msg, const juce::KeyPress &key) {
    void *view = bc->getCanvas() ? bc->getCanvas()->getView() : nullptr;
    jbox *b = bc->getBox();
    if (!b || !view || !zgetfn(b, gensym(msg))) return;
    object_method(b, gensym(msg), view, jkeyboard_keycode_to_jkey(key.getKeyCode()),
                  desktop_modifiers(key.getModifiers()) & 0xFF, jkeyboard_keypress_to_char(key));
}

// The box listeners of the patcher hear presses, releases, moves, entries and exits.
void tell_box_listeners(BoxComponent *bc, const char *msg) {
    jbox *b = bc->getBox();
    void *view = bc->getCanvas() ? bc->getCanvas()->getView() : nullptr;
    if (!b || !b->patcher || !b->patcher->boxlisteners) return;
    // A listener may have been freed while still in the list, so its validity is tested before its
    // methods are looked up.
    for (void *l : kiv::list_items(b->patcher->boxlisteners))
        if (l && object_is_valid(l) && zgetfn(l, gensym(msg))) object_method(l, gensym(msg), b, view);
}

}  // namespace

// clickThroughBox carries an unlocked interaction: mouseDown sets it to this box and
// endUnlockedInteraction clears it, so drags and releases in between reach the box though the view
// is unlocked.
bool BoxComponent::boxGetsEvents() const {
    if (!canvas) return false;
    return canvas->isLocked() || autoLockApplies() || canvas->clickThroughBox.get() == this;
}

// Gives canvas units relative to the box's corner: canvas point (110, 45) on a box at (100, 40)
// becomes (10, 5). The component is larger than the box by a margin, so values can be negative.
juce::Point<double> BoxComponent::boxPoint(const juce::MouseEvent &e) const {
    auto p = transform->componentPointToCanvas(this, e.position);
    double x, y, w, h;
    getBoxRect(x, y, w, h);
    return {p.x - x, p.y - y};
}

namespace {

// Sends a pointer message to the box (the dispatch rules of box components).
long dispatch(BoxComponent *bc, const juce::MouseEvent &e, const char *selector) {
    // The canvas is used without a test, so callers make sure of it first. The result is the box's
    // answer as a number, and 0 also stands for no view, no such method, an ignored pointer or a
    // touch message.
    jbox *b = bc->getBox();
    void *view = bc->getCanvas()->getView();
    if (!b || !view) return 0;
    const std::string sel = selector;
    const bool touch_aware = object_class(b) && (object_class(b)->flags & k_touch_aware);
    const auto id = pointer_of(e);
    auto &tracked = bc->trackedPointers;
    const bool is_tracked = std::find(tracked.begin(), tracked.end(), id) != tracked.end();
    // A message to the box can lead to this component being deleted, so the clean-up that follows
    // a message must ask here before touching it.
    juce::Component::SafePointer<BoxComponent> alive(bc);
    if (!touch_aware) {
        // A class that is not touch-aware follows one pointer at a time. With touch 0 down, a
        // press of touch 1 finds the list non-empty and itself not in it, and stops here.
        if (!tracked.empty() && !is_tracked) return 0;
        if ((sel == "mousedrag" || sel == "mouseup") && !is_tracked) return 0;
    }
    // The gesture ends only when the last pointer is gone, and only if this component began it;
    // one begun elsewhere is left running.
    auto untrack = [&] {
        if (!alive) return;
        auto &t = alive->trackedPointers;
        t.erase(std::remove(t.begin(), t.end(), id), t.end());
        if (t.empty() && alive->gestureBegun) {
            alive->gestureBegun = false;
            usergesture_end();
        }
    };
    if (sel == "mousedown" && !is_tracked) {
        tracked.push_back(id);
        // Begins a gesture for the first pointer only, and not inside one of kind 1 that is
        // already running. gestureBegun remembers whose it is, for untrack.
        if (tracked.size() == 1 && usergesture_currentkind() != 1) {
            usergesture_begin(1);
            bc->gestureBegun = true;
        }
    }
    const auto pt = bc->boxPoint(e);
    if (touch_aware && (sel == "mouseenter" || sel == "mousemove" || sel == "mousedown" || sel == "mousedrag" ||
                        sel == "mouseup" || sel == "mouseleave")) {
        // Lives on the stack, so a box may read it during the call but must copy what it wants to
        // keep.
        touch_record r{};
        r.type = id.type;
        r.index = id.index;
        r.x = pt.x;
        r.y = pt.y;
        r.mods = int32_t(pointer_modifiers(e));
        r.pressure = e.pressure;
        r.orientation = e.orientation;
        r.rotation = e.rotation;
        r.tiltx = e.tiltX;
        r.tilty = e.tiltY;
        // "mousedown" becomes "mt_mousedown". The plain message is not sent as well, and the
        // caller gets 0 whatever the box returns. Selectors outside the list above, such as
        // "wantsunlockedinteraction", take the plain path for these classes too.
        const std::string mt = "mt_" + sel;
        if (zgetfn(b, gensym(mt.c_str()))) object_method(b, gensym(mt.c_str()), view, &r);
        if (sel == "mouseup") untrack();
        return 0;
    }
    // Done before the method lookup, so the pointer is forgotten and the gesture ended even for a
    // box without a mouseup method. The pointer is therefore already untracked when the box hears
    // of the release.
    if (sel == "mouseup") untrack();
    double point[2] = {pt.x, pt.y};
    if (!zgetfn(b, gensym(selector))) return 0;
    return long(reinterpret_cast<intptr_t>(object_method(b, gensym(selector), view, point, pointer_modifiers(e))));
}

}  // namespace

// Listeners are told in any state of the view, the box only under lock or auto-lock. A selected
// box under auto-lock is being edited and gets no enter.
void BoxComponent::mouseEnter(const juce::MouseEvent &e) {
    tell_box_listeners(this, "boxmouseenter");
    if (canvas && (canvas->isLocked() || (autoLockApplies() && !isSelected(this)))) dispatch(this, e, "mouseenter");
}

void BoxComponent::mouseMove(const juce::MouseEvent &e) {
    tell_box_listeners(this, "boxmousemove");
    juce::Component::SafePointer<BoxComponent> alive(this);
    if (boxGetsEvents()) dispatch(this, e, "mousemove");
    // In a locked view the box's own message is all there is; the canvas's hover handling and the
    // frame below belong to editing.
    if (!alive || !canvas || canvas->isLocked()) return;
    canvas->boxMouseMove(e, this);
    if (!alive) return;
    const bool hover = canvas->getHoverKind() == 7 || e.mods.isShiftDown();
    // Repaints only on a change, as moves arrive far more often than the hover state flips.
    if (hover != frameHover) {
        frameHover = hover;
        repaint();
    }
}

void BoxComponent::mouseExit(const juce::MouseEvent &e) {
    tell_box_listeners(this, "boxmouseleave");
    juce::Component::SafePointer<BoxComponent> alive(this);
    t_patcherview *v = canvas ? as_view(canvas->getView()) : nullptr;
    // Wider than the test in mouseEnter: selection is not asked, so a box that became selected
    // after the pointer entered still hears it leave.
    if (v && (v->unlockedinteraction || autoLockApplies() || v->locked)) dispatch(this, e, "mouseleave");
    if (alive && frameHover) {
        frameHover = false;
        repaint();
    }
}

// The press is offered in turn to an unlocked interaction, to a Ctrl+Shift contents drag, to the
// canvas, to the context menu or a contained child, and last to the box itself. The flags set here
// decide where mouseDrag and mouseUp send the rest of the gesture.
void BoxComponent::mouseDown(const juce::MouseEvent &e) {
    tell_box_listeners(this, "boxmousedown");
    if (!canvas || !box) return;
    juce::Component::SafePointer<BoxComponent> alive(this);
    void *view = canvas->getView();
    t_patcherview *v = as_view(view);
    const bool locked = canvas->isLocked();

    // An unlocked view offers the press to the box first: a box that wants it
    // (not on an inlet or outlet) runs an unlocked interaction until the release.
    unlockedInteractionStarted = false;
    // These stay 0 in a locked view; in an unlocked one they tell the canvas which part of the box
    // was hit.
    long code = 0, index = 0;
    if (!locked && v) {
        // The hit test takes canvas coordinates, unlike boxPoint, which is relative to the box.
        const auto p = transform->componentPointToCanvas(this, e.position);
        jgraphics_point pt{p.x, p.y};
        jbox_hittest(box, view, &pt, pointer_modifiers(e), &code, &index);
        // Only a question: the selector is not "mousedown", so the pointer is not tracked and no
        // gesture begins yet.
        long wants = dispatch(this, e, "wantsunlockedinteraction");
        if (!alive) return;
        if (code == JBOX_HIT_INLET || code == JBOX_HIT_OUTLET) wants = 0;
        if (wants) {
            unlockedInteractionStarted = true;
            canvas->getSelectedBoxSet().deselectAll();
            canvas->getSelectedPatchlineSet().deselectAll();
            // Deselecting can run code that removes this component, so it is checked before any
            // member is used again.
            if (!alive) return;
            if (auto *c = getContainedComponent()) c->setWantsKeyboardFocus(true);
            // From here boxGetsEvents() is true, which keeps the press from going to the canvas
            // below.
            canvas->clickThroughBox = this;
            v->unlockedinteraction = 1;
        }
    }
    // Ctrl+Shift on a box showing a view moves its contents instead of the box.
    viewContentsDrag = false;
    if (!locked && e.mods.isCtrlDown() && e.mods.isShiftDown() && dynamic_cast<ViewHolderBoxComponent *>(this)) {
        // A non-zero answer makes the box keep the gesture, and mouseDrag and mouseUp then go
        // straight to it before any other route. On 0 the press goes on through the ordinary
        // steps.
        viewContentsDrag = dispatch(this, e, "mousedown") != 0;
        if (!alive || viewContentsDrag) return;
    }
    if (!boxGetsEvents()) {
        canvas->boxMouseDown(e, this, int(code), int(index), true, false);
        return;
    }
    // When the focus is already inside the box no focus change will arrive, so the handler is
    // called directly to let the box have its "focusgained" for this interaction.
    if (unlockedInteractionStarted && hasKeyboardFocus(true)) focusOfChildComponentChanged(focusChangedDirectly);
    if (!alive) return;

    if (locked) {
        // A non-zero answer to "boxcontextmenu" uses up the press; on 0 it goes on as a normal
        // mousedown. With the help option on, Alt skips the question.
        if (e.mods.isPopupMenu() && !(app_options().helpinlockedpatchers && e.mods.isAltDown()) &&
            zgetfn(box, gensym("boxcontextmenu")) && dispatch(this, e, "boxcontextmenu"))
            return;
        if (!alive) return;
    } else if (!kiv::box_has_textfield(box)) {
        // The press goes to the part of the contained component under it, unless
        // Control and Shift are both held.
        juce::Component *c = getContainedComponent();
        if (c && (containedTookClicks || containedChildrenTookClicks) &&
            !(e.mods.isCtrlDown() && e.mods.isShiftDown())) {
            // Clicks are switched on just for the lookup, because getComponentAt passes over
            // components that do not intercept them. They are switched off again below when no
            // child was found and no interaction started.
            c->setInterceptsMouseClicks(containedTookClicks, containedChildrenTookClicks);
            juce::Component *child = getComponentAt(e.getPosition());
            if (child && child != this) {
                // Kept until the release, so that drags go to the same child even after the
                // pointer has left it.
                interactionChild = child;
                if (unlockedInteractionStarted) {
                    child->toFront(false);
                    child->grabKeyboardFocus();
                }
                // Raising the child and giving it the focus can run handlers, and a focus change
                // can end the interaction, so the child is tested again before it gets the press.
                if (interactionChild) {
                    savedCursor = getMouseCursor();
                    interactionChild->mouseDown(e.getEventRelativeTo(interactionChild));
                    if (alive && interactionChild) setMouseCursor(interactionChild->getMouseCursor());
                }
                // The box gets no mousedown of its own here, so the pointer stays untracked and no
                // user gesture is begun by this component.
                return;
            }
            if (!unlockedInteractionStarted) c->setInterceptsMouseClicks(false, false);
        }
    }

    // Cursor and press position are saved before the box hears of the press, as its method may
    // change the cursor. mouseUp uses the two positions to put the pointer back for a
    // mousedragdelta box.
    savedCursor = getMouseCursor();
    pressPosition = e.getPosition();
    pressScreenPosition = e.getScreenPosition().toFloat();
    dispatch(this, e, "mousedown");
    if (!alive) return;
    const auto id = pointer_of(e);
    // Asked after the dispatch, which is what adds the pointer. A second finger on a plain class
    // was turned away there and must not switch on unbounded movement.
    const bool tracked = std::find(trackedPointers.begin(), trackedPointers.end(), id) != trackedPointers.end();
    if (box->mousedragdelta && tracked) {
        // Unbounded movement lets a drag go on past the screen edge; the second argument hides the
        // cursor at once rather than only off screen.
        if (e.source.canDoUnboundedMovement()) e.source.enableUnboundedMouseMovement(true, false);
        lastDragPosition = e.getPosition();
    }
}

// Undoes what mouseDown set up for an interaction. The fields of this component are cleared even
// without a canvas, and clickThroughBox only if it still names this box, so another box's
// interaction is not cut off.
void BoxComponent::endUnlockedInteraction() {
    interactionChild = nullptr;
    unlockedInteractionStarted = false;
    if (!canvas) return;
    if (t_patcherview *v = as_view(canvas->getView())) v->unlockedinteraction = 0;
    if (canvas->clickThroughBox.get() == this) canvas->clickThroughBox = nullptr;
    if (!canvas->isLocked()) applyContainedClicks(false);
}

void BoxComponent::mouseDrag(const juce::MouseEvent &e) {
    // JUCE reports a drag for the slightest movement; until the pointer has really been dragged
    // the press still counts as a click.
    if (!canvas || !e.mouseWasDraggedSinceMouseDown()) return;
    if (viewContentsDrag) {
        dispatch(this, e, "mousedrag");
        return;
    }
    // A gesture the canvas has taken over goes before the child and the box, and mouseUp asks in
    // the same order, so press, drag and release reach the same receiver.
    if (canvas->isGestureSource(e)) {
        canvas->boxMouseDrag(e, this);
        return;
    }
    if (interactionChild) {
        interactionChild->mouseDrag(e.getEventRelativeTo(interactionChild));
        if (interactionChild) setMouseCursor(interactionChild->getMouseCursor());
        return;
    }
    if (!boxGetsEvents()) return;
    // These boxes get the movement since the last event instead of a position. From (50, 20) to
    // (53, 18) the box receives (3, -2), in component pixels rather than canvas units.
    if (box->mousedragdelta) {
        const auto id = pointer_of(e);
        if (std::find(trackedPointers.begin(), trackedPointers.end(), id) == trackedPointers.end()) return;
        const auto p = e.getPosition();
        const auto d = p - lastDragPosition;
        // An event without movement is dropped, so the box never receives a delta of (0, 0).
        if (d.x == 0 && d.y == 0) return;
        lastDragPosition = p;
        double delta[2] = {double(d.x), double(d.y)};
        if (void *view = canvas->getView(); view && zgetfn(box, gensym("mousedragdelta")))
            object_method(box, gensym("mousedragdelta"), view, delta, pointer_modifiers(e));
        return;
    }
    dispatch(this, e, "mousedrag");
}

void BoxComponent::mouseUp(const juce::MouseEvent &e) {
    tell_box_listeners(this, "boxmouseup");
    if (!canvas) return;
    if (viewContentsDrag) {
        // Cleared before the dispatch, so the flag does not outlive the gesture whatever the box
        // does with the release.
        viewContentsDrag = false;
        dispatch(this, e, "mouseup");
        return;
    }
    if (canvas->isGestureSource(e)) {
        canvas->boxMouseUp(e, this);
        return;
    }
    juce::Component::SafePointer<BoxComponent> alive(this);
    if (interactionChild) {
        interactionChild->mouseUp(e.getEventRelativeTo(interactionChild));
        if (!alive) return;
        // A box that wants the focus between presses keeps its interaction open. The code then
        // falls through to the tracked test, which ends the call if the press went to the child
        // alone.
        const bool continuous = continuousFocus();
        if (!alive) return;
        if (!continuous) {
            endUnlockedInteraction();
            // mouseDown and mouseDrag show the child's cursor on this component, so the one from
            // before the press is put back.
            setMouseCursor(savedCursor);
            return;
        }
    }
    const auto id = pointer_of(e);
    const bool tracked = std::find(trackedPointers.begin(), trackedPointers.end(), id) != trackedPointers.end();
    if (!tracked) return;
    if (box->mousedragdelta) {
        // Back where the press began, and the release reports that place.
        if (e.source.isUnboundedMouseMovementEnabled()) e.source.enableUnboundedMouseMovement(false, true);
        // The event's source is const, so a copy is used; it is a handle to the same pointer, and
        // moving it moves the real one.
        juce::MouseInputSource(e.source).setScreenPosition(pressScreenPosition);
        auto at = e.withNewPosition(pressPosition);
        dispatch(this, at, "mouseup");
    } else {
        dispatch(this, e, "mouseup");
    }
    // An unlocked interaction without a child ends with its release too,
    // unless the box keeps the focus between presses.
    if (alive && unlockedInteractionStarted && !continuousFocus()) endUnlockedInteraction();
}

// An optional method: a box without it gives false, and its interaction ends with the release.
bool BoxComponent::continuousFocus() {
    void *view = canvas ? canvas->getView() : nullptr;
    return view && box && zgetfn(box, gensym("unlockedinteraction_continuousfocus")) &&
           object_method(box, gensym("unlockedinteraction_continuousfocus"), view);
}

// Decides between the box and the canvas. For a mouse in an unlocked view it also calls
// boxDoubleClick on the canvas, so it is more than a query and belongs to one double click only.
bool BoxComponent::boxGetsDoubleClick(const juce::MouseEvent &e) {
    if (!canvas || !box) return false;
    const bool locked = canvas->isLocked();
    // Touch and pen double-taps count only in a locked view.
    if (!e.source.isMouse()) return locked;
    if (locked) return true;
    // A grouped box is singled out by the canvas (and takes no double click).
    if (!canvas->boxDoubleClick(e, this) && canvas->getDoubleClickBox() == this) return false;
    // Control, or an interaction in progress, gives the double click to the box without asking
    // whether it has a method for it.
    if (e.mods.isCtrlDown() || canvas->clickThroughBox.get() == this) return true;
    if (!autoLockApplies()) return false;
    if (zgetfn(box, gensym("mousedoubleclick"))) return true;
    void *obj = box_object(box);
    // The object counts only when it is separate from the box. A box that is its own object needs
    // "mousedoubleclick", which was asked for above.
    return obj && obj != static_cast<void *>(box) && zgetfn(obj, gensym("dblclick"));
}

void BoxComponent::mouseDoubleClick(const juce::MouseEvent &e) {
    // When the box does not get it, an unlocked canvas handles the double click, except during
    // text editing, where it belongs to the text, or when the box has just been singled out.
    if (boxGetsDoubleClick(e)) dispatch(this, e, "mousedoubleclick");
    else if (canvas && !canvas->isLocked() && !isEditingText() && canvas->getDoubleClickBox() != this)
        canvas->unlockedBoxDoubleClick(this);
}

// Under lock the box's "mousewheel" takes the event. In an unlocked view the box must first say
// that it wants an interaction, and then needs "mousewheeldirect". In every other case the parent
// gets the event, so scrolling goes on over boxes that do not use the wheel.
void BoxComponent::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) {
    void *view = canvas ? canvas->getView() : nullptr;
    if (view && box) {
        if (canvas->isLocked()) {
            if (method m = zgetfn(box, gensym("mousewheel"))) {
                const auto pt = boxPoint(e);
                double point[2] = {pt.x, pt.y};
                using wheel_fn = void *(*)(void *, void *, double *, long, double, double);
                // Called through a typed pointer so that the two deltas are passed as doubles, in
                // the way the method's signature expects.
                reinterpret_cast<wheel_fn>(m)(box, view, point, pointer_modifiers(e), double(wheel.deltaX),
                                              double(wheel.deltaY));
                return;
            }
        } else if (zgetfn(box, gensym("wantsunlockedinteraction"))) {
            juce::Component::SafePointer<BoxComponent> alive(this);
            const auto pt = boxPoint(e);
            double point[2] = {pt.x, pt.y};
            const bool wants =
                object_method(box, gensym("wantsunlockedinteraction"), view, point, pointer_modifiers(e)) != nullptr;
            if (!alive) return;
            // Both are needed, the box's consent and the method. This one gets the JUCE event and
            // wheel details themselves, valid only during the call.
            if (method m = zgetfn(box, gensym("mousewheeldirect")); wants && m) {
                using direct_fn = void *(*)(void *, void *, const juce::MouseEvent *, const juce::MouseWheelDetails *);
                reinterpret_cast<direct_fn>(m)(box, view, &e, &wheel);
                return;
            }
        }
    }
    // Everything else scrolls what holds the box.
    if (auto *parent = getParentComponent()) parent->mouseWheelMove(e.getEventRelativeTo(parent), wheel);
}

bool BoxComponent::keyPressed(const juce::KeyPress &key) {
    if (!canvas || !boxGetsEvents()) return false;
    auto &keys = held_keys();
    // Recorded before the box is asked, so a keyup follows even for a key it does not consume.
    // Auto-repeat sends the same key again and again, and the test keeps it to one entry.
    if (std::none_of(keys.begin(), keys.end(), [&](const HeldKey &h) { return same_key(h.key, key); }))
        keys.push_back({key, this});
    void *view = canvas->getView();
    long consumed = 0;
    juce::Component::SafePointer<BoxComponent> alive(this);
    if (view && zgetfn(box, gensym("key")))
        consumed = long(reinterpret_cast<intptr_t>(
            object_method(box, gensym("key"), view, jkeyboard_keycode_to_jkey(key.getKeyCode()),
                          desktop_modifiers(key.getModifiers()) & 0xFF, jkeyboard_keypress_to_char(key))));
    if (consumed) return true;
    // Escape gives the focus back to the canvas only when the box did not consume it, so a box can
    // still use the key for itself.
    if (alive && key.getKeyCode() == juce::KeyPress::escapeKey) {
        canvas->grabKeyboardFocus();
        return true;
    }
    return false;
}

// JUCE does not say which key changed, so each key this box holds is checked against the keyboard.
bool BoxComponent::keyStateChanged(bool) {
    auto &keys = held_keys();
    const int m = juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier;
    const int now = juce::ModifierKeys::currentModifiers.getRawFlags() & m;
    // Runs backwards, so erasing an entry does not shift those still to be visited.
    for (size_t i = keys.size(); i-- > 0;) {
        if (keys[i].owner != this) continue;
        const bool down = juce::KeyPress::isKeyCurrentlyDown(keys[i].key.getKeyCode());
        // A changed modifier ends the key too: after Shift+A, letting go of Shift while A is down
        // makes the flags differ, and the box gets a keyup for Shift+A.
        if (down && (keys[i].key.getModifiers().getRawFlags() & m) == now) continue;
        // Copied and erased before the message goes out, so a nested call caused by the box does
        // not find the entry and release the key twice.
        HeldKey h = keys[i];
        keys.erase(keys.begin() + long(i));
        send_key(this, "keyup", h.key);
    }
    return false;
}

// Later key changes go to whoever has the focus next, so all keys held by this box are released
// now; otherwise the box would take them as still down.
void BoxComponent::focusLost(FocusChangeType) {
    auto &keys = held_keys();
    for (size_t i = keys.size(); i-- > 0;) {
        if (keys[i].owner != this) continue;
        HeldKey h = keys[i];
        keys.erase(keys.begin() + long(i));
        send_key(this, "keyup", h.key);
    }
    repaint();
}

bool BoxComponent::filterKey(juce::KeyPress &key) {
    void *view = canvas ? canvas->getView() : nullptr;
    // A box without a filter lets the key through unchanged.
    if (!box || !view || !zgetfn(box, gensym("keyfilter"))) return true;
    long k = jkeyboard_keycode_to_jkey(key.getKeyCode());
    long mods = desktop_modifiers(key.getModifiers()) & 0xFF;
    long ch = jkeyboard_keypress_to_char(key);
    // The three values are passed by address so the box can rewrite them. The key is rebuilt from
    // them below even when the answer is 0.
    const long answer =
        long(reinterpret_cast<intptr_t>(object_method(box, gensym("keyfilter"), view, &k, &mods, &ch)));
    // For these values the key goes on without a character and is known by its key code alone.
    switch (ch) {
        case 1: case 4: case 11: case 12: case 16: case 28: case 29: case 30: case 31: case 127: ch = 0; break;
        default: break;
    }
    int flags = 0;
    // Bits 1 and 4 both become Control, and 32 and 128 both the right button, so 3 gives
    // Control+Shift and 5 gives Control alone.
    if (mods & 1) flags |= juce::ModifierKeys::ctrlModifier;
    if (mods & 2) flags |= juce::ModifierKeys::shiftModifier;
    if (mods & 4) flags |= juce::ModifierKeys::ctrlModifier;
    if (mods & 8) flags |= juce::ModifierKeys::altModifier;
    if (mods & 16) flags |= juce::ModifierKeys::leftButtonModifier;
    if (mods & 32) flags |= juce::ModifierKeys::rightButtonModifier;
    if (mods & 64) flags |= juce::ModifierKeys::middleButtonModifier;
    if (mods & 128) flags |= juce::ModifierKeys::rightButtonModifier;
    key = juce::KeyPress(int(jkeyboard_jkey_to_keycode(k)), juce::ModifierKeys(flags), juce::juce_wchar(ch));
    return answer != 0;
}

bool BoxComponent::hitTest(int x, int y) {
    if (!juce::Component::hitTest(x, y)) return false;
    // Before the component is fully connected the plain JUCE answer stands.
    if (!box || !canvas || !transform) return true;
    // Only the box and its iolets take the pointer, not the margin around them.
    auto p = transform->componentPointToCanvas(this, juce::Point<float>(float(x), float(y)));
    jgraphics_point pt{p.x, p.y};
    long code = 0, index = 0;
    // 8 is the Alt bit, the same as in filterKey. The other modifiers are not passed to this test.
    const long mods = juce::ModifierKeys::currentModifiers.isAltDown() ? 8 : 0;
    return jbox_hittest(box, canvas->getView(), &pt, mods, &code, &index) != JBOX_HIT_NOTHING;
}

// ---- hints -----------------------------------------------------------------------------------------

juce::String BoxComponent::getTooltip() {
    // A locked view shows the hint anywhere on the component, auto-lock only over the box body,
    // and an otherwise unlocked view not at all.
    if (!box || !canvas) return {};
    if (autoLockApplies()) {
        // Under auto-lock only the box body shows its hint.
        auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
        // JUCE asks for a tooltip without passing an event, so the position comes from the mouse
        // itself and is turned into canvas coordinates.
        auto p = canvas->screenToCanvas(mouse.roundToInt());
        long code = 0, index = 0;
        jgraphics_point pt{p.x, p.y};
        if (jbox_hittest(box, canvas->getView(), &pt, 0, &code, &index) != JBOX_HIT_BOX) return {};
    } else if (!canvas->isLocked()) {
        return {};
    }
    if (object_attr_getlong(box, gensym("hint_disabled")) || box->hidden) return {};
    if (const char *hint = kiv::box_hint(box); hint && hint[0]) return kiv::utf8_string(hint);
    // A `hint` box without text of its own answers for the box under the mouse.
    if (canvas->isLocked() && object_classname(box) == gensym("hint"))
        if (auto *other = canvas->findHintBoxUnderMouse(); other && other != this) return other->getTooltip();
    return {};
}

// ---- focus ----------------------------------------------------------------------------------------

namespace {

void send_focus(BoxComponent *bc, const char *msg) {
    void *view = bc->getCanvas() ? bc->getCanvas()->getView() : nullptr;
    jbox *b = bc->getBox();
    if (b && view && zgetfn(b, gensym(msg))) object_method(b, gensym(msg), view);
}

}  // namespace

void BoxComponent::focusOfChildComponentChanged(FocusChangeType) {
    if (!canvas) return;
    juce::Component::SafePointer<BoxComponent> alive(this);
    // True also when a child has the focus, so a move between the box and its contents does not
    // count as losing it.
    if (hasKeyboardFocus(true)) {
        t_patcherview *v = as_view(canvas->getView());
        // While the box is merely being edited it hears nothing of the focus and is only
        // repainted.
        if (v && (v->unlockedinteraction || v->locked || (autoLockApplies() && !isSelected(this)))) {
            // Remembers that the box was told, so that a "focuslost" goes only to a box that had
            // its "focusgained".
            focusMessageSent = true;
            send_focus(this, "focusgained");
        } else {
            repaint();
        }
        return;
    }
    // The focus has left the box and its children, so an interaction with a child, even one kept
    // open between presses, ends here.
    if (interactionChild) endUnlockedInteraction();
    repaint();
    if (alive && focusMessageSent) {
        focusMessageSent = false;
        send_focus(this, "focuslost");
    }
}

void BoxComponent::sendFocusMessage(bool lost) {
    if (lost) {
        if (focusMessageSent) send_focus(this, "focuslost");
        return;
    }
    // The box itself must have the focus here; unlike in focusOfChildComponentChanged, a focused
    // child does not count.
    if (autoLockApplies() && hasKeyboardFocus(false)) {
        focusMessageSent = true;
        send_focus(this, "focusgained");
    }
}

// ---- screen position and visibility ---------------------------------------------------------------

namespace {

// Turns JUCE's movement, window and visibility callbacks into messages to the box. The component
// owns it and destroys it first in its destructor, so the owner pointer holds for the watcher's
// whole life.
class MyComponentMovementWatcher : public juce::ComponentMovementWatcher {
public:
    explicit MyComponentMovementWatcher(BoxComponent *c) : juce::ComponentMovementWatcher(c), owner(c) {}
    void componentMovedOrResized(bool, bool) override { send("boxscreenrectchanged", false); }
    void componentPeerChanged() override { send("boxscreenrectchanged", false); }
    void componentVisibilityChanged() override { send("boxvisibilitychanged", true); }

private:
    void send(const char *msg, bool visibility) {
        jbox *b = owner->getBox();
        void *view = owner->getCanvas() ? owner->getCanvas()->getView() : nullptr;
        if (!b || !view) return;
        // The box can be gone while its component is still there, and looking up a method on a
        // freed object must be avoided, so this comes before zgetfn.
        if (!object_is_valid(b)) {
            object_post(nullptr, "zgetfn (%s): corrupt object", msg);
            return;
        }
        if (!zgetfn(b, gensym(msg))) return;
        // isShowing() also takes the parents into account, so a box inside a hidden view reports
        // 0.
        if (visibility)
            object_method(b, gensym(msg), view, long(owner->isShowing() ? 1 : 0));
        else
            object_method(b, gensym(msg), view);
    }
    BoxComponent *owner;
};

}  // namespace

void BoxComponent::attachMovementWatcher() {
    // Called from the constructor. A watcher is made only for a box with at least one of the two
    // methods, which spares the others a callback on every move.
    if (!box || !object_is_valid(box)) return;
    if (zgetfn(box, gensym("boxscreenrectchanged")) || zgetfn(box, gensym("boxvisibilitychanged")))
        movementWatcher = std::make_unique<MyComponentMovementWatcher>(this);
}

// ---- the canvas's side -------------------------------------------------------------------------------

void PatcherComponent::sendSyntheticExit(juce::Component *component) {
    // Builds a mouse exit by hand from the last known mouse state, for a component that JUCE
    // itself sends none to at this moment.
    auto now = juce::Time::getCurrentTime();
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    auto at = juce::Point<float>{float(lastMouseX), float(lastMouseY)};
    // The last position is kept in the canvas component's coordinates, while the event must carry
    // the receiver's own.
    if (component && canvasComponent) at = component->getLocalPoint(canvasComponent.get(), at);
    juce::ModifierKeys mods(mouseDownMods);
    // The hover target is dropped before the exit is delivered, so handlers called from mouseExit
    // no longer find this component there.
    if (hoverTarget == component) setHoverTarget(0, nullptr, 0);
    if (!component) return;
    // Press position and time equal the current ones, with 0 clicks and no drag, so the event
    // cannot be taken for the end of a click.
    juce::MouseEvent e(source, at, mods, juce::MouseInputSource::defaultPressure,
                       juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                       juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, component,
                       component, now, at, now, 0, false);
    component->mouseExit(e);
}

}  // namespace kiv::views
