// Tests of the kernel's threads and locks: thread creation and join, the
// thread marks, priorities, the global critical section, lazy locks,
// conditions, reader/writer locks, thread-local keys and named semaphores.
#include <gtest/gtest.h>

#include <unistd.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kernel/systhread_internal.h"
#include "kiv/post.h"
#include "kiv/systhread.h"
#include "os/os.h"
#include "support/support.h"

namespace {

// Runs fn on a kernel thread and waits for it.
template <typename F>
void on_kernel_thread(F fn, long stacksize = 0) {
    // systhread_create takes a plain function pointer and one void pointer, so the callable
    // travels in this box and a lambda without captures unpacks it.
    struct box {
        F fn;
    } b{fn};
    systhread id = 0;
    ASSERT_EQ(systhread_create(
                  [](void *arg) -> void * {
                      static_cast<box *>(arg)->fn();
                      return nullptr;
                  },
                  &b, stacksize, 0, 0, &id),
              0);
    // The box, and whatever fn captured by reference, live on the caller's stack. Joining before
    // the return keeps them valid for as long as the thread uses them.
    ASSERT_EQ(systhread_join(id, nullptr), 0);
}

// ---- threads -----------------------------------------------------------------

TEST(SysthreadTest, JoinAnswersTheExitCodeOfAReturnAndOfSysthreadExit) {
    systhread id = 0;
    // The returned pointer is read as a number: 42 comes back from the join as the exit code.
    ASSERT_EQ(systhread_create([](void *) -> void * { return reinterpret_cast<void *>(42); }, nullptr, 0, 0, 0,
                               &id),
              0);
    ASSERT_NE(id, 0u);
    unsigned code = 0;
    EXPECT_EQ(systhread_join(id, &code), 0);
    EXPECT_EQ(code, 42u);
    // A successful join uses up the id, so a second one is refused.
    EXPECT_EQ(systhread_join(id, &code), -1);  // already joined

    ASSERT_EQ(systhread_create(
                  [](void *) -> void * {
                      // This ends the thread on the spot; the return below it is not reached, and
                      // the join must report 7.
                      systhread_exit(7);
                      return nullptr;
                  },
                  nullptr, 0, 0, 0, &id),
              0);
    EXPECT_EQ(systhread_join(id, &code), 0);
    EXPECT_EQ(code, 7u);

    // Zero stands for no thread, so there is nothing to join.
    EXPECT_EQ(systhread_join(0, &code), -1);
}

TEST(SysthreadTest, CreateRefusesAMissingFunctionAndClearsTheId) {
    // Starts at 5 so that the clearing to 0 on failure can be seen.
    systhread id = 5;
    EXPECT_NE(systhread_create(nullptr, nullptr, 0, 0, 0, &id), 0);
    EXPECT_EQ(id, 0u);
}

// Outlives the test: a detached thread may still read it after the test returns.
std::atomic<bool> g_detached_go{false};

TEST(SysthreadTest, DetachDropsTheThreadAndTerminateIsRefused) {
    std::atomic<bool> &go = g_detached_go;
    systhread id = 0;
    ASSERT_EQ(systhread_create(
                  [](void *arg) -> void * {
                      while (!static_cast<std::atomic<bool> *>(arg)->load()) systhread_sleep(1);
                      return nullptr;
                  },
                  &go, 0, 0, 0, &id),
              0);
    // The thread is still looping on the flag here, so the refusal concerns a thread that is
    // really running.
    EXPECT_EQ(systhread_terminate(id), -1);
    EXPECT_EQ(systhread_detach(id), 0);
    // A detached thread can no longer be joined, while detaching it a second time still answers 0.
    EXPECT_EQ(systhread_join(id, nullptr), -1);
    EXPECT_EQ(systhread_detach(id), 0);
    // Set after the checks, so the thread stays alive for all of them; from here on it ends by
    // itself.
    go = true;
}

TEST(SysthreadTest, SelfEqualAndTheMainThread) {
    systhread self = systhread_self();
    EXPECT_NE(self, 0u);
    EXPECT_EQ(systhread_equal(self, self), 1);
    // Zero names no thread and therefore does not even equal itself.
    EXPECT_EQ(systhread_equal(0, 0), 0);
    EXPECT_EQ(systhread_equal(self, self + 1), 0);
    // The test binary's main thread started the kernel.
    EXPECT_EQ(kiv::main_thread_id(), self);
    EXPECT_EQ(systhread_ismainthread(), 1);
    // Starts at -1, which is neither answer, so a thread that failed to run would be noticed.
    long other = -1;
    on_kernel_thread([&] { other = systhread_ismainthread(); });
    EXPECT_EQ(other, 0);
}

TEST(SysthreadTest, PrioritiesMapTwoKernelStepsToOneSystemStep) {
    // Keeps the thread alive while its priority is changed from outside.
    std::atomic<bool> go{false};
    systhread id = 0;
    ASSERT_EQ(systhread_create(
                  [](void *arg) -> void * {
                      while (!static_cast<std::atomic<bool> *>(arg)->load()) systhread_sleep(1);
                      return nullptr;
                  },
                  &go, 0, 0, 0, &id),
              0);
    // Odd values lose their last step towards zero: 5 becomes 4 and -5 becomes -4. The order of
    // the cases matters, because 100 is not applied and the 6 left by the case before it must
    // still be there.
    struct {
        long set;
        long expect;
    } cases[] = {{30, 30}, {5, 4}, {-30, -30}, {-5, -4}, {1, 0}, {7, 6}, {100, 6}, {0, 0}};
    for (const auto &c : cases) {
        // The answer is non-zero for a real thread, even for 100, which changes nothing. Thread 0
        // gets 0, as checked at the end.
        EXPECT_NE(systhread_setpriority(id, c.set), 0) << c.set;
        EXPECT_EQ(systhread_getpriority(id), c.expect) << "after " << c.set;
    }
    // The thread leaves its loop only on this flag, so it has to be set before the join.
    go = true;
    ASSERT_EQ(systhread_join(id, nullptr), 0);
    EXPECT_EQ(systhread_setpriority(0, 10), 0);
    EXPECT_EQ(systhread_getpriority(0), 0);
}

TEST(SysthreadTest, ANewThreadRunsWithItsPriorityAndWithoutDenormals) {
    // Filled by the new thread and read after the join, which makes a lock unnecessary.
    struct seen {
        long priority = 0;
        unsigned csr = 0;
    } s;
    systhread id = 0;
    ASSERT_EQ(systhread_create(
                  [](void *arg) -> void * {
                      auto *p = static_cast<seen *>(arg);
                      // Read from inside the thread, to show that the priority passed at creation
                      // is in force when its function runs.
                      p->priority = systhread_getpriority(systhread_self());
                      p->csr = _mm_getcsr();
                      return nullptr;
                  },
                  &s, 0, 30, 0, &id),
              0);
    ASSERT_EQ(systhread_join(id, nullptr), 0);
    EXPECT_EQ(s.priority, 30);
    // In the SSE control register 0x8000 is flush-to-zero and 0x0040 is denormals-are-zero. The
    // mask leaves the remaining bits out of the comparison.
    EXPECT_EQ(s.csr & 0x8040u, 0x8040u);
}

TEST(SysthreadTest, AudioMarksNestAndAnUnmatchedEndLeavesTheThreadUnmarked) {
    // A thread of its own keeps the marks away from the thread that runs the other tests.
    on_kernel_thread([] {
        EXPECT_EQ(systhread_isaudiothread(), 0);
        systhread_markasaudiothread_begin();
        systhread_markasaudiothread_begin();
        // Two begins and one end leave a depth of 1, so the thread still counts as an audio
        // thread.
        systhread_markasaudiothread_end();
        EXPECT_EQ(systhread_isaudiothread(), 1);
        systhread_markasaudiothread_end();
        EXPECT_EQ(systhread_isaudiothread(), 0);
        // One end too many. The test requires the mark to remain off after it.
        systhread_markasaudiothread_end();
        EXPECT_EQ(systhread_isaudiothread(), 0);
    });
}

// Global because the hook is a plain function without an argument that could carry a counter.
std::atomic<int> g_released{0};
void count_release() { ++g_released; }

TEST(SysthreadTest, InterruptLevelMarkIsPerThreadAndReleasedWhenTheThreadEnds) {
    EXPECT_EQ(systhread_istimerthread(), 0);
    // The hook is shared by the whole process, so the old one is kept and put back for the tests
    // that follow.
    auto saved = kiv::outlet_stack_release_hook;
    kiv::outlet_stack_release_hook = count_release;
    g_released = 0;
    // Both start at the opposite of the expected answer, so a thread that did not run cannot pass.
    long marked = 0, fresh = 1;
    on_kernel_thread([&] {
        kiv::set_interrupt_level(true);
        marked = systhread_istimerthread();
    });
    // The thread before this one was marked; a new one must still start unmarked.
    on_kernel_thread([&] { fresh = systhread_istimerthread(); });
    // A thread that leaves through systhread_exit is released too.
    systhread id = 0;
    ASSERT_EQ(systhread_create(
                  [](void *) -> void * {
                      kiv::set_interrupt_level(true);
                      systhread_exit(0);
                      return nullptr;
                  },
                  nullptr, 0, 0, 0, &id),
              0);
    ASSERT_EQ(systhread_join(id, nullptr), 0);
    // Restored only after the last thread is joined, so that its release is still counted.
    kiv::outlet_stack_release_hook = saved;
    EXPECT_EQ(marked, 1);
    EXPECT_EQ(fresh, 0);
    // Three threads ended, but only the two that set the mark count as released.
    EXPECT_EQ(g_released.load(), 2);
    EXPECT_EQ(systhread_istimerthread(), 0);
}

TEST(SysthreadTest, StackLimitIs64KiBAboveTheStackBase) {
    constexpr long kStack = 256 * 1024;
    uintptr_t limit = 0, local = 0, base = 0;
    on_kernel_thread(
        [&] {
            // A local variable gives an address inside the thread's current frame; volatile keeps
            // it from being optimised away.
            volatile char here = 0;
            local = reinterpret_cast<uintptr_t>(&here);
            limit = kiv::stack_limit();
            base = reinterpret_cast<uintptr_t>(kiv::os::stack_base());
        },
        kStack);
    // The system may hand the thread a reused stack larger than asked for, so
    // the limit is checked against the stack the thread really has.
    ASSERT_NE(base, 0u);
    EXPECT_EQ(limit, base + 65536);
    // The stack grows downwards, so the base is its lowest address and a running frame must lie
    // above the limit.
    ASSERT_LT(limit, local);
    // The frame sits near the top of the stack, so its distance from the base shows the usable
    // size: at least 262144 - 65536 = 196608 bytes.
    EXPECT_GE(local - base, static_cast<uintptr_t>(kStack - 65536));
    EXPECT_FALSE(kiv::test::has_post(kiv::test::drain_posts(), "Error querying stack base."));

    volatile char here = 0;
    // The limit must also work on the test's own thread, which on_kernel_thread did not create.
    EXPECT_LT(kiv::stack_limit(), reinterpret_cast<uintptr_t>(&here));
}

// ---- mutexes and critical regions ---------------------------------------------------------

// Answers whether another thread can take the lock at this moment.
bool other_thread_can_enter(critical_region r) {
    // The attempt needs a different thread, because the owner can enter its own region again and
    // would see success. The join makes the result readable.
    bool entered = false;
    std::thread([&] {
        entered = critical_tryenter(r) == 0;
        // A successful attempt is undone at once, so asking does not change the state of the lock.
        if (entered) critical_exit(r);
    }).join();
    return entered;
}

TEST(SysthreadCriticalTest, NullAndMinusOneAreTheOneGlobalRegion) {
    critical_region minus_one = reinterpret_cast<critical_region>(-1);
    critical_enter(nullptr);
    EXPECT_FALSE(other_thread_can_enter(minus_one));
    EXPECT_FALSE(other_thread_can_enter(nullptr));
    EXPECT_EQ(critical_tryenter(minus_one), 0);  // recursive for the owner
    // Each further entry by the owner needs its own exit before other threads can get in.
    critical_exit(minus_one);
    EXPECT_EQ(systhread_mutex_trylock(nullptr), 0);  // mutexes select it the same way
    systhread_mutex_unlock(nullptr);
    // The scheduler's run lock is this same section.
    EXPECT_TRUE(kiv::os::critsec_tryenter(kiv::global_critical()));
    kiv::os::critsec_exit(kiv::global_critical());
    critical_exit(nullptr);
    // Four entries (the enter, two tries and the scheduler's lock) have been matched by four
    // exits, so the region must be free again.
    EXPECT_TRUE(other_thread_can_enter(minus_one));
    critical_free(nullptr);  // never frees the global region
    critical_free(minus_one);
    EXPECT_TRUE(other_thread_can_enter(nullptr));
}

TEST(SysthreadCriticalTest, OwnRegionsAndMutexesExcludeOtherThreads) {
    critical_region r = nullptr;
    critical_new(&r);
    ASSERT_NE(r, nullptr);
    critical_enter(r);
    EXPECT_FALSE(other_thread_can_enter(r));
    EXPECT_TRUE(other_thread_can_enter(nullptr));  // the global region is another lock
    critical_exit(r);
    EXPECT_TRUE(other_thread_can_enter(r));
    critical_free(r);
    critical_new(nullptr);  // nothing to store into

    systhread_mutex m = nullptr;
    ASSERT_EQ(systhread_mutex_new(&m, 0), 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(systhread_mutex_lock(m), 0);
    long other = 0;
    std::thread([&] { other = systhread_mutex_trylock(m); }).join();
    // Here 1 means that another thread holds the mutex; 0 would mean that it was taken.
    EXPECT_EQ(other, 1);
    EXPECT_EQ(systhread_mutex_unlock(m), 0);
    std::thread([&] {
        other = systhread_mutex_trylock(m);
        // The unlock runs on the thread that took the lock, before that thread ends.
        if (other == 0) systhread_mutex_unlock(m);
    }).join();
    EXPECT_EQ(other, 0);
    systhread_mutex_free(m);
    systhread_mutex_free(nullptr);
    EXPECT_EQ(systhread_mutex_new(nullptr, 0), -1);
}

TEST(SysthreadCriticalTest, NewlockFromTwoThreadsOnOneNullVariableMakesOneMutex) {
    // The race depends on timing, so it is repeated, each time with a fresh null variable.
    for (int round = 0; round < 200; ++round) {
        systhread_mutex var = nullptr;
        std::atomic<int> ready{0};
        systhread_mutex seen[2] = {nullptr, nullptr};
        long answers[2] = {-1, -1};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, t] {
                // Each thread announces itself and spins until both are there, so that the two
                // calls below overlap as closely as possible.
                ++ready;
                while (ready.load() < 2) {
                }
                // On a null variable this call creates the mutex, and it returns with the mutex
                // locked. Both threads may try to create one, but only one may end up in var.
                answers[t] = systhread_mutex_newlock(&var, 0);
                // Read atomically because the other thread may be working on var at the same
                // moment.
                seen[t] = std::atomic_ref<void *>(var).load();
                systhread_mutex_unlock(seen[t]);
            });
        for (auto &t : threads) t.join();
        ASSERT_EQ(answers[0], 0);
        ASSERT_EQ(answers[1], 0);
        ASSERT_NE(var, nullptr);
        // If each thread had locked a mutex of its own, one of the two pointers would differ from
        // var.
        ASSERT_EQ(seen[0], var);
        ASSERT_EQ(seen[1], var);
        systhread_mutex_free(var);
    }
}

