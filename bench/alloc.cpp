// Cost of kernel memory blocks: a new/free pair on one thread, batches made
// and freed, blocks freed on another thread than the one that made them, many
// threads at once, the live-block registry's lookups, the steady state of a
// large structure made, freed and made again, and the memory that stays
// resident once blocks are freed.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "kiv/sysmem.h"
#include "support/makefree.h"

namespace {

// Sizes as the kernel asks for them (objects, list elements, entries, strings).
constexpr uint64_t kMixedSizes[] = {24, 40, 48, 16, 72, 32, 120, 56, 200, 8, 96, 64, 300, 40, 24, 600};
constexpr size_t kMixedCount = sizeof kMixedSizes / sizeof kMixedSizes[0];

// Memory given back: n blocks of mixed sizes are made (their first words
// written) and freed, and the resident memory is read while they are held and
// after they are freed, against the process's resident memory before this
// benchmark first made a block (it runs first, so that no earlier benchmark's
// blocks count). Counters: held_kB and kept_kB, averaged over iterations.
constexpr size_t kMemoryMaxBlocks = 1000000;

void BM_MemoryAfterFree(benchmark::State &state) {
    // The block table is made (and written) before the first reading.
    static std::vector<void *> blocks(kMemoryMaxBlocks);
    static const long before = kiv::bench::resident_kb();
    const size_t n = std::min(static_cast<size_t>(state.range(0)), kMemoryMaxBlocks);
    double held = 0, kept = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) {
            auto *p = static_cast<uint64_t *>(sysmem_newptr(kMixedSizes[i % kMixedCount]));
            if (!p) {
                state.SkipWithError("a block could not be made");
                return;
            }
            p[0] = i;
            blocks[i] = p;
        }
        const long made = kiv::bench::resident_kb();
        for (size_t i = 0; i < n; ++i) sysmem_freeptr(blocks[i]);
        const long after = kiv::bench::resident_kb();
        held += double(made - before);
        kept += double(after - before);
    }
    state.counters["held_kB"] = benchmark::Counter(held, benchmark::Counter::kAvgIterations);
    state.counters["kept_kB"] = benchmark::Counter(kept, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_MemoryAfterFree)->Arg(100000)->Arg(kMemoryMaxBlocks)->Unit(benchmark::kMillisecond);

void BM_NewFreePair(benchmark::State &state) {
    const uint64_t size = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        void *p = sysmem_newptr(size);
        benchmark::DoNotOptimize(p);
        sysmem_freeptr(p);
    }
}
BENCHMARK(BM_NewFreePair)->Arg(16)->Arg(48)->Arg(200)->Arg(1000)->Arg(4000);

void BM_NewclearFreePair(benchmark::State &state) {
    const uint64_t size = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        void *p = sysmem_newptrclear(size);
        benchmark::DoNotOptimize(p);
        sysmem_freeptr(p);
    }
}
BENCHMARK(BM_NewclearFreePair)->Arg(48)->Arg(200);

// Makes n blocks of mixed sizes, then frees them all: in the order made, or
// the last made first.
void batch(benchmark::State &state, bool reverse) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<void *> blocks(n);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) blocks[i] = sysmem_newptr(kMixedSizes[i % kMixedCount]);
        if (reverse)
            for (size_t i = n; i-- > 0;) sysmem_freeptr(blocks[i]);
        else
            for (size_t i = 0; i < n; ++i) sysmem_freeptr(blocks[i]);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
void BM_Batch(benchmark::State &state) { batch(state, false); }
void BM_BatchReverse(benchmark::State &state) { batch(state, true); }
BENCHMARK(BM_Batch)->Arg(1000)->Arg(100000);
BENCHMARK(BM_BatchReverse)->Arg(100000);

// As BM_Batch, freeing in a scattered order (as a walk over hash tables does).
void BM_BatchScatteredFree(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<void *> blocks(n);
    std::vector<size_t> order(n);
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < n; ++i) order[i] = i;
    for (size_t i = n - 1; i > 0; --i) {  // a fixed shuffle (xorshift)
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::swap(order[i], order[x % (i + 1)]);
    }
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) blocks[i] = sysmem_newptr(kMixedSizes[i % kMixedCount]);
        for (size_t i : order) sysmem_freeptr(blocks[i]);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_BatchScatteredFree)->Arg(100000)->Arg(1000000);

