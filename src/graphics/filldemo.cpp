// The `filldemo` box: shows its fill attribute `bgcolor` and, in edit mode,
// lets the user edit a linear gradient on it: a line between the gradient's
// two end points with a round handle at each end and a dot marking the
// proportion. Every edit is written straight back into the fill, so the box
// is a live preview of any fill dictionary. Attached objects hear
// "drag_start", "fill_dictionary_changed" and "drag_end".
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "app/preferences.h"
#include "graphics/graphics.h"
#include "graphics/styles.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/styles.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

// Draws a box filled from one attribute and, in edit mode, turns mouse drags into changes of the
// gradient's end points and proportion. The state lives in one working fill: reading copies the
// attribute into it, writing sends it back as a dictionary, and the drag code and the setters
// change it in between. End points are fractions of the box size, while mouse points are in
// pixels. Painting in edit mode also records where the handles ended up and how long their line
// is, and hit testing relies on those records, so it answers for the picture last painted.
symbol *S(const char *s) { return gensym(s); }

constexpr double kHandle = 8.0;     // side of a handle's square
constexpr double kDot = 6.0;        // diameter of the proportion dot
constexpr double kLineGrey = 0.8;

struct t_filldemo {
    // Must stay the first member: x itself is passed as the object to the object and jbox calls.
    jbox box;
    char editmode;
    int32_t target;       // -1 none, 0/1 an end point, 2 the proportion dot
    fillspec fill;        // the working copy; `bgcolor` is its `color`
    char outside[2];      // end point i lies outside [0, 1) x [0, 1)
    // Where each handle was last placed, in fractions of the box. It differs from the fill's end
    // point when that point lies outside, because the handle is then held at the border.
    jgraphics_point shown[2];
    double boxw, boxh;
    double linelength;    // the handle line as last drawn
};

// Stays null if the class could not be made; filldemo_new then refuses to create a box.
class_record *g_class = nullptr;

// The upper bounds are exclusive: 0 is inside and 1 is outside. The pixel test in drag_step
// follows the same rule, so a mouse at x equal to the width counts as outside in both.
bool outside_unit(const jgraphics_point &p) { return p.x < 0 || p.x >= 1 || p.y < 0 || p.y >= 1; }

void compute_outside(t_filldemo *x) {
    x->outside[0] = outside_unit(x->fill.pt1) ? 1 : 0;
    x->outside[1] = outside_unit(x->fill.pt2) ? 1 : 0;
}

// Replaces the whole working copy, so the outside flags, which are derived from its end points,
// have to be worked out again here.
void read_fill(t_filldemo *x) {
    object_attr_getfillspec(x, S("bgcolor"), &x->fill);
    compute_outside(x);
}

// The dictionary belongs to this function and is freed once the attribute has been set. If none
// can be made, the attribute stays as it was while the working copy keeps the edit.
void write_fill(t_filldemo *x) {
    dictionary *d = dictionary_new();
    if (!d) return;
    fillspec_todictionary(&x->fill, d);
    atom a;
    atom_setobj(&a, d);
    object_attr_setvalueof(x, S("bgcolor"), 1, &a);
    object_free(d);
}

// The rectangle the box is drawn in, at the origin.
rect area(t_filldemo *x, void *view) {
    rect r{};
    if (view && patcherview_get_presentation(view))
        jbox_get_presentation_rect(x, &r);
    else
        jbox_get_patching_rect(x, &r);
    r.x = r.y = 0;
    return r;
}

// Where the segment a-b first crosses the unit square's border, trying the
// edges top, left, right, bottom in that order.
bool border_crossing(jgraphics_point a, jgraphics_point b, jgraphics_point *out) {
    // Each edge is solved for the fraction t of the way from a to b, and counts only if t is in
    // 0..1 and the point lies on that side of the square. From (1.5, 0.5) to (0.5, 0.5), dy is 0,
    // so top and bottom are skipped; left gives t = 1.5 and is refused; right gives 0.5, hence (1,
    // 0.5).
    const double dx = b.x - a.x, dy = b.y - a.y;
    auto along = [&](double t) { return jgraphics_point{a.x + dx * t, a.y + dy * t}; };
    auto ok = [](double t) { return t >= 0 && t <= 1; };
    auto within = [](double v) { return v >= 0 && v <= 1; };
    if (dy != 0) {
        const double t = (0 - a.y) / dy;
        if (ok(t) && within(along(t).x)) return *out = along(t), true;
    }
    if (dx != 0) {
        const double t = (0 - a.x) / dx;
        if (ok(t) && within(along(t).y)) return *out = along(t), true;
        const double u = (1 - a.x) / dx;
        if (ok(u) && within(along(u).y)) return *out = along(u), true;
    }
    if (dy != 0) {
        const double t = (1 - a.y) / dy;
        if (ok(t) && within(along(t).x)) return *out = along(t), true;
    }
    return false;
}

