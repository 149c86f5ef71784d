// Method objects: every message entry a class receives is mirrored by a small
// object of the class "method_object" holding a copy of the entry; the
// hashed method lookup of large classes finds entries through them, and a
// single object can carry method objects of its own (its instance methods).
#include <cstdarg>
#include <cstring>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/subclass.h"
#include "kiv/symbol.h"

namespace kiv {
namespace {

// Wraps message entries in objects of one class, created on first use, and lets a single object
// carry methods that come before those of its class. method_object_make copies an entry into a new
// object, and object_addmethod puts such an object in the target's "methods" table and flags the
// target's class. Lookups through this table read the object's own method first and fall back to
// the class. The public accessors pass their pointer through as_method_object, so an object of
// another class gives null or no change.
class_record *g_method_object_class = nullptr;

// The class's own methods (all cant-typed).
symbol *mo_getname(method_object *x) { return x->entry.selector; }

void *mo_setname(method_object *x, symbol *s) {
    x->entry.selector = s;
    return nullptr;
}

// The pointer leads into the object itself, so writes through it change the method object, and it
// must not be used after the object is freed.
messlist_entry *mo_getmesslist(method_object *x) { return &x->entry; }

void *mo_setmesslist(method_object *x, const messlist_entry *e) {
    if (e) x->entry = *e;
    return nullptr;
}

// Copies the entry by way of method_object_make, then has the hooks carry over the instance
// attributes. Out of memory gives null, and the hooks are not called.
void *mo_clone(method_object *x) {
    method_object *y = method_object_make(&x->entry);
    if (y) object_hooks().clone_instance_attributes(x, y);
    return y;
}

void mo_free(method_object *) {}

// The validity test has to come before the class is asked for. The class must match exactly, and
// before the class exists nothing can match, so the answer is null.
method_object *as_method_object(void *p) {
    if (!p || !g_method_object_class || !object_is_valid(p)) return nullptr;
    return registry_class_of(p) == g_method_object_class ? static_cast<method_object *>(p) : nullptr;
}

// Reads method type codes (passed as int) up to a 0, keeping at most seven.
void read_types(va_list ap, char types[KIV_MAX_ARGTYPES]) {
    std::memset(types, 0, KIV_MAX_ARGTYPES);
    // The loop stops one short of the array, so the last slot keeps its 0 from the memset and ends
    // the list. A caller passing fewer types than the loop takes must end them with 0, or va_arg
    // reads past the arguments.
    for (int i = 0; i < KIV_MAX_ARGTYPES - 1; i++) {
        int t = va_arg(ap, int);
        if (t == 0) return;
        types[i] = char(t);
    }
}

// ---- tables of one object ---------------------------------------------------------------
// An object's own method objects and typed wrappers live in tables kept in
// its per-object store under the categories "methods" and "typedwrapper".

hashtab *object_table(void *x, symbol *category) {
    void *t = nullptr;
    if (object_obex_lookup(x, category, &t) != KIV_ERR_NONE) return nullptr;
    return static_cast<hashtab *>(t);
}

// A missing table, a missing key and a stored null all come back as null, so callers need a single
// test.
void *table_value(hashtab *t, symbol *key) {
    void *v = nullptr;
    if (!t || hashtab_lookup(t, key, &v) != KIV_ERR_NONE) return nullptr;
    return v;
}

method_object *own_method_object(void *x, symbol *s) {
    return static_cast<method_object *>(table_value(object_table(x, csym.methods), s));
}

}  // namespace

messlist_entry *instance_method_entry(void *x, symbol *s) {
    method_object *mo = own_method_object(x, s);
    return mo ? &mo->entry : nullptr;
}

// Reads the object's own wrapper table first; the class's wrapper serves when the object has none
// for this selector.
messlist_entry *instance_typedwrapper_entry(void *x, symbol *s) {
    if (auto *w = static_cast<messlist_entry *>(table_value(object_table(x, csym.typedwrapper), s))) return w;
    return class_typedwrapper_get(registry_class_of(x), s);
}

// Creates the class on the first call and hands out the same one afterwards. If class_new fails
// the global stays null, so a later call tries again.
class_record *method_object_class() {
    if (g_method_object_class) return g_method_object_class;
    class_record *c = class_new("method_object", nullptr, as_method(&mo_free), long(sizeof(method_object)), nullptr, 0);
    if (!c) return nullptr;
    // Known before its own methods are added: each of them gets a method object of this class.
    g_method_object_class = c;
    class_addmethod(c, as_method(&mo_clone), "object_clone", atomtype_cant, 0);
    class_addmethod(c, as_method(&mo_getname), "getname", atomtype_cant, 0);
    class_addmethod(c, as_method(&mo_setname), "setname", atomtype_cant, 0);
    class_addmethod(c, as_method(&mo_getmesslist), "getmesslist", atomtype_cant, 0);
    class_addmethod(c, as_method(&mo_setmesslist), "setmesslist", atomtype_cant, 0);
    return c;
}

// The entry is copied, so the caller's may live on the stack, as it does in method_object_new.
// With a null entry the object is left as object_alloc made it.
method_object *method_object_make(const messlist_entry *entry) {
    class_record *c = method_object_class();
    if (!c) return nullptr;
    auto *mo = static_cast<method_object *>(object_alloc(c));
    if (mo && entry) mo->entry = *entry;
    return mo;
}

void method_object_classinit() {
    class_symbols_init();
    if (class_record *c = method_object_class()) {
        // Looked up first so that a second call does not register the class again.
        if (!class_getifloaded(csym.nobox, c->name)) class_register(csym.nobox, c);
    }
}

}  // namespace kiv

