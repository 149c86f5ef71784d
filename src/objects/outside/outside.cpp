// The helpers shared by the outside stand-in boxes, and their installation.
#include "objects/outside/outside.h"

#include <string>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jtextlayout.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"

namespace kiv {

namespace outside {

void comment_install();
void shapes_install();
void buttons_install();
void umenu_install();
void imovie_install();
void nodescript_install();
void swatches_install();
void tab_install();
void controls_install();
void radiogroup_install();
void vsthost_install();

namespace {

void *m_notify(jbox *x, symbol *s, symbol *msg, void *sender, void *data) {
    return reinterpret_cast<void *>(intptr_t(jbox_notify(x, s, msg, sender, data)));
}

kiv_err colour_set(void *x, void *attr, long ac, atom *av) { return jgraphics_attr_setrgba(x, attr, ac, av); }

}  // namespace

// The two low bits of `fontface` are independent: 2 sets the second argument and 1 the third, so a
// value of 3 sets both. A missing or empty font name becomes an empty family, and a size of 0 or
// less becomes 12.
jfont *box_font(const jbox &box) {
    const char *family = box.fontname && box.fontname->name[0] ? box.fontname->name : "";
    const double size = box.fontsize > 0 ? box.fontsize : 12;
    return jfont_create(family, (box.fontface & 2) ? 1 : 0, (box.fontface & 1) ? 1 : 0, size);
}

class_record *box_class(const char *name, method maker, method freer, long size, long jboxflags) {
    // Null tells the installer that the name is taken, and it must then stop without registering
    // anything. The class made below stays unregistered until register_box().
    if (class_findbyname(S("box"), S(name))) return nullptr;
    class_record *c = class_new(name, maker, freer, size, nullptr, atomtype_gimme, 0);
    if (!c) return nullptr;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, jboxflags);
    return c;
}

void colour_attr(class_record *c, const char *name, long offset) {
    // The offset must be that of four doubles in a row, as the attribute is read and written as an
    // array of four float64 values.
    class_addattr(c, attr_offset_array_new(name, S("float64"), 4, 0, nullptr, as_method(&colour_set), 0, offset));
    class_attr_addattr_parse(c, S(name), "paint", S("long"), 0, "1");
    class_attr_addattr_parse(c, S(name), "style", S("symbol"), 0, "rgba");
    saved_attr(c, name);
}

void plain_attr(class_record *c, const char *name, const char *type, long offset, bool save) {
    // The type must match the size of the field at the offset; a "long" attribute is 32 bits here,
    // so its field is an int32_t.
    class_addattr(c, attr_offset_new(name, S(type), 0, nullptr, nullptr, offset));
    class_attr_addattr_parse(c, S(name), "paint", S("long"), 0, "1");
    if (save) saved_attr(c, name);
}

void saved_attr(class_record *c, const char *name) { class_attr_addattr_parse(c, S(name), "save", S("long"), 0, "1"); }

void add_notify(class_record *c) { class_addmethod(c, as_method(&m_notify), "notify", atomtype_cant, 0); }

void register_box(class_record *c, const char *defaultrect) {
    // A null rectangle leaves the default size as it is.
    if (defaultrect) class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, defaultrect);
    class_register(S("box"), c);
}

