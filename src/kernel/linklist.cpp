// The kernel's doubly linked list: a lock per list, ownership flags that say how
// items are released, a cursor that makes item-by-item walks cheap, and
// iterations that run their callbacks unlocked and defer the removal of elements.
#include "kiv/linklist.h"

#include <atomic>
#include <cstdarg>
#include <new>

#include "kernel/containers.h"
#include "kernel/kernel.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/random.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace kiv {

class_record *g_linklist_class = nullptr;

namespace {

constexpr uint32_t kNotReleased = ownflag_notowned | ownflag_data;
const void *const kGlobalLock = reinterpret_cast<void *>(-1);

// ---- fields shared between threads ---------------------------------------------------
// The cursor and the iteration element are written under a shared lock by
// concurrent readers; the depth and the pending flag are read outside the lock.
// They are accessed atomically so those races stay well defined.

linklist_element *cursor_get(linklist *x) {
    return std::atomic_ref<linklist_element *>(x->cursor).load(std::memory_order_relaxed);
}
void cursor_set(linklist *x, linklist_element *e) {
    std::atomic_ref<linklist_element *>(x->cursor).store(e, std::memory_order_relaxed);
}
linklist_element *iter_get(linklist *x) {
    return std::atomic_ref<linklist_element *>(x->iterating).load(std::memory_order_relaxed);
}
void iter_set(linklist *x, linklist_element *e) {
    std::atomic_ref<linklist_element *>(x->iterating).store(e, std::memory_order_relaxed);
}
int32_t depth_get(linklist *x) { return std::atomic_ref<int32_t>(x->depth).load(); }
void depth_add(linklist *x, int32_t d) { std::atomic_ref<int32_t>(x->depth).fetch_add(d); }
int32_t pending_get(linklist *x) { return std::atomic_ref<int32_t>(x->pending).load(); }
void pending_set(linklist *x, int32_t v) { std::atomic_ref<int32_t>(x->pending).store(v); }

// ---- elements ---------------------------------------------------------------------------

linklist_element *element_new(void *item) {
    auto *e = static_cast<linklist_element *>(sysmem_newptrclear(sizeof(linklist_element)));
    if (e) e->item = item;
    return e;
}

// How an element's item is released: the list's ownership flags, the element's
// flags 1 and 2, and flag 1 when the operation only chucks.
uint32_t release_mode(linklist *x, linklist_element *e, bool chuck) {
    uint32_t how = (x->flags & (kNotReleased | ownflag_memory)) | (e->itemflags & kNotReleased);
    if (chuck) how |= ownflag_notowned;
    return how;
}

void release_item(void *item, uint32_t how) {
    if (!item || (how & kNotReleased)) return;
    if (how & ownflag_memory)
        sysmem_freeptr(item);
    else
        freeobject(item);
}

// Elements taken out of a list and items to release, kept until the lock is
// given back: a released object's free function may well use the same list.
struct disposal {
    linklist_element *chain = nullptr;
    disposal() = default;
    disposal(const disposal &) = delete;
    disposal &operator=(const disposal &) = delete;
    ~disposal() { run(); }
    void add(linklist_element *e, uint32_t how) {
        e->itemflags = how;
        e->prev = nullptr;
        e->next = chain;
        chain = e;
    }
    void run() {
        while (chain) {
            linklist_element *e = chain;
            chain = e->next;
            release_item(e->item, e->itemflags);
            sysmem_freeptr(e);
        }
    }
};

// ---- links (the caller holds the exclusive lock) ----------------------------------

void link_tail(linklist *x, linklist_element *e) {
    e->next = nullptr;
    e->prev = x->tail;
    if (x->tail)
        x->tail->next = e;
    else
        x->head = e;
    x->tail = e;
}

void link_head(linklist *x, linklist_element *e) {
    e->prev = nullptr;
    e->next = x->head;
    if (x->head)
        x->head->prev = e;
    else
        x->tail = e;
    x->head = e;
}

void link_before(linklist *x, linklist_element *e, linklist_element *at) {
    e->next = at;
    e->prev = at->prev;
    if (at->prev)
        at->prev->next = e;
    else
        x->head = e;
    at->prev = e;
}

void link_after(linklist *x, linklist_element *e, linklist_element *at) {
    e->prev = at;
    e->next = at->next;
    if (at->next)
        at->next->prev = e;
    else
        x->tail = e;
    at->next = e;
}

// Takes an element out of the chain; the count is not changed.
void unlink(linklist *x, linklist_element *e) {
    if (e->prev)
        e->prev->next = e->next;
    else
        x->head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        x->tail = e->prev;
    e->next = e->prev = nullptr;
}

// Takes an element out of the list for good.
void detach(linklist *x, linklist_element *e) {
    unlink(x, e);
    x->count--;
    if (cursor_get(x) == e) cursor_set(x, nullptr);
    if (iter_get(x) == e) iter_set(x, nullptr);
}

// From the nearer end of the list.
linklist_element *element_at(linklist *x, long index) {
    if (index < 0 || index >= x->count) return nullptr;
    if (index > x->count / 2) {
        linklist_element *e = x->tail;
        for (long i = x->count - 1; e && i > index; i--) e = e->prev;
        return e;
    }
    linklist_element *e = x->head;
    for (long i = 0; e && i < index; i++) e = e->next;
    return e;
}

// The element holding item: the cursor first, then a scan from the head.
linklist_element *element_of(linklist *x, void *item) {
    if (!item) return nullptr;
    linklist_element *c = cursor_get(x);
    if (c && c->item == item) return c;
    for (linklist_element *e = x->head; e; e = e->next)
        if (e->item == item) return e;
    return nullptr;
}

long index_of(linklist *x, linklist_element *target) {
    long i = 0;
    for (linklist_element *e = x->head; e; e = e->next, i++)
        if (e == target) return i;
    return -1;
}

// ---- removal --------------------------------------------------------------------------
// An element may be unlinked and freed at once when no iteration runs, or when
// the only running iteration is visiting that very element (it has already
// remembered the next one). Otherwise an iteration may hold the element as its
// current or next one, so its item is released, the element stays linked with
// a null item and is freed by the purge after the last iteration.
//
// Iterations increase the depth only while holding the lock, so under the
// exclusive lock a depth of 0 stays 0. The pending flag is raised before the
// depth is read again, and an ending iteration lowers the depth before it
// reads the flag: one of the two always sees the other, so a marked element is
// never left without a purge.
bool may_free_now(linklist *x, linklist_element *e) {
    int32_t depth = depth_get(x);
    if (depth == 0) return true;
    if (depth == 1 && e == iter_get(x)) return true;
    pending_set(x, 1);
    return depth_get(x) == 0;
}

void mark(linklist_element *e, uint32_t how, disposal &d) {
    void *item = e->item;
    e->item = nullptr;
    e->marked = 1;
    if (item && !(how & kNotReleased)) {
        linklist_element *carrier = element_new(item);
        if (carrier)
            d.add(carrier, how);
        else
            release_item(item, how);
    }
}

// Removes one element; true when it left the list, false when it was only marked.
bool remove_element(linklist *x, linklist_element *e, bool chuck, disposal &d) {
    uint32_t how = release_mode(x, e, chuck);
    if (may_free_now(x, e)) {
        detach(x, e);
        d.add(e, how);
        return true;
    }
    mark(e, how, d);
    return false;
}

// Frees the elements marked during iterations once the last iteration has ended.
void purge(linklist *x) {
    if (!pending_get(x)) return;
    disposal d;
    list_lock lock(x, true);
    if (!pending_get(x) || depth_get(x) != 0) return;
    pending_set(x, 0);
    linklist_element *next;
    for (linklist_element *e = x->head; e; e = next) {
        next = e->next;
        if (e->marked) {
            detach(x, e);
            d.add(e, ownflag_notowned);
        }
    }
    for (linklist_element *e = x->detached; e; e = next) {
        next = e->next;
        d.add(e, ownflag_notowned);
    }
    x->detached = nullptr;
}

// Releases the items of a chain taken out of a list (with the list's flags as
// they were when it was taken) and frees its elements, in one pass from its last
// element back to its first (the order in which a clear has always released
// them). The chain is no longer reachable from the list, so nothing else reads
// or changes it.
void dispose_chain_backwards(linklist_element *last, uint32_t listflags) {
    for (linklist_element *e = last, *prev; e; e = prev) {
        prev = e->prev;
        uint32_t how = (listflags & (kNotReleased | ownflag_memory)) | (e->itemflags & kNotReleased);
        release_item(e->item, how);
        sysmem_freeptr(e);
    }
}

// Frees the elements of a chain whose items are not released, first to last.
void free_elements(linklist_element *e) {
    for (linklist_element *next; e; e = next) {
        next = e->next;
        sysmem_freeptr(e);
    }
}

// The part of a clear that runs while iterations still hold elements: the
// element the only iteration visits goes at once; the others are marked and
// set aside for the purge. The caller then empties the list.
void clear_marking(linklist *x, disposal &d) {
    linklist_element *current = depth_get(x) == 1 ? iter_get(x) : nullptr;
    linklist_element *next;
    for (linklist_element *e = x->head; e; e = next) {
        next = e->next;
        uint32_t how = release_mode(x, e, false);
        if (e == current) {
            unlink(x, e);
            d.add(e, how);
        } else {
            mark(e, how, d);
        }
    }
    if (x->head) {
        if (x->detached) {
            linklist_element *end = x->detached;
            while (end->next) end = end->next;
            end->next = x->head;
            x->head->prev = end;
        } else {
            x->detached = x->head;
        }
    }
}

void clear_list(linklist *x) {
    linklist_element *last = nullptr;
    uint32_t listflags = 0;
    disposal d;
    {
        list_lock lock(x, true);
        if (!x->head) return;
        bool now = depth_get(x) == 0;
        if (!now) {
            pending_set(x, 1);
            now = depth_get(x) == 0;
        }
        if (now) {
            // No iteration holds an element: the whole chain leaves the list at
            // once and is released after the lock is given back.
            last = x->tail;
            listflags = x->flags;
        } else {
            clear_marking(x, d);
        }
        x->head = x->tail = nullptr;
        x->count = 0;
        cursor_set(x, nullptr);
        iter_set(x, nullptr);
    }
    dispose_chain_backwards(last, listflags);
}

// Frees every element and forgets every item without releasing it. Both chains
// leave the list under the lock; their elements are freed after it.
void chuck_elements(linklist *x) {
    linklist_element *chain, *detached;
    {
        list_lock lock(x, true);
        chain = x->head;
        detached = x->detached;
        x->head = x->tail = x->detached = nullptr;
        x->count = 0;
        cursor_set(x, nullptr);
        iter_set(x, nullptr);
    }
    free_elements(chain);
    free_elements(detached);
}

// ---- locks ------------------------------------------------------------------------------

void *create_lock(long kind) {
    if (kind == 0) return os::critsec_new(kLockSpinCount);  // null (no lock) when it could not be made
    if (kind == 1) {
        systhread_rwlock l = nullptr;
        if (systhread_rwlock_new(&l, 0) != 0) return nullptr;
        return l;
    }
    return nullptr;
}

void delete_lock(linklist *x) {
    void *l = x->lock;
    x->lock = nullptr;
    if (!l || l == kGlobalLock) return;
    if (x->lockkind == 1)
        systhread_rwlock_free(static_cast<systhread_rwlock>(l));
    else if (x->lockkind == 0)
        os::critsec_free(static_cast<os::critsec *>(l));
}

linklist *list_make(long lockkind, long readonly, bool withlock) {
    if (!g_linklist_class) return nullptr;
    auto *x = static_cast<linklist *>(object_alloc(g_linklist_class));
    if (!x) return nullptr;
    x->count = 0;
    x->head = x->tail = nullptr;
    x->readonly = static_cast<int32_t>(readonly);
    x->lock = nullptr;
    x->cursor = nullptr;
    x->flags = 0;
    x->iterating = nullptr;
    x->depth = 0;
    x->pending = 0;
    x->lockkind = static_cast<int32_t>(lockkind);
    x->detached = nullptr;
    if (withlock) x->lock = create_lock(lockkind);
    return x;
}

void linklist_free(void *p) {
    auto *x = static_cast<linklist *>(p);
    clear_list(x);
    // A list must not be freed while iterating; anything set aside goes now.
    linklist_element *detached = x->detached;
    x->detached = nullptr;
    free_elements(detached);
    delete_lock(x);
}

// ---- iteration -----------------------------------------------------------------------------
// Visits every non-null item with the lock released around each visit; visit
// answers true to stop. Answers whether it stopped.
template <class Visit>
bool iterate(linklist *x, Visit &&visit) {
    bool stopped = false;
    {
        list_lock lock(x, false);
        linklist_element *saved = iter_get(x);
        depth_add(x, 1);
        linklist_element *next;
        for (linklist_element *e = x->head; e; e = next) {
            iter_set(x, e);
            next = e->next;
            void *item = e->item;
            if (!item) continue;
            // A visit usually takes long enough for the next element to arrive
            // in the cache meanwhile; it is only a hint, nothing is read early.
            if (next) __builtin_prefetch(next);
            lock.release();
            bool stop = visit(item);
            lock.retake();
            if (stop) {
                stopped = true;
                break;
            }
        }
        iter_set(x, saved);
    }
    depth_add(x, -1);
    purge(x);
    return stopped;
}

// Bottom-up merge sort of the chain; a comparison never sees the null item of
// a marked element (those are taken first, which keeps the other items in order).
template <class Compare>
void sort_chain(linklist *x, Compare &&compare) {
    linklist_element *list = x->head;
    if (!list) return;
    for (long insize = 1;; insize *= 2) {
        linklist_element *p = list, *tail = nullptr;
        list = nullptr;
        long merges = 0;
        while (p) {
            merges++;
            linklist_element *q = p;
            long psize = 0;
            for (long i = 0; i < insize && q; i++, psize++) q = q->next;
            long qsize = insize;
            while (psize > 0 || (qsize > 0 && q)) {
                linklist_element *e;
                bool take_p;
                if (psize == 0)
                    take_p = false;
                else if (qsize == 0 || !q)
                    take_p = true;
                else if (!p->item)
                    take_p = true;
                else if (!q->item)
                    take_p = false;
                else
                    take_p = compare(p->item, q->item) != 0;
                if (take_p) {
                    e = p;
                    p = p->next;
                    psize--;
                } else {
                    e = q;
                    q = q->next;
                    qsize--;
                }
                if (tail)
                    tail->next = e;
                else
                    list = e;
                e->prev = tail;
                tail = e;
            }
            p = q;
        }
        tail->next = nullptr;
        if (merges <= 1) {
            x->head = list;
            x->tail = tail;
            return;
        }
    }
}

void swap_items(linklist_element *a, linklist_element *b) {
    void *t = a->item;
    a->item = b->item;
    b->item = t;
}

void *as_ptr(long v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }
long as_long(void *p) { return static_cast<long>(reinterpret_cast<intptr_t>(p)); }

}  // namespace

