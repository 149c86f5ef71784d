// Plain drawing stand-ins: `panel` (a filled, optionally rounded and bordered
// rectangle), `live.line` (a one-pixel line along the box's longer side),
// `rslider` (a range bar over `min` .. `min` + `size`, set by "list" or
// "set" low high, dragged with the mouse along its longer side, vertical
// ones with `min` at the bottom; a drag tells the attached objects
// "modified" and `getvalueof` answers low high) and
// `live.button` (a round button that tells its attached objects "modified"
// when clicked, filled in `activebgcolor` while pressed).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cmath>
#include <utility>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attrstate.h"
#include "kiv/attribute.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "objects/outside/outside.h"

namespace kiv::outside {

namespace {

// ---- panel ----

struct t_panel {
    // The jbox has to stay the first member here and in the other three structs: box_free is
    // registered for all four classes and takes the object pointer as a jbox.
    jbox box;
    jrgba bgcolor, bordercolor;
    // border is the stroke width and rounded the corner radius; zero or a negative number turns
    // either off in panel_paint.
    int32_t border, rounded;  // "long" attributes are 32 bits
};
// Null until shapes_install has built the class; panel_new allocates its objects from it.
class_record *g_panel = nullptr;

void *panel_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_panel *>(box_alloc(g_panel, argc, argv, JBOX_NODRAWFRAME, &d));
    if (!x) return nullptr;
    // The defaults go in before box_finish gets the dictionary, so that they cannot overwrite
    // values it applies from there. The other constructors keep the same order.
    x->bgcolor = jrgba{0.3, 0.3, 0.3, 1};
    x->bordercolor = jrgba{0.5, 0.5, 0.5, 1};
    x->border = 0;
    x->rounded = 8;
    box_finish(x, d);
    return x;
}

// Paints the fill first and the border over it, both along the same outline, so the border covers
// the edge of the fill.
void *panel_paint(t_panel *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    const double radius = x->rounded > 0 ? double(x->rounded) : 0;
    // A stroke lies half on each side of its path, so the path moves in by half the border to keep
    // the whole stroke inside the box. With a border of 4 in a box 100 wide, the inset is 2, the
    // outline is 96 wide and the stroke covers the outermost 4 pixels.
    const double inset = x->border > 0 ? double(x->border) * 0.5 : 0;
    auto outline = [&] {
        if (radius > 0)
            jgraphics_rectangle_rounded(g, inset, inset, r.width - 2 * inset, r.height - 2 * inset, radius, radius);
        else
            jgraphics_rectangle(g, inset, inset, r.width - 2 * inset, r.height - 2 * inset);
    };
    jgraphics_set_source_jrgba(g, &x->bgcolor);
    outline();
    jgraphics_fill(g);
    if (x->border > 0) {
        jgraphics_set_source_jrgba(g, &x->bordercolor);
        jgraphics_set_line_width(g, double(x->border));
        // The outline is laid down again so that the stroke has a path of its own after the fill.
        outline();
        jgraphics_stroke(g);
    }
    return nullptr;
}

// ---- live.line ----

struct t_line {
    jbox box;
    jrgba linecolor;
};
class_record *g_line = nullptr;

void *line_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    // JBOX_IGNORECLICK is passed for this box alone; the line's class has no mouse methods.
    auto *x = static_cast<t_line *>(box_alloc(g_line, argc, argv, JBOX_NODRAWFRAME | JBOX_IGNORECLICK, &d));
    if (!x) return nullptr;
    x->linecolor = jrgba{0.5, 0.5, 0.5, 1};
    box_finish(x, d);
    return x;
}

// A box 100 wide and 5 high gets its band at y = (5 - 1) * 0.5 = 2, one pixel high. A square box
// counts as horizontal.
void *line_paint(t_line *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    jgraphics_set_source_jrgba(g, &x->linecolor);
    // A one-pixel band along the longer side, centred across the shorter one.
    if (r.width >= r.height)
        jgraphics_rectangle(g, 0, (r.height - 1) * 0.5, r.width, 1);
    else
        jgraphics_rectangle(g, (r.width - 1) * 0.5, 0, 1, r.height);
    jgraphics_fill(g);
    return nullptr;
}

// ---- rslider ----

