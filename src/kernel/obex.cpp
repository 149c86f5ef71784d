// Per-object storage: a 7-slot hash table with a header record carrying the
// fast slots, the reference count and the registration state; where a class
// keeps it (a field, or the first record of the inlet list); sticky tables.
#include "kernel/obex.h"

#include <cstring>
#include <new>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/post.h"
#include "kernel/ptrmap.h"
#include "kernel/registration.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace kiv {

namespace {

void dumpout_none(void *, symbol *, long, atom *) {}

// Symbols of the store, interned once.
struct ObexSymbols {
    symbol *attributes, *time, *hash_p, *hash_b, *hash_s, *dumpout, *all, *notify, *nobox;
};
const ObexSymbols &osym() {
    static const ObexSymbols s = [] {
        ObexSymbols k{};
        k.attributes = gensym("attributes");
        k.time = gensym("time");
        k.hash_p = gensym("#P");
        k.hash_b = gensym("#B");
        k.hash_s = gensym("#S");
        k.dumpout = gensym("dumpout");
        k.all = gensym("all");
        k.notify = gensym("notify");
        k.nobox = gensym("nobox");
        return k;
    }();
    return s;
}

// Holds the kernel's global critical section for a scope.
struct global_lock {
    global_lock() { critical_enter(nullptr); }
    ~global_lock() { critical_exit(nullptr); }
    global_lock(const global_lock &) = delete;
    global_lock &operator=(const global_lock &) = delete;
};

// ---- placement ------------------------------------------------------------------------------

enum class place { none, field, slot };

// Where instances of a class keep their store. A field must lie inside the
// instance and be pointer-aligned; otherwise the class has no usable store.
place placement_of(const class_record *c) {
    if (!c || c->obexoffset < 0) return place::none;
    if (c->obexoffset > 0) return obex_field_usable(c) ? place::field : place::none;
    return c->headeronly ? place::none : place::slot;
}

std::atomic_ref<hashtab *> field_of(void *x, const class_record *c) {
    return std::atomic_ref<hashtab *>(*reinterpret_cast<hashtab **>(static_cast<char *>(x) + c->obexoffset));
}

inlet_list_record *inlet_head(void *x) {
    return static_cast<inlet_list_record *>(
        std::atomic_ref<void *>(static_cast<object_header *>(x)->inlets).load(std::memory_order_acquire));
}

std::atomic_ref<hashtab *> slot_of(inlet_list_record *r) { return std::atomic_ref<hashtab *>(r->store); }

// The store of a valid object of class c placed at p.
hashtab *read_store(void *x, const class_record *c, place p) {
    if (p == place::field) return field_of(x, c).load(std::memory_order_acquire);
    if (p == place::slot) {
        inlet_list_record *head = inlet_head(x);
        return head ? slot_of(head).load(std::memory_order_acquire) : nullptr;
    }
    return nullptr;
}

class_record *g_obex_container_class = nullptr;

// ---- the store ----------------------------------------------------------------------------------

hashtab *store_new() {
    hashtab *t = hashtab_new(7);
    if (!t) return nullptr;
    void *block = sysmem_newptrclear(sizeof(obex_header));
    if (!block) {
        freeobject(t);
        return nullptr;
    }
    auto *h = new (block) obex_header{};
    h->notify.store(notify_unlooked(), std::memory_order_relaxed);
    h->refcount.store(1, std::memory_order_relaxed);
    t->userdata = h;
    return t;
}

// Frees a store that no object holds any more: the header first, so nothing
// freed with the table's values can reach it through the table, then the table.
void store_destroy(hashtab *t) {
    if (!t) return;
    if (auto *h = static_cast<obex_header *>(t->userdata)) {
        t->userdata = nullptr;
        if (h->free_watches) sysmem_freeptr(h->free_watches);
        h->~obex_header();
        sysmem_freeptr(h);
    }
    freeobject(t);
}

// Puts a placeholder carrying store at the head of an empty inlet list; the
// caller holds the global critical section.
bool placeholder_make(void *x, hashtab *store) {
    class_record *c = obex_container_class();
    if (!c) return false;
    auto *r = static_cast<inlet_list_record *>(object_alloc(c));
    if (!r) return false;
    r->owner = x;
    r->next = nullptr;
    slot_of(r).store(store, std::memory_order_release);
    std::atomic_ref<void *>(static_cast<object_header *>(x)->inlets).store(r, std::memory_order_release);
    return true;
}

// The slot half of object_obex_set_sneaky; the caller holds the global
// critical section and has checked that x may have an inlet list.
kiv_err slot_put(void *x, hashtab *store) {
    inlet_list_record *head = inlet_head(x);
    if (!head) {
        if (!store) return KIV_ERR_NONE;
        return placeholder_make(x, store) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
    }
    hashtab *held = slot_of(head).load(std::memory_order_acquire);
    if (held && store && held != store) {
        error("object_obex_set_sneaky: already existing outlet object %s for %s", object_classname(held)->name,
              object_classname(x)->name);
        return KIV_ERR_GENERIC;
    }
    slot_of(head).store(store, std::memory_order_release);
    return KIV_ERR_NONE;
}

// Frees the placeholder at the head of x's inlet list, which is alone there.
void placeholder_drop(void *x, inlet_list_record *r) {
    std::atomic_ref<void *>(static_cast<object_header *>(x)->inlets).store(r->next, std::memory_order_release);
    r->next = nullptr;
    slot_of(r).store(nullptr, std::memory_order_release);
    freeobject(r);
}

// ---- the placeholder class ------------------------------------------------------------------

void *obex_container_new(void *owner, void *, void *, void *, void *, void *, void *, void *) {
    class_record *c = obex_container_class();
    if (!c) return nullptr;
    auto *r = static_cast<inlet_list_record *>(object_alloc(c));
    if (r) r->owner = owner;
    return r;
}

// Frees a store the placeholder still carries (its owner is being freed) and
// unlinks it from its owner's list when it is there.
void obex_container_free(void *p) {
    auto *r = static_cast<inlet_list_record *>(p);
    hashtab *store = slot_of(r).exchange(nullptr, std::memory_order_acq_rel);
    if (store) store_destroy(store);
    void *owner = r->owner;
    if (!owner || !object_is_valid(owner)) return;
    auto *h = static_cast<object_header *>(owner);
    if (h->inlets == r) {
        h->inlets = r->next;
        return;
    }
    for (auto *e = static_cast<inlet_list_record *>(h->inlets); e; e = e->next) {
        if (e->next == r) {
            e->next = r->next;
            return;
        }
    }
}

// ---- fast slots ---------------------------------------------------------------------------------

std::atomic<void *> *fast_slot(obex_header *h, symbol *key) {
    const ObexSymbols &s = osym();
    if (key == s.hash_p) return &h->patcher;
    if (key == s.hash_b) return &h->box;
    if (key == s.hash_s) return &h->scheduler;
    if (key == s.attributes) return &h->attributes;
    if (key == s.time) return &h->time;
    return nullptr;
}

bool header_only_key(symbol *key) {
    const ObexSymbols &s = osym();
    return key == s.hash_p || key == s.hash_b || key == s.hash_s;
}

// ---- hook adapters ------------------------------------------------------------------------------

kiv_err hook_obex_store(void *x, symbol *key, void *value) { return object_obex_store(x, key, value); }
kiv_err hook_obex_lookup(void *x, symbol *key, void **value) { return object_obex_lookup(x, key, value); }
bool no_implied_slots(void *, void **, void **) { return false; }

// The value of a key an object without a store implies, through the hook.
kiv_err implied_slot(void *x, symbol *key, void **value) {
    const ObexSymbols &s = osym();
    if (key != s.hash_p && key != s.hash_b) return KIV_ERR_GENERIC;
    void *patcher = nullptr, *box = nullptr;
    if (!obex_implied_slots_hook(x, &patcher, &box)) return KIV_ERR_GENERIC;
    *value = key == s.hash_p ? patcher : box;
    return *value ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

// ---- the patcher and box of a box object, kept aside ----------------------------------------
// An object of a box class (not itself a box: the object an object box made)
// stores its patcher ("#P") and its box ("#B") when it is made, and most store
// nothing else. While it has no store the two are kept in one map instead (an
// entry with both values), so that such an object pays a map entry for them
// rather than a store. A store made later starts with them (and holds them
// from then on); freeing the object forgets them. The map is changed under
// the kernel's global critical section, like the making of stores.
ptrmap2 *aside_map() {
    static ptrmap2 *m = ptrmap2_new();
    return m;
}
std::atomic<bool> g_aside_used{false};

bool keeps_aside(const class_record *c) {
    return c && (c->flags & CLASS_FLAG_BOX) && !(c->flags & CLASS_FLAG_UI) && obex_possible_class(c);
}
// The value of the map's entries that holds a key kept aside, or -1.
int aside_value(symbol *key) {
    const ObexSymbols &s = osym();
    if (key == s.hash_p) return 0;
    if (key == s.hash_b) return 1;
    return -1;
}
// What x keeps aside under key (x valid, of class c, without a store), or null.
void *aside_find(void *x, const class_record *c, symbol *key) {
    if (!g_aside_used.load(std::memory_order_acquire) || !keeps_aside(c)) return nullptr;
    int which = aside_value(key);
    return which >= 0 ? ptrmap2_find(aside_map(), x, which) : nullptr;
}

void *hook_obex_box(void *x) {
    void *box = nullptr;
    object_obex_lookup(x, osym().hash_b, &box);
    return box;
}

}  // namespace

void (*obex_dumpout_hook)(void *outlet, symbol *s, long argc, atom *argv) = dumpout_none;
bool (*obex_implied_slots_hook)(void *x, void **patcher, void **box) = no_implied_slots;

class_record *obex_container_class() {
    if (g_obex_container_class) return g_obex_container_class;
    class_record *c = class_new("obex_container", as_method(&obex_container_new), as_method(&obex_container_free),
                                long(sizeof(inlet_list_record)), nullptr, atomtype_cant, 0);
    if (!c) return nullptr;
    c->headeronly = 1;
    g_obex_container_class = c;
    return c;
}

bool is_obex_container(const void *record) {
    return record && g_obex_container_class && object_is_valid_inline(record) &&
           registry_class_of(record) == g_obex_container_class;
}

bool obex_possible(void *x) {
    if (!object_is_valid(x)) return false;
    return placement_of(registry_class_of(x)) != place::none;
}

hashtab *obex_get(void *x) {
    if (!object_is_valid(x)) return nullptr;
    const class_record *c = registry_class_of(x);
    return read_store(x, c, placement_of(c));
}

hashtab *obex_enforce(void *x) {
    if (!object_is_valid(x)) return nullptr;
    return obex_enforce_valid(x, registry_class_of(x));
}

hashtab *obex_enforce_valid(void *x, const class_record *c) {
    place p = placement_of(c);
    if (p == place::none) return nullptr;
    if (hashtab *t = read_store(x, c, p)) return t;
    global_lock lock;
    if (hashtab *t = read_store(x, c, p)) return t;  // made meanwhile by another thread
    hashtab *t = store_new();
    if (!t) return nullptr;
    // What the object implied or kept aside without a store, the store now holds.
    void *patcher = nullptr, *box = nullptr;
    if (!obex_implied_slots_hook(x, &patcher, &box)) {
        patcher = aside_find(x, c, osym().hash_p);
        box = aside_find(x, c, osym().hash_b);
    }
    if (obex_header *h = obex_header_of(t)) {
        h->patcher.store(patcher, std::memory_order_relaxed);
        h->box.store(box, std::memory_order_relaxed);
    }
    bool placed;
    if (p == place::field) {
        field_of(x, c).store(t, std::memory_order_release);
        placed = true;
    } else {
        placed = slot_put(x, t) == KIV_ERR_NONE;
    }
    if (!placed) {
        store_destroy(t);
        return nullptr;
    }
    return read_store(x, c, p);
}

void *obex_aside_box(void *x, const class_record *c) { return aside_find(x, c, osym().hash_b); }

void obex_aside_reserve(long more) {
    global_lock lock;
    ptrmap2_reserve(aside_map(), more);
}

void obex_aside_forget(void *x, const class_record *c) {
    if (!g_aside_used.load(std::memory_order_acquire) || !keeps_aside(c)) return;
    global_lock lock;
    ptrmap2_remove(aside_map(), x);
}

uint32_t obex_flags(void *x) {
    obex_header *h = obex_header_get(x);
    return h ? h->flags.load(std::memory_order_acquire) : 0;
}

void obex_flags_set(void *x, uint32_t bits) {
    global_lock lock;
    if (obex_header *h = obex_header_get(x)) h->flags.fetch_or(bits, std::memory_order_acq_rel);
}

void obex_flags_clear(void *x, uint32_t bits) {
    global_lock lock;
    if (obex_header *h = obex_header_get(x)) {
        h->flags.fetch_and(~bits, std::memory_order_acq_rel);
        if (bits & obex_flag_registered) h->registration = nullptr;
    }
}

method obex_notify_function(void *x) {
    obex_header *h = obex_header_get(x);
    if (!h) {
        method m = object_getmethod(x, osym().notify);
        return m == method_false_fn() ? nullptr : m;
    }
    method m = h->notify.load(std::memory_order_acquire);
    if (m == notify_unlooked()) {
        m = object_getmethod(x, osym().notify);
        if (m == method_false_fn()) m = nullptr;
        h->notify.store(m, std::memory_order_release);
    }
    return m;
}

bool obex_mark_in_context(void *x) {
    if (!x || !object_is_valid(x)) return false;
    const class_record *c = registry_class_of(x);
    if (!obex_possible_class(c)) return false;
    hashtab *t = obex_get_valid(x, c);
    if (!t) t = obex_enforce_valid(x, c);
    obex_header *h = obex_header_of(t);
    if (!h) return false;
    // Once marked, an object stays marked: opening a context costs one load then.
    if (!(h->flags.load(std::memory_order_acquire) & obex_flag_in_context))
        h->flags.fetch_or(obex_flag_in_context, std::memory_order_acq_rel);
    return true;
}

bool obex_watch_free(void *x, obex_free_fn fn, void *arg) {
    if (!fn) return false;
    obex_header *h = obex_header_of(obex_enforce(x));
    if (!h) return false;
    global_lock lock;
    uint32_t n = h->free_watch_count.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; i++)
        if (h->free_watches[i].fn == fn && h->free_watches[i].arg == arg) return true;
    if (n == h->free_watch_capacity) {
        uint32_t capacity = h->free_watch_capacity ? h->free_watch_capacity * 2 : 2;
        auto *grown = static_cast<obex_free_watch *>(sysmem_newptr(uint64_t(capacity) * sizeof(obex_free_watch)));
        if (!grown) return false;
        if (h->free_watches) {
            std::memcpy(grown, h->free_watches, n * sizeof(obex_free_watch));
            sysmem_freeptr(h->free_watches);
        }
        h->free_watches = grown;
        h->free_watch_capacity = capacity;
    }
    h->free_watches[n] = obex_free_watch{fn, arg};
    h->free_watch_count.store(n + 1, std::memory_order_release);
    return true;
}