// ---- list_lock ----------------------------------------------------------------------------------

void list_lock::take_rwlock(void *l) {
    auto *rw = static_cast<systhread_rwlock>(l);
    if (exclusive_) {
        systhread_rwlock_wrlock(rw);
        taken_ = 2;
    } else {
        systhread_rwlock_rdlock(rw);
        taken_ = 1;
    }
    lock_ = l;
}

void list_lock::release_rwlock() {
    if (taken_ == 1)
        systhread_rwlock_rdunlock(static_cast<systhread_rwlock>(lock_));
    else if (taken_ == 2)
        systhread_rwlock_wrunlock(static_cast<systhread_rwlock>(lock_));
}

// ---- primitives for the hash tables -----------------------------------------------------------

bool linklist_walk(linklist *x, bool (*visit)(void *item, void *context), void *context) {
    if (!x || !visit) return false;
    list_lock lock(x, false);
    for (linklist_element *e = x->head; e; e = e->next) {
        void *item = e->item;
        if (!item) continue;
        if (e->next) __builtin_prefetch(e->next);  // arrives while the item is visited
        if (visit(item, context)) return true;
    }
    return false;
}

linklist_element *linklist_append_locked(linklist *x, void *item) {
    linklist_element *e = element_new(item);
    if (!e) return nullptr;
    link_tail(x, e);
    x->count++;
    return e;
}

