// Colours: the jrgba record helpers, colour arithmetic on the packed form
// (inputs packed with jrgba_to_colour, results unpacked, so every result is a
// multiple of 1/255), theme colours by name, and colour-valued attributes.
#include "graphics/graphics.h"

#include "graphics/themes.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// The UI library's float-to-byte conversion of an alpha value.
uint8_t alpha_byte(float a) { return a <= 0 ? 0 : (a >= 1 ? 255 : (uint8_t)(a * 255.996f)); }

// Cuts off the fraction instead of rounding, so 177.5 gives 177. The range check comes first
// because converting a float outside 0..255 to uint8_t is undefined.
uint8_t clamp_byte(float v) { return v <= 0 ? 0 : (v >= 255 ? 255 : (uint8_t)v); }

// A null record reads as the default juce::Colour, transparent black, which lets the arithmetic
// functions below take null inputs without checks of their own.
juce::Colour packed(const jrgba *c) { return c ? jrgba_to_juce(*c) : juce::Colour(); }

// Hands back the caller's own pointer, so a null out gives a null result and the computed colour
// is dropped.
jrgba *store(jrgba *out, juce::Colour c) {
    if (out) *out = juce_to_jrgba(c);
    return out;
}

}  // namespace

juce::Colour jrgba_to_juce(const jrgba &c) { return juce::Colour(jrgba_to_colour(c.red, c.green, c.blue, c.alpha)); }

jrgba juce_to_jrgba(juce::Colour c) {
    return {c.getRed() / 255.0, c.getGreen() / 255.0, c.getBlue() / 255.0, c.getAlpha() / 255.0};
}

// A failed lookup returns 0 and leaves *out alone, so a caller can preset a fallback there. The
// return value by itself can't tell a failure from a colour that packs to 0.
uint32_t jcolor_getargb(symbol *name, uint32_t *out) {
    double on[4], off[4];
    long flags = 0;
    if (!name || !kiv::services().shell.jcolor_lookup(name, on, off, &flags)) return 0;
    const uint32_t argb = kiv::themes::pack(on);
    if (out) *out = argb;
    return argb;
}

// On a failed lookup neither output is written. When bit 0 of flags is set, *second also keeps the
// value the caller put there, so preset both before the call.
void jcolor_getargbpair(symbol *name, uint32_t *first, uint32_t *second) {
    double on[4], off[4];
    long flags = 0;
    if (!name || !kiv::services().shell.jcolor_lookup(name, on, off, &flags)) return;
    if (first) *first = kiv::themes::pack(on);
    if (second && !(flags & 1)) *second = kiv::themes::pack(off);
}

// ---- exported: record helpers ----

KIV_API void jrgba_set(jrgba *c, double red, double green, double blue, double alpha) {
    if (c) *c = {red, green, blue, alpha};
}

KIV_API void jrgba_copy(jrgba *dst, const jrgba *src) {
    if (dst && src) *dst = *src;
}

// Compares the doubles exactly, with no tolerance: 0.5 and the 128/255 it may become after packing
// count as different. A null on either side gives 0, even when both are null.
KIV_API long jrgba_compare(const jrgba *a, const jrgba *b) {
    return (a && b && a->red == b->red && a->green == b->green && a->blue == b->blue && a->alpha == b->alpha) ? 1 : 0;
}

KIV_API long jgraphics_clip_rgba(jrgba *c) {
    if (!c) return 0;
    for (double *v : {&c->red, &c->green, &c->blue, &c->alpha}) *v = *v < 0 ? 0 : (*v > 1 ? 1 : *v);
    return 0;
}

// Fewer than three atoms is an error that leaves the record untouched. The alpha is optional and
// defaults to opaque.
KIV_API kiv_err atoms_to_jrgba(long argc, const atom *argv, jrgba *c) {
    if (argc < 3 || !argv || !c) return -1;
    c->red = atom_getfloat(argv);
    c->green = atom_getfloat(argv + 1);
    c->blue = atom_getfloat(argv + 2);
    c->alpha = argc > 3 ? atom_getfloat(argv + 3) : 1.0;
    return 0;
}

