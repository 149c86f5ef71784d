// Outlets: the outlet class, creating outlets on an object, connecting and
// disconnecting under the owner's scheduler lock, the typed sends and the
// default list distribution, monitors, grabbing, and the recursion guard that
// silences a top-level patcher whose objects ran its thread out of stack.
#include "kernel/outlet.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kernel/ptrmap.h"
#include "kernel/services.h"
#include "kernel/systhread_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/os.h"

namespace kiv {

// ---- hooks and process-wide state ---------------------------------------------------------------

namespace {
void *connection_lock_default(void *) { return nullptr; }
unsigned char *patcher_flag_default(void *) { return nullptr; }
}  // namespace

void *(*outlet_connection_lock_hook)(void *owner) = connection_lock_default;
unsigned char *(*outlet_patcher_disabled_flag_hook)(void *toppatcher) = patcher_flag_default;
std::atomic<uint64_t> outlet_send_gate{0};
TraceHooksSlot outlet_trace_hooks;

void outlet_gate_changed() { untyped_epoch_advance(); }

OverflowCount outlet_overflow_count;
std::atomic<void *> outlet_lastoverflow{nullptr};

// The send state of each thread: plain thread-local data, so a thread's first
// send allocates nothing and a thread's end leaves nothing behind.
constinit thread_local send_thread t_send_thread __attribute__((tls_model("local-exec"))){
    {0, kLimitUnknown, nullptr, 0, 0}, nullptr, {nullptr, nullptr, 0}, kLimitUnknown, kLimitUnknown};

namespace {

// Names used off the hot paths, interned once.
struct OutletSymbols {
    symbol *outlet, *checkin, *userconnect, *freelinesconnectedto, *hash_p, *hash_b, *jpatcher;
};
const OutletSymbols &osyms() {
    static const OutletSymbols s = [] {
        OutletSymbols k{};
        k.outlet = gensym("outlet");
        k.checkin = gensym("checkin");
        k.userconnect = gensym("userconnect");
        k.freelinesconnectedto = gensym("freelinesconnectedto");
        k.hash_p = gensym("#P");
        k.hash_b = gensym("#B");
        k.jpatcher = gensym("jpatcher");
        return k;
    }();
    return s;
}

constexpr const char *kOverflowNotice = "stack overflow -- outlets are disabled until this message is cleared";
constexpr int kGrabLimit = 60;

using bang_fn = void *(*)(void *);
using int_fn = void *(*)(void *, int64_t);
using float_fn = void *(*)(void *, double);
using checkin_fn = void *(*)(void *, symbol *);
using userconnect_fn = void *(*)(void *, void *);

method nullfn_method() { return as_method(&nullfn); }

const char *name_of(const symbol *s) { return s && s->name ? s->name : ""; }

// A send that walked its connections answers this.
void *const kSent = reinterpret_cast<void *>(intptr_t(1));

// Decrements a count that the application's alert may have set back to 0
// meanwhile: it never goes below 0.
void count_release(OverflowCount &count) { count.release_one(); }

// ---- the classes --------------------------------------------------------------------------------

std::atomic<class_record *> g_outlet_class{nullptr};
std::atomic<class_record *> g_listener_class{nullptr};

// Inline where the list of an object being freed is walked (its address
// is the class's free function too).
[[gnu::always_inline]] inline void outlet_free_fn(void *x);
void *outlet_list_method(void *x, symbol *s, long argc, atom *argv);
void *outlet_anything_method(void *x, symbol *s, long argc, atom *argv);

// The outlet class through the legacy class API: header-only, and an outlet
// that receives a message sends it out of itself.
class_record *define_outlet_class() {
    messlist_entry *list = nullptr;
    classdef_begin(nullptr, nullptr, 0, nullptr);
    classdef_setup(osyms().outlet, as_method(&outlet_free_fn), long(sizeof(outlet_record)), 1);
    addmess(as_method(&::outlet_bang), "bang", 0);
    addmess(as_method(&::outlet_int), "int", atomtype_long, 0);
    addmess(as_method(&::outlet_float), "float", atomtype_float, 0);
    addmess(as_method(&outlet_list_method), "list", atomtype_gimme, 0);
    addmess(as_method(&outlet_anything_method), "anything", atomtype_gimme, 0);
    classdef_finish(&list);
    return list ? classdef_messlist_class(list) : nullptr;
}

// ---- the listener that keeps a patcher silent until its notice is dismissed ---------------------

struct error_listener {
    object_header header;
    void *object;   // the object charged with the overflow
    void *patcher;  // its top-level patcher
    void *qelem;    // shows the notice on the main thread
};

void *listener_dismissed(void *x) {
    freeobject(x);
    return nullptr;
}

// Clears the patcher's flag (when the patcher is still there) and gives up
// the listener's overflow state; a notice not shown yet is not shown.
void listener_free(void *x) {
    auto *l = static_cast<error_listener *>(x);
    if (l->qelem) {
        qelem_free(l->qelem);
        l->qelem = nullptr;
    }
    if (l->patcher && object_is_valid(l->patcher)) {
        if (unsigned char *flag = outlet_patcher_disabled_flag_hook(l->patcher))
            std::atomic_ref<unsigned char>(*flag).store(0, std::memory_order_release);
    }
    count_release(outlet_overflow_count);
}

class_record *listener_class() {
    if (class_record *c = g_listener_class.load(std::memory_order_acquire)) return c;
    std::lock_guard<std::mutex> guard(outlet_classdef_lock());
    if (class_record *c = g_listener_class.load(std::memory_order_acquire)) return c;
    class_record *c = class_new("outlet_error_listener", nullptr, as_method(&listener_free),
                                long(sizeof(error_listener)), nullptr, 0);
    if (!c) return nullptr;
    class_addmethod(c, as_method(&listener_dismissed), "errordismissed", 0);
    g_listener_class.store(c, std::memory_order_release);
    return c;
}

// Shows the notice on the main thread in the patcher's message bar; the
// listener is told when it goes.
void notice_show(void *x) {
    if (!x || !object_is_valid(x)) return;
    auto *l = static_cast<error_listener *>(x);
    if (!l->patcher || !object_is_valid(l->patcher)) return;
    services().patcher.jpatcher_error_obtrusive_internal(l->patcher, l, kOverflowNotice);
}

// ---- the connection lock ------------------------------------------------------------------------

class connection_lock {
public:
    explicit connection_lock(void *owner) : cs_(resolve_lock(outlet_connection_lock_hook(owner))) {
        os::critsec_enter(cs_);
    }
    ~connection_lock() { os::critsec_exit(cs_); }
    connection_lock(const connection_lock &) = delete;
    connection_lock &operator=(const connection_lock &) = delete;

private:
    os::critsec *cs_;
};

// ---- the owner's outlet list --------------------------------------------------------------------

outlet_record *&outlets_head(void *owner) {
    return *reinterpret_cast<outlet_record **>(&static_cast<object_header *>(owner)->outlets);
}

uint8_t kind_of(const symbol *type) {
    if (type == sym_bang) return send_kind_bang;
    if (type == sym_int) return send_kind_int;
    if (type == sym_float) return send_kind_float;
    return send_kind_other;
}

outlet_record *outlet_make(void *owner, symbol *type) {
    if (owner && !has_io_lists(owner)) {
        post_bug("outlet: %p: the owner has no outlet list", owner);
        return nullptr;
    }
    class_record *c = outlet_class();
    if (!c) return nullptr;
    auto *o = static_cast<outlet_record *>(object_alloc(c));
    if (!o) return nullptr;
    o->connections = nullptr;
    o->owner = owner;
    o->type = type;
    o->next = nullptr;
    o->flags = 0;
    o->kind = kind_of(type);
    o->direct = outlet_direct_none;
    o->removals = 0;
    o->direct_destination = nullptr;
    return o;
}

void link_first(void *owner, outlet_record *o) {
    if (!owner) return;
    outlet_record *&head = outlets_head(owner);
    o->next = head;
    head = o;
}

void link_last(void *owner, outlet_record *o) {
    if (!owner) return;
    outlet_record **at = &outlets_head(owner);
    while (*at) at = &(*at)->next;
    *at = o;
}

// Unlinks an outlet from its owner's list; false when it was not there.
bool unlink_outlet(outlet_record *o) {
    void *owner = o->owner;
    if (!owner || !has_io_lists(owner)) return true;
    for (outlet_record **at = &outlets_head(owner); *at; at = &(*at)->next) {
        if (*at == o) {
            *at = o->next;
            o->next = nullptr;
            return true;
        }
    }
    return false;
}

void untyped_unlist(connection_record *c);
void forget_kept(connection_record *c);
// A connection's kept kind once it carried two (connection_record::kept_kind).
constexpr uint8_t kept_kind_mixed = 0xff;

// Sends every message through the shared frame until outlet_refresh_direct
// runs: done before the connection list changes, so that a send reading the
// byte before the change never takes a new list for the one it knew of.
void direct_clear(outlet_record *o) {
    std::atomic_ref<uint8_t>(o->direct).store(outlet_direct_frame, std::memory_order_relaxed);
    // An untyped outlet that took the typed path leaves the list of such
    // outlets before its connections change.
    if (g_untyped_promoted.load(std::memory_order_relaxed))
        if (connection_record *c = o->connections;
            c && std::atomic_ref<uint16_t>(c->listed).load(std::memory_order_relaxed))
            untyped_unlist(c);
}

connection_record *load_head(outlet_record *o) { return outlet_load_head(o); }

uint32_t load_removals(outlet_record *o) {
    return std::atomic_ref<uint32_t>(o->removals).load(std::memory_order_relaxed);
}

bool connection_linked(outlet_record *o, const connection_record *r) {
    for (connection_record *c = load_head(o); c; c = c->next)
        if (c == r) return true;
    return false;
}

connection_record *find_connection(outlet_record *o, void *dest) {
    for (connection_record *c = o->connections; c; c = c->next)
        if (c->destination == dest) return c;
    return nullptr;
}

// The object an inlet or outlet destination stands for: its owner.
void *destination_object(void *d) {
    if (is_inlet(d)) return static_cast<inlet_record *>(d)->owner;
    if (is_outlet(d)) return static_cast<outlet_record *>(d)->owner;
    return d;
}

// ---- connecting ---------------------------------------------------------------------------------

// The check of outlet_add, reporting as outlet_add does when report is set.
bool connection_allowed(void *ov, void *dest, bool report) {
    if (!is_outlet(ov)) {
        if (report) post_bug("chainapply");
        return false;
    }
    auto *o = static_cast<outlet_record *>(ov);
    if (!dest) return false;
    if (!object_is_valid(dest)) {
        if (report) post_bug("outlet_add: %p: bad destination", dest);
        return false;
    }
    if (find_connection(o, dest)) {
        if (report) object_warn(dest, "outlet_add: already in table");
        return false;
    }
    if (!o->type) return true;
    method checkin = egetfn(dest, osyms().checkin);
    if (checkin && checkin != nullfn_method()) {
        if (!method_as<checkin_fn>(checkin)(dest, o->type)) return true;
        if (report) {
            void *named = is_inlet(dest) ? static_cast<inlet_record *>(dest)->owner : dest;
            object_error(o->owner, "can't connect (%s) to (%s)", name_of(object_classname(o->owner)),
                         name_of(object_classname(named)));
            post("(doesn't match \"%s\")", name_of(o->type));
        }
        return false;
    }
    return object_accepts_type(dest, o->type);
}

long outlet_add_impl(void *ov, void *dest) {
    // The lock belongs to the owner's scheduler; an outlet that is none has no owner to ask.
    void *owner = is_outlet(ov) ? static_cast<outlet_record *>(ov)->owner : nullptr;
    connection_lock lock(owner);
    if (!connection_allowed(ov, dest, true)) return 1;
    auto *o = static_cast<outlet_record *>(ov);
    connection_record *r = connection_record_new(o->connections);
    if (!r) return 1;
    r->destination = dest;
    r->function = nullptr;
    if (symbol *type = o->type) {
        method fn = egetfn(dest, type);
        r->function = reinterpret_cast<void *>(fn);
        // Typed sends of bang, int and float call the cached function directly
        // only when it takes exactly the outlet type's arguments.
        if (type == sym_bang || type == sym_int || type == sym_float) {
            messlist_entry *e = object_mess_valid(dest, type);
            auto *in = is_inlet(dest) ? static_cast<inlet_record *>(dest) : nullptr;
            if (in && in->type == type && in->call == call_direct && call_kind_for(e, fn, shape_for_kind(type)) ==
                                                                          call_direct) {
                // The inlet would call its target's function with the value as
                // it is: the send calls that function itself. (An inlet's type,
                // function and call never change; its target is read at each send.)
                r->function = reinterpret_cast<void *>(in->fn);
                r->monitorflags |= connection_flag_inlet;
                r->receiver = &in->target;
            } else if (call_kind_for(e, fn, shape_for_kind(type)) != call_direct) {
                r->monitorflags |= connection_flag_indirect;
            }
        }
    } else if (is_inlet(dest)) {
        // What an untyped connection into an inlet keeps is the inlet's
        // function, called with the inlet's target.
        r->receiver = &static_cast<inlet_record *>(dest)->target;
    }
    direct_clear(o);
    std::atomic_ref<connection_record *>(o->connections).store(r, std::memory_order_release);
    outlet_refresh_direct(o);
    if (is_inlet(dest)) inlet_notify_connect(static_cast<inlet_record *>(dest), o, r);
    return 0;
}

void outlet_rm_impl(void *ov, void *dest) {
    if (!is_outlet(ov)) {
        post_bug("chainapply");
        return;
    }
    auto *o = static_cast<outlet_record *>(ov);
    connection_lock lock(o->owner);
    connection_record *r = find_connection(o, dest);
    if (!r) {
        post_bug("outlet_rm: wasn't in table");
        return;
    }
    if (is_inlet(dest)) inlet_notify_disconnect(static_cast<inlet_record *>(dest), o);
    direct_clear(o);
    if (o->connections == r)
        std::atomic_ref<connection_record *>(o->connections).store(r->next, std::memory_order_release);
    std::atomic_ref<uint32_t>(o->removals).fetch_add(1, std::memory_order_relaxed);
    freeobject(r);
    outlet_refresh_direct(o);
}

}  // namespace

void outlet_refresh_direct(outlet_record *o) {
    uint8_t direct = outlet_direct_frame;
    if (!(o->flags & (outlet_flag_disabled | outlet_flag_probed))) {
        connection_record *c = o->connections;
        if (!c) {
            direct = outlet_direct_none;
        } else if (!c->next) {
            const uint32_t flags = c->monitorflags;
            if (!o->type) {
                if (flags == 0) {
                    direct = outlet_direct_untyped;
                    // The next send looks its method up again, so that it may
                    // take the typed path (untyped_promote) unless the
                    // connection has carried two kinds.
                    if (std::atomic_ref<uint8_t>(c->kept_kind).load(std::memory_order_relaxed) != kept_kind_mixed)
                        forget_kept(c);
                }
            } else if (o->kind != send_kind_other) {
                if (flags == 0) {
                    // Written before the byte that says it may be read.
                    std::atomic_ref<void *>(o->direct_destination).store(c->destination, std::memory_order_relaxed);
                    direct = uint8_t(outlet_direct_one | o->kind);
                }
                else if (flags == connection_flag_inlet)
                    direct = uint8_t(outlet_direct_one | outlet_direct_inlet | o->kind);
            } else if (flags == 0) {
                direct = outlet_direct_plain;
            }
        }
    }
    std::atomic_ref<uint8_t>(o->direct).store(direct, std::memory_order_release);
}

namespace {

// ---- the send frame -----------------------------------------------------------------------------

bool owner_uses_proxies(void *owner) {
    class_record *c = registry_class_of(owner);
    return c && (std::atomic_ref<uint32_t>(c->flags).load(std::memory_order_relaxed) & class_flag_proxies);
}

long patcher_disabled(void *x) {
    void *p = outlet_overflow_patcher(x);
    if (!p) return 0;
    unsigned char *flag = outlet_patcher_disabled_flag_hook(p);
    return flag && std::atomic_ref<unsigned char>(*flag).load(std::memory_order_acquire) ? 1 : 0;
}

// True when an overflow is outstanding that concerns this send: its thread
// unwinds, or its owner's patcher is silenced.
inline bool overflow_stops(const outlet_sendstate &st, void *owner) {
    return outlet_overflow_count.load(std::memory_order_relaxed) != 0 && (st.overflow || patcher_disabled(owner));
}

// The end of the outermost send of a thread that overflowed: the patcher is
// charged and the thread's overflow state given up.
[[gnu::noinline]] void overflow_unwound(outlet_sendstate &st) {
    void *x = st.overflowing;
    outlet_overflow_disable(x);
    st.overflow = 0;
    st.overflowing = nullptr;
    count_release(outlet_overflow_count);
}

// Marks the send as the outermost one of its thread when no other is in
// progress; true for the outermost.
inline bool send_enter_outer(send_thread &t) {
    if (t.state.busy) return false;
    t.state.busy = 1;
    send_thread_refresh(t);
    return true;
}

// The end of a send: the outermost clears the mark and ends an overflow's unwinding.
// No send is in progress on the thread after it, so direct_limit is back above
// every address, and the next send may go as the outermost unless a proxy's
// message is under way.
[[gnu::always_inline]] inline void send_exit_outer(send_thread &t, bool outer) {
    if (!outer) return;
    outlet_sendstate &st = t.state;
    st.busy = 0;
    send_thread_refresh(t);
    if (__builtin_expect(send_word_set(st.overflow), 0)) overflow_unwound(st);
}

void send_leave(send_thread &t, void *owner, proxy_saved saved, bool outer) {
    if (saved.saved) proxy_inlet_restore(owner, saved);
    --t.state.depth;
    send_exit_outer(t, outer);
}

}  // namespace

// One send in progress on this thread. The sends of a thread form a stack;
// freeing an outlet marks its sends, so that a walk whose receiver freed the
// very outlet it is called from (deleting the sending object, say) stops
// without reading the outlet again.
struct active_send {
    outlet_record *outlet;
    active_send *up;
    bool freed;
};

namespace {

// What the walk of one send works with. A plain value on the sender's stack.
struct send_view {
    outlet_record *outlet;
    void *owner;
    send_thread *thread;
    const OutletTraceHooks *trace;  // null unless this send is traced
};


// The common case of a send (of an outlet neither disabled nor probed, which
// send_frame_with tests first): no overflow outstanding anywhere (one read of the
// count), no tracer, no inlet number of the owner's proxies to keep aside, and
// the stack above the thread's limit (the limit starts at the top of the
// address space, so a thread's first send takes the full frame and learns it).
inline bool plain_send(const send_thread &t, const outlet_record *o, uintptr_t frame) {
    return send_gate_shut() && (!t.proxy.proxy || t.proxy.owner != o->owner) && frame > t.state.limit;
}

template <class Deliver>
inline void walk_connections(const send_view &v, Deliver &&deliver);

// Keeps the message in the outlet's event store while a cord probes it.
void store_last_message(outlet_record *o, symbol *s, long argc, const atom *argv);
// Takes the outlet's last-message record out of its table and frees it.
void forget_last_message(outlet_record *o);

// The full frame: the refusals, the inlet-number save, message tracing and
// the stack guard around the walk that calls deliver(send, connection).
template <class Deliver>
[[gnu::noinline]] void *send_frame_full(send_thread &t, outlet_record *o, symbol *s, long argc, atom *argv,
                                         Deliver &deliver) {
    outlet_sendstate &st = t.state;
    void *owner = o->owner;
    if (overflow_stops(st, owner)) return nullptr;
    if (o->flags & outlet_flag_probed) store_last_message(o, s, argc, argv);
    proxy_saved saved{0, false};
    if (owner && owner_uses_proxies(owner)) saved = proxy_inlet_save(owner);
    ++st.depth;
    const bool outer = send_enter_outer(t);
    send_view v{o, owner, &t, outlet_trace_hooks.load(std::memory_order_acquire)};
    if (const OutletTraceHooks *trace = v.trace) {
        int how = trace->send_begin(o, s, argc, argv);
        if (how == outlet_trace_refuse) {
            send_leave(t, owner, saved, outer);
            trace->send_refused(o, st.depth);
            return nullptr;
        }
        if (how != outlet_trace_on) v.trace = nullptr;
    }
    if (__builtin_expect(st.limit == 0 || st.limit == kLimitUnknown, 0)) {
        st.limit = stack_limit();
        send_thread_refresh(t);
    }
    void *result = nullptr;
    if (send_frame_address() > st.limit) {
        const send_view &view = v;
        walk_connections(view, [&](connection_record *c) { return deliver(view, c); });
        if (v.trace) v.trace->send_end(o);
        result = kSent;
    } else {
        if (v.trace) v.trace->overflow(o);
        st.overflowing = owner;
        outlet_lastoverflow.store(owner, std::memory_order_relaxed);
        st.overflow = 1;
        outlet_overflow_count.fetch_add(1, std::memory_order_acq_rel);
    }
    send_leave(t, owner, saved, outer);
    return result;
}

template <class Deliver>
[[gnu::noinline]] void walk_several(const send_view &v, connection_record *c, Deliver &deliver);

// Runs the walk of a send, calling deliver(send, connection) for each
// connection, inside the frame every send shares: the plain case inline (a
// single connection is delivered in place), everything else through the full
// frame, which full(thread, outlet, deliver) enters with the message as the
// tracer sees it.
template <class Deliver, class Full>
inline void *send_frame_with(outlet_record *o, Deliver &&deliver, Full &&full) {
    if (!o) return nullptr;
    send_thread &t = t_send_thread;
    // One test of the outlet's flags for both rare cases: disabled, probed.
    if (__builtin_expect(o->flags & (outlet_flag_disabled | outlet_flag_probed), 0)) {
        if (o->flags & outlet_flag_disabled) return nullptr;
        return full(t, o, deliver);
    }
    if (__builtin_expect(!plain_send(t, o, send_frame_address()), 0)) return full(t, o, deliver);
    const bool outer = send_enter_outer(t);
    if (connection_record *c = load_head(o)) {
        // The view is made in each branch, so that a single delivery, inlined,
        // keeps it in registers rather than building it on the stack.
        if (!c->next)
            deliver(send_view{o, o->owner, &t, nullptr}, c);  // nothing of the outlet is read after it
        else
            walk_several(send_view{o, o->owner, &t, nullptr}, c, deliver);
    }
    send_exit_outer(t, outer);
    return kSent;
}

template <class Deliver>
inline void *send_frame(outlet_record *o, symbol *s, long argc, atom *argv, Deliver &&deliver) {
    return send_frame_with(o, deliver, [=](send_thread &t, outlet_record *r, Deliver &d) {
        return send_frame_full(t, r, s, argc, argv, d);
    });
}

// The full frame of a send of one number: its atom is made only there.
template <class Deliver>
[[gnu::noinline]] void *send_frame_full_number(send_thread &t, outlet_record *o, symbol *s, atom a,
                                                Deliver &deliver) {
    return send_frame_full(t, o, s, 1, &a, deliver);
}

// Walks the send's connections from the head, calling deliver(connection)
// for each; deliver answers false to end the walk. The next connection is
// taken before each delivery, so a receiver may remove the connection it is
// called through; when a receiver removed connections, the walk goes on from
// where the list now continues, or ends when it cannot tell. After each
// delivery one test covers the rare events: an overflow outstanding, the
// outlet freed (the walk is on the thread's stack of sends meanwhile), a
// connection removed. A send with one connection reads nothing of the outlet
// after its delivery, so it needs neither.
// The walk from a first connection that has a next one.
template <class Deliver>
inline void walk_from(const send_view &v, connection_record *c, Deliver &&deliver) {
    outlet_record *o = v.outlet;
    send_thread &t = *v.thread;
    active_send link{o, t.active, false};
    t.active = &link;
    uint32_t removals = load_removals(o);
    connection_record *next = c->next;
    for (;;) {
        if (!deliver(c)) break;
        if (__builtin_expect(outlet_overflow_count.load(std::memory_order_relaxed) != 0 || link.freed ||
                                 load_removals(o) != removals,
                             0)) {
            if (link.freed) break;  // the outlet went during the delivery
            if (overflow_stops(t.state, v.owner)) break;
            if (load_removals(o) != removals) {
                removals = load_removals(o);
                if (connection_linked(o, c))
                    next = c->next;
                else if (next && !connection_linked(o, next))
                    break;
            }
        }
        c = next;
        if (!c) break;
        next = c->next;
    }
    t.active = link.up;
}

template <class Deliver>
inline void walk_connections(const send_view &v, Deliver &&deliver) {
    connection_record *c = load_head(v.outlet);
    if (!c) return;
    if (!c->next)
        deliver(c);
    else
        walk_from(v, c, deliver);
}

// The plain frame's walk of a send with more than one connection.
template <class Deliver>
[[gnu::noinline]] void walk_several(const send_view &v, connection_record *c, Deliver &deliver) {
    walk_from(v, c, [&](connection_record *x) { return deliver(v, x); });
}

// object_mess_valid, for a valid object and a selector other than "free",
// through the class's cache of common entries.
inline messlist_entry *object_mess_cached(void *x, symbol *s) {
    class_record *c = registry_class_of(x);
    if (c && !(c->flags & CLASS_FLAG_INSTANCEMETHODS) && c->messlist && s && s != csym.free)
        return class_entry_find(c, s);
    return object_mess_valid(x, s);
}

// The destination's entry for a kind's selector, looked up for a send; reports
// as an untyped send does when report is set.
messlist_entry *selector_entry(void *d, symbol *s, bool report) {
    if (!object_is_valid_inline(d)) {
        if (report) error("bad receiver");
        return nullptr;
    }
    messlist_entry *e = object_mess_cached(d, s);
    if (e && e->selector == s && e->fn) return e;
    if (report) object_error(d, "doesn't understand \"%s\"", name_of(s));
    return nullptr;
}


// Calls the monitor of a connection, then the tracer's delivery hook; false
// when the hook ends the walk.
inline bool before_delivery(const OutletTraceHooks *trace, outlet_record *o, connection_record *c, symbol *s,
                            long argc, atom *argv) {
    if (c->monitorflags & 1u) connection_monitor(c, s, argc, argv);
    return !trace || trace->deliver(o, c);
}

// ---- the method an untyped outlet found, kept on the connection ----------------------------------
// An untyped send of a bang, int or float finds the destination's method by
// its selector. The connection keeps what it found with the kernel's untyped
// epoch read before finding it; a later send of the same kind calls it
// directly while the epoch is unchanged. The epoch moves on whenever what was
// found may stop holding (sysmem_internal.h): a class's methods change (a
// method added or replaced), an object of a class that a connection keeps a
// method for is freed (the class is marked before its object's method is
// kept), an object's message list is replaced. So the common case is one
// compare, and a freed destination or a replaced method is never called
// through what was kept. An inlet that takes exactly the kind and calls its
// target's function directly is kept as the typed sends keep it: its
// function (an inlet's type, function and call never change), called with
// its target read at each send (the connection's receiver names the field: a
// connection from an untyped outlet into an inlet only ever keeps the
// inlet's function). The key is written last and read first and
// again after the other fields, so a reader never mixes two fillings; one
// filler at a time holds the key at cache_filling. A key is the epoch, whose
// low byte is always 1 (it moves in steps of untyped_epoch_step), with the
// kind shifted left by one into that byte, so the key a send wants is the
// epoch read with one small constant or'ed in. Every kept key has a kind
// (bits 1 to 3), so none is cache_filling.
constexpr uint64_t cache_filling = 1;
static_assert(untyped_epoch_step >= 0x100, "the kind shares the epoch's low byte");
// Every key's low byte stays below 0x80, so the constant a send or's into the
// epoch is one signed byte (a larger one made the compiler write the low byte
// alone and merge it).
inline uint64_t cache_key_of(uint64_t epoch, uint8_t kind) { return epoch | (uint64_t(kind) << 1); }

// The shape of entry a send kind calls directly.
inline entry_shape shape_of_kind(uint8_t kind) {
    return kind == send_kind_bang ? entry_shape::bang
           : kind == send_kind_int ? entry_shape::integer
                                   : entry_shape::real;
}

// Reads the key and function a connection keeps as one pair: the key is read,
// tested by match, then the function, then the key again; false when the key
// did not match or changed meanwhile (another thread refilled the pair).
template <class Match>
inline bool read_kept(connection_record *c, Match match, uint64_t &k, void *&fn) {
    std::atomic_ref<uint64_t> key(c->cache_key);
    k = key.load(std::memory_order_acquire);
    if (!match(k)) return false;
    fn = std::atomic_ref<void *>(c->cache_fn).load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    return key.load(std::memory_order_relaxed) == k;
}

// Whether the sends may read a kept pair with the instructions below: on
// x86-64 loads are not reordered with other loads, so the key, the function
// and the key again, read in that order in one statement, are read as
// read_kept reads them; ThreadSanitizer sees only what the compiler emits
// itself, so it gets read_kept.
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__) && !defined(__SANITIZE_THREAD__) && !KIV_LIVESET_TSAN
#define KIV_SEND_READ_KEPT_ASM 1
#else
#define KIV_SEND_READ_KEPT_ASM 0
#endif

// The function the connection keeps for a send of kind, in fn; false when it
// keeps none for the kind in the current epoch. A key that holds never
// carries a null function.
[[gnu::always_inline]] inline bool untyped_kept(connection_record *c, uint8_t kind, void *&fn) {
    const uint64_t want = cache_key_of(untyped_epoch(), kind);
#if KIV_SEND_READ_KEPT_ASM
    // Each compare takes the key from memory (no copy into a register first).
    bool same;
    void *f;
    asm("cmpq %[key], %[want]\n\t"
        "jne 1f\n\t"
        "movq %[fn], %[f]\n\t"
        "cmpq %[key], %[want]\n"
        "1:"
        : [f] "=&r"(f), "=@ccz"(same)
        : [key] "m"(c->cache_key), [fn] "m"(c->cache_fn), [want] "r"(want));
    fn = f;
    return same;
#else
    uint64_t k = 0;
    return read_kept(c, [want](uint64_t key) { return key == want; }, k, fn);
#endif
}

// The function the connection keeps for a send of kind, or null; *d becomes
// its receiver (an inlet's target for a kept inlet).
inline method untyped_cached(connection_record *c, void **d, uint8_t kind) {
    void *fn = nullptr;
    if (!untyped_kept(c, kind, fn)) return nullptr;
    *d = connection_receiver(c);
    return reinterpret_cast<method>(fn);
}

// What an untyped send must know before looking its method up, so that what
// it finds can be kept: the destination's class (marked, so that freeing any
// of its objects moves the epoch on), then the epoch. cls stays null when
// what is found cannot be kept (objects that may carry methods of their own).
struct untyped_lookup {
    class_record *cls = nullptr;
    uint64_t epoch = 0;
};
inline untyped_lookup untyped_before_lookup(void *d) {
    untyped_lookup l;
    if (!object_is_valid_inline(d)) return l;
    class_record *cls = registry_class_of(d);
    if (!cls) return l;
    untyped_class_mark(cls);
    l.epoch = untyped_epoch();
    // Nothing is kept while the gate is open (read after the epoch): its
    // every change moves the epoch on, so the direct send of a kept method
    // does not test the gate.
    if (outlet_send_gate.load(std::memory_order_acquire) != 0) return l;
    // An object's method is kept only when its class tells of every change to
    // its methods (it has the cache of common entries) and its objects carry
    // none of their own.
    if (is_inlet(d) || (!(cls->flags & CLASS_FLAG_INSTANCEMETHODS) && class_fastcache_of(cls))) l.cls = cls;
    return l;
}

// Keeps fn (for the connection's receiver) for sends of the key's kind.
void untyped_keep(connection_record *c, uint64_t key_value, method fn) {
    std::atomic_ref<uint64_t> key(c->cache_key);
    uint64_t old = key.load(std::memory_order_relaxed);
    if (old == cache_filling || !key.compare_exchange_strong(old, cache_filling, std::memory_order_acquire))
        return;  // another thread fills it
    std::atomic_ref<void *>(c->cache_fn).store(reinterpret_cast<void *>(fn), std::memory_order_relaxed);
    key.store(key_value, std::memory_order_release);
}

// Keeps what a send of kind found, when a later send may call it directly.
void untyped_remember(connection_record *c, const untyped_lookup &l, uint8_t kind, const messlist_entry *e) {
    if (!l.cls) return;
    void *d = c->destination;
    if (is_inlet(d)) {
        auto *in = static_cast<inlet_record *>(d);
        symbol *own = kind == send_kind_int ? sym_int : kind == send_kind_float ? sym_float : nullptr;
        // Only for a connection whose receiver is the inlet's target (a typed
        // outlet's connection sending another kind may lead to an inlet too).
        if (own && in->type == own && in->call == call_direct && in->fn && c->receiver == &in->target)
            untyped_keep(c, cache_key_of(l.epoch, kind), in->fn);
        return;
    }
    if (!e || shape_of(e) != shape_of_kind(kind)) return;
    untyped_keep(c, cache_key_of(l.epoch, kind), e->fn);
}

// ---- untyped outlets on the typed path ----------------------------------------------------------
// An untyped outlet whose one connection has kept its destination's method
// for bang, int or float becomes, until anything it relied on changes, an
// outlet typed for that kind: its direct byte says so (outlet_direct_one |
// kind, or | outlet_direct_inlet into an inlet), the connection's cached
// function is the kept method and the outlet's direct destination is the
// receiver, so that its sends take the commonest send's path and test no key.
// Such an outlet is promoted, and listed here with its connection. Every
// advance of the untyped epoch returns every listed outlet to
// outlet_direct_untyped (untyped_demote_all), and a change of an outlet's
// connections returns it first (direct_clear), so that a promoted outlet
// always has its listed connection alone. A connection's cached function only
// ever holds methods of one kind (kept_kind, fixed by its first promotion): a
// send of another thread that read the promoted byte just before a change
// calls a method that takes what it sends. A connection that carries a second
// kind is never promoted again (kept_kind_mixed): its sends keep the untyped
// path, whose kept key follows the kind. Demoting clears what the connection
// keeps, so that the next send finds the method again and may promote the
// outlet once more.
struct promoted_entry {
    outlet_record *o;
    connection_record *c;
    uint8_t direct;  // the byte the outlet was given
};
struct promoted_list {
    std::mutex lock;
    std::vector<promoted_entry> entries;  // a connection's `listed` is its index + 1
};
promoted_list &promoted() {
    static promoted_list *l = new promoted_list;  // never destroyed: outlets may be freed at exit
    return *l;
}
// The most outlets listed at once (a connection's place is 16 bits); others
// keep the untyped path.
constexpr size_t kPromotedLimit = 65535;

uint8_t load_kept_kind(connection_record *c) {
    return std::atomic_ref<uint8_t>(c->kept_kind).load(std::memory_order_relaxed);
}

void forget_kept(connection_record *c) {
    std::atomic_ref<uint64_t> key(c->cache_key);
    uint64_t k = key.load(std::memory_order_relaxed);
    // Not while another thread fills the pair: it writes its own key last.
    if (k != cache_filling) key.compare_exchange_strong(k, 0, std::memory_order_relaxed);
}

// Returns entry i's outlet to the untyped path and unlists it; under the lock.
void demote_locked(promoted_list &l, size_t i, bool forget = true) {
    promoted_entry e = l.entries[i];
    uint8_t was = e.direct;
    // Only the byte the outlet was given: a refresh since has already set its own.
    std::atomic_ref<uint8_t>(e.o->direct)
        .compare_exchange_strong(was, outlet_direct_untyped, std::memory_order_release, std::memory_order_relaxed);
    if (forget) forget_kept(e.c);
    std::atomic_ref<uint16_t>(e.c->listed).store(0, std::memory_order_relaxed);
    if (i + 1 != l.entries.size()) {
        l.entries[i] = l.entries.back();
        std::atomic_ref<uint16_t>(l.entries[i].c->listed).store(uint16_t(i + 1), std::memory_order_relaxed);
    }
    l.entries.pop_back();
    g_untyped_promoted.store(uint32_t(l.entries.size()), std::memory_order_seq_cst);
}

// Unlists c's outlet, when it is listed, under the lock; a connection whose
// kind changed (mixed) is never promoted again, and keeps what it keeps now:
// the new kind's method, for the next send.
void unlist(connection_record *c, bool mixed) {
    promoted_list &l = promoted();
    std::lock_guard<std::mutex> guard(l.lock);
    if (mixed) std::atomic_ref<uint8_t>(c->kept_kind).store(kept_kind_mixed, std::memory_order_relaxed);
    if (uint16_t at = std::atomic_ref<uint16_t>(c->listed).load(std::memory_order_relaxed))
        demote_locked(l, size_t(at) - 1, !mixed);
}

void untyped_unlist(connection_record *c) { unlist(c, false); }

// After an untyped send of kind kept what it found (l): promotes the outlet
// when its one connection, c, may take the typed path.
[[gnu::noinline]] void untyped_promote(outlet_record *o, connection_record *c, const untyped_lookup &l, uint8_t kind) {
    if (!l.cls || o->type || c->monitorflags != 0) return;
    const uint8_t kept = load_kept_kind(c);
    if (kept && kept != kind) {
        if (kept != kept_kind_mixed) unlist(c, true);
        return;
    }
    if (outlet_load_direct(o) != outlet_direct_untyped) return;
    const uint64_t want = cache_key_of(l.epoch, kind);
    uint64_t k = 0;
    void *fn = nullptr;
    if (!read_kept(c, [want](uint64_t key) { return key == want; }, k, fn) || !fn) return;
    void *d = c->destination;
    const bool inlet = is_inlet(d);
    const uint8_t direct = uint8_t(outlet_direct_one | (inlet ? outlet_direct_inlet : 0) | kind);
    promoted_list &pl = promoted();
    std::lock_guard<std::mutex> guard(pl.lock);
    if (outlet_load_direct(o) != outlet_direct_untyped || load_head(o) != c || c->next ||
        g_untyped_epoch.load(std::memory_order_seq_cst) != l.epoch)
        return;
    const uint8_t now = load_kept_kind(c);
    if (now && now != kind) return;
    size_t at = std::atomic_ref<uint16_t>(c->listed).load(std::memory_order_relaxed);
    if (at ? pl.entries[at - 1].o != o : pl.entries.size() >= kPromotedLimit) return;
    std::atomic_ref<uint8_t>(c->kept_kind).store(kind, std::memory_order_relaxed);
    std::atomic_ref<void *>(c->function).store(fn, std::memory_order_relaxed);
    if (!inlet) std::atomic_ref<void *>(o->direct_destination).store(d, std::memory_order_relaxed);
    if (at) {
        pl.entries[at - 1].direct = direct;
    } else {
        pl.entries.push_back({o, c, direct});
        at = pl.entries.size();
        std::atomic_ref<uint16_t>(c->listed).store(uint16_t(at), std::memory_order_relaxed);
    }
    g_untyped_promoted.store(uint32_t(pl.entries.size()), std::memory_order_seq_cst);
    uint8_t was = outlet_direct_untyped;
    std::atomic_ref<uint8_t>(o->direct)
        .compare_exchange_strong(was, direct, std::memory_order_release, std::memory_order_relaxed);
    // An advance between the check above and the count may not have seen
    // this outlet listed: the outlet returns itself.
    if (g_untyped_epoch.load(std::memory_order_seq_cst) != l.epoch) demote_locked(pl, at - 1);
}

// Lists keep what they found in the same way, under a kind of their own (an
// outlet's kind is never this one): the destination's "list" method when it
// takes the atoms as they are (gimme), so that a later list is handed over
// without the lookup stdlist makes. Only objects of classes that tell of every
// change to their methods are kept; inlets, proxies and other header-only
// objects, the object maker, and objects whose "list" spreads the atoms over
// their inlets always go through stdlist.
constexpr uint8_t cache_kind_list = 4;
static_assert(((uint64_t(cache_kind_list) << 1) | 1) < 0x80, "a key's low byte stays one signed byte");

// Keeps d's gimme "list" method on the connection, when it may be kept.
[[gnu::noinline]] void list_remember(connection_record *c, void *d) {
    if (!object_is_valid_inline(d) || d == g_object_maker) return;
    class_record *cls = registry_class_of(d);
    if (!cls || cls->headeronly || (cls->flags & CLASS_FLAG_INSTANCEMETHODS) || !class_fastcache_of(cls)) return;
    // The class is marked before the epoch is read, so that freeing any of its
    // objects from now on moves the epoch past the one kept.
    untyped_class_mark(cls);
    const uint64_t epoch = untyped_epoch();
    if (outlet_send_gate.load(std::memory_order_acquire) != 0) return;  // as untyped_before_lookup
    messlist_entry *e = nullptr;
    if (!class_fastcache_get(cls, common_list, &e)) return;
    if (!e || !e->fn || e->selector != sym_list || e->types[0] != atomtype_gimme) return;
    untyped_keep(c, cache_key_of(epoch, cache_kind_list), e->fn);
}

// One connection of a bang, int or float send that is not a plain typed call:
// untyped outlets, monitored connections, traced sends, indirect functions.
// call(destination, function or null, entry or null) delivers.
template <class Call>
bool deliver_kind(const OutletTraceHooks *trace, outlet_record *o, connection_record *c, bool typed, uint8_t kind,
                  symbol *s, long argc, atom *argv, Call &&call) {
    void *d = c->destination;
    method fn = nullptr;
    messlist_entry *e = nullptr;
    if (typed) {
        method cached = reinterpret_cast<method>(c->function);
        if (!(c->monitorflags & connection_flag_indirect))
            fn = cached;
        else if (cached && cached != nullfn_method())
            e = selector_entry(d, s, false);
    } else {
        const untyped_lookup l = untyped_before_lookup(d);
        e = selector_entry(d, s, true);
        if (!e) return true;
        untyped_remember(c, l, kind, e);
        if (!trace) untyped_promote(o, c, l, kind);
    }
    if (!before_delivery(trace, o, c, s, argc, argv)) return false;
    // A cached function of an inlet connection is the inlet target's own.
    if (fn && (c->monitorflags & connection_flag_inlet)) d = connection_receiver(c);
    call(d, fn, e);
    return true;
}

// A delivery of an untyped outlet that nothing watches: neither traced nor
// monitored, so the kept method may be called at once.
inline bool untyped_plain(const send_view &v, const connection_record *c) {
    return !v.outlet->type && !v.trace && c->monitorflags == 0;
}

// The slow half of a bang, int or float delivery, out of line so that the
// walk of a typed outlet stays a loop of direct calls.
[[gnu::noinline]] bool deliver_bang_slow(const OutletTraceHooks *trace, outlet_record *o, connection_record *c,
                                         bool typed) {
    return deliver_kind(trace, o, c, typed, send_kind_bang, sym_bang, 0, nullptr, [](void *d, method fn, messlist_entry *e) {
        if (fn)
            method_as<bang_fn>(fn)(d);
        else if (e)
            entry_call_bang(d, e, sym_bang);
    });
}

[[gnu::noinline]] bool deliver_int_slow(const OutletTraceHooks *trace, outlet_record *o, connection_record *c,
                                        bool typed, int64_t v) {
    atom at;
    at.tag = atomtype_long;
    at.value.l = v;
    return deliver_kind(trace, o, c, typed, send_kind_int, sym_int, 1, &at, [v](void *d, method fn, messlist_entry *e) {
        if (fn)
            method_as<int_fn>(fn)(d, v);
        else if (e)
            entry_call_int(d, e, sym_int, v);
    });
}

[[gnu::noinline]] bool deliver_float_slow(const OutletTraceHooks *trace, outlet_record *o, connection_record *c,
                                          bool typed, double f) {
    atom at;
    at.tag = atomtype_float;
    at.value.f = f;
    return deliver_kind(trace, o, c, typed, send_kind_float, sym_float, 1, &at, [f](void *d, method fn, messlist_entry *e) {
        if (fn)
            method_as<float_fn>(fn)(d, f);
        else if (e)
            entry_call_float(d, e, sym_float, f);
    });
}

// How a direct send may go on its thread: nested in another send of the
// thread (the stack above direct_limit, which is only below the stack while a
// send is in progress and no proxy's message is under way: one compare), as
// the outermost send of its thread (none in progress, no proxy's message under
// way, the stack above the thread's limit), or not at all.
// (outer_limit: one compare for the three).
enum class direct_way : uint8_t { refused, nested, outer };
[[gnu::always_inline]] inline direct_way thread_way(const send_thread &t) {
    if (__builtin_expect(send_stack_above(t.direct_limit), 1)) return direct_way::nested;
    if (send_stack_above(t.outer_limit)) return direct_way::outer;
    return direct_way::refused;
}

// What a direct send asks of its thread: no overflow outstanding anywhere and
// no tracer (one word, one test), and a way on the thread.
[[gnu::always_inline]] inline direct_way direct_thread(const send_thread &t) {
    if (__builtin_expect(!send_gate_shut(), 0)) return direct_way::refused;
    return thread_way(t);
}

// What the direct send of a kept method asks of its thread: as direct_thread,
// but for the gate, which the kept key covers (a method is kept only while
// the gate is 0, and every change of the gate moves the epoch on).
[[gnu::always_inline]] inline direct_way kept_thread(const send_thread &t) { return thread_way(t); }

// The call of a direct send that is the outermost of its thread: marked so
// for its duration (direct_limit becomes the thread's limit, as
// send_thread_refresh would set it: no proxy's message is under way, which
// outer_limit said; outer_limit stays as it is). A proxy's message handled
// during the call puts the proxy back before it returns, so at the end no
// proxy's message is under way either and direct_limit goes back as it was.
template <class Call>
[[gnu::always_inline]] inline void direct_call_outer(send_thread &t, Call &call, method fn, void *d) {
    outlet_sendstate &st = t.state;
    st.busy = 1;
    t.direct_limit = t.outer_limit;
    call(fn, d);
    st.busy = 0;
    t.direct_limit = kLimitUnknown;
    if (__builtin_expect(send_word_set(st.overflow), 0)) overflow_unwound(st);
}

// A direct send's call, on a way other than refused: a nested send calls at
// once, the outermost send of its thread marks itself so.
template <class Call>
[[gnu::always_inline]] inline void direct_call(send_thread &t, direct_way way, Call &&call, method fn, void *d) {
    if (__builtin_expect(way == direct_way::nested, 1))
        call(fn, d);
    else
        direct_call_outer(t, call, fn, d);
}

// The send of an outlet without connections, on a thread where direct_thread
// gives a way: done. Nothing is called, so the outermost send of its thread
// has nothing to mark; it still ends an overflow's unwinding that its thread
// kept (the count may have been reset under it).
[[gnu::always_inline]] inline bool send_direct_none() {
    send_thread &t = t_send_thread;
    const direct_way way = direct_thread(t);
    if (__builtin_expect(way == direct_way::refused, 0)) return false;
    if (way == direct_way::outer && __builtin_expect(send_word_set(t.state.overflow), 0)) overflow_unwound(t.state);
    return true;
}


// An untyped outlet's one connection keeps the destination's method for the
// kind (untyped_cached), called directly while the untyped epoch says it
// still holds, so that a method added or replaced since is looked up again
// by the frame. Its receiver is the destination, or the target of the inlet
// whose function it keeps. False: the send goes through the shared frame.
template <uint8_t Kind, class Call>
[[gnu::always_inline]] inline bool send_direct_untyped(outlet_record *o, Call &&call) {
    send_thread &t = t_send_thread;
    const direct_way way = kept_thread(t);
    if (__builtin_expect(way == direct_way::refused, 0)) return false;
    connection_record *c = load_head(o);
    if (!c) return false;
    void *fn = nullptr;
    if (!untyped_kept(c, Kind, fn)) return false;
    direct_call(t, way, call, reinterpret_cast<method>(fn), connection_receiver(c));
    return true;
}

// A typed outlet's one connection into an inlet of the send's kind: the
// inlet's function, called with the inlet's target read at this send.
template <uint8_t Kind, class Call>
[[gnu::always_inline]] inline bool send_direct_inlet(outlet_record *o, Call &&call) {
    send_thread &t = t_send_thread;
    const direct_way way = direct_thread(t);
    if (__builtin_expect(way == direct_way::refused, 0)) return false;
    connection_record *c = load_head(o);
    if (!c) return false;
    direct_call(t, way, call, reinterpret_cast<method>(c->function), connection_receiver(c));
    return true;
}

// The commonest send, tested first with one compare of the outlet's direct
// byte (outlet_refresh_direct keeps it): an outlet typed for the send's kind,
// neither disabled nor probed, whose one connection, on which nothing is
// flagged, calls its cached function (which takes the kind exactly) with its
// destination, on a thread where direct_thread holds. The destination is read
// from the outlet's copy of it (outlet_record::direct_destination), so that
// the receiver, which its own work waits for, is two loads from the sender.
// It reads nothing of the outlet after the call, and
// nothing of the send's own arguments either, so that the commonest send
// keeps no register across the call (an untyped outlet whose one connection
// kept its method for the kind is such an outlet too: untyped_promote). A
// typed one into an inlet of the kind is tried next (send_direct_inlet), then
// an outlet without connections (send_direct_none), then an untyped outlet's
// one connection on which nothing is flagged (send_direct_untyped). Every
// other send goes through the shared frame, which tests everything again.
template <uint8_t Kind, class Call>
[[gnu::always_inline]] inline bool send_direct_first(outlet_record *o, Call &&call) {
    if (!o) return false;
    if (__builtin_expect(outlet_direct_is<outlet_direct_one | Kind>(o), 1)) {
        send_thread &t = t_send_thread;
        const direct_way way = direct_thread(t);
        if (__builtin_expect(way == direct_way::refused, 0)) return false;
        connection_record *c = load_head(o);
        if (!c) return false;
        direct_call(t, way, call, reinterpret_cast<method>(c->function), outlet_load_direct_destination(o));
        return true;
    }
    if (outlet_direct_is<outlet_direct_one | outlet_direct_inlet | Kind>(o)) return send_direct_inlet<Kind>(o, call);
    if (outlet_direct_is<outlet_direct_none>(o)) [[unlikely]]
        return send_direct_none();
    if (outlet_direct_is<outlet_direct_untyped>(o)) return send_direct_untyped<Kind>(o, call);
    return false;
}

[[gnu::noinline]] void *outlet_bang_frame(outlet_record *o) {
    return send_frame(o, sym_bang, 0, nullptr, [](const send_view &v, connection_record *c) {
        const bool direct = v.outlet->kind == send_kind_bang && !v.trace;
        if (direct) {
            uint32_t flags = c->monitorflags;
            if (flags == 0) {
                method_as<bang_fn>(reinterpret_cast<method>(c->function))(c->destination);
                return true;
            }
            if (flags == connection_flag_inlet) {
                method_as<bang_fn>(reinterpret_cast<method>(c->function))(connection_receiver(c));
                return true;
            }
        }
        if (untyped_plain(v, c))
            if (void *d = c->destination; method fn = untyped_cached(c, &d, send_kind_bang)) {
                method_as<bang_fn>(fn)(d);
                return true;
            }
        return deliver_bang_slow(v.trace, v.outlet, c, v.outlet->kind == send_kind_bang);
    });
}

[[gnu::noinline]] void *outlet_int_frame(outlet_record *o, int64_t n) {
    auto deliver = [n](const send_view &v, connection_record *c) {
        const bool direct = v.outlet->kind == send_kind_int && !v.trace;
        if (direct) {
            uint32_t flags = c->monitorflags;
            if (flags == 0) {
                method_as<int_fn>(reinterpret_cast<method>(c->function))(c->destination, n);
                return true;
            }
            if (flags == connection_flag_inlet) {
                method_as<int_fn>(reinterpret_cast<method>(c->function))(connection_receiver(c), n);
                return true;
            }
        }
        if (untyped_plain(v, c))
            if (void *d = c->destination; method fn = untyped_cached(c, &d, send_kind_int)) {
                method_as<int_fn>(fn)(d, n);
                return true;
            }
        return deliver_int_slow(v.trace, v.outlet, c, v.outlet->kind == send_kind_int, n);
    };
    return send_frame_with(o, deliver, [n](send_thread &t, outlet_record *r, decltype(deliver) &d) {
        atom at;
        at.tag = atomtype_long;
        at.value.l = n;
        return send_frame_full_number(t, r, sym_int, at, d);
    });
}

[[gnu::noinline]] void *outlet_float_frame(outlet_record *o, double f) {
    auto deliver = [f](const send_view &v, connection_record *c) {
        const bool direct = v.outlet->kind == send_kind_float && !v.trace;
        if (direct) {
            uint32_t flags = c->monitorflags;
            if (flags == 0) {
                method_as<float_fn>(reinterpret_cast<method>(c->function))(c->destination, f);
                return true;
            }
            if (flags == connection_flag_inlet) {
                method_as<float_fn>(reinterpret_cast<method>(c->function))(connection_receiver(c), f);
                return true;
            }
        }
        if (untyped_plain(v, c))
            if (void *d = c->destination; method fn = untyped_cached(c, &d, send_kind_float)) {
                method_as<float_fn>(fn)(d, f);
                return true;
            }
        return deliver_float_slow(v.trace, v.outlet, c, v.outlet->kind == send_kind_float, f);
    };
    return send_frame_with(o, deliver, [f](send_thread &t, outlet_record *r, decltype(deliver) &d) {
        atom at;
        at.tag = atomtype_float;
        at.value.f = f;
        return send_frame_full_number(t, r, sym_float, at, d);
    });
}

[[gnu::always_inline]] inline void *outlet_bang_impl(outlet_record *o) {
    if (send_direct_first<send_kind_bang>(o, [](method fn, void *d) { method_as<bang_fn>(fn)(d); })) return kSent;
    return outlet_bang_frame(o);
}

[[gnu::always_inline]] inline void *outlet_int_impl(outlet_record *o, int64_t n) {
    if (send_direct_first<send_kind_int>(o, [n](method fn, void *d) { method_as<int_fn>(fn)(d, n); })) return kSent;
    return outlet_int_frame(o, n);
}

[[gnu::always_inline]] inline void *outlet_float_impl(outlet_record *o, double f) {
    if (send_direct_first<send_kind_float>(o, [f](method fn, void *d) { method_as<float_fn>(fn)(d, f); }))
        return kSent;
    return outlet_float_frame(o, f);
}

// anything and selector sends: each destination's entry by typed lookup.
void *outlet_lookup_send(outlet_record *o, symbol *s, long argc, atom *argv, bool strict) {
    if (!s) return nullptr;
    return send_frame(o, s, argc, argv, [=](const send_view &v, connection_record *c) {
        void *d = c->destination;
        messlist_entry *e = typedmess_lookup(d, s, strict);
        if (!e) return true;
        if (!before_delivery(v.trace, v.outlet, c, s, argc, argv)) return false;
        typedmess_call(d, e, s, argc, argv);
        return true;
    });
}

// ---- the outlet class's gimme methods -----------------------------------------------------------

void *outlet_list_method(void *x, symbol *, long argc, atom *argv) {
    return outlet_list_impl(static_cast<outlet_record *>(x), argc, argv);
}

void *outlet_anything_method(void *x, symbol *s, long argc, atom *argv) {
    return outlet_anything_impl(static_cast<outlet_record *>(x), s, argc, argv);
}

// ---- grabbing -----------------------------------------------------------------------------------

void object_grab_send_impl(void *x, void *stop, outlet_record *grabber, symbol *s, long argc, atom *argv) {
    struct exchanged {
        outlet_record *o;
        connection_record *connections;
        symbol *type;
        uint8_t kind;
    };
    exchanged saved[kGrabLimit];
    int n = 0;
    if (has_io_lists(x)) {
        // Under the receiver's connection lock, so that a send of another
        // thread never walks a list while it is being exchanged.
        connection_lock lock(x);
        outlet_record *ro = outlets_head(x);
        outlet_record *go = grabber;
        while (ro && go && n < kGrabLimit) {
            saved[n++] = {ro, ro->connections, ro->type, ro->kind};
            direct_clear(ro);
            ro->connections = go->connections;
            ro->type = go->type;
            ro->kind = go->kind;
            outlet_refresh_direct(ro);
            if (go->next == stop) break;
            ro = ro->next;
            go = go->next;
        }
    }
    if (s)
        if (messlist_entry *e = typedmess_lookup(x, s, false)) typedmess_call(x, e, s, argc, argv);
    // Outlets freed during the call are not written to.
    connection_lock lock(x);
    for (int k = 0; k < n; k++) {
        if (!is_outlet(saved[k].o)) continue;
        direct_clear(saved[k].o);
        saved[k].o->connections = saved[k].connections;
        saved[k].o->type = saved[k].type;
        saved[k].o->kind = saved[k].kind;
        outlet_refresh_direct(saved[k].o);
    }
}

void *outlet_grab_send_impl(outlet_record *o, outlet_record *grabber, symbol *s, long argc, atom *argv) {
    return send_frame(o, s, argc, argv, [=](const send_view &v, connection_record *c) {
        void *d = c->destination;
        if (is_inlet(d)) {
            d = static_cast<inlet_record *>(d)->owner;
            if (!d || !object_is_valid(d)) {
                error("grab: can only connect to leftmost inlet");
                return true;
            }
        }
        if (v.trace && !v.trace->deliver(v.outlet, c)) return false;
        object_grab_send_impl(d, nullptr, grabber, s, argc, argv);
        return true;
    });
}

// ---- freeing ------------------------------------------------------------------------------------

// The outlet class's free function: every connection is removed, then the
// outlet leaves its owner's list.
[[gnu::always_inline]] inline void outlet_free_fn(void *x) {
    auto *o = static_cast<outlet_record *>(x);
    for (active_send *a = t_send_thread.active; a; a = a->up)
        if (a->outlet == o) a->freed = true;
    while (connection_record *c = o->connections) {
        outlet_rm_impl(o, c->destination);
        if (o->connections == c) {
            // Not removed (it cannot be found by its destination): unlink it here.
            connection_lock lock(o->owner);
            direct_clear(o);
            o->connections = c->next;
            freeobject(c);
            outlet_refresh_direct(o);
        }
    }
    if (!unlink_outlet(o)) post_bug("outlet: %s: didn't find it", name_of(object_classname(o->owner)));
    forget_last_message(o);
}

// ---- the last message ---------------------------------------------------------------------------

std::atomic<os::critsec *> g_lastmessage_lock{nullptr};

class lastmessage_lock {
public:
    lastmessage_lock() {
        os::critsec *cs = g_lastmessage_lock.load(std::memory_order_acquire);
        cs_ = cs ? cs : global_critical();
        os::critsec_enter(cs_);
    }
    ~lastmessage_lock() { os::critsec_exit(cs_); }
    lastmessage_lock(const lastmessage_lock &) = delete;
    lastmessage_lock &operator=(const lastmessage_lock &) = delete;

private:
    os::critsec *cs_;
};

// The last-message records, by outlet. Few outlets ever have one (those a cord
// probes), so the records are kept in this table rather than in every outlet
// record. An entry is made by outlet_setprobe and goes when its outlet is
// freed, so an outlet made later at the same address starts without one. The
// table is made on first use and read and changed only under the last-message
// lock; a send reaches it only when its outlet's flags say it is probed.
std::atomic<ptrmap *> g_last_records{nullptr};
// Entries in the table, so that freeing an outlet looks it up only while some
// outlet has a record. Changed under the lock; an outlet's own entry was
// counted before the outlet can be freed.
std::atomic<long> g_last_record_count{0};

// The table, made when missing; null when out of memory.
ptrmap *last_records() {
    if (ptrmap *m = g_last_records.load(std::memory_order_acquire)) return m;
    ptrmap *m = ptrmap_new();
    if (!m) return nullptr;
    ptrmap *none = nullptr;
    if (!g_last_records.compare_exchange_strong(none, m, std::memory_order_acq_rel)) {
        ptrmap_free(m);
        return none;
    }
    return m;
}

// The outlet's record, or null. The caller holds the last-message lock.
outlet_lastmessage *last_record(const outlet_record *o) {
    ptrmap *m = g_last_records.load(std::memory_order_acquire);
    return m ? static_cast<outlet_lastmessage *>(ptrmap_find(m, o)) : nullptr;
}

void forget_last_message(outlet_record *o) {
    if (g_last_record_count.load(std::memory_order_acquire) == 0) return;
    outlet_lastmessage *last = nullptr;
    {
        lastmessage_lock lock;
        last = last_record(o);
        if (last) {
            ptrmap_remove(g_last_records.load(std::memory_order_relaxed), o);
            g_last_record_count.fetch_sub(1, std::memory_order_release);
        }
    }
    if (!last) return;
    if (last->atoms) sysmem_freeptr(last->atoms);
    sysmem_freeptr(last);
}

// The record is made by outlet_setprobe, so a probed outlet always has one.
void store_last_message(outlet_record *o, symbol *s, long argc, const atom *argv) {
    if (argc < 0 || !argv) argc = 0;
    // Only what a probe bubble can show is kept.
    if (argc > 256) argc = 256;
    atom *block = argc > 1 ? static_cast<atom *>(sysmem_newptr(uint64_t(argc) * sizeof(atom))) : nullptr;
    if (argc > 1 && !block) return;
    for (long k = 0; block && k < argc; k++) block[k] = argv[k];
    atom *old = nullptr;
    {
        lastmessage_lock lock;
        outlet_lastmessage *last = last_record(o);
        if (!last) {
            old = block;
        } else {
            old = last->atoms;
            last->selector = s;
            last->atoms = block;
            if (argc == 1) last->single = argv[0];
            last->count = int32_t(argc);
            last->serial++;
            o->flags |= outlet_flag_lastmessage;
        }
    }
    if (old) sysmem_freeptr(old);
}

// ---- hook adapters ------------------------------------------------------------------------------

void dumpout_send(void *outlet, symbol *s, long argc, atom *argv) {
    if (is_outlet(outlet)) outlet_anything_impl(static_cast<outlet_record *>(outlet), s, argc, argv);
}

}  // namespace

