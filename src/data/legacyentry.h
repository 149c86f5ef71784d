// Kernel-internal side of the legacy entry points: the UI library's call that
// moves the mouse pointer.
#pragma once

namespace kiv {

// Moves the mouse pointer to screen position (x, y). Installed by the UI
// layer (the desktop's mouse-position call); the default does nothing.
extern void (*movecursor_hook)(int x, int y);

}  // namespace kiv
