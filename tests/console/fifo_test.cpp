// Tests of the console post FIFO: capacity, chunked takes, wrap-around, resizing
// and many pushers against one taker.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "console/console.h"
#include "kiv/sysmem.h"

namespace {

// The FIFO never reads through its pointers, so plain numbers stand in for records.
kivwindow_post *item(uintptr_t n) { return reinterpret_cast<kivwindow_post *>(n); }
uintptr_t number(kivwindow_post *p) { return reinterpret_cast<uintptr_t>(p); }

class FifoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kiv::kivwindow_getdequeuesize(), 128);
        fifo = kiv::kivwindow_fifo_new(10000);
        ASSERT_NE(fifo, nullptr);
    }
    void TearDown() override { kiv::kivwindow_fifo_free(fifo); }

    void push_numbers(uintptr_t from, uintptr_t count) {
        for (uintptr_t i = 0; i < count; i++) ASSERT_EQ(kiv::kivwindow_fifo_push(fifo, item(from + i)), 0);
    }
    // Takes one chunk and answers its numbers in the order taken.
    std::vector<uintptr_t> take() {
        kivwindow_post **batch = nullptr;
        long n = kiv::kivwindow_fifo_popall(fifo, &batch);
        std::vector<uintptr_t> out;
        for (long i = 0; i < n; i++) out.push_back(number(batch[i]));
        if (batch) sysmem_freeptr(batch);
        return out;
    }

    kivwindow_fifo *fifo = nullptr;
};

TEST_F(FifoTest, HoldsOneLessThanItsCapacity) {
    push_numbers(1, 9999);
    EXPECT_EQ(kiv::kivwindow_fifo_push(fifo, item(10000)), 1);
    EXPECT_EQ(kiv::kivwindow_fifo_count(fifo), 9999);
    // The refused pointer was not stored: the first and last taken are 1 and 9999.
    std::vector<uintptr_t> all;
    for (auto chunk = take(); !chunk.empty(); chunk = take()) all.insert(all.end(), chunk.begin(), chunk.end());
    ASSERT_EQ(all.size(), 9999u);
    EXPECT_EQ(all.front(), 1u);
    EXPECT_EQ(all.back(), 9999u);
}

TEST_F(FifoTest, TakesAtMostOneChunkInOrder) {
    push_numbers(1, 300);
    std::vector<uintptr_t> first = take();
    ASSERT_EQ(first.size(), 128u);
    for (uintptr_t i = 0; i < 128; i++) EXPECT_EQ(first[i], i + 1);
    EXPECT_EQ(kiv::kivwindow_fifo_count(fifo), 172);
    EXPECT_EQ(take().size(), 128u);
    std::vector<uintptr_t> last = take();
    ASSERT_EQ(last.size(), 44u);
    EXPECT_EQ(last.back(), 300u);
}

TEST_F(FifoTest, TakeAcrossTheEndOfTheRingKeepsOrder) {
    // Brings the read index to 9995, then fills slots 9995..9999 and 0..4.
    push_numbers(1, 9995);
    while (!take().empty()) {
    }
    push_numbers(100001, 10);
    EXPECT_EQ(kiv::kivwindow_fifo_count(fifo), 10);
    std::vector<uintptr_t> got = take();
    ASSERT_EQ(got.size(), 10u);
    for (uintptr_t i = 0; i < 10; i++) EXPECT_EQ(got[i], 100001 + i);
    EXPECT_EQ(kiv::kivwindow_fifo_count(fifo), 0);
    // The read index now sits at 5: the ring keeps working across the seam.
    push_numbers(200001, 9999);
    EXPECT_EQ(kiv::kivwindow_fifo_push(fifo, item(1)), 1);
    EXPECT_EQ(take().front(), 200001u);
}

TEST_F(FifoTest, EmptyTakeAnswersZeroAndNoBlock) {
    kivwindow_post **batch = reinterpret_cast<kivwindow_post **>(uintptr_t(0x1234));
    EXPECT_EQ(kiv::kivwindow_fifo_popall(fifo, &batch), 0);
    EXPECT_EQ(batch, nullptr);
    EXPECT_EQ(kiv::kivwindow_fifo_popall(fifo, nullptr), 0);
}

TEST_F(FifoTest, ResizeToTheSameCapacityKeepsTheItems) {
    push_numbers(1, 50);
    kiv::kivwindow_fifo_resize(fifo, 10000);
    EXPECT_EQ(kiv::kivwindow_fifo_count(fifo), 50);
    EXPECT_EQ(take().front(), 1u);
}