// An end point inside the square is shown where it is. One outside is pulled along the gradient
// line to the border, so its handle can still be grabbed; if no crossing is found, the previous
// position stays.
jgraphics_point shown_position(t_filldemo *x, int i) {
    const jgraphics_point self = i == 0 ? x->fill.pt1 : x->fill.pt2;
    if (!x->outside[i]) return x->shown[i] = self;
    jgraphics_point other = i == 0 ? x->fill.pt2 : x->fill.pt1;
    // With both ends outside, the segment between them may miss the square altogether. Aiming at
    // the other handle's last position, moved just inside (1 becomes 0.99), gives a target from
    // which the border is sure to be crossed.
    if (x->outside[1 - i]) {
        const jgraphics_point last = x->shown[1 - i];
        other = {std::clamp(last.x, 0.01, 0.99), std::clamp(last.y, 0.01, 0.99)};
    }
    jgraphics_point hit{};
    if (border_crossing(self, other, &hit)) x->shown[i] = hit;
    return x->shown[i];
}

// Turns a fraction of the box into a pixel square centred on it: 0.5 in a box 200 wide gives 96 to
// 104.
rect handle_rect(const jgraphics_point &p, double w, double h) {
    return rect{w * p.x - kHandle / 2, h * p.y - kHandle / 2, kHandle, kHandle};
}

bool inside(const rect &r, const double *p) {
    return p[0] >= r.x && p[0] < r.x + r.width && p[1] >= r.y && p[1] < r.y + r.height;
}

void *filldemo_paint(t_filldemo *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r = area(x, view);
    jgraphics_attr_fillrect(x, g, S("bgcolor"), &r);
    if (!x->editmode) return nullptr;
    const double w = r.width, h = r.height;
    jgraphics_set_line_width(g, 2);
    jgraphics_set_source_rgba(g, kLineGrey, kLineGrey, kLineGrey, 1);
    rect hr[2];
    // End 0 goes first, so when both ends are outside it aims at end 1's place from the previous
    // paint, and end 1 then aims at end 0's new place.
    for (int i = 0; i < 2; ++i) hr[i] = handle_rect(shown_position(x, i), w, h);
    const double ax = hr[0].x + kHandle / 2, ay = hr[0].y + kHandle / 2;
    const double bx = hr[1].x + kHandle / 2, by = hr[1].y + kHandle / 2;
    jgraphics_move_to(g, ax, ay);
    jgraphics_line_to(g, bx, by);
    jgraphics_stroke(g);
    const double l = std::hypot(bx - ax, by - ay);
    x->linelength = l;
    double m = 0.5;
    // Keeps the dot's centre 8 pixels from each handle's centre: 4 for the handle, 1 for half its
    // outline and 3 for the dot. On a line of 100 pixels, a proportion of 0.02 is drawn at 0.08
    // and 0.97 at 0.92. At 16 pixels or less there is no room for both margins and the dot sits in
    // the middle.
    if (l > 16) m = x->fill.proportion < 8 / l ? 8 / l : std::min(x->fill.proportion, 1 - 8 / l);
    jgraphics_ellipse(g, ax + (bx - ax) * m - kDot / 2, ay + (by - ay) * m - kDot / 2, kDot, kDot);
    jgraphics_fill(g);
    // The handles are painted after the line so that their white discs cover its ends. A paler
    // ring marks an end point that really lies outside the box.
    for (int i = 0; i < 2; ++i) {
        jgraphics_set_source_rgba(g, 1, 1, 1, 1);
        jgraphics_ellipse(g, hr[i].x, hr[i].y, kHandle, kHandle);
        jgraphics_fill(g);
        const double grey = x->outside[i] ? 0.85 : 0.25;
        jgraphics_set_source_rgba(g, grey, grey, grey, 1);
        jgraphics_set_line_width(g, 2);
        jgraphics_ellipse(g, hr[i].x, hr[i].y, kHandle, kHandle);
        jgraphics_stroke(g);
    }
    return nullptr;
}

