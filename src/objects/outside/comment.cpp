// The `comment` box: a text painted in the box's font and text colour over
// an optional background, wrapped to at most `linecount` lines (one line:
// cut at the box's width). It takes no clicks. "set" replaces the text;
// "setwithtruncation" (text, width, suffix) shortens the text so that it and
// the suffix fit the width, keeping the suffix. In an unlocked patcher its
// text is typed into its text field like an object box's: the field holds
// the same text for the editor, and the box paints the text itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jtextlayout.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "kiv/textfield.h"
#include "kiv/typedvalue.h"
#include "objects/outside/outside.h"

namespace kiv::outside {

namespace {

struct t_comment {
    jbox box;
    symbol *text;
    jrgba bgcolor, textcolor;  // the box's own text colour: it has no text field to keep one
    int32_t linecount;  // a "long" attribute is 32 bits
};

class_record *g_class = nullptr;

constexpr long kBoxFlags = JBOX_NODRAWFRAME | JBOX_IGNORECLICK | JBOX_TEXTFIELD;

void settext(t_comment *x, const std::string &text, bool to_field = true);

void *comment_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_comment *>(box_alloc(g_class, argc, argv, kBoxFlags, &d));
    if (!x) return nullptr;
    x->text = S("");
    x->bgcolor = jrgba{0, 0, 0, 0};
    x->textcolor = jrgba{0, 0, 0, 1};
    x->linecount = 0;
    if (void *tf = x->box.textfield) {
        // Typed into on the canvas like an object box: Return ends the edit
        // (Shift+Return starts a new line); the `text` attribute is what is
        // saved, not the field a second time.
        object_attr_setlong(tf, S("editwhenunlocked"), 1);
        object_attr_setlong(tf, S("dontsave"), 1);
        textfield_set_editonclick(tf, 0);
        textfield_set_wantsreturn(tf, 0);
        textfield_set_textmargins(tf, 1, 2, 1, 2);
    }
    box_finish(x, d);
    // The text the box was made with, for the field too.
    settext(x, x->text ? x->text->name : "");
    return x;
}

void comment_free(t_comment *x) { jbox_free(&x->box); }

void *m_paint(t_comment *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    if (x->bgcolor.alpha > 0) {
        jgraphics_set_source_jrgba(g, &x->bgcolor);
        jgraphics_rectangle(g, 0, 0, r.width, r.height);
        jgraphics_fill(g);
    }
    const char *text = x->text ? x->text->name : "";
    if (!*text) return nullptr;
    jfont *font = box_font(x->box);
    long just = JGRAPHICS_TEXT_JUSTIFICATION_TOP;
    just |= x->box.textjustification == 1   ? JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED
            : x->box.textjustification == 2 ? JGRAPHICS_TEXT_JUSTIFICATION_RIGHT
                                            : JGRAPHICS_TEXT_JUSTIFICATION_LEFT;
    double height = r.height - 4;
    if (x->linecount > 0) {
        t_jgraphics_font_extents e{};
        jfont_extents(font, &e);
        const double lines = double(x->linecount) * (e.ascent + e.descent);
        if (lines < height) height = lines;
    }
    // A trailing triangle (the menu arrow of a label) is drawn as a shape:
    // fonts without the glyph would show a box.
    const long align = x->box.textjustification == 1   ? JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED
                       : x->box.textjustification == 2 ? JGRAPHICS_TEXT_JUSTIFICATION_RIGHT
                                                       : JGRAPHICS_TEXT_JUSTIFICATION_LEFT;
    if (draw_text_with_triangle(g, x->box, text, x->textcolor, 0, 2, r.width, height, align)) {
        jfont_destroy(font);
        return nullptr;
    }
    // One word a little wider than the box is shown whole rather than broken.
    double width = r.width - 2;
    bool oneline = x->linecount == 1;
    if (!std::strchr(text, ' ')) {
        double tw = 0, th = 0;
        jfont_text_measure(font, text, &tw, &th);
        if (tw > width) {
            width = tw + 1;
            oneline = true;
        }
    }
    jfont_destroy(font);
    draw_text(g, x->box, text, x->textcolor, 1, 2, width, height, just, oneline);
    return nullptr;
}

void settext(t_comment *x, const std::string &text, bool to_field) {
    x->text = gensym(text.c_str());
    if (to_field && x->box.textfield) textfield_settext(x->box.textfield, x->text->name);
    jbox_redraw(&x->box);
}

kiv_err text_set(t_comment *x, void *, long argc, atom *argv) {
    settext(x, argc > 0 && argv ? atoms_text(argc, argv) : std::string());
    return KIV_ERR_NONE;
}

// The end of an edit on the canvas: the field's text becomes the comment's.
void *m_enter(t_comment *x) {
    const char *t = x->box.textfield ? textfield_getptr(x->box.textfield) : nullptr;
    settext(x, t ? t : "", false);
    return nullptr;
}

// The text its field lays out in a view: none, as the box paints its text
// itself (with its line count and label arrows); an editor shows the field's
// own text while the comment is retyped.
const char *m_getptr_forview(t_comment *, void *, void *) { return ""; }

void *m_set(t_comment *x, symbol *, long argc, atom *argv) {
    settext(x, atoms_text(argc, argv));
    return nullptr;
}

void *m_setwithtruncation(t_comment *x, symbol *, long argc, atom *argv) {
    if (argc < 2) {
        object_error(x, "setwithtruncation needs a text and a width");
        return nullptr;
    }
    const std::string text = atoms_text(1, argv);
    const double width = atom_getfloat(argv + 1);
    const std::string suffix = argc > 2 ? atoms_text(1, argv + 2) : std::string();
    jfont *font = box_font(x->box);
    settext(x, truncate_with_suffix(font, text.c_str(), width, suffix.c_str()));
    jfont_destroy(font);
    return nullptr;
}

}  // namespace

void comment_install() {
    if (g_class) return;
    class_record *c = box_class("comment", as_method(&comment_new), as_method(&comment_free),
                                long(sizeof(t_comment)),
                                JBOX_INIT_FONTATTR | JBOX_INIT_TEXTJUSTIFICATION | JBOX_INIT_TEXTFIELD);
    if (!c) return;
    add_notify(c);
    class_addmethod(c, as_method(&m_paint), "paint", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_set), "set", atomtype_gimme, 0);
    class_addmethod(c, as_method(&m_setwithtruncation), "setwithtruncation", atomtype_gimme, 0);
    class_addmethod(c, as_method(&m_enter), "enter", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_getptr_forview), "getptr_forview", atomtype_cant, 0);
    class_addattr(c, attr_offset_new("text", S("symbol"), 0, nullptr, as_method(&text_set),
                                     long(offsetof(t_comment, text))));
    class_attr_addattr_parse(c, S("text"), "paint", S("long"), 0, "1");
    saved_attr(c, "text");
    colour_attr(c, "bgcolor", long(offsetof(t_comment, bgcolor)));
    colour_attr(c, "textcolor", long(offsetof(t_comment, textcolor)));
    plain_attr(c, "linecount", "long", long(offsetof(t_comment, linecount)));
    register_box(c, "0 0 100 20");
    g_class = c;
}

}  // namespace kiv::outside
