// "print": every message it gets is posted to the console under the
// object's name, optionally prefixed with the message's time or the time
// since the previous one. With `popup` on it also keeps the last text for a
// bubble next to its box, shown on the main thread. Messages may come from
// any thread: the last text, the previous message's time and the bubble's
// qelem are guarded by the object's own lock, and the bubble shows a copy.
#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/clock.h"
#include "kiv/console.h"
#include "kiv/dictobj.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/popup.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/typedvalue.h"
#include "objects/control.h"
#include "objects/controlutil.h"
#include "shell/consolewindow.h"

namespace kiv {
namespace {

using namespace control;

struct t_print {
    object_header header;
    atom name;
    char popup;
    ::popup *popuphandle;  // the bubble's handle, made on the first show
    char *lastmessage;  // kernel block or null (under lock)
    void *qelem;        // (under lock)
    char time;
    char deltatime;
    double lasttime;  // (under lock)
    int64_t floatprecision;
    critical_region lock;
};

// Holds the object's lock for a scope.
struct held {
    explicit held(t_print *x) : x_(x) { critical_enter(x_->lock); }
    ~held() { critical_exit(x_->lock); }
    held(const held &) = delete;
    held &operator=(const held &) = delete;
    t_print *x_;
};

class_record *g_print;

void *print_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_print *>(object_alloc(g_print));
    if (!x) return nullptr;
    critical_new(&x->lock);
    if (!x->lock) {
        object_free(x);
        return nullptr;
    }
    x->name = atom_sym(gensym("print"));
    long start = 0;
    if (argc > 0 && argv && !is_attr_arg(argv[0])) {
        x->name = argv[0];
        start = 1;
    }
    if (argc > start) attr_args_process(x, short_count(argc - start), argv + start);
    return x;
}

void print_free(t_print *x) {
    if (x->qelem) qelem_free(x->qelem);
    x->qelem = nullptr;
    if (x->lastmessage) sysmem_freeptr(x->lastmessage);
    x->lastmessage = nullptr;
    if (x->popuphandle) popup_free(x->popuphandle);
    x->popuphandle = nullptr;
    if (x->lock) critical_free(x->lock);
    x->lock = nullptr;
}

// Shows the last message in a bubble next to the object's box in the first
// view of its patcher (main thread); nothing without a box or a view. The
// text is copied under the lock: a post on another thread may replace it.
void print_showpopup(t_print *x) {
    std::string text;
    {
        held hold(x);
        if (!x->lastmessage) return;
        text = x->lastmessage;
    }
    void *box = nullptr;
    if (object_obex_lookup(x, gensym("#B"), &box) != KIV_ERR_NONE || !box) return;
    void *patcher = jbox_get_patcher(box);
    void *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
    if (!view) return;
    if (!x->popuphandle) x->popuphandle = popup_new();
    if (x->popuphandle) popup_show(x->popuphandle, box, view, text.c_str());
}

void print_post(t_print *x, const char *text) {
    std::string line;
    if (x->time || x->deltatime) {
        double now = 0;
        clock_getftime(&now);
        double previous;
        {
            held hold(x);
            previous = x->lasttime;
            x->lasttime = now;
        }
        char prefix[128];
        if (x->time && x->deltatime)
            std::snprintf(prefix, sizeof prefix, "%.1f ms %.1f ms - ", now, now - previous);
        else if (x->time)
            std::snprintf(prefix, sizeof prefix, "%.1f ms - ", now);
        else
            std::snprintf(prefix, sizeof prefix, "%.1f ms - ", now - previous);
        line = prefix;
    }
    line += text;
    object_poststring(x, POSTKIND_POST, 7, line.c_str());
    if (std::atomic_ref<char>(x->popup).load(std::memory_order_acquire)) {
        size_t n = std::strlen(text) + 1;
        char *copy = static_cast<char *>(sysmem_newptr(long(n)));
        if (copy) std::memcpy(copy, text, n);
        char *old = nullptr;
        {
            held hold(x);
            if (copy) {
                old = x->lastmessage;
                x->lastmessage = copy;
            }
            if (x->qelem) qelem_set(x->qelem);
        }
        if (old) sysmem_freeptr(old);
    }
}

long text_flags(const t_print *x) {
    long flags = 0x2;  // symbols as they are
    if (x->floatprecision == 1) flags |= 0x40;
    if (x->floatprecision == 2) flags |= 0x20;
    return flags;
}

void print_atoms(t_print *x, const char *head, long argc, atom *argv) {
    std::string line = head ? head : "";
    if (argc > 0) {
        char *text = nullptr;
        long size = 0;
        if (atom_gettext(argc, argv, &size, &text, text_flags(x)) == 0 && text) {
            if (!line.empty()) line += " ";
            line += text;
        }
        if (text) sysmem_freeptr(text);
    }
    print_post(x, line.c_str());
}

void print_bang(t_print *x) { print_post(x, "bang"); }
void print_int(t_print *x, int64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    print_post(x, buf);
}
void print_float(t_print *x, double f) {
    char buf[512];
    const char *fmt = x->floatprecision == 1 ? "%.2f" : x->floatprecision == 2 ? "%.12f" : "%f";
    std::snprintf(buf, sizeof buf, fmt, f);
    print_post(x, buf);
}
void print_list(t_print *x, symbol *, long argc, atom *argv) { print_atoms(x, nullptr, argc, argv); }
void print_anything(t_print *x, symbol *s, long argc, atom *argv) { print_atoms(x, s->name, argc, argv); }

void print_dictionary(t_print *x, symbol *name) {
    if (!name) name = sym_empty;
    std::string head = std::string("dictionary ") + name->name;
    dictionary *d = dictobj_findregistered_retain(name);
    print_post(x, head.c_str());
    if (d) {
        object_postdictionary(x, d);
        dictobj_release(d);
    }
}

void print_postname(t_print *x, symbol **out) {
    if (!out) return;
    if (x->name.tag == atomtype_sym)
        *out = x->name.value.s == gensym("print") ? sym_empty : x->name.value.s;
    else
        *out = gensym(atom_string(&x->name));
}

void print_assist(t_print *, void *, long m, long, char *s) {
    if (m == 1) assist_text(s, " Anything to be Printed in Kiv Window");
}

// The box's menu offers "Show Output": the patcher's sidebar console,
// showing only what this object printed.
void *print_objectspecific_enumerate(t_print *, long *count, symbol ***items) {
    if (!count || !items) return nullptr;
    auto **list = static_cast<symbol **>(sysmem_newptrclear(2 * long(sizeof(symbol *))));
    if (!list) return nullptr;
    list[0] = gensym("Show Output");
    *items = list;
    *count = 1;
    return nullptr;
}
// A double click on the box shows the console window.
void *print_dblclick(t_print *) {
    kivwindowcontroller_openconsole();
    return nullptr;
}

void *print_objectspecific_itemchosen(t_print *x, void *) {
    kivwindowcontroller_showoutput(x);
    return nullptr;
}

kiv_err print_setpopup(t_print *x, void *, long argc, atom *argv) {
    bool on = argc > 0 && argv && atom_getlong(argv) != 0;
    if (on == (x->popup != 0)) return KIV_ERR_NONE;
    // Posts on other threads read the flag without the lock.
    std::atomic_ref<char>(x->popup).store(on ? 1 : 0, std::memory_order_release);
    if (on) {
        void *q = qelem_new(x, as_method(&print_showpopup));
        {
            held hold(x);
            if (!x->qelem) std::swap(x->qelem, q);
        }
        if (q) qelem_free(q);
    } else {
        if (x->popuphandle) popup_free(x->popuphandle);
        x->popuphandle = nullptr;
        void *q = nullptr;
        {
            held hold(x);
            std::swap(x->qelem, q);
        }
        if (q) qelem_free(q);
    }
    return KIV_ERR_NONE;
}

void add_char_attr(class_record *c, const char *name, method setter, long offset, const char *label) {
    void *attr = attr_offset_new(name, gensym("char"), 0, nullptr, setter, offset);
    if (!attr) return;
    class_addattr(c, attr);
    symbol *n = gensym(name);
    class_attr_addattr_parse(c, n, "style", gensym("symbol"), 0, "onoff");
    class_attr_addattr_format(c, n, "label", gensym("symbol"), 0, "s", gensym(label));
    class_attr_addattr_parse(c, n, "category", gensym("symbol"), 0, "Behavior");
    class_attr_addattr_parse(c, n, "basic", gensym("long"), 0, "1");
}

}  // namespace

