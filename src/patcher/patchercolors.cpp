// The patcher's colour attributes (its boxes show them when they hold no value
// of their own and their style gives none), the factory values of the global
// style, the patcher file entries of these colours (with the flat form of the
// background gradient and the old default gradient that is recognised and
// ignored), the global style as an old-format colour dictionary, and the
// `dumpcolors` and `dumpstyle` messages.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/filetypes_internal.h"
#include "graphics/styles.h"
#include "graphics/styles_internal.h"
#include "kernel/attribute.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/dicthelpers.h"
#include "kiv/jpatcher.h"
#include "kiv/jrgba.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "files/filetypes_internal.h"
#include "patcher/model.h"

namespace kiv {

namespace {

// Shorthand for the shared table of interned style symbols. Symbols from it are compared by
// pointer below, as with `type != S().gradient`.
const StyleSymbols &S() { return stsym(); }

// The two colours of the old default background gradient.
const double kLegacy1[4] = {0.376471, 0.384314, 0.4, 1.0}, kLegacy2[4] = {0.290196, 0.309804, 0.301961, 1.0};

void add_long(class_record *c, const char *attr, const char *key, long v) {
    style_attrattr_long(c, gensym(attr), key, v);
}
void add_sym(class_record *c, const char *attr, const char *key, const char *v) {
    style_attrattr_sym(c, gensym(attr), key, gensym(v));
}

// The written key of each patcher colour, in file order.
struct FileKey {
    // Name of the attribute, the same on a patcher and on the global style.
    const char *attr;
    // Key under which style_writepatcherdefaults stores the value. `bgcolor` goes out as
    // `default_bgcolor`, which leaves the plain `bgcolor` key free for the locked background.
    const char *written;
    // Key that style_readpatcherdefaults looks for. It has a column of its own because a row may
    // read another key than it writes.
    const char *read;
};
// Shared by the writer, the reader and style_global_todictionary, so a row added here takes effect
// in all three. `bgfillcolor` has no row: its value is a dictionary and not four numbers, and it
// goes through flatten_bgfill and style_readlegacybgfill instead.
const FileKey kFileKeys[] = {
    {"bgcolor", "default_bgcolor", "default_bgcolor"},
    {"color", "color", "color"},
    {"elementcolor", "elementcolor", "elementcolor"},
    {"accentcolor", "accentcolor", "accentcolor"},
    {"selectioncolor", "selectioncolor", "selectioncolor"},
    {"textcolor", "textcolor", "textcolor"},
    {"textcolor_inverse", "textcolor_inverse", "textcolor_inverse"},
    {"patchlinecolor", "patchlinecolor", "patchlinecolor"},
    {"clearcolor", "clearcolor", "clearcolor"},
    {"locked_bgcolor", "bgcolor", "locked_bgcolor"},
    {"editing_bgcolor", "editing_bgcolor", "editing_bgcolor"},
    {"stripecolor", "stripecolor", "stripecolor"},
    {"darkcolor", "darkcolor", "darkcolor"},
    {"lightcolor", "lightcolor", "lightcolor"},
};

// Gives the atom's object if it is a non-null object of the dictionary class, and null for
// anything else, so a caller may cast a non-null result to dictionary without a further test.
void *dictionary_of(atom *a) {
    if (a->tag != atomtype_obj || !a->value.o || object_classname(a->value.o) != S().dictionary) return nullptr;
    return a->value.o;
}

// The object's background fill, in the flat form of patcher files, into d.
void flatten_bgfill(void *obj, dictionary *d) {
    // The lock spans both the reading of the value and the copying of its entries, because the
    // atom holds just a pointer to the dictionary that is being flattened.
    object_attr_lock(obj);
    atom one;
    atom *ap = &one;
    // Goes in as the room in `one` and comes back as the number of atoms found.
    long n = 1;
    // A fill whose value is not a dictionary, such as a plain colour, adds nothing to d.
    if (object_attr_getvalueof(obj, S().bgfillcolor, &n, &ap) == KIV_ERR_NONE && n >= 1)
        if (void *fd = dictionary_of(&ap[0]))
            fill_flattentodictionary(static_cast<dictionary *>(fd), S().bgfillcolor, d);
    object_attr_unlock(obj);
}

}  // namespace

// ---- the patcher class's colour attributes ----------------------------------------------------------

kiv_err jpatcher_setpatchlinecolor(void *x, void *, long count, atom *atoms) {
    auto *p = static_cast<jpatcher *>(x);
    atoms_to_jrgba(count, atoms, &p->patchlinecolor);
    // This walk is why the colour has its own setter rather than the shared rgba one: the patcher
    // holds a single colour for its lines, so a change must be announced for each line it has. A
    // patcher without lines just stores the value.
    for (void *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
        jpatcher_linenotify(p, l, gensym("linechanged"));
    return KIV_ERR_NONE;
}

// Adds the patcher's colours from one table, then gives the two background colours and the font
// attributes their style properties. Properties are attached by attribute name, so an attribute
// has to be on the class before its properties are set.
void jpatcher_defineattributes(class_record *c) {
    if (!c) return;
    using J = jpatcher;
    struct Colour {
        const char *name;
        // Null in the plain rows, which get no label.
        const char *label;
        // Null where no preview property is to be set, as for `color` and the plain rows.
        const char *preview;
        // Byte offset in jpatcher of four consecutive doubles: red, green, blue, alpha.
        long offset;
        method setter;
        bool plain;  // no style "rgba", no category, invisible
    };
    const method rgba = as_method(&jgraphics_attr_setrgba);
    // The `bgcolor` and `bgfillcolor` rows name the same offset and so share their four doubles.
    // What sets the second apart is the fill mark it gets at the end of the loop below.
    const Colour colours[] = {
        {"bgcolor", "Object Background Color", "rect_fill", long(offsetof(J, bgcolor)), rgba, false},
        {"bgfillcolor", "Object Background Gradient", "rect_fill", long(offsetof(J, bgcolor)), rgba, false},
        {"color", "Object Color", nullptr, long(offsetof(J, color)), rgba, false},
        {"elementcolor", "Object Element Color", "circle_frame", long(offsetof(J, elementcolor)), rgba, false},
        {"selectioncolor", "Object Selection Color", "rect_fill", long(offsetof(J, selectioncolor)), rgba, false},
        {"accentcolor", "Object Accent Color", "horizontal_lines", long(offsetof(J, accentcolor)), rgba, false},
        {"stripecolor", "Background Stripe Color", "rect_fill", long(offsetof(J, stripecolor)), rgba, false},
        {"textcolor", "Comment Text Color", "text_letter", long(offsetof(J, textcolor)), rgba, false},
        {"textcolor_inverse", "Object Text Color", "text_letter", long(offsetof(J, textcolor_inverse)), rgba, false},
        // Each has four values of its own (not shared with `textcolor`).
        {"darkcolor", nullptr, nullptr, long(offsetof(J, darkcolor)), rgba, true},
        {"lightcolor", nullptr, nullptr, long(offsetof(J, lightcolor)), rgba, true},
        {"patchlinecolor", "Patchline Color", "diagonal_line", long(offsetof(J, patchlinecolor)),
         as_method(&jpatcher_setpatchlinecolor), false},
        {"clearcolor", "Comment Background Color", "rect_fill", long(offsetof(J, clearcolor)), rgba, false},
    };
    for (const Colour &col : colours) {
        // Must come first in the loop body, as the calls after it look the attribute up by its
        // name.
        class_addattr(c, attr_offset_array_new(col.name, gensym("float64"), 4, 0, nullptr, col.setter, 0, col.offset));
        add_long(c, col.name, "paint", 1);
        // A plain row still takes part in painting and in styles, but is hidden and gets neither
        // the colour editor style nor a category.
        if (col.plain) {
            add_long(c, col.name, "invisible", 1);
        } else {
            add_sym(c, col.name, "style", "rgba");
            add_sym(c, col.name, "category", "Color");
            if (col.label) add_sym(c, col.name, "label", col.label);
            if (col.preview) add_sym(c, col.name, "preview", col.preview);
        }
        class_attr_setstyle(c, col.name);
        // Marks this one attribute as able to hold a fill, so that its value may be a gradient
        // dictionary as well as a colour.
        if (std::strcmp(col.name, "bgfillcolor") == 0) class_attr_setfill(c, "bgfillcolor", 0);
    }
    // The locked and unlocked backgrounds keep the setters the patcher declared.
    for (const char *n : {"locked_bgcolor", "editing_bgcolor"}) {
        // Nothing is declared here: if the class does not have the attribute yet, it is skipped
        // and stays without these properties. The patcher's own declarations therefore have to run
        // before this function.
        if (!class_attr_get(c, gensym(n))) continue;
        add_long(c, n, "paint", 1);
        add_sym(c, n, "style", "rgba");
        add_sym(c, n, "category", "Color");
        add_sym(c, n, "preview", "rect_fill");
        // The first letter tells the two names of the loop apart, so a third name in the list
        // would need another test.
        add_sym(c, n, "label",
                n[0] == 'l' ? "Locked Patcher Background Color" : "Unlocked Patcher Background Color");
        class_attr_setstyle(c, n);
    }
    class_addattr(c, attr_offset_new("textjustification", gensym("char"), 0, nullptr, nullptr,
                                     long(offsetof(J, textjustification))));
    add_sym(c, "textjustification", "style", "enumindex");
    {
        // The order of the names gives the stored number its meaning: 0 is left, 1 is center, 2 is
        // right.
        atom e[3];
        atom_setsym(&e[0], gensym("left"));
        atom_setsym(&e[1], gensym("center"));
        atom_setsym(&e[2], gensym("right"));
        class_attr_addattr_atoms(c, gensym("textjustification"), "enumvals", gensym("atom"), 0, 3, e);
    }
    add_sym(c, "textjustification", "label", "Text Justification");
    add_sym(c, "textjustification", "category", "Font");
    class_attr_setstyle(c, "textjustification");
    // Like the two backgrounds, fontname and fontface are not added here, just marked as taking
    // part in styles.
    class_attr_setstyle(c, "fontname");
    class_attr_setstyle(c, "fontface");
}

// ---- the global style's factory values ---------------------------------------------------------------

void style_resetdefaultstyle() {
    // Puts a factory value in the default-state slot of each attribute named below and marks it as
    // locally set. Without a global style nothing is done.
    style_record *g = style_global();
    if (!g) return;
    struct Row {
        const char *name;
        double v[4];
        int n;  // 4 colour; 1 number; 0 special
        bool direct;
    };
    // One buffer serves the calls below. This works because `set` hands the atoms on before the
    // next value is written over them.
    atom a[4];
    // Stores one value by one of two routes. The direct one writes into the style's values
    // dictionary itself, and the other goes through style_setvalueof.
    auto set = [&](const char *name, long n, atom *av, bool direct) {
        symbol *attr = gensym(name);
        if (direct) {
            void *sub = nullptr;
            // The values dictionary holds one dictionary per attribute, keyed by state. It is made
            // on first need and not freed here, because it stays part of g->values.
            if (dictionary_getdictionary(g->values, attr, &sub) != KIV_ERR_NONE || !sub) {
                sub = dictionary_new();
                dictionary_appenddictionary(g->values, attr, sub);
            }
            dictionary_appendatoms(static_cast<dictionary *>(sub), S().deflt, n, av);
        } else {
            style_setvalueof(g, attr, S().deflt, n, av);
        }
        // Done for both routes, so that the value counts as the global style's own whichever way
        // it was stored.
        object_attr_setlocal(g, attr, 1, 0);
    };
    // Packs red, green, blue and alpha into the shared buffer. Components run from 0 to 1, so byte
    // values are divided by 255: 205 becomes about 0.804.
    auto colour = [&](const char *name, double r, double gr, double b, double al, bool direct) {
        atom_setfloat(&a[0], r);
        atom_setfloat(&a[1], gr);
        atom_setfloat(&a[2], b);
        atom_setfloat(&a[3], al);
        set(name, 4, a, direct);
    };
    atom_setsym(&a[0], gensym("Arial"));
    set("fontname", 1, a, false);
    atom_setfloat(&a[0], 12.0);
    set("fontsize", 1, a, false);
    atom_setlong(&a[0], 0);
    set("fontface", 1, a, false);
    // By the enumvals order of jpatcher_defineattributes, 0 is left.
    atom_setlong(&a[0], 0);
    set("textjustification", 1, a, false);
    atom_setlong(&a[0], 1);
    set("centerjust", 1, a, false);
    colour("color", 205 / 255.0, 229 / 255.0, 232 / 255.0, 1, true);
    colour("bgcolor", 74 / 255.0, 79 / 255.0, 77 / 255.0, 1, true);
    // The fill belongs to this function, which frees it after handing it on. If none can be made,
    // the gradient is left as it was.
    if (dictionary *fill = style_defaultfill()) {
        atom f;
        atom_setobj(&f, fill);
        set("bgfillcolor", 1, &f, false);
        object_free(fill);
    }
    colour("textcolor", 0, 0, 0, 1, true);
    colour("textcolor_inverse", 235 / 255.0, 234 / 255.0, 238 / 255.0, 1, true);
    colour("elementcolor", 96 / 255.0, 98 / 255.0, 102 / 255.0, 1, true);
    colour("selectioncolor", 208 / 255.0, 219 / 255.0, 89 / 255.0, 1, true);
    colour("accentcolor", 125 / 255.0, 127 / 255.0, 132 / 255.0, 1, false);
    colour("patchlinecolor", 0.65, 0.65, 0.65, 0.9, false);
    // White with alpha 0, so fully transparent.
    colour("clearcolor", 1, 1, 1, 0, false);
    colour("locked_bgcolor", 0.88, 0.88, 0.86, 1, false);
    colour("editing_bgcolor", 0.88, 0.88, 0.86, 1, false);
    colour("darkcolor", 0, 0, 0, 1, false);
    colour("lightcolor", 235 / 255.0, 234 / 255.0, 238 / 255.0, 1, false);
    colour("stripecolor", 79 / 255.0, 81 / 255.0, 79 / 255.0, 1, false);
}

// Sets the default-state value of one global style colour. Atoms in the flat gradient form, the
// word `gradient`, two colours, then optional angle and proportion, are first turned into a fill
// dictionary, and other values are passed on as they are.
void style_setdefaultstylecolor(symbol *attr, long n, atom *atoms) {
    style_record *g = style_global();
    if (!g || !attr) return;
    bool gradient = false;
    // The word and two colours of four numbers make 9 atoms, the least that counts as a gradient.
    // The test also guards the reads up to atoms[8] below.
    if (n > 8 && atoms) {
        if (atoms[0].tag == atomtype_sym && atoms[0].value.s == S().gradient) gradient = true;
        // The word may come as a string object instead of a symbol, in which case its text is
        // compared.
        if (atoms[0].tag == atomtype_obj && atomisstring(&atoms[0])) {
            const char *t = static_cast<const char *>(object_method(atoms[0].value.o, gensym("getptr")));
            gradient = t && std::strcmp(t, "gradient") == 0;
        }
    }
    if (!gradient) {
        style_setvalueof(g, attr, S().deflt, n, atoms);
        return;
    }
    dictionary *d = dictionary_new();
    if (!d) return;
    dictionary_appendsym(d, S().type, S().gradient);
    dictionary_appendatoms(d, S().color1, 4, atoms + 1);
    dictionary_appendatoms(d, S().color2, 4, atoms + 5);
    // The plain `color` entry repeats the second colour, as it does in
    // style_dictionary_upgradefill.
    dictionary_appendatoms(d, S().color, 4, atoms + 5);
    // With 9 atoms both defaults apply, with 10 the angle is taken from the list, and with 11 the
    // proportion is too.
    dictionary_appendfloat(d, S().angle, n >= 10 ? atom_getfloat(&atoms[9]) : 270.0);
    dictionary_appendfloat(d, S().proportion, n >= 11 ? atom_getfloat(&atoms[10]) : 0.39);
    atom f;
    atom_setobj(&f, d);
    style_setvalueof(g, attr, S().deflt, 1, &f);
    object_free(d);
}

// Takes an old-format colour dictionary into the global style. It is the counterpart of
// style_global_todictionary, which writes the same colour keys and the flat `bgfillcolor_`
// entries.
void style_dictionary_upgradefill(dictionary *d) {
    style_record *g = style_global();
    if (!g || !d) return;
    for (const char *k : {"bgcolor", "color", "elementcolor", "accentcolor", "selectioncolor", "textcolor",
                          "textcolor_inverse", "patchlinecolor", "clearcolor", "locked_bgcolor", "stripecolor",
                          "editing_bgcolor"}) {
        long n = 0;
        atom *av = nullptr;
        // A key that d lacks leaves the global style's present value in place.
        if (dictionary_getatoms(d, gensym(k), &n, &av) == KIV_ERR_NONE && n >= 1)
            style_setvalueof(g, gensym(k), S().deflt, n, av);
    }
    dictionary *f = dictionary_new();
    if (!f) return;
    symbol *type = nullptr;
    // A missing type counts as a gradient.
    if (dictionary_getsym(d, gensym("bgfillcolor_type"), &type) != KIV_ERR_NONE || !type) type = S().gradient;
    dictionary_appendsym(f, S().type, type);
    long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, gensym("bgfillcolor_color1"), &n, &av) == KIV_ERR_NONE)
        dictionary_appendatoms(f, S().color1, n, av);
    if (dictionary_getatoms(d, gensym("bgfillcolor_color2"), &n, &av) == KIV_ERR_NONE) {
        dictionary_appendatoms(f, S().color2, n, av);
        dictionary_appendatoms(f, S().color, n, av);
    }
    // These presets serve for entries that d lacks, and equal the defaults of
    // style_setdefaultstylecolor.
    double angle = 270, prop = 0.39;
    dictionary_getfloat(d, gensym("bgfillcolor_angle"), &angle);
    dictionary_getfloat(d, gensym("bgfillcolor_proportion"), &prop);
    dictionary_appendfloat(f, S().angle, angle);
    dictionary_appendfloat(f, S().proportion, prop);
    atom fa;
    atom_setobj(&fa, f);
    style_setvalueof(g, S().bgfillcolor, S().deflt, 1, &fa);
    object_free(f);
}

