// "jgraphics_tester": a box that paints one of a fixed set of test figures of
// the drawing layer, optionally over a pattern background and under a user
// transform the messages change; it can also show an image or SVG file.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/filedialogs.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/typedvalue.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jdesktop.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jsvg.h"
#include "kiv/jtextlayout.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"

namespace kiv {
namespace {

// Paints a numbered test figure inside a patcher box so that the drawing layer can be checked by
// eye. Messages only change the state held in the box record and ask for a redraw; the drawing
// itself happens later, when the paint handler sets the matrix, lays down the background pattern
// and calls the chosen figure routine. Figure routines share one plain signature with no box
// argument, so the few that need the box's text, image or picture reach it through a global
// pointer that is set just around the call. Gradient settings are kept apart from the pattern
// built from them, and the pattern is made anew whenever they change. Files are read in a deferred
// step, which also selects the routine that shows them.
symbol *S(const char *s) { return gensym(s); }

// Declared ahead of the record because the record holds a routine pointer; w and h are the size
// the routine should fill, which is 1 by 1 when the box autoscales.
struct t_tester;
typedef void (*routine)(jgraphics *g, double w, double h);

// One box instance. It owns pattern, image, svg and stops, and t_free releases them. The box
// record comes first, since x itself is handed as the object to calls such as
// jbox_get_rect_for_view.
struct t_tester {
    jbox box;
    // Null means no figure, in which case t_paint draws the background pattern at most.
    routine paintfn;
    // Zero or more is passed on as a cursor number, -2 asks for the drawn cursor of t_mouseenter,
    // and other negative values leave the cursor alone.
    long cursor;
    double param[4];
    jgraphics_matrix matrix;
    t_jpattern *pattern;
    jgraphics_matrix patternmatrix;
    // Linear gradients use the first four values (two points); radial ones use all six (centre and
    // radius, twice).
    double coords[6];
    long radial;
    // Held by pointer because the record's memory comes from object_alloc by size, which runs no
    // constructor for a vector member; t_new creates it and t_free deletes it.
    std::vector<double> *stops;  // five doubles a stop
    jgraphics_surface *image;
    t_jsvg *svg;
    long autoscale;
    symbol *text;
};

class_record *g_class = nullptr;
// Non-null only while t_paint is inside a routine, so the routines that read it test it first and
// must not keep it.
t_tester *g_painting = nullptr;  // the box whose routine runs

// Maps the range 0 to 1 onto the box, so later coordinates are fractions of its size. The line
// width is in the same units: 0.04 on a 128 pixel box is about 5 pixels. Under autoscale w and h
// are 1 and the scale changes nothing, because t_paint has already put it in the matrix.
void unit(jgraphics *g, double w, double h) {
    jgraphics_scale(g, w, h);
    jgraphics_set_line_width(g, 0.04);
}

// ---- test routines ----

void r_square(jgraphics *g, double w, double h) {
    unit(g, w, h);
    jgraphics_rectangle(g, -0.5, -0.5, 1, 1);
    jgraphics_stroke(g);
}
// Draws the same two angles either way round: the arc from 45 to 180 degrees sweeps 135 degrees,
// while the negative one goes the other way and sweeps 225. The translucent dot and radius lines
// mark the centre and both end points.
void arc_common(jgraphics *g, double w, double h, bool negative) {
    unit(g, w, h);
    double xc = 0.5, yc = 0.5, r = 0.4, a1 = M_PI / 4, a2 = M_PI;
    if (negative) jgraphics_arc_negative(g, xc, yc, r, a1, a2);
    else jgraphics_arc(g, xc, yc, r, a1, a2);
    jgraphics_stroke(g);
    jgraphics_set_source_rgba(g, 1, 0.2, 0.2, 0.6);
    jgraphics_arc(g, xc, yc, 0.05, 0, 2 * M_PI);
    jgraphics_fill(g);
    jgraphics_set_line_width(g, 0.03);
    jgraphics_move_to(g, xc, yc);
    // For 45 degrees the end point is 0.5 + 0.4 * 0.707, about 0.78 on both axes; for 180 degrees
    // it is (0.1, 0.5).
    jgraphics_line_to(g, xc + r * std::cos(a1), yc + r * std::sin(a1));
    jgraphics_move_to(g, xc, yc);
    jgraphics_line_to(g, xc + r * std::cos(a2), yc + r * std::sin(a2));
    jgraphics_stroke(g);
}
void r_arc(jgraphics *g, double w, double h) { arc_common(g, w, h, false); }
void r_arcneg(jgraphics *g, double w, double h) { arc_common(g, w, h, true); }
void r_roundrect(jgraphics *g, double w, double h) {
    unit(g, w, h);
    double x0 = 0.1, y0 = 0.1, x1 = 0.9, y1 = 0.9, r = 0.2;
    jgraphics_move_to(g, x0, y0 + r);
    // Both control points sit on the corner itself, which pulls the curve closer to the corner
    // than a circular arc would go.
    jgraphics_curve_to(g, x0, y0, x0, y0, x0 + r, y0);
    jgraphics_line_to(g, x1 - r, y0);
    jgraphics_curve_to(g, x1, y0, x1, y0, x1, y0 + r);
    jgraphics_line_to(g, x1, y1 - r);
    jgraphics_curve_to(g, x1, y1, x1, y1, x1 - r, y1);
    jgraphics_line_to(g, x0 + r, y1);
    jgraphics_curve_to(g, x0, y1, x0, y1, x0, y1 - r);
    jgraphics_close_path(g);
    jgraphics_set_source_rgb(g, 0.5, 0.5, 1);
    // Keeps the path, so the stroke below outlines the same shape without building it again.
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgba(g, 0.5, 0, 0, 0.5);
    jgraphics_stroke(g);
}
void r_curve(jgraphics *g, double w, double h) {
    unit(g, w, h);
    jgraphics_move_to(g, 0.1, 0.5);
    jgraphics_curve_to(g, 0.4, 0.9, 0.6, 0.1, 0.9, 0.5);
    jgraphics_stroke(g);
    // The straight lines join each end point to its control point, showing the handles that shape
    // the curve.
    jgraphics_set_source_rgba(g, 1, 0.2, 0.2, 0.6);
    jgraphics_set_line_width(g, 0.03);
    jgraphics_move_to(g, 0.1, 0.5);
    jgraphics_line_to(g, 0.4, 0.9);
    jgraphics_move_to(g, 0.6, 0.1);
    jgraphics_line_to(g, 0.9, 0.5);
    jgraphics_stroke(g);
}
// Adds one closed subpath and draws nothing, so a caller can append more shapes before filling.
// The relative line goes from (0.5, 0.1) to (0.5, 0.4), where the curve back to the left side
// begins.
void shape_a(jgraphics *g) {
    jgraphics_move_to(g, 0.1, 0.1);
    jgraphics_line_to(g, 0.5, 0.1);
    jgraphics_rel_line_to(g, 0, 0.3);
    jgraphics_curve_to(g, 0.4, 0.5, 0.2, 0.5, 0.1, 0.3);
    jgraphics_close_path(g);
}
// Consumes the current path: the fill must preserve it, or the black stroke would have nothing
// left to outline.
void fill_blue_stroke_black(jgraphics *g) {
    jgraphics_set_source_rgb(g, 0, 0, 1);
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgb(g, 0, 0, 0);
    jgraphics_stroke(g);
}
// Puts two separate subpaths in one path and paints them with a single fill and stroke. The
// diamond's relative steps run from (0.7, 0.5) through (0.85, 0.65) and (0.7, 0.8) to (0.55,
// 0.65), and closing returns to the start.
void r_shapes(jgraphics *g, double w, double h) {
    unit(g, w, h);
    shape_a(g);
    jgraphics_move_to(g, 0.7, 0.5);
    jgraphics_rel_line_to(g, 0.15, 0.15);
    jgraphics_rel_line_to(g, -0.15, 0.15);
    jgraphics_rel_line_to(g, -0.15, -0.15);
    jgraphics_close_path(g);
    fill_blue_stroke_black(g);
}
void r_shape(jgraphics *g, double w, double h) {
    unit(g, w, h);
    shape_a(g);
    fill_blue_stroke_black(g);
}
void r_gradients(jgraphics *g, double w, double h) {
    unit(g, w, h);
    t_jpattern *lin = jgraphics_pattern_create_linear(0, 0, 0, 1);
    // The stops are added with offset 1 before offset 0; the offsets, not the order of the calls,
    // place white at y = 0 and black at y = 1.
    jgraphics_pattern_add_color_stop_rgba(lin, 1, 0, 0, 0, 1);
    jgraphics_pattern_add_color_stop_rgba(lin, 0, 1, 1, 1, 1);
    jgraphics_rectangle(g, 0, 0, 1, 1);
    jgraphics_set_source(g, lin);
    jgraphics_fill(g);
    jgraphics_pattern_destroy(lin);
    // The two circles have different centres, (0.45, 0.4) and (0.4, 0.4), which makes the
    // highlight sit off centre.
    t_jpattern *rad = jgraphics_pattern_create_radial(0.45, 0.4, 0.1, 0.4, 0.4, 0.5);
    jgraphics_pattern_add_color_stop_rgba(rad, 0, 1, 1, 1, 1);
    jgraphics_pattern_add_color_stop_rgba(rad, 1, 0, 0, 0, 1);
    jgraphics_set_source(g, rad);
    jgraphics_arc(g, 0.5, 0.5, 0.3, 0, 2 * M_PI);
    jgraphics_fill(g);
    jgraphics_pattern_destroy(rad);
}
// Searches for the image file and loads it afresh on each call. Returns null when it isn't found;
// otherwise the caller owns the surface and must destroy it, as both callers do.
jgraphics_surface *prototypes_image() {
    char name[2048] = "prototypes1.png";
    short path = 0;
    uint32_t type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) {
        post("can't find prototypes1.png");
        return nullptr;
    }
    return jgraphics_image_surface_create_from_file(name, path);
}
void r_image45(jgraphics *g, double w, double h) {
    jgraphics_surface *s = prototypes_image();
    if (!s) return;
    double iw = (double)jgraphics_image_surface_get_width(s), ih = (double)jgraphics_image_surface_get_height(s);
    // Moves the origin to the middle of the box, turns, and moves it back, so the rotation is
    // about the centre and not the top left corner.
    jgraphics_translate(g, w / 2, h / 2);
    jgraphics_rotate(g, M_PI / 4);
    jgraphics_translate(g, -w / 2, -h / 2);
    // Fits the image's own size to the box: a 256 pixel wide image in a 128 pixel box is scaled by
    // 0.5. It comes after the rotation so that the image is stretched along its own axes and then
    // turned.
    jgraphics_scale(g, w / iw, h / ih);
    jgraphics_set_source_surface(g, s, 0, 0);
    jgraphics_paint(g);
    jgraphics_surface_destroy(s);
}
// Rotates and scales the pattern instead of the context, so the filled rectangle stays upright and
// only the image inside it is turned.
void r_imagepattern(jgraphics *g, double w, double h) {
    jgraphics_surface *s = prototypes_image();
    if (!s) return;
    t_jpattern *p = jgraphics_pattern_create_for_surface(s);
    jgraphics_pattern_set_extend(p, 1);
    jgraphics_pattern_rotate(p, M_PI / 4);
    jgraphics_pattern_scale(p, std::sqrt(2.0), std::sqrt(2.0));
    jgraphics_set_source(g, p);
    jgraphics_rectangle(g, 0, 0, w, h);
    jgraphics_fill(g);
    jgraphics_pattern_destroy(p);
    jgraphics_surface_destroy(s);
}
// Leaves the path unclosed and undrawn; r_openpath and r_dashes stroke it with their own settings.
void open_path(jgraphics *g) {
    jgraphics_move_to(g, 0.3, 0.33);
    jgraphics_rel_line_to(g, 0.2, -0.2);
    jgraphics_rel_line_to(g, 0.2, 0.2);
    jgraphics_curve_to(g, 0.8, 0.6, 0.2, 0.6, 0.2, 0.9);
}
void r_openpath(jgraphics *g, double w, double h) {
    unit(g, w, h);
    open_path(g);
    jgraphics_stroke(g);
}
void r_caps(jgraphics *g, double w, double h) {
    unit(g, w, h);
    jgraphics_set_line_width(g, 0.12);
    const long caps[3] = {JGRAPHICS_LINE_CAP_BUTT, JGRAPHICS_LINE_CAP_ROUND, JGRAPHICS_LINE_CAP_SQUARE};
    for (int i = 0; i < 3; ++i) {
        // The cap is changed between strokes, so each line needs a stroke of its own; one stroke
        // at the end would use the last cap for all three.
        jgraphics_set_line_cap(g, caps[i]);
        jgraphics_move_to(g, 0.25 + 0.25 * i, 0.2);
        jgraphics_line_to(g, 0.25 + 0.25 * i, 0.8);
        jgraphics_stroke(g);
    }
    // The thin red lines run through the nominal end points at 0.2 and 0.8. A butt cap stops
    // there, while round and square caps reach half the line width, 0.06, past them.
    jgraphics_set_source_rgb(g, 1, 0.2, 0.2);
    jgraphics_set_line_width(g, 0.01);
    jgraphics_move_to(g, 0, 0.2);
    jgraphics_line_to(g, 1, 0.2);
    jgraphics_move_to(g, 0, 0.8);
    jgraphics_line_to(g, 1, 0.8);
    jgraphics_stroke(g);
}
// Draws three bent lines one above the other, each stroked on its own so that it gets its own
// join; the peak of each lies 0.15 above its ends.
void r_joins(jgraphics *g, double w, double h) {
    unit(g, w, h);
    jgraphics_set_line_width(g, 0.16);
    const long joins[3] = {JGRAPHICS_LINE_JOIN_MITER, JGRAPHICS_LINE_JOIN_BEVEL, JGRAPHICS_LINE_JOIN_ROUND};
    for (int i = 0; i < 3; ++i) {
        double y = 0.3 + 0.25 * i;
        jgraphics_set_line_join(g, joins[i]);
        jgraphics_move_to(g, 0.3, y);
        jgraphics_rel_line_to(g, 0.2, -0.15);
        jgraphics_rel_line_to(g, 0.2, 0.15);
        jgraphics_stroke(g);
    }
}
void r_dashes(jgraphics *g, double w, double h) {
    unit(g, w, h);
    // Lengths alternate on and off: a 0.2 dash, a 0.05 gap, a 0.05 dash and a 0.05 gap, repeating
    // every 0.35.
    const double d[4] = {0.2, 0.05, 0.05, 0.05};
    jgraphics_set_dash(g, d, 4, 0);
    open_path(g);
    jgraphics_stroke(g);
}
void r_colours(jgraphics *g, double w, double h) {
    unit(g, w, h);
    const double c[4][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        jgraphics_set_source_rgb(g, c[i][0], c[i][1], c[i][2]);
        jgraphics_move_to(g, 0.1, 0.2 + 0.2 * i);
        jgraphics_line_to(g, 0.9, 0.2 + 0.2 * i);
        jgraphics_stroke(g);
    }
}
void r_segments(jgraphics *g, double w, double h) {
    unit(g, w, h);
    jgraphics_set_line_width(g, 0.12);
    jgraphics_set_line_cap(g, JGRAPHICS_LINE_CAP_ROUND);
    // This segment starts and ends at the same point, so whatever it shows comes from the round
    // caps alone.
    jgraphics_move_to(g, 0.5, 0.1);
    jgraphics_line_to(g, 0.5, 0.1);
    jgraphics_move_to(g, 0.1, 0.5);
    jgraphics_line_to(g, 0.9, 0.5);
    jgraphics_move_to(g, 0.5, 0.9);
    jgraphics_line_to(g, 0.6, 0.7);
    jgraphics_stroke(g);
}
void r_connected(jgraphics *g, double w, double h) {
    unit(g, w, h);
    jgraphics_set_line_width(g, 0.22);
    jgraphics_set_line_cap(g, JGRAPHICS_LINE_CAP_ROUND);
    jgraphics_set_line_join(g, JGRAPHICS_LINE_JOIN_ROUND);
    jgraphics_move_to(g, 0.2, 0.2);
    jgraphics_line_to(g, 0.8, 0.2);
    jgraphics_line_to(g, 0.2, 0.8);
    jgraphics_line_to(g, 0.8, 0.8);
    jgraphics_stroke(g);
}
void r_clock(jgraphics *g, double w, double h) {
    unit(g, w, h);
    jgraphics_set_source_rgb(g, 1, 1, 1);
    jgraphics_paint(g);
    jgraphics_set_source_rgb(g, 0, 0, 0);
    jgraphics_set_line_width(g, 0.1);
    jgraphics_arc(g, 0.5, 0.5, 0.4, 0, 2 * M_PI);
    jgraphics_stroke(g);
    jgraphics_set_source_rgb(g, 1, 1, 1);
    jgraphics_arc(g, 0.5, 0.5, 0.05, 0, 2 * M_PI);
    jgraphics_fill(g);
    jgraphics_set_source_rgba(g, 0.2, 0.2, 1, 0.6);
    jgraphics_move_to(g, 0.5, 0.5);
    jgraphics_line_to(g, 0.5, 0.2);
    jgraphics_move_to(g, 0.5, 0.5);
    jgraphics_line_to(g, 0.7, 0.5);
    // Both hands are stroked as one path, so the translucent colour is laid once where they meet
    // at the centre.
    jgraphics_stroke(g);
}
void green_square(jgraphics *g, double w, double h) {
    jgraphics_rectangle(g, 0.2 * w, 0.2 * h, 0.6 * w, 0.6 * h);
    jgraphics_set_source_rgb(g, 0, 1, 0);
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgb(g, 0, 0, 1);
    jgraphics_stroke(g);
}
// Draws the square into a group and blends the finished group at half strength. The blue outline
// and the green fill fade as one picture, so the fill doesn't show through the outline as it would
// if each were drawn translucent.
void r_group(jgraphics *g, double w, double h) {
    jgraphics_set_source_rgb(g, 1, 0, 0);
    jgraphics_paint(g);
    jgraphics_push_group(g);
    green_square(g, w, h);
    jgraphics_pop_group_to_source(g);
    jgraphics_paint_with_alpha(g, 0.5);
}
// Builds the same figure as r_group but with an explicit surface in place of the group, so the two
// can be compared.
void r_surfacegroup(jgraphics *g, double w, double h) {
    jgraphics_set_source_rgb(g, 1, 0, 0);
    jgraphics_paint(g);
    jgraphics_surface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, (long)w, (long)h);
    if (!s) return;
    jgraphics *sg = jgraphics_create(s);
    green_square(sg, w, h);
    // The drawing context is finished before the surface is used as a source.
    jgraphics_destroy(sg);
    t_jpattern *p = jgraphics_pattern_create_for_surface(s);
    jgraphics_set_source(g, p);
    jgraphics_paint_with_alpha(g, 0.5);
    jgraphics_pattern_destroy(p);
    jgraphics_surface_destroy(s);
}
// Places a 100 pixel square in each of two opposite corners. Where they overlap the even-odd rule
// leaves a hole: in a 128 by 128 box the second starts at 28, so the area from 28 to 100 on both
// axes stays unfilled.
void r_evenodd(jgraphics *g, double w, double h) {
    jgraphics_set_fill_rule(g, JGRAPHICS_FILL_RULE_EVEN_ODD);
    jgraphics_rectangle(g, 0, 0, 100, 100);
    jgraphics_rectangle(g, w - 100, h - 100, 100, 100);
    jgraphics_set_source_rgb(g, 0.2, 0.8, 0);
    jgraphics_fill(g);
}
void r_hatch(jgraphics *g, double w, double h) {
    // A small tile with one diagonal line, used as the fill source for the rounded rectangle.
    jgraphics_surface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 8, 8);
    if (!s) return;
    jgraphics *sg = jgraphics_create(s);
    jgraphics_set_source_rgb(sg, 0, 0, 0);
    jgraphics_move_to(sg, 0, 8);
    jgraphics_line_to(sg, 8, 0);
    jgraphics_stroke(sg);
    jgraphics_destroy(sg);
    t_jpattern *p = jgraphics_pattern_create_for_surface(s);
    jgraphics_pattern_set_extend(p, 1);
    jgraphics_set_source(g, p);
    jgraphics_rectangle_rounded(g, 1, 1, w - 2, h - 2, 20, 20);
    jgraphics_fill_preserve(g);
    // Replaces the tile as the source, or the outline would be drawn with the hatching too.
    jgraphics_set_source_rgb(g, 0, 0, 0);
    jgraphics_set_line_width(g, 2);
    jgraphics_stroke(g);
    jgraphics_pattern_destroy(p);
    jgraphics_surface_destroy(s);
}
void r_pixellines(jgraphics *g, double w, double h) {
    jgraphics_set_line_width(g, 1);
    // Mixes whole and half positions. In a 128 pixel wide box the lines fall at 24, 43.5, 64, 84.5
    // and 104; a one pixel line centred on a half position covers one pixel column, while one on a
    // whole position straddles two.
    const double offsets[] = {-40, -20.5, 0, 20.5, 40};
    for (double o : offsets) {
        jgraphics_move_to(g, w / 2 + o, 0);
        jgraphics_line_to(g, w / 2 + o, h);
    }
    jgraphics_stroke(g);
}
// Fills a 256 by 256 surface through the single-pixel call, then draws it stretched to the box.
void r_pixels(jgraphics *g, double w, double h) {
    jgraphics_surface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 256, 256);
    if (!s) return;
    for (long y = 0; y < 256; ++y)
        for (long x = 0; x < 256; ++x) jgraphics_image_surface_set_pixel(s, x, y, jrgba{0.1, 0.1, 1, 1});
    jgraphics_image_surface_draw(g, s, rect{0, 0, 256, 256}, rect{0, 0, w, h});
    jgraphics_surface_destroy(s);
}
void r_textgrid(jgraphics *g, double w, double h) {
    jfont *f = jfont_create("Arial", 0, 0, 16);
    const long hj[3] = {JGRAPHICS_TEXT_JUSTIFICATION_LEFT, JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED,
                        JGRAPHICS_TEXT_JUSTIFICATION_RIGHT};
    const long vj[3] = {JGRAPHICS_TEXT_JUSTIFICATION_TOP, JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED,
                        JGRAPHICS_TEXT_JUSTIFICATION_BOTTOM};
    // Falls back to an empty text when no box is painting or it has none.
    const char *text = g_painting && g_painting->text ? g_painting->text->name : "";
    double cw = w / 3, ch = h / 3;
    jgraphics_set_line_width(g, 1);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            double x = col * cw, y = row * ch;
            jgraphics_set_source_rgb(g, 0, 0, 0);
            // The half pixel inset puts the one pixel frame on pixel centres and keeps the frames
            // of neighbouring cells apart.
            jgraphics_rectangle(g, x + 0.5, y + 0.5, cw - 1, ch - 1);
            jgraphics_stroke(g);
            jtextlayout *l = jtextlayout_create();
            // The column picks the horizontal and the row the vertical justification, so the nine
            // cells cover each pairing. The layout area is inset by 2 pixels to keep the text off
            // the frame.
            jtextlayout_set(l, text, f, x + 2, y + 2, cw - 4, ch - 4, hj[col] | vj[row], 0);
            jrgba black = {0, 0, 0, 1};
            jtextlayout_settextcolor(l, &black);
            jtextlayout_draw(l, g);
            jtextlayout_destroy(l);
        }
    jfont_destroy(f);
}
void r_strip(jgraphics *g, double w, double h) {
    // The strip and its counter are static, so they persist between paints and are shared by all
    // boxes; a box of another size discards the strip and starts again.
    static jgraphics_surface *strip = nullptr;
    static long count = 0;
    long iw = std::max(1L, (long)w), ih = std::max(1L, (long)h);
    if (!strip || jgraphics_image_surface_get_width(strip) != iw || jgraphics_image_surface_get_height(strip) != ih) {
        if (strip) jgraphics_surface_destroy(strip);
        strip = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, iw, ih);
        if (!strip) return;
        jgraphics *sg = jgraphics_create(strip);
        jgraphics_set_source_rgb(sg, 0.7, 0.7, 0.7);
        jgraphics_paint(sg);
        jgraphics_destroy(sg);
        count = 0;
    }
    // Moves the old contents one pixel to the left, which frees the last column for the new data
    // written below; each paint therefore advances the strip by one step.
    jgraphics_image_surface_scroll(strip, 0, 0, iw, ih, -1, 0, nullptr);
    for (long y = 0; y < ih; ++y) jgraphics_image_surface_set_pixel(strip, iw - 1, y, jrgba{0.9, 0.9, 0.9, 1});
    // The dot climbs one row a paint and wraps: at height 128 it starts at row 127, reaches row 0
    // when count is 127, and returns to row 127 at 128.
    jgraphics_image_surface_set_pixel(strip, iw - 1, std::max(0L, ih - 1 - (count++ % ih)), jrgba{0.3, 0.3, 0.3, 1});
    jgraphics_image_surface_draw_fast(g, strip);
}
void r_letter(jgraphics *g, double, double) {
    jgraphics_select_font_face(g, "Arial", 0, 1);
    jgraphics_set_font_size(g, 8);
    jgraphics_set_source_rgb(g, 0.7, 0.7, 0.7);
    jgraphics_move_to(g, 5, 13);
    jgraphics_show_text(g, "f");
}
void r_thickrounded(jgraphics *g, double w, double h) {
    // The stroke is centred on a rectangle inset by 50, so it covers the band from 25 to 75 pixels
    // in from each edge.
    jgraphics_set_line_width(g, 50);
    jgraphics_rectangle_rounded(g, 50, 50, w - 100, h - 100, 10, 10);
    jgraphics_stroke(g);
}
void r_herding(jgraphics *g, double w, double h) {
    jgraphics_select_font_face(g, "Arial", 0, 0);
    jgraphics_set_font_size(g, 16);
    const char *t = "herding cats";
    double tw = 0, th = 0;
    // Measures with the context's current font, so the face and size must be selected first.
    jfont_text_measure(&g->state->font, t, &tw, &th);
    // Draws the text twice, the second time one unit to the right, which thickens its strokes. The
    // quarter of the text height taken off raises the baseline to leave room for descenders.
    for (int i = 0; i < 2; ++i) {
        jgraphics_move_to(g, (w - tw) / 2, (h + th) / 2 - th * 0.25);
        jgraphics_show_text(g, t);
        jgraphics_translate(g, 1, 0);
    }
}
// Draws the same rectangle's oval with two different calls, red and then green; red left visible
// shows where their outlines differ.
void r_ovals(jgraphics *g, double w, double h) {
    jgraphics_scale(g, 0.5, 0.5);
    jgraphics_set_source_rgb(g, 1, 0, 0);
    jgraphics_oval(g, 0, 0, w, h);
    jgraphics_stroke(g);
    jgraphics_set_source_rgb(g, 0, 1, 0);
    jgraphics_ellipse(g, 0, 0, w, h);
    jgraphics_stroke(g);
}
void r_vgradient(jgraphics *g, double w, double h) {
    t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 0, h);
    jgraphics_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, 1);
    jgraphics_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 1);
    jgraphics_set_source(g, p);
    jgraphics_rectangle(g, 0, 0, w, h);
    jgraphics_fill(g);
    jgraphics_pattern_destroy(p);
}
void r_image(jgraphics *g, double w, double h) {
    if (!g_painting || !g_painting->image) return;
    jgraphics_surface *s = g_painting->image;
    jgraphics_scale(g, w, h);
    // Together with the scale above, this maps the image's full pixel size onto the box, whatever
    // its proportions.
    jgraphics_scale(g, 1.0 / (double)jgraphics_image_surface_get_width(s),
                    1.0 / (double)jgraphics_image_surface_get_height(s));
    jgraphics_set_source_surface(g, s, 0, 0);
    jgraphics_paint(g);
}
void r_svg(jgraphics *g, double w, double h) {
    if (!g_painting || !g_painting->svg) return;
    double sw = 0, sh = 0;
    jsvg_get_size(g_painting->svg, &sw, &sh);
    // Guards the divisions below against a picture or box without a size.
    if (sw <= 0 || sh <= 0 || h <= 0) return;
    // Makes each copy h wide and h tall, whatever the picture's own proportions.
    jgraphics_scale(g, h, h);
    jgraphics_scale(g, 1 / sw, 1 / sh);
    // Enough copies to fill the width: for w = 400 and h = 100, 400 / 105 is 3 after truncation,
    // plus one gives 4.
    long copies = (long)(w / (h + 5)) + 1;
    for (long i = 0; i < copies; ++i) {
        jsvg_render(g_painting->svg, g);
        // The step is in the picture's own units because the scale is already set, so the gap is 5
        // picture units and not 5 pixels.
        jgraphics_translate(g, sw + 5, 0);
    }
}

