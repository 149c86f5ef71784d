// The "workspace" class of the no-box namespace: shows files and folders
// with the desktop's programs ("revealinfinder", "open"). Programs start
// from argument vectors (no shell), and only for items that exist.
#pragma once

namespace kiv {

void workspace_classinit();
// How a program is started (replaceable for tests): the program (a name
// searched on PATH) and its one argument; 0 when it started.
extern long (*workspace_launch)(const char *program, const char *argument);

}  // namespace kiv
