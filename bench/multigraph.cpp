// Dependency graphs: the dependency chain of a layered graph (every node of a
// layer feeds every node of the next) of growing depth, and one parallel pass
// over such a graph with two and four workers.
#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "kiv/multigraph.h"
#include "kiv/object.h"

namespace {

std::atomic<long> g_sink{0};

// depth layers of width nodes; every node of a layer feeds every node of the next.
multigraph *layered(int width, int depth) {
    multigraph *g = multigraph_new(nullptr, 0);
    std::vector<multinode *> previous;
    for (int d = 0; d < depth; ++d) {
        std::vector<multinode *> layer;
        for (int w = 0; w < width; ++w) {
            multinode *n = multinode_new(1, 1, nullptr, ownflag_notowned);
            multigraph_add(g, n);
            for (multinode *p : previous) multigraph_connect(g, p, 0, n, 0, nullptr, 0);
            layer.push_back(n);
        }
        previous = layer;
    }
    return g;
}

void BM_multigraph_dependency_chain(benchmark::State &state) {
    multigraph *g = layered(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        linklist *chain = multigraph_dependency_chain(g, nullptr);
        benchmark::DoNotOptimize(chain);
        object_free(chain);
    }
    object_free(g);
}
BENCHMARK(BM_multigraph_dependency_chain)->Args({2, 4})->Args({2, 8})->Args({2, 12})->Args({4, 8})->Args({16, 16});

void count_node(sysparallel_worker *, multinode *, void *) { g_sink.fetch_add(1, std::memory_order_relaxed); }

void BM_multigraph_parallel_pass(benchmark::State &state) {
    multigraph *g = layered(8, 16);
    multigraph_scheduler *s = multigraph_scheduler_new(g);
    multigraph_parallel_iterator *it = multigraph_parallel_iterator_new(s, nullptr, count_node, state.range(0), 0);
    for (auto _ : state) {
        multigraph_parallel_iterator_execute(it);
        multigraph_scheduler_complete(s);
    }
    multigraph_parallel_iterator_free(it);
    object_free(s);
    object_free(g);
}
BENCHMARK(BM_multigraph_parallel_pass)->Arg(2)->Arg(4)->UseRealTime();

}  // namespace
