/* A plug-in library carried inside a collective in the collective tests: it
   defines the box class "collplug", whose objects post "collplug made". */
#include "kiv/kiv.h"

static class_record *collplug_class;

static void *collplug_new(void) {
    void *x = object_alloc(collplug_class);
    post("collplug made");
    return x;
}

void ext_main(void *module) {
    (void)module;
    collplug_class = class_new("collplug", (method)collplug_new, 0, (long)sizeof(object_header), 0, 0);
    class_register(gensym("box"), collplug_class);
}
