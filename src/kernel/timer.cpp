// The kernel's own time and the periodic timer that drives the main
// scheduler: each tick computes the next pass's target time and either runs
// the pass on the timer thread (overdrive) or asks the main thread for a
// scheduler service when a clock is due or MIDI input waits. Also the
// interrupt-level mark of threads that run passes off the main thread.
//
// Besides its periodic ticks, the timer ticks once more at the instant the
// main scheduler's first clock is due when that falls between two periodic
// ticks, so a clock runs at its time rather than at the next periodic tick.
// The periodic ticks keep their interval and phase, and a clock's logical
// time is its due time either way.
#include <sys/prctl.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "kernel/scheduler.h"
#include "kernel/systhread_internal.h"
#include "kiv/post.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "os/os.h"

namespace kiv {

namespace {

// A clock pending this far ahead, or none at all, gives this gap.
constexpr double kNoClockGap = 1000.0;

std::atomic<double (*)()> g_rawsource{nullptr};
std::atomic<double> g_timebase{0.0};       // raw time at which kernel time is 0; 0 until first use
std::atomic<double> g_polltarget{0.0};     // target of the next main-scheduler pass
std::atomic<double> g_offset{0.0};         // added to kernel time to give the poll target
std::atomic<double> g_interval{0.0};       // requested period; 0 until the timer first starts
std::atomic<double> g_interval_in_use{0.0};
std::atomic<uint32_t> g_timer_id{0};
std::atomic<uint64_t> g_generation{0};
std::atomic<int32_t> g_running{0};
// The due time (on the poll target's axis) the timer was last asked to tick
// at besides its periodic ticks; infinity when no such request is pending.
constexpr double kNoWake = std::numeric_limits<double>::infinity();
std::atomic<double> g_wake_due{kNoWake};

// In main-thread mode the timer wakes the main thread this long before a clock
// is due, and the main thread sleeps the rest itself to the due instant at the
// smallest timer slack (systimer_sleep_to): the hop from the timer thread to
// the main thread is taken while the clock is not yet due, so the clock runs
// one wake-up after its time rather than two. Only with the real timer: a time
// source set by hand moves in steps and is never slept on.
constexpr double kMainLeadMs = 0.25;
double main_lead() { return g_rawsource.load(std::memory_order_acquire) ? 0.0 : kMainLeadMs; }

// Serialises starting, stopping and re-arming. A stop never waits for the
// timer thread while holding it, so a tick that re-arms cannot deadlock a stop.
std::mutex g_timer_lock;

void timer_callback(uint64_t user) { systimer_tick(user); }

void notify_startiovector() { systimer_resync(1.0); }

// Arms the timer with the current interval unless it runs with it already.
// The caller holds g_timer_lock. A timer re-armed from its own tick ends
// after that tick; its successor takes over at the new period.
void arm(uint64_t generation) {
    double interval = g_interval.load(std::memory_order_relaxed);
    if (interval == g_interval_in_use.load(std::memory_order_relaxed) && g_timer_id.load(std::memory_order_relaxed))
        return;
    uint32_t old = g_timer_id.exchange(0, std::memory_order_acq_rel);
    if (old) os::timer_kill(old);
    g_interval_in_use.store(interval, std::memory_order_relaxed);
    uint32_t period = interval >= 1.0 ? static_cast<uint32_t>(interval) : 1u;
    uint32_t id = os::timer_start(period, timer_callback, generation);
    g_timer_id.store(id, std::memory_order_release);
    g_wake_due.store(kNoWake, std::memory_order_relaxed);  // any request went to the old timer
    if (!id) {
        g_interval_in_use.store(0.0, std::memory_order_relaxed);
        error("systimer: unable to start the periodic timer");
    }
}

}  // namespace

double systimer_rawtime() {
    if (double (*source)() = g_rawsource.load(std::memory_order_acquire)) return source();
    return double(os::time_ns()) / 1e6;
}

void systimer_set_rawsource(double (*source)()) { g_rawsource.store(source, std::memory_order_release); }

void systimer_settime(double ms) {
    g_polltarget.store(ms, std::memory_order_relaxed);
    g_timebase.store(systimer_rawtime() - ms, std::memory_order_release);
    // A pending request was made on the old time axis.
    g_wake_due.store(kNoWake, std::memory_order_relaxed);
}

void systimer_wake_for(double due) {
    double asked = g_wake_due.load(std::memory_order_acquire);
    do {
        if (!(due < asked)) return;  // an earlier (or the same) request stands
    } while (!g_wake_due.compare_exchange_weak(asked, due, std::memory_order_acq_rel, std::memory_order_acquire));
    uint32_t id = g_timer_id.load(std::memory_order_acquire);
    if (!id || g_rawsource.load(std::memory_order_acquire)) return;  // no real timer to ask
    // The monotonic instant at which offset + kernel time reaches due (less
    // the main thread's lead when the main thread runs the passes); one
    // nanosecond later, so that the tick's target is not below it by rounding.
    if (!sched_overdrive()) due -= kMainLeadMs;
    double raw_ms = due - g_offset.load(std::memory_order_relaxed) + g_timebase.load(std::memory_order_acquire);
    double ns = std::ceil(raw_ms * 1e6) + 1.0;
    if (ns < 0.0) ns = 0.0;
    if (ns > 9.0e18) return;
    os::timer_wake_at(id, static_cast<int64_t>(ns));
}

void systimer_wake_now() {
    uint32_t id = g_timer_id.load(std::memory_order_acquire);
    if (!id || g_rawsource.load(std::memory_order_acquire)) return;
    os::timer_wake_at(id, 0);  // a deadline already past: the next tick comes at once
}

bool systimer_wake_request(double *due) {
    double asked = g_wake_due.load(std::memory_order_acquire);
    if (asked == kNoWake) return false;
    if (due) *due = asked;
    return true;
}

void systimer_resync(double tolerance) {
    double takeover = std::atomic_ref<double>(sched_takeover_record()->time).load(std::memory_order_relaxed);
    double now = systimer_gettime();
    if (now - takeover > tolerance || takeover - now > tolerance) systimer_settime(takeover);
}

double systimer_polltarget() { return g_polltarget.load(std::memory_order_relaxed); }

void systimer_setinterval(double ms) {
    const double interval = ms < 1.0 ? 1.0 : ms;
    if (g_interval.exchange(interval, std::memory_order_relaxed) == interval) return;
    // An idle timer ticks now, so that the new interval takes effect at once.
    if (uint32_t id = g_timer_id.load(std::memory_order_acquire)) os::timer_wake_at(id, os::time_ns());
}

double systimer_getinterval() { return g_interval.load(std::memory_order_relaxed); }

double systimer_interval_in_use() { return g_interval_in_use.load(std::memory_order_relaxed); }

bool systimer_running() { return g_running.load(std::memory_order_acquire) != 0; }

uint64_t systimer_generation() { return g_generation.load(std::memory_order_acquire); }

void systimer_start() {
    std::lock_guard<std::mutex> hold(g_timer_lock);
    if (g_running.load(std::memory_order_acquire)) return;
    gensym("systimer_notifystartiovector")->thing = reinterpret_cast<void *>(&notify_startiovector);
    if (!g_timer_id.load(std::memory_order_acquire)) {
        if (g_interval.load(std::memory_order_relaxed) == 0.0) g_interval.store(1.0, std::memory_order_relaxed);
        // The scheduler's time continues from the last poll target. Fixed
        // before arming, so the first tick already uses it.
        g_offset.store(g_polltarget.load(std::memory_order_relaxed) - systimer_gettime(), std::memory_order_relaxed);
        g_wake_due.store(kNoWake, std::memory_order_relaxed);
        arm(g_generation.load(std::memory_order_acquire));
    }
    g_running.store(g_timer_id.load(std::memory_order_acquire) ? 1 : 0, std::memory_order_release);
}

void systimer_stop() {
    uint32_t id;
    {
        std::lock_guard<std::mutex> hold(g_timer_lock);
        if (!g_running.load(std::memory_order_acquire)) return;
        // A new generation first: a tick of this timer that is already under
        // way is ignored from here on and does not re-arm.
        g_generation.fetch_add(1, std::memory_order_acq_rel);
        id = g_timer_id.exchange(0, std::memory_order_acq_rel);
        g_interval_in_use.store(0.0, std::memory_order_relaxed);
        g_running.store(0, std::memory_order_release);
        g_wake_due.store(kNoWake, std::memory_order_relaxed);
    }
    // Outside the lock: the timer thread may be waiting for it in a tick.
    if (id) os::timer_kill(id);
}

void systimer_tick(uint64_t generation) {
    bool midi = midi_seams().input_pending();
    if (generation != g_generation.load(std::memory_order_acquire)) return;  // a tick of a stopped timer
    scheduler *m = main_scheduler();
    double target = g_offset.load(std::memory_order_relaxed) + systimer_gettime();
    // A request for an extra tick is used up by the first tick that reaches it.
    // (In main-thread mode the tick comes the main thread's lead early.)
    const double lead = sched_overdrive() ? 0.0 : main_lead();
    double asked = g_wake_due.load(std::memory_order_acquire);
    if (asked <= target + lead) g_wake_due.compare_exchange_strong(asked, kNoWake, std::memory_order_acq_rel);
    double due = 0.0;
    bool pending = m && scheduler_nextdue(m, &due) == 0;
    double gap = pending ? due - target : kNoClockGap;
    g_polltarget.store(target, std::memory_order_relaxed);
    if (m) {
        if (sched_overdrive()) {
            // The pass asks for the tick at its next clock itself.
            sched_poll(false, &target);
        } else {
            // A clock due within the lead: the main thread is woken now and
            // its service sleeps the rest to the due instant.
            if (midi || gap <= lead) main_thread_waker().wake_scheduler();
            // A clock not yet due: tick again when it is. One due now is run
            // by the main thread's pass, which then asks for its successor.
            if (pending && gap > lead) systimer_wake_for(due);
        }
    }
    // Between clocks the timer sleeps: every clock that becomes first asks
    // for its own tick (clock_insert, the pass's successor request), and MIDI
    // input asks for one as it arrives (systimer_wake_now), so the periodic
    // ticks are only needed while the timer thread runs the passes (overdrive).
    const bool idle = !sched_overdrive();
    // Arm again, so that a changed interval takes effect from the next tick.
    // The timer's id is read under the lock: the first tick can come before
    // the start that made the timer has stored its id (the starting thread
    // held up on a loaded machine), and would leave the timer ticking.
    std::lock_guard<std::mutex> hold(g_timer_lock);
    if (generation != g_generation.load(std::memory_order_acquire)) return;
    if (g_running.load(std::memory_order_acquire)) arm(generation);
    if (uint32_t id = g_timer_id.load(std::memory_order_acquire)) os::timer_set_idle(id, idle);
}

namespace {
void sleep_to_monotonic(double raw_ms);
}  // namespace

bool systimer_sleep_to(double due, double *target) {
    if (!target || g_rawsource.load(std::memory_order_acquire) || !g_running.load(std::memory_order_acquire))
        return false;
    const double offset = g_offset.load(std::memory_order_relaxed);
    double gap = due - (offset + systimer_gettime());
    if (!(gap <= kMainLeadMs)) return false;
    // (Woken late, past due: the pass runs to now, without a sleep.)
    if (gap > 0.0) sleep_to_monotonic(due - offset + g_timebase.load(std::memory_order_acquire));
    double reached = offset + systimer_gettime();
    double before = g_polltarget.load(std::memory_order_relaxed);
    if (reached < before) reached = before;
    g_polltarget.store(reached, std::memory_order_relaxed);
    *target = reached;
    return true;
}

namespace {

// Sleeps the calling thread to a raw time (ms on the monotonic clock; one
// nanosecond later, as the timer's own wake-ups), at the smallest timer slack
// for this sleep only.
void sleep_to_monotonic(double raw_ms) {
    double ns = std::ceil(raw_ms * 1e6) + 1.0;
    int64_t deadline = static_cast<int64_t>(ns);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(deadline / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(deadline % 1'000'000'000);
    int slack = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    if (slack > 1) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    if (slack > 1) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0UL, 0UL, 0UL);
}

}  // namespace

void sched_markisr() {
    if (!systhread_ismainthread()) set_interrupt_level(true);
}

}  // namespace kiv

using namespace kiv;

double systimer_gettime(void) {
    double raw = systimer_rawtime();
    double base = g_timebase.load(std::memory_order_acquire);
    if (base == 0.0) {
        // The first reading fixes the base; two first readers agree on one.
        g_timebase.compare_exchange_strong(base, raw, std::memory_order_acq_rel);
        base = g_timebase.load(std::memory_order_acquire);
    }
    return raw - base;
}

long isr(void) { return interrupt_level() ? 1 : 0; }

long isr_set(long) {
    post("isr_set: not supported!");
    return 0;
}

long inisr_set(long) {
    post("inisr_set: not supported!");
    return 0;
}
