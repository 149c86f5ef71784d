// The helpers shared by the outside stand-in boxes, and their installation.
#include "objects/outside/outside.h"

#include <string>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/jgraphics.h"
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
void swatches_install();
void tab_install();

namespace {

void *m_notify(jbox *x, symbol *s, symbol *msg, void *sender, void *data) {
    return reinterpret_cast<void *>(intptr_t(jbox_notify(x, s, msg, sender, data)));
}

kiv_err colour_set(void *x, void *attr, long ac, atom *av) { return jgraphics_attr_setrgba(x, attr, ac, av); }

}  // namespace

jfont *box_font(const jbox &box) {
    const char *family = box.fontname && box.fontname->name[0] ? box.fontname->name : "";
    const double size = box.fontsize > 0 ? box.fontsize : 12;
    return jfont_create(family, (box.fontface & 2) ? 1 : 0, (box.fontface & 1) ? 1 : 0, size);
}

class_record *box_class(const char *name, method maker, method freer, long size, long jboxflags) {
    if (class_findbyname(S("box"), S(name))) return nullptr;
    class_record *c = class_new(name, maker, freer, size, nullptr, atomtype_gimme, 0);
    if (!c) return nullptr;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, jboxflags);
    return c;
}

void colour_attr(class_record *c, const char *name, long offset) {
    class_addattr(c, attr_offset_array_new(name, S("float64"), 4, 0, nullptr, as_method(&colour_set), 0, offset));
    class_attr_addattr_parse(c, S(name), "paint", S("long"), 0, "1");
    class_attr_addattr_parse(c, S(name), "style", S("symbol"), 0, "rgba");
}

void plain_attr(class_record *c, const char *name, const char *type, long offset) {
    class_addattr(c, attr_offset_new(name, S(type), 0, nullptr, nullptr, offset));
    class_attr_addattr_parse(c, S(name), "paint", S("long"), 0, "1");
}

void add_notify(class_record *c) { class_addmethod(c, as_method(&m_notify), "notify", atomtype_cant, 0); }

void register_box(class_record *c, const char *defaultrect) {
    if (defaultrect) class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, defaultrect);
    class_register(S("box"), c);
}

void *box_alloc(class_record *c, long argc, atom *argv, long jboxflags, dictionary **d) {
    *d = object_dictionaryarg(argc, argv);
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
    attr_dictionary_process(x, d);
    jbox_ready(static_cast<jbox *>(x));
}

void draw_text(jgraphics *g, const jbox &box, const char *text, const jrgba &colour, double x, double y, double w,
               double h, long justification, bool oneline) {
    if (!g || !text || !*text) return;
    jfont *font = box_font(box);
    jtextlayout *layout = jtextlayout_create();
    jtextlayout_set(layout, text, font, x, y, w, h, justification, oneline ? JGRAPHICS_TEXTLAYOUT_NOWRAP : 0);
    jtextlayout_settextcolor(layout, &colour);
    jtextlayout_draw(layout, g);
    jtextlayout_destroy(layout);
    jfont_destroy(font);
}

std::string atoms_text(long argc, atom *argv) {
    if (argc == 1 && atom_gettype(argv) == atomtype_sym) return atom_getsym(argv)->name;
    char *text = nullptr;
    long size = 0;
    if (argc <= 0 || atom_gettext(argc, argv, &size, &text, 0x2) != KIV_ERR_NONE || !text) return {};
    std::string s = text;
    sysmem_freeptr(text);
    return s;
}

std::string truncate_with_suffix(jfont *font, const char *text, double width, const char *suffix) {
    std::string s = text ? text : "";
    const std::string tail = suffix ? suffix : "";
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
    return s + tail;
}

}  // namespace outside

void outside_boxes_install() {
    outside::comment_install();
    outside::shapes_install();
    outside::buttons_install();
    outside::umenu_install();
    outside::imovie_install();
    outside::swatches_install();
    outside::tab_install();
}

}  // namespace kiv