void obex_unwatch_free(void *x, obex_free_fn fn, void *arg) {
    global_lock lock;
    obex_header *h = obex_header_get(x);
    if (!h) return;
    uint32_t n = h->free_watch_count.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; i++) {
        if (h->free_watches[i].fn == fn && h->free_watches[i].arg == arg) {
            h->free_watches[i] = h->free_watches[n - 1];
            h->free_watch_count.store(n - 1, std::memory_order_release);
            return;
        }
    }
}

namespace {

// Tells and forgets every watch of the object whose store header is h.
void run_free_watches(void *x, obex_header *h) {
    if (!h || h->free_watch_count.load(std::memory_order_acquire) == 0) return;
    global_lock lock;
    // A watcher may add or withdraw watches of this object: each is taken out
    // before it is told, so every watch is told exactly once.
    while (uint32_t n = h->free_watch_count.load(std::memory_order_relaxed)) {
        obex_free_watch w = h->free_watches[n - 1];
        h->free_watch_count.store(n - 1, std::memory_order_release);
        w.fn(x, w.arg);
    }
}

}  // namespace

void obex_free_watches_run(void *x, const class_record *c) { run_free_watches(x, obex_header_of(obex_get_valid(x, c))); }

kiv_err obex_retain(void *x) {
    obex_header *h = obex_header_of(obex_enforce(x));
    if (!h) return KIV_ERR_GENERIC;
    h->refcount.fetch_add(1, std::memory_order_acq_rel);
    return KIV_ERR_NONE;
}

