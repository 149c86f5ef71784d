// Tests of parallel workers: worker counts, a job spread over the pool
// against the same job on one thread, the shared pool claimed by one
// execution at a time, a task's own pool and its threads, benchmark times
// and their report, and the task's messages and attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "kernel/attribute.h"
#include "kernel/workers.h"
#include "kiv/attribute.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysparallel.h"
#include "kiv/systhread.h"
#include "os/os.h"
#include "support/gate.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kGuard = 10s;  // only a guard against a hang

// Worker count a task should get when it asks for none: 12 processors give 12, 96 give 64.
long expected_processors() { return std::min<long>(kiv::os::processor_count(), 64); }

// Worker body for the tests that look only at counts, threads or times. It has to exist because a
// task without a function is refused.
void nothing(sysparallel_worker *) {}

class SysparallelTest : public ::testing::Test {
protected:
    // The task classes take their attributes from the attribute classes,
    // which the kernel's start-up makes before anything runs.
    void SetUp() override { kiv::attributes_classinit(); }
};

// ---- counts --------------------------------------------------------------------------------------

TEST_F(SysparallelTest, ATaskOwnsTheWorkersAskedForOrTheProcessorCountAtMost64) {
    // Zero and negative requests both select the processor count, 100 is cut to 64, and requests
    // from 1 to 64 are kept as they are.
    struct Case {
        long asked, owned;
    } cases[] = {{0, expected_processors()}, {-5, expected_processors()}, {100, 64}, {64, 64}, {3, 3}, {1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked);
        int data = 0;
        sysparallel_task *t = sysparallel_task_new(&data, nothing, c.asked);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->owned, c.owned);
        EXPECT_EQ(t->workercount, c.owned);
        EXPECT_EQ(t->data, &data);
        // The loop walks all 64 slots rather than the owned ones alone. For a request of 3, slots
        // 0 to 2 must hold workers with ids 0 to 2, and slots 3 to 63 must be null.
        for (long i = 0; i < 64; ++i) {
            if (i < c.owned) {
                ASSERT_NE(t->workers[i], nullptr);
                EXPECT_EQ(t->workers[i]->id, i);
                EXPECT_EQ(t->workers[i]->task, t);
                EXPECT_EQ(t->workers[i]->data, &data);
            } else {
                EXPECT_EQ(t->workers[i], nullptr);
            }
        }
        object_free(t);
    }
    // Creation answers null when the task has no function, and when the worker call gets null for
    // both of its other arguments.
    EXPECT_EQ(sysparallel_task_new(nullptr, nullptr, 4), nullptr);
    EXPECT_EQ(sysparallel_worker_new(nullptr, nothing, nullptr), nullptr);
    // The reported processor count is the raw one; the limit of 64 applies to worker counts only.
    EXPECT_EQ(sysparallel_processorcount(), kiv::os::processor_count());
}

TEST_F(SysparallelTest, WorkerCountIsTheMagnitudeLimitedToTheOwnedWorkers) {
    sysparallel_task *t = sysparallel_task_new(nullptr, nothing, 8);
    ASSERT_NE(t, nullptr);
    // A negative n counts by its magnitude here, so -3 gives 3, while sysparallel_task_new turns
    // -5 into the processor count. Zero still selects the processor count, now cut to the 8 owned
    // workers.
    struct Case {
        long n, count;
    } cases[] = {{-3, 3}, {20, 8}, {5, 5}, {0, std::min<long>(expected_processors(), 8)}, {-100, 8}};
    for (const Case &c : cases) {
        // The call answers 0 even when it cuts the request, so the effective number has to be read
        // from workercount. The cases share one task: 20 giving 8 right after -3 gave 3 shows that
        // lowering the count does not lower the ceiling.
        EXPECT_EQ(sysparallel_task_workercount(t, c.n), 0);
        EXPECT_EQ(t->workercount, c.count) << c.n;
    }
    object_free(t);
}

// ---- spreading a job ---------------------------------------------------------------------------------

// The job: the sum of a function over a range, each worker summing the share
// its id gives it.
struct Job {
    std::vector<int64_t> values;
    // Each worker writes only the slot of its own id, so the workers need no lock between them.
    std::vector<int64_t> partial;  // one per worker
    std::vector<uint32_t> thread;  // the thread each worker ran on
    // Divisor for the shares. It must equal the number of workers that really run, or part of the
    // range is summed by nobody.
    int32_t workers = 1;
};

