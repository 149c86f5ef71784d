// The colour boxes of a colour picker: `slider` (a horizontal value slider)
// and the swatch boxes `sw2` (brightness variants of a colour), `sw3` (line
// widths in the colour), `sw4` (`count` shades between `min` and `max` by a
// transform) and `sw5` (a `rows` x `columns` grid of palette swatches).
//
// A colour travels as "colorinfo" with eleven atoms: red, green, blue, alpha,
// the same four again, a transform symbol, 0 and 0.0. A colour picked in a
// strip leaves it: `sw2` and `sw3` out of outlet 0, `sw4` out of outlet 1
// (and it notifies "coloredited"); a colour arriving on a strip's inlet is
// shown and passed on down the same outlet. `sw5` shows palettes; a click
// chooses a swatch ("colorchosen" and "colorinfo" out of outlet 0), a colour
// arriving on its inlet edits the current swatch ("coloredited"), a
// shift-click stores the current colour in a swatch ("colorstored" with the
// index), its alpha (0..100) goes out of outlet 1 to the slider, and an
// opacity arriving as a number changes the colour ("coloredited"). Drags
// in any of them are told as "drag_start" and "drag_end".
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "data/dictionary.h"
#include "objects/outside/outside.h"

namespace kiv::outside {

namespace {

using Colour = std::array<double, 4>;

// ---- slider ----

struct t_slider {
    jbox box;
    void *outlet;
    int32_t size, thickness, knobshape;  // "long" attributes are 32 bits
    int32_t value;
    jrgba bgcolor, knobcolor;
};
class_record *g_slider = nullptr;

void *slider_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_slider *>(box_alloc(g_slider, argc, argv, JBOX_DRAWFIRSTIN | JBOX_NODRAWFRAME, &d));
    if (!x) return nullptr;
    x->outlet = outlet_new(x, nullptr);
    x->size = 128;
    x->thickness = 100;
    x->knobshape = 0;
    x->value = 0;
    x->bgcolor = jrgba{0.2, 0.2, 0.2, 1};
    x->knobcolor = jrgba{0.6, 0.6, 0.6, 1};
    box_finish(x, d);
    return x;
}

void slider_take(t_slider *x, double v) {
    const long top = x->size > 1 ? x->size - 1 : 0;
    const long n = long(v + (v < 0 ? -0.5 : 0.5));
    x->value = int32_t(n < 0 ? 0 : n > top ? top : n);
    jbox_redraw(&x->box);
}

void *slider_int(t_slider *x, long v) {
    slider_take(x, double(v));
    return nullptr;
}
void *slider_float(t_slider *x, double v) {
    slider_take(x, v);
    return nullptr;
}
void *slider_set(t_slider *x, symbol *, long argc, atom *argv) {
    if (argc > 0) slider_take(x, atom_getfloat(argv));
    return nullptr;
}

void *slider_getvalueof(t_slider *x, long *ac, atom **av) {
    if (!ac || !av) return nullptr;
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIV_ERR_NONE) return nullptr;
    atom_setlong(*av, x->value);
    *ac = 1;
    return nullptr;
}

// `bang` sends the value again.
void *slider_bang(t_slider *x) {
    outlet_int(x->outlet, x->value);
    return nullptr;
}

// `setvalueof` (count, atoms): a value given back (a snapshot, a preset, a
// mapping, the parameter): shown and sent.
kiv_err slider_setvalueof(t_slider *x, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    slider_take(x, atom_getfloat(av));
    object_notify(x, S("modified"), nullptr);
    outlet_int(x->outlet, x->value);
    object_parameter_value_changed(x, 0);
    return KIV_ERR_NONE;
}

// The saved `value` attribute: read back when the box is made, shown, not sent.
kiv_err slider_value_set(t_slider *x, void *, long ac, atom *av) {
    if (ac > 0 && av) slider_take(x, atom_getfloat(av));
    return KIV_ERR_NONE;
}

void slider_free(t_slider *x) {
    object_parameter_free(x);
    jbox_free(&x->box);
}

