// Shows a menu the program built as a real popup and reads it from its
// pixels, as the box and port menu tests need. Without a window manager the
// focus is not always handed back to a test's window when the previous menu's
// window goes, and a menu closes itself when none of the program's windows
// has the focus: the helper gives the focus back to `window`, as a window
// manager would, and shows the menu again (up to four times) if it closed
// before it could be read.
#pragma once

#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/jpopupmenu.h"

namespace kiv::test {

// The menu windows on the desktop (a closed menu stays until the message loop
// deletes it) and the one showing now, if any.
std::vector<juce::Component *> popup_menu_windows();
juce::Component *open_popup_menu();

// The text OCR reads from the shown menu (empty when it never showed).
std::string show_popup_and_read(t_jpopupmenu *menu, juce::Component *window);

}  // namespace kiv::test
