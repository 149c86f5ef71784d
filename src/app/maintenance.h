// Debug statistics and the global "kiv" object's maintenance messages.
//
// Statistics: components publish running counts (live dictionaries, ...) as
// attributes of the "kivdebug" object. The class registers itself when its
// constructor first runs; until then every statistics call does nothing, so
// the counting components pay nothing in a normal run.
//
// Maintenance messages: bodies of the "kiv" rows used by developers and
// automated tests (reveal, single-file cache changes, dialog suppression,
// the allocation benchmark, the scheduler self-test, the plug-in scan
// progress queries, the guard-page aids). Each body takes the object and the
// atoms its row declares.
#pragma once

#include <cstdint>

#include "kiv/types.h"

// ---- debug statistics (exported) --------------------------------------------------------------
KIV_BEGIN_DECLS
/* Stores the atoms made from fmt and its values (atom_setformat letters) as
   the value of the kivdebug object's attribute `name`, adding the attribute
   on first use. Only when the class is registered, its object exists or can be
   made, and its `enabledebug` is on; the result of setting, else 0. */
KIV_API kiv_err kivdebug_setvalue(symbol *name, const char *fmt, ...);
/* The same with atoms; -1 when nothing was done. */
KIV_API kiv_err kivdebug_setatoms(symbol *name, long count, atom *atoms);
/* The kivdebug object, made through the registered class when there is none
   yet; null when the class is not registered. */
KIV_API void *kivdebug_get(void);
/* The object's `enabledebug`; 0 when there is no object. */
KIV_API long kivdebug_enabled(void);
KIV_END_DECLS

namespace kiv {

// The class "kivdebug"'s constructor: registers the class in "nobox" on its
// first run (and then routes the kernel's statistics hook here), makes an
// object registered under a unique name and binds the symbol "kivdebug" to it.
void *kivdebug_new();

// ---- dialog suppression ---------------------------------------------------------------------
// While non-zero, file dialogs and other modal dialogs answer "cancelled" (1)
// at once without showing anything.
long dialog_suppressed();

// ---- message bodies ---------------------------------------------------------------------------
// The body for one of the rows below, or null when the name is not one of them.
method maintenance_handler(const char *name);

void *kiv_reveal(void *x, symbol *name);                    // "reveal" (symbol)
void *kiv_addfiletosearchpath(void *x, symbol *name);       // "addfiletosearchpath" (symbol)
void *kiv_removefilefromsearchpath(void *x, symbol *name);  // "removefilefromsearchpath" (symbol)
void *kiv_testing_dialogsuppress(void *x, long value);      // "testing_dialogsuppress" (optional long)
void *kiv_membench(void *x);                                // "membench"
void *kiv_testschedulepurge(void *x);                       // "testschedulepurge"
void *kiv_vstscan_getprogress(void *x);                     // "vstscan_getprogress" (C call)
void *kiv_vstscan_gettooltip(void *x);                      // "vstscan_gettooltip" (C call)
void *kiv_mempagealign(void *x, long ignored);              // "mempagealign" (optional long)
void *kiv_mempagetest(void *x);                             // "mempagetest"
// Test aids offered only in builds with KIV_TEST_AIDS: "crash" faults through
// a null pointer (the crash report then follows), "debugbreak" stops in an
// attached debugger (SIGTRAP).
void *kiv_crash(void *x);
void *kiv_debugbreak(void *x);

// The text written to the debug output by one membench run on the calling
// thread (the message itself runs this once now and once on the scheduler).
void membench_run();

}  // namespace kiv
