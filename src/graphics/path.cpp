// Paths and geometry: how each move, line, curve and shape call adds to the
// context's current path (points enter it through the user matrix), the
// free-standing path objects, and the rectangle and point tests that boxes and
// views use for hit testing.
#include "graphics/graphics.h"

#include <cmath>

#include "kiv/sysmem.h"

namespace {

constexpr double two_pi = 6.283185307179586;

// The point is stored after the user matrix in force at this call, so a later change of matrix
// doesn't move points already in the path. The other path calls and the hit tests rely on the
// stored path being in these transformed coordinates.
void add_move(jgraphics *g, double x, double y) {
    float px = (float)x, py = (float)y;
    g->state->user.transformPoint(px, py);
    g->path.startNewSubPath(px, py);
}

void add_line(jgraphics *g, double x, double y) {
    float px = (float)x, py = (float)y;
    g->state->user.transformPoint(px, py);
    g->path.lineTo(px, py);
}

// The current point in user coordinates.
juce::Point<float> current_user_point(const jgraphics *g) {
    // The path keeps transformed points, so the last one has to go back through the inverse before
    // a caller can add user-space offsets to it. This holds only while state->inverse matches
    // state->user. On an empty path JUCE reports the origin, and that is taken through the inverse
    // too.
    juce::Point<float> p = g->path.getCurrentPosition();
    g->state->inverse.transformPoint(p.x, p.y);
    return p;
}

// Brings angle2 within one turn of angle1 in the direction of the arc.
bool normalise_sweep(double angle1, double &angle2, bool positive) {
    // Angles past any useful size (or not numbers) have no sweep to draw.
    if (!(std::fabs(angle1) < 1e15) || !(std::fabs(angle2) < 1e15)) return false;
    // A positive arc needs angle2 at or above angle1, so whole turns are added until it is: 0 to
    // -pi/2 becomes 0 to 3pi/2. Equal angles pass through as a sweep of nothing.
    if (positive) {
        // When angle2 lies more than 64 turns behind, fmod does in one step what the loop below
        // would do turn by turn. This bounds the loop, which could otherwise run for an enormous
        // count with angles near the 1e15 limit.
        if (angle1 - angle2 > two_pi * 64) angle2 = angle1 - std::fmod(angle1 - angle2, two_pi) + two_pi;
        while (angle2 < angle1) angle2 += two_pi;
        // An end too far ahead is cut to one full turn, not wrapped: 0 to 5pi gives a whole
        // circle, not the half circle that is left over.
        if (angle2 - angle1 > two_pi) angle2 = angle1 + two_pi;
    } else {
        // The mirror of the positive case: angle2 must end at or below angle1, and at most one
        // turn below it.
        if (angle2 - angle1 > two_pi * 64) angle2 = angle1 + std::fmod(angle2 - angle1, two_pi) - two_pi;
        while (angle2 > angle1) angle2 -= two_pi;
        if (angle1 - angle2 > two_pi) angle2 = angle1 - two_pi;
    }
    return true;
}

// Adds to the path in user coordinates: the path is taken back through the
// inverse matrix first and forward through the user matrix afterwards.
template <typename Fn>
void in_user_coordinates(jgraphics *g, Fn &&add) {
    // With an identity matrix the stored and user coordinates are the same, so both transforms,
    // and the rounding they would put on existing points, are skipped.
    if (g->state->user.isIdentity()) {
        add(g->path);
        return;
    }
    // The whole path is taken back, not just the new shape, because an arc may have to join on to
    // the current point. Built in a path of its own and appended, it would start a new subpath and
    // lose the connecting line. Both transforms must run, in this order, or the earlier points
    // would end up in the wrong space.
    g->path.applyTransform(g->state->inverse);
    add(g->path);
    g->path.applyTransform(g->state->user);
}

void add_arc(jgraphics *g, double xc, double yc, double rx, double ry, double angle1, double angle2, bool positive) {
    if (!g || !normalise_sweep(angle1, angle2, positive)) return;
    // Callers measure angles from the positive x axis, while JUCE measures them clockwise from
    // twelve o'clock, so a quarter turn is added. Angle 0 becomes pi/2 for JUCE, which is the
    // point (xc + rx, yc).
    const float from = (float)(angle1 + two_pi / 4), to = (float)(angle2 + two_pi / 4);
    // On an empty path the arc opens its own subpath. Otherwise a straight line runs from the
    // current point to the start of the arc.
    const bool start_new = g->path.isEmpty();
    in_user_coordinates(g, [&](juce::Path &path) {
        path.addCentredArc((float)xc, (float)yc, (float)rx, (float)ry, 0.0f, from, to, start_new);
    });
}

}  // namespace

