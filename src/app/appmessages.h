// The work behind three messages of the global "kiv" object that sit on the
// plug-in machinery: opening a class's help, restarting the program through
// the relaunch helper, and reporting the plug-in libraries that are not the
// maker's own. The object's message handlers call these.
#pragma once

#include "kiv/types.h"

namespace kiv {

// "openhelp": queued as a low-priority deferred call; when it runs, an empty
// second name opens the class's help patcher, a non-empty one posts
// "no help file found for %s". Answers false when it could not be queued.
bool kiv_openhelp(symbol *classname, symbol *second);
// "relaunchkiv": starts "relaunch.exe" of the resources folder's "support"
// folder with the program's absolute name and this process's id as its
// arguments (an argument vector, no shell), then sends "quit" to the global
// object. 0, or -1 when the helper is missing or cannot be started.
long kiv_relaunch();
// "reportnonfactoryexternals": posts "%s: non-factory external\n" for every
// plug-in library under the resources folder whose property
// "t31factoryexternal" is not "yes".
void kiv_reportnonfactoryexternals();

// The program start used by kiv_relaunch (posix_spawn); replaceable for tests.
extern int (*kiv_relaunch_spawn)(const char *program, char *const argv[]);

}  // namespace kiv
