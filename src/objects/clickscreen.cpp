// The `clickscreen` box: a transparent box laid over a label that turns a
// press and a release into direct calls of its listener's
// "clickscreen_mousedown" and "clickscreen_mouseup" (listener, the click
// screen, the view, the point, the modifiers). It draws nothing.
#include <cstddef>

#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/jbox.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

// Registers a box class whose state beyond the box itself is one object to report to. Mouse
// messages enter through the press and release handlers, and both hand over to tell, which looks
// up the selector on the listener and calls what it finds. clickscreen_install must run before a
// box is made, since the constructor allocates from the class it stores.
symbol *S(const char *s) { return gensym(s); }

struct t_clickscreen {
    jbox box;
    // Borrowed: the free method leaves it alone, so tell checks that it is still a valid object
    // before using it.
    void *listener;
};

class_record *g_class = nullptr;

void *clickscreen_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_clickscreen *>(object_alloc(g_class));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0x42, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // Cleared before the dictionary is processed, which may set it; the other order would wipe a
    // value given there.
    x->listener = nullptr;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void clickscreen_free(t_clickscreen *x) { jbox_free(&x->box); }

void tell(t_clickscreen *x, symbol *selector, void *view, double *pt, long modifiers) {
    if (!x->listener || !object_is_valid(x->listener)) return;
    // The call goes to the object that the second lookup returns, not straight to the listener. If
    // either lookup gives null, the event is dropped silently.
    method m = object_method_direct_getmethod(x->listener, selector);
    void *target = object_method_direct_getobject(x->listener, selector);
    if (m && target) m(target, x, view, pt, modifiers);
}

void *m_mousedown(t_clickscreen *x, void *view, double *pt, long modifiers) {
    tell(x, S("clickscreen_mousedown"), view, pt, modifiers);
    return nullptr;
}

void *m_mouseup(t_clickscreen *x, void *view, double *pt, long modifiers) {
    tell(x, S("clickscreen_mouseup"), view, pt, modifiers);
    return nullptr;
}

void *m_notify(t_clickscreen *x, symbol *s, symbol *msg, void *sender, void *data) {
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

}  // namespace

void clickscreen_install() {
    if (g_class) return;
    class_record *c = class_new("clickscreen", as_method(&clickscreen_new), as_method(&clickscreen_free),
                                long(sizeof(t_clickscreen)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(&m_mousedown), "mousedown", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_mouseup), "mouseup", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_notify), "notify", atomtype_cant, 0);
    class_addattr(c, attr_offset_new("listener", S("object"), 0, nullptr, nullptr,
                                     long(offsetof(t_clickscreen, listener))));
    class_register(S("box"), c);
    // Set last, so a failed class_new leaves it null and a later call can try again.
    g_class = c;
}

}  // namespace kiv
