// Reader/writer locks: readers only touch two atomic counts, writers exclude
// each other with a mutex, and an optional spin time bounds every wait.
#include <atomic>
#include <cstdint>
#include <new>

#include "kernel/systhread_internal.h"
#include "kiv/systhread.h"
#include "os/os.h"

namespace kiv {
namespace {
struct rwlock_ops;
}
}  // namespace kiv

struct systhread_rwlock_rec {
    const kiv::rwlock_ops *ops;
    std::atomic<double> spintime;  // ms; 0 waits without limit
    std::atomic<int32_t> readers;
    std::atomic<int32_t> writers;
    kiv::os::critsec *mutex;  // null (allocation failed) selects the global critical section
};

namespace kiv {

namespace {

using rwlock = systhread_rwlock_rec;

// The operations of every reader/writer lock, in slot order.
struct rwlock_ops {
    long (*rdlock)(rwlock *);
    long (*tryrdlock)(rwlock *);
    long (*rdunlock)(rwlock *);
    long (*wrlock)(rwlock *);
    long (*trywrlock)(rwlock *);
    long (*wrunlock)(rwlock *);
    long (*free)(rwlock *);
    long (*setspintime)(rwlock *, double);
    long (*getspintime)(rwlock *, double *);
};

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until count reads 0: a short spin, then yielding, then short sleeps so
// a long wait does not hold a processor. False when the spin time (above 0)
// has passed since start_ns.
bool wait_for_zero(const std::atomic<int32_t> &count, double spintime, int64_t start_ns) {
    for (unsigned i = 0; count.load() != 0; ++i) {
        if (spintime > 0 && static_cast<double>(os::time_ns() - start_ns) / 1e6 > spintime) return false;
        if (i < 64)
            cpu_relax();
        else if (i < 2048)
            os::thread_yield();
        else
            os::sleep_ms(1);
    }
    return true;
}

// Takes one count away unless it is already 0 (an unlock without a lock).
bool decrement(std::atomic<int32_t> &count) {
    int32_t n = count.load();
    while (n > 0) {
        if (count.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

// A reader that finds a writer in withdraws its count while it waits, so a
// reader and a writer arriving together cannot wait for each other for ever.
long rw_rdlock(rwlock *l) {
    double spintime = l->spintime.load();
    int64_t start = spintime > 0 ? os::time_ns() : 0;
    for (;;) {
        l->readers.fetch_add(1);
        if (l->writers.load() == 0) return 0;
        l->readers.fetch_sub(1);  // let the writer finish while we wait
        if (!wait_for_zero(l->writers, spintime, start)) return -1;
    }
}

long rw_tryrdlock(rwlock *l) {
    l->readers.fetch_add(1);
    if (l->writers.load() != 0) {
        l->readers.fetch_sub(1);
        return -1;
    }
    return 0;
}

long rw_rdunlock(rwlock *l) { return decrement(l->readers) ? 0 : -1; }

long rw_wrlock(rwlock *l) {
    os::critsec *mutex = resolve_lock(l->mutex);
    os::critsec_enter(mutex);
    l->writers.fetch_add(1);
    double spintime = l->spintime.load();
    int64_t start = spintime > 0 ? os::time_ns() : 0;
    if (!wait_for_zero(l->readers, spintime, start)) {
        l->writers.fetch_sub(1);
        os::critsec_exit(mutex);
        return -1;
    }
    return 0;
}

long rw_trywrlock(rwlock *l) {
    os::critsec *mutex = resolve_lock(l->mutex);
    if (!os::critsec_tryenter(mutex)) return -1;
    l->writers.fetch_add(1);
    if (l->readers.load() != 0) {
        l->writers.fetch_sub(1);
        os::critsec_exit(mutex);
        return -1;
    }
    return 0;
}

long rw_wrunlock(rwlock *l) {
    if (!decrement(l->writers)) return -1;
    os::critsec_exit(resolve_lock(l->mutex));
    return 0;
}

long rw_free(rwlock *l) {
    if (l->mutex) os::critsec_free(l->mutex);
    l->mutex = nullptr;
    return 0;
}

long rw_setspintime(rwlock *l, double ms) {
    l->spintime.store(ms);
    return 0;
}

long rw_getspintime(rwlock *l, double *ms) {
    if (!ms) return -1;
    *ms = l->spintime.load();
    return 0;
}

const rwlock_ops *operations() {
    static const rwlock_ops table = {rw_rdlock,   rw_tryrdlock, rw_rdunlock,    rw_wrlock,      rw_trywrlock,
                                     rw_wrunlock, rw_free,      rw_setspintime, rw_getspintime};
    return &table;
}

}  // namespace

}  // namespace kiv

using namespace kiv;

long systhread_rwlock_new(systhread_rwlock *l, long kind) {
    if (!l) return -1;
    *l = nullptr;
    if (kind < 0 || kind >= 2) return -1;
    auto *rec = new (std::nothrow) rwlock;
    if (!rec) return -1;
    rec->ops = operations();
    rec->spintime.store(0.0);
    rec->readers.store(0);
    rec->writers.store(0);
    rec->mutex = os::critsec_new(kLockSpinCount);
    *l = rec;
    return rec->mutex ? 0 : 1;
}

long systhread_rwlock_free(systhread_rwlock l) {
    if (!l) return -1;
    l->ops->free(l);
    delete l;
    return 0;
}

long systhread_rwlock_rdlock(systhread_rwlock l) { return l ? l->ops->rdlock(l) : -1; }
long systhread_rwlock_tryrdlock(systhread_rwlock l) { return l ? l->ops->tryrdlock(l) : -1; }
long systhread_rwlock_rdunlock(systhread_rwlock l) { return l ? l->ops->rdunlock(l) : -1; }
long systhread_rwlock_wrlock(systhread_rwlock l) { return l ? l->ops->wrlock(l) : -1; }
long systhread_rwlock_trywrlock(systhread_rwlock l) { return l ? l->ops->trywrlock(l) : -1; }
long systhread_rwlock_wrunlock(systhread_rwlock l) { return l ? l->ops->wrunlock(l) : -1; }
long systhread_rwlock_setspintime(systhread_rwlock l, double ms) { return l ? l->ops->setspintime(l, ms) : -1; }
long systhread_rwlock_getspintime(systhread_rwlock l, double *ms) { return l ? l->ops->getspintime(l, ms) : -1; }
