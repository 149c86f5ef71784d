// Keeps the answers of JUCE's window state property reads; see xprops.h.
//
// Compiled as part of the UI library with its X11 headers visible: it replaces
// entries of JUCE's table of Xlib functions (plain function pointers) and sets
// Xlib's event converters for PropertyNotify and DestroyNotify on JUCE's display.
#include "xprops.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "xdisplay.h"
#include "xqueue.h"

namespace kiv {
namespace {

using get_property_fn = juce::X11Symbols::XGetWindowProperty;
using change_property_fn = juce::X11Symbols::XChangeProperty;
using delete_property_fn = juce::X11Symbols::XDeleteProperty;
using destroy_window_fn = juce::X11Symbols::XDestroyWindow;
using create_window_fn = juce::X11Symbols::XCreateWindow;
using get_focus_fn = juce::X11Symbols::XGetInputFocus;
using set_focus_fn = juce::X11Symbols::XSetInputFocus;
using get_attributes_fn = juce::X11Symbols::XGetWindowAttributes;
using map_fn = juce::X11Symbols::XMapWindow;
using unmap_fn = juce::X11Symbols::XUnmapWindow;
using reparent_fn = juce::X11Symbols::XReparentWindow;
using xlayer::set_wire_fn;
using xlayer::wire_fn;

// One kept answer: the request's own arguments and what the server said.
struct Answer {
    ::Window window = 0;
    Atom property = 0;
    long offset = 0, length = 0;
    Atom requested = 0;
    int result = 0;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    bool has_data = false;
    std::vector<unsigned char> data;  // as Xlib returned it, without its extra 0
    // Known not to exist (the window was made here and nothing set it since):
    // the answer to any read of it, whatever its offset, length and type.
    bool absent = false;
};

::Display *g_display = nullptr;
Atom g_watched[4] = {0, 0, 0, 0};  // WM_STATE, _NET_WM_STATE, _NET_WM_USER_TIME, _NET_FRAME_EXTENTS
std::mutex g_mutex;               // the answers and counts; Xlib is never called under it
std::vector<Answer> g_answers;
XPropsCounts g_counts;

get_property_fn g_get = nullptr;
change_property_fn g_change = nullptr;
delete_property_fn g_delete = nullptr;
destroy_window_fn g_destroy = nullptr;
create_window_fn g_create = nullptr;
get_focus_fn g_get_focus = nullptr;
set_focus_fn g_set_focus = nullptr;
wire_fn g_previous_focus_in_wire = nullptr;
wire_fn g_previous_focus_out_wire = nullptr;

// The input focus as last read: good until a focus event reaches one of JUCE's
// windows, the program sets the focus or destroys a window. After the program
// sets the focus on a window of its own it knows to be viewable, without a
// time, the focus is that window once the server handles the request (it
// cannot refuse it): the answer is kept from the request on (`since`, its
// sequence number); focus events the server sent before it handled the request
// are overtaken by it, and those sent after it that say the focus is on that
// window agree with the answer.
//
// When the program unmaps or destroys the viewable window that holds the focus
// (as last known), a child of the root set with RevertToParent, the focus goes
// back to the root with RevertToNone as the server handles the request. That
// answer rests on the focus being where it was: any focus event the server
// sent before the request drops it; after it, a FocusOut agrees, and the
// window's own UnmapNotify and DestroyNotify are expected.
struct Focus {
    bool known = false;
    ::Window window = 0;
    int revert = 0;
    unsigned long since = 0;  // set by the program's own request with this number, or 0
    bool overtakes = false;   // that request overtakes the focus events sent before it
    ::Window gone = 0;        // the window that request unmapped or destroyed
};
Focus g_focus;

// The map state of JUCE's top-level windows (made with StructureNotifyMask as
// children of the root), told by their MapNotify, UnmapNotify and
// ReparentNotify events and by the program's own requests. A window whose
// parent is the root is viewable exactly when it is mapped. After the program
// maps a window the state is unknown until its MapNotify arrives (a window
// manager may hold the request back); after it unmaps one, it is unmapped.
// Events the server sent before the program's own last request on the window
// (`since`) are overtaken by it.
enum class Mapped { unknown, yes, no };
struct WindowState {
    ::Window window = 0;
    bool parent_is_root = true;
    Mapped mapped = Mapped::no;
    unsigned long since = 0;
    // The program's map request on the window while it was known mapped (a
    // request that changes nothing then), or 0: an unmap the server made
    // before it means the window may be mapped again.
    unsigned long remap = 0;
    // The program's own reparenting request, or 0: the parent is unknown until
    // a ReparentNotify sent after it. Other reparentings are told in order.
    unsigned long reparent = 0;
    bool has_attributes = false;
    XWindowAttributes attributes{};  // as the server last answered
};
std::vector<WindowState> g_windows;
::Window g_root = 0;
set_wire_fn g_set_wire = nullptr;
wire_fn g_previous_property_wire = nullptr;
wire_fn g_previous_destroy_wire = nullptr;
wire_fn g_previous_map_wire = nullptr;
wire_fn g_previous_unmap_wire = nullptr;
wire_fn g_previous_reparent_wire = nullptr;
get_attributes_fn g_get_attributes = nullptr;
map_fn g_map = nullptr;
map_fn g_map_raised = nullptr;
unmap_fn g_unmap = nullptr;
reparent_fn g_reparent = nullptr;
XPropsWindowCounts g_window_counts;

// The number the server gives the next request on d (no round trip).
unsigned long next_request(::Display *d) { return NextRequest(d); }

// Under g_mutex.
WindowState *state_of(::Window w) {
    for (WindowState &s : g_windows)
        if (s.window == w) return &s;
    return nullptr;
}

bool watched(Atom a) { return a != 0 && std::find(std::begin(g_watched), std::end(g_watched), a) != std::end(g_watched); }

// Under g_mutex.
void drop(::Window w, Atom property) {
    g_answers.erase(std::remove_if(g_answers.begin(), g_answers.end(),
                                   [&](const Answer &a) {
                                       return a.window == w && (property == 0 || a.property == property);
                                   }),
                    g_answers.end());
}

void drop_locked(::Window w, Atom property) {
    std::lock_guard<std::mutex> lock(g_mutex);
    drop(w, property);
}

// Only JUCE's own windows select PropertyChangeMask, which the answers rely on.
bool is_juce_window(::Window w) {
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto *peer = juce::ComponentPeer::getPeer(i))
            if (reinterpret_cast<::Window>(peer->getNativeHandle()) == w) return true;
    return false;
}

size_t bytes_of(int format, unsigned long items) {
    switch (format) {
        case 8: return items;
        case 16: return items * sizeof(short);
        case 32: return items * sizeof(long);
        default: return 0;
    }
}

// Called by Xlib, with its display lock held, as each event is read off the
// connection: it converts the event, then drops what the event makes stale.
Bool on_property_wire(::Display *d, XEvent *event, void *wire) {
    const Bool r = g_previous_property_wire(d, event, wire);
    if (d == g_display && event->type == PropertyNotify && watched(event->xproperty.atom))
        drop_locked(event->xproperty.window, event->xproperty.atom);
    return r;
}

// Under g_mutex: whether an unmap or destroy event of w is the one the
// program's own request that reverted the focus causes.
bool expected_loss(::Window w, unsigned long serial) {
    return g_focus.known && g_focus.gone == w && g_focus.since != 0 && serial >= g_focus.since;
}

// Under g_mutex: the program's request number `request` unmaps or destroys w.
void focus_leaves(::Window w, unsigned long request) {
    if (!g_focus.known) return;
    const WindowState *s = state_of(w);
    // A window that is not viewable holds no focus (nor do its descendants):
    // the focus stays where it is.
    if (s != nullptr && s->parent_is_root && s->mapped == Mapped::no) return;
    if (g_focus.window == w && g_focus.revert == RevertToParent && s != nullptr && s->parent_is_root &&
        s->mapped == Mapped::yes)
        g_focus = Focus{true, g_root, RevertToNone, request, false, w};
    else
        g_focus.known = false;
}

// Under g_mutex.
void forget_window(::Window w) {
    g_windows.erase(std::remove_if(g_windows.begin(), g_windows.end(),
                                   [&](const WindowState &s) { return s.window == w; }),
                    g_windows.end());
}

Bool on_destroy_wire(::Display *d, XEvent *event, void *wire) {
    const Bool r = g_previous_destroy_wire(d, event, wire);
    if (d == g_display && event->type == DestroyNotify) {
        std::lock_guard<std::mutex> lock(g_mutex);
        drop(event->xdestroywindow.window, 0);
        forget_window(event->xdestroywindow.window);
        if (!expected_loss(event->xdestroywindow.window, event->xdestroywindow.serial)) g_focus.known = false;
    }
    return r;
}

void forget_focus(::Display *d) {
    if (d != g_display) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_focus.known = false;
}

// A focus event keeps an answer the program set itself only when the server
// sent it before handling that request (the request overtakes it) or when it
// agrees: the focus arrived on that very window, or left another one. For a
// focus given back when the program unmapped or destroyed its window, events
// sent before must agree with the focus having been on that window.
void on_focus_event(::Display *d, const XEvent *event) {
    if (d != g_display) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_focus.known) return;
    const XFocusChangeEvent &f = event->xfocus;
    // Sent before the program's request: overtaken by a focus it set, or, for
    // a focus it gave back, told of the focus it gave back (on that window).
    const bool before = g_focus.since != 0 && f.serial < g_focus.since;
    if (before && g_focus.overtakes) return;
    const ::Window expected = before ? g_focus.gone : g_focus.window;
    const bool agrees =
        g_focus.since != 0 &&
        (event->type == FocusIn ? f.window == expected && f.mode != NotifyGrab &&
                                      (f.detail == NotifyAncestor || f.detail == NotifyInferior ||
                                       f.detail == NotifyNonlinear)
                                : f.window != expected);
    if (!agrees) g_focus.known = false;
}

