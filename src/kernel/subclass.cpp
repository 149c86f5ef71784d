// Single inheritance between classes: a subclass copies its superclass's
// layout, methods and attributes; its instances are built by the superclass's
// constructor at the subclass's size; and a method can call the version of
// itself that belongs to the superclass (super calls).
#include <cstdarg>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kiv/hashtab.h"
#include "kiv/post.h"
#include "kiv/subclass.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {
namespace {

// The class whose instance class_super_construct is building on this thread.
thread_local class_record *t_constructing = nullptr;

// The class stack: while a super call runs, the class whose version of a
// method runs on an object. Kept per thread as a stack of frames, so that a
// method reached through a super call sees its own class and nested super
// calls climb one class at a time.
struct ClassFrame {
    void *object;
    class_record *cls;
};
thread_local std::vector<ClassFrame> t_class_stack;

class_record *class_stack_of(void *x) {
    for (auto it = t_class_stack.rbegin(); it != t_class_stack.rend(); ++it)
        if (it->object == x) return it->cls;
    return nullptr;
}

// Pushes a frame for the duration of a call.
class ClassFrameScope {
public:
    ClassFrameScope(void *x, class_record *c) { t_class_stack.push_back({x, c}); }
    ~ClassFrameScope() { t_class_stack.pop_back(); }
    ClassFrameScope(const ClassFrameScope &) = delete;
    ClassFrameScope &operator=(const ClassFrameScope &) = delete;
};

symbol *sym_overridden() {
    static symbol *const s = gensym("overridden");
    return s;
}
symbol *sym_derived() {
    static symbol *const s = gensym("derived");
    return s;
}
symbol *sym_originalfreefun() {
    static symbol *const s = gensym("originalfreefun");
    return s;
}

bool is_ancestor(const class_record *ancestor, const class_record *c) {
    for (const class_record *k = c ? c->superclass : nullptr; k; k = k->superclass)
        if (k == ancestor) return true;
    return false;
}

// Adds an entry to a class as class_addmethod would with its selector,
// function and types. An entry with all seven types is added with six and
// completed in place, so that copying it does not report too many types.
void add_entry_copy(class_record *c, const messlist_entry &e) {
    const char *t = e.types;
    class_addmethod(c, e.fn, e.selector->name, int(t[0]), int(t[1]), int(t[2]), int(t[3]), int(t[4]), int(t[5]), 0);
    if (!t[6]) return;
    for (messlist_entry *it = c->messlist + 1; it->selector; ++it)
        if (it->selector == e.selector) it->types[6] = t[6];
    if (auto *mo = static_cast<method_object *>(class_getmethod_object(c, e.selector))) mo->entry.types[6] = t[6];
}

void copy_class_attributes(class_record *super, class_record *sub) {
    if (!super->attributes) return;
    long count = 0;
    symbol **keys = nullptr;
    hashtab_getkeys(super->attributes, &count, &keys);
    for (long i = 0; i < count; i++) {
        void *attr = nullptr;
        if (hashtab_lookup(super->attributes, keys[i], &attr) != KIV_ERR_NONE || !attr) continue;
        void *clone = object_clone(attr);
        if (clone && legacy_seams().class_addattr(sub, clone) != KIV_ERR_NONE) object_free(clone);
    }
    if (keys) sysmem_freeptr(keys);
}

using direct_fn = void *(*)(void *, void *, void *, void *, void *, void *, void *, void *, void *);

// The function of a class's method object for the selector, or null.
method class_version(class_record *c, symbol *s) {
    auto *mo = static_cast<method_object *>(class_getmethod_object(c, s));
    return mo ? mo->entry.fn : nullptr;
}

bool check_call(void *x, symbol *s) {
    if (!s) {
        post_warning("trying to call NULL method");
        return false;
    }
    if (!x || !object_is_valid(x) || !registry_class_of(x)) {
        post_warning("method %s called on invalid object", s->name);
        return false;
    }
    return true;
}

}  // namespace

class_record *construction_subclass(class_record *requested) {
    class_record *marked = t_constructing;
    if (!marked || !is_ancestor(requested, marked)) return nullptr;
    t_constructing = nullptr;
    return marked;
}

void method_overridden(void *oldmo, void *newmo) {
    object_hooks().clone_instance_attributes(oldmo, newmo);
    legacy_seams().object_attr_setlong_add(newmo, sym_overridden(), 1, 0);
}

void subclass_hooks_install() {
    ObjectHooks &h = object_hooks_edit();
    h.instance_entry = instance_method_entry;
    h.instance_typedwrapper = instance_typedwrapper_entry;
    h.construction_subclass = construction_subclass;
    h.method_overridden = method_overridden;
    h.classdef_current = classdef_current;
}

}  // namespace kiv

using namespace kiv;

