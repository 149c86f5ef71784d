// Tests of background tasks: FIFO order over four workers, joining and
// cancelling queued and running tasks, method tasks, purging an object's
// tasks from its free routine, handles that address the task records, and
// the service's start failures and shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/workers.h"
#include "kiv/backgroundtask.h"
#include "kiv/class.h"
#include "kiv/eventcontext.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "support/atoms.h"
#include "support/gate.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using kiv::BackgroundTasks;
using kiv::test::L;

// Bound of every wait: only a guard against a hang, never a timing assumption.
constexpr auto kGuard = 10s;

using kiv::test::Gate;

// A log of events, in the order they happened, that the test can wait on.
class Log {
public:
    void add(int v) {
        std::lock_guard<std::mutex> hold(m_);
        items_.push_back(v);
        cv_.notify_all();
    }
    bool wait_size(size_t n) {
        std::unique_lock<std::mutex> hold(m_);
        return cv_.wait_for(hold, kGuard, [&] { return items_.size() >= n; });
    }
    std::vector<int> items() {
        std::lock_guard<std::mutex> hold(m_);
        return items_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int> items_;
};

// A task that logs its index when it starts and then waits at its gate.
struct Blocked {
    int index = 0;
    Log *started = nullptr;
    Gate gate;
};

void blocked_fn(void *, void *arg, backgroundtask_task *) {
    auto *b = static_cast<Blocked *>(arg);
    if (b->started) b->started->add(b->index);
    b->gate.wait();
}

// Flags a task's functions set, with what they saw.
struct Probe {
    std::atomic<bool> ran{false};
    std::atomic<bool> completed{false};
    std::atomic<uint32_t> fn_thread{0};
    std::atomic<uint32_t> completion_thread{0};
    std::atomic<int> fn_state{-1};
    std::atomic<int> completion_state{-1};
    std::atomic<int> context_kind{-1};
    std::atomic<void *> context_object{nullptr};
};

void probe_fn(void *owner, void *arg, backgroundtask_task *task) {
    auto *p = static_cast<Probe *>(arg);
    p->fn_thread = systhread_self();
    p->fn_state = task->state;
    if (eventcontext *c = eventcontext_get()) {
        p->context_kind = c->kind;
        p->context_object = c->object;
    }
    (void)owner;
    p->ran = true;
}

void probe_done(void *, void *arg, backgroundtask_task *task) {
    auto *p = static_cast<Probe *>(arg);
    p->completion_thread = systhread_self();
    p->completion_state = task->state;
    p->completed = true;
}

void noop_done(void *, void *, backgroundtask_task *) {}

// Keeps every worker of the process-wide service busy until released, so
// that tasks submitted meanwhile stay queued.
class AllWorkersBusy {
public:
    AllWorkersBusy() {
        for (int i = 0; i < BackgroundTasks::kDefaultWorkers; ++i) {
            blocked_[i].index = i;
            blocked_[i].started = &started_;
            EXPECT_EQ(backgroundtask_execute(nullptr, &blocked_[i], blocked_fn, nullptr, &tasks_[i], 0), 0);
        }
        EXPECT_TRUE(started_.wait_size(BackgroundTasks::kDefaultWorkers));
    }
    ~AllWorkersBusy() { release(); }
    void release() {
        for (int i = 0; i < BackgroundTasks::kDefaultWorkers; ++i) blocked_[i].gate.open();
        for (int i = 0; i < BackgroundTasks::kDefaultWorkers; ++i) backgroundtask_join(tasks_[i]);
    }

private:
    Log started_;
    Blocked blocked_[BackgroundTasks::kDefaultWorkers];
    backgroundtask_task *tasks_[BackgroundTasks::kDefaultWorkers] = {};
};

// Runs fn on another thread; get() waits for its answer (bounded).
template <typename F>
class Async {
public:
    explicit Async(F fn) : future_(std::async(std::launch::async, fn)) {}
    bool done_within_guard() { return future_.wait_for(kGuard) == std::future_status::ready; }
    auto get() { return future_.get(); }

private:
    std::future<decltype(std::declval<F>()())> future_;
};

// Waits until n calls of join or cancel wait on the service (bounded).
bool waiting(const BackgroundTasks &service, long n) {
    auto until = std::chrono::steady_clock::now() + kGuard;
    while (service.waiting_count() < n) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

class BackgroundTaskTest : public ::testing::Test {
protected:
    void TearDown() override {
        // No test leaves a task behind for the next one.
        EXPECT_EQ(kiv::background_tasks().queued_count(), 0);
        EXPECT_EQ(kiv::background_tasks().running_count(), 0);
    }
};

// ---- order and workers --------------------------------------------------------------------------

TEST_F(BackgroundTaskTest, FiveLongTasksFourStartAtOnceAndTheFifthWhenOneEnds) {
    Log started;
    Blocked tasks[5];
    backgroundtask_task *ids[5] = {};
    for (int i = 0; i < 5; ++i) {
        tasks[i].index = i;
        tasks[i].started = &started;
        ASSERT_EQ(backgroundtask_execute(nullptr, &tasks[i], blocked_fn, nullptr, &ids[i], 0), 0);
    }
    ASSERT_TRUE(started.wait_size(4));
    // Four workers are taken by the first four tasks; the fifth stays queued
    // while they run.
    std::vector<int> first = started.items();
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(kiv::background_tasks().live_workers(), 4);
    EXPECT_EQ(kiv::background_tasks().queued_count(), 1);
    EXPECT_EQ(kiv::background_tasks().running_count(), 4);

    tasks[2].gate.open();
    ASSERT_TRUE(started.wait_size(5));
    EXPECT_EQ(started.items()[4], 4);

    for (Blocked &t : tasks) t.gate.open();
    for (backgroundtask_task *id : ids) backgroundtask_join(id);
}

TEST_F(BackgroundTaskTest, TaskAndCompletionRunOnOneWorkerInsideAnEventContextForTheOwner) {
    int owner = 0;
    Probe p;
    backgroundtask_task *id = nullptr;
    ASSERT_EQ(backgroundtask_execute(&owner, &p, probe_fn, probe_done, &id, 0x55), 0);
    ASSERT_NE(id, nullptr);
    // 0 while it runs, -1 once it has ended: either way it is done after the join.
    backgroundtask_join(id);
    EXPECT_TRUE(p.ran);
    EXPECT_TRUE(p.completed);
    EXPECT_NE(p.fn_thread.load(), systhread_self());
    EXPECT_EQ(p.fn_thread.load(), p.completion_thread.load());
    EXPECT_EQ(p.fn_state.load(), BACKGROUNDTASK_STATE_RUNNING);
    EXPECT_EQ(p.completion_state.load(), BACKGROUNDTASK_STATE_DONE);
    EXPECT_EQ(p.context_kind.load(), 14);
    EXPECT_EQ(p.context_object.load(), &owner);
}

// ---- join and cancel ------------------------------------------------------------------------------

// A task that logs its start, waits at its gate, and whose completion sets a flag.
struct LongTask {
    Log started;
    Gate gate;
    std::atomic<bool> completed{false};
};

void long_fn(void *, void *arg, backgroundtask_task *) {
    auto *x = static_cast<LongTask *>(arg);
    x->started.add(1);
    x->gate.wait();
}

void long_done(void *, void *arg, backgroundtask_task *) { static_cast<LongTask *>(arg)->completed = true; }

TEST_F(BackgroundTaskTest, JoinWaitsForARunningTaskAndAnswersMinusOneOnceItIsGone) {
    LongTask t;
    backgroundtask_task *id = nullptr;
    ASSERT_EQ(backgroundtask_execute(nullptr, &t, long_fn, long_done, &id, 0), 0);
    ASSERT_TRUE(t.started.wait_size(1));
    Async joiner([&] {
        long r = backgroundtask_join(id);
        return std::make_pair(r, t.completed.load());
    });
    ASSERT_TRUE(waiting(kiv::background_tasks(), 1));
    t.gate.open();
    ASSERT_TRUE(joiner.done_within_guard());
    auto [answer, completed_before_return] = joiner.get();
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(completed_before_return);
    EXPECT_EQ(backgroundtask_join(id), -1);
    EXPECT_EQ(backgroundtask_join(nullptr), -1);
}

TEST_F(BackgroundTaskTest, CancelOfAQueuedTaskRemovesItAndItsFunctionsNeverRun) {
    Probe p;
    backgroundtask_task *id = nullptr;
    {
        AllWorkersBusy busy;
        ASSERT_EQ(backgroundtask_execute(nullptr, &p, probe_fn, probe_done, &id, 0), 0);
        EXPECT_EQ(kiv::background_tasks().queued_count(), 1);
        EXPECT_EQ(backgroundtask_cancel(id), 0);
        EXPECT_EQ(kiv::background_tasks().queued_count(), 0);
    }
    // Every worker is idle and nothing is queued: the task is gone for good.
    EXPECT_FALSE(p.ran);
    EXPECT_FALSE(p.completed);
    EXPECT_EQ(backgroundtask_join(id), -1);
}

TEST_F(BackgroundTaskTest, CancelOfARunningTaskWaitsForItAndAnswersOne) {
    LongTask t;
    backgroundtask_task *id = nullptr;
    ASSERT_EQ(backgroundtask_execute(nullptr, &t, long_fn, long_done, &id, 0), 0);
    ASSERT_TRUE(t.started.wait_size(1));
    Async canceller([&] {
        long r = backgroundtask_cancel(id);
        return std::make_pair(r, t.completed.load());
    });
    ASSERT_TRUE(waiting(kiv::background_tasks(), 1));
    t.gate.open();
    ASSERT_TRUE(canceller.done_within_guard());
    auto [answer, completed_before_return] = canceller.get();
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(completed_before_return);
}

// The caller's handle is the task record the functions get: readable while
// the task is queued or running.
TEST_F(BackgroundTaskTest, TheHandleAddressesTheTaskRecord) {
    BackgroundTasks service(1);
    Log started;
    Blocked blocker;
    blocker.started = &started;
    backgroundtask_task *blocker_task = nullptr;
    ASSERT_EQ(service.execute(&blocker, &blocker, blocked_fn, nullptr, &blocker_task, 0), 0);
    ASSERT_TRUE(started.wait_size(1));
    EXPECT_EQ(blocker_task->state, BACKGROUNDTASK_STATE_RUNNING);
    EXPECT_EQ(blocker_task->owner, &blocker);

    int owner = 0;
    struct Seen {
        std::atomic<backgroundtask_task *> task{nullptr};
    } seen;
    backgroundtask_task *queued = nullptr;
    ASSERT_EQ(service.execute(
                  &owner, &seen,
                  [](void *, void *arg, backgroundtask_task *task) { static_cast<Seen *>(arg)->task = task; },
                  noop_done, &queued, 0x1234),
              0);
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->state, BACKGROUNDTASK_STATE_QUEUED);
    EXPECT_EQ(queued->flags, 0x1234);
    EXPECT_EQ(queued->reserved, 0);
    EXPECT_EQ(queued->owner, &owner);
    EXPECT_EQ(queued->arg, &seen);
    EXPECT_EQ(queued->completion, &noop_done);

    blocker.gate.open();
    // The task may still be waiting or running (join waits, then answers 0) or
    // may already have ended (its handle is answered as gone, -1).
    int joined = service.join(queued);
    EXPECT_TRUE(joined == 0 || joined == -1) << joined;
    EXPECT_EQ(seen.task.load(), queued);
}

// A handle whose task has ended (its record went back) is answered as gone
// without being read.
TEST_F(BackgroundTaskTest, AnEndedTasksHandleIsAnsweredAsGone) {
    BackgroundTasks service(1);
    Probe first;
    backgroundtask_task *first_task = nullptr;
    ASSERT_EQ(service.execute(nullptr, &first, probe_fn, nullptr, &first_task, 0), 0);
    service.join(first_task);  // 0, or -1 when it had ended already
    ASSERT_TRUE(first.ran);
    EXPECT_EQ(service.join(first_task), -1);
    EXPECT_EQ(service.cancel(first_task), 1);

    // A handle that never named a task is answered the same way.
    backgroundtask_task stranger{};
    EXPECT_EQ(service.join(&stranger), -1);
    EXPECT_EQ(service.cancel(&stranger), 1);
    EXPECT_EQ(service.join(nullptr), -1);
}

TEST_F(BackgroundTaskTest, ATaskJoiningOrCancellingItselfIsAnsweredAtOnce) {
    struct Self {
        backgroundtask_task *id = nullptr;
        std::atomic<long> join_answer{99};
        std::atomic<long> cancel_answer{99};
        Gate stored;
    } s;
    ASSERT_EQ(backgroundtask_execute(
                  nullptr, &s,
                  [](void *, void *arg, backgroundtask_task *) {
                      auto *x = static_cast<Self *>(arg);
                      x->stored.wait();
                      x->join_answer = backgroundtask_join(x->id);
                      x->cancel_answer = backgroundtask_cancel(x->id);
                  },
                  nullptr, &s.id, 0),
              0);
    s.stored.open();
    backgroundtask_join(s.id);
    EXPECT_EQ(s.join_answer.load(), -1);
    EXPECT_EQ(s.cancel_answer.load(), 1);
}

TEST_F(BackgroundTaskTest, JoinAndCancelAnswerZeroWhenTheServiceNeverStarted) {
    BackgroundTasks service;
    backgroundtask_task *someid = reinterpret_cast<backgroundtask_task *>(uintptr_t(1) << 63 | 7);
    EXPECT_EQ(service.join(someid), 0);
    EXPECT_EQ(service.cancel(someid), 0);
    EXPECT_FALSE(service.started());
}

// ---- method tasks and objects -----------------------------------------------------------------------

// An object whose methods log what they receive and whose free routine
// purges its background tasks.
struct Receiver {
    object_header header;
    Log *log;
    std::atomic<uint32_t> thread;
};

void *receiver_ping(Receiver *x, symbol *, long argc, atom *argv) {
    x->thread = systhread_self();
    x->log->add(1);
    for (long i = 0; i < argc; ++i) x->log->add(int(atom_getlong(argv + i)));
    return nullptr;
}

void *receiver_done(Receiver *x, symbol *, long argc, atom *) {
    x->log->add(100 + int(argc));
    return nullptr;
}

void receiver_free(Receiver *x) { backgroundtask_purge_object(x); }

class_record *receiver_class() {
    static class_record *c = [] {
        class_record *r = class_new("bgtask_receiver", nullptr, kiv::as_method(&receiver_free),
                                    long(sizeof(Receiver)), nullptr, 0);
        class_addmethod(r, kiv::as_method(&receiver_ping), "ping", atomtype_gimme, 0);
        class_addmethod(r, kiv::as_method(&receiver_done), "done", atomtype_gimme, 0);
        return r;
    }();
    return c;
}

Receiver *new_receiver(Log *log) {
    auto *x = static_cast<Receiver *>(object_alloc(receiver_class()));
    x->log = log;
    return x;
}

TEST_F(BackgroundTaskTest, MethodTaskSendsBothMessagesOnAWorkerFromCopiesOfTheAtoms) {
    Log log;
    Receiver *x = new_receiver(&log);
    Receiver *y = new_receiver(&log);
    backgroundtask_task *id = nullptr;
    {
        // Queued behind busy workers, so the caller's atoms change before the task runs.
        AllWorkersBusy busy;
        atom args[2] = {L(7), L(8)};
        atom done_args[3] = {L(1), L(2), L(3)};
        ASSERT_EQ(backgroundtask_execute_method(x, gensym("ping"), 2, args, y, gensym("done"), 3, done_args, &id,
                                                0),
                  0);
        args[0] = L(-1);
        args[1] = L(-1);
        done_args[0] = L(-1);
    }
    backgroundtask_join(id);
    ASSERT_TRUE(log.wait_size(4));
    EXPECT_EQ(log.items(), (std::vector<int>{1, 7, 8, 103}));
    EXPECT_NE(x->thread.load(), systhread_self());
    object_free(x);
    object_free(y);
}

TEST_F(BackgroundTaskTest, MethodTaskWithoutCompletionObjectSendsOnlyTheFirstMessage) {
    Log log;
    Receiver *x = new_receiver(&log);
    backgroundtask_task *id = nullptr;
    atom args[1] = {L(5)};
    ASSERT_EQ(backgroundtask_execute_method(x, gensym("ping"), 1, args, nullptr, gensym("done"), 0, nullptr, &id, 0),
              0);
    backgroundtask_join(id);  // done after it, whatever it answers
    ASSERT_TRUE(log.wait_size(2));
    EXPECT_EQ(log.items(), (std::vector<int>{1, 5}));
    object_free(x);
}

TEST_F(BackgroundTaskTest, FreeingAnObjectPurgesItsQueuedTasksAndWaitsForItsRunningOne) {
    Log log;
    Receiver *x = new_receiver(&log);
    Receiver *other = new_receiver(&log);

    // Three workers busy with other work; the fourth runs x's long task.
    Log started;
    Blocked others[4];
    backgroundtask_task *other_ids[4] = {};
    for (int i = 0; i < 3; ++i) {
        others[i].started = &started;
        ASSERT_EQ(backgroundtask_execute(nullptr, &others[i], blocked_fn, nullptr, &other_ids[i], 0), 0);
    }
    LongTask running;
    ASSERT_EQ(backgroundtask_execute(x, &running, long_fn, long_done, nullptr, 0), 0);
    ASSERT_TRUE(running.started.wait_size(1));
    ASSERT_TRUE(started.wait_size(3));
    // Queued: a blocker first (it takes the worker x's task frees), then
    // x's own tasks and a method task that reports back to x.
    others[3].started = &started;
    ASSERT_EQ(backgroundtask_execute(nullptr, &others[3], blocked_fn, nullptr, &other_ids[3], 0), 0);
    Probe mine1, mine2;
    ASSERT_EQ(backgroundtask_execute(x, &mine1, probe_fn, probe_done, nullptr, 0), 0);
    ASSERT_EQ(backgroundtask_execute(x, &mine2, probe_fn, probe_done, nullptr, 0), 0);
    ASSERT_EQ(backgroundtask_execute_method(other, gensym("ping"), 0, nullptr, x, gensym("done"), 0, nullptr,
                                            nullptr, 0),
              0);
    EXPECT_EQ(kiv::background_tasks().queued_count(), 4);

    Async freer([&] {
        object_free(x);
        return running.completed.load();
    });
    // The free routine has removed x's queued tasks and waits for the running one.
    ASSERT_TRUE(waiting(kiv::background_tasks(), 1));
    EXPECT_EQ(kiv::background_tasks().queued_count(), 1);
    running.gate.open();
    ASSERT_TRUE(freer.done_within_guard());
    EXPECT_TRUE(freer.get());  // the running task ended before the free returned
    // Only the blocker is left; it takes the worker x's task gave up.
    ASSERT_TRUE(started.wait_size(4));
    EXPECT_EQ(kiv::background_tasks().queued_count(), 0);

    for (Blocked &b : others) b.gate.open();
    for (backgroundtask_task *id : other_ids) backgroundtask_join(id);
    EXPECT_FALSE(mine1.ran);
    EXPECT_FALSE(mine2.ran);
    EXPECT_TRUE(log.items().empty());  // the method task never sent "ping"
    object_free(other);
}

TEST_F(BackgroundTaskTest, JoinObjectWaitsForEveryTaskOfTheObject) {
    int owner = 0;
    Probe p[3];
    for (Probe &probe : p) ASSERT_EQ(backgroundtask_execute(&owner, &probe, probe_fn, probe_done, nullptr, 0), 0);
    backgroundtask_join_object(&owner);
    for (Probe &probe : p) EXPECT_TRUE(probe.completed);
}

// ---- starting and ending the service ------------------------------------------------------------------

long failing_starter(systhread_fn, void *, systhread *id) {
    *id = 0;
    return 11;
}

std::atomic<int> g_starts{0};

long starts_after_first_failure(systhread_fn fn, void *arg, systhread *id) {
    if (g_starts++ == 0) return failing_starter(fn, arg, id);
    return kiv::default_worker_starter(fn, arg, id);
}

TEST_F(BackgroundTaskTest, WorkersThatCannotStartAreReportedAndWithNoneTasksAreRefused) {
    kiv::test::clear_posts();
    {
        BackgroundTasks none(4, failing_starter);
        Probe p;
        EXPECT_EQ(none.execute(nullptr, &p, probe_fn, nullptr, nullptr, 0), -1);
        EXPECT_EQ(none.live_workers(), 0);
        auto posts = kiv::test::drain_posts();
        int reported = 0;
        for (const auto &post : posts)
            if (post.text == "backgroundtask thread could not be created: 11" && post.kind == POSTKIND_ERROR)
                ++reported;
        EXPECT_EQ(reported, 4);
        EXPECT_EQ(none.execute(nullptr, &p, probe_fn, nullptr, nullptr, 0), -1);
        EXPECT_TRUE(kiv::test::drain_posts().empty());  // reported once
        EXPECT_FALSE(p.ran);
    }
    {
        g_starts = 0;
        BackgroundTasks some(4, starts_after_first_failure);
        Probe p;
        backgroundtask_task *id = nullptr;
        EXPECT_EQ(some.execute(nullptr, &p, probe_fn, nullptr, &id, 0), 0);
        EXPECT_EQ(some.live_workers(), 3);
        some.join(id);
        EXPECT_TRUE(p.ran);
        kiv::test::clear_posts();
    }
}

TEST_F(BackgroundTaskTest, ShutdownLetsTheRunningTaskFinishDropsQueuedOnesAndRefusesNewOnes) {
    BackgroundTasks service(1);
    LongTask running;
    ASSERT_EQ(service.execute(nullptr, &running, long_fn, long_done, nullptr, 0), 0);
    ASSERT_TRUE(running.started.wait_size(1));
    Probe queued;
    backgroundtask_task *queued_id = nullptr;
    ASSERT_EQ(service.execute(nullptr, &queued, probe_fn, probe_done, &queued_id, 0), 0);

    Async stopper([&] {
        service.shutdown();
        return running.completed.load();
    });
    // Released only once the service quits, so the queued task is never taken.
    auto until = std::chrono::steady_clock::now() + kGuard;
    while (!service.quitting() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(service.quitting());
    running.gate.open();
    ASSERT_TRUE(stopper.done_within_guard());
    EXPECT_TRUE(stopper.get());
    EXPECT_FALSE(queued.ran);
    EXPECT_EQ(service.live_workers(), 0);
    EXPECT_EQ(service.queued_count(), 0);
    EXPECT_EQ(service.join(queued_id), -1);
    Probe late;
    EXPECT_EQ(service.execute(nullptr, &late, probe_fn, nullptr, nullptr, 0), -1);
    service.shutdown();  // a second shutdown does nothing
}

}  // namespace
