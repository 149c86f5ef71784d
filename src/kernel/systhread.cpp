// Threads of the kernel: creation, joining and the thread marks (main thread,
// audio threads, interrupt level), priorities, the stack limit, thread-local
// keys and named semaphores.
#include <xmmintrin.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>

#include "kernel/systhread_internal.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "os/os.h"

struct systhread_key_rec {
    int32_t slot;  // a slot of the platform's thread-local table
};

namespace kiv {

namespace {

std::atomic<uint32_t> g_main_thread{0};

thread_local bool t_interrupt_level = false;
thread_local long t_audio_depth = 0;

void no_outlet_stack_release() {}

// What systhread_create hands to the new thread.
struct start_args {
    systhread_fn fn;
    void *arg;
    long priority;
};

// Runs when a kernel-started thread ends, however it ends (a return or systhread_exit).
struct thread_end {
    ~thread_end() {
        if (t_interrupt_level) outlet_stack_release_hook();
    }
};

void *thread_start(void *p) {
    start_args args = *static_cast<start_args *>(p);
    delete static_cast<start_args *>(p);
    if (args.priority != 0) systhread_setpriority(systhread_self(), args.priority);
    systhread_eliminatedenormals();
    thread_end at_end;
    return args.fn(args.arg);
}

// Named semaphores carry at most this count.
constexpr unsigned kSemaphoreMaximum = 32768;

os::semaphore *as_semaphore(syssem s) { return reinterpret_cast<os::semaphore *>(s); }

}  // namespace

void (*outlet_stack_release_hook)() = no_outlet_stack_release;

uint32_t main_thread_id() { return g_main_thread.load(std::memory_order_acquire); }

void set_interrupt_level(bool on) { t_interrupt_level = on; }

bool interrupt_level() { return t_interrupt_level; }

uintptr_t stack_limit() {
    volatile char local = 0;
    void *base = os::stack_base();
    if (!base) {
        error("Error querying stack base.");
        return reinterpret_cast<uintptr_t>(&local) - 250000;
    }
    return reinterpret_cast<uintptr_t>(base) + 65536;
}

}  // namespace kiv

using namespace kiv;

// ---- threads ------------------------------------------------------------------

void systhread_init(void) {
    g_main_thread.store(os::thread_self(), std::memory_order_release);
    // The kernel's locks exist before any of them is entered.
    (void)global_critical();
    (void)lock_creation_lock();
}

long systhread_create(systhread_fn fn, void *arg, long stacksize, long priority, long flags, systhread *id) {
    (void)flags;
    if (id) *id = 0;
    if (!fn) return EINVAL;
    auto *args = new (std::nothrow) start_args{fn, arg, priority};
    if (!args) return ENOMEM;
    uint32_t made = 0;
    int rc = os::thread_create(thread_start, args, stacksize > 0 ? static_cast<size_t>(stacksize) : 0, &made);
    if (rc != 0) {
        delete args;
        return rc;
    }
    if (id) *id = made;
    return 0;
}

long systhread_join(systhread id, unsigned int *exitcode) {
    if (id == 0) return -1;
    void *result = nullptr;
    if (os::thread_join(id, &result) != 0) return -1;
    if (exitcode) *exitcode = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(result));
    return 0;
}

long systhread_detach(systhread id) {
    (void)os::thread_detach(id);
    return 0;
}

// A thread cannot be ended from outside safely here (it may hold a lock the
// rest of the program needs); threads are asked to quit and then joined.
long systhread_terminate(systhread id) {
    (void)id;
    return -1;
}

void systhread_exit(long code) { os::thread_exit(reinterpret_cast<void *>(static_cast<uintptr_t>(code))); }

void systhread_sleep(long ms) { os::sleep_ms(ms); }

systhread systhread_self(void) { return os::thread_self(); }

long systhread_equal(systhread a, systhread b) { return a != 0 && a == b; }

long systhread_ismainthread(void) {
    uint32_t self = os::thread_self();
    return self != 0 && self == main_thread_id();
}

// Kernel priorities run from -30 to 30, two kernel steps to one system step.
long systhread_setpriority(systhread id, long priority) {
    long sys = priority / 2;
    if (sys < -15 || sys > 15) sys = 16;  // outside the system's range: refused, thread unchanged
    return os::thread_set_priority(id, static_cast<int>(sys)) ? 1 : 0;
}

long systhread_getpriority(systhread id) {
    int sys = 0;
    if (!os::thread_get_priority(id, &sys)) return 0;
    return 2L * sys;
}

void systhread_markasaudiothread_begin(void) { ++t_audio_depth; }

// An end without a begin leaves the thread unmarked instead of counting below zero.
void systhread_markasaudiothread_end(void) {
    if (t_audio_depth > 0) --t_audio_depth;
}

long systhread_isaudiothread(void) { return t_audio_depth != 0; }

long systhread_istimerthread(void) { return interrupt_level() ? 1 : 0; }

void systhread_eliminatedenormals(void) { _mm_setcsr(_mm_getcsr() | 0x8040); }

// ---- thread-local keys ------------------------------------------------------------

long systhread_key_create(systhread_key *key, void (*destructor)(void *)) {
    if (destructor) {
        error("systhread_key_create: destructor must be NULL!");
        return -1;
    }
    if (!key) return -1;
    *key = nullptr;
    int slot = os::tls_alloc();
    if (slot < 0) return -1;
    auto *rec = static_cast<systhread_key_rec *>(sysmem_newptr(sizeof(systhread_key_rec)));
    if (!rec) {
        os::tls_free(slot);
        return -1;
    }
    rec->slot = slot;
    *key = rec;
    return 0;
}

long systhread_key_delete(systhread_key key) {
    if (!key) return -1;
    long rc = os::tls_free(key->slot) ? 0 : -1;
    sysmem_freeptr(key);
    return rc;
}

void *systhread_getspecific(systhread_key key) {
    if (!key) return nullptr;
    return os::tls_get(key->slot);
}

long systhread_setspecific(systhread_key key, const void *value) {
    if (!key) return -1;
    return os::tls_set(key->slot, const_cast<void *>(value)) ? 0 : -1;
}

// ---- named semaphores --------------------------------------------------------------

long syssem_create(syssem *s, const char *name, long flags, long count) {
    (void)flags;
    if (!s) return -1;
    *s = nullptr;
    if (!name || count < 0 || count > static_cast<long>(kSemaphoreMaximum)) return -1;
    os::semaphore *made = os::semaphore_create(name, static_cast<unsigned>(count), kSemaphoreMaximum);
    if (!made) return -1;
    *s = reinterpret_cast<syssem>(made);
    return 0;
}

long syssem_open(syssem *s, const char *name) {
    if (!s) return -1;
    *s = nullptr;
    if (!name) return -1;
    os::semaphore *opened = os::semaphore_open(name, kSemaphoreMaximum);
    if (!opened) return -1;
    *s = reinterpret_cast<syssem>(opened);
    return 0;
}

long syssem_close(syssem s) {
    if (!s) return 0;
    return os::semaphore_close(as_semaphore(s));
}

long syssem_post(syssem s) { return s ? os::semaphore_post(as_semaphore(s)) : -1; }

long syssem_wait(syssem s) { return s ? os::semaphore_wait(as_semaphore(s)) : -1; }

long syssem_trywait(syssem s) { return s ? os::semaphore_trywait(as_semaphore(s)) : -1; }
