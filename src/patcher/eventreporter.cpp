// The `eventreporter` class ("box" namespace): on any message it sends out
// "event" with the current event context: kind, variant, value, the class of
// the context's object, the file name of that object's top-level patcher and
// the project name.
#include "patcher/eventreporter.h"

#include "kernel/class_internal.h"
#include "kernel/eventcontext_internal.h"
#include "kernel/kernel.h"
#include "kiv/eventcontext.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/patcher.h"

namespace kiv {
namespace {

struct eventreporter {
    object_header header;
    void *out;
};

class_record *g_class = nullptr;

// The top-level patcher of an object: the patcher it was made in (its "#P"
// entry, or the object itself when it is a patcher), followed to the top.
jpatcher *top_patcher_of(void *o) {
    jpatcher *p = as_patcher(o);
    if (!p) {
        void *held = nullptr;
        if (object_obex_lookup(o, gensym("#P"), &held) == KIV_ERR_NONE) p = as_patcher(held);
    }
    if (!p) return nullptr;
    jpatcher *top = as_patcher(jpatcher_get_toppatcher(p));
    return top ? top : p;
}

symbol *nonempty(symbol *s, const char *fallback) { return s && s->name[0] ? s : gensym(fallback); }

void *eventreporter_new(symbol *, long, atom *) {
    auto *x = static_cast<eventreporter *>(object_alloc(g_class));
    if (x) x->out = outlet_alloc(x, nullptr);
    return x;
}

void eventreporter_anything(eventreporter *x, symbol *, long, atom *) {
    symbol *none = gensym("<none>");
    atom av[6];
    eventcontext *c = eventcontext_get();
    if (!c) {
        object_error(x, "no event context");
        atom_setsym(&av[0], none);
        atom_setsym(&av[1], none);
        atom_setlong(&av[2], 0);
        for (int i = 3; i < 6; i++) atom_setsym(&av[i], none);
        outlet_anything(x->out, gensym("event"), 6, av);
        return;
    }
    atom_setsym(&av[0], gensym(eventcontext_kindname(c->kind)));
    atom_setsym(&av[1], gensym(eventcontext_variantname(c->variant)));
    atom_setlong(&av[2], c->value);
    for (int i = 3; i < 6; i++) atom_setsym(&av[i], none);
    void *o = c->object;
    if (o && object_is_valid(o)) {
        atom_setsym(&av[3], object_classname(o));
        if (jpatcher *top = top_patcher_of(o)) {
            atom_setsym(&av[4], nonempty(object_attr_getsym(top, gensym("filename")), "patcher_untitled"));
            void *project = object_attr_getobj(top, gensym("project"));
            symbol *pname = project && object_is_valid(project) ? object_attr_getsym(project, gensym("name")) : nullptr;
            atom_setsym(&av[5], nonempty(pname, "project_untitled"));
        } else if (object_classname(o) == gensym("project")) {
            atom_setsym(&av[5], nonempty(object_attr_getsym(o, gensym("name")), "project_untitled"));
        }
    }
    outlet_anything(x->out, gensym("event"), 6, av);
}

void eventreporter_bang(eventreporter *x) { eventreporter_anything(x, gensym("bang"), 0, nullptr); }
void eventreporter_int(eventreporter *x, int64_t) { eventreporter_anything(x, gensym("int"), 0, nullptr); }

}  // namespace

void eventreporter_install() {
    if (g_class) return;
    class_record *c = class_new("eventreporter", as_method(&eventreporter_new), nullptr, long(sizeof(eventreporter)),
                                nullptr, atomtype_gimme, 0);
    if (!c) return;
    class_addmethod(c, as_method(&eventreporter_anything), "anything", atomtype_gimme, 0);
    class_addmethod(c, as_method(&eventreporter_bang), "bang", 0);
    class_addmethod(c, as_method(&eventreporter_int), "int", atomtype_long, 0);
    class_register(gensym("box"), c);
    g_class = c;
}

}  // namespace kiv