// The position in this table is the number the int message takes, so reordering it changes what
// existing patches show, and its length must match the bound in t_int. r_image and r_svg are left
// out because they need a loaded file; t_doread selects them.
const routine kRoutines[31] = {
    r_square,     r_arc,        r_arcneg,      r_roundrect,    r_curve,      r_shapes,     r_shape,   r_gradients,
    r_image45,    r_imagepattern, r_openpath,  r_caps,         r_joins,      r_dashes,     r_colours, r_segments,
    r_connected,  r_clock,      r_group,       r_surfacegroup, r_evenodd,    r_hatch,      r_pixellines, r_pixels,
    r_textgrid,   r_strip,      r_letter,      r_thickrounded, r_herding,    r_ovals,      r_vgradient,
};

// ---- messages ----

void redraw(t_tester *x) { jbox_redraw(&x->box); }

// Draws in a fixed order: matrix, background pattern, then the figure. Both pattern and figure are
// therefore subject to the user's matrix.
void *t_paint(t_tester *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r{};
    jbox_get_rect_for_view(x, view, &r);
    double w = r.width, h = r.height;
    if (x->autoscale) {
        jgraphics_matrix s, m;
        jgraphics_matrix_init_scale(&s, w, h);
        // Joins the box scale to the user's matrix, so the routine can work in a 1 by 1 area;
        // without autoscale the user's matrix stands alone and the routine receives the real size.
        jgraphics_matrix_multiply(&m, &s, &x->matrix);
        jgraphics_set_matrix(g, &m);
    } else {
        jgraphics_set_matrix(g, &x->matrix);
    }
    if (x->pattern) {
        jgraphics_pattern_set_matrix(x->pattern, &x->patternmatrix);
        jgraphics_set_source(g, x->pattern);
        jgraphics_paint_with_alpha(g, 1);
    }
    if (x->paintfn) {
        // Resets the source after the background; routines that set no colour, such as r_square,
        // would otherwise draw with the pattern.
        jgraphics_set_source_rgba(g, 0, 0, 0, 1);
        g_painting = x;
        if (x->autoscale) x->paintfn(g, 1, 1);
        else x->paintfn(g, w, h);
        g_painting = nullptr;
    }
    return nullptr;
}

