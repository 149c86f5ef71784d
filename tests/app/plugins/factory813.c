/* A library marked as one of the maker's own, of version 8.1.3, for the
   version check's tests. It defines the class "factory813". */
#include "kiv/kiv.h"
#include "kiv/ext.h"

KIV_EXT_PROPERTIES("{\"t31factoryexternal\": \"yes\", \"description\": \"version test\"}");
KIV_EXT_VERSION(8, 1, 3);

typedef struct factory { object_header ob; } factory;
static class_record *factory_class;
static void *factory_new(void) { return object_alloc(factory_class); }

void ext_main(void *module) {
    (void)module;
    factory_class = class_new("factory813", (method)factory_new, 0, (long)sizeof(factory), 0, 0);
    class_register(gensym("box"), factory_class);
}