TEST(SysthreadCriticalTest, NewlockLocksAnExistingMutexAndCountsStayExact) {
    systhread_mutex var = nullptr;
    // A plain variable, so only the mutex keeps the increments from being lost. Four threads of
    // 10000 rounds must give exactly 40000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                systhread_mutex_newlock(&var, 0);
                ++counter;
                systhread_mutex_unlock(var);
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(counter, 40000);
    systhread_mutex_free(var);
    EXPECT_EQ(systhread_mutex_newlock(nullptr, 0), -1);
}

// ---- conditions ---------------------------------------------------------------------------

// n threads each wait once on the condition and count their wake.
struct cond_waiters {
    systhread_cond cond = nullptr;
    systhread_mutex mutex = nullptr;
    int waiting = 0;  // under mutex
    // Raised after the mutex has been released and read without it, hence atomic.
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;

    explicit cond_waiters(int n) {
        // The condition and the mutex must exist before the first thread starts, since the threads
        // use them at once.
        systhread_cond_new(&cond, nullptr);
        systhread_mutex_new(&mutex, 0);
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this] {
                systhread_mutex_lock(mutex);
                ++waiting;
                // The wait gives up the mutex while sleeping and holds it again on return, so the
                // unlock after it is needed.
                systhread_cond_wait(cond, mutex);
                systhread_mutex_unlock(mutex);
                ++woken;
            });
        // Once every thread has counted itself, each one is inside the wait
        // (it holds the mutex until the wait releases it).
        for (;;) {
            systhread_mutex_lock(mutex);
            int w = waiting;
            systhread_mutex_unlock(mutex);
            if (w == n) break;
            systhread_sleep(1);
        }
    }
    // Returns once at least n threads have woken. It does not notice extra ones; a test that cares
    // checks the count itself.
    void wait_for(int n) {
        while (woken.load() < n) systhread_sleep(1);
    }
    ~cond_waiters() {
        // The joins come first because the threads still use the condition and the mutex. A test
        // must therefore have woken every waiter before this object goes away.
        for (auto &t : threads) t.join();
        systhread_cond_free(cond);
        systhread_mutex_free(mutex);
    }
};

