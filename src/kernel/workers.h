// Kernel-internal side of the kernel's worker threads: the background-task
// service, the asynchronous file ring and the parallel pools. Each service is
// a class so that tests can run a private instance (with its own threads, or
// with a thread starter that fails) next to the process-wide one that the
// exported calls use.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kiv/asyncfile.h"
#include "kiv/backgroundtask.h"
#include "kiv/systhread.h"

namespace kiv {

// Starts a worker thread: 0 with the thread's id in *id, or the system's
// error code. The default is systhread_create with stack size 0, priority 0.
using worker_thread_starter = long (*)(systhread_fn fn, void *arg, systhread *id);
long default_worker_starter(systhread_fn fn, void *arg, systhread *id);

// ---- background tasks ----------------------------------------------------------------------

struct background_task_record;  // one queued or running task
struct method_task_record;      // the messages of a task made by backgroundtask_execute_method

// A queue of tasks served in FIFO order by a fixed number of worker threads,
// started on the first submission. A task is named by the address of its
// record; join and cancel look the address up among the queued and running
// tasks and never read through it, so an ended task's handle is answered as
// gone (or, once a later task occupies the same memory, names that task).
class BackgroundTasks {
public:
    static constexpr int kDefaultWorkers = 4;

    explicit BackgroundTasks(int workers = kDefaultWorkers, worker_thread_starter start = nullptr);
    // Shuts the service down (see shutdown).
    ~BackgroundTasks();
    BackgroundTasks(const BackgroundTasks &) = delete;
    BackgroundTasks &operator=(const BackgroundTasks &) = delete;

    // Starts the workers unless started or quitting; true while one runs.
    // A failed start is reported once ("backgroundtask thread could not be
    // created: %d") and not tried again.
    bool start();
    // Queues a task (see backgroundtask_execute). method is the record of a
    // method task (freed when the task is cancelled), or null.
    long execute(void *owner, void *arg, backgroundtask_fn fn, backgroundtask_fn completion,
                 backgroundtask_task **out, long flags, method_task_record *method = nullptr);
    long join(backgroundtask_task *id);
    long cancel(backgroundtask_task *id);
    void join_object(void *object);
    void purge_object(void *object);

    // Stops taking tasks (submissions answer -1), lets every running task
    // finish, joins the worker threads and frees the tasks still queued
    // without running them. Idempotent.
    void shutdown();

    bool started() const;
    bool quitting() const;
    // Worker threads that were started and have not ended.
    int live_workers() const;
    long queued_count() const;
    long running_count() const;
    // Calls of join and cancel waiting at this moment for a task to end.
    long waiting_count() const;

private:
    struct Worker {
        BackgroundTasks *service;
        systhread id;
    };
    static void *worker_main(void *arg);
    void worker_loop();
    void run(background_task_record *t);
    bool start_locked();
    background_task_record *find_locked(const backgroundtask_task *handle, bool *running) const;
    std::vector<backgroundtask_task *> collect(void *object) const;
    void wait_gone_locked(std::unique_lock<std::mutex> &hold, const backgroundtask_task *handle);

    const int nworkers_;
    const worker_thread_starter start_;
    mutable std::mutex lock_;
    std::condition_variable work_;     // a task was queued, or quitting
    std::condition_variable changed_;  // a task ended or was cancelled
    bool started_ = false;
    bool quitting_ = false;
    int live_ = 0;
    long queued_ = 0;
    long running_ = 0;
    long waiting_ = 0;
    background_task_record *queue_head_ = nullptr, *queue_tail_ = nullptr;
    background_task_record *running_head_ = nullptr;
    std::array<Worker, 64> workers_{};
};

// The process-wide service behind the exported calls (made on first use).
BackgroundTasks &background_tasks();
// Starts the process-wide workers (idempotent); the exported calls start them
// on the first submission, nothing starts them at kernel start.
void backgroundtask_init();
// Application and object-system shutdown: stops the process-wide workers
// after their running tasks (see BackgroundTasks::shutdown).
void backgroundtask_shutdown();

// ---- asynchronous file access ----------------------------------------------------------------

// The request ring of the asynchronous file service and its one worker.
class AsyncFileRing {
public:
    static constexpr int kSlots = 4096;
    // The service's own request type that ends the worker.
    static constexpr int32_t kQuitType = 116;

    explicit AsyncFileRing(worker_thread_starter start = nullptr);
    ~AsyncFileRing();
    AsyncFileRing(const AsyncFileRing &) = delete;
    AsyncFileRing &operator=(const AsyncFileRing &) = delete;

    // Starts the worker once; a failure posts "asyncfile thread could not be
    // created: %d" and leaves the ring without a worker.
    void start();
    // Queues a request (its type already set): 0, or -1 when refused: no
    // worker runs, the ring is quitting, 4096 requests are queued, or a
    // waiting request comes from the worker itself. A waiting request
    // (flag ASYNCFILE_WAIT) returns once it has been served.
    long submit(asyncfile_params *request);
    // Refuses new requests, lets the worker serve every request queued so
    // far, then ends and joins it. Idempotent.
    void shutdown();

    bool worker_running() const;
    // True when the calling thread is the worker.
    bool on_worker() const;
    long queued() const;

private:
    struct Slot {
        int32_t state;  // 0 free or done, 1 queued, 2 taken
        asyncfile_params *request;
        uint64_t ticket;
    };
    long submit_imp(asyncfile_params *request, bool own);
    static void *worker_main(void *arg);
    void worker_loop();

    const worker_thread_starter start_;
    mutable std::mutex lock_;
    std::condition_variable work_;    // a request was queued
    std::condition_variable served_;  // a request has been served
    bool initialised_ = false;
    bool quitting_ = false;
    bool shut_ = false;
    bool running_ = false;
    systhread worker_ = 0;
    int head_ = 0;
    long count_ = 0;
    uint64_t submitted_ = 0;    // tickets handed out, in submission order
    uint64_t completed_ = 0;    // the ticket of the latest served request
    std::array<Slot, kSlots> slots_{};
};

// The process-wide ring behind the exported calls (made on first use).
AsyncFileRing &asyncfile_ring();
// Serves one request on the calling thread: what the worker does with it.
void asyncfile_serve(asyncfile_params *request);
// Application shutdown: serves every queued request, then ends the worker.
void asyncfile_shutdown();

// ---- parallel workers -------------------------------------------------------------------------

// Defines the classes "sysparallel_task" and "sysparallel_worker" in "nobox"
// and makes the shared pool (idempotent; sysparallel_task_new calls it).
void sysparallel_classinit();
// Threads started in the shared pool so far (they live until the process ends).
int sysparallel_shared_threads();

}  // namespace kiv