void untyped_demote_all() {
    promoted_list &l = promoted();
    std::lock_guard<std::mutex> guard(l.lock);
    while (!l.entries.empty()) demote_locked(l, l.entries.size() - 1);
}

// ---- kinds of record and shared helpers ---------------------------------------------------------

std::mutex &outlet_classdef_lock() {
    static std::mutex lock;
    return lock;
}

class_record *outlet_class() {
    if (class_record *c = g_outlet_class.load(std::memory_order_acquire)) return c;
    std::lock_guard<std::mutex> guard(outlet_classdef_lock());
    if (class_record *c = g_outlet_class.load(std::memory_order_acquire)) return c;
    class_record *c = define_outlet_class();
    g_outlet_class.store(c, std::memory_order_release);
    return c;
}

bool is_outlet(const void *x) {
    class_record *c = g_outlet_class.load(std::memory_order_acquire);
    return x && c && object_is_valid(x) && registry_class_of(x) == c;
}

constinit thread_local void *t_io_owner_being_freed = nullptr;

bool has_io_lists_checked(void *x) {
    if (!x || !object_is_valid_inline(x)) return false;
    if (class_record *c = registry_class_of(x)) return !c->headeronly;
    return sysmem_ptrsize(x) >= sizeof(object_header);
}

entry_shape shape_for_other_kind(const symbol *kind) {
    static symbol *const fixfix = gensym("fixfix");
    if (kind == fixfix) return entry_shape::fixfix;
    return entry_shape::gimme;
}

