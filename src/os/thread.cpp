// Threads on pthreads: 32-bit system thread ids, a table of the threads we
// started (for join and detach), sleeping, priorities, processor count and
// the calling thread's stack base.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "os/os.h"

namespace kiv::os {

namespace {

// Threads started by thread_create and not yet joined or detached.
std::mutex g_threads_lock;
std::unordered_map<uint32_t, pthread_t> g_threads;

// Requested priorities (system units) of threads that asked for one.
std::mutex g_priorities_lock;
std::unordered_map<uint32_t, int> g_priorities;

void forget_priority(uint32_t id) {
    std::lock_guard<std::mutex> hold(g_priorities_lock);
    g_priorities.erase(id);
}

// Handed from thread_create to the new thread; lives on the creator's stack
// until the new thread has reported its id.
struct start_block {
    thread_fn fn;
    void *arg;
    std::mutex lock;
    std::condition_variable reported;
    bool started = false;
    uint32_t id = 0;
};

// Clears what the table knows about a thread when it ends, however it ends.
struct thread_end_guard {
    uint32_t id;
    ~thread_end_guard() { forget_priority(id); }
};

void *thread_start(void *p) {
    auto *block = static_cast<start_block *>(p);
    thread_fn fn = block->fn;
    void *arg = block->arg;
    uint32_t id = thread_self();
    {
        std::lock_guard<std::mutex> hold(g_threads_lock);
        // The system reuses the id of a thread that ended; an entry still
        // holding this id belongs to an ended thread nobody joined.
        auto it = g_threads.find(id);
        if (it != g_threads.end()) pthread_detach(it->second);
        g_threads[id] = pthread_self();
    }
    {
        // Notify while holding the lock: the creator may free the block as
        // soon as it sees started.
        std::lock_guard<std::mutex> hold(block->lock);
        block->id = id;
        block->started = true;
        block->reported.notify_one();
    }
    thread_end_guard guard{id};
    return fn(arg);
}

// Best-effort mapping of system priorities (-15..15) to nice values (19..-20).
int nice_for(int syspriority) { return std::clamp(-(syspriority * 4) / 3, -20, 19); }

}  // namespace

uint32_t thread_self() {
    thread_local uint32_t self = static_cast<uint32_t>(syscall(SYS_gettid));
    return self;
}

int thread_create(thread_fn fn, void *arg, size_t stacksize, uint32_t *id) {
    if (id) *id = 0;
    if (!fn) return EINVAL;
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return rc;
    if (stacksize > 0) {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t size = std::max(stacksize, static_cast<size_t>(PTHREAD_STACK_MIN));
        size = (size + page - 1) / page * page;
        rc = pthread_attr_setstacksize(&attr, size);
        if (rc != 0) {
            pthread_attr_destroy(&attr);
            return rc;
        }
    }
    start_block block;
    block.fn = fn;
    block.arg = arg;
    pthread_t handle;
    rc = pthread_create(&handle, &attr, thread_start, &block);
    pthread_attr_destroy(&attr);
    if (rc != 0) return rc;
    std::unique_lock<std::mutex> hold(block.lock);
    block.reported.wait(hold, [&] { return block.started; });
    if (id) *id = block.id;
    return 0;
}

int thread_join(uint32_t id, void **result) {
    if (id == 0 || id == thread_self()) return -1;
    pthread_t handle;
    {
        // Taken out of the table before waiting, so a second join of the same
        // id cannot wait on a handle that the first one releases.
        std::lock_guard<std::mutex> hold(g_threads_lock);
        auto it = g_threads.find(id);
        if (it == g_threads.end()) return -1;
        handle = it->second;
        g_threads.erase(it);
    }
    void *r = nullptr;
    if (pthread_join(handle, &r) != 0) return -1;
    if (result) *result = r;
    return 0;
}

int thread_detach(uint32_t id) {
    std::lock_guard<std::mutex> hold(g_threads_lock);
    auto it = g_threads.find(id);
    if (it == g_threads.end()) return -1;
    pthread_detach(it->second);
    g_threads.erase(it);
    return 0;
}

bool thread_known(uint32_t id) {
    std::lock_guard<std::mutex> hold(g_threads_lock);
    return g_threads.count(id) != 0;
}

bool thread_exists(uint32_t id) {
    if (id == 0) return false;
    if (id == thread_self()) return true;
    return syscall(SYS_tgkill, getpid(), static_cast<pid_t>(id), 0) == 0;
}

void thread_exit(void *result) { pthread_exit(result); }

void sleep_ms(long ms) {
    if (ms < 0) ms = 0;
    struct timespec want;
    want.tv_sec = ms / 1000;
    want.tv_nsec = (ms % 1000) * 1000000L;
    struct timespec left;
    while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

void thread_yield() { sched_yield(); }

int processor_count() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

bool thread_set_priority(uint32_t id, int syspriority) {
    if (!thread_exists(id)) return false;
    if (syspriority < -15 || syspriority > 15) return true;  // refused, unchanged
    {
        std::lock_guard<std::mutex> hold(g_priorities_lock);
        g_priorities[id] = syspriority;
    }
    // Raising a priority needs a privilege the process may lack; the
    // remembered value is the answer either way.
    setpriority(PRIO_PROCESS, static_cast<id_t>(id), nice_for(syspriority));
    return true;
}

bool thread_get_priority(uint32_t id, int *syspriority) {
    if (!thread_exists(id)) return false;
    int p = 0;
    {
        std::lock_guard<std::mutex> hold(g_priorities_lock);
        auto it = g_priorities.find(id);
        if (it != g_priorities.end()) p = it->second;
    }
    if (syspriority) *syspriority = p;
    return true;
}

void *stack_base() {
    // A thread's stack never moves; the query reads the process's memory map
    // on the main thread, so it is made once per thread.
    thread_local void *base = nullptr;
    if (base) return base;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
    void *addr = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0) return nullptr;
    base = addr;
    return base;
}

}  // namespace kiv::os
