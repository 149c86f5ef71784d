// A shape that is filled again and again in the same place (a cord's body and
// edge, an iolet's half disc) rasterised once and kept.
//
// JUCE's software renderer lays out a new edge table for every fillPath: it
// flattens the path and, for each line of it, adds a point to the table every
// few 1/256ths of a pixel down the line (every 1/256th on a long, shallow
// line), then sorts every row. For a cord that is most of the cost of drawing
// it, and the same each time the cord is drawn where it was. A KeptFill keeps
// what the last rasterisation set (the level of each pixel the shape touches,
// runs of one level kept as runs) and hands that to the renderer's pixel
// filler, within its current clip and with its current colour and opacity,
// while the shape is drawn with the same transform up to a move by whole
// device pixels (a scroll, a layer image redrawn at another origin). The
// pixels are the ones fillPath sets. As the canvas's images, the
// rasterisation is made on reuse: the first fill in a place is fillPath's,
// the second keeps what it sets. A fill other than a solid colour, or a
// clip other than whole-pixel rectangles, goes through fillPath.
//
// The caller keeps one KeptFill per shape and clears it when the shape
// changes. Main thread (or one thread at a time) only.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kiv {

class KeptFill {
public:
    // `variants`: how many rasterisations (for different transforms, each up
    // to whole-pixel moves) are kept at once; the least recently used goes.
    explicit KeptFill(size_t variants = 1);
    ~KeptFill();
    KeptFill(KeptFill &&) noexcept;
    KeptFill &operator=(KeptFill &&) noexcept;

    // Fills `path` through `transform` with the current fill of `g`, as
    // g.fillPath(path, transform) does. A context other than the software
    // renderer, or a shape too large to keep, is filled by fillPath itself.
    void fill(juce::Graphics &g, const juce::Path &path, const juce::AffineTransform &transform = {});
    // Drops every kept rasterisation (the shape changed).
    void clear();
    // The bytes the kept rasterisations take.
    size_t bytes() const;

    // Rasterisations made by every KeptFill since the process started, and
    // the bytes all KeptFills keep now.
    static long rasterisations();
    static size_t allBytes();

    // A kept rasterisation is at most this many device pixels high or wide;
    // a larger shape is filled by fillPath each time.
    static constexpr int maxSide = 4096;

private:
    struct Raster;
    struct Variant;
    Variant *lookup(const juce::AffineTransform &local, bool nonZero);
    Variant &remember(const juce::AffineTransform &local, bool nonZero);
    void rasterise(Variant &v, const juce::Path &path, const juce::AffineTransform &device, int dx, int dy);
    std::vector<std::unique_ptr<Variant>> kept;
    size_t capacity;
    uint32_t uses = 0;
};

}  // namespace kiv