void *box_alloc(class_record *c, long argc, atom *argv, long jboxflags, dictionary **d) {
    *d = object_dictionaryarg(argc, argv);
    // The test comes before the allocation, so a call without a box dictionary leaves nothing to
    // free.
    if (!*d || !c) return nullptr;
    auto *x = static_cast<jbox *>(object_alloc(c));
    if (!x) return nullptr;
    if (jbox_new(x, jboxflags, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->object = x;
    return x;
}

void box_finish(void *x, dictionary *d) {
    // Runs after the constructor has set its defaults, so saved values win over them. Pointers
    // that the box's methods use must be set before this call.
    attr_dictionary_process(x, d);
    jbox_ready(static_cast<jbox *>(x));
}

void draw_text(jgraphics *g, const jbox &box, const char *text, const jrgba &colour, double x, double y, double w,
               double h, long justification, bool oneline) {
    // Null or empty text is a normal case, for instance a label made of a triangle alone, whose
    // remaining text is empty.
    if (!g || !text || !*text) return;
    jfont *font = box_font(box);
    jtextlayout *layout = jtextlayout_create();
    jtextlayout_set(layout, text, font, x, y, w, h, justification, oneline ? JGRAPHICS_TEXTLAYOUT_NOWRAP : 0);
    jtextlayout_settextcolor(layout, &colour);
    jtextlayout_draw(layout, g);
    jtextlayout_destroy(layout);
    jfont_destroy(font);
}

namespace {

// A text ending in a small or large triangle pointing down or up.
struct TriangleEnd {
    int kind = 0;  // 0 none, 1 small, 2 large
    bool up = false;
};

TriangleEnd triangle_end(const std::string &s) {
    // The triangles are three bytes in UTF-8: U+25BE is E2 96 BE. The first two are compared here
    // and the last one picks the shape. The length test comes first because size() - 3 would wrap
    // round on a shorter string.
    if (s.size() < 3 || s.compare(s.size() - 3, 2, "\xE2\x96") != 0) return {};
    switch (static_cast<unsigned char>(s.back())) {
        case 0xBE: return {1, false};  // small down
        case 0xBC: return {2, false};  // down
        case 0xB4: return {1, true};   // small up
        case 0xB2: return {2, true};   // up
        default: return {};
    }
}

}  // namespace

jgraphics *paint_begin(jbox *box, void *view, const jrgba &background, rect *r) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    *r = rect{};
    jbox_get_rect_for_view(box, view, r);
    jgraphics_set_source_jrgba(g, &background);
    jgraphics_rectangle(g, 0, 0, r->width, r->height);
    jgraphics_fill(g);
    return g;
}

bool draw_text_with_triangle(jgraphics *g, const jbox &box, const char *text, const jrgba &colour, double x, double y,
                             double w, double h, long align) {
    const std::string whole = text ? text : "";
    const TriangleEnd tri = triangle_end(whole);
    if (!tri.kind) return false;
    const std::string prefix = whole.substr(0, whole.size() - 3);
    jfont *font = box_font(box);
    double pw = 0, ph = 0;
    jfont_text_measure(font, prefix.c_str(), &pw, &ph);
    t_jgraphics_font_extents e{};
    jfont_extents(font, &e);
    // The triangle's width follows the font: at 12 points it is 7.2.
    const double side = jfont_get_font_size(font) * 0.6;
    jfont_destroy(font);
    const double total = pw + side;
    // Tested before anything is drawn, so the caller can still draw the label in another way after
    // a false.
    if (total > w - 2) return false;
    const double line = e.ascent + e.descent;
    // One unit is kept free at the left or right edge. With w = 100, text 40 wide and a side of
    // 7.2, the total is 47.2: centred text starts at x + 26.4, right-justified at x + 51.8, and
    // left-justified at x + 1.
    const double left = x + ((align & JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED) ? (w - total) * 0.5
                             : (align & JGRAPHICS_TEXT_JUSTIFICATION_RIGHT)   ? w - 1 - total
                                                                               : 1);
    // Centred only when the line is lower than the area; otherwise it would start above y.
    const double top = (align & JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED) && h > line ? y + (h - line) * 0.5 : y;
    draw_text(g, box, prefix.c_str(), colour, left, top, pw + 1, h - (top - y),
              JGRAPHICS_TEXT_JUSTIFICATION_LEFT | JGRAPHICS_TEXT_JUSTIFICATION_TOP, true);
    const double cx = left + pw + side * 0.5, cy = top + line * 0.5;
    // Both kinds are equally wide, but the small one is flatter. At a side of 7.2 its half height
    // is 2.16, against 3.06 for the large one.
    const double half = side * 0.5, tall = side * (tri.kind == 1 ? 0.6 : 0.85) * 0.5;
    jgraphics_set_source_jrgba(g, &colour);
    // y grows downward, so a triangle pointing up has its tip at the smaller y.
    const double tip = tri.up ? cy - tall : cy + tall, base = tri.up ? cy + tall : cy - tall;
    jgraphics_move_to(g, cx - half, base);
    jgraphics_line_to(g, cx + half, base);
    jgraphics_line_to(g, cx, tip);
    jgraphics_close_path(g);
    jgraphics_fill(g);
    return true;
}

std::string atoms_text(long argc, atom *argv) {
    // A lone symbol is returned directly, without the conversion used for lists.
    if (argc == 1 && atom_gettype(argv) == atomtype_sym) return atom_getsym(argv)->name;
    char *text = nullptr;
    long size = 0;
    if (argc <= 0 || atom_gettext(argc, argv, &size, &text, 0x2) != KIV_ERR_NONE || !text) return {};
    std::string s = text;
    // atom_gettext() allocates the text, so it is copied and then given back here.
    sysmem_freeptr(text);
    return s;
}

std::string truncate_with_suffix(jfont *font, const char *text, double width, const char *suffix) {
    std::string s = text ? text : "";
    const std::string tail = suffix ? suffix : "";
    // The suffix is measured together with the text, since it takes up part of the width.
    auto fits = [&](const std::string &t) {
        double w = 0, h = 0;
        jfont_text_measure(font, (t + tail).c_str(), &w, &h);
        return w <= width;
    };
    while (!s.empty() && !fits(s)) {
        // Drop one UTF-8 character from the end.
        size_t n = s.size() - 1;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
        s.erase(n);
    }
    // The suffix is added even when nothing had to be cut, and it stands alone, perhaps wider than
    // the width, when no text fits.
    return s + tail;
}

}  // namespace outside

void outside_boxes_install() {
    // Whether a name is free is checked at the moment of this call, so libraries that supply these
    // classes must have registered them before it.
    outside::comment_install();
    outside::shapes_install();
    outside::buttons_install();
    outside::umenu_install();
    outside::imovie_install();
    outside::swatches_install();
    outside::tab_install();
    outside::controls_install();
    outside::radiogroup_install();
    outside::nodescript_install();
    outside::vsthost_install();
}

}  // namespace kiv