TEST(SysthreadCondTest, SignalWakesOneWaiterAndBroadcastWakesAll) {
    cond_waiters w(4);
    systhread_mutex_lock(w.mutex);
    EXPECT_EQ(systhread_cond_signal(w.cond), 0);
    systhread_mutex_unlock(w.mutex);
    w.wait_for(1);
    // Gives a second waiter, woken by mistake, time to count itself before the check.
    systhread_sleep(30);
    EXPECT_EQ(w.woken.load(), 1);
    // Three waiters are left, and the broadcast must bring the count from 1 to 4.
    EXPECT_EQ(systhread_cond_broadcast(w.cond), 0);
    w.wait_for(4);
}

TEST(SysthreadCondTest, SignalsInQuickSuccessionWakeAsManyWaiters) {
    cond_waiters w(3);
    // Not one of these may be lost, even before any waiter has been scheduled.
    systhread_cond_signal(w.cond);
    systhread_cond_signal(w.cond);
    systhread_cond_signal(w.cond);
    w.wait_for(3);
}

TEST(SysthreadCondTest, ASignalWithNoWaiterIsNotKept) {
    // With no waiters of its own, the object only supplies the condition and the mutex.
    cond_waiters w(0);
    systhread_cond_signal(w.cond);
    systhread_cond_broadcast(w.cond);
    std::atomic<bool> woke{false};
    std::thread t([&] {
        systhread_mutex_lock(w.mutex);
        systhread_cond_wait(w.cond, w.mutex);
        systhread_mutex_unlock(w.mutex);
        woke = true;
    });
    // Long enough for the thread to reach its wait; had the earlier signal or broadcast been kept,
    // it would have woken by now.
    systhread_sleep(30);
    EXPECT_FALSE(woke.load());
    for (;;) {  // the waiter is counted once it has released the mutex
        // Repeated because a signal sent before the thread is waiting has no effect.
        systhread_cond_signal(w.cond);
        if (woke.load()) break;
        systhread_sleep(1);
    }
    t.join();
}