struct t_rslider {
    jbox box;
    jrgba bgcolor, color, bordercolor;
    double min, size;
    // Values in the units of min, not pixels. "list" and "set" can leave them in either order or
    // outside the range, so rslider_getvalueof sorts them and rslider_paint sorts and clamps them.
    double low, high;
    // Set by a mouse press, cleared on release, and switched by rslider_drag_to when one end
    // passes the other.
    char dragging;  // 0 none, 1 the low end, 2 the high end
};
class_record *g_rslider = nullptr;

void *rslider_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_rslider *>(box_alloc(g_rslider, argc, argv, JBOX_NODRAWFRAME, &d));
    if (!x) return nullptr;
    x->bgcolor = jrgba{0.2, 0.2, 0.2, 1};
    x->color = jrgba{0.5, 0.5, 0.5, 1};
    x->min = 0;
    x->size = 128;
    x->low = x->high = 0;
    // Alpha 0 means no border: rslider_paint strokes it only when alpha is above 0.
    x->bordercolor = jrgba{0, 0, 0, 0};
    x->dragging = 0;
    box_finish(x, d);
    return x;
}

// Stores both ends as given and redraws, without notifying; only the mouse leads to "modified".
// Fewer than two atoms change nothing.
void *rslider_set(t_rslider *x, symbol *, long argc, atom *argv) {
    if (argc < 2) return nullptr;
    x->low = atom_getfloat(argv);
    x->high = atom_getfloat(argv + 1);
    jbox_redraw(&x->box);
    return nullptr;
}

// Answers two whole numbers, the lower first, in a newly allocated array. Ends of 3.6 and 1.2 are
// answered as 1 and 4.
void *rslider_getvalueof(t_rslider *x, long *ac, atom **av) {
    if (!ac || !av) return nullptr;
    *av = static_cast<atom *>(sysmem_newptr(2 * long(sizeof(atom))));
    // Without memory the count is set to 0, so that it never promises atoms that are not there.
    if (!*av) {
        *ac = 0;
        return nullptr;
    }
    atom_setlong(*av, long(std::lround(std::min(x->low, x->high))));
    atom_setlong(*av + 1, long(std::lround(std::max(x->low, x->high))));
    *ac = 2;
    return nullptr;
}

// The value at a point of the box: along the width, or up the height for a
// slider taller than wide.
double rslider_value_at(t_rslider *x, void *view, const double *pt) {
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    const bool vertical = r.height > r.width;
    // y grows downwards, so a vertical slider turns the fraction round: y = 25 in a box 100 high
    // gives 0.75, which is 96 on a range of 0 to 128. The lower bound of 1 on the divisor avoids
    // dividing by zero in a flat box.
    double f = vertical ? 1.0 - pt[1] / std::max(1.0, r.height) : pt[0] / std::max(1.0, r.width);
    // A drag can go on outside the box; the value then stays at the nearer end of the range.
    f = std::clamp(f, 0.0, 1.0);
    return std::round(x->min + f * x->size);
}

void rslider_drag_to(t_rslider *x, double v) {
    if (x->dragging == 1) x->low = v;
    else x->high = v;
    // The held end may be pulled past the other. With 20 and 50, dragging the low end to 60 swaps
    // them to 50 and 60 and moves the hold to the high end, so the next step moves the 60 and
    // leaves 50 in place.
    if (x->low > x->high) {
        std::swap(x->low, x->high);
        x->dragging = x->dragging == 1 ? 2 : 1;
    }
    jbox_redraw(&x->box);
    // Sent after the ends are sorted and stored, so a listener that asks for the value gets the
    // new one. It goes out on every step, even when the value stays the same.
    object_notify(x, S("modified"), nullptr);
}

void *rslider_mousedown(t_rslider *x, void *view, double *pt, long) {
    if (!pt) return nullptr;
    const double v = rslider_value_at(x, view, pt);
    // The nearer end is taken, the low one on a tie. If both ends are at 20 and the click is at
    // 90, the low end moves and the swap in rslider_drag_to leaves 20 and 90 with the high end
    // held. This must be chosen before that call, which reads it.
    x->dragging = std::abs(v - x->low) <= std::abs(v - x->high) ? 1 : 2;
    rslider_drag_to(x, v);
    return nullptr;
}

void *rslider_mousedrag(t_rslider *x, void *view, double *pt, long) {
    // A drag without a press before it has no end to move and is ignored.
    if (!pt || !x->dragging) return nullptr;
    rslider_drag_to(x, rslider_value_at(x, view, pt));
    return nullptr;
}

