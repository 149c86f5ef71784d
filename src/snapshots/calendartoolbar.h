// Toolbar items of the calendar and of snapshots (see calendartoolbar.cpp).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "views/toolbarcontrols.h"

namespace kiv::snapshots {

// A dot of the calendar button: its row, column and day of the month.
struct toolbarcalendar_dot {
    int row, column;
    long day;
};
// The dots of a month (week from Sunday, or from Monday when weekstart is 2).
std::vector<toolbarcalendar_dot> toolbarcalendar_dots(long year, long month, long weekstart);
// Tests: the first weekday the button uses instead of the locale's (0: the locale's).
void toolbarcalendar_setweekstart(long day);
// The check box of an autosave snapshot component; the menu of a snapshot menu box.
juce::Button *toolbarautosavesnapshot_checkbox(juce::Component *c);
views::BasicMenu *toolbarsnapshotmenu_menu(void *box);

void toolbarcalendar_initclass();
void toolbarautosavesnapshot_initclass();
void toolbarsnapshotmenu_initclass();

}  // namespace kiv::snapshots
