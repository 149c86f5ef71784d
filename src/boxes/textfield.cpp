// The text field ("textfield", namespace "nobox"): the editable text of a box.
// It owns the text (a kernel block that grows and never shrinks), its colour,
// margins and editing flags, measures the text with a cache keyed by font,
// measuring flag and wrap width, and refits its owner box when the text
// changes. Owners reach it with object_method; user code through the
// textfield_get_ and textfield_set_ accessors. Main thread only, like boxes.
#include "kiv/textfield.h"
#include "boxes/textfieldclass.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "boxes/box.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/jfont.h"
#include "kiv/jrgba.h"
#include "kiv/jtextlayout.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

struct textfield {
    object_header header;
    hashtab *obex;
    void *owner;
    char *text;
    jrgba textcolor;
    double textmargins[4];
    void *editview;
    struct measurement *cache;  // the last measurement and the empty text, made on the first need (null until then)
    char editwhenunlocked, editonclick, selectallonedit, noactivate, readonly, wordwrap, useellipsis, autoscroll,
        wantsreturn, wantstab, autofixwidth, isediting, underline, dontsave, visible, ready, justification,
        ownertextcolor;
    int32_t capacity;  // bytes the text block holds, its terminating zero excluded
};
// Every object box has a text field: it fits the memory pool's 160-byte
// blocks. (The dictionaries of a file being loaded are short-lived blocks on
// pages of their own, so sharing their size keeps none of their pages.)
static_assert(sizeof(textfield) <= 160, "a text field fits a 160-byte pool block");

// The last measurement of a text field and the font it was made with. Kept
// apart from the field: most fields of a big patcher loaded without a view
// are never measured.
struct measurement {
    jfont *cachedfont;
    int32_t cachedwrapmode;
    double cachedwrapwidth;
    double cachedwidth, cachedheight;
    int32_t cachedlinecount;
    double cachedminwidth, cachedminheight;
    double minwidth;    // the width of "M" in the cached font
    double lineheight;  // the line height of the cached font
    // The text shown while the field is empty (the `emptytext` attribute),
    // kept here as few fields set one; null: the empty symbol.
    symbol *emptytext;
    // The owner box's font settings the cached font was made from: while
    // they stay, a cache hit needs no new font.
    symbol *keyfontname;
    double keyfontsize;
    char keyfontface;
    char keyunderline;
};

class_record *g_class = nullptr;

template <class F>
method M(F f) {
    return as_method(f);
}

textfield *T(void *x) {
    return x && g_class && object_is_valid(x) && registry_class_of(x) == g_class ? static_cast<textfield *>(x)
                                                                                    : nullptr;
}

symbol *emptytext_of(const textfield *t) {
    return t->cache && t->cache->emptytext ? t->cache->emptytext : gensym("");
}

