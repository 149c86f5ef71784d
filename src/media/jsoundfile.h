// The `jsoundfile` object (namespace "nobox"): opens a sound file through the
// UI library's audio formats (and the raw format last), reads its samples as
// floats, tells its format, loops and markers, plays it through a small
// playback chain and writes float samples to a new file. Every message is a
// direct C call (argument type "cant").
#pragma once

namespace kiv::media {

// Registers the class (idempotent).
void jsoundfile_classinit();

}  // namespace kiv::media
