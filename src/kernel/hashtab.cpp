// Hash tables from pointer-sized keys to values: a fixed array of slot lists,
// each a linklist of entry objects with its own lock. Values are released by
// ownership flags, and the table notifies its dependents when entries come and go.
#include "kiv/hashtab.h"

#include <atomic>
#include <cstdarg>

#include "kernel/class_internal.h"
#include "kernel/containers.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

class_record *g_hashtab_class = nullptr;
class_record *g_hashtab_entry_class = nullptr;

namespace {

constexpr uint32_t kNotReleased = ownflag_notowned | ownflag_data;
constexpr int32_t kMaxSlots = 0x7FFFFFFF;

symbol *s_entry_new = nullptr;
symbol *s_entry_free = nullptr;
symbol *s_table_free = nullptr;
symbol *s_forward = nullptr;
symbol *s_objfun = nullptr;

void *as_ptr(long v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }
long as_long(void *p) { return static_cast<long>(reinterpret_cast<intptr_t>(p)); }
int64_t key_of(const void *key) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(key)); }

// ---- slots -----------------------------------------------------------------------------------

// The running count of entries: changed under the slot lock that covers the
// entry's list, read without any lock, so a size costs no walk of the slots.
std::atomic_ref<long> entrycount_of(hashtab *x) { return std::atomic_ref<long>(x->entrycount); }

uint32_t slot_index(const hashtab *x, int64_t key) {
    if (key == 0) return 0;
    return static_cast<uint32_t>(key) % static_cast<uint32_t>(x->slotcount);
}

// The slot array is made on the first store: many tables (most objects'
// stores among them) never hold an entry, and the array is their largest part.
linklist **slots_of(hashtab *x) { return std::atomic_ref<linklist **>(x->slots).load(std::memory_order_acquire); }

linklist *slot_get(hashtab *x, uint32_t i) {
    linklist **slots = slots_of(x);
    return slots ? std::atomic_ref<linklist *>(slots[i]).load(std::memory_order_acquire) : nullptr;
}

// The slot array, made now when the table has none yet; null when memory ran
// out. Two threads making it at once agree on one of them.
linklist **slots_make(hashtab *x) {
    if (linklist **slots = slots_of(x)) return slots;
    auto *made = static_cast<linklist **>(sysmem_newptrclear(static_cast<uint64_t>(x->slotcount) * sizeof(linklist *)));
    if (!made) return nullptr;
    linklist **expected = nullptr;
    if (std::atomic_ref<linklist **>(x->slots).compare_exchange_strong(expected, made, std::memory_order_acq_rel))
        return made;
    sysmem_freeptr(made);
    return expected;
}

// The slot's list, made on the first store. Two threads making the same slot's
// list at once agree on one of them.
linklist *slot_make(hashtab *x, uint32_t i) {
    linklist *l = slot_get(x, i);
    if (l) return l;
    linklist **slots = slots_make(x);
    if (!slots) return nullptr;
    linklist *made = linklist_new_ro(x->readonly);
    if (!made) return nullptr;
    if (os::critsec_single_threaded()) {
        // No other thread exists to race for the slot: no atomic exchange needed.
        std::atomic_ref<linklist *>(slots[i]).store(made, std::memory_order_release);
        return made;
    }
    linklist *expected = nullptr;
    if (std::atomic_ref<linklist *>(slots[i]).compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        return made;
    }
    freeobject(made);
    return expected;
}

// Takes a slot's list out of the table. Most slots of a small table are empty:
// those are only read, so emptying a table costs no atomic exchange per slot.
linklist *slot_take(hashtab *x, uint32_t i) {
    if (!slot_get(x, i)) return nullptr;  // also when the table has no slot array yet
    return std::atomic_ref<linklist *>(x->slots[i]).exchange(nullptr, std::memory_order_acq_rel);
}

// The entry with the key in a slot list; the caller holds the list's lock.
hashtab_entry *find_locked(linklist *l, int64_t key) {
    for (linklist_element *e = l->head; e; e = e->next) {
        auto *entry = static_cast<hashtab_entry *>(e->item);
        if (entry && entry->key == key) return entry;
    }
    return nullptr;
}

