// The main queue and the system queue: queue elements and their setting,
// unsetting and freeing, the class "sysqelem", the two main-thread services
// with their throttles, and the purge of an object's queued elements.
#include "kernel/qelem.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/eventcontext_internal.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kernel/scheduler.h"
#include "kernel/systhread_internal.h"
#include "kiv/class.h"
#include "kiv/eventcontext.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "os/os.h"

namespace kiv {

// A queue element: a zero-filled kernel block, no kernel object.
struct qelem_rec {
    qelem_rec *next;  // the next element of the main queue
    void *owner;      // passed to the function
    method fn;        // called as fn(owner)
    int16_t set;      // 1 exactly while the element is in the main queue
    void *target;     // the object whose freeing removes the element, or null
};

// A system-queue element (class "sysqelem").
struct sysqelem_rec {
    object_header header;
    void *a, *b;      // kept from the constructor, not read
    method fn;        // called as fn(owner, element)
    void *owner;
    uint8_t set;      // 1 exactly while the element is in the system list
    void *target;     // the object whose freeing removes the element, or null
};

namespace {

// ---- the element a service runs ----------------------------------------------------------------

// What a queue's service is running: the elements, and the objects whose
// freeing purges them. From the moment the service takes an element out
// (under the queue's lock) until the element's event context closes, the
// element, its owner and its target stay alive: a thread that frees the
// element or purges the target waits here for the run to end. The running
// thread itself (an element freeing itself or its owner) never waits. An
// element's function may run the service again (a modal loop): runs nest, one
// slot per level.
struct RunningElements {
    static constexpr int kLevels = 16;  // deeper runs go untracked
    std::atomic<void *> elements[kLevels] = {};
    std::atomic<void *> targets[kLevels] = {};
    std::atomic<int32_t> depth{0};  // changed by the service's thread only
    std::atomic<uint32_t> runner{0};
    std::atomic<int32_t> waiters{0};
    std::mutex lock;
    std::condition_variable ended;

