// Tests of the platform's critical sections (recursive, exclusive across
// threads), events (auto-reset wakes one, manual-reset wakes all) and
// thread-local slots (a fresh slot reads null everywhere; no key limit).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "os/os.h"

namespace {

using namespace kiv::os;

TEST(OsCritsecTest, RecursiveForTheOwnerAndExclusiveForOthers) {
    critsec *c = critsec_new(200);
    ASSERT_NE(c, nullptr);
    critsec_enter(c);
    EXPECT_TRUE(critsec_tryenter(c));  // the owner may enter again
    critsec_exit(c);

    bool other = true;
    std::thread([&] { other = critsec_tryenter(c); }).join();
    EXPECT_FALSE(other);

    // A thread that does not own it cannot release it.
    std::thread([&] { critsec_exit(c); }).join();
    std::thread([&] { other = critsec_tryenter(c); }).join();
    EXPECT_FALSE(other);

    critsec_exit(c);
    std::thread([&] {
        other = critsec_tryenter(c);
        if (other) critsec_exit(c);
    }).join();
    EXPECT_TRUE(other);
    critsec_free(c);
}

TEST(OsCritsecTest, KeepsCountsExactUnderContention) {
    critsec *c = critsec_new(200);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                critsec_enter(c);
                critsec_enter(c);
                ++counter;
                critsec_exit(c);
                critsec_exit(c);
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(counter, 80000);
    critsec_free(c);
}

// Threads that spin, threads that sleep (a holder lingers now and then), threads
// that only try, and one that keeps leaving a section it never entered: nobody
// is ever inside with another, and every counted entry happened. Spin count 0
// sends every waiter straight to sleep.
TEST(OsCritsecTest, StaysExclusiveUnderMixedContention) {
    for (int spincount : {0, 200}) {
        SCOPED_TRACE(spincount);
        critsec *c = critsec_new(spincount);
        ASSERT_NE(c, nullptr);
        constexpr int kThreads = 6, kRounds = 3000;
        std::atomic<int> inside{0};
        std::atomic<bool> overlap{false}, done{false};
        long counter = 0;
        std::atomic<long> expected{0};
        auto work = [&] {
            if (inside.fetch_add(1) != 0) overlap = true;
            ++counter;
            inside.fetch_sub(1);
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRounds; ++i) {
                    if (t == 0 && !critsec_tryenter(c)) continue;
                    if (t != 0) {
                        critsec_enter(c);
                        critsec_enter(c);  // the owner enters again
                    }
                    work();
                    expected.fetch_add(1);
                    if (i % 1000 == 999) sleep_ms(2);  // the others go to sleep on it
                    if (t != 0) critsec_exit(c);
                    critsec_exit(c);
                }
            });
        std::thread rogue([&] {
            while (!done) {
                critsec_exit(c);  // not the owner: ignored
                thread_yield();
            }
        });
        for (auto &t : threads) t.join();
        done = true;
        rogue.join();
        EXPECT_FALSE(overlap);
        EXPECT_EQ(counter, expected.load());
        EXPECT_GE(counter, (kThreads - 1) * kRounds);
        // Left free: another thread gets it at once.
        bool got = false;
        std::thread([&] {
            got = critsec_tryenter(c);
            if (got) critsec_exit(c);
        }).join();
        EXPECT_TRUE(got);
        critsec_free(c);
    }
}

// While the process has one thread, sections are taken without atomic
// operations; one taken then is still held for the threads made afterwards, and
// its owner's exits (now with other threads about) free it exactly once.
TEST(OsCritsecTest, ASectionTakenBeforeTheFirstThreadStaysHeldAfter) {
    if (!critsec_single_threaded()) GTEST_SKIP() << "other threads already run in this process";
    critsec *c = critsec_new(200);
    critsec_enter(c);
    critsec_enter(c);
    auto other_gets_it = [c] {
        bool got = false;
        std::thread([&] {
            got = critsec_tryenter(c);
            if (got) critsec_exit(c);
        }).join();
        return got;
    };
    EXPECT_FALSE(other_gets_it());
    critsec_exit(c);
    EXPECT_FALSE(other_gets_it());
    critsec_exit(c);
    EXPECT_TRUE(other_gets_it());
    critsec_free(c);
}

