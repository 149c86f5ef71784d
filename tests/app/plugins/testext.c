/* A small plug-in library for the loader's tests. It defines two classes:
   "testext_modern" with class_new and class_addmethod, and one with the old
   calls setup and addmess on the class definition the loader opens, which
   takes the class name the loader expects. Objects of both keep a number,
   take it with "int" and post it on "bang". */
#include "kiv/kiv.h"
#include "kiv/legacy.h"

typedef struct testext {
    object_header ob;
    int64_t value;
} testext;

static class_record *testext_class;
static messlist_entry *testext_legacy_messlist; /* entry 0 holds the class */

static void *testext_new(int64_t value) {
    testext *x = (testext *)object_alloc(testext_class);
    if (x) x->value = value;
    return x;
}

static void *testext_legacy_new(int64_t value) {
    testext *x = (testext *)object_alloc((class_record *)testext_legacy_messlist[0].selector);
    if (x) x->value = value;
    return x;
}

static void testext_free(testext *x) { (void)x; }

static void *testext_int(testext *x, int64_t value) {
    x->value = value;
    return 0;
}

static void *testext_bang(testext *x) {
    post("testext_modern bang %lld", (long long)x->value);
    return 0;
}

static void *testext_legacy_bang(testext *x) {
    post("testext_legacy bang %lld", (long long)x->value);
    return 0;
}

void ext_main(void *module) {
    (void)module;
    class_record *c = class_new("testext_modern", (method)testext_new, (method)testext_free, (long)sizeof(testext), 0,
                                atomtype_deflong, 0);
    class_addmethod(c, (method)testext_int, "int", atomtype_long, 0);
    class_addmethod(c, (method)testext_bang, "bang", 0);
    class_register(gensym("box"), c);
    testext_class = c;

    setup(&testext_legacy_messlist, (method)testext_legacy_new, (method)testext_free, (long)sizeof(testext), 0,
          atomtype_deflong, 0);
    addmess((method)testext_int, "int", atomtype_long, 0);
    addmess((method)testext_legacy_bang, "bang", 0);
}