void sum_share(sysparallel_worker *w) {
    auto *job = static_cast<Job *>(w->data);
    size_t n = job->values.size();
    // Both bounds use the same rounded-down formula, so the end of one share is the start of the
    // next, with no gap or overlap. With 100003 values and 4 workers the bounds are 0, 25000,
    // 50001, 75002 and 100003.
    size_t from = n * size_t(w->id) / size_t(job->workers);
    size_t to = n * size_t(w->id + 1) / size_t(job->workers);
    int64_t s = 0;
    // The product is taken before the remainder. Values stay below 100000, so a square can reach
    // about 10^10, which needs the 64-bit type.
    for (size_t i = from; i < to; ++i) s += job->values[i] * job->values[i] % 1009;
    job->partial[size_t(w->id)] = s;
    job->thread[size_t(w->id)] = systhread_self();
}

TEST_F(SysparallelTest, AJobSpreadOverThePoolComputesWhatOneThreadComputes) {
    Job job;
    job.values.resize(100003);
    // Repeatable values below 100000: i = 13 gives 102947 % 100000 = 2947.
    for (size_t i = 0; i < job.values.size(); ++i) job.values[i] = int64_t(i * 7919 % 100000);
    int64_t serial = 0;
    for (int64_t v : job.values) serial += v * v % 1009;

    struct Case {
        long workers;
        int32_t flags;
    } cases[] = {{1, 0}, {4, 0}, {64, 0}, {8, SYSPARALLEL_EXECUTE_CALLERONLY}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.workers);
        sysparallel_task *t = sysparallel_task_new(&job, sum_share, c.workers);
        ASSERT_NE(t, nullptr);
        t->flags = c.flags;
        // Caller-only executions run one worker: it does the whole job.
        job.workers = (c.flags & SYSPARALLEL_EXECUTE_CALLERONLY) ? 1 : int32_t(c.workers);
        if (c.flags & SYSPARALLEL_EXECUTE_CALLERONLY) {
            // The last worker is the one that runs; give it the whole range.
            t->workers[c.workers - 1]->id = 0;
        }
        // The same task runs three times, to show that an execution leaves it ready for the next
        // one.
        for (int round = 0; round < 3; ++round) {
            // Clearing the slots makes a worker that did not run show up as a missing part of the
            // sum; otherwise its result from the previous round would hide it.
            job.partial.assign(64, 0);
            job.thread.assign(64, 0);
            // The slots are read straight after this call, so it must not return before every
            // worker has finished.
            ASSERT_EQ(sysparallel_task_execute(t), 0);
            EXPECT_EQ(std::accumulate(job.partial.begin(), job.partial.end(), int64_t(0)), serial);
        }
        // A caller-only execution leaves the count alone: it still reads 8 although one worker
        // ran.
        EXPECT_EQ(t->workercount, c.workers);
        if (!(c.flags & SYSPARALLEL_EXECUTE_CALLERONLY)) {
            // The last worker ran on the caller, the others on pool threads,
            // each on its own.
            EXPECT_EQ(job.thread[size_t(c.workers - 1)], systhread_self());
            // Slots 0 to workers - 2. With a single worker this range is empty and the checks on
            // it pass trivially.
            std::vector<uint32_t> others(job.thread.begin(), job.thread.begin() + (c.workers - 1));
            // Sorting puts equal ids side by side, which is what adjacent_find needs to detect a
            // thread used twice.
            std::sort(others.begin(), others.end());
            EXPECT_EQ(std::adjacent_find(others.begin(), others.end()), others.end());
            for (uint32_t id : others) EXPECT_NE(id, systhread_self());
            // A lower bound, because the shared pool may already hold more threads from an
            // earlier, larger execution.
            EXPECT_GE(kiv::sysparallel_shared_threads(), int(c.workers - 1));
        } else {
            // The worker that ran had its id set to 0 above, so it recorded its thread in slot 0.
            EXPECT_EQ(job.thread[0], systhread_self());
        }
        object_free(t);
    }
}

TEST_F(SysparallelTest, PoolThreadsStartOnFirstUseAndAreReused) {
    sysparallel_task *t = sysparallel_task_new(nullptr, nothing, 3);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(sysparallel_task_execute(t), 0);
    int after_first = kiv::sysparallel_shared_threads();
    // Three workers need two pool threads, since the last worker runs on the caller. Other tests
    // may have left more.
    EXPECT_GE(after_first, 2);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(sysparallel_task_execute(t), 0);
    EXPECT_EQ(kiv::sysparallel_shared_threads(), after_first);
    object_free(t);
}