kiv_err get_emptytext(void *x, void *, long *ac, atom **av) {
    char alloc = 0;
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < 1 || !*av)
        if (atom_alloc_array(1, ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    *ac = 1;
    atom_setsym(&(*av)[0], emptytext_of(static_cast<textfield *>(x)));
    return KIV_ERR_NONE;
}

kiv_err set_emptytext(void *x, void *, long ac, atom *av) {
    auto *t = static_cast<textfield *>(x);
    symbol *s = ac >= 1 && av ? atom_getsym(&av[0]) : gensym("");
    if (!t->cache) {
        if (s == gensym("")) return KIV_ERR_NONE;  // what a field without a record shows
        t->cache = static_cast<measurement *>(sysmem_newptrclear(sizeof(measurement)));
        if (!t->cache) return KIV_ERR_GENERIC;
    }
    t->cache->emptytext = s;
    return KIV_ERR_NONE;
}

void drop_cache(textfield *t) {
    if (!t->cache) return;
    if (t->cache->cachedfont) jfont_destroy(t->cache->cachedfont);
    t->cache->cachedfont = nullptr;
}

// Drops the measurement with its record (the field is being freed).
void free_cache(textfield *t) {
    drop_cache(t);
    if (t->cache) sysmem_freeptr(t->cache);
    t->cache = nullptr;
}

jfont *make_font(textfield *t) {
    jfont *f = t->owner ? jbox_createfont(t->owner) : nullptr;
    if (f && t->underline) jfont_set_underline(f, 1);
    return f;
}

double ceil_near(double v) { return std::ceil(v - 0.0001); }

// A cached measurement answered without making a font: the owner is a box
// whose font settings are those the cached font was made from.
bool quick_hit(textfield *t, long flag, double *width, double *height, long *lines, double *minw, double *minh) {
    const measurement *c = t->cache;
    jbox *b = c && c->cachedfont ? as_box(t->owner) : nullptr;
    if (!b || b->fontname != c->keyfontname || b->fontsize != c->keyfontsize || b->fontface != c->keyfontface ||
        t->underline != c->keyunderline)
        return false;
    double w = *width < c->minwidth ? c->minwidth : *width;
    const double *m = t->textmargins;
    double wrap = t->wordwrap ? w - m[2] - m[0] : 1000000000.0;
    if ((flag != 0) != (c->cachedwrapmode != 0) || c->cachedwrapwidth != wrap) return false;
    *width = c->cachedwidth;
    *height = c->cachedheight;
    if (lines) *lines = c->cachedlinecount;
    if (minw) *minw = c->cachedminwidth;
    if (minh) *minh = c->cachedminheight;
    return true;
}

void getlayoutinfo(textfield *t, long flag, double *width, double *height, long *lines, double *minw, double *minh) {
    if (!width || !height) return;
    if (quick_hit(t, flag, width, height, lines, minw, minh)) return;
    jfont *font = make_font(t);
    if (!font) return;
    const char *text = t->text ? t->text : "";
    // Line breaks at the start and (when there is more) at the end add lines the measurer leaves out.
    size_t len = std::strlen(text), lead = 0, trail = 0;
    while (lead < len && (text[lead] == '\r' || text[lead] == '\n')) lead++;
    if (lead < len)
        while (trail < len - lead && (text[len - 1 - trail] == '\r' || text[len - 1 - trail] == '\n')) trail++;
    long k = long(lead + trail);
    // With the font of the cached measurement, the letter and line sizes
    // measured with it still hold, so a cache hit measures nothing.
    measurement *c = t->cache;
    bool samefont = c && c->cachedfont && (c->cachedfont == font || jfont_isequalto(c->cachedfont, font));
    t_jgraphics_font_extents ext{};
    double mw0 = c ? c->minwidth : 0, my0 = c ? c->lineheight : 0;
    if (!samefont) {
        jfont_extents(font, &ext);
        my0 = ext.height;
        jfont_text_measure(font, "M", &mw0, nullptr);
        mw0 = ceil_near(mw0);
        my0 = ceil_near(my0);
    }
    if (*width < mw0) *width = mw0;
    if (*height < my0) *height = my0;
    const double *m = t->textmargins;
    double wrap = t->wordwrap ? *width - m[2] - m[0] : 1000000000.0;
    if (samefont && (flag != 0) == (c->cachedwrapmode != 0) && c->cachedwrapwidth == wrap) {
        *width = c->cachedwidth;
        *height = c->cachedheight;
        if (lines) *lines = c->cachedlinecount;
        if (minw) *minw = c->cachedminwidth;
        if (minh) *minh = c->cachedminheight;
        jfont_destroy(font);
        return;
    }
    drop_cache(t);
    if (samefont) jfont_extents(font, &ext);
    double w = 0, h = 0;
    long n = 0;
    jfont_text_measuretext_wrapped(font, text, wrap, flag, &w, &h, &n);
    if (w < mw0) w = mw0;
    if (h < my0) h = my0;
    if (k > 0) h += double(k) * ext.height;
    w = ceil_near(w) + m[0] + m[2];
    h = ceil_near(h) + m[1] + m[3];
    *width = w;
    *height = h;
    if (lines) *lines = n;
    if (minw) *minw = mw0 + m[0] + m[2];
    if (minh) *minh = m[1] + my0 + m[3];
    if (!t->cache) t->cache = static_cast<measurement *>(sysmem_newptrclear(sizeof(measurement)));
    c = t->cache;
    if (!c) {  // out of memory: nothing is kept, the next call measures again
        jfont_destroy(font);
        return;
    }
    c->minwidth = mw0;
    c->lineheight = my0;
    c->cachedwidth = w;
    c->cachedheight = h;
    c->cachedlinecount = int32_t(n);
    c->cachedminwidth = mw0 + m[0] + m[2];
    c->cachedminheight = m[1] + my0 + m[3];
    c->cachedwrapwidth = wrap;
    c->cachedwrapmode = int32_t(flag);
    c->cachedfont = font;
    if (jbox *b = as_box(t->owner)) {
        c->keyfontname = b->fontname;
        c->keyfontsize = b->fontsize;
        c->keyfontface = b->fontface;
        c->keyunderline = t->underline;
    } else {
        c->keyfontname = nullptr;
    }
}

// Fits one rectangle attribute of the owner to the text between the bounds.
void fit(textfield *t, symbol *attr, double lower, double upper) {
    long n = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(t->owner, attr, &n, &av) != KIV_ERR_NONE || n < 4 || !av) {
        if (av) sysmem_freeptr(av);
        return;
    }
    double x = atom_getfloat(&av[0]), y = atom_getfloat(&av[1]), w = atom_getfloat(&av[2]), h = atom_getfloat(&av[3]);
    sysmem_freeptr(av);
    double W = upper, H = h, mw = 0, mh = 0;
    getlayoutinfo(t, 1, &W, &H, nullptr, &mw, &mh);
    double L = mw > lower ? mw : lower;
    double E = t->text && t->text[0] ? W : w;
    double nw = L > E ? L : (E > upper ? upper : E);
    if (nw != W) {
        W = nw;
        H = h;
        getlayoutinfo(t, 1, &W, &H, nullptr, nullptr, nullptr);
    }
    double nh = mh > H ? mh : H;
    atom r[4];
    atom_setfloat(&r[0], x);
    atom_setfloat(&r[1], y);
    atom_setfloat(&r[2], nw);
    atom_setfloat(&r[3], nh);
    object_attr_setvalueof(t->owner, attr, 4, r);
}

