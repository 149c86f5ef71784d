// Tests of memory blocks, handles and the live-block registry behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/blockpool.h"
#include "kernel/kernel.h"
#include "kernel/liveset.h"
#include "kernel/sysmem_internal.h"
#include "kiv/sysmem.h"
#include "os/os.h"
#include "support/support.h"

namespace {

// The bad-pointer post as the console keeps it (without its line end).
std::string bad_ptr_text(const void *p) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "sysmem_freeptr: trying to free bad ptr %p", p);
    return buf;
}

int count_posts(const std::vector<kiv::test::Post> &posts, const std::string &text) {
    int n = 0;
    for (const auto &p : posts) n += p.text == text;
    return n;
}

std::string handle_bytes(const sysmem_handle *h) { return std::string(h->data, static_cast<size_t>(h->length)); }

// A size the allocator refuses outright, so growth fails without touching the system allocator.
constexpr uint64_t kTooLarge = UINT64_MAX - 8;

// The smallest size asked for that makes a block a mapping of its own.
constexpr uint64_t kMappedLine = kiv::sysmem_detail::kMappedBlockBytes - sizeof(kiv::block_header);

class SysmemTest : public ::testing::Test {
protected:
    void SetUp() override { kiv::test::clear_posts(); }
};

// ---- blocks --------------------------------------------------------------------

TEST_F(SysmemTest, BlockCarriesSizeAndLiveTagUntilFreed) {
    char *p = static_cast<char *>(sysmem_newptr(24));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(kiv::block_size_of(p), 24u);
    EXPECT_EQ(kiv::block_tag_of(p), 0x4C415247u);
    EXPECT_EQ(sysmem_ptrsize(p), 24u);
    EXPECT_TRUE(kiv::block_is_live(p));
    std::memset(p, 0x5A, 24);  // the whole size is usable
    sysmem_freeptr(p);
    EXPECT_FALSE(kiv::block_is_live(p));
    EXPECT_EQ(sysmem_ptrsize(p), 0u);  // a freed block's size is not read
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(SysmemTest, ZeroSizeAndNullAreNoBlocks) {
    EXPECT_EQ(sysmem_newptr(0), nullptr);
    EXPECT_EQ(sysmem_newptrclear(0), nullptr);
    EXPECT_EQ(sysmem_ptrsize(nullptr), 0u);
    sysmem_freeptr(nullptr);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(SysmemTest, NewptrclearZeroes) {
    // Each size is first taken, written and given back, so that a cleared block
    // made from the memory it leaves must be zeroed again.
    for (uint64_t size : {uint64_t{4096}, kMappedLine + 1}) {
        SCOPED_TRACE(size);
        void *dirty = sysmem_newptr(size);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xAB, size);
        sysmem_freeptr(dirty);
        auto *p = static_cast<unsigned char *>(sysmem_newptrclear(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(sysmem_ptrsize(p), size);
        EXPECT_EQ(std::count(p, p + size, 0), static_cast<std::ptrdiff_t>(size));
        sysmem_freeptr(p);
    }
}

TEST_F(SysmemTest, DoubleFreePostsOnceAndFreesNothing) {
    // A pool block, a block of the C library and a mapped block.
    for (uint64_t size : {uint64_t{64}, uint64_t{5000}, kMappedLine + 100}) {
        SCOPED_TRACE(size);
        void *p = sysmem_newptr(size);
        ASSERT_NE(p, nullptr);
        sysmem_freeptr(p);
        EXPECT_TRUE(kiv::test::drain_posts().empty());
        sysmem_freeptr(p);
        auto posts = kiv::test::drain_posts();
        EXPECT_EQ(count_posts(posts, bad_ptr_text(p)), 1);
        EXPECT_EQ(posts.size(), 1u);
    }
}

TEST_F(SysmemTest, ForeignAndInteriorPointersAreRefusedAndKept) {
    // Passing these to the system allocator's free would abort the process.
    int local = 0;
    char *block = static_cast<char *>(sysmem_newptr(64));
    ASSERT_NE(block, nullptr);
    sysmem_freeptr(&local);
    sysmem_freeptr(block + 16);
    auto posts = kiv::test::drain_posts();
    EXPECT_EQ(count_posts(posts, bad_ptr_text(&local)), 1);
    EXPECT_EQ(count_posts(posts, bad_ptr_text(block + 16)), 1);
    EXPECT_TRUE(kiv::block_is_live(block));
    sysmem_freeptr(block);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(SysmemTest, DamagedTagIsRefusedAndBlockKept) {
    char *p = static_cast<char *>(sysmem_newptr(16));
    ASSERT_NE(p, nullptr);
    kiv::block_set_tag(p, 0x12345678);
    sysmem_freeptr(p);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), bad_ptr_text(p)));
    EXPECT_TRUE(kiv::block_is_live(p));
    kiv::block_set_tag(p, 0x534D414C);  // "SMAL" is accepted by free
    sysmem_freeptr(p);
    EXPECT_FALSE(kiv::block_is_live(p));
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(SysmemTest, ResizeptrCases) {
    // null to 10 bytes: a new block of 10 bytes
    void *p = sysmem_resizeptr(nullptr, 10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(sysmem_ptrsize(p), 10u);
    std::memcpy(p, "0123456789", 10);

    // growing keeps the old bytes in a new block; the old one is freed
    void *q = sysmem_resizeptr(p, 100);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(sysmem_ptrsize(q), 100u);
    EXPECT_EQ(std::memcmp(q, "0123456789", 10), 0);
    EXPECT_FALSE(kiv::block_is_live(p));

    // shrinking keeps the first bytes
    void *r = sysmem_resizeptr(q, 4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(sysmem_ptrsize(r), 4u);
    EXPECT_EQ(std::memcmp(r, "0123", 4), 0);

    // to 0 bytes: freed, null
    EXPECT_EQ(sysmem_resizeptr(r, 0), nullptr);
    EXPECT_FALSE(kiv::block_is_live(r));
    EXPECT_TRUE(kiv::test::drain_posts().empty());

    // a freed block is refused without being read
    EXPECT_EQ(sysmem_resizeptr(r, 8), nullptr);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), bad_ptr_text(r)));
}

TEST_F(SysmemTest, ResizeptrclearZeroesOnlyNewBytes) {
    unsigned char *p = static_cast<unsigned char *>(sysmem_newptr(8));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xEE, 8);
    unsigned char *q = static_cast<unsigned char *>(sysmem_resizeptrclear(p, 64));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(q[i], 0xEE);
    for (int i = 8; i < 64; ++i) EXPECT_EQ(q[i], 0) << i;
    sysmem_freeptr(q);
    unsigned char *z = static_cast<unsigned char *>(sysmem_resizeptrclear(nullptr, 32));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(z[i], 0);
    sysmem_freeptr(z);
}

