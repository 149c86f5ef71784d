// Costs of dictionary lookups: typed reads of integer values in dictionaries
// of 10, 1000 and 10000 keys (default 59 slots and a 1997-slot table), with
// and without read-only mode, reads of a list's atoms, the first typed read of
// a stored text, storing into an existing key, and a deep copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "data/dictionary.h"
#include "kiv/kiv.h"

namespace {

std::vector<symbol *> make_keys(long n) {
    std::vector<symbol *> keys;
    char name[48];
    for (long i = 0; i < n; i++) {
        std::snprintf(name, sizeof name, "dictbench_key%ld", i);
        keys.push_back(gensym(name));
    }
    return keys;
}

dictionary *filled(long n, long slots, const std::vector<symbol *> &keys) {
    dictionary *d = dictionary_new_sized(slots);
    for (long i = 0; i < n; i++) dictionary_appendlong(d, keys[size_t(i)], i);
    return d;
}

// Arguments: entry count, slot count (0: the default 59), read-only flag.
void BM_DictionaryGetLong(benchmark::State &state) {
    kiv::dictionary_initclass();
    const long n = state.range(0);
    std::vector<symbol *> keys = make_keys(n);
    dictionary *d = filled(n, state.range(1), keys);
    dictionary_readonly(d, state.range(2));
    size_t i = 0;
    int64_t value = 0;
    for (auto _ : state) {
        dictionary_getlong(d, keys[i], &value);
        benchmark::DoNotOptimize(value);
        if (++i == keys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    object_free(d);
}
BENCHMARK(BM_DictionaryGetLong)
    ->Args({10, 0, 0})
    ->Args({10, 0, 1})
    ->Args({1000, 0, 0})
    ->Args({1000, 1997, 0})
    ->Args({10000, 0, 0})
    ->Args({10000, 1997, 0})
    ->Args({10000, 1997, 1});

void BM_DictionaryGetAtoms(benchmark::State &state) {
    kiv::dictionary_initclass();
    dictionary *d = dictionary_new();
    atom list[4];
    for (int i = 0; i < 4; i++) atom_setfloat(&list[i], i);
    symbol *key = gensym("rect");
    dictionary_appendatoms(d, key, 4, list);
    long count = 0;
    atom *atoms = nullptr;
    for (auto _ : state) {
        dictionary_getatoms(d, key, &count, &atoms);
        benchmark::DoNotOptimize(atoms);
    }
    state.SetItemsProcessed(state.iterations());
    object_free(d);
}
BENCHMARK(BM_DictionaryGetAtoms);

// The first typed read of a text interns it and frees the string object.
void BM_DictionaryStringToSymbol(benchmark::State &state) {
    kiv::dictionary_initclass();
    dictionary *d = dictionary_new();
    symbol *key = gensym("text");
    symbol *value = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        dictionary_appendstring(d, key, "some text value");
        state.ResumeTiming();
        dictionary_getsym(d, key, &value);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
    object_free(d);
}
BENCHMARK(BM_DictionaryStringToSymbol);

void BM_DictionaryReplaceLong(benchmark::State &state) {
    kiv::dictionary_initclass();
    std::vector<symbol *> keys = make_keys(100);
    dictionary *d = filled(100, 0, keys);
    int64_t i = 0;
    for (auto _ : state) {
        dictionary_appendlong(d, keys[size_t(i % 100)], i);
        i++;
    }
    state.SetItemsProcessed(state.iterations());
    object_free(d);
}
BENCHMARK(BM_DictionaryReplaceLong);

// A copy of a dictionary of 100 integers and 10 nested dictionaries of 10 integers.
void BM_DictionaryClone(benchmark::State &state) {
    kiv::dictionary_initclass();
    std::vector<symbol *> keys = make_keys(100);
    dictionary *d = filled(100, 0, keys);
    for (size_t i = 0; i < 10; i++) dictionary_appenddictionary(d, keys[i], filled(10, 0, keys));
    for (auto _ : state) {
        dictionary *copy = dictionary_clone(d);
        benchmark::DoNotOptimize(copy);
        object_free(copy);
    }
    state.SetItemsProcessed(state.iterations());
    object_free(d);
}
BENCHMARK(BM_DictionaryClone);

}  // namespace
