// The messages every box answers besides its attributes: forwarding a message
// to the box's object, help and reference, the subpatcher and understands
// queries, progress, captions, focus, the box's path through nested patchers,
// the help name a view looks the box up under, and the small class tests the
// views use.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/services.h"
#include "boxes/box.h"
#include "boxes/boxmessages.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "app/preferences.h"
#include "kiv/jfont.h"
#include "kiv/jpopupmenu.h"
#include "kiv/textfield.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "patcher/patcherqueries.h"

namespace kiv {

namespace {

struct MessageSymbols {
    symbol *pupdate, *startprogress, *stopprogress, *showcaption, *hidecaption, *grabfocus, *getindex, *owner,
        *hash_b, *helpname, *helpdisplayname, *description, *box, *jpatcher, *bpatcher, *vst, *kivtilde, *akvd;
};

// Built once, on first use. The initializers are matched to the fields by position and all have
// one type, so a new symbol must take the same place in both lists or names get swapped without a
// compile error.
const MessageSymbols &msym() {
    static const MessageSymbols s = {
        gensym("pupdate"),   gensym("startprogress"), gensym("stopprogress"),    gensym("showcaption"),
        gensym("hidecaption"), gensym("grabfocus"),   gensym("getindex"),        gensym("owner"),
        gensym("#B"),        gensym("helpname"),      gensym("helpdisplayname"), gensym("description"),
        gensym("box"),       gensym("jpatcher"),      gensym("bpatcher"),        gensym("vst~"),
        gensym("kiv~"),      gensym("akvd~"),
    };
    return s;
}

void *answer(kiv_err e) { return reinterpret_cast<void *>(static_cast<intptr_t>(e)); }

// The object that answers for the box: its `object`, or the box itself.
void *target(jbox *b) { return b->object ? b->object : b; }

// The first atom is the selector and the rest are its arguments, so "set 5" calls set with one
// atom. The caller gets only the error code; what the method itself returns in rv is dropped.
void *m_message(jbox *b, symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv) return nullptr;
    symbol *selector = atom_getsym(argv);
    if (!selector || !*selector->name) return answer(KIV_ERR_GENERIC);
    atom rv;
    return answer(object_method_typed(target(b), selector, argc - 1, argv + 1, &rv));
}

void *m_help(jbox *b, symbol *, long, atom *) {
    object_openhelp(target(b));
    return nullptr;
}

void *m_reference(jbox *b, symbol *, long, atom *) {
    object_openrefpage(target(b));
    return nullptr;
}

void *m_openquery(jbox *, symbol *, long, atom *) { return nullptr; }

void *m_subpatcher(jbox *b, long argc, atom *argv, atom *rv) {
    void *sub = nullptr;
    // A box that is its own object has no inner object to ask, so it answers null. The answer
    // travels in rv, not in the return value, and a missing index argument means 0.
    if (b->object && b->object != b) {
        long index = argc > 0 && argv ? long(atom_getlong(argv)) : 0;
        sub = object_subpatcher(b->object, &index, nullptr);
    }
    if (rv) atom_setobj(rv, sub);
    return nullptr;
}

void *m_understands(jbox *b, long argc, atom *argv, atom *rv) {
    long knows = 0;
    // Asks the inner object alone and does not fall back to the box as target does, so a box
    // without an object answers 0 even for messages the box itself has.
    if (b->object && argc > 0 && argv) {
        symbol *s = atom_getsym(argv);
        knows = s && *s->name && zgetfn(b->object, s) ? 1 : 0;
    }
    if (rv) atom_setlong(rv, knows);
    return nullptr;
}

void *m_bpupdate(jbox *b, void *arg) {
    // Checked first, so an object without a pupdate method is not sent one.
    if (!b->object || !zgetfn(b->object, msym().pupdate)) return nullptr;
    return object_method(b->object, msym().pupdate, arg);
}

void *m_startprogress(jbox *b, void *arg) {
    if (jpatcher *p = box_patcher(b)) object_method(p, msym().startprogress, b, arg);
    return nullptr;
}

void *m_stopprogress(jbox *b) {
    if (jpatcher *p = box_patcher(b)) object_method(p, msym().stopprogress, b);
    return nullptr;
}

// One hook shared by all boxes; while it is null the real popup is used.
long (*g_show)(t_jpopupmenu *menu, jbox *box, void *view) = nullptr;

// The menu a box offers in a locked patcher: the class's `locked_contextmenu`
// items ("---" a separator that still takes a number), shown next to the box;
// a choice goes back to the class. Answers the number of items offered.
long m_boxcontextmenu(jbox *b, void *view) {
    // All three arrays have this capacity, and both counts are clamped to it before they are used
    // as indices.
    constexpr long kMax = 256;
    std::vector<symbol *> names(kMax, nullptr);
    std::vector<char> checks(kMax, 0);
    std::vector<symbol *> shortcuts(kMax, nullptr);
    long count = 0;
    // The parameter host's items come first, before the box's own.
    long params = 0;
    void *obj = target(b);
    if (services().parameters.object_parameter_getcontextmenu(obj, &params, names.data(), shortcuts.data(),
                                                              checks.data()) != 0)
        params = 0;
    params = std::clamp(params, 0L, kMax);
    count = params;
    static symbol *const locked = gensym("locked_contextmenu");
    method fn = zgetfn(b, locked);
    // A class whose method is method_false counts as having no items, so it is neither asked for
    // names nor told of a choice.
    const bool has_items = fn && fn != as_method(&method_false);
    if (has_items) {
        // The same message serves both ways: with 0 in the count it asks for the names, and
        // further down a positive number reports the item chosen.
        long n = 0;
        object_method(b, locked, &n, names.data() + params);
        // The box's own names share the array with the parameter items, so with 10 of those at
        // most 246 remain.
        count = params + std::clamp(n, 0L, kMax - params);
    }
    // Left before the menu is made, so an empty list shows nothing and leaves nothing to destroy.
    if (count <= 0) return 0;
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return 0;
    symbol *font = systemfont_getname();
    if (jfont *f = jfont_create(font ? font->name : "Arial", 0, 0, 10.5)) {
        jpopupmenu_setfont(menu, f);
        jfont_destroy(f);
    }
    // The parameter palette colours the menu; a colour it lacks (or one with
    // no alpha) keeps the plain menu's.
    auto palette = [](const char *name, jrgba plain) {
        double c[4] = {0, 0, 0, 0};
        if (services().parameters.object_parameter_color_get(gensym(name), c) == 0 && c[3] != 0)
            return jrgba{c[0], c[1], c[2], c[3]};
        return plain;
    };
    const jrgba text = palette("control_fg", {0, 0.019608, 0.078431, 1}),
                bg = palette("control_text_bg", {0.909804, 0.909804, 0.909804, 1}),
                highlight = palette("selection", {0.976471, 0.823529, 0.054902, 1});
    jpopupmenu_setcolors(menu, text, bg, text, highlight);
    // Item numbers start at 1, leaving 0 for no choice. With 2 parameter items and the class's
    // names A, --- and B, A is 3, the separator uses up 4, and B is 5.
    for (long i = 0; i < count; i++) {
        symbol *name = names[size_t(i)];
        const char *t = name ? name->name : "";
        if (std::strcmp(t, "---") == 0) {
            jpopupmenu_addseparator(menu);
            continue;
        }
        std::string shown;
        // Doubles each ampersand in a copy, so A&B is handed to the menu as A&&B while the names
        // array keeps the original for the class.
        for (const char *c = t; *c; c++) shown += *c == '&' ? "&&" : std::string(1, *c);
        jpopupmenu_additem(menu, i + 1, shown.c_str(), nullptr, checks[size_t(i)], 0, nullptr);
    }
    long choice = g_show ? g_show(menu, b, view) : jpopupmenu_popup_nearbox(menu, b, view, -1);
    jpopupmenu_destroy(menu);
    // The parameter service counts from 0, hence the subtraction of 1. The class counts its own
    // items from 1: with 2 parameter items, choice 5 reaches it as 3.
    if (choice > 0 && choice <= params) services().parameters.object_parameter_contextmenuaction(obj, choice - 1);
    if (choice > params && has_items) {
        long own = choice - params;
        object_method(b, locked, &own, names.data() + params);
    }
    return count;
}

bool class_named(jbox *b, symbol *name) { return b && object_classname(target(b)) == name; }

// The box that holds patcher p and the instance number that goes with it
// (0: none); null when no box holds it.
jbox *holding_box(jpatcher *p, long *instance) {
    *instance = 0;
    const MessageSymbols &s = msym();
    void *assoc = nullptr;
    // A patcher that has a getassoc method fills in the pointer itself; the field is read only
    // when there is no such method.
    if (zgetfn(p, gensym("getassoc"))) object_method(p, gensym("getassoc"), &assoc);
    else assoc = p->assoc;
    if (assoc && object_is_valid(assoc)) {
        void *box = nullptr;
        if (zgetfn(assoc, s.getindex)) {
            long d = long(reinterpret_cast<intptr_t>(object_method(assoc, s.getindex, p)));
            // The instance number is stored only once a box is found as well. If either check
            // fails, control drops to the holder box below with the instance still 0.
            if (d > 0 && object_obex_lookup(assoc, s.hash_b, &box) == KIV_ERR_NONE && as_box(box)) {
                *instance = d;
                return as_box(box);
            }
        } else if (void *owner = object_attr_getobj(assoc, s.owner)) {
            if (object_is_valid(owner) && object_obex_lookup(owner, s.hash_b, &box) == KIV_ERR_NONE && as_box(box))
                return as_box(box);
        }
    }
    return as_box(jpatcher_get_holderbox(p));
}

}  // namespace

