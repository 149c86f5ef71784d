// Writes small MJPEG movies with libavformat for the movie tests.
#pragma once

#include <string>

namespace kiv::test {

// A movie of `seconds` at `fps` frames a second, each frame filled with a
// colour that changes from frame to frame; true when written.
bool write_mjpeg(const std::string &path, int width, int height, int fps, double seconds);

}  // namespace kiv::test
