// Parallel workers: tasks of up to 64 workers run at once, the last on the
// calling thread and the others on the threads of a pool (one shared pool,
// or a task's own when its priority asks for one); benchmark times and their
// report.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/workers.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysparallel.h"
#include "os/os.h"

namespace kiv {
namespace {

// Slot states.
constexpr int32_t kSlotIdle = 0;
// A slot goes from idle to work in hand_out and back to idle in slot_main once the worker has run;
// pool_free alone sets quit, and the thread then ends. Each change is made under the slot's lock.
constexpr int32_t kSlotWork = 1;
constexpr int32_t kSlotQuit = 3;

// Priority bits of a task: these select a pool of its own; 8 also runs its
// threads at time-critical priority and 4 at kernel priority 15.
constexpr unsigned kPriorityOwnPoolA = 0x20;
constexpr unsigned kPriorityOwnPoolB = 0x80;
constexpr unsigned kPriorityHigh = 4;
constexpr unsigned kPriorityTimeCritical = 8;

}  // namespace

// One thread of a pool, started on the slot's first use.
struct parallel_slot {
    // Zero until hand_out has started the thread. The thread then stays for later executions, and
    // pool_free joins only slots where this is set.
    systhread thread = 0;
    std::mutex lock;
    std::condition_variable cond;
    // Left in place after the worker has run: state, not this pointer, says whether there is work.
    sysparallel_worker *worker = nullptr;
    int32_t state = kSlotIdle;
    sysparallel_pool *pool = nullptr;
};

}  // namespace kiv

struct sysparallel_pool {
    std::array<kiv::parallel_slot, SYSPARALLEL_MAX_WORKERS> slots;
    int32_t busy = 0;     // workers handed out and not finished
    bool inuse = false;   // claimed by an execution that hands workers out
    // Guards busy and inuse. Where a slot's lock is needed too, the slot's lock is taken first;
    // the opposite order could deadlock.
    std::mutex lock;
    std::condition_variable cond;
};