void slider_track(t_slider *x, void *view, const double *pt) {
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    // A box taller than wide is a vertical slider, its lowest value at the bottom.
    const bool vertical = r.height > r.width;
    double f = 0;
    if (pt && vertical)
        f = r.height > 0 ? 1.0 - pt[1] / r.height : 0;
    else if (pt)
        f = r.width > 0 ? pt[0] / r.width : 0;
    const int32_t before = x->value;
    slider_take(x, f * double(x->size > 1 ? x->size - 1 : 0));
    if (x->value == before) return;
    object_notify(x, S("modified"), nullptr);
    outlet_int(x->outlet, x->value);
    object_parameter_value_changed(x, 1);
}

void *slider_mousedown(t_slider *x, void *view, double *pt, long) {
    object_notify(x, S("slider_mousedown"), nullptr);
    slider_track(x, view, pt);
    return nullptr;
}
void *slider_mousedrag(t_slider *x, void *view, double *pt, long) {
    slider_track(x, view, pt);
    return nullptr;
}
void *slider_mouseup(t_slider *x, void *, double *, long) {
    object_notify(x, S("slider_mouseup"), nullptr);
    return nullptr;
}

void *slider_paint(t_slider *x, void *view) {
    rect r;
    jgraphics *g = paint_begin(&x->box, view, x->bgcolor, &r);
    if (!g) return nullptr;
    // A box taller than wide draws upright: the track runs up its middle and
    // the knob, as wide as the box, rises with the value.
    const bool vertical = r.height > r.width;
    const double across = vertical ? r.width : r.height, along = vertical ? r.height : r.width;
    const double track = across * (x->thickness > 0 ? x->thickness : 100) / 100.0;
    jrgba line = x->knobcolor;
    line.alpha *= 0.4;
    jgraphics_set_source_jrgba(g, &line);
    if (vertical)
        jgraphics_rectangle(g, (r.width - track * 0.3) / 2, 0, track * 0.3, r.height);
    else
        jgraphics_rectangle(g, 0, (r.height - track * 0.3) / 2, r.width, track * 0.3);
    jgraphics_fill(g);
    const double top = x->size > 1 ? double(x->size - 1) : 1;
    const double k = (along - across) * double(x->value) / top;
    jgraphics_set_source_jrgba(g, &x->knobcolor);
    if (vertical)
        jgraphics_ellipse(g, 0, r.height - across - k, across, across);
    else
        jgraphics_ellipse(g, k, 0, across, across);
    jgraphics_fill(g);
    return nullptr;
}

// ---- the swatch boxes ----

enum Kind { kBrightness = 2, kLineWidth, kShades, kPalette };

struct t_swatch {
    jbox box;
    void *out0, *out1;
    int32_t kind;
    Colour colour;
    double brightness;
    int32_t linewidth, count, rows, columns;
    double min, max;
    symbol *transform;
    std::vector<Colour> *cells;  // sw5: the swatches; alpha < 0 marks an empty one
    int32_t current;             // sw5: the swatch being edited, -1 for none
    char dragging;
};
class_record *g_swatch[4] = {};

// The colour of cell i of a strip.
Colour strip_cell(const t_swatch *x, int i, int n) {
    Colour c = x->colour;
    const double t = n > 1 ? double(i) / double(n - 1) : 0;
    if (x->kind == kBrightness) {
        // From darker through the colour to lighter, by `brightness`.
        const double f = 1 + (t - 0.5) * 2 * (1 - x->brightness);
        for (int k = 0; k < 3; ++k) c[size_t(k)] = std::min(1.0, std::max(0.0, c[size_t(k)] * f));
    } else if (x->kind == kShades) {
        const double amount = x->min + (x->max - x->min) * t;  // "mix with black"
        for (int k = 0; k < 3; ++k) c[size_t(k)] *= 1 - amount;
    }
    return c;
}