Bool on_focus_in_wire(::Display *d, XEvent *event, void *wire) {
    const Bool r = g_previous_focus_in_wire(d, event, wire);
    if (event->type == FocusIn) on_focus_event(d, event);
    return r;
}

Bool on_focus_out_wire(::Display *d, XEvent *event, void *wire) {
    const Bool r = g_previous_focus_out_wire(d, event, wire);
    if (event->type == FocusOut) on_focus_event(d, event);
    return r;
}

// Map, unmap and reparent events of a tracked window; those the server sent
// before the program's own last request on it are overtaken by that request.
Bool on_map_wire(::Display *d, XEvent *event, void *wire) {
    const Bool r = g_previous_map_wire(d, event, wire);
    if (d == g_display && event->type == MapNotify) {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (WindowState *s = state_of(event->xmap.window))
            if (event->xmap.serial >= s->since) s->mapped = Mapped::yes;
        // Mapped again by another client: the focus it gave back may return.
        if (g_focus.known && g_focus.gone == event->xmap.window) g_focus.known = false;
    }
    return r;
}

Bool on_unmap_wire(::Display *d, XEvent *event, void *wire) {
    const Bool r = g_previous_unmap_wire(d, event, wire);
    if (d == g_display && event->type == UnmapNotify) {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (WindowState *s = state_of(event->xunmap.window)) {
            if (event->xunmap.serial >= s->since)
                s->mapped = s->remap != 0 && event->xunmap.serial < s->remap ? Mapped::unknown : Mapped::no;
            // The focus may have left it with no event telling this connection yet.
            if (!expected_loss(event->xunmap.window, event->xunmap.serial)) g_focus.known = false;
        }
    }
    return r;
}

