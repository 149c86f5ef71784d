// Tests of the small-block pool: size classes, reuse, blocks freed on other
// threads, caches handed back when threads end, empty pages given back to the
// system and reused, address space mapped as it is needed.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
        {0, 0},     {1, 16},     {16, 16},    {17, 32},   {33, 48},     {128, 128},   {129, 144},
        {256, 256}, {257, 272},  {300, 304},  {320, 320}, {321, 384},   {512, 512},   {513, 640},
        {1023, 1024}, {1024, 1024}, {1025, 0}, {1 << 20, 0},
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
        // Each block's record is its own and lies outside every block.
        for (int i = 0; i < 40; ++i) {
            kiv::blockpool_meta *meta = kiv::blockpool_meta_of(blocks[static_cast<size_t>(i)]);
            EXPECT_EQ(kiv::blockpool_find_meta(blocks[static_cast<size_t>(i)]), meta);
            *meta = kiv::blockpool_meta{static_cast<uint16_t>(i), static_cast<uint16_t>(0xA000 + i)};
        }
        for (int i = 0; i < 40; ++i) {
            const unsigned char *m = blocks[static_cast<size_t>(i)];
            EXPECT_TRUE(std::all_of(m, m + c.bytes, [i](unsigned char b) { return b == i; })) << i;
            const kiv::blockpool_meta *meta = kiv::blockpool_meta_of(m);
            EXPECT_EQ(meta->size, i);
            EXPECT_EQ(meta->tag, 0xA000 + i);
        }
        for (auto *m : blocks) blockpool_free(m);
        // A block taken with its record, of either lifetime, names the same record.
        for (bool short_lived : {false, true}) {
            kiv::blockpool_lifetime_scope lifetime(short_lived);
            kiv::blockpool_meta *meta = nullptr;
            void *m = kiv::blockpool_alloc_recorded(c.bytes, &meta);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(meta, kiv::blockpool_meta_of(m));
            unsigned cls = 0;
            EXPECT_EQ(kiv::blockpool_find_meta(m, &cls), meta);
            kiv::blockpool_free_in_class(m, cls);
        }
    }
    int local = 0;
    EXPECT_FALSE(kiv::blockpool_owns(&local));
    EXPECT_FALSE(kiv::blockpool_owns(nullptr));
    EXPECT_EQ(kiv::blockpool_find_meta(&local), nullptr);
    EXPECT_EQ(kiv::blockpool_find_meta(nullptr), nullptr);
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
    const size_t shared_before = blockpool_free_counts(700).shared;
    std::thread worker([&] {
        std::vector<void *> mine(kBlocks);
        for (auto &m : mine) m = blockpool_alloc(700);
        for (void *m : mine) blockpool_free(m);
        EXPECT_GT(blockpool_free_counts(700).thread_cached, 0u);
    });
    worker.join();
    // Every block went back to its page, and pages with nothing in use left
    // the class: no block of the thread waits on the class's pages.
    EXPECT_LE(blockpool_free_counts(700).shared, shared_before);
    // Another thread gets the same memory again: no new address space.
    const size_t reserved = kiv::blockpool_page_counts().reserved_bytes;
    std::thread again([&] {
        std::vector<void *> got(kBlocks);
        for (auto &m : got) {
            m = blockpool_alloc(700);
            ASSERT_NE(m, nullptr);
            std::memset(m, 0x5A, 700);
        }
        EXPECT_EQ(std::set<void *>(got.begin(), got.end()).size(), got.size());
        for (void *m : got) blockpool_free(m);
    });
    again.join();
    EXPECT_EQ(kiv::blockpool_page_counts().reserved_bytes, reserved);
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
// go to the pages directly, leaving nothing in a cache nobody will use.
struct LateUser {
    void *keep = nullptr;
    size_t *cached_after = nullptr;
    void **late_alloc = nullptr;
    ~LateUser() {
        if (!keep) return;
        blockpool_free(keep);
        *late_alloc = blockpool_alloc(300);
        std::memset(*late_alloc, 0x3C, 300);
        blockpool_free(*late_alloc);
        *cached_after = blockpool_free_counts(300).thread_cached;
    }
};