bool obex_refcount_drop(void *x) {
    if (!object_is_valid(x)) return false;
    return obex_refcount_drop_valid(x, registry_class_of(x));
}

bool obex_refcount_drop_valid(void *x, const class_record *c) {
    obex_header *h = obex_header_of(obex_get_valid(x, c));
    if (!h) return false;  // an object without store may always be freed
    global_lock lock;
    // A count already at 0 belongs to a free under way: this drop is a late
    // release of the same object, and that free stays the only one.
    if (h->refcount.load(std::memory_order_acquire) <= 0) return true;
    int32_t left = h->refcount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left <= 0) return false;
    if ((h->flags.load(std::memory_order_acquire) & obex_flag_registered) && h->registration) {
        reg_object *r = h->registration;
        if (r->refcount - 1 >= 1) r->refcount--;
        if (g_kernel_debug.load(std::memory_order_relaxed))
            post("decrementing: %s in %p. ref count now %d", h->name ? h->name->name : "",
                 static_cast<void *>(h->name_space), int(r->refcount));
    }
    return true;
}

void obex_free_store(void *x) {
    if (!object_is_valid(x)) return;
    obex_free_store_valid(x, registry_class_of(x));
}

void obex_free_store_valid(void *x, const class_record *c) {
    place p = placement_of(c);
    if (p == place::none) return;
    inlet_list_record *placeholder = nullptr;
    inlet_list_record *head = p == place::slot ? inlet_head(x) : nullptr;
    if (!head && p == place::slot) return;  // no list: no placeholder and no store
    if (head && is_obex_container(head)) placeholder = head;
    hashtab *t = read_store(x, c, p);
    if (!t) {
        if (placeholder) placeholder_drop(x, placeholder);
        return;
    }
    if (!object_is_valid(t)) {
        cpost("object_obex_free: %lx: bad obex object", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(t)));
        return;
    }
    if (obex_header *h = obex_header_of(t)) {
        // Watches added while the object was taken apart (it posted from its
        // free function, say) are told now, before the store goes.
        run_free_watches(x, h);
        if (h->attachedto_count > 0) {
            if (g_kernel_debug.load(std::memory_order_relaxed))
                post("warning: object %p was freed but was still attached to %d registered object(s)", x,
                     int(h->attachedto_count));
            registration_detach_from_all(x);
        }
        uint32_t f = h->flags.load(std::memory_order_acquire);
        if (f & obex_flag_subscribed) registration_drop_subscriptions(x);
        // An object registered again while it was being taken apart (it posted
        // from its free function, say) must not stay registered once its
        // store is gone.
        if (f & obex_flag_registered) registration_end(x);
    }
    const ObexSymbols &s = osym();
    hashtab_chuckkey(t, s.dumpout);
    hashtab_chuckkey(t, s.hash_p);
    hashtab_chuckkey(t, s.hash_b);
    // The object lets go of its store before the store is freed, so that nothing
    // freed with the store's values finds a half-freed store through the object.
    {
        global_lock lock;
        if (p == place::field) {
            field_of(x, c).store(nullptr, std::memory_order_release);
        } else if (inlet_list_record *head = inlet_head(x)) {
            if (slot_of(head).load(std::memory_order_acquire) == t)
                slot_of(head).store(nullptr, std::memory_order_release);
        }
    }
    if (placeholder) placeholder_drop(x, placeholder);
    store_destroy(t);
}

