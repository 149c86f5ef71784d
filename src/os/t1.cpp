// One-shot timers on one timer thread, started on first use; and the fake.
#include "os/t1.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace kiv::os {

namespace {

// t1_arm files a Pending by due time, in the fake's map while the fake is on, else in the map that
// the worker thread serves. The worker, or t1_fake_advance for the fake, removes the earliest due
// entry, releases the lock and only then runs the callback, so a callback may itself arm or cancel
// timers. t1_cancel searches both maps, the fake's first.
struct Pending {
    uint32_t id;
    t1_fn fn;
    void *data;
};

using Clock = std::chrono::steady_clock;

struct Timers {
    std::mutex lock;
    std::condition_variable changed;
    std::multimap<Clock::time_point, Pending> due;
    std::thread worker;
    std::thread::id worker_id;
    uint32_t running = 0;  // the id whose callback runs now
    bool started = false;
};

Timers &timers() {
    // Never destroyed: the thread runs until the process ends.
    static Timers *t = new Timers;
    return *t;
}

std::atomic<uint32_t> g_next_id{1};
std::atomic<bool> g_fail_next{false};

// The fake's state (guarded by its own lock; callbacks run without it held).
std::mutex g_fake_lock;
bool g_fake_on = false;
double g_fake_now = 0;
std::multimap<double, Pending> g_fake_due;
uint32_t g_fake_last_delay = 0;

uint32_t new_id() {
    uint32_t id = g_next_id.fetch_add(1, std::memory_order_relaxed);
    // The counter wraps to 0 after 2^32 ids, and 0 is the answer for a failed arm, so it is
    // skipped.
    if (id == 0) id = g_next_id.fetch_add(1, std::memory_order_relaxed);
    return id;
}

void worker_loop() {
    Timers &t = timers();
    std::unique_lock<std::mutex> hold(t.lock);
    for (;;) {
        if (t.due.empty()) {
            t.changed.wait(hold);
            continue;
        }
        // Looked up anew in every round, since a nearer timer may have been armed during the wait.
        auto first = t.due.begin();
        if (first->first > Clock::now()) {
            t.changed.wait_until(hold, first->first);
            continue;
        }
        Pending p = first->second;
        t.due.erase(first);
        // From here the entry is no longer in due, so t1_cancel can recognise this timer only by
        // running.
        t.running = p.id;
        hold.unlock();
        p.fn(p.data);
        hold.lock();
        t.running = 0;
        // Wakes a t1_cancel that waits for this callback to return.
        t.changed.notify_all();
    }
}

}  // namespace

uint32_t t1_arm(uint32_t delay_ms, t1_fn fn, void *data) {
    // The exchange uses up the requested failure, so only one arm fails; a null fn returns before
    // touching it.
    if (!fn || g_fail_next.exchange(false)) return 0;
    uint32_t id = new_id();
    {
        std::lock_guard<std::mutex> hold(g_fake_lock);
        if (g_fake_on) {
            g_fake_due.emplace(g_fake_now + delay_ms, Pending{id, fn, data});
            g_fake_last_delay = delay_ms;
            return id;
        }
    }
    Timers &t = timers();
    std::lock_guard<std::mutex> hold(t.lock);
    if (!t.started) {
        try {
            // The new thread first blocks on t.lock, held here, so it sees worker_id set and the
            // first timer filed.
            t.worker = std::thread(worker_loop);
        } catch (...) {
            return 0;
        }
        // Read before detach, after which the thread object no longer has an id.
        t.worker_id = t.worker.get_id();
        t.worker.detach();
        t.started = true;
    }
    t.due.emplace(Clock::now() + std::chrono::milliseconds(delay_ms), Pending{id, fn, data});
    t.changed.notify_all();
    return id;
}

bool t1_cancel(uint32_t id) {
    if (id == 0) return false;
    {
        std::lock_guard<std::mutex> hold(g_fake_lock);
        for (auto it = g_fake_due.begin(); it != g_fake_due.end(); ++it)
            if (it->second.id == id) {
                g_fake_due.erase(it);
                return true;
            }
    }
    Timers &t = timers();
    std::unique_lock<std::mutex> hold(t.lock);
    for (auto it = t.due.begin(); it != t.due.end(); ++it)
        if (it->second.id == id) {
            t.due.erase(it);
            return true;
        }
    // On the timer thread this wait would never end, as running is cleared only after the callback
    // returns.
    if (t.started && std::this_thread::get_id() != t.worker_id)
        t.changed.wait(hold, [&] { return t.running != id; });
    return false;
}

void t1_fake(bool on) {
    std::lock_guard<std::mutex> hold(g_fake_lock);
    g_fake_on = on;
    g_fake_due.clear();
    g_fake_now = 0;
    g_fake_last_delay = 0;
}

void t1_fake_advance(double ms) {
    double target;
    {
        std::lock_guard<std::mutex> hold(g_fake_lock);
        // The target is fixed before any callback runs. Advancing 100 from 0 with a timer due at
        // 30 whose callback arms another for 50 runs both, the second at 80; had it armed one for
        // 80, that would stay pending at 110.
        target = g_fake_now + ms;
    }
    for (;;) {
        Pending p{};
        {
            std::lock_guard<std::mutex> hold(g_fake_lock);
            auto first = g_fake_due.begin();
            if (first == g_fake_due.end() || first->first > target) {
                g_fake_now = target;
                return;
            }
            // The clock stands at the timer's due time during its callback, so delays armed there
            // count from that moment.
            g_fake_now = first->first;
            p = first->second;
            g_fake_due.erase(first);
        }
        p.fn(p.data);
    }
}

size_t t1_fake_pending() {
    std::lock_guard<std::mutex> hold(g_fake_lock);
    return g_fake_due.size();
}

uint32_t t1_fake_last_delay() {
    std::lock_guard<std::mutex> hold(g_fake_lock);
    return g_fake_last_delay;
}

void t1_fail_next() { g_fail_next.store(true); }

}  // namespace kiv::os
