// The Packages window (File > Packages...): one row per package that has a
// folder, with its state and buttons to enable or disable it and, for a
// package installed into the user packages folder, to remove it (a copy is
// kept in "Packages (removed)"). Main thread only.
#pragma once

namespace juce {
class Component;
}

namespace kiv {

// Opens the window, or brings it to the front with its rows read again.
void packageswindow_open();
// Closes it (nothing when it is not open).
void packageswindow_close();
// The window's content while it is open, else null (tests).
juce::Component *packageswindow_content();

}  // namespace kiv
