// Mouse listeners of a view: the canvas's mouse events as messages to a
// client object, with canvas coordinates and the runtime's modifier bits.
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "views/canvas/patchercomponent.h"
#include "views/viewinternal.h"

namespace kiv::views {

// Forwards a view's JUCE mouse callbacks to a client object as runtime messages. The plain
// callbacks pick a message name and share send, which looks up the client's method, turns the
// position into canvas coordinates and the modifiers into a bit mask, then calls the method with
// the view as second argument. The wheel callback follows the same path by itself, since its
// method takes two more doubles. A client that is invalid or lacks the method gets nothing.
// free_mouse_listeners detaches and deletes the listeners kept in the view's list.
PatcherviewMouseListener::PatcherviewMouseListener(t_patcherview *v, void *c) : view(v), client(c) {}

long PatcherviewMouseListener::convertModifiers(const juce::ModifierKeys &m) {
    long bits = 0;
    if (m.isShiftDown()) bits |= 2;
    // Ctrl sets two bits at once: shift and ctrl with the left button held give 2 + 5 + 16 = 23.
    if (m.isCtrlDown()) bits |= 4 | 1;
    if (m.isAltDown()) bits |= 8;
    if (m.isLeftButtonDown()) bits |= 16;
    if (m.isRightButtonDown()) bits |= 32 | 128;
    if (m.isMiddleButtonDown()) bits |= 64;
    if (m.getRawFlags() & 128) bits |= 256;
    return bits;
}

namespace {
using mouse_fn = void (*)(void *, void *, double, double, long);
using wheel_fn = void (*)(void *, void *, double, double, long, double, double);

// The client's method, found directly in its class; null when it has none.
bool find_method(void *client, symbol *msg, void **target, method *fn) {
    if (!client || !object_is_valid(client)) return false;
    *fn = object_method_direct_getmethod(client, msg);
    *target = object_method_direct_getobject(client, msg);
    return *fn != nullptr && *target != nullptr;
}

juce::Point<double> canvas_point(t_patcherview *view, const juce::MouseEvent &e) {
    PatcherComponent *canvas = view ? view->canvas : nullptr;
    // Without a canvas the point is 0, 0, and the client still gets its message.
    if (!canvas) return {};
    // The event's position is relative to the component that received it, so it is rebased to the
    // canvas component before the transform is applied.
    juce::MouseEvent rel = e.getEventRelativeTo(canvas->getCanvasComponent());
    return canvas->getTransform()->canvasComponentToCanvas(rel.position);
}
}  // namespace

void PatcherviewMouseListener::send(symbol *msg, const juce::MouseEvent &e) {
    void *target = nullptr;
    method fn = nullptr;
    if (!find_method(client, msg, &target, &fn)) return;
    juce::Point<double> p = canvas_point(view, e);
    UiEventScope scope(0, view);
    method_as<mouse_fn>(fn)(target, view, p.x, p.y, convertModifiers(e.mods));
}

void PatcherviewMouseListener::mouseMove(const juce::MouseEvent &e) { send(gensym("mousemove"), e); }
void PatcherviewMouseListener::mouseEnter(const juce::MouseEvent &e) { send(gensym("mouseenter"), e); }
void PatcherviewMouseListener::mouseExit(const juce::MouseEvent &e) { send(gensym("mouseleave"), e); }
void PatcherviewMouseListener::mouseDown(const juce::MouseEvent &e) { send(gensym("mousedown"), e); }
void PatcherviewMouseListener::mouseDrag(const juce::MouseEvent &e) { send(gensym("mousedrag"), e); }
void PatcherviewMouseListener::mouseUp(const juce::MouseEvent &e) { send(gensym("mouseup"), e); }
void PatcherviewMouseListener::mouseDoubleClick(const juce::MouseEvent &e) { send(gensym("mousedoubleclick"), e); }

void PatcherviewMouseListener::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) {
    if (!client) return;
    void *target = nullptr;
    method fn = nullptr;
    if (!find_method(client, gensym("mousewheel"), &target, &fn)) return;
    juce::Point<double> p = canvas_point(view, e);
    UiEventScope scope(0, view);
    method_as<wheel_fn>(fn)(target, view, p.x, p.y, convertModifiers(e.mods), wheel.deltaX, wheel.deltaY);
}

void free_mouse_listeners(t_patcherview *x) {
    if (!x->mouseListeners) return;
    for (void *item : kiv::list_items(x->mouseListeners)) {
        auto *l = static_cast<PatcherviewMouseListener *>(item);
        // The canvas holds a plain pointer to the listener, so it must be taken off before the
        // delete; otherwise the next mouse event would reach freed memory.
        if (x->canvas) x->canvas->removeMouseListener(l);
        delete l;
    }
    linklist_chuck(x->mouseListeners);
    // With the field null, a second call returns at the first test.
    x->mouseListeners = nullptr;
}

}  // namespace kiv::views
