// Background tasks: a FIFO queue of tasks served by four worker threads that
// start with the first submission; joining and cancelling tasks by their
// records' addresses, and waiting for or cancelling every task that concerns
// an object.
#include <cstdint>
#include <cstring>

#include "kernel/eventcontext_internal.h"
#include "kernel/kernel.h"
#include "kernel/workers.h"
#include "kiv/eventcontext.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"

namespace kiv {

// The event kind of a background task's context.
constexpr int32_t kBackgroundEventKind = 14;

// One task. The record the functions see comes first, so its address is the
// task's address: the handle callers get.
struct background_task_record {
    backgroundtask_task task;
    background_task_record *prev;
    background_task_record *next;
    method_task_record *method;
    systhread runner;  // the worker running it; 0 while queued
};

struct method_task_record {
    void *object;
    symbol *selector;
    long argc;
    atom *argv;  // a copy, or null
    void *completion_object;
    symbol *completion_selector;
    long completion_argc;
    atom *completion_argv;
};

namespace {

void unlink(background_task_record *t, background_task_record **head, background_task_record **tail) {
    if (t->prev)
        t->prev->next = t->next;
    else
        *head = t->next;
    if (t->next)
        t->next->prev = t->prev;
    else if (tail)
        *tail = t->prev;
    t->prev = t->next = nullptr;
}

// ---- method tasks -------------------------------------------------------------------------

atom *copy_atoms(long argc, const atom *argv) {
    if (argc <= 0 || !argv) return nullptr;
    // sysmem_newptr reports an allocation failure itself; the copy then stays null.
    auto *copy = static_cast<atom *>(sysmem_newptr(uint64_t(argc) * sizeof(atom)));
    if (copy) std::memcpy(copy, argv, size_t(argc) * sizeof(atom));
    return copy;
}

void method_task_free(method_task_record *m) {
    if (!m) return;
    if (m->argv) sysmem_freeptr(m->argv);
    if (m->completion_argv) sysmem_freeptr(m->completion_argv);
    sysmem_freeptr(m);
}

// Dispatch checks the receiver against the registry of live objects, so a
// freed receiver is refused without its memory being read.
void method_task_run(void *, void *arg, backgroundtask_task *) {
    auto *m = static_cast<method_task_record *>(arg);
    object_method_typed(m->object, m->selector, m->argv ? m->argc : 0, m->argv, nullptr);
}

void method_task_done(void *, void *arg, backgroundtask_task *) {
    auto *m = static_cast<method_task_record *>(arg);
    if (m->completion_object)
        object_method_typed(m->completion_object, m->completion_selector,
                            m->completion_argv ? m->completion_argc : 0, m->completion_argv, nullptr);
    method_task_free(m);
}

}  // namespace

long default_worker_starter(systhread_fn fn, void *arg, systhread *id) { return systhread_create(fn, arg, 0, 0, 0, id); }

BackgroundTasks::BackgroundTasks(int workers, worker_thread_starter start)
    : nworkers_(workers < 1 ? 1 : (workers > 64 ? 64 : workers)), start_(start ? start : default_worker_starter) {}

BackgroundTasks::~BackgroundTasks() { shutdown(); }

bool BackgroundTasks::start() {
    std::lock_guard<std::mutex> hold(lock_);
    return !quitting_ && start_locked();
}

bool BackgroundTasks::quitting() const {
    std::lock_guard<std::mutex> hold(lock_);
    return quitting_;
}

bool BackgroundTasks::started() const {
    std::lock_guard<std::mutex> hold(lock_);
    return started_;
}

int BackgroundTasks::live_workers() const {
    std::lock_guard<std::mutex> hold(lock_);
    return live_;
}

long BackgroundTasks::queued_count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return queued_;
}

long BackgroundTasks::running_count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return running_;
}

long BackgroundTasks::waiting_count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return waiting_;
}

void BackgroundTasks::wait_gone_locked(std::unique_lock<std::mutex> &hold, const backgroundtask_task *handle) {
    ++waiting_;
    changed_.wait(hold, [this, handle] { return find_locked(handle, nullptr) == nullptr; });
    --waiting_;
}

