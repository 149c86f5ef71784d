// The search-path mirror: "remotekivpathsync" objects (made by a peer through
// the local object server) keep the peer's search path in step with this one.
#pragma once

namespace kiv {

// Registers the class once (the path system's start-up).
void remotepathsync_classinit();
// Announcements of the search path's root entries to the current mirror.
void remotepathsync_added(short path, short recursive);
void remotepathsync_willberemoved(short path);
// The current mirror (the most recently made), or null.
void *remotepathsync_current();

}  // namespace kiv