long linklist_remove_item(linklist *x, void *item, bool chuck) {
    if (!x || !item) return -1;
    disposal d;
    list_lock lock(x, true);
    for (linklist_element *e = x->head; e; e = e->next) {
        if (e->item == item) {
            remove_element(x, e, chuck, d);
            return 0;
        }
    }
    return -1;
}

void linklist_sort_context(linklist *x, long (*compare)(void *context, void *a, void *b), void *context) {
    if (!x || !x->head || !compare) return;
    list_lock lock(x, true);
    sort_chain(x, [&](void *a, void *b) { return compare(context, a, b); });
}

// ---- the class ----------------------------------------------------------------------------------

namespace {

KIV_CONTAINER_MESSAGE(m_chuck) {
    linklist_chuck(static_cast<linklist *>(x));
    return nullptr;
}
KIV_CONTAINER_MESSAGE(m_chuckindex) { return as_ptr(linklist_chuckindex(static_cast<linklist *>(x), as_long(a1))); }
KIV_CONTAINER_MESSAGE(m_getsize) { return as_ptr(linklist_getsize(static_cast<linklist *>(x))); }
KIV_CONTAINER_MESSAGE(m_getindex) { return linklist_getindex(static_cast<linklist *>(x), as_long(a1)); }
KIV_CONTAINER_MESSAGE(m_objptr2index) { return as_ptr(linklist_objptr2index(static_cast<linklist *>(x), a1)); }
KIV_CONTAINER_MESSAGE(m_append) { return as_ptr(linklist_append(static_cast<linklist *>(x), a1)); }
KIV_CONTAINER_MESSAGE(m_insert) { return as_ptr(linklist_insertindex(static_cast<linklist *>(x), a1, as_long(a2))); }
KIV_CONTAINER_MESSAGE(m_delete) { return as_ptr(linklist_deleteindex(static_cast<linklist *>(x), as_long(a1))); }
KIV_CONTAINER_MESSAGE(m_clear) {
    linklist_clear(static_cast<linklist *>(x));
    return nullptr;
}
KIV_CONTAINER_MESSAGE(m_makearray) {
    return as_ptr(linklist_makearray(static_cast<linklist *>(x), static_cast<void **>(a1), as_long(a2)));
}
KIV_CONTAINER_MESSAGE(m_reverse) {
    linklist_reverse(static_cast<linklist *>(x));
    return nullptr;
}
KIV_CONTAINER_MESSAGE(m_rotate) {
    linklist_rotate(static_cast<linklist *>(x), as_long(a1));
    return nullptr;
}
KIV_CONTAINER_MESSAGE(m_shuffle) {
    linklist_shuffle(static_cast<linklist *>(x));
    return nullptr;
}
KIV_CONTAINER_MESSAGE(m_swap) {
    linklist_swap(static_cast<linklist *>(x), as_long(a1), as_long(a2));
    return nullptr;
}
KIV_CONTAINER_MESSAGE(m_findfirst) {
    return as_ptr(linklist_findfirst(static_cast<linklist *>(x), static_cast<void **>(a1),
                                     reinterpret_cast<linklist_test>(a2), a3));
}
KIV_CONTAINER_MESSAGE(m_findall) {
    linklist_findall(static_cast<linklist *>(x), static_cast<linklist **>(a1), reinterpret_cast<linklist_test>(a2),
                     a3);
    return nullptr;
}
KIV_CONTAINER_MESSAGE(m_methodall) {
    linklist_methodall(static_cast<linklist *>(x), static_cast<symbol *>(a1), a2, a3, a4, a5, a6, a7, a8, nullptr);
    return nullptr;
}
KIV_CONTAINER_MESSAGE(m_methodindex) {
    return linklist_methodindex(static_cast<linklist *>(x), as_long(a1), static_cast<symbol *>(a2), a3, a4, a5, a6,
                                a7, a8, nullptr, nullptr);
}
KIV_CONTAINER_MESSAGE(m_sort) {
    linklist_sort(static_cast<linklist *>(x), reinterpret_cast<linklist_compare>(a1));
    return nullptr;
}
KIV_CONTAINER_MESSAGE(m_funall) {
    return as_ptr(linklist_funall(static_cast<linklist *>(x), reinterpret_cast<linklist_fun>(a1), a2));
}
KIV_CONTAINER_MESSAGE(m_funall_break) {
    return as_ptr(linklist_funall_break(static_cast<linklist *>(x), reinterpret_cast<linklist_fun>(a1), a2));
}
KIV_CONTAINER_MESSAGE(m_funindex) {
    return linklist_funindex(static_cast<linklist *>(x), as_long(a1), reinterpret_cast<linklist_fun>(a2), a3);
}
KIV_CONTAINER_MESSAGE(m_substitute) { return as_ptr(linklist_substitute(static_cast<linklist *>(x), a1, a2)); }
KIV_CONTAINER_MESSAGE(m_prev) {
    return as_ptr(linklist_prev(static_cast<linklist *>(x), a1, static_cast<void **>(a2)));
}
KIV_CONTAINER_MESSAGE(m_next) {
    return as_ptr(linklist_next(static_cast<linklist *>(x), a1, static_cast<void **>(a2)));
}
KIV_CONTAINER_MESSAGE(m_last) { return as_ptr(linklist_last(static_cast<linklist *>(x), static_cast<void **>(a1))); }
KIV_CONTAINER_MESSAGE(m_readonly) {
    linklist_readonly(static_cast<linklist *>(x), as_long(a1));
    return nullptr;
}
KIV_CONTAINER_MESSAGE(m_flags) {
    linklist_flags(static_cast<linklist *>(x), as_long(a1));
    return nullptr;
}
KIV_CONTAINER_MESSAGE(m_getflags) { return as_ptr(linklist_getflags(static_cast<linklist *>(x))); }
KIV_CONTAINER_MESSAGE(m_objptrflags) {
    linklist_objptrflags(static_cast<linklist *>(x), a1, as_long(a2));
    return nullptr;
}
KIV_CONTAINER_MESSAGE(m_getobjptrflags) { return as_ptr(linklist_getobjptrflags(static_cast<linklist *>(x), a1)); }
KIV_CONTAINER_MESSAGE(m_isiterating) { return as_ptr(linklist_isiterating(static_cast<linklist *>(x))); }

KIV_CONTAINER_CONSTRUCTOR(m_new) { return linklist_new(); }

}  // namespace

