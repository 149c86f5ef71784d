// Schedulers: the class "scheduler" and the main scheduler whose run lock is
// the kernel's global critical section; the passes (sched_poll on the timer
// or main thread, scheduler_run for independent schedulers); time queries and
// the estimate; chaining; the process-wide controls (poll throttle, slop, user
// break, suspend, overdrive, takeover by an audio engine); the hook symbols;
// MIDI packets at scheduler level; and the purge of clocks at object free.
#include <algorithm>
#include <cstddef>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kernel/obex.h"
#include "kernel/outlet.h"
#include "kernel/scheduler.h"
#include "kernel/systhread_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "os/os.h"

namespace kiv {

// Defined with the takeover record below; the record names it.
void takeover_poll();

namespace {

// ---- process-wide state ---------------------------------------------------------------------

std::atomic<class_record *> g_scheduler_class{nullptr};
std::atomic<scheduler *> g_main{nullptr};
thread_local scheduler *t_current = nullptr;  // empty: the main scheduler

std::atomic<int32_t> g_total{0};    // schedulers alive, the main one included
std::atomic<int32_t> g_chained{0};  // chained schedulers, the main one not counted
std::atomic<int32_t> g_throttle{40};
std::atomic<double> g_slop{25.0};
std::atomic<int32_t> g_stopcount{0};
std::atomic<int8_t> g_suspended{0};
std::atomic<int8_t> g_takeover{0};
uint8_t g_overdrive = 0;  // the takeover record points at it; accessed through atomic_ref
std::atomic<int32_t> g_inpoll{0};
std::atomic<int32_t> g_shuttingdown{0};
void *g_suspend_outlet = nullptr;  // the cell bound to "##suspend##"
int32_t g_takeover_cell = 0;

// Every live scheduler, so that the purge and the freeing of owned
// schedulers reach all of them.
std::mutex g_live_lock;
std::vector<scheduler *> g_live;

// MIDI packets stamped earlier than this before the target run at the target.
constexpr double kMidiStaleMs = 1000.0;
// The estimate moves only in steps larger than this.
constexpr double kEstimateStepMs = 2.0;

std::atomic_ref<uint8_t> overdrive_ref() { return std::atomic_ref<uint8_t>(g_overdrive); }

// Holds a critical section for a scope.
struct held {
    os::critsec *c;
    explicit held(os::critsec *lock) : c(lock) { os::critsec_enter(c); }
    ~held() { os::critsec_exit(c); }
    held(const held &) = delete;
    held &operator=(const held &) = delete;
};

bool chained(const scheduler *s) { return s->chaintoglobal.load(std::memory_order_acquire) != 0; }

// The scheduler whose list, clock lock and time fields a chained scheduler uses.
scheduler *effective(scheduler *s) {
    scheduler *m = g_main.load(std::memory_order_acquire);
    return (chained(s) && m) ? m : s;
}

// Serialises changes of chain flags: a change holds two list locks at once.
std::mutex g_chain_lock;

// Drops every clock of a list (the caller holds its lock); the clocks are
// not unset, but they no longer claim to be in a list.
void drop_list(scheduler *s) {
    struct clock *c = s->clocks;
    s->clocks = nullptr;
    while (c) {
        struct clock *next = c->next;
        c->next = nullptr;
        c->listcell = nullptr;
        c = next;
    }
}

void *null_defer(void *, method, symbol *, short, atom *) { return nullptr; }
void *null_qelem_new(void *, method) { return nullptr; }
void no_qelem_op(void *) {}
bool no_schedule_record(void *) { return false; }
long no_queue_disable(long) { return 0; }
void nothing() {}
bool answer_false() { return false; }
void no_text(const char *) {}
void no_tempo(symbol *) {}
void no_wait(double) {}

SchedulerSeams default_seams() {
    SchedulerSeams s{};
    s.trace_inbreak = answer_false;
    s.trace_flag = answer_false;
    s.ouchstring = no_text;
    s.tempo_notify = no_tempo;
    s.defer_low = null_defer;
    s.outlet_int = ::outlet_int;
    s.qelem_new = null_qelem_new;
    s.qelem_set = no_qelem_op;
    s.qelem_unset = no_qelem_op;
    s.qelem_free = no_qelem_op;
    s.schedule_record_free = no_schedule_record;
    s.queue_disable = no_queue_disable;
    s.sysqelem_classinit = nothing;
    return s;
}

MainThreadWaker default_waker() { return MainThreadWaker{nothing, nothing, nothing, no_wait}; }

long no_packet(midi_packet *) { return -1; }
midi_port_fields *no_port_fields(void *) { return nullptr; }
void no_dispatchraw(long, scheduler *, double, void *, const uint8_t *, long) {}
void no_parse(void *, const uint8_t *, long) {}
void no_dispatchmessage(scheduler *, void *, const uint8_t *, long) {}

MidiSeams default_midi() {
    return MidiSeams{answer_false, answer_false,     no_packet,         no_port_fields,
                     no_dispatchraw, no_parse, no_dispatchmessage, nothing};
}

SchedulerSeams g_seams = default_seams();
MainThreadWaker g_waker = default_waker();
MidiSeams g_midi = default_midi();

symbol *g_sym_hash_s = nullptr;
symbol *g_sym_hash_p = nullptr;

// ---- the class ---------------------------------------------------------------------------------

void scheduler_free(scheduler *s) {
    if (t_current == s) t_current = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_live_lock);
        g_live.erase(std::remove(g_live.begin(), g_live.end(), s), g_live.end());
        if (s->owner) g_owned_schedulers.fetch_sub(1, std::memory_order_release);
    }
    scheduler *m = g_main.load(std::memory_order_acquire);
    if (s == m) g_main.store(nullptr, std::memory_order_release);
    if (s->clocklock) {
        // Clocks of this scheduler still pending are unset.
        scheduler *e = scheduler_lock_list(s);
        struct clock *c = e->clocks;
        while (c) {
            struct clock *next = c->next;
            if (c->sched == s) clock_unlink(c);
            c = next;
        }
        os::critsec_exit(e->clocklock);
    }
    if (s->chaintoglobal.load(std::memory_order_acquire) && s != m) g_chained.fetch_sub(1, std::memory_order_acq_rel);
    g_total.fetch_sub(1, std::memory_order_acq_rel);
    if (s->clocklock) os::critsec_free(s->clocklock);
    if (s->runlock && s->runlock != global_critical()) os::critsec_free(s->runlock);
    s->clocklock = nullptr;
    s->runlock = nullptr;
}

