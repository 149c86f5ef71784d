// Tests of the lock-free ring: sizing to powers of two, full and empty
// answers, order, counters that wrap, resizing, and a bounded stress run of
// serialised producers against one consumer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "kiv/lockfreequeue.h"
#include "kiv/sysmem.h"
#include "support/support.h"

namespace {

struct Queue {
    lockfreequeue *q;
    Queue(long capacity, long size) : q(lockfreequeue_new(capacity, size)) {}
    ~Queue() { lockfreequeue_free(q); }
};

TEST(LockFreeQueueTest, SizesRoundUpToPowersOfTwo) {
    struct {
        long capacity, size;
        uint32_t slots, bytes;
    } cases[] = {
        {5, 12, 8, 16}, {0, 0, 32, 8}, {1, -3, 32, 8}, {2, 1, 2, 1}, {8, 8, 8, 8}, {9, 3, 16, 4}, {1000, 24, 1024, 32},
    };
    for (const auto &c : cases) {
        Queue q(c.capacity, c.size);
        ASSERT_NE(q.q, nullptr);
        EXPECT_EQ(q.q->capacity, c.slots) << c.capacity;
        EXPECT_EQ(q.q->fullspan, 2 * c.slots) << c.capacity;
        EXPECT_EQ(q.q->elementsize, c.bytes) << c.size;
        // The storage holds at least capacity x element size bytes (twice that is allocated).
        EXPECT_GE(sysmem_ptrsize(q.q->storage), uint64_t(c.slots) * c.bytes);
    }
}

TEST(LockFreeQueueTest, SizesTooLargeToHoldMakeNoQueue) {
    EXPECT_EQ(lockfreequeue_new(long(1) << 40, 8), nullptr);
    EXPECT_EQ(lockfreequeue_new(8, long(1) << 40), nullptr);
}

TEST(LockFreeQueueTest, FullQueueRefusesWithoutLosingWhatIsQueued) {
    Queue q(8, 8);
    for (int64_t v = 1; v <= 8; v++) ASSERT_EQ(lockfreequeue_push(q.q, &v), LOCKFREEQUEUE_OK) << v;
    int64_t extra = 9;
    EXPECT_EQ(lockfreequeue_push(q.q, &extra), LOCKFREEQUEUE_FULL);
    int64_t out = 0;
    ASSERT_EQ(lockfreequeue_pop(q.q, &out), LOCKFREEQUEUE_OK);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(lockfreequeue_push(q.q, &extra), LOCKFREEQUEUE_OK);
    std::vector<int64_t> got;
    while (lockfreequeue_pop(q.q, &out) == LOCKFREEQUEUE_OK) got.push_back(out);
    EXPECT_EQ(got, (std::vector<int64_t>{2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(LockFreeQueueTest, PoppingAnEmptyQueueLeavesTheDestinationUntouched) {
    Queue q(4, 8);
    int64_t out = 77;
    EXPECT_EQ(lockfreequeue_pop(q.q, &out), LOCKFREEQUEUE_FULL);
    EXPECT_EQ(out, 77);
}

TEST(LockFreeQueueTest, ASlotInUseByTheOtherSideAnswersTryAgain) {
    // The counters as the other side leaves them halfway through its copy.
    Queue q(4, 8);
    int64_t v = 5, out = 0;
    q.q->writecount = 1;  // the producer is copying the only element in
    EXPECT_EQ(lockfreequeue_pop(q.q, &out), LOCKFREEQUEUE_BUSY);
    q.q->writecount = 8;
    q.q->readcount = 1;  // full, and the consumer is copying the oldest out
    EXPECT_EQ(lockfreequeue_push(q.q, &v), LOCKFREEQUEUE_BUSY);
}

TEST(LockFreeQueueTest, CountersWrapAroundWithoutLossOrReordering) {
    // Start both counters just below 2^32: the ring must keep order and its
    // full and empty answers as they wrap.
    Queue q(4, 8);
    q.q->writecount = q.q->readcount = 0xFFFFFFF0u;
    int64_t next_in = 0, next_out = 0;
    for (int round = 0; round < 12; round++) {
        int pushed = 0;
        while (lockfreequeue_push(q.q, &next_in) == LOCKFREEQUEUE_OK) next_in++, pushed++;
        EXPECT_EQ(pushed, round == 0 ? 4 : 3);
        int64_t out = -1;
        for (int k = 0; k < 3; k++) {
            ASSERT_EQ(lockfreequeue_pop(q.q, &out), LOCKFREEQUEUE_OK);
            EXPECT_EQ(out, next_out++);
        }
    }
    EXPECT_LT(q.q->writecount, 0x100u);  // it did wrap
}

TEST(LockFreeQueueTest, ElementsAreCopiedAtTheRoundedSize) {
    Queue q(2, 12);  // 16 bytes per element
    unsigned char in[16], out[16];
    for (int k = 0; k < 16; k++) in[k] = static_cast<unsigned char>(k + 1);
    std::memset(out, 0, sizeof out);
    ASSERT_EQ(lockfreequeue_push(q.q, in), LOCKFREEQUEUE_OK);
    ASSERT_EQ(lockfreequeue_pop(q.q, out), LOCKFREEQUEUE_OK);
    EXPECT_EQ(std::memcmp(in, out, 16), 0);
}

TEST(LockFreeQueueTest, AllocslotsResizesANewQueueOrReportsNoChange) {
    Queue q(8, 8);
    EXPECT_EQ(lockfreequeue_allocslots(q.q, 5, 7), KIV_ERR_GENERIC);  // rounds to the current 8 x 8
    EXPECT_EQ(lockfreequeue_allocslots(q.q, 1, 3), KIV_ERR_NONE);     // no defaults: 1 slot of 4 bytes
    EXPECT_EQ(q.q->capacity, 1u);
    EXPECT_EQ(q.q->elementsize, 4u);
    int32_t v = 42, out = 0;
    EXPECT_EQ(lockfreequeue_push(q.q, &v), LOCKFREEQUEUE_OK);
    EXPECT_EQ(lockfreequeue_push(q.q, &v), LOCKFREEQUEUE_FULL);
    EXPECT_EQ(lockfreequeue_pop(q.q, &out), LOCKFREEQUEUE_OK);
    EXPECT_EQ(out, 42);
    // Sizes that round to nothing would make a ring without slots: refused.
    EXPECT_EQ(lockfreequeue_allocslots(q.q, 0, 8), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(q.q->capacity, 1u);
}

TEST(LockFreeQueueTest, WithoutStorageTheQueueIsFullAndEmpty) {
    Queue q(8, 8);
    lockfreequeue_freeslots(q.q);
    EXPECT_EQ(q.q->storage, nullptr);
    int64_t v = 1;
    EXPECT_EQ(lockfreequeue_push(q.q, &v), LOCKFREEQUEUE_FULL);
    EXPECT_EQ(lockfreequeue_pop(q.q, &v), LOCKFREEQUEUE_FULL);
    lockfreequeue_freeslots(q.q);  // twice is harmless
    EXPECT_EQ(lockfreequeue_allocslots(q.q, 8, 8), KIV_ERR_NONE);
    EXPECT_EQ(lockfreequeue_push(q.q, &v), LOCKFREEQUEUE_OK);
    EXPECT_EQ(lockfreequeue_push(nullptr, &v), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(lockfreequeue_pop(q.q, nullptr), KIV_ERR_INVALID_PTR);
}

TEST(LockFreeQueueTest, SerialisedProducersAndOneConsumerLoseAndDuplicateNothing) {
    // Several producers take turns under their own lock (the ring allows one
    // pusher at a time); the consumer runs unlocked beside them. Each value
    // carries its producer and sequence number, so the consumer can check
    // that every producer's values arrive once each and in order.
    constexpr int kProducers = 4;
    constexpr int64_t kPerProducer = 20000;
    Queue q(16, 8);
    std::mutex producers;
    std::atomic<bool> stop{false};
    // The run ends early only when nothing arrives for 30 s (a lost value
    // would hang it): on a loaded machine the yielding threads may take far
    // longer than that in all, yet each value arrives in time.
    constexpr auto kStall = std::chrono::seconds(30);
    auto deadline = std::chrono::steady_clock::now() + kStall;

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; p++)
        threads.emplace_back([&, p] {
            for (int64_t seq = 0; seq < kPerProducer && !stop.load();) {
                int64_t value = (int64_t(p) << 32) | seq;
                long r;
                {
                    std::lock_guard<std::mutex> guard(producers);
                    r = lockfreequeue_push(q.q, &value);
                }
                if (r == LOCKFREEQUEUE_OK)
                    seq++;
                else
                    std::this_thread::yield();
            }
        });

    std::vector<int64_t> next(kProducers, 0);
    int64_t received = 0;
    bool in_order = true;
    while (received < kProducers * kPerProducer && std::chrono::steady_clock::now() < deadline) {
        int64_t value;
        long r = lockfreequeue_pop(q.q, &value);
        if (r == LOCKFREEQUEUE_OK) {
            int p = int(value >> 32);
            int64_t seq = value & 0xFFFFFFFF;
            if (p < 0 || p >= kProducers || seq != next[p]) in_order = false;
            if (p >= 0 && p < kProducers) next[p] = seq + 1;
            received++;
            deadline = std::chrono::steady_clock::now() + kStall;
        } else {
            std::this_thread::yield();  // empty, or a value still being copied in
        }
    }
    stop.store(true);
    for (auto &t : threads) t.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(received, kProducers * kPerProducer);
    for (int p = 0; p < kProducers; p++) EXPECT_EQ(next[p], kPerProducer) << p;
    int64_t leftover;
    EXPECT_EQ(lockfreequeue_pop(q.q, &leftover), LOCKFREEQUEUE_FULL);  // nothing extra arrived
}

}  // namespace
