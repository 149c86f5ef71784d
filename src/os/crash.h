// Crash reports: when the process meets a fault that nothing handles
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT), a text report is written into
// "$XDG_CONFIG_HOME/Tessel '31/Logs" (else "~/.config/...") and the signal's
// default action then ends the process as it would have without the report.
//
// The report is named "<prefix>-YYYY-MM-DD_hh-mm-ss-<build>.dmp" (local time)
// and holds the signal, the registers, a backtrace of addresses and the map of
// loaded modules; it never holds memory contents. The file is created
// exclusively with mode 0600. At most one report is written per process: the
// first thread that reaches the filter is the only writer.
//
// Everything the filter needs (the folder name, the time-zone offsets of the
// coming months, the unwinder) is prepared at installation, so that the
// filter itself makes only async-signal-safe calls.
#pragma once

#include <csignal>

namespace kiv::os {

// The seven hexadecimal digits of the build that end every report name.
const char *crashreport_build_id();

// Clears the written flag, sets the name prefix ("Kiv" when null), prepares
// the folder name and the local-time table, gives the calling thread an
// alternate signal stack (so that a stack overflow can still be reported) and
// makes the handler the action of the fault signals.
void crashreport_install(const char *prefix = nullptr);

// Gives the calling thread an alternate signal stack of its own, for threads
// other than the installing one; a thread that has one keeps it.
void crashreport_thread_altstack();

// Writes the report for a fault (info and context may be null: the report then
// says so) unless one was written already. Answers 0 in every case; a failure
// (no folder, file not created) ends the filter quietly.
int crashreport_filter(int sig, siginfo_t *info, void *context);

// The report's file name (without folder) for a local time, as the filter
// builds it.
void crashreport_filename(char *out, unsigned long size, int year, int month, int day, int hour, int minute,
                          int second);
// The local time of a moment (seconds since 1970, UTC) as the filter works it
// out from the zone table made at installation: year, month, day, hour,
// minute, second into out.
void crashreport_localtime(long long seconds, int out[6]);

// The folder the reports go to, as prepared by the last installation ("" before).
const char *crashreport_folder();

}  // namespace kiv::os