// "chaintoglobal" reads as 1 or 0 and chains or unchains when set.
kiv_err chain_get(void *owner, void *, long *count, atom **atoms) {
    char allocated = 0;
    if (atom_alloc(count, atoms, &allocated) != KIV_ERR_NONE) return KIV_ERR_OUT_OF_MEMORY;
    atom_setlong(*atoms, chained(static_cast<scheduler *>(owner)) ? 1 : 0);
    *count = 1;
    return KIV_ERR_NONE;
}

kiv_err chain_set(void *owner, void *, long count, atom *atoms) {
    if (count < 1 || !atoms) return KIV_ERR_GENERIC;
    scheduler_setchained(static_cast<scheduler *>(owner), atom_getlong(atoms) != 0);
    return KIV_ERR_NONE;
}

void add_attribute(class_record *c, void *attr) {
    if (attr && class_addattr(c, attr) != KIV_ERR_NONE) object_free(attr);
}

class_record *scheduler_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_sym_hash_s = gensym("#S");
        g_sym_hash_p = gensym("#P");
        attributes_classinit();  // the class's attributes need theirs
        // No instance constructor: schedulers are made by scheduler_new only.
        class_record *c = class_new("scheduler", nullptr, as_method(&scheduler_free), long(sizeof(scheduler)),
                                    nullptr, atomtype_cant, 0);
        if (!c) return;
        // The owner can be read, not set, by name.
        add_attribute(c, attr_offset_new("owner", gensym("object"), ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER,
                                         nullptr, nullptr, long(offsetof(scheduler, owner))));
        add_attribute(c, attr_offset_new("chaintoglobal", gensym("long"), 0, as_method(&chain_get),
                                         as_method(&chain_set), long(offsetof(scheduler, chaintoglobal))));
        class_register(gensym("nobox"), c);
        g_scheduler_class.store(c, std::memory_order_release);
    });
    return g_scheduler_class.load(std::memory_order_acquire);
}

// ---- freeing steps -----------------------------------------------------------------------------

void *free_lock(void *x) {
    scheduler *s = scheduler_fromobject(x);
    if (!s) return nullptr;
    os::critsec *lock = effective(s)->runlock;
    if (!lock) return nullptr;
    os::critsec_enter(lock);
    return lock;
}

void free_unlock(void *token) {
    if (token) os::critsec_exit(static_cast<os::critsec *>(token));
}

}  // namespace

// Live schedulers whose owner is set (changed under g_live_lock), so that
// freeing an object looks for schedulers it owns only while there are any.
std::atomic<long> g_owned_schedulers{0};

