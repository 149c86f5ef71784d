// Connection records (class "dll"): the small objects that link an outlet to
// its destinations and an inlet back to the outlets connected to it, in doubly
// linked lists, and the call that tells a monitored connection's monitor.
#include <shared_mutex>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kiv/class.h"
#include "kiv/obex.h"
#include "kiv/object.h"

namespace kiv {

namespace {

// The constructor: a record in front of the given first record of a list.
void *dll_new(void *head, void *, void *, void *, void *, void *, void *, void *) {
    class_record *c = dll_classinit();
    if (!c) return nullptr;
    auto *r = static_cast<connection_record *>(object_alloc(c));
    if (!r) return nullptr;
    auto *next = static_cast<connection_record *>(head);
    r->previous = nullptr;
    r->monitorflags = 0;
    r->kept_kind = 0;
    r->listed = 0;
    r->cache_key = 0;
    r->receiver = &r->destination;
    r->next = next;
    if (next) next->previous = r;
    return r;
}

// The free function: the neighbours are joined; the list's owner updates its
// head itself when it frees the first record.
void dll_free(void *p) {
    auto *r = static_cast<connection_record *>(p);
    if (r->next) r->next->previous = r->previous;
    if (r->previous) r->previous->next = r->next;
    r->next = nullptr;
    r->previous = nullptr;
}

}  // namespace

class_record *dll_classinit() {
    // Made once, on the first call (the start-up's, or the first record's).
    static class_record *const c = class_new("dll", as_method(&dll_new), as_method(&dll_free),
                                             long(sizeof(connection_record)), nullptr, atomtype_cant, 0);
    return c;
}

connection_record *connection_record_new(connection_record *head) {
    return static_cast<connection_record *>(
        dll_new(head, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

namespace {

// Monitor calls share the lock; taking a monitor off a connection holds it
// alone, so the check that a monitor is still there and the call to it are
// one step as far as a removal is concerned.
std::shared_mutex &monitors_lock() {
    static std::shared_mutex m;
    return m;
}
thread_local int t_monitor_depth = 0;

}  // namespace

void connection_monitor(connection_record *record, symbol *s, long argc, atom *argv) {
    if (!record) return;
    const bool outer = t_monitor_depth == 0;
    std::shared_lock<std::shared_mutex> hold(monitors_lock(), std::defer_lock);
    if (outer) hold.lock();
    if (!object_is_valid(record)) return;
    void *monitor = nullptr;
    if (object_obex_lookup(record, sym_monitor, &monitor) != KIV_ERR_NONE || !monitor) return;
    if (!object_is_valid(monitor)) return;  // a monitor freed without being removed hears nothing
    ++t_monitor_depth;
    object_method(monitor, sym_monitor, s, reinterpret_cast<void *>(static_cast<intptr_t>(argc)), argv);
    --t_monitor_depth;
}

connection_monitors_exclusive::connection_monitors_exclusive() : held_(t_monitor_depth == 0) {
    if (held_) monitors_lock().lock();
}

connection_monitors_exclusive::~connection_monitors_exclusive() {
    if (held_) monitors_lock().unlock();
}

}  // namespace kiv
