// QuickDraw-style calls mapped onto the drawing context: the pen and colours
// live in a small "qd" state object; every call becomes path, stroke, fill or
// direct-drawing calls of the context it points at.
#include "kiv/qd.h"

#include <cmath>
#include <cstring>

#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Turns QuickDraw-style calls into path, stroke and fill calls of the context held in a qd_state.
// With mode 0, lines are drawn at once; after qd_OpenPoly or qd_OpenRgn, moves and lines only
// extend the context's path until the matching close call returns a copy of it. Such a copy
// belongs to the caller, who frames or paints it and then disposes of it. The fore colour is
// installed as the context's source whenever it is set, while the back colour is only stored for
// erasing. qd_new registers the class on first use.
class_record *g_qd_class = nullptr;

const unsigned char kBoxColours[16][3] = {
    {255, 255, 255}, {204, 156, 97}, {255, 189, 156}, {204, 140, 140}, {255, 156, 156}, {255, 227, 23},
    {40, 204, 140},  {74, 156, 97},  {97, 156, 156},  {156, 179, 255}, {194, 181, 207}, {153, 153, 255},
    {102, 102, 204}, {153, 102, 153}, {255, 92, 174},  {255, 138, 215},
};

// Keeps the low 16 bits instead of clamping, so 40000 becomes -25536.
int16_t wrap16(long v) { return (int16_t)(uint16_t)(v & 0xFFFF); }

void set_source_fore(qd_state *q) {
    // Without a context only the stored colour changes.
    if (q->g) jgraphics_set_source_rgba(q->g, q->fore.red, q->fore.green, q->fore.blue, q->fore.alpha);
}

void clear_path(qd_state *q) { jgraphics_new_path(q->g); }

void stroke(qd_state *q) {
    // The preserving call leaves the path in place, so it is cleared afterwards; otherwise the
    // next shape would be added to this one.
    jgraphics_stroke_preserve_with_alpha(q->g, 1.0);
    clear_path(q);
}

double rw(const qd_Rect *r) { return (double)r->right - r->left; }
double rh(const qd_Rect *r) { return (double)r->bottom - r->top; }

// Changes only the state object. The context's source is left alone, so the black fore colour
// reaches it with the next call that installs the fore colour.
void reset(qd_state *q, jgraphics *g) {
    q->penx = q->peny = 0;
    q->g = g;
    q->fore = {0, 0, 0, 1};
    q->back = {0, 0, 0, 1};
    q->penwidth = q->penheight = 1;
    q->mode = 0;
    q->words1[0] = q->words1[1] = 0;
    q->word2 = 0;
    q->words3[0] = q->words3[1] = q->words3[2] = 0;
}

// Adds the arc of a rectangle's oval (angles in degrees, 0 up, clockwise).
void arc_path(qd_state *q, const qd_Rect *r, double start, double arc, double inset) {
    double w = rw(r), h = rh(r);
    // The context measures its angles from the right, so 270 degrees are added to make 0 point up:
    // a start of 90 becomes a full turn, which points right.
    double a = start * M_PI / 180 + 3 * M_PI / 2;
    // The inset shortens both radii, so that a stroke of twice that width stays inside the
    // rectangle.
    jgraphics_ovalarc(q->g, r->left + w / 2, r->top + h / 2, w / 2 - inset, h / 2 - inset, a, a + arc * M_PI / 180);
}

bool path_ends_closed(jgraphics *g) {
    jgraphics_path *p = jgraphics_copy_path(g);
    jgraphics_pathelem *elems = nullptr;
    long n = jgraphics_path_getpathelems(p, &elems);
    // An empty path counts as not closed.
    bool closed = n > 0 && elems && elems[n - 1].type == JGRAPHICS_PATH_CLOSEPATH;
    // The element array is an allocation separate from the path copy, so each is released on its
    // own.
    if (elems) sysmem_freeptr(elems);
    jgraphics_path_destroy(p);
    return closed;
}

jgraphics_path *close_recording(qd_state *q, int16_t mode) {
    // Closing the wrong kind returns null and leaves the running recording as it is: qd_ClosePoly
    // does not end a region.
    if (q->mode != mode) return nullptr;
    jgraphics_close_path(q->g);
    jgraphics_path *p = jgraphics_copy_path(q->g);
    q->mode = 0;
    return p;
}

void draw_recorded(qd_state *q, jgraphics_path *p, bool fill, bool penwidth) {
    if (!p) return;
    clear_path(q);
    // The recorded path is appended, not used up, so the caller can draw it again and still has to
    // dispose of it.
    jgraphics_append_path(q->g, p);
    if (fill) {
        jgraphics_fill_preserve(q->g);
        clear_path(q);
        return;
    }
    // Without this the stroke takes the line width the context already has, as qd_FrameRgn does.
    if (penwidth) jgraphics_set_line_width(q->g, q->penwidth);
    stroke(q);
}

}  // namespace

