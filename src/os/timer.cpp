// Periodic timers: one thread per timer sleeping to absolute deadlines on the
// monotonic clock and calling its callback once per period, and once more at
// any earlier instant it is asked to wake for. A timer is stopped by a quit
// request and joined, never ended from outside.
//
// The thread runs at the smallest timer slack the system allows, so that it
// wakes at its deadlines rather than up to the default slack (50 us) after
// them. It sleeps on a futex with an absolute monotonic timeout, so a wake-up
// request for an instant before the deadline it sleeps to can cut the sleep
// short.
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "os/os.h"

namespace kiv::os {

namespace {

// A sleeping timer thread looks at its quit request at least this often (a
// quit request also rings the bell, so this is only a safety net).
constexpr int64_t kQuitCheckNs = 1'000'000'000;
// An idle timer still runs its callback this often.
constexpr int64_t kIdlePeriodNs = 1'000'000'000;
constexpr int64_t kNever = INT64_MAX;

struct timer_rec {
    uint32_t id = 0;
    int64_t period_ns = 0;
    timer_fn fn = nullptr;
    uint64_t user = 0;
    std::atomic<bool> quit{false};
    // The earliest instant the callback was asked to run at besides the
    // periodic deadlines (kNever: none).
    std::atomic<int64_t> wake_ns{kNever};
    // Periodic deadlines skipped (see timer_set_idle).
    std::atomic<bool> idle{false};
    // The instant the thread sleeps to (0 while it is awake), and the futex
    // word its sleep waits on: a request earlier than the sleep bumps the word
    // and wakes it.
    std::atomic<int64_t> sleeping_until{0};
    std::atomic<uint32_t> bell{0};
    std::thread thread;
};

// The table is never destroyed: a timer still running while the process
// exits must not find it gone. Timers still running at exit are stopped then.
std::mutex g_timers_lock;
auto &g_timers = *new std::unordered_map<uint32_t, std::shared_ptr<timer_rec>>;
uint32_t g_next_id = 0;  // under g_timers_lock

// Cuts the timer thread's current sleep short.
void ring_bell(timer_rec &t) {
    t.bell.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&t.bell), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void stop_all_at_exit() {
    std::unordered_map<uint32_t, std::shared_ptr<timer_rec>> running;
    {
        std::lock_guard<std::mutex> hold(g_timers_lock);
        running.swap(g_timers);
    }
    for (auto &entry : running) {
        entry.second->quit.store(true, std::memory_order_release);
        ring_bell(*entry.second);
    }
    for (auto &entry : running) {
        std::thread &th = entry.second->thread;
        if (th.get_id() == std::this_thread::get_id())
            th.detach();
        else if (th.joinable())
            th.join();
    }
}

// Sleeps until the monotonic deadline or until the bell word moves away from
// ring. A signal or a spurious wake-up only ends the sleep early; the caller
// loops.
void sleep_until_ns(std::atomic<uint32_t> *bell, uint32_t ring, int64_t deadline) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(deadline / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(deadline % 1'000'000'000);
    // FUTEX_WAIT_BITSET takes an absolute timeout on the monotonic clock.
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(bell), FUTEX_WAIT_BITSET_PRIVATE, ring, &ts, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

void timer_loop(std::shared_ptr<timer_rec> t) {
    // The smallest slack (1 ns): the thread's sleeps end at their deadlines.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    int64_t next = time_ns() + t->period_ns;
    int64_t idle_until = time_ns() + kIdlePeriodNs;
    for (;;) {
        // Sleep to the periodic deadline or an earlier requested instant, in
        // slices, checking the quit request between them.
        int64_t now;
        for (;;) {
            if (t->quit.load(std::memory_order_acquire)) return;
            uint32_t ring = t->bell.load(std::memory_order_acquire);
            now = time_ns();
            // Idle: the next periodic deadline is the idle period's, counted
            // from the last callback.
            const int64_t periodic = t->idle.load(std::memory_order_acquire) ? std::max(next, idle_until) : next;
            int64_t target = std::min(periodic, t->wake_ns.load(std::memory_order_acquire));
            if (now >= target) break;
            target = std::min(target, now + kQuitCheckNs);
            t->sleeping_until.store(target, std::memory_order_seq_cst);
            // A request made before the store above is seen here; one made
            // after it sees the sleep and rings the bell.
            if (t->wake_ns.load(std::memory_order_seq_cst) < target) {
                t->sleeping_until.store(0, std::memory_order_relaxed);
                continue;
            }
            sleep_until_ns(&t->bell, ring, target);
            t->sleeping_until.store(0, std::memory_order_relaxed);
        }
        if (t->quit.load(std::memory_order_acquire)) return;
        // A request this wake-up serves is consumed; a newer one stays.
        int64_t asked = t->wake_ns.load(std::memory_order_acquire);
        if (asked <= now) t->wake_ns.compare_exchange_strong(asked, kNever, std::memory_order_acq_rel);
        t->fn(t->user);
        idle_until = time_ns() + kIdlePeriodNs;
        // The next periodic deadline keeps the phase; deadlines already past
        // are skipped.
        if (now >= next) {
            next += t->period_ns;
            now = time_ns();
            if (next <= now) next += ((now - next) / t->period_ns + 1) * t->period_ns;
        }
    }
}

}  // namespace

uint32_t timer_start(uint32_t period_ms, timer_fn fn, uint64_t user) {
    if (!fn) return 0;
    auto t = std::make_shared<timer_rec>();
    t->period_ns = int64_t(std::max<uint32_t>(period_ms, 1)) * 1'000'000;
    t->fn = fn;
    t->user = user;
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit(stop_all_at_exit); });
    std::lock_guard<std::mutex> hold(g_timers_lock);
    do {
        t->id = ++g_next_id;
    } while (t->id == 0 || g_timers.count(t->id));
    try {
        t->thread = std::thread(timer_loop, t);
    } catch (...) {
        return 0;
    }
    g_timers.emplace(t->id, t);
    return t->id;
}

bool timer_wake_at(uint32_t id, int64_t deadline_ns) {
    std::shared_ptr<timer_rec> t;
    {
        std::lock_guard<std::mutex> hold(g_timers_lock);
        auto it = g_timers.find(id);
        if (it == g_timers.end()) return false;
        t = it->second;
    }
    int64_t asked = t->wake_ns.load(std::memory_order_acquire);
    while (deadline_ns < asked &&
           !t->wake_ns.compare_exchange_weak(asked, deadline_ns, std::memory_order_seq_cst, std::memory_order_acquire)) {
    }
    if (deadline_ns >= asked) return true;  // an earlier request stands
    if (t->sleeping_until.load(std::memory_order_seq_cst) > deadline_ns) ring_bell(*t);
    return true;
}

bool timer_set_idle(uint32_t id, bool idle) {
    std::shared_ptr<timer_rec> t;
    {
        std::lock_guard<std::mutex> hold(g_timers_lock);
        auto it = g_timers.find(id);
        if (it == g_timers.end()) return false;
        t = it->second;
    }
    const bool was = t->idle.exchange(idle, std::memory_order_acq_rel);
    // Leaving idle: a thread asleep to its idle deadline takes up the periodic one.
    if (was && !idle) ring_bell(*t);
    return true;
}

bool timer_kill(uint32_t id) {
    std::shared_ptr<timer_rec> t;
    {
        std::lock_guard<std::mutex> hold(g_timers_lock);
        auto it = g_timers.find(id);
        if (it == g_timers.end()) return false;
        t = it->second;
        g_timers.erase(it);
    }
    t->quit.store(true, std::memory_order_release);
    ring_bell(*t);
    if (t->thread.get_id() == std::this_thread::get_id()) {
        // Called from the callback: the loop sees the request when it returns.
        t->thread.detach();
    } else if (t->thread.joinable()) {
        t->thread.join();
    }
    return true;
}

}  // namespace kiv::os