void obex_install() {
    ObjectHooks &h = object_hooks_edit();
    h.obex_store = hook_obex_store;
    h.obex_lookup = hook_obex_lookup;
    h.retain = obex_retain;
    h.refcount_drop = obex_refcount_drop;
    h.obex_free = obex_free_store;
    post_obex_box_hook = hook_obex_box;
    class_symbols_init();
    if (class_record *c = obex_container_class()) {
        if (class_registry() && !class_findbyname(osym().nobox, c->name)) class_register(osym().nobox, c);
    }
}

}  // namespace kiv

using namespace kiv;

// ---- the exported functions ------------------------------------------------------------------------

// A store kept in a field is made on its first use; asked for, it is made now,
// so that such an object answers as if it had had its store from the start.
// A store kept in the inlet list is only ever made on demand.
void *object_obex_get(void *x) {
    if (!object_is_valid(x)) return nullptr;
    const class_record *c = registry_class_of(x);
    place p = placement_of(c);
    if (p == place::field) return obex_enforce_valid(x, c);
    return read_store(x, c, p);
}

kiv_err object_obex_set(void *x, void *obex) {
    if (!object_is_valid(x)) return KIV_ERR_GENERIC;
    const class_record *c = registry_class_of(x);
    place p = placement_of(c);
    if (p == place::none) return KIV_ERR_GENERIC;
    global_lock lock;
    if (p == place::field) {
        field_of(x, c).store(static_cast<hashtab *>(obex), std::memory_order_release);
        return KIV_ERR_NONE;
    }
    return slot_put(x, static_cast<hashtab *>(obex));
}