void linklist_defineclass() {
    if (g_linklist_class) return;
    class_record *c = class_new("linklist", container_method(&m_new), container_method(&linklist_free),
                                static_cast<long>(sizeof(linklist)), nullptr, atomtype_cant, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NOZERO;
    g_linklist_class = c;
    static const struct {
        const char *name;
        container_message fn;
    } messages[] = {
        {"chuck", m_chuck},
        {"chuckindex", m_chuckindex},
        {"getsize", m_getsize},
        {"getindex", m_getindex},
        {"objptr2index", m_objptr2index},
        {"append", m_append},
        {"insert", m_insert},
        {"delete", m_delete},
        {"clear", m_clear},
        {"makearray", m_makearray},
        {"reverse", m_reverse},
        {"rotate", m_rotate},
        {"shuffle", m_shuffle},
        {"swap", m_swap},
        {"findfirst", m_findfirst},
        {"findall", m_findall},
        {"methodall", m_methodall},
        {"methodindex", m_methodindex},
        {"sort", m_sort},
        {"funall", m_funall},
        {"funallsafe", m_funall},
        {"funall_break", m_funall_break},
        {"funindex", m_funindex},
        {"substitute", m_substitute},
        {"prev", m_prev},
        {"next", m_next},
        {"last", m_last},
        {"readonly", m_readonly},
        {"flags", m_flags},
        {"getflags", m_getflags},
        {"objptrflags", m_objptrflags},
        {"getobjptrflags", m_getobjptrflags},
        {"isiterating", m_isiterating},
    };
    for (const auto &m : messages) class_addmethod(c, container_method(m.fn), m.name, atomtype_cant, 0);
}

}  // namespace kiv

