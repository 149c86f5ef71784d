// "sketch_image": an ARGB image whose pixels messages edit as plain bytes
// (blue, green, red, alpha in memory; never premultiplied).
#pragma once

#include <cstdint>

#include "kiv/jgraphics.h"
#include "kiv/types.h"

struct t_sketch_image {
    object_header ob;
    void *obex;
    int32_t width;
    int32_t height;
    jgraphics_surface *surface;  // counted reference, or null
    long size[2];                // the "size" attribute's storage
};

namespace kiv {
// Registers the class once (kernel start-up, or first use).
void sketch_image_initclass();
}  // namespace kiv