void *entry_call_bang(void *x, messlist_entry *e, symbol *s) {
    if (shape_of(e) == entry_shape::bang) return method_as<bang_fn>(e->fn)(x);
    return typedmess_call(x, e, s, 0, nullptr);
}

void *entry_call_int(void *x, messlist_entry *e, symbol *s, int64_t v) {
    if (shape_of(e) == entry_shape::integer) return method_as<int_fn>(e->fn)(x, v);
    atom a;
    a.tag = atomtype_long;
    a.value.l = v;
    return typedmess_call(x, e, s, 1, &a);
}

void *entry_call_float(void *x, messlist_entry *e, symbol *s, double v) {
    if (shape_of(e) == entry_shape::real) return method_as<float_fn>(e->fn)(x, v);
    atom a;
    a.tag = atomtype_float;
    a.value.f = v;
    return typedmess_call(x, e, s, 1, &a);
}

messlist_entry *getfn_entry_valid(void *x, symbol *s) {
    messlist_entry *e = object_mess_valid(x, s);
    if (e && e->fn) return e;
    object_error(x, "doesn't understand \"%s\"", name_of(s));
    return nullptr;
}

namespace {

// typedmess_call of a list for a valid receiver: a gimme entry takes the atoms
// as they are, so it is called straight (the object maker's constructors,
// called without receiver, go the long way).
inline void call_list_entry(void *x, messlist_entry *e, symbol *s, long argc, atom *argv) {
    if (e->types[0] == atomtype_gimme && x != g_object_maker)
        method_as<gimme_method>(e->fn)(x, s, argc, argv);
    else
        typedmess_call(x, e, s, argc, argv);
}

}  // namespace

