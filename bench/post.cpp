// Posting throughput: threads posting into the console's 10000-entry post queue
// while one thread drains it, and the bare FIFO push and take.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "console/console.h"
#include "kernel/startup.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"

namespace {

// The one taker: drains the console queue until told to stop, then once more.
struct Drainer {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> taken{0};
    std::thread thread;

    void start() {
        stop = false;
        taken = 0;
        thread = std::thread([this] {
            while (!stop.load(std::memory_order_relaxed)) {
                long n = kiv::console_drain(nullptr, nullptr);
                taken.fetch_add(n, std::memory_order_relaxed);
                if (n == 0) std::this_thread::yield();
            }
            taken.fetch_add(kiv::console_drain(nullptr, nullptr), std::memory_order_relaxed);
        });
    }
    void finish() {
        stop = true;
        thread.join();
    }
};

Drainer g_drainer;

// Every thread posts formatted lines; thread 0 runs the drainer around the
// timed loop (the library holds all threads at the loop's start and end).
void BM_PostWhileDraining(benchmark::State &state) {
    if (state.thread_index() == 0) {
        kiv::kivwindow_initclass();
        kiv::console_drain(nullptr, nullptr);
        g_drainer.start();
    }
    int i = 0;
    for (auto _ : state) post("benchmark line %d from a posting thread", i++);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        g_drainer.finish();
        const int64_t posted = int64_t(state.iterations()) * state.threads();
        state.counters["dropped"] = benchmark::Counter(double(posted - g_drainer.taken.load()));
        state.counters["dropped_pct"] =
            benchmark::Counter(posted ? 100.0 * double(posted - g_drainer.taken.load()) / double(posted) : 0);
    }
}
BENCHMARK(BM_PostWhileDraining)->Threads(1)->UseRealTime();
BENCHMARK(BM_PostWhileDraining)->Threads(8)->UseRealTime();

// The bare ring: eight pushers against one taker, pointers only.
kivwindow_fifo *g_fifo = nullptr;
std::atomic<bool> g_fifo_stop{false};
std::thread g_fifo_taker;

void BM_FifoPushWhileTaking(benchmark::State &state) {
    if (state.thread_index() == 0) {
        g_fifo = kiv::kivwindow_fifo_new(10000);
        g_fifo_stop = false;
        g_fifo_taker = std::thread([] {
            while (!g_fifo_stop.load(std::memory_order_relaxed)) {
                kivwindow_post **batch = nullptr;
                if (kiv::kivwindow_fifo_popall(g_fifo, &batch) > 0)
                    sysmem_freeptr(batch);
                else
                    std::this_thread::yield();
            }
        });
    }
    int64_t refused = 0;
    auto *p = reinterpret_cast<kivwindow_post *>(uintptr_t(1));
    for (auto _ : state) refused += kiv::kivwindow_fifo_push(g_fifo, p);
    state.SetItemsProcessed(state.iterations());
    state.counters["refused"] = benchmark::Counter(double(refused));
    if (state.thread_index() == 0) {
        g_fifo_stop = true;
        g_fifo_taker.join();
        kiv::kivwindow_fifo_free(g_fifo);
    }
}
BENCHMARK(BM_FifoPushWhileTaking)->Threads(1)->UseRealTime();
BENCHMARK(BM_FifoPushWhileTaking)->Threads(8)->UseRealTime();

}  // namespace
