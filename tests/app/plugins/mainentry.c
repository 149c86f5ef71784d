/* A plug-in library entered through "main" instead of "ext_main", for the
   loader's tests. It defines the class "mainentry", whose objects answer
   "bang" with a post. */
#include "kiv/kiv.h"

typedef struct mainentry {
    object_header ob;
} mainentry;

static class_record *mainentry_class;

static void *mainentry_new(void) { return object_alloc(mainentry_class); }

static void *mainentry_bang(mainentry *x) {
    (void)x;
    post("mainentry bang");
    return 0;
}

#pragma GCC diagnostic ignored "-Wmain"
void main(void *module) {
    (void)module;
    class_record *c = class_new("mainentry", (method)mainentry_new, 0, (long)sizeof(mainentry), 0, 0);
    class_addmethod(c, (method)mainentry_bang, "bang", 0);
    class_register(gensym("box"), c);
    mainentry_class = c;
}