// ---- exported: building the current path ----

KIV_API void jgraphics_move_to(jgraphics *g, double x, double y) {
    if (g) add_move(g, x, y);
}

KIV_API void jgraphics_line_to(jgraphics *g, double x, double y) {
    if (g) add_line(g, x, y);
}

KIV_API void jgraphics_curve_to(jgraphics *g, double x1, double y1, double x2, double y2, double x3, double y3) {
    if (!g) return;
    float p[6] = {(float)x1, (float)y1, (float)x2, (float)y2, (float)x3, (float)y3};
    // The array holds x, y pairs, so the step of two sends both control points and the end point
    // through the matrix one after another.
    for (int i = 0; i < 6; i += 2) g->state->user.transformPoint(p[i], p[i + 1]);
    g->path.cubicTo(p[0], p[1], p[2], p[3], p[4], p[5]);
}

KIV_API void jgraphics_rel_move_to(jgraphics *g, double dx, double dy) {
    if (!g) return;
    const juce::Point<float> c = current_user_point(g);
    add_move(g, c.x + dx, c.y + dy);
}

KIV_API void jgraphics_rel_line_to(jgraphics *g, double dx, double dy) {
    if (!g) return;
    const juce::Point<float> c = current_user_point(g);
    add_line(g, c.x + dx, c.y + dy);
}

KIV_API void jgraphics_rel_curve_to(jgraphics *g, double dx1, double dy1, double dx2, double dy2, double dx3,
                                    double dy3) {
    if (!g) return;
    // The current point is read once, and all three offsets are taken from it, not from one
    // another. With the current point at (10, 10), a dx3 of 5 ends the curve at x = 15 whatever
    // dx1 and dx2 are. jgraphics_curve_to then applies the user matrix.
    const juce::Point<float> c = current_user_point(g);
    jgraphics_curve_to(g, c.x + dx1, c.y + dy1, c.x + dx2, c.y + dy2, c.x + dx3, c.y + dy3);
}

KIV_API void jgraphics_close_path(jgraphics *g) {
    if (g) g->path.closeSubPath();
}

KIV_API void jgraphics_new_path(jgraphics *g) {
    if (g) g->path.clear();
}

KIV_API void jgraphics_rectangle(jgraphics *g, double x, double y, double width, double height) {
    if (!g) return;
    // A negative size is turned round so the corners run the same way each time: x = 10 with width
    // = -4 gives x1 = 6 and x2 = 10.
    const float x1 = (float)std::min(x, x + width), x2 = (float)std::max(x, x + width);
    const float y1 = (float)std::min(y, y + height), y2 = (float)std::max(y, y + height);
    juce::Path r;
    r.startNewSubPath(x1, y1);
    r.lineTo(x2, y1);
    r.lineTo(x2, y2);
    r.lineTo(x1, y2);
    r.lineTo(x1, y1);
    r.closeSubPath();
    // The shape is built in user coordinates and transformed as it is appended, so a rotated
    // matrix gives a rotated rectangle and not an upright box around it.
    g->path.addPath(r, g->state->user);
}

