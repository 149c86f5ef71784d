// Event contexts: a per-thread stack of records naming the event that started
// the current chain of messages. Records come from a lock-free pool of 256,
// or from the heap when every pool record is taken.
#include <atomic>
#include <iterator>
#include <mutex>
#include <unordered_set>

#include "kernel/class_internal.h"
#include "kernel/eventcontext_internal.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kiv/sysmem.h"
#include "os/os.h"

namespace kiv {

// Objects named by a context carry a mark in their store, and only marked
// objects are looked for when they are freed. A kernel object that cannot
// carry the mark (its class keeps no store, or none could be made) sets this
// instead, and from then on every such object is looked for.
std::atomic<bool> g_eventcontext_unmarked_named{false};

namespace {

// The pool lives in static storage, so opening a context on a hot path (every
// clock and queue element) allocates nothing while fewer than 256 are open.
eventcontext g_pool[kEventContextPoolSize];

std::atomic<uint32_t> g_serial{0};
std::atomic<long> g_open{0};

void mark_named(void *object) {
    if (!object || obex_mark_in_context(object)) return;
    if (!object_is_valid(object)) return;  // not a kernel object: freeobject never frees it
    const class_record *c = registry_class_of(object);
    // Objects of other origins and header-only objects have no forgetting step.
    if (c && !c->headeronly) g_eventcontext_unmarked_named.store(true, std::memory_order_release);
}

// Records taken from the heap while they are in use. Freeing an object on one
// thread must reach the contexts of every thread; pool records are found by
// their in-use flag, heap records through this set.
std::mutex g_heap_lock;
std::unordered_set<eventcontext *> *g_heap_records = nullptr;

// The thread-local slot of the current context, made on first use. -1 until
// made; a failed attempt is tried again on the next use.
std::atomic<int> g_slot{-1};
std::mutex g_slot_lock;

int current_slot() {
    int slot = g_slot.load(std::memory_order_acquire);
    if (slot >= 0) return slot;
    std::lock_guard<std::mutex> hold(g_slot_lock);
    slot = g_slot.load(std::memory_order_relaxed);
    if (slot < 0) {
        slot = os::tls_alloc();
        if (slot >= 0) g_slot.store(slot, std::memory_order_release);
    }
    return slot;
}

std::atomic_ref<int32_t> inuse_of(eventcontext *c) { return std::atomic_ref<int32_t>(c->inuse); }
std::atomic_ref<void *> object_of(eventcontext *c) { return std::atomic_ref<void *>(c->object); }

void clear_if_names(eventcontext *c, void *object) {
    void *expected = object;
    object_of(c).compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

const char *const kind_names[] = {"class_unknown", "class_startup",   "class_ui",
                                  "class_queue",   "class_scheduler", "class_sysqueue",
                                  "class_audio",   "class_midi",      "class_loading"};

}  // namespace

bool eventcontext_in_pool(const eventcontext *context) {
    return context >= g_pool && context < g_pool + kEventContextPoolSize;
}

namespace {

// A new record naming the object, which is not read.
eventcontext *take_record(int32_t kind, int32_t variant, int32_t value, void *object) {
    eventcontext *c = nullptr;
    for (eventcontext &record : g_pool) {
        int32_t expected = 0;
        if (inuse_of(&record).compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
            c = &record;
            break;
        }
    }
    if (!c) {
        c = static_cast<eventcontext *>(sysmem_newptrclear(sizeof(eventcontext)));
        if (!c) return nullptr;
        std::lock_guard<std::mutex> hold(g_heap_lock);
        try {
            if (!g_heap_records) g_heap_records = new std::unordered_set<eventcontext *>;
            g_heap_records->insert(c);
        } catch (...) {
            sysmem_freeptr(c);
            return nullptr;
        }
    }
    c->kind = kind;
    c->variant = variant;
    c->value = value;
    object_of(c).store(object, std::memory_order_release);
    c->enclosing = nullptr;
    c->serial = g_serial.fetch_add(1, std::memory_order_relaxed) + 1;
    g_open.fetch_add(1, std::memory_order_relaxed);
    return c;
}

// Makes a new record the calling thread's current context.
eventcontext *push(int current, eventcontext *c) {
    if (!c) return nullptr;
    c->enclosing = static_cast<eventcontext *>(os::tls_get(current));
    if (!os::tls_set(current, c)) {
        eventcontext_free(c);
        return nullptr;
    }
    return c;
}

}  // namespace

eventcontext *eventcontext_new(int32_t kind, int32_t variant, int32_t value, void *object) {
    mark_named(object);
    return take_record(kind, variant, value, object);
}

void eventcontext_name_object(void *object) { mark_named(object); }

eventcontext *eventcontext_begin_named(int32_t kind, int32_t variant, int32_t value, void *object) {
    int slot = current_slot();
    if (slot < 0) return nullptr;  // no contexts on this thread
    return push(slot, take_record(kind, variant, value, object));
}

void eventcontext_free(eventcontext *context) {
    if (!context) return;
    if (eventcontext_in_pool(context)) {
        int32_t expected = 1;
        // A record that is not taken is left alone (given back twice).
        if (inuse_of(context).compare_exchange_strong(expected, 0, std::memory_order_release))
            g_open.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(g_heap_lock);
        // Only records this code made are freed; anything else is not ours.
        if (!g_heap_records || g_heap_records->erase(context) == 0) return;
    }
    g_open.fetch_sub(1, std::memory_order_relaxed);
    sysmem_freeptr(context);
}

void eventcontext_forgetobject(void *object) {
    if (!object) return;
    // The calling thread's chain first: it may hold records the caller made itself.
    int slot = g_slot.load(std::memory_order_acquire);
    if (slot >= 0)
        for (auto *c = static_cast<eventcontext *>(os::tls_get(slot)); c; c = c->enclosing) clear_if_names(c, object);
    if (g_open.load(std::memory_order_acquire) == 0) return;
    // Then every record taken on any thread.
    for (eventcontext &record : g_pool)
        if (inuse_of(&record).load(std::memory_order_acquire)) clear_if_names(&record, object);
    std::lock_guard<std::mutex> hold(g_heap_lock);
    if (g_heap_records)
        for (eventcontext *c : *g_heap_records) clear_if_names(c, object);
}

void eventcontext_setobject(eventcontext *context, void *object) {
    if (!context) return;
    mark_named(object);
    object_of(context).store(object, std::memory_order_release);
}

bool eventcontext_may_name(void *object, const class_record *c) {
    if (g_eventcontext_unmarked_named.load(std::memory_order_acquire)) return true;
    obex_header *h = obex_header_of(obex_get_valid(object, c));
    return h && (h->flags.load(std::memory_order_acquire) & obex_flag_in_context);
}

void *eventcontext_object(const eventcontext *context) {
    if (!context) return nullptr;
    return object_of(const_cast<eventcontext *>(context)).load(std::memory_order_acquire);
}

const char *eventcontext_kindname(int32_t kind) {
    if (kind >= 0 && kind < int32_t(std::size(kind_names))) return kind_names[kind];
    return "class_other";
}

const char *eventcontext_variantname(int32_t variant) {
    switch (variant) {
        case eventvariant_none: return "variant_none";
        case eventvariant_command: return "variant_command";
        case eventvariant_mouse: return "variant_mouse";
        case eventvariant_keyboard: return "variant_keyboard";
        case eventvariant_entertext: return "variant_entertext";
        case eventvariant_paint: return "variant_paint";
        case eventvariant_window: return "variant_window";
        case eventvariant_construction: return "variant_construction";
        case eventvariant_loadbang: return "variant_loadbang";
        case eventvariant_kivtilde: return "variant_kivtilde";
        case eventvariant_akvd: return "variant_akvd";
        default: return "variant_other";
    }
}

long eventcontext_open_count() { return g_open.load(std::memory_order_acquire); }

void eventcontext_init() { object_hooks_edit().eventcontext_forget = eventcontext_forgetobject; }

}  // namespace kiv

using namespace kiv;

eventcontext *eventcontext_get() {
    int slot = current_slot();
    if (slot < 0) return nullptr;
    return static_cast<eventcontext *>(os::tls_get(slot));
}

eventcontext *eventcontext_set(eventcontext *context) {
    int slot = current_slot();
    if (slot < 0) return nullptr;
    auto *previous = static_cast<eventcontext *>(os::tls_get(slot));
    // A record the caller filled in itself names its object here.
    if (context) mark_named(object_of(context).load(std::memory_order_acquire));
    if (!os::tls_set(slot, context)) return nullptr;
    return previous;
}

eventcontext *eventcontext_begin(int32_t kind, int32_t variant, int32_t value, void *object) {
    int slot = current_slot();
    if (slot < 0) return nullptr;  // no contexts on this thread
    return push(slot, eventcontext_new(kind, variant, value, object));
}

void eventcontext_end() {
    int slot = current_slot();
    if (slot < 0) return;
    auto *c = static_cast<eventcontext *>(os::tls_get(slot));
    if (!c) {
        os::tls_set(slot, nullptr);
        return;
    }
    os::tls_set(slot, c->enclosing);
    eventcontext_free(c);
}
