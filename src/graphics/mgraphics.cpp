// "mgraphics": drawing-API calls behind messages with atom arguments, with
// optional relative coordinates (x from -aspect to aspect, y from 1 at the
// top to -1 at the bottom).
#include "graphics/mgraphics.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "graphics/graphics.h"
#include "graphics/sketchimage.h"
#include "graphics/svg.h"
#include "kiv/registration.h"
#include "kernel/services.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/string.h"
#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/jbox.h"
#include "kiv/jfont.h"
#include "kiv/styles.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {
namespace {

// Turns messages with atom arguments into jgraphics calls on the context held by a t_mgraphics.
// Drawing words reach mg_anything, which finds them in table(), checks the argument count,
// converts relative coordinates to pixels and makes the call. Messages that give an answer are
// separate methods that write it to rv, often as an atomarray or a wrapped path or pattern object.
// A t_mgraphics either belongs to an owner or makes its own surface and context in mg_new, and
// only in the second case does mg_free release them. The class records are shared globals filled
// by mgraphics_initclass, which has to run before an object of these classes can be made.
symbol *S(const char *s) { return gensym(s); }

// The records stay null until mgraphics_initclass has registered the class, and also if class_new
// fails there. The wrap functions therefore test g_path and g_pattern before they allocate.
class_record *g_mgraphics = nullptr;
class_record *g_path = nullptr;
class_record *g_pattern = nullptr;

// ---- argument conversion ----

double clean(double v) {
    double m = std::fabs(v);
    // The test is written as a negated "less than" because comparisons with NaN are false: NaN
    // fails m < limit, the negation makes it true, and 0 is returned. Writing m >= limit instead
    // would let NaN through.
    if (!(m < std::ldexp(1.0, 1023))) return 0;  // huge, infinite or NaN
    // Drops denormals and the very smallest normal numbers. Zero itself is excluded from the test
    // and falls through to the plain return.
    if (v != 0 && m < std::ldexp(1.0, -1021)) return 0;
    return v;
}

// Reads an atom as a number. Symbols are parsed as text, and atoms of other kinds, such as
// objects, count as 0 without a warning.
double atom_number(const atom *a) {
    double v = 0;
    switch (a->tag) {
    case atomtype_long: v = (double)a->value.l; break;
    case atomtype_float: v = a->value.f; break;
    case atomtype_sym: {
        float f = 0;
        const char *t = a->value.s ? a->value.s->name : "";
        char extra;
        // The extra %c makes sscanf return 2 when something follows the number, so only a symbol
        // that is a number to its end is accepted: "12" gives 12, while "12px" and an empty name
        // warn and give 0. The value is read in single precision, so it carries about seven
        // digits.
        if (std::sscanf(t, "%f%c", &f, &extra) == 1) v = f;
        else post_warning("%s: bad number", t);
        break;
    }
    default: break;
    }
    return clean(v);
}

// Conversions of relative coordinates; with no height they pass unchanged.
struct Rel {
    double h = 0, a = 0;
    bool ok = false;
    explicit Rel(const t_mgraphics *x) {
        h = (double)x->size[1];
        // A zero height would divide by zero here and in backx and backy. Leaving ok false turns
        // every conversion into the identity.
        if (h != 0) {
            a = (double)x->size[0] / h;
            ok = true;
        }
    }
    double px(double v) const { return ok ? (v + a) * h / 2 : v; }
    double py(double v) const { return ok ? (1 - v) * h / 2 : v; }
    // A length is scaled but neither shifted nor flipped: with h = 100, 1 becomes 50. Widths,
    // radii and line widths go through here.
    double len(double v) const { return ok ? v * h / 2 : v; }
    // Relative y grows upwards and pixel y downwards, so a vertical step changes sign: with h =
    // 100, 0.5 becomes -25.
    double dy(double v) const { return ok ? v * (-h / 2) : v; }
    // The inverse of px, as backy is of py: for 200 by 100, backx(200) is 4 - 2 = 2 and backy(100)
    // is 1 - 2 = -1. A change to one direction needs the same change in the other, or points that
    // are read back will not match those that were sent.
    double backx(double v) const { return ok ? 2 * v / h - a : v; }
    double backy(double v) const { return ok ? 1 - 2 * v / h : v; }
};

// Codes per argument: 'x'/'y' point, 'l' length, 'v' vertical delta, '-' none.
void convert(const t_mgraphics *x, const char *codes, double *v, int n) {
    Rel r(x);
    for (int i = 0; i < n && codes[i]; ++i) {
        switch (codes[i]) {
        case 'x': v[i] = r.px(v[i]); break;
        case 'y': v[i] = r.py(v[i]); break;
        case 'l': v[i] = r.len(v[i]); break;
        case 'v': v[i] = r.dy(v[i]); break;
        default: break;
        }
    }
}

typedef void (*drawfn)(jgraphics *g, const double *v);
typedef void (*ownfn)(t_mgraphics *x, symbol *s, long argc, atom *argv);

// One drawing word. Either fn or own is set: fn gets numbers already read and converted, own gets
// the raw atoms and does its own reading. n is the least number of arguments and, for fn, also the
// number read, so it must not exceed the six places in mg_anything's array. A non-zero shape marks
// words that autofill applies to.
struct Entry {
    drawfn fn;
    const char *rel;  // relative-coordinate codes, or null
    ownfn own;
    int n;
    int shape;
};

// Gives an atom as text. The result points either at the symbol's own name or into buf, so it must
// not be used after buf goes out of scope. Floats are printed with %g, which keeps six significant
// digits: 3.14159265 becomes "3.14159". Objects and other atoms give an empty text.
const char *text_of(const atom *a, char *buf, size_t size) {
    if (a->tag == atomtype_sym) return a->value.s ? a->value.s->name : "";
    if (a->tag == atomtype_long) std::snprintf(buf, size, "%lld", (long long)a->value.l);
    else if (a->tag == atomtype_float) std::snprintf(buf, size, "%g", a->value.f);
    else buf[0] = 0;
    return buf;
}

// Reads argv without a count check because its table entry asks for at least one argument and
// mg_anything enforces that. The other own_ functions rely on the same check.
void own_show_text(t_mgraphics *x, symbol *, long, atom *argv) {
    char buf[64];
    jgraphics_show_text(x->g, text_of(argv, buf, sizeof buf));
}
void own_text_path(t_mgraphics *x, symbol *, long, atom *argv) {
    char buf[64];
    jgraphics_text_path(x->g, text_of(argv, buf, sizeof buf));
}

void read_matrix(t_mgraphics *x, long argc, atom *argv, jgraphics_matrix *m) {
    // Starts as the identity, so values that are not given keep their identity entries. Atoms
    // after the sixth are ignored.
    double v[6] = {1, 0, 0, 1, 0, 0};
    for (long i = 0; i < argc && i < 6; ++i) v[i] = atom_number(argv + i);
    if (x->relative_coords) {
        Rel r(x);
        // Only the offsets are distances; the four scale and rotation terms have no unit. With a
        // height of 100 an offset of 1 becomes 50 pixels, and mg_get_matrix divides by the same
        // factor on the way back.
        v[4] = r.len(v[4]);
        v[5] = r.len(v[5]);
    }
    jgraphics_matrix_init(m, v[0], v[1], v[2], v[3], v[4], v[5]);
}
void own_transform(t_mgraphics *x, symbol *, long argc, atom *argv) {
    jgraphics_matrix m;
    read_matrix(x, argc, argv, &m);
    jgraphics_transform(x->g, &m);
}
void own_set_matrix(t_mgraphics *x, symbol *, long argc, atom *argv) {
    jgraphics_matrix m;
    read_matrix(x, argc, argv, &m);
    jgraphics_set_matrix(x->g, &m);
}
void own_set_source(t_mgraphics *x, symbol *, long, atom *argv) {
    if (argv->tag != atomtype_obj || !argv->value.o) return;
    // The class name has to be checked before the cast, since an atom can hold an object of any
    // class and p->pattern would then read unrelated memory. Comparing pointers is enough because
    // gensym gives one symbol per name.
    if (object_classname(argv->value.o) != S("mgraphics_pattern")) return;
    auto *p = (t_mgraphics_pattern *)argv->value.o;
    if (p->pattern) jgraphics_set_source(x->g, p->pattern);
}
// Gives the position of a word among three choices. The first is the default: w0 is not compared,
// so an unknown word or an atom that is not a symbol also gives 0. The positions must match the
// numbers that mg_get_line_cap and mg_get_line_join turn back into words.
long word_index(const atom *a, const char *w0, const char *w1, const char *w2) {
    symbol *s = a->tag == atomtype_sym ? a->value.s : nullptr;
    if (s == S(w1)) return 1;
    if (s == S(w2)) return 2;
    (void)w0;
    return 0;
}
void own_line_cap(t_mgraphics *x, symbol *, long, atom *argv) {
    jgraphics_set_line_cap(x->g, word_index(argv, "butt", "round", "square"));
}
void own_line_join(t_mgraphics *x, symbol *, long, atom *argv) {
    jgraphics_set_line_join(x->g, word_index(argv, "miter", "round", "bevel"));
}
void own_set_dash(t_mgraphics *x, symbol *, long, atom *argv) {
    double d[2] = {atom_number(argv), atom_number(argv + 1)};
    // Two zeros mean a solid line, so the dash is removed instead of passing on a pattern of no
    // length.
    if (d[0] == 0 && d[1] == 0) jgraphics_set_dash(x->g, nullptr, 0, 0);
    else jgraphics_set_dash(x->g, d, 2, 0);
}

// Declared ahead because table() refers to it, while its body needs ImageSource, which is defined
// further down.
void own_set_source_surface(t_mgraphics *x, symbol *s, long argc, atom *argv);

// Wraps a call in a lambda without captures, which converts to the plain function pointer drawfn.
// The cast to void keeps words that take no numbers, such as new_path, from warning about an
// unused v.
#define D(call) [](jgraphics *g, const double *v) { (void)v; call; }

// The words are keyed by symbol pointer, so a lookup needs no string comparison. The map is built
// on the first call, is const afterwards, and C++ makes that first construction happen once even
// with several threads.
const std::unordered_map<symbol *, Entry> &table() {
    static const std::unordered_map<symbol *, Entry> t = [] {
        std::unordered_map<symbol *, Entry> m(29);
        // The count n must cover the highest v index used in the call, and rel needs one code for
        // each value that changes. A word with null rel takes its numbers as they are even when
        // relative coordinates are on.
        auto add = [&m](const char *name, drawfn fn, const char *rel, int n, int shape = 0) {
            m[gensym(name)] = Entry{fn, rel, nullptr, n, shape};
        };
        auto own = [&m](const char *name, ownfn fn, int n) { m[gensym(name)] = Entry{nullptr, nullptr, fn, n, 0}; };
        add("new_path", D(jgraphics_new_path(g)), nullptr, 0);
        add("close_path", D(jgraphics_close_path(g)), nullptr, 0);
        add("path_roundcorners", D(jgraphics_path_roundcorners(g, v[0])), "l", 1);
        // The centre is a point and the radius a length; the two '-' codes leave the angles
        // untouched.
        add("arc", D(jgraphics_arc(g, v[0], v[1], v[2], v[3], v[4])), "xyl--", 5);
        add("arc_negative", D(jgraphics_arc_negative(g, v[0], v[1], v[2], v[3], v[4])), "xyl--", 5);
        add("ovalarc", D(jgraphics_ovalarc(g, v[0], v[1], v[2], v[3], v[4], v[5])), "xyll--", 6);
        add("curve_to", D(jgraphics_curve_to(g, v[0], v[1], v[2], v[3], v[4], v[5])), "xyxyxy", 6);
        // Each pair is a step from the current point, not a position, so x uses 'l' and y uses
        // 'v'. With 'x' and 'y' the shift to the corner would be added to every step.
        add("rel_curve_to", D(jgraphics_rel_curve_to(g, v[0], v[1], v[2], v[3], v[4], v[5])), "lvlvlv", 6);
        add("line_to", D(jgraphics_line_to(g, v[0], v[1])), "xy", 2);
        add("rel_line_to", D(jgraphics_rel_line_to(g, v[0], v[1])), "lv", 2);
        add("move_to", D(jgraphics_move_to(g, v[0], v[1])), "xy", 2);
        add("rel_move_to", D(jgraphics_rel_move_to(g, v[0], v[1])), "lv", 2);
        add("rectangle", D(jgraphics_rectangle(g, v[0], v[1], v[2], v[3])), "xyll", 4, 1);
        add("rectangle_rounded", D(jgraphics_rectangle_rounded(g, v[0], v[1], v[2], v[3], v[4], v[5])),
            "xyllll", 6, 1);
        add("ellipse", D(jgraphics_ellipse(g, v[0], v[1], v[2], v[3])), "xyll", 4, 1);
        add("set_font_size", D(jgraphics_set_font_size(g, v[0])), nullptr, 1);
        own("show_text", own_show_text, 1);
        own("text_path", own_text_path, 1);
        add("translate", D(jgraphics_translate(g, v[0], v[1])), "ll", 2);
        add("scale", D(jgraphics_scale(g, v[0], v[1])), nullptr, 2);
        add("rotate", D(jgraphics_rotate(g, v[0])), nullptr, 1);
        own("transform", own_transform, 6);
        own("set_matrix", own_set_matrix, 6);
        add("identity_matrix", D(jgraphics_identity_matrix(g)), nullptr, 0);
        add("save", D(jgraphics_save(g)), nullptr, 0);
        add("restore", D(jgraphics_restore(g)), nullptr, 0);
        add("push_group", D(jgraphics_push_group(g)), nullptr, 0);
        add("pop_group_to_source", D(jgraphics_pop_group_to_source(g)), nullptr, 0);
        add("set_source_rgba", D(jgraphics_set_source_rgba(g, v[0], v[1], v[2], v[3])), nullptr, 4);
        add("set_source_rgb", D(jgraphics_set_source_rgb(g, v[0], v[1], v[2])), nullptr, 3);
        own("set_source", own_set_source, 1);
        own("set_source_surface", own_set_source_surface, 1);
        add("scale_source_rgba", D(jgraphics_scale_source_rgba(g, v[0], v[1], v[2], v[3])), nullptr, 4);
        add("translate_source_rgba", D(jgraphics_translate_source_rgba(g, v[0], v[1], v[2], v[3])), nullptr, 4);
        own("set_line_cap", own_line_cap, 1);
        own("set_line_join", own_line_join, 1);
        add("set_line_width", D(jgraphics_set_line_width(g, v[0])), "l", 1);
        add("fill", D(jgraphics_fill(g)), nullptr, 0);
        add("fill_preserve", D(jgraphics_fill_preserve(g)), nullptr, 0);
        add("paint", D(jgraphics_paint(g)), nullptr, 0);
        add("stroke", D(jgraphics_stroke(g)), nullptr, 0);
        add("stroke_preserve", D(jgraphics_stroke_preserve(g)), nullptr, 0);
        add("fill_with_alpha", D(jgraphics_fill_with_alpha(g, v[0])), nullptr, 1);
        add("fill_preserve_with_alpha", D(jgraphics_fill_preserve_with_alpha(g, v[0])), nullptr, 1);
        add("paint_with_alpha", D(jgraphics_paint_with_alpha(g, v[0])), nullptr, 1);
        add("stroke_with_alpha", D(jgraphics_stroke_with_alpha(g, v[0])), nullptr, 1);
        add("stroke_preserve_with_alpha", D(jgraphics_stroke_preserve_with_alpha(g, v[0])), nullptr, 1);
        own("set_dash", own_set_dash, 2);
        return m;
    }();
    return t;
}

#undef D

// ---- generic dispatch ----

void mg_anything(t_mgraphics *x, symbol *s, long argc, atom *argv) {
    const auto &t = table();
    auto it = t.find(s);
    if (it == t.end()) {
        error("mgraphics: %s is an unrecognized method", s->name);
        return;
    }
    const Entry &e = it->second;
    if (argc < e.n) {
        error("mgraphics: not enough arguments for %s", s->name);
        return;
    }
    if (!x->g) {
        error("mgraphics: no jgraphics context");
        return;
    }
    if (e.own) {
        e.own(x, s, argc, argv);
    } else if (e.fn) {
        double v[6] = {0, 0, 0, 0, 0, 0};
        for (int i = 0; i < e.n; ++i) v[i] = atom_number(argv + i);
        // For a 200 by 100 area, "rectangle -2 1 4 2" has codes xyll and becomes 0 0 200 100, the
        // whole area.
        if (e.rel && x->relative_coords) convert(x, e.rel, v, e.n);
        e.fn(x->g, v);
    }
    // With autofill on, a shape word paints at once. The fill covers the whole current path,
    // including anything added before this shape, and new_path then empties it so the next shape
    // does not paint this one again.
    if (e.shape && x->autofill) {
        jgraphics_fill_preserve(x->g);
        jgraphics_new_path(x->g);
    }
}

// ---- answering messages ----

void answer_array(atom *rv, std::initializer_list<double> values) {
    atom a[8];
    long n = 0;
    for (double v : values) atom_setfloat(&a[n++], v);
    atom_setobj(rv, atomarray_new(n, a));
}

// Switches a new object from the autosketch = 1 that mg_new set to autopaint. It leaves rv alone,
// so there is no answer.
long mg_init(t_mgraphics *x, symbol *, long, atom *, atom *) {
    x->autosketch = 0;
    x->autopaint = 1;
    return 0;
}

long mg_copy_path(t_mgraphics *x, symbol *, long, atom *, atom *rv) {
    if (!x->g) return 0;
    // jgraphics_copy_path gives a path that the wrapper takes over and path_free later destroys.
    // If the wrapper cannot be made, it has already destroyed the path, so nothing is left to
    // release here.
    auto *p = mgraphics_path_wrap(jgraphics_copy_path(x->g));
    if (p) atom_setobj(rv, p);
    return 0;
}

long mg_append_path(t_mgraphics *x, symbol *, long argc, atom *argv, atom *) {
    if (!x->g || argc < 1 || argv->tag != atomtype_obj || !argv->value.o) return 0;
    if (object_classname(argv->value.o) != S("mgraphics_path")) return 0;
    auto *p = (t_mgraphics_path *)argv->value.o;
    // The path object keeps its path and stays usable after this, so the same path can be appended
    // again.
    if (p->path) jgraphics_append_path(x->g, p->path);
    return 0;
}

long mg_get_current_point(t_mgraphics *x, symbol *, long, atom *, atom *rv) {
    double px = 0, py = 0;
    if (x->g) jgraphics_get_current_point(x->g, &px, &py);
    // The conversion runs even without a context: the point is then pixel 0, 0, which reads as the
    // top left corner, for example -2, 1 in a 200 by 100 area.
    if (x->relative_coords) {
        Rel r(x);
        px = r.backx(px);
        py = r.backy(py);
    }
    answer_array(rv, {px, py});
    return 0;
}

// Shared by both directions. In relative mode the point is turned into pixels, sent through the
// context's matrix and turned back, because the matrix works in pixels. Without a context the two
// conversions cancel and the point comes back as it was given, apart from rounding. Missing
// coordinates count as 0.
long transform_point(t_mgraphics *x, long argc, atom *argv, atom *rv, bool to_device) {
    double v[2] = {argc > 0 ? atom_number(argv) : 0, argc > 1 ? atom_number(argv + 1) : 0};
    if (x->relative_coords) convert(x, "xy", v, 2);
    if (x->g) {
        if (to_device) jgraphics_user_to_device(x->g, &v[0], &v[1]);
        else jgraphics_device_to_user(x->g, &v[0], &v[1]);
    }
    if (x->relative_coords) {
        Rel r(x);
        v[0] = r.backx(v[0]);
        v[1] = r.backy(v[1]);
    }
    answer_array(rv, {v[0], v[1]});
    return 0;
}
long mg_user_to_device(t_mgraphics *x, symbol *, long argc, atom *argv, atom *rv) {
    return transform_point(x, argc, argv, rv, true);
}
long mg_device_to_user(t_mgraphics *x, symbol *, long argc, atom *argv, atom *rv) {
    return transform_point(x, argc, argv, rv, false);
}

long mg_get_matrix(t_mgraphics *x, symbol *, long, atom *, atom *rv) {
    jgraphics_matrix m;
    jgraphics_matrix_init_identity(&m);
    if (x->g) jgraphics_get_matrix(x->g, &m);
    // Undoes the scaling of read_matrix: with a height of 100 an offset of 50 pixels is answered
    // as 1. The height test avoids a division by zero and matches Rel, which passes values
    // unchanged in that case.
    if (x->relative_coords && x->size[1] != 0) {
        m.x0 *= 2.0 / (double)x->size[1];
        m.y0 *= 2.0 / (double)x->size[1];
    }
    answer_array(rv, {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0});
    return 0;
}

long mg_select_font_face(t_mgraphics *x, symbol *, long argc, atom *argv, atom *) {
    if (!x->g || argc < 1) return 0;
    char buf[64];
    const char *family = text_of(argv, buf, sizeof buf);
    long slant = 0, weight = 0;
    auto is = [](const atom *a, const char *w) { return a->tag == atomtype_sym && a->value.s == gensym(w); };
    // The two style words can come in either order: "italic bold" and "bold italic" both give
    // slant 1 and weight 1. Other words, such as "normal", leave the defaults.
    if (argc > 1) {
        if (is(argv + 1, "italic")) slant = 1;
        else weight = is(argv + 1, "bold") ? 1 : 0;
    }
    if (argc > 2) {
        if (is(argv + 2, "italic")) slant = 1;
        else if (is(argv + 2, "bold")) weight = 1;
    }
    jgraphics_select_font_face(x->g, family, slant, weight);
    return 0;
}

long mg_font_extents(t_mgraphics *x, symbol *, long, atom *, atom *rv) {
    if (!x->g) return 0;
    t_jgraphics_font_extents e{};
    jgraphics_font_extents(x->g, &e);
    answer_array(rv, {e.ascent, e.descent, e.height});
    return 0;
}

long mg_text_measure(t_mgraphics *x, symbol *, long argc, atom *argv, atom *rv) {
    if (!x->g || argc < 1) return 0;
    char buf[64];
    double w = 0, h = 0;
    // Measures with the font in the context's current state, so select_font_face and set_font_size
    // must come before this for the result to match the drawn text.
    jfont_text_measure(&x->g->state->font, text_of(argv, buf, sizeof buf), &w, &h);
    answer_array(rv, {w, h});
    return 0;
}

long mg_getfontlist(t_mgraphics *x, symbol *, long, atom *, atom *rv) {
    long count = 0;
    symbol **list = nullptr;
    jfont_getfontlist(&count, &list);
    if (count <= 0 || !list) {
        object_error(x, "no fonts available");
        return 0;
    }
    // The answer holds at most 512 fonts; with more installed, the rest of the list is left out.
    long n = count < 512 ? count : 512;
    std::vector<atom> a((size_t)n);
    for (long i = 0; i < n; ++i) atom_setsym(&a[(size_t)i], list[i]);
    atom_setobj(rv, atomarray_new(n, a.data()));
    sysmem_freeptr(list);
    return 0;
}

// Hands a new pattern to rv inside an object that owns it. A null pattern, or a wrapper that
// cannot be made, leaves rv as the caller set it.
long answer_pattern(atom *rv, t_jpattern *p) {
    if (!p) return 0;
    auto *o = mgraphics_pattern_wrap(p);
    if (o) atom_setobj(rv, o);
    return 0;
}
// Gives argument i, or the default if the message is too short, so optional arguments need no
// checks of their own. An argument that is present but is not a number becomes 0, not the default.
double arg_or(long argc, atom *argv, long i, double dflt) { return i < argc ? atom_number(argv + i) : dflt; }

long mg_pattern_create_rgba(t_mgraphics *, symbol *, long argc, atom *argv, atom *rv) {
    if (argc < 1) return 0;
    // Alpha is the one component that defaults to 1, so "1 0 0" makes an opaque red and not an
    // invisible one.
    return answer_pattern(rv, jgraphics_pattern_create_rgba(arg_or(argc, argv, 0, 0), arg_or(argc, argv, 1, 0),
                                                            arg_or(argc, argv, 2, 0), arg_or(argc, argv, 3, 1)));
}
long mg_pattern_create_linear(t_mgraphics *, symbol *, long argc, atom *argv, atom *rv) {
    return answer_pattern(rv, jgraphics_pattern_create_linear(arg_or(argc, argv, 0, 0), arg_or(argc, argv, 1, 0),
                                                              arg_or(argc, argv, 2, 0), arg_or(argc, argv, 3, 0)));
}
long mg_pattern_create_radial(t_mgraphics *, symbol *, long argc, atom *argv, atom *rv) {
    return answer_pattern(rv, jgraphics_pattern_create_radial(arg_or(argc, argv, 0, 0), arg_or(argc, argv, 1, 0),
                                                              arg_or(argc, argv, 2, 0), arg_or(argc, argv, 3, 0),
                                                              arg_or(argc, argv, 4, 0), arg_or(argc, argv, 5, 0)));
}
long mg_pop_group(t_mgraphics *x, symbol *, long, atom *, atom *rv) {
    if (!x->g) return 0;
    // Popping ends the group even if the answer is not kept; the pattern then belongs to the
    // wrapper object.
    return answer_pattern(rv, jgraphics_pop_group(x->g));
}

// Answers the word that own_line_cap would read back to the same number, with "butt" for any other
// value or when there is no context.
long mg_get_line_cap(t_mgraphics *x, symbol *, long, atom *, atom *rv) {
    long v = x->g ? jgraphics_get_line_cap(x->g) : 0;
    atom_setsym(rv, S(v == 1 ? "round" : v == 2 ? "square" : "butt"));
    return 0;
}
long mg_get_line_join(t_mgraphics *x, symbol *, long, atom *, atom *rv) {
    long v = x->g ? jgraphics_get_line_join(x->g) : 0;
    atom_setsym(rv, S(v == 1 ? "round" : v == 2 ? "bevel" : "miter"));
    return 0;
}
long mg_get_line_width(t_mgraphics *x, symbol *, long, atom *, atom *rv) {
    atom_setfloat(rv, x->g ? jgraphics_get_line_width(x->g) : 0);
    return 0;
}

long mg_in_fill(t_mgraphics *x, symbol *, long argc, atom *argv, atom *rv) {
    if (argc < 2) {
        error("mgraphics: in_fill needs x and y args");
        return 0;
    }
    double v[2] = {atom_number(argv), atom_number(argv + 1)};
    // The test point goes through the same conversion as the path's points did, so a script can
    // test with the coordinates it drew with.
    if (x->relative_coords) convert(x, "xy", v, 2);
    atom_setlong(rv, x->g && jgraphics_in_fill(x->g, v[0], v[1]) ? 1 : 0);
    return 0;
}

long mg_fill_extents(t_mgraphics *x, symbol *, long, atom *, atom *rv) {
    double a = 0, b = 0, c = 0, d = 0;
    if (x->g) jgraphics_fill_extents(x->g, &a, &b, &c, &d);
    if (x->relative_coords) {
        Rel r(x);
        // All four values are converted as positions, not as a width and height. As y is flipped,
        // the pixel rows 25 and 75 of an area 100 high come back as 0.5 and -0.5, so the second
        // value is then the larger.
        a = r.backx(a);
        b = r.backy(b);
        c = r.backx(c);
        d = r.backy(d);
    }
    answer_array(rv, {a, b, c, d});
    return 0;
}

long mg_clear_surface(t_mgraphics *x, symbol *, long, atom *, atom *) {
    if (x->surface) jgraphics_image_surface_clear(x->surface, 0, 0, x->size[0], x->size[1]);
    return 0;
}

void *mg_get_surface_private(t_mgraphics *x) { return x->g ? jgraphics_get_target(x->g) : nullptr; }



// ---- image sources ----

// The surface of an image argument: a matrix registered in "nimbal" by that
// name (its surface destroyed after use), else an image file read by a
// temporary sketch image, or an object's own surface.
struct ImageSource {
    jgraphics_surface *surface = nullptr;
    void *temp = nullptr;       // temporary sketch image, freed after use
    bool destroy = false;       // surface to destroy after use
    long rest = 0;              // atoms after the source
    atom *next = nullptr;
    ImageSource(long argc, atom *argv) {
        // The word "nbl_matrix" before a name is optional and skipped, so "nbl_matrix foo 10 20"
        // and "foo 10 20" both leave rest = 2 with next at 10.
        if (argc > 0 && argv->tag == atomtype_sym && argv->value.s == gensym("nbl_matrix")) {
            ++argv;
            --argc;
        }
        // Happens with an empty message and also with "nbl_matrix" alone. surface and next stay
        // null and rest stays 0, which callers test before they read.
        if (argc < 1) return;
        rest = argc - 1;
        next = argv + 1;
        if (argv->tag == atomtype_sym) {
            // Registered names win over files of the same name. Once a matrix is found there is no
            // file lookup, even if it gives no surface, and the return also means destroy and temp
            // are never both set.
            if (void *m = object_findregistered(gensym("nimbal"), argv->value.s)) {
                surface = (jgraphics_surface *)object_method(m, gensym("get_image_surface"));
                destroy = surface != nullptr;
                return;
            }
            sketch_image_initclass();
            temp = object_new_typed(gensym("nobox"), gensym("sketch_image"), 1, argv);
            // This surface belongs to the temporary sketch image, so destroy stays false and temp
            // has to live as long as the surface is in use.
            if (temp) surface = (jgraphics_surface *)object_method(temp, gensym("get_image_surface"));
        } else if (argv->tag == atomtype_obj && argv->value.o) {
            surface = (jgraphics_surface *)object_method(argv->value.o, gensym("get_image_surface"));
        }
    }
    ~ImageSource() {
        if (destroy && surface) jgraphics_surface_destroy(surface);
        if (temp) object_free(temp);
    }
    // A copy would hold the same pointers and release them a second time.
    ImageSource(const ImageSource &) = delete;
};

long mg_pattern_create_for_surface(t_mgraphics *, symbol *, long argc, atom *argv, atom *rv) {
    ImageSource src(argc, argv);
    if (!src.surface) return 0;
    // The pattern is built before src is destroyed at the end of the function, so the surface
    // still exists while it is read.
    return answer_pattern(rv, jgraphics_pattern_create_for_surface(src.surface));
}

void own_set_source_surface(t_mgraphics *x, symbol *, long argc, atom *argv) {
    ImageSource src(argc, argv);
    if (!src.surface || !x->g) return;
    // The atoms after the source are an optional x and y offset, each 0 when left out.
    jgraphics_set_source_surface(x->g, src.surface, src.rest > 0 ? atom_getfloat(src.next) : 0,
                                 src.rest > 1 ? atom_getfloat(src.next + 1) : 0);
}

long mg_image_surface_draw(t_mgraphics *x, symbol *, long argc, atom *argv, atom *) {
    ImageSource src(argc, argv);
    if (!src.surface || !x->g) return 0;
    rect sr = {0, 0, (double)jgraphics_image_surface_get_width(src.surface),
               (double)jgraphics_image_surface_get_height(src.surface)};
    // Four numbers after the source choose the part of the image to read; without them it is the
    // whole image. They are in image pixels and are not converted, because relative coordinates
    // describe the drawing area.
    if (src.rest >= 4)
        sr = {atom_number(src.next), atom_number(src.next + 1), atom_number(src.next + 2), atom_number(src.next + 3)};
    rect dr = sr;
    // The destination needs all eight numbers. With five to seven the extra ones are ignored and
    // the destination keeps the size and position of the source rectangle.
    if (src.rest >= 8)
        dr = {atom_number(src.next + 4), atom_number(src.next + 5), atom_number(src.next + 6), atom_number(src.next + 7)};
    if (x->relative_coords) {
        Rel r(x);
        dr = {r.px(dr.x), r.py(dr.y), r.len(dr.width), r.len(dr.height)};
    }
    jgraphics_image_surface_draw(x->g, src.surface, sr, dr);
    return 0;
}

long mg_image_surface_draw_fast(t_mgraphics *x, symbol *, long argc, atom *argv, atom *) {
    ImageSource src(argc, argv);
    if (src.surface && x->g) jgraphics_image_surface_draw_fast(x->g, src.surface);
    return 0;
}


long mg_attr_setfill(t_mgraphics *x, symbol *, long argc, atom *argv, atom *) {
    if (!x->owner || !x->g || argc < 1 || argv->tag != atomtype_sym || !argv->value.s || argv->value.s == S(""))
        return 0;
    rect r = {0, 0, (double)x->size[0], (double)x->size[1]};
    // The rectangle is taken only when all four numbers follow the attribute name; otherwise the
    // whole drawing area is used.
    if (argc >= 5) r = {atom_number(argv + 1), atom_number(argv + 2), atom_number(argv + 3), atom_number(argv + 4)};
    jgraphics_attr_setfill(x->owner, x->g, argv->value.s, &r);
    return 0;
}

long mg_redraw(t_mgraphics *x, symbol *, long, atom *, atom *) {
    if (x->owner) jbox_redraw((jbox *)x->owner);
    return 0;
}

long mg_parentpaint(t_mgraphics *x, symbol *, long, atom *, atom *) {
    // Painting needs an owner, a context and a view; if one of them is missing the message does
    // nothing.
    if (!x->owner || !x->g || !x->view) return 0;
    if (object_getmethod(x->owner, S("newpatcherview"))) return 0;
    // The owner's paint method may change the colour, matrix or font of the same context. Saving
    // and restoring around it keeps the script's own drawing state as it was.
    jgraphics_save(x->g);
    object_method(x->owner, S("paint"), x->view);
    jgraphics_restore(x->g);
    return 0;
}

// ---- pictures ----

class_record *g_svg = nullptr;

// The file name of a picture: found in the current collective, then in the
// project (or by the general search); 0 with its folder when found.
short locate_svg(char *name, short *path) {
    Services &sv = services();
    uint32_t type = 0;
    if (sv.collectives.xpcoll_locatefromcontext(name, path, &type, nullptr, 0) == 0) return 0;
    if (void *project = sv.collectives.project_fromcontext())
        return sv.collectives.project_locatefile(project, name, path, &type, nullptr, 0, 0) == 0 ? 0 : 1;
    return sv.files.locatefile_search(name, path, &type, nullptr, 0, 0) == 0 ? 0 : 1;
}

// Loads a picture from XML text, from a string object or from a file name, and answers 1 or 0. A
// message without arguments keeps the current picture, but a load that fails drops it and leaves
// loaded at 0.
long svg_setsvg(t_mgraphics_svg *x, symbol *, long argc, atom *argv, atom *rv) {
    atom_setlong(rv, 0);
    if (argc < 1) return 0;
    const char *t = "";
    if (argv->tag == atomtype_sym && argv->value.s) t = argv->value.s->name;
    else if (argv->tag == atomtype_obj && argv->value.o && object_classname(argv->value.o) == S("string"))
        t = string_getptr((string *)argv->value.o);
    if (!t) t = "";
    // The old picture is set aside and not destroyed yet, because the remap may still point at its
    // drawable until it is given the new one.
    t_jsvg *old = x->svg;
    x->svg = nullptr;
    // Text with one of these marks is parsed as XML; anything else is taken as a file name.
    if (std::strstr(t, "<svg") || std::strstr(t, "<SVG") || std::strstr(t, "</")) {
        x->svg = jsvg_create_from_xmlstring(t);
        // An object without a drawable has nothing to draw, so it is destroyed and treated as a
        // failed load. Later code can then take a non-null svg as one that loaded.
        if (x->svg && !x->svg->drawable) {
            jsvg_destroy(x->svg);
            x->svg = nullptr;
        }
        if (!x->svg) object_error(x, "could not create svg object from XML string");
    } else {
        char name[2048];
        // Copied because normalising changes the text in place, and t may point at a symbol's
        // name, which is shared. Names longer than the buffer are cut.
        std::snprintf(name, sizeof name, "%s", t);
        services().files.path_normalize_nfc(name, sizeof name);
        short path = 0;
        if (locate_svg(name, &path) != 0) {
            object_error(x, "could not locate svg file: %s", name);
        } else {
            x->svg = jsvg_create_from_file(name, path);
            if (x->svg && !x->svg->drawable) {
                jsvg_destroy(x->svg);
                x->svg = nullptr;
            }
            if (!x->svg) object_error(x, "could not create svg object for file: %s", name);
        }
    }
    // The colour pairs follow the new picture; the old one is never read again.
    if (x->remap) x->remap->drawing = x->svg ? x->svg->drawable.get() : nullptr;
    if (old) jsvg_destroy(old);
    x->loaded = x->svg ? 1 : 0;
    atom_setlong(rv, x->loaded);
    return 0;
}

// Takes eight numbers, a source colour and then its replacement, both as red, green, blue and
// alpha. Pairs add up over several calls until mapreset; the remap is made with the first one.
void svg_mapcolor(t_mgraphics_svg *x, symbol *, long argc, atom *argv) {
    if (argc < 8) return;
    double v[8];
    for (int i = 0; i < 8; ++i) v[i] = atom_getfloat(argv + i);
    if (!x->remap) x->remap = jsvg_remap_create(x->svg);
    jrgba src = {v[0], v[1], v[2], v[3]}, dst = {v[4], v[5], v[6], v[7]};
    jsvg_remap_addcolor(x->remap, &src, &dst);
}

void svg_mapreset(t_mgraphics_svg *x) {
    if (x->remap) jsvg_remap_destroy(x->remap);
    x->remap = nullptr;
}

kiv_err svg_size_get(t_mgraphics_svg *x, void *, long *argc, atom **argv) {
    double w = 0, h = 0;
    if (x->svg && x->svg->drawable) {
        auto b = x->svg->drawable->getDrawableBounds();
        // Uses the right and bottom edges instead of the width and height, so empty space before
        // the drawing counts: bounds that start at 10 and are 90 wide give 100. Without a picture
        // the size is 0 by 0.
        w = b.getRight();
        h = b.getBottom();
    }
    // A caller that passes its own buffer must have room for two atoms, as it is written without a
    // size check. Otherwise memory is allocated here and passed back through argv.
    if (!*argc || !*argv) {
        *argv = (atom *)sysmem_newptr(sizeof(atom) * 2);
        if (!*argv) return -1;
    }
    *argc = 2;
    atom_setfloat(*argv, w);
    atom_setfloat(*argv + 1, h);
    return 0;
}

// Also called directly by mg_svg_render, hence the test of g_svg. A picture that cannot be loaded
// still gives an object, with loaded at 0; rv is only there because svg_setsvg needs a place for
// its answer.
void *svg_new(symbol *, long argc, atom *argv) {
    auto *x = g_svg ? (t_mgraphics_svg *)object_alloc(g_svg) : nullptr;
    if (!x) return nullptr;
    if (argc > 0) {
        atom rv;
        svg_setsvg(x, nullptr, argc, argv, &rv);
    }
    return x;
}

void svg_free(t_mgraphics_svg *x) {
    // The remap goes first because it refers to the drawable inside the picture.
    svg_mapreset(x);
    if (x->svg) jsvg_destroy(x->svg);
    x->svg = nullptr;
}

void draw_picture(jgraphics *g, t_jsvg *pic, t_jsvg_remap *remap, rect *r, double opacity) {
    t_jsvg *copy = nullptr;
    if (remap) {
        // The colours are changed in a copy, so the picture itself keeps its original colours for
        // a later mapreset. If no copy is made, the original is drawn.
        jsvg_remap_perform(remap, &copy);
        if (copy) pic = copy;
    }
    // The opacity applies only when a rectangle is given; jsvg_render takes none. mg_svg_render
    // keeps to this, since opacity is its sixth argument and comes after the rectangle.
    if (r) jgraphics_draw_jsvg(g, pic, r, 0, opacity);
    else jsvg_render(pic, g);
    if (copy) jsvg_destroy(copy);
}

long mg_svg_render(t_mgraphics *x, symbol *, long argc, atom *argv, atom *) {
    if (argc < 1 || !x->g) return 0;
    rect r{};
    rect *rp = nullptr;
    double opacity = 1.0;
    if (argc >= 5) {
        r = {atom_getfloat(argv + 1), atom_getfloat(argv + 2), atom_getfloat(argv + 3), atom_getfloat(argv + 4)};
        rp = &r;
    }
    if (argc >= 6) opacity = atom_getfloat(argv + 5);
    // A loaded mgraphics_svg is drawn as it is, with its colour pairs. Anything else is loaded
    // into a temporary object for this one call, so a script that draws a picture often does
    // better to keep an object.
    if (argv->tag == atomtype_obj && argv->value.o && object_classname(argv->value.o) == S("mgraphics_svg")) {
        auto *s = (t_mgraphics_svg *)argv->value.o;
        if (s->svg) draw_picture(x->g, s->svg, s->remap, rp, opacity);
        return 0;
    }
    // All the atoms are passed on, but svg_setsvg reads only the first, so the rectangle and
    // opacity do not disturb the load.
    auto *tmp = (t_mgraphics_svg *)svg_new(nullptr, argc, argv);
    if (!tmp) return 0;
    if (tmp->svg) draw_picture(x->g, tmp->svg, nullptr, rp, opacity);
    object_free(tmp);
    return 0;
}

// ---- pattern messages ----

const char *const kTypeNames[] = {"solid", "surface", "linear", "radial"};
// The position of each word is the extend value handed to jgraphics, and both pat_get_extend and
// pat_set_extend depend on this order.
const char *const kExtendNames[] = {"none", "repeat", "reflect", "pad"};

long pat_get_type(t_mgraphics_pattern *x, symbol *, long, atom *, atom *rv) {
    long t = x->pattern ? jgraphics_pattern_get_type(x->pattern) : 0;
    // The range check keeps an unexpected type from reading past the table; it is answered as
    // "solid".
    atom_setsym(rv, S(kTypeNames[t >= 0 && t < 4 ? t : 0]));
    return 0;
}
long pat_get_extend(t_mgraphics_pattern *x, symbol *, long, atom *, atom *rv) {
    long e = x->pattern ? jgraphics_pattern_get_extend(x->pattern) : 0;
    atom_setsym(rv, S(kExtendNames[e >= 0 && e < 4 ? e : 0]));
    return 0;
}
long pat_set_extend(t_mgraphics_pattern *x, symbol *, long argc, atom *argv, atom *) {
    if (!x->pattern) return 0;
    // An unknown word, or no word at all, sets "none" and does not keep the current value.
    long e = 0;
    symbol *s = argc > 0 && argv->tag == atomtype_sym ? argv->value.s : nullptr;
    for (long i = 0; i < 4; ++i)
        if (s == S(kExtendNames[i])) e = i;
    jgraphics_pattern_set_extend(x->pattern, e);
    return 0;
}
long pat_add_color_stop_rgba(t_mgraphics_pattern *x, symbol *, long argc, atom *argv, atom *) {
    if (!x->pattern || argc < 1) return 0;
    // The order is offset, red, green, blue, alpha. Only alpha defaults to 1, so a stop given as
    // "0.5 1 0 0" is opaque.
    jgraphics_pattern_add_color_stop_rgba(x->pattern, arg_or(argc, argv, 0, 0), arg_or(argc, argv, 1, 0),
                                          arg_or(argc, argv, 2, 0), arg_or(argc, argv, 3, 0),
                                          arg_or(argc, argv, 4, 1));
    return 0;
}
long pat_set_matrix(t_mgraphics_pattern *x, symbol *, long argc, atom *argv, atom *) {
    if (!x->pattern) return 0;
    jgraphics_matrix m;
    // Missing values come from the identity matrix, so "2" alone gives 2 0 0 1 0 0.
    jgraphics_matrix_init(&m, arg_or(argc, argv, 0, 1), arg_or(argc, argv, 1, 0), arg_or(argc, argv, 2, 0),
                          arg_or(argc, argv, 3, 1), arg_or(argc, argv, 4, 0), arg_or(argc, argv, 5, 0));
    jgraphics_pattern_set_matrix(x->pattern, &m);
    return 0;
}
long pat_get_matrix(t_mgraphics_pattern *x, symbol *, long, atom *, atom *rv) {
    jgraphics_matrix m;
    jgraphics_matrix_init_identity(&m);
    if (x->pattern) jgraphics_pattern_get_matrix(x->pattern, &m);
    answer_array(rv, {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0});
    return 0;
}
long pat_translate(t_mgraphics_pattern *x, symbol *, long argc, atom *argv, atom *) {
    if (x->pattern) jgraphics_pattern_translate(x->pattern, arg_or(argc, argv, 0, 0), arg_or(argc, argv, 1, 0));
    return 0;
}
long pat_scale(t_mgraphics_pattern *x, symbol *, long argc, atom *argv, atom *) {
    // A missing factor is 1 and not the other factor: "2" stretches x only.
    if (x->pattern) jgraphics_pattern_scale(x->pattern, arg_or(argc, argv, 0, 1), arg_or(argc, argv, 1, 1));
    return 0;
}
long pat_rotate(t_mgraphics_pattern *x, symbol *, long argc, atom *argv, atom *) {
    if (x->pattern) jgraphics_pattern_rotate(x->pattern, arg_or(argc, argv, 0, 0));
    return 0;
}
long pat_identity_matrix(t_mgraphics_pattern *x, symbol *, long, atom *, atom *) {
    jgraphics_matrix m;
    jgraphics_matrix_init_identity(&m);
    if (x->pattern) jgraphics_pattern_set_matrix(x->pattern, &m);
    return 0;
}
void *pat_get_surface_private(t_mgraphics_pattern *x) {
    return x->pattern ? jgraphics_pattern_get_surface(x->pattern) : nullptr;
}

// ---- life ----

void *mg_new(symbol *, long argc, atom *argv) {
    auto *x = (t_mgraphics *)object_alloc(g_mgraphics);
    if (!x) return nullptr;
    x->autosketch = 1;
    // With an object as first argument, the new object draws for that owner and makes no surface
    // or context here.
    if (argc > 0 && argv[0].tag == atomtype_obj) {
        x->owner = argv[0].value.o;
        return x;
    }
    long w = 64, h = 64;
    if (argc > 0) {
        w = (long)atom_getlong(argv);
        // One number makes a square: 320 gives 320 by 320. Without numbers it is 64 by 64, and the
        // lines below raise zero or negative sizes to 1.
        h = argc > 1 ? (long)atom_getlong(argv + 1) : w;
    }
    if (w <= 0) w = 1;
    if (h <= 0) h = 1;
    x->surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, w, h);
    if (x->surface) x->g = jgraphics_create(x->surface);
    x->size[0] = w;
    x->size[1] = h;
    return x;
}