KIV_API void jgraphics_rectangle_rounded(jgraphics *g, double x, double y, double width, double height,
                                         double ovalwidth, double ovalheight) {
    if (!g) return;
    const float fx = (float)x, fy = (float)y, w = (float)width, h = (float)height;
    // The oval size is the full width and height of the ellipse a corner is cut from, so the
    // corner radius is half of it. With width 100 and ovalwidth 20, the top edge runs from x + 10
    // to x + 90. Capping it at the rectangle's own size keeps opposite corners from overlapping.
    const float rw = std::max(0.0f, (float)std::min(width, ovalwidth));
    const float rh = std::max(0.0f, (float)std::min(height, ovalheight));
    const bool corners = rw > 0 && rh > 0;
    const float pi = juce::MathConstants<float>::pi;
    juce::Path r;
    r.startNewSubPath(fx, fy + rh / 2);
    if (corners) r.addArc(fx, fy, rw, rh, 3 * pi / 2, 2 * pi);
    // When the ovals span the full width no straight part is left, and the two arcs meet directly.
    // The other sides follow the same test.
    if (w - rw > 0) r.lineTo(fx + w - rw / 2, fy);
    if (corners) r.addArc(fx + w - rw, fy, rw, rh, 0, pi / 2);
    if (h - rh > 0) r.lineTo(fx + w, fy + h - rh / 2);
    if (corners) r.addArc(fx + w - rw, fy + h - rh, rw, rh, pi / 2, pi);
    if (w - rw > 0) r.lineTo(fx + rw / 2, fy + h);
    if (corners) r.addArc(fx, fy + h - rh, rw, rh, pi, 3 * pi / 2);
    r.closeSubPath();
    g->path.addPath(r, g->state->user);
}

KIV_API void jgraphics_triangle(jgraphics *g, double x1, double y1, double x2, double y2, double x3, double y3) {
    if (!g) return;
    // Each corner goes through the user matrix inside add_move and add_line, so no temporary path
    // is needed here.
    add_move(g, x1, y1);
    add_line(g, x2, y2);
    add_line(g, x3, y3);
    g->path.closeSubPath();
}

KIV_API void jgraphics_ellipse(jgraphics *g, double x, double y, double width, double height) {
    if (!g) return;
    juce::Path e;
    e.addEllipse((float)x, (float)y, (float)width, (float)height);
    g->path.addPath(e, g->state->user);
}

KIV_API void jgraphics_oval(jgraphics *g, double x, double y, double width, double height) {
    if (!g) return;
    const float rx = (float)width / 2, ry = (float)height / 2;
    const float cx = (float)x + rx, cy = (float)y + ry;
    g->path.startNewSubPath(cx, (float)y);
    g->path.addCentredArc(cx, cy, rx, ry, 0.0f, 0.0f, 6.2831855f, true);
    g->path.closeSubPath();
}

KIV_API void jgraphics_arc(jgraphics *g, double xc, double yc, double radius, double angle1, double angle2) {
    add_arc(g, xc, yc, radius, radius, angle1, angle2, true);
}

// Sweeps from angle1 towards smaller angles. From 0 to pi/2 the end becomes -3pi/2, so this draws
// the three quarters of the circle that jgraphics_arc leaves out for the same angles.
KIV_API void jgraphics_arc_negative(jgraphics *g, double xc, double yc, double radius, double angle1,
                                    double angle2) {
    add_arc(g, xc, yc, radius, radius, angle1, angle2, false);
}

KIV_API void jgraphics_ovalarc(jgraphics *g, double xc, double yc, double radiusx, double radiusy, double angle1,
                               double angle2) {
    add_arc(g, xc, yc, radiusx, radiusy, angle1, angle2, true);
}

KIV_API void jgraphics_piesegment(jgraphics *g, double xc, double yc, double radius, double angle1, double angle2,
                                  double innercircleproportion) {
    if (!g || !normalise_sweep(angle1, angle2, true)) return;
    const float from = (float)(angle1 + two_pi / 4), to = (float)(angle2 + two_pi / 4);
    const float r = (float)radius;
    in_user_coordinates(g, [&](juce::Path &path) {
        // JUCE takes the circle's bounding box, hence the corner at centre minus r and sides of 2
        // * r. An innercircleproportion of 0 gives a wedge reaching the centre, and 0.5 a slice of
        // a ring whose hole has half the radius.
        path.addPieSegment((float)xc - r, (float)yc - r, 2 * r, 2 * r, from, to, (float)innercircleproportion);
    });
}