TEST(BlockpoolTest, FreesAfterThreadLocalDestructionStillWork) {
    size_t cached_after = 1;
    void *late = nullptr;
    std::thread worker([&] {
        thread_local LateUser user;
        user.cached_after = &cached_after;
        user.late_alloc = &late;
        user.keep = blockpool_alloc(300);  // the pool's cache is enlisted here, after user
    });
    worker.join();
    ASSERT_NE(late, nullptr);
    EXPECT_TRUE(kiv::blockpool_owns(late));
    EXPECT_EQ(cached_after, 0u);
}

// The pages of the blocks in `blocks` (64 KB each), in address order.
// Polls cond until it holds, for at most a minute (the pool's own thread may
// be slow to run on a loaded machine).
template <typename Cond>
bool wait_until(Cond cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::set<uintptr_t> pages_of(const std::vector<void *> &blocks) {
    std::set<uintptr_t> pages;
    for (void *m : blocks) pages.insert(reinterpret_cast<uintptr_t>(m) & ~uintptr_t{0xFFFF});
    return pages;
}

// How many of the pages have none of their memory resident.
size_t pages_not_resident(const std::set<uintptr_t> &pages) {
    const size_t sys = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in(0x10000 / sys);
    size_t gone = 0;
    for (uintptr_t page : pages) {
        if (mincore(reinterpret_cast<void *>(page), 0x10000, in.data()) != 0) continue;
        gone += std::none_of(in.begin(), in.end(), [](unsigned char b) { return (b & 1) != 0; });
    }
    return gone;
}

// Pages whose blocks are all free again go back to the system beyond the few
// kept once the pool is empty enough (most of its recent peak freed, as when a
// large patcher is closed), a moment later and without any call, not after the
// grace period of the peak; a page with one block still in use stays, with
// that block's contents; later allocations reuse the pages before mapping
// anything new. Made again within that moment (the patcher reopened), the
// blocks take the kept pages back and nothing goes to the system; a trim, or
// malloc_trim, gives them back at once. A smaller dip below the peak keeps its
// emptied pages ready for reuse until blockpool_trim.
// Blocks asked for as short-lived never share a page with long-lived ones, so
// once they are freed their pages go back whole even when long-lived blocks
// were made among them.
TEST(BlockpoolTest, ShortLivedBlocksTakePagesOfTheirOwn) {
    constexpr int kEach = 3000;
    std::vector<void *> longs;
    std::set<uintptr_t> long_pages, short_pages;
    const size_t before = kiv::blockpool_page_counts().in_use;
    std::thread worker([&] {
        std::vector<void *> shorts;
        for (int i = 0; i < kEach; ++i) {
            longs.push_back(blockpool_alloc(100));
            kiv::blockpool_lifetime_scope short_lived(true);
            shorts.push_back(blockpool_alloc(100));
            kiv::blockpool_lifetime_scope long_lived(false);  // scopes nest
            longs.push_back(blockpool_alloc(100));
        }
        for (void *m : longs) long_pages.insert(reinterpret_cast<uintptr_t>(m) >> 16);
        for (void *m : shorts) short_pages.insert(reinterpret_cast<uintptr_t>(m) >> 16);
        EXPECT_EQ(kiv::blockpool_class_bytes(100), 112u);  // the size is the same
        for (void *m : shorts) blockpool_free(m);
    });
    worker.join();  // its cache goes back to the pages
    for (uintptr_t page : short_pages) EXPECT_EQ(long_pages.count(page), 0u);
    EXPECT_EQ(std::count(longs.begin(), longs.end(), nullptr), 0);
    const size_t after = kiv::blockpool_page_counts().in_use;
    EXPECT_LE(after, before + long_pages.size());
    for (void *m : longs) blockpool_free(m);
}

TEST(BlockpoolTest, EmptyPagesGoBackToTheSystemAndAreReused) {
    constexpr size_t kBytes = 1000;                        // 64 blocks to a page
    constexpr size_t kBlocks = 64 * 160;                   // 160 pages, well beyond the few kept
    std::vector<void *> made(kBlocks);
    void *survivor = nullptr;
    std::thread maker([&] {
        for (auto &m : made) {
            m = blockpool_alloc(kBytes);
            ASSERT_NE(m, nullptr);
            std::memset(m, 0x11, kBytes);
        }
    });
    maker.join();
    const std::set<uintptr_t> pages = pages_of(made);
    ASSERT_GE(pages.size(), 160u);
    survivor = made[kBlocks / 2];
    const uintptr_t survivor_page = reinterpret_cast<uintptr_t>(survivor) & ~uintptr_t{0xFFFF};
    std::memset(survivor, 0x7E, kBytes);
    const kiv::blockpool_pages before = kiv::blockpool_page_counts();

    // Freed on another thread than the maker's, which then ends.
    std::thread freer([&] {
        for (void *m : made)
            if (m != survivor) blockpool_free(m);
    });
    freer.join();
    // Nearly all of the peak is free: the emptied pages go back by themselves.
    EXPECT_TRUE(wait_until([&] { return kiv::blockpool_page_counts().returned >= before.returned + 100; }))
        << kiv::blockpool_page_counts().returned << " returned, " << before.returned << " before";
    const kiv::blockpool_pages after = kiv::blockpool_page_counts();
    EXPECT_LE(after.kept, std::max<size_t>(4, after.in_use / 8));
    EXPECT_LE(after.in_use + 150, before.in_use);
    std::set<uintptr_t> others = pages;
    others.erase(survivor_page);
    EXPECT_GE(pages_not_resident(others), 100u);
    // The page still in use kept its memory and the block its bytes.
    EXPECT_EQ(pages_not_resident({survivor_page}), 0u);
    const auto *bytes = static_cast<const unsigned char *>(survivor);
    EXPECT_TRUE(std::all_of(bytes, bytes + kBytes, [](unsigned char b) { return b == 0x7E; }));
    blockpool_free(survivor);

    // Making as many blocks again reuses those pages: no new address space.
    std::thread again([&] {
        std::vector<void *> got(kBlocks);
        for (auto &m : got) {
            m = blockpool_alloc(kBytes);
            ASSERT_NE(m, nullptr);
            std::memset(m, 0x22, kBytes);
        }
        for (void *m : got) blockpool_free(m);
    });
    again.join();
    EXPECT_EQ(kiv::blockpool_page_counts().reserved_bytes, after.reserved_bytes);
}

TEST(BlockpoolTest, PagesEmptiedWholeAreTakenBackByWhatIsMadeAgainBeforeTheyGoBack) {
    constexpr size_t kBytes = 1000;  // 64 blocks to a page
    constexpr size_t kPages = 160;
    kiv::blockpool_trim();
    // The pool shrinks long after this test has ended: what it sees is what
    // making, freeing and making again do, not when the pool shrinks.
    const uint64_t delay = kiv::blockpool_set_shrink_delay(uint64_t{3600} * 1000000000);
    std::vector<void *> made(64 * kPages);
    size_t first_reserved = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (auto &m : made) {
            m = blockpool_alloc(kBytes);
            ASSERT_NE(m, nullptr);
            std::memset(m, 0x33, kBytes);
        }
        const kiv::blockpool_pages full = kiv::blockpool_page_counts();
        for (void *m : made) blockpool_free(m);
        const kiv::blockpool_pages freed = kiv::blockpool_page_counts();
        // Kept, resident and ready: none went to the system.
        EXPECT_EQ(freed.returned, full.returned);
        EXPECT_GE(freed.kept, full.kept + kPages - 2);
        EXPECT_EQ(pages_not_resident(pages_of(made)), 0u);
        // The second round took the first round's pages: nothing new mapped.
        if (round == 0) first_reserved = full.reserved_bytes;
        EXPECT_EQ(full.reserved_bytes, first_reserved);
    }
    // malloc_trim answers for the pool: the kept pages go back at once, down
    // to a few.
    EXPECT_EQ(malloc_trim(0), 1);
    const kiv::blockpool_pages trimmed = kiv::blockpool_page_counts();
    EXPECT_LE(trimmed.kept, std::max<size_t>(4, trimmed.in_use / 8));
    EXPECT_GE(pages_not_resident(pages_of(made)), kPages - 8);
    kiv::blockpool_set_shrink_delay(delay);
}

