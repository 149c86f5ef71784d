// Costs of the kernel containers: walks over a list of 1000 items, symbol-key
// lookups in a 59-slot table holding 100 and 10000 entries (the slot count never
// grows, so the larger table scans long slot lists), the whole life of small
// tables, lists, atom arrays and strings, giving up dictionary-shaped tables,
// and a critical region's enter and exit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "kernel/containers.h"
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

// hashtab_chuck of tables shaped like a parsed dictionary's entry table (59
// slots, 11 keys whose values are objects that stay), made beforehand while
// the timer is paused: the cost of giving a dictionary's table up. With 1
// table its parts are in the cache; with 10000 most are not.
void BM_HashtabChuck11(benchmark::State &state) {
    const long tables = state.range(0);
    symbol *keys[11];
    char name[32];
    for (int i = 0; i < 11; i++) {
        std::snprintf(name, sizeof name, "bench_chuck_%d", i);
        keys[i] = gensym(name);
    }
    linklist *keep = linklist_new();  // the values: one list owning 11 objects
    for (int i = 0; i < 11; i++) linklist_append(keep, linklist_new());
    std::vector<hashtab *> made(size_t(tables), nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        for (hashtab *&x : made) {
            x = hashtab_new(0);
            for (int i = 0; i < 11; i++) hashtab_store(x, keys[i], linklist_getindex(keep, i));
        }
        state.ResumeTiming();
        for (hashtab *x : made) hashtab_chuck(x);
    }
    state.SetItemsProcessed(state.iterations() * tables);
    freeobject(keep);
}
BENCHMARK(BM_HashtabChuck11)->Arg(1)->Arg(10000);

// Creating, filling and freeing a table of seven object-free keys: the shape of
// one small dictionary's entry table.
void BM_HashtabMakeFillFree7(benchmark::State &state) {
    symbol *keys[7];
    char name[32];
    for (int i = 0; i < 7; i++) {
        std::snprintf(name, sizeof name, "bench_small_%d", i);
        keys[i] = gensym(name);
    }
    for (auto _ : state) {
        hashtab *x = hashtab_new(0);
        for (int i = 0; i < 7; i++) hashtab_storeflags(x, keys[i], reinterpret_cast<void *>(intptr_t{i + 1}), ownflag_data);
        void *value = nullptr;
        hashtab_lookup(x, keys[3], &value);
        benchmark::DoNotOptimize(value);
        freeobject(x);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashtabMakeFillFree7);

// Creating a list, appending ten data items and freeing it.
void BM_LinklistMakeFillFree10(benchmark::State &state) {
    for (auto _ : state) {
        linklist *x = linklist_new();
        linklist_flags(x, ownflag_data);
        for (intptr_t i = 1; i <= 10; i++) linklist_append(x, reinterpret_cast<void *>(i));
        freeobject(x);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinklistMakeFillFree10);

// Ten object items released by the list's free function.
void BM_LinklistFreeObjects10(benchmark::State &state) {
    for (auto _ : state) {
        linklist *x = linklist_new();
        for (int i = 0; i < 10; i++) linklist_append(x, linklist_new());
        freeobject(x);
    }
    state.SetItemsProcessed(state.iterations() * 11);
}
BENCHMARK(BM_LinklistFreeObjects10);

// An uncontended enter and exit of a critical region.
void BM_CriticalEnterExit(benchmark::State &state) {
    critical_region r = nullptr;
    critical_new(&r);
    for (auto _ : state) {
        critical_enter(r);
        critical_exit(r);
    }
    state.SetItemsProcessed(state.iterations());
    critical_free(r);
}
BENCHMARK(BM_CriticalEnterExit);

// Making and freeing a critical region.
void BM_CriticalNewFree(benchmark::State &state) {
    for (auto _ : state) {
        critical_region r = nullptr;
        critical_new(&r);
        benchmark::DoNotOptimize(r);
        critical_free(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CriticalNewFree);

bool add_walked(void *item, void *context) {
    *static_cast<intptr_t *>(context) += reinterpret_cast<intptr_t>(item);
    return false;
}

// The kernel's walk that takes the lock once, over the same 1000 items as the funall above.
void BM_LinklistWalk(benchmark::State &state) {
    const long n = state.range(0);
    linklist *x = linklist_new();
    linklist_flags(x, ownflag_data);
    for (intptr_t i = 1; i <= n; i++) linklist_append(x, reinterpret_cast<void *>(i));
    intptr_t sum = 0;
    for (auto _ : state) {
        kiv::linklist_walk(x, &add_walked, &sum);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
    freeobject(x);
}
BENCHMARK(BM_LinklistWalk)->Arg(1000);

// Atom arrays of three atoms, made and freed.
void BM_AtomarrayMakeFree3(benchmark::State &state) {
    atom a[3];
    atom_setlong(&a[0], 1);
    atom_setfloat(&a[1], 2.5);
    atom_setsym(&a[2], gensym("bench_atom"));
    for (auto _ : state) {
        atomarray *x = atomarray_new(3, a);
        benchmark::DoNotOptimize(x);
        freeobject(x);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AtomarrayMakeFree3);

// A string object of a short text, made and freed.
void BM_StringMakeFree(benchmark::State &state) {
    for (auto _ : state) {
        auto *x = string_new("jbox_patching_rect");
        benchmark::DoNotOptimize(x);
        freeobject(x);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StringMakeFree);

}  // namespace

// The same enter and exit once the process has had a second thread, as in the
// running application: the lock word then takes atomic operations. Registered
// last, since a process stays in this state for every benchmark after it.
void BM_CriticalEnterExitMultithreaded(benchmark::State &state) {
    std::thread([] {}).join();
    BM_CriticalEnterExit(state);
}
BENCHMARK(BM_CriticalEnterExitMultithreaded);

// A funall over 1000 items with the lock word's atomic operations per visit.
void BM_LinklistFunallMultithreaded(benchmark::State &state) {
    std::thread([] {}).join();
    BM_LinklistFunall(state);
}
BENCHMARK(BM_LinklistFunallMultithreaded)->Arg(1000);
