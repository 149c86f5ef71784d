// Costs of the kernel containers: a callback walk over a list of 1000 items,
// and symbol-key lookups in a 59-slot table holding 100 and 10000 entries
// (the slot count never grows, so the larger table scans long slot lists).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "kernel/startup.h"
#include "kiv/kiv.h"

namespace {

void *add_item(void *item, void *arg) {
    *static_cast<intptr_t *>(arg) += reinterpret_cast<intptr_t>(item);
    return nullptr;
}

void BM_LinklistFunall(benchmark::State &state) {
    const long n = state.range(0);
    linklist *x = linklist_new();
    linklist_flags(x, ownflag_data);
    for (intptr_t i = 1; i <= n; i++) linklist_append(x, reinterpret_cast<void *>(i));
    intptr_t sum = 0;
    for (auto _ : state) {
        linklist_funall(x, &add_item, &sum);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
    freeobject(x);
}
BENCHMARK(BM_LinklistFunall)->Arg(1000);

void BM_HashtabLookupSymbol(benchmark::State &state) {
    const long n = state.range(0);
    hashtab *x = hashtab_new(59);
    hashtab_flags(x, ownflag_data);
    std::vector<symbol *> keys;
    char name[32];
    for (long i = 0; i < n; i++) {
        std::snprintf(name, sizeof name, "bench_key_%ld", i);
        keys.push_back(gensym(name));
        hashtab_store(x, keys.back(), reinterpret_cast<void *>(i + 1));
    }
    size_t next = 0;
    for (auto _ : state) {
        void *value = nullptr;
        hashtab_lookup(x, keys[next], &value);
        benchmark::DoNotOptimize(value);
        if (++next == keys.size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
    freeobject(x);
}
BENCHMARK(BM_HashtabLookupSymbol)->Arg(100)->Arg(10000);

}  // namespace