messlist_entry *getfn_entry(void *x, symbol *s) {
    if (!x || !object_is_valid(x)) {
        post_bug("getfn (%s): corrupt object", name_of(s));
        return nullptr;
    }
    return getfn_entry_valid(x, s);
}

void send_bang_to(void *x, symbol *s) {
    if (messlist_entry *e = getfn_entry(x, s)) entry_call_bang(x, e, s);
}

void send_int_to(void *x, symbol *s, int64_t v) {
    if (messlist_entry *e = getfn_entry(x, s)) entry_call_int(x, e, s, v);
}

void send_float_to(void *x, symbol *s, double v) {
    if (messlist_entry *e = getfn_entry(x, s)) entry_call_float(x, e, s, v);
}

bool object_accepts_type(void *x, symbol *type) {
    if (!x || !type || !object_is_valid(x)) return false;
    if (zgetfn(x, type) || zgetfn(x, sym_anything)) return true;
    if (type == sym_list || type == sym_float || type == sym_int) return zgetfn(x, sym_int) || zgetfn(x, sym_float);
    return false;
}

// ---- sends with full-width counts ---------------------------------------------------------------

namespace {

// The direct send of a list: an outlet neither disabled nor probed, with one
// connection that nothing monitors (the outlet's direct byte says both: the
// bit outlet_direct_one), that keeps its destination's gimme "list" method
// (list_remember), on a thread where kept_thread holds. The atoms (at least
// one) are handed over as they are.
[[gnu::always_inline]] inline bool send_direct_list(outlet_record *o, long argc, atom *argv) {
    send_thread &t = t_send_thread;
    const direct_way way = kept_thread(t);
    if (__builtin_expect(way == direct_way::refused, 0)) return false;
    connection_record *c = load_head(o);
    if (!c) return false;
    void *fn = nullptr;
    if (!untyped_kept(c, cache_kind_list, fn)) return false;
    // A list is only ever kept for a connection into an object: its receiver
    // is its destination.
    direct_call(
        t, way, [=](method f, void *x) { method_as<gimme_method>(f)(x, sym_list, argc, argv); },
        reinterpret_cast<method>(fn), c->destination);
    return true;
}

// Every other list send: the shared frame, with each connection's kept
// method tried before stdlist.
[[gnu::noinline]] void *outlet_list_frame(outlet_record *o, long argc, atom *argv) {
    return send_frame(o, sym_list, argc, argv, [=](const send_view &v, connection_record *c) {
        void *d = c->destination;
        if (argc > 0 && !v.trace && c->monitorflags == 0) {
            if (method fn = untyped_cached(c, &d, cache_kind_list)) {
                method_as<gimme_method>(fn)(d, sym_list, argc, argv);
                return true;
            }
            list_remember(c, d);
        }
        if (!before_delivery(v.trace, v.outlet, c, sym_list, argc, argv)) return false;
        stdlist_impl(d, sym_list, argc, argv);
        return true;
    });
}

}  // namespace