// The main thread makes batches of blocks; a second thread frees them.
void BM_CrossThreadFree(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::mutex lock;
    std::condition_variable cv;
    std::deque<std::vector<void *>> queue;
    bool done = false;
    std::thread freer([&] {
        for (;;) {
            std::vector<void *> batch;
            {
                std::unique_lock<std::mutex> guard(lock);
                cv.wait(guard, [&] { return done || !queue.empty(); });
                if (queue.empty()) return;
                batch = std::move(queue.front());
                queue.pop_front();
            }
            cv.notify_all();
            for (void *p : batch) sysmem_freeptr(p);
        }
    });
    for (auto _ : state) {
        std::vector<void *> batch(n);
        for (size_t i = 0; i < n; ++i) batch[i] = sysmem_newptr(kMixedSizes[i % kMixedCount]);
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [&] { return queue.size() < 4; });  // keep the freer near
        queue.push_back(std::move(batch));
        cv.notify_all();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    cv.notify_all();
    freer.join();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_CrossThreadFree)->Arg(4096)->UseRealTime();

// Every thread makes and frees batches of its own.
void BM_ThreadsBatch(benchmark::State &state) {
    constexpr size_t n = 1000;
    std::vector<void *> blocks(n);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) blocks[i] = sysmem_newptr(kMixedSizes[i % kMixedCount]);
        for (size_t i = 0; i < n; ++i) sysmem_freeptr(blocks[i]);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_ThreadsBatch)->Threads(1)->Threads(8)->UseRealTime();

// Lookups in the live-block registry: a live block, a live object, a pointer
// that is no block.
void BM_BlockIsLive(benchmark::State &state) {
    void *p = sysmem_newptr(64);
    for (auto _ : state) benchmark::DoNotOptimize(kiv::block_is_live(p));
    sysmem_freeptr(p);
}
BENCHMARK(BM_BlockIsLive);

void BM_ObjectIsValid(benchmark::State &state) {
    auto *p = static_cast<uint64_t *>(sysmem_newptrclear(64));
    p[0] = 1;
    p[1] = KIV_OBJECT_MAGIC;
    for (auto _ : state) benchmark::DoNotOptimize(kiv::object_is_valid(p));
    sysmem_freeptr(p);
}
BENCHMARK(BM_ObjectIsValid);

// Validity checks spread over many live objects, as a walk over a document does.
void BM_ObjectIsValidSpread(benchmark::State &state) {
    constexpr size_t n = 100000;
    std::vector<uint64_t *> objects(n);
    for (auto &p : objects) {
        p = static_cast<uint64_t *>(sysmem_newptrclear(kMixedSizes[(&p - objects.data()) % kMixedCount] + 16));
        p[0] = 1;
        p[1] = KIV_OBJECT_MAGIC;
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kiv::object_is_valid(objects[i]));
        if (++i == n) i = 0;
    }
    for (auto *p : objects) sysmem_freeptr(p);
}
BENCHMARK(BM_ObjectIsValidSpread);

// The steady state of a program that builds a large structure, frees it and
// builds it again (a document read, freed and read anew): blocks of mixed
// sizes are made, their first words written, then freed in an order that is
// the making order shuffled within windows (as a walk over a freed document
// frees neighbouring blocks close together but not in order; a window of 1
// frees in the making order). The making and the freeing are timed apart
// (range(1) == 0: making, 1: freeing).
void BM_ReuseCycle(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const bool time_free = state.range(1) != 0;
    const size_t kWindow = static_cast<size_t>(state.range(2));
    std::vector<void *> blocks(n);
    std::vector<size_t> order(n);
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < n; ++i) order[i] = i;
    for (size_t w = 0; w < n; w += kWindow) {
        const size_t end = std::min(n, w + kWindow);
        for (size_t i = end - 1; i > w; --i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::swap(order[i], order[w + x % (i - w + 1)]);
        }
    }
    auto make = [&] {
        for (size_t i = 0; i < n; ++i) {
            auto *p = static_cast<uint64_t *>(sysmem_newptr(kMixedSizes[i % kMixedCount]));
            p[0] = i;
            blocks[i] = p;
        }
    };
    auto release = [&] {
        for (size_t i : order) sysmem_freeptr(blocks[i]);
    };
    for (int warm = 0; warm < 3; ++warm) {  // reach the steady state
        make();
        release();
    }
    for (auto _ : state) {
        kiv::bench::time_make_or_free(state, time_free, make, release);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_ReuseCycle)
    ->ArgNames({"blocks", "free", "window"})
    ->Args({1000000, 0, 64})
    ->Args({1000000, 1, 64})
    ->Args({1000000, 0, 1})
    ->Args({1000000, 1, 1})
    ->Unit(benchmark::kMillisecond);


}  // namespace
