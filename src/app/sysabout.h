// The About window and the version line it shows.
#pragma once

#include <cstddef>

namespace kiv {

// Opens the About window, building it when none is open; answers its owner.
void *sysabout_open();
// The open About patcher, or null.
void *sysabout_patcher();
// "Version <release> (64-bit linux)".
void kiv_versionstring(char *out, size_t size);

}  // namespace kiv