// Stores each colour under its attribute name and not under the `written` key of the file table,
// so `locked_bgcolor` keeps its own name here, the one style_dictionary_upgradefill reads.
void style_global_todictionary(dictionary *d) {
    style_record *g = style_global();
    if (!g || !d) return;
    for (const FileKey &k : kFileKeys)
        dictionary_appendobjectattr(d, gensym(k.attr), gensym(k.attr), 0, g);
    flatten_bgfill(g, d);
}

// ---- patcher files -------------------------------------------------------------------------------

void style_writepatcherdefaults(void *p, dictionary *d) {
    if (!p || !d) return;
    for (const FileKey &k : kFileKeys) {
        symbol *attr = gensym(k.attr);
        // Bit 0 marks a value set on the patcher itself. Colours that come from a style are left
        // out of the file, so they go on following the style when the patcher is opened again.
        if (!(object_attr_islocal(p, attr) & 1)) continue;
        atom buf[4];
        atom *ap = buf;
        long n = 4;
        if (object_attr_getvalueof(p, attr, &n, &ap) != KIV_ERR_NONE || n < 1) continue;
        // Starts as opaque black, so c has defined values whatever the conversion fills in.
        jrgba c{0, 0, 0, 1};
        atoms_to_jrgba(n, ap, &c);
        dictionary_appendjrgba(d, gensym(k.written), &c);
    }
    if (object_attr_islocal(p, S().bgfillcolor) & 1) flatten_bgfill(p, d);
}

