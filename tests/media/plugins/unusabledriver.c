/* A MIDI driver library whose driver finds nothing to drive: it leaves its
   usable flag clear, so the port layer frees it again. Each free is counted. */
#include "kiv/kiv.h"
#include "kiv/sysmidi.h"

static class_record *unusable_class;

long unusabledriver_freed;

static void *unusable_new(void) {
    sysmidi_driver *x = (sysmidi_driver *)object_alloc(unusable_class);
    if (!x) return 0;
    x->name = gensym("unusabledriver");
    x->usable = 0;
    x->output_fn = 0;
    x->consumed_fn = 0;
    return x;
}

static void unusable_free(sysmidi_driver *x) {
    (void)x;
    unusabledriver_freed++;
}

static void *unusable_info(sysmidi_driver *x) {
    (void)x;
    return 0;
}

void ext_main(void *module) {
    class_record *c;
    (void)module;
    c = class_new("unusabledriver", (method)unusable_new, (method)unusable_free, (long)sizeof(sysmidi_driver), 0, 0);
    class_addmethod(c, (method)unusable_info, "mididriverinfo", atomtype_cant, 0);
    class_register(gensym("nobox"), c);
    unusable_class = c;
}
