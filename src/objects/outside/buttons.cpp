// Clickable text stand-ins. `textbutton`: a rounded button showing its text;
// a press tells the attached objects "mousedown", and a release inside the
// button sends a bang out of its outlet. `message`: a box holding messages;
// whatever reaches it (a bang, a number, a list, any message, or a click)
// sends them, the atoms that came in filling its "$1".."$9": the messages
// before the first ";" (separated by commas) out of its outlet, and those
// after each ";" to the object bound to the word that follows it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/binbuf.h"
#include "kernel/class_internal.h"
#include "kiv/binbuf.h"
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

// The box's contents are a binbuf parsed from its text: commas separate
// messages out of the box's outlet, semicolons start messages to the object
// bound to the word after them, and "$1".."$9" take the atoms of the message
// that made the box send. The box's text field holds the text as it was typed:
// it is what the canvas edits and what a save writes as the box's "text"; a
// `set` writes the text its atoms make.
struct t_message {
    jbox box;
    void *outlet;
    binbuf *contents;  // null only when memory ran out: the box then sends nothing
    void *forwarder;   // receives the messages before the first ";" and sends them out of the outlet
    jrgba bgcolor, textcolor;
};
class_record *g_message = nullptr;

// The receiver the evaluation sends the box's own messages to: each message
// leaves the box's outlet as it came, numbers as numbers and lists as lists.
struct t_forwarder {
    object_header header;
    void *outlet;
};
class_record *g_forwarder = nullptr;

void *forward_bang(t_forwarder *x) { return outlet_bang(x->outlet); }
void *forward_int(t_forwarder *x, int64_t n) { return outlet_int(x->outlet, n); }
void *forward_float(t_forwarder *x, double f) { return outlet_float(x->outlet, f); }
void *forward_list(t_forwarder *x, symbol *s, long argc, atom *argv) {
    return outlet_list(x->outlet, s, short(argc), argv);
}
void *forward_anything(t_forwarder *x, symbol *s, long argc, atom *argv) {
    return outlet_anything(x->outlet, s, short(argc), argv);
}