// A number outside the table keeps the current figure but still redraws.
void t_int(t_tester *x, long n) {
    if (n >= 0 && n < 31) x->paintfn = kRoutines[n];
    redraw(x);
}
// A name other than "rectangle" clears the figure, leaving just the background.
void t_paintmeth(t_tester *x, symbol *s) {
    x->paintfn = s == S("rectangle") ? kRoutines[0] : nullptr;
    redraw(x);
}
void t_setmouse(t_tester *x, long v) { x->cursor = v; }
// The value stored by t_setmouse takes effect here, the next time the pointer enters the box.
void t_mouseenter(t_tester *x, void *view, void *, long) {
    if (x->cursor >= 0) {
        jmouse_setcursor(view, x, x->cursor);
    } else if (x->cursor == -2) {
        jgraphics_surface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 32, 32);
        if (!s) return;
        jgraphics *g = jgraphics_create(s);
        jgraphics_arc(g, 16, 16, 15, 0, 2 * M_PI);
        jgraphics_set_source_rgba(g, 0.8, 0.1, 0.1, 0.5);
        jgraphics_fill_preserve(g);
        jgraphics_set_source_rgb(g, 0, 0, 0);
        jgraphics_set_line_width(g, 1);
        jgraphics_stroke(g);
        jgraphics_destroy(g);
        // The hot spot (16, 16) is the centre of the circle, whose radius of 15 plus half the line
        // width stays within the 32 pixel surface.
        jmouse_setcursor_surface(view, x, s, 16, 16);
        jgraphics_surface_destroy(s);
    }
}
void t_settext(t_tester *x, symbol *s) {
    // A null symbol is replaced, so the stored pointer can be followed for its name.
    x->text = s ? s : S("");
    redraw(x);
}
void set_param(t_tester *x, int i, double v) {
    x->param[i] = v;
    redraw(x);
}
void t_param1(t_tester *x, double v) { set_param(x, 0, v); }
void t_param2(t_tester *x, double v) { set_param(x, 1, v); }
void t_param3(t_tester *x, double v) { set_param(x, 2, v); }
void t_param4(t_tester *x, double v) { set_param(x, 3, v); }
// Changes the patching size only after the presentation size was accepted.
void t_size(t_tester *x, long w, long h) {
    atom a[2];
    atom_setlong(&a[0], w);
    atom_setlong(&a[1], h);
    if (object_attr_setvalueof(x, S("presentation_size"), 2, a) == KIV_ERR_NONE)
        object_attr_setvalueof(x, S("patching_size"), 2, a);
}
void t_autoscale(t_tester *x, long v) {
    x->autoscale = v;
    redraw(x);
}