// Only lets go of the end; the press and each drag step have already notified.
void *rslider_mouseup(t_rslider *x, void *, double *, long) {
    x->dragging = 0;
    return nullptr;
}

void *rslider_list(t_rslider *x, symbol *, long argc, atom *argv) {
    if (argc < 2) return nullptr;
    x->low = atom_getfloat(argv);
    x->high = atom_getfloat(argv + 1);
    jbox_redraw(&x->box);
    return nullptr;
}

void *rslider_paint(t_rslider *x, void *view) {
    rect r;
    jgraphics *g = paint_begin(&x->box, view, x->bgcolor, &r);
    if (!g) return nullptr;
    // Without a positive size there is no range to place the ends in, and place would divide by
    // it.
    if (x->size <= 0) return nullptr;
    auto place = [&](double v) {
        const double f = (v - x->min) / x->size;
        return (f < 0 ? 0 : f > 1 ? 1 : f) * r.width;
    };
    const bool vertical = r.height > r.width;
    const double length = vertical ? r.height : r.width;
    // place measures along the width, so the result is scaled to the longer side. In a box 20 wide
    // and 100 high, 64 out of 128 gives 10, then 10 / 20 * 100 = 50.
    double a = place(x->low) / r.width * length, b = place(x->high) / r.width * length;
    if (b < a) std::swap(a, b);
    jgraphics_set_source_jrgba(g, &x->color);
    // A vertical bar is measured from the bottom but drawn from the top: ends at 20 and 50 in a
    // height of 100 give a rectangle from y = 50, 30 high.
    if (vertical)
        jgraphics_rectangle(g, 0, r.height - b, r.width, b - a);
    else
        jgraphics_rectangle(g, a, 0, b - a, r.height);
    jgraphics_fill(g);
    if (x->bordercolor.alpha > 0) {
        jgraphics_set_source_jrgba(g, &x->bordercolor);
        jgraphics_set_line_width(g, 1);
        // Half a pixel in, so that the one-pixel stroke stays within the box.
        jgraphics_rectangle(g, 0.5, 0.5, r.width - 1, r.height - 1);
        jgraphics_stroke(g);
    }
    return nullptr;
}

// ---- live.button ----

struct t_livebutton {
    jbox box;
    jrgba bgcolor, activebgcolor, bordercolor;
    // Chooses the fill colour in livebutton_paint; set while the mouse is down.
    char pressed;
};
class_record *g_livebutton = nullptr;

void *livebutton_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_livebutton *>(box_alloc(g_livebutton, argc, argv, JBOX_NODRAWFRAME, &d));
    if (!x) return nullptr;
    x->bgcolor = jrgba{0.2, 0.2, 0.2, 1};
    x->activebgcolor = jrgba{1, 0.7, 0.2, 1};
    x->bordercolor = jrgba{0.6, 0.6, 0.6, 1};
    x->pressed = 0;
    box_finish(x, d);
    return x;
}

void *livebutton_paint(t_livebutton *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    // The circle fits the shorter side less 2, which leaves room for the stroke. A 15 by 15 box
    // gives a diameter of 13 at offset 1, and the stroke reaches half a pixel beyond that.
    const double side = (r.width < r.height ? r.width : r.height) - 2;
    const double ox = (r.width - side) * 0.5, oy = (r.height - side) * 0.5;
    jgraphics_set_source_jrgba(g, x->pressed ? &x->activebgcolor : &x->bgcolor);
    jgraphics_ellipse(g, ox, oy, side, side);
    jgraphics_fill(g);
    jgraphics_set_source_jrgba(g, &x->bordercolor);
    jgraphics_set_line_width(g, 1);
    jgraphics_ellipse(g, ox, oy, side, side);
    jgraphics_stroke(g);
    return nullptr;
}

// The button acts on the press, not the release; livebutton_mouseup only restores the colour.
void *livebutton_mousedown(t_livebutton *x, void *, double *, long) {
    x->pressed = 1;
    jbox_redraw(&x->box);
    object_notify(x, S("modified"), nullptr);
    return nullptr;
}

void *livebutton_mouseup(t_livebutton *x, void *, double *, long) {
    x->pressed = 0;
    jbox_redraw(&x->box);
    return nullptr;
}

// One free function serves all four classes, as their structs own nothing beyond the jbox. A
// member that owns memory would need a free function of its own, as would its class.
void box_free(jbox *x) { jbox_free(x); }

}  // namespace