// The caller must provide room for four atoms; the alpha is written even when it is 1.
KIV_API void jrgba_to_atoms(const jrgba *c, atom *atoms) {
    if (!c || !atoms) return;
    atom_setfloat(atoms, c->red);
    atom_setfloat(atoms + 1, c->green);
    atom_setfloat(atoms + 2, c->blue);
    atom_setfloat(atoms + 3, c->alpha);
}

// ---- exported: colour arithmetic ----

KIV_API jrgba *jgraphics_jrgba_fromhsb(jrgba *out, double hue, double saturation, double brightness, double alpha) {
    return store(out, juce::Colour((float)hue, (float)saturation, (float)brightness, alpha_byte((float)alpha)));
}

KIV_API void jgraphics_jrgba_gethsb(const jrgba *c, double *hue, double *saturation, double *brightness) {
    float h = 0, s = 0, b = 0;
    packed(c).getHSB(h, s, b);
    if (hue) *hue = h;
    if (saturation) *saturation = s;
    if (brightness) *brightness = b;
}

// Shrinks each channel's distance to 255 by 1 / (amount + 1). With amount 1 the factor is 0.5, so
// 100 becomes 255 - 155 * 0.5 = 177.5, stored as 177. The alpha is kept.
KIV_API jrgba *jgraphics_jrgba_brighter(jrgba *out, const jrgba *c, double amount) {
    const juce::Colour in = packed(c);
    const float f = 1.0f / ((float)amount + 1.0f);
    auto up = [f](uint8_t v) { return clamp_byte(255.0f - (255.0f - v) * f); };
    return store(out, juce::Colour(up(in.getRed()), up(in.getGreen()), up(in.getBlue()), in.getAlpha()));
}

// The counterpart of brighter: each channel is scaled towards 0, so amount 1 turns 100 into 50.
// The alpha is kept.
KIV_API jrgba *jgraphics_jrgba_darker(jrgba *out, const jrgba *c, double amount) {
    const juce::Colour in = packed(c);
    const float f = 1.0f / ((float)amount + 1.0f);
    auto down = [f](uint8_t v) { return clamp_byte(v * f); };
    return store(out, juce::Colour(down(in.getRed()), down(in.getGreen()), down(in.getBlue()), in.getAlpha()));
}

KIV_API long jgraphics_jrgba_set_brightness(jrgba *c, double amount) {
    if (!c) return 0;
    // Passing c as both input and output works because the helpers pack the input before they
    // store the result. An amount of 0 takes the darker branch with factor 1, which still snaps
    // the channels to steps of 1/255.
    if (amount > 0)
        jgraphics_jrgba_brighter(c, c, amount);
    else
        jgraphics_jrgba_darker(c, c, -amount);
    // The result is the alpha as a byte, 0..255, not a brightness.
    return packed(c).getAlpha();
}

KIV_API jrgba *jgraphics_jrgba_contrasting(jrgba *out, const jrgba *c, double amount) {
    return store(out, packed(c).contrasting((float)amount));
}

KIV_API jrgba *jgraphics_jrgba_contrastwith(jrgba *out, const jrgba *c1, const jrgba *c2) {
    return store(out, juce::Colour::contrasting(packed(c1), packed(c2)));
}

KIV_API jrgba *jgraphics_jrgba_interpolate(jrgba *out, const jrgba *c1, const jrgba *c2, double proportion) {
    return store(out, packed(c1).interpolatedWith(packed(c2), (float)proportion));
}

// Lays c2 over c1 in integer arithmetic. For an opaque c1 with red 200 and a c2 with red 100 and
// alpha 128, inv is 127, result_alpha 255 and k 127, so red becomes 100 + (12700 >> 8) = 149.
KIV_API jrgba *jgraphics_jrgba_overlay(jrgba *out, const jrgba *c1, const jrgba *c2) {
    const juce::Colour a = packed(c1), b = packed(c2);
    const int a1 = a.getAlpha(), a2 = b.getAlpha();
    if (a1 == 0) return store(out, b);
    const int inv = 255 - a2;
    const int result_alpha = 255 - ((255 - a1) * inv) / 256;
    if (result_alpha == 0) return store(out, a);
    const int k = inv * a1 / result_alpha;
    // The difference may be negative, and the shift then rounds downwards: v1 100, v2 200 and k
    // 127 give 200 - 50 = 150.
    auto mix = [k](int v1, int v2) { return (uint8_t)(v2 + (((v1 - v2) * k) >> 8)); };
    return store(out, juce::Colour(mix(a.getRed(), b.getRed()), mix(a.getGreen(), b.getGreen()),
                                   mix(a.getBlue(), b.getBlue()), (uint8_t)result_alpha));
}