// ---- pools -------------------------------------------------------------------------------------------

using kiv::test::Gate;

// Worker 0 (on a pool thread) reports that it started and waits at the gate.
struct Holding {
    Gate started;
    Gate release;
};

// Meant for a task of two workers: worker 1 returns at once on the caller, while worker 0 keeps
// the execution, and so the shared pool, occupied until release opens.
void hold_pool(sysparallel_worker *w) {
    if (w->id != 0) return;
    auto *h = static_cast<Holding *>(w->data);
    // This must come before the wait, because the test opens release only after it has seen
    // started.
    h->started.open();
    h->release.wait();
}

void count_runs(sysparallel_worker *w) { static_cast<std::atomic<int> *>(w->data)->fetch_add(1); }

TEST_F(SysparallelTest, ASecondExecutionOnTheBusySharedPoolIsRefusedAndRunsNothing) {
    Holding holding;
    sysparallel_task *holder = sysparallel_task_new(&holding, hold_pool, 2);
    ASSERT_NE(holder, nullptr);
    // The execution blocks until the gate opens, so it needs a thread of its own;
    // std::launch::async rules out a deferred run on the test's thread.
    auto first = std::async(std::launch::async, [&] { return sysparallel_task_execute(holder); });
    ASSERT_TRUE(holding.started.wait());

    // All three tasks count into this one variable, so its total shows whether a refused task ran
    // any worker.
    std::atomic<int> runs{0};
    sysparallel_task *shared = sysparallel_task_new(&runs, count_runs, 2);
    sysparallel_task *single = sysparallel_task_new(&runs, count_runs, 1);
    sysparallel_task *own = sysparallel_task_new(&runs, count_runs, 2);
    ASSERT_TRUE(shared && single && own);
    // The non-zero priority is what gives this task its own pool; it is set before the task first
    // executes.
    own->priority = 0x20;
    EXPECT_EQ(sysparallel_task_execute(shared), -1);
    // Even one worker, which would run on the caller, is refused while the shared pool is claimed.
    EXPECT_EQ(sysparallel_task_execute(single), -1);
    EXPECT_EQ(runs.load(), 0);
    // A task with a pool of its own is not held up by the shared pool.
    EXPECT_EQ(sysparallel_task_execute(own), 0);
    EXPECT_EQ(runs.load(), 2);

    holding.release.open();
    // Checked before get(), which would wait without a limit.
    ASSERT_EQ(first.wait_for(kGuard), std::future_status::ready);
    EXPECT_EQ(first.get(), 0);
    // The holder's execution is over, so the same task that was refused can now claim the pool and
    // adds its two runs: 2 + 2 = 4.
    EXPECT_EQ(sysparallel_task_execute(shared), 0);
    EXPECT_EQ(runs.load(), 4);
    object_free(holder);
    object_free(shared);
    object_free(single);
    object_free(own);
}

// Written on a pool thread and read by the test. The starting values 0 and -1 match no expected
// result, so a worker that never ran is noticed.
struct PoolThread {
    std::atomic<uint32_t> thread{0};
    std::atomic<long> priority{-1};
};

void note_pool_thread(sysparallel_worker *w) {
    if (w->id != 0) return;
    auto *p = static_cast<PoolThread *>(w->data);
    p->thread = systhread_self();
    p->priority = systhread_getpriority(systhread_self());
}

TEST_F(SysparallelTest, ATaskWithItsOwnPoolRaisesItsThreadsAndFreeingItEndsThem) {
    // The task's priority setting and the thread priority it must lead to. The value 0x80 also
    // brings a pool of its own, but leaves the threads at priority 0.
    struct Case {
        unsigned char priority;
        long thread_priority;
    } cases[] = {{4, 14}, {8, 30}, {0x80, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.priority));
        PoolThread seen;
        sysparallel_task *t = sysparallel_task_new(&seen, note_pool_thread, 3);
        ASSERT_NE(t, nullptr);
        t->priority = c.priority;
        ASSERT_EQ(sysparallel_task_execute(t), 0);
        EXPECT_NE(t->pool, nullptr);
        uint32_t thread = seen.thread;
        ASSERT_NE(thread, 0u);
        EXPECT_NE(thread, systhread_self());
        EXPECT_EQ(seen.priority.load(), c.thread_priority);
        // The thread is a kernel thread until freeing the task has joined it.
        EXPECT_TRUE(kiv::os::thread_known(thread));
        object_free(t);
        EXPECT_FALSE(kiv::os::thread_known(thread));
    }
}