// `rows`, `columns` and `count` are attributes anyone may set to any number
// at any time: they are read through these bounds, and the grid's cells follow
// its size wherever they are used.
constexpr int32_t k_most_cells = 256;  // shades of a strip, swatches along a side of the grid

int32_t bounded(int32_t v, int32_t least) { return std::min(k_most_cells, std::max(least, v)); }
int32_t grid_rows(const t_swatch *x) { return bounded(x->rows, 0); }
int32_t grid_columns(const t_swatch *x) { return bounded(x->columns, 0); }
size_t grid_size(const t_swatch *x) { return size_t(grid_rows(x)) * size_t(grid_columns(x)); }

// The grid's cells, as many as it has now: swatches past a smaller grid go,
// a larger grid gains empty ones.
std::vector<Colour> &grid(t_swatch *x) {
    if (x->cells->size() != grid_size(x)) {
        x->cells->resize(grid_size(x), Colour{0, 0, 0, -1});
        if (x->current >= int32_t(x->cells->size())) x->current = -1;
    }
    return *x->cells;
}

int cell_count(const t_swatch *x) {
    switch (x->kind) {
        case kBrightness: return 7;
        case kLineWidth: return 5;
        case kShades: return bounded(x->count, 1);
        default: return int(grid_size(x));
    }
}

rect cell_rect(const t_swatch *x, const rect &r, int i) {
    if (x->kind == kPalette) {
        const int columns = std::max(1, int(grid_columns(x))), rows = std::max(1, int(grid_rows(x)));
        const double w = r.width / columns, h = r.height / rows;
        return rect{(i % columns) * w, (i / columns) * h, w, h};
    }
    const int n = cell_count(x);
    const double w = r.width / n;
    return rect{i * w, 0, w, r.height};
}

int cell_at(t_swatch *x, void *view, const double *pt) {
    if (!pt) return -1;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    for (int i = 0, n = cell_count(x); i < n; ++i) {
        const rect c = cell_rect(x, r, i);
        if (pt[0] >= c.x && pt[0] < c.x + c.width && pt[1] >= c.y && pt[1] < c.y + c.height) return i;
    }
    return -1;
}

std::vector<atom> colorinfo(const t_swatch *x, const Colour &c) {
    std::vector<atom> a(11);
    for (size_t k = 0; k < 4; ++k) {
        atom_setfloat(&a[k], c[k]);
        atom_setfloat(&a[k + 4], c[k]);
    }
    atom_setsym(&a[8], x->transform ? x->transform : S("mix with black"));
    atom_setlong(&a[9], 0);
    atom_setfloat(&a[10], 0);
    return a;
}

void send_colour(t_swatch *x, void *outlet, const Colour &c) {
    std::vector<atom> a = colorinfo(x, c);
    outlet_anything(outlet, S("colorinfo"), short(a.size()), a.data());
}

void notify_colour(t_swatch *x, const char *what, const Colour &c) {
    std::vector<atom> a = colorinfo(x, c);
    object_notify(x, S(what), a.data());
}

void send_alpha(t_swatch *x, const Colour &c) { outlet_int(x->out1, long(c[3] * 100 + 0.5)); }

void *m_colorinfo(t_swatch *x, symbol *, long argc, atom *argv) {
    if (argc < 8) {
        object_error(x, "colorinfo needs at least 8 numbers");
        return nullptr;
    }
    Colour c{};
    for (size_t k = 0; k < 4; ++k) c[k] = atom_getfloat(argv + 4 + k);
    x->colour = c;
    jbox_redraw(&x->box);
    switch (x->kind) {
        case kBrightness:
        case kLineWidth: send_colour(x, x->out0, c); break;
        case kShades: send_colour(x, x->out1, c); break;
        default:
            if (x->current >= 0 && size_t(x->current) < grid(x).size()) grid(x)[size_t(x->current)] = c;
            notify_colour(x, "coloredited", c);
            break;
    }
    return nullptr;
}

