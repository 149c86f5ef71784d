// Plug-in object libraries: loading a library file of type kv64 (an ELF shared
// object named *.kve64) by absolute path, entering it, keeping it loaded, and
// remembering the files that failed.
#pragma once

#include "kiv/types.h"

namespace kiv {

// Loads the library at an absolute path and calls its entry ("ext_main", else
// "main") with the library's handle; classname is the class the library is
// expected to define (used in messages and for the file-name alias). 0 on
// success, -1 on failure: a relative path (silently), a file that failed
// recently (silently), a library that cannot be loaded ("Error %d loading
// external %s\n") or one without an entry ("invalid external %s, undefined
// ext_main or main\n"); the last two put the file in the failed set. Every
// load is written to the debug output with its path.
long loader_loadexternal(const char *path, symbol *classname);

// The same for the kernel's library search, which knows only the path: the
// class name is the file's name less its ".kve64" suffix.
long loader_loadexternal_path(const char *path);

// Installs the loader as the kernel's library loader (services().app). Idempotent.
void app_loader_install();

// The failed-file set: true when the file failed recently; clear empties it.
bool loader_failed_contains(const char *path);
void loader_failed_clear();

// Libraries loaded so far (one per successful load, kept until the quit
// sequence releases them).
long loader_loaded_count();
// Releases every loaded library, newest first (the quit sequence).
void loader_release_all();

// The class name whose library is being entered right now, or null.
symbol *loader_current_classname();

// Queues the clearing of the failed set for the next main-queue service as a
// low-priority deferred call (the kernel's defer_low_plain); answers false when
// it could not be queued. Replaceable for tests.
extern bool (*loader_defer_failed_clear)(void (*clear)());

}  // namespace kiv
