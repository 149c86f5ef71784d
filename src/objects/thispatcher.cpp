// "thispatcher": every message it receives goes, on the main thread, to the
// patcher it was made in, so that a patch can script its own patcher. While a
// forwarded message is handled the object is this thread's current
// thispatcher, and the patcher's replies (window information, its folder)
// leave through its outlets.
#include <cstdio>

#include "kernel/class_internal.h"
#include "kiv/binbuf.h"
#include "kiv/expr.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "objects/exprobjects.h"

namespace kiv {
namespace {

struct t_thispatcher {
    object_header ob;
    void *patcher;   // the patcher it was made in; not owned
    void *leftout;   // window information
    void *rightout;  // the folder of the patcher's file
    char savewindow;
};

class_record *g_class = nullptr;

// The object whose forwarded message this thread is handling, or null.
thread_local t_thispatcher *t_current = nullptr;

struct syms {
    symbol *hash_p = gensym("#P");
    symbol *hash_q = gensym("#Q");
    symbol *hash_n = gensym("#N");
    symbol *thispatcher = gensym("thispatcher");
    symbol *replace = gensym("replace");
    symbol *patcher = gensym("patcher");
    symbol *wclose = gensym("wclose");
    symbol *window = gensym("window");
    symbol *bgcolor = gensym("bgcolor");
    symbol *locked_bgcolor = gensym("locked_bgcolor");
    symbol *savewindow = gensym("savewindow");
    symbol *end = gensym("end");
    symbol *gettabpatcherbyindex = gensym("gettabpatcherbyindex");
    symbol *gettabpatcherbyname = gensym("gettabpatcherbyname");
    symbol *showtab = gensym("showtab");
};
const syms &sym() {
    static const syms s;
    return s;
}

// Runs on the main thread: the message goes to the patcher by typed dispatch.
void thispatcher_deliver(t_thispatcher *x, symbol *s, long argc, atom *argv) {
    if (!x->patcher) {
        object_error(x, "not in a patcher");
        return;
    }
    t_thispatcher *previous = t_current;
    t_current = x;
    symbol *sel = s == sym().bgcolor ? sym().locked_bgcolor : s;
    typedmess(x->patcher, sel, short(argc), argv);
    t_current = previous;
}

void thispatcher_forward(t_thispatcher *x, symbol *s, long argc, atom *argv) {
    const syms &k = sym();
    bool always_queue = s == k.replace || s == k.patcher || s == k.wclose || (s == k.window && k.hash_q->thing != x);
    // Both copy the atoms when they queue; defer_medium runs at once on the main thread.
    if (always_queue)
        defer_low(x, as_method(&thispatcher_deliver), s, short(argc), argv);
    else
        defer_medium(x, as_method(&thispatcher_deliver), s, short(argc), argv);
}

void thispatcher_bang(t_thispatcher *x) { thispatcher_forward(x, gensym("bang"), 0, nullptr); }
void thispatcher_int(t_thispatcher *x, int64_t n) {
    atom a;
    atom_setlong(&a, n);
    thispatcher_forward(x, gensym("int"), 1, &a);
}
void thispatcher_float(t_thispatcher *x, double f) {
    atom a;
    atom_setfloat(&a, f);
    thispatcher_forward(x, gensym("float"), 1, &a);
}

void thispatcher_end(t_thispatcher *x) {
    if (sym().hash_q->thing == x) sym().hash_q->thing = nullptr;
}

void thispatcher_savewindow(t_thispatcher *x, int64_t n) { x->savewindow = n ? 1 : 0; }

// Runs on the main thread: patchers' tabs and their views are the main thread's.
void thispatcher_showtab(t_thispatcher *x, symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv || !x->patcher) return;
    void *top = jpatcher_get_toppatcher(x->patcher);
    if (!top) return;
    void *tab = nullptr;
    if (argv[0].tag == atomtype_long) {
        if (object_getmethod(top, sym().gettabpatcherbyindex))
            tab = object_method(top, sym().gettabpatcherbyindex, reinterpret_cast<void *>(intptr_t(int32_t(argv[0].value.l))));
    } else if (argv[0].tag == atomtype_sym) {
        if (object_getmethod(top, sym().gettabpatcherbyname))
            tab = object_method(top, sym().gettabpatcherbyname, argv[0].value.s);
    }
    if (!tab) return;
    void *view = jpatcher_get_firstview(tab);
    if (view && object_getmethod(view, sym().showtab)) object_method(view, sym().showtab);
}

// At once on the main thread; from any other thread (the scheduler's) it
// waits for the main queue with a copy of its atoms.
void thispatcher_setactivetab(t_thispatcher *x, symbol *s, long argc, atom *argv) {
    defer_medium(x, as_method(&thispatcher_showtab), s, short(argc), argv);
}

// Old-format saving: the object, then (with the flag) the patcher's window
// messages addressed to "#Q", then "#Q end".
void thispatcher_save(t_thispatcher *x, binbuf *b) {
    const syms &k = sym();
    binbuf_vinsert(b, "ss", k.hash_n, k.thispatcher);
    if (x->savewindow) {
        if (x->patcher && object_getmethod(x->patcher, k.savewindow)) object_method(x->patcher, k.savewindow, b, k.hash_q);
        binbuf_vinsert(b, "ssl", k.hash_q, k.savewindow, 1L);
    }
    binbuf_vinsert(b, "ss", k.hash_q, k.end);
}

void thispatcher_assist(t_thispatcher *, void *, long m, long a, char *s) {
    if (!s) return;
    const char *t = m == 1 ? " Messages (write,dispose,etc.) to Send to Patcher"
                           : a == 0 ? " Output From window info Messages" : " Pathname If patcher Is a File";
    std::snprintf(s, 512, "%s", t);
}

void *thispatcher_new() {
    auto *x = static_cast<t_thispatcher *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->patcher = sym().hash_p->thing;
    x->rightout = outlet_new(x, nullptr);
    x->leftout = outlet_new(x, nullptr);
    x->savewindow = 0;
    sym().hash_q->thing = x;
    return x;
}

// A freed object must not stay bound to "#Q" (nor stay current).
void thispatcher_free(t_thispatcher *x) {
    if (sym().hash_q->thing == x) sym().hash_q->thing = nullptr;
    if (t_current == x) t_current = nullptr;
}

}  // namespace