using namespace kiv;

// ---- method objects --------------------------------------------------------------------------

void *method_object_new(method fn, const char *name, ...) {
    class_symbols_init();
    messlist_entry e{};
    // Without both a function and a name the type list is not read at all, and the object is made
    // from a zeroed entry.
    if (fn && name) {
        e.selector = gensym(name);
        e.fn = fn;
        va_list ap;
        va_start(ap, name);
        read_types(ap, e.types);
        va_end(ap);
    }
    return method_object_make(&e);
}

void *method_object_new_messlist(messlist_entry *entry) {
    messlist_entry e{};
    if (entry) e = *entry;
    return method_object_make(&e);
}

symbol *method_object_getname(void *mo) {
    method_object *m = as_method_object(mo);
    return m ? m->entry.selector : nullptr;
}

// Changes the held entry only. A method object kept in some object's "methods" table stays there
// under the key it was added with.
void method_object_setname(void *mo, symbol *selector) {
    if (method_object *m = as_method_object(mo)) m->entry.selector = selector;
}

method method_object_getmethod(void *mo) {
    method_object *m = as_method_object(mo);
    return m ? m->entry.fn : nullptr;
}

void method_object_setmethod(void *mo, method fn) {
    if (method_object *m = as_method_object(mo)) m->entry.fn = fn;
}

messlist_entry *method_object_getmesslist(void *mo) {
    method_object *m = as_method_object(mo);
    return m ? &m->entry : nullptr;
}

void method_object_setmesslist(void *mo, messlist_entry *entry) {
    method_object *m = as_method_object(mo);
    if (m && entry) m->entry = *entry;
}

void method_object_free(void *) {}

// ---- methods of one object ---------------------------------------------------------------------

void *object_getmethod_object(void *x, symbol *selector) {
    if (!x || !selector || !object_is_valid(x)) return nullptr;
    class_symbols_init();
    if (method_object *mo = own_method_object(x, selector)) return mo;
    return class_getmethod_object(registry_class_of(x), selector);
}

