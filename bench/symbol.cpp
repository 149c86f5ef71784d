// Benchmarks of gensym's lookup path: names that already exist, created at run
// time or predefined, from one thread and from eight at once.
#include <benchmark/benchmark.h>

#include "kiv/symbol.h"

namespace {

void BM_GensymCreated(benchmark::State &state) {
    const char *name = "bench.created.name";
    gensym(name);  // exists before timing starts
    for (auto _ : state) benchmark::DoNotOptimize(gensym(name));
}
BENCHMARK(BM_GensymCreated)->Threads(1)->Threads(8);

void BM_GensymPredefined(benchmark::State &state) {
    gensym("anything");
    for (auto _ : state) benchmark::DoNotOptimize(gensym("anything"));
}
BENCHMARK(BM_GensymPredefined)->Threads(1)->Threads(8);

// A registered object's single name: a long "obj:" name hashed by its tail.
void BM_GensymCreatedObjName(benchmark::State &state) {
    const char *name = "obj:nobox:u123004567.bench-object";
    gensym(name);
    for (auto _ : state) benchmark::DoNotOptimize(gensym(name));
}
BENCHMARK(BM_GensymCreatedObjName)->Threads(1)->Threads(8);

}  // namespace