// An opacity (0..100) from the slider: the colour takes it and, when that
// changed it, the grid tells its listeners "coloredited" (never an outlet, so
// nothing goes back along the cords).
void *m_float(t_swatch *x, double v) {
    if (x->kind != kPalette) return nullptr;
    const double alpha = std::min(1.0, std::max(0.0, v / 100.0));
    const bool changed = alpha != x->colour[3];
    x->colour[3] = alpha;
    jbox_redraw(&x->box);
    if (changed) notify_colour(x, "coloredited", x->colour);
    return nullptr;
}
void *m_int(t_swatch *x, long v) { return m_float(x, double(v)); }

void *m_gettransforms(t_swatch *, long *count, symbol ***out) {
    if (count) *count = 1;
    if (out) {
        *out = static_cast<symbol **>(sysmem_newptr(long(sizeof(symbol *))));
        if (*out) (*out)[0] = S("mix with black");
    }
    return nullptr;
}

void *m_getcolorinfo(t_swatch *x, long index, long *count, atom **out) {
    if (count) *count = 0;
    if (out) *out = nullptr;
    if (x->kind != kPalette || index < 0 || size_t(index) >= grid(x).size()) return nullptr;
    const Colour c = grid(x)[size_t(index)];
    if (c[3] < 0) return nullptr;  // an empty swatch
    std::vector<atom> a = colorinfo(x, c);
    if (!out || !count) return nullptr;
    *out = static_cast<atom *>(sysmem_newptr(long(sizeof(atom) * a.size())));
    if (!*out) return nullptr;
    std::copy(a.begin(), a.end(), *out);
    *count = long(a.size());
    return nullptr;
}

// A palette in either form: "usercolors" (a dictionary per swatch, empty or
// holding "colorinfo") or "count" with "colors" (four floats a colour).
void *m_palette(t_swatch *x, dictionary *d) {
    if (x->kind != kPalette || !d) return nullptr;
    const size_t n = grid_size(x);
    std::vector<Colour> cells(n, Colour{0, 0, 0, -1});
    void *user = nullptr;
    long count = 0;
    atom *atoms = nullptr;
    if (dictionary_getatomarray(d, S("usercolors"), &user) == KIV_ERR_NONE && user &&
        atomarray_getatoms(static_cast<atomarray *>(user), &count, &atoms) == KIV_ERR_NONE) {
        for (long i = 0; i < count && size_t(i) < n; ++i) {
            // A palette file may hold anything where a swatch's dictionary belongs.
            dictionary *entry = atom_dictionary(atoms + i);
            void *info = nullptr;
            if (!entry || dictionary_getatomarray(entry, S("colorinfo"), &info) != KIV_ERR_NONE || !info) continue;
            long ic = 0;
            atom *ia = nullptr;
            if (atomarray_getatoms(static_cast<atomarray *>(info), &ic, &ia) != KIV_ERR_NONE || ic < 8) continue;
            for (size_t k = 0; k < 4; ++k) cells[size_t(i)][k] = atom_getfloat(ia + 4 + k);
        }
    } else {
        int64_t colours = 0;
        void *list = nullptr;
        if (dictionary_getlong(d, S("count"), &colours) == KIV_ERR_NONE &&
            dictionary_getatomarray(d, S("colors"), &list) == KIV_ERR_NONE && list &&
            atomarray_getatoms(static_cast<atomarray *>(list), &count, &atoms) == KIV_ERR_NONE)
            for (long i = 0; i < colours && size_t(i) < n && (i + 1) * 4 <= count; ++i)
                for (size_t k = 0; k < 4; ++k) cells[size_t(i)][k] = atom_getfloat(atoms + i * 4 + long(k));
    }
    *x->cells = std::move(cells);
    x->current = -1;
    jbox_redraw(&x->box);
    return nullptr;
}

