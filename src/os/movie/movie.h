// Movie files read through FFmpeg (libavformat/libavcodec): the size and
// length of a movie, and its frames as RGBA pixels. In place of the video
// engine's movie reader.
#pragma once

#include <cstdint>
#include <vector>

namespace kiv::os {

struct MovieInfo {
    int width = 0;
    int height = 0;
    double duration_ms = 0;
};

// Reads the first video stream's size and the movie's length; false when the
// file is no movie this layer can read.
bool movie_probe(const char *path, MovieInfo *out);

// Decodes the frame shown at `ms` (the last frame that starts at or before
// it) into RGBA rows of width * 4 bytes; false when it cannot be decoded.
bool movie_frame(const char *path, double ms, std::vector<uint8_t> *rgba, int *width, int *height);

}  // namespace kiv::os