TEST_F(SysmemTest, FailedResizeKeepsOldBlockAndReportsOnDebugOutput) {
    char *p = static_cast<char *>(sysmem_newptr(16));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "keep me", 8);
    kiv::os::debug_capture(true);
    (void)kiv::os::debug_take_captured();
    EXPECT_EQ(sysmem_resizeptr(p, kTooLarge), nullptr);
    std::string out = kiv::os::debug_take_captured();
    kiv::os::debug_capture(false);
    EXPECT_NE(out.find("sysmem_newptr: unable to allocate block of size " + std::to_string(kTooLarge) + "!\n"),
              std::string::npos)
        << out;
    ASSERT_TRUE(kiv::block_is_live(p));
    EXPECT_STREQ(p, "keep me");
    sysmem_freeptr(p);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(SysmemTest, FailureHookFailsFromTheNthAllocationOnThisThreadOnly) {
    kiv::os::debug_capture(true);
    kiv::sysmem_fail_from(3);
    void *a = sysmem_newptr(8);
    void *b = sysmem_newptr(2000);  // large blocks count too
    void *c = sysmem_newptr(8);
    void *d = sysmem_newptr(8);
    void *elsewhere = nullptr;
    std::thread([&] { elsewhere = sysmem_newptr(8); }).join();
    EXPECT_EQ(kiv::sysmem_allocations_counted(), 4u);
    kiv::sysmem_fail_from(0);
    (void)kiv::os::debug_take_captured();
    kiv::os::debug_capture(false);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(d, nullptr);
    EXPECT_NE(elsewhere, nullptr);
    void *e = sysmem_newptr(8);
    EXPECT_NE(e, nullptr);
    for (void *p : {a, b, e, elsewhere}) sysmem_freeptr(p);
}

TEST_F(SysmemTest, FailureHookCanFailOnlyTheNthAllocation) {
    kiv::os::debug_capture(true);
    kiv::sysmem_fail_only(2);
    void *blocks[4];
    for (void *&p : blocks) p = sysmem_newptr(8);
    EXPECT_EQ(kiv::sysmem_allocations_counted(), 4u);
    kiv::sysmem_fail_from(0);
    (void)kiv::os::debug_take_captured();
    kiv::os::debug_capture(false);
    EXPECT_NE(blocks[0], nullptr);
    EXPECT_EQ(blocks[1], nullptr);
    EXPECT_NE(blocks[2], nullptr);
    EXPECT_NE(blocks[3], nullptr);
    for (void *p : blocks) sysmem_freeptr(p);
}

TEST_F(SysmemTest, CopyptrHandlesOverlap) {
    char buf[16] = "abcdefgh";
    sysmem_copyptr(buf, buf + 2, 6);
    EXPECT_STREQ(buf, "ababcdef");
    sysmem_copyptr(buf + 2, buf, 6);
    EXPECT_STREQ(buf, "abcdefef");
    sysmem_copyptr(nullptr, buf, 4);  // ignored
    EXPECT_STREQ(buf, "abcdefef");
}

// ---- blocks from the small-block pool ----------------------------------------------
// (Under the sanitizers every block comes from the system allocator: the
// expectations about reuse then do not apply, the others still do.)

bool pooled(const void *p) { return kiv::blockpool_owns(p); }

