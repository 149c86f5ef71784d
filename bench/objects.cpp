// Costs of making and freeing one object: a plain class without a store, a
// class whose store lives in a field (made at allocation), a box class, the
// same inside an open event context, objects with an inlet and an outlet in
// bulk, and the containers the JSON reader makes most (a string, an atom
// array).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/kiv.h"
#include "support/makefree.h"

namespace {

struct Plain {
    object_header header;
    long a;
    double b;
};

struct WithStore {
    object_header header;
    void *obex;
    long a;
};

void *no_new() { return nullptr; }
void plain_free(Plain *x) { benchmark::DoNotOptimize(x->a); }
void *ft1_method(void *x, double f) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(f);
    return nullptr;
}

class_record *make_class(const char *name, long size) {
    class_record *c = class_new(name, kiv::as_method(&no_new), kiv::as_method(&plain_free), size, nullptr, 0);
    return c;
}

class_record *plain_class() {
    static class_record *c = [] {
        class_record *k = make_class("bench_objects_plain", long(sizeof(Plain)));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class_record *store_class() {
    static class_record *c = [] {
        class_record *k = make_class("bench_objects_store", long(sizeof(WithStore)));
        class_obexoffset_set(k, long(offsetof(WithStore, obex)));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class_record *box_class() {
    static class_record *c = [] {
        class_record *k = make_class("bench_objects_box", long(sizeof(WithStore)));
        class_obexoffset_set(k, long(offsetof(WithStore, obex)));
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void alloc_free(benchmark::State &state, class_record *c) {
    for (auto _ : state) {
        void *x = object_alloc(c);
        benchmark::DoNotOptimize(x);
        object_free(x);
    }
}

// object_alloc + object_free of a plain "nobox" class: no store, no outlets.
void BM_ObjectAllocFreePlain(benchmark::State &state) { alloc_free(state, plain_class()); }
BENCHMARK(BM_ObjectAllocFreePlain);

// The same with a store kept in a field, which allocation makes.
void BM_ObjectAllocFreeObex(benchmark::State &state) { alloc_free(state, store_class()); }
BENCHMARK(BM_ObjectAllocFreeObex);

// A box class: the store gets "#P" at allocation and freeing takes the box lock.
void BM_ObjectAllocFreeBox(benchmark::State &state) { alloc_free(state, box_class()); }
BENCHMARK(BM_ObjectAllocFreeBox);

// Making and freeing an object outside any event context (first argument 0)
// and inside one opened for another object (1), as every clock and queue
// callback does; the object has no store (second argument 0) or one (1). An
// object no context ever named is freed the same short way in both.
void BM_ObjectAllocFreeInContext(benchmark::State &state) {
    void *owner = object_alloc(store_class());
    const bool open = state.range(0) != 0;
    if (open) eventcontext_begin(eventkind_scheduler, eventvariant_none, 0, owner);
    alloc_free(state, state.range(1) ? store_class() : plain_class());
    if (open) eventcontext_end();
    object_free(owner);
}
BENCHMARK(BM_ObjectAllocFreeInContext)->ArgsProduct({{0, 1}, {0, 1}});

// Freeing alone, of a batch of plain objects made outside the timed region.
void BM_ObjectFreePlainBatch(benchmark::State &state) {
    class_record *c = plain_class();
    constexpr int n = 1000;
    void *xs[n];
    for (auto _ : state) {
        state.PauseTiming();
        for (auto &x : xs) x = object_alloc(c);
        state.ResumeTiming();
        for (void *x : xs) object_free(x);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ObjectFreePlainBatch);

// 100,000 objects with a float inlet and a float outlet made (range(0) == 0)
// or freed (1) in one batch, the other half untimed, as a patcher of many
// small boxes is loaded and closed. Freeing all of them leaves the pool empty
// enough to give its memory back, so each making faults it in again. Counter:
// kept_kB, the resident memory the freed batch left behind (the growth over
// the resident memory before the first batch), averaged over iterations.
struct WithInletOutlet {
    object_header header;
    double f;
    void *out;
};

class_record *inlet_outlet_class() {
    static class_record *c = [] {
        class_record *k = make_class("bench_objects_io", long(sizeof(WithInletOutlet)));
        class_addmethod(k, kiv::as_method(&ft1_method), "ft1", atomtype_float, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

void BM_ObjectsWithInletOutlet(benchmark::State &state) {
    class_record *c = inlet_outlet_class();
    const bool time_free = state.range(0) != 0;
    constexpr int n = 100000;
    static std::vector<void *> xs(n);
    static const long before = kiv::bench::resident_kb();
    auto make = [&] {
        for (auto &x : xs) {
            x = object_alloc(c);
            floatin(x, 1);
            static_cast<WithInletOutlet *>(x)->out = floatout(x);
        }
    };
    auto release = [&] {
        for (void *x : xs) object_free(x);
    };
    double kept = 0;
    for (auto _ : state) {
        kiv::bench::time_make_or_free(state, time_free, make, release);
        kept += double(kiv::bench::resident_kb() - before);
    }
    state.counters["kept_kB"] = benchmark::Counter(kept, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ObjectsWithInletOutlet)->ArgName("free")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The containers the JSON reader makes in bulk.
void BM_StringNewFree(benchmark::State &state) {
    for (auto _ : state) {
        void *s = string_new("bench");
        benchmark::DoNotOptimize(s);
        object_free(s);
    }
}
BENCHMARK(BM_StringNewFree);

void BM_AtomarrayNewFree(benchmark::State &state) {
    atom a[2];
    atom_setlong(&a[0], 1);
    atom_setfloat(&a[1], 2.0);
    for (auto _ : state) {
        void *x = atomarray_new(2, a);
        benchmark::DoNotOptimize(x);
        object_free(x);
    }
}
BENCHMARK(BM_AtomarrayNewFree);

}  // namespace