using namespace kiv;

// ---- creation and lifetime ---------------------------------------------------------------------

extern "C" KIV_API linklist *linklist_new(void) { return list_make(0, 0, true); }

extern "C" KIV_API linklist *linklist_new_lockkind(long lockkind) { return list_make(lockkind, 0, true); }

extern "C" KIV_API linklist *linklist_new_ro(long readonly) { return list_make(0, readonly, readonly == 0); }

extern "C" KIV_API void linklist_chuck(linklist *x) {
    if (!x) return;
    chuck_elements(x);
    freeobject(x);
}

// ---- queries ---------------------------------------------------------------------------------------

extern "C" KIV_API long linklist_getsize(linklist *x) {
    if (!x) return 0;
    list_lock lock(x, false);
    return x->count;
}

extern "C" KIV_API void *linklist_getindex(linklist *x, long index) {
    if (!x) return nullptr;
    list_lock lock(x, false);
    linklist_element *e = element_at(x, index);
    return e ? e->item : nullptr;
}

extern "C" KIV_API long linklist_objptr2index(linklist *x, void *item) {
    if (!x || !item) return -1;
    list_lock lock(x, false);
    long i = 0;
    for (linklist_element *e = x->head; e; e = e->next, i++)
        if (e->item == item) return i;
    return -1;
}

extern "C" KIV_API long linklist_getflags(linklist *x) {
    if (!x) return 0;
    list_lock lock(x, false);
    return x->flags;
}

extern "C" KIV_API long linklist_getobjptrflags(linklist *x, void *item) {
    if (!x) return 0;
    list_lock lock(x, false);
    linklist_element *e = element_of(x, item);
    return e ? e->itemflags : 0;
}

extern "C" KIV_API long linklist_isiterating(linklist *x) { return x ? depth_get(x) : 0; }

extern "C" KIV_API long linklist_findfirst(linklist *x, void **out, linklist_test test, void *arg) {
    if (out) *out = nullptr;
    if (!x || !test) return -1;
    list_lock lock(x, false);
    long i = 0;
    for (linklist_element *e = x->head; e; e = e->next, i++) {
        if (e->item && test(e->item, arg)) {
            if (out) *out = e->item;
            return i;
        }
    }
    return -1;
}

