// The desktop around the drawing API, C++ side: the desktop window component
// behind jdesktopui, the key and modifier mappings from the UI library's codes
// to the program's numbers, the cursor table, the High-DPI switch and the
// services this layer installs for the kernel (mouse moves, key state).
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "graphics/uitime.h"
#include "kiv/jdesktop.h"

namespace kiv {

// ---- key numbers, modifiers, cursors --------------------------------------------------------
// The program modifier bits of the UI library's modifier flags (see jdesktop.h).
long desktop_modifiers(const juce::ModifierKeys &mods);
// The character of a key press: page up 11, page down 12, end 4, home 1,
// arrows 28-31, delete 127, F1-F12 16, else the key's text character; with
// Ctrl held and Alt not, the control character of the key when it is one.
long jkeyboard_keypress_to_char(const juce::KeyPress &key);
// The standard cursor of a cursor type (the arrow for unknown types).
juce::MouseCursor desktop_cursor_for_type(long type);
// The picture cursor jmouse_setcursor_surface made last: its size and hot
// spot, as given to the UI library (the cursor object does not tell them).
// All zero before the first.
struct desktop_picture_cursor {
    int width, height, xhot, yhot;
};
desktop_picture_cursor desktop_last_picture_cursor();

// ---- High DPI -------------------------------------------------------------------------------
// Whether the system offers per-window DPI (here: JUCE's displays answer it).
// Tests can switch it off.
bool desktop_per_window_dpi();
void desktop_set_per_window_dpi(bool on);
// Marks the process's DPI set-up as done: from now on the High-DPI switch is
// fixed. Done by the first desktop window (and by whoever makes the first
// top-level window before that).
void desktop_dpi_setup_done();
bool desktop_dpi_setup_is_done();
// The switch itself, and whether High DPI is active (switch on and supported).
bool desktop_highdpi_switch();
bool desktop_highdpi_active();

// ---- services -------------------------------------------------------------------------------
// Fills the kernel's mouse-move hook and the live key state source with the
// UI library's (the key state only when no source is set yet). Safe before
// the UI library has a display (they then do nothing).
void desktop_install();
// The desktop application turns this on before its start-up: from then on the
// live key state and the mouse come from the display. Off (the runs without a
// window), keys read as up and the mouse does not move.
void desktop_set_live(bool on);

// For tests: the DPI state back to its start (switch on, per-window DPI on,
// set-up not done).
void desktop_reset_for_tests();

// ---- the desktop window ---------------------------------------------------------------------
// A borderless, non-opaque component on the desktop (temporary window that
// ignores key presses) that hands painting, hit testing and the mouse to its
// owner object by message, and fades in and out on a 33 ms timer.
class DesktopUIComponent : public juce::Component {
public:
    DesktopUIComponent(void *owner, long flags);
    ~DesktopUIComponent() override;

    void fadeIn();
    void fadeOut();
    // Shows or hides at once (no fade), leaving no fade running.
    void showNow(bool visible);

    void *owner() const { return owner_; }
    long flags() const { return flags_; }
    int fadeInTime() const { return fadein_; }
    int fadeOutTime() const { return fadeout_; }
    void setFadeTimes(int in, int out) { fadein_ = in; fadeout_ = out; }
    float alpha() const { return alpha_; }
    bool fadingIn() const { return fadingin_ != 0; }
    bool fadeTimerRunning() const { return timer_.running(); }
    jgraphics *graphics() const { return graphics_; }

    // One tick of the fade timer (the timer calls it; tests may too).
    void fadeTick();

    void paint(juce::Graphics &g) override;
    bool hitTest(int x, int y) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;

private:
    // (Re)starts the fade timer for the time left.
    void schedule(double remaining);
    // Sends a mouse message to the owner when it answers it; the answer.
    void *send_mouse(const char *selector, const juce::MouseEvent &e, const juce::MouseWheelDetails *wheel = nullptr);

    void *owner_;
    int32_t flags_;
    int32_t fadein_ = 0;
    int32_t fadeout_ = 0;
    jgraphics *graphics_ = nullptr;
    float alpha_ = 1.0f;
    int32_t fadingin_ = 0;
    double fadeend_ = 0;
    ui::Timer timer_;
};

// The component behind a jdesktopui handle (the handle is the component).
inline DesktopUIComponent *desktopui_component(jdesktopui *w) { return reinterpret_cast<DesktopUIComponent *>(w); }

}  // namespace kiv
