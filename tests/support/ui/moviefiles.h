// Movie files written by tests: MJPEG in an AVI container through FFmpeg.
#pragma once

#include <string>

namespace kiv::test {

// `frames` frames at 25 per second of one colour (0xRRGGBB), width x height
// (even numbers). True when the file was written.
bool write_mjpeg_movie(const std::string &path, int width, int height, int frames, unsigned rgb);

}  // namespace kiv::test
