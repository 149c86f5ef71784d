// The window-message protocol: "window <what> ..." from patchers becomes a
// jw_<what> message of the jwind; style requests are queued and applied
// together by jw_exec (one rebuild of the native window); the jw_get*
// requests reply through the current thispatcher's outlet; savewindow
// writes a window's description as such messages.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kiv/binbuf.h"
#include "kiv/expr.h"
#include "shell/windowinternal.h"

namespace kiv::shell {
namespace {

using namespace win;

// The most style requests held between two jw_exec messages; both queue and jw_exec keep to it.
constexpr int32_t kMaxFlags = 20;
// Upper and lower bounds, in pixels, for the limits that clamp_limits accepts; they also serve as
// its defaults.
constexpr int kMaxSize = 32768;
constexpr int kMinSize = 50;

// reply_hook hands out a reference to this pointer, so assigning through it redirects the replies
// of every jw_get* handler.
ReplyFn g_reply = &reply_default;

// Requests past the twentieth are dropped silently, which keeps the count from running beyond
// kMaxFlags. Order is kept, so of two opposite requests the later one wins in jw_exec.
void queue(t_jwind *x, symbol *s) {
    if (x->pendingflagcount < kMaxFlags) x->pendingflags[x->pendingflagcount++] = s;
}

// Stops at the first argument that is not a symbol: "grow 3 zoom" queues only grow. The names are
// not checked here; apply_flag ignores those it doesn't know.
void *jw_flags(t_jwind *x, void *, long argc, atom *argv) {
    for (long i = 0; i < argc && argv; ++i) {
        if (argv[i].tag != atomtype_sym) break;
        queue(x, argv[i].value.s);
    }
    return nullptr;
}
void *jw_title(t_jwind *x, void *, long, atom *) {
    queue(x, gensym("title"));
    return nullptr;
}
void *jw_notitle(t_jwind *x, void *, long, atom *) {
    queue(x, gensym("notitle"));
    return nullptr;
}
// Changes the window's maximised state, unlike the flag "zoom", which sets the haszoom attribute.
// With no argument it queues restore.
void *jw_zoom(t_jwind *x, void *, long argc, atom *argv) {
    bool on = argc > 0 && argv && atom_getlong(argv) != 0;
    queue(x, gensym(on ? "maximize" : "restore"));
    return nullptr;
}
void *jw_menu(t_jwind *x, void *, long, atom *) {
    queue(x, gensym("menu"));
    return nullptr;
}
void *jw_nomenu(t_jwind *x, void *, long, atom *) {
    queue(x, gensym("nomenu"));
    return nullptr;
}

// Turns left, top, right, bottom into left, top, width, height, the form in which jw_exec hands it
// to the owner: 100 50 500 350 is stored as 100 50 400 300. With other than four arguments nothing
// changes. There is one slot, so a later jw_size or jw_windowrect replaces an earlier one; kind 1
// stands for the owner's rect, 2 for its windowrect.
void queue_rect(t_jwind *x, long argc, atom *argv, uint8_t kind) {
    if (argc != 4 || !argv) return;
    x->pendingrect[0] = argv[0];
    x->pendingrect[1] = argv[1];
    atom_setlong(&x->pendingrect[2], atom_getlong(&argv[2]) - atom_getlong(&argv[0]));
    atom_setlong(&x->pendingrect[3], atom_getlong(&argv[3]) - atom_getlong(&argv[1]));
    x->pendingrectkind = kind;
}
void *jw_size(t_jwind *x, void *, long argc, atom *argv) {
    queue_rect(x, argc, argv, 1);
    return nullptr;
}
void *jw_windowrect(t_jwind *x, void *, long argc, atom *argv) {
    queue_rect(x, argc, argv, 2);
    return nullptr;
}

struct Limits {
    int minw, minh, maxw, maxh;
};

// Missing arguments take the widest limits. A maximum is raised to its minimum if it is smaller,
// so the pair is never reversed: 10 100 40 99999 gives a minimum of 50 by 100 and a maximum of 50
// by 32768.
Limits clamp_limits(long argc, atom *argv) {
    auto arg = [&](long i, long def) { return i < argc && argv ? long(atom_getlong(&argv[i])) : def; };
    Limits l{};
    l.minw = int(std::clamp<long>(arg(0, kMinSize), kMinSize, kMaxSize));
    l.minh = int(std::clamp<long>(arg(1, kMinSize), kMinSize, kMaxSize));
    l.maxw = int(std::max<long>(std::min<long>(arg(2, kMaxSize), kMaxSize), l.minw));
    l.maxh = int(std::max<long>(std::min<long>(arg(3, kMaxSize), kMaxSize), l.minh));
    return l;
}

// Takes effect at once, without waiting for jw_exec. Zeroing the content limits makes m_savewindow
// write constrain rather than constraincontent.
void *jw_constrain(t_jwind *x, void *, long argc, atom *argv) {
    Limits l = clamp_limits(argc, argv);
    if (x->window) x->window->constrainer.setSizeLimits(l.minw, l.minh, l.maxw, l.maxh);
    x->contentminwidth = x->contentminheight = x->contentmaxwidth = x->contentmaxheight = 0;
    return nullptr;
}

// The limits are kept as given, for the content alone, and the constrainer gets them with the
// native frame added. With a frame of 8 left, 8 right, 30 top and 8 bottom, a minimum content of
// 200 by 100 becomes a minimum window of 216 by 138. Without a window the content limits are still
// stored.
void *jw_constraincontent(t_jwind *x, void *, long argc, atom *argv) {
    Limits l = clamp_limits(argc, argv);
    x->contentminwidth = l.minw;
    x->contentminheight = l.minh;
    x->contentmaxwidth = l.maxw;
    x->contentmaxheight = l.maxh;
    if (!x->window) return nullptr;
    juce::BorderSize<int> f = x->window->nativeFrame();
    int lr = f.getLeft() + f.getRight(), tb = f.getTop() + f.getBottom();
    int minw = std::max(0, l.minw + lr), minh = std::max(0, l.minh + tb);
    int maxw = std::max(l.maxw + lr, minw), maxh = std::max(l.maxh + tb, minh);
    x->window->constrainer.setSizeLimits(minw, minh, maxw, maxh);
    return nullptr;
}

// Each pair of names sets one attribute on or off, except grow, which switches the grow area and
// both scroll bars together. Maximize and restore act on the window directly and need one. A null
// or unknown symbol matches nothing and has no effect.
void apply_flag(t_jwind *x, symbol *f) {
    const char *n = f && f->name ? f->name : "";
    auto is = [n](const char *t) { return std::strcmp(n, t) == 0; };
    if (is("nogrow") || is("grow")) {
        long v = is("grow") ? 1 : 0;
        set_own_attr(x, "hasgrow", v);
        set_own_attr(x, "hashorizscroll", v);
        set_own_attr(x, "hasvertscroll", v);
    } else if (is("nofloat") || is("float")) {
        set_own_attr(x, "floating", is("float"));
    } else if (is("notitle") || is("title")) {
        set_own_attr(x, "hastitlebar", is("title"));
    } else if (is("nozoom") || is("zoom")) {
        set_own_attr(x, "haszoom", is("zoom"));
    } else if (is("noclose") || is("close")) {
        set_own_attr(x, "hasclose", is("close"));
    } else if (is("nominimize") || is("minimize")) {
        set_own_attr(x, "hasminimize", is("minimize"));
    } else if (is("nohud") || is("hud")) {
        set_own_attr(x, "ishud", is("hud"));
    } else if (is("nomenu") || is("menu")) {
        set_own_attr(x, "hasmenu", is("menu"));
    } else if (is("maximize") || is("restore")) {
        if (x->window) x->window->setMaximisedState(is("maximize"));
    }
}

// Applies what has been queued since the last exec, the rectangle first and then the flags in
// order. The flags are set between beginBatch and endBatch, so the native window is rebuilt once
// rather than for each attribute. Without an owner the queued rectangle is discarded.
void *jw_exec(t_jwind *x, void *, long, atom *) {
    if (x->pendingrectkind && x->owner) {
        object_attr_setvalueof(x->owner, gensym(x->pendingrectkind == 1 ? "rect" : "windowrect"), 4, x->pendingrect);
    }
    x->pendingrectkind = 0;
    if (x->window) x->window->beginBatch();
    int32_t n = std::min(x->pendingflagcount, kMaxFlags);
    for (int32_t i = 0; i < n; ++i) apply_flag(x, x->pendingflags[i]);
    if (x->window) x->window->endBatch();
    // Cleared after the loop, whose length was fixed beforehand, so the next exec starts with an
    // empty queue.
    x->pendingflagcount = 0;
    return nullptr;
}

// Puts what in front of the values and sends them under the selector window. The buffer holds what
// and seven values; callers here pass none or four.
void reply(const char *what, long argc, atom *argv) {
    atom out[8];
    atom_setsym(&out[0], gensym(what));
    for (long i = 0; i < argc && i < 7; ++i) out[i + 1] = argv[i];
    g_reply(gensym("window"), argc + 1, out);
}

// Reports the style the window has now. A title or notitle that is still queued doesn't show until
// jw_exec has run.
void *jw_gettitle(t_jwind *x, void *, long, atom *) {
    if (!x->window) return nullptr;
    bool title = (x->window->getDesktopWindowStyleFlags() & 0x8) != 0;
    reply(title ? "title" : "notitle", 0, nullptr);
    return nullptr;
}

// Like jw_gettitle, reads the window's current style flags and not the jwind's attributes. The
// names are those that jw_flags accepts, so a reply can be sent back as a request.
void *jw_getflags(t_jwind *x, void *, long, atom *) {
    if (!x->window) return nullptr;
    int f = x->window->getDesktopWindowStyleFlags();
    atom a[6];
    atom_setsym(&a[0], gensym("flags"));
    atom_setsym(&a[1], gensym((f & 0x10) ? "grow" : "nogrow"));
    atom_setsym(&a[2], gensym((f & 0x80) ? "close" : "noclose"));
    atom_setsym(&a[3], gensym((f & 0x40) ? "zoom" : "nozoom"));
    atom_setsym(&a[4], gensym((f & 0x800) ? "float" : "nofloat"));
    atom_setsym(&a[5], gensym((f & 0x20) ? "minimize" : "nominimize"));
    g_reply(gensym("window"), 6, a);
    return nullptr;
}

// Replies "window <what> left top right bottom" from an attribute of
// four values; without source, from zeros (when zeros is set) or not at all.
void reply_rect(const char *what, void *source, const char *attr, bool zeros) {
    double r[4] = {0, 0, 0, 0};
    if (source) {
        // A source that lacks the attribute, or gives fewer than four values, gets no reply at
        // all, even when zeros is set; zeros only covers a missing source.
        if (!object_attr_get(source, gensym(attr)) || object_attr_getdouble_array(source, gensym(attr), 4, r) < 4)
            return;
    } else if (!zeros) {
        return;
    }
    // The attribute holds left, top, width and height, while the reply needs right and bottom.
    // Each value is cut to a whole number before adding: a left of 10.6 and a width of 20.6 give
    // 10 and 30, not 31.
    long l = long(std::trunc(r[0])), t = long(std::trunc(r[1]));
    atom a[4];
    atom_setlong(&a[0], l);
    atom_setlong(&a[1], t);
    atom_setlong(&a[2], l + long(std::trunc(r[2])));
    atom_setlong(&a[3], t + long(std::trunc(r[3])));
    reply(what, 4, a);
}

// With no owner the patcher's defrect is reported in place of the owner's rect; with neither there
// is no reply.
void *jw_getsize(t_jwind *x, void *patcher, long, atom *) {
    if (x->owner) reply_rect("size", x->owner, "rect", false);
    else if (patcher) reply_rect("size", patcher, "defrect", false);
    return nullptr;
}
void *jw_getwindowrect(t_jwind *x, void *, long, atom *) {
    reply_rect("windowrect", x->owner, "windowrect", true);
    return nullptr;
}
void *jw_getvisiblecanvasrect(t_jwind *x, void *, long, atom *) {
    reply_rect("visiblecanvasrect", x->owner, "visiblecanvasrect", true);
    return nullptr;
}

}  // namespace

namespace win {

ReplyFn &reply_hook() { return g_reply; }

// Outside the handling of a thispatcher message there is no outlet, and the reply is dropped.
void reply_default(symbol *selector, long argc, atom *argv) {
    if (void *out = thispatcher_current_leftoutlet()) outlet_anything(out, selector, short(argc), argv);
}

// The first argument picks the handler and the rest are passed on: "size 100 50 500 350" calls
// jw_size with the patcher, a count of 4 and the four numbers.
void *m_window(t_jwind *x, void *patcher, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_sym || !argv[0].value.s) {
        error("patcher: window: bad arguments");
        return nullptr;
    }
    char selector[256];
    int n = std::snprintf(selector, sizeof selector, "jw_%s", argv[0].value.s->name);
    // A name that doesn't fit is refused, because a shortened selector could match a different
    // message.
    if (n < 0 || size_t(n) >= sizeof selector) {
        error("patcher: window: bad arguments");
        return nullptr;
    }
    // The count is passed inside a pointer-sized argument; the handlers take it as their long
    // argc.
    return object_method(x, gensym(selector), patcher, reinterpret_cast<void *>(argc - 1), argv + 1);
}

// Writes messages that rebuild the window when sent back through m_window. The order matters:
// flags, size and title only queue their requests, so exec must come last to apply them. The array
// is reused, with head filling the first three atoms for each message.
void *m_savewindow(t_jwind *x, void *b, symbol *s) {
    if (!x->window || !b) return nullptr;
    auto *bb = static_cast<binbuf *>(b);
    auto flag = [x](const char *attr, const char *on, const char *off) {
        return gensym(object_attr_getlong(x, gensym(attr)) ? on : off);
    };
    atom a[10];
    auto head = [&](const char *what) {
        atom_setsym(&a[0], s ? s : gensym(""));
        atom_setsym(&a[1], gensym("window"));
        atom_setsym(&a[2], gensym(what));
    };
    head("flags");
    atom_setsym(&a[3], flag("hasgrow", "grow", "nogrow"));
    atom_setsym(&a[4], flag("hasclose", "close", "noclose"));
    atom_setsym(&a[5], flag("haszoom", "zoom", "nozoom"));
    atom_setsym(&a[6], flag("floating", "float", "nofloat"));
    atom_setsym(&a[7], flag("hasmenu", "menu", "nomenu"));
    atom_setsym(&a[8], flag("hasminimize", "minimize", "nominimize"));
    binbuf_insert(bb, nullptr, 9, a);

    // clamp_limits never gives less than 50, so any nonzero value here means that
    // jw_constraincontent was the last to set the limits. The content limits are then saved
    // without the frame, which is added again when they are read back.
    if (x->contentminwidth || x->contentminheight || x->contentmaxwidth || x->contentmaxheight) {
        head("constraincontent");
        atom_setlong(&a[3], x->contentminwidth);
        atom_setlong(&a[4], x->contentminheight);
        atom_setlong(&a[5], x->contentmaxwidth);
        atom_setlong(&a[6], x->contentmaxheight);
    } else {
        const juce::ComponentBoundsConstrainer &c = x->window->constrainer;
        head("constrain");
        atom_setlong(&a[3], c.getMinimumWidth());
        atom_setlong(&a[4], c.getMinimumHeight());
        atom_setlong(&a[5], c.getMaximumWidth());
        atom_setlong(&a[6], c.getMaximumHeight());
    }
    binbuf_insert(bb, nullptr, 7, a);

    double r[4] = {double(x->window->getX()), double(x->window->getY()), double(x->window->getWidth()),
                   double(x->window->getHeight())};
    // The owner's rect replaces the window's bounds when there is one, since jw_exec sets that
    // same attribute when the size message is replayed.
    if (x->owner && object_attr_get(x->owner, gensym("rect"))) object_attr_getdouble_array(x->owner, gensym("rect"), 4, r);
    head("size");
    // Written as left, top, right, bottom, which queue_rect turns back: a rect of 100 50 400 300
    // is saved as 100 50 500 350.
    atom_setlong(&a[3], long(std::trunc(r[0])));
    atom_setlong(&a[4], long(std::trunc(r[1])));
    atom_setlong(&a[5], long(std::trunc(r[0] + r[2])));
    atom_setlong(&a[6], long(std::trunc(r[1] + r[3])));
    binbuf_insert(bb, nullptr, 7, a);

    head(object_attr_getlong(x, gensym("hastitlebar")) ? "title" : "notitle");
    binbuf_insert(bb, nullptr, 3, a);
    head("exec");
    binbuf_insert(bb, nullptr, 3, a);
    return nullptr;
}

// m_window finds the handlers by these names, so a new window message needs an entry here with the
// jw_ prefix. A handler must take the jwind, the patcher, the count and the atoms, in that order,
// as m_window passes them.
void windowmessages_register(class_record *c) {
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&jw_flags), "jw_flags");
    cant(as_method(&jw_title), "jw_title");
    cant(as_method(&jw_notitle), "jw_notitle");
    cant(as_method(&jw_zoom), "jw_zoom");
    cant(as_method(&jw_menu), "jw_menu");
    cant(as_method(&jw_nomenu), "jw_nomenu");
    cant(as_method(&jw_size), "jw_size");
    cant(as_method(&jw_windowrect), "jw_windowrect");
    cant(as_method(&jw_constrain), "jw_constrain");
    cant(as_method(&jw_constraincontent), "jw_constraincontent");
    cant(as_method(&jw_exec), "jw_exec");
    cant(as_method(&jw_gettitle), "jw_gettitle");
    cant(as_method(&jw_getflags), "jw_getflags");
    cant(as_method(&jw_getsize), "jw_getsize");
    cant(as_method(&jw_getwindowrect), "jw_getwindowrect");
    cant(as_method(&jw_getvisiblecanvasrect), "jw_getvisiblecanvasrect");
}

}  // namespace win
}  // namespace kiv::shell
