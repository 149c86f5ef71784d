// The work behind three messages of the global "kiv" object that sit on the
// plug-in machinery: opening a class's help, restarting the program, and
// reporting the plug-in libraries that are not the maker's own. The object's
// message handlers call these.
#pragma once

#include "kiv/types.h"

namespace kiv {

// "openhelp": queued as a low-priority deferred call; when it runs, an empty
// second name opens the class's help patcher, a non-empty one posts
// "no help file found for %s". Answers false when it could not be queued.
bool kiv_openhelp(symbol *classname, symbol *second);
// "relaunchkiv": starts the program's own executable again, with the
// arguments of this run, once this process has ended (kiv_relaunch_spawn),
// then sends "quit" to the global object. 0, or -1 when it cannot be started.
long kiv_relaunch();
// The quit that a restart asked for was cancelled: the program that was to
// start after this process ends is not started (its waiting child is ended).
// The waiting child's process id, or 0 when no restart was pending.
int kiv_relaunch_calloff();
// "reportnonfactoryexternals": posts "%s: non-factory external\n" for every
// plug-in library under the resources folder whose property
// "t31factoryexternal" is not "yes".
void kiv_reportnonfactoryexternals();

// The start used by kiv_relaunch: the program with its argument vector once
// this process has ended (0, or an error code); replaceable for tests.
extern int (*kiv_relaunch_spawn)(const char *program, char *const argv[]);

}  // namespace kiv