kiv_err object_obex_set_sneaky(void *x, void *obex) {
    if (!object_is_valid(x)) return KIV_ERR_GENERIC;
    const class_record *c = registry_class_of(x);
    if (!c || c->headeronly) return KIV_ERR_GENERIC;  // no inlet list
    global_lock lock;
    return slot_put(x, static_cast<hashtab *>(obex));
}

void *object_obex_enforce(void *x) { return obex_enforce(x); }

kiv_err object_obex_lookup(void *x, symbol *key, void **value) {
    if (!value) return KIV_ERR_GENERIC;
    *value = nullptr;
    hashtab *t = obex_get(x);
    if (!t) {
        if (!object_is_valid(x)) return KIV_ERR_GENERIC;
        if ((*value = aside_find(x, registry_class_of(x), key))) return KIV_ERR_NONE;
        return implied_slot(x, key, value);
    }
    if (obex_header *h = obex_header_of(t)) {
        if (std::atomic<void *> *slot = fast_slot(h, key)) {
            *value = slot->load(std::memory_order_acquire);
            return *value ? KIV_ERR_NONE : KIV_ERR_GENERIC;
        }
    }
    return hashtab_lookup(t, key, value);
}

kiv_err object_obex_lookupsym(void *x, symbol *key, symbol **value) {
    void *v = nullptr;
    kiv_err r = object_obex_lookup(x, key, value ? &v : nullptr);
    if (value) *value = static_cast<symbol *>(v);
    return r;
}