void box_declare_message_methods(class_record *c) {
    // The registered type must match the function's signature: these methods take plain C
    // arguments, while the ones added through list take a symbol, a count and atoms. A method
    // moved from one helper to the other would read its arguments wrongly.
    auto direct = [c](method fn, const char *name) { class_addmethod(c, fn, name, atomtype_cant, 0); };
    auto list = [c](method fn, const char *name) { class_addmethod(c, fn, name, atomtype_gimme, 0); };
    list(as_method(&m_message), "message");
    list(as_method(&m_help), "help");
    list(as_method(&m_reference), "reference");
    list(as_method(&m_openquery), "openquery");
    direct(as_method(&m_subpatcher), "subpatcher");
    direct(as_method(&m_understands), "understands");
    direct(as_method(&m_bpupdate), "bpupdate");
    direct(as_method(&m_startprogress), "startprogress");
    direct(as_method(&m_stopprogress), "stopprogress");
    direct(as_method(&m_boxcontextmenu), "boxcontextmenu");
}

// Climbs from the box's patcher to each holder, collecting ids from the inside out, then joins
// them in reverse. For obj-3 in instance 2 of obj-7, itself inside obj-1, it collects obj-7.2 and
// obj-1 and gives obj-1::obj-7.2::obj-3. A box with no holder gives just its own id.
symbol *box_get_boxpath(jbox *b) {
    if (!b) return nullptr;
    std::vector<std::string> outer;
    jpatcher *p = box_patcher(b);
    // The depth limit ends the climb even if the holders form a loop.
    for (int depth = 0; p && depth < 256; depth++) {
        long instance = 0;
        jbox *holder = holding_box(p, &instance);
        // A holder without an id ends the climb, so the path then starts below it and leaves out
        // anything further out.
        if (!holder || !holder->id || !*holder->id->name) break;
        std::string id = holder->id->name;
        if (instance > 0) id += "." + std::to_string(instance);
        outer.push_back(std::move(id));
        p = box_patcher(holder);
    }
    std::string path;
    for (auto it = outer.rbegin(); it != outer.rend(); ++it) path += *it + "::";
    path += b->id ? b->id->name : "";
    return gensym(path.c_str());
}