TEST(SysthreadCondTest, ProducerAndConsumersLoseNoItem) {
    systhread_cond cond = nullptr;
    ASSERT_EQ(systhread_cond_new(&cond, nullptr), 0);
    systhread_mutex mutex = nullptr;
    systhread_mutex_new(&mutex, 0);
    constexpr int kItems = 20000;
    int queued = 0, taken = 0;  // under mutex
    bool finished = false;
    std::vector<std::thread> consumers;
    for (int c = 0; c < 3; ++c)
        consumers.emplace_back([&] {
            // The consumer holds the mutex through its whole loop; the wait is what lets the
            // producer and the other consumers in.
            systhread_mutex_lock(mutex);
            for (;;) {
                while (queued == 0 && !finished) systhread_cond_wait(cond, mutex);
                // An empty queue after the wait means that finished is set. Items still queued at
                // that point are taken first, and the loop is left with the mutex held.
                if (queued == 0) break;
                --queued;
                ++taken;
            }
            systhread_mutex_unlock(mutex);
        });
    for (int i = 0; i < kItems; ++i) {
        systhread_mutex_lock(mutex);
        ++queued;
        systhread_cond_signal(cond);
        systhread_mutex_unlock(mutex);
    }
    systhread_mutex_lock(mutex);
    // The producer ends the run only when the queue is empty, and it lets go of the mutex while
    // sleeping so that the consumers can drain it.
    while (queued != 0) {
        systhread_mutex_unlock(mutex);
        systhread_sleep(1);
        systhread_mutex_lock(mutex);
    }
    finished = true;
    // Several consumers may be asleep, and each of them has to wake to see the flag.
    systhread_cond_broadcast(cond);
    systhread_mutex_unlock(mutex);
    for (auto &t : consumers) t.join();
    EXPECT_EQ(taken, kItems);
    systhread_cond_free(cond);
    systhread_mutex_free(mutex);
}

