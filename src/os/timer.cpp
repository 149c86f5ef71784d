// Periodic timers: one thread per timer sleeping to absolute deadlines on the
// monotonic clock and calling its callback once per period. A timer is
// stopped by a quit request and joined, never ended from outside.
#include <time.h>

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

// A sleeping timer thread looks at its quit request at least this often, so
// stopping a timer with a long period never waits for the whole period.
constexpr int64_t kQuitCheckNs = 20'000'000;

struct timer_rec {
    uint32_t id = 0;
    int64_t period_ns = 0;
    timer_fn fn = nullptr;
    uint64_t user = 0;
    std::atomic<bool> quit{false};
    std::thread thread;
};

// The table is never destroyed: a timer still running while the process
// exits must not find it gone. Timers still running at exit are stopped then.
std::mutex g_timers_lock;
auto &g_timers = *new std::unordered_map<uint32_t, std::shared_ptr<timer_rec>>;
uint32_t g_next_id = 0;  // under g_timers_lock

void stop_all_at_exit() {
    std::unordered_map<uint32_t, std::shared_ptr<timer_rec>> running;
    {
        std::lock_guard<std::mutex> hold(g_timers_lock);
        running.swap(g_timers);
    }
    for (auto &entry : running) entry.second->quit.store(true, std::memory_order_release);
    for (auto &entry : running) {
        std::thread &th = entry.second->thread;
        if (th.get_id() == std::this_thread::get_id())
            th.detach();
        else if (th.joinable())
            th.join();
    }
}

void sleep_until_ns(int64_t deadline) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(deadline / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(deadline % 1'000'000'000);
    // An interruption by a signal only ends this slice early; the caller loops.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

void timer_loop(std::shared_ptr<timer_rec> t) {
    int64_t next = time_ns() + t->period_ns;
    for (;;) {
        // Sleep to the deadline in slices, checking the quit request between them.
        for (;;) {
            if (t->quit.load(std::memory_order_acquire)) return;
            int64_t now = time_ns();
            if (now >= next) break;
            sleep_until_ns(std::min(next, now + kQuitCheckNs));
        }
        if (t->quit.load(std::memory_order_acquire)) return;
        t->fn(t->user);
        // The next deadline keeps the phase; deadlines already past are skipped.
        next += t->period_ns;
        int64_t now = time_ns();
        if (next <= now) next += ((now - next) / t->period_ns + 1) * t->period_ns;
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
    if (t->thread.get_id() == std::this_thread::get_id()) {
        // Called from the callback: the loop sees the request when it returns.
        t->thread.detach();
    } else if (t->thread.joinable()) {
        t->thread.join();
    }
    return true;
}

}  // namespace kiv::os