// Starts the workers on the first call; true while at least one runs. A
// worker that cannot be started is reported once and the others serve the
// queue; with none, nothing could ever run a task, so submissions are refused.
bool BackgroundTasks::start_locked() {
    if (!started_) {
        started_ = true;
        for (int i = 0; i < nworkers_; ++i) {
            workers_[size_t(i)].service = this;
            systhread id = 0;
            long rc = start_(&BackgroundTasks::worker_main, &workers_[size_t(i)], &id);
            if (rc != 0) {
                error("backgroundtask thread could not be created: %d", int(rc));
                id = 0;
            } else {
                ++live_;
            }
            workers_[size_t(i)].id = id;
        }
    }
    return live_ > 0;
}

long BackgroundTasks::execute(void *owner, void *arg, backgroundtask_fn fn, backgroundtask_fn completion,
                              backgroundtask_task **out, long flags, method_task_record *method) {
    auto *t = static_cast<background_task_record *>(sysmem_newptrclear(sizeof(background_task_record)));
    if (!t) {
        if (out) *out = nullptr;
        return -1;
    }
    t->task.flags = int32_t(flags);
    t->task.state = BACKGROUNDTASK_STATE_QUEUED;
    t->task.reserved = 0;
    t->task.owner = owner;
    t->task.arg = arg;
    t->task.fn = fn;
    t->task.completion = completion;
    t->method = method;
    // The owner is alive now; the task's context names it without touching
    // it, as the owner may be freed on another thread while the task runs.
    eventcontext_name_object(owner);
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!quitting_ && start_locked()) {
            // The handle is stored before the task is queued: a worker may
            // run and end it before this call returns.
            if (out) *out = &t->task;
            t->prev = queue_tail_;
            if (queue_tail_)
                queue_tail_->next = t;
            else
                queue_head_ = t;
            queue_tail_ = t;
            ++queued_;
            work_.notify_one();
            return 0;
        }
    }
    if (out) *out = nullptr;
    sysmem_freeptr(t);
    return -1;
}

void *BackgroundTasks::worker_main(void *arg) {
    static_cast<Worker *>(arg)->service->worker_loop();
    return nullptr;
}

void BackgroundTasks::worker_loop() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        work_.wait(hold, [this] { return quitting_ || queue_head_ != nullptr; });
        if (quitting_) break;
        background_task_record *t = queue_head_;
        unlink(t, &queue_head_, &queue_tail_);
        --queued_;
        t->next = running_head_;
        if (running_head_) running_head_->prev = t;
        running_head_ = t;
        ++running_;
        t->runner = systhread_self();
        t->task.state = BACKGROUNDTASK_STATE_RUNNING;
        hold.unlock();
        run(t);
        hold.lock();
    }
}

void BackgroundTasks::run(background_task_record *t) {
    backgroundtask_task *task = &t->task;
    eventcontext *context = eventcontext_begin_named(kBackgroundEventKind, 0, 0, task->owner);
    if (task->fn) task->fn(task->owner, task->arg, task);
    task->state = BACKGROUNDTASK_STATE_DONE;
    if (task->completion) task->completion(task->owner, task->arg, task);
    if (context) eventcontext_end();
    {
        std::lock_guard<std::mutex> hold(lock_);
        unlink(t, &running_head_, nullptr);
        --running_;
        changed_.notify_all();
    }
    sysmem_freeptr(t);
}

// A handle is compared with the records of the lists, never read: a stale one
// (its task ended and its record went back, which the registry of live blocks
// tells at once) finds nothing.
background_task_record *BackgroundTasks::find_locked(const backgroundtask_task *handle, bool *running) const {
    if (!handle || !block_is_live(handle)) return nullptr;
    for (background_task_record *t = queue_head_; t; t = t->next) {
        if (&t->task == handle) {
            if (running) *running = false;
            return t;
        }
    }
    for (background_task_record *t = running_head_; t; t = t->next) {
        if (&t->task == handle) {
            if (running) *running = true;
            return t;
        }
    }
    return nullptr;
}

long BackgroundTasks::join(backgroundtask_task *handle) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!started_) return 0;
    bool running = false;
    background_task_record *t = find_locked(handle, &running);
    if (!t) return -1;
    // A task function joining its own task would wait for ever.
    if (running && t->runner == systhread_self()) return -1;
    wait_gone_locked(hold, handle);
    return 0;
}