void free_step_owned_scheduler(void *x) {
    if (g_owned_schedulers.load(std::memory_order_acquire) == 0) return;  // no scheduler has an owner
    std::vector<scheduler *> owned;
    {
        std::lock_guard<std::mutex> hold(g_live_lock);
        for (scheduler *s : g_live)
            if (s->owner == x && s != g_main.load(std::memory_order_acquire)) owned.push_back(s);
    }
    for (scheduler *s : owned) object_free(s);
}

double scheduler_posttime() {
    scheduler *s = scheduler_get();
    return s ? s->time.load(std::memory_order_relaxed) : 0.0;
}

namespace {

double gettime_forobject(void *x) {
    double t = 0.0;
    scheduler_gettime(scheduler_fromobject(x), &t);
    return t;
}

void legacy_clock_fset(void *c, double time) { clock_fset(static_cast<struct clock *>(c), time); }
void legacy_clock_fdelay2(void *c, double delay, double offset) {
    clock_fdelay2(static_cast<struct clock *>(c), delay, offset);
}
void legacy_clock_unset(void *c) { clock_unset(static_cast<struct clock *>(c)); }

// The lock the outlets of x connect and disconnect under: the run lock of x's
// scheduler, which its passes hold, so a connection never changes under a
// send made from one of its clocks (the main scheduler's lock, the global
// critical section, for a chained scheduler).
void *outlet_connection_lock(void *x) {
    scheduler *s = scheduler_fromobject(x);
    return s ? effective(s)->runlock : nullptr;
}

void install_hooks() {
    outlet_connection_lock_hook = outlet_connection_lock;
    ObjectHooks &h = object_hooks_edit();
    h.free_lock = free_lock;
    h.free_unlock = free_unlock;
    h.purge_clocks = free_step_purge_clocks;
    h.free_owned_scheduler = free_step_owned_scheduler;
    LegacySeams &l = legacy_seams();
    l.scheduler_gettime_current = scheduler_gettime_current;
    l.scheduler_gettime_forobject = gettime_forobject;
    l.clock_fset = legacy_clock_fset;
    l.clock_fdelay2 = legacy_clock_fdelay2;
    l.clock_unset = legacy_clock_unset;
}

// ---- suspend and resume ---------------------------------------------------------------------

void deliver_suspend(void *, symbol *, long, atom *) {
    if (g_suspend_outlet) g_seams.outlet_int(g_suspend_outlet, 0);
    g_seams.tempo_notify(gensym("schedsuspended"));
}

void deliver_resume(void *, symbol *, long, atom *) {
    if (g_suspend_outlet) g_seams.outlet_int(g_suspend_outlet, 1);
    g_seams.tempo_notify(gensym("schedresumed"));
}

// ---- hook symbols ------------------------------------------------------------------------------

void midipacket_scheduler(void *port, uint8_t *bytes, double time, long length, scheduler *s) {
    sched_midipacket(port, bytes, time, length, s, false);
}

long disablequeue(long value) { return g_seams.queue_disable(value); }

}  // namespace

std::atomic<bool> g_storeless_clock_owners{false};

// Objects whose class keeps no store cannot carry the has-clocks mark; clock.cpp
// notes when such an object got a clock, and those are then purged by search.
void free_step_purge_clocks(void *x) {
    if (obex_flags(x) & obex_flag_clocks) {
        sched_purgeclocks(x);
        return;
    }
    if (g_storeless_clock_owners.load(std::memory_order_acquire) && !obex_possible(x)) sched_purgeclocks(x);
}

void free_step_purge_clocks_valid(void *x, const class_record *c) {
    obex_header *h = obex_header_of(obex_get_valid(x, c));
    if (h && (h->flags.load(std::memory_order_acquire) & obex_flag_clocks)) {
        sched_purgeclocks(x);
        return;
    }
    if (g_storeless_clock_owners.load(std::memory_order_acquire) && !obex_possible_class(c)) sched_purgeclocks(x);
}

// ---- seams -------------------------------------------------------------------------------------

SchedulerSeams &scheduler_seams() { return g_seams; }
void scheduler_seams_reset() { g_seams = default_seams(); }
MainThreadWaker &main_thread_waker() { return g_waker; }
void main_thread_waker_reset() { g_waker = default_waker(); }
MidiSeams &midi_seams() { return g_midi; }
void midi_seams_reset() { g_midi = default_midi(); }

// ---- start-up and shutdown -------------------------------------------------------------------

void scheduler_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!scheduler_initclass()) return;
        (void)clock_class();
        scheduler *m = scheduler_new();
        if (!m) return;
        // The main scheduler is chained to itself (not counted among the
        // chained ones) and its run lock is the global critical section.
        m->chaintoglobal.store(1, std::memory_order_release);
        os::critsec_free(m->runlock);
        m->runlock = global_critical();
        g_main.store(m, std::memory_order_release);
    });
    install_hooks();
}

