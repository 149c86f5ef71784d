// Keeps a window manager's repeated geometry notices from closing open menus.
//
// A window manager sends a window a synthetic ConfigureNotify that tells where
// the window is on the screen whenever it moves its frame, and also (as
// openbox does) when it only raises or activates the window; raising it
// restacks the frame, which the server tells through the frame's parent. JUCE
// takes every ConfigureNotify of a window with a native title bar, and every
// one of a window that holds one of its windows, for a drag of the title bar
// and dismisses the popup menu that blocks the window. A click on a menu title
// of a window that is not yet active opens the menu on the press, and the
// notices of the raise and activation that the same press caused arrive just
// after it: the menu closed again at once, leaving only the title
// highlighted.
//
// xconfigure_install() sets Xlib's event converter for ConfigureNotify on
// JUCE's display to one that drops a notice whose geometry (position, size,
// border) equals the one the last notice of the same kind told about the same
// window, when the notice is the window manager's to the window itself and
// names no sibling, or reaches the program through the window's parent. Such
// a notice tells no move and no resize, and JUCE reads a window's geometry
// from the server on every notice it does get. The server's own notices to a
// window, every notice of a real move or resize and every first notice still
// reach JUCE.
#pragma once

namespace kiv {

// Installs the converter on JUCE's display; once per process, on the message
// thread, after the display is open. Returns false when there is no display.
bool xconfigure_install();
// Removes it and forgets the geometries (before the display closes).
void xconfigure_remove();
// How many notices were dropped since install (tests).
unsigned long xconfigure_dropped();

}  // namespace kiv
