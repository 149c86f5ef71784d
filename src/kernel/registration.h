// Kernel-internal side of registration: the registration record, the
// namespace tables, the steps of unregistration and detachment that freeing
// a store needs, the snapshot through which notifications reach clients, the
// unique-name pool and the start-up calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_set>

#include "kiv/hashtab.h"
#include "kiv/systhread.h"
#include "kiv/types.h"

namespace kiv {

// ---- the registration record (class "reg_object") -----------------------------------
struct reg_object {
    object_header header;
    symbol *name;
    void *object;      // the registered object
    int32_t refcount;  // 1 at registration
    hashtab *clients;  // client -> client, made on the first attach; never frees the clients
    uint64_t serial;   // distinguishes this record from any later one at the same address
    // Counts the attaches and detaches of clients, so that a notification in
    // progress sees whether the clients it took are still all attached.
    uint64_t client_changes;
};

// ---- start-up -----------------------------------------------------------------------------
// Makes the table of registration namespaces and installs the store's and the
// registration's functions into the kernel's hooks (the object-system start-up's
// step that makes the registration namespaces). False when the table cannot be
// made; the caller posts "couldn't make registered object namespace".
bool registration_namespaces_create();
// The class initialiser of the start-up slot "registration": the classes
// "reg_object", "reg_object_subscription_entry" and "reg_object_subscriber",
// the symbols "subscribe_attach" and "subscribe_detach", and everything of
// registration_namespaces_create. Idempotent; installs the hooks again on every call.
void registration_init();

// ---- namespaces and records ------------------------------------------------------------------
// The namespace table of a name space, made when absent and create is set;
// null for the empty symbol or when it cannot be made.
hashtab *registration_namespace(symbol *name_space, bool create);

// ---- steps used when a store is freed --------------------------------------------------------
// Detaches a client from every registered object it is attached to.
void registration_detach_from_all(void *client);
// Ends a registration the object still holds whatever its count: "free" to its
// clients, the clients detached, the record deleted.
void registration_end(void *x);
// Drops every subscription the client holds.
void registration_drop_subscriptions(void *client);

// ---- notification -------------------------------------------------------------------------------
// What a notification needs to know about its sender, read at one moment
// under the kernel's global critical section.
struct notify_snapshot {
    symbol *name = nullptr;  // the sender's registered name
    bool self = false;       // the sender receives its own notifications
    reg_object *record = nullptr;
    uint64_t serial = 0;
    uint64_t client_changes = 0;  // the record's count when the clients were taken
    void **clients = nullptr;     // the attached clients in the order of the clients table
    long count = 0;
    void *local[16];  // room for a few clients without allocating
    ~notify_snapshot();
};
// object_notify for a sender known to be valid, of its registry class c.
kiv_err object_notify_valid(void *sender, const class_record *c, symbol *msg, void *data);
// Fills the snapshot of a valid sender; false when there is nobody to notify.
bool notify_snapshot_take(void *sender, notify_snapshot &snap);
// The notify function of a client of the snapshot when it is still attached to
// the sender (a client detached or freed by an earlier delivery is skipped);
// null otherwise.
method notify_client_function(void *sender, const notify_snapshot &snap, void *client);

// ---- the unique-name pool -------------------------------------------------------------------------
// True for names of the form "u" followed by exactly nine digits.
bool is_unique_name(const symbol *s);

// Unique names freed by unregistration, in the order they were freed, from
// which symbol_unique takes the oldest once more than 10000 wait. A name
// handed out again may still be held by someone who knew its old owner: a
// stale name then reaches the new one. Guarded by its own lock, a kernel
// mutex made on first use.
class unique_name_pool {
public:
    static constexpr size_t reuse_threshold = 10000;
    unique_name_pool() = default;
    ~unique_name_pool();
    unique_name_pool(const unique_name_pool &) = delete;
    unique_name_pool &operator=(const unique_name_pool &) = delete;
    // Adds a name unless it waits already; false when it did.
    bool slate(symbol *s);
    // The oldest name when more than reuse_threshold wait (it leaves the pool), else null.
    symbol *take();
    long count();
    symbol *oldest();

private:
    systhread_mutex lock_ = nullptr;
    std::deque<symbol *> order_;
    std::unordered_set<symbol *> members_;
};
// The process-wide pool behind symbol_unique.
unique_name_pool &unique_pool();

}  // namespace kiv
