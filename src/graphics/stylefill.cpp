// Fill attributes: the fill dictionary and its in-memory form `fillspec`,
// what class_attr_setfill adds to a class (the dictionary attribute, the nine
// entry attributes, the hidden `bgcolor`, the fill-saving `jsave`), changing
// one entry of a fill, colour transforms, and fills as drawing sources.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "graphics/graphics.h"
#include "graphics/styles.h"
#include "graphics/styles_internal.h"
#include "graphics/svg.h"
#include "kernel/attribute.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "data/dictionary.h"

namespace kiv {}
using namespace kiv;

namespace kiv {

namespace {
// Keeps a fill as a dictionary held by an object attribute and turns it into a `fillspec` whenever
// something has to be drawn, sampled or transformed. Reading goes from the attribute through
// object_attr_getfillspec and fillspec_fromdictionary to a colour, a juce fill or a jgraphics
// source. Writing goes the other way: the entry attributes and `bgcolor` end in
// object_style_setfillattribute, which edits one dictionary key, while the dictionary attribute
// replaces the whole fill. class_attr_setfill ties this to a class and needs the fill attribute to
// be there already. Reads and writes of the attribute's dictionary are made under the object's
// attribute lock in most paths.
const StyleSymbols &S() { return stsym(); }
constexpr double kPi = 3.14159265358979323846;

// Leaves `out` untouched on failure, so a caller can preload it with a fallback. A single number
// is taken as x with y at 0.
bool read_point(dictionary *d, symbol *key, jgraphics_point *out) {
    long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, key, &n, &av) != KIV_ERR_NONE || n < 1 || !av) return false;
    out->x = atom_getfloat(&av[0]);
    out->y = n > 1 ? atom_getfloat(&av[1]) : 0;
    return true;
}

// An entry that exists but is not a number, such as a symbol, gives the default just as a missing
// one does.
double read_number(dictionary *d, symbol *key, double def) {
    atom a;
    if (dictionary_getatom(d, key, &a) != KIV_ERR_NONE) return def;
    if (a.tag == atomtype_float || a.tag == atomtype_long) return atom_getfloat(&a);
    return def;
}

void append_color(dictionary *d, symbol *key, const jrgba &c) {
    atom av[4];
    jrgba_to_atoms(&c, av);
    dictionary_appendatoms(d, key, 4, av);
}
}  // namespace

// Angles are in degrees and run counter-clockwise on a y-down surface, hence the negated factor.
// The points lie 0.45 either side of the centre of a unit square. For 270, cos is 0 and sin is 1,
// so pt1 is (0.5, 0.05) and pt2 is (0.5, 0.95): a gradient from top to bottom.
void fillspec_angletopoints(double angle, double *pt1, double *pt2) {
    const double r = angle * (-kPi / 180.0);
    pt1[0] = 0.5 - 0.45 * std::cos(r);
    pt1[1] = 0.5 - 0.45 * std::sin(r);
    pt2[0] = 0.5 + 0.45 * std::cos(r);
    pt2[1] = 0.5 + 0.45 * std::sin(r);
}

// Inverse of fillspec_angletopoints, with the result in 0 up to but not including 360. For (0.5,
// 0.05) to (0.5, 0.95) atan2 gives 90 degrees, and -90 + 360 is 270. Adding 360 before fmod keeps
// the result from being negative.
double fillspec_pointstoangle(const double *p1, const double *p2) {
    return std::fmod(-std::atan2(p2[1] - p1[1], p2[0] - p1[0]) * 180.0 / kPi + 360.0, 360.0);
}