void sched_init() {
    scheduler_init();
    gensym("##suspend##")->thing = &g_suspend_outlet;
    gensym("##_initialenable_##")->thing = reinterpret_cast<void *>(intptr_t(1));
    gensym("sched_start")->thing = reinterpret_cast<void *>(&systimer_start);
    gensym("__takeover")->thing = sched_takeover_record();
    gensym("sched_midipacket_scheduler")->thing = reinterpret_cast<void *>(&midipacket_scheduler);
    gensym("sched_disablequeue")->thing = reinterpret_cast<void *>(&disablequeue);
    g_seams.sysqelem_classinit();
}

void sched_shutdown() {
    g_shuttingdown.store(1, std::memory_order_release);
    symbol *dsp = gensym("dsp");
    if (void *x = dsp->thing; x && object_is_valid(x)) {
        atom off{};
        atom_setlong(&off, 0);
        object_method_typed(x, gensym("attr_dspstate"), 1, &off, nullptr);
    }
    systimer_stop();
    g_midi.shutdown();
}

// ---- lookups -------------------------------------------------------------------------------------

scheduler *scheduler_lock_list(scheduler *s) {
    for (;;) {
        scheduler *e = effective(s);
        os::critsec_enter(e->clocklock);
        if (effective(s) == e) return e;
        os::critsec_exit(e->clocklock);
    }
}

scheduler *main_scheduler() { return g_main.load(std::memory_order_acquire); }

class_record *scheduler_class() { return g_scheduler_class.load(std::memory_order_acquire); }

bool scheduler_is_valid(const void *x) {
    class_record *c = g_scheduler_class.load(std::memory_order_acquire);
    return c && x && object_is_valid(x) && registry_class_of(x) == c;
}

void scheduler_setowner(scheduler *s, void *owner) {
    if (!scheduler_is_valid(s)) return;
    std::lock_guard<std::mutex> hold(g_live_lock);
    if (!s->owner && owner)
        g_owned_schedulers.fetch_add(1, std::memory_order_release);
    else if (s->owner && !owner)
        g_owned_schedulers.fetch_sub(1, std::memory_order_release);
    s->owner = owner;
}

void scheduler_setlogicaltimeonly(scheduler *s, bool on) {
    if (scheduler_is_valid(s)) s->logicaltimeonly.store(on ? 1 : 0, std::memory_order_relaxed);
}

// ---- passes --------------------------------------------------------------------------------------

void sched_poll(bool caller_is_main, const double *target) {
    scheduler *m = g_main.load(std::memory_order_acquire);
    if (!m || !target) return;
    int32_t n = g_throttle.load(std::memory_order_relaxed);
    bool audio = systhread_isaudiothread() != 0;

    if (g_stopcount.load(std::memory_order_acquire)) {
        held lock(m->clocklock);
        drop_list(m);
        return;
    }
    if (!caller_is_main) sched_markisr();
    if (!os::critsec_tryenter(m->runlock)) return;  // a pass runs, or the global critical section is held

    double saved = *target;
    m->time.store(saved, std::memory_order_relaxed);
    if (audio) m->audiotime.store(saved, std::memory_order_relaxed);
    m->lastpass.store(systimer_gettime(), std::memory_order_relaxed);
    g_inpoll.store(1, std::memory_order_release);
    double slop = g_slop.load(std::memory_order_relaxed);
    bool midi = g_midi.has_input_ports();
    bool later = false;  // a clock stays pending, due after the target
    double next_due = 0.0;

    for (int32_t i = 0; i < n; i++) {
        m->time.store(saved, std::memory_order_relaxed);
        if (audio) m->audiotime.store(saved, std::memory_order_relaxed);

        bool packet = false;
        if (midi) {
            midi_packet p{};
            if (g_midi.takepacket(&p) == 0) {
                double when = p.time < saved - kMidiStaleMs ? saved : p.time;
                sched_midipacket(p.port, p.bytes, when, p.length, m, true);
                if (p.owned && p.bytes) sysmem_freeptr(p.bytes);
                m->time.store(saved, std::memory_order_relaxed);
                packet = true;
            }
        }

        os::critsec_enter(m->clocklock);
        struct clock *c = m->clocks;
        if (c && saved >= c->due) {
            double logical = (saved - c->due < slop) ? c->base : saved;
            m->time.store(logical, std::memory_order_relaxed);
            if (audio) m->audiotime.store(logical, std::memory_order_relaxed);
            m->clocks = c->next;
            c->next = nullptr;
            c->listcell = nullptr;
            os::critsec_exit(m->clocklock);
            clock_fire(c);
        } else {
            later = c != nullptr;
            if (later) next_due = c->due;
            os::critsec_exit(m->clocklock);
            if (!packet) break;
        }
    }

    m->time.store(saved, std::memory_order_relaxed);
    if (audio) m->audiotime.store(saved, std::memory_order_relaxed);
    g_inpoll.store(0, std::memory_order_release);
    os::critsec_exit(m->runlock);
    // The timer ticks when the next clock is due, not only at its next period.
    if (later) systimer_wake_for(next_due);
}

