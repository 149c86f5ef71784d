// Text boxes sizing themselves to their text: keeping a number of lines
// (`reline`), the text methods a text box class gets (`settext`,
// `measuretext`), scaling the font with the height on resize, and copying the
// box's text atoms into its text field, optionally under a lock because the
// box's object may rewrite those atoms on its scheduler's thread.
#include <cmath>
#include <string>

#include "boxes/box.h"
#include "boxes/textfieldclass.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/fontinfo.h"
#include "kernel/class_internal.h"
#include "kernel/scheduler.h"
#include "kiv/atombuf.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/scheduler.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/textfield.h"

namespace kiv {

namespace {

constexpr double kMaxRelineWidth = 4800;
constexpr long kMaxRelineLines = 30;

template <class F>
method M(F f) {
    return as_method(f);
}

// A rectangle kind given as a symbol, a patcher view (an object whose
// `presentation` attribute tells which rectangle it shows) or nothing.
symbol *kind_of(void *k) {
    const BoxSymbols &s = bsym();
    symbol *patching = gensym("patching_rect"), *presentation = gensym("presentation_rect");
    if (!k || k == patching) return patching;
    if (k == presentation) return presentation;
    if (object_is_valid(k)) return object_attr_getlong(k, s.presentation) ? presentation : patching;
    return patching;
}

struct Measure {
    double width = 0, height = 0, minwidth = 0;
    long lines = 0;
};

Measure measure(jbox *b, double w, double h) {
    Measure m;
    m.width = w;
    m.height = h;
    double minh = 0;
    textfield_getlayoutinfo(box_textfield(b), 1, &m.width, &m.height, &m.lines, &m.minwidth, &minh);
    return m;
}

bool get_rect(jbox *b, symbol *kind, rect *r) { return object_attr_get_rect(b, kind, r) == KIV_ERR_NONE; }

void set_rect(jbox *b, symbol *kind, double x, double y, double w, double h) {
    rect r{x, y, w, h};
    object_attr_set_rect(b, kind, &r);
}

void tell_textchanged(jbox *b) {
    if (b->patcher) jpatcher_boxnotify(b->patcher, b, gensym("textchanged"));
}

void reline(jbox *b, symbol *kind, long n) {
    if (!b || !box_textfield(b) || textfield_get_useellipsis(b->textfield)) return;
    rect r{};
    if (!get_rect(b, kind, &r)) return;
    Measure now = measure(b, r.width, r.height);
    long want = n ? n : 1;
    long d = now.lines;
    if (d != want && d != 0 && d <= kMaxRelineLines) {
        if (n) {
            // Wider for fewer lines, narrower for more; never past the bound,
            // never below the text's minimum width.
            double step = want < d ? 2 : -2;
            double cand = (now.minwidth > r.width ? now.minwidth : r.width) + step;
            double found = r.width, height = now.height;
            for (;;) {
                Measure m = measure(b, cand, r.height);
                height = m.height;
                if (cand < m.minwidth || cand > kMaxRelineWidth) {
                    found = m.minwidth > r.width ? m.minwidth : r.width;
                    break;
                }
                if (m.lines == want) {
                    found = cand;
                    break;
                }
                cand += step;
            }
            set_rect(b, kind, r.x, r.y, found, height);
            tell_textchanged(b);
        } else {
            Measure one = measure(b, 40000, r.height);
            if (one.width < 1.2 * r.width + 100) set_rect(b, kind, r.x, r.y, one.width, r.height);
        }
        return;
    }
    double nw = r.width > now.width ? r.width : now.width;
    double nh = r.height > now.height ? r.height : now.height;
    if (nw == r.width && nh == r.height) return;
    set_rect(b, kind, r.x, r.y, nw, nh);
}

void m_reline(jbox *b, void *kind, long n) { reline(b, kind_of(kind), n); }

void m_settext(jbox *b, const char *text) {
    if (!text || !box_textfield(b)) return;
    textfield_settext(b->textfield, text);
    if (b->useimagebuffer) jbox_redraw(b);
}

void m_measuretext(jbox *b, void *kind, long *lines, double *ratio) {
    if (!box_textfield(b)) return;
    rect r{};
    if (!get_rect(b, kind_of(kind), &r)) return;
    Measure m = measure(b, r.width, r.height);
    if (lines) *lines = m.lines;
    if (ratio) *ratio = r.width != 0 ? m.width / r.width : 0;
}

// A font chosen by number: its name (when it has one) and a size above 0
// become the box's font; the box hears of it through `fontchanged`.
void m_bfont(jbox *b, long size, long number) {
    symbol *name = fontinfo_getname(uint16_t(number));
    if (name && name->name[0]) {
        atom a;
        atom_setsym(&a, name);
        object_attr_setvalueof(b, bsym().fontname, 1, &a);
    }
    if (int16_t(size) > 0) {
        atom a;
        atom_setfloat(&a, double(int16_t(size)));
        object_attr_setvalueof(b, bsym().fontsize, 1, &a);
    }
    if (method fn = zgetfn(b, bsym().fontchanged)) method_as<void *(*)(jbox *, symbol *)>(fn)(b, bsym().fontsize);
}

// The default reaction to a font attribute change: rectangles checked, the
// justification passed on, the box repainted.
void m_fontchanged(jbox *b, symbol *attr) {
    jbox_validaterects(b);
    if (attr == gensym("textjustification")) box_justification_update(b, b->textjustification);
    jbox_redraw(b);
}

void tell_editing_field(jbox *b) {
    if (b->textfield && object_attr_getlong(b->textfield, gensym("isediting"))) object_method(b->textfield, gensym("textchanged"));
}

// After a font change: the kept line count again, and the width kept in the
// same ratio to the width the text needs.
void m_fontfixwidth(jbox *b, void *kind, long lines, double ratio) {
    if (!box_textfield(b)) return;
    symbol *k = kind_of(kind);
    reline(b, k, lines);
    rect r{};
    if (!get_rect(b, k, &r)) return;
    double w = r.width;
    if (ratio != 0) {
        Measure m = measure(b, r.width, r.height);
        w = std::ceil(m.width / ratio);
    }
    tell_editing_field(b);
    set_rect(b, k, r.x, r.y, w, r.height);
}

// The rectangle kind named by a `bfixwidth` argument: a symbol, a view, or
// anything else (`patching_rect`).
symbol *fixwidth_kind(long argc, atom *argv, void **view) {
    *view = nullptr;
    if (argc < 1 || !argv) return kind_of(nullptr);
    if (argv[0].tag == atomtype_sym) return kind_of(argv[0].value.s);
    if (argv[0].tag == atomtype_obj && argv[0].value.o && object_is_valid(argv[0].value.o)) {
        *view = argv[0].value.o;
        return kind_of(*view);
    }
    return kind_of(nullptr);
}

// `bfixwidth` for text boxes: the width fitted to the text, at least wide
// enough for the inlets and outlets, at most 600 or to 5 units before the
// right edge of the view's visible canvas.
void *m_bfixwidth_text(jbox *b, symbol *, long argc, atom *argv) {
    if (!box_textfield(b)) return nullptr;
    void *view = nullptr;
    symbol *kind = fixwidth_kind(argc, argv, &view);
    if (kind == gensym("presentation_rect") && !b->presentation &&
        !(b->presentation_rect.width > 0 && b->presentation_rect.height > 0))
        return nullptr;
    double lower = box_iolet_minwidth(b), upper = 600;
    if (view && zgetfn(view, gensym("getvisiblecanvasrect"))) {
        rect vr{}, br{};
        object_method(view, gensym("getvisiblecanvasrect"), &vr);
        get_rect(b, kind, &br);
        upper = vr.x + vr.width - br.x - 5;
    }
    textfield_fitrect(b->textfield, kind, lower, upper);
    tell_textchanged(b);
    return nullptr;
}

// The width and height (third and fourth numbers) of a prototype entry, when positive.
bool proto_size(dictionary *proto, symbol *key, double *w, double *h) {
    long n = 0;
    atom *av = nullptr;
    if (!proto || dictionary_getatoms(proto, key, &n, &av) != KIV_ERR_NONE || n < 4 || !av) return false;
    *w = atom_getfloat(&av[2]);
    *h = atom_getfloat(&av[3]);
    return true;
}

// `bfixwidth` for boxes without text: the size of the class's prototype.
void *m_bfixwidth_plain(jbox *b, symbol *, long argc, atom *argv) {
    void *view = nullptr;
    symbol *kind = fixwidth_kind(argc, argv, &view);
    class_record *c = object_class(b);
    dictionary *proto = c ? dictionary_prototypefromclass(c) : nullptr;
    if (!proto) return nullptr;
    double w = 0, h = 0;
    bool found = proto_size(proto, kind, &w, &h);
    if (kind == gensym("presentation_rect") && (!found || w == 0 || h == 0))
        found = proto_size(proto, gensym("patching_rect"), &w, &h);
    if (!found) found = proto_size(proto, gensym("rect"), &w, &h);
    if (!found) return nullptr;
    atom size[2];
    atom_setfloat(&size[0], w);
    atom_setfloat(&size[1], h);
    object_attr_setvalueof(b, gensym(kind == gensym("presentation_rect") ? "presentation_size" : "patching_size"), 2,
                           size);
    return nullptr;
}

// The box text as message text, read while holding a lock (none when lock is null).
struct Lock {
    void (*enter)(void *) = nullptr;
    void (*exit)(void *) = nullptr;
    void *arg = nullptr;
};

// The box's text atoms as its text field shows them; false when they cannot
// be written out.
bool atoms_text(jbox *b, const Lock &lock, std::string &text) {
    sysmem_handle *h = sysmem_newhandle(0);
    if (!h) return false;
    long size = 0;
    if (lock.enter) lock.enter(lock.arg);
    // An object box shows separators bare, except inside a longer symbol
    // (a name such as "x;y.wav"), which is quoted so the text reads back the same.
    short failed = atombuf_totext_flags(b->textbuf, h, &size, b->isnewobj ? 7 : 0);
    if (!failed && h->data && size > 0) text.assign(h->data, size_t(size));
    if (lock.exit) lock.exit(lock.arg);
    sysmem_freehandle(h);
    return !failed;
}

void update_textfield(jbox *b, const Lock &lock) {
    if (!b || !b->textbuf) return;
    std::string text;
    if (!atoms_text(b, lock, text)) return;
    // A field waiting for its first need reads the atoms when it is made; a
    // box that a view shows makes it now (its patcher's view has just shown).
    void *field = b->textfield;
    if (!field && (b->boxstate & JBOX_STATE_TEXTFIELD) && !(b->boxstate & JBOX_STATE_DEFERRED))
        field = box_textfield(b);
    if (field) textfield_settext(field, text.c_str());
    if (b->useimagebuffer) jbox_redraw(b);
}

// The run lock of the box's scheduler, which a scheduler pass holds; the main
// scheduler's is the kernel's global critical section.
Lock scheduler_lock_of(jbox *b) {
    scheduler *s = scheduler_fromobject(b);
    Lock l;
    l.arg = s && s->runlock ? static_cast<void *>(s->runlock) : nullptr;  // null: the global critical section
    l.enter = [](void *c) { critical_enter(c); };
    l.exit = [](void *c) { critical_exit(c); };
    return l;
}

}  // namespace

std::string box_fieldtext(jbox *b) {
    if (!b) return {};
    if (b->textfield) {
        const char *text = textfield_getptr(b->textfield);
        return text ? text : "";
    }
    std::string text;
    if ((b->boxstate & JBOX_STATE_TEXTFIELD) && b->textbuf) atoms_text(b, Lock{}, text);
    return text;
}

void boxtext_addmethods(class_record *c) {
    class_addmethod(c, M(&m_reline), "reline", atomtype_cant, 0);
    class_addmethod(c, M(&m_settext), "settext", atomtype_cant, 0);
    class_addmethod(c, M(&m_measuretext), "measuretext", atomtype_cant, 0);
    class_addmethod(c, M(&m_bfont), "bfont", atomtype_cant, 0);
    class_addmethod(c, M(&m_fontchanged), "fontchanged", atomtype_cant, 0);
    class_addmethod(c, M(&m_fontfixwidth), "fontfixwidth", atomtype_cant, 0);
}

void boxtext_addfixwidth(class_record *c, bool text) {
    class_addmethod(c, text ? M(&m_bfixwidth_text) : M(&m_bfixwidth_plain), "bfixwidth", atomtype_gimme, 0);
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void jbox_updatetextfield(jbox *b) { update_textfield(b, Lock{}); }

KIV_API void jbox_updatetextfield_lockmutex(jbox *b, void *m) {
    Lock l;
    l.arg = m;
    l.enter = [](void *x) { systhread_mutex_lock(static_cast<systhread_mutex>(x)); };
    l.exit = [](void *x) { systhread_mutex_unlock(static_cast<systhread_mutex>(x)); };
    update_textfield(b, l);
}

KIV_API void jbox_updatetextfield_safe(jbox *b, long lock) {
    if (!b) return;
    update_textfield(b, lock ? scheduler_lock_of(b) : Lock{});
}

KIV_API void jbox_setrect_textscaled(jbox *b, symbol *kind, const rect *r) {
    if (!b || !r) return;
    symbol *k = kind_of(kind);
    if (b->growboth || !box_textfield(b)) {
        object_attr_set_rect(b, k, r);
        return;
    }
    rect now{};
    if (!get_rect(b, k, &now)) return;
    long lines = measure(b, now.width, now.height).lines;
    if (now.height > 0) {
        atom a;
        atom_setfloat(&a, b->fontsize * r->height / now.height);
        object_attr_setvalueof(b, bsym().fontsize, 1, &a);
    }
    object_attr_set_rect(b, k, r);
    reline(b, k, lines);
}

}  // extern "C"