// Entries found in the file are set on the patcher, and a missing one leaves its attribute alone.
// The gradient comes last and has its own rules in style_readlegacybgfill.
void style_readpatcherdefaults(void *p, dictionary *d) {
    if (!p || !d) return;
    for (const FileKey &k : kFileKeys) {
        symbol *key = gensym(k.read);
        if (dictionary_hasentry(d, key)) dictionary_getattribute(d, key, gensym(k.attr), p);
    }
    style_readlegacybgfill(p, d);
}

// Gives 1 when the type, both colours, the angle and the proportion all match the old default, and
// otherwise 0. A null dictionary or a missing entry counts as no match.
long style_islegacydefaultbgfill(dictionary *d) {
    if (!d) return 0;
    symbol *type = nullptr;
    if (dictionary_getsym(d, gensym("bgfillcolor_type"), &type) != KIV_ERR_NONE || type != S().gradient) return 0;
    // Compares one stored colour with the wanted one and demands exactly four atoms. Floats may
    // differ by less than 0.001: 0.3765 matches 0.376471, while 0.378 does not. Atoms of another
    // type, such as a whole-number alpha, are left to atom_isequal.
    auto same = [&](const char *key, const double *want) {
        long n = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(d, gensym(key), &n, &av) != KIV_ERR_NONE || n != 4) return false;
        for (int i = 0; i < 4; i++) {
            if (av[i].tag == atomtype_float) {
                if (std::fabs(av[i].value.f - want[i]) >= 0.001) return false;
            } else {
                atom w;
                atom_setfloat(&w, want[i]);
                if (!atom_isequal(&av[i], &w)) return false;
            }
        }
        return true;
    };
    if (!same("bgfillcolor_color1", kLegacy1) || !same("bgfillcolor_color2", kLegacy2)) return 0;
    // Starting from 0 makes a missing angle or proportion fail the tests below.
    double angle = 0, prop = 0;
    dictionary_getfloat(d, gensym("bgfillcolor_angle"), &angle);
    dictionary_getfloat(d, gensym("bgfillcolor_proportion"), &prop);
    if (angle != 270.0) return 0;
    // The angle must be exactly 270, but the proportion has some play: 0.385 passes, 0.41 does
    // not.
    return std::fabs(prop - 0.39) <= 0.01 ? 1 : 0;
}

