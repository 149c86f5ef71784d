// The runtime's stand-in for the system's window manager: the stacking order
// of the runtime's top-level windows (with the band of floating windows kept
// above the others), their maximised, minimised and full-screen states, the
// style bits of the runtime's own that the UI library does not know, the
// frame border, and the application's foreground state with its change
// listener. The UI layer (src/shell) mirrors what it asks here onto the real
// native windows; answers come from here, so they are the same with or
// without a window manager. Plain C++, main thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace kiv::os {

// A window as this layer knows it: an opaque key given by the UI layer.
using WindowKey = const void *;

// Style bits (the UI library's top-level flags plus the runtime's own).
enum : uint32_t {
    WINDOW_TASKBAR = 0x1,
    WINDOW_TITLEBAR = 0x8,
    WINDOW_RESIZABLE = 0x10,
    WINDOW_MINIMISE = 0x20,
    WINDOW_MAXIMISE = 0x40,
    WINDOW_CLOSE = 0x80,
    WINDOW_SHADOW = 0x100,
    WINDOW_FLOATING = 0x800,  // tool window: above document windows, off the task bar
    WINDOW_NOTITLE = 0x1000,  // thin border, no title bar
    WINDOW_HUD = 0x2000,      // carried and reported only
    WINDOW_OWNBITS = WINDOW_FLOATING | WINDOW_NOTITLE | WINDOW_HUD
};

// What the UI library is given for a style: the own bits removed, the
// floating bit turned into "no task bar" (and always-on-top, see
// window_wants_on_top).
uint32_t window_mask_style(uint32_t style);
bool window_wants_on_top(uint32_t style);

// ---- the stacking order ----------------------------------------------------------------------
// Adds a window (at the front of its band) or updates its style (a change of
// the floating bit moves it to the front of its new band).
void window_add(WindowKey w, uint32_t style);
void window_remove(WindowKey w);
bool window_known(WindowKey w);
uint32_t window_style(WindowKey w);
// Front first: the floating band, then the others.
std::vector<WindowKey> window_zorder();
// The window directly in front of / behind w (across the bands), null when none.
WindowKey window_above(WindowKey w);
WindowKey window_below(WindowKey w);
void window_tofront(WindowKey w);
void window_toback(WindowKey w);
// Places w directly behind other (w stays in its own band: a floating window
// never goes behind a document window, nor a document window into the band).
void window_placebehind(WindowKey w, WindowKey other);
// Always-on-top asked by the runtime (the "topmost" message); a floating
// window is on top anyway.
void window_settopmost(WindowKey w, bool on);
bool window_topmost(WindowKey w);

// ---- states ------------------------------------------------------------------------------------
void window_setvisible(WindowKey w, bool on);
bool window_visible(WindowKey w);
void window_setmaximised(WindowKey w, bool on);
bool window_maximised(WindowKey w);
void window_setminimised(WindowKey w, bool on);
bool window_minimised(WindowKey w);
void window_setfullscreen(WindowKey w, bool on);
bool window_fullscreen(WindowKey w);

// ---- frame border ----------------------------------------------------------------------------
struct FrameBorder {
    int left = 0, top = 0, right = 0, bottom = 0;
};
// The frame a window has: the test setting when one is set, else what the
// UI layer read from the native peer (native).
FrameBorder window_frame(FrameBorder native);
void window_set_test_frame(const FrameBorder &frame);
void window_clear_test_frame();
bool window_test_frame_set();

// ---- application activation ------------------------------------------------------------------
// The recorded foreground state: -1 not yet known, 0 background, 1 foreground.
int app_activation_state();
// Called with the new state when it differs from the recorded one; the
// state is recorded after the call.
using ActivationListener = void (*)(bool active);
void app_set_activation_listener(ActivationListener listener);
// Reports the foreground state as seen now (the UI layer's periodic check);
// the listener runs only on a change.
void app_report_activation(bool active);
// Tests: from now on the foreground check answers active (instead of asking
// the system), and the change is reported at once.
void simulate_app_activation(bool active);
// Whether a simulated state is in force, and which.
bool app_activation_simulated(bool *active);
// Forgets the recorded state, the simulation and every window (tests).
void window_reset_for_tests();

}  // namespace kiv::os