// With no dictionary only the colours and `has_points` are reset; the other fields keep what the
// caller put there, which is why the callers here start from a zeroed `fillspec`.
void fillspec_fromdictionary(dictionary *d, fillspec *f) {
    if (!f) return;
    if (!d) {
        f->has_points = 0;
        f->color = f->color1 = f->color2 = jrgba{0, 0, 0, 0};
        return;
    }
    atom t;
    symbol *type = S().color;
    // A type that is missing or not a symbol counts as `color`, a solid fill. hidden_bgcolor_set
    // relies on this when it stores the number 0 as the type.
    if (dictionary_getatom(d, S().type, &t) == KIV_ERR_NONE && t.tag == atomtype_sym && t.value.s) type = t.value.s;
    // Any type symbol other than `color` makes a gradient, not just `gradient`.
    f->is_gradient = type != S().color ? 1 : 0;
    // Colours missing from the dictionary come out as fully transparent black.
    const jrgba zero{0, 0, 0, 0};
    dictionary_getdefjrgba(d, S().color, &f->color, &zero);
    dictionary_getdefjrgba(d, S().color1, &f->color1, &zero);
    dictionary_getdefjrgba(d, S().color2, &f->color2, &zero);
    // Explicit points win over a stored angle: when both are present the angle is recomputed from
    // the points. Without `pt1` the points are derived from the angle, 270 if there is none, so
    // later code can use pt1 and pt2 in both cases.
    if (dictionary_hasentry(d, S().pt1)) {
        jgraphics_point p1 = f->pt1, p2;
        if (read_point(d, S().pt1, &p1)) f->pt1 = p1;
        if (read_point(d, S().pt2, &p2)) {
            f->pt2 = p2;
            const double a[2] = {f->pt1.x, f->pt1.y}, b[2] = {p2.x, p2.y};
            f->angle = fillspec_pointstoangle(a, b);
            f->has_points = 1;
        }
    } else {
        f->has_points = 0;
        f->angle = read_number(d, S().angle, 270.0);
        double a[2], b[2];
        fillspec_angletopoints(f->angle, a, b);
        f->pt1 = {a[0], a[1]};
        f->pt2 = {b[0], b[1]};
    }
    f->autogradient = read_number(d, S().autogradient, 0.0);
    f->proportion = read_number(d, S().proportion, 0.5);
}

// Writes all three colours whatever the type, so switching between solid and gradient later does
// not lose the other setting.
void fillspec_todictionary(const fillspec *f, dictionary *d) {
    if (!f || !d) return;
    dictionary_appendsym(d, S().type, f->is_gradient ? S().gradient : S().color);
    append_color(d, S().color, f->color);
    append_color(d, S().color1, f->color1);
    append_color(d, S().color2, f->color2);
    dictionary_appendfloat(d, S().angle, f->angle);
    dictionary_appendfloat(d, S().proportion, f->proportion);
    dictionary_appendfloat(d, S().autogradient, f->autogradient);
    // Points derived from an angle are left out. The presence of `pt1` is what makes
    // fillspec_fromdictionary ignore the angle, so writing them would turn an angle fill into a
    // points fill when read back.
    if (f->has_points) {
        atom p[2];
        atom_setfloat(&p[0], f->pt1.x);
        atom_setfloat(&p[1], f->pt1.y);
        dictionary_appendatoms(d, S().pt1, 2, p);
        atom_setfloat(&p[0], f->pt2.x);
        atom_setfloat(&p[1], f->pt2.y);
        dictionary_appendatoms(d, S().pt2, 2, p);
    }
}