// ---- values -------------------------------------------------------------------------------------

bool silent(const hashtab *x, uint32_t entryflags) { return ((x->flags | entryflags) & ownflag_silent) != 0; }

void notify(hashtab *x, symbol *what, void *data) { object_notify(x, what, data); }

// Release of a value that a store replaces: never when either flag set keeps it.
void release_replaced(void *value, uint32_t tableflags, uint32_t entryflags) {
    uint32_t f = tableflags | entryflags;
    if (!value || (f & kNotReleased)) return;
    if (f & ownflag_memory)
        sysmem_freeptr(value);
    else if (object_is_valid(value))
        freeobject_valid(value);
}

// ---- the entry class ------------------------------------------------------------------------------

void free_entry(void *p) {
    auto *e = static_cast<hashtab_entry *>(p);
    uint32_t tableflags = e->owner ? e->owner->flags : 0;
    uint32_t f = tableflags | e->flags;
    void *value = e->value;
    e->key = 0;
    e->value = nullptr;
    e->flags = 0;
    e->owner = nullptr;
    if (!value) return;
    if (f & ownflag_memory)
        sysmem_freeptr(value);
    else if (!(f & kNotReleased) && object_is_valid(value))
        freeobject_valid(value);
}

hashtab_entry *entry_make(int64_t key, void *value, uint32_t flags, hashtab *owner) {
    if (!g_hashtab_entry_class) return nullptr;
    auto *e = static_cast<hashtab_entry *>(object_alloc(g_hashtab_entry_class));
    if (!e) return nullptr;
    e->key = key;
    e->value = value;
    e->flags = flags;
    e->owner = owner;
    return e;
}

// "forward": the message goes on to an object value unless the value is data or memory.
KIV_CONTAINER_MESSAGE(m_entry_forward) {
    auto *e = static_cast<hashtab_entry *>(x);
    uint32_t f = e->flags | (e->owner ? e->owner->flags : 0);
    if (!a1 || (f & (ownflag_data | ownflag_memory)) || !object_is_valid(e->value)) return nullptr;
    return object_method_imp(e->value, static_cast<symbol *>(a1), a2, a3, a4, a5, a6, a7, a8, nullptr);
}

// "objfun": calls function(value, argument) for an object value.
KIV_CONTAINER_MESSAGE(m_entry_objfun) {
    auto *e = static_cast<hashtab_entry *>(x);
    if (a1 && object_is_valid(e->value)) reinterpret_cast<hashtab_objfun>(a1)(e->value, a2);
    return nullptr;
}

KIV_CONTAINER_CONSTRUCTOR(m_entry_new) { return hashtab_entry_new(key_of(a1), a2); }

// ---- the table class -------------------------------------------------------------------------------

void table_free(void *p) {
    auto *x = static_cast<hashtab *>(p);
    if (x->slots) {
        // The table is being freed: nothing else may use it any more, so each
        // slot is read and emptied without an atomic exchange.
        for (int32_t i = 0; i < x->slotcount; i++) {
            linklist *l = slot_get(x, static_cast<uint32_t>(i));
            if (!l) continue;
            std::atomic_ref<linklist *>(x->slots[i]).store(nullptr, std::memory_order_relaxed);
            freeobject(l);
        }
        sysmem_freeptr(x->slots);
        x->slots = nullptr;
    }
    x->entrycount = 0;
    if (!(x->flags & ownflag_silent)) notify(x, s_table_free, nullptr);
}

// Adapters from the list callbacks to the table's.
struct fun_context {
    hashtab_fun fn;
    void *arg;
};
void *call_fun(void *item, void *context) {
    auto *c = static_cast<fun_context *>(context);
    c->fn(static_cast<hashtab_entry *>(item), c->arg);
    return nullptr;
}

struct find_context {
    hashtab_test test;
    void *arg;
    void *value;
};
long test_value(void *item, void *context) {
    auto *c = static_cast<find_context *>(context);
    void *value = static_cast<hashtab_entry *>(item)->value;
    if (!c->test(value, c->arg)) return 0;
    c->value = value;  // read while the slot list is still locked
    return 1;
}