void *outlet_list_impl(outlet_record *o, long argc, atom *argv) {
    // The outlet's direct byte is tested first, so that the direct path tests
    // the count and the atoms once each; a list from an outlet without
    // connections is done at once.
    if (o) {
        const uint8_t direct = outlet_load_direct(o);
        if (__builtin_expect(direct & outlet_direct_one, 1)) {
            if (argc > 0 && argv && send_direct_list(o, argc, argv)) return kSent;
        } else if (direct == outlet_direct_none && send_direct_none()) {
            return kSent;
        }
    }
    if (argc < 0 || !argv) argc = 0;
    return outlet_list_frame(o, argc, argv);
}

void *outlet_anything_impl(outlet_record *o, symbol *s, long argc, atom *argv) {
    if (s == sym_list) return outlet_list_impl(o, argc, argv);
    if (argc < 0 || !argv) argc = 0;
    return outlet_lookup_send(o, s, argc, argv, false);
}

void stdlist_impl(void *x, symbol *s, long argc, atom *argv) {
    if (argc <= 0 || !argv) return;
    class_record *c = known_object_class(x);
    if (!c) {
        if (!object_is_valid_inline(x)) {
            post_bug("getfn (%s): corrupt object", name_of(sym_list));
            return;
        }
        c = registry_class_of(x);
    }
    if (c && c->headeronly) {
        if (messlist_entry *e = getfn_entry_valid(x, sym_list)) call_list_entry(x, e, s, argc, argv);
        return;
    }
    // The class's "list" entry, from its cache unless the object may carry its own.
    messlist_entry *e = nullptr;
    if (!c || (c->flags & CLASS_FLAG_INSTANCEMETHODS) || !class_fastcache_get(c, common_list, &e))
        e = object_mess_valid(x, sym_list);
    if (e && e->fn && e->selector == sym_list) {
        call_list_entry(x, e, s, argc, argv);
        return;
    }
    // Spread: atoms 2..n to the extra inlets from the left, then atom 1 to the object.
    if (has_io_lists(x)) {
        class_record *inlets = inlet_class();
        inlet_record *in = inlet_list_first(x);
        for (long k = 1; k < argc && in; k++) {
            inlet_record *next = in->next;
            const atom &a = argv[k];
            bool plain = registry_class_of(in) == inlets;
            if (a.tag == atomtype_long) {
                if (plain)
                    inlet_int(in, a.value.l);
                else
                    send_int_to(in, sym_int, a.value.l);
            } else if (a.tag == atomtype_float) {
                if (plain)
                    inlet_float(in, a.value.f);
                else
                    send_float_to(in, sym_float, a.value.f);
            }
            in = next;
        }
    }
    if (argv[0].tag == atomtype_long)
        send_int_to(x, sym_int, argv[0].value.l);
    else if (argv[0].tag == atomtype_float)
        send_float_to(x, sym_float, argv[0].value.f);
}

