// Kernel-internal side of posting: the debugger-output switch, the mirror
// switch, and the hooks through which posting reaches parts built later.
#pragma once

#include "kiv/types.h"

namespace kiv {

// ---- debugger output (cpost) ---------------------------------------------
// True when a KIV_LOGGING value silences cpost: exactly "disabled".
bool logging_value_disables(const char *value);
// Whether cpost writes. Decided from KIV_LOGGING at the first call and kept
// for the rest of the run.
bool cpost_enabled();

// ---- mirror switch ------------------------------------------------------
// When on, every post is also written to the debugger output. Switched by the
// global object's setmirrortoconsole / getmirrortoconsole.
void post_setmirrortoconsole(bool on);
bool post_getmirrortoconsole();

// ---- console-visible switch ---------------------------------------------------
// On at start; kivwindow_showifvisible opens the console window while it is on.
void post_setconsolevisible(bool on);
bool post_getconsolevisible();

// ---- hooks into parts built later ---------------------------------------------
// Each starts at the default named beside it; the providing part installs its own.

// Moves a call of fn(x, s) to the main thread, queued like a deferred call.
// Default post_defer_now: there is no main-thread queue yet, so the call runs
// at once on the calling thread (posting is thread-safe).
using post_symfn = void (*)(void *x, symbol *s);
extern void (*post_defer_hook)(post_symfn fn, void *x, symbol *s);
void post_defer_now(post_symfn fn, void *x, symbol *s);

// The box stored in an object's per-object storage under "#B", or null.
// Default: null (no per-object storage yet).
extern void *(*post_obex_box_hook)(void *x);

// A dictionary's text form for posting, as a new kernel block the caller frees
// with sysmem_freeptr, or null. Default: null (no dictionaries yet).
extern char *(*post_dictionarytext_hook)(void *dictionary);

// Makes sure the console window controller exists and opens its view.
// Default: nothing (no console window yet).
extern void (*post_showconsole_hook)();

}  // namespace kiv