int32_t hit_test(t_filldemo *x, double w, double h, const double *p) {
    // The end points are tested before the dot, and end 0 before end 1, which decides who is
    // grabbed where they overlap.
    for (int i = 0; i < 2; ++i)
        if (inside(handle_rect(x->shown[i], w, h), p)) return i;
    double t = x->linelength > 0 ? 8 / x->linelength : 0;
    if (x->fill.proportion >= t) t = std::min(x->fill.proportion, 1 - t);
    const jgraphics_point a = x->shown[0], b = x->shown[1];
    const jgraphics_point dot{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    if (inside(handle_rect(dot, w, h), p)) return 2;
    return -1;
}

void drag_step(t_filldemo *x, void *view, const double *p) {
    if (!x->editmode || x->target < 0) return;
    const rect r = area(x, view);
    const double w = r.width, h = r.height;
    // The sizes are divisors below, so an empty box takes no edits.
    if (w <= 0 || h <= 0) return;
    if (x->target == 2) {
        // The mouse is projected at right angles onto the line between the handles as shown, in
        // pixels so that a box that is not square does not skew it. With handles at (0, 50) and
        // (200, 50), a mouse at (50, 80) gives 50 * 200 / 40000 = 0.25. Handles on the same spot
        // have no direction, and the proportion becomes 0.
        const double ax = x->shown[0].x * w, ay = x->shown[0].y * h;
        const double vx = x->shown[1].x * w - ax, vy = x->shown[1].y * h - ay;
        const double vv = vx * vx + vy * vy;
        x->fill.proportion = vv == 0 ? 0 : std::clamp(((p[0] - ax) * vx + (p[1] - ay) * vy) / vv, 0.01, 0.99);
    } else {
        jgraphics_point &pt = x->target == 0 ? x->fill.pt1 : x->fill.pt2;
        pt = {p[0] / w, p[1] / h};
        x->fill.has_points = 1;
        x->outside[x->target] = (p[0] < 0 || p[0] >= w || p[1] < 0 || p[1] >= h) ? 1 : 0;
    }
    write_fill(x);
    object_notify(x, S("fill_dictionary_changed"), nullptr);
    jbox_redraw(&x->box);
}

// A press that hits nothing sets the target to -1: the drag steps then do nothing, but
// "drag_start" and "drag_end" are still sent.
void *filldemo_mousedown(t_filldemo *x, void *view, double *pt, long) {
    if (!x->editmode || !pt) return nullptr;
    const rect r = area(x, view);
    x->target = hit_test(x, r.width, r.height, pt);
    object_notify(x, S("drag_start"), nullptr);
    return nullptr;
}

void *filldemo_mousedrag(t_filldemo *x, void *view, double *pt, long) {
    if (pt) drag_step(x, view, pt);
    return nullptr;
}

// The release point is applied as a last step before "drag_end", so listeners hear the end after
// the final change.
void *filldemo_mouseup(t_filldemo *x, void *view, double *pt, long) {
    if (!x->editmode) return nullptr;
    if (pt) drag_step(x, view, pt);
    object_notify(x, S("drag_end"), nullptr);
    return nullptr;
}

// Rereads the fill when the attribute changes, so that a later drag does not write back an old
// copy. Every message still goes on to the box's own handler.
void *filldemo_notify(t_filldemo *x, symbol *s, symbol *msg, void *sender, void *data) {
    if (msg == S("attr_modified") && data) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (name == S("bgcolor")) read_fill(x);
    }
    jbox_notify(&x->box, s, msg, sender, data);
    return nullptr;
}

kiv_err angle_get(t_filldemo *x, void *, long *argc, atom **argv) {
    char alloc = 0;
    if (atom_alloc(argc, argv, &alloc) != KIV_ERR_NONE) return KIV_ERR_OUT_OF_MEMORY;
    // Worked out from the current end points, not from the stored angle, because dragging a handle
    // moves only the points.
    const double a[2] = {x->fill.pt1.x, x->fill.pt1.y}, b[2] = {x->fill.pt2.x, x->fill.pt2.y};
    atom_setfloat(*argv, fillspec_pointstoangle(a, b));
    *argc = 1;
    return KIV_ERR_NONE;
}

// Both setters keep the edit: the new end points are stored in the fill and
// the box is redrawn (a fill placed by an angle would otherwise be written
// back without them and lose the change).
kiv_err angle_set(t_filldemo *x, void *, long argc, atom *argv) {
    if (argc != 1 || !argv) return KIV_ERR_NONE;
    double a[2], b[2];
    fillspec_angletopoints(atom_getfloat(argv), a, b);
    x->fill.pt1 = {a[0], a[1]};
    x->fill.pt2 = {b[0], b[1]};
    x->fill.has_points = 1;
    x->outside[0] = x->outside[1] = 0;
    if (x->box.boxstate & JBOX_STATE_READY) {
        write_fill(x);
        jbox_redraw(&x->box);
    }
    return KIV_ERR_NONE;
}