// ---- exported: colour attributes ----

KIV_API kiv_err object_attr_setjrgba(void *obj, symbol *attrname, const jrgba *c) {
    if (!c) return -1;
    const double values[4] = {c->red, c->green, c->blue, c->alpha};
    return object_attr_setdouble_array(obj, attrname, 4, values);
}

KIV_API kiv_err object_attr_getjrgba(void *obj, symbol *attrname, jrgba *c) {
    atom values[4];
    atom *av = values;
    long count = 4;
    // Passes in the stack array with room for four; the getter may answer with another array
    // through av, which the release at the end has to allow for. On an error *c is not touched.
    const kiv_err err = object_attr_getvalueof(obj, attrname, &count, &av);
    if (err) return err;
    if (c) {
        // What the attribute does not supply: 0, with an opaque alpha.
        double v[4] = {0, 0, 0, 1};
        for (long i = 0; i < count && i < 4 && av; ++i) v[i] = atom_getfloat(av + i);
        *c = {v[0], v[1], v[2], v[3]};
    }
    // Frees the array just when the getter replaced the stack one; freeing the stack array would
    // corrupt the heap.
    if (av && av != values) sysmem_freeptr(av);
    return err;
}

KIV_API kiv_err jgraphics_attr_setrgba(void *obj, void *attr, long argc, atom *argv) {
    if (!attr) return 0;
    static symbol *const s_alias = gensym("alias");
    static symbol *const s_style = gensym("style");
    static symbol *const s_getoffset = gensym("getoffset");
    // An attribute that is an alias of a styled attribute passes the value on, so that the aliased
    // attribute's own setter handles it. Otherwise the value is written straight into the object
    // below.
    if (obj && object_attr_get(attr, s_alias)) {
        symbol *alias = object_attr_getsym(attr, s_alias);
        void *aliased = alias && alias->name[0] ? object_attr_get(obj, alias) : nullptr;
        if (aliased && object_attr_get(aliased, s_style)) return object_attr_setvalueof(obj, alias, argc, argv);
    }
    // The attribute answers its byte offset as a pointer-sized result. Offset 0 is taken as no
    // storage, and the call then still returns 0.
    const long offset = obj ? (long)(intptr_t)object_method(attr, s_getoffset) : 0;
    if (!obj || offset == 0) return 0;
    // The field at the offset must be four consecutive doubles in the order red, green, blue,
    // alpha. Missing colour components become 0 and a missing alpha becomes 1.
    double *dst = reinterpret_cast<double *>(static_cast<char *>(obj) + offset);
    for (long i = 0; i < 3; ++i) dst[i] = (argv && i < argc) ? atom_getfloat(argv + i) : 0.0;
    dst[3] = (argv && argc >= 4) ? atom_getfloat(argv + 3) : 1.0;
    return 0;
}

// Takes integer components on a 0..255 scale and turns them into an opaque 0..1 colour: 51 becomes
// 0.2, and 300 is clamped to 1.
KIV_API kiv_err jgraphics_attr_setrgb_alias(void *obj, void *attr, long argc, atom *argv) {
    atom rgba[4];
    for (long i = 0; i < 3; ++i) {
        double v = (argv && i < argc) ? (double)atom_getlong(argv + i) / 255.0 : 0.0;
        atom_setfloat(rgba + i, v < 0 ? 0 : (v > 1 ? 1 : v));
    }
    atom_setfloat(rgba + 3, 1.0);
    static symbol *const s_stylealias = gensym("stylealias");
    static symbol *const s_attrname = gensym("attrname");
    if (attr && object_attr_get(attr, s_stylealias)) {
        symbol *target = object_attr_getsym(attr, s_stylealias);
        // A target whose name is empty or is literally "attrname" counts as no target, and the
        // value goes to this attribute itself.
        if (target && target != s_attrname && target->name[0]) return object_attr_setvalueof(obj, target, 4, rgba);
    }
    return jgraphics_attr_setrgba(obj, attr, 4, rgba);
}
