// The Resolve Conflicts window of a device patcher (its "resolveconflicts" message).
#pragma once

#include <cstdint>
#include <string>

namespace kiv {

// Opens the device patcher's window, or brings its existing one forward; the
// rows are brought up to date either way. Answers the window's owner.
void *resolveconflicts_open(void *devicepatcher);
void *resolveconflicts_window(void *owner);
// The table box of the window.
void *resolveconflicts_viewer(void *owner);
// A version's text: its date, then its size (nothing for a bundle).
std::string resolveconflicts_versiontext(uint64_t moddate, int64_t size, uint32_t type);

}  // namespace kiv
