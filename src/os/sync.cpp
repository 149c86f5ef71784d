// Recursive critical sections that spin briefly before they sleep on a futex, and
// events with Win32 semantics (auto-reset and manual-reset).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "os/os.h"

namespace kiv::os {

namespace {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

// ---- critical sections ------------------------------------------------------
// The enter, try-enter and exit fast paths are inline in os.h; here are the
// parts that wait. A thread that finds the section held spins (up to the spin
// count) for it to come free, then marks the lock word 2 and sleeps on it; the
// thread that frees a word it finds at 2 wakes one sleeper, which marks it 2
// again when it takes it (there may be more sleepers behind it).

namespace {

void futex_wait(std::atomic<uint32_t> *word, uint32_t value) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<uint32_t> *word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex word is a plain 32-bit word");

critsec *critsec_new(int spincount) {
    auto *c = new (std::nothrow) critsec;
    if (c) c->spincount = std::max(spincount, 0);
    return c;
}

void critsec_free(critsec *c) { delete c; }

void critsec_lock_contended(critsec *c) {
    for (int i = 0; i < c->spincount; ++i) {
        uint32_t s = c->state.load(std::memory_order_relaxed);
        if (s == 0 && c->state.compare_exchange_weak(s, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        cpu_relax();
    }
    while (c->state.exchange(2, std::memory_order_acquire) != 0) futex_wait(&c->state, 2);
    c->waited_takes.fetch_add(1, std::memory_order_release);
}

void critsec_wake_one(critsec *c) { futex_wake(&c->state, 1); }

// ---- events ------------------------------------------------------------------
// As with the system events these stand in for, a set releases the threads
// waiting at that moment: every one for a manual-reset event (even when it is
// reset again at once), one per set for an auto-reset event. A set that finds
// no waiter to release leaves the event signalled.

struct event {
    std::mutex lock;
    std::condition_variable changed;
    bool manual = false;
    bool signalled = false;
    uint64_t sets = 0;       // manual: counts sets, so a waiter sees one it missed
    uint32_t waiting = 0;    // auto: threads inside event_wait
    uint32_t released = 0;   // auto: releases handed out and not yet taken
};

event *event_new(bool manualreset) {
    auto *e = new (std::nothrow) event;
    if (e) e->manual = manualreset;
    return e;
}

void event_free(event *e) { delete e; }

void event_set(event *e) {
    std::lock_guard<std::mutex> hold(e->lock);
    if (e->manual) {
        e->signalled = true;
        ++e->sets;
        e->changed.notify_all();
    } else if (e->waiting > e->released) {
        ++e->released;
        e->changed.notify_one();
    } else {
        e->signalled = true;
    }
}

void event_reset(event *e) {
    std::lock_guard<std::mutex> hold(e->lock);
    e->signalled = false;
}

void event_wait(event *e) {
    std::unique_lock<std::mutex> hold(e->lock);
    if (e->manual) {
        uint64_t seen = e->sets;
        e->changed.wait(hold, [e, seen] { return e->signalled || e->sets != seen; });
        return;
    }
    if (e->signalled) {
        e->signalled = false;
        return;
    }
    ++e->waiting;
    e->changed.wait(hold, [e] { return e->released > 0; });
    --e->released;
    --e->waiting;
}

}  // namespace kiv::os
