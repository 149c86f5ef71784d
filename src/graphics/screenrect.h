// Rectangles that come from outside the program (patcher and project files,
// preferences, workspace entries, messages) bounded to what a screen can
// hold before a window or view is made from them: a rectangle of a damaged
// or hostile file opens a window of a size the window system takes, whose
// numbers convert to pixels without overflow, instead of failing or
// overflowing on the way.
#pragma once

#include <algorithm>
#include <cmath>

#include "kiv/atom.h"
#include "kiv/jgraphics.h"

namespace kiv {

// The largest position (either sign) and size a screen rectangle keeps.
constexpr double kScreenRectLimit = 16384;

// r bounded: a number that is not finite takes fallback's; x and y lie
// within ±kScreenRectLimit; a width or height that is not above 0 takes
// fallback's, and one above the limit is cut to it. fallback is bounded
// the same way (its sizes may be 0: a rectangle "not set").
inline rect screenrect_bounded(const rect &r, const rect &fallback) {
    auto position = [](double v, double other) {
        if (!std::isfinite(v)) v = std::isfinite(other) ? other : 0;
        return std::clamp(v, -kScreenRectLimit, kScreenRectLimit);
    };
    auto size = [](double v, double other) {
        if (!std::isfinite(v) || v <= 0) v = std::isfinite(other) && other > 0 ? other : 0;
        return std::min(v, kScreenRectLimit);
    };
    return rect{position(r.x, fallback.x), position(r.y, fallback.y), size(r.width, fallback.width),
                size(r.height, fallback.height)};
}

// The same for four numbers in place (x, y, width, height).
inline void screenrect_bound(double r[4], const rect &fallback) {
    const rect b = screenrect_bounded(rect{r[0], r[1], r[2], r[3]}, fallback);
    r[0] = b.x;
    r[1] = b.y;
    r[2] = b.width;
    r[3] = b.height;
}

// A rectangle from atoms, bounded: an atom that is not a number (a word, a
// missing one) counts as not finite, so it takes fallback's number.
inline rect screenrect_fromatoms(long ac, const atom *av, const rect &fallback) {
    double v[4];
    for (long i = 0; i < 4; ++i) {
        const atom *a = av && i < ac ? av + i : nullptr;
        const bool number = a && (atom_gettype(a) == atomtype_long || atom_gettype(a) == atomtype_float);
        v[i] = number ? double(atom_getfloat(a)) : NAN;
    }
    return screenrect_bounded(rect{v[0], v[1], v[2], v[3]}, fallback);
}

}  // namespace kiv