void textchanged(textfield *t) {
    drop_cache(t);
    if (!t->ready) return;
    jbox *b = as_box(t->owner);
    if (b && (b->boxstate & JBOX_STATE_DEFERRED)) return;
    if (b && b->patcher) {
        if (t->editwhenunlocked) {
            // Growing while typing needs a view to bound it; without one the
            // width stays and only the height follows the text.
            rect pr{}, qr{};
            jbox_get_patching_rect(b, &pr);
            if (b->presentation) {
                jbox_get_presentation_rect(b, &qr);
                fit(t, gensym("presentation_rect"), qr.width, qr.width);
            }
            fit(t, gensym("patching_rect"), pr.width, pr.width);
        }
        jpatcher_boxnotify(b->patcher, b, gensym("textchanged"));
    }
    if (t->owner && object_is_valid(t->owner) && zgetfn(t->owner, gensym("textchanged")))
        object_method(t->owner, gensym("textchanged"));
}

long settext(textfield *t, const char *text) {
    if (!t || !text) return -1;
    if (t->text && std::strcmp(t->text, text) == 0) return 0;
    int64_t n = int64_t(std::strlen(text));
    if (n >= INT32_MAX) {  // more than the field's capacity can count
        error("textfield_settext: out of memory\n");
        return -4;
    }
    if (n > t->capacity) {
        // The new block is made before the old one goes, so a failure keeps the old text.
        auto *block = static_cast<char *>(sysmem_newptr(long(n + 1)));
        if (!block) {
            error("textfield_settext: out of memory\n");
            return -4;
        }
        if (t->text) sysmem_freeptr(t->text);
        t->text = block;
        t->capacity = int32_t(n);
    }
    std::memcpy(t->text, text, size_t(n) + 1);
    textchanged(t);
    return 0;
}

long join(textfield *t, const char *text, bool front) {
    if (!t || !text || !t->text) return -1;
    size_t have = std::strlen(t->text), add = std::strlen(text);
    int64_t joined = int64_t(have + add);
    if (joined >= INT32_MAX) return -1;
    if (joined > t->capacity) {
        auto *block = static_cast<char *>(sysmem_resizeptr(t->text, long(joined + 1)));
        if (!block) return -1;
        t->text = block;
        t->capacity = int32_t(joined);
    }
    if (front) {
        std::memmove(t->text + add, t->text, have + 1);
        std::memcpy(t->text, text, add);
    } else {
        std::memcpy(t->text + have, text, add + 1);
    }
    textchanged(t);
    return 0;
}