long compare_entries(void *context, void *a, void *b) {
    return reinterpret_cast<hashtab_compare>(context)(static_cast<hashtab_entry *>(a), static_cast<hashtab_entry *>(b));
}

// Every entry in slot order (slot 0 first, each slot in insertion order).
template <class Visit>
void each_entry_locked(hashtab *x, Visit &&visit) {
    for (int32_t i = 0; i < x->slotcount; i++) {
        linklist *l = slot_get(x, static_cast<uint32_t>(i));
        if (!l) continue;
        list_lock lock(l, false);
        for (linklist_element *e = l->head; e; e = e->next)
            if (e->item) visit(static_cast<hashtab_entry *>(e->item));
    }
}

// Removes a key: the value is dropped first when chuck is set or a flag keeps
// it, the dependents hear of it, then the entry object is freed with what is left.
kiv_err remove_key(hashtab *x, int64_t key, bool chuck) {
    linklist *l = slot_get(x, slot_index(x, key));
    if (!l) return KIV_ERR_GENERIC;
    hashtab_entry *entry;
    bool quiet;
    {
        list_lock lock(l, true);
        entry = find_locked(l, key);
        if (!entry) return KIV_ERR_GENERIC;
        if (chuck || ((x->flags | entry->flags) & kNotReleased)) entry->value = nullptr;
        quiet = silent(x, entry->flags);
    }
    if (!quiet) notify(x, s_entry_free, reinterpret_cast<void *>(static_cast<intptr_t>(key)));
    // Counted only by the remover that took the entry out of its list.
    if (linklist_remove_item(l, entry, false) == 0) entrycount_of(x).fetch_sub(1, std::memory_order_relaxed);
    return KIV_ERR_NONE;
}

// ---- messages of the table ----------------------------------------------------------------------------

hashtab *as_table(void *x) { return static_cast<hashtab *>(x); }
symbol *as_sym(void *p) { return static_cast<symbol *>(p); }

KIV_CONTAINER_MESSAGE(m_true) { return as_ptr(1); }
KIV_CONTAINER_MESSAGE(m_store) { return as_ptr(hashtab_store(as_table(x), as_sym(a1), a2)); }
KIV_CONTAINER_MESSAGE(m_lookup) { return as_ptr(hashtab_lookup(as_table(x), as_sym(a1), static_cast<void **>(a2))); }
KIV_CONTAINER_MESSAGE(m_delete) { return as_ptr(hashtab_delete(as_table(x), as_sym(a1))); }
KIV_CONTAINER_MESSAGE(m_clear) { return as_ptr(hashtab_clear(as_table(x))); }
KIV_CONTAINER_MESSAGE(m_chuckkey) { return as_ptr(hashtab_chuckkey(as_table(x), as_sym(a1))); }
KIV_CONTAINER_MESSAGE(m_chuck) { return as_ptr(hashtab_chuck(as_table(x))); }
KIV_CONTAINER_MESSAGE(m_getsize) { return as_ptr(hashtab_getsize(as_table(x))); }
KIV_CONTAINER_MESSAGE(m_print) {
    hashtab_print(as_table(x));
    return nullptr;
}
KIV_CONTAINER_MESSAGE(m_findfirst) {
    return as_ptr(hashtab_findfirst(as_table(x), static_cast<void **>(a1), reinterpret_cast<hashtab_test>(a2), a3));
}
KIV_CONTAINER_MESSAGE(m_methodall) {
    return as_ptr(hashtab_methodall(as_table(x), as_sym(a1), a2, a3, a4, a5, a6, a7, a8));
}
KIV_CONTAINER_MESSAGE(m_funall) { return hashtab_funall(as_table(x), reinterpret_cast<hashtab_fun>(a1), a2); }
KIV_CONTAINER_MESSAGE(m_funall_sorted) {
    return as_ptr(hashtab_funall_sorted(as_table(x), reinterpret_cast<hashtab_fun>(a1), a2,
                                        reinterpret_cast<hashtab_compare>(a3)));
}
KIV_CONTAINER_MESSAGE(m_objfunall) {
    return as_ptr(hashtab_objfunall(as_table(x), reinterpret_cast<hashtab_objfun>(a1), a2));
}
KIV_CONTAINER_MESSAGE(m_getkeys) {
    hashtab_getkeys(as_table(x), static_cast<long *>(a1), static_cast<symbol ***>(a2));
    return nullptr;
}
KIV_CONTAINER_MESSAGE(m_readonly) {
    hashtab_readonly(as_table(x), as_long(a1));
    return nullptr;
}
KIV_CONTAINER_MESSAGE(m_flags) {
    hashtab_flags(as_table(x), as_long(a1));
    return nullptr;
}
KIV_CONTAINER_MESSAGE(m_getflags) { return as_ptr(hashtab_getflags(as_table(x))); }
KIV_CONTAINER_MESSAGE(m_storeflags) { return as_ptr(hashtab_storeflags(as_table(x), as_sym(a1), a2, as_long(a3))); }
KIV_CONTAINER_MESSAGE(m_lookupflags) {
    return as_ptr(hashtab_lookupflags(as_table(x), as_sym(a1), static_cast<void **>(a2), static_cast<long *>(a3)));
}
KIV_CONTAINER_MESSAGE(m_lookupentry) {
    return as_ptr(hashtab_lookupentry(as_table(x), as_sym(a1), static_cast<hashtab_entry **>(a2)));
}
KIV_CONTAINER_MESSAGE(m_keyflags) { return as_ptr(hashtab_keyflags(as_table(x), as_sym(a1), as_long(a2))); }
KIV_CONTAINER_MESSAGE(m_getkeyflags) { return as_ptr(hashtab_getkeyflags(as_table(x), as_sym(a1))); }
KIV_CONTAINER_MESSAGE(m_tolinklist) { return hashtab_tolinklist(as_table(x), static_cast<linklist *>(a1)); }