void *m_mousedown(t_swatch *x, void *view, double *pt, long modifiers) {
    x->dragging = 0;
    const int i = cell_at(x, view, pt);
    if (i < 0) return nullptr;
    if (x->kind == kPalette && size_t(i) < grid(x).size()) {
        std::vector<Colour> &cells = grid(x);
        if (modifiers & 2) {  // shift: store the current colour here
            cells[size_t(i)] = x->colour;
            atom index;
            atom_setlong(&index, i);
            object_notify(x, S("colorstored"), &index);
        } else if (cells[size_t(i)][3] >= 0) {
            x->current = i;
            x->colour = cells[size_t(i)];
            notify_colour(x, "colorchosen", x->colour);
            send_colour(x, x->out0, x->colour);
            send_alpha(x, x->colour);
        }
    } else if (x->kind != kPalette) {
        const Colour c = strip_cell(x, i, cell_count(x));
        if (x->kind == kShades) {
            notify_colour(x, "coloredited", c);
            send_colour(x, x->out1, c);
        } else {
            send_colour(x, x->out0, c);
        }
    }
    jbox_redraw(&x->box);
    return nullptr;
}

void *m_mousedrag(t_swatch *x, void *, double *, long) {
    if (!x->dragging) {
        x->dragging = 1;
        object_notify(x, S("drag_start"), nullptr);
    }
    return nullptr;
}

void *m_mouseup(t_swatch *x, void *, double *, long) {
    if (x->dragging) object_notify(x, S("drag_end"), nullptr);
    x->dragging = 0;
    return nullptr;
}

void *m_paint(t_swatch *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    const int n = cell_count(x);
    if (x->kind == kPalette) grid(x);
    for (int i = 0; i < n; ++i) {
        const rect c = cell_rect(x, r, i);
        Colour col = x->kind == kPalette ? (*x->cells)[size_t(i)] : strip_cell(x, i, n);
        if (x->kind == kPalette && col[3] < 0) {
            const jrgba empty{0.5, 0.5, 0.5, 0.4};
            jgraphics_set_source_jrgba(g, &empty);
            jgraphics_rectangle(g, c.x + 1.5, c.y + 1.5, c.width - 3, c.height - 3);
            jgraphics_set_line_width(g, 1);
            jgraphics_stroke(g);
            continue;
        }
        const jrgba fill{col[0], col[1], col[2], col[3]};
        jgraphics_set_source_jrgba(g, &fill);
        if (x->kind == kLineWidth) {
            const double w = double(x->linewidth > 0 ? x->linewidth : 1) * (i + 1);
            jgraphics_rectangle(g, c.x + 2, c.y + (c.height - w) / 2, c.width - 4, w);
        } else {
            jgraphics_rectangle(g, c.x + 1, c.y + 1, c.width - 2, c.height - 2);
        }
        jgraphics_fill(g);
    }
    return nullptr;
}

template <int Kind>
void *swatch_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_swatch *>(
        box_alloc(g_swatch[Kind - kBrightness], argc, argv, JBOX_DRAWFIRSTIN | JBOX_NODRAWFRAME, &d));
    if (!x) return nullptr;
    x->out1 = outlet_new(x, nullptr);
    x->out0 = outlet_new(x, nullptr);
    x->kind = Kind;
    x->colour = Colour{0.5, 0.5, 0.5, 1};
    x->brightness = 0.9;
    x->linewidth = 1;
    x->count = 5;
    x->min = 0;
    x->max = 0.6;
    x->transform = S("mix with black");
    x->rows = 3;
    x->columns = 10;
    x->cells = new std::vector<Colour>;
    x->current = -1;
    x->dragging = 0;
    box_finish(x, d);
    if (Kind == kPalette) grid(x);
    return x;
}

void swatch_free(t_swatch *x) {
    delete x->cells;
    x->cells = nullptr;
    jbox_free(&x->box);
}

}  // namespace