// The text of the box's contents as one line: what binbuf_totext writes, with
// the line break after each ";" shown as a blank.
std::string message_text(const t_message *x) {
    sysmem_handle *h = sysmem_newhandle(0);
    if (!h) return {};
    long size = 0;
    std::string text;
    if (binbuf_totext(x->contents, h, &size) == 0 && size > 0) text.assign(h->data, size_t(size));
    sysmem_freehandle(h);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else {
            out += text[i];
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The box's contents read from a text; the text field shows it unless the
// text came from there (`from_field`).
void message_store_text(t_message *x, const char *text, bool from_field) {
    const long length = text ? long(std::strlen(text)) : 0;
    if (x->contents && length > 0)
        binbuf_parsetext(x->contents, text, length, true);
    else if (x->contents)
        binbuf_reset(x->contents);
    if (!from_field && x->box.textfield) textfield_settext(x->box.textfield, text ? text : "");
    jbox_redraw(&x->box);
}

// The box's contents made from atoms: symbols ";" and "," become separators and
// "$1"-style symbols arguments (binbuf_set converts a copy of them); the text
// field shows the text they make.
void message_store_atoms(t_message *x, long argc, const atom *argv) {
    std::vector<atom> copy;
    if (argc > 0 && argv) copy.assign(argv, argv + std::min(argc, 32767L));
    if (x->contents && copy.empty())
        binbuf_reset(x->contents);
    else if (x->contents)
        binbuf_set(x->contents, nullptr, short(copy.size()), copy.data());
    if (x->box.textfield) textfield_settext(x->box.textfield, message_text(x).c_str());
    jbox_redraw(&x->box);
}

void *message_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_message *>(
        box_alloc(g_message, argc, argv, JBOX_DRAWFIRSTIN | JBOX_NODRAWFRAME | JBOX_TEXTFIELD, &d));
    if (!x) return nullptr;
    x->outlet = outlet_new(x, nullptr);
    x->contents = binbuf_new();
    auto *f = static_cast<t_forwarder *>(object_alloc(g_forwarder));
    if (f) f->outlet = x->outlet;
    x->forwarder = f;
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
    if (x->forwarder) freeobject(x->forwarder);
    if (x->contents) freeobject(x->contents);
    x->forwarder = nullptr;
    x->contents = nullptr;
    jbox_free(&x->box);
}

// Sends the box's messages with the atoms of the message that came in as
// "$" arguments: argument k of the list is $k, argument 0 the evaluation
// count (so "$0-name" differs from one send to the next).
void message_send(t_message *x, long argc, const atom *argv) {
    if (!x->contents || !x->forwarder) return;
    argc = std::clamp(argc, 0L, 32766L);
    std::vector<atom> args(size_t(argc) + 1);
    atom_setlong(&args[0], eval_counter_next());
    if (argc > 0 && argv) std::copy(argv, argv + argc, args.begin() + 1);
    binbuf_make(x->contents, short(argc), args.data(), x->forwarder);
}

void *message_bang(t_message *x) {
    message_send(x, 0, nullptr);
    return nullptr;
}

void *message_int(t_message *x, int64_t n) {
    atom a;
    atom_setlong(&a, n);
    message_send(x, 1, &a);
    return nullptr;
}

void *message_float(t_message *x, double f) {
    atom a;
    atom_setfloat(&a, f);
    message_send(x, 1, &a);
    return nullptr;
}

void *message_list(t_message *x, symbol *, long argc, atom *argv) {
    message_send(x, argc, argv);
    return nullptr;
}

// Any other message sends the box as a list does, its atoms after the
// selector being the arguments ("symbol foo": $1 is foo).
void *message_anything(t_message *x, symbol *, long argc, atom *argv) {
    message_send(x, argc, argv);
    return nullptr;
}

void *message_set(t_message *x, symbol *, long argc, atom *argv) {
    message_store_atoms(x, argc, argv);
    return nullptr;
}

// The end of an edit on the canvas: the field's text, as typed, becomes the contents.
void *message_enter(t_message *x) {
    const char *t = x->box.textfield ? textfield_getptr(x->box.textfield) : nullptr;
    message_store_text(x, t, true);
    return nullptr;
}

// The `text` attribute: the atoms of the contents. One symbol holding several
// words (a text typed into the inspector, or read from a file) is read as
// those words, so "5" becomes the number 5.
kiv_err message_text_get(t_message *x, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    std::vector<atom> atoms;
    long t = 0, v = 0;
    atom a;
    while (x->contents && binbuf_getatom(x->contents, &t, &v, &a) == 0) atoms.push_back(a);
    char alloc = 0;
    const long n = std::max(1L, long(atoms.size()));
    if (atom_alloc_array(n, ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    if (!atoms.empty()) {
        std::copy(atoms.begin(), atoms.end(), *av);
        *ac = long(atoms.size());
    } else {
        atom_setsym(*av, S(""));
        *ac = 0;
    }
    return KIV_ERR_NONE;
}

kiv_err message_text_set(t_message *x, void *, long ac, atom *av) {
    if (ac == 1 && av && atom_gettype(av) == atomtype_sym) {
        message_store_text(x, atom_getsym(av)->name, false);
    } else if (ac == 1 && av && av->tag == atomtype_dollsym && av->value.s) {
        // A text that starts with "$1" (the box dictionary's "text", say)
        // arrives read as one argument symbol: it is read again as the text.
        const std::string text = std::string("$") + av->value.s->name;
        message_store_text(x, text.c_str(), false);
    } else
        message_store_atoms(x, ac, av);
    return KIV_ERR_NONE;
}

// A click on the box in a locked view sends it, as a bang does.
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
    if (!g_forwarder) {
        if (class_record *c = class_new("messageforwarder", nullptr, nullptr, long(sizeof(t_forwarder)), nullptr, 0)) {
            class_addmethod(c, as_method(&forward_bang), "bang", 0);
            class_addmethod(c, as_method(&forward_int), "int", atomtype_long, 0);
            class_addmethod(c, as_method(&forward_float), "float", atomtype_float, 0);
            class_addmethod(c, as_method(&forward_list), "list", atomtype_gimme, 0);
            class_addmethod(c, as_method(&forward_anything), "anything", atomtype_gimme, 0);
            class_register(S("nobox"), c);
            g_forwarder = c;
        }
    }
    if (!g_message && g_forwarder) {
        if (class_record *c = box_class("message", as_method(&message_new), as_method(&message_free),
                                        long(sizeof(t_message)),
                                        JBOX_INIT_FONTATTR | JBOX_INIT_TEXTFIELD | JBOX_INIT_FIXWIDTH)) {
            add_notify(c);
            class_addmethod(c, as_method(&message_paint), "paint", atomtype_cant, 0);
            class_addmethod(c, as_method(&message_mousedown), "mousedown", atomtype_cant, 0);
            class_addmethod(c, as_method(&message_bang), "bang", 0);
            class_addmethod(c, as_method(&message_int), "int", atomtype_long, 0);
            class_addmethod(c, as_method(&message_float), "float", atomtype_float, 0);
            class_addmethod(c, as_method(&message_list), "list", atomtype_gimme, 0);
            class_addmethod(c, as_method(&message_anything), "anything", atomtype_gimme, 0);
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
