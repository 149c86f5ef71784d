// The `inlet` and `outlet` boxes that give a patcher its own inlets and
// outlets. An `inlet` box adds one kernel inlet to the patcher object; what
// arrives there comes out of the box's single outlet inside the patcher. An
// `outlet` box adds one kernel outlet to the patcher; what it receives leaves
// through that outlet. The box that holds the patcher in its parent shows
// these as its own inlets and outlets (read from the patcher object).
#include <cstdio>
#include <cstring>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jtextlayout.h"
#include "kiv/kiv.h"
#include "patcher/cordprobes.h"
#include "patcher/loading.h"
#include "patcher/model.h"
#include "data/dictionary.h"

namespace kiv {
namespace {

struct iobox {
    jbox box;
    void *patcher_iolet;  // the kernel inlet or outlet made on the patcher
    void *own_iolet;      // inlet box: its outlet
    jpatcher *owner;
    symbol *comment;
    int32_t index;        // 1-based position of the patcher iolet; 0 while not found
    double tricolor[4];
    char cool;
    char is_inlet;
};

class_record *g_inlet_class = nullptr;
class_record *g_outlet_class = nullptr;

symbol *S(const char *name) { return gensym(name); }

// The index of the box's patcher iolet among the holding box's iolets.
long iobox_getindex(iobox *x) {
    if (!x->owner || !object_is_valid(x->owner)) return 0;
    jbox *holder = as_box(jpatcher_get_holderbox(x->owner));
    void *obj = holder ? holder->object : nullptr;
    if (!obj || !object_is_valid(obj)) return 0;
    if (x->is_inlet) {
        for (long k = 1;; k++) {
            void *in = inlet_nth(obj, k);
            if (!in) return 0;
            if (in == x->patcher_iolet) return k;
        }
    }
    for (long k = 0;; k++) {
        void *out = outlet_nth(obj, k);
        if (!out) return 0;
        if (out == x->patcher_iolet) return k + 1;
    }
}

// The boxes of the same class beside x in its patcher are drawn again (their
// indexes may have changed too).
void redraw_siblings(iobox *x) {
    jpatcher *p = x->owner;
    if (!p || !object_is_valid(p) || p->beingfreed || !p->boxes) return;
    class_record *mine = registry_class_of(x);
    long n = linklist_getsize(p->boxes);
    for (long i = 0; i < n; i++) {
        void *b = linklist_getindex(p->boxes, i);
        if (b && b != x && object_is_valid(b) && registry_class_of(b) == mine) jbox_redraw(static_cast<jbox *>(b));
    }
}

void iobox_refresh(iobox *x) {
    long index = iobox_getindex(x);
    if (index == x->index) return;
    x->index = int32_t(index);
    jbox_redraw(&x->box);
    redraw_siblings(x);
}

// A triangle pointing down (in the lower half for an inlet, the upper half for
// an outlet) on the patcher's background, and the index above it.
void iobox_paint(iobox *x, void *view) {
    iobox_refresh(x);
    auto *g = view && object_is_valid(view) ? static_cast<jgraphics *>(patcherview_get_jgraphics(view)) : nullptr;
    if (!g || !x->owner) return;
    rect r{};
    object_attr_get_rect(x, S(patcherview_get_presentation(view) ? "presentation_rect" : "patching_rect"), &r);
    double w = r.width, h = r.height;
    jgraphics_set_source_jrgba(g, &x->owner->bgcolor);
    jgraphics_rectangle_fill_fast(g, 0, 0, w, h);
    jgraphics_save(g);
    jgraphics_scale(g, w, h);
    jrgba colour{x->tricolor[0], x->tricolor[1], x->tricolor[2], x->tricolor[3]};
    if (x->is_inlet && x->cool) {
        double on[4], off[4];
        long flags = 0;
        if (services().shell.jcolor_lookup && services().shell.jcolor_lookup(S("patcher_cool_inlet"), on, off, &flags))
            colour = jrgba{on[0], on[1], on[2], on[3]};
    }
    jgraphics_set_source_jrgba(g, &colour);
    if (x->is_inlet)
        jgraphics_triangle(g, 0.25, 0.6, 0.5, 0.9, 0.75, 0.6);
    else
        jgraphics_triangle(g, 0.25, 0.1, 0.5, 0.4, 0.75, 0.1);
    jgraphics_fill_preserve(g);
    jgraphics_new_path(g);
    jgraphics_restore(g);
    if (w < 14) return;
    char label[32];
    if (x->index)
        std::snprintf(label, sizeof label, "%ld", long(x->index));
    else
        std::snprintf(label, sizeof label, "%s", x->is_inlet ? "i" : "o");
    symbol *family = x->owner->fontname ? x->owner->fontname : S("Arial");
    jfont *font = jfont_create(family->name, JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD, 0.4 * w);
    jtextlayout *layout = jtextlayout_create();
    if (font && layout) {
        jtextlayout_set(layout, label, font, 0.2 * w, 0.05 * w, 0.6 * w, 0.5 * w, JGRAPHICS_TEXT_JUSTIFICATION_CENTERED,
                        0);
        jtextlayout_settextcolor(layout, &x->owner->textcolor_inverse);
        jtextlayout_draw(layout, g);
    }
    if (layout) jtextlayout_destroy(layout);
    if (font) jfont_destroy(font);
}

void *iobox_new(class_record *c, bool inlet, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_obj || !argv[0].value.o ||
        object_classname(argv[0].value.o) != S("dictionary"))
        return nullptr;
    auto *d = kiv::atom_dictionary(&argv[0]);
    void *pv = nullptr;
    dictionary_getobject(d, S("#P"), &pv);
    jpatcher *owner = as_patcher(pv);
    if (!owner) owner = as_patcher(S("#P")->thing);
    if (!owner) return nullptr;
    auto *x = static_cast<iobox *>(object_alloc(c));
    if (!x) return nullptr;
    x->owner = owner;
    x->is_inlet = inlet;
    x->comment = S("");
    x->index = 0;
    x->tricolor[0] = x->tricolor[1] = x->tricolor[2] = 0.5;
    x->tricolor[3] = 1.0;
    // The outlet box takes messages at its own first inlet; the inlet box has none.
    if (jbox_new(&x->box, 0x26 | (inlet ? 0 : JBOX_DRAWFIRSTIN), argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    if (inlet) {
        x->own_iolet = outlet_new(x, nullptr);
        // What arrives at the patcher's inlet reaches this box, which passes it on.
        x->patcher_iolet = inlet_alloc(owner, x, nullptr, nullptr);
    } else {
        x->patcher_iolet = outlet_alloc(owner, nullptr);
    }
    symbol *comment = nullptr;
    if (dictionary_getsym(d, S("comment"), &comment) == KIV_ERR_NONE && comment) x->comment = comment;
    if (jbox *holder = as_box(jpatcher_get_holderbox(owner))) jbox_redraw(holder);
    jbox_ready(&x->box);
    return x;
}

void *inlet_box_new(symbol *, long argc, atom *argv) { return iobox_new(g_inlet_class, true, argc, argv); }
void *outlet_box_new(symbol *, long argc, atom *argv) { return iobox_new(g_outlet_class, false, argc, argv); }

void iobox_free(iobox *x) {
    if (x->patcher_iolet) {
        // The parent's cords on the iolet go with it.
        if (x->is_inlet)
            inlet_delete(x->patcher_iolet);
        else
            outlet_delete(x->patcher_iolet);
        x->patcher_iolet = nullptr;
    }
    if (x->owner && object_is_valid(x->owner) && !x->owner->beingfreed) {
        if (jbox *holder = as_box(jpatcher_get_holderbox(x->owner))) jbox_redraw(holder);
    }
    jbox_free(&x->box);
}

// The inlet box passes on what reaches the patcher's inlet.
void *inbox_bang(iobox *x) { return outlet_bang(x->own_iolet); }
void *inbox_int(iobox *x, int64_t n) { return outlet_int(x->own_iolet, n); }
void *inbox_float(iobox *x, double f) { return outlet_float(x->own_iolet, f); }
void *inbox_list(iobox *x, symbol *s, long argc, atom *argv) {
    return outlet_list(x->own_iolet, s, short(argc), argv);
}
void *inbox_anything(iobox *x, symbol *s, long argc, atom *argv) {
    return outlet_anything(x->own_iolet, s, short(argc), argv);
}
// The outlet box sends what it receives out of the patcher's outlet.
void *outbox_bang(iobox *x) { return outlet_bang(x->patcher_iolet); }
void *outbox_int(iobox *x, int64_t n) { return outlet_int(x->patcher_iolet, n); }
void *outbox_float(iobox *x, double f) { return outlet_float(x->patcher_iolet, f); }
void *outbox_list(iobox *x, symbol *s, long argc, atom *argv) {
    return outlet_list(x->patcher_iolet, s, short(argc), argv);
}
void *outbox_anything(iobox *x, symbol *s, long argc, atom *argv) {
    return outlet_anything(x->patcher_iolet, s, short(argc), argv);
}

long getindex_method(iobox *x) {
    iobox_refresh(x);
    return x->index;
}

void assist_method(iobox *x, void *, long, long, char *text) {
    if (!text) return;
    if (x->comment && x->comment->name[0])
        std::snprintf(text, 512, "\"%s\"", x->comment->name);
    else
        std::snprintf(text, 512, "%s",
                      x->is_inlet ? "Outputs Incoming Messages to Patcher" : "Sends Messages Out Patcher's Outlet");
}

void jsave_method(iobox *x, dictionary *d) {
    if (!d) return;
    iobox_refresh(x);
    dictionary_appendstring(d, S("comment"), x->comment ? x->comment->name : "");
    dictionary_appendlong(d, S("index"), x->index);
}

void dblclick_method(iobox *x) {
    jbox *holder = x->owner ? as_box(jpatcher_get_holderbox(x->owner)) : nullptr;
    void *parent = holder ? jbox_get_patcher(holder) : nullptr;
    if (parent && zgetfn(parent, S("vis"))) object_method(parent, S("vis"));
}

void imbed_method(iobox *x, jbox *holder) {
    if (holder && !object_obex_lookup(holder, S("##noimbedinoutlets##"), nullptr)) jbox_redraw(holder);
    (void)x;
}

class_record *iobox_class(const char *name, method ctor, bool inlet) {
    class_record *c = class_new(name, ctor, as_method(&iobox_free), long(sizeof(iobox)), nullptr, atomtype_gimme, 0);
    if (!c) return nullptr;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x80000);
    if (inlet) {
        c->noinlet = 1;
        class_addmethod(c, as_method(&inbox_bang), "bang", 0);
        class_addmethod(c, as_method(&inbox_int), "int", atomtype_long, 0);
        class_addmethod(c, as_method(&inbox_float), "float", atomtype_float, 0);
        class_addmethod(c, as_method(&inbox_list), "list", atomtype_gimme, 0);
        class_addmethod(c, as_method(&inbox_anything), "anything", atomtype_gimme, 0);
        class_addattr(c, attr_offset_new("cool", S("char"), 0, nullptr, nullptr, long(offsetof(iobox, cool))));
    } else {
        class_addmethod(c, as_method(&outbox_bang), "bang", 0);
        class_addmethod(c, as_method(&outbox_int), "int", atomtype_long, 0);
        class_addmethod(c, as_method(&outbox_float), "float", atomtype_float, 0);
        class_addmethod(c, as_method(&outbox_list), "list", atomtype_gimme, 0);
        class_addmethod(c, as_method(&outbox_anything), "anything", atomtype_gimme, 0);
    }
    class_addattr(c, attr_offset_new("comment", S("symbol"), 0, nullptr, nullptr, long(offsetof(iobox, comment))));
    class_addattr(c, attr_offset_array_new("tricolor", S("float64"), 4, 0, nullptr, nullptr, 0,
                                           long(offsetof(iobox, tricolor))));
    class_addmethod(c, as_method(&getindex_method), "getindex", atomtype_cant, 0);
    class_addmethod(c, as_method(&iobox_paint), "paint", atomtype_cant, 0);
    class_addmethod(c, as_method(&assist_method), "assist", atomtype_cant, 0);
    class_addmethod(c, as_method(&jsave_method), "jsave", atomtype_cant, 0);
    class_addmethod(c, as_method(&dblclick_method), "dblclick", atomtype_cant, 0);
    class_addmethod(c, as_method(&dblclick_method), "mousedoubleclick", atomtype_cant, 0);
    class_addmethod(c, as_method(&imbed_method), "imbed", atomtype_cant, 0);
    class_register(S("box"), c);
    return c;
}

}  // namespace

void inlet_box_install() {
    if (!g_inlet_class) g_inlet_class = iobox_class("inlet", as_method(&inlet_box_new), true);
}

void outlet_box_install() {
    if (!g_outlet_class) g_outlet_class = iobox_class("outlet", as_method(&outlet_box_new), false);
    // Probes follow a subpatcher's outlet to the outlet box inside that feeds it.
    patchline_set_outletbox_iolet([](jbox *b) -> void * {
        return b && g_outlet_class && object_is_valid(b) && registry_class_of(b) == g_outlet_class
                   ? reinterpret_cast<iobox *>(b)->patcher_iolet
                   : nullptr;
    });
}

}  // namespace kiv
