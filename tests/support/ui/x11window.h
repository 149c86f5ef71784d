// Window-manager stand-ins for UI tests on a bare X server (kiv::test::wm,
// apart from the shell tests' own inline helpers of similar names).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::test::wm {

// Sends the window manager's close request (WM_DELETE_WINDOW) to a window.
void send_close(juce::Component &window);

// Without a window manager the server lacks the protocol atoms until someone
// interns them; the UI library only looks them up, so they are made first.
void prime_atoms();

// The pixels of a showing component as the X server holds them in its
// window (what is on the screen, not a fresh rendering): an invalid image
// when they cannot be read.
juce::Image server_image(juce::Component &c);

// True when a window manager may give this component's window the keyboard
// focus: the window is managed (not override-redirect) and takes input (its
// WM_HINTS do not refuse it, or it speaks WM_TAKE_FOCUS). False also for a
// component with no window.
bool manager_may_focus(juce::Component &c);

}  // namespace kiv::test::wm
