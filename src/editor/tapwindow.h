// The watchpoints window: a patcher window holding one `tapviewer` box whose
// table lists every watchpoint (number with its mode mark, mode menu,
// sender, patcher, last message, count, recent history).
#pragma once

#include <vector>

namespace kiv::editor {

// The class slot "wiretap, tapdisplay, tapviewer, tapcontroller, history":
// registers the watchpoint classes and the window's, binds
// "tapcontroller_show" and defines the preference `tapwindow_rect`.
void tapwindow_classslot();
// Opens (or brings forward) the window; answers its window patcher.
void *tapcontroller_show();
// The open window's patcher and table box, or null (tests).
void *tapwindow_patcher();
void *tapwindow_viewer();
// The watchpoint numbers of the table's rows, top to bottom (tests).
std::vector<long> tapwindow_rownumbers();
// The text window the last "Open History in Text Window" made, once (tests).
void *tapwindow_takehistorywindow();
// Closes the window when it is open (tests, quitting).
void tapwindow_close();

}  // namespace kiv::editor
