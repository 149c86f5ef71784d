// Object references: a small object that stands for another one. Every
// message sent to it by direct dispatch that it does not answer itself goes to
// the referenced object (it answers "decorator" with it). A reference never
// frees the object it refers to; it watches the object's free through the
// object's store (without registering it, so the object stays free to be
// registered by whoever owns it) and forgets it then.
#include <atomic>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kernel/obex.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"

namespace kiv {
namespace {

struct object_reference {
    object_header header;
    void *target;  // the referenced object, null once it is gone (read and written atomically)
};

std::atomic_ref<void *> target_of(object_reference *x) { return std::atomic_ref<void *>(x->target); }

std::atomic<class_record *> g_objref_class{nullptr};

// Holds the kernel's global critical section for a scope: the target's free
// watch runs under it, so watching, unwatching and forgetting never overlap.
struct global_lock {
    global_lock() { critical_enter(nullptr); }
    ~global_lock() { critical_exit(nullptr); }
    global_lock(const global_lock &) = delete;
    global_lock &operator=(const global_lock &) = delete;
};

// The target's free watch: the reference forgets the target.
void objref_target_freed(void *target, void *arg) {
    void *expected = target;
    target_of(static_cast<object_reference *>(arg))
        .compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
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
    // A target that cannot be watched is still guarded by the registry of live objects.
    if (target) obex_watch_free(target, objref_target_freed, x);
    return x;
}

void *objref_new(void *target) { return objref_make(target); }

// Leaves the target alone and withdraws the watch on it.
void objref_free(object_reference *x) {
    global_lock lock;
    void *target = target_of(x).exchange(nullptr, std::memory_order_acq_rel);
    if (target && object_is_valid(target)) obex_unwatch_free(target, objref_target_freed, x);
}

void *objref_decorator(object_reference *x, symbol *) { return objref_target(x); }

void *objref_clone(object_reference *x) { return objref_make(objref_target(x)); }

}  // namespace

void objref_classinit() {
    class_symbols_init();
    if (g_objref_class.load(std::memory_order_acquire)) return;
    class_record *c = class_new("object_reference", as_method(&objref_new), as_method(&objref_free),
                                long(sizeof(object_reference)), nullptr, atomtype_obj, 0);
    if (!c) return;
    class_addmethod(c, as_method(&objref_decorator), "decorator", atomtype_cant, 0);
    class_addmethod(c, as_method(&objref_clone), "object_clone", atomtype_cant, 0);
    class_register(csym.nobox, c);
    g_objref_class.store(c, std::memory_order_release);
}

}  // namespace kiv