// ---- benchmark times ------------------------------------------------------------------------------------

TEST_F(SysparallelTest, BenchmarkFillsEveryTimeAndThePrintPostsOneLinePerWorker) {
    sysparallel_task *t = sysparallel_task_new(nullptr, nothing, 4);
    ASSERT_NE(t, nullptr);
    // Four workers are owned but three are active, so the report must follow the active count.
    ASSERT_EQ(sysparallel_task_workercount(t, 3), 0);
    ASSERT_EQ(sysparallel_task_execute(t), 0);
    EXPECT_EQ(t->begintime, 0.0);  // not benchmarking: nothing recorded
    EXPECT_EQ(t->workers[0]->endtime, 0.0);
    t->benchmark = 1;
    // Taken just before the execution as a lower bound for the recorded start.
    double before = systimer_gettime();
    ASSERT_EQ(sysparallel_task_execute(t), 0);
    EXPECT_GE(t->begintime, before);
    EXPECT_GE(t->endtime, t->begintime);
    // Worker times must nest inside the task's: task begin <= worker begin <= worker end <= task
    // end.
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(t->workers[i]->begintime, t->begintime) << i;
        EXPECT_GE(t->workers[i]->endtime, t->workers[i]->begintime) << i;
        EXPECT_LE(t->workers[i]->endtime, t->endtime) << i;
    }
    kiv::test::clear_posts();
    sysparallel_task_benchprint(t);
    auto posts = kiv::test::drain_posts();
    std::vector<std::string> texts;
    for (const auto &p : posts) texts.push_back(p.text);
    // Four heading lines, three worker lines and one average make 8.
    ASSERT_EQ(texts.size(), 8u);
    EXPECT_EQ(texts[0], "SYSPARALLEL BENCH");
    EXPECT_EQ(texts[1], "PROCESSOR COUNT: " + std::to_string(kiv::os::processor_count()));
    EXPECT_EQ(texts[2], "WORKER COUNT: 3");
    // rfind with position 0 tests for a prefix; the measured time after it varies from run to run.
    EXPECT_EQ(texts[3].rfind("TOTAL TASK TIME:  ", 0), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(texts[size_t(4 + i)].rfind("WORKER[" + std::to_string(i) + "] TIME:  ", 0), 0u);
    EXPECT_EQ(texts[7].rfind("AVERAGE WORKER TIME: ", 0), 0u);
    object_free(t);
}

// ---- messages and attributes ---------------------------------------------------------------------------

TEST_F(SysparallelTest, MessagesAndAttributesReachTheTaskFields) {
    std::atomic<int> runs{0};
    sysparallel_task *t = sysparallel_task_new(nullptr, nothing, 2);
    ASSERT_NE(t, nullptr);
    // Both setters answer 2 for this two-worker task, and the new values must reach the existing
    // workers too.
    EXPECT_EQ(sysparallel_task_data(t, &runs), 2);
    EXPECT_EQ(sysparallel_task_workerproc(t, count_runs), 2);
    EXPECT_EQ(t->workers[1]->data, &runs);
    object_method(t, gensym("execute"));
    EXPECT_EQ(runs.load(), 2);
    object_method(t, gensym("cancel"));
    EXPECT_EQ(t->cancel, 1);
    int other = 0;
    // object_method answers a pointer-sized value, so the count is read back by casting it to an
    // integer.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(t, gensym("data"), &other)), 2);
    EXPECT_EQ(t->workers[0]->data, &other);

    EXPECT_EQ(object_attr_setlong(t, gensym("priority"), 8), 0);
    EXPECT_EQ(t->priority, 8);
    EXPECT_EQ(object_attr_setlong(t, gensym("iteration"), 12), 0);
    EXPECT_EQ(t->iteration, 12);
    // The field is set directly because only reading through the attribute is tested; 2.5 is exact
    // in binary, so comparing for equality works.
    t->begintime = 2.5;
    EXPECT_EQ(object_attr_getfloat(t, gensym("begintime")), 2.5);
    EXPECT_EQ(object_attr_getlong(t->workers[1], gensym("id")), 1);
    object_free(t);
}

}  // namespace