// Points are fractions of `area`: (0.5, 0.05) in a 100 by 100 area at the origin is (50, 5). A
// solid fill uses `color` alone and a gradient uses only `color1` and `color2`.
juce::FillType fillspec_filltype(const fillspec &f, juce::Rectangle<float> area) {
    if (!f.is_gradient) return juce::FillType(jrgba_to_juce(f.color));
    auto at = [&](const jgraphics_point &p) {
        return juce::Point<double>(area.getX() + p.x * area.getWidth(), area.getY() + p.y * area.getHeight());
    };
    const juce::Point<double> a = at(f.pt1), b = at(f.pt2), d = b - a;
    const double length2 = d.x * d.x + d.y * d.y;
    const juce::Colour c1 = jrgba_to_juce(f.color1), c2 = jrgba_to_juce(f.color2);
    // The colour at 0.5 of the two-colour blend, moved to the proportion.
    const juce::Colour middle = c1.interpolatedWith(c2, 0.5f);
    const double proportion = std::clamp(f.proportion, 0.0, 1.0);
    // Coinciding points would make the projection below divide by zero. The negated test also
    // catches NaN, which compares false with everything.
    if (!(length2 > 0) || !std::isfinite(length2)) {
        juce::ColourGradient g(c1, a.toFloat(), c2, b.toFloat(), false);
        // At exactly 0.5 the extra stop would sit on the straight blend and change nothing, so it
        // is left out.
        if (f.proportion != 0.5) g.addColour(proportion, middle);
        return juce::FillType(g);
    }
    // The library draws a gradient through a table of about three entries a
    // pixel of its length, so a short one (a sharp split) would come out as
    // one colour. The same fill is laid along the whole area instead: its
    // line runs from the area's first corner to its last along the gradient's
    // direction, with the end colours held up to where the points are.
    double lo = 0, hi = 1;
    for (const juce::Point<float> corner : {area.getTopLeft(), area.getTopRight(), area.getBottomLeft(),
                                           area.getBottomRight()}) {
        // Projects a corner onto the gradient's direction. With a at (50, 5) and b at (50, 95), d
        // is (0, 90) and length2 is 8100, so the top corners give -5 * 90 / 8100, about -0.056,
        // and the bottom ones about 1.056.
        const double t = ((corner.x - a.x) * d.x + (corner.y - a.y) * d.y) / length2;
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    auto along = [&](double t) { return (a + d * t).toFloat(); };
    // Converts a gradient position to a stop on the longer line. In the same example 0 lands at
    // 0.05, 1 at 0.95, and a proportion of 0.25 at 0.275.
    auto place = [&](double t) { return (t - lo) / (hi - lo); };
    juce::ColourGradient g(c1, along(lo), c2, along(hi), false);
    // These two stops hold the end colours flat outside the points; without them the blend would
    // stretch over the whole area.
    if (lo < 0) g.addColour(place(0), c1);
    if (hi > 1) g.addColour(place(1), c2);
    if (f.proportion != 0.5) g.addColour(place(proportion), middle);
    return juce::FillType(g);
}

// Samples a straight blend laid from 0 to 1, so `x` is a fraction of the way from `color1` to
// `color2`; the points and the proportion take no part. Values outside the range are clamped to
// the end colours.
void fillspec_getcolor_atposition(const fillspec *f, double x, jrgba *out) {
    if (!f || !out) return;
    const juce::Colour a = jrgba_to_juce(f->color1), b = jrgba_to_juce(f->color2);
    juce::ColourGradient g(a, 0, 0, b, 1, 0, false);
    *out = juce_to_jrgba(g.getColourAtPosition(std::clamp(x, 0.0, 1.0)));
}

// An attribute whose value is not a dictionary still succeeds and gives transparent colours; an
// error is returned only when a pointer is null or the value cannot be read or is empty.
kiv_err object_attr_getfillspec(void *obj, symbol *name, fillspec *f) {
    if (!obj || !name || !f) return KIV_ERR_INVALID_PTR;
    // Held until the fields are copied into `f`, because the dictionary read below belongs to the
    // attribute's value.
    object_attr_lock(obj);
    atom one;
    // The getter is offered a one-atom buffer on the stack, and the value is then read through
    // `ap`, since the call takes the pointer by address.
    atom *ap = &one;
    long n = 1;
    kiv_err e = object_attr_getvalueof(obj, name, &n, &ap);
    if (e == KIV_ERR_NONE && n >= 1) {
        void *d = ap[0].tag == atomtype_obj ? ap[0].value.o : nullptr;
        bool isdict = d && object_is_valid(d) && object_classname(d) == S().dictionary;
        fillspec_fromdictionary(isdict ? kiv::as_dictionary(d) : nullptr, f);
    } else {
        e = KIV_ERR_GENERIC;
    }
    object_attr_unlock(obj);
    return e;
}

namespace {
// Missing components default to 0 and a missing alpha to 1, so the atoms 0.2 0.4 give (0.2, 0.4,
// 0, 1). The result tells whether the key exists.
bool transform_color(dictionary *t, symbol *key, jrgba *c) {
    long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(t, key, &n, &av) != KIV_ERR_NONE) return false;
    if (n > 0 && av) {
        c->red = n > 0 ? atom_getfloat(&av[0]) : 0;
        c->green = n > 1 ? atom_getfloat(&av[1]) : 0;
        c->blue = n > 2 ? atom_getfloat(&av[2]) : 0;
        c->alpha = n > 3 ? atom_getfloat(&av[3]) : 1;
    }
    return true;
}
}  // namespace

