// The boxes of a tour's stop patchers: `tourbutton` (a click names an action
// or a stop), `tourmask` (a hole in the overlay, optionally passing a toolbar
// command), `tourpatcher` (scripts the tour window's patcher) and
// `tourlistener` (reports the cords the user makes in the tour window).
#include <cstddef>
#include <cstring>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/jdesktop.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jtextlayout.h"
#include "kiv/obex.h"
#include "kiv/outlet.h"
#include "kiv/qelem.h"
#include "app/preferences.h"
#include "objects/outside/outside.h"
#include "patcher/model.h"
#include "snapshots/lessons/tour.h"

namespace kiv::lessons {

// Turns what the user does in a stop patcher into messages for the guide. Buttons and masks send
// their symbol with `object_notify`, which reaches the guide because it attaches itself to them
// when the stop is loaded. The other two objects find the guide through the `thing` of the symbol
// `__tourguide__`, which is bound while a stop's file loads. One of them forwards messages to a
// `thispatcher` made for the tour window, the other puts out the names of the boxes a cord joins.
// `tourboxes_classinit` registers the four classes.
void tourguide_addlistener(void *guide, void *listener);
void tourguide_removelistener(void *guide, void *listener);

namespace {

using kiv::outside::box_alloc;
using kiv::outside::box_finish;

symbol *S(const char *t) { return gensym(t); }
// Gives null for a stale pointer as well as for a null one, so a caller needs a single test.
void *valid(void *o) { return o && object_is_valid(o) ? o : nullptr; }

// ---- painting ----------------------------------------------------------------------------------
void paint_tourbox(jbox *box, void *view, double dash, symbol *label) {
    // The frame and label help only while a stop is being edited; in a locked view the box draws
    // nothing at all.
    if (patcherview_get_locked(view)) return;
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return;
    rect r{};
    jbox_get_rect_for_view(box, view, &r);
    jrgba black{0, 0, 0, 1};
    jgraphics_set_source_jrgba(g, &black);
    // Dash and gap have the same length: 2 for a button, 4 for a mask, which tells the two apart
    // in an unlocked patcher.
    double dashes[2] = {dash, dash};
    jgraphics_set_dash(g, dashes, 2, 0);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_stroke(g);
    // Back to a solid line, so the dashes don't carry over to later drawing in this context.
    jgraphics_set_dash(g, nullptr, 0, 0);
    // Leaves before the font and layout are made, so an empty label has nothing to destroy.
    if (!label || !*label->name) return;
    symbol *family = systemfont_getname();
    jfont *font = jfont_create(family ? family->name : "Lato", 0, 0, 11);
    jtextlayout *layout = jtextlayout_create();
    jtextlayout_set(layout, label->name, font, 0, 0, r.width, r.height, JGRAPHICS_TEXT_JUSTIFICATION_CENTERED, 0);
    jtextlayout_settextcolor(layout, &black);
    jtextlayout_draw(layout, g);
    jtextlayout_destroy(layout);
    jfont_destroy(font);
}

// ---- tourbutton --------------------------------------------------------------------------------
struct t_tourbutton {
    // Must stay the first member: `x` itself is handed to calls that expect a box.
    jbox box;
    // Sent as the data of each notice; the guide reads it as an action name or a stop id. It is
    // also the label drawn on the box.
    symbol *identifier;
    // 0 or 1. While it is 1 the button listens to its patcher's box clicks and draws no frame.
    char unlockedclick;
};
class_record *g_button = nullptr;

void *button_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_tourbutton *>(box_alloc(g_button, argc, argv, 66, &d));
    if (!x) return nullptr;
    // The defaults go in before `box_finish` gets the dictionary, so they can't overwrite a value
    // set from it.
    x->identifier = S("");
    x->unlockedclick = 0;
    box_finish(x, d);
    return x;
}

void button_free(t_tourbutton *x) {
    // Leaves the patcher's listener list before the box is freed; otherwise the patcher would keep
    // a pointer to a dead button.
    if (x->unlockedclick && x->box.patcher) jpatcher_removeboxlistener(x->box.patcher, x);
    jbox_free(&x->box);
}

void *button_paint(t_tourbutton *x, void *view) {
    if (x->unlockedclick) return nullptr;
    paint_tourbox(&x->box, view, 2, x->identifier);
    return nullptr;
}

void *button_mousedown(t_tourbutton *x, void *, double *, long) {
    // The press is only reported. The guide queues its action on `tour_mouseup`, so a press by
    // itself doesn't change the stop.
    object_notify(x, S("tour_mousedown"), x->identifier);
    return nullptr;
}
void *button_mouseup(t_tourbutton *x, void *, double *, long) {
    object_notify(x, S("tour_mouseup"), x->identifier);
    return nullptr;
}
void *button_mouseenter(t_tourbutton *x, void *view) {
    jmouse_setcursor(view, &x->box, 6);
    return nullptr;
}
void *button_mouseleave(t_tourbutton *x, void *view) {
    jmouse_setcursor(view, &x->box, 1);
    return nullptr;
}

// A box listener hears about other boxes of the patcher too. The report names the box, which may
// hold a separate object, so the object is compared if there is one and the box itself if not.
bool is_me(t_tourbutton *x, void *box) {
    if (!box) return false;
    void *o = jbox_get_object(box);
    return (o ? o : box) == x;
}

// The box-listener reports reach the button in a locked view too, where its
// own mouse messages already reported the press: those are left out.
void *button_boxmouse(t_tourbutton *x, void *box, void *view, const char *msg) {
    if (!is_me(x, box) || !x->unlockedclick) return nullptr;
    // Without a view the locked state can't be asked, and the report is passed on.
    if (view && patcherview_get_locked(view)) return nullptr;
    object_notify(x, S(msg), x->identifier);
    return nullptr;
}
void *button_boxmousedown(t_tourbutton *x, void *box, void *view) {
    return button_boxmouse(x, box, view, "tour_mousedown");
}
void *button_boxmouseup(t_tourbutton *x, void *box, void *view) { return button_boxmouse(x, box, view, "tour_mouseup"); }

// Keeps the flag and the listener registration in step: turning it on adds the button to the
// patcher's listeners, turning it off removes it.
kiv_err unlockedclick_set(t_tourbutton *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_NONE;
    // Any nonzero value becomes 1. Setting 5 while the flag is 1 gives v = 1, which equals the
    // flag, so the next test returns and the button isn't registered a second time.
    char v = atom_getlong(av) != 0;
    if (v == x->unlockedclick) return KIV_ERR_NONE;
    x->unlockedclick = v;
    if (x->box.patcher) {
        if (v)
            jpatcher_addboxlistener(x->box.patcher, x);
        else
            jpatcher_removeboxlistener(x->box.patcher, x);
    }
    jbox_redraw(&x->box);
    return KIV_ERR_NONE;
}

// ---- tourmask ----------------------------------------------------------------------------------
struct t_tourmask {
    jbox box;
    // The toolbar command this mask opens up. If empty, the mask is a plain hole at the box's own
    // place.
    symbol *command;
    char clickenabled;
};
class_record *g_mask = nullptr;

void *mask_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_tourmask *>(box_alloc(g_mask, argc, argv, 66, &d));
    if (!x) return nullptr;
    x->command = S("");
    x->clickenabled = 0;
    box_finish(x, d);
    return x;
}