kiv_err object_obex_lookuplong(void *x, symbol *key, int64_t *value) {
    void *v = nullptr;
    kiv_err r = object_obex_lookup(x, key, value ? &v : nullptr);
    if (value) *value = static_cast<int64_t>(reinterpret_cast<intptr_t>(v));
    return r;
}

kiv_err object_obex_storeflags(void *x, symbol *key, void *value, long flags) {
    if (int which = aside_value(key); which >= 0 && object_is_valid(x)) {
        const class_record *c = registry_class_of(x);
        if (keeps_aside(c)) {
            global_lock lock;
            if (!obex_get_valid(x, c)) {
                if (!value) {
                    ptrmap2_set(aside_map(), x, which, nullptr);
                    return KIV_ERR_NONE;
                }
                if (ptrmap2_set(aside_map(), x, which, value)) {
                    g_aside_used.store(true, std::memory_order_release);
                    return KIV_ERR_NONE;
                }
                // No memory for the entry: a store holds it.
            }
        }
    }
    hashtab *t = obex_enforce(x);
    if (!t) return KIV_ERR_GENERIC;
    kiv_err r = KIV_ERR_NONE;
    if (!header_only_key(key)) r = hashtab_storeflags(t, key, value, flags);
    if (r == KIV_ERR_NONE) {
        if (obex_header *h = obex_header_of(t))
            if (std::atomic<void *> *slot = fast_slot(h, key)) slot->store(value, std::memory_order_release);
    }
    return r;
}