void mg_free(t_mgraphics *x) {
    // With an owner, the context and surface are not this object's to destroy.
    if (x->owner) return;
    // The context draws into the surface, so it is destroyed first.
    if (x->g) jgraphics_destroy(x->g);
    if (x->surface) jgraphics_surface_destroy(x->surface);
    x->g = nullptr;
    x->surface = nullptr;
}

void path_free(t_mgraphics_path *x) {
    if (x->path) jgraphics_path_destroy(x->path);
    x->path = nullptr;
}
void pattern_free(t_mgraphics_pattern *x) {
    if (x->pattern) jgraphics_pattern_destroy(x->pattern);
    x->pattern = nullptr;
}

}  // namespace

// Takes ownership of path in every case: the object destroys it when it is freed, and if no object
// can be made it is destroyed here. Callers must not destroy it themselves afterwards.
t_mgraphics_path *mgraphics_path_wrap(jgraphics_path *path) {
    mgraphics_initclass();
    auto *x = g_path ? (t_mgraphics_path *)object_alloc(g_path) : nullptr;
    if (!x) {
        if (path) jgraphics_path_destroy(path);
        return nullptr;
    }
    x->path = path;
    return x;
}

t_mgraphics_pattern *mgraphics_pattern_wrap(t_jpattern *pattern) {
    // A pattern can be wrapped before a script has used any of these classes, so registration is
    // made sure of first. After the first call this costs almost nothing. Ownership of the pattern
    // works as in mgraphics_path_wrap.
    mgraphics_initclass();
    auto *x = g_pattern ? (t_mgraphics_pattern *)object_alloc(g_pattern) : nullptr;
    if (!x) {
        if (pattern) jgraphics_pattern_destroy(pattern);
        return nullptr;
    }
    x->pattern = pattern;
    return x;
}