// The steps run in the order written here, whatever the order of keys in `t`, and each works on
// the result of the one before. Only the colours that the fill's type draws with are changed: both
// ends of a gradient, or the single solid colour.
void fillspec_applytransform(fillspec *f, dictionary *t) {
    if (!f || !t) return;
    jrgba *targets[2];
    int nt = 0;
    if (f->is_gradient) {
        targets[nt++] = &f->color1;
        targets[nt++] = &f->color2;
    } else {
        targets[nt++] = &f->color;
    }
    auto each = [&](auto fn) {
        for (int i = 0; i < nt; i++) {
            // The operation gets separate input and output colours, and the output starts as a
            // copy so a component it does not write keeps its value.
            jrgba out = *targets[i];
            fn(&out, targets[i]);
            *targets[i] = out;
        }
    };
    jrgba operand{0, 0, 0, 0};
    if (dictionary_hasentry(t, gensym("darker"))) {
        double n = read_number(t, gensym("darker"), 0);
        each([&](jrgba *o, const jrgba *c) { jgraphics_jrgba_darker(o, c, n); });
    }
    if (dictionary_hasentry(t, gensym("brighter"))) {
        double n = read_number(t, gensym("brighter"), 0);
        each([&](jrgba *o, const jrgba *c) { jgraphics_jrgba_brighter(o, c, n); });
    }
    if (dictionary_hasentry(t, gensym("contrasting"))) {
        double n = read_number(t, gensym("contrasting"), 0);
        each([&](jrgba *o, const jrgba *c) { jgraphics_jrgba_contrasting(o, c, n); });
    }
    if (transform_color(t, gensym("contrastwith"), &operand))
        each([&](jrgba *o, const jrgba *c) { jgraphics_jrgba_contrastwith(o, c, &operand); });
    if (transform_color(t, gensym("interpolated"), &operand)) {
        double p = read_number(t, gensym("proportion"), 0.5);
        each([&](jrgba *o, const jrgba *c) { jgraphics_jrgba_interpolate(o, c, &operand, p); });
    }
    if (transform_color(t, gensym("overlay"), &operand))
        each([&](jrgba *o, const jrgba *c) { jgraphics_jrgba_overlay(o, c, &operand); });
    // Comes last so that it sets the final alpha, replacing whatever the earlier steps left there.
    if (dictionary_hasentry(t, gensym("withalpha"))) {
        double a = read_number(t, gensym("withalpha"), 1);
        for (int i = 0; i < nt; i++) targets[i]->alpha = a;
    }
}

// Writes each fill entry as its own key in `target`: entry `color` of attribute `bgfillcolor`
// becomes `bgfillcolor_color`. These are the names class_attr_setfill gives to the entry
// attributes, so the two must stay in step.
void fill_flattentodictionary(dictionary *fill, symbol *attr, dictionary *target) {
    if (!fill || !attr || !target) return;
    long kc = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(fill, &kc, &keys);
    for (long i = 0; i < kc; i++) {
        long n = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(fill, keys[i], &n, &av) != KIV_ERR_NONE) continue;
        std::string k = std::string(attr->name) + "_" + keys[i]->name;
        if (n == 1)
            dictionary_appendatom(target, gensym(k.c_str()), av);
        else
            dictionary_appendatoms(target, gensym(k.c_str()), n, av);
    }
    if (keys) dictionary_freekeys(fill, kc, keys);
}

symbol *fill_dictionaryname(symbol *attr) {
    return attr ? gensym((std::string(attr->name) + "_dictionary").c_str()) : nullptr;
}

// Undoes fill_dictionaryname, turning `bgfillcolor_dictionary` back into `bgfillcolor`. A name
// without the suffix comes back unchanged.
symbol *fill_attrname_fromdictionaryname(symbol *name) {
    if (!name) return nullptr;
    std::string s = name->name;
    size_t at = s.find("_dictionary");
    if (at != std::string::npos) s.erase(at, std::strlen("_dictionary"));
    return gensym(s.c_str());
}