kiv_err object_obex_store(void *x, symbol *key, void *value) { return object_obex_storeflags(x, key, value, 0); }

kiv_err object_obex_storesym(void *x, symbol *key, symbol *value) {
    return object_obex_storeflags(x, key, value, ownflag_data);
}

kiv_err object_obex_storelong(void *x, symbol *key, int64_t value) {
    return object_obex_storeflags(x, key, reinterpret_cast<void *>(static_cast<intptr_t>(value)), ownflag_data);
}

kiv_err object_obex_chuck(void *x, symbol *key) {
    hashtab *t = obex_get(x);
    if (!t) {
        if (!object_is_valid(x)) return KIV_ERR_GENERIC;
        const class_record *c = registry_class_of(x);
        if (!aside_find(x, c, key)) return KIV_ERR_GENERIC;
        global_lock lock;
        ptrmap2_set(aside_map(), x, aside_value(key), nullptr);
        return KIV_ERR_NONE;
    }
    // A fast slot forgets the value too, so that lookups no longer find it.
    bool held = false;
    if (obex_header *h = obex_header_of(t)) {
        if (std::atomic<void *> *slot = fast_slot(h, key))
            held = slot->exchange(nullptr, std::memory_order_acq_rel) != nullptr;
    }
    if (header_only_key(key)) return held ? KIV_ERR_NONE : KIV_ERR_GENERIC;
    return hashtab_chuckkey(t, key);
}

void object_obex_dumpout(void *x, symbol *s, long argc, atom *argv) {
    void *outlet = nullptr;
    if (object_obex_lookup(x, osym().dumpout, &outlet) != KIV_ERR_NONE || !outlet) return;
    obex_dumpout_hook(outlet, s, argc, argv);
}

void object_obex_free(void *) {}

void object_obex_quickref(void *, long *, symbol **) { post_warning("object_obex_quickref obsolete"); }

kiv_err object_sticky(void *x, symbol *category, symbol *name, void *value) {
    if (!x || !category || !name || !value) return KIV_ERR_INVALID_PTR;
    hashtab *t = obex_enforce(x);
    if (!t) return KIV_ERR_GENERIC;
    void *found = nullptr;
    auto *table = hashtab_lookup(t, category, &found) == KIV_ERR_NONE ? static_cast<hashtab *>(found) : nullptr;
    if (!table) {
        table = hashtab_new(7);
        if (!table) return KIV_ERR_GENERIC;
        if (hashtab_store(t, category, table) != KIV_ERR_NONE) {
            freeobject(table);
            return KIV_ERR_GENERIC;
        }
    }
    return hashtab_store(table, name, value);
}

kiv_err object_sticky_clear(void *x, symbol *category, symbol *name) {
    if (!x || !category) return KIV_ERR_INVALID_PTR;
    hashtab *t = obex_get(x);
    if (!t) return KIV_ERR_GENERIC;
    void *found = nullptr;
    if (hashtab_lookup(t, category, &found) != KIV_ERR_NONE || !found) return KIV_ERR_GENERIC;
    if (!name || name == osym().all) return hashtab_delete(t, category);
    return hashtab_delete(static_cast<hashtab *>(found), name);
}