// A thread asleep on a held section runs once the holder leaves.
TEST(OsCritsecTest, ASleeperWakesWhenTheHolderLeaves) {
    critsec *c = critsec_new(0);
    critsec_enter(c);
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        critsec_enter(c);
        entered = true;
        critsec_exit(c);
    });
    sleep_ms(20);
    EXPECT_FALSE(entered);
    critsec_exit(c);
    waiter.join();
    EXPECT_TRUE(entered);
    critsec_free(c);
}

// Starts n threads that each wait on e once and count their wake.
struct event_waiters {
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    event_waiters(event *e, int n) {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this, e] {
                event_wait(e);
                ++woken;
            });
    }
    void wait_for(int n) {
        while (woken.load() < n) sleep_ms(1);
    }
    void join() {
        for (auto &t : threads) t.join();
    }
};

TEST(OsEventTest, AutoResetReleasesOneWaiterPerSet) {
    event *e = event_new(false);
    ASSERT_NE(e, nullptr);
    event_waiters w(e, 3);
    sleep_ms(20);
    event_set(e);
    w.wait_for(1);
    sleep_ms(20);
    EXPECT_EQ(w.woken.load(), 1);
    event_set(e);
    event_set(e);
    w.wait_for(3);
    w.join();
    // A set with nobody waiting stays until one wait takes it.
    event_set(e);
    event_wait(e);
    event_free(e);
}

TEST(OsEventTest, ManualResetReleasesEveryWaiterUntilReset) {
    event *e = event_new(true);
    ASSERT_NE(e, nullptr);
    event_waiters w(e, 3);
    sleep_ms(20);
    EXPECT_EQ(w.woken.load(), 0);
    event_set(e);
    w.wait_for(3);
    w.join();
    event_wait(e);  // still set
    event_reset(e);
    event_waiters late(e, 1);
    sleep_ms(20);
    EXPECT_EQ(late.woken.load(), 0);
    event_set(e);
    late.wait_for(1);
    late.join();
    event_free(e);
}

TEST(OsTlsTest, ValuesArePerThreadAndAFreshSlotReadsNull) {
    int slot = tls_alloc();
    ASSERT_GE(slot, 0);
    int here = 1, there = 2;
    EXPECT_TRUE(tls_set(slot, &here));
    void *seen_there = &there;
    void *after_set = nullptr;
    std::thread([&] {
        seen_there = tls_get(slot);
        tls_set(slot, &there);
        after_set = tls_get(slot);
    }).join();
    EXPECT_EQ(seen_there, nullptr);
    EXPECT_EQ(after_set, &there);
    EXPECT_EQ(tls_get(slot), &here);

    EXPECT_TRUE(tls_free(slot));
    EXPECT_FALSE(tls_free(slot));
    EXPECT_EQ(tls_get(slot), nullptr);
    EXPECT_FALSE(tls_set(slot, &here));
    // The slot comes back, reading null, not the value of its earlier life.
    int again = tls_alloc();
    ASSERT_EQ(again, slot);
    EXPECT_EQ(tls_get(again), nullptr);
    tls_free(again);
}

TEST(OsTlsTest, OffersMoreSlotsThanTheSystemKeyLimit) {
    std::vector<int> slots;
    for (int i = 0; i < 3000; ++i) {
        int s = tls_alloc();
        ASSERT_GE(s, 0);
        slots.push_back(s);
    }
    for (size_t i = 0; i < slots.size(); ++i) ASSERT_TRUE(tls_set(slots[i], reinterpret_cast<void *>(i + 1)));
    for (size_t i = 0; i < slots.size(); ++i) ASSERT_EQ(tls_get(slots[i]), reinterpret_cast<void *>(i + 1));
    for (int s : slots) tls_free(s);
    EXPECT_EQ(tls_get(-1), nullptr);
    EXPECT_FALSE(tls_set(-1, nullptr));
}

}  // namespace