extern "C" KIV_API void linklist_findall(linklist *x, linklist **out, linklist_test test, void *arg) {
    if (!out) return;
    *out = nullptr;
    if (!x || !test) return;
    list_lock lock(x, false);
    for (linklist_element *e = x->head; e; e = e->next) {
        if (e->item && test(e->item, arg)) {
            if (!*out) *out = linklist_new();
            if (!*out) return;
            linklist_append(*out, e->item);
        }
    }
}

extern "C" KIV_API long linklist_makearray(linklist *x, void **array, long max) {
    if (!x || !array) return -1;
    list_lock lock(x, false);
    if (!x->head) return -1;
    long n = 0;
    for (linklist_element *e = x->head; e && n < max; e = e->next) array[n++] = e->item;
    return n;
}

extern "C" KIV_API long linklist_toatoms(linklist *x, long max, atom *argv) {
    if (!x || !argv) return -1;
    list_lock lock(x, false);
    if (!x->head) return -1;
    long n = 0;
    for (linklist_element *e = x->head; e && n < max; e = e->next, n++) {
        argv[n].tag = atomtype_obj;
        argv[n].value.o = e->item;
    }
    return n;
}

extern "C" KIV_API long linklist_issorted(linklist *x, linklist_compare cmp) {
    if (!x || !cmp) return 1;
    list_lock lock(x, false);
    void *previous = nullptr;
    for (linklist_element *e = x->head; e; e = e->next) {
        if (!e->item) continue;  // marked elements are not part of the order
        if (previous && !cmp(previous, e->item)) return 0;
        previous = e->item;
    }
    return 1;
}

// ---- cursor walks ------------------------------------------------------------------------------------

extern "C" KIV_API kiv_err linklist_next(linklist *x, void *item, void **out) {
    if (out) *out = nullptr;
    if (!x || !out) return KIV_ERR_GENERIC;
    list_lock lock(x, false);
    linklist_element *e = element_of(x, item);
    if (!e) return KIV_ERR_NONE;
    linklist_element *n = e->next;
    *out = n ? n->item : nullptr;
    cursor_set(x, n);
    return KIV_ERR_NONE;
}

extern "C" KIV_API kiv_err linklist_prev(linklist *x, void *item, void **out) {
    if (out) *out = nullptr;
    if (!x || !out) return KIV_ERR_GENERIC;
    list_lock lock(x, false);
    linklist_element *e = element_of(x, item);
    if (!e) return KIV_ERR_NONE;
    linklist_element *p = e->prev;
    *out = p ? p->item : nullptr;
    cursor_set(x, p);
    return KIV_ERR_NONE;
}

extern "C" KIV_API kiv_err linklist_last(linklist *x, void **out) {
    if (out) *out = nullptr;
    if (!x || !out) return KIV_ERR_GENERIC;
    list_lock lock(x, false);
    *out = x->tail ? x->tail->item : nullptr;
    cursor_set(x, x->tail);
    return KIV_ERR_NONE;
}

// ---- insertion ------------------------------------------------------------------------------------------

extern "C" KIV_API long linklist_append(linklist *x, void *item) {
    if (!x) return -1;
    list_lock lock(x, true);
    if (!linklist_append_locked(x, item)) return -1;
    return x->count;
}

extern "C" KIV_API void linklist_append_unique(linklist *x, void *item) {
    if (!x) return;
    list_lock lock(x, true);
    if (item && element_of(x, item)) return;
    linklist_append_locked(x, item);
}

extern "C" KIV_API long linklist_insertindex(linklist *x, void *item, long index) {
    if (!x) return -1;
    list_lock lock(x, true);
    linklist_element *e = element_new(item);
    if (!e) return -1;
    long result;
    if (index < 0) {
        link_head(x, e);
        result = 0;
    } else if (index >= x->count) {
        result = x->count > 0 ? x->count - 1 : 0;
        link_tail(x, e);
    } else {
        link_before(x, e, element_at(x, index));
        result = index;
    }
    x->count++;
    return result;
}

extern "C" KIV_API long linklist_insert_sorted(linklist *x, void *item, linklist_compare cmp) {
    if (!x) return -1;
    list_lock lock(x, true);
    linklist_element *e = element_new(item);
    if (!e) return -1;
    long position = 0;
    linklist_element *at = nullptr;
    if (item && cmp) {
        for (linklist_element *c = x->head; c; c = c->next, position++) {
            if (c->item && cmp(item, c->item)) {
                at = c;
                break;
            }
        }
    }
    if (at) {
        link_before(x, e, at);
    } else {
        position = x->count;
        link_tail(x, e);
    }
    x->count++;
    return position;
}

// Puts a new element holding item next to the element holding existing.
static linklist_element *insert_beside(linklist *x, void *item, void *existing, bool before) {
    if (!x) return nullptr;
    list_lock lock(x, true);
    linklist_element *at = element_of(x, existing);
    if (!at) return nullptr;
    linklist_element *e = element_new(item);
    if (!e) return nullptr;
    if (before)
        link_before(x, e, at);
    else
        link_after(x, e, at);
    x->count++;
    return e;
}

extern "C" KIV_API linklist_element *linklist_insertbeforeobjptr(linklist *x, void *item, void *existing) {
    return insert_beside(x, item, existing, true);
}