TEST(BlockpoolTest, PagesEmptiedInASmallDipStayReadyUntilTrimmed) {
    constexpr size_t kBytes = 1000;  // 64 blocks to a page
    constexpr size_t kPages = 160;
    std::vector<void *> made(64 * kPages);
    kiv::blockpool_trim();  // the test's own peak, from the few kept pages on
    for (auto &m : made) {
        m = blockpool_alloc(kBytes);
        ASSERT_NE(m, nullptr);
    }
    const kiv::blockpool_pages before = kiv::blockpool_page_counts();
    // A quarter of the pages freed whole: most of the peak is still in use.
    const size_t quarter = made.size() / 4;
    for (size_t i = 0; i < quarter; ++i) blockpool_free(made[i]);
    const kiv::blockpool_pages dipped = kiv::blockpool_page_counts();
    EXPECT_LE(dipped.in_use + kPages / 4 - 2, before.in_use);
    EXPECT_GE(dipped.kept, before.kept + kPages / 4 - 4);
    EXPECT_EQ(dipped.returned, before.returned);
    kiv::blockpool_trim();
    const kiv::blockpool_pages trimmed = kiv::blockpool_page_counts();
    EXPECT_LE(trimmed.kept, std::max<size_t>(32, trimmed.in_use / 8));
    EXPECT_GE(trimmed.returned + trimmed.kept, dipped.returned + dipped.kept);
    for (size_t i = quarter; i < made.size(); ++i) blockpool_free(made[i]);
}