// ---- exported calls ------------------------------------------------------------------------------

}  // namespace kiv

// Answers 1 or 0. The attribute's own fill mark is tried first, then a `fill` attribute set on the
// attribute itself, which may also hold 0.
KIV_API long object_attr_getfill(void *obj, symbol *name) {
    void *attr = obj ? object_attr_get(obj, name) : nullptr;
    if (!attr) return 0;
    if (attr_isfill(attr)) return 1;
    if (!object_attr_get(attr, S().fill)) return 0;
    return object_attr_getlong(attr, S().fill) ? 1 : 0;
}

KIV_API kiv_err object_attr_getfillcolor_atposition(void *obj, const char *name, double pos, jrgba *out) {
    if (!obj || !name || !out) return KIV_ERR_INVALID_PTR;
    fillspec f{};
    // An unreadable fill is not reported as an error: the zeroed `f` is not a gradient, so `out`
    // becomes transparent black.
    if (object_attr_getfillspec(obj, gensym(name), &f) != KIV_ERR_NONE) fillspec_fromdictionary(nullptr, &f);
    if (f.is_gradient)
        fillspec_getcolor_atposition(&f, pos, out);
    else
        *out = f.color;
    return KIV_ERR_NONE;
}

// Only the size of `r` counts. The fill is laid out from (0, 0), so the caller must first
// translate `g` to the rectangle's corner, as jgraphics_attr_fillrect does. A pattern that is
// returned is the caller's to destroy.
KIV_API t_jpattern *jgraphics_attr_setfill(void *obj, jgraphics *g, symbol *name, rect *r) {
    fillspec f{};
    object_attr_getfillspec(obj, name, &f);
    rect area{0, 0, r ? r->width : 0, r ? r->height : 0};
    return jgraphics_set_source_fillspec(g, &f, &area);
}

KIV_API t_jpattern *jgraphics_attr_setfill_transformed(void *obj, jgraphics *g, symbol *name, rect *r,
                                                       dictionary *transform) {
    fillspec f{};
    object_attr_getfillspec(obj, name, &f);
    // A null transform changes nothing, which makes this the same as jgraphics_attr_setfill.
    fillspec_applytransform(&f, transform);
    rect area{0, 0, r ? r->width : 0, r ? r->height : 0};
    return jgraphics_set_source_fillspec(g, &f, &area);
}

KIV_API void jgraphics_attr_fillrect(void *obj, jgraphics *g, symbol *name, rect *r) {
    if (!g || !r) return;
    // Moves the origin to the rectangle so that the fill's coordinates and the shape agree; the
    // opposite translation at the end serves both branches.
    jgraphics_translate(g, r->x, r->y);
    rect area{0, 0, r->width, r->height};
    if (t_jpattern *p = jgraphics_attr_setfill(obj, g, name, &area)) {
        jgraphics_rectangle(g, 0, 0, r->width, r->height);
        // Preserving keeps the path after filling, so it is cleared right after to stop the
        // rectangle from joining the next shape drawn.
        jgraphics_fill_preserve(g);
        jgraphics_new_path(g);
        jgraphics_pattern_destroy(p);
    } else {
        jgraphics_rectangle_fill_fast(g, 0, 0, r->width, r->height);
    }
    jgraphics_translate(g, -r->x, -r->y);
}

