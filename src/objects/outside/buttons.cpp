// Clickable text stand-ins. `textbutton`: a rounded button showing its text;
// a press tells the attached objects "mousedown", and a release inside the
// button sends a bang out of its outlet. `message`: a box holding a message
// text; a bang (or a click) sends the text: the part before the first ";" out
// of its outlet, and each ";"-separated part after it to the object bound to
// its first word, as a message made of the remaining words.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dictionary.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jtextlayout.h"
#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/outlet.h"
#include "kiv/sysmem.h"
#include "kiv/textfield.h"
#include "kiv/typedvalue.h"
#include "objects/outside/outside.h"

namespace kiv::outside {

namespace {

constexpr long kCentred = JGRAPHICS_TEXT_JUSTIFICATION_CENTERED;

// ---- textbutton ----

struct t_textbutton {
    jbox box;
    void *outlet;
    symbol *text;
    jrgba bgcolor, textcolor, color, selectioncolor;
    char pressed;
};
class_record *g_textbutton = nullptr;

void *textbutton_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_textbutton *>(box_alloc(g_textbutton, argc, argv, JBOX_NODRAWFRAME, &d));
    if (!x) return nullptr;
    x->outlet = outlet_new(x, nullptr);
    x->text = S("Button");
    x->bgcolor = jrgba{0.3, 0.3, 0.3, 1};
    x->textcolor = jrgba{0.9, 0.9, 0.9, 1};
    x->color = jrgba{0.5, 0.5, 0.5, 1};
    x->selectioncolor = jrgba{0.6, 0.6, 0.6, 1};
    x->pressed = 0;
    if (!dictionary_hasentry(d, S("fontsize"))) x->box.fontsize = 11;  // unless the box says otherwise
    box_finish(x, d);
    return x;
}

void *textbutton_paint(t_textbutton *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    const double radius = r.height * 0.25;
    jgraphics_set_source_jrgba(g, x->pressed ? &x->selectioncolor : &x->bgcolor);
    jgraphics_rectangle_rounded(g, 0.5, 0.5, r.width - 1, r.height - 1, radius, radius);
    jgraphics_fill(g);
    jgraphics_set_source_jrgba(g, &x->color);
    jgraphics_set_line_width(g, 1);
    jgraphics_rectangle_rounded(g, 0.5, 0.5, r.width - 1, r.height - 1, radius, radius);
    jgraphics_stroke(g);
    // A label too wide for the button is drawn smaller (down to 7 points) rather than cut.
    const char *text = x->text ? x->text->name : "";
    jbox fitted = x->box;
    for (;;) {
        jfont *font = box_font(fitted);
        double w = 0, h = 0;
        jfont_text_measure(font, text, &w, &h);
        const double size = jfont_get_font_size(font);
        jfont_destroy(font);
        if (w <= r.width - 8 || size <= 7) break;
        fitted.fontsize = size - 0.5;
    }
    draw_text(g, fitted, text, x->textcolor, 2, 0, r.width - 4, r.height, kCentred, true);
    return nullptr;
}

void *textbutton_mousedown(t_textbutton *x, void *, double *, long) {
    x->pressed = 1;
    jbox_redraw(&x->box);
    object_notify(x, S("mousedown"), nullptr);
    return nullptr;
}

void *textbutton_mouseup(t_textbutton *x, void *view, double *pt, long) {
    x->pressed = 0;
    jbox_redraw(&x->box);
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    const bool inside = !pt || (pt[0] >= 0 && pt[1] >= 0 && pt[0] < r.width && pt[1] < r.height);
    if (inside) outlet_bang(x->outlet);
    return nullptr;
}

// ---- message ----

// The text is a list of atoms (numbers stay numbers). The box's text field
// holds the same words as text: it is what the canvas edits and what a save
// writes as the box's "text"; "enter" reads the edited text back as atoms.
struct t_message {
    jbox box;
    void *outlet;
    atom *atoms;  // a block from sysmem_newptr, or null when empty
    long natoms;
    jrgba bgcolor, textcolor;
};
class_record *g_message = nullptr;

std::string message_text(const t_message *x) {
    if (x->natoms <= 0 || !x->atoms) return {};
    char *text = nullptr;
    long size = 0;
    if (atom_gettext(x->natoms, x->atoms, &size, &text, 0) != KIV_ERR_NONE || !text) return {};
    std::string out = text;
    sysmem_freeptr(text);
    return out;
}

// Replaces the atoms; the text field follows unless `from_field` (the text
// came from it).
void message_store(t_message *x, long argc, const atom *argv, bool from_field) {
    atom *copy = nullptr;
    if (argc > 0 && argv) {
        copy = static_cast<atom *>(sysmem_newptr(uint64_t(argc) * sizeof(atom)));
        if (!copy) return;
        std::copy(argv, argv + argc, copy);
    }
    if (x->atoms) sysmem_freeptr(x->atoms);
    x->atoms = copy;
    x->natoms = copy ? argc : 0;
    if (!from_field && x->box.textfield) textfield_settext(x->box.textfield, message_text(x).c_str());
    jbox_redraw(&x->box);
}

// Stores the words of a text.
void message_store_text(t_message *x, const char *text, bool from_field) {
    long n = 0;
    atom *a = nullptr;
    if (text && *text && atom_setparse(&n, &a, text) == KIV_ERR_NONE && a) {
        message_store(x, n, a, from_field);
        sysmem_freeptr(a);
    } else {
        message_store(x, 0, nullptr, from_field);
    }
}

void *message_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_message *>(
        box_alloc(g_message, argc, argv, JBOX_DRAWFIRSTIN | JBOX_NODRAWFRAME | JBOX_TEXTFIELD, &d));
    if (!x) return nullptr;
    x->outlet = outlet_new(x, nullptr);
    x->atoms = nullptr;
    x->natoms = 0;
    x->bgcolor = jrgba{0.85, 0.85, 0.85, 1};
    x->textcolor = jrgba{0, 0, 0, 1};
    if (void *tf = x->box.textfield) {
        // Edited on the canvas like an object box; Return ends the edit.
        object_attr_setlong(tf, S("editwhenunlocked"), 1);
        textfield_set_editonclick(tf, 0);
        textfield_set_wantsreturn(tf, 0);
        textfield_set_textmargins(tf, 4, 2, 4, 2);
        // The stored text (the dictionary's "text") the box was made with.
        if (const char *t = textfield_getptr(tf)) message_store_text(x, t, true);
    }
    box_finish(x, d);
    return x;
}