extern "C" {

qd_state *qd_new(jgraphics *g) {
    if (!g_qd_class) qd_initclass();
    auto *q = g_qd_class ? (qd_state *)object_alloc(g_qd_class) : nullptr;
    if (!q) return nullptr;
    reset(q, g);
    return q;
}

void qd_initialize(qd_state *q, jgraphics *g) {
    if (q) reset(q, g);
}

// Copies no context pointer, so dst goes on drawing where it did. The new fore colour is not
// installed in that context either, until a call does so.
void qd_copystate(qd_state *dst, const qd_state *src) {
    if (!dst || !src) return;
    dst->penx = src->penx;
    dst->peny = src->peny;
    dst->fore = src->fore;
    dst->back = src->back;
    dst->penwidth = src->penwidth;
    dst->penheight = src->penheight;
    dst->mode = src->mode;
    std::memcpy(dst->words1, src->words1, sizeof dst->words1);
    std::memcpy(dst->shorts, src->shorts, sizeof dst->shorts);
    std::memcpy(dst->words3, src->words3, sizeof dst->words3);
}

// Dividing by 65535 makes the largest channel value exactly 1.0. A qd_RGBColor brings no alpha, so
// the result is opaque.
void qd_RGBColorToJRGBA(const qd_RGBColor *c, jrgba *out) {
    *out = {c->red / 65535.0, c->green / 65535.0, c->blue / 65535.0, 1.0};
}
void qd_JRGBAToRGBColor(const jrgba *c, qd_RGBColor *out) {
    // Adding 0.5 rounds to the nearest value, as the cast alone would cut: 0.5 becomes 32768.
    // Alpha is dropped.
    out->red = (uint16_t)(c->red * 65535 + 0.5);
    out->green = (uint16_t)(c->green * 65535 + 0.5);
    out->blue = (uint16_t)(c->blue * 65535 + 0.5);
}

void qd_RGBForeColor(qd_state *q, const qd_RGBColor *c) {
    qd_RGBColorToJRGBA(c, &q->fore);
    set_source_fore(q);
}
void qd_RGBBackColor(qd_state *q, const qd_RGBColor *c) { qd_RGBColorToJRGBA(c, &q->back); }
void qd_GetForeColor(qd_state *q, qd_RGBColor *c) { qd_JRGBAToRGBColor(&q->fore, c); }
void qd_GetBackColor(qd_state *q, qd_RGBColor *c) { qd_JRGBAToRGBColor(&q->back, c); }
void qd_SetForeJColor(qd_state *q, const jrgba *c) {
    q->fore = *c;
    set_source_fore(q);
}
void qd_SetBackJColor(qd_state *q, const jrgba *c) { q->back = *c; }
void qd_GetForeJColor(qd_state *q, jrgba *c) { *c = q->fore; }
void qd_GetBackJColor(qd_state *q, jrgba *c) { *c = q->back; }
void qd_White(qd_state *q) {
    q->fore = {1, 1, 1, 1};
    set_source_fore(q);
}
void qd_Black(qd_state *q) {
    q->fore = {0, 0, 0, 1};
    set_source_fore(q);
}
void qd_BoxcolorIndexForeColor(qd_state *q, int16_t index) {
    // Indices count from 1, so 3 reads row 2; an index outside 1 to 16 falls back to the first
    // row.
    const unsigned char *e = kBoxColours[(index >= 1 && index <= 16) ? index - 1 : 0];
    q->fore = {e[0] / 255.0, e[1] / 255.0, e[2] / 255.0, 1.0};
    set_source_fore(q);
}

void qd_MoveTo(qd_state *q, double x, double y) {
    // While recording, a move also starts a new part of the outline; otherwise only the pen
    // position changes.
    if (q->mode) jgraphics_move_to(q->g, x, y);
    q->penx = x;
    q->peny = y;
}
void qd_Move(qd_state *q, double dx, double dy) { qd_MoveTo(q, q->penx + dx, q->peny + dy); }

void qd_LineSegment(qd_state *q, double x1, double y1, double x2, double y2) {
    // Recorded segments keep their exact coordinates, without the pen offset, width and cap used
    // for drawing.
    if (q->mode) {
        jgraphics_move_to(q->g, x1, y1);
        jgraphics_line_to(q->g, x2, y2);
        return;
    }
    // The pen hangs to the right of and below its coordinates, while a stroke is centred on its
    // path: with a width of 2, a line at (10, 10) is stroked around (11, 11).
    double h = q->penwidth / 2;
    clear_path(q);
    jgraphics_move_to(q->g, x1 + h, y1 + h);
    jgraphics_line_to(q->g, x2 + h, y2 + h);
    jgraphics_set_line_width(q->g, q->penwidth);
    // Square caps carry straight lines over their end points: a horizontal line from 0 to 10 with
    // width 1 is stroked from 0.5 to 10.5 and covers 0 to 11. Diagonal lines get round caps.
    jgraphics_set_line_cap(q->g, (x1 != x2 && y1 != y2) ? JGRAPHICS_LINE_CAP_ROUND : JGRAPHICS_LINE_CAP_SQUARE);
    stroke(q);
}

void qd_LineTo(qd_state *q, double x, double y) {
    if (q->mode) jgraphics_line_to(q->g, x, y);
    else qd_LineSegment(q, q->penx, q->peny, x, y);
    // The pen ends on the given point, without the half-width offset, so joined lines share exact
    // end points.
    q->penx = x;
    q->peny = y;
}
void qd_Line(qd_state *q, double dx, double dy) { qd_LineTo(q, q->penx + dx, q->peny + dy); }

void qd_PenSize(qd_state *q, double width, double height) {
    q->penwidth = width;
    q->penheight = height;
}
void qd_PenNormal(qd_state *q) { qd_PenSize(q, 1, 1); }
void qd_GetPenLoc(qd_state *q, double *x, double *y) {
    if (x) *x = q->penx;
    if (y) *y = q->peny;
}

void qd_FrameRect(qd_state *q, const qd_Rect *r) {
    jgraphics_rectangle_draw_fast(q->g, r->left, r->top, rw(r), rh(r), q->penwidth);
}
void qd_PaintRect(qd_state *q, const qd_Rect *r) { jgraphics_rectangle_fill_fast(q->g, r->left, r->top, rw(r), rh(r)); }
void qd_PaintTRect(qd_state *q, const rect *r) { jgraphics_rectangle_fill_fast(q->g, r->x, r->y, r->width, r->height); }
void qd_EraseRect(qd_state *q, const qd_Rect *r) {
    // The back colour is the source only for this fill; the fore colour is put back below so that
    // later drawing uses it.
    if (q->g) jgraphics_set_source_rgba(q->g, q->back.red, q->back.green, q->back.blue, q->back.alpha);
    qd_PaintRect(q, r);
    set_source_fore(q);
}

void qd_FrameOval(qd_state *q, const qd_Rect *r) {
    double p = q->penwidth;
    // Half a pen width is taken off each side to keep the stroke inside the rectangle: a pen of 2
    // on 0 to 10 strokes an oval from 1 to 9.
    jgraphics_ellipse(q->g, r->left + p / 2, r->top + p / 2, rw(r) - p, rh(r) - p);
    jgraphics_set_line_width(q->g, p);
    stroke(q);
}
void qd_PaintOval(qd_state *q, const qd_Rect *r) {
    jgraphics_ellipse(q->g, r->left, r->top, rw(r), rh(r));
    jgraphics_fill_preserve(q->g);
    clear_path(q);
}
void qd_FrameRoundRect(qd_state *q, const qd_Rect *r, int16_t ow, int16_t oh) {
    double p = q->penwidth;
    jgraphics_rectangle_rounded(q->g, r->left + p / 2, r->top + p / 2, rw(r) - p, rh(r) - p, ow, oh);
    jgraphics_set_line_width(q->g, p);
    stroke(q);
}
void qd_PaintRoundRect(qd_state *q, const qd_Rect *r, int16_t ow, int16_t oh) {
    double p = q->penwidth;
    jgraphics_rectangle_rounded(q->g, r->left + p / 2, r->top + p / 2, rw(r) - p, rh(r) - p, ow, oh);
    // The fill has to keep the path, because the stroke that follows uses it again.
    jgraphics_fill_preserve(q->g);
    stroke(q);
}
void qd_FrameArc(qd_state *q, const qd_Rect *r, double start, double arc) {
    arc_path(q, r, start, arc, q->penwidth / 2);
    jgraphics_set_line_width(q->g, q->penwidth);
    stroke(q);
}
void qd_PaintArc(qd_state *q, const qd_Rect *r, double start, double arc) {
    arc_path(q, r, start, arc, 0);
    // An open arc is joined to the centre of the rectangle and closed, which makes a wedge; a path
    // that already ends closed has no open end to join.
    if (!path_ends_closed(q->g)) {
        jgraphics_line_to(q->g, r->left + rw(r) / 2, r->top + rh(r) / 2);
        jgraphics_close_path(q->g);
    }
    jgraphics_fill_preserve(q->g);
    clear_path(q);
}

void qd_OpenPoly(qd_state *q) {
    // Opening again while a recording runs is ignored, so the first one goes on.
    if (q->mode) return;
    q->mode = 1;
    clear_path(q);
}
void qd_OpenRgn(qd_state *q) {
    if (q->mode) return;
    q->mode = 2;
    clear_path(q);
}
jgraphics_path *qd_ClosePoly(qd_state *q) {
    jgraphics_path *p = close_recording(q, 1);
    if (p) q->word2 = 0;
    return p;
}
jgraphics_path *qd_CloseRgn(qd_state *q) { return close_recording(q, 2); }
void qd_KillPoly(qd_state *, jgraphics_path *p) {
    if (p) jgraphics_path_destroy(p);
}
void qd_DisposeRgn(qd_state *, jgraphics_path *p) {
    if (p) jgraphics_path_destroy(p);
}
void qd_FramePoly(qd_state *q, jgraphics_path *p) { draw_recorded(q, p, false, true); }
void qd_FrameRgn(qd_state *q, jgraphics_path *p) { draw_recorded(q, p, false, false); }
void qd_PaintPoly(qd_state *q, jgraphics_path *p) { draw_recorded(q, p, true, false); }
void qd_PaintRgn(qd_state *q, jgraphics_path *p) { draw_recorded(q, p, true, false); }

void qd_GetCPixel(jgraphics_surface *s, double x, double y, qd_RGBColor *c) {
    jrgba px = {0, 0, 0, 0};
    // A failed read gives black, even if the call has written part of the pixel.
    if (!jgraphics_image_surface_get_pixel(s, (long)x, (long)y, &px)) px = {0, 0, 0, 0};
    qd_JRGBAToRGBColor(&px, c);
}
// The pixel is written opaque, as the conversion sets alpha to 1.
void qd_SetCPixel(jgraphics_surface *s, int16_t x, int16_t y, const qd_RGBColor *c) {
    jrgba px;
    qd_RGBColorToJRGBA(c, &px);
    jgraphics_image_surface_set_pixel(s, x, y, px);
}

void qd_SetRect(qd_Rect *r, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    r->left = left;
    r->top = top;
    r->right = right;
    r->bottom = bottom;
}
void qd_OffsetRect(qd_Rect *r, int16_t dh, int16_t dv) {
    // Edges wrap instead of stopping at the limit: 32000 moved by 1000 becomes -32536.
    r->left = wrap16((long)r->left + dh);
    r->right = wrap16((long)r->right + dh);
    r->top = wrap16((long)r->top + dv);
    r->bottom = wrap16((long)r->bottom + dv);
}
void qd_InsetRect(qd_Rect *r, int16_t dh, int16_t dv) {
    r->left = wrap16((long)r->left + dh);
    // Nothing stops the edges from crossing: insetting a width of 4 by 3 on each side leaves right
    // 2 below left.
    r->right = wrap16((long)r->right - dh);
    r->top = wrap16((long)r->top + dv);
    r->bottom = wrap16((long)r->bottom - dv);
}
void qd_RectToTRect(const qd_Rect *r, rect *out) { *out = {(double)r->left, (double)r->top, rw(r), rh(r)}; }
void qd_TRectToRect(const rect *r, qd_Rect *out) {
    out->left = wrap16((long)r->x);
    out->top = wrap16((long)r->y);
    // The far edge is cut after the sum, not from the width alone: x = 1.6 with a width of 1.6
    // gives edges 1 and 3.
    out->right = wrap16((long)(r->x + r->width));
    out->bottom = wrap16((long)(r->y + r->height));
}
void qd_TRectToRectZero(const rect *r, qd_Rect *out) {
    out->left = out->top = 0;
    out->right = wrap16((long)r->width);
    out->bottom = wrap16((long)r->height);
}
void qd_OffsetTRect(rect *r, double dx, double dy) {
    r->x += dx;
    r->y += dy;
}
void qd_InsetTRect(rect *r, double dx, double dy) {
    r->x += dx;
    r->y += dy;
    // Both sides move in, so the size shrinks by twice the inset.
    r->width -= 2 * dx;
    r->height -= 2 * dy;
}
long qd_TPtInTRect(const qd_TPoint *pt, const rect *r) {
    // All four edges count as inside, so a point on the border shared by two rectangles is in
    // both.
    return (pt->x >= r->x && pt->x <= r->x + r->width && pt->y >= r->y && pt->y <= r->y + r->height) ? 1 : 0;
}
long qd_EqualTRect(const rect *a, const rect *b) {
    return (a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height) ? 1 : 0;
}

void qd_initclass(void) {
    static bool done = false;
    if (done) return;
    // Set before the class is made, so a second call returns at once whatever the first one
    // achieved.
    done = true;
    g_qd_class = class_new("qd", kiv::as_method(&qd_new), nullptr, long(sizeof(qd_state)), nullptr, 0);
    class_register(gensym("nobox"), g_qd_class);
}

}  // extern "C"
