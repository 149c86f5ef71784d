// Parallel workers: the latency of one sysparallel_task_execute on the shared
// pool with 1, 4 and 64 workers, each worker doing almost nothing, so the
// figure is the cost of handing work to the pool threads and waiting for them.
#include <benchmark/benchmark.h>

#include <atomic>

#include "kiv/object.h"
#include "kiv/sysparallel.h"

namespace {

std::atomic<long> g_sink{0};

void touch(sysparallel_worker *w) { g_sink.fetch_add(w->id, std::memory_order_relaxed); }

void BM_sysparallel_task_execute(benchmark::State &state) {
    sysparallel_task *t = sysparallel_task_new(nullptr, touch, long(state.range(0)));
    if (!t) {
        state.SkipWithError("sysparallel_task_new failed");
        return;
    }
    // The first execution starts the pool threads; it is not measured.
    sysparallel_task_execute(t);
    for (auto _ : state) {
        if (sysparallel_task_execute(t) != 0) {
            state.SkipWithError("pool busy");
            break;
        }
    }
    state.counters["workers"] = double(t->workercount);
    object_free(t);
}
BENCHMARK(BM_sysparallel_task_execute)->Arg(1)->Arg(4)->Arg(64)->UseRealTime();

}  // namespace