void message_free(t_message *x) {
    if (x->atoms) sysmem_freeptr(x->atoms);
    x->atoms = nullptr;
    jbox_free(&x->box);
}

void send_words(void *outlet_or_null, void *target, std::vector<atom> w) {
    if (w.empty()) return;
    symbol *selector = nullptr;
    atom *rest = w.data();
    long count = long(w.size());
    if (w[0].tag == atomtype_sym) {
        selector = atom_getsym(&w[0]);
        ++rest;
        --count;
    } else {
        selector = S(count == 1 ? (w[0].tag == atomtype_float ? "float" : "int") : "list");
        // A lone number goes out as itself.
        if (count == 1) {
            if (outlet_or_null)
                w[0].tag == atomtype_float ? (void)outlet_float(outlet_or_null, atom_getfloat(&w[0]))
                                           : (void)outlet_int(outlet_or_null, atom_getlong(&w[0]));
            else if (target)
                typedmess(target, selector, 1, rest);
            return;
        }
    }
    if (outlet_or_null)
        outlet_anything(outlet_or_null, selector, short(count), rest);
    else if (target)
        typedmess(target, selector, short(count), rest);
}

void *message_bang(t_message *x) {
    // The atoms split at each ";".
    std::vector<std::vector<atom>> parts(1);
    for (long i = 0; i < x->natoms; ++i) {
        if (x->atoms[i].tag == atomtype_semi)
            parts.emplace_back();
        else
            parts.back().push_back(x->atoms[i]);
    }
    send_words(x->outlet, nullptr, parts[0]);
    for (size_t i = 1; i < parts.size(); ++i) {
        std::vector<atom> &w = parts[i];
        if (w.empty() || w[0].tag != atomtype_sym) continue;
        void *target = atom_getsym(&w[0])->thing;
        if (!target || !object_is_valid(target)) {
            object_error(x, "%s: no such object", atom_getsym(&w[0])->name);
            continue;
        }
        w.erase(w.begin());
        send_words(nullptr, target, w);
    }
    return nullptr;
}

void *message_set(t_message *x, symbol *, long argc, atom *argv) {
    message_store(x, argc, argv, false);
    return nullptr;
}