kiv_err object_addmethod(void *x, method fn, const char *name, ...) {
    if (!x || !object_is_valid(x)) return KIV_ERR_INVALID_PTR;
    class_record *c = registry_class_of(x);
    if (!c || !name) return KIV_ERR_INVALID_PTR;
    class_symbols_init();
    // Every instance of the class now looks for methods of its own first.
    c->flags |= CLASS_FLAG_INSTANCEMETHODS;
    untyped_epoch_advance();  // methods kept for the class's objects may now be overridden

    messlist_entry e{};
    e.selector = gensym(name);
    e.fn = fn;
    va_list ap;
    va_start(ap, name);
    read_types(ap, e.types);
    va_end(ap);
    method_object *mo = method_object_make(&e);
    if (!mo) return KIV_ERR_GENERIC;
    // Sticky settings are applied before the method object is stored, so a lookup finds it
    // complete.
    if (hashtab *sticky = object_table(x, csym.sticky_method)) object_hooks().method_sticky_apply(mo, sticky);

    if (object_sticky(x, csym.methods, e.selector, mo) != KIV_ERR_NONE) {
        // The method object could not be stored, so it is freed here and the caller has nothing to
        // release.
        object_free(mo);
        return KIV_ERR_GENERIC;
    }
    return KIV_ERR_NONE;
}

kiv_err object_deletemethod(void *x, symbol *selector) {
    if (!x || !selector) return KIV_ERR_INVALID_PTR;
    if (!object_is_valid(x)) return KIV_ERR_INVALID_PTR;
    class_symbols_init();
    hashtab *methods = object_table(x, csym.methods);
    // Looking the key up first turns a missing table or selector into an error, and hashtab_delete
    // is not reached with a null table. The class keeps its instance method flag, since other
    // instances may still have methods of their own.
    if (!table_value(methods, selector)) return KIV_ERR_GENERIC;
    return hashtab_delete(methods, selector);
}

kiv_err object_chuckmethod(void *x, symbol *selector) {
    if (!x || !selector) return KIV_ERR_INVALID_PTR;
    if (!object_is_valid(x)) return KIV_ERR_INVALID_PTR;
    class_symbols_init();
    hashtab *methods = object_table(x, csym.methods);
    if (!table_value(methods, selector)) return KIV_ERR_GENERIC;
    return hashtab_chuckkey(methods, selector);
}

messlist_entry *object_typedwrapper_get(void *x, symbol *selector) {
    if (!x || !selector || !object_is_valid(x)) return nullptr;
    class_record *c = registry_class_of(x);
    if (!c) return nullptr;
    class_symbols_init();
    // The class flag spares the per-object lookup for classes where no object has been given a
    // method.
    if (c->flags & CLASS_FLAG_INSTANCEMETHODS) return instance_typedwrapper_entry(x, selector);
    return class_typedwrapper_get(c, selector);
}

kiv_err attr_typedfun_set(void *x, void *attr, long argc, atom *argv) {
    if (!attr) return KIV_ERR_INVALID_PTR;
    static symbol *const typedfun = gensym("typedfun");
    method_object *mo = as_method_object(legacy_seams().attr_attr_getobj(attr, typedfun));
    if (!mo) {
        error("attr_typedfun_set: no method object");
        return KIV_ERR_NONE;
    }
    messlist_entry *e = &mo->entry;
    if (!e->fn) return KIV_ERR_NONE;
    // A negative count or a null argument pointer becomes an empty list. For example, argc 3 with
    // a null argv is passed on as 0 arguments.
    if (argc < 0 || !argv) argc = 0;
    // The first type code picks the way to call. The cast keeps codes above 127 from turning
    // negative where char is signed. The gimme group gets the argument list as it is, cant and
    // gimmeback entries are not called, and the rest go through typedmess_call, which is given the
    // whole entry.
    switch (static_cast<unsigned char>(e->types[0])) {
        case atomtype_gimme:
        case 65:
        case 66:
        case 67:
        case 68:
            method_as<gimme_method>(e->fn)(x, e->selector, argc, argv);
            break;
        case atomtype_cant:
        case atomtype_gimmeback:
            break;
        default:
            typedmess_call(x, e, e->selector, argc, argv);
            break;
    }
    return KIV_ERR_NONE;
}

long object_clonable(void *x) { return class_clonable(object_class(x)); }
