// Deferred calls: records that carry fn(target, selector, argc, argv) with a
// copy of the atoms to the main thread through a queue element, their run and
// their removal when the target is freed; one-shot schedules and schedule
// queues, which reach such calls through a clock; and the hooks the queues
// install: deferred posts, the console's flush, the
// freeing step that purges an object's queued calls, the scheduler's seams.
#include <atomic>
#include <cstring>
#include <mutex>

#include "kernel/class_internal.h"
#include "kernel/eventcontext_internal.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/eventcontext.h"
#include "kiv/lockfreequeue.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace kiv {
namespace {

// A deferred call: a kernel object with a short header, of a class without a
// name that is never registered.
struct deferred_call {
    messlist_entry *messlist;
    uint64_t magic;
    void *target;     // may be null
    symbol *selector;  // may be null
    method fn;        // called as fn(target, selector, argc, argv)
    int16_t argc;
    atom *argv;       // a kernel block with a copy of the atoms, or null
    void *element;    // a queue element, or a "sysqelem" for the system queue
    bool system;      // the element is a "sysqelem"
};

// The deferred function's signature. The count is passed at full width: a
// method declared with a short count reads the low bits of the same value.
using deferred_fn = void (*)(void *, symbol *, long, atom *);

class_record *g_deferred_class = nullptr;
symbol *g_sym_idlepriority = nullptr;
std::once_flag g_defer_once;

void deferred_call_free(void *x) {
    auto *r = static_cast<deferred_call *>(x);
    if (r->argv) sysmem_freeptr(r->argv);
    r->argv = nullptr;
    if (r->element) {
        if (r->system)
            object_free(r->element);
        else
            qelem_free(r->element);
    }
    r->element = nullptr;
}

void make_deferred_class() {
    g_sym_idlepriority = gensym("idlepriority");
    class_record *c = class_new("", nullptr, as_method(&deferred_call_free), long(sizeof(deferred_call)), nullptr, 0);
    if (!c) return;
    c->headeronly = 1;
    g_deferred_class = c;
}

inline void ensure_deferred_class() { std::call_once(g_defer_once, make_deferred_class); }

bool is_deferred_call(void *x) {
    return g_deferred_class && object_is_valid(x) && registry_class_of(x) == g_deferred_class;
}

// The elements' function: runs the call unless its target has gone, then
// frees the record (and with it the element and the atoms).
void deferred_call_run(void *owner) {
    if (!is_deferred_call(owner)) return;
    auto *r = static_cast<deferred_call *>(owner);
    if (r->fn && (!r->target || object_is_valid(r->target))) {
        // The queue opened the event context for the record; it belongs to the target.
        if (eventcontext *c = eventcontext_get())
            if (eventcontext_object(c) == r) eventcontext_setobject(c, r->target);
        method_as<deferred_fn>(r->fn)(r->target, r->selector, r->argc, r->argv);
    }
    freeobject(r);
}

void deferred_call_run_system(void *owner, void *) { deferred_call_run(owner); }

enum class placement { back, front, system };

deferred_call *deferred_call_new(void *target, method fn, symbol *s, short argc, atom *argv, placement where) {
    ensure_deferred_class();
    if (!g_deferred_class) return nullptr;
    auto *r = static_cast<deferred_call *>(object_alloc(g_deferred_class));
    if (!r) return nullptr;
    r->target = target;
    r->selector = s;
    r->fn = fn;
    if (argc > 0 && argv) {
        r->argv = static_cast<atom *>(sysmem_newptr(uint64_t(argc) * sizeof(atom)));
        if (!r->argv) {
            // A call without its atoms would hand its method a count it cannot
            // read: refuse it rather than run it wrongly.
            freeobject(r);
            return nullptr;
        }
        std::memcpy(r->argv, argv, size_t(argc) * sizeof(atom));
        r->argc = argc;
    }
    r->system = where == placement::system;
    r->element = r->system ? sysqelem_new(r, as_method(&deferred_call_run_system), nullptr, nullptr)
                           : qelem_new(r, as_method(&deferred_call_run));
    if (!r->element) {
        freeobject(r);
        return nullptr;
    }
    bool tied = s != g_sym_idlepriority;
    if (r->system) {
        // Tied to its target like the main queue's calls, so that freeing the
        // target removes it instead of leaving a pointer to a freed object.
        if (tied && target) sysqelem_setowner(r->element, target);
        sysqelem_set(r->element);
    } else {
        if (tied && target) qelem_settarget(r->element, target);
        if (where == placement::front)
            qelem_front(r->element);
        else
            qelem_set(r->element);
    }
    return r;
}

// ---- posts from other threads ---------------------------------------------------------------

// The post's own function and object travel in the atoms, not as the target,
// so a post is never dropped; posting itself checks whether the object lives.
void post_deferred_run(void *, symbol *s, long argc, atom *argv) {
    if (argc < 2 || !argv) return;
    auto fn = reinterpret_cast<post_symfn>(argv[0].value.o);
    if (fn) fn(argv[1].value.o, s);
}

void post_defer_queued(post_symfn fn, void *x, symbol *s) {
    atom a[2];
    atom_setobj(&a[0], reinterpret_cast<void *>(fn));
    atom_setobj(&a[1], x);
    if (!defer_low(nullptr, as_method(&post_deferred_run), s, 2, a)) fn(x, s);  // could not queue: post now
}

// ---- the console's flush --------------------------------------------------------------------

struct ConsoleElements {
    void *flush = nullptr;
    void *refresh = nullptr;
    void *system = nullptr;
};
ConsoleElements g_console;

// Whether each element is set (or about to be): a post sets an element only
// when its flag was clear, so a flood takes the queue's lock once per pass
// instead of twice per post. A run clears its flag before it looks at the
// console's queue; the read-modify-writes order a post's push before that look.
constexpr uint8_t kFlushArmed = 1, kRefreshArmed = 2;
std::atomic<uint8_t> g_armed{0};

void console_flush() {
    if (void (*fn)() = queue_hooks().console_flush) fn();
}
void console_flush_run(void *) {
    g_armed.fetch_and(uint8_t(~kFlushArmed), std::memory_order_acq_rel);
    console_flush();
}
void console_system_run(void *, void *) { console_flush(); }
void console_refresh_run(void *) {
    g_armed.fetch_and(uint8_t(~kRefreshArmed), std::memory_order_acq_rel);
    if (void (*fn)() = queue_hooks().console_refresh) fn();
}

// Made once by the start-up, before the hook that sets them is installed.
void make_console_elements() {
    g_console.flush = qelem_make(nullptr, as_method(&console_flush_run));
    g_console.refresh = qelem_make(nullptr, as_method(&console_refresh_run));
    g_console.system = sysqelem_new(nullptr, as_method(&console_system_run), nullptr, nullptr);
}

}  // namespace