// Applies one operation on top of what the matrix already holds, so repeated messages add up until
// identity resets it. Missing arguments take neutral defaults: "scale 2" scales x by 2 and y by 1.
// An unknown name changes nothing.
void matrix_ops(jgraphics_matrix *m, symbol *op, long argc, atom *argv) {
    auto num = [&](long i, double d) { return i < argc ? atom_getfloat(argv + i) : d; };
    std::string o = op->name;
    // Drops the seven letters of the prefix, so "patternrotate" is handled as "rotate".
    if (o.rfind("pattern", 0) == 0) o = o.substr(7);
    if (o == "identity") {
        jgraphics_matrix_init_identity(m);
    } else if (o == "translate") {
        jgraphics_matrix_translate(m, num(0, 0), num(1, 0));
    } else if (o == "scale") {
        jgraphics_matrix_scale(m, num(0, 1), num(1, 1));
    } else if (o == "rotate") {
        // The angle is in degrees, and the optional second and third arguments give the centre:
        // "rotate 90 64 64" turns a quarter about (64, 64).
        double cx = num(1, 0), cy = num(2, 0);
        jgraphics_matrix_translate(m, cx, cy);
        jgraphics_matrix_rotate(m, num(0, 0) * M_PI / 180);
        jgraphics_matrix_translate(m, -cx, -cy);
    }
}
// Serves all eight matrix messages; the name it was called by selects both the matrix and the
// operation.
void t_matrix(t_tester *x, symbol *s, long argc, atom *argv) {
    matrix_ops(std::strncmp(s->name, "pattern", 7) == 0 ? &x->patternmatrix : &x->matrix, s, argc, argv);
    redraw(x);
}