// ---- the send state and overflows ---------------------------------------------------------------

outlet_sendstate &outlet_sendstate_current() { return t_send_thread.state; }

void outlet_sendstate_free() {
    t_send_thread.state = outlet_sendstate{0, kLimitUnknown, nullptr, 0, 0};
    send_thread_refresh(t_send_thread);
}

void outlet_overflow_reset() {
    outlet_lastoverflow.store(nullptr, std::memory_order_relaxed);
    outlet_overflow_count.clear();
}

namespace {

// The top-level patcher of the object's patcher, or of the object itself when it is a patcher.
void *toppatcher_of(void *x) {
    void *p = nullptr;
    if (object_obex_lookup(x, osyms().hash_p, &p) == KIV_ERR_NONE && p)
        return services().patcher.jpatcher_get_toppatcher(p);
    if (object_classname(x) == osyms().jpatcher) return services().patcher.jpatcher_get_toppatcher(x);
    return nullptr;
}

}  // namespace

void *outlet_overflow_patcher(void *x) {
    if (!x || !object_is_valid(x)) return nullptr;
    if (void *p = toppatcher_of(x)) return p;
    // In no patcher: charge the patcher of what its first outlet feeds.
    if (!has_io_lists(x)) return nullptr;
    outlet_record *o = outlets_head(x);
    connection_record *c = o ? load_head(o) : nullptr;
    if (!c) return nullptr;
    void *d = destination_object(c->destination);
    if (!d || !object_is_valid(d)) return nullptr;
    return toppatcher_of(d);
}