void mask_free(t_tourmask *x) { jbox_free(&x->box); }

void *mask_paint(t_tourmask *x, void *view) {
    paint_tourbox(&x->box, view, 4, x->command);
    return nullptr;
}

void *mask_mousedown(t_tourmask *x, void *, double *, long) {
    // A click on the mask box itself needs both the flag and a command to be reported.
    if (x->clickenabled && x->command && *x->command->name) object_notify(x, S("tourmask_mousedown"), x->command);
    return nullptr;
}

void *mask_toolbarmousedown(t_tourmask *x, void *, double *, long) {
    // Unlike `mask_mousedown`, one of the two is enough here. With the flag set and no command the
    // notice carries an empty symbol, which the guide's handler ignores.
    if ((x->command && *x->command->name) || x->clickenabled)
        object_notify(x, S("tourmask_mousedown"), x->command);
    return nullptr;
}

// Adapts the result of `jbox_notify` to the pointer-sized return of a method; both box classes use
// it as their `notify`.
void *box_notify(jbox *x, symbol *s, symbol *msg, void *sender, void *data) {
    return reinterpret_cast<void *>(intptr_t(jbox_notify(x, s, msg, sender, data)));
}

// ---- tourpatcher -------------------------------------------------------------------------------
struct t_tourpatcher {
    object_header header;
    // The `thispatcher` made for the tour window; this object owns it and frees it.
    void *target;
};
class_record *g_tourpatcher = nullptr;