Bool on_reparent_wire(::Display *d, XEvent *event, void *wire) {
    const Bool r = g_previous_reparent_wire(d, event, wire);
    if (d == g_display && event->type == ReparentNotify) {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (WindowState *s = state_of(event->xreparent.window)) {
            if (event->xreparent.serial >= s->reparent) {
                s->parent_is_root = event->xreparent.parent == g_root;
                s->reparent = 0;
            }
            g_focus.known = false;
        }
    }
    return r;
}

// JUCE asks for the focus only to learn whether it is in one of its own
// windows. The focus can only move into or out of them with a FocusIn or
// FocusOut on them (or on their ancestors among them), which drops the answer.
void get_focus(::Display *d, ::Window *window, int *revert) {
    if (d == g_display) {
        juce::X11Symbols::getInstance()->xEventsQueued(d, QueuedAfterReading);
        xqueue_wake_if_queued(d);
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_focus.known) {
            *window = g_focus.window;
            *revert = g_focus.revert;
            g_counts.cached++;
            return;
        }
    }
    g_get_focus(d, window, revert);
    if (d != g_display) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_counts.server++;
    g_focus = Focus{true, *window, *revert, 0, false, 0};
}

// Setting the focus without a time on a window that is viewable when the
// server handles the request cannot fail: the focus is then that window. A
// window of JUCE's whose parent is the root and whose map is known is viewable
// exactly when mapped; were it unmapped before the server handles the request,
// its UnmapNotify (or the FocusOut that follows) drops the answer.
void set_focus(::Display *d, ::Window window, int revert, ::Time time) {
    if (d == g_display) {
        const unsigned long request = next_request(d);
        std::lock_guard<std::mutex> lock(g_mutex);
        const WindowState *s = state_of(window);
        if (time == CurrentTime && s != nullptr && s->parent_is_root && s->mapped == Mapped::yes)
            g_focus = Focus{true, window, revert, request, true, 0};
        else
            g_focus.known = false;
    }
    g_set_focus(d, window, revert, time);
}