KIV_CONTAINER_CONSTRUCTOR(m_new) { return hashtab_new(as_long(a1)); }

struct message_row {
    const char *name;
    container_message fn;
};

}  // namespace

hashtab_entry *hashtab_entry_new(int64_t key, void *value) { return entry_make(key, value, 0, nullptr); }

void hashtab_defineclasses() {
    if (g_hashtab_class) return;
    s_entry_new = gensym("hashtab_entry_new");
    s_entry_free = gensym("hashtab_entry_free");
    s_table_free = gensym("hashtab_free");
    s_forward = gensym("forward");
    s_objfun = gensym("objfun");

    class_record *t = class_new("hashtab", container_method(&m_new), container_method(&table_free),
                                static_cast<long>(sizeof(hashtab)), nullptr, atomtype_cant, 0);
    class_record *e = class_new("hashtab_entry", container_method(&m_entry_new), container_method(&free_entry),
                                static_cast<long>(sizeof(hashtab_entry)), nullptr, atomtype_cant, 0);
    if (!t || !e) return;
    t->flags |= CLASS_FLAG_NOZERO;
    e->flags |= CLASS_FLAG_NOZERO;
    // Both records exist before any method is added: adding a method may make a
    // table, and a table's first store makes an entry.
    g_hashtab_class = t;
    g_hashtab_entry_class = e;

    static const message_row table_messages[] = {
        {"class_hashtab", m_true},   {"store", m_store},
        {"lookup", m_lookup},        {"delete", m_delete},
        {"clear", m_clear},          {"chuckkey", m_chuckkey},
        {"chuck", m_chuck},          {"getsize", m_getsize},
        {"print", m_print},          {"findfirst", m_findfirst},
        {"methodall", m_methodall},  {"funall", m_funall},
        {"funall_sorted", m_funall_sorted}, {"objfunall", m_objfunall},
        {"getkeys", m_getkeys},      {"readonly", m_readonly},
        {"flags", m_flags},          {"getflags", m_getflags},
        {"storeflags", m_storeflags}, {"lookupflags", m_lookupflags},
        {"lookupentry", m_lookupentry}, {"keyflags", m_keyflags},
        {"getkeyflags", m_getkeyflags}, {"tolinklist", m_tolinklist},
    };
    for (const auto &m : table_messages) class_addmethod(t, container_method(m.fn), m.name, atomtype_cant, 0);
    class_addmethod(e, container_method(&m_entry_forward), "forward", atomtype_cant, 0);
    class_addmethod(e, container_method(&m_entry_objfun), "objfun", atomtype_cant, 0);
}

}  // namespace kiv

