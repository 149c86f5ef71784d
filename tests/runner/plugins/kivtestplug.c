/* A plug-in library for the runner's end-to-end tests, loaded from a
   package's "externals" folder. Its class "kivtestplug" answers "bang" by
   sending "plugged" with its argument out of its outlet. */
#include "kiv/kiv.h"
#include "kiv/ext.h"

typedef struct kivtestplug {
    object_header ob;
    void *out;
    int64_t value;
} kivtestplug;

static class_record *kivtestplug_class;

static void *kivtestplug_new(int64_t value) {
    kivtestplug *x = (kivtestplug *)object_alloc(kivtestplug_class);
    if (!x) return 0;
    x->out = outlet_new(x, 0);
    x->value = value;
    return x;
}

static void *kivtestplug_bang(kivtestplug *x) {
    atom a;
    atom_setlong(&a, x->value);
    outlet_anything(x->out, gensym("plugged"), 1, &a);
    return 0;
}

void ext_main(void *module) {
    (void)module;
    class_record *c = class_new("kivtestplug", (method)kivtestplug_new, 0, (long)sizeof(kivtestplug), 0,
                                atomtype_deflong, 0);
    class_addmethod(c, (method)kivtestplug_bang, "bang", 0);
    class_register(gensym("box"), c);
    kivtestplug_class = c;
}