// JUCE reads a window's attributes only for its map state (whether it can take
// the focus). For a tracked window whose parent is the root that state is
// known from the events that have arrived and the program's own requests; the
// rest of the answer is the server's last (a window's depth, visual, class and
// root never change; its place and size as last read).
Status get_attributes(::Display *d, ::Window w, XWindowAttributes *attributes) {
    if (d == g_display) {
        juce::X11Symbols::getInstance()->xEventsQueued(d, QueuedAfterReading);
        xqueue_wake_if_queued(d);
        std::lock_guard<std::mutex> lock(g_mutex);
        const WindowState *s = state_of(w);
        if (s != nullptr && s->parent_is_root && s->mapped != Mapped::unknown && s->has_attributes) {
            *attributes = s->attributes;
            attributes->map_state = s->mapped == Mapped::yes ? IsViewable : IsUnmapped;
            g_window_counts.attributes_cached++;
            return 1;
        }
    }
    const unsigned long request = d == g_display ? next_request(d) : 0;
    const Status r = g_get_attributes(d, w, attributes);
    if (d != g_display) return r;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_window_counts.attributes_server++;
    WindowState *s = state_of(w);
    if (s == nullptr) return r;
    // Every event the server sent before its answer has been read before it:
    // the answer is the newest word on the window.
    s->has_attributes = r != 0;
    if (r == 0) return r;
    s->attributes = *attributes;
    s->mapped = attributes->map_state == IsUnmapped ? Mapped::no : Mapped::yes;
    s->since = request;
    s->remap = 0;
    return r;
}

// A window manager may hold a map request back: the state is unknown until
// the window's MapNotify (or the server) tells it. Mapping a mapped window
// changes nothing.
void set_mapping(WindowState &s, unsigned long request) {
    if (s.mapped == Mapped::yes) {
        s.remap = request;
        return;
    }
    s.mapped = Mapped::unknown;
    s.since = request;
    s.remap = 0;
}

// Notes the map request about to be made on one of our windows.
void note_map_request(::Display *d, ::Window w) {
    if (d != g_display) return;
    const unsigned long request = next_request(d);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (WindowState *s = state_of(w)) set_mapping(*s, request);
}

