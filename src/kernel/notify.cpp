// Notification: a sender tells itself (when it listens to itself) and every
// client attached to it, through each one's "notify" method, and an object
// inside a box passes the notification on to the box.
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kernel/registration.h"
#include "kiv/object.h"

namespace kiv {
namespace {

using notify_method = void *(*)(void *x, symbol *sender_name, symbol *msg, void *sender, void *data);

// A box whose notification comes back to one of its objects must not loop for ever.
constexpr int kMaxBoxDepth = 16;
thread_local int t_box_depth = 0;

void deliver(void *sender, symbol *msg, void *data) {
    notify_snapshot snap;
    if (!notify_snapshot_take(sender, snap)) return;
    if (snap.self) {
        if (method fn = obex_notify_function(sender))
            method_as<notify_method>(fn)(sender, snap.name, msg, sender, data);
    }
    // Clients are called outside the global critical section. Each one is
    // checked again just before its call, so a client that an earlier one
    // detached or freed (or a sender freed meanwhile) is not reached.
    for (long i = 0; i < snap.count; i++) {
        void *client = snap.clients[i];
        if (method fn = notify_client_function(sender, snap, client))
            method_as<notify_method>(fn)(client, snap.name, msg, sender, data);
    }
}

}  // namespace
}  // namespace kiv

using namespace kiv;

kiv_err object_notify(void *sender, symbol *msg, void *data) {
    if (!object_is_valid(sender)) return KIV_ERR_GENERIC;
    return object_notify_valid(sender, registry_class_of(sender), msg, data);
}

kiv_err kiv::object_notify_valid(void *sender, const class_record *c, symbol *msg, void *data) {
    obex_header *h = obex_header_of(obex_get_valid(sender, c));
    const bool boxed = c && (c->flags & CLASS_FLAG_BOX) && !(c->flags & CLASS_FLAG_UI);
    if (!h && !boxed) return KIV_ERR_NONE;
    // Without a store an object of a box class may keep its box aside.
    void *box = nullptr;
    if (boxed) box = h ? h->box.load(std::memory_order_acquire) : obex_aside_box(sender, c);
    if (h && (h->flags.load(std::memory_order_acquire) & (obex_flag_selfnotify | obex_flag_attached)))
        deliver(sender, msg, data);
    if (box && box != sender && object_is_valid(box) && t_box_depth < kMaxBoxDepth) {
        t_box_depth++;
        object_notify(box, msg, data);
        t_box_depth--;
    }
    return KIV_ERR_NONE;
}
