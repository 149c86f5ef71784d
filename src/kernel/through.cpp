// Named send/receive hubs (class "through"): a hub re-sends what it is sent out
// of its outlet; its peers carry messages to receivers on other schedulers,
// queued and delivered by each peer's clock on its own scheduler.
#include "kernel/through.h"

#include <atomic>
#include <mutex>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/outlet.h"
#include "kernel/scheduler.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "os/os.h"

namespace kiv {

namespace {

// One queued copy of a send, shared by every peer that delivers it later. A
// header-only object with a reference count of its own: the send holds one
// reference until it returns, each peer's pending list one until the peer's
// clock has delivered it. The completion runs when the last one goes.
struct sendit_data {
    messlist_entry *messlist;
    uint64_t magic;
    symbol *s;
    int32_t argc;
    atom *argv;
    through_completion_fn completion;
    void *data;
    std::atomic<int32_t> refs;
};

// One send, on the stack of through_send.
struct sendrecord {
    void *sender;  // the sender's scheduler; null on the main thread
    long flags;
    symbol *s;
    long argc;
    atom *argv;
    through_completion_fn completion;
    void *data;
    sendit_data *copy;  // made by the first peer that needs one
};

struct Symbols {
    symbol *nobox, *through, *sendit_data, *handlesend, *hash_s;
};
Symbols g_sym{};

std::once_flag g_class_once;
class_record *g_through_class = nullptr;
class_record *g_sendit_class = nullptr;

// Guards binding and unbinding names, and the users count of hubs, so that a
// hub found by name is never one that is being freed.
std::mutex g_names_lock;

std::atomic<long> g_pending_copies{0};

std::atomic_ref<int32_t> refcount_of(through *x) { return std::atomic_ref<int32_t>(x->refcount); }
std::atomic_ref<int32_t> pins_of(through *x) { return std::atomic_ref<int32_t>(x->pins); }
// The peer lock is made once and read without a lock by every send.
systhread_rwlock peerlock_of(through *x) {
    return static_cast<systhread_rwlock>(std::atomic_ref<void *>(x->peerlock).load(std::memory_order_acquire));
}

bool is_through(void *x) { return x && object_is_valid(x) && object_class(x) == g_through_class; }

// ---- queued copies -------------------------------------------------------------------------------------

void sendit_free(void *p) {
    auto *d = static_cast<sendit_data *>(p);
    if (d->argv) sysmem_freeptr(d->argv);
    d->argv = nullptr;
    g_pending_copies.fetch_sub(1, std::memory_order_relaxed);
    if (d->completion) d->completion(d->data);
}

sendit_data *sendit_new(const sendrecord &r) {
    auto *d = static_cast<sendit_data *>(object_alloc(g_sendit_class));
    if (!d) return nullptr;
    d->s = r.s;
    d->argc = int32_t(r.argc);
    d->argv = nullptr;
    if (r.argc > 0 && r.argv) {
        d->argv = static_cast<atom *>(sysmem_newptr(sizeof(atom) * uint64_t(r.argc)));
        if (!d->argv) {
            // Without the atoms the copy would deliver something else: drop it.
            freeobject(d);
            return nullptr;
        }
        sysmem_copyptr(r.argv, d->argv, sizeof(atom) * uint64_t(r.argc));
    }
    d->completion = r.completion;
    d->data = r.data;
    d->refs.store(1, std::memory_order_relaxed);
    g_pending_copies.fetch_add(1, std::memory_order_relaxed);
    return d;
}

void sendit_retain(sendit_data *d) { d->refs.fetch_add(1, std::memory_order_relaxed); }

void sendit_release(sendit_data *d) {
    if (d->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) freeobject(d);
}

// ---- delivery ---------------------------------------------------------------------------------------------------

// Re-sends a message out of the record's outlet, on the calling thread.
void through_deliver(through *x, symbol *s, long argc, atom *argv) {
    void *o = through_outlet(x);
    if (!o || !outlet_hasconnections(o)) return;
    if (s == sym_bang) {
        outlet_bang(o);
    } else if (s == sym_int) {
        outlet_int(o, argc > 0 ? atom_getlong(argv) : 0);
    } else if (s == sym_float) {
        outlet_float(o, argc > 0 ? atom_getfloat(argv) : 0.0);
    } else if (s == sym_list) {
        // Full-width counts: a list longer than a short holds is not cut short.
        outlet_list_impl(static_cast<outlet_record *>(o), argc, argv);
    } else {
        outlet_anything_impl(static_cast<outlet_record *>(o), s, argc, argv);
    }
}

// True when the scheduler shares the main scheduler's clocks (the main one itself included).
bool chained(void *sched) {
    return static_cast<scheduler *>(sched)->chaintoglobal.load(std::memory_order_relaxed) != 0;
}

// A scheduler's current time as the sender sees it: its audio time on a
// thread marked as an audio thread, else its estimate (a chained scheduler
// answers the main scheduler's).
double current_time(void *sched) {
    double t = 0;
    scheduler_gettime(static_cast<scheduler *>(sched), &t);
    return t;
}

void through_sendit(through *x, sendrecord &r) {
    void *S = r.sender;
    void *R = x->scheduler;
    bool crosses = S && R && S != R && !(chained(S) && chained(R));
    if (!crosses) {
        through_deliver(x, r.s, r.argc, r.argv);
        return;
    }
    if (r.flags & THROUGH_FLAG_LOCAL) return;
    if (!r.copy) {
        r.copy = sendit_new(r);
        if (!r.copy) return;  // out of memory: this peer misses the message
    }
    bool appended = false;
    critical_enter(x->lock);
    if (!x->pending) {
        x->pending = linklist_new();
        if (x->pending) linklist_flags(x->pending, ownflag_notowned);
    }
    if (x->pending && linklist_append(x->pending, r.copy) >= 0) {
        sendit_retain(r.copy);
        appended = true;
    }
    critical_exit(x->lock);
    if (!appended) return;
    if (x->clock) clock_fdelay2(static_cast<struct clock *>(x->clock), current_time(S) - current_time(R), 0);
}

void *deliver_queued(void *item, void *arg) {
    auto *d = static_cast<sendit_data *>(item);
    through_deliver(static_cast<through *>(arg), d->s, d->argc, d->argv);
    return nullptr;
}

void *release_queued(void *item, void *) {
    sendit_release(static_cast<sendit_data *>(item));
    return nullptr;
}

// Releases every copy of a list taken out of a record, then the list.
void pending_free(linklist *list) {
    if (!list) return;
    linklist_funall(list, release_queued, nullptr);
    linklist_chuck(list);
}

bool pin_if_alive(through *x) {
    int32_t n = pins_of(x).load(std::memory_order_acquire);
    while (n > 0)
        if (pins_of(x).compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
    return false;
}

void peer_unpin(through *peer);

// The peer's clock: delivers what is queued, in the order queued. The peer is
// pinned meanwhile, so a receiver may remove the peer's last receiver.
void through_flush(through *x) {
    if (!pin_if_alive(x)) return;  // being freed: its queue goes with it
    critical_enter(x->lock);
    linklist *list = x->pending;
    x->pending = nullptr;
    critical_exit(x->lock);
    if (list) {
        linklist_readonly(list, 1);
        linklist_funall(list, deliver_queued, x);
        pending_free(list);
    }
    peer_unpin(x);
}

// ---- records -----------------------------------------------------------------------------------------------------

// A new hub (scheduler null) or peer: its outlet, its lock and, for a peer,
// its scheduler in its store and a clock on that scheduler.
through *record_new(symbol *name, void *sched) {
    auto *x = static_cast<through *>(object_alloc(g_through_class));
    if (!x) return nullptr;
    x->name = name;
    x->refcount = 0;
    x->value = nullptr;
    x->valuecount = 0;
    x->scheduler = sched;
    x->lock = nullptr;
    x->pending = nullptr;
    x->clock = nullptr;
    x->peerlock = nullptr;
    x->peers = nullptr;
    x->pins = 0;
    critical_new(reinterpret_cast<critical_region *>(&x->lock));
    bool ok = x->lock != nullptr && outlet_new(x, nullptr) != nullptr;
    if (ok && sched) {
        // The store tells scheduler_fromobject (and so clock_new and the
        // connection lock of the outlet) which scheduler the peer is on.
        ok = object_obex_storeflags(x, g_sym.hash_s, sched, ownflag_data) == KIV_ERR_NONE;
        if (ok) {
            x->clock = clock_new(x, as_method(&through_flush));
            ok = x->clock != nullptr;
        }
    }
    if (!ok) {
        freeobject(x);
        return nullptr;
    }
    return x;
}

void record_free(through *x);

// Drops one pin of a peer; the last one frees it.
void peer_unpin(through *peer) {
    if (pins_of(peer).fetch_sub(1, std::memory_order_acq_rel) == 1) freeobject(peer);
}

// The run lock of the scheduler whose passes fire a peer's clock.
os::critsec *clock_runlock(through *x) {
    auto *s = static_cast<scheduler *>(x->scheduler);
    if (!s) return nullptr;
    if (chained(s)) s = main_scheduler();
    return s ? s->runlock : nullptr;
}

void record_free(through *x) {
    if (x->clock) {
        // Under the run lock of the clock's scheduler, so that a pass that has
        // taken the clock out of its list fires it before it goes.
        os::critsec *run = clock_runlock(x);
        if (run) os::critsec_enter(run);
        freeobject(x->clock);
        x->clock = nullptr;
        if (run) os::critsec_exit(run);
    }
    if (x->valuecount != 0 && x->value) sysmem_freeptr(x->value);
    x->value = nullptr;
    x->valuecount = 0;
    if (x->name && x->name->thing == x) x->name->thing = nullptr;
    if (x->peers) {
        // Peers still listed lose the list's pin; one without sends in
        // progress goes now (its receivers' connections with it).
        linklist *peers = x->peers;
        systhread_rwlock_wrlock(static_cast<systhread_rwlock>(x->peerlock));
        x->peers = nullptr;
        systhread_rwlock_wrunlock(static_cast<systhread_rwlock>(x->peerlock));
        for (linklist_element *e = peers->head; e; e = e->next) peer_unpin(static_cast<through *>(e->item));
        linklist_chuck(peers);
    }
    if (x->peerlock) systhread_rwlock_free(static_cast<systhread_rwlock>(x->peerlock));
    x->peerlock = nullptr;
    pending_free(x->pending);
    x->pending = nullptr;
    if (x->lock) critical_free(x->lock);
    x->lock = nullptr;
}

// Makes the peer lock and list on first use, under the record's lock.
bool peers_ensure(through *hub) {
    if (peerlock_of(hub)) return true;
    bool ok = true;
    critical_enter(hub->lock);
    if (!hub->peerlock) {
        systhread_rwlock lock = nullptr;
        linklist *list = nullptr;
        ok = systhread_rwlock_new(&lock, 1) == 0 && lock && (list = linklist_new()) != nullptr;
        if (ok) {
            linklist_flags(list, ownflag_notowned);
            linklist_readonly(list, 1);
            hub->peers = list;
            // Published last: a send that sees the lock finds the list behind it.
            std::atomic_ref<void *>(hub->peerlock).store(lock, std::memory_order_release);
        } else if (lock) {
            systhread_rwlock_free(lock);
        }
    }
    critical_exit(hub->lock);
    return ok;
}

through *findpeer_locked(through *hub, void *sched) {
    if (!hub->peers) return nullptr;
    for (linklist_element *e = hub->peers->head; e; e = e->next)
        if (through_matchpeer(static_cast<through *>(e->item), sched)) return static_cast<through *>(e->item);
    return nullptr;
}

// Drops one receiver of a peer; the last one takes the peer out of the list.
void peer_drop(through *hub, through *peer) {
    bool unlisted = false;
    systhread_rwlock lock = peerlock_of(hub);
    systhread_rwlock_wrlock(lock);
    if (refcount_of(peer).fetch_sub(1, std::memory_order_acq_rel) == 1 && hub->peers) {
        linklist_chuckobject(hub->peers, peer);
        unlisted = true;
    }
    systhread_rwlock_wrunlock(lock);
    if (unlisted) peer_unpin(peer);
}

// ---- class messages ----------------------------------------------------------------------------------------

void send_current(through *x, symbol *s, long argc, atom *argv) {
    through_send(x, scheduler_get(), nullptr, 0, s, argc, argv, nullptr, nullptr);
}

void m_bang(through *x) { send_current(x, sym_bang, 0, nullptr); }

void m_int(through *x, int64_t v) {
    atom a;
    atom_setlong(&a, v);
    send_current(x, sym_int, 1, &a);
}

void m_float(through *x, double v) {
    atom a;
    atom_setfloat(&a, v);
    send_current(x, sym_float, 1, &a);
}

void m_list(through *x, symbol *, long argc, atom *argv) { send_current(x, sym_list, argc, argv); }

void m_anything(through *x, symbol *s, long argc, atom *argv) { send_current(x, s, argc, argv); }

}  // namespace

void through_classinit() {
    std::call_once(g_class_once, [] {
        g_sym.nobox = gensym("nobox");
        g_sym.through = gensym("through");
        g_sym.sendit_data = gensym("through_sendit_data");
        g_sym.handlesend = gensym("handlesend");
        g_sym.hash_s = gensym("#S");

        class_record *c =
            class_new("through", nullptr, as_method(&record_free), long(sizeof(through)), nullptr, atomtype_cant, 0);
        if (c) {
            class_addmethod(c, as_method(&m_bang), "bang", 0);
            class_addmethod(c, as_method(&m_int), "int", atomtype_long, 0);
            class_addmethod(c, as_method(&m_float), "float", atomtype_float, 0);
            class_addmethod(c, as_method(&m_list), "list", atomtype_gimme, 0);
            class_addmethod(c, as_method(&m_anything), "anything", atomtype_gimme, 0);
            class_register(g_sym.nobox, c);
        }
        g_through_class = c;

        class_record *d = class_new("through_sendit_data", nullptr, as_method(&sendit_free), long(sizeof(sendit_data)),
                                    nullptr, atomtype_cant, 0);
        if (d) d->headeronly = 1;
        g_sendit_class = d;
    });
}

class_record *through_class() {
    through_classinit();
    return g_through_class;
}

through *through_findpeer(through *hub, void *sched) {
    systhread_rwlock lock = hub ? peerlock_of(hub) : nullptr;
    if (!lock) return nullptr;
    systhread_rwlock_rdlock(lock);
    through *peer = findpeer_locked(hub, sched);
    systhread_rwlock_rdunlock(lock);
    return peer;
}

long through_pending_copies() { return g_pending_copies.load(std::memory_order_relaxed); }

}  // namespace kiv

using namespace kiv;

// ---- the exported functions ----------------------------------------------------------------------------------

extern "C" KIV_API through *through_new(symbol *name) {
    if (!name) return nullptr;
    through_classinit();
    if (!g_through_class || !g_sendit_class) return nullptr;
    std::lock_guard<std::mutex> hold(g_names_lock);
    if (void *thing = name->thing) {
        if (is_through(thing) && !static_cast<through *>(thing)->scheduler) {
            refcount_of(static_cast<through *>(thing)).fetch_add(1, std::memory_order_relaxed);
            return static_cast<through *>(thing);
        }
        error("%s: already exists", name->name);
        return nullptr;
    }
    through *x = record_new(name, nullptr);
    if (!x) return nullptr;
    x->refcount = 1;
    name->thing = x;
    return x;
}

extern "C" KIV_API void through_release(through *x) {
    if (!is_through(x)) return;
    {
        // The name is let go under the lock, so that a later through_new makes
        // a new hub; the old one is freed outside it, since freeing its peers
        // may wait for a scheduler's run lock.
        std::lock_guard<std::mutex> hold(g_names_lock);
        if (refcount_of(x).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        if (x->name && x->name->thing == x) x->name->thing = nullptr;
    }
    freeobject(x);
}

extern "C" KIV_API long through_matchpeer(through *peer, void *sched) {
    return peer && peer->scheduler == sched ? 1 : 0;
}

extern "C" KIV_API kiv_err through_add(through *x, void *sched, void *receiver) {
    if (!is_through(x) || !receiver) return KIV_ERR_INVALID_PTR;
    if (!sched) {
        outlet_add(through_outlet(x), receiver);
        return KIV_ERR_NONE;
    }
    if (!peers_ensure(x)) return KIV_ERR_GENERIC;
    systhread_rwlock lock = peerlock_of(x);

    // The count is raised under the lock, so a concurrent remove cannot take
    // the peer away between finding it and counting this receiver.
    systhread_rwlock_rdlock(lock);
    through *peer = findpeer_locked(x, sched);
    if (peer) refcount_of(peer).fetch_add(1, std::memory_order_acq_rel);
    systhread_rwlock_rdunlock(lock);
    if (peer) {
        // A receiver that is not connected (already there, or refused) must not count.
        if (outlet_add(through_outlet(peer), receiver) != 0) peer_drop(x, peer);
        return KIV_ERR_NONE;
    }

    through *fresh = record_new(x->name, sched);
    if (!fresh) {
        post_bug("through_add: peer is NULL!");
        return KIV_ERR_NONE;
    }
    // A new peer gets its receiver before sends can find it.
    bool connected = outlet_add(through_outlet(fresh), receiver) == 0;
    // Waits for the lock rather than giving up: it is only ever held for list
    // changes and lookups, never while a message is delivered, so this cannot
    // stall a send in progress on this thread, and the receiver is never lost.
    systhread_rwlock_wrlock(lock);
    peer = findpeer_locked(x, sched);  // another thread may have made one meanwhile
    bool listed = false;
    if (!peer && connected && x->peers && linklist_append(x->peers, fresh) >= 0) {
        pins_of(fresh).store(1, std::memory_order_release);
        refcount_of(fresh).store(1, std::memory_order_release);
        listed = true;
    } else if (peer) {
        refcount_of(peer).fetch_add(1, std::memory_order_acq_rel);
    }
    systhread_rwlock_wrunlock(lock);
    if (listed) return KIV_ERR_NONE;
    if (connected) outlet_rm(through_outlet(fresh), receiver);
    freeobject(fresh);
    if (peer && outlet_add(through_outlet(peer), receiver) != 0) peer_drop(x, peer);
    return KIV_ERR_NONE;
}

extern "C" KIV_API kiv_err through_remove(through *x, void *sched, void *receiver) {
    if (!is_through(x)) return KIV_ERR_INVALID_PTR;
    if (!sched) {
        if (!receiver) return KIV_ERR_INVALID_PTR;
        bool connected = outlet_isconnectedto(through_outlet(x), receiver);
        outlet_rm(through_outlet(x), receiver);
        return connected ? KIV_ERR_NONE : KIV_ERR_GENERIC;
    }
    if (!receiver) return KIV_ERR_INVALID_PTR;
    through *peer = through_findpeer(x, sched);
    if (!peer) return KIV_ERR_GENERIC;
    if (!outlet_isconnectedto(through_outlet(peer), receiver)) {
        outlet_rm(through_outlet(peer), receiver);  // reports "wasn't in table"
        return KIV_ERR_GENERIC;
    }
    // Outside the peer lock: disconnecting takes the peer scheduler's run
    // lock, which that scheduler holds while it sends through this hub.
    outlet_rm(through_outlet(peer), receiver);
    peer_drop(x, peer);
    return KIV_ERR_NONE;
}

extern "C" KIV_API void through_send(through *x, void *sched, void *watcher, long flags, symbol *s, long argc,
                                     atom *argv, through_completion_fn completion, void *data) {
    if (!is_through(x) || !s) {
        if (completion) completion(data);
        return;
    }
    if (argc < 0 || (argc > 0 && !argv)) argc = 0;
    sendrecord r{systhread_ismainthread() ? nullptr : sched, flags, s, argc, argv, completion, data, nullptr};
    through_sendit(x, r);

    if (systhread_rwlock lock = peerlock_of(x)) {
        // The peers are pinned under the read lock and served after it is
        // released, so receivers may add and remove receivers (and peers)
        // while the message is delivered.
        constexpr int kLocal = 64;
        through *local[kLocal];
        through **pinned = local;
        long n = 0;
        systhread_rwlock_rdlock(lock);
        long count = x->peers ? x->peers->count : 0;
        if (count > kLocal) {
            pinned = static_cast<through **>(sysmem_newptr(sizeof(through *) * uint64_t(count)));
            if (!pinned) {
                pinned = local;
                count = kLocal;
            }
        }
        if (x->peers)
            for (linklist_element *e = x->peers->head; e && n < count; e = e->next) {
                auto *peer = static_cast<through *>(e->item);
                pins_of(peer).fetch_add(1, std::memory_order_acq_rel);
                pinned[n++] = peer;
            }
        systhread_rwlock_rdunlock(lock);
        for (long i = 0; i < n; i++) {
            through_sendit(pinned[i], r);
            peer_unpin(pinned[i]);
        }
        if (pinned != local) sysmem_freeptr(pinned);
    }

    if (watcher) object_method(watcher, g_sym.handlesend, x->name, s, reinterpret_cast<void *>(intptr_t(argc)), argv);
    if (r.copy)
        sendit_release(r.copy);
    else if (completion)
        completion(data);
}

extern "C" KIV_API long through_resizevalue(through *x, long count) {
    if (!is_through(x) || count < 0 || count > 32767) return -1;
    if (x->value) sysmem_freeptr(x->value);
    x->value = nullptr;
    x->valuecount = 0;
    if (count == 0) return 0;
    // On failure the allocator posts its message and the hub holds nothing,
    // so that nobody writes atoms into a block that does not exist.
    x->value = static_cast<atom *>(sysmem_newptr(sizeof(atom) * uint64_t(count)));
    if (!x->value) return 0;
    x->valuecount = int32_t(count);
    return count;
}