void mgraphics_initclass() {
    static std::once_flag once;
    // Registration runs once, and other threads wait until it is done. If the first class cannot
    // be made, the others are not tried and later calls do not repeat it. Nothing inside may call
    // mgraphics_initclass again, or it would wait for itself.
    std::call_once(once, [] {
        class_record *c = class_new("mgraphics", as_method(&mg_new), as_method(&mg_free), long(sizeof(t_mgraphics)),
                                    nullptr, atomtype_gimme, 0);
        if (!c) return;
        class_obexoffset_set(c, long(offsetof(t_mgraphics, obex)));
        // Drawing words have no methods of their own and arrive here. A new word that only draws
        // belongs in table(); one that has to answer belongs in the list below, as mg_anything has
        // no rv.
        class_addmethod(c, as_method(&mg_anything), "anything", atomtype_gimme, 0);
        struct {
            const char *name;
            method fn;
        } back[] = {
            {"init", as_method(&mg_init)},
            {"copy_path", as_method(&mg_copy_path)},
            {"append_path", as_method(&mg_append_path)},
            {"get_current_point", as_method(&mg_get_current_point)},
            {"user_to_device", as_method(&mg_user_to_device)},
            {"device_to_user", as_method(&mg_device_to_user)},
            {"get_matrix", as_method(&mg_get_matrix)},
            {"select_font_face", as_method(&mg_select_font_face)},
            {"font_extents", as_method(&mg_font_extents)},
            {"text_measure", as_method(&mg_text_measure)},
            {"getfontlist", as_method(&mg_getfontlist)},
            {"pattern_create_rgba", as_method(&mg_pattern_create_rgba)},
            {"pattern_create_linear", as_method(&mg_pattern_create_linear)},
            {"pattern_create_radial", as_method(&mg_pattern_create_radial)},
            {"pop_group", as_method(&mg_pop_group)},
            {"get_line_cap", as_method(&mg_get_line_cap)},
            {"get_line_join", as_method(&mg_get_line_join)},
            {"get_line_width", as_method(&mg_get_line_width)},
            {"in_fill", as_method(&mg_in_fill)},
            {"fill_extents", as_method(&mg_fill_extents)},
            {"clear_surface", as_method(&mg_clear_surface)},
            {"attr_setfill", as_method(&mg_attr_setfill)},
            {"redraw", as_method(&mg_redraw)},
            {"parentpaint", as_method(&mg_parentpaint)},
            {"svg_render", as_method(&mg_svg_render)},
            {"pattern_create_for_surface", as_method(&mg_pattern_create_for_surface)},
            {"image_surface_draw", as_method(&mg_image_surface_draw)},
            {"image_surface_draw_fast", as_method(&mg_image_surface_draw_fast)},
        };
        // All of these must have the five-parameter form with a final atom *rv, because
        // atomtype_gimmeback is how they are called and the cast in as_method leaves no signature
        // check to catch a mistake here.
        for (const auto &b : back) class_addmethod(c, b.fn, b.name, atomtype_gimmeback, 0);
        class_addmethod(c, as_method(&mg_get_surface_private), "get_surface_private", atomtype_cant, 0);
        for (const char *name : {"autosketch", "autopaint", "autofill", "relative_coords"}) {
            // relative_coords is the fallback of this chain, so a name added to the loop without
            // its own branch would share its storage.
            long off = !std::strcmp(name, "autosketch")   ? long(offsetof(t_mgraphics, autosketch))
                       : !std::strcmp(name, "autopaint") ? long(offsetof(t_mgraphics, autopaint))
                       : !std::strcmp(name, "autofill") ? long(offsetof(t_mgraphics, autofill))
                                                         : long(offsetof(t_mgraphics, relative_coords));
            class_addattr(c, attr_offset_new(name, S("long"), 0, nullptr, nullptr, off));
        }
        long hidden = ATTR_FLAG_GET_OPAQUE_USER | ATTR_FLAG_SET_OPAQUE_USER;
        class_addattr(c, attr_offset_new("jgraphics", S("object"), hidden, nullptr, nullptr,
                                         long(offsetof(t_mgraphics, g))));
        class_addattr(c, attr_offset_new("view", S("object"), hidden, nullptr, nullptr,
                                         long(offsetof(t_mgraphics, view))));
        class_addattr(c, attr_offset_array_new("size", S("long"), 2, 0, nullptr, nullptr, 0,
                                               long(offsetof(t_mgraphics, size))));
        // Scripts pass their own atoms straight to these methods.
        class_method_addattr_parse(c, S("svg_render"), "atomex", S("long"), 0, "1");
        class_register(S("nobox"), c);
        g_mgraphics = c;

        // No constructor is given: these objects are made only through mgraphics_path_wrap, which
        // fills in the path. The pattern class below works the same way.
        c = class_new("mgraphics_path", nullptr, as_method(&path_free), long(sizeof(t_mgraphics_path)), nullptr, 0);
        if (c) {
            class_register(S("nobox"), c);
            g_path = c;
        }
        c = class_new("mgraphics_pattern", nullptr, as_method(&pattern_free), long(sizeof(t_mgraphics_pattern)),
                      nullptr, 0);
        if (c) {
            struct {
                const char *name;
                method fn;
            } pm[] = {
                {"get_type", as_method(&pat_get_type)},
                {"get_extend", as_method(&pat_get_extend)},
                {"set_extend", as_method(&pat_set_extend)},
                {"add_color_stop_rgba", as_method(&pat_add_color_stop_rgba)},
                {"set_matrix", as_method(&pat_set_matrix)},
                {"get_matrix", as_method(&pat_get_matrix)},
                {"translate", as_method(&pat_translate)},
                {"scale", as_method(&pat_scale)},
                {"rotate", as_method(&pat_rotate)},
                {"identity_matrix", as_method(&pat_identity_matrix)},
            };
            for (const auto &b : pm) class_addmethod(c, b.fn, b.name, atomtype_gimmeback, 0);
            class_addmethod(c, as_method(&pat_get_surface_private), "get_surface_private", atomtype_cant, 0);
            class_register(S("nobox"), c);
            g_pattern = c;
        }
        c = class_new("mgraphics_svg", as_method(&svg_new), as_method(&svg_free), long(sizeof(t_mgraphics_svg)),
                      nullptr, atomtype_gimme, 0);
        if (c) {
            class_obexoffset_set(c, long(offsetof(t_mgraphics_svg, obex)));
            class_addmethod(c, as_method(&svg_setsvg), "setsvg", atomtype_gimmeback, 0);
            class_method_addattr_parse(c, S("setsvg"), "atomex", S("long"), 0, "1");
            class_addmethod(c, as_method(&svg_mapcolor), "mapcolor", atomtype_gimme, 0);
            class_addmethod(c, as_method(&svg_mapreset), "mapreset", 0);
            class_addattr(c, attr_offset_new("loaded", S("long"), 0, nullptr, nullptr,
                                             long(offsetof(t_mgraphics_svg, loaded))));
            // The size is worked out by svg_size_get at each read, so there is no field behind it
            // and the offset is 0. The flags mark it as not settable.
            class_addattr(c, attr_offset_array_new("size", S("float64"), 2, ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER,
                                                   as_method(&svg_size_get), nullptr, 0, 0));
            class_register(S("nobox"), c);
            g_svg = c;
        }
    });
}

void mgraphics_firstuse_install() {
    // All four names lead to the same function, as one call registers all the classes; whichever
    // name is used first sets up the rest.
    for (const char *name : {"mgraphics", "mgraphics_pattern", "mgraphics_path", "mgraphics_svg"})
        class_firstuse_add(S(name), &mgraphics_initclass);
}

}  // namespace kiv