void map_window(::Display *d, ::Window w) {
    note_map_request(d, w);
    g_map(d, w);
}

void map_raised(::Display *d, ::Window w) {
    note_map_request(d, w);
    g_map_raised(d, w);
}

// An unmap is never held back.
void unmap_window(::Display *d, ::Window w) {
    if (d == g_display) {
        const unsigned long request = next_request(d);
        std::lock_guard<std::mutex> lock(g_mutex);
        focus_leaves(w, request);
        if (WindowState *s = state_of(w)) {
            s->mapped = Mapped::no;
            s->since = request;
            s->remap = 0;
        }
    }
    g_unmap(d, w);
}

void reparent_window(::Display *d, ::Window w, ::Window parent, int x, int y) {
    if (d == g_display) {
        const unsigned long request = next_request(d);
        std::lock_guard<std::mutex> lock(g_mutex);
        if (WindowState *s = state_of(w)) {
            // Unknown until its ReparentNotify tells where it went, and its
            // map state until the server or a later event tells it.
            s->parent_is_root = false;
            s->reparent = request;
            s->mapped = Mapped::unknown;
            s->since = request;
            s->remap = 0;
        }
        g_focus.known = false;
    }
    g_reparent(d, w, parent, x, y);
}

int get_property(::Display *d, ::Window w, Atom property, long offset, long length, Bool del, Atom requested,
                 Atom *type, int *format, unsigned long *items, unsigned long *after, unsigned char **data) {
    const bool keep = d == g_display && !del && watched(property) && is_juce_window(w);
    if (keep) {
        // Events that have arrived are read in (no round trip), so a change
        // already told to this connection drops its answer first. Any events
        // this leaves in Xlib's queue wake the loop.
        juce::X11Symbols::getInstance()->xEventsQueued(d, QueuedAfterReading);
        xqueue_wake_if_queued(d);
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const Answer &a : g_answers) {
            if (a.window != w || a.property != property) continue;
            if (!a.absent && (a.offset != offset || a.length != length || a.requested != requested)) continue;
            unsigned char *copy = nullptr;
            if (a.has_data) {
                // Xlib's own answers end with a 0 byte and are freed with XFree (free).
                copy = static_cast<unsigned char *>(std::malloc(a.data.size() + 1));
                if (copy == nullptr) break;
                if (!a.data.empty()) std::memcpy(copy, a.data.data(), a.data.size());
                copy[a.data.size()] = 0;
            }
            *type = a.type;
            *format = a.format;
            *items = a.items;
            *after = a.after;
            *data = copy;
            g_counts.cached++;
            return a.result;
        }
    }
    const int r = g_get(d, w, property, offset, length, del, requested, type, format, items, after, data);
    if (!keep) return r;
    Answer a;
    a.window = w;
    a.property = property;
    a.offset = offset;
    a.length = length;
    a.requested = requested;
    a.result = r;
    a.type = *type;
    a.format = *format;
    a.items = *items;
    a.after = *after;
    a.has_data = *data != nullptr;
    if (a.has_data) a.data.assign(*data, *data + bytes_of(a.format, a.items));
    std::lock_guard<std::mutex> lock(g_mutex);
    g_counts.server++;
    // Events that came before the reply were read before it, so this answer
    // is newer than any of them; it replaces what was kept for the property.
    drop(w, property);
    g_answers.push_back(std::move(a));
    return r;
}

void change_property(::Display *d, ::Window w, Atom property, Atom type, int format, int mode,
                     const unsigned char *data, int items) {
    if (d == g_display && watched(property)) drop_locked(w, property);
    g_change(d, w, property, type, format, mode, data, items);
}

void delete_property(::Display *d, ::Window w, Atom property) {
    if (d == g_display && watched(property)) drop_locked(w, property);
    g_delete(d, w, property);
}