    // Under the queue's lock.
    void begin(void *e, void *t) {
        int32_t d = depth.load(std::memory_order_relaxed);
        if (d == 0) runner.store(systhread_self(), std::memory_order_relaxed);
        if (d < kLevels) {
            targets[d].store(t, std::memory_order_relaxed);
            elements[d].store(e, std::memory_order_relaxed);
        }
        depth.store(d + 1, std::memory_order_seq_cst);
    }
    void end() {
        int32_t d = depth.load(std::memory_order_relaxed) - 1;
        if (d < kLevels) {
            elements[d].store(nullptr, std::memory_order_seq_cst);
            targets[d].store(nullptr, std::memory_order_seq_cst);
        }
        depth.store(d, std::memory_order_seq_cst);
        if (waiters.load(std::memory_order_seq_cst) == 0) return;
        { std::lock_guard<std::mutex> hold(lock); }
        ended.notify_all();
    }
    bool running(void *x, bool by_target) {
        const std::atomic<void *> *slots = by_target ? targets : elements;
        for (int i = 0; i < kLevels; i++)
            if (slots[i].load(std::memory_order_seq_cst) == x) return true;
        return false;
    }
    // Waits while the element (or, by_target, an element tied to x) runs on
    // another thread. Called after the element left the queue under its lock,
    // so a run that has not begun by then never will.
    void wait_for(void *x, bool by_target) {
        if (!x || depth.load(std::memory_order_seq_cst) == 0) return;
        if (!running(x, by_target) || runner.load(std::memory_order_relaxed) == systhread_self()) return;
        waiters.fetch_add(1, std::memory_order_seq_cst);
        {
            std::unique_lock<std::mutex> hold(lock);
            ended.wait(hold, [&] { return !running(x, by_target); });
        }
        waiters.fetch_sub(1, std::memory_order_seq_cst);
    }
};

// ---- the queues ----------------------------------------------------------------------------

struct MainQueue {
    os::critsec *lock = nullptr;
    qelem_rec *head = nullptr;
    qelem_rec **tail = &head;  // the last element's next field, or head when empty
    std::atomic<int32_t> inqueue{0};
    std::atomic<int32_t> disabled{0};
    std::atomic<int32_t> throttle{100};
    RunningElements running;
};

struct SystemQueue {
    os::critsec *lock = nullptr;  // guards set and unset
    linklist *list = nullptr;     // the set elements, oldest first; never frees them
    std::atomic<int32_t> throttle{1000};
    std::atomic<double> refresh{33.333333};
    double last = 0;              // kernel time of the last service; main thread only
    RunningElements running;
};

MainQueue g_main;
SystemQueue g_system;
std::atomic<uint32_t> g_serial{0};
std::once_flag g_queues_once;
class_record *g_sysqelem_class = nullptr;
std::mutex g_sysqelem_class_lock;

// Binds qelem_setowner: ties an element to the object whose freeing removes it.
void qelem_setowner(void *q, void *target);

void make_queues() {
    g_main.lock = os::critsec_new(kLockSpinCount);
    g_system.lock = os::critsec_new(kLockSpinCount);
    g_system.list = linklist_new();
    if (g_system.list) linklist_flags(g_system.list, ownflag_notowned);
    // Found by name by code that cannot link against the kernel's internals.
    symbol *bound = gensym("qelem_setowner");
    bound->thing = reinterpret_cast<void *>(&qelem_setowner);
}

inline void ensure_queues() { std::call_once(g_queues_once, make_queues); }

struct main_lock {
    main_lock() { os::critsec_enter(g_main.lock); }
    ~main_lock() { os::critsec_exit(g_main.lock); }
};

struct system_lock {
    system_lock() { os::critsec_enter(g_system.lock); }
    ~system_lock() { os::critsec_exit(g_system.lock); }
};

// Takes a set element out of the main queue (lock held).
void unlink_locked(qelem_rec *e) {
    for (qelem_rec **p = &g_main.head; *p; p = &(*p)->next) {
        if (*p != e) continue;
        *p = e->next;
        if (g_main.tail == &e->next) g_main.tail = p;
        break;
    }
    e->next = nullptr;
    e->set = 0;
}

// Sets the has-queued-calls mark of an object, making its store when it has none.
void mark_queued(void *target) {
    if (!target) return;
    if (obex_enforce(target)) obex_flags_set(target, obex_flag_deferred);
}

void qelem_setowner(void *q, void *target) {
    auto *e = static_cast<qelem_rec *>(q);
    if (!e) return;
    {
        main_lock lock;
        e->target = target;
    }
    mark_queued(target);
}

void wake_queue() { main_thread_waker().wake_queue(); }
void wake_sysqueue() { main_thread_waker().wake_sysqueue(); }

// ---- the class "sysqelem" -----------------------------------------------------------------------

void *sysqelem_ctor(void *owner, void *fn, void *a, void *b, void *, void *, void *, void *) {
    return sysqelem_new(owner, reinterpret_cast<method>(fn), a, b);
}

void sysqelem_free(void *e) {
    sysqelem_unset(e);
    g_system.running.wait_for(e, false);
}

void *m_set(void *e) {
    sysqelem_set(e);
    return nullptr;
}

void *m_unset(void *e) { return reinterpret_cast<void *>(intptr_t(sysqelem_unset(e))); }

void *m_setowner(void *e, void *target) {
    sysqelem_setowner(e, target);
    return nullptr;
}

// Takes the first element of the system list out, cleared, with its function
// and owner read under the lock; null when the list is empty.
sysqelem_rec *system_take_first(method *fn, void **owner) {
    system_lock lock;
    auto *e = static_cast<sysqelem_rec *>(linklist_getindex(g_system.list, 0));
    if (!e) return nullptr;
    linklist_chuckindex(g_system.list, 0);
    e->set = 0;
    *fn = e->fn;
    *owner = e->owner;
    g_system.running.begin(e, e->target);
    return e;
}

// ---- defaults of the wake-ups and hooks ----------------------------------------------------------

bool never() { return false; }

QueueHooks g_hooks{never, nullptr, nullptr};

long set_throttle(std::atomic<int32_t> &value, long n, int *old) {
    int32_t previous = value.load(std::memory_order_relaxed);
    if (old) *old = previous;
    // -1 keeps the value; so does any count below 1, which would never let a
    // service make progress.
    if (n < 1) return previous;
    int32_t v = n > INT32_MAX ? INT32_MAX : int32_t(n);
    value.store(v, std::memory_order_relaxed);
    return v;
}

}  // namespace

QueueHooks &queue_hooks() { return g_hooks; }
void queue_hooks_reset() { g_hooks = QueueHooks{never, nullptr, nullptr}; }

// ---- start-up -------------------------------------------------------------------------------------

void qelem_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        ensure_queues();
        defer_hooks_install();
    });
}