// Looks first in the storage of the patcher bound to `#P`, where a loaded stop keeps its guide,
// then at the symbol's own `thing`, which is what is bound while the stop's file is still being
// read.
void *find_guide() {
    void *loading = valid(S("#P")->thing);
    void *guide = nullptr;
    if (loading) object_obex_lookup(loading, S("__tourguide__"), &guide);
    if (!valid(guide)) guide = valid(S("__tourguide__")->thing);
    // Both places can hold any object, so the class is checked before a caller casts the result to
    // `t_tourguide`.
    return guide && object_classname(guide) == S("tourguide") ? guide : nullptr;
}

void *tourpatcher_new() {
    auto *x = static_cast<t_tourpatcher *>(object_alloc(g_tourpatcher));
    if (!x) return nullptr;
    auto *guide = static_cast<t_tourguide *>(find_guide());
    if (guide && valid(guide->window)) {
        symbol *current = S("#P");
        void *before = current->thing;
        // A new `thispatcher` takes the patcher bound to `#P`. Binding the tour window for this
        // one call makes it act on the window and not on the stop; the old binding is put back for
        // the rest of the load.
        current->thing = guide->window;
        x->target = object_new_typed(S("box"), S("thispatcher"), 0, nullptr);
        current->thing = before;
    }
    return x;
}

void tourpatcher_free(t_tourpatcher *x) {
    // The target may already be gone, for instance with the tour window, so it is freed only if
    // still valid.
    if (valid(x->target)) object_free(x->target);
}

void *tourpatcher_anything(t_tourpatcher *x, symbol *s, long ac, atom *av) {
    // Passes each message on unchanged, selector and arguments; without a live target it is
    // dropped.
    if (valid(x->target)) object_method_typed(x->target, s, ac, av, nullptr);
    return nullptr;
}

// ---- tourlistener ------------------------------------------------------------------------------
struct t_tourlistener {
    object_header header;
    // Not owned; null if no guide was bound when the listener was made.
    void *guide;
    void *outlet;
};
class_record *g_listener = nullptr;

void *listener_new() {
    auto *x = static_cast<t_tourlistener *>(object_alloc(g_listener));
    if (!x) return nullptr;
    // Bound by the guide only while it loads a stop, so a listener made at another time normally
    // has no guide and hears no cords.
    void *guide = valid(S("__tourguide__")->thing);
    x->guide = guide && object_classname(guide) == S("tourguide") ? guide : nullptr;
    if (x->guide) tourguide_addlistener(x->guide, x);
    x->outlet = outlet_new(x, nullptr);
    return x;
}

// The guide may be null or freed by now; `tourguide_removelistener` checks that before it touches
// the list.
void listener_free(t_tourlistener *x) { tourguide_removelistener(x->guide, x); }

// The scripting name wins, then the class of the box's object, then the class of the box. The
// result is never null, so it can go straight into an atom.
symbol *box_name(void *box) {
    if (!box) return S("");
    symbol *v = jbox_get_varname(box);
    if (v && *v->name) return v;
    void *o = jbox_get_object(box);
    symbol *cls = object_classname(o ? o : box);
    return cls ? cls : S("");
}

void listener_output(t_tourlistener *x, symbol *s, short ac, atom *av) { outlet_anything(x->outlet, s, ac, av); }

// Resolves both names now and defers only the output, so the deferred call doesn't touch boxes
// that may have been deleted by then. A cord from a box named `src` to an unnamed `toggle` comes
// out as `lineconnected src toggle`.
void *listener_line(t_tourlistener *x, symbol *msg, void *box1, void *box2) {
    atom a[2];
    atom_setsym(&a[0], box_name(box1));
    atom_setsym(&a[1], box_name(box2));
    defer_low(x, as_method(&listener_output), msg, 2, a);
    return nullptr;
}
void *listener_connected(t_tourlistener *x, void *b1, void *b2) { return listener_line(x, S("lineconnected"), b1, b2); }
void *listener_disconnected(t_tourlistener *x, void *b1, void *b2) {
    return listener_line(x, S("linedisconnected"), b1, b2);
}

}  // namespace