// Merges the flat `bgfillcolor_` entries of a file into the fill the patcher already has, one
// entry at a time.
void style_readlegacybgfill(void *p, dictionary *d) {
    if (!p || !d) return;
    symbol *tmpl = nullptr;
    if (dictionary_getsym(d, gensym("subpatcher_template"), &tmpl) != KIV_ERR_NONE || !tmpl) tmpl = S().empty;
    // For a patcher that names a template, the old default gradient is no choice of its own, so
    // the fill it already has is kept.
    if (tmpl != S().empty && style_islegacydefaultbgfill(d)) return;
    object_attr_lock(p);
    atom one;
    atom *ap = &one;
    long n = 1;
    dictionary *fill = nullptr;
    if (object_attr_getvalueof(p, S().bgfillcolor, &n, &ap) == KIV_ERR_NONE && n >= 1)
        fill = static_cast<dictionary *>(dictionary_of(&ap[0]));
    // Without a fill dictionary there are no keys to look for. This early exit has to give the
    // lock back as well.
    if (!fill) {
        object_attr_unlock(p);
        return;
    }
    // The keys are taken first: a change may replace the dictionary read.
    long kc = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(fill, &kc, &keys);
    std::vector<symbol *> order(keys, keys + kc);
    if (keys) dictionary_freekeys(fill, kc, keys);
    for (symbol *k : order) {
        // The present fill decides what is looked up: its key `color1` leads to
        // `bgfillcolor_color1`. A flat entry whose key the fill does not have is passed over.
        std::string flat = std::string("bgfillcolor_") + k->name;
        long m = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(d, gensym(flat.c_str()), &m, &av) == KIV_ERR_NONE && m >= 1) {
            object_style_setfillattribute(p, S().bgfillcolor, k, m, av);
            // Marked as the patcher's own, so that style_writepatcherdefaults will write the
            // gradient back to the file.
            object_attr_setlocal(p, S().bgfillcolor, 1, 0);
        }
    }
    object_attr_unlock(p);
}

