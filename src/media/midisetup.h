// The MIDI Setup window ("midisetup" with its "deviceviewer" box): the ports
// of the MIDI port layer in a table, edited in place.
#pragma once

#include "kiv/dataview.h"

namespace kiv::midi {

// Opens the window (made when there is none) and brings it to the front.
void midisetup_open();
// Installs the opener and the refresher in the port layer's hooks.
void midisetup_install();
// The open window's parts (null while no window is open).
void *midisetup_instance();
void *midisetup_view();
void *midisetup_patcher();
jdataview *midisetup_dataview();
// The remembered rectangle goes back to the first run's (a restart of the program).
void midisetup_reset();

}  // namespace kiv::midi