TEST(SysthreadCondTest, NullArgumentsAreRefused) {
    EXPECT_EQ(systhread_cond_new(nullptr, nullptr), -1);
    EXPECT_EQ(systhread_cond_free(nullptr), -1);
    EXPECT_EQ(systhread_cond_signal(nullptr), -1);
    EXPECT_EQ(systhread_cond_broadcast(nullptr), -1);
    EXPECT_EQ(systhread_cond_wait(nullptr, nullptr), -1);
}

// ---- reader/writer locks ------------------------------------------------------------------

struct rwlock_fixture : ::testing::Test {
    systhread_rwlock lock = nullptr;
    // Every test gets a fresh lock, so a spin time set in one does not carry over to the next.
    void SetUp() override { ASSERT_EQ(systhread_rwlock_new(&lock, 0), 0); }
    void TearDown() override { EXPECT_EQ(systhread_rwlock_free(lock), 0); }
};

using SysthreadRwlockTest = rwlock_fixture;

TEST_F(SysthreadRwlockTest, AWriterWithASpinTimeGivesUpWhileAReaderHoldsThenSucceeds) {
    // The spin time is in milliseconds: 5.0 means that the writer must have waited at least
    // 5000000 ns before giving up.
    ASSERT_EQ(systhread_rwlock_setspintime(lock, 5.0), 0);
    double spin = 0;
    EXPECT_EQ(systhread_rwlock_getspintime(lock, &spin), 0);
    EXPECT_EQ(spin, 5.0);
    ASSERT_EQ(systhread_rwlock_rdlock(lock), 0);
    long answer = 0;
    int64_t waited_ns = 0;
    std::thread([&] {
        int64_t start = kiv::os::time_ns();
        answer = systhread_rwlock_wrlock(lock);
        waited_ns = kiv::os::time_ns() - start;
    }).join();
    EXPECT_EQ(answer, -1);
    EXPECT_GE(waited_ns, 5000000);
    // The writer withdrew: another reader still gets in at once.
    EXPECT_EQ(systhread_rwlock_tryrdlock(lock), 0);
    EXPECT_EQ(systhread_rwlock_rdunlock(lock), 0);
    // Two read locks are open here, the first one and the one from the try, so two unlocks are
    // needed before a writer can get in.
    EXPECT_EQ(systhread_rwlock_rdunlock(lock), 0);
    std::thread([&] {
        answer = systhread_rwlock_wrlock(lock);
        // Only a lock that was really taken is given back.
        if (answer == 0) systhread_rwlock_wrunlock(lock);
    }).join();
    EXPECT_EQ(answer, 0);
}