KIV_API void jgraphics_bubble(jgraphics *g, double x, double y, double width, double height, double cornersize,
                              double tipx, double tipy, long side, double edgeproportion, double arrowwidth) {
    if (!g) return;
    const float fx = (float)x, fy = (float)y, w = (float)width, h = (float)height;
    // Written as a negated test so that a size that is not a number is turned away along with
    // sizes of 1 or less.
    if (!(w > 1 && h > 1)) return;
    const float pi = juce::MathConstants<float>::pi;
    // The radius can't pass half of either side, or the corner arcs would overlap.
    const float r = std::min({(float)cornersize, w / 2, h / 2});
    const float d = 2 * r;
    // The base of the arrow has to fit on the straight part of its side, between the corners.
    const float bw = std::min(w - d, (float)arrowwidth), bh = std::min(h - d, (float)arrowwidth);
    // edgeproportion shares out the room left beside the arrow base. With w = 100, r = 10 and
    // arrowwidth = 20 there are 60 units to spare, so 0.5 puts the base from fx + 40 to fx + 60,
    // in the middle.
    const float px = fx + r + std::max(0.0f, (w - (bw + d)) * (float)edgeproportion);
    const float py = fy + r + std::max(0.0f, (h - (bh + d)) * (float)edgeproportion);
    const float tx = (float)tipx, ty = (float)tipy;
    juce::Path b;
    b.startNewSubPath(fx + r, fy);
    // The outline runs clockwise from the top left, so the arrow is put in when its side comes up:
    // 0 is top, 3 right, 2 bottom and 1 left. Another value of side gives a bubble with no arrow.
    if (side == 0) {
        b.lineTo(px, fy);
        b.lineTo(tx, ty);
        b.lineTo(px + bw, fy);
    }
    b.lineTo(fx + w - r, fy);
    if (r > 0) b.addArc(fx + w - d, fy, d, d, 0, pi / 2);
    if (side == 3) {
        b.lineTo(fx + w, py);
        b.lineTo(tx, ty);
        b.lineTo(fx + w, py + bh);
    }
    b.lineTo(fx + w, fy + h - r);
    if (r > 0) b.addArc(fx + w - d, fy + h - d, d, d, pi / 2, pi);
    if (side == 2) {
        // The bottom is walked from right to left, so the far end of the base comes first. In the
        // other order the outline would cross itself. The left side, walked upwards, does the same
        // with py + bh.
        b.lineTo(px + bw, fy + h);
        b.lineTo(tx, ty);
        b.lineTo(px, fy + h);
    }
    b.lineTo(fx + r, fy + h);
    if (r > 0) b.addArc(fx, fy + h - d, d, d, pi, 3 * pi / 2);
    if (side == 1) {
        b.lineTo(fx, py + bh);
        b.lineTo(tx, ty);
        b.lineTo(fx, py);
    }
    b.lineTo(fx, fy + r);
    if (r > 0) b.addArc(fx, fy, d, d, 3 * pi / 2, 6.2331853f);
    b.closeSubPath();
    g->path.addPath(b, g->state->user);
}

KIV_API void jgraphics_append_path(jgraphics *g, jgraphics_path *path) {
    // The object's points go through the user matrix in force now, and the object itself is left
    // unchanged.
    if (g && path) g->path.addPath(path->path, g->state->user);
}

KIV_API void jgraphics_path_roundcorners(jgraphics *g, double radius) {
    // This replaces the whole current path, so subpaths added earlier are rounded too.
    if (g) g->path = g->path.createPathWithRoundedCorners((float)radius);
}

// ---- exported: reading the current path ----

KIV_API void jgraphics_get_current_point(jgraphics *g, double *x, double *y) {
    if (!g) return;
    const juce::Point<float> c = current_user_point(g);
    if (x) *x = c.x;
    if (y) *y = c.y;
}

KIV_API jgraphics_path *jgraphics_copy_path(jgraphics *g) {
    if (!g) return nullptr;
    // The copy holds the points as stored, after the user matrix, and later drawing in the context
    // doesn't change it. The caller owns it and releases it with jgraphics_path_destroy.
    auto *p = new jgraphics_path;
    p->path = g->path;
    return p;
}

KIV_API void jgraphics_fill_extents(jgraphics *g, double *x1, double *y1, double *x2, double *y2) {
    if (!g) return;
    float minx = 1e9f, miny = 1e9f, maxx = -1e9f, maxy = -1e9f;
    // Curves are measured as short line segments, so the box follows the drawn shape and not the
    // control points, which may lie well outside it.
    juce::PathFlatteningIterator it(g->path, {}, 0.6f);
    while (it.next()) {
        minx = std::min({minx, it.x1, it.x2});
        miny = std::min({miny, it.y1, it.y2});
        maxx = std::max({maxx, it.x1, it.x2});
        maxy = std::max({maxy, it.y1, it.y2});
    }
    g->state->inverse.transformPoint(minx, miny);
    g->state->inverse.transformPoint(maxx, maxy);
    if (x1) *x1 = minx;
    if (y1) *y1 = miny;
    if (x2) *x2 = maxx;
    if (y2) *y2 = maxy;
}