// Blocks go back to their pages in runs of one page's blocks, whatever order
// they are freed in: a page leaves its class only when its last block comes
// back. A page let go too early would be handed to another class while
// blocks in it are still in use, and their bytes would change.
TEST(BlockpoolTest, EveryFreeOrderReturnsPagesOnlyWhenEmpty) {
    constexpr size_t kBytes = 1000;   // 64 blocks to a page
    constexpr size_t kBlocks = 64 * 40;
    const struct {
        const char *name;
        size_t (*index)(size_t i);  // the i-th block freed
    } orders[] = {
        {"as made", [](size_t i) { return i; }},
        {"last made first", [](size_t i) { return kBlocks - 1 - i; }},
        {"alternating pages", [](size_t i) { return (i % 2) * (kBlocks / 2) + i / 2; }},
        {"strided", [](size_t i) { return (i * 67) % kBlocks; }},
    };
    for (const auto &order : orders) {
        SCOPED_TRACE(order.name);
        const size_t in_use_before = kiv::blockpool_page_counts().in_use;
        std::thread worker([&] {
            std::vector<unsigned char *> made(kBlocks);
            for (size_t i = 0; i < kBlocks; ++i) {
                made[i] = static_cast<unsigned char *>(blockpool_alloc(kBytes));
                ASSERT_NE(made[i], nullptr);
                std::memset(made[i], static_cast<int>(i % 251), kBytes);
            }
            std::vector<bool> freed(kBlocks);
            for (size_t i = 0; i < kBlocks / 2; ++i) {
                size_t k = order.index(i);
                freed[k] = true;
                blockpool_free(made[k]);
            }
            // Other classes take whatever pages were let go.
            std::vector<void *> others;
            for (size_t i = 0; i < kBlocks; ++i) {
                others.push_back(blockpool_alloc(200));
                std::memset(others.back(), 0xEE, 200);
            }
            for (size_t i = 0; i < kBlocks; ++i) {
                if (freed[i]) continue;
                const unsigned char v = static_cast<unsigned char>(i % 251);
                ASSERT_TRUE(std::all_of(made[i], made[i] + kBytes, [v](unsigned char b) { return b == v; })) << i;
            }
            for (size_t i = kBlocks / 2; i < kBlocks; ++i) blockpool_free(made[order.index(i)]);
            for (void *m : others) blockpool_free(m);
        });
        worker.join();
        EXPECT_LE(kiv::blockpool_page_counts().in_use, in_use_before);
    }
}