TEST_F(SysthreadRwlockTest, AReaderWithASpinTimeGivesUpWhileAWriterHolds) {
    // The same limit applies to readers: the attempt below answers -1 after its spin time instead
    // of waiting for the writer.
    systhread_rwlock_setspintime(lock, 5.0);
    ASSERT_EQ(systhread_rwlock_wrlock(lock), 0);
    long answer = 0;
    std::thread([&] { answer = systhread_rwlock_rdlock(lock); }).join();
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(systhread_rwlock_wrunlock(lock), 0);
    std::thread([&] {
        answer = systhread_rwlock_rdlock(lock);
        if (answer == 0) systhread_rwlock_rdunlock(lock);
    }).join();
    EXPECT_EQ(answer, 0);
}

TEST_F(SysthreadRwlockTest, TryLocksFailAgainstTheOtherSideAndLeaveTheCountsIntact) {
    ASSERT_EQ(systhread_rwlock_rdlock(lock), 0);
    long answer = 0;
    std::thread([&] { answer = systhread_rwlock_trywrlock(lock); }).join();
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(systhread_rwlock_rdunlock(lock), 0);

    // A failed write attempt must leave no trace, or this one would fail on a free lock.
    ASSERT_EQ(systhread_rwlock_trywrlock(lock), 0);
    std::thread([&] { answer = systhread_rwlock_tryrdlock(lock); }).join();
    EXPECT_EQ(answer, -1);
    std::thread([&] { answer = systhread_rwlock_trywrlock(lock); }).join();
    EXPECT_EQ(answer, -1);  // writers exclude each other
    EXPECT_EQ(systhread_rwlock_wrunlock(lock), 0);

    // Nothing is left counted: both sides get in again.
    EXPECT_EQ(systhread_rwlock_tryrdlock(lock), 0);
    EXPECT_EQ(systhread_rwlock_rdunlock(lock), 0);
    EXPECT_EQ(systhread_rwlock_trywrlock(lock), 0);
    EXPECT_EQ(systhread_rwlock_wrunlock(lock), 0);
    // An unlock without a lock is refused instead of unbalancing the counts.
    EXPECT_EQ(systhread_rwlock_rdunlock(lock), -1);
    EXPECT_EQ(systhread_rwlock_wrunlock(lock), -1);
}

