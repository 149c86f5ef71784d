// Tests of the small-block pool: size classes, reuse, blocks freed on other
// threads, caches handed back when threads end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "kernel/blockpool.h"

namespace {

using kiv::blockpool_alloc;
using kiv::blockpool_free;
using kiv::blockpool_free_counts;

TEST(BlockpoolTest, SizesAtClassBoundaries) {
    const struct {
        size_t bytes;
        size_t class_bytes;
    } cases[] = {
        {0, 0},     {1, 32},     {32, 32},    {33, 48},     {128, 128},   {129, 144}, {256, 256},
        {257, 320}, {512, 512},  {513, 640},  {1023, 1024}, {1024, 1024}, {1025, 0},  {1 << 20, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(kiv::blockpool_class_bytes(c.bytes), c.class_bytes);
        if (c.class_bytes == 0) {
            EXPECT_EQ(blockpool_alloc(c.bytes), nullptr);
            continue;
        }
        // Neighbouring blocks of a class never overlap: each keeps its bytes.
        std::vector<unsigned char *> blocks;
        for (int i = 0; i < 40; ++i) {
            auto *m = static_cast<unsigned char *>(blockpool_alloc(c.bytes));
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % 16, 0u);
            EXPECT_TRUE(kiv::blockpool_owns(m));
            std::memset(m, i, c.bytes);
            blocks.push_back(m);
        }
        for (int i = 0; i < 40; ++i) {
            const unsigned char *m = blocks[static_cast<size_t>(i)];
            EXPECT_TRUE(std::all_of(m, m + c.bytes, [i](unsigned char b) { return b == i; })) << i;
        }
        for (auto *m : blocks) blockpool_free(m);
    }
    int local = 0;
    EXPECT_FALSE(kiv::blockpool_owns(&local));
    EXPECT_FALSE(kiv::blockpool_owns(nullptr));
}

TEST(BlockpoolTest, FreedBlockIsReusedByItsClass) {
    void *a = blockpool_alloc(40);
    ASSERT_NE(a, nullptr);
    kiv::blockpool_counts before = blockpool_free_counts(40);
    blockpool_free(a);
    EXPECT_EQ(blockpool_free_counts(40).thread_cached, before.thread_cached + 1);
    EXPECT_EQ(blockpool_alloc(48), a);  // 40 and 48 bytes share a class
    EXPECT_EQ(blockpool_free_counts(40).thread_cached, before.thread_cached);
    void *other = blockpool_alloc(64);  // another class: not the freed block
    blockpool_free(a);
    EXPECT_NE(other, a);
    blockpool_free(other);
}

TEST(BlockpoolTest, CrossThreadFreeMovesBlockToFreeingThread) {
    constexpr int kBlocks = 20;
    std::vector<void *> made(kBlocks);
    std::thread maker([&] {
        for (auto &m : made) m = blockpool_alloc(200);
    });
    maker.join();
    const std::set<void *> expected(made.begin(), made.end());
    ASSERT_EQ(expected.size(), static_cast<size_t>(kBlocks));

    std::set<void *> reused;
    std::thread freer([&] {
        size_t cached = blockpool_free_counts(200).thread_cached;
        for (void *m : made) blockpool_free(m);
        EXPECT_EQ(blockpool_free_counts(200).thread_cached, cached + kBlocks);
        for (int i = 0; i < kBlocks; ++i) reused.insert(blockpool_alloc(200));
        for (void *m : reused) blockpool_free(m);
    });
    freer.join();
    EXPECT_EQ(reused, expected);
}

TEST(BlockpoolTest, EndingThreadHandsItsCacheBack) {
    // Enough blocks of one class to fill the thread's list, set-aside batch and more.
    constexpr int kBlocks = 1000;
    std::set<void *> freed;
    std::thread worker([&] {
        std::vector<void *> mine(kBlocks);
        for (auto &m : mine) m = blockpool_alloc(700);
        for (void *m : mine) {
            freed.insert(m);
            blockpool_free(m);
        }
        EXPECT_GT(blockpool_free_counts(700).thread_cached, 0u);
    });
    worker.join();
    ASSERT_EQ(freed.size(), static_cast<size_t>(kBlocks));
    // Every block the thread freed is on the shared list now, ready for others.
    EXPECT_GE(blockpool_free_counts(700).shared, static_cast<size_t>(kBlocks));
    std::vector<void *> again;
    size_t found = 0;
    for (int i = 0; i < 3 * kBlocks && found < freed.size(); ++i) {
        again.push_back(blockpool_alloc(700));
        found += freed.count(again.back());
    }
    EXPECT_EQ(found, freed.size());
    EXPECT_EQ(std::set<void *>(again.begin(), again.end()).size(), again.size());
    for (void *m : again) blockpool_free(m);
}

TEST(BlockpoolTest, EndingThreadLeavesTheRestOfItsPageToOthers) {
    constexpr size_t kBytes = 800;  // a class of 896 bytes: 73 blocks to a 64 KB page
    const size_t size = kiv::blockpool_class_bytes(kBytes);
    char *next_fresh = nullptr;
    std::thread carver([&] {
        // Allocate until two blocks come out side by side with room for a
        // third in their page: the thread is carving a fresh page.
        std::vector<char *> mine;
        for (int i = 0; i < 100000 && !next_fresh; ++i) {
            mine.push_back(static_cast<char *>(blockpool_alloc(kBytes)));
            if (mine.size() < 2) continue;
            char *a = mine[mine.size() - 2], *b = mine.back();
            uintptr_t page = reinterpret_cast<uintptr_t>(b) & ~uintptr_t{0xFFFF};
            if (b == a + size && reinterpret_cast<uintptr_t>(b) + 2 * size <= page + 0x10000) next_fresh = b + size;
        }
        for (char *m : mine) blockpool_free(m);
    });
    carver.join();
    ASSERT_NE(next_fresh, nullptr);
    // The uncarved rest went to the shared lists: another thread gets it.
    bool found = false;
    std::thread taker([&] {
        std::vector<void *> got;
        for (int i = 0; i < 100000 && !found; ++i) {
            got.push_back(blockpool_alloc(kBytes));
            if (got.back() == next_fresh) {
                found = true;
                std::memset(next_fresh, 0x77, kBytes);
            }
        }
        for (void *m : got) blockpool_free(m);
    });
    taker.join();
    EXPECT_TRUE(found);
}

// A thread-local object made before the thread's first use of the pool is
// destroyed after the pool's cache is handed back: its frees and allocations
// go to the shared lists.
struct LateUser {
    void *keep = nullptr;
    size_t *shared_gain = nullptr;
    void **late_alloc = nullptr;
    ~LateUser() {
        if (!keep) return;
        const size_t before = blockpool_free_counts(300).shared;
        blockpool_free(keep);
        *shared_gain = blockpool_free_counts(300).shared - before;
        *late_alloc = blockpool_alloc(300);
        std::memset(*late_alloc, 0x3C, 300);
        blockpool_free(*late_alloc);
    }
};

TEST(BlockpoolTest, FreesAfterThreadLocalDestructionStillWork) {
    size_t shared_gain = 0;
    void *late = nullptr;
    void *kept = nullptr;
    std::thread worker([&] {
        thread_local LateUser user;
        user.shared_gain = &shared_gain;
        user.late_alloc = &late;
        kept = blockpool_alloc(300);  // the pool's cache is enlisted here, after user
        user.keep = kept;
    });
    worker.join();
    ASSERT_NE(late, nullptr);
    EXPECT_TRUE(kiv::blockpool_owns(late));
    EXPECT_EQ(shared_gain, 1u);  // the free went straight to the shared list
    // Both blocks went back: a batch of allocations here finds them.
    std::vector<void *> again;
    bool found_kept = false, found_late = false;
    for (int i = 0; i < 4000 && !(found_kept && found_late); ++i) {
        again.push_back(blockpool_alloc(300));
        found_kept |= again.back() == kept;
        found_late |= again.back() == late;
    }
    EXPECT_TRUE(found_kept);
    EXPECT_TRUE(found_late);
    for (void *m : again) blockpool_free(m);
}

}  // namespace
