// Object references: a small object that stands for another one. Every
// message sent to it by direct dispatch that it does not answer itself goes to
// the referenced object (it answers "decorator" with it). A reference never
// frees the object it refers to; it is attached to it and forgets it when
// told that it is being freed.
#include <atomic>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"

namespace kiv {
namespace {

struct object_reference {
    object_header header;
    void *target;  // the referenced object, null once it is gone (read and written atomically)
};

std::atomic_ref<void *> target_of(object_reference *x) { return std::atomic_ref<void *>(x->target); }

std::atomic<class_record *> g_objref_class{nullptr};

symbol *sym_notify_free() {
    static symbol *const s = gensym("free");
    return s;
}

// The referenced object while it lives. The free notification clears it; the
// registry of live objects, which answers without reading the object, guards
// a target whose notification could not be arranged.
void *objref_target(object_reference *x) {
    void *t = target_of(x).load(std::memory_order_acquire);
    if (t && !object_is_valid(t)) {
        target_of(x).store(nullptr, std::memory_order_release);
        return nullptr;
    }
    return t;
}

object_reference *objref_make(void *target) {
    class_record *c = g_objref_class.load(std::memory_order_acquire);
    if (!c) return nullptr;
    if (target && !object_is_valid(target)) return nullptr;
    auto *x = static_cast<object_reference *>(object_alloc(c));
    if (!x) return nullptr;
    target_of(x).store(target, std::memory_order_release);
    // Attaching registers the target (under a unique name) when it is not registered yet.
    if (target) object_attach_byptr_register(x, target, csym.nobox);
    return x;
}

void *objref_new(void *target) { return objref_make(target); }

// Leaves the target alone; freeing the reference's store detaches it.
void objref_free(object_reference *x) { target_of(x).store(nullptr, std::memory_order_release); }

void *objref_decorator(object_reference *x, symbol *) { return objref_target(x); }

void *objref_clone(object_reference *x) { return objref_make(objref_target(x)); }

// The target's notification that it is being freed.
void *objref_notify(object_reference *x, symbol *, symbol *msg, void *sender, void *) {
    class_symbols_init();
    if ((msg == sym_notify_free() || msg == csym.willfree) && sender &&
        sender == target_of(x).load(std::memory_order_acquire)) {
        target_of(x).store(nullptr, std::memory_order_release);
    }
    return nullptr;
}

}  // namespace

void objref_classinit() {
    class_symbols_init();
    if (g_objref_class.load(std::memory_order_acquire)) return;
    class_record *c = class_new("object_reference", as_method(&objref_new), as_method(&objref_free),
                                long(sizeof(object_reference)), nullptr, atomtype_obj, 0);
    if (!c) return;
    class_addmethod(c, as_method(&objref_decorator), "decorator", atomtype_cant, 0);
    class_addmethod(c, as_method(&objref_clone), "object_clone", atomtype_cant, 0);
    class_addmethod(c, as_method(&objref_notify), "notify", atomtype_cant, 0);
    class_register(csym.nobox, c);
    g_objref_class.store(c, std::memory_order_release);
}

}  // namespace kiv
