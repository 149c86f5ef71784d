// Placeholders: what stands in for an object that cannot be made, so that a
// patcher still loads, connects and saves unchanged.
//
// "jbogus" is the object an object box holds when its text names no class
// that can be made (or is empty): a bare object that ignores every message.
// "juibogus" is a box of its own that the patcher makes for a box dictionary
// whose `kivclass` is unknown: it keeps every entry of the dictionary as a
// saved attribute, so the box is written back with its class name and entries.
// Cords to either never fail for want of an inlet or outlet: the placeholder
// grows them on demand (jbox_bogusinlet, jbox_bogusoutlet).
#include "boxes/placeholder.h"

#include "boxes/box.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/atombuf.h"
#include "kiv/attrstate.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jtextlayout.h"
#include "kiv/kiv.h"
#include "patcher/patchline.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

struct jbogus {
    object_header header;
};

struct juibogus {
    jbox box;
    symbol *realclass;
    dictionary *kept;
};

class_record *g_jbogus = nullptr;
class_record *g_juibogus = nullptr;

template <class F>
method M(F f) {
    return as_method(f);
}

void *ignore_atoms(void *, symbol *, long, atom *) { return nullptr; }
void *ignore_long(void *, int64_t) { return nullptr; }
void *ignore_float(void *, double) { return nullptr; }
void *ignore_none(void *) { return nullptr; }

void add_ignoring(class_record *c) {
    class_addmethod(c, M(&ignore_long), "int", atomtype_long, 0);
    class_addmethod(c, M(&ignore_float), "float", atomtype_float, 0);
    class_addmethod(c, M(&ignore_none), "bang", 0);
    class_addmethod(c, M(&ignore_atoms), "list", atomtype_gimme, 0);
    class_addmethod(c, M(&ignore_atoms), "anything", atomtype_gimme, 0);
}

void *jbogus_new() { return object_alloc(g_jbogus); }

// Copies the first word of the holding box's text (or "jbogus") into a 256-byte buffer.
void jbogus_helpname(jbogus *x, char *name) {
    if (!name) return;
    std::snprintf(name, 256, "%s", "jbogus");
    void *b = nullptr;
    object_obex_lookup(x, bsym().hash_b, &b);
    jbox *box = as_box(b);
    if (!box || !box->textbuf) return;
    atom first;
    if (!atombuf_firstatom(box->textbuf, &first) && first.tag == atomtype_sym && first.value.s->name[0])
        std::snprintf(name, 256, "%.255s", first.value.s->name);
}

void *juibogus_new(symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_obj || !argv[0].value.o ||
        object_classname(argv[0].value.o) != gensym("dictionary"))
        return nullptr;
    auto *x = static_cast<juibogus *>(object_alloc(g_juibogus));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 75, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // A placeholder whichever way it was made (for an unknown class, or from a
    // file that names this class): what it keeps it saves again.
    x->box.placeholder = 1;
    auto *d = kiv::atom_dictionary(&argv[0]);
    x->kept = dictionary_new();
    if (x->kept) {
        dictionary_clone_to_existing(d, x->kept);
        // The controller's stacking hints place the box once, as it is made
        // (after a redo or a recovery replay); they are no part of the box and
        // are never saved with it, or every later load would restack it.
        dictionary_deleteentry(x->kept, bsym().orderfront);
        dictionary_deleteentry(x->kept, bsym().orderbefore);
    }
    dictionary_getsym(d, bsym().realclass, &x->realclass);
    // Every entry without an attribute of its own becomes a saved instance attribute.
    if (x->kept) {
        long n = 0;
        symbol **keys = nullptr;
        dictionary_getkeys_ordered(x->kept, &n, &keys);
        for (long i = 0; i < n; i++) {
            symbol *k = keys[i];
            if (k == bsym().arguments || k == bsym().hash_p || object_attr_get(x, k)) continue;
            void *attr = attribute_new(k->name, nullptr, 0, nullptr, nullptr);
            if (!attr) continue;
            if (object_addattr(x, attr) != KIV_ERR_NONE) {
                object_free(attr);
                continue;
            }
            dictionary_getattribute(x->kept, k, k, x);
            atom one;
            atom_setlong(&one, 1);
            object_attr_addattr_atoms(x, k, "save", gensym("char"), 0, 1, &one);
            object_attr_addattr_atoms(x, k, "bogus", gensym("char"), 0, 1, &one);
        }
        if (keys) dictionary_freekeys(x->kept, n, keys);
    }
    jbox_ready(&x->box);
    return x;
}

void juibogus_free(juibogus *x) {
    jbox_free(&x->box);
    if (x->kept) object_free(x->kept);
    x->kept = nullptr;
}