extern "C" KIV_API linklist_element *linklist_insertafterobjptr(linklist *x, void *item, void *existing) {
    return insert_beside(x, item, existing, false);
}

// Moves the element holding item next to the element holding other.
static linklist_element *move_beside(linklist *x, void *item, void *other, bool before) {
    if (!x) return nullptr;
    list_lock lock(x, true);
    linklist_element *e = element_of(x, item);
    linklist_element *at = element_of(x, other);
    if (!e || !at) return nullptr;
    if (e == at) return e;
    unlink(x, e);
    if (before)
        link_before(x, e, at);
    else
        link_after(x, e, at);
    return e;
}

extern "C" KIV_API linklist_element *linklist_movebeforeobjptr(linklist *x, void *item, void *other) {
    return move_beside(x, item, other, true);
}

extern "C" KIV_API linklist_element *linklist_moveafterobjptr(linklist *x, void *item, void *other) {
    return move_beside(x, item, other, false);
}

// ---- removal ------------------------------------------------------------------------------------------------

extern "C" KIV_API long linklist_deleteindex(linklist *x, long index) {
    if (!x) return -1;
    disposal d;
    list_lock lock(x, true);
    linklist_element *e = element_at(x, index);
    if (!e) return -1;
    return remove_element(x, e, false, d) ? index : -1;
}

extern "C" KIV_API long linklist_chuckindex(linklist *x, long index) {
    if (!x) return -1;
    disposal d;
    list_lock lock(x, true);
    linklist_element *e = element_at(x, index);
    if (!e) return -1;
    e->itemflags |= ownflag_notowned;
    return remove_element(x, e, true, d) ? index : -1;
}

// Finds the first element holding item and removes it in one locked step.
static long remove_object(linklist *x, void *item, bool chuck) {
    if (!x || !item) return -1;
    disposal d;
    list_lock lock(x, true);
    for (linklist_element *e = x->head; e; e = e->next) {
        if (e->item == item) {
            if (chuck) e->itemflags |= ownflag_notowned;
            remove_element(x, e, chuck, d);
            return 0;
        }
    }
    return -1;
}

extern "C" KIV_API long linklist_deleteobject(linklist *x, void *item) { return remove_object(x, item, false); }

extern "C" KIV_API long linklist_chuckobject(linklist *x, void *item) { return remove_object(x, item, true); }

extern "C" KIV_API long linklist_chuckptr(linklist *x, linklist_element *element) {
    if (!x || !element) return -1;
    disposal d;
    list_lock lock(x, true);
    // The element is only compared with the list's own elements, never read, until found.
    if (index_of(x, element) < 0) return -1;
    element->itemflags |= ownflag_notowned;
    return remove_element(x, element, true, d) ? x->count : -1;
}

extern "C" KIV_API void linklist_clear(linklist *x) {
    if (x) clear_list(x);
}

extern "C" KIV_API long linklist_prune(linklist *x, linklist_test test, void *arg, long mode) {
    if (!x || !test) return -1;
    long removed = 0;
    bool chuck = (mode & 1) != 0;
    {
        disposal d;
        list_lock lock(x, true);
        linklist_element *saved = iter_get(x);
        depth_add(x, 1);
        // The iteration element stays null while a test runs: another removal of
        // the element being tested then only marks it, so it is still there
        // (with a null item) when the test returns.
        iter_set(x, nullptr);
        linklist_element *next;
        for (linklist_element *e = x->head; e; e = next) {
            next = e->next;
            void *item = e->item;
            if (!item) continue;
            lock.release();
            d.run();
            long pass = test(item, arg);
            lock.retake();
            if (!pass || e->item != item) continue;
            uint32_t how = release_mode(x, e, chuck);
            if (depth_get(x) == 1) {
                detach(x, e);
                d.add(e, how);
            } else {
                // An enclosing iteration may hold this element as its next one.
                pending_set(x, 1);
                mark(e, how, d);
            }
            removed++;
        }
        iter_set(x, saved);
        lock.release();
    }
    depth_add(x, -1);
    purge(x);
    return removed;
}

// ---- reordering ------------------------------------------------------------------------------------------

extern "C" KIV_API void linklist_swap(linklist *x, long a, long b) {
    if (!x) return;
    list_lock lock(x, true);
    linklist_element *ea = element_at(x, a);
    linklist_element *eb = element_at(x, b);
    if (ea && eb) swap_items(ea, eb);
}

extern "C" KIV_API void linklist_rotate(linklist *x, long n) {
    if (!x) return;
    list_lock lock(x, true);
    long count = x->count;
    if (count <= 1 || n == 0) return;
    // Rotating by the count leaves the order unchanged, so only the remainder moves.
    long steps = n > 0 ? n % count : (-(n + 1) % count) + 1;
    if (steps == count) return;
    for (long i = 0; i < steps; i++) {
        if (n > 0) {
            linklist_element *e = x->tail;
            unlink(x, e);
            link_head(x, e);
        } else {
            linklist_element *e = x->head;
            unlink(x, e);
            link_tail(x, e);
        }
    }
}

extern "C" KIV_API void linklist_reverse(linklist *x) {
    if (!x) return;
    list_lock lock(x, true);
    linklist_element *e = x->head;
    while (e) {
        linklist_element *next = e->next;
        e->next = e->prev;
        e->prev = next;
        e = next;
    }
    linklist_element *t = x->head;
    x->head = x->tail;
    x->tail = t;
}