void print_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("print", as_method(&print_new), as_method(&print_free), long(sizeof(t_print)),
                                    nullptr, atomtype_gimme, 0);
        add(c, &print_bang, "bang");
        add(c, &print_int, "int", atomtype_long);
        add(c, &print_float, "float", atomtype_float);
        add(c, &print_list, "list", atomtype_gimme);
        add(c, &print_anything, "anything", atomtype_gimme);
        add(c, &print_dictionary, "dictionary", atomtype_sym);
        add(c, &print_dblclick, "dblclick", atomtype_cant);
        add(c, &print_postname, "postname", atomtype_cant);
        add(c, &print_assist, "assist", atomtype_cant);
        add(c, &print_objectspecific_enumerate, "objectspecific_enumerate", atomtype_cant);
        add(c, &print_objectspecific_itemchosen, "objectspecific_itemchosen", atomtype_cant);
        add_char_attr(c, "popup", as_method(&print_setpopup), long(offsetof(t_print, popup)),
                      "Popup When Message Received");
        add_char_attr(c, "time", nullptr, long(offsetof(t_print, time)), "Print Message Time");
        add_char_attr(c, "deltatime", nullptr, long(offsetof(t_print, deltatime)), "Print Time Between Messages");
        if (void *attr = attr_offset_new("floatprecision", gensym("long"), 0, nullptr, nullptr,
                                         long(offsetof(t_print, floatprecision)))) {
            class_addattr(c, attr);
            symbol *n = gensym("floatprecision");
            class_attr_addattr_parse(c, n, "style", gensym("symbol"), 0, "enumindex");
            class_attr_addattr_parse(c, n, "enumvals", gensym("symbol"), 0, "regular low high");
            class_attr_addattr_parse(c, n, "label", gensym("symbol"), 0, "\"Float Precision\"");
            class_attr_addattr_parse(c, n, "category", gensym("symbol"), 0, "Behavior");
            class_attr_addattr_parse(c, n, "basic", gensym("long"), 0, "1");
        }
        class_register(gensym("box"), c);
        g_print = c;
    });
}

}  // namespace kiv