void mainthread_scheduler_service() {
    if (sched_overdrive() || g_seams.trace_inbreak()) return;
    double target = systimer_polltarget();
    // Woken ahead of a clock's due time (the real timer's lead): sleep to it.
    scheduler *m = g_main.load(std::memory_order_acquire);
    double due = 0.0;
    if (m && scheduler_nextdue(m, &due) == 0 && due > target) systimer_sleep_to(due, &target);
    sched_poll(true, &target);
}

// ---- time ------------------------------------------------------------------------------------------

bool scheduler_multithreaded() {
    if (overdrive_ref().load(std::memory_order_relaxed)) return true;
    return g_total.load(std::memory_order_acquire) - 1 != g_chained.load(std::memory_order_acquire);
}

void scheduler_gettime_estimate(scheduler *s, double *out) {
    if (!out) return;
    scheduler *m = g_main.load(std::memory_order_acquire);
    if (!s) {
        *out = m ? m->time.load(std::memory_order_relaxed) : 0.0;
        return;
    }
    scheduler *r = effective(s);
    if (!sched_isinpoll() && !s->logicaltimeonly.load(std::memory_order_relaxed)) {
        double estimate = systimer_gettime() - r->lastpass.load(std::memory_order_relaxed) +
                          r->time.load(std::memory_order_relaxed);
        double last = s->lastestimate.load(std::memory_order_relaxed);
        if (estimate - last > kEstimateStepMs) {
            s->lastestimate.store(estimate, std::memory_order_relaxed);
            *out = estimate;
        } else {
            *out = last;
        }
        return;
    }
    if (s->time.load(std::memory_order_relaxed) == 0.0 && m) s->time.store(m->time.load(std::memory_order_relaxed));
    *out = r->time.load(std::memory_order_relaxed);
}

double scheduler_gettime_current() {
    scheduler *s = scheduler_get();
    if (!s) return std::atomic_ref<double>(sched_takeover_record()->time).load(std::memory_order_relaxed);
    if (systhread_isaudiothread()) return effective(s)->audiotime.load(std::memory_order_relaxed);
    double t = 0.0;
    scheduler_gettime_estimate(s, &t);
    return t;
}

// ---- chaining and the next due time ---------------------------------------------------------------

void scheduler_setchained(scheduler *s, bool on) {
    scheduler *m = g_main.load(std::memory_order_acquire);
    if (!scheduler_is_valid(s) || !m || s == m) return;  // the main scheduler stays chained
    std::lock_guard<std::mutex> one_change(g_chain_lock);
    scheduler *old = scheduler_lock_list(s);
    if (chained(s) == on) {
        os::critsec_exit(old->clocklock);
        return;
    }
    // Both lists stay locked while the clocks move, so nobody finds a clock
    // in a list whose lock they do not hold.
    scheduler *target = on ? m : s;
    os::critsec_enter(target->clocklock);
    if (on)
        g_chained.fetch_add(1, std::memory_order_acq_rel);
    else
        g_chained.fetch_sub(1, std::memory_order_acq_rel);
    s->chaintoglobal.store(on ? 1 : 0, std::memory_order_release);
    // Every clock of this scheduler moves at its base time; a former offset is dropped.
    struct clock *c = old->clocks;
    while (c) {
        struct clock *next = c->next;
        if (c->sched == s) clock_link(c, target, c->base, 0.0);
        c = next;
    }
    os::critsec_exit(target->clocklock);
    os::critsec_exit(old->clocklock);
}

long scheduler_nextdue(scheduler *s, double *out) {
    if (!s) return -1;
    scheduler *e = scheduler_lock_list(s);
    long result = -1;
    if (e->clocks) {
        if (out) *out = e->clocks->due;
        result = 0;
    }
    os::critsec_exit(e->clocklock);
    return result;
}

// ---- controls -------------------------------------------------------------------------------------

double sched_setslop(double value, double *old) {
    double previous = g_slop.load(std::memory_order_relaxed);
    if (old) *old = previous;
    if (value != -1.0) g_slop.store(value, std::memory_order_relaxed);
    return g_slop.load(std::memory_order_relaxed);
}

double sched_getslop() { return g_slop.load(std::memory_order_relaxed); }