void thispatcher_initclass() {
    static const bool once = [] {
        class_record *c = class_new("thispatcher", as_method(&thispatcher_new), as_method(&thispatcher_free),
                                    long(sizeof(t_thispatcher)), nullptr, 0);
        class_addmethod(c, as_method(&thispatcher_forward), "anything", atomtype_gimme, 0);
        class_addmethod(c, as_method(&thispatcher_forward), "list", atomtype_gimme, 0);
        class_addmethod(c, as_method(&thispatcher_bang), "bang", 0);
        class_addmethod(c, as_method(&thispatcher_int), "int", atomtype_long, 0);
        class_addmethod(c, as_method(&thispatcher_float), "float", atomtype_float, 0);
        class_addmethod(c, as_method(&thispatcher_end), "end", 0);
        class_addmethod(c, as_method(&thispatcher_savewindow), "savewindow", atomtype_long, 0);
        class_addmethod(c, as_method(&thispatcher_setactivetab), "setactivetab", atomtype_gimme, 0);
        class_addmethod(c, as_method(&thispatcher_save), "save", atomtype_cant, 0);
        class_addmethod(c, as_method(&thispatcher_assist), "assist", atomtype_cant, 0);
        class_register(gensym("box"), c);
        g_class = c;
        return true;
    }();
    (void)once;
}

}  // namespace kiv

using namespace kiv;

void *thispatcher_current_leftoutlet(void) { return t_current ? t_current->leftout : nullptr; }
void *thispatcher_current_rightoutlet(void) { return t_current ? t_current->rightout : nullptr; }