void sysqelem_classinit() {
    ensure_queues();
    std::lock_guard<std::mutex> guard(g_sysqelem_class_lock);
    if (g_sysqelem_class) return;
    class_record *c = class_new("sysqelem", as_method(&sysqelem_ctor), as_method(&sysqelem_free),
                                long(sizeof(sysqelem_rec)), nullptr, atomtype_cant, 0);
    if (!c) return;
    class_addmethod(c, as_method(&m_set), "set", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_unset), "unset", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_setowner), "setowner", atomtype_cant, 0);
    // Registration waits for the class registry; the class works without it.
    class_register(gensym("nobox"), c);
    g_sysqelem_class = c;
}

// ---- queue elements -------------------------------------------------------------------------------

uint32_t sched_serialno() { return g_serial.load(std::memory_order_relaxed); }

long sched_disablequeue(long value) {
    int32_t v = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : int32_t(value);
    return g_main.disabled.exchange(v);
}

long sched_queuecount() {
    ensure_queues();
    main_lock lock;
    long n = 0;
    for (qelem_rec *e = g_main.head; e; e = e->next) n++;
    return n;
}

long sysqueue_count() {
    ensure_queues();
    system_lock lock;
    return linklist_getsize(g_system.list);
}

void qelem_settarget(void *q, void *target) { qelem_setowner(q, target); }

void *qelem_make(void *owner, method fn) {
    auto *e = static_cast<qelem_rec *>(sysmem_newptrclear(sizeof(qelem_rec)));
    if (!e) return nullptr;
    e->owner = owner;
    e->fn = fn;
    eventcontext_name_object(owner);  // alive now; its element's contexts do not touch it
    return e;
}

// ---- the main-queue service ------------------------------------------------------------------------

void sched_runqueue() {
    ensure_queues();
    if (g_main.disabled.load(std::memory_order_relaxed) == 0) {
        g_serial.fetch_add(1, std::memory_order_relaxed);
        if (g_hooks.user_break_requested()) sched_stop();

        g_main.inqueue.store(1, std::memory_order_relaxed);
        os::critsec_enter(g_main.lock);
        // The count is fixed now: elements set while the service runs, an
        // element that sets itself again among them, wait for the next one.
        int32_t throttle = g_main.throttle.load(std::memory_order_relaxed);
        int32_t k = 0;
        for (qelem_rec *e = g_main.head; e && k < throttle; e = e->next) k++;
        for (int32_t i = 0; i < k && g_main.head; i++) {
            qelem_rec *e = g_main.head;
            g_main.head = e->next;
            if (!g_main.head) g_main.tail = &g_main.head;
            e->next = nullptr;
            e->set = 0;
            void *owner = e->owner;
            method fn = e->fn;
            g_main.running.begin(e, e->target);
            // The function may set, unset or free any element, its own included.
            os::critsec_exit(g_main.lock);
            bool context = eventcontext_begin_named(eventkind_queue, eventvariant_none, 0, owner) != nullptr;
            if (fn) method_as<void (*)(void *)>(fn)(owner);
            if (context) eventcontext_end();
            g_main.running.end();
            os::critsec_enter(g_main.lock);
        }
        bool empty = g_main.head == nullptr;
        os::critsec_exit(g_main.lock);
        g_main.inqueue.store(0, std::memory_order_relaxed);
        if (empty) return;
    }
    wake_queue();
}

