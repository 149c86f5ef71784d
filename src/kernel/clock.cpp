// Clocks: the class "clock" (a header-only class made with the old class
// interface), ordered insertion into a scheduler's list (clocks due at the
// same time keep the order they were set in), firing inside a scheduler event
// context or through a queue element on the main thread, and the small
// payload-carrying classes "dataclock" and "dataqelem".
#include <atomic>
#include <mutex>

#include "kernel/class_internal.h"
#include "kernel/eventcontext_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kernel/obex.h"
#include "kernel/scheduler.h"
#include "kiv/clock.h"
#include "kiv/eventcontext.h"
#include "kiv/legacy.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "os/os.h"

namespace kiv {

namespace {

// Setting a clock turns the request into a base time and an offset, takes the list lock in
// clock_insert and places the clock with clock_link; clock_unset takes it out again under the same
// kind of lock. When a clock fires, clock_fire either calls the tick at once or sets a queue
// element whose function, clock_qelemtick, makes the call later. A dataclock owns a clock and a
// dataqelem owns a queue element, and each hands its stored 16-bit value to a callback. The class
// records below are made on first use and published with release stores, paired with acquire loads
// in the readers.
std::atomic<class_record *> g_clock_class{nullptr};
std::atomic<class_record *> g_dataclock_class{nullptr};
std::atomic<class_record *> g_dataqelem_class{nullptr};

using tick_fn = void (*)(void *);

// The clock leaves its list before the queue element is freed, because clock_unlink still uses
// that element to withdraw a waiting tick.
void clock_free(struct clock *c) {
    clock_unset(c);
    if (c->qelem) {
        scheduler_seams().qelem_free(c->qelem);
        c->qelem = nullptr;
    }
}

void setowner_hook(struct clock *c, void *object) { clock_setowner(c, object); }

// The clock's scheduler while it lives; a clock outlives a freed scheduler
// only as an object that can no longer be set.
scheduler *live_scheduler(const struct clock *c) {
    scheduler *m = main_scheduler();
    // A null sched means the main scheduler, which skips the validity test; a null result makes
    // setting and unsetting do nothing.
    scheduler *s = c->sched;
    if (s && s != m && !scheduler_is_valid(s)) return nullptr;
    return s ? s : m;
}

// Marks an object that got a clock, so that its freeing removes its clocks.
void mark_has_clocks(void *owner) {
    class_record *c = registry_class_of(owner);
    if (c && c->headeronly) return;  // freeing a header-only object has no such step
    // An owner that can keep a store carries the flag itself. For one that cannot, a single shared
    // flag is raised instead, and nothing here lowers it.
    if (obex_enforce(owner))
        obex_flags_set(owner, obex_flag_clocks);
    else
        g_storeless_clock_owners.store(true, std::memory_order_release);
}

// ---- dataclock and dataqelem --------------------------------------------------------------

}  // namespace

// The inner clock's owner is the dataclock, not the owner field; that field is only passed on to
// the callback.
struct dataclock {
    object_header header;
    void *owner;
    dataclock_fn callback;
    int16_t payload;
    struct clock *clock;
};

struct dataqelem {
    object_header header;
    void *owner;
    dataclock_fn callback;
    int16_t payload;
    void *qelem;
};

namespace {

// The callback gets the address of the payload, not a copy, so writing through it changes the
// stored value.
void dataclock_tick(dataclock *d) {
    if (d->callback) d->callback(d->owner, &d->payload);
}

void dataclock_free(dataclock *d) {
    if (d->clock) object_free(d->clock);
    d->clock = nullptr;
}

// Adapts the eight-argument constructor form: the first two arguments are used, and the null
// scheduler lets dataclock_create derive one from the new object.
void *dataclock_new8(void *owner, void *callback, void *, void *, void *, void *, void *, void *) {
    return dataclock_create(owner, reinterpret_cast<dataclock_fn>(callback), nullptr);
}

void dataqelem_tick(dataqelem *d) {
    if (d->callback) d->callback(d->owner, &d->payload);
}

void dataqelem_free(dataqelem *d) {
    if (d->qelem) scheduler_seams().qelem_free(d->qelem);
    d->qelem = nullptr;
}

void *dataqelem_new8(void *owner, void *callback, void *, void *, void *, void *, void *, void *) {
    return dataqelem_create(owner, reinterpret_cast<dataclock_fn>(callback));
}

class_record *define_payload_class(const char *name, method ctor, method freefun, long size,
                                   std::atomic<class_record *> &slot) {
    class_record *c = class_new(name, ctor, freefun, size, nullptr, atomtype_cant, 0);
    if (!c) return nullptr;
    class_register(gensym("nobox"), c);
    slot.store(c, std::memory_order_release);
    return c;
}

class_record *dataclock_class() {
    // The attempt is made once. If class_new fails, the slot stays null and later calls return
    // null without trying again.
    static std::once_flag once;
    std::call_once(once, [] {
        define_payload_class("dataclock", as_method(&dataclock_new8), as_method(&dataclock_free),
                             long(sizeof(dataclock)), g_dataclock_class);
    });
    return g_dataclock_class.load(std::memory_order_acquire);
}

class_record *dataqelem_class() {
    static std::once_flag once;
    std::call_once(once, [] {
        define_payload_class("dataqelem", as_method(&dataqelem_new8), as_method(&dataqelem_free),
                             long(sizeof(dataqelem)), g_dataqelem_class);
    });
    return g_dataqelem_class.load(std::memory_order_acquire);
}

}  // namespace

// ---- the class ---------------------------------------------------------------------------------

class_record *clock_class() {
    static std::once_flag once;
    std::call_once(once, [] {
        symbol *name = gensym("clock");
        messlist_entry *list = nullptr;
        classdef_begin(nullptr, name, 0, nullptr);
        classdef_setup(name, as_method(&clock_free), long(sizeof(struct clock)), 1);
        classdef_finish(&list);
        class_record *c = classdef_messlist_class(list);
        if (!c) return;
        // Storing the function's address in the symbol lets it be reached by name.
        gensym("clock_setowner")->thing = reinterpret_cast<void *>(&setowner_hook);
        // The two payload classes made next have once flags of their own and do not call
        // clock_class, so the nested calls cannot wait on this one.
        g_clock_class.store(c, std::memory_order_release);
        (void)dataclock_class();
        (void)dataqelem_class();
    });
    return g_clock_class.load(std::memory_order_acquire);
}

// Does not create the class, so before the first clock exists the answer is false. Object validity
// is tested before the class is looked up.
bool clock_is_valid(const void *x) {
    class_record *c = g_clock_class.load(std::memory_order_acquire);
    return c && x && object_is_valid(x) && registry_class_of(x) == c;
}

// ---- the list -----------------------------------------------------------------------------------

void clock_insert(struct clock *c, double base, double offset) {
    scheduler *s = live_scheduler(c);
    if (!s) return;
    // The steps below use the scheduler returned here, not s: its list is the one locked, and its
    // clocklock is the one to leave.
    scheduler *list = scheduler_lock_list(s);
    clock_link(c, list, base, offset);
    // A clock now first in the main scheduler's list may be due before the
    // timer's next periodic tick: the timer ticks at its time.
    bool first = list == main_scheduler() && list->clocks == c;
    // Copied while the lock is held, since another thread may set the clock again once it is
    // released.
    double due = c->due;
    os::critsec_exit(list->clocklock);
    if (first) systimer_wake_for(due);
}

// The caller holds the list's lock. With clocks due at 10, 20, 20 and 30, a base of 15 and an
// offset of 5 give 20, and the clock goes in after the second 20. A clock already in a list is
// moved, never linked twice.
void clock_link(struct clock *c, scheduler *list, double base, double offset) {
    if (c->listcell) clock_unlink(c);
    double due = base + offset;
    struct clock **cell = &list->clocks;
    // Past every clock due at the same time or earlier: equal times keep the
    // order in which they were set.
    struct clock **at = cell;
    while (*at && (*at)->due <= due) at = &(*at)->next;
    c->next = *at;
    *at = c;
    // This is the address of the list's head, not of the preceding link, so clock_unlink has to
    // search from there. Null means the clock is in no list.
    c->listcell = cell;
    c->base = base;
    c->due = due;
}

// The caller holds the list's lock. Walking by the address of each link lets the first clock be
// removed just like a later one.
void clock_unlink(struct clock *c) {
    if (struct clock **cell = c->listcell) {
        for (struct clock **at = cell; *at; at = &(*at)->next) {
            if (*at == c) {
                *at = c->next;
                break;
            }
        }
    }
    c->listcell = nullptr;
    c->next = nullptr;
    // A tick already handed to the main thread goes with the clock.
    if (c->qelem) scheduler_seams().qelem_unset(c->qelem);
}

void clock_fire(struct clock *c) {
    if (c->qelem) {
        scheduler_seams().qelem_set(c->qelem);
        return;
    }
    // Both are copied before the call because a tick may free its own clock, as schedule_tick does
    // through its record.
    void *owner = c->owner;
    method tick = c->tick;
    eventcontext_begin(eventkind_scheduler, eventvariant_none, 0, owner);
    if (tick) method_as<tick_fn>(tick)(owner);
    eventcontext_end();
}

void clock_qelemtick(struct clock *c) {
    // The element was made with the clock as its owner, so a context opened for the clock is
    // pointed at the clock's owner before the tick runs.
    if (eventcontext *context = eventcontext_get(); context && eventcontext_object(context) == c)
        eventcontext_setobject(context, c->owner);
    if (c->tick) method_as<tick_fn>(c->tick)(c->owner);
}

// Changes only ownerobject; the tick still receives owner. One-shot schedules depend on this
// split: the record is the owner and the call's target is the ownerobject.
void clock_setowner(struct clock *c, void *object) {
    if (clock_is_valid(c)) c->ownerobject = object;
}

// A repeated call keeps the existing element and answers true. If no element can be made, the
// answer is false and the clock goes on firing directly.
bool clock_tick_on_main(struct clock *c) {
    if (!clock_is_valid(c)) return false;
    if (c->qelem) return true;
    c->qelem = scheduler_seams().qelem_new(c, as_method(&clock_qelemtick));
    return c->qelem != nullptr;
}

// ---- dataclock and dataqelem ------------------------------------------------------------------

dataclock *dataclock_create(void *owner, dataclock_fn callback, scheduler *s) {
    class_record *c = dataclock_class();
    if (!c) return nullptr;
    auto *d = static_cast<dataclock *>(object_alloc(c));
    if (!d) return nullptr;
    d->owner = owner;
    d->callback = callback;
    d->payload = 0;
    d->clock = clock_new_withscheduler(d, as_method(&dataclock_tick), s ? s : scheduler_fromobject(d));
    // dataclock_free accepts the null clock, so the half-built object can be freed in the ordinary
    // way.
    if (!d->clock) {
        object_free(d);
        return nullptr;
    }
    return d;
}

void dataclock_delay(dataclock *d, double ms, int16_t value) {
    if (!d) return;
    // Stored before the clock is set, so the tick finds the new value. There is one slot: a delay
    // with value 3, then another with 7 before the tick, gives one callback with 7.
    d->payload = value;
    clock_fdelay2(d->clock, ms, 0.0);
}

void dataclock_unset(dataclock *d) {
    if (d) clock_unset(d->clock);
}

dataqelem *dataqelem_create(void *owner, dataclock_fn callback) {
    class_record *c = dataqelem_class();
    if (!c) return nullptr;
    auto *d = static_cast<dataqelem *>(object_alloc(c));
    if (!d) return nullptr;
    d->owner = owner;
    d->callback = callback;
    d->payload = 0;
    d->qelem = scheduler_seams().qelem_new(d, as_method(&dataqelem_tick));
    return d;
}

void dataqelem_set(dataqelem *d, int16_t value) {
    if (!d) return;
    // The value must be in place before the element is set, since the main thread may run it at
    // once.
    d->payload = value;
    if (d->qelem) scheduler_seams().qelem_set(d->qelem);
}

}  // namespace kiv