TEST_F(SysthreadRwlockTest, AReaderArrivingWhileAWriterWaitsLetsTheWriterFinish) {
    // No spin time is set in this test, so the writer waits for the reader instead of giving up.
    ASSERT_EQ(systhread_rwlock_rdlock(lock), 0);
    // Each thread takes the next number while it holds the lock, so the numbers record who got in
    // first.
    std::atomic<int> order{0};
    int writer_step = 0, reader_step = 0;
    std::thread writer([&] {
        systhread_rwlock_wrlock(lock);
        writer_step = ++order;
        systhread_rwlock_wrunlock(lock);
    });
    // Wait until the writer is in (a try-read then fails); it now waits for the first reader.
    while (systhread_rwlock_tryrdlock(lock) == 0) {
        // A try that succeeds has taken a read lock, which must be returned or the writer could
        // not proceed.
        systhread_rwlock_rdunlock(lock);
        systhread_sleep(1);
    }
    std::thread reader([&] {
        systhread_rwlock_rdlock(lock);
        reader_step = ++order;
        systhread_rwlock_rdunlock(lock);
    });
    // Gives the second reader time to arrive and, if the lock let it, to overtake the writer.
    systhread_sleep(20);
    EXPECT_EQ(order.load(), 0);  // the reader waits behind the writer
    // Releasing the first reader lets the writer in, and the second reader follows it.
    systhread_rwlock_rdunlock(lock);
    writer.join();
    reader.join();
    EXPECT_EQ(writer_step, 1);
    EXPECT_EQ(reader_step, 2);
}

TEST_F(SysthreadRwlockTest, ReadersAndWritersArrivingTogetherAllFinishAndWritersExcludeReaders) {
    long a = 0, b = 0;  // a writer changes both; a reader must see them equal
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                ASSERT_EQ(systhread_rwlock_wrlock(lock), 0);
                // Plain increments: the totals reach 2 * 5000 = 10000 only if the writers also
                // exclude each other.
                ++a;
                ++b;
                systhread_rwlock_wrunlock(lock);
            }
        });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                ASSERT_EQ(systhread_rwlock_rdlock(lock), 0);
                // Between the two increments a is one ahead of b, so a reader admitted during a
                // write could see them differ.
                if (std::atomic_ref<long>(a).load() != std::atomic_ref<long>(b).load()) torn = true;
                systhread_rwlock_rdunlock(lock);
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(a, 10000);
    EXPECT_EQ(b, 10000);
    EXPECT_FALSE(torn.load());
}

TEST(SysthreadRwlockArgsTest, BadKindsAndNullArgumentsAreRefused) {
    // Starts non-null to show that a refused kind clears the variable. Kinds 0 and 1 are accepted;
    // 2 and -1 are not.
    systhread_rwlock l = reinterpret_cast<systhread_rwlock>(1);
    EXPECT_EQ(systhread_rwlock_new(&l, 2), -1);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(systhread_rwlock_new(&l, -1), -1);
    EXPECT_EQ(systhread_rwlock_new(nullptr, 0), -1);
    ASSERT_EQ(systhread_rwlock_new(&l, 1), 0);
    EXPECT_EQ(systhread_rwlock_getspintime(l, nullptr), -1);
    // Starts at -1 so that the 0.0 of a new lock is seen to be written.
    double ms = -1;
    EXPECT_EQ(systhread_rwlock_getspintime(l, &ms), 0);
    EXPECT_EQ(ms, 0.0);
    EXPECT_EQ(systhread_rwlock_free(l), 0);
    EXPECT_EQ(systhread_rwlock_rdlock(nullptr), -1);
    EXPECT_EQ(systhread_rwlock_wrlock(nullptr), -1);
    EXPECT_EQ(systhread_rwlock_setspintime(nullptr, 1), -1);
    EXPECT_EQ(systhread_rwlock_free(nullptr), -1);
}

// ---- thread-local keys --------------------------------------------------------------------

TEST(SysthreadKeyTest, ADestructorIsRefusedWithAPostedErrorAndTheKeyUntouched) {
    kiv::test::clear_posts();
    // A recognisable value that must survive the refusal; systhread_rwlock_new, by contrast,
    // clears its output when it refuses.
    systhread_key key = reinterpret_cast<systhread_key>(0x1234);
    EXPECT_EQ(systhread_key_create(&key, [](void *) {}), -1);
    EXPECT_EQ(key, reinterpret_cast<systhread_key>(0x1234));
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "systhread_key_create: destructor must be NULL!",
                                    POSTKIND_ERROR));
}

