// Keeps window-system events from waiting unseen in Xlib's queue.
//
// JUCE's Linux loop handles X events from a callback on the display
// connection's socket, which runs only when the socket becomes readable. Xlib
// also reads every event that has arrived into its own queue whenever it waits
// for a reply (XSync, a property read, a pointer query) or looks for one event
// (JUCE's check for a finished shared-memory paint). When that happens outside
// the socket callback -- in a timer, a posted message, a paint -- the socket is
// left drained while the events sit in Xlib's queue, and the loop sleeps until
// some other event arrives: a key press or click can then stay unhandled for as
// long as the user does nothing else.
//
// xqueue_install() watches for that: after each Xlib request on JUCE's display,
// and after JUCE's shared-memory paint check, it looks at the length of Xlib's
// queue, and when events wait there it wakes the loop through a pipe of its own,
// whose callback runs JUCE's X event handling for them.
#pragma once

namespace kiv {

// Installs the watch on JUCE's display (opening it if need be); once per process,
// on the message thread. Returns false when there is no display.
bool xqueue_install();
// Removes the watch (before the display closes).
void xqueue_remove();
// Waits until the X server has handled every request made so far on JUCE's
// display and handles, through JUCE's own callback, the events that came back
// (a window's placement and exposure): for tests that must see a window settled.
void xqueue_sync();
// Wakes the loop when events wait in Xlib's queue of JUCE's display (for
// layers that read events in themselves); any thread.
void xqueue_wake_if_queued(void *display);
// How many times the watch found events waiting and woke the loop (tests).
unsigned long xqueue_wakes();

}  // namespace kiv