void box_helpname(jbox *b, symbol *kind, char *buf, size_t size, long *flag) {
    // The outputs are cleared before the early returns, so a caller finds an empty name and a zero
    // flag when nothing is found.
    if (flag) *flag = 0;
    if (!buf || size == 0) return;
    buf[0] = 0;
    if (!b) return;
    const MessageSymbols &s = msym();
    void *obj = target(b);
    if (kind == s.box) {
        if (object_classname(obj) == s.jpatcher) {
            object_method(obj, s.helpname, buf);
            return;
        }
        if (zgetfn(obj, s.helpdisplayname)) object_method(obj, s.helpdisplayname, flag);
        if (zgetfn(obj, s.helpname)) {
            object_method(obj, s.helpname, buf);
        } else if (symbol *d = object_attr_getsym(b, s.description); d && *d->name) {
            std::snprintf(buf, size, "%s", d->name);
        }
        return;
    }
    // A null field passes here because box_has_textfield is also true for a field not made yet. A
    // field that is no longer a valid object is passed over, and the class name is used.
    if (box_has_textfield(b) && (!b->textfield || object_is_valid(b->textfield))) {
        const std::string text = box_fieldtext(b);
        // At most 512 characters are looked at, and the name ends at the first space: "metro 500"
        // gives "metro". Text without a space is used whole, then cut to fit the buffer.
        std::string word(text, 0, strnlen(text.c_str(), 512));
        word = word.substr(0, word.find(' '));
        std::snprintf(buf, size, "%s", word.c_str());
        return;
    }
    symbol *cls = object_classname(obj);
    std::snprintf(buf, size, "%s", cls ? cls->name : "");
}