// ---- dumpcolors and dumpstyle -----------------------------------------------------------------------

void style_dumpcolors(void *obj, symbol *filename) {
    // Writes two lines for each box of the patcher, its colour attributes and their labels, to a
    // new file or else to the console.
    void *p = style_patcherof(obj);
    if (!p) return;
    sysfile *f = nullptr;
    if (filename && filename != S().empty) {
        // The name is a plain file name: one that names a folder is refused.
        const char *n = filename->name;
        // `colors.txt` passes, while `sub/colors.txt`, `c:colors` and `..` do not. After a refusal
        // f stays null, which sends the output to the console.
        bool leaf = n[0] && !std::strchr(n, '/') && !std::strchr(n, '\\') && !std::strchr(n, ':') &&
                    std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0;
        short path = path_getdefault();
        // An existing file is never replaced: its output goes to the console.
        if (leaf && !path_exists(path, n) && path_createsysfile(n, path, kiv::fourcc("TEXT"), &f) != 0) f = nullptr;
    }
    // The text goes to post as an argument and not as the format, so a percent sign in a label is
    // printed as it stands.
    auto emit = [&](const std::string &line) {
        if (f) {
            std::string l = line + "\n";
            int64_t len = int64_t(l.size());
            sysfile_write(f, &len, l.c_str());
        } else {
            post("%s", line.c_str());
        }
    };
    for (void *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        long n = 0;
        symbol **names = nullptr;
        object_attr_getnames(b, &n, &names);
        // The names are copied, so the array can be freed at once and the copy sorted.
        std::vector<symbol *> sorted(names, names + n);
        if (names) sysmem_freeptr(names);
        std::sort(sorted.begin(), sorted.end(), [](symbol *a, symbol *c) { return std::strcmp(a->name, c->name) < 0; });
        std::string cls = object_classname(b) ? object_classname(b)->name : "";
        // The two lines grow in step, so the third field of l2 is the label of the attribute in
        // the third field of l1. Both begin with the class name.
        std::string l1 = cls, l2 = cls;
        int count = 0;
        for (symbol *a : sorted) {
            if (count >= 100) break;
            symbol *st = object_attr_attr_getsym(b, a, gensym("style"));
            if (!st || std::strcmp(st->name, "rgba") != 0) continue;
            // The label property is looked for before it is read. An attribute without one gives
            // an empty field, which keeps the columns aligned.
            symbol *label = object_attr_get(object_attr_get(b, a), S().label) ? object_attr_attr_getsym(b, a, S().label)
                                                                              : nullptr;
            // The longer lines are built as candidates and taken over together if both fit in 1008
            // bytes with their terminator. Otherwise the box's output ends at the last complete
            // pair.
            std::string n1 = l1 + "," + a->name, n2 = l2 + "," + (label ? label->name : "");
            if (n1.size() + 1 > 1008 || n2.size() + 1 > 1008) break;
            l1 = n1;
            l2 = n2;
            count++;
        }
        emit(l1);
        emit(l2);
    }
    if (f) sysfile_close(f);
}

void style_dumpstyle(void *obj) {
    symbol *name = style_objectstylename(obj);
    // An unknown style name prints nothing.
    if (style_record *s = style_lookup(obj, name)) style_dump(s);
}

}  // namespace kiv
