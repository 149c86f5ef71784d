// Movie files written by tests: MJPEG in an AVI container through FFmpeg.
#pragma once

#include <string>
#include <vector>

namespace kiv::test {

// `frames` frames at 25 per second of one colour (0xRRGGBB), width x height
// (even numbers). True when the file was written.
bool write_mjpeg_movie(const std::string &path, int width, int height, int frames, unsigned rgb);

// One run of frames of a movie whose frames change size or pixel format: the
// left half of each frame one colour, the right half another.
struct MoviePart {
    int width, height, frames;
    unsigned left, right;  // 0xRRGGBB
    bool full_chroma;      // 4:4:4 instead of 4:2:0
};
// The parts one after another in one MJPEG stream at 25 frames a second (the
// stream's header gives the first part's size). True when written.
bool write_mjpeg_parts(const std::string &path, const std::vector<MoviePart> &parts);

}  // namespace kiv::test
