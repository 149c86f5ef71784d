// Drops a window manager's geometry notices that repeat the last one; see
// xconfigure.h.
//
// Compiled as part of the UI library with its X11 headers visible: it sets
// Xlib's event converters for ConfigureNotify and DestroyNotify on JUCE's
// display, chained to the ones they replace.
#include "xconfigure.h"

#include <atomic>
#include <iterator>
#include <map>
#include <mutex>

#include <juce_gui_basics/juce_gui_basics.h>

#include "xdisplay.h"

namespace kiv {
namespace {

using xlayer::set_wire_fn;
using xlayer::wire_fn;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0, border = 0;
    bool operator==(const Geometry &o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height && border == o.border;
    }
};

::Display *g_display = nullptr;
set_wire_fn g_set_wire = nullptr;
wire_fn g_previous_configure_wire = nullptr;
wire_fn g_previous_destroy_wire = nullptr;
std::mutex g_mutex;  // the geometries; Xlib is never called under it
// Who was told (the window the notice went to), about which window, and
// whether the window manager sent it: the server's notices through a parent
// and a window manager's give coordinates in different frames.
struct Key {
    ::Window event = 0, window = 0;
    bool synthetic = false;
    bool operator<(const Key &o) const {
        if (event != o.event) return event < o.event;
        if (window != o.window) return window < o.window;
        return synthetic < o.synthetic;
    }
};
std::map<Key, Geometry> g_told;  // the last notice's geometry
std::atomic<unsigned long> g_dropped{0};

// Whether a notice may be dropped when it repeats the last geometry: one the
// window manager sent the window itself, naming no sibling (JUCE takes a
// notice that names one as a restacking it acts on), or one of any window
// seen through its parent (a window manager's frame, restacked when the
// window is raised: JUCE uses those only to close menus).
bool droppable(const XConfigureEvent &c) {
    if (c.event != c.window) return true;
    return c.send_event && c.above == None;
}

// Called by Xlib, with its display lock held, as each event is read off the
// connection: False drops the event before it reaches any queue.
Bool on_configure_wire(::Display *d, XEvent *event, void *wire) {
    const Bool r = g_previous_configure_wire(d, event, wire);
    if (!r || d != g_display || event->type != ConfigureNotify) return r;
    const XConfigureEvent &c = event->xconfigure;
    // The server's own notices to the window itself always reach JUCE.
    if (!c.send_event && c.event == c.window) return r;
    const Geometry now{c.x, c.y, c.width, c.height, c.border_width};
    std::lock_guard<std::mutex> lock(g_mutex);
    auto [at, added] = g_told.try_emplace(Key{c.event, c.window, c.send_event != 0}, now);
    if (!added && at->second == now && droppable(c)) {
        g_dropped.fetch_add(1, std::memory_order_relaxed);
        return False;
    }
    at->second = now;
    return r;
}

Bool on_destroy_wire(::Display *d, XEvent *event, void *wire) {
    const Bool r = g_previous_destroy_wire(d, event, wire);
    if (d == g_display && event->type == DestroyNotify) {
        const ::Window gone = event->xdestroywindow.window;
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto it = g_told.begin(); it != g_told.end();)
            it = it->first.event == gone || it->first.window == gone ? g_told.erase(it) : std::next(it);
    }
    return r;
}

}  // namespace

bool xconfigure_install() {
    if (g_display != nullptr) return true;
    ::Display *d = nullptr;
    if (!xlayer::wire_patch_target(&d, &g_set_wire)) return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    g_display = d;
    // Xlib's converters are read by setting ours (the call returns the one it
    // replaced), then chained.
    g_previous_configure_wire = g_set_wire(d, ConfigureNotify, on_configure_wire);
    g_previous_destroy_wire = g_set_wire(d, DestroyNotify, on_destroy_wire);
    return true;
}

void xconfigure_remove() {
    if (g_display == nullptr) return;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        g_set_wire(g_display, DestroyNotify, g_previous_destroy_wire);
        g_set_wire(g_display, ConfigureNotify, g_previous_configure_wire);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_told.clear();
    g_display = nullptr;
}

unsigned long xconfigure_dropped() { return g_dropped.load(std::memory_order_relaxed); }

}  // namespace kiv