int32_t sched_getpollthrottle() { return g_throttle.load(std::memory_order_relaxed); }

void sched_stop() {
    if (g_stopcount.fetch_add(1, std::memory_order_acq_rel) != 0) return;
    if (scheduler *m = g_main.load(std::memory_order_acquire)) {
        held lock(m->clocklock);
        drop_list(m);
    }
    g_seams.ouchstring("Choose Resume to restart the scheduler.");
    g_seams.tempo_notify(gensym("schedsuspended"));
}

void sched_restart() {
    g_stopcount.store(0, std::memory_order_release);
    g_seams.tempo_notify(gensym("schedresumed"));
}

int32_t sched_stopcount() { return g_stopcount.load(std::memory_order_acquire); }

bool sched_suspended() { return g_suspended.load(std::memory_order_relaxed) != 0; }

void sched_dump() {
    scheduler *m = g_main.load(std::memory_order_acquire);
    if (!m) return;
    post("time %.4f", m->time.load(std::memory_order_relaxed));
    held lock(m->clocklock);
    long index = 1;
    for (struct clock *c = m->clocks; c; c = c->next, index++) post("%3ld: t %8.2f %8.2f", index, c->due, c->base);
}

void sched_purgeclocks(void *x) {
    if (!x) return;
    // Clocks whose owner is a one-shot schedule record: the record goes too,
    // once no list lock is held any more.
    std::vector<void *> owners;
    {
        std::lock_guard<std::mutex> hold(g_live_lock);
        scheduler *m = g_main.load(std::memory_order_acquire);
        for (scheduler *s : g_live) {
            // Chained schedulers keep their clocks in the main list.
            if (s != m && chained(s)) continue;
            held lock(s->clocklock);
            struct clock *c = s->clocks;
            while (c) {
                struct clock *next = c->next;
                if (c->ownerobject == x) {
                    clock_unlink(c);
                    if (c->owner && c->owner != x) owners.push_back(c->owner);
                }
                c = next;
            }
        }
    }
    for (void *owner : owners) g_seams.schedule_record_free(owner);
}

void sched_set_overdrive(bool on) {
    bool was = overdrive_ref().exchange(on ? 1 : 0, std::memory_order_acq_rel) != 0;
    if (was == on || !g_takeover.load(std::memory_order_acquire)) return;
    takeover_record *t = sched_takeover_record();
    if (on) {
        systimer_stop();
        std::atomic_ref<double>(t->time).store(systimer_gettime(), std::memory_order_relaxed);
    } else {
        systimer_resync(100.0);
        if (!g_shuttingdown.load(std::memory_order_acquire)) systimer_start();
    }
}

bool sched_overdrive() { return overdrive_ref().load(std::memory_order_relaxed) != 0; }

bool sched_takeover() { return g_takeover.load(std::memory_order_acquire) != 0; }

void takeover_poll() {
    if (!sched_overdrive()) return;
    systimer_resync(100.0);
    double t = std::atomic_ref<double>(sched_takeover_record()->time).load(std::memory_order_relaxed);
    sched_poll(false, &t);
}

takeover_record *sched_takeover_record() {
    static takeover_record record = {
        takeover_poll, sched_set_takeover, 0.0, 44.1, 1.0 / 44.1, 44.1, 1.0 / 44.1, &g_takeover_cell, 0, &g_overdrive,
    };
    return &record;
}

// ---- MIDI --------------------------------------------------------------------------------------------

void sched_midipacket(void *port, uint8_t *bytes, double time, long length, scheduler *s, bool parse) {
    if (!port) return;
    midi_port_fields *f = g_midi.port_fields(port);
    if (f) {
        f->bytes = bytes;
        f->length = length;
    }
    if (!s) s = g_main.load(std::memory_order_acquire);
    if (s) s->time.store(time, std::memory_order_relaxed);
    if (!bytes || length <= 0) return;  // nothing to read

    if (bytes[0] >= 0xF8) {
        g_midi.dispatchraw(1, s, time, port, bytes, 1);
        return;
    }
    g_midi.dispatchraw(2, s, time, port, bytes, length);
    const uint8_t *data = bytes;
    long count = length;
    if (bytes[0] & 0x80) {
        uint8_t status = bytes[0];
        bool exclusive = status == 0xF0 || status == 0xF7;
        if (f) {
            f->command = (status >> 4) & 7;
            f->channel = (status & 0x0F) + f->channeloffset;
            if (exclusive) f->sysex = 1;
        }
        if (!exclusive) {
            data++;
            count--;
        }
    }
    if (parse) g_midi.parsebytes(port, data, count);
    g_midi.dispatchmessage(s, port, data, count);
    // System exclusive gets the bytes from the data start: a status byte that
    // arrives inside it is not handed on, and nothing past the packet is read.
    if (f && f->sysex && count > 0) {
        g_midi.dispatchraw(3, s, time, port, data, count);
        if (std::memchr(data, 0xF7, size_t(count))) f->sysex = 0;
    }
}

}  // namespace kiv