TEST_F(SysmemTest, SmallBlocksComeFromThePoolAndAreReused) {
    void *p = sysmem_newptr(100);
    ASSERT_NE(p, nullptr);
    void *large = sysmem_newptr(2000);
    ASSERT_NE(large, nullptr);
    EXPECT_FALSE(pooled(large));  // beyond the largest class
    sysmem_freeptr(large);
    if (!pooled(p)) {
        sysmem_freeptr(p);
        GTEST_SKIP() << "blocks come from the system allocator in this build";
    }
    sysmem_freeptr(p);
    void *q = sysmem_newptr(97);  // same class: the freed block comes back
    EXPECT_EQ(q, p);
    EXPECT_EQ(sysmem_ptrsize(q), 97u);
    EXPECT_EQ(kiv::block_tag_of(q), kiv::block_tag_live);
    sysmem_freeptr(q);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// Every size keeps its own size and tag, whichever class and place in its
// page it has: neighbours never share a record.
TEST_F(SysmemTest, EverySizeKeepsItsOwnSizeAndTag) {
    std::vector<std::pair<char *, uint64_t>> blocks;
    for (uint64_t size = 1; size <= 1100; size += (size < 64 ? 1 : 7))
        for (int k = 0; k < 70; ++k) {
            char *p = static_cast<char *>(sysmem_newptr(size));
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
            std::memset(p, 0xC3, static_cast<size_t>(size));  // the whole size is the block's own
            blocks.emplace_back(p, size);
        }
    for (auto &[p, size] : blocks) {
        ASSERT_EQ(sysmem_ptrsize(p), size) << static_cast<void *>(p);
        ASSERT_EQ(kiv::block_tag_of(p), kiv::block_tag_live);
        ASSERT_TRUE(std::all_of(p, p + size, [](char c) { return c == char(0xC3); })) << size;
    }
    for (auto &[p, size] : blocks) sysmem_freeptr(p);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// A block too short to hold an object header never reads as an object, even
// when its bytes and the memory it reuses look like one.
TEST_F(SysmemTest, ShortBlocksNeverReadAsObjects) {
    struct Shape {
        uint64_t list;
        uint64_t magic;
    };
    for (uint64_t size = 1; size < 16; ++size) {
        SCOPED_TRACE(size);
        // A block that held an object header, freed without clearing it.
        auto *old = static_cast<Shape *>(sysmem_newptr(16));
        ASSERT_NE(old, nullptr);
        *old = Shape{0x1000, KIV_OBJECT_MAGIC};
        sysmem_freeptr(old);
        kiv::test::drain_posts();
        unsigned char *p = static_cast<unsigned char *>(sysmem_newptr(size));
        ASSERT_NE(p, nullptr);
        const Shape pattern{0x1000, KIV_OBJECT_MAGIC};
        std::memcpy(p, &pattern, static_cast<size_t>(size));  // as much of the shape as it owns
        EXPECT_FALSE(kiv::object_is_valid(p));
        sysmem_freeptr(p);
    }
    auto *whole = static_cast<Shape *>(sysmem_newptr(16));
    ASSERT_NE(whole, nullptr);
    *whole = Shape{0x1000, KIV_OBJECT_MAGIC};
    EXPECT_TRUE(kiv::object_is_valid(whole));  // the same shape in a block that holds it
    whole->magic = 0;
    sysmem_freeptr(whole);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(SysmemTest, NewptrclearZeroesAReusedBlock) {
    for (uint64_t size : {1u, 16u, 100u, 500u, 1008u}) {
        SCOPED_TRACE(size);
        auto *dirty = static_cast<unsigned char *>(sysmem_newptr(size));
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xAB, size);
        sysmem_freeptr(dirty);
        auto *p = static_cast<unsigned char *>(sysmem_newptrclear(size));
        ASSERT_NE(p, nullptr);
        if (pooled(p)) {
            EXPECT_EQ(p, dirty);
        }
        EXPECT_TRUE(std::all_of(p, p + size, [](unsigned char b) { return b == 0; }));
        sysmem_freeptr(p);
    }
}

// (A size of the largest class, which the bad-pointer post itself does not use.)
TEST_F(SysmemTest, DoubleFreeOfAPooledBlockChangesNothing) {
    void *p = sysmem_newptr(1000);
    ASSERT_NE(p, nullptr);
    const bool in_pool = pooled(p);
    sysmem_freeptr(p);
    kiv::blockpool_counts before = kiv::blockpool_free_counts(1000);
    sysmem_freeptr(p);
    sysmem_freeptr(static_cast<char *>(p) + 16);  // inside the pool's range, but no block
    auto posts = kiv::test::drain_posts();
    EXPECT_EQ(count_posts(posts, bad_ptr_text(p)), 1);
    EXPECT_EQ(count_posts(posts, bad_ptr_text(static_cast<char *>(p) + 16)), 1);
    kiv::blockpool_counts after = kiv::blockpool_free_counts(1000);
    EXPECT_EQ(after.thread_cached, before.thread_cached);
    EXPECT_EQ(after.shared, before.shared);
    // The block was kept once: it comes back once, then other blocks follow.
    void *a = sysmem_newptr(1000);
    void *b = sysmem_newptr(1000);
    if (in_pool) {
        EXPECT_EQ(a, p);
    }
    EXPECT_NE(a, b);
    sysmem_freeptr(a);
    sysmem_freeptr(b);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// Blocks whose pages went back to the system: every check of a stale pointer
// answers from the registry alone (no crash, no read of the page) and a page
// reused later serves fresh blocks with the registry right.
TEST_F(SysmemTest, StalePointersIntoGivenBackPagesAreRefused) {
    constexpr size_t kBlocks = 64 * 160;  // 160 pages of the largest class
    std::vector<void *> made(kBlocks);
    std::thread worker([&] {
        for (auto &p : made) {
            p = sysmem_newptr(1000);
            static_cast<uint64_t *>(p)[0] = 1;
            static_cast<uint64_t *>(p)[1] = KIV_OBJECT_MAGIC;
        }
        for (void *p : made) sysmem_freeptr(p);
    });
    worker.join();
    if (!pooled(made[0])) GTEST_SKIP() << "blocks come from the system allocator in this build";
    kiv::blockpool_trim();  // without waiting for the grace period of the peak
    ASSERT_GT(kiv::blockpool_page_counts().returned, 0u);
    for (size_t i = 0; i < kBlocks; i += 97) {
        void *p = made[i];
        EXPECT_FALSE(kiv::block_is_live(p));
        EXPECT_FALSE(kiv::object_is_valid(p));
        EXPECT_EQ(sysmem_ptrsize(p), 0u);
    }
    sysmem_freeptr(made[0]);
    EXPECT_EQ(count_posts(kiv::test::drain_posts(), bad_ptr_text(made[0])), 1);
    // The pages are reused; only the blocks handed out anew are live.
    std::vector<void *> again(kBlocks);
    for (auto &p : again) p = sysmem_newptrclear(1000);
    std::set<void *> live(again.begin(), again.end());
    for (size_t i = 0; i < kBlocks; i += 97) EXPECT_EQ(kiv::block_is_live(made[i]), live.count(made[i]) == 1);
    for (void *p : again) {
        EXPECT_EQ(sysmem_ptrsize(p), 1000u);
        EXPECT_EQ(static_cast<uint64_t *>(p)[1], 0u);
        sysmem_freeptr(p);
    }
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(SysmemTest, ResizeAcrossClassesKeepsContents) {
    const struct {
        uint64_t from, to;
    } cases[] = {
        {10, 100}, {100, 600}, {600, 1008}, {1008, 1009}, {1000, 5000}, {5000, 20}, {500, 30}, {48, 49},
        // Across the line of mapped blocks, both ways, and between two mapped blocks.
        {kMappedLine - 1, kMappedLine}, {kMappedLine, kMappedLine - 1}, {5000, kMappedLine + 3},
        {kMappedLine + 3, uint64_t{17} << 20}, {uint64_t{17} << 20, 300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        auto *p = static_cast<unsigned char *>(sysmem_newptr(c.from));
        ASSERT_NE(p, nullptr);
        for (uint64_t i = 0; i < c.from; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
        auto *q = static_cast<unsigned char *>(sysmem_resizeptrclear(p, c.to));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(sysmem_ptrsize(q), c.to);
        uint64_t keep = std::min(c.from, c.to);
        for (uint64_t i = 0; i < keep; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7 + 1)) << i;
        for (uint64_t i = keep; i < c.to; ++i) ASSERT_EQ(q[i], 0) << i;
        EXPECT_FALSE(kiv::block_is_live(p));
        sysmem_freeptr(q);
    }
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// Threads make blocks, fill them with a pattern naming the block, and hand
// them to other threads, which check the pattern and free them; blocks freed
// by one thread are made again by it. A block handed out twice at once, or
// damaged by the pool's links, breaks a pattern.
TEST_F(SysmemTest, BlocksPassedBetweenThreadsKeepTheirContents) {
    constexpr int kThreads = 6;
    constexpr int kPerThread = 20000;
    struct Queue {
        std::mutex lock;
        std::condition_variable cv;
        std::deque<unsigned char *> blocks;
        bool closed = false;
    };
    Queue queues[kThreads];
    std::atomic<long> bad{0}, checked{0};
    auto fill = [](unsigned char *p, uint64_t size) {
        const unsigned char seed = static_cast<unsigned char>(reinterpret_cast<uintptr_t>(p) >> 4);
        for (uint64_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(seed + i);
    };
    auto intact = [](const unsigned char *p, uint64_t size) {
        const unsigned char seed = static_cast<unsigned char>(reinterpret_cast<uintptr_t>(p) >> 4);
        for (uint64_t i = 0; i < size; ++i)
            if (p[i] != static_cast<unsigned char>(seed + i)) return false;
        return true;
    };
    auto consume = [&](Queue &q) {
        for (;;) {
            unsigned char *p;
            {
                std::unique_lock<std::mutex> guard(q.lock);
                q.cv.wait(guard, [&] { return q.closed || !q.blocks.empty(); });
                if (q.blocks.empty()) return;
                p = q.blocks.front();
                q.blocks.pop_front();
            }
            uint64_t size = sysmem_ptrsize(p);
            if (size == 0 || !intact(p, size)) bad.fetch_add(1);
            checked.fetch_add(1);
            sysmem_freeptr(p);
        }
    };
    std::vector<std::thread> consumers, producers;
    for (int t = 0; t < kThreads; ++t) consumers.emplace_back(consume, std::ref(queues[t]));
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            std::vector<unsigned char *> own;
            for (int i = 0; i < kPerThread; ++i) {
                uint64_t size = 1 + static_cast<uint64_t>((i * 37 + t * 11) % 1100);
                auto *p = static_cast<unsigned char *>(sysmem_newptr(size));
                if (!p) {
                    bad.fetch_add(1);
                    continue;
                }
                fill(p, size);
                if (i % 3 == 0) {  // some stay here a while and are freed by their maker
                    own.push_back(p);
                    if (own.size() > 64) {
                        for (unsigned char *o : own) {
                            if (!intact(o, sysmem_ptrsize(o))) bad.fetch_add(1);
                            sysmem_freeptr(o);
                        }
                        own.clear();
                    }
                    continue;
                }
                Queue &q = queues[(t + 1 + i % (kThreads - 1)) % kThreads];
                {
                    std::lock_guard<std::mutex> guard(q.lock);
                    q.blocks.push_back(p);
                }
                q.cv.notify_one();
            }
            for (unsigned char *o : own) {
                if (!intact(o, sysmem_ptrsize(o))) bad.fetch_add(1);
                sysmem_freeptr(o);
            }
        });
    for (auto &t : producers) t.join();
    for (auto &q : queues) {
        std::lock_guard<std::mutex> guard(q.lock);
        q.closed = true;
        q.cv.notify_all();
    }
    for (auto &t : consumers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(checked.load(), 0);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// ---- handles -------------------------------------------------------------------

TEST_F(SysmemTest, HandleCapacityGrowsByDoubling) {
    struct Case {
        uint64_t initial;
        uint64_t resize_to;
        int64_t capacity;
    };
    const Case cases[] = {
        {0, 0, 16},    {0, 16, 16},   {0, 17, 32},  {0, 100, 128},
        {40, 41, 80},  {40, 10, 40},  {5, 33, 64},  {16, 1000, 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.initial << " -> " << c.resize_to);
        sysmem_handle *h = sysmem_newhandle(c.initial);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->length, static_cast<int64_t>(c.initial));
        EXPECT_EQ(h->capacity, static_cast<int64_t>(c.initial > 16 ? c.initial : 16));
        EXPECT_EQ(h->lockflags, 0u);
        EXPECT_EQ(sysmem_resizehandle(h, c.resize_to), 0);
        EXPECT_EQ(h->capacity, c.capacity);
        EXPECT_EQ(sysmem_handlesize(h), c.resize_to);
        EXPECT_EQ(sysmem_ptrsize(h->data), static_cast<uint64_t>(c.capacity));
        sysmem_freehandle(h);
    }
    sysmem_handle *h = sysmem_newhandle(0);
    EXPECT_EQ(sysmem_resizehandle(h, 17), 0);
    EXPECT_EQ(sysmem_resizehandle(h, 100), 0);
    EXPECT_EQ(h->capacity, 128);
    EXPECT_EQ(sysmem_resizehandle(h, 3), 0);  // never shrinks
    EXPECT_EQ(h->capacity, 128);
    EXPECT_EQ(h->length, 3);
    sysmem_freehandle(h);
    EXPECT_EQ(sysmem_resizehandle(nullptr, 4), -1);
    EXPECT_EQ(sysmem_handlesize(nullptr), 0u);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(SysmemTest, FailedHandleGrowthLeavesHandleIntact) {
    sysmem_handle *h = sysmem_newhandle(0);
    ASSERT_EQ(sysmem_ptrandhand("abc", h, 3), 0);
    char *data = h->data;
    kiv::os::debug_capture(true);
    EXPECT_EQ(sysmem_resizehandle(h, kTooLarge), -1);
    EXPECT_EQ(sysmem_ptrandhand("x", h, kTooLarge), -1);
    (void)kiv::os::debug_take_captured();
    kiv::os::debug_capture(false);
    EXPECT_EQ(h->data, data);
    EXPECT_EQ(h->length, 3);
    EXPECT_EQ(h->capacity, 16);
    EXPECT_EQ(handle_bytes(h), "abc");
    sysmem_freehandle(h);
}

TEST_F(SysmemTest, NewhandleclearZeroesAndRecordIsABlock) {
    sysmem_handle *h = sysmem_newhandleclear(300);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(kiv::block_is_live(h));
    EXPECT_TRUE(kiv::block_is_live(h->data));
    for (int i = 0; i < 300; ++i) ASSERT_EQ(h->data[i], 0) << i;
    char *data = h->data;
    sysmem_freehandle(h);
    EXPECT_FALSE(kiv::block_is_live(h));
    EXPECT_FALSE(kiv::block_is_live(data));
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(SysmemTest, FreehandleTwicePostsOnce) {
    sysmem_handle *h = sysmem_newhandle(8);
    ASSERT_NE(h, nullptr);
    sysmem_freehandle(h);
    sysmem_freehandle(h);
    sysmem_freehandle(nullptr);
    auto posts = kiv::test::drain_posts();
    EXPECT_EQ(posts.size(), 1u);
    EXPECT_EQ(count_posts(posts, bad_ptr_text(h)), 1);
}

TEST_F(SysmemTest, LockhandleAnswersPreviousFlags) {
    sysmem_handle *h = sysmem_newhandle(0);
    EXPECT_EQ(sysmem_lockhandle(h, 1), 0);
    EXPECT_EQ(h->lockflags, 128u);
    EXPECT_EQ(sysmem_lockhandle(h, 7), 128);
    EXPECT_EQ(sysmem_lockhandle(h, 0), 128);
    EXPECT_EQ(sysmem_lockhandle(h, 0), 0);
    EXPECT_EQ(sysmem_lockhandle(nullptr, 1), 0);
    // Copying into a handle unlocks it afterwards, whatever it was before.
    sysmem_lockhandle(h, 1);
    EXPECT_EQ(sysmem_ptrandhand("a", h, 1), 0);
    EXPECT_EQ(h->lockflags, 0u);
    sysmem_lockhandle(h, 1);
    EXPECT_EQ(sysmem_ptrbeforehand("b", h, 1), 0);
    EXPECT_EQ(h->lockflags, 0u);
    sysmem_freehandle(h);
}

TEST_F(SysmemTest, AppendAndPrepend) {
    sysmem_handle *h = sysmem_newhandle(0);
    EXPECT_EQ(sysmem_ptrandhand("cd", h, 2), 0);
    EXPECT_EQ(sysmem_ptrbeforehand("ab", h, 2), 0);
    EXPECT_EQ(sysmem_ptrandhand("efghijklmnopqrstuvwxyz", h, 22), 0);  // grows past 16
    EXPECT_EQ(handle_bytes(h), "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(h->capacity, 32);

    // Bytes taken from the handle itself survive the growth that replaces its block.
    EXPECT_EQ(sysmem_ptrandhand(h->data, h, 26), 0);
    EXPECT_EQ(handle_bytes(h), "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(sysmem_ptrbeforehand(h->data + 49, h, 3), 0);
    EXPECT_EQ(handle_bytes(h), "xyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz");

    const struct {
        const void *src;
        sysmem_handle *h;
        uint64_t count;
    } refused[] = {{nullptr, h, 1}, {"a", nullptr, 1}, {"a", h, 0}};
    for (const auto &r : refused) {
        EXPECT_EQ(sysmem_ptrandhand(r.src, r.h, r.count), -1);
        EXPECT_EQ(sysmem_ptrbeforehand(r.src, r.h, r.count), -1);
    }
    EXPECT_EQ(h->length, 55);
    sysmem_freehandle(h);
}

TEST_F(SysmemTest, TextandhandKeepsOneTerminatedText) {
    sysmem_handle *h = sysmem_newhandle(0);
    EXPECT_EQ(kiv::sysmem_textandhand("ab", h), 0);
    EXPECT_EQ(h->length, 3);
    EXPECT_EQ(handle_bytes(h), std::string("ab\0", 3));
    EXPECT_EQ(kiv::sysmem_textandhand("cd", h), 0);
    EXPECT_EQ(h->length, 5);
    EXPECT_EQ(handle_bytes(h), std::string("abcd\0", 5));
    // After bytes that end without a zero, the text is appended behind them.
    EXPECT_EQ(sysmem_ptrandhand("xy", h, 2), 0);
    EXPECT_EQ(kiv::sysmem_textandhand("z", h), 0);
    EXPECT_EQ(handle_bytes(h), std::string("abcd\0xyz\0", 9));
    EXPECT_EQ(kiv::sysmem_textandhand("q", nullptr), -1);
    EXPECT_EQ(kiv::sysmem_textandhand(nullptr, h), -1);
    sysmem_freehandle(h);
}

TEST_F(SysmemTest, NullterminatehandleAddsOneZeroOnce) {
    sysmem_handle *h = sysmem_newhandle(0);
    EXPECT_EQ(sysmem_ptrandhand("abc", h, 3), 0);
    EXPECT_EQ(sysmem_nullterminatehandle(h), 0);
    EXPECT_EQ(handle_bytes(h), std::string("abc\0", 4));
    EXPECT_EQ(sysmem_nullterminatehandle(h), 0);
    EXPECT_EQ(h->length, 4);
    sysmem_freehandle(h);

    sysmem_handle *e = sysmem_newhandle(0);
    EXPECT_EQ(sysmem_nullterminatehandle(e), 0);
    EXPECT_EQ(handle_bytes(e), std::string("\0", 1));
    sysmem_freehandle(e);
    EXPECT_EQ(sysmem_nullterminatehandle(nullptr), -1);
}

// ---- the live-block registry -----------------------------------------------------

TEST_F(SysmemTest, ObjectValidityNeedsLiveBlockAndHeader) {
    struct Case {
        uint64_t size;
        uint64_t first;
        uint64_t second;
        bool valid;
    };
    const Case cases[] = {
        {32, 1, KIV_OBJECT_MAGIC, true},
        {16, 1, KIV_OBJECT_MAGIC, true},
        {32, 0, KIV_OBJECT_MAGIC, false},  // no message list
        {32, 1, 0, false},                 // magic cleared
        {32, 1, KIV_CLASS_MAGIC, false},
        {8, 1, 0, false},                  // too small to hold a header
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.first << " " << c.second);
        uint64_t *p = static_cast<uint64_t *>(sysmem_newptrclear(c.size));
        ASSERT_NE(p, nullptr);
        p[0] = c.first;
        if (c.size >= 16) p[1] = c.second;
        EXPECT_EQ(kiv::object_is_valid(p), c.valid);
        sysmem_freeptr(p);
        EXPECT_FALSE(kiv::object_is_valid(p));
    }
    uint64_t local[2] = {1, KIV_OBJECT_MAGIC};
    EXPECT_FALSE(kiv::object_is_valid(local));  // not a kernel block
    EXPECT_FALSE(kiv::object_is_valid(nullptr));
}

// Threads racing to free the same block: the registry lets exactly one of them
// free it. (Tested on the registry itself: once the block is freed, its
// address may be handed out again, for instance to the bad-pointer post.)
TEST_F(SysmemTest, RacingRemovalsRemoveOnce) {
    constexpr int kThreads = 8;
    for (int round = 0; round < 50; ++round) {
        void *p = sysmem_newptr(48);
        ASSERT_NE(p, nullptr);
        std::atomic<bool> go{false};
        std::atomic<int> removed{0}, absent{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                while (!go.load()) {
                }
                switch (kiv::liveset_remove(p)) {
                    case kiv::liveset_removal::removed: removed.fetch_add(1); break;
                    case kiv::liveset_removal::absent: absent.fetch_add(1); break;
                    case kiv::liveset_removal::refused: break;
                }
            });
        go = true;
        for (auto &t : threads) t.join();
        EXPECT_EQ(removed.load(), 1);
        EXPECT_EQ(absent.load(), kThreads - 1);
        ASSERT_TRUE(kiv::liveset_insert(p));  // give it back so it can be freed normally
        sysmem_freeptr(p);
    }
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// Readers must never miss a live block while other threads allocate and free
// enough to make the registry grow and compact its tables many times.
TEST_F(SysmemTest, RegistryLookupsNeverMissLiveBlocksUnderChurn) {
    constexpr int kStable = 2000;
    std::vector<void *> stable;
    for (int i = 0; i < kStable; ++i) stable.push_back(sysmem_newptr(16 + i % 64));
    std::atomic<bool> stop{false};
    std::atomic<long> misses{0}, false_hits{0};

    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            std::vector<void *> mine;
            for (int round = 0; round < 30; ++round) {
                for (int i = 0; i < 3000; ++i) mine.push_back(sysmem_newptr(8 + (i + w) % 200));
                for (void *p : mine) sysmem_freeptr(p);
                mine.clear();
            }
        });
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&, r] {
            size_t i = static_cast<size_t>(r) * 97;
            int local[4];
            while (!stop.load(std::memory_order_relaxed)) {
                if (!kiv::block_is_live(stable[i % kStable])) misses.fetch_add(1);
                if (kiv::block_is_live(&local[i % 4])) false_hits.fetch_add(1);
                ++i;
            }
        });
    for (auto &t : writers) t.join();
    stop = true;
    for (auto &t : readers) t.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(false_hits.load(), 0);
    for (void *p : stable) {
        EXPECT_TRUE(kiv::block_is_live(p));
        sysmem_freeptr(p);
    }
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// Churn with a steady number of live blocks must not make the registry's
// tables (current and retired) keep growing.
TEST_F(SysmemTest, RegistryMemoryStaysBoundedUnderChurn) {
    constexpr int kBlocks = 20000;
    std::vector<void *> blocks(kBlocks);
    auto churn = [&] {
        for (auto &p : blocks) p = sysmem_newptr(32);
        for (auto &p : blocks) sysmem_freeptr(p);
    };
    churn();
    kiv::liveset_stats first = kiv::liveset_statistics();
    for (int round = 0; round < 30; ++round) churn();
    kiv::liveset_stats later = kiv::liveset_statistics();
    size_t before = first.table_bytes + first.retired_bytes;
    size_t after = later.table_bytes + later.retired_bytes;
    // Freed slots are reclaimed, so thirty rounds of churn cost at most one more
    // doubling (allocators that never reuse addresses, as under ASan, spread the
    // rounds over the shards unevenly).
    EXPECT_LE(after, 2 * before) << "registry tables grew with churn: " << before << " -> " << after;
    // Tables (with the retired ones) stay within a small factor of the peak.
    EXPECT_LE(after, 16 * 8 * (static_cast<size_t>(kBlocks) + later.live + 64 * 64));
}

// ---- blocks with their front cleared (the objects' allocation) ----------------

TEST_F(SysmemTest, FrontClearedBlocksZeroOnlyTheirFront) {
    // Reused blocks are dirtied first, so that a byte left uncleared shows.
    const struct {
        uint64_t size, clear, zeroed;
    } cases[] = {
        {1, 0, 0},      {1, 1, 1},       {15, 15, 15},     {16, 8, 8},         {100, 40, 40},
        {100, 0, 0},    {320, 320, 320}, {320, 999, 320},  {1024, 1000, 1000}, {1025, 500, 500},
        {4000, 4000, 4000}, {4000, 1, 1},    {17, 17, 17},     {128, 128, 128},    {129, 129, 129},
        {200, 130, 130},    {1024, 1024, 1024},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " clear " << c.clear);
        std::vector<void *> dirty;
        for (int i = 0; i < 64; ++i) {
            void *d = sysmem_newptr(c.size);
            std::memset(d, 0xAB, c.size);
            dirty.push_back(d);
        }
        for (void *d : dirty) sysmem_freeptr(d);
        auto *p = static_cast<unsigned char *>(kiv::block_alloc_front_cleared(c.size, c.clear));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(sysmem_ptrsize(p), c.size);
        EXPECT_EQ(kiv::block_tag_of(p), kiv::block_tag_live);
        // Small blocks come from the pool (except in builds where every block
        // comes from the system allocator).
        if (c.size > kiv::blockpool_max_bytes) EXPECT_FALSE(kiv::block_is_pooled(p));
        EXPECT_EQ(std::count(p, p + c.zeroed, 0), static_cast<long>(c.zeroed));
        // A block shorter than two words never reads as an object.
        if (c.size < 16) EXPECT_EQ(p[15], 0xFF);
        sysmem_freeptr(p);
        EXPECT_EQ(sysmem_ptrsize(p), 0u);
    }
    EXPECT_EQ(kiv::block_alloc_front_cleared(0, 0), nullptr);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// A run of blocks of one class (made one after another, over several pages of
// the pool) is live block by block until each is freed, in another order, and
// each is refused once freed.
TEST_F(SysmemTest, RunOfBlocksIsLiveUntilEachIsFreedInAnyOrder) {
    constexpr uint64_t kSize = 48;
    constexpr int kBlocks = 5000;  // about four pages of 64 KB
    std::vector<void *> run;
    std::set<uintptr_t> pages;
    for (int i = 0; i < kBlocks; ++i) {
        void *p = kiv::block_alloc_front_cleared(kSize, kSize);
        ASSERT_NE(p, nullptr);
        run.push_back(p);
        pages.insert(reinterpret_cast<uintptr_t>(p) >> 16);
    }
    EXPECT_GE(pages.size(), 3u);
    for (void *p : run) ASSERT_EQ(sysmem_ptrsize(p), kSize);
    // Freed from the middle outwards, alternately: neither the order they were
    // made in nor its reverse.
    std::vector<void *> order;
    for (int k = 0; k < kBlocks / 2; ++k) {
        order.push_back(run[kBlocks / 2 + k]);
        order.push_back(run[kBlocks / 2 - 1 - k]);
    }
    ASSERT_EQ(order.size(), run.size());
    std::set<void *> freed;
    for (size_t i = 0; i < order.size(); ++i) {
        sysmem_freeptr(order[i]);
        freed.insert(order[i]);
        if (i % 997 == 0) {
            for (void *p : run) ASSERT_EQ(sysmem_ptrsize(p), freed.count(p) ? 0u : kSize);
        }
    }
    // Every one is refused now, and posted as such.
    kiv::test::drain_posts();
    sysmem_freeptr(run.front());
    sysmem_freeptr(run.back());
    const auto posts = kiv::test::drain_posts();
    EXPECT_EQ(count_posts(posts, bad_ptr_text(run.front())), 1);
    EXPECT_EQ(count_posts(posts, bad_ptr_text(run.back())), 1);
}

// Two threads making blocks of one class at once get distinct blocks, each
// live until freed (here by the other thread) and freed once.
TEST_F(SysmemTest, TwoThreadsMakingBlocksOfOneClassAtOnce) {
    constexpr int kBlocks = 20000;
    std::vector<unsigned char *> made[2];
    std::atomic<int> ready{0};
    auto maker = [&](int t) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        for (int i = 0; i < kBlocks; ++i) {
            auto *p = static_cast<unsigned char *>(kiv::block_alloc_front_cleared(64, 40));
            if (!p) return;
            std::memset(p + 40, t + 1, 24);
            made[t].push_back(p);
        }
    };
    std::thread a(maker, 0), b(maker, 1);
    a.join();
    b.join();
    ASSERT_EQ(made[0].size(), size_t(kBlocks));
    ASSERT_EQ(made[1].size(), size_t(kBlocks));
    std::set<unsigned char *> all(made[0].begin(), made[0].end());
    all.insert(made[1].begin(), made[1].end());
    EXPECT_EQ(all.size(), size_t(2 * kBlocks));
    for (int t = 0; t < 2; ++t)
        for (unsigned char *p : made[t]) {
            ASSERT_EQ(sysmem_ptrsize(p), 64u);
            ASSERT_EQ(std::count(p, p + 40, 0), 40);
            ASSERT_EQ(std::count(p + 40, p + 64, t + 1), 24);
        }
    // Each thread frees the other's blocks, at the same time.
    std::atomic<long> refused{0};
    auto freer = [&](int t) {
        for (unsigned char *p : made[1 - t]) {
            sysmem_freeptr(p);
            if (sysmem_ptrsize(p) != 0) refused.fetch_add(1);
        }
    };
    std::thread c(freer, 0), d(freer, 1);
    c.join();
    d.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

}  // namespace