// Draws text at the largest size from `largest` down to `smallest` that fits
// strictly inside the rectangle less an inset of `inset` of its size on each
// axis; nothing when no size fits.
void juibogus_drawfittedtext(jgraphics *g, const char *text, double x, double y, double w, double h,
                             const jrgba &colour, const char *family, double inset, long smallest, long largest) {
    const double roomw = w - inset * w, roomh = h - inset * h;
    for (long size = largest; size >= smallest; size--) {
        jfont *font = jfont_create(family, 0, 1, double(size));
        if (!font) return;
        double tw = 0, th = 0;
        jfont_text_measure(font, text, &tw, &th);
        if (roomw > tw && roomh > th) {
            if (jtextlayout *layout = jtextlayout_create()) {
                jtextlayout_set(layout, text, font, x + inset * w, y + inset * h, roomw, roomh, 9, 3);
                jtextlayout_settextcolor(layout, &colour);
                jtextlayout_draw(layout, g);
                jtextlayout_destroy(layout);
            }
            jfont_destroy(font);
            return;
        }
        jfont_destroy(font);
    }
}

// A grey outline, the placeholder colour's diagonal hatching and the asked-for
// class name in brackets, so a box whose class is missing stays visible.
void juibogus_paint(juibogus *x, void *view) {
    if (!view || !object_is_valid(view)) return;
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return;
    rect r{};
    object_attr_get_rect(x, gensym(patcherview_get_presentation(view) ? "presentation_rect" : "patching_rect"), &r);
    jgraphics_set_source_rgba(g, 0.8, 0.8, 0.8, 1.0);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_stroke(g);
    jgraphics_new_path(g);
    double on[4] = {0.6, 0.6, 0.6, 1.0}, off[4] = {0.6, 0.6, 0.6, 1.0};
    long flags = 0;
    services().shell.jcolor_lookup(gensym("object_bogus_color"), on, off, &flags);
    jgraphics_set_source_rgba(g, on[0], on[1], on[2], 0.6);
    jgraphics_diagonal_line_fill(g, 5, 0, 0, r.width, r.height);
    char label[300];
    std::snprintf(label, sizeof label, "(%s)", x->realclass ? x->realclass->name : "juibogus");
    symbol *family = services().app.systemfont_getname();
    const jrgba grey{0.4, 0.4, 0.4, 1.0};
    juibogus_drawfittedtext(g, label, 0, 0, r.width, r.height, grey, family ? family->name : "", 0.1, 10, 24);
}

symbol *juibogus_postname(juibogus *x) { return x->realclass ? x->realclass : gensym("juibogus"); }

void juibogus_helpname(juibogus *x, char *name) {
    if (name) std::snprintf(name, 256, "%s", juibogus_postname(x)->name);
}

kiv_err get_realclass(void *x, void *, long *ac, atom **av) {
    char alloc = 0;
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < 1 || !*av) {
        if (atom_alloc_array(1, ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    }
    *ac = 1;
    symbol *s = static_cast<juibogus *>(x)->realclass;
    atom_setsym(&(*av)[0], s ? s : gensym(""));
    return KIV_ERR_NONE;
}
kiv_err set_realclass(void *x, void *, long ac, atom *av) {
    if (ac >= 1 && av && av[0].tag == atomtype_sym) static_cast<juibogus *>(x)->realclass = av[0].value.s;
    return KIV_ERR_NONE;
}

}  // namespace

void placeholder_install() {
    if (g_jbogus) return;
    box_symbols_init();
    class_record *c = class_new("jbogus", M(&jbogus_new), nullptr, long(sizeof(jbogus)), nullptr, 0);
    if (!c) return;
    c->noinlet = 1;
    add_ignoring(c);
    class_addmethod(c, M(&jbogus_helpname), "helpname", atomtype_cant, 0);
    class_register(bsym().box, c);
    g_jbogus = c;

    class_record *u = class_new("juibogus", M(&juibogus_new), M(&juibogus_free), long(sizeof(juibogus)), nullptr,
                                atomtype_gimme, 0);
    if (!u) return;
    u->flags |= CLASS_FLAG_NEWDICTIONARY;
    u->noinlet = 1;
    jbox_initclass(u, 0);
    add_ignoring(u);
    class_addmethod(u, M(&ignore_none), "mousedown", atomtype_cant, 0);
    class_addmethod(u, M(&juibogus_paint), "paint", atomtype_cant, 0);
    class_addmethod(u, M(&juibogus_postname), "postname", atomtype_cant, 0);
    class_addmethod(u, M(&juibogus_helpname), "helpname", atomtype_cant, 0);
    class_addattr(u, attribute_new("realclass", gensym("symbol"), 0, M(&get_realclass), M(&set_realclass)));
    class_register(bsym().box, u);
    g_juibogus = u;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void *jbox_bogusinlet(jbox *b, long n) {
    if (!b || n < 0 || !b->object || !object_is_valid(b->object)) return nullptr;
    if (n >= k_placeholder_iolet_limit) return nullptr;
    long count = inlet_count(b->object);
    for (long i = count; i <= n; i++) inlet_append(b->object, nullptr, nullptr, nullptr);
    box_iolet_sync(b);
    return jbox_getinlet(b, n);
}

KIV_API void *jbox_bogusoutlet(jbox *b, long n) {
    if (!b || n < 0 || !b->object || !object_is_valid(b->object)) return nullptr;
    if (n >= k_placeholder_iolet_limit) return nullptr;
    long count = outlet_count(b->object);
    for (long i = count; i <= n; i++) outlet_append(b->object, nullptr, nullptr);
    box_iolet_sync(b);
    return outlet_nth(b->object, n);
}

}  // extern "C"
