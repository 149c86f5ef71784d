// Kernel-internal side of per-object storage: the header record every store
// carries, where an object keeps its store, the header accessors used by the
// registration, scheduling and freeing code, and the connection records
// (class "dll") whose monitors live in their stores.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kiv/hashtab.h"
#include "kiv/types.h"

namespace kiv {

struct reg_object;

// ---- the store's header -------------------------------------------------------------
// Flags of the header.
enum : uint32_t {
    obex_flag_selfnotify = 0x1,  // the object receives its own notifications
    obex_flag_registered = 0x2,  // the object is registered
    obex_flag_attached = 0x4,    // objects are attached to it
    obex_flag_clocks = 0x10,     // it has clocks on a scheduler
    obex_flag_deferred = 0x20,   // it has deferred calls pending
    // Kernel-internal: the object has subscribed to names, so its subscriptions
    // are dropped when it is freed (a subscription must not outlive its client).
    obex_flag_subscribed = 0x40,
    // Kernel-internal: the object has been named by an event context, so its
    // freeing looks for it in the open contexts (objects never named skip that).
    obex_flag_in_context = 0x80,
};

// A kernel part that must forget an object when it is freed, without
// registering the object or attaching to it (the console's table of posting
// objects, object references): called once, under the kernel's global
// critical section, when the object's free is decided. It must not free
// objects or wait for other threads.
using obex_free_fn = void (*)(void *object, void *arg);
struct obex_free_watch {
    obex_free_fn fn;
    void *arg;
};

// The value the notify field holds until "notify" was first looked up.
inline method notify_unlooked() { return reinterpret_cast<method>(intptr_t(74)); }

// The header record of a store, kept in the table's user-data field so that a
// store is one pointer. The flags and the registration fields are written
// under the kernel's global critical section; the flags are also read without it.
// The fast slots are read without a lock (an object's attribute table is
// looked up on every attribute access and made once by whichever thread comes
// first), so they are published with release stores and read with acquire loads.
// The 32-bit fields are paired so that the header has no padding: it fits
// the memory pool's 112-byte blocks (every object that stores anything, every
// box among them, has one).
struct obex_header {
    std::atomic<uint32_t> flags;
    std::atomic<int32_t> refcount;  // 1 when the store is made
    symbol *name_space;             // registration namespace
    symbol *name;                   // registration name
    std::atomic<method> notify;     // cached "notify" function, 0 for none, 74 unlooked
    std::atomic<void *> attributes; // fast slot "attributes"
    std::atomic<void *> patcher;    // fast slot "#P"
    std::atomic<void *> box;        // fast slot "#B"
    std::atomic<void *> time;       // fast slot "time"
    std::atomic<void *> scheduler;  // fast slot "#S"
    void *attachedto;               // the one registered object, or a linklist of them
    reg_object *registration;       // the record that registers this object, or null
    uint32_t attachedto_count;      // registered objects this object is attached to as a client
    // Kernel-internal: the parts told when the object is freed (a kernel
    // block of free_watch_capacity entries, or null). Changed under the
    // kernel's global critical section; the count is also read without it, so
    // that freeing an object nobody watches takes no lock for this.
    std::atomic<uint32_t> free_watch_count;
    obex_free_watch *free_watches;
    uint32_t free_watch_capacity;
};
static_assert(sizeof(obex_header) <= 112, "a store's header fits a 112-byte pool block");
static_assert(sizeof(std::atomic<void *>) == sizeof(void *), "fast slots keep the layout of plain pointers");

// ---- placement ------------------------------------------------------------------------
// The fields every element of an object's inlet list shares with an inlet (a
// header-only object): after the short header the target, owner, type, target
// function, next element, connected outlets and the carried store. Only the
// first element of the list carries the store.
struct inlet_list_record {
    messlist_entry *messlist;
    uint64_t magic;
    void *target;
    void *owner;
    symbol *type;
    method fn;
    inlet_list_record *next;
    void *connections;
    hashtab *store;
};

// The class "obex_container": the placeholder put at the head of an empty
// inlet list to carry the store of an object whose class keeps it there. Its
// constructor takes the owner; its free function frees a store it still
// carries and unlinks it from its owner's list. Made on first use.
class_record *obex_container_class();
// True when the record at the head of an inlet list is the placeholder.
bool is_obex_container(const void *record);

// ---- reading and making stores ------------------------------------------------------------
// The object's store, or null (invalid object, negative position, none yet).
hashtab *obex_get(void *x);
// The object's store, made and placed now when it has none; null when the
// object cannot have one.
hashtab *obex_enforce(void *x);
// The same for an object known to be valid, of its registry class c.
hashtab *obex_enforce_valid(void *x, const class_record *c);
// The header of a store and of an object's store, or null.
inline obex_header *obex_header_of(hashtab *obex) {
    return obex ? static_cast<obex_header *>(obex->userdata) : nullptr;
}
inline obex_header *obex_header_get(void *x) { return obex_header_of(obex_get(x)); }
// True when the object's class lets it have a store at all.
bool obex_possible(void *x);
// A class keeps the store in a field (a positive position inside the instance,
// pointer-aligned), or in the first record of the inlet list (position 0, not
// header-only); any other class has none. The two below answer obex_possible
// and obex_get for an object the caller has already found valid, of its
// registry class c (null for objects made elsewhere), without a second check.
inline bool obex_field_usable(const class_record *c) {
    size_t off = size_t(c->obexoffset);
    return off % alignof(void *) == 0 && c->size >= 0 && off + sizeof(void *) <= size_t(c->size);
}
inline bool obex_possible_class(const class_record *c) {
    if (!c || c->obexoffset < 0) return false;
    return c->obexoffset > 0 ? obex_field_usable(c) : !c->headeronly;
}
inline hashtab *obex_get_valid(void *x, const class_record *c) {
    if (!c || c->obexoffset < 0) return nullptr;
    if (c->obexoffset > 0) {
        if (!obex_field_usable(c)) return nullptr;
        return std::atomic_ref<hashtab *>(*reinterpret_cast<hashtab **>(static_cast<char *>(x) + c->obexoffset))
            .load(std::memory_order_acquire);
    }
    if (c->headeronly) return nullptr;
    auto *head = static_cast<inlet_list_record *>(
        std::atomic_ref<void *>(static_cast<object_header *>(x)->inlets).load(std::memory_order_acquire));
    return head ? std::atomic_ref<hashtab *>(head->store).load(std::memory_order_acquire) : nullptr;
}

// ---- header accessors ------------------------------------------------------------------------
// Flags of the object's header (0 without a header). Setting and clearing
// take the kernel's global critical section and make no store.
uint32_t obex_flags(void *x);
void obex_flags_set(void *x, uint32_t bits);
void obex_flags_clear(void *x, uint32_t bits);
// The notify function of an object: cached in its header, looked up every
// time for an object without one; null when it has none.
method obex_notify_function(void *x);

// An object of a box class that is no box itself keeps its "#P" and "#B"
// aside (in one map) while it has no store. Its box so kept, or null (x
// valid, of its registry class c); and the step of freeing it that forgets both.
void *obex_aside_box(void *x, const class_record *c);
void obex_aside_forget(void *x, const class_record *c);
// Makes room in that map for more objects at once (a patcher about to make
// many boxes), so that it does not grow step by step meanwhile.
void obex_aside_reserve(long more);

// Marks the object as named by an event context (making its store): its
// freeing then looks for it in the open contexts. False when the object
// cannot carry the mark (not a kernel object, no store possible).
bool obex_mark_in_context(void *x);

// ---- free watches ---------------------------------------------------------------------------------
// Asks to be told (fn(object, arg)) when the object is freed; a pair already
// watching is not added twice. Makes the object's store; false when the
// object cannot have one or memory is short (the caller then cannot rely on
// being told).
bool obex_watch_free(void *x, obex_free_fn fn, void *arg);
// Withdraws a watch; nothing when the pair does not watch the object.
void obex_unwatch_free(void *x, obex_free_fn fn, void *arg);
// Tells and forgets every watch of an object whose free is decided (a step
// of freeobject, and of freeing its store for watches added meanwhile).
void obex_free_watches_run(void *x, const class_record *c);

// ---- references ---------------------------------------------------------------------------------
// Adds a reference (making the store); 0, or -1 when the object cannot have a store.
kiv_err obex_retain(void *x);
// Drops one reference; true while references remain (the object stays). A
// drop on an object whose count is already at or below 0 (its free is under
// way: a client released it again from a notification of that free) changes
// nothing and answers true, so the free that is under way stays the only one.
bool obex_refcount_drop(void *x);
// The same for an object known to be valid, of its registry class c.
bool obex_refcount_drop_valid(void *x, const class_record *c);

// ---- freeing ------------------------------------------------------------------------------------------
// Frees the object's store (a step of freeobject): detaches the object from the
// registered objects it is attached to, ends a registration it still holds,
// then frees the header and the table and empties the field or slot.
void obex_free_store(void *x);
// The same for an object known to be valid, of its registry class c.
void obex_free_store_valid(void *x, const class_record *c);

// ---- hooks ---------------------------------------------------------------------------------------------
// Sends a message out of an outlet (object_obex_dumpout). Default: nothing (no
// outlets yet); the outlet layer installs outlet_anything.
extern void (*obex_dumpout_hook)(void *outlet, symbol *s, long argc, atom *argv);
// The "#P" and "#B" of an object that has no store yet, for a layer whose
// objects always know both (the boxes of a patcher keep their patcher and are
// their own "#B"): fills them and answers true for such an object, so that it
// needs no store only to hold them; a store made for it later starts with
// them. Default: answers false for every object.
extern bool (*obex_implied_slots_hook)(void *x, void **patcher, void **box);
// Installs the store's functions into the object hooks (idempotent).
void obex_install();

// ---- connection records (class "dll") -----------------------------------------------------------
// One patch-cord connection of an outlet, or an inlet's back-link to it; kept
// in doubly linked lists whose head is a field of the outlet or inlet.
struct connection_record {
    object_header header;
    connection_record *next;
    connection_record *previous;  // null for the first record of a list
    void *destination;
    void *function;         // cached function, or the outlet in a back-link
    uint32_t monitorflags;  // bit 0 monitored, bit 1 debugger break point
    // Of a connection from an untyped outlet whose sends take the typed path
    // (outlet.cpp): the one kind its cached function is ever kept for (0 until
    // the first, 0xff once it carried a second), and its place in the list of
    // such connections plus one (0: not listed). Both change only under that
    // list's lock.
    uint8_t kept_kind;
    uint16_t listed;
    // Of a connection from an untyped outlet: the destination's method found
    // for the last bang, int or float sent through it (cache_fn), and the
    // untyped epoch it was found in with the kind (outlet.cpp; key 0: none).
    uint64_t cache_key;
    // Where the receiver of a cached function is read at each send: the
    // destination field itself, or, for a connection whose cached function is
    // an inlet's (outlet.cpp), that inlet's target field, so that a send reads
    // the receiver the same way whatever the destination is.
    void *const *receiver;
    void *cache_fn;
};
// A connection is paid per cord: the kept kind and place fill what was padding.
static_assert(sizeof(void *) != 8 || sizeof(connection_record) == 96, "a connection record grew");
// The class "dll", made once (not registered in any namespace).
class_record *dll_classinit();
// A new record in front of head (previous null, flags 0, next = head, whose
// previous becomes the new record); null when out of memory. The caller stores
// it as the list's head and fills destination and function.
connection_record *connection_record_new(connection_record *head);
// Sends "monitor" with the message to the object stored under "monitor" in the
// record's store; nothing when there is none. The look-up and the call hold
// the monitors' shared lock, so that a monitor taken off a connection
// (connection_monitors_exclusive) is never called after that returns.
void connection_monitor(connection_record *record, symbol *s, long argc, atom *argv);
// Holds the monitors' lock exclusively for its lifetime: no monitor call runs
// meanwhile, and every call begun before has ended. On a thread that is inside
// a monitor call it holds nothing (that call would wait for itself).
class connection_monitors_exclusive {
public:
    connection_monitors_exclusive();
    ~connection_monitors_exclusive();
    connection_monitors_exclusive(const connection_monitors_exclusive &) = delete;
    connection_monitors_exclusive &operator=(const connection_monitors_exclusive &) = delete;

private:
    bool held_;
};

}  // namespace kiv