using namespace kiv;

// ---- exported ----------------------------------------------------------------------------------------

struct clock *clock_new_withscheduler(void *owner, method tick, struct scheduler *s) {
    class_record *c = clock_class();
    if (!c) return nullptr;
    auto *k = static_cast<struct clock *>(object_alloc(c));
    if (!k) return nullptr;
    k->next = nullptr;
    k->owner = owner;
    k->tick = tick;
    k->listcell = nullptr;
    k->due = 0.0;
    k->base = 0.0;
    k->sched = s ? s : main_scheduler();
    k->ownerobject = nullptr;
    k->qelem = nullptr;
    // An owner need not be a kernel object. Any other pointer still reaches the tick, but it is
    // not marked and ownerobject stays null.
    if (owner && object_is_valid(owner)) {
        mark_has_clocks(owner);
        k->ownerobject = owner;
    }
    return k;
}

struct clock *clock_new(void *owner, method tick) {
    return clock_new_withscheduler(owner, tick, scheduler_fromobject(owner));
}

void clock_fdelay2(struct clock *c, double delay, double offset) {
    if (!clock_is_valid(c)) return;
    scheduler *s = live_scheduler(c);
    if (!s) return;
    double now = 0.0;
    // The audio thread takes its scheduler's audio time, or the main scheduler's when s is chained
    // to it; other threads use an estimate.
    if (systhread_isaudiothread()) {
        scheduler *m = main_scheduler();
        scheduler *r = (s->chaintoglobal.load(std::memory_order_acquire) && m) ? m : s;
        now = r->audiotime.load(std::memory_order_relaxed);
    } else {
        scheduler_gettime_estimate(s, &now);
    }
    // At time 1000, a delay of 20 and an offset of 0.5 give base 1020 and due 1020.5. A negative
    // delay is not raised to zero: -5 gives 995.
    clock_insert(c, now + delay, offset);
}

