// What lets an idle program's message thread sleep: the tooltip window polls
// the pointer only while the pointer moves over the program's windows, and a
// display that reports no refresh rate is taken to refresh at 60 Hz (the
// rate at which each window's repaints are sent out).
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::shell {

// The tooltip window to put to sleep while the pointer rests (null: none;
// not owned; attach null before deleting it).
void tooltip_sleep_attach(juce::TooltipWindow *tip);
// A top-level window whose mouse events (its children's too) wake the tooltip window.
void tooltip_wake_source(juce::Component &window, bool add);
// Whether the tooltip window polls the pointer now; puts it to sleep at once (tests).
bool tooltip_awake();
void tooltip_rest_now();

// Gives each display that reports no refresh rate the rate of 60 Hz; a
// window made afterwards repaints at most that often.
void display_refresh_fallback();

}  // namespace kiv::shell