// ---- the system queue --------------------------------------------------------------------------------

long sched_setsysqelemthrottle(long n, int *old) { return set_throttle(g_system.throttle, n, old); }

bool sysqueue_setrefreshinterval(double ms) {
    if (!(ms >= 0)) return false;  // negative or not a number
    g_system.refresh.store(ms, std::memory_order_relaxed);
    return true;
}

double sysqueue_getrefreshinterval() { return g_system.refresh.load(std::memory_order_relaxed); }

void *sysqelem_new(void *owner, method fn, void *a, void *b) {
    sysqelem_classinit();
    if (!g_sysqelem_class) return nullptr;
    auto *e = static_cast<sysqelem_rec *>(object_alloc(g_sysqelem_class));
    if (!e) return nullptr;
    e->a = a;
    e->b = b;
    e->fn = fn;
    e->owner = owner;
    e->set = 0;
    e->target = nullptr;
    eventcontext_name_object(owner);  // alive now; its element's contexts do not touch it
    return e;
}

void sysqelem_set(void *x) {
    auto *e = static_cast<sysqelem_rec *>(x);
    if (!e || std::atomic_ref<uint8_t>(e->set).load(std::memory_order_relaxed)) return;
    bool was_empty;
    {
        system_lock lock;
        if (e->set) return;
        was_empty = linklist_getsize(g_system.list) == 0;
        if (linklist_append(g_system.list, e) < 0) return;
        std::atomic_ref<uint8_t>(e->set).store(1, std::memory_order_relaxed);
    }
    if (was_empty) wake_sysqueue();
}

long sysqelem_unset(void *x) {
    auto *e = static_cast<sysqelem_rec *>(x);
    if (!e) return 0;
    system_lock lock;
    if (!e->set) return 0;
    linklist_chuckobject(g_system.list, e);
    std::atomic_ref<uint8_t>(e->set).store(0, std::memory_order_relaxed);
    return 1;
}

void sysqelem_setowner(void *x, void *target) {
    auto *e = static_cast<sysqelem_rec *>(x);
    if (!e) return;
    {
        system_lock lock;
        e->target = target;
    }
    mark_queued(target);
}

void sysqelem_service() {
    ensure_queues();
    double now = systimer_gettime();
    g_serial.fetch_add(1, std::memory_order_relaxed);
    if (g_system.last > now) g_system.last = 0;
    if (std::fabs(now - g_system.last) > g_system.refresh.load(std::memory_order_relaxed)) {
        int32_t throttle = g_system.throttle.load(std::memory_order_relaxed);
        for (int32_t i = 0; i < throttle; i++) {
            method fn;
            void *owner;
            // Taken and cleared in one step, so no other thread can free the
            // element between finding it and taking it out.
            sysqelem_rec *e = system_take_first(&fn, &owner);
            if (!e) break;
            bool context = eventcontext_begin_named(eventkind_sysqueue, eventvariant_none, 0, owner) != nullptr;
            if (fn) method_as<void (*)(void *, void *)>(fn)(owner, e);
            if (context) eventcontext_end();
            g_system.running.end();
        }
        g_system.last = systimer_gettime();
    }
    if (linklist_getsize(g_system.list) > 0) wake_sysqueue();
}

// ---- purging ------------------------------------------------------------------------------------------