void *textfield_new(symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_obj || !argv[0].value.o) {
        error("textfield_new: first parameter needs to be the owner.");
        return nullptr;
    }
    auto *block = static_cast<char *>(sysmem_newptrclear(32));
    if (!block) {
        error("textfield_new: can't allocate text buffer.");
        return nullptr;
    }
    auto *t = static_cast<textfield *>(object_alloc(g_class));
    if (!t) {
        sysmem_freeptr(block);
        return nullptr;
    }
    t->owner = argv[0].value.o;
    t->text = block;
    t->capacity = 31;
    t->textcolor = jrgba{0, 0, 0, 1};
    t->textmargins[0] = 4;
    t->textmargins[1] = 3;
    t->textmargins[2] = 4;
    t->textmargins[3] = 3;
    t->editonclick = t->selectallonedit = t->wordwrap = t->wantsreturn = t->visible = t->justification = 1;
    if (argc >= 2 && argv[1].tag == atomtype_obj && argv[1].value.o &&
        object_classname(argv[1].value.o) == gensym("dictionary")) {
        const char *text = nullptr;
        if (dictionary_getstring(kiv::atom_dictionary(&argv[1]), gensym("text"), &text) == KIV_ERR_NONE &&
            text)
            settext(t, text);
    }
    return t;
}

void textfield_free(textfield *t) {
    if (t->text) sysmem_freeptr(t->text);
    t->text = nullptr;
    free_cache(t);
}

long m_settext(textfield *t, const char *text) { return settext(t, text); }
long m_appendtext(textfield *t, const char *text) { return join(t, text, false); }
long m_prependtext(textfield *t, const char *text) { return join(t, text, true); }
long m_gettextptr(textfield *t, char **text, uint32_t *size) {
    if (!text) return -1;
    drop_cache(t);
    *text = t->text;
    if (size) *size = uint32_t(t->capacity);
    return 0;
}
char *m_getptr(textfield *t) {
    drop_cache(t);
    return t->text;
}
// The text a view shows: in an unlocked view, the owner's frozen (unsubstituted)
// text when it has one; else the field's own text.
char *m_getptr_forview(textfield *t, void *view) {
    if (view && object_is_valid(view) && !patcherview_get_locked(view) && t->owner && object_is_valid(t->owner) &&
        object_attr_get(t->owner, gensym("frozen_text"))) {
        void *frozen = object_attr_getobj(t->owner, gensym("frozen_text"));
        if (frozen && object_is_valid(frozen)) {
            if (auto *text = static_cast<char *>(object_method(frozen, gensym("getptr")))) return text;
        }
    }
    drop_cache(t);
    return t->text;
}

// The text laid out for a view: the owner's own `getptr_forview` when its
// class has one, else the field's; an empty text shows the empty-text symbol.
const char *view_text(textfield *t, void *view) {
    const char *text = nullptr;
    if (t->owner && object_is_valid(t->owner) && zgetfn(t->owner, gensym("getptr_forview")))
        text = static_cast<const char *>(object_method(t->owner, gensym("getptr_forview"), t, view));
    else
        text = m_getptr_forview(t, view);
    if (!text || !text[0]) text = emptytext_of(t)->name;
    return text;
}

// A layout of the text in the owner's rectangle for the view, inside the
// margins; 0 when a font was had, -1 otherwise (the layout is handed out
// either way when a layout pointer was given).
long m_newtextlayout(textfield *t, void *view, jtextlayout **out) {
    if (!out) return -1;
    jgraphics *g = view && object_is_valid(view) ? static_cast<jgraphics *>(patcherview_get_jgraphics(view)) : nullptr;
    const char *text = view_text(t, view);
    jtextlayout *layout = jtextlayout_withbgcolor(g, nullptr);
    *out = layout;
    jfont *font = make_font(t);
    if (!font) return -1;
    rect r{};
    jbox *b = as_box(t->owner);
    bool presentation = b && b->presentation && view && object_is_valid(view) && patcherview_get_presentation(view);
    if (t->owner) object_attr_get_rect(t->owner, gensym(presentation ? "presentation_rect" : "patching_rect"), &r);
    const double *m = t->textmargins;
    long options = t->useellipsis ? 3 : !t->wordwrap ? 1 : 0;
    if (layout)
        jtextlayout_set(layout, text, font, 0, 0, r.width - m[0] - m[2], r.height - m[1] - m[3], t->justification,
                        options);
    jfont_destroy(font);
    return 0;
}