// A window made with PropertyChangeMask has no properties yet, and any that is
// set from now on is told by a PropertyNotify (or set through this table): its
// watched properties are known absent without asking.
::Window create_window(::Display *d, ::Window parent, int x, int y, unsigned int width, unsigned int height,
                       unsigned int border, int depth, unsigned int cls, Visual *visual, unsigned long mask,
                       XSetWindowAttributes *attributes) {
    const ::Window w = g_create(d, parent, x, y, width, height, border, depth, cls, visual, mask, attributes);
    if (w == 0 || d != g_display || (mask & CWEventMask) == 0 || attributes == nullptr) return w;
    std::lock_guard<std::mutex> lock(g_mutex);
    // A top-level window told of its own map, unmap and reparenting starts
    // unmapped, a child of the root.
    if (parent == g_root && (attributes->event_mask & StructureNotifyMask) != 0) {
        forget_window(w);
        WindowState s;
        s.window = w;
        g_windows.push_back(s);
    }
    if ((attributes->event_mask & PropertyChangeMask) == 0) return w;
    drop(w, 0);
    for (Atom property : g_watched) {
        Answer a;
        a.window = w;
        a.property = property;
        a.result = Success;
        a.type = None;
        a.absent = true;
        g_answers.push_back(std::move(a));
    }
    return w;
}

void destroy_window(::Display *d, ::Window w) {
    if (d == g_display) {
        std::lock_guard<std::mutex> lock(g_mutex);
        drop(w, 0);
        focus_leaves(w, next_request(d));
        forget_window(w);
    }
    g_destroy(d, w);
}

}  // namespace

bool xprops_install() {
    if (g_display != nullptr) return true;
    ::Display *d = nullptr;
    if (!xlayer::wire_patch_target(&d, &g_set_wire)) return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    using juce::XWindowSystemUtilities::Atoms;
    g_watched[0] = Atoms::getCreating(d, "WM_STATE");
    g_watched[1] = Atoms::getCreating(d, "_NET_WM_STATE");
    g_watched[2] = Atoms::getCreating(d, "_NET_WM_USER_TIME");
    g_watched[3] = Atoms::getCreating(d, "_NET_FRAME_EXTENTS");
    auto *x = juce::X11Symbols::getInstance();
    g_root = x->xRootWindow(d, x->xDefaultScreen(d));
    g_display = d;
    // Xlib's converters for the two events are read by setting ours (the call
    // returns the one it replaced), then chained.
    g_previous_property_wire = g_set_wire(d, PropertyNotify, on_property_wire);
    g_previous_destroy_wire = g_set_wire(d, DestroyNotify, on_destroy_wire);
    g_previous_focus_in_wire = g_set_wire(d, FocusIn, on_focus_in_wire);
    g_previous_focus_out_wire = g_set_wire(d, FocusOut, on_focus_out_wire);
    g_previous_map_wire = g_set_wire(d, MapNotify, on_map_wire);
    g_previous_unmap_wire = g_set_wire(d, UnmapNotify, on_unmap_wire);
    g_previous_reparent_wire = g_set_wire(d, ReparentNotify, on_reparent_wire);
    auto *symbols = juce::X11Symbols::getInstance();
    g_get = symbols->xGetWindowProperty;
    g_change = symbols->xChangeProperty;
    g_delete = symbols->xDeleteProperty;
    g_destroy = symbols->xDestroyWindow;
    g_create = symbols->xCreateWindow;
    g_get_focus = symbols->xGetInputFocus;
    g_set_focus = symbols->xSetInputFocus;
    g_get_attributes = symbols->xGetWindowAttributes;
    g_map = symbols->xMapWindow;
    g_map_raised = symbols->xMapRaised;
    g_unmap = symbols->xUnmapWindow;
    g_reparent = symbols->xReparentWindow;
    symbols->xGetWindowProperty = get_property;
    symbols->xChangeProperty = change_property;
    symbols->xDeleteProperty = delete_property;
    symbols->xDestroyWindow = destroy_window;
    symbols->xCreateWindow = create_window;
    symbols->xGetInputFocus = get_focus;
    symbols->xSetInputFocus = set_focus;
    symbols->xGetWindowAttributes = get_attributes;
    symbols->xMapWindow = map_window;
    symbols->xMapRaised = map_raised;
    symbols->xUnmapWindow = unmap_window;
    symbols->xReparentWindow = reparent_window;
    return true;
}

