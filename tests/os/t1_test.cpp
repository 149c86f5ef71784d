// Tests of one-shot timers: the real timer thread runs a callback once after
// its delay and never after a cancel; the fake runs them in due order when
// the test moves its clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "os/t1.h"

namespace {

std::atomic<int> g_fired{0};
void count(void *) { g_fired.fetch_add(1); }

TEST(T1Test, RealTimerFiresOnceAndCancelStopsIt) {
    g_fired = 0;
    uint32_t kept = kiv::os::t1_arm(1, count, nullptr);
    uint32_t cancelled = kiv::os::t1_arm(200, count, nullptr);
    ASSERT_NE(kept, 0u);
    ASSERT_NE(cancelled, 0u);
    EXPECT_TRUE(kiv::os::t1_cancel(cancelled));
    for (int i = 0; i < 500 && g_fired.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(g_fired.load(), 1);
    EXPECT_FALSE(kiv::os::t1_cancel(kept));  // already ran
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(g_fired.load(), 1);
}

std::vector<int> g_order;
void push(void *data) { g_order.push_back(int(reinterpret_cast<intptr_t>(data))); }

TEST(T1Test, FakeRunsDueTimersInOrder) {
    kiv::os::t1_fake(true);
    g_order.clear();
    kiv::os::t1_arm(5, push, reinterpret_cast<void *>(5));
    kiv::os::t1_arm(1, push, reinterpret_cast<void *>(1));
    uint32_t gone = kiv::os::t1_arm(3, push, reinterpret_cast<void *>(3));
    EXPECT_EQ(kiv::os::t1_fake_last_delay(), 3u);
    EXPECT_TRUE(kiv::os::t1_cancel(gone));
    kiv::os::t1_fake_advance(0.9);
    EXPECT_TRUE(g_order.empty());
    kiv::os::t1_fake_advance(4.1);
    EXPECT_EQ(g_order, (std::vector<int>{1, 5}));
    EXPECT_EQ(kiv::os::t1_fake_pending(), 0u);
    kiv::os::t1_fake(false);
}

TEST(T1Test, ArmingCanBeMadeToFail) {
    kiv::os::t1_fail_next();
    EXPECT_EQ(kiv::os::t1_arm(1, count, nullptr), 0u);
    uint32_t id = kiv::os::t1_arm(1000, count, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(kiv::os::t1_cancel(id));
}

}  // namespace