// Builds each class once: a set global skips its block, so repeated calls are harmless. The
// globals are assigned last, so a class that box_class could not make stays null and is tried
// again on the next call.
void shapes_install() {
    if (!g_rslider) {
        if (class_record *c = box_class("rslider", as_method(&rslider_new), as_method(&box_free),
                                        long(sizeof(t_rslider)), 0)) {
            add_notify(c);
            class_addmethod(c, as_method(&rslider_paint), "paint", atomtype_cant, 0);
            // The declared argument type has to match the handler's signature: atomtype_gimme goes
            // with symbol, count and atoms, while the atomtype_cant methods take C arguments
            // directly.
            class_addmethod(c, as_method(&rslider_list), "list", atomtype_gimme, 0);
            class_addmethod(c, as_method(&rslider_set), "set", atomtype_gimme, 0);
            class_addmethod(c, as_method(&rslider_getvalueof), "getvalueof", atomtype_cant, 0);
            class_addmethod(c, as_method(&rslider_mousedown), "mousedown", atomtype_cant, 0);
            class_addmethod(c, as_method(&rslider_mousedrag), "mousedrag", atomtype_cant, 0);
            class_addmethod(c, as_method(&rslider_mouseup), "mouseup", atomtype_cant, 0);
            colour_attr(c, "bgcolor", long(offsetof(t_rslider, bgcolor)));
            colour_attr(c, "color", long(offsetof(t_rslider, color)));
            colour_attr(c, "fgcolor", long(offsetof(t_rslider, color)));  // the same colour under its other name
            colour_attr(c, "bordercolor", long(offsetof(t_rslider, bordercolor)));
            // Attributes reach the fields by offset, so the type name must fit the member:
            // "float64" for a double, "long" for an int32_t.
            plain_attr(c, "min", "float64", long(offsetof(t_rslider, min)));
            plain_attr(c, "size", "float64", long(offsetof(t_rslider, size)));
            register_box(c, "0 0 140 20");
            g_rslider = c;
        }
    }
    if (!g_panel) {
        if (class_record *c = box_class("panel", as_method(&panel_new), as_method(&box_free), long(sizeof(t_panel)), 0)) {
            add_notify(c);
            class_addmethod(c, as_method(&panel_paint), "paint", atomtype_cant, 0);
            colour_attr(c, "bgcolor", long(offsetof(t_panel, bgcolor)));
            colour_attr(c, "bordercolor", long(offsetof(t_panel, bordercolor)));
            plain_attr(c, "border", "long", long(offsetof(t_panel, border)));
            plain_attr(c, "rounded", "long", long(offsetof(t_panel, rounded)));
            register_box(c, "0 0 128 128");
            g_panel = c;
        }
    }
    if (!g_line) {
        if (class_record *c = box_class("live.line", as_method(&line_new), as_method(&box_free), long(sizeof(t_line)), 0)) {
            add_notify(c);
            class_addmethod(c, as_method(&line_paint), "paint", atomtype_cant, 0);
            colour_attr(c, "linecolor", long(offsetof(t_line, linecolor)));
            // A line is thinner than the usual smallest box (the inspector's separator is 2 high).
            class_attr_addattr_parse(c, S("patching_size"), "min", S("float64"), 0, "1. 1.");
            register_box(c, "0 0 100 5");
            g_line = c;
        }
    }
    if (!g_livebutton) {
        if (class_record *c = box_class("live.button", as_method(&livebutton_new), as_method(&box_free),
                                        long(sizeof(t_livebutton)), 0)) {
            add_notify(c);
            class_addmethod(c, as_method(&livebutton_paint), "paint", atomtype_cant, 0);
            class_addmethod(c, as_method(&livebutton_mousedown), "mousedown", atomtype_cant, 0);
            class_addmethod(c, as_method(&livebutton_mouseup), "mouseup", atomtype_cant, 0);
            colour_attr(c, "bgcolor", long(offsetof(t_livebutton, bgcolor)));
            colour_attr(c, "activebgcolor", long(offsetof(t_livebutton, activebgcolor)));
            colour_attr(c, "bordercolor", long(offsetof(t_livebutton, bordercolor)));
            register_box(c, "0 0 15 15");
            g_livebutton = c;
        }
    }
}

}  // namespace kiv::outside