// Changes one key of a fill and then stores the whole dictionary again. Nothing is changed when
// the attribute does not currently hold a dictionary.
KIV_API kiv_err object_style_setfillattribute(void *obj, symbol *name, symbol *key, long count, atom *atoms) {
    if (!obj || !name || !key) return KIV_ERR_INVALID_PTR;
    object_attr_lock(obj);
    atom one;
    atom *ap = &one;
    long n = 1;
    if (object_attr_getvalueof(obj, name, &n, &ap) != KIV_ERR_NONE || n < 1 || ap[0].tag != atomtype_obj ||
        !ap[0].value.o || object_classname(ap[0].value.o) != S().dictionary)
        return object_attr_unlock(obj);
    auto *d = kiv::atom_dictionary(&ap[0]);
    dictionary *clone = nullptr;
    // A value that is not local to the object is not its own to edit, so the change goes into a
    // clone. A local dictionary is edited in place.
    if (!(object_attr_islocal(obj, name) & 1)) {
        clone = dictionary_clone(d);
        if (!clone) return object_attr_unlock(obj);
        d = clone;
    }
    // A single atom is stored as a plain value of its type, while any other count goes in as an
    // atom array, such as the four numbers of a colour.
    if (count != 1) {
        dictionary_appendatoms(d, key, count, atoms);
    } else if (atoms[0].tag == atomtype_sym) {
        dictionary_appendsym(d, key, atoms[0].value.s);
    } else if (atoms[0].tag == atomtype_long) {
        dictionary_appendlong(d, key, atoms[0].value.l);
    } else if (atoms[0].tag == atomtype_float) {
        dictionary_appendfloat(d, key, atoms[0].value.f);
    }
    atom dv;
    atom_setobj(&dv, d);
    style_setfillvalue(obj, name, 1, &dv);
    // The clone is still owned here after style_setfillvalue returns, so that call must not be
    // left holding this pointer.
    if (clone) object_free(clone);
    return object_attr_unlock(obj);
}