// Replaces the pattern with a gradient made from coords, radial and stops. It has to run after a
// change to these, because the pattern doesn't follow them by itself.
void rebuild(t_tester *x) {
    if (x->pattern) jgraphics_pattern_destroy(x->pattern);
    x->pattern = nullptr;
    const auto &st = *x->stops;
    // Ten doubles are two colour stops, the fewest that make a gradient; with less the box has no
    // background pattern.
    if (st.size() >= 10) {
        const double *c = x->coords;
        x->pattern = x->radial ? jgraphics_pattern_create_radial(c[0], c[1], c[2], c[3], c[4], c[5])
                               : jgraphics_pattern_create_linear(c[0], c[1], c[2], c[3]);
        for (size_t i = 0; x->pattern && i + 5 <= st.size(); i += 5)
            jgraphics_pattern_add_color_stop_rgba(x->pattern, st[i], st[i + 1], st[i + 2], st[i + 3], st[i + 4]);
    }
    redraw(x);
}

void t_setpattern(t_tester *x, symbol *, long argc, atom *argv) {
    if (argc < 1) return;
    auto num = [&](long i, double d) { return i < argc ? atom_getfloat(argv + i) : d; };
    // A leading number means a solid colour: "1 0.5" gives red 1, green 0.5, blue 0 and alpha 1.
    // The stored stops are kept, and a later rebuild replaces the solid colour.
    if (argv->tag == atomtype_long || argv->tag == atomtype_float) {
        if (x->pattern) jgraphics_pattern_destroy(x->pattern);
        x->pattern = jgraphics_pattern_create_rgba(num(0, 0), num(1, 0), num(2, 0), num(3, 1));
        redraw(x);
        return;
    }
    symbol *kind = atom_getsym(argv);
    if (kind == S("linear")) {
        // Arguments are read from index 1 on because index 0 holds the kind. The stops survive a
        // switch between linear and radial.
        for (int i = 0; i < 4; ++i) x->coords[i] = num(i + 1, 0);
        x->radial = 0;
        rebuild(x);
    } else if (kind == S("radial")) {
        const double d[6] = {0, 0, 1, 0, 0, 1};
        for (int i = 0; i < 6; ++i) x->coords[i] = num(i + 1, d[i]);
        x->radial = 1;
        rebuild(x);
    } else if (kind == S("image")) {
        if (x->pattern) jgraphics_pattern_destroy(x->pattern);
        x->pattern = nullptr;
        redraw(x);
    }
}
// Appends exactly five values, as rebuild reads them in fives: "0.5 1" is stored as offset 0.5,
// red 1, green 0, blue 0 and alpha 1.
void t_addcolorstop(t_tester *x, symbol *, long argc, atom *argv) {
    auto num = [&](long i, double d) { return i < argc ? atom_getfloat(argv + i) : d; };
    for (int i = 0; i < 4; ++i) x->stops->push_back(num(i, 0));
    x->stops->push_back(num(4, 1));
    rebuild(x);
}
void t_clearcolorstops(t_tester *x) {
    x->stops->clear();
    if (x->pattern) rebuild(x);
}

