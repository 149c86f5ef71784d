// Movies read through FFmpeg (libavformat, libavcodec, libswscale): a file's
// size and duration, one frame at a time scaled to a size, and a decoder
// that steps through a movie's frames in order. Pictures come back as UI
// library images (ARGB). Any thread; one object is used by one thread at a
// time.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <string>

namespace kiv::os {

struct MovieInfo {
    int width = 0, height = 0;
    double duration_ms = 0;  // 0 when unknown
    double fps = 0;          // frames per second, 0 when unknown
};

// The size and duration of a movie file; false when it has no video stream
// FFmpeg can decode.
bool movie_probe(const std::string &path, MovieInfo *info);

// The frame shown at `seconds` (the first frame when the movie is shorter),
// scaled to width x height (the movie's own size when either is 0). An
// invalid image when the file cannot be read.
juce::Image movie_frame(const std::string &path, double seconds, int width, int height);

// Steps through a movie's frames from its start.
class MovieDecoder {
public:
    MovieDecoder();
    ~MovieDecoder();
    MovieDecoder(const MovieDecoder &) = delete;
    MovieDecoder &operator=(const MovieDecoder &) = delete;

    bool open(const std::string &path);
    void close();
    bool isOpen() const;
    const MovieInfo &info() const;
    // The frame at `ms` from the start (decoding forward; a time before the
    // last frame read starts again from the beginning), scaled to width x
    // height (the movie's own size when 0). Invalid past the end.
    juce::Image frameAt(double ms, int width, int height);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kiv::os