kiv_err points_set(t_filldemo *x, void *, long argc, atom *argv) {
    // Expects x1 y1 x2 y2; any other count is ignored without an error.
    if (argc != 4 || !argv) return KIV_ERR_NONE;
    x->fill.pt1 = {atom_getfloat(argv), atom_getfloat(argv + 1)};
    x->fill.pt2 = {atom_getfloat(argv + 2), atom_getfloat(argv + 3)};
    x->fill.has_points = 1;
    compute_outside(x);
    // Before the box is ready the values are only stored. filldemo_new applies the saved
    // attributes before it calls jbox_ready.
    if (x->box.boxstate & JBOX_STATE_READY) {
        write_fill(x);
        jbox_redraw(&x->box);
    }
    return KIV_ERR_NONE;
}

void *filldemo_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d || !g_class) return nullptr;
    auto *x = static_cast<t_filldemo *>(object_alloc(g_class));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 67, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // These defaults come before the dictionary is processed, so that saved values override them.
    x->fill.proportion = 0.5;
    x->editmode = 0;
    x->target = -1;
    x->fill.is_gradient = 0;
    x->fill.has_points = 1;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    rect r{};
    jbox_get_patching_rect(x, &r);
    x->boxw = r.width;
    x->boxh = r.height;
    read_fill(x);
    // Gives hit testing and the case of two outside ends a starting position before the first
    // paint in edit mode.
    x->shown[0] = x->fill.pt1;
    x->shown[1] = x->fill.pt2;
    return x;
}

void filldemo_free(t_filldemo *x) { jbox_free(&x->box); }

}  // namespace

void filldemo_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("filldemo", as_method(&filldemo_new), as_method(&filldemo_free),
                                    long(sizeof(t_filldemo)), nullptr, atomtype_gimme, 0);
        if (!c) return;
        c->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(c, 0);
        class_addmethod(c, as_method(&filldemo_paint), "paint", atomtype_cant, 0);
        class_addmethod(c, as_method(&filldemo_mousedown), "mousedown", atomtype_cant, 0);
        class_addmethod(c, as_method(&filldemo_mousedrag), "mousedrag", atomtype_cant, 0);
        class_addmethod(c, as_method(&filldemo_mouseup), "mouseup", atomtype_cant, 0);
        class_addmethod(c, as_method(&filldemo_notify), "notify", atomtype_cant, 0);

        class_addattr(c, attr_offset_array_new("bgcolor", S("float64"), 4, 0, nullptr,
                                               as_method(&jgraphics_attr_setrgba), 0,
                                               long(offsetof(t_filldemo, fill) + offsetof(fillspec, color))));
        class_attr_addattr_parse(c, S("bgcolor"), "paint", S("long"), 0, "1");
        class_attr_setstyle(c, "bgcolor");
        class_attr_stylemap(c, "bgcolor", "bgfillcolor");
        class_attr_setfill(c, "bgcolor", 0);
        class_attr_addattr_format(c, S("bgcolor"), "label", S("symbol"), 0, "s", symbol_tr(S("Fill")));
        class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0 0 200 200");

        class_addattr(c, attr_offset_new("editmode", S("char"), 0, nullptr, nullptr,
                                         long(offsetof(t_filldemo, editmode))));
        class_addattr(c, attr_offset_new("angle", S("float64"), 0, as_method(&angle_get), as_method(&angle_set),
                                         long(offsetof(t_filldemo, fill) + offsetof(fillspec, angle))));
        // Four numbers are laid over the fill from pt1 on, so pt2 must directly follow pt1 in
        // fillspec.
        class_addattr(c, attr_offset_array_new("points", S("float64"), 4, 0, nullptr, as_method(&points_set), 0,
                                               long(offsetof(t_filldemo, fill) + offsetof(fillspec, pt1))));
        class_addattr(c, attr_offset_new("proportion", S("float64"), 0, nullptr, nullptr,
                                         long(offsetof(t_filldemo, fill) + offsetof(fillspec, proportion))));
        class_register(S("box"), c);
        // Set last, once the class is complete and registered, since filldemo_new allocates from
        // it.
        g_class = c;
    });
}

}  // namespace kiv