namespace kiv {
namespace {

std::once_flag g_classes_once;
// Both class pointers stay null when define_classes fails, and the constructors then answer null.
class_record *g_task_class = nullptr;
class_record *g_worker_class = nullptr;
sysparallel_pool *g_shared_pool = nullptr;

long processors_capped() {
    long n = os::processor_count();
    if (n < 1) n = 1;
    return n > SYSPARALLEL_MAX_WORKERS ? SYSPARALLEL_MAX_WORKERS : n;
}

// Runs on whichever thread got the worker. It reads the benchmark flag through w->task, so the
// task must outlive the run. Without benchmarking both times become 0, which wipes those of an
// earlier measured run.
void run_worker(sysparallel_worker *w) {
    sysparallel_task *t = w->task;
    bool bench = t && t->benchmark;
    w->begintime = bench ? systimer_gettime() : 0.0;
    // sysparallel_task_workerproc may have set a null procedure; such a worker does nothing but
    // still counts as finished.
    if (w->workerproc) w->workerproc(w);
    w->endtime = bench ? systimer_gettime() : 0.0;
}

// The thread of a slot: holds the slot lock except while waiting for work.
void *slot_main(void *arg) {
    auto *slot = static_cast<parallel_slot *>(arg);
    // A new thread blocks here until hand_out, which starts it with the slot lock held, has stored
    // the worker, the thread id and the count.
    std::unique_lock<std::mutex> hold(slot->lock);
    // Read once, at the thread's start: changing the task's priority later does not reach threads
    // that already run.
    if (slot->worker && slot->worker->task) {
        unsigned p = slot->worker->task->priority;
        if (p & kPriorityTimeCritical)
            systhread_setpriority(systhread_self(), 30);  // the system's time-critical priority
        else if (p & kPriorityHigh)
            systhread_setpriority(systhread_self(), 15);
    }
    for (;;) {
        // The state is tested before sleeping, so work handed out before a new thread first gets
        // here is found even though its notification came too early.
        slot->cond.wait(hold, [slot] { return slot->state == kSlotWork || slot->state == kSlotQuit; });
        if (slot->state == kSlotQuit) break;
        // The slot lock stays held while the worker runs, so hand_out, pool_free and
        // sysparallel_shared_threads wait at this slot until it is done.
        run_worker(slot->worker);
        slot->state = kSlotIdle;
        sysparallel_pool *pool = slot->pool;
        // Taken with the slot lock still held, the same order as in hand_out. The caller may wake
        // before this thread is back in its wait; a new hand_out for the slot then waits for the
        // slot lock and finds the state idle.
        std::lock_guard<std::mutex> poolhold(pool->lock);
        // Only the executing caller waits, for the last worker.
        if (--pool->busy == 0) pool->cond.notify_all();
    }
    return nullptr;
}

// Stops and joins the threads of a task's own pool, then frees it. Threads
// are asked to quit between two workers, never ended from outside.
void pool_free(sysparallel_pool *pool) {
    for (parallel_slot &slot : pool->slots) {
        if (!slot.thread) continue;
        {
            // Getting the lock means the thread is between workers. The guard must end before the
            // join, because the thread needs this lock to leave its wait.
            std::lock_guard<std::mutex> hold(slot.lock);
            slot.state = kSlotQuit;
            slot.cond.notify_one();
        }
        systhread_join(slot.thread, nullptr);
        slot.thread = 0;
    }
    // Only after every join: the threads use the mutexes and condition variables that lie inside
    // the pool.
    delete pool;
}

bool wants_own_pool(const sysparallel_task *t) {
    // 0x20 and 0x80 count as bits, 4 and 8 only as whole values: 0x24 gives an own pool through
    // its 0x20 bit, 4 gives one by equality, while 12 matches neither test and uses the shared
    // pool.
    unsigned p = t->priority;
    return (p & (kPriorityOwnPoolA | kPriorityOwnPoolB)) || p == kPriorityHigh || p == kPriorityTimeCritical;
}

sysparallel_pool *pool_for(sysparallel_task *t) {
    if (!wants_own_pool(t)) return g_shared_pool;
    // Made at the first execution that needs it and kept with its threads until the task is freed.
    // Null when memory runs out, which execute_imp answers with -1.
    if (!t->pool) t->pool = new (std::nothrow) sysparallel_pool();
    return t->pool;
}

// Hands a worker to a pool slot: true when the slot's thread will run it.
bool hand_out(sysparallel_pool *pool, parallel_slot &slot, sysparallel_worker *w) {
    std::lock_guard<std::mutex> hold(slot.lock);
    // A slot that is not idle is refused instead of waited for; execute_imp then runs the worker
    // itself.
    if (slot.state != kSlotIdle) return false;
    slot.worker = w;
    slot.pool = pool;
    slot.state = kSlotWork;
    if (!slot.thread) {
        systhread id = 0;
        if (systhread_create(&slot_main, &slot, 0, 0, 0, &id) != 0) {
            // Back to idle, so that a later execution may try to start the thread again. Nothing
            // has been counted in busy yet, so there is no count to undo.
            slot.state = kSlotIdle;
            slot.worker = nullptr;
            return false;
        }
        slot.thread = id;
    }
    // Counted before the thread can finish it, so the count never goes below 0.
    {
        std::lock_guard<std::mutex> poolhold(pool->lock);
        ++pool->busy;
    }
    slot.cond.notify_one();
    return true;
}

// Blocks until the workers it started are done. Answers 0, or -1 with nothing run when the task
// has no workers or its pool is missing or taken.
long execute_imp(sysparallel_task *t) {
    if (!t->workers || t->owned < 1) return -1;
    sysparallel_pool *pool = pool_for(t);
    if (!pool) return -1;
    // The count is brought into 1..owned. With 8 owned and a count of 3, workers 0 and 1 go to
    // slots 0 and 1, and worker 2 runs on the calling thread.
    int32_t n = t->workercount;
    if (n < 1) n = 1;
    if (n > t->owned) n = t->owned;
    // A single worker needs no pool thread. With the caller-only flag just workers[n - 1] is run,
    // whatever the count.
    bool handing = n > 1 && !(t->flags & SYSPARALLEL_EXECUTE_CALLERONLY);
    // The pool is claimed in the same step as it is tested, so two executions
    // can never both believe it free and share its slots.
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        // Also refuses a nested execution: a worker that executes another task on the same pool
        // gets -1 while its own execution holds the claim, instead of waiting for itself. An
        // execution that hands nothing out makes the test too but leaves no claim.
        if (pool->inuse || pool->busy != 0) return -1;
        if (handing) pool->inuse = true;
    }
    // Read after the claim, so a refused execution leaves the earlier times as they were.
    if (t->benchmark) t->begintime = systimer_gettime();
    // Workers whose thread could not be started run on the calling thread,
    // so every share of the job is done.
    std::array<sysparallel_worker *, SYSPARALLEL_MAX_WORKERS> leftover;
    // At most n - 1 workers can be left over, so the array cannot overflow.
    int nleft = 0;
    if (handing) {
        for (int32_t i = 0; i < n - 1; ++i) {
            sysparallel_worker *w = t->workers[i];
            if (!w) continue;
            // Worker i uses slot i each time, so a pool starts no more threads than its largest
            // execution needed.
            if (!hand_out(pool, pool->slots[size_t(i)], w)) leftover[size_t(nleft++)] = w;
        }
    }
    if (t->workers[n - 1]) run_worker(t->workers[n - 1]);
    for (int i = 0; i < nleft; ++i) run_worker(leftover[size_t(i)]);
    if (handing) {
        std::unique_lock<std::mutex> hold(pool->lock);
        // Workers may all have finished by now; the count is tested under the lock first, so a
        // notification sent earlier is not missed.
        pool->cond.wait(hold, [pool] { return pool->busy <= 0; });
        // Cleared under the same hold that saw busy reach zero, so no other execution can slip in
        // between.
        pool->inuse = false;
    }
    if (t->benchmark) t->endtime = systimer_gettime();
    // Stores the limited count, so that sysparallel_task_benchprint stays within the workers the
    // task owns.
    t->workercount = n;
    return 0;
}

// Releases what the task holds, not the task object itself. The pool goes first, since joining its
// threads ensures that none still uses a worker. Pointers and counts are cleared, so a second call
// finds nothing to free and execute_imp refuses the task.
void task_free_imp(sysparallel_task *t) {
    if (t->pool) {
        pool_free(t->pool);
        t->pool = nullptr;
    }
    if (t->workers) {
        // Goes over the whole array and not just owned entries: sysparallel_task_new sets owned
        // last, so a half-built task has workers that owned does not count. Unused entries are
        // null from the cleared allocation.
        for (int i = 0; i < SYSPARALLEL_MAX_WORKERS; ++i)
            if (t->workers[i]) object_free(t->workers[i]);
        sysmem_freeptr(t->workers);
        t->workers = nullptr;
    }
    t->owned = 0;
    t->workercount = 0;
}

bool valid_task(const sysparallel_task *t) {
    return t && object_is_valid(t) && object_class(const_cast<sysparallel_task *>(t)) == g_task_class;
}

bool valid_worker(const sysparallel_worker *w) {
    return w && object_is_valid(w) && object_class(const_cast<sysparallel_worker *>(w)) == g_worker_class;
}

// ---- messages ---------------------------------------------------------------------------------

void *task_free_method(sysparallel_task *t) {
    task_free_imp(t);
    return nullptr;
}
// The result code travels in the pointer, so -1 comes back as a pointer with all bits set.
void *task_execute_method(sysparallel_task *t) { return reinterpret_cast<void *>(execute_imp(t)); }
void *task_cancel_method(sysparallel_task *t) {
    // Only a flag: neither execute_imp nor run_worker reads or resets it. Work stops early only if
    // the worker procedure checks it, and it stays set for the next execution.
    t->cancel = 1;
    return nullptr;
}
void *task_workerproc_method(sysparallel_task *t, sysparallel_worker_fn fn) {
    return reinterpret_cast<void *>(sysparallel_task_workerproc(t, fn));
}
void *task_data_method(sysparallel_task *t, void *data) {
    return reinterpret_cast<void *>(sysparallel_task_data(t, data));
}
// A worker owns nothing: its data and task are borrowed.
void *worker_free_method(sysparallel_worker *) { return nullptr; }
void *worker_execute_method(sysparallel_worker *w) {
    run_worker(w);
    return nullptr;
}

void add_offset_attr(class_record *c, const char *name, const char *type, size_t offset) {
    void *a = attr_offset_new(name, gensym(type), 0, nullptr, nullptr, long(offset));
    // An attribute the class did not take still belongs to this function and is freed here; the
    // class then goes without it.
    if (a && class_addattr(c, a) != KIV_ERR_NONE) object_free(a);
}

void define_classes() {
    class_symbols_init();
    class_record *task = class_new("sysparallel_task", nullptr, as_method(&task_free_method),
                                   long(sizeof(sysparallel_task)), nullptr, 0);
    class_record *worker = class_new("sysparallel_worker", nullptr, as_method(&worker_free_method),
                                     long(sizeof(sysparallel_worker)), nullptr, 0);
    // The two classes are kept together or not at all. A failure is final, because call_once
    // counts a normal return as done and does not run this again.
    if (!task || !worker) {
        if (task) class_free(task);
        if (worker) class_free(worker);
        return;
    }
    class_obexoffset_set(task, long(offsetof(sysparallel_task, obex)));
    class_addmethod(task, as_method(&task_execute_method), "execute", 0);
    class_addmethod(task, as_method(&task_cancel_method), "cancel", 0);
    class_addmethod(task, as_method(&task_workerproc_method), "workerproc", atomtype_cant, 0);
    class_addmethod(task, as_method(&task_data_method), "data", atomtype_cant, 0);
    add_offset_attr(task, "priority", "char", offsetof(sysparallel_task, priority));
    add_offset_attr(task, "benchmark", "char", offsetof(sysparallel_task, benchmark));
    add_offset_attr(task, "iteration", "int32", offsetof(sysparallel_task, iteration));
    add_offset_attr(task, "begintime", "float64", offsetof(sysparallel_task, begintime));
    add_offset_attr(task, "endtime", "float64", offsetof(sysparallel_task, endtime));
    class_register(csym.nobox, task);

    class_addmethod(worker, as_method(&worker_execute_method), "execute", 0);
    add_offset_attr(worker, "id", "long", offsetof(sysparallel_worker, id));
    add_offset_attr(worker, "begintime", "float64", offsetof(sysparallel_worker, begintime));
    add_offset_attr(worker, "endtime", "float64", offsetof(sysparallel_worker, endtime));
    class_register(csym.nobox, worker);

    // May be null; sysparallel_task_new tests it along with the class, so execute_imp does not
    // meet a missing shared pool.
    g_shared_pool = new (std::nothrow) sysparallel_pool();  // lives until the process ends
    g_task_class = task;
    g_worker_class = worker;
}

}  // namespace