long BackgroundTasks::cancel(backgroundtask_task *handle) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!started_) return 0;
    bool running = false;
    background_task_record *t = find_locked(handle, &running);
    if (t && !running) {
        unlink(t, &queue_head_, &queue_tail_);
        --queued_;
        changed_.notify_all();
        hold.unlock();
        method_task_free(t->method);
        sysmem_freeptr(t);
        return 0;
    }
    if (t && t->runner != systhread_self()) wait_gone_locked(hold, handle);
    return 1;
}

std::vector<backgroundtask_task *> BackgroundTasks::collect(void *object) const {
    std::vector<backgroundtask_task *> ids;
    std::lock_guard<std::mutex> hold(lock_);
    if (!started_) return ids;
    auto concerns = [object](const background_task_record *t) {
        if (t->task.owner == object) return true;
        const method_task_record *m = t->method;
        return m && (m->object == object || m->completion_object == object);
    };
    for (background_task_record *t = queue_head_; t; t = t->next)
        if (concerns(t)) ids.push_back(&t->task);
    for (background_task_record *t = running_head_; t; t = t->next)
        if (concerns(t)) ids.push_back(&t->task);
    return ids;
}

// Tasks are matched by comparing pointers only; the object is never read, so
// this is safe in a free routine and for objects already gone.
void BackgroundTasks::join_object(void *object) {
    if (!object) return;
    for (backgroundtask_task *task : collect(object)) join(task);
}

void BackgroundTasks::purge_object(void *object) {
    if (!object) return;
    for (backgroundtask_task *task : collect(object)) cancel(task);
}

// Workers are asked to quit and joined, never ended from outside: a task that
// runs is allowed to finish.
void BackgroundTasks::shutdown() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (quitting_) return;
        quitting_ = true;
        work_.notify_all();
        if (!started_) return;
    }
    systhread self = systhread_self();
    for (int i = 0; i < nworkers_; ++i) {
        Worker &w = workers_[size_t(i)];
        if (w.id == 0 || w.id == self) continue;
        systhread_join(w.id, nullptr);
        std::lock_guard<std::mutex> hold(lock_);
        w.id = 0;
        --live_;
    }
    // Tasks still queued never run; their records are freed.
    background_task_record *left = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        left = queue_head_;
        queue_head_ = queue_tail_ = nullptr;
        queued_ = 0;
        changed_.notify_all();
    }
    while (left) {
        background_task_record *next = left->next;
        method_task_free(left->method);
        sysmem_freeptr(left);
        left = next;
    }
}

BackgroundTasks &background_tasks() {
    // Never destroyed: worker threads may still wait on it while the process ends.
    static BackgroundTasks *const service = new BackgroundTasks();
    return *service;
}

void backgroundtask_init() { background_tasks().start(); }

void backgroundtask_shutdown() { background_tasks().shutdown(); }

}  // namespace kiv

using namespace kiv;

extern "C" KIV_API kiv_err backgroundtask_execute(void *owner, void *arg, backgroundtask_fn fn,
                                                  backgroundtask_fn completion, backgroundtask_task **task,
                                                  long flags) {
    return background_tasks().execute(owner, arg, fn, completion, task, flags);
}

extern "C" KIV_API kiv_err backgroundtask_execute_method(void *object, symbol *selector, long argc, atom *argv,
                                                         void *completion_object, symbol *completion_selector,
                                                         long completion_argc, atom *completion_argv,
                                                         backgroundtask_task **task, long flags) {
    auto *m = static_cast<method_task_record *>(sysmem_newptrclear(sizeof(method_task_record)));
    if (!m) {
        if (task) *task = nullptr;
        return -1;
    }
    m->object = object;
    m->selector = selector;
    m->argc = argc;
    m->argv = copy_atoms(argc, argv);
    m->completion_object = completion_object;
    m->completion_selector = completion_selector;
    m->completion_argc = completion_argc;
    m->completion_argv = copy_atoms(completion_argc, completion_argv);
    long r = background_tasks().execute(object, m, method_task_run, method_task_done, task, flags, m);
    if (r != 0) method_task_free(m);
    return r;
}

extern "C" KIV_API kiv_err backgroundtask_join(backgroundtask_task *task) { return background_tasks().join(task); }

extern "C" KIV_API kiv_err backgroundtask_cancel(backgroundtask_task *task) {
    return background_tasks().cancel(task);
}

extern "C" KIV_API void backgroundtask_join_object(void *object) { background_tasks().join_object(object); }

extern "C" KIV_API void backgroundtask_purge_object(void *object) { background_tasks().purge_object(object); }