// Frees in the order blocks were made, with blocks made again in between
// (taken from the thread's list of freed blocks, or from its set-aside batch
// once the list is empty): the lists that go back to their pages hold blocks
// of one page or of several, and every page still comes back only when its
// last block does, with no block handed out twice.
TEST(BlockpoolTest, FreesInOrderWithBlocksMadeBetweenKeepPagesRight) {
    constexpr size_t kBytes = 1000;  // 64 blocks to a page, 32 to a batch
    constexpr size_t kBlocks = 64 * 40;
    const size_t in_use_before = kiv::blockpool_page_counts().in_use;
    std::thread worker([&] {
        std::vector<unsigned char *> live;
        for (size_t i = 0; i < kBlocks; ++i) live.push_back(static_cast<unsigned char *>(blockpool_alloc(kBytes)));
        std::set<unsigned char *> held(live.begin(), live.end());
        ASSERT_EQ(held.size(), kBlocks);
        for (size_t i = 0; i < live.size(); ++i) std::memset(live[i], static_cast<int>(i % 251), kBytes);
        std::vector<unsigned char *> again;
        for (size_t i = 0; i < kBlocks; ++i) {
            held.erase(live[i]);
            blockpool_free(live[i]);
            if (i % 40 == 39) {  // a few made again, from what was just freed or set aside
                for (int k = 0; k < 45; ++k) {
                    auto *m = static_cast<unsigned char *>(blockpool_alloc(kBytes));
                    ASSERT_TRUE(held.insert(m).second) << "handed out twice";
                    std::memset(m, 0xAB, kBytes);
                    again.push_back(m);
                }
            }
        }
        // Other classes take whatever pages were let go.
        std::vector<void *> others;
        for (size_t i = 0; i < kBlocks; ++i) {
            others.push_back(blockpool_alloc(200));
            std::memset(others.back(), 0xEE, 200);
        }
        for (unsigned char *m : again)
            ASSERT_TRUE(std::all_of(m, m + kBytes, [](unsigned char b) { return b == 0xAB; }));
        for (unsigned char *m : again) blockpool_free(m);
        for (void *m : others) blockpool_free(m);
    });
    worker.join();
    EXPECT_LE(kiv::blockpool_page_counts().in_use, in_use_before);
}

// Threads making and freeing many pages at once: pages are given back (the
// pool's lock let go meanwhile) while other threads take pages; no block
// handed out is ever given back under its user or handed out twice.
TEST(BlockpoolTest, ConcurrentChurnKeepsEveryBlockIntact) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 6;
    constexpr size_t kBlocks = 64 * 24;
    std::vector<std::thread> threads;
    std::atomic<int> damaged{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &damaged] {
            std::vector<unsigned char *> mine(kBlocks);
            for (int round = 0; round < kRounds; ++round) {
                const size_t bytes = round % 2 ? 1000 : 500;
                const auto v = static_cast<unsigned char>(t * 16 + round + 1);
                for (auto &m : mine) {
                    m = static_cast<unsigned char *>(blockpool_alloc(bytes));
                    if (!m) {
                        ++damaged;
                        return;
                    }
                    std::memset(m, v, bytes);
                }
                for (auto *m : mine)
                    if (!std::all_of(m, m + bytes, [v](unsigned char b) { return b == v; })) ++damaged;
                for (auto *m : mine) blockpool_free(m);
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(damaged.load(), 0);
}

// The pool maps address space as it needs it, not in one large range.
TEST(BlockpoolTest, AddressSpaceGrowsWithUse) {
    const size_t start = kiv::blockpool_page_counts().reserved_bytes;
    constexpr size_t kBlocks = 64 * 1024;  // 64 MB of 1 KB blocks
    std::vector<void *> made(kBlocks);
    std::thread maker([&] {
        for (auto &m : made) m = blockpool_alloc(1024);
        for (void *m : made) blockpool_free(m);
    });
    maker.join();
    const size_t grown = kiv::blockpool_page_counts().reserved_bytes;
    EXPECT_GE(grown, start);
    EXPECT_LE(grown, 2 * (start + kBlocks * 1024) + (size_t{4} << 20));
    EXPECT_LT(start, size_t{1} << 30);
}

}  // namespace