// Threads that arrive during the first call wait until the classes are ready.
void sysparallel_classinit() { std::call_once(g_classes_once, define_classes); }

// Threads of the shared pool started so far. It waits at each slot whose worker is still running,
// and does not itself create the classes or the pool.
int sysparallel_shared_threads() {
    if (!g_shared_pool) return 0;
    int n = 0;
    for (parallel_slot &slot : g_shared_pool->slots) {
        std::lock_guard<std::mutex> hold(slot.lock);
        if (slot.thread) ++n;
    }
    return n;
}

}  // namespace kiv

using namespace kiv;

// The system's own count, not limited to the number of workers a task can have; processors_capped
// is the limited one.
extern "C" KIV_API long sysparallel_processorcount(void) { return os::processor_count(); }

// The worker is not entered in the task's array: sysparallel_task_new does that for its own, and
// one made directly is neither run nor freed by the task.
extern "C" KIV_API sysparallel_worker *sysparallel_worker_new(void *data, sysparallel_worker_fn fn,
                                                              sysparallel_task *task) {
    if (!fn || !task) return nullptr;
    sysparallel_classinit();
    if (!g_worker_class) return nullptr;
    auto *w = static_cast<sysparallel_worker *>(object_alloc(g_worker_class));
    if (!w) return nullptr;
    w->data = data;
    w->workerproc = fn;
    w->task = task;
    w->id = 0;
    w->begintime = 0.0;
    w->endtime = 0.0;
    return w;
}

