// Costs of the main queue and the lock-free ring: setting queue elements and
// servicing them in batches of the queue throttle, making a deferred call and
// running it, and one push and pop of the ring, alone and across two threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/kiv.h"
#include "kiv/lockfreequeue.h"
#include "kiv/qelem.h"

namespace {

void count_run(long *n) { ++*n; }

void service_all() {
    while (kiv::sched_queuecount() > 0) kiv::sched_runqueue();
}

// qelem_set of an element already queued: the lock and the flag test only.
void BM_QelemSetQueued(benchmark::State &state) {
    kiv::qelem_init();
    long runs = 0;
    void *q = qelem_new(&runs, kiv::as_method(&count_run));
    qelem_set(q);
    for (auto _ : state) qelem_set(q);
    qelem_free(q);
}
BENCHMARK(BM_QelemSetQueued);

// Setting 100 idle elements and one service that runs all of them.
void BM_QelemSetAndService(benchmark::State &state) {
    kiv::qelem_init();
    service_all();
    const long n = state.range(0);
    long runs = 0;
    std::vector<void *> elements;
    for (long i = 0; i < n; i++) elements.push_back(qelem_new(&runs, kiv::as_method(&count_run)));
    for (auto _ : state) {
        for (void *q : elements) qelem_set(q);
        kiv::sched_runqueue();
    }
    benchmark::DoNotOptimize(runs);
    state.SetItemsProcessed(state.iterations() * n);
    for (void *q : elements) qelem_free(q);
}
BENCHMARK(BM_QelemSetAndService)->Arg(100);

void deferred(void *, symbol *, long argc, atom *argv) { benchmark::DoNotOptimize(argc ? argv[0].value.l : 0); }

// defer_low with two atoms (record, element and atom copy made) and its run.
void BM_DeferLowAndRun(benchmark::State &state) {
    kiv::qelem_init();
    service_all();
    atom args[2];
    atom_setlong(&args[0], 1);
    atom_setlong(&args[1], 2);
    const long batch = 100;
    for (auto _ : state) {
        for (long i = 0; i < batch; i++) defer_low(nullptr, kiv::as_method(&deferred), nullptr, 2, args);
        kiv::sched_runqueue();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_DeferLowAndRun);

// One push and one pop on the same thread.
void BM_LockfreequeuePushPop(benchmark::State &state) {
    lockfreequeue *q = lockfreequeue_new(32, 8);
    int64_t in = 7, out = 0;
    for (auto _ : state) {
        lockfreequeue_push(q, &in);
        lockfreequeue_pop(q, &out);
        benchmark::DoNotOptimize(out);
    }
    lockfreequeue_free(q);
}
BENCHMARK(BM_LockfreequeuePushPop);

// Push/pop pairs with the consumer on another thread: values per second.
void BM_LockfreequeueTwoThreads(benchmark::State &state) {
    lockfreequeue *q = lockfreequeue_new(1024, 8);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> taken{0};
    std::thread consumer([&] {
        int64_t v;
        while (!stop.load(std::memory_order_relaxed))
            if (lockfreequeue_pop(q, &v) == LOCKFREEQUEUE_OK) taken.fetch_add(1, std::memory_order_relaxed);
        while (lockfreequeue_pop(q, &v) == LOCKFREEQUEUE_OK) taken.fetch_add(1, std::memory_order_relaxed);
    });
    int64_t pushed = 0;
    for (auto _ : state) {
        int64_t v = pushed;
        while (lockfreequeue_push(q, &v) != LOCKFREEQUEUE_OK) {
        }
        pushed++;
    }
    stop = true;
    consumer.join();
    if (taken.load() != pushed) state.SkipWithError("values lost");
    state.SetItemsProcessed(pushed);
    lockfreequeue_free(q);
}
BENCHMARK(BM_LockfreequeueTwoThreads)->UseRealTime();

}  // namespace
