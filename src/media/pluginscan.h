// The full plug-in scan: every plug-in in the default folders of every format
// is examined and the formats' scan lists are rebuilt from what was found.
// Examining runs a plug-in's own code, so it happens in a helper program
// (kiv-pluginscan, started with an argument vector) that examines one file
// after another; a helper that crashes, stays too long on one file or reports
// out of turn is replaced by a new one that goes on with the next file, and
// the file is named on the console. Progress goes to the kiv object
// ("scanstatus", "scanstatus_complete") and through the functions bound to
// "##setplugpath_vstscan_percent##" and "##setplugpath_vstscan_progressmsg##"
// while the scan runs. Main thread only.
#pragma once

#include "kiv/types.h"

namespace kiv::media {

// Binds "##setplugpath_fullscan##" to the scan's entry (one symbol atom: "full").
void pluginscan_install();
// Starts a full scan; false when one is already running.
bool pluginscan_start();
// Whether a scan is running.
bool pluginscan_running();
// One round of the running scan: takes what the child reported (waiting up to
// `wait` ms for it). False once the scan has ended. The message loop's timer
// runs rounds by itself.
bool pluginscan_step(int wait);
// Drives the running scan to its end without the message loop (the message
// loop's timer otherwise does it a step at a time).
void pluginscan_finish();
// The longest one file may take to examine before its child is killed
// (milliseconds; 10 s by default).
void pluginscan_set_item_timeout(int milliseconds);
// The program started to examine the files (it is given the file numbers and
// names and reports as kiv-pluginscan does); null or empty: kiv-pluginscan
// beside the running program.
void pluginscan_set_helper(const char *path);

}  // namespace kiv::media
