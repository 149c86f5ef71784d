// A small fixture for the drawing tests: an ARGB image surface with a context
// over it (optionally zoomed), and pixel reads as the UI library unpacks them.
#pragma once

#include <gtest/gtest.h>

#include "graphics/graphics.h"
#include "kiv/sysmem.h"

namespace kiv::test {

struct Canvas {
    explicit Canvas(long width = 32, long height = 32, double zoom = 0) {
        surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, width, height);
        g = zoom > 0 ? jgraphics_create_zoomed(surface, zoom) : jgraphics_create(surface);
    }
    ~Canvas() {
        jgraphics_destroy(g);
        jgraphics_surface_destroy(surface);
    }
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    juce::Colour pixel(int x, int y) const { return surface->image.getPixelAt(x, y); }
    int alpha(int x, int y) const { return pixel(x, y).getAlpha(); }
    bool painted(int x, int y) const { return alpha(x, y) > 127; }
    // The summed coverage of a column between two rows, in pixels.
    double column_coverage(int x, int y1, int y2) const {
        double sum = 0;
        for (int y = y1; y < y2; ++y) sum += alpha(x, y) / 255.0;
        return sum;
    }

    jgraphics_surface *surface = nullptr;
    jgraphics *g = nullptr;
};

// The elements of the context's current path.
inline std::vector<jgraphics_pathelem> path_elements(jgraphics *g) {
    jgraphics_path *copy = jgraphics_copy_path(g);
    jgraphics_pathelem *elems = nullptr;
    const long count = jgraphics_path_getpathelems(copy, &elems);
    std::vector<jgraphics_pathelem> out(elems, elems + count);
    if (elems) sysmem_freeptr(elems);
    jgraphics_path_destroy(copy);
    return out;
}

}  // namespace kiv::test