void clock_fdelay(struct clock *c, double delay) { clock_fdelay2(c, delay, 0.0); }

// Unlike clock_fdelay, negative delays count as 0 here.
void clock_delay(struct clock *c, long ms) { clock_fdelay2(c, ms < 0 ? 0.0 : double(ms), 0.0); }

// The time is absolute: 500 makes the clock due at 500, whatever the current time.
void clock_fset(struct clock *c, double time) {
    if (clock_is_valid(c)) clock_insert(c, time, 0.0);
}

void clock_set(struct clock *c, long time) { clock_fset(c, double(time)); }

void clock_fset2(struct clock *c, double time, double offset) {
    if (clock_is_valid(c)) clock_insert(c, time, offset);
}

void clock_unset(struct clock *c) {
    if (!clock_is_valid(c)) return;
    scheduler *s = live_scheduler(c);
    if (!s) return;
    scheduler *e = scheduler_lock_list(s);
    // Tested under the lock, because another thread may link or unlink the clock until then.
    if (c->listcell) clock_unlink(c);
    os::critsec_exit(e->clocklock);
}

double clock_getftime(double *out) {
    double t = scheduler_gettime_current();
    if (out) *out = t;
    return t;
}

// Without a current scheduler nothing is written, so the caller's variable keeps its earlier
// value.
void clock_getftime_nocache(double *out) {
    scheduler *s = scheduler_get();
    if (!s || !out) return;
    scheduler_gettime_estimate(s, out);
}