// The end of an edit on the canvas: the field's text becomes the atoms.
void *message_enter(t_message *x) {
    const char *t = x->box.textfield ? textfield_getptr(x->box.textfield) : nullptr;
    message_store_text(x, t, true);
    // The field shows the text as the atoms write it.
    if (x->box.textfield) textfield_settext(x->box.textfield, message_text(x).c_str());
    return nullptr;
}

// The `text` attribute: the atoms. One symbol holding several words (a text
// typed into the inspector, or read from a file) is read as those words, so
// "5" becomes the number 5.
kiv_err message_text_get(t_message *x, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    char alloc = 0;
    const long n = std::max(1L, x->natoms);
    if (atom_alloc_array(n, ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    if (x->natoms > 0) {
        std::copy(x->atoms, x->atoms + x->natoms, *av);
        *ac = x->natoms;
    } else {
        atom_setsym(*av, S(""));
        *ac = 0;
    }
    return KIV_ERR_NONE;
}

kiv_err message_text_set(t_message *x, void *, long ac, atom *av) {
    if (ac == 1 && av && atom_gettype(av) == atomtype_sym)
        message_store_text(x, atom_getsym(av)->name, false);
    else
        message_store(x, ac, av, false);
    return KIV_ERR_NONE;
}

void *message_mousedown(t_message *x, void *, double *, long) { return message_bang(x); }

void *message_paint(t_message *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    jgraphics_set_source_jrgba(g, &x->bgcolor);
    jgraphics_rectangle_rounded(g, 0, 0, r.width, r.height, 4, 4);
    jgraphics_fill(g);
    // The text is the text field's to paint (in the box's text colour, inside
    // its margins), and an open editor's while the box is being retyped.
    return nullptr;
}

void box_free(jbox *x) { jbox_free(x); }

}  // namespace

void buttons_install() {
    if (!g_textbutton) {
        if (class_record *c = box_class("textbutton", as_method(&textbutton_new), as_method(&box_free),
                                        long(sizeof(t_textbutton)), JBOX_INIT_FONTATTR)) {
            add_notify(c);
            class_addmethod(c, as_method(&textbutton_paint), "paint", atomtype_cant, 0);
            class_addmethod(c, as_method(&textbutton_mousedown), "mousedown", atomtype_cant, 0);
            class_addmethod(c, as_method(&textbutton_mouseup), "mouseup", atomtype_cant, 0);
            plain_attr(c, "text", "symbol", long(offsetof(t_textbutton, text)));
            colour_attr(c, "bgcolor", long(offsetof(t_textbutton, bgcolor)));
            colour_attr(c, "textcolor", long(offsetof(t_textbutton, textcolor)));
            colour_attr(c, "color", long(offsetof(t_textbutton, color)));
            colour_attr(c, "selectioncolor", long(offsetof(t_textbutton, selectioncolor)));
            register_box(c, "0 0 100 20");
            g_textbutton = c;
        }
    }
    if (!g_message) {
        if (class_record *c = box_class("message", as_method(&message_new), as_method(&message_free),
                                        long(sizeof(t_message)),
                                        JBOX_INIT_FONTATTR | JBOX_INIT_TEXTFIELD | JBOX_INIT_FIXWIDTH)) {
            add_notify(c);
            class_addmethod(c, as_method(&message_paint), "paint", atomtype_cant, 0);
            class_addmethod(c, as_method(&message_mousedown), "mousedown", atomtype_cant, 0);
            class_addmethod(c, as_method(&message_bang), "bang", 0);
            class_addmethod(c, as_method(&message_set), "set", atomtype_gimme, 0);
            class_addmethod(c, as_method(&message_enter), "enter", atomtype_cant, 0);
            // Saved as the text field's text (the box's "text"), not again as an attribute.
            class_addattr(c, attribute_new("text", S("atom"), 0, as_method(&message_text_get),
                                           as_method(&message_text_set)));
            class_attr_addattr_parse(c, S("text"), "paint", S("long"), 0, "1");
            colour_attr(c, "bgcolor", long(offsetof(t_message, bgcolor)));
            colour_attr(c, "textcolor", long(offsetof(t_message, textcolor)));
            register_box(c, "0 0 50 22");
            g_message = c;
        }
    }
}

}  // namespace kiv::outside