void tourboxes_classinit() {
    using namespace kiv::outside;
    // The pointer guards against a second call, the lookup against a class of that name registered
    // elsewhere. If `box_class` fails the pointer stays null and a later call tries again.
    if (!g_button && !class_findbyname(S("box"), S("tourbutton"))) {
        if (class_record *c = box_class("tourbutton", as_method(&button_new), as_method(&button_free),
                                        long(sizeof(t_tourbutton)), 0)) {
            class_addmethod(c, as_method(&box_notify), "notify", atomtype_cant, 0L);
            class_addmethod(c, as_method(&button_paint), "paint", atomtype_cant, 0L);
            class_addmethod(c, as_method(&button_mousedown), "mousedown", atomtype_cant, 0L);
            class_addmethod(c, as_method(&button_mouseup), "mouseup", atomtype_cant, 0L);
            class_addmethod(c, as_method(&button_mouseenter), "mouseenter", atomtype_cant, 0L);
            class_addmethod(c, as_method(&button_mouseleave), "mouseleave", atomtype_cant, 0L);
            // These two come from the patcher through `jpatcher_addboxlistener`, so they arrive
            // only while `unlockedclick` is on.
            class_addmethod(c, as_method(&button_boxmousedown), "boxmousedown", atomtype_cant, 0L);
            class_addmethod(c, as_method(&button_boxmouseup), "boxmouseup", atomtype_cant, 0L);
            plain_attr(c, "identifier", "symbol", long(offsetof(t_tourbutton, identifier)));
            class_attr_addattr_parse(c, S("identifier"), "paint", S("long"), 0, "1");
            // Has its own setter, as a plain write to the field would leave the listener
            // registration behind.
            class_addattr(c, attr_offset_new("unlockedclick", S("char"), 0, nullptr, as_method(&unlockedclick_set),
                                             long(offsetof(t_tourbutton, unlockedclick))));
            saved_attr(c, "unlockedclick");
            class_attr_addattr_parse(c, S("unlockedclick"), "paint", S("long"), 0, "1");
            class_attr_addattr_parse(c, S("unlockedclick"), "style", S("symbol"), 0, "onoff");
            class_attr_addattr_format(c, S("unlockedclick"), "label", S("symbol"), 0, "s",
                                      symbol_tr(S("Unlocked Click")));
            register_box(c, "0. 0. 50. 50.");
            g_button = c;
        }
    }
    if (!g_mask && !class_findbyname(S("box"), S("tourmask"))) {
        if (class_record *c = box_class("tourmask", as_method(&mask_new), as_method(&mask_free),
                                        long(sizeof(t_tourmask)), 0)) {
            class_addmethod(c, as_method(&box_notify), "notify", atomtype_cant, 0L);
            class_addmethod(c, as_method(&mask_paint), "paint", atomtype_cant, 0L);
            class_addmethod(c, as_method(&mask_mousedown), "mousedown", atomtype_cant, 0L);
            // A separate message for a click on the toolbar item behind the mask's hole, with its
            // own looser test.
            class_addmethod(c, as_method(&mask_toolbarmousedown), "toolbarmousedown", atomtype_cant, 0L);
            plain_attr(c, "command", "symbol", long(offsetof(t_tourmask, command)));
            class_attr_addattr_parse(c, S("command"), "paint", S("long"), 0, "1");
            plain_attr(c, "clickenabled", "char", long(offsetof(t_tourmask, clickenabled)));
            class_attr_addattr_parse(c, S("clickenabled"), "style", S("symbol"), 0, "onoff");
            register_box(c, "0. 0. 50. 50.");
            g_mask = c;
        }
    }
    if (!g_tourpatcher) {
        g_tourpatcher = class_new("tourpatcher", as_method(&tourpatcher_new), as_method(&tourpatcher_free),
                                  long(sizeof(t_tourpatcher)), nullptr, 0L);
        class_addmethod(g_tourpatcher, as_method(&tourpatcher_anything), "anything", atomtype_gimme, 0L);
        class_register(S("box"), g_tourpatcher);
    }
    if (!g_listener) {
        g_listener = class_new("tourlistener", as_method(&listener_new), as_method(&listener_free),
                               long(sizeof(t_tourlistener)), nullptr, 0L);
        class_addmethod(g_listener, as_method(&listener_connected), "lineconnected", atomtype_cant, 0L);
        class_addmethod(g_listener, as_method(&listener_disconnected), "linedisconnected", atomtype_cant, 0L);
        class_register(S("box"), g_listener);
    }
}

}  // namespace kiv::lessons
