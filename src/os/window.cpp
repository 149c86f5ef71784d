/*
 * Keeps a front-to-back list of window records and answers stacking and state questions from it,
 * calling no native window function. Every reorder takes the record out and puts it back at an
 * index worked out on the shortened list, which keeps the floating and topmost records in one
 * unbroken run at the start. State setters change flags in place and ignore unknown keys. The test
 * frame and the activation state are separate globals beside the list, with no locking around any
 * of them.
 */
#include "os/window.h"

#include <algorithm>
#include <optional>

namespace kiv::os {
namespace {

struct WindowEntry {
    WindowKey key;
    uint32_t style;
    bool topmost = false;
    bool visible = false;
    bool maximised = false;
    bool minimised = false;
    bool fullscreen = false;
};

// Front first. The floating band (and windows asked to be topmost) always
// comes before the others.
std::vector<WindowEntry> g_order;
std::optional<FrameBorder> g_testframe;
int g_activation = -1;
ActivationListener g_listener = nullptr;
std::optional<bool> g_simulated;

bool in_band(const WindowEntry &e) { return (e.style & WINDOW_FLOATING) || e.topmost; }

std::vector<WindowEntry>::iterator find(WindowKey w) {
    return std::find_if(g_order.begin(), g_order.end(), [w](const WindowEntry &e) { return e.key == w; });
}

// The pointer is into the vector's storage, so it holds only until the next insertion or removal.
WindowEntry *entry(WindowKey w) {
    auto it = find(w);
    return it == g_order.end() ? nullptr : &*it;
}

// Index of the first entry outside the band.
size_t band_end() {
    size_t i = 0;
    while (i < g_order.size() && in_band(g_order[i])) ++i;
    return i;
}

// A band window goes to index 0, any other to the first index past the band. The entry must not be
// in the list at this point.
void insert_front_of_band(WindowEntry e) {
    size_t at = in_band(e) ? 0 : band_end();
    g_order.insert(g_order.begin() + long(at), e);
}

// Moves an entry to the front of its band (after a change of band, too).
void move_to_front(std::vector<WindowEntry>::iterator it) {
    // Copied first, since erasing invalidates the iterator. With the entry gone, band_end() sees
    // an unbroken band even if the entry's own band has just changed.
    WindowEntry e = *it;
    g_order.erase(it);
    insert_front_of_band(e);
}

}  // namespace

uint32_t window_mask_style(uint32_t style) {
    uint32_t out = style & ~WINDOW_OWNBITS;
    // Tests style rather than out, which has already lost the own bits. For example 0x1891 becomes
    // 0x91, then 0x90 without the task bar bit, then 0x10: only the resizable bit is left.
    if (style & WINDOW_FLOATING) out &= ~WINDOW_TASKBAR;
    if (style & WINDOW_NOTITLE) out &= ~(WINDOW_TITLEBAR | WINDOW_MINIMISE | WINDOW_MAXIMISE | WINDOW_CLOSE);
    return out;
}

bool window_wants_on_top(uint32_t style) { return (style & WINDOW_FLOATING) != 0; }

void window_add(WindowKey w, uint32_t style) {
    // Null is refused as a key because window_above and window_below return it for "none".
    if (!w) return;
    auto it = find(w);
    if (it != g_order.end()) {
        // Read before the style is overwritten. A known window keeps its state flags, and its
        // place too unless the floating bit changed.
        bool was = (it->style & WINDOW_FLOATING) != 0;
        it->style = style;
        if (was != ((style & WINDOW_FLOATING) != 0)) move_to_front(it);
        return;
    }
    insert_front_of_band(WindowEntry{w, style});
}

void window_remove(WindowKey w) {
    auto it = find(w);
    if (it != g_order.end()) g_order.erase(it);
}

bool window_known(WindowKey w) { return entry(w) != nullptr; }

uint32_t window_style(WindowKey w) {
    WindowEntry *e = entry(w);
    // 0 is also a possible style; window_known tells the two apart.
    return e ? e->style : 0;
}

std::vector<WindowKey> window_zorder() {
    std::vector<WindowKey> out;
    out.reserve(g_order.size());
    for (const WindowEntry &e : g_order) out.push_back(e.key);
    return out;
}

WindowKey window_above(WindowKey w) {
    auto it = find(w);
    if (it == g_order.end() || it == g_order.begin()) return nullptr;
    return (it - 1)->key;
}

WindowKey window_below(WindowKey w) {
    auto it = find(w);
    if (it == g_order.end() || it + 1 == g_order.end()) return nullptr;
    return (it + 1)->key;
}

void window_tofront(WindowKey w) {
    auto it = find(w);
    if (it != g_order.end()) move_to_front(it);
}

void window_toback(WindowKey w) {
    auto it = find(w);
    if (it == g_order.end()) return;
    WindowEntry e = *it;
    g_order.erase(it);
    // A band window goes last within the band, not behind the others.
    size_t at = in_band(e) ? band_end() : g_order.size();
    g_order.insert(g_order.begin() + long(at), e);
}

void window_placebehind(WindowKey w, WindowKey other) {
    if (w == other) return;
    auto it = find(w);
    if (it == g_order.end() || !entry(other)) return;
    WindowEntry e = *it;
    g_order.erase(it);
    // Looked up after the erase, which may have shifted other by one.
    size_t at = size_t(find(other) - g_order.begin()) + 1;
    // Keep the bands apart.
    size_t end = band_end();
    // With F1, F2 in the band and A, B after it, placing F1 behind A gives index 2, cut to 1: F2,
    // F1, A, B. Placing B behind F1 gives 1, raised to 2: F1, F2, B, A.
    if (in_band(e)) at = std::min(at, end);
    else at = std::max(at, end);
    g_order.insert(g_order.begin() + long(at), e);
}

void window_settopmost(WindowKey w, bool on) {
    auto it = find(w);
    if (it == g_order.end() || it->topmost == on) return;
    it->topmost = on;
    move_to_front(it);
}

bool window_topmost(WindowKey w) {
    WindowEntry *e = entry(w);
    return e && (e->topmost || (e->style & WINDOW_FLOATING));
}

void window_setvisible(WindowKey w, bool on) {
    if (WindowEntry *e = entry(w)) e->visible = on;
}
bool window_visible(WindowKey w) {
    WindowEntry *e = entry(w);
    return e && e->visible;
}
void window_setmaximised(WindowKey w, bool on) {
    if (WindowEntry *e = entry(w)) {
        e->maximised = on;
        // Minimising does not clear maximised in return, so a window minimised while maximised is
        // still recorded as maximised afterwards.
        if (on) e->minimised = false;
    }
}
bool window_maximised(WindowKey w) {
    WindowEntry *e = entry(w);
    return e && e->maximised;
}
void window_setminimised(WindowKey w, bool on) {
    if (WindowEntry *e = entry(w)) e->minimised = on;
}
bool window_minimised(WindowKey w) {
    WindowEntry *e = entry(w);
    return e && e->minimised;
}
void window_setfullscreen(WindowKey w, bool on) {
    if (WindowEntry *e = entry(w)) e->fullscreen = on;
}
bool window_fullscreen(WindowKey w) {
    WindowEntry *e = entry(w);
    return e && e->fullscreen;
}

FrameBorder window_frame(FrameBorder native) { return g_testframe ? *g_testframe : native; }
void window_set_test_frame(const FrameBorder &frame) { g_testframe = frame; }
void window_clear_test_frame() { g_testframe.reset(); }
bool window_test_frame_set() { return g_testframe.has_value(); }

int app_activation_state() { return g_activation; }
void app_set_activation_listener(ActivationListener listener) { g_listener = listener; }

void app_report_activation(bool active) {
    int now = active ? 1 : 0;
    // The initial -1 equals neither value, so the first report reaches the listener even when it
    // says background.
    if (now == g_activation) return;
    // During this call app_activation_state() still gives the former state.
    if (g_listener) g_listener(active);
    g_activation = now;
}

void simulate_app_activation(bool active) {
    // Set before the report, so a listener that asks app_activation_simulated already gets the new
    // answer.
    g_simulated = active;
    app_report_activation(active);
}

bool app_activation_simulated(bool *active) {
    // Leaves *active untouched when nothing is simulated.
    if (!g_simulated) return false;
    if (active) *active = *g_simulated;
    return true;
}

// The activation listener stays registered, and the next report counts as a change again.
void window_reset_for_tests() {
    g_order.clear();
    g_testframe.reset();
    g_activation = -1;
    g_simulated.reset();
}

}  // namespace kiv::os