void xprops_remove() {
    if (g_display == nullptr) return;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        auto *symbols = juce::X11Symbols::getInstance();
        symbols->xGetWindowProperty = g_get;
        symbols->xChangeProperty = g_change;
        symbols->xDeleteProperty = g_delete;
        symbols->xDestroyWindow = g_destroy;
        symbols->xCreateWindow = g_create;
        symbols->xGetInputFocus = g_get_focus;
        symbols->xSetInputFocus = g_set_focus;
        symbols->xGetWindowAttributes = g_get_attributes;
        symbols->xMapWindow = g_map;
        symbols->xMapRaised = g_map_raised;
        symbols->xUnmapWindow = g_unmap;
        symbols->xReparentWindow = g_reparent;
        g_set_wire(g_display, MapNotify, g_previous_map_wire);
        g_set_wire(g_display, UnmapNotify, g_previous_unmap_wire);
        g_set_wire(g_display, ReparentNotify, g_previous_reparent_wire);
        g_set_wire(g_display, PropertyNotify, g_previous_property_wire);
        g_set_wire(g_display, DestroyNotify, g_previous_destroy_wire);
        g_set_wire(g_display, FocusIn, g_previous_focus_in_wire);
        g_set_wire(g_display, FocusOut, g_previous_focus_out_wire);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_answers.clear();
    g_windows.clear();
    g_focus.known = false;
    g_display = nullptr;
}

bool xprops_read_longs(unsigned long window, const char *property, std::vector<long> &values) {
    values.clear();
    ::Display *d = xlayer::juce_display();
    if (d == nullptr) return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const Atom atom = juce::XWindowSystemUtilities::Atoms::getCreating(d, property);
    juce::XWindowSystemUtilities::GetXProperty prop(d, ::Window(window), atom, 0, 64, false, AnyPropertyType);
    if (!prop.success || prop.actualFormat != 32) return false;
    const auto *longs = reinterpret_cast<const long *>(prop.data);
    values.assign(longs, longs + prop.numItems);
    return true;
}

void xprops_write_longs(unsigned long window, const char *property, const char *type, const std::vector<long> &values) {
    ::Display *d = xlayer::juce_display();
    if (d == nullptr) return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    using juce::XWindowSystemUtilities::Atoms;
    auto *symbols = juce::X11Symbols::getInstance();
    if (values.empty())
        symbols->xDeleteProperty(d, ::Window(window), Atoms::getCreating(d, property));
    else
        symbols->xChangeProperty(d, ::Window(window), Atoms::getCreating(d, property), Atoms::getCreating(d, type), 32,
                                 PropModeReplace, reinterpret_cast<const unsigned char *>(values.data()),
                                 int(values.size()));
}

int xprops_map_state(unsigned long window, bool from_server) {
    ::Display *d = xlayer::juce_display();
    if (d == nullptr) return -1;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto read = from_server && g_get_attributes != nullptr ? g_get_attributes
                                                           : juce::X11Symbols::getInstance()->xGetWindowAttributes;
    XWindowAttributes a{};
    return read(d, ::Window(window), &a) ? a.map_state : -1;
}

unsigned long xprops_input_focus(bool from_server) {
    ::Display *d = xlayer::juce_display();
    if (d == nullptr) return 0;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto read = from_server && g_get_focus != nullptr ? g_get_focus : juce::X11Symbols::getInstance()->xGetInputFocus;
    ::Window w = 0;
    int revert = 0;
    read(d, &w, &revert);
    return w;
}

XPropsCounts xprops_counts() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_counts;
}

XPropsWindowCounts xprops_window_counts() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_window_counts;
}

}  // namespace kiv