using namespace kiv;

// ---- creation ------------------------------------------------------------------------------------------

extern "C" KIV_API hashtab *hashtab_new(long slotcount) {
    if (slotcount <= 0) slotcount = HASHTAB_DEFAULT_SLOTS;
    if (!(slotcount & 1)) slotcount++;
    if (slotcount > kMaxSlots || !g_hashtab_class) return nullptr;
    auto *x = static_cast<hashtab *>(object_alloc(g_hashtab_class));
    if (!x) return nullptr;
    x->slotcount = static_cast<int32_t>(slotcount);
    x->slots = nullptr;
    x->readonly = 0;
    x->userdata = nullptr;
    x->flags = 0;
    x->entrycount = 0;
    return x;
}

// ---- storing ---------------------------------------------------------------------------------------------

extern "C" KIV_API kiv_err hashtab_storeflags(hashtab *x, symbol *key, void *value, long flags) {
    if (!x) return KIV_ERR_GENERIC;
    int64_t k = key_of(key);
    uint32_t newflags = static_cast<uint32_t>(flags) & ~static_cast<uint32_t>(ownflag_nolookup);
    linklist *l = slot_make(x, slot_index(x, k));
    if (!l) return KIV_ERR_OUT_OF_MEMORY;  // nothing stored; the allocator has posted
    void *old = nullptr;
    uint32_t oldflags = 0;
    bool replaced = false;
    {
        // Finding the key and appending a new entry are one step under the
        // slot's exclusive lock, so two threads storing the same new key make
        // one entry between them.
        list_lock lock(l, true);
        hashtab_entry *entry = (flags & ownflag_nolookup) ? nullptr : find_locked(l, k);
        if (entry) {
            old = entry->value;
            oldflags = entry->flags;
            entry->value = value;
            entry->flags = newflags;
            replaced = true;
        } else {
            entry = entry_make(k, value, newflags, x);
            if (!entry) return KIV_ERR_OUT_OF_MEMORY;
            if (!linklist_append_locked(l, entry)) {
                entry->value = nullptr;  // the caller keeps its value
                lock.release();
                freeobject(entry);
                return KIV_ERR_OUT_OF_MEMORY;
            }
            entrycount_of(x).fetch_add(1, std::memory_order_relaxed);
        }
    }
    // Storing the value a key already holds must not free it.
    if (replaced && old != value) release_replaced(old, x->flags, oldflags);
    if (!silent(x, newflags)) notify(x, s_entry_new, key);
    return KIV_ERR_NONE;
}

extern "C" KIV_API kiv_err hashtab_store(hashtab *x, symbol *key, void *value) {
    return hashtab_storeflags(x, key, value, 0);
}

extern "C" KIV_API kiv_err hashtab_storesym(hashtab *x, symbol *key, symbol *value) {
    return hashtab_storeflags(x, key, value, ownflag_data);
}

extern "C" KIV_API kiv_err hashtab_storelong(hashtab *x, symbol *key, int64_t value) {
    return hashtab_storeflags(x, key, reinterpret_cast<void *>(static_cast<intptr_t>(value)), ownflag_data);
}

extern "C" KIV_API kiv_err hashtab_store_safe(hashtab *x, symbol *key, void *value) {
    if (!x) return KIV_ERR_GENERIC;
    int64_t k = key_of(key);
    linklist *l = slot_make(x, slot_index(x, k));
    if (!l) return KIV_ERR_OUT_OF_MEMORY;
    uint32_t entryflags;
    {
        list_lock lock(l, true);
        hashtab_entry *entry = find_locked(l, k);
        if (entry) {
            entry->value = value;  // the old value is not released; the flags stay
        } else {
            entry = entry_make(k, value, 0, x);
            if (!entry) return KIV_ERR_OUT_OF_MEMORY;
            if (!linklist_append_locked(l, entry)) {
                entry->value = nullptr;
                lock.release();
                freeobject(entry);
                return KIV_ERR_OUT_OF_MEMORY;
            }
            entrycount_of(x).fetch_add(1, std::memory_order_relaxed);
        }
        entryflags = entry->flags;
    }
    if (!silent(x, entryflags)) notify(x, s_entry_new, key);
    return KIV_ERR_NONE;
}

