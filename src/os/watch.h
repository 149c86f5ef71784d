// The platform layer's folder watch: one background thread that waits for
// changes in watched folders (inotify) and calls a change procedure on that
// thread whenever something in a folder changes. Only the fact of a change is
// reported, never what changed.
#pragma once

#include <cstdint>

namespace kiv::os {

// Codes of a change procedure: a change, lost changes (the system's queue
// overflowed: every watch is told), or the folder could not be watched (the
// system's error code is passed as a negative number).
enum { watch_changed = 0, watch_overflow = 1022 };
using watch_proc = void (*)(void *context, int code);

// Starts watching a folder (this folder only, not its subfolders); the watch
// thread starts with the first watch. Answers a token (never 0). A folder that
// cannot be watched still gets a token (it is never told anything) and *error
// receives the system's error code (0 on success).
uint64_t watch_begin(const char *folder, watch_proc proc, void *context, int *error);
// Ends a watch; after it returns its procedure is not called again.
void watch_end(uint64_t token);
// The number of changes the thread has seen (any watch), for tests that wait
// for the system's notice before moving on.
uint64_t watch_changes_seen();
// The number of live watches.
long watch_count();

}  // namespace kiv::os