TEST(SysthreadKeyTest, ValuesArePerThreadAndADeletedKeyIsGone) {
    systhread_key key = nullptr;
    ASSERT_EQ(systhread_key_create(&key, nullptr), 0);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(systhread_getspecific(key), nullptr);
    int mine = 1, theirs = 2;
    EXPECT_EQ(systhread_setspecific(key, &mine), 0);
    // Starts non-null, so the null found later proves that the new thread saw an empty slot
    // despite the value set here.
    void *seen = &theirs, *after = nullptr;
    on_kernel_thread([&] {
        seen = systhread_getspecific(key);
        systhread_setspecific(key, &theirs);
        after = systhread_getspecific(key);
    });
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(after, &theirs);
    // The other thread stored its own pointer under the same key, and this thread's value must be
    // unaffected.
    EXPECT_EQ(systhread_getspecific(key), &mine);
    EXPECT_EQ(systhread_key_delete(key), 0);

    // A key made after the delete starts empty, though it may reuse the slot.
    systhread_key next = nullptr;
    ASSERT_EQ(systhread_key_create(&next, nullptr), 0);
    EXPECT_EQ(systhread_getspecific(next), nullptr);
    EXPECT_EQ(systhread_key_delete(next), 0);

    EXPECT_EQ(systhread_key_create(nullptr, nullptr), -1);
    EXPECT_EQ(systhread_key_delete(nullptr), -1);
    EXPECT_EQ(systhread_getspecific(nullptr), nullptr);
    EXPECT_EQ(systhread_setspecific(nullptr, &mine), -1);
}

// ---- named semaphores ---------------------------------------------------------------------

std::string semaphore_name(const char *stem) {
    // Named semaphores are visible to other processes, so the process id keeps test runs at the
    // same time apart.
    return std::string("kiv-systhread-test-") + stem + "-" + std::to_string(getpid());
}

TEST(SyssemTest, TrywaitTakesOnlyPostedCounts) {
    std::string name = semaphore_name("count");
    syssem s = nullptr;
    ASSERT_EQ(syssem_create(&s, name.c_str(), 0, 0), 0);
    ASSERT_NE(s, nullptr);
    // The count starts at 0, so the attempt fails at once rather than waiting.
    EXPECT_EQ(syssem_trywait(s), -1);
    EXPECT_EQ(syssem_post(s), 0);
    EXPECT_EQ(syssem_trywait(s), 0);
    EXPECT_EQ(syssem_trywait(s), -1);

    // A second handle on the same name shares the count.
    syssem other = nullptr;
    ASSERT_EQ(syssem_open(&other, name.c_str()), 0);
    EXPECT_EQ(syssem_post(other), 0);
    // This wait can return only because the post through the other handle raised the shared count.
    EXPECT_EQ(syssem_wait(s), 0);
    EXPECT_EQ(syssem_close(other), 0);
    EXPECT_EQ(syssem_close(s), 0);
    // Closing the handles and removing the name are separate steps; the name goes last.
    kiv::os::semaphore_remove(name.c_str());
}

TEST(SyssemTest, TheCountNeverPassesTheMaximum) {
    std::string name = semaphore_name("max");
    syssem s = nullptr;
    // The last argument is the starting count. It may be at most 32768, so 32769 and -1 are
    // refused.
    EXPECT_EQ(syssem_create(&s, name.c_str(), 0, 32769), -1);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(syssem_create(&s, name.c_str(), 0, -1), -1);
    ASSERT_EQ(syssem_create(&s, name.c_str(), 0, 32768), 0);
    // The count already stands at 32768. The post is refused until the try below has lowered it to
    // 32767, after which one post fits again.
    EXPECT_EQ(syssem_post(s), -1);
    EXPECT_EQ(syssem_trywait(s), 0);
    EXPECT_EQ(syssem_post(s), 0);
    EXPECT_EQ(syssem_close(s), 0);
    kiv::os::semaphore_remove(name.c_str());
}

TEST(SyssemTest, MissingNamesAndNullHandlesAreRefused) {
    // Starts non-null to show that a failed open clears the handle.
    syssem s = reinterpret_cast<syssem>(1);
    EXPECT_EQ(syssem_open(&s, semaphore_name("absent").c_str()), -1);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(syssem_create(&s, nullptr, 0, 0), -1);
    EXPECT_EQ(syssem_create(nullptr, "x", 0, 0), -1);
    EXPECT_EQ(syssem_open(nullptr, "x"), -1);
    // Closing a null handle counts as success, while post, wait and trywait refuse one.
    EXPECT_EQ(syssem_close(nullptr), 0);
    EXPECT_EQ(syssem_post(nullptr), -1);
    EXPECT_EQ(syssem_wait(nullptr), -1);
    EXPECT_EQ(syssem_trywait(nullptr), -1);
}

}  // namespace