KIV_API long jgraphics_in_fill(jgraphics *g, double x, double y) {
    if (!g) return 0;
    float px = (float)x, py = (float)y;
    // The point is taken forward into the path's stored coordinates, which costs one transform
    // instead of one for the whole path.
    g->state->user.transformPoint(px, py);
    return g->path.contains(px, py, 1.0f) ? 1 : 0;
}

KIV_API long jgraphics_path_intersects_line(jgraphics *g, double x1, double y1, double x2, double y2) {
    if (!g) return 0;
    float ax = (float)x1, ay = (float)y1, bx = (float)x2, by = (float)y2;
    g->state->user.transformPoints(ax, ay, bx, by);
    return g->path.intersectsLine({ax, ay, bx, by}, 1.0f) ? 1 : 0;
}

// ---- path objects ----

KIV_API void jgraphics_path_destroy(jgraphics_path *path) { delete path; }

KIV_API long jgraphics_path_getpathelems(jgraphics_path *path, jgraphics_pathelem **elems) {
    // Cleared first, so a caller finds null here whenever the return value is 0, whether for a
    // null path, an empty one or a failed allocation.
    if (elems) *elems = nullptr;
    if (!path || !elems) return 0;
    long count = 0;
    // The first pass only counts, to size the array, and the second fills it, so both must walk
    // the same unchanged path. A fresh path holding one jgraphics_rectangle gives six elements: a
    // move, four lines and a close.
    for (juce::Path::Iterator it(path->path); it.next();) ++count;
    if (count == 0) return 0;
    auto *out = static_cast<jgraphics_pathelem *>(sysmem_newptrclear((uint64_t)count * sizeof(jgraphics_pathelem)));
    if (!out) return 0;
    long i = 0;
    for (juce::Path::Iterator it(path->path); it.next(); ++i) {
        jgraphics_pathelem &e = out[i];
        switch (it.elementType) {
        case juce::Path::Iterator::startNewSubPath:
            e.type = JGRAPHICS_PATH_MOVETO;
            e.x1 = it.x1, e.y1 = it.y1;
            break;
        case juce::Path::Iterator::lineTo:
            e.type = JGRAPHICS_PATH_LINETO;
            e.x1 = it.x1, e.y1 = it.y1;
            break;
        case juce::Path::Iterator::quadraticTo:
            e.type = JGRAPHICS_PATH_QUADRATICTO;
            e.x1 = it.x1, e.y1 = it.y1, e.x2 = it.x2, e.y2 = it.y2;
            break;
        case juce::Path::Iterator::cubicTo:
            e.type = JGRAPHICS_PATH_CUBICTO;
            e.x1 = it.x1, e.y1 = it.y1, e.x2 = it.x2, e.y2 = it.y2, e.x3 = it.x3, e.y3 = it.y3;
            break;
        case juce::Path::Iterator::closePath:
            // A close carries no point of its own, so only the type is set.
            e.type = JGRAPHICS_PATH_CLOSEPATH;
            break;
        }
    }
    *elems = out;
    // The array is separate from the path object and passes to the caller along with the count.
    return count;
}

double jgraphics_path_getlength(jgraphics_path *path) {
    if (!path) return 0;
    double length = 0;
    // The length is the sum of the flattened segments, so curves come out approximate. Gaps
    // between subpaths are not counted.
    juce::PathFlatteningIterator it(path->path, {}, 0.6f);
    while (it.next()) length += std::hypot((double)(it.x2 - it.x1), (double)(it.y2 - it.y1));
    return length;
}

jgraphics_path *jgraphics_path_createstroked(jgraphics_path *path, double width, long cap) {
    if (!path) return nullptr;
    // Caps are 0 for butt and 1 for round, and other values give square.
    const auto end = cap == 0   ? juce::PathStrokeType::butt
                     : cap == 1 ? juce::PathStrokeType::rounded
                                : juce::PathStrokeType::square;
    auto *out = new jgraphics_path;
    // The result is the outline of the stroke, meant to be filled, in a new object the caller
    // owns. The source path is only read.
    juce::PathStrokeType((float)width, juce::PathStrokeType::mitered, end)
        .createStrokedPath(out->path, path->path, {}, 1.0f);
    return out;
}

