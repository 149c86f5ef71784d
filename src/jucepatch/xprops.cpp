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
// Xlib's converter from the wire form of an event (xEvent, left opaque here).
using wire_fn = Bool (*)(::Display *, XEvent *, void *);
using set_wire_fn = wire_fn (*)(::Display *, int, wire_fn);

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
// windows, the program sets the focus or destroys a window.
struct Focus {
    bool known = false;
    ::Window window = 0;
    int revert = 0;
};
Focus g_focus;
set_wire_fn g_set_wire = nullptr;
wire_fn g_previous_property_wire = nullptr;
wire_fn g_previous_destroy_wire = nullptr;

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

Bool on_destroy_wire(::Display *d, XEvent *event, void *wire) {
    const Bool r = g_previous_destroy_wire(d, event, wire);
    if (d == g_display && event->type == DestroyNotify) {
        std::lock_guard<std::mutex> lock(g_mutex);
        drop(event->xdestroywindow.window, 0);
        g_focus.known = false;
    }
    return r;
}

void forget_focus(::Display *d) {
    if (d != g_display) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_focus.known = false;
}

Bool on_focus_in_wire(::Display *d, XEvent *event, void *wire) {
    const Bool r = g_previous_focus_in_wire(d, event, wire);
    forget_focus(d);
    return r;
}

Bool on_focus_out_wire(::Display *d, XEvent *event, void *wire) {
    const Bool r = g_previous_focus_out_wire(d, event, wire);
    forget_focus(d);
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
    g_focus = Focus{true, *window, *revert};
}

void set_focus(::Display *d, ::Window window, int revert, ::Time time) {
    forget_focus(d);
    g_set_focus(d, window, revert, time);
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
    if (w == 0 || d != g_display || (mask & CWEventMask) == 0 || attributes == nullptr ||
        (attributes->event_mask & PropertyChangeMask) == 0)
        return w;
    std::lock_guard<std::mutex> lock(g_mutex);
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
        g_focus.known = false;
    }
    g_destroy(d, w);
}

}  // namespace

bool xprops_install() {
    if (g_display != nullptr) return true;
    ::Display *d = xlayer::juce_display();
    if (d == nullptr) return false;
    g_set_wire = reinterpret_cast<set_wire_fn>(xlayer::xlib_symbol("XESetWireToEvent"));
    if (g_set_wire == nullptr) return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    using juce::XWindowSystemUtilities::Atoms;
    g_watched[0] = Atoms::getCreating(d, "WM_STATE");
    g_watched[1] = Atoms::getCreating(d, "_NET_WM_STATE");
    g_watched[2] = Atoms::getCreating(d, "_NET_WM_USER_TIME");
    g_watched[3] = Atoms::getCreating(d, "_NET_FRAME_EXTENTS");
    g_display = d;
    // Xlib's converters for the two events are read by setting ours (the call
    // returns the one it replaced), then chained.
    g_previous_property_wire = g_set_wire(d, PropertyNotify, on_property_wire);
    g_previous_destroy_wire = g_set_wire(d, DestroyNotify, on_destroy_wire);
    g_previous_focus_in_wire = g_set_wire(d, FocusIn, on_focus_in_wire);
    g_previous_focus_out_wire = g_set_wire(d, FocusOut, on_focus_out_wire);
    auto *symbols = juce::X11Symbols::getInstance();
    g_get = symbols->xGetWindowProperty;
    g_change = symbols->xChangeProperty;
    g_delete = symbols->xDeleteProperty;
    g_destroy = symbols->xDestroyWindow;
    g_create = symbols->xCreateWindow;
    g_get_focus = symbols->xGetInputFocus;
    g_set_focus = symbols->xSetInputFocus;
    symbols->xGetWindowProperty = get_property;
    symbols->xChangeProperty = change_property;
    symbols->xDeleteProperty = delete_property;
    symbols->xDestroyWindow = destroy_window;
    symbols->xCreateWindow = create_window;
    symbols->xGetInputFocus = get_focus;
    symbols->xSetInputFocus = set_focus;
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
        g_set_wire(g_display, PropertyNotify, g_previous_property_wire);
        g_set_wire(g_display, DestroyNotify, g_previous_destroy_wire);
        g_set_wire(g_display, FocusIn, g_previous_focus_in_wire);
        g_set_wire(g_display, FocusOut, g_previous_focus_out_wire);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_answers.clear();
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

XPropsCounts xprops_counts() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_counts;
}

}  // namespace kiv