// ---- start-up -----------------------------------------------------------------------------------

void outlet_lastmessage_initlock() {
    if (g_lastmessage_lock.load(std::memory_order_acquire)) return;
    os::critsec *cs = os::critsec_new(kLockSpinCount);
    if (!cs) return;  // the global critical section serves
    os::critsec *none = nullptr;
    if (!g_lastmessage_lock.compare_exchange_strong(none, cs, std::memory_order_acq_rel)) os::critsec_free(cs);
}

void outlets_init() {
    class_symbols_init();
    (void)osyms();
    outlet_class();
    inlet_class();
    listener_class();
    proxy_classinit();
    ObjectHooks &h = object_hooks_edit();
    h.free_outlets = outlets_free_all;
    h.free_inlets = inlets_free_all;
    obex_dumpout_hook = dumpout_send;
    outlet_stack_release_hook = outlet_sendstate_free;
}

KIV_HOT_PATH void outlets_free_all(void *x) {
    if (!has_io_lists(x)) return;
    outlet_record *&head = outlets_head(x);
    while (outlet_record *o = head) {
        std::atomic<uint64_t> *word = object_valid_word(o);
        if (!word) {  // not an outlet any more: nothing to walk
            head = nullptr;
            break;
        }
        // An outlet is freed by its own free function directly.
        class_record *c = registry_class_of(o);
        if (c && c == g_outlet_class.load(std::memory_order_relaxed))
            free_kernel_record_valid(o, c, outlet_free_fn, word);
        else
            freeobject_valid(o);
        if (head == o) {  // it did not leave the list: give up the rest rather than loop
            head = nullptr;
            break;
        }
    }
}

const outlet_lastmessage *outlet_last_record(const outlet_record *o) {
    lastmessage_lock lock;
    return last_record(o);
}

int32_t outlet_last_serial(const outlet_record *o) {
    lastmessage_lock lock;
    const outlet_lastmessage *last = last_record(o);
    return last ? last->serial : 0;
}

}  // namespace kiv

using namespace kiv;

namespace {
outlet_record *as_outlet(void *o) { return static_cast<outlet_record *>(o); }
}  // namespace

// ---- creation and lookup ------------------------------------------------------------------------

KIV_HOT_PATH void *outlet_alloc(void *owner, symbol *type) {
    outlet_record *o = outlet_make(owner, type);
    if (o) link_first(owner, o);
    return o;
}

void *outlet_new(void *owner, const char *type) { return outlet_alloc(owner, type ? gensym(type) : nullptr); }
void *bangout(void *owner) { return outlet_alloc(owner, sym_bang); }
void *intout(void *owner) { return outlet_alloc(owner, sym_int); }
void *floatout(void *owner) { return outlet_alloc(owner, sym_float); }
void *listout(void *owner) { return outlet_alloc(owner, sym_list); }

void *outlet_append(void *owner, symbol *, symbol *type) {
    outlet_record *o = outlet_make(owner, type);
    if (o) link_last(owner, o);
    return o;
}

void *outlet_insert_after(void *owner, symbol *, symbol *type, void *previous) {
    if (!previous) return outlet_alloc(owner, type);
    if (!is_outlet(previous) || as_outlet(previous)->owner != owner || !owner) {
        post_bug("outlet_insert_after: the previous outlet is not one of the owner's");
        return nullptr;
    }
    outlet_record *o = outlet_make(owner, type);
    if (!o) return nullptr;
    o->next = as_outlet(previous)->next;
    as_outlet(previous)->next = o;
    return o;
}

void outlet_delete(void *o) {
    if (!is_outlet(o)) return;
    void *owner = as_outlet(o)->owner;
    if (owner && object_is_valid(owner)) {
        void *patcher = nullptr;
        void *box = nullptr;
        object_obex_lookup(owner, osyms().hash_p, &patcher);
        object_obex_lookup(owner, osyms().hash_b, &box);
        if (patcher && box) object_method(patcher, osyms().freelinesconnectedto, box, 0, o);
    }
    freeobject(o);
}

void *outlet_nth(void *owner, long index) {
    if (index < 0 || !has_io_lists(owner)) return nullptr;
    outlet_record *o = outlets_head(owner);
    for (; o && index > 0; index--) o = o->next;
    return o;
}

long outlet_count(void *owner) {
    if (!has_io_lists(owner)) return 0;
    long n = 0;
    for (outlet_record *o = outlets_head(owner); o; o = o->next) n++;
    return n;
}

