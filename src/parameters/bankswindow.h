// The parameter banks window of a hub ("param_banks_window", with its table
// box "param_banks_windata").
#pragma once

namespace kiv::params {

// Registers both classes and the hub's banks-window maker (once).
void bankswindow_classinit();
// What a window holds (null when it is not a window or holds none).
void *param_banks_window_dataview(void *window);
void *param_banks_window_view(void *window);
// The remembered rectangle goes back to the first run's (a restart of the program).
void param_banks_window_reset();

}  // namespace kiv::params
