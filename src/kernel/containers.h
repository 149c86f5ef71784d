// Kernel-internal side of the container classes: their class records, the
// start-up calls that define and register them, and the list primitives the
// hash tables use to find and change a slot list in one locked step.
#pragma once

#include "kernel/systhread_internal.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "os/os.h"

namespace kiv {

// ---- classes ---------------------------------------------------------------------
// The class records of "linklist", "hashtab", "hashtab_entry" and "quickmap";
// null until containers_defineclasses has run.
extern class_record *g_linklist_class;
extern class_record *g_hashtab_class;
extern class_record *g_hashtab_entry_class;
extern class_record *g_quickmap_class;

// Creates the four container classes with class_new and class_addmethod. Runs
// before the class registry exists: the registry is itself a hashtab, whose
// slot lists are linklists. A second call does nothing.
void containers_defineclasses();
// Registers the four classes in "nobox"; called once the registry exists.
void containers_registerclasses();

// Each container file defines its own classes (called by containers_defineclasses).
void linklist_defineclass();
void hashtab_defineclasses();
void quickmap_defineclass();

// Every message function of the container classes has this one signature: the
// receiver and the eight pointer-sized arguments of direct dispatch.
using container_message = void *(*)(void *x, void *a1, void *a2, void *a3, void *a4, void *a5, void *a6, void *a7,
                                    void *a8);
#define KIV_CONTAINER_MESSAGE(name)                                                                             \
    void *name([[maybe_unused]] void *x, [[maybe_unused]] void *a1, [[maybe_unused]] void *a2,                  \
               [[maybe_unused]] void *a3, [[maybe_unused]] void *a4, [[maybe_unused]] void *a5,                 \
               [[maybe_unused]] void *a6, [[maybe_unused]] void *a7, [[maybe_unused]] void *a8)

// Constructors are called by object_new with the eight arguments and no receiver.
#define KIV_CONTAINER_CONSTRUCTOR(name)                                                                          \
    void *name([[maybe_unused]] void *a1, [[maybe_unused]] void *a2, [[maybe_unused]] void *a3,                 \
               [[maybe_unused]] void *a4, [[maybe_unused]] void *a5, [[maybe_unused]] void *a6,                 \
               [[maybe_unused]] void *a7, [[maybe_unused]] void *a8)

// Stores a function in a class as `method`; dispatch calls it back through its exact type.
template <class F>
inline method container_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// ---- list locking ------------------------------------------------------------------
// Takes a list's lock the way every list operation does (shared or exclusive; no
// lock for a lockless list or a read-only list with a critical section) and gives
// back exactly what it took, even when the read-only flag changes meanwhile. A
// critical section (the common lock) is entered and left inline.
class list_lock {
public:
    list_lock(linklist *x, bool exclusive) : list_(x), exclusive_(exclusive) { retake(); }
    ~list_lock() { release(); }
    list_lock(const list_lock &) = delete;
    list_lock &operator=(const list_lock &) = delete;
    void release() {
        if (taken_ == 3)
            os::critsec_exit(static_cast<os::critsec *>(lock_));
        else if (taken_)
            release_rwlock();
        taken_ = 0;
        lock_ = nullptr;
    }
    void retake() {
        if (taken_) return;
        void *l = list_->lock;
        if (!l) return;
        if (list_->lockkind == 0) {
            if (list_->readonly) return;
            os::critsec *c = resolve_lock(l);
            os::critsec_enter(c);
            lock_ = c;
            taken_ = 3;
        } else if (list_->lockkind == 1) {
            take_rwlock(l);
        }
    }

private:
    void take_rwlock(void *l);
    void release_rwlock();

    linklist *list_;
    void *lock_ = nullptr;  // the reader/writer lock, or the critical section entered
    int taken_ = 0;         // 0 nothing, 1 shared, 2 exclusive reader/writer lock, 3 critical section
    bool exclusive_;
};

// ---- list primitives for the hash tables ------------------------------------------
// Appends under a lock the caller already holds exclusively; the new element, or
// null when it cannot be allocated.
linklist_element *linklist_append_locked(linklist *x, void *item);
// Removes the element that holds item (by pointer, never reading item), with the
// removal rules of every list operation; the item is released per the flags
// unless chuck is set. Answers 0, or -1 when no element holds item.
long linklist_remove_item(linklist *x, void *item, bool chuck);
// Visits every non-null item in order with the list's lock taken once for the
// whole walk (shared, as every reading operation takes it) rather than given back
// around each visit as linklist_funall does. For kernel callers whose visit
// neither changes the list nor waits on another thread. visit answers true to
// stop; the answer is whether it stopped.
bool linklist_walk(linklist *x, bool (*visit)(void *item, void *context), void *context);
// Sorts with a comparison that receives a context pointer.
void linklist_sort_context(linklist *x, long (*compare)(void *context, void *a, void *b), void *context);

// ---- hash tables ---------------------------------------------------------------------
// Makes an entry object (key, value, flags 0, no owner); null when out of memory.
hashtab_entry *hashtab_entry_new(int64_t key, void *value);

}  // namespace kiv