void qelem_console_wakeflush(kivwindow *) {
    if (!queue_hooks().console_flush) return;  // no console view to flush into yet
    if (scheduler_seams().trace_flag()) {
        if (g_console.system) sysqelem_set(g_console.system);
        return;
    }
    const uint8_t armed = g_armed.fetch_or(kFlushArmed | kRefreshArmed, std::memory_order_acq_rel);
    if (!(armed & kFlushArmed)) qelem_set(g_console.flush);
    if (!(armed & kRefreshArmed)) qelem_set(g_console.refresh);
}

namespace {

// ---- one-shot schedules ----------------------------------------------------------------------

// A one-shot schedule: a kernel object (full header, for its store) of a class
// without a name; its clock belongs to the target's scheduler.
struct schedule_record {
    object_header header;
    void *target;
    symbol *selector;
    method fn;
    int16_t argc;
    atom *argv;
    struct clock *clock;
};

// A schedule queue: values delivered in order to callback(owner, value).
struct schedule_queue_record {
    object_header header;
    void *owner;
    lockfreequeue *ring;  // 32 entries of 8 bytes
    struct clock *clock;
    method callback;
};

using queue_callback = void (*)(void *, int64_t);
constexpr long kScheduleQueueSize = 32;

class_record *g_schedule_class = nullptr;
class_record *g_schedule_queue_class = nullptr;
symbol *g_sym_hash_s = nullptr;
std::once_flag g_schedule_once;

void schedule_record_free_fn(void *x) {
    auto *r = static_cast<schedule_record *>(x);
    if (r->argv) sysmem_freeptr(r->argv);
    r->argv = nullptr;
    if (r->clock) object_free(r->clock);
    r->clock = nullptr;
}

// Delivers what waits in the ring, in order, at most one ring's worth.
void schedule_queue_deliver(schedule_queue_record *r) {
    if (!r->ring) return;
    for (long i = 0; i < kScheduleQueueSize; i++) {
        int64_t value;
        // Empty, or the producer is still copying the value in: it sets the
        // clock again once the value is complete.
        if (lockfreequeue_pop(r->ring, &value) != LOCKFREEQUEUE_OK) break;
        if (r->callback) method_as<queue_callback>(r->callback)(r->owner, value);
    }
}

void schedule_queue_free_fn(void *x) {
    auto *r = static_cast<schedule_queue_record *>(x);
    if (r->clock) object_free(r->clock);
    r->clock = nullptr;
    schedule_queue_deliver(r);
    if (r->ring) lockfreequeue_free(r->ring);
    r->ring = nullptr;
}

void make_schedule_classes() {
    g_sym_hash_s = gensym("#S");
    g_schedule_class = class_new("", nullptr, as_method(&schedule_record_free_fn), long(sizeof(schedule_record)),
                                 nullptr, 0);
    g_schedule_queue_class = class_new("", nullptr, as_method(&schedule_queue_free_fn),
                                       long(sizeof(schedule_queue_record)), nullptr, 0);
}

inline void ensure_schedule_classes() { std::call_once(g_schedule_once, make_schedule_classes); }

bool is_schedule_record(void *x) {
    return g_schedule_class && object_is_valid(x) && registry_class_of(x) == g_schedule_class;
}

// The plain tick: a target freed meanwhile cancels the call.
void schedule_tick(void *owner) {
    auto *r = static_cast<schedule_record *>(owner);
    if (!r->target || object_is_valid(r->target)) {
        if (r->fn) method_as<deferred_fn>(r->fn)(r->target, r->selector, r->argc, r->argv);
    }
    freeobject(r);
}

// The deferring tick: the call goes on to the main thread.
void schedule_defer_tick(void *owner) {
    auto *r = static_cast<schedule_record *>(owner);
    if (!r->target || object_is_valid(r->target)) defer(r->target, r->fn, r->selector, r->argc, r->argv);
    freeobject(r);
}

void schedule_queue_tick(void *owner) { schedule_queue_deliver(static_cast<schedule_queue_record *>(owner)); }

void schedule_make(void *target, method fn, double delay, symbol *s, short argc, atom *argv, bool deferring) {
    ensure_schedule_classes();
    if (!g_schedule_class) return;
    auto *r = static_cast<schedule_record *>(object_alloc(g_schedule_class));
    if (!r) return;
    // The record runs on its target's scheduler.
    object_obex_storeflags(r, g_sym_hash_s, scheduler_fromobject(target), ownflag_data);
    if (argc > 0 && argv) {
        r->argv = static_cast<atom *>(sysmem_newptr(uint64_t(argc) * sizeof(atom)));
        if (!r->argv) {
            freeobject(r);  // a call without its atoms could not be made correctly
            return;
        }
        std::memcpy(r->argv, argv, size_t(argc) * sizeof(atom));
        r->argc = argc;
    }
    r->target = target;
    r->selector = s;
    r->fn = fn;
    if (target && obex_enforce(target)) obex_flags_set(target, obex_flag_clocks);
    r->clock = clock_new(r, deferring ? as_method(&schedule_defer_tick) : as_method(&schedule_tick));
    if (!r->clock) {
        freeobject(r);
        return;
    }
    // Freeing the target removes the clock, and the purge frees the record.
    clock_setowner(r->clock, target);
    obex_flags_clear(r, obex_flag_clocks);
    clock_fdelay2(r->clock, delay, 0);
}

// A schedule's owner handed over by the purge of a freed target's clocks.
bool schedule_record_free(void *owner) {
    if (!is_schedule_record(owner)) return false;
    freeobject(owner);
    return true;
}

// ---- plain calls ----------------------------------------------------------------------------------

void plain_run(void *, symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv) return;
    if (auto fn = reinterpret_cast<void (*)()>(argv[0].value.o)) fn();
}

}  // namespace