extern "C" KIV_API kiv_err sysparallel_worker_execute(sysparallel_worker *worker) {
    if (!valid_worker(worker)) return -1;
    run_worker(worker);
    return 0;
}

// Does nothing: the workers in a task's array are freed with the task, by task_free_imp.
extern "C" KIV_API void sysparallel_worker_free(sysparallel_worker *) {}

extern "C" KIV_API sysparallel_task *sysparallel_task_new(void *data, sysparallel_worker_fn fn, long count) {
    if (!fn) return nullptr;
    sysparallel_classinit();
    if (!g_task_class || !g_shared_pool) return nullptr;
    // Zero or a negative count asks for one worker per processor; a count above the maximum is cut
    // to it.
    long n = count <= 0 ? processors_capped() : (count > SYSPARALLEL_MAX_WORKERS ? SYSPARALLEL_MAX_WORKERS : count);
    auto *t = static_cast<sysparallel_task *>(object_alloc(g_task_class));
    if (!t) return nullptr;
    t->data = data;
    t->workerproc = fn;
    // Sized for the maximum and cleared, whatever n is, because task_free_imp scans every entry.
    t->workers = static_cast<sysparallel_worker **>(
        sysmem_newptrclear(SYSPARALLEL_MAX_WORKERS * sizeof(sysparallel_worker *)));
    if (!t->workers) {
        object_free(t);
        return nullptr;
    }
    for (long i = 0; i < n; ++i) {
        sysparallel_worker *w = sysparallel_worker_new(data, fn, t);
        if (!w) {
            object_free(t);  // frees the workers made so far
            return nullptr;
        }
        w->id = i;
        t->workers[i] = w;
    }
    t->workercount = int32_t(n);
    // Fixed from here on until the task is freed; sysparallel_task_workercount can choose fewer
    // workers but not more.
    t->owned = int32_t(n);
    return t;
}