long outlet_isconnectedto(void *o, void *x) {
    if (!x || !is_outlet(o)) return 0;
    for (connection_record *c = load_head(as_outlet(o)); c; c = c->next) {
        void *d = c->destination;
        if (d == x) return 1;
        if (is_inlet(d) && static_cast<inlet_record *>(d)->owner == x) return 1;
    }
    return 0;
}

long outlet_hasconnections(void *o) { return is_outlet(o) && load_head(as_outlet(o)) ? 1 : 0; }

void outlet_setprobe(void *o, void *cord) {
    if (!is_outlet(o)) return;
    outlet_record *r = as_outlet(o);
    outlet_lastmessage *spare = nullptr;
    ptrmap *records = nullptr;
    if (cord) {
        records = last_records();
        if (!records) return;
        {
            lastmessage_lock lock;
            if (last_record(r)) records = nullptr;  // it has one: no spare needed
        }
        if (records) {
            spare = static_cast<outlet_lastmessage *>(sysmem_newptrclear(sizeof(outlet_lastmessage)));
            if (!spare) return;
        }
    }
    bool stored = true;
    {
        lastmessage_lock lock;
        outlet_lastmessage *last = last_record(r);
        if (!last && spare) {
            // Out of memory for the table: the outlet stays as it was.
            stored = ptrmap_put(records, r, spare);
            if (stored) {
                g_last_record_count.fetch_add(1, std::memory_order_release);
                last = spare;
                spare = nullptr;
            }
        }
        if (stored) {
            if (last) last->probe = cord;
            if (cord) r->flags |= outlet_flag_probed;
            else r->flags &= uint8_t(~outlet_flag_probed);
        }
    }
    if (!stored) {
        sysmem_freeptr(spare);
        return;
    }
    {
        connection_lock lock(r->owner);
        outlet_refresh_direct(r);
    }
    if (spare) sysmem_freeptr(spare);
}

namespace kiv {
void outlet_disable(outlet_record *o) {
    if (!o) return;
    {
        lastmessage_lock lock;
        o->flags |= outlet_flag_disabled;
    }
    connection_lock lock(o->owner);
    outlet_refresh_direct(o);
}
}  // namespace kiv

void *outlet_getprobe(void *o) {
    if (!is_outlet(o)) return nullptr;
    lastmessage_lock lock;
    const outlet_lastmessage *last = last_record(as_outlet(o));
    return last ? last->probe : nullptr;
}

long outlet_getlastmessage(void *o, symbol **s, int32_t *argc, atom **argv, int32_t *serial) {
    if (!is_outlet(o)) return 0;
    outlet_record *r = as_outlet(o);
    long answer = r->flags & outlet_flag_lastmessage;
    if (!argc || !argv) return answer;
    lastmessage_lock lock;
    const outlet_lastmessage *last = last_record(r);
    if (s) *s = last ? last->selector : nullptr;
    const atom *stored = !last ? nullptr : last->count == 1 ? &last->single : last->atoms;
    int32_t count = stored ? last->count : 0;
    if (*argc > 0 && *argv) {
        int32_t n = count < *argc ? count : *argc;
        for (int32_t k = 0; k < n; k++) (*argv)[k] = stored[k];
        *argc = n;
    } else {
        *argv = count > 0 ? static_cast<atom *>(sysmem_newptr(uint64_t(count) * sizeof(atom))) : nullptr;
        if (*argv)
            for (int32_t k = 0; k < count; k++) (*argv)[k] = stored[k];
        *argc = *argv ? count : 0;
    }
    if (serial) *serial = last ? last->serial : 0;
    return answer;
}

// ---- connections --------------------------------------------------------------------------------

long outlet_add(void *o, void *dest) { return outlet_add_impl(o, dest); }

void outlet_rm(void *o, void *dest) { outlet_rm_impl(o, dest); }

long outlet_canadd(void *o, void *dest) { return connection_allowed(o, dest, false) ? 1 : 0; }

void outlet_notify(void *o) {
    if (!is_outlet(o)) return;
    void *owner = as_outlet(o)->owner;
    if (!owner || !object_is_valid(owner)) return;
    if (method fn = zgetfn(owner, osyms().userconnect)) method_as<userconnect_fn>(fn)(owner, o);
}

void outlet_addmonitor(void *o, void *monitor, void *dest, symbol *key, int32_t flags) {
    if (!is_outlet(o) || !key) return;
    connection_lock lock(as_outlet(o)->owner);
    connection_record *c = find_connection(as_outlet(o), dest);
    if (!c) return;
    c->monitorflags = (uint32_t(flags) & ~connection_flags_own) | (c->monitorflags & connection_flags_own);
    outlet_refresh_direct(as_outlet(o));
    // The monitor it replaces is not called once this returns.
    connection_monitors_exclusive alone;
    object_obex_chuck(c, key);
    object_obex_storeflags(c, key, monitor, ownflag_notowned);
}

void outlet_removemonitor(void *o, void *dest, symbol *key, int32_t flags) {
    if (!is_outlet(o)) return;
    connection_lock lock(as_outlet(o)->owner);
    connection_record *c = find_connection(as_outlet(o), dest);
    if (!c) return;
    c->monitorflags &= ~(uint32_t(flags) & ~connection_flags_own);
    outlet_refresh_direct(as_outlet(o));
    // Once this returns the monitor is called no more (a call under way on
    // another thread has ended): its owner may free it.
    connection_monitors_exclusive alone;
    if (key) object_obex_chuck(c, key);
}

void kiv::outlet_forgetmonitor(void *o, void *dest, symbol *key, void *monitor, int32_t flags) {
    if (!key || !monitor) return;
    if (is_outlet(o)) {
        connection_lock lock(as_outlet(o)->owner);
        if (connection_record *c = find_connection(as_outlet(o), dest)) {
            void *stored = nullptr;
            if (object_obex_lookup(c, key, &stored) == KIV_ERR_NONE && stored == monitor) {
                c->monitorflags &= ~(uint32_t(flags) & ~connection_flags_own);
                outlet_refresh_direct(as_outlet(o));
                connection_monitors_exclusive alone;
                object_obex_chuck(c, key);
                return;
            }
        }
    }
    connection_monitors_exclusive alone;  // a call under way ends first
}

// ---- sends --------------------------------------------------------------------------------------

// The sends every delivery enters start on a 64-byte line of their own, so
// that how their branches fall on the instruction fetch's 32-byte windows does
// not change with whatever code the linker places before them (the same code
// ran the untyped counter loop a tenth slower or faster by its address alone).
[[gnu::aligned(64)]] void *outlet_bang(void *o) { return outlet_bang_impl(as_outlet(o)); }
[[gnu::aligned(64)]] void *outlet_int(void *o, int64_t n) { return outlet_int_impl(as_outlet(o), n); }
[[gnu::aligned(64)]] void *outlet_float(void *o, double f) { return outlet_float_impl(as_outlet(o), f); }
[[gnu::aligned(64)]] void *outlet_list(void *o, symbol *, short argc, atom *argv) {
    return outlet_list_impl(as_outlet(o), argc, argv);
}

void *outlet_anything(void *o, symbol *s, short argc, atom *argv) {
    return outlet_anything_impl(as_outlet(o), s, argc, argv);
}

void *outlet_selector_send(void *o, symbol *s) { return outlet_lookup_send(as_outlet(o), s, 0, nullptr, true); }

void *outlet_atoms(void *o, short argc, atom *argv) {
    if (argc <= 0 || !argv) return nullptr;
    const atom &first = argv[0];
    if (argc == 1) {
        if (first.tag == atomtype_long) return outlet_int_impl(as_outlet(o), first.value.l);
        if (first.tag == atomtype_float) return outlet_float_impl(as_outlet(o), first.value.f);
        if (first.tag == atomtype_sym) return outlet_anything_impl(as_outlet(o), first.value.s, 0, nullptr);
        return nullptr;
    }
    if (first.tag == atomtype_long || first.tag == atomtype_float) return outlet_list_impl(as_outlet(o), argc, argv);
    if (first.tag == atomtype_sym) return outlet_anything_impl(as_outlet(o), first.value.s, argc - 1, argv + 1);
    return nullptr;
}

void outlet_msg(void *o, symbol *classname, symbol *s, short argc, atom *argv) {
    if (!is_outlet(o) || !s) return;
    for (connection_record *c = load_head(as_outlet(o)); c;) {
        connection_record *next = c->next;
        void *d = c->destination;
        if (is_inlet(d)) {
            void *owner = static_cast<inlet_record *>(d)->owner;
            if (owner && object_is_valid(owner) && object_classname(owner) == classname)
                object_method(owner, s, static_cast<intptr_t>(argc), argv);
        }
        c = next;
    }
}

void stdlist(void *x, symbol *s, short argc, atom *argv) { stdlist_impl(x, s, argc, argv); }

// ---- grabbing -----------------------------------------------------------------------------------

void *outlet_grab_send(void *o, void *grabber, symbol *s, short argc, atom *argv) {
    if (!s) return nullptr;
    return outlet_grab_send_impl(as_outlet(o), is_outlet(grabber) ? as_outlet(grabber) : nullptr, s,
                                 argc < 0 ? 0 : argc, argv);
}

void *outlet_grab_forward(void *o, void *grabber, symbol *s, short argc, atom *argv) {
    if (!s) return nullptr;
    outlet_record *g = is_outlet(grabber) ? as_outlet(grabber) : nullptr;
    long n = argc < 0 ? 0 : argc;
    return send_frame(as_outlet(o), s, n, argv, [=](const send_view &, connection_record *c) {
        if (is_outlet(c->destination)) outlet_grab_send_impl(as_outlet(c->destination), g, s, n, argv);
        return true;
    });
}

void object_grab_send(void *x, void *stop, void *grabber, symbol *s, short argc, atom *argv) {
    object_grab_send_impl(x, stop, is_outlet(grabber) ? as_outlet(grabber) : nullptr, s, argc < 0 ? 0 : argc, argv);
}

// ---- recursion guard ----------------------------------------------------------------------------

long outlet_isdisabled(void *x) { return patcher_disabled(x); }

void outlet_overflow_disable(void *x) {
    void *p = outlet_overflow_patcher(x);
    if (!p) return;
    unsigned char *flag = outlet_patcher_disabled_flag_hook(p);
    if (!flag) return;
    unsigned char clear = 0;
    if (!std::atomic_ref<unsigned char>(*flag).compare_exchange_strong(clear, 1, std::memory_order_acq_rel)) return;
    outlet_overflow_count.fetch_add(1, std::memory_order_acq_rel);
    class_record *c = listener_class();
    auto *l = c ? static_cast<error_listener *>(object_alloc(c)) : nullptr;
    if (!l) {
        // Without a listener nobody could lift the silence: do not impose it.
        std::atomic_ref<unsigned char>(*flag).store(0, std::memory_order_release);
        count_release(outlet_overflow_count);
        return;
    }
    l->object = x;
    l->patcher = p;
    // The notice goes to the user on the main thread, whatever thread overflowed.
    l->qelem = qelem_new(l, as_method(&notice_show));
    if (!l->qelem) {
        freeobject(l);  // lifts the silence it cannot announce
        return;
    }
    qelem_set(l->qelem);
}