void deferred_call_discard(void *owner) {
    if (is_deferred_call(owner)) freeobject(owner);
}

bool defer_low_plain(void (*fn)()) {
    if (!fn) return false;
    atom a;
    atom_setobj(&a, reinterpret_cast<void *>(fn));
    return defer_low(nullptr, as_method(&plain_run), nullptr, 1, &a) != nullptr;
}

// ---- the freeing step -----------------------------------------------------------------------

// Objects that got queued calls carry the mark; objects whose class cannot
// keep a store cannot be marked, so they are looked for every time.
void free_step_purge_deferred(void *x) {
    if ((obex_flags(x) & obex_flag_deferred) || !obex_possible(x)) sched_purgequeue(x);
}

void free_step_purge_deferred_valid(void *x, const class_record *c) {
    if (!obex_possible_class(c)) {
        sched_purgequeue(x);
        return;
    }
    obex_header *h = obex_header_of(obex_get_valid(x, c));
    if (h && (h->flags.load(std::memory_order_acquire) & obex_flag_deferred)) sched_purgequeue(x);
}

void defer_hooks_install() {
    ensure_deferred_class();
    ensure_schedule_classes();
    sysqelem_classinit();
    make_console_elements();
    object_hooks_edit().purge_deferred = free_step_purge_deferred;
    SchedulerSeams &seams = scheduler_seams();
    seams.defer_low = defer_low;
    seams.qelem_new = qelem_new;
    seams.qelem_set = qelem_set;
    seams.qelem_unset = qelem_unset;
    seams.qelem_free = qelem_free;
    seams.schedule_record_free = schedule_record_free;
    seams.queue_disable = sched_disablequeue;
    seams.sysqelem_classinit = sysqelem_classinit;
    post_defer_hook = post_defer_queued;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

void *defer_low(void *target, method fn, symbol *s, short argc, atom *argv) {
    return deferred_call_new(target, fn, s, argc, argv, placement::back);
}

void *defer_front(void *target, method fn, symbol *s, short argc, atom *argv) {
    return deferred_call_new(target, fn, s, argc, argv, placement::front);
}

void *defer_sys_low(void *target, method fn, symbol *s, short argc, atom *argv) {
    return deferred_call_new(target, fn, s, argc, argv, placement::system);
}

void *defer(void *target, method fn, symbol *s, short argc, atom *argv) {
    if (!systhread_ismainthread()) return defer_low(target, fn, s, argc, argv);
    // On the main thread the call runs now; no lock is taken.
    if (fn) method_as<deferred_fn>(fn)(target, s, argc, argv);
    return nullptr;
}

void *defer_medium(void *target, method fn, symbol *s, short argc, atom *argv) {
    return defer(target, fn, s, argc, argv);
}

// A time in the past runs at the next pass of the target's scheduler.
void schedule(void *target, method fn, long time, symbol *s, short argc, atom *argv) {
    schedulef(target, fn, double(time), s, argc, argv);
}

void schedulef(void *target, method fn, double time, symbol *s, short argc, atom *argv) {
    double delay = time - scheduler_gettime_current();
    schedule_make(target, fn, delay < 0 ? 0 : delay, s, argc, argv, false);
}

void schedule_delay(void *target, method fn, long delay, symbol *s, short argc, atom *argv) {
    schedule_make(target, fn, delay < 0 ? 0 : double(delay), s, argc, argv, false);
}

void schedule_fdelay(void *target, method fn, double delay, symbol *s, short argc, atom *argv) {
    schedule_make(target, fn, delay, s, argc, argv, false);
}

void schedule_defer(void *target, method fn, long delay, symbol *s, short argc, atom *argv) {
    schedule_make(target, fn, delay < 0 ? 0 : double(delay), s, argc, argv, true);
}

void schedule_fdefer(void *target, method fn, double delay, symbol *s, short argc, atom *argv) {
    schedule_make(target, fn, delay, s, argc, argv, true);
}

void *schedule_queue_new(void *owner, method callback) {
    ensure_schedule_classes();
    if (!g_schedule_queue_class) return nullptr;
    auto *r = static_cast<schedule_queue_record *>(object_alloc(g_schedule_queue_class));
    if (!r) return nullptr;
    r->owner = owner;
    r->callback = callback;
    r->ring = lockfreequeue_new(kScheduleQueueSize, sizeof(int64_t));
    r->clock = r->ring ? clock_new(r, as_method(&schedule_queue_tick)) : nullptr;
    if (!r->clock) {
        freeobject(r);
        return nullptr;
    }
    return r;
}

long schedule_queue(void *record, int64_t value) {
    auto *r = static_cast<schedule_queue_record *>(record);
    if (!r || !r->ring) return KIV_ERR_GENERIC;
    // A full ring, or one whose only free slot the tick is still copying out.
    if (lockfreequeue_push(r->ring, &value) != LOCKFREEQUEUE_OK) return KIV_ERR_GENERIC;
    clock_fdelay(r->clock, 0);
    return KIV_ERR_NONE;
}

}  // extern "C"
