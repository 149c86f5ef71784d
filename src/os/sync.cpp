// Recursive critical sections that spin briefly before they block, and
// events with Win32 semantics (auto-reset and manual-reset).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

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

struct critsec {
    std::mutex lock;
    std::atomic<uint32_t> owner{0};  // id of the owning thread, 0 when free
    uint32_t depth = 0;              // entries of the owner; touched by the owner only
    int spincount = 0;
};

critsec *critsec_new(int spincount) {
    auto *c = new (std::nothrow) critsec;
    if (c) c->spincount = std::max(spincount, 0);
    return c;
}

void critsec_free(critsec *c) { delete c; }

void critsec_enter(critsec *c) {
    uint32_t self = thread_self();
    // Only this thread ever stores its own id, so a relaxed read is enough to
    // know whether it already owns the section.
    if (c->owner.load(std::memory_order_relaxed) == self) {
        ++c->depth;
        return;
    }
    bool taken = false;
    for (int i = 0; i < c->spincount; ++i) {
        if (c->owner.load(std::memory_order_relaxed) == 0 && c->lock.try_lock()) {
            taken = true;
            break;
        }
        cpu_relax();
    }
    if (!taken) c->lock.lock();
    c->owner.store(self, std::memory_order_relaxed);
    c->depth = 1;
}

bool critsec_tryenter(critsec *c) {
    uint32_t self = thread_self();
    if (c->owner.load(std::memory_order_relaxed) == self) {
        ++c->depth;
        return true;
    }
    if (!c->lock.try_lock()) return false;
    c->owner.store(self, std::memory_order_relaxed);
    c->depth = 1;
    return true;
}

void critsec_exit(critsec *c) {
    // Leaving a section the caller does not hold would corrupt it; ignore it.
    if (c->owner.load(std::memory_order_relaxed) != thread_self()) return;
    if (--c->depth == 0) {
        c->owner.store(0, std::memory_order_relaxed);
        c->lock.unlock();
    }
}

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