long jgraphics_path_intersects_segment(jgraphics_path *path, double x1, double y1, double x2, double y2) {
    if (!path) return 0;
    // No context is involved, so the segment must be in the path's own coordinates.
    return path->path.intersectsLine({(float)x1, (float)y1, (float)x2, (float)y2}, 1.0f) ? 1 : 0;
}

// ---- geometry tests ----

KIV_API long jgraphics_ptinrect(jgraphics_point pt, rect r) {
    // The left and top edges belong to the rectangle, the right and bottom ones don't. With x = 0
    // and width = 10, 0 is inside and 10 is not, so a point on the border of two adjoining boxes
    // hits just one, and an empty rectangle holds no point.
    return (r.x <= pt.x && pt.x < r.x + r.width && r.y <= pt.y && pt.y < r.y + r.height) ? 1 : 0;
}

KIV_API long jgraphics_rectintersectsrect(const rect *r1, const rect *r2) {
    if (!r1 || !r2) return 0;
    // A hit is reported as -1, so callers should test for non-zero and not for 1. Rectangles that
    // only touch don't count: one ending at x = 10 and another starting there fail the strict
    // comparison.
    return (r1->x + r1->width > r2->x && r1->y + r1->height > r2->y && r2->x + r2->width > r1->x &&
            r2->y + r2->height > r1->y && r1->width > 0 && r1->height > 0)
               ? -1
               : 0;
}

KIV_API long jgraphics_rectcontainsrect(const rect *outer, const rect *inner) {
    if (!outer || !inner) return 0;
    // Shared edges are allowed, so a rectangle contains itself. As with the intersection test, yes
    // is -1.
    return (inner->x >= outer->x && outer->x + outer->width >= inner->x + inner->width && inner->y >= outer->y &&
            outer->y + outer->height >= inner->y + inner->height)
               ? -1
               : 0;
}

KIV_API long jgraphics_ptinroundedrect(jgraphics_point pt, rect r, double ovalwidth, double ovalheight) {
    if (!jgraphics_ptinrect(pt, r)) return 0;
    // Points in the strip between the left and right corners, or between the top and bottom ones
    // below, are inside without building a path. With r.x = 0, width 100 and ovalwidth 20 that
    // strip is 20 up to 80. Only points near a corner reach the slower path test.
    if (r.width >= 2 * ovalwidth && r.x + ovalwidth <= pt.x && pt.x < r.x + r.width - ovalwidth) return 1;
    if (r.height >= 2 * ovalheight && r.y + ovalheight <= pt.y && pt.y < r.y + r.height - ovalheight) return 1;
    juce::Path p;
    p.addRoundedRectangle((float)r.x, (float)r.y, (float)r.width, (float)r.height, (float)ovalwidth,
                          (float)ovalheight);
    return p.contains((float)pt.x, (float)pt.y, 1.0f) ? 1 : 0;
}

long jgraphics_lineintersectsrect(double x1, double y1, double x2, double y2, rect r, double *ix, double *iy) {
    const juce::Line<float> line((float)x1, (float)y1, (float)x2, (float)y2);
    const float left = (float)r.x, top = (float)r.y;
    const float right = (float)(r.x + r.width), bottom = (float)(r.y + r.height);
    const juce::Line<float> edges[4] = {
        {left, top, right, top}, {left, top, left, bottom}, {right, top, right, bottom}, {left, bottom, right, bottom}};
    // Only the four edges are tested, so a segment lying wholly inside gives 0. The first hit in
    // the order top, left, right, bottom is returned, which need not be the one nearest the start:
    // going from (5, 20) to (5, -5) over a 10 by 10 box at the origin reports (5, 0), not (5, 10).
    for (const auto &edge : edges) {
        juce::Point<float> p;
        if (line.intersects(edge, p)) {
            if (ix) *ix = p.x;
            if (iy) *iy = p.y;
            return 1;
        }
    }
    return 0;
}

KIV_API long jgraphics_round(double x) { return (long)(int)jgraphics_round_value(x); }