// ---- looking up ---------------------------------------------------------------------------------------------

// Finds a key and reads what the caller wants while the slot list is locked.
template <class Read>
static bool with_entry(hashtab *x, symbol *key, Read &&read) {
    int64_t k = key_of(key);
    linklist *l = slot_get(x, slot_index(x, k));
    if (!l) return false;
    list_lock lock(l, false);
    hashtab_entry *entry = find_locked(l, k);
    if (!entry) return false;
    read(entry);
    return true;
}

extern "C" KIV_API kiv_err hashtab_lookup(hashtab *x, symbol *key, void **value) {
    if (value) *value = nullptr;
    if (!x || !value) return KIV_ERR_GENERIC;
    return with_entry(x, key, [&](hashtab_entry *e) { *value = e->value; }) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

extern "C" KIV_API kiv_err hashtab_lookupsym(hashtab *x, symbol *key, symbol **value) {
    if (value) *value = nullptr;
    if (!x || !value) return KIV_ERR_GENERIC;
    return with_entry(x, key, [&](hashtab_entry *e) { *value = static_cast<symbol *>(e->value); }) ? KIV_ERR_NONE
                                                                                                   : KIV_ERR_GENERIC;
}

extern "C" KIV_API kiv_err hashtab_lookuplong(hashtab *x, symbol *key, int64_t *value) {
    if (value) *value = 0;
    if (!x || !value) return KIV_ERR_GENERIC;
    return with_entry(x, key, [&](hashtab_entry *e) { *value = key_of(e->value); }) ? KIV_ERR_NONE
                                                                                    : KIV_ERR_GENERIC;
}

extern "C" KIV_API kiv_err hashtab_lookupflags(hashtab *x, symbol *key, void **value, long *flags) {
    if (!value || !flags) return KIV_ERR_GENERIC;
    *value = nullptr;
    *flags = 0;
    if (!x) return KIV_ERR_GENERIC;
    return with_entry(x, key,
                      [&](hashtab_entry *e) {
                          *value = e->value;
                          *flags = e->flags;
                      })
               ? KIV_ERR_NONE
               : KIV_ERR_GENERIC;
}

extern "C" KIV_API kiv_err hashtab_lookupentry(hashtab *x, symbol *key, hashtab_entry **entry) {
    if (entry) *entry = nullptr;
    if (!x || !entry) return KIV_ERR_GENERIC;
    return with_entry(x, key, [&](hashtab_entry *e) { *entry = e; }) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

extern "C" KIV_API long hashtab_getkeyflags(hashtab *x, symbol *key) {
    if (!x) return 0;
    long flags = 0;
    with_entry(x, key, [&](hashtab_entry *e) { flags = e->flags; });
    return flags;
}

extern "C" KIV_API kiv_err hashtab_keyflags(hashtab *x, symbol *key, long flags) {
    if (!x) return KIV_ERR_GENERIC;
    int64_t k = key_of(key);
    linklist *l = slot_get(x, slot_index(x, k));
    if (!l) return KIV_ERR_GENERIC;
    list_lock lock(l, true);
    hashtab_entry *entry = find_locked(l, k);
    if (!entry) return KIV_ERR_GENERIC;
    entry->flags = static_cast<uint32_t>(flags);
    return KIV_ERR_NONE;
}

// ---- removing ------------------------------------------------------------------------------------------------

extern "C" KIV_API kiv_err hashtab_delete(hashtab *x, symbol *key) {
    if (!x) return KIV_ERR_GENERIC;
    return remove_key(x, key_of(key), false);
}

extern "C" KIV_API kiv_err hashtab_chuckkey(hashtab *x, symbol *key) {
    if (!x) return KIV_ERR_GENERIC;
    return remove_key(x, key_of(key), true);
}

extern "C" KIV_API kiv_err hashtab_clear(hashtab *x) {
    if (!x) return KIV_ERR_GENERIC;
    for (int32_t i = 0; i < x->slotcount; i++) {
        if (linklist *l = slot_take(x, static_cast<uint32_t>(i))) {
            entrycount_of(x).fetch_sub(linklist_getsize(l), std::memory_order_relaxed);
            freeobject(l);
        }
    }
    if (!(x->flags & ownflag_silent)) notify(x, s_table_free, nullptr);
    return KIV_ERR_GENERIC;  // carries no information
}

extern "C" KIV_API kiv_err hashtab_chuck(hashtab *x) {
    if (!x) return KIV_ERR_GENERIC;
    for (int32_t i = 0; i < x->slotcount; i++) {
        linklist *l = slot_get(x, static_cast<uint32_t>(i));
        if (!l) continue;
        list_lock lock(l, true);
        for (linklist_element *e = l->head; e; e = e->next)
            if (e->item) static_cast<hashtab_entry *>(e->item)->value = nullptr;
    }
    // A table without a store has no one to notify, so nothing runs between
    // the notification and the free: one validity test serves both.
    if (object_is_valid(x) && !obex_get_valid(x, registry_class_of(x))) {
        freeobject_valid(x);
        return KIV_ERR_GENERIC;
    }
    if (!(x->flags & ownflag_silent)) notify(x, s_table_free, nullptr);
    freeobject(x);
    return KIV_ERR_GENERIC;
}

// ---- whole-table operations ------------------------------------------------------------------------------------

extern "C" KIV_API long hashtab_getsize(hashtab *x) {
    if (!x) return 0;
    const long n = entrycount_of(x).load(std::memory_order_relaxed);
    return n > 0 ? n : 0;
}

extern "C" KIV_API void hashtab_getkeys(hashtab *x, long *count, symbol ***keys) {
    if (!count || !keys) return;
    bool callers = *count > 0 && *keys;
    long capacity = callers ? *count : 0;
    *count = 0;
    if (!x) {
        *keys = nullptr;
        return;
    }
    long size = hashtab_getsize(x);
    if (size <= 0) {
        *keys = nullptr;
        return;
    }
    symbol **out = *keys;
    if (!callers) {
        out = static_cast<symbol **>(sysmem_newptr(static_cast<uint64_t>(size) * sizeof(symbol *)));
        if (!out) {
            *keys = nullptr;
            return;
        }
        capacity = size;
        *keys = out;
    }
    long n = 0;
    // Entries added since the size was read are left out; there is no room for them.
    each_entry_locked(x, [&](hashtab_entry *e) {
        if (n < capacity) out[n++] = reinterpret_cast<symbol *>(static_cast<intptr_t>(e->key));
    });
    *count = n;
    if (n == 0 && !callers) {
        sysmem_freeptr(out);
        *keys = nullptr;
    }
}

extern "C" KIV_API void *hashtab_funall(hashtab *x, hashtab_fun fn, void *arg) {
    if (!x || !fn) return nullptr;
    fun_context c{fn, arg};
    for (int32_t i = 0; i < x->slotcount; i++) {
        if (linklist *l = slot_get(x, static_cast<uint32_t>(i))) linklist_funall(l, &call_fun, &c);
    }
    return nullptr;
}

extern "C" KIV_API kiv_err hashtab_objfunall(hashtab *x, hashtab_objfun fn, void *arg) {
    if (!x) return KIV_ERR_GENERIC;
    if (!fn) return KIV_ERR_NONE;
    void *f = reinterpret_cast<void *>(fn);
    for (int32_t i = 0; i < x->slotcount; i++) {
        if (linklist *l = slot_get(x, static_cast<uint32_t>(i)))
            linklist_methodall(l, s_objfun, f, arg, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    return KIV_ERR_NONE;
}

extern "C" KIV_API kiv_err hashtab_methodall_imp(hashtab *x, symbol *selector, void *p1, void *p2, void *p3,
                                                 void *p4, void *p5, void *p6, void *p7) {
    if (!x) return KIV_ERR_GENERIC;
    if (!selector) return KIV_ERR_NONE;
    for (int32_t i = 0; i < x->slotcount; i++) {
        if (linklist *l = slot_get(x, static_cast<uint32_t>(i)))
            linklist_methodall_imp(l, s_forward, selector, p1, p2, p3, p4, p5, p6, p7);
    }
    return KIV_ERR_NONE;
}

// The variadic form, for callers that take its address: it reads all seven
// arguments, so such a caller must pass them all.
extern "C" KIV_API kiv_err(hashtab_methodall)(hashtab *x, symbol *selector, ...) {
    void *a[7];
    va_list ap;
    va_start(ap, selector);
    for (auto &p : a) p = va_arg(ap, void *);
    va_end(ap);
    return hashtab_methodall_imp(x, selector, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
}

extern "C" KIV_API kiv_err hashtab_findfirst(hashtab *x, void **value, hashtab_test test, void *arg) {
    if (value) *value = nullptr;
    if (!x || !value || !test) return KIV_ERR_GENERIC;
    find_context c{test, arg, nullptr};
    for (int32_t i = 0; i < x->slotcount; i++) {
        linklist *l = slot_get(x, static_cast<uint32_t>(i));
        if (!l || linklist_getsize(l) == 0) continue;
        *value = nullptr;
        void *found = nullptr;
        if (linklist_findfirst(l, &found, &test_value, &c) >= 0) {
            *value = c.value;
            return KIV_ERR_NONE;
        }
    }
    return KIV_ERR_GENERIC;
}

extern "C" KIV_API kiv_err hashtab_funall_sorted(hashtab *x, hashtab_fun fn, void *arg, hashtab_compare cmp) {
    if (!x || !fn) return KIV_ERR_GENERIC;
    linklist *entries = linklist_new();
    if (!entries) return KIV_ERR_OUT_OF_MEMORY;
    each_entry_locked(x, [&](hashtab_entry *e) { linklist_append(entries, e); });
    if (cmp) linklist_sort_context(entries, &compare_entries, reinterpret_cast<void *>(cmp));
    linklist_element *next;
    for (linklist_element *e = entries->head; e; e = next) {
        next = e->next;
        // The function may delete other keys; an entry that is gone is skipped.
        auto *entry = static_cast<hashtab_entry *>(e->item);
        if (object_is_valid(entry) && registry_class_of(entry) == g_hashtab_entry_class && entry->owner == x)
            fn(entry, arg);
    }
    linklist_chuck(entries);
    return KIV_ERR_NONE;
}

extern "C" KIV_API linklist *hashtab_tolinklist(hashtab *x, linklist *list) {
    if (!x) return list;
    if (!list) list = linklist_new();
    if (!list) return nullptr;
    each_entry_locked(x, [&](hashtab_entry *e) { linklist_append(list, e->value); });
    return list;
}

extern "C" KIV_API void hashtab_print(hashtab *x) {
    if (!x) return;
    long total = 0, used = 0, most = 0;
    for (int32_t i = 0; i < x->slotcount; i++) {
        linklist *l = slot_get(x, static_cast<uint32_t>(i));
        if (!l) continue;
        long n = linklist_getsize(l);
        post("slot[%d] contains %d entries", static_cast<int>(i), static_cast<int>(n));
        total += n;
        used++;
        if (n > most) most = n;
    }
    post("total size is %d entries", static_cast<int>(total));
    post("using %d out of %d slots", static_cast<int>(used), static_cast<int>(x->slotcount));
    // A table without any slot list has an average of 0, not a division by zero.
    post("average entries per non-empty slot is %f", used ? static_cast<double>(total) / static_cast<double>(used) : 0.0);
    post("maximum entries in a slot is %d", static_cast<int>(most));
}

extern "C" KIV_API void hashtab_flags(hashtab *x, long flags) {
    if (x) x->flags = static_cast<uint32_t>(flags);
}

extern "C" KIV_API long hashtab_getflags(hashtab *x) { return x ? x->flags : 0; }

extern "C" KIV_API void hashtab_readonly(hashtab *x, long readonly) {
    if (!x) return;
    x->readonly = static_cast<int32_t>(readonly);
    for (int32_t i = 0; i < x->slotcount; i++) {
        if (linklist *l = slot_get(x, static_cast<uint32_t>(i))) linklist_readonly(l, readonly);
    }
}