extern "C" KIV_API void linklist_shuffle(linklist *x) {
    if (!x) return;
    list_lock lock(x, true);
    long count = x->count;
    if (count <= 1) return;
    auto *elements = new (std::nothrow) linklist_element *[static_cast<size_t>(count)];
    if (elements) {
        long i = 0;
        for (linklist_element *e = x->head; e && i < count; e = e->next) elements[i++] = e;
        for (long k = 0; k < count; k++) {
            long j = static_cast<long>(static_cast<unsigned long>(rerand()) % static_cast<unsigned long>(count));
            swap_items(elements[k], elements[j]);
        }
        delete[] elements;
    } else {
        for (long k = 0; k < count; k++) {
            long j = static_cast<long>(static_cast<unsigned long>(rerand()) % static_cast<unsigned long>(count));
            swap_items(element_at(x, k), element_at(x, j));
        }
    }
}

extern "C" KIV_API void linklist_sort(linklist *x, linklist_compare cmp) {
    if (!x || !x->head || !cmp) return;
    list_lock lock(x, true);
    sort_chain(x, cmp);
}

extern "C" KIV_API kiv_err linklist_substitute(linklist *x, void *olditem, void *newitem) {
    if (!x) return KIV_ERR_GENERIC;
    list_lock lock(x, true);
    linklist_element *e = element_of(x, olditem);
    if (!e) return KIV_ERR_GENERIC;
    e->item = newitem;
    return KIV_ERR_NONE;
}

// ---- settings -----------------------------------------------------------------------------------------------

extern "C" KIV_API void linklist_flags(linklist *x, long flags) {
    if (!x) return;
    list_lock lock(x, true);
    x->flags = static_cast<uint32_t>(flags);
}

extern "C" KIV_API void linklist_readonly(linklist *x, long readonly) {
    if (!x) return;
    // The lock object remembers what it took, so the release matches even though
    // the flag that decides whether a critical section is taken changes here.
    list_lock lock(x, true);
    x->readonly = static_cast<int32_t>(readonly);
    if (!readonly && !x->lock) x->lock = create_lock(x->lockkind);
}

extern "C" KIV_API void linklist_objptrflags(linklist *x, void *item, long flags) {
    if (!x) return;
    list_lock lock(x, true);
    linklist_element *e = element_of(x, item);
    if (e) e->itemflags = static_cast<uint32_t>(flags);
}

// ---- iteration with callbacks ----------------------------------------------------------------------------

extern "C" KIV_API long linklist_funall(linklist *x, linklist_fun fn, void *arg) {
    if (!x || !fn) return 0;
    iterate(x, [&](void *item) {
        fn(item, arg);
        return false;
    });
    return 0;
}

extern "C" KIV_API long linklist_funall_break(linklist *x, linklist_fun fn, void *arg) {
    if (!x || !fn) return 0;
    // The answer counts as 32 bits: only its low half decides whether to stop.
    bool stopped = iterate(x, [&](void *item) {
        return static_cast<int32_t>(reinterpret_cast<intptr_t>(fn(item, arg))) != 0;
    });
    return stopped ? 1 : 0;
}

extern "C" KIV_API void *linklist_funindex(linklist *x, long index, linklist_fun fn, void *arg) {
    if (!x || !fn) return nullptr;
    void *item = linklist_getindex(x, index);
    return item ? fn(item, arg) : nullptr;
}

extern "C" KIV_API void linklist_methodall_imp(linklist *x, symbol *selector, void *p1, void *p2, void *p3,
                                               void *p4, void *p5, void *p6, void *p7, void *p8) {
    if (!x || !selector) return;
    if (linklist_getflags(x) & (ownflag_data | ownflag_memory)) return;
    iterate(x, [&](void *item) {
        object_method_imp(item, selector, p1, p2, p3, p4, p5, p6, p7, p8);
        return false;
    });
}

// The variadic forms, for callers that take their address: they read all
// eight arguments, so such a caller must pass them all.
extern "C" KIV_API void(linklist_methodall)(linklist *x, symbol *selector, ...) {
    void *a[8];
    va_list ap;
    va_start(ap, selector);
    for (auto &p : a) p = va_arg(ap, void *);
    va_end(ap);
    linklist_methodall_imp(x, selector, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}

extern "C" KIV_API void *(linklist_methodindex)(linklist *x, long index, symbol *selector, ...) {
    void *a[8];
    va_list ap;
    va_start(ap, selector);
    for (auto &p : a) p = va_arg(ap, void *);
    va_end(ap);
    return linklist_methodindex_imp(x, index, selector, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}

extern "C" KIV_API void *linklist_methodindex_imp(linklist *x, long index, symbol *selector, void *p1, void *p2,
                                                 void *p3, void *p4, void *p5, void *p6, void *p7, void *p8) {
    if (!x || !selector) return nullptr;
    void *item;
    {
        list_lock lock(x, false);
        if (x->flags & (ownflag_data | ownflag_memory)) return nullptr;
        linklist_element *e = element_at(x, index);
        item = e ? e->item : nullptr;
    }
    if (!item) return nullptr;
    return object_method_imp(item, selector, p1, p2, p3, p4, p5, p6, p7, p8);
}

extern "C" KIV_API long linklist_match(void *item, void *value) { return item == value ? 1 : 0; }