TEST_F(FifoTest, ResizeToAnotherCapacityEmptiesIt) {
    push_numbers(1, 50);
    kiv::kivwindow_fifo_resize(fifo, 20000);
    EXPECT_EQ(kiv::kivwindow_fifo_count(fifo), 0);
    EXPECT_EQ(kiv::kivwindow_fifo_capacity(fifo), 20000);
    EXPECT_TRUE(take().empty());
    push_numbers(1, 19999);
    EXPECT_EQ(kiv::kivwindow_fifo_push(fifo, item(1)), 1);
}

std::vector<uintptr_t> g_discarded;

TEST_F(FifoTest, ResizeDiscardingHandsOverEveryQueuedPointerInOrder) {
    // Queue across the seam so the discard walks the wrap too.
    push_numbers(1, 9998);
    while (!take().empty()) {
    }
    push_numbers(1, 6);
    g_discarded.clear();
    kiv::kivwindow_fifo_resize_discarding(fifo, 12000, [](kivwindow_post *p) { g_discarded.push_back(number(p)); });
    EXPECT_EQ(g_discarded, (std::vector<uintptr_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(kiv::kivwindow_fifo_count(fifo), 0);
}

TEST(FifoBounds, RefusesCapacitiesBelowOne) {
    EXPECT_EQ(kiv::kivwindow_fifo_new(0), nullptr);
    EXPECT_EQ(kiv::kivwindow_fifo_new(-5), nullptr);
    // Capacity 1 exists but never holds anything: its only slot stays free.
    kivwindow_fifo *one = kiv::kivwindow_fifo_new(1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(kiv::kivwindow_fifo_push(one, item(1)), 1);
    kiv::kivwindow_fifo_resize(one, 0);  // refused; the FIFO stays usable
    EXPECT_EQ(kiv::kivwindow_fifo_capacity(one), 1);
    kiv::kivwindow_fifo_free(one);
    EXPECT_EQ(kiv::kivwindow_fifo_push(nullptr, item(1)), 1);
}

TEST(FifoChunk, DequeueSizeBelow128IsRefused) {
    EXPECT_EQ(kiv::kivwindow_setdequeuesize(127), KIV_ERR_GENERIC);
    EXPECT_EQ(kiv::kivwindow_getdequeuesize(), 128);
    ASSERT_EQ(kiv::kivwindow_setdequeuesize(200), KIV_ERR_NONE);
    kivwindow_fifo *f = kiv::kivwindow_fifo_new(1000);
    for (uintptr_t i = 1; i <= 300; i++) kiv::kivwindow_fifo_push(f, item(i));
    kivwindow_post **batch = nullptr;
    EXPECT_EQ(kiv::kivwindow_fifo_popall(f, &batch), 200);
    sysmem_freeptr(batch);
    kiv::kivwindow_setdequeuesize(128);
    kiv::kivwindow_fifo_free(f);
}

// Eight pushers against one taker on a small ring: every pointer arrives once,
// in push order per pusher, and nothing is overwritten before it is taken.
TEST(FifoConcurrency, EightPushersOneTaker) {
    constexpr int kThreads = 8;
    constexpr uintptr_t kPerThread = 20000;
    kivwindow_fifo *f = kiv::kivwindow_fifo_new(257);
    ASSERT_NE(f, nullptr);
    std::atomic<int> running{kThreads};
    std::vector<std::thread> pushers;
    for (int t = 0; t < kThreads; t++) {
        pushers.emplace_back([f, t, &running] {
            for (uintptr_t i = 1; i <= kPerThread; i++) {
                // Pointer value: thread in the high bits, sequence in the low bits.
                while (kiv::kivwindow_fifo_push(f, item((uintptr_t(t + 1) << 32) | i)) != 0) std::this_thread::yield();
            }
            running.fetch_sub(1);
        });
    }
    std::vector<uintptr_t> next(kThreads, 1);
    uintptr_t total = 0;
    bool ordered = true;
    for (;;) {
        const bool done = running.load() == 0;
        kivwindow_post **batch = nullptr;
        long n = kiv::kivwindow_fifo_popall(f, &batch);
        for (long i = 0; i < n; i++) {
            uintptr_t v = number(batch[i]);
            size_t t = (v >> 32) - 1;
            if (t >= kThreads || (v & 0xffffffffu) != next[t]) ordered = false;
            else next[t]++;
        }
        if (batch) sysmem_freeptr(batch);
        total += uintptr_t(n);
        if (n == 0 && done) break;
    }
    for (auto &th : pushers) th.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(total, kThreads * kPerThread);
    kiv::kivwindow_fifo_free(f);
}

}  // namespace
