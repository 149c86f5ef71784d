// Mutexes, critical regions and condition variables. Every lock is a
// recursive critical section with a spin count of 200; a null or -1 handle
// stands for the kernel's global critical section.
#include <atomic>
#include <cstdint>
#include <new>

#include "kernel/systhread_internal.h"
#include "kiv/systhread.h"
#include "os/os.h"

// A condition. Waiters sleep on one manual-reset event. A signal releases one
// waiter and a broadcast every waiter present at that moment: each counts
// releases and starts a new generation, and only a waiter that arrived before
// the newest generation may take a release, so no wake is lost or taken by a
// thread that began waiting later. The last released waiter resets the event.
struct systhread_cond_rec {
    kiv::os::event *wake;
    int32_t waiters;
    int32_t releases;       // waiters released and not yet woken
    uint32_t generation;
    kiv::os::critsec *countlock;
};

namespace kiv {

// Both live for the rest of the run; function statics make the first use race-free.
os::critsec *global_critical() {
    static os::critsec *const lock = os::critsec_new(kLockSpinCount);
    return lock;
}

os::critsec *lock_creation_lock() {
    static os::critsec *const lock = os::critsec_new(kLockSpinCount);
    return lock;
}

namespace {

bool is_global(void *m) { return m == nullptr || m == reinterpret_cast<void *>(-1); }

void free_cond(systhread_cond_rec *c) {
    if (c->wake) os::event_free(c->wake);
    if (c->countlock) os::critsec_free(c->countlock);
    delete c;
}

}  // namespace

}  // namespace kiv

using namespace kiv;

// ---- mutexes -------------------------------------------------------------------------

long systhread_mutex_new(systhread_mutex *m, long flags) {
    (void)flags;
    if (!m) return -1;
    *m = os::critsec_new(kLockSpinCount);
    return *m ? 0 : 1;
}

void systhread_mutex_free(systhread_mutex m) {
    if (is_global(m)) return;  // the global critical section is never freed
    os::critsec_free(static_cast<os::critsec *>(m));
}

long systhread_mutex_lock(systhread_mutex m) {
    os::critsec_enter(resolve_lock(m));
    return 0;
}

long systhread_mutex_unlock(systhread_mutex m) {
    os::critsec_exit(resolve_lock(m));
    return 0;
}

long systhread_mutex_trylock(systhread_mutex m) { return os::critsec_tryenter(resolve_lock(m)) ? 0 : 1; }

// Creates the mutex on first use, then locks it. The variable is read
// atomically and tested again under the lock-creation lock, so two threads
// arriving together make one mutex.
long systhread_mutex_newlock(systhread_mutex *m, long flags) {
    (void)flags;
    if (!m) return -1;
    std::atomic_ref<void *> var(*m);
    void *lock = var.load(std::memory_order_acquire);
    if (!lock) {
        os::critsec *guard = lock_creation_lock();
        os::critsec_enter(guard);
        lock = var.load(std::memory_order_relaxed);
        if (!lock) {
            lock = os::critsec_new(kLockSpinCount);
            if (!lock) {
                os::critsec_exit(guard);
                return 1;
            }
            var.store(lock, std::memory_order_release);
        }
        os::critsec_exit(guard);
    }
    os::critsec_enter(resolve_lock(lock));
    return 0;
}

// ---- critical regions --------------------------------------------------------------------

void critical_new(critical_region *r) {
    if (!r) return;
    *r = os::critsec_new(kLockSpinCount);
}

void critical_free(critical_region r) {
    if (is_global(r)) return;
    os::critsec_free(static_cast<os::critsec *>(r));
}

void critical_enter(critical_region r) { os::critsec_enter(resolve_lock(r)); }

void critical_exit(critical_region r) { os::critsec_exit(resolve_lock(r)); }

long critical_tryenter(critical_region r) { return os::critsec_tryenter(resolve_lock(r)) ? 0 : 1; }

// ---- conditions -----------------------------------------------------------------------------

long systhread_cond_new(systhread_cond *c, void *attr) {
    (void)attr;
    if (!c) return -1;
    *c = nullptr;
    auto *rec = new (std::nothrow) systhread_cond_rec{};
    if (!rec) return -1;
    rec->wake = os::event_new(true);
    rec->countlock = os::critsec_new(kLockSpinCount);
    if (!rec->wake || !rec->countlock) {
        free_cond(rec);
        return -1;
    }
    *c = rec;
    return 0;
}

long systhread_cond_free(systhread_cond c) {
    if (!c) return -1;
    free_cond(c);
    return 0;
}

long systhread_cond_wait(systhread_cond c, systhread_mutex m) {
    if (!c) return -1;
    os::critsec_enter(c->countlock);
    ++c->waiters;
    uint32_t arrived = c->generation;
    os::critsec_exit(c->countlock);

    os::critsec *mutex = resolve_lock(m);
    os::critsec_exit(mutex);
    for (;;) {
        os::event_wait(c->wake);
        os::critsec_enter(c->countlock);
        if (c->releases > 0 && c->generation != arrived) {
            --c->waiters;
            // Reset under the count lock, so a release made after this one
            // (under the same lock) finds the event set.
            if (--c->releases == 0) os::event_reset(c->wake);
            os::critsec_exit(c->countlock);
            break;
        }
        os::critsec_exit(c->countlock);
        // The event is set for waiters older than this one; let them run.
        os::thread_yield();
    }
    os::critsec_enter(mutex);
    return 0;
}

long systhread_cond_signal(systhread_cond c) {
    if (!c) return -1;
    os::critsec_enter(c->countlock);
    if (c->waiters > c->releases) {
        ++c->releases;
        ++c->generation;
        os::event_set(c->wake);
    }
    os::critsec_exit(c->countlock);
    return 0;
}

long systhread_cond_broadcast(systhread_cond c) {
    if (!c) return -1;
    os::critsec_enter(c->countlock);
    if (c->waiters > 0) {
        c->releases = c->waiters;
        ++c->generation;
        os::event_set(c->wake);
    }
    os::critsec_exit(c->countlock);
    return 0;
}