// Paints the text into the view's drawing context, unless the view is the
// one editing it (the editor paints it then).
void m_paint(textfield *t, void *view) {
    if (!view || view == t->editview || !object_is_valid(view)) return;
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return;
    jtextlayout *layout = nullptr;
    m_newtextlayout(t, view, &layout);
    if (!layout) return;
    jrgba colour{0, 0, 0, 1};
    if (!t->text || !t->text[0]) {
        double on[4] = {0, 0, 0, 1}, off[4] = {0, 0, 0, 1};
        long flags = 0;
        if (services().shell.jcolor_lookup(gensym("toolbar_searchbar_emptytext"), on, off, &flags))
            colour = jrgba{on[0], on[1], on[2], on[3]};
    } else if (t->owner && object_is_valid(t->owner) && zgetfn(t->owner, gensym("gettextdisplaycolor"))) {
        object_method(t->owner, gensym("gettextdisplaycolor"), &colour);
    } else if (t->owner && object_is_valid(t->owner)) {
        object_attr_getjrgba(t->owner, gensym("textcolor"), &colour);
    }
    jtextlayout_settextcolor(layout, &colour);
    jtextlayout_draw(layout, g);
    jtextlayout_destroy(layout);
}
long m_seteditview(textfield *t, void *view) {
    t->editview = view;
    t->isediting = view ? 1 : 0;
    return t->isediting;
}
jfont *m_createfont(textfield *t) { return make_font(t); }
void m_getlayoutinfo(textfield *t, long flag, double *w, double *h, long *lines, double *minw, double *minh) {
    getlayoutinfo(t, flag, w, h, lines, minw, minh);
}
void m_textchanged(textfield *t) { textchanged(t); }
long m_appendtodictionary(textfield *t, dictionary *d) {
    if (!d) return 0;
    return long(dictionary_appendstring(d, gensym("text"), t->text ? t->text : ""));
}

void m_notify(textfield *t, symbol *, symbol *msg, void *sender, void *data) {
    if (!t->ready) {
        drop_cache(t);
        return;
    }
    if (msg != gensym("attr_modified") || sender != t) return;
    jbox *b = as_box(t->owner);
    if (!b || !b->patcher) {
        error("textfield_notify: no patcher.");
        return;
    }
    symbol *name = data ? static_cast<symbol *>(object_method(data, gensym("getname"))) : nullptr;
    if (!name) return;
    static const char *const redo[] = {"textmargins", "wordwrap", "useellipsis", "justification"};
    static const char *const tell[] = {"textcolor", "noactivate", "readonly", "autoscroll",
                                       "wantsreturn", "wantstab", "underline", "editonclick"};
    bool told = false;
    for (const char *r : redo)
        if (name == gensym(r)) {
            drop_cache(t);
            told = true;
        }
    for (const char *r : tell)
        if (name == gensym(r)) told = true;
    if (told) jpatcher_boxnotify(b->patcher, b, name);
}

void char_attr(class_record *c, const char *name, size_t offset, long flags = 0) {
    class_addattr(c, attr_offset_new(name, gensym("char"), flags, nullptr, nullptr, long(offset)));
}

}  // namespace

void textfield_fitrect(void *tf, symbol *attr, double lower, double upper) {
    if (textfield *t = T(tf); t && t->owner) fit(t, attr, lower, upper);
}

bool textfield_preset_objectbox(void *tf, double margin) {
    textfield *t = T(tf);
    if (!t || t->ready) return false;
    t->editwhenunlocked = 1;
    t->autofixwidth = 1;
    t->editonclick = 0;
    t->wantsreturn = 0;
    t->textmargins[0] = 4;
    t->textmargins[1] = margin;
    t->textmargins[2] = 4;
    t->textmargins[3] = margin;
    drop_cache(t);
    return true;
}

bool textfield_preset_justification(void *tf, long bits) {
    textfield *t = T(tf);
    if (!t || t->ready) return false;
    t->justification = char((t->justification & ~7) | (bits & 7));
    drop_cache(t);
    return true;
}

