/* A plug-in library for the search-path tests: it defines the class "thing"
   in the box namespace, whose objects keep nothing. The tests put it in an
   application folder's "extensions" folder as thing.kve64. */
#include "kiv/kiv.h"

typedef struct thing {
    object_header ob;
} thing;

static class_record *thing_class;

static void *thing_new(void) { return object_alloc(thing_class); }

void ext_main(void *r) {
    (void)r;
    thing_class = class_new("thing", (method)thing_new, (method)0, (long)sizeof(thing), 0, 0);
    class_register(gensym("box"), thing_class);
}