// Loads the new file before releasing the old one, so a failed search, a cancelled dialog or an
// unreadable file leaves the current figure as it was.
void t_doread(t_tester *x, symbol *s, long, atom *) {
    char name[2048] = "";
    short path = 0;
    uint32_t type = 0;
    if (s && s != S("")) {
        std::snprintf(name, sizeof name, "%s", s->name);
        if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) return;
    } else {
        if (open_dialog(name, &path, &type, nullptr, 0) != 0) return;
    }
    size_t n = std::strlen(name);
    // Compares the last four characters without regard to case and wants at least one before them:
    // "a.SVG" counts, ".svg" alone doesn't.
    bool svg = n >= 5 && strcasecmp(name + n - 4, ".svg") == 0;
    if (svg) {
        t_jsvg *v = jsvg_create_from_file(name, path);
        if (!v) return;
        if (x->svg) jsvg_destroy(x->svg);
        x->svg = v;
        // Selects the matching routine. The image and the SVG are kept in separate fields, so
        // loading one doesn't release the other.
        x->paintfn = r_svg;
    } else {
        jgraphics_surface *im = jgraphics_image_surface_create_from_file(name, path);
        if (!im) return;
        if (x->image) jgraphics_surface_destroy(x->image);
        x->image = im;
        x->paintfn = r_image;
    }
    redraw(x);
}
// Puts the work off to the low-priority queue, since searching, loading and a modal dialog don't
// belong in the message call.
void t_read(t_tester *x, symbol *s) { defer_low(x, as_method(&t_doread), s, 0, nullptr); }