using namespace kiv;

// ---- exported ----------------------------------------------------------------------------------------

scheduler *scheduler_new(void) {
    class_record *c = scheduler_initclass();
    if (!c) return nullptr;
    auto *s = static_cast<scheduler *>(object_alloc(c));
    if (!s) return nullptr;
    s->owner = nullptr;
    s->clocks = nullptr;
    new (&s->time) std::atomic<double>(0.0);
    new (&s->audiotime) std::atomic<double>(0.0);
    new (&s->lastpass) std::atomic<double>(0.0);
    new (&s->lastestimate) std::atomic<double>(0.0);
    new (&s->chaintoglobal) std::atomic<int32_t>(0);
    new (&s->logicaltimeonly) std::atomic<int8_t>(0);
    new (&s->handoff) std::atomic<int8_t>(0);
    new (&s->handoff_takes) std::atomic<uint32_t>(0);
    s->clocklock = os::critsec_new(kLockSpinCount);
    s->runlock = os::critsec_new(kLockSpinCount);
    g_total.fetch_add(1, std::memory_order_acq_rel);
    bool listed = false;
    try {
        std::lock_guard<std::mutex> hold(g_live_lock);
        g_live.push_back(s);
        listed = true;
    } catch (...) {
    }
    if (!s->clocklock || !s->runlock || !listed) {
        object_free(s);
        return nullptr;
    }
    return s;
}

scheduler *scheduler_set(scheduler *s) {
    scheduler *previous = scheduler_get();
    t_current = s;
    return previous;
}

scheduler *scheduler_get(void) {
    // A current scheduler freed by another thread is forgotten here.
    if (t_current && !scheduler_is_valid(t_current)) t_current = nullptr;
    return t_current ? t_current : g_main.load(std::memory_order_acquire);
}

scheduler *scheduler_fromobject(void *x) {
    scheduler *m = g_main.load(std::memory_order_acquire);
    if (!x || !object_is_valid(x) || !g_sym_hash_s) return m;
    void *own = nullptr;
    if (object_obex_lookup(x, g_sym_hash_s, &own) == KIV_ERR_NONE && scheduler_is_valid(own))
        return static_cast<scheduler *>(own);
    void *patcher = nullptr;
    if (object_obex_lookup(x, g_sym_hash_p, &patcher) == KIV_ERR_NONE && patcher && object_is_valid(patcher)) {
        void *theirs = nullptr;
        if (object_obex_lookup(patcher, g_sym_hash_s, &theirs) == KIV_ERR_NONE && scheduler_is_valid(theirs)) {
            object_obex_storeflags(x, g_sym_hash_s, theirs, 0);  // the next lookup finds it directly
            return static_cast<scheduler *>(theirs);
        }
    }
    return m;
}

long scheduler_run(scheduler *s, double until) {
    if (!scheduler_is_valid(s)) return 0;
    bool audio = systhread_isaudiothread() != 0;
    double remembered = s->audiotime.load(std::memory_order_relaxed);
    s->lastpass.store(systimer_gettime(), std::memory_order_relaxed);
    if (int32_t stopped = g_stopcount.load(std::memory_order_acquire)) {
        held lock(s->clocklock);
        drop_list(s);
        return stopped;
    }
    sched_markisr();
    // Connection changes take the run lock between passes. A busy scheduler
    // would take it again before a woken waiter gets to run, for ever: when
    // the last pass ended with a thread waiting for it, that thread (woken by
    // the pass's release) has its turn first.
    if (s->handoff.exchange(0, std::memory_order_acquire))
        while (s->runlock->waited_takes.load(std::memory_order_acquire) ==
               s->handoff_takes.load(std::memory_order_relaxed))
            std::this_thread::yield();
    if (!os::critsec_tryenter(s->runlock)) return 0;
    scheduler *previous = t_current;
    t_current = s;

    int32_t n = g_throttle.load(std::memory_order_relaxed);
    double slop = g_slop.load(std::memory_order_relaxed);
    os::critsec_enter(s->clocklock);
    for (int32_t i = 0; i < n; i++) {
        struct clock *c = s->clocks;
        if (!c || until < c->base) break;
        double before = s->time.load(std::memory_order_relaxed);
        double logical = (before - c->due < slop) ? c->base : until;
        s->time.store(logical, std::memory_order_relaxed);
        if (audio) s->audiotime.store(logical, std::memory_order_relaxed);
        s->clocks = c->next;
        c->next = nullptr;
        c->listcell = nullptr;
        os::critsec_exit(s->clocklock);
        clock_fire(c);
        os::critsec_enter(s->clocklock);
    }
    os::critsec_exit(s->clocklock);
    s->time.store(until, std::memory_order_relaxed);
    if (audio) s->audiotime.store(remembered, std::memory_order_relaxed);
    // Only a thread waiting past its spin marks the lock word 2, and it takes
    // the lock (counted) once this release has woken it.
    if (s->runlock->state.load(std::memory_order_relaxed) == 2 && s->runlock->depth == 1) {
        s->handoff_takes.store(s->runlock->waited_takes.load(std::memory_order_relaxed), std::memory_order_relaxed);
        s->handoff.store(1, std::memory_order_release);
    }
    os::critsec_exit(s->runlock);
    t_current = previous;
    return 0;
}

