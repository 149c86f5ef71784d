// The "workspace" class of the no-box namespace: shows files and folders
// with the desktop's programs ("revealinfinder", "open"). Programs start
// from argument vectors (no shell), and only for items that exist.
#pragma once

namespace kiv {

void workspace_classinit();

}  // namespace kiv