kiv_err class_subclass(class_record *super, class_record *sub) {
    if (!super || !sub) return KIV_ERR_INVALID_PTR;
    // A class cannot inherit from itself, directly or through its descendants.
    if (super == sub || is_ancestor(sub, super)) return KIV_ERR_GENERIC;
    class_symbols_init();
    sub->superclass = super;
    sub->headeronly = super->headeronly;
    sub->noinlet = super->noinlet;
    sub->flags = super->flags;
    sub->obexoffset = super->obexoffset;
    if (sub->constructor && !sub->constructor->fn && super->constructor) sub->constructor->fn = super->constructor->fn;
    if (!sub->freefun) sub->freefun = super->freefun;
    // The free function at the root of the chain, passed down from class to class.
    if (void *original = class_extra_lookup(super, sym_originalfreefun()))
        class_extra_storeflags(sub, sym_originalfreefun(), original, ownflag_data);
    else if (super->freefun)
        class_extra_storeflags(sub, sym_originalfreefun(), reinterpret_cast<void *>(super->freefun), ownflag_data);

    // Every method but "classname" (which answers each class's own name), each
    // method object marked with the class it came from.
    for (messlist_entry *it = super->messlist ? super->messlist + 1 : nullptr; it && it->selector; ++it) {
        if (it->selector == csym.classname) continue;
        const messlist_entry e = *it;
        add_entry_copy(sub, e);
        void *submo = class_getmethod_object(sub, e.selector);
        if (!submo) continue;
        if (void *supermo = class_getmethod_object(super, e.selector))
            object_hooks().clone_instance_attributes(supermo, submo);
        legacy_seams().object_attr_setsym_add(submo, sym_derived(), super->name, 0);
    }

    copy_class_attributes(super, sub);
    return KIV_ERR_NONE;
}

void *class_super_construct_imp(class_record *sub, void *p1, void *p2, void *p3, void *p4, void *p5, void *p6,
                                void *p7, void *p8) {
    if (!sub || !sub->superclass) return nullptr;
    class_symbols_init();
    class_record *super = sub->superclass;
    g_super_constructions.fetch_add(1, std::memory_order_relaxed);
    class_record *previous = t_constructing;
    // In a longer chain the most derived class under construction keeps the mark.
    if (!(previous && previous->superclass == sub)) t_constructing = sub;

    class_record *found = class_findbyname(class_namespace(super), super->name);
    if (!found) found = super;  // a superclass that was never registered
    void *x = nullptr;
    if (found->constructor && found->constructor->fn) {
        using ctor8 = void *(*)(void *, void *, void *, void *, void *, void *, void *, void *);
        x = method_as<ctor8>(found->constructor->fn)(p1, p2, p3, p4, p5, p6, p7, p8);
    }
    t_constructing = previous;
    g_super_constructions.fetch_sub(1, std::memory_order_relaxed);
    return x;
}

void *(class_super_construct)(class_record *sub, ...) {
    va_list ap;
    va_start(ap, sub);
    void *p[8];
    for (auto &v : p) v = va_arg(ap, void *);
    va_end(ap);
    return class_super_construct_imp(sub, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
}

void *object_super_method_imp(void *x, symbol *selector, void *p1, void *p2, void *p3, void *p4, void *p5,
                              void *p6, void *p7, void *p8) {
    if (!check_call(x, selector)) return nullptr;
    class_record *running = class_stack_of(x);
    class_record *c = running ? running : registry_class_of(x);
    class_record *super = c->superclass;
    method fn = super ? class_version(super, selector) : nullptr;
    if (!fn) {
        object_error(x, "object_super_method: no super class or method for %s", selector->name);
        return nullptr;
    }
    ClassFrameScope frame(x, super);
    return method_as<direct_fn>(fn)(x, p1, p2, p3, p4, p5, p6, p7, p8);
}

void *(object_super_method)(void *x, symbol *selector, ...) {
    va_list ap;
    va_start(ap, selector);
    void *p[8];
    for (auto &v : p) v = va_arg(ap, void *);
    va_end(ap);
    return object_super_method_imp(x, selector, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
}

void *object_this_method_imp(void *x, symbol *selector, void *p1, void *p2, void *p3, void *p4, void *p5,
                             void *p6, void *p7, void *p8) {
    if (!check_call(x, selector)) return nullptr;
    class_record *running = class_stack_of(x);
    class_record *c = running ? running : registry_class_of(x);
    method fn = class_version(c, selector);
    if (!fn) {
        object_error(x, "object_this_method: no method for %s", selector->name);
        return nullptr;
    }
    return method_as<direct_fn>(fn)(x, p1, p2, p3, p4, p5, p6, p7, p8);
}

void *(object_this_method)(void *x, symbol *selector, ...) {
    va_list ap;
    va_start(ap, selector);
    void *p[8];
    for (auto &v : p) v = va_arg(ap, void *);
    va_end(ap);
    return object_this_method_imp(x, selector, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
}