void swatches_install() {
    if (!g_slider) {
        if (class_record *c = box_class("slider", as_method(&slider_new), as_method(&slider_free),
                                        long(sizeof(t_slider)), 0)) {
            add_notify(c);
            class_addmethod(c, as_method(&slider_paint), "paint", atomtype_cant, 0);
            class_addmethod(c, as_method(&slider_mousedown), "mousedown", atomtype_cant, 0);
            class_addmethod(c, as_method(&slider_mousedrag), "mousedrag", atomtype_cant, 0);
            class_addmethod(c, as_method(&slider_mouseup), "mouseup", atomtype_cant, 0);
            class_addmethod(c, as_method(&slider_getvalueof), "getvalueof", atomtype_cant, 0);
            class_addmethod(c, as_method(&slider_int), "int", atomtype_long, 0);
            class_addmethod(c, as_method(&slider_float), "float", atomtype_float, 0);
            class_addmethod(c, as_method(&slider_set), "set", atomtype_gimme, 0);
            class_addmethod(c, as_method(&slider_bang), "bang", 0);
            class_addmethod(c, as_method(&slider_setvalueof), "setvalueof", atomtype_cant, 0);
            plain_attr(c, "size", "long", long(offsetof(t_slider, size)));
            class_addattr(c, attr_offset_new("value", S("long"), 0, nullptr, as_method(&slider_value_set),
                                             long(offsetof(t_slider, value))));
            saved_attr(c, "value");
            plain_attr(c, "thickness", "long", long(offsetof(t_slider, thickness)));
            plain_attr(c, "knobshape", "long", long(offsetof(t_slider, knobshape)));
            colour_attr(c, "bgcolor", long(offsetof(t_slider, bgcolor)));
            colour_attr(c, "knobcolor", long(offsetof(t_slider, knobcolor)));
            register_box(c, "0 0 140 20");
            // With getvalueof and setvalueof it takes part in parameters, and
            // maps to whole numbers without parameter mode.
            parameter_mappable_info info{};
            info.flags = 4;
            class_parameter_mappable(c, &info);
            g_slider = c;
        }
    }
    const method makers[] = {as_method(&swatch_new<kBrightness>), as_method(&swatch_new<kLineWidth>),
                             as_method(&swatch_new<kShades>), as_method(&swatch_new<kPalette>)};
    const char *const names[] = {"sw2", "sw3", "sw4", "sw5"};
    for (int k = 0; k < 4; ++k) {
        if (g_swatch[k]) continue;
        class_record *c = box_class(names[k], makers[k], as_method(&swatch_free), long(sizeof(t_swatch)), 0);
        if (!c) continue;
        add_notify(c);
        class_addmethod(c, as_method(&m_paint), "paint", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_mousedown), "mousedown", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_mousedrag), "mousedrag", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_mouseup), "mouseup", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_colorinfo), "colorinfo", atomtype_gimme, 0);
        const long kind = k + kBrightness;
        if (kind == kBrightness) plain_attr(c, "brightness", "float64", long(offsetof(t_swatch, brightness)));
        if (kind == kLineWidth) plain_attr(c, "linewidth", "long", long(offsetof(t_swatch, linewidth)));
        if (kind == kShades) {
            plain_attr(c, "count", "long", long(offsetof(t_swatch, count)));
            plain_attr(c, "min", "float64", long(offsetof(t_swatch, min)));
            plain_attr(c, "max", "float64", long(offsetof(t_swatch, max)));
            plain_attr(c, "transform", "symbol", long(offsetof(t_swatch, transform)));
            class_addmethod(c, as_method(&m_gettransforms), "gettransforms", atomtype_cant, 0);
        }
        if (kind == kPalette) {
            plain_attr(c, "rows", "long", long(offsetof(t_swatch, rows)));
            plain_attr(c, "columns", "long", long(offsetof(t_swatch, columns)));
            class_addmethod(c, as_method(&m_palette), "palette", atomtype_cant, 0);
            class_addmethod(c, as_method(&m_float), "float", atomtype_float, 0);
            class_addmethod(c, as_method(&m_int), "int", atomtype_long, 0);
            class_addmethod(c, as_method(&m_getcolorinfo), "getcolorinfo", atomtype_cant, 0);
        }
        register_box(c, kind == kPalette ? "0 0 198 58" : "0 0 198 32");
        g_swatch[k] = c;
    }
}

}  // namespace kiv::outside