namespace kiv {

// ---- accessors class_attr_setfill installs --------------------------------------------------------

kiv_err fill_dictionary_get(void *obj, void *attr, long *count, atom **atoms) {
    symbol *a = fill_attrname_fromdictionaryname(attr_getname(attr));
    kiv_err e = object_attr_getvalueof(obj, a, count, atoms);
    if (e != KIV_ERR_NONE) cpost("couldn't get a fill dictionary\n");
    return e;
}

namespace {

// Replaces the whole fill. The incoming dictionary is cloned and stays with the caller; anything
// else, including no atoms, stores a new empty dictionary.
void fill_dictionary_store(void *obj, symbol *dictname, long count, atom *atoms) {
    symbol *a = fill_attrname_fromdictionaryname(dictname);
    object_attr_lock(obj);
    void *src = count > 0 && atoms && atoms[0].tag == atomtype_obj ? atoms[0].value.o : nullptr;
    dictionary *clone = src && object_classname(src) == S().dictionary ? dictionary_clone(static_cast<dictionary *>(src))
                                                                       : dictionary_new();
    if (clone) {
        if (inheritab_of(obj))
            inheritab_storefill(obj, a, clone, false);
        else
            object_free(clone);
    }
    object_attr_setlocal(obj, a, 1, 0);
    // The notification carries the fill attribute, not its `_dictionary` companion, so listeners
    // see the fill itself change.
    if (void *attr = object_attr_get(obj, a)) object_notify(obj, S().attr_modified, attr);
    object_attr_unlock(obj);
}

void *fill_dictionary_deferred(void *obj, symbol *dictname, short argc, atom *argv) {
    // The object may have been freed between queueing and running, so it is checked before use.
    if (obj && object_is_valid(obj)) fill_dictionary_store(obj, dictname, argc, argv);
    return nullptr;
}

// The store runs only on the main thread. From another thread it is queued, so success is returned
// before the new fill can be read.
kiv_err fill_dictionary_set(void *obj, void *attr, long count, atom *atoms) {
    if (systhread_ismainthread())
        fill_dictionary_store(obj, attr_getname(attr), count, atoms);
    else
        defer_low(obj, as_method(&fill_dictionary_deferred), attr_getname(attr), short(count), atoms);
    return KIV_ERR_NONE;
}

// Shared by all nine entry attributes. Which fill and which key to read are stored on the
// attribute itself by class_attr_setfill. A key absent from the dictionary gives an error.
kiv_err fill_entry_get(void *obj, void *attr, long *count, atom **atoms) {
    symbol *a = object_attr_getsym(attr, S().fill_dictattrname);
    symbol *k = object_attr_getsym(attr, S().fill_dictentryname);
    if (!a || !k) return KIV_ERR_GENERIC;
    object_attr_lock(obj);
    atom one;
    atom *ap = &one;
    long n = 1;
    kiv_err e = KIV_ERR_GENERIC;
    if (object_attr_getvalueof(obj, a, &n, &ap) == KIV_ERR_NONE && n >= 1 && ap[0].tag == atomtype_obj &&
        ap[0].value.o && object_classname(ap[0].value.o) == S().dictionary) {
        long m = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(kiv::atom_dictionary(&ap[0]), k, &m, &av) == KIV_ERR_NONE && m > 0) {
            // A buffer supplied by the caller is filled as far as it goes: with room for one atom,
            // a four-number colour gives just its first. With no buffer, one of the full size is
            // allocated.
            if (!(*count > 0 && *atoms)) {
                *count = 0;
                *atoms = nullptr;
                char alloc = 0;
                atom_alloc_array(m, count, atoms, &alloc);
            }
            long c = std::min(m, *count);
            for (long i = 0; i < c; i++) (*atoms)[i] = av[i];
            *count = c;
            e = KIV_ERR_NONE;
        }
    }
    object_attr_unlock(obj);
    return e;
}

kiv_err fill_entry_set(void *obj, void *attr, long count, atom *atoms) {
    symbol *a = object_attr_getsym(attr, S().fill_dictattrname);
    symbol *k = object_attr_getsym(attr, S().fill_dictentryname);
    if (!a || !k) return KIV_ERR_GENERIC;
    return object_style_setfillattribute(obj, a, k, count, atoms);
}

// Presents the fill as one colour for code that knows only `bgcolor`: a gradient answers with its
// colour at 0.5.
kiv_err hidden_bgcolor_get(void *obj, void *, long *count, atom **atoms) {
    fillspec f{};
    if (object_attr_getfillspec(obj, S().bgfillcolor, &f) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    jrgba c = f.color;
    if (f.is_gradient) fillspec_getcolor_atposition(&f, 0.5, &c);
    // A buffer with room for fewer than four atoms is not used; a new one is allocated in its
    // place.
    if (!(*count >= 4 && *atoms)) {
        *count = 0;
        *atoms = nullptr;
        char alloc = 0;
        if (atom_alloc_array(4, count, atoms, &alloc) != KIV_ERR_NONE) return KIV_ERR_OUT_OF_MEMORY;
    }
    jrgba_to_atoms(&c, *atoms);
    *count = 4;
    return KIV_ERR_NONE;
}

kiv_err hidden_bgcolor_set(void *obj, void *, long count, atom *atoms) {
    atom zero;
    // The number 0 is not a symbol, so reading the type falls back to `color`. Setting `bgcolor`
    // on a gradient therefore makes the fill solid.
    atom_setlong(&zero, 0);
    object_style_setfillattribute(obj, S().bgfillcolor, S().type, 1, &zero);
    object_style_setfillattribute(obj, S().bgfillcolor, S().color, count, atoms);
    return KIV_ERR_NONE;
}

// Registered as the inner save method when a class has no `jsave`; fill_jsave recognises it by
// address and skips the call.
long answer_false(void *, void *) { return 0; }

// Runs the class's former `jsave` first, then adds the fills to the same dictionary. The object
// must be a jbox, because of the cast below.
void *fill_jsave(void *obj, dictionary *d) {
    method inner = object_getmethod(obj, S().jsave_internal);
    if (inner && inner != as_method(&answer_false))
        method_as<void *(*)(void *, dictionary *)>(inner)(obj, d);
    long n = 0;
    symbol **names = nullptr;
    object_attr_getnames(obj, &n, &names);
    for (long i = 0; i < n; i++) {
        if (!object_attr_getfill(obj, names[i])) continue;
        // Fills still at their default are not written, which keeps them out of the saved
        // dictionary.
        if (jbox_isdefaultattribute(static_cast<jbox *>(obj), names[i])) continue;
        atom one;
        atom *ap = &one;
        long c = 1;
        if (object_attr_getvalueof(obj, names[i], &c, &ap) != KIV_ERR_NONE || c < 1) continue;
        if (ap[0].tag == atomtype_obj && ap[0].value.o && object_classname(ap[0].value.o) == S().dictionary)
            fill_flattentodictionary(kiv::atom_dictionary(&ap[0]), names[i], d);
    }
    if (names) sysmem_freeptr(names);
    return nullptr;
}

}  // namespace

}  // namespace kiv