// Builds a box from its dictionary and returns null if there is none or the class isn't
// registered. pattern, paintfn, image and svg stay as object_alloc left them, and the code tests
// them for null before use.
void *t_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d || !g_class) return nullptr;
    auto *x = static_cast<t_tester *>(object_alloc(g_class));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0x149, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->cursor = -1;
    jgraphics_matrix_init_identity(&x->matrix);
    jgraphics_matrix_init_identity(&x->patternmatrix);
    x->stops = new std::vector<double>;
    x->text = S("testing the textlayout stuff");
    // Runs after the defaults are set, so that attributes from the dictionary override them;
    // jbox_ready comes last, once the box is complete.
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

// Takes the box down first, then releases the drawing resources, each of which may never have been
// made.
void t_free(t_tester *x) {
    jbox_free(&x->box);
    if (x->pattern) jgraphics_pattern_destroy(x->pattern);
    if (x->image) jgraphics_surface_destroy(x->image);
    if (x->svg) jsvg_destroy(x->svg);
    delete x->stops;
}

}  // namespace

void jgraphics_tester_initclass() {
    static std::once_flag once;
    // Runs the registration once for the process. If class_new fails the attempt still counts as
    // done, and t_new goes on returning null because g_class stays null.
    std::call_once(once, [] {
        class_record *c = class_new("jgraphics_tester", as_method(&t_new), as_method(&t_free),
                                    long(sizeof(t_tester)), nullptr, atomtype_gimme, 0);
        if (!c) return;
        c->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(c, 0x100000);
        // The cant type marks handlers called by the system, which a patch can't send as messages.
        class_addmethod(c, as_method(&t_paint), "paint", atomtype_cant, 0);
        class_addmethod(c, as_method(&t_int), "int", atomtype_long, 0);
        class_addmethod(c, as_method(&t_paintmeth), "paintmeth", atomtype_sym, 0);
        class_addmethod(c, as_method(&t_read), "read", atomtype_defsym, 0);
        class_addmethod(c, as_method(&t_setmouse), "setmouse", atomtype_long, 0);
        class_addmethod(c, as_method(&t_mouseenter), "mouseenter", atomtype_cant, 0);
        class_addmethod(c, as_method(&t_settext), "settext", atomtype_sym, 0);
        class_addmethod(c, as_method(&t_param1), "param1", atomtype_float, 0);
        class_addmethod(c, as_method(&t_param2), "param2", atomtype_float, 0);
        class_addmethod(c, as_method(&t_param3), "param3", atomtype_float, 0);
        class_addmethod(c, as_method(&t_param4), "param4", atomtype_float, 0);
        class_addmethod(c, as_method(&t_size), "size", atomtype_long, atomtype_long, 0);
        class_addmethod(c, as_method(&t_autoscale), "autoscale", atomtype_long, 0);
        for (const char *m : {"identity", "translate", "scale", "rotate", "patternidentity", "patterntranslate",
                              "patternscale", "patternrotate"})
            class_addmethod(c, as_method(&t_matrix), m, atomtype_gimme, 0);
        class_addmethod(c, as_method(&t_setpattern), "setpattern", atomtype_gimme, 0);
        class_addmethod(c, as_method(&t_addcolorstop), "addcolorstop", atomtype_gimme, 0);
        class_addmethod(c, as_method(&t_clearcolorstops), "clearcolorstops", 0);
        class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0 0 128 128");
        class_register(S("box"), c);
        // Set after everything is registered; t_new depends on it for allocation.
        g_class = c;
    });
}

}  // namespace kiv