extern "C" KIV_API void sysparallel_task_free(sysparallel_task *task) {
    if (valid_task(task)) task_free_imp(task);
}

extern "C" KIV_API kiv_err sysparallel_task_workercount(sysparallel_task *task, long n) {
    if (!valid_task(task)) return -1;
    // |n| without overflow for the most negative value.
    unsigned long m = n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
    // With 8 workers owned, -3 gives 3, 20 gives 8, and 0 gives the processor count but at most 8.
    if (m == 0) m = static_cast<unsigned long>(processors_capped());
    if (m > static_cast<unsigned long>(task->owned)) m = static_cast<unsigned long>(task->owned);
    task->workercount = int32_t(m);
    return 0;
}

extern "C" KIV_API long sysparallel_task_workerproc(sysparallel_task *task, sysparallel_worker_fn fn) {
    if (!valid_task(task)) return 0;
    task->workerproc = fn;
    // Covers all owned workers, also those beyond the current workercount, so raising the count
    // later brings in none with the old procedure. No lock is taken, so it belongs between
    // executions.
    for (int32_t i = 0; i < task->owned; ++i)
        if (task->workers[i]) task->workers[i]->workerproc = fn;
    return task->owned;
}

extern "C" KIV_API long sysparallel_task_data(sysparallel_task *task, void *data) {
    if (!valid_task(task)) return 0;
    task->data = data;
    // Replaces the data of each owned worker, including any set on a single worker since the task
    // was made.
    for (int32_t i = 0; i < task->owned; ++i)
        if (task->workers[i]) task->workers[i]->data = data;
    return task->owned;
}

extern "C" KIV_API kiv_err sysparallel_task_execute(sysparallel_task *task) {
    if (!valid_task(task)) return -1;
    return execute_imp(task);
}

extern "C" KIV_API kiv_err sysparallel_task_cancel(sysparallel_task *task) {
    if (!valid_task(task)) return -1;
    task->cancel = 1;
    return 0;
}

extern "C" KIV_API void sysparallel_task_benchprint(sysparallel_task *task) {
    if (!valid_task(task)) return;
    int32_t n = task->workercount;
    post("SYSPARALLEL BENCH");
    post("PROCESSOR COUNT: %d", int(sysparallel_processorcount()));
    post("WORKER COUNT: %d", int(n));
    post("TOTAL TASK TIME:  %f", task->endtime - task->begintime);
    // Workers overlap in time, so their sum may well exceed the total task time: workers of 2, 3
    // and 4 give an average of 3, though the task may have taken little more than 4.
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        sysparallel_worker *w = task->workers ? task->workers[i] : nullptr;
        if (!w) {
            post("error trying to print worker[%d]", int(i));
            continue;
        }
        double d = w->endtime - w->begintime;
        sum += d;
        post("WORKER[%d] TIME:  %f", int(i), d);
    }
    post("AVERAGE WORKER TIME: %f", n > 0 ? sum / n : 0.0);
}