KIV_API kiv_err class_attr_setfill(class_record *c, const char *attrname, long flags) {
    if (!c || !attrname) return KIV_ERR_GENERIC;
    symbol *an = gensym(attrname);
    void *attr = class_attr_get(c, an);
    if (!attr) return KIV_ERR_GENERIC;
    style_attrattr_long(c, an, "fill", 1);
    // The ordinary `save` mark is turned off because fill_jsave writes the fill in flattened form.
    style_attrattr_long(c, an, "selfsave", 1);
    if (object_attr_get(attr, S().save) && object_attr_getlong(attr, S().save)) style_attrattr_long(c, an, "save", 0);
    attrinfo_update(attr, [](AttrInfo &i) { i.fill = true; });

    symbol *dn = fill_dictionaryname(an);
    if (void *existing = class_attr_get(c, dn)) {
        method cur = reinterpret_cast<method>(object_method(existing, gensym("getmethod"), S().set));
        method defm = reinterpret_cast<method>(object_method(existing, gensym("set_default")));
        // A custom setter is kept under `set` before the accessors are replaced. It is recorded
        // once: on a repeated call the current setter would be fill_dictionary_set, which must not
        // overwrite it.
        if (cur && cur != defm && !object_attr_get(existing, S().set)) {
            atom a;
            atom_setobj(&a, reinterpret_cast<void *>(cur));
            class_attr_addattr_atoms(c, dn, "set", gensym("pointer"), 0, 1, &a);
        }
        attr_setaccessor(existing, true, as_method(&fill_dictionary_get));
        attr_setaccessor(existing, false, as_method(&fill_dictionary_set));
    } else {
        class_addattr(c, attribute_new(dn->name, gensym("object"), 0, as_method(&fill_dictionary_get),
                                       as_method(&fill_dictionary_set)));
    }
    style_attrattr_long(c, dn, "invisible", 1);
    style_attrattr_long(c, dn, "paint", 1);

    struct Entry {
        const char *key;
        const char *type;
        long size;
    };
    const Entry entries[] = {{"type", "symbol", 1},       {"color", "float64", 4},     {"color1", "float64", 4},
                             {"color2", "float64", 4},    {"angle", "float32", 1},     {"proportion", "float32", 1},
                             {"autogradient", "float32", 1}, {"pt1", "float64", 2},      {"pt2", "float64", 2}};
    for (const Entry &e : entries) {
        std::string name = std::string(attrname) + "_" + e.key;
        symbol *en = gensym(name.c_str());
        class_addattr(c, attribute_new(name.c_str(), gensym(e.type), 0, as_method(&fill_entry_get),
                                       as_method(&fill_entry_set)));
        // fill_entry_get and fill_entry_set find their target through these two names. They are
        // attached after class_addattr because the attribute is looked up by name in the class.
        style_attrattr_sym(c, en, "fill_dictentryname", gensym(e.key));
        style_attrattr_sym(c, en, "fill_dictattrname", an);
        style_attrattr_long(c, en, "invisible", 1);
        style_attrattr_long(c, en, "paint", 1);
    }
    // Added only for `bgfillcolor`, and only if the class has no `bgcolor` of its own.
    if (an == S().bgfillcolor && !class_attr_get(c, S().bgcolor)) {
        class_addattr(c, attribute_new("bgcolor", gensym("atom"), 0, as_method(&hidden_bgcolor_get),
                                       as_method(&hidden_bgcolor_set)));
        style_attrattr_long(c, S().bgcolor, "invisible", 1);
    }
    if (flags & 1) {
        // The present `jsave` must be fetched before it is replaced, or the class's own saving
        // would be lost. One call with this flag is enough for a class, since fill_jsave goes
        // through every fill attribute.
        method cur = class_method(c, S().jsave);
        class_addmethod(c, cur ? cur : as_method(&answer_false), "jsave_internal", atomtype_cant, 0);
        class_addmethod(c, as_method(&fill_jsave), "jsave", atomtype_cant, 0);
    }
    return KIV_ERR_NONE;
}

namespace kiv {

}  // namespace kiv
