// Method objects: every message entry a class receives is mirrored by a small
// object of the class "method_object" holding a copy of the entry; the
// hashed method lookup of large classes finds entries through them.
#include <cstring>

#include "kernel/class_internal.h"

namespace kiv {
namespace {

class_record *g_method_object_class = nullptr;

symbol *method_object_getname(method_object *x) { return x->entry.selector; }

void *method_object_setname(method_object *x, symbol *s) {
    x->entry.selector = s;
    return nullptr;
}

messlist_entry *method_object_getmesslist(method_object *x) { return &x->entry; }

void *method_object_setmesslist(method_object *x, const messlist_entry *e) {
    if (e) x->entry = *e;
    return nullptr;
}

void *method_object_clone(method_object *x) { return method_object_make(&x->entry); }

void method_object_free(method_object *) {}

}  // namespace

class_record *method_object_class() {
    if (g_method_object_class) return g_method_object_class;
    class_record *c = class_new("method_object", nullptr, as_method(&method_object_free), long(sizeof(method_object)),
                                nullptr, 0);
    if (!c) return nullptr;
    // Known before its own methods are added: each of them gets a method object of this class.
    g_method_object_class = c;
    class_addmethod(c, as_method(&method_object_clone), "object_clone", atomtype_cant, 0);
    class_addmethod(c, as_method(&method_object_getname), "getname", atomtype_cant, 0);
    class_addmethod(c, as_method(&method_object_setname), "setname", atomtype_cant, 0);
    class_addmethod(c, as_method(&method_object_getmesslist), "getmesslist", atomtype_cant, 0);
    class_addmethod(c, as_method(&method_object_setmesslist), "setmesslist", atomtype_cant, 0);
    return c;
}

method_object *method_object_make(const messlist_entry *entry) {
    class_record *c = method_object_class();
    if (!c) return nullptr;
    auto *mo = static_cast<method_object *>(object_alloc(c));
    if (mo && entry) mo->entry = *entry;
    return mo;
}

void method_object_classinit() {
    class_symbols_init();
    if (class_record *c = method_object_class()) class_register(csym.nobox, c);
}

}  // namespace kiv