void textfield_install() {
    if (g_class) return;
    class_record *c = class_new("textfield", M(&textfield_new), M(&textfield_free), long(sizeof(textfield)), nullptr,
                                atomtype_gimme, 0);
    if (!c) return;
    class_obexoffset_set(c, long(offsetof(textfield, obex)));
    using TF = textfield;
    class_addattr(c, attr_offset_new("owner", gensym("object"), 0x202, nullptr, nullptr, long(offsetof(TF, owner))));
    class_addattr(c, attr_offset_array_new("textcolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                           long(offsetof(TF, textcolor))));
    class_addattr(c, attr_offset_array_new("textmargins", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                           long(offsetof(TF, textmargins))));
    char_attr(c, "editwhenunlocked", offsetof(TF, editwhenunlocked));
    char_attr(c, "editonclick", offsetof(TF, editonclick));
    char_attr(c, "selectallonedit", offsetof(TF, selectallonedit));
    char_attr(c, "noactivate", offsetof(TF, noactivate));
    char_attr(c, "readonly", offsetof(TF, readonly));
    char_attr(c, "wordwrap", offsetof(TF, wordwrap));
    char_attr(c, "useellipsis", offsetof(TF, useellipsis));
    char_attr(c, "autoscroll", offsetof(TF, autoscroll));
    char_attr(c, "wantsreturn", offsetof(TF, wantsreturn));
    char_attr(c, "wantstab", offsetof(TF, wantstab));
    char_attr(c, "autofixwidth", offsetof(TF, autofixwidth));
    char_attr(c, "isediting", offsetof(TF, isediting));
    class_addattr(c,
                  attr_offset_new("editview", gensym("object"), 0x202, nullptr, nullptr, long(offsetof(TF, editview))));
    char_attr(c, "dontsave", offsetof(TF, dontsave));
    char_attr(c, "visible", offsetof(TF, visible));
    char_attr(c, "ready", offsetof(TF, ready), 0x202);
    class_addattr(c, attr_offset_new("emptytext", gensym("symbol"), 0, M(&get_emptytext), M(&set_emptytext), 0));
    char_attr(c, "underline", offsetof(TF, underline));
    char_attr(c, "justification", offsetof(TF, justification));
    char_attr(c, "ownertextcolor", offsetof(TF, ownertextcolor));
    class_addmethod(c, M(&m_settext), "settext", atomtype_cant, 0);
    class_addmethod(c, M(&m_appendtext), "appendtext", atomtype_cant, 0);
    class_addmethod(c, M(&m_prependtext), "prependtext", atomtype_cant, 0);
    class_addmethod(c, M(&m_gettextptr), "gettextptr", atomtype_cant, 0);
    class_addmethod(c, M(&m_getptr), "getptr", atomtype_cant, 0);
    class_addmethod(c, M(&m_getptr_forview), "getptr_forview", atomtype_cant, 0);
    class_addmethod(c, M(&m_seteditview), "seteditview", atomtype_cant, 0);
    class_addmethod(c, M(&m_createfont), "createfont", atomtype_cant, 0);
    class_addmethod(c, M(&m_newtextlayout), "newtextlayout", atomtype_cant, 0);
    class_addmethod(c, M(&m_paint), "paint", atomtype_cant, 0);
    class_addmethod(c, M(&m_getlayoutinfo), "getlayoutinfo", atomtype_cant, 0);
    class_addmethod(c, M(&m_textchanged), "textchanged", atomtype_cant, 0);
    class_addmethod(c, M(&m_notify), "notify", atomtype_cant, 0);
    class_addmethod(c, M(&m_appendtodictionary), "appendtodictionary", atomtype_cant, 0);
    class_register(gensym("nobox"), c);
    g_class = c;
}

}  // namespace kiv

using namespace kiv;

namespace {
template <size_t Offset>
char get_flag(void *x) {
    textfield *t = T(x);
    return t ? *(reinterpret_cast<char *>(t) + Offset) : 0;
}
kiv_err set_char(void *x, const char *name, char v) {
    if (!T(x)) return KIV_ERR_GENERIC;
    atom a;
    atom_setlong(&a, v);
    return object_attr_setvalueof(x, gensym(name), 1, &a);
}
}  // namespace

extern "C" {

KIV_API long textfield_settext(void *x, const char *text) { return T(x) ? settext(T(x), text) : -1; }
KIV_API long textfield_appendtext(void *x, const char *text) { return T(x) ? join(T(x), text, false) : -1; }
KIV_API long textfield_prependtext(void *x, const char *text) { return T(x) ? join(T(x), text, true) : -1; }
KIV_API const char *textfield_getptr(void *x) { return T(x) ? m_getptr(T(x)) : nullptr; }
KIV_API void textfield_getlayoutinfo(void *x, long flag, double *w, double *h, long *lines, double *minw,
                                     double *minh) {
    if (T(x)) getlayoutinfo(T(x), flag, w, h, lines, minw, minh);
}

KIV_API void *textfield_get_owner(void *x) { return T(x) ? T(x)->owner : nullptr; }
KIV_API symbol *textfield_get_emptytext(void *x) { return T(x) ? emptytext_of(T(x)) : nullptr; }
#define KIV_TEXTFIELD_FLAG(name)                                                                         \
    KIV_API char textfield_get_##name(void *x) { return get_flag<offsetof(textfield, name)>(x); }          \
    KIV_API kiv_err textfield_set_##name(void *x, char v) { return set_char(x, #name, v); }
KIV_TEXTFIELD_FLAG(editonclick)
KIV_TEXTFIELD_FLAG(selectallonedit)
KIV_TEXTFIELD_FLAG(noactivate)
KIV_TEXTFIELD_FLAG(readonly)
KIV_TEXTFIELD_FLAG(wordwrap)
KIV_TEXTFIELD_FLAG(useellipsis)
KIV_TEXTFIELD_FLAG(autoscroll)
KIV_TEXTFIELD_FLAG(wantsreturn)
KIV_TEXTFIELD_FLAG(wantstab)
KIV_TEXTFIELD_FLAG(underline)
KIV_TEXTFIELD_FLAG(autofixwidth)
KIV_TEXTFIELD_FLAG(justification)
#undef KIV_TEXTFIELD_FLAG

KIV_API kiv_err textfield_set_emptytext(void *x, symbol *s) {
    if (!T(x)) return KIV_ERR_GENERIC;
    atom a;
    atom_setsym(&a, s ? s : gensym(""));
    return object_attr_setvalueof(x, gensym("emptytext"), 1, &a);
}
KIV_API kiv_err textfield_get_textcolor(void *x, jrgba *c) {
    if (!x || !c) return KIV_ERR_GENERIC;
    return object_attr_getjrgba(x, gensym("textcolor"), c);
}
KIV_API kiv_err textfield_set_textcolor(void *x, const jrgba *c) {
    if (!x || !c) return KIV_ERR_GENERIC;
    return object_attr_setcolor(x, gensym("textcolor"), c);
}
// A text field has no `bgcolor`: both calls fail as the attribute system answers.
KIV_API kiv_err textfield_get_bgcolor(void *x, jrgba *c) {
    if (!x || !c) return KIV_ERR_GENERIC;
    return object_attr_getjrgba(x, gensym("bgcolor"), c);
}
KIV_API kiv_err textfield_set_bgcolor(void *x, const jrgba *c) {
    if (!x || !c) return KIV_ERR_GENERIC;
    return object_attr_setcolor(x, gensym("bgcolor"), c);
}
KIV_API kiv_err textfield_get_textmargins(void *x, double *l, double *t, double *r, double *b) {
    if (!x) return KIV_ERR_GENERIC;
    atom buf[4];
    long n = 4;
    atom *av = buf;
    kiv_err e = object_attr_getvalueof(x, gensym("textmargins"), &n, &av);
    if (e != KIV_ERR_NONE) return e;
    if (n != 4) return KIV_ERR_GENERIC;
    if (l) *l = atom_getfloat(&av[0]);
    if (t) *t = atom_getfloat(&av[1]);
    if (r) *r = atom_getfloat(&av[2]);
    if (b) *b = atom_getfloat(&av[3]);
    return KIV_ERR_NONE;
}
KIV_API kiv_err textfield_set_textmargins(void *x, double l, double t, double r, double b) {
    if (!x) return KIV_ERR_GENERIC;
    atom av[4];
    atom_setfloat(&av[0], l);
    atom_setfloat(&av[1], t);
    atom_setfloat(&av[2], r);
    atom_setfloat(&av[3], b);
    return object_attr_setvalueof(x, gensym("textmargins"), 4, av);
}

}  // extern "C"