void scheduler_settime(scheduler *s, double ms) {
    if (!s) {
        std::atomic_ref<double>(sched_takeover_record()->time).store(ms, std::memory_order_relaxed);
        if (scheduler *m = g_main.load(std::memory_order_acquire)) m->time.store(ms, std::memory_order_relaxed);
        return;
    }
    if (scheduler_is_valid(s)) s->time.store(ms, std::memory_order_relaxed);
}

void scheduler_gettime(scheduler *s, double *out) {
    if (!out) return;
    if (s && !scheduler_is_valid(s)) s = nullptr;
    if (systhread_isaudiothread()) {
        scheduler *r = s ? effective(s) : g_main.load(std::memory_order_acquire);
        *out = r ? r->audiotime.load(std::memory_order_relaxed) : 0.0;
        return;
    }
    scheduler_gettime_estimate(s, out);
}

void scheduler_shift(scheduler *s, double ms) {
    if (!scheduler_is_valid(s)) return;
    scheduler *e = scheduler_lock_list(s);
    s->time.store(s->time.load(std::memory_order_relaxed) + ms, std::memory_order_relaxed);
    for (struct clock *c = s->clocks; c; c = c->next) {
        if (c->sched != s) continue;
        c->due += ms;
        c->base += ms;
    }
    os::critsec_exit(e->clocklock);
}

void scheduler_getaudioschedulertime(scheduler *s, double *out) {
    if (!s || !out || !scheduler_is_valid(s)) return;
    double t = effective(s)->audiotime.load(std::memory_order_relaxed);
    if (t != 0.0)
        *out = t;
    else
        scheduler_gettime(s, out);
}

void scheduler_setaudioschedulertime(scheduler *s, double ms) {
    if (!s || !scheduler_is_valid(s)) return;
    effective(s)->audiotime.store(ms, std::memory_order_relaxed);
}

int sched_setpollthrottle(int n, int *old) {
    int32_t previous = g_throttle.load(std::memory_order_relaxed);
    if (old) *old = previous;
    if (n != -1) g_throttle.store(n, std::memory_order_relaxed);
    return g_throttle.load(std::memory_order_relaxed);
}

long sched_isinpoll(void) {
    if (!overdrive_ref().load(std::memory_order_relaxed) && !scheduler_multithreaded())
        return (systhread_ismainthread() && g_inpoll.load(std::memory_order_acquire)) ? 1 : 0;
    return isr();
}

void sched_suspend(void) {
    g_suspended.store(1, std::memory_order_relaxed);
    if (g_seams.trace_flag()) post("sched_suspend");
    g_seams.defer_low(nullptr, as_method(&deliver_suspend), nullptr, 0, nullptr);
}

void sched_resume(void) {
    g_suspended.store(0, std::memory_order_relaxed);
    if (g_seams.trace_flag()) post("sched_resume");
    g_seams.defer_low(nullptr, as_method(&deliver_resume), nullptr, 0, nullptr);
}

void sched_set_takeover(long on) {
    takeover_record *t = sched_takeover_record();
    bool taken = g_takeover.load(std::memory_order_acquire) != 0;
    if (on && !taken) {
        if (sched_overdrive()) systimer_stop();
        std::atomic_ref<double>(t->time).store(systimer_gettime(), std::memory_order_relaxed);
        g_takeover.store(1, std::memory_order_release);
    } else if (!on && taken) {
        if (sched_overdrive()) {
            systimer_settime(std::atomic_ref<double>(t->time).load(std::memory_order_relaxed));
            if (!g_shuttingdown.load(std::memory_order_acquire)) systimer_start();
        }
        g_takeover.store(0, std::memory_order_release);
    }
}
