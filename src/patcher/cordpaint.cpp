// Cord painting: the table of painters by connection type, the choice of a
// cord's painter, the plain look (a filled outline with a contrasting edge),
// the four standard painters, the grey dot at a pending cord's attached end
// and the selection highlight.
#include <cmath>
#include <map>

#include "graphics/graphics.h"
#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/outlet.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/cordroute.h"

// One painter: its function, two numbers kept for whoever registered it, and
// the connection type it paints.
struct jpatchline_painter {
    jpatchline_paintfn fn;
    double a, b;
    symbol *type;
};

namespace kiv {

namespace {

constexpr double k_cord_width = 3.0;
constexpr double k_line_width = k_cord_width - 1;
constexpr double k_edge_width = 0.5;
constexpr double k_edge_contrast = 0.3;

// The table is written at class registration and by jpatchline_addpaintmethod.
// A replaced entry is kept (not freed): cords may still point at it.
std::map<symbol *, jpatchline_painter *> &painters() {
    static std::map<symbol *, jpatchline_painter *> table;
    return table;
}

struct PaintSymbols {
    symbol *signal, *multichannelsignal, *nbl_matrix, *nbl_gl_texture, *default_sigplcolor,
        *default_multichannelplcolor, *default_matrixplcolor, *patchlinecolor;
};
const PaintSymbols &ps() {
    static const PaintSymbols s{gensym("signal"),
                                gensym("multichannelsignal"),
                                gensym("nbl_matrix"),
                                gensym("nbl_gl_texture"),
                                gensym("default_sigplcolor"),
                                gensym("default_multichannelplcolor"),
                                gensym("default_matrixplcolor"),
                                gensym("patchlinecolor")};
    return s;
}

long patcher_attr_colour(jpatcher *p, symbol *name, jrgba *out) {
    if (!p || !name || !out) return -1;
    return object_attr_getjrgba(p, name, out) == KIV_ERR_NONE ? 0 : -1;
}
patchline_defaultcolor_fn g_defaultcolor = &patcher_attr_colour;

// The cord's own colour when it has one, else the patcher's default of that name.
jrgba painter_colour(jpatchline *l, symbol *defaultname) {
    if (l->colorset) return cord_owncolor(l);
    jrgba c{0, 0, 0, 1};
    if (g_defaultcolor(l->patcher, defaultname, &c) != 0) c = jrgba{0, 0, 0, 1};
    return c;
}

jrgba contrast(const jrgba &c, double amount) {
    jrgba out{};
    jgraphics_jrgba_contrasting(&out, &c, amount);
    return out;
}

void stroke_path(jgraphics *g, jgraphics_path *p, double width, const jrgba &c) {
    if (!p) return;
    jgraphics_new_path(g);
    jgraphics_append_path(g, p);
    jgraphics_set_source_jrgba(g, &c);
    jgraphics_set_line_width(g, width);
    jgraphics_stroke(g);
}

// The outline of the cached path: stroked with the line width, mitred joins,
// rounded ends; kept until the path is dropped.
jgraphics_path *outline_of(jpatchline *l) {
    if (!l->path) return nullptr;
    jpatchline_pathcache *c = l->pathcache;
    if (!c->outlinepath) c->outlinepath = jgraphics_path_createstroked(l->path, k_line_width, 1);
    return c->outlinepath;
}

jgraphics *view_graphics(void *view) {
    return view && object_is_valid(view) ? static_cast<jgraphics *>(patcherview_get_jgraphics(view)) : nullptr;
}

// The dashes of a signal cord: plain, or while a probe blinks a moving
// pattern of 32 lengths.
void signal_dashes(jgraphics *g, jpatchline *l) {
    if (l->probeblink) {
        double b = double(static_cast<unsigned char>(l->probeblink) % 16) / 16;
        if (b == 0) b = 0.01;
        double d[32];
        d[0] = b * 8;
        for (int i = 1; i <= 30; i++) d[i] = 4;
        d[31] = (1 - b) * 8;
        jgraphics_set_dash(g, d, 32, 0);
    } else {
        const double d[2] = {4, 4};
        jgraphics_set_dash(g, d, 2, 0);
    }
}

void paint_signal_like(jpatchline *l, void *view, double width, double edge_thickness, symbol *defaultname) {
    jgraphics *g = view_graphics(view);
    if (!g || !l->path) return;
    const jrgba c = painter_colour(l, defaultname);
    jgraphics_save(g);
    stroke_path(g, l->path, width, c);
    signal_dashes(g, l);
    stroke_path(g, l->path, width, contrast(c, 0.75));
    jgraphics_set_dash(g, nullptr, 0, 0);
    jgraphics_path *edge = edge_thickness == k_line_width
                               ? outline_of(l)
                               : jgraphics_path_createstroked(l->path, edge_thickness, 1);
    stroke_path(g, edge, k_edge_width, jrgba{180 / 255.0, 180 / 255.0, 180 / 255.0, 1});
    if (edge && edge != l->pathcache->outlinepath) jgraphics_path_destroy(edge);
    jgraphics_restore(g);
}

void paint_matrix_like(jpatchline *l, void *view, const jrgba &c) {
    jgraphics *g = view_graphics(view);
    if (!g || !l->path) return;
    const jrgba other = contrast(c, 0.75);
    jgraphics_save(g);
    stroke_path(g, l->path, k_line_width, other);
    const double d[2] = {4, 2};
    jgraphics_set_dash(g, d, 2, 0);
    stroke_path(g, l->path, k_line_width, c);
    jgraphics_set_dash(g, nullptr, 0, 0);
    stroke_path(g, outline_of(l), k_edge_width, other);
    jgraphics_restore(g);
}

void paint_signal(void *x, void *view, long, long) {
    paint_signal_like(static_cast<jpatchline *>(x), view, k_line_width, k_line_width, ps().default_sigplcolor);
}
void paint_multichannel(void *x, void *view, long, long) {
    paint_signal_like(static_cast<jpatchline *>(x), view, 3.5, 3.0, ps().default_multichannelplcolor);
}
void paint_matrix(void *x, void *view, long, long) {
    auto *l = static_cast<jpatchline *>(x);
    paint_matrix_like(l, view, painter_colour(l, ps().default_matrixplcolor));
}
void paint_texture(void *x, void *view, long, long) {
    auto *l = static_cast<jpatchline *>(x);
    paint_matrix_like(l, view, l->colorset ? cord_owncolor(l) : jrgba{142 / 255.0, 198 / 255.0, 243 / 255.0, 1.0});
}

void paint_plain(jpatchline *l, jgraphics *g) {
    // The patcher's `patchlinecolor` as its attribute answers it: its own
    // value, else its style's or the theme's (the record keeps only a value
    // set on the patcher itself).
    const jrgba c = l->colorset || !l->patcher ? cord_owncolor(l) : painter_colour(l, ps().patchlinecolor);
    jgraphics_path *outline = outline_of(l);
    if (!outline) return;
    // The outline's coverage, and the edge's own outline and its coverage, are
    // kept with the cord's outline while the cord is drawn in the same place.
    jgraphics_set_source_jrgba(g, &c);
    jgraphics_fill_path_reusing(g, outline);
    const jrgba edge = contrast(c, k_edge_contrast);
    jgraphics_set_source_jrgba(g, &edge);
    jgraphics_set_line_width(g, k_edge_width);
    jgraphics_stroke_path_reusing(g, outline);
}

void paint(jpatchline *l, void *view, long selected, long extra) {
    jgraphics *g = view_graphics(view);
    if (!g) return;
    // The curved-cords animation and an end animation rebuild the path on
    // every paint; so does a change of the curved-cords setting or of the
    // curvature the cord's ends call for. (A path laid out with the lesser
    // curvature of a long, nearly level cord is kept like any other.)
    if (l->path && (l->pathcache->pathcurvature != patchline_curvature(l) ||
                    l->pathcache->pathcurved != (patchline_curved() ? 1 : 0) || cord_animation(l) || patchline_animating(l)))
        jpatchline_freepath(l);
    if (!l->path) jpatchline_calcpath(l);
    if (!l->path) return;
    jgraphics_save(g);
    if (l->painter && l->painter->fn)
        l->painter->fn(l, view, selected, extra);
    else
        paint_plain(l, g);
    if ((l->box1 != nullptr) != (l->box2 != nullptr)) {
        double x = 0, y = 0;
        long known = l->box1 ? jpatchline_endpoint(l, &x, &y) : jpatchline_startpoint(l, &x, &y);
        if (known == 0) {
            jgraphics_new_path(g);
            jgraphics_ellipse(g, x - 3, y - 3, 6, 6);
            jgraphics_set_source_rgba(g, 0.7, 0.7, 0.7, 1.0);
            jgraphics_fill(g);
        }
    }
    if (selected && !l->editactive) stroke_path(g, l->path, 5.0, jrgba{0, 0.2, 0.8, 0.35});
    jgraphics_new_path(g);
    jgraphics_restore(g);
}

kiv_err get_paintcolor(void *x, void *, long *ac, atom **av) {
    auto *l = static_cast<jpatchline *>(x);
    char alloc = 0;
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < 4 || !*av) {
        if (atom_alloc_array(4, ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    }
    *ac = 4;
    jrgba c{0, 0, 0, 0};
    if (l->colorset)
        c = cord_owncolor(l);
    else if (l->painter && l->painter->type == ps().multichannelsignal)
        c = painter_colour(l, ps().default_multichannelplcolor);
    else if (l->painter && l->painter->type == ps().signal)
        c = painter_colour(l, ps().default_sigplcolor);
    jrgba_to_atoms(&c, *av);
    return KIV_ERR_NONE;
}

}  // namespace

void patchline_set_defaultcolor_hook(patchline_defaultcolor_fn fn) {
    g_defaultcolor = fn ? fn : &patcher_attr_colour;
}

void patchline_choosepainter(jpatchline *l) {
    if (!l) return;
    l->painter = nullptr;
    symbol *type = nullptr;
    if (l->outlet)
        type = static_cast<outlet_record *>(l->outlet)->type;
    else if (l->inlet && l->box2 && l->inlet != l->box2->object)
        type = static_cast<inlet_record *>(l->inlet)->type;
    if (!type) type = cord_defpaintmethod(l);
    if (!type) return;
    auto it = painters().find(type);
    if (it != painters().end()) l->painter = it->second;
}

symbol *patchline_paintertype(const jpatchline *l) { return l && l->painter ? l->painter->type : nullptr; }

void patchline_paint_install(class_record *c) {
    class_addmethod(c, as_method(&paint), "paint", atomtype_cant, 0);
    class_addattr(c, attribute_new("paintcolor", gensym("float64"), ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER,
                                   as_method(&get_paintcolor), nullptr));
    jpatchline_addpaintmethod(ps().signal, &paint_signal, 3.0, 3.0);
    jpatchline_addpaintmethod(ps().nbl_matrix, &paint_matrix, 3.0, 3.0);
    jpatchline_addpaintmethod(ps().nbl_gl_texture, &paint_texture, 3.0, 3.0);
    jpatchline_addpaintmethod(ps().multichannelsignal, &paint_multichannel, 3.0, 3.0);
}

}  // namespace kiv

extern "C" KIV_API void jpatchline_addpaintmethod(symbol *type, jpatchline_paintfn fn, double a, double b) {
    if (!type) return;
    auto *entry = static_cast<jpatchline_painter *>(sysmem_newptrclear(sizeof(jpatchline_painter)));
    if (!entry) return;
    entry->fn = fn;
    entry->a = a;
    entry->b = b;
    entry->type = type;
    kiv::painters()[type] = entry;
}