bool box_isvsthost(jbox *b) { return class_named(b, msym().vst); }
bool box_isbpatcher(jbox *b) {
    if (!b) return false;
    void *obj = target(b);
    symbol *cls = object_classname(obj);
    if (cls == msym().bpatcher) return true;
    if (cls != msym().jpatcher) return false;
    // When the object is itself a patcher, the answer comes from the box holding that patcher.
    jbox *holder = as_box(jpatcher_get_holderbox(obj));
    return holder && isbpatcher(target(holder));
}
bool box_isdevicehost(jbox *b) { return class_named(b, msym().kivtilde) || class_named(b, msym().akvd); }

// The hook gets a finished menu and must not destroy it, since m_boxcontextmenu does so after the
// call.
void boxcontextmenu_set_show(long (*show)(t_jpopupmenu *menu, jbox *box, void *view)) { g_show = show; }

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void jbox_show_caption(jbox *b) {
    if (jpatcher *p = b ? box_patcher(b) : nullptr) jpatcher_boxnotify(p, b, msym().showcaption);
}

KIV_API void jbox_hide_caption(jbox *b) {
    if (jpatcher *p = b ? box_patcher(b) : nullptr) jpatcher_boxnotify(p, b, msym().hidecaption);
}

KIV_API void jbox_grabfocus(jbox *b) {
    if (!b) return;
    void *p = b->patcher;
    // A box without a live patcher gives a warning and leaves the focus alone, where the caption
    // calls do nothing silently when no patcher is found.
    if (!p || !object_is_valid(p)) {
        object_warn(nullptr, "method %s called on invalid object", msym().grabfocus->name);
        return;
    }
    atom a;
    atom_setobj(&a, b);
    atom rv;
    object_method_typed(p, msym().grabfocus, 1, &a, &rv);
}

KIV_API symbol *jbox_get_boxpath(jbox *b) { return box_get_boxpath(b); }

}  // extern "C"