void sched_purgequeue(void *x) {
    if (!x) return;
    ensure_queues();
    std::vector<void *> owners;
    {
        main_lock lock;
        qelem_rec **p = &g_main.head;
        while (*p) {
            qelem_rec *e = *p;
            if (e->target != x) {
                p = &e->next;
                continue;
            }
            *p = e->next;
            if (g_main.tail == &e->next) g_main.tail = p;
            e->next = nullptr;
            e->set = 0;
            owners.push_back(e->owner);
        }
    }
    {
        system_lock lock;  // the list changes only under it, so the snapshot stays true
        long n = linklist_getsize(g_system.list);
        std::vector<void *> queued(size_t(n > 0 ? n : 0));
        if (n > 0) n = linklist_makearray(g_system.list, queued.data(), n);
        for (long i = 0; i < n; i++) {
            auto *e = static_cast<sysqelem_rec *>(queued[size_t(i)]);
            if (e->target != x) continue;
            linklist_chuckobject(g_system.list, e);
            std::atomic_ref<uint8_t>(e->set).store(0, std::memory_order_relaxed);
            owners.push_back(e->owner);
        }
    }
    // An element tied to x that a service runs now keeps x until it has run.
    g_main.running.wait_for(x, true);
    g_system.running.wait_for(x, true);
    // Freed outside the locks: a deferred call's free function frees its element.
    for (void *owner : owners) deferred_call_discard(owner);
}

}  // namespace kiv

using namespace kiv;

extern "C" {

void *qelem_new(void *owner, method fn) {
    qelem_init();
    return qelem_make(owner, fn);
}

void qelem_set(void *q) {
    auto *e = static_cast<qelem_rec *>(q);
    if (!e) return;
    bool was_empty;
    {
        main_lock lock;
        if (e->set) return;
        was_empty = g_main.head == nullptr;
        e->set = 1;
        e->next = nullptr;
        *g_main.tail = e;
        g_main.tail = &e->next;
    }
    if (was_empty) wake_queue();
}

void qelem_front(void *q) {
    auto *e = static_cast<qelem_rec *>(q);
    if (!e) return;
    bool was_empty;
    {
        main_lock lock;
        if (e->set) unlink_locked(e);
        was_empty = g_main.head == nullptr;
        e->set = 1;
        e->next = g_main.head;
        g_main.head = e;
        if (was_empty) g_main.tail = &e->next;
    }
    if (was_empty) wake_queue();
}

void qelem_unset(void *q) {
    auto *e = static_cast<qelem_rec *>(q);
    if (!e) return;
    main_lock lock;
    if (e->set) unlink_locked(e);
}

void qelem_free(void *q) {
    if (!q) return;
    // A block freed already is reported by sysmem_freeptr and never read here.
    if (block_is_live(q)) {
        qelem_unset(q);
        // Running on another thread: its owner stays until the run has ended.
        g_main.running.wait_for(q, false);
    }
    sysmem_freeptr(q);
}

void qelem_idleset(void *q) { qelem_set(q); }
void qelem_idlefront(void *q) { qelem_front(q); }
void qelem_idleunset(void *q) { qelem_unset(q); }
void qelem_idlefree(void *q) { qelem_free(q); }

long sched_setqueuethrottle(long n, int *old) { return set_throttle(g_main.throttle, n, old); }

long sched_isinqueue(void) {
    return g_main.inqueue.load(std::memory_order_relaxed) && systhread_ismainthread() ? 1 : 0;
}

long sched_idledequeue(void) {
    ensure_queues();
    g_main.inqueue.store(1, std::memory_order_relaxed);
    long counted = 0;
    {
        main_lock lock;
        int32_t throttle = g_main.throttle.load(std::memory_order_relaxed);
        for (qelem_rec *e = g_main.head; e && counted < throttle; e = e->next) counted++;
    }
    // The idle queue would be serviced here by that count; the idle variants of
    // the element calls use the main queue, so it is always empty.
    g_main.inqueue.store(0, std::memory_order_relaxed);
    return counted < 10 ? 1 : 0;
}

}  // extern "C"
