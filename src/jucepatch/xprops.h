// Answers JUCE's repeated reads of a window's state properties without asking
// the X server each time.
//
// JUCE reads a window property from the server (a full round trip) every time
// it asks whether one of its windows is minimised (WM_STATE, read by every
// isShowing() of a component on it), whether it is hidden (_NET_WM_STATE), or
// what its user time is (_NET_WM_USER_TIME, read when it raises a window or
// grabs the focus), or how wide the window manager's frame is
// (_NET_FRAME_EXTENTS, read whenever the window is placed). Opening a window
// asks these questions many times, and an answer cannot change unless its
// property changes, which the server tells: JUCE's windows select
// PropertyChangeMask, so every change of one of their properties, by any
// client, sends a PropertyNotify to this connection.
//
// xprops_install() replaces JUCE's table entry for XGetWindowProperty with a
// wrapper that keeps, for JUCE's own windows and those four properties only,
// the answer of the first read and gives copies of it to the reads that follow.
// A window JUCE makes with PropertyChangeMask starts with those properties
// known absent (a new window has no properties, and every one set afterwards
// is told). An answer is dropped
//   - when a PropertyNotify for that window and property arrives (it is caught
//     as Xlib reads the event off the connection, before any queue), and
//     before answering, events that have already arrived are read in without
//     waiting, so a change another client made and synced is seen;
//   - when JUCE changes or deletes that property itself (through its table);
//   - when the window is destroyed (by JUCE, or a DestroyNotify arrives).
// So the answer is the server's as far as the events that have arrived tell.
//
// The same holds for the input focus, which JUCE reads (XGetInputFocus) only to
// learn whether it lies in one of its windows, twice or three times for each
// focus grab: the answer is kept until a FocusIn or FocusOut reaches one of
// JUCE's windows (they select FocusChangeMask, and the focus cannot move into
// or out of them without one), JUCE sets the focus, or a window is destroyed.
// A move between two windows of other programs is not told, and changes
// nothing JUCE derives from the answer.
//
// JUCE reads a window's attributes before each focus grab only for its map
// state. The map state of JUCE's top-level windows (children of the root that
// select StructureNotifyMask) is told by their MapNotify, UnmapNotify and
// ReparentNotify events and by the program's own map and unmap requests; with
// the root as parent a window is viewable exactly when mapped, so such reads
// are answered from the server's last answer with that state. After the
// program maps a window the state is unknown until its MapNotify arrives (a
// window manager may hold the map back). A focus the program sets without a
// time on a window so known viewable is known at once, since the server cannot
// refuse it.
#pragma once

#include <vector>

namespace kiv {

// Installs the cache on JUCE's display; once per process, on the message
// thread, after the display is open. Returns false when there is no display.
bool xprops_install();
// Removes it and forgets every answer (before the display closes).
void xprops_remove();

// Reads served by the server and from the cache since install (tests, benchmarks).
struct XPropsCounts {
    unsigned long server = 0;
    unsigned long cached = 0;
};
XPropsCounts xprops_counts();
// Window attribute reads served by the server and from the known map state
// (tests, benchmarks).
struct XPropsWindowCounts {
    unsigned long attributes_server = 0;
    unsigned long attributes_cached = 0;
};
XPropsWindowCounts xprops_window_counts();
// A window's map state (IsUnmapped 0, IsUnviewable 1, IsViewable 2, or -1 when
// it cannot be read) read the way JUCE reads it, or asked of the server past
// the kept answers (tests).
int xprops_map_state(unsigned long window, bool from_server);
// The input focus read the way JUCE reads it, or asked of the server (tests).
unsigned long xprops_input_focus(bool from_server);

// A 32-bit property of a window on JUCE's display read the way JUCE reads it
// (through its table of Xlib functions); false when the window has none (tests).
bool xprops_read_longs(unsigned long window, const char *property, std::vector<long> &values);
// Sets such a property the way JUCE sets one, or deletes it when values is
// empty (tests).
void xprops_write_longs(unsigned long window, const char *property, const char *type, const std::vector<long> &values);

}  // namespace kiv
