// Standalone start-up: a copy of the program with a collective named after
// itself beside it loads that collective instead of being the editing
// environment. The flags, the collective's name and the deferred load.
#pragma once

#include <string>

#include "kiv/types.h"

struct atom;

namespace kiv {

// The standalone flag (set by stage 1 when the collective exists) and the
// collective-found flag (set by stage 2).
bool standalone_isstandalone();
void standalone_setstandalone(bool on);
bool standalone_collectivefound();
// The standalone setting "cantclosetoplevelpatchers" (off unless set).
bool standalone_cantclosetoplevelpatchers();
void standalone_setcantclosetoplevelpatchers(bool on);
// The collective's file name for an executable file name ("" = this program's).
std::string standalone_collectivename(const std::string &exe = {});
// 1 when the collective's file lies in the application's folder.
long standalone_collectiveexists();
// Stage 2's slot: asks again, and queues the load when the program is a standalone.
// Answers true when the program runs as a standalone (stage 2 then ends).
bool standalone_stage2();
// The deferred load (on the main thread).
void standalone_loadcollective();
// For tests: clears both flags.
void standalone_reset_for_tests();
// Registers the box class "onecopy" (once).
void onecopy_initclass();
// The global object's "shortcut": with more than one atom, records the first
// atom and the others' texts joined with blanks. Nothing else reads the list.
void *standalone_shortcut(void *x, symbol *s, long argc, atom *argv);
long standalone_shortcutcount();
symbol *standalone_shortcuttext(long index);

}  // namespace kiv
