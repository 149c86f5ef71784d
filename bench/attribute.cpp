// Costs of attribute access by name: reading and writing a class attribute at
// an offset, an instance attribute holding its own value (under its lock), a
// value passing a clipping filter, and a write sent as a message named after
// the attribute. Objects have no clients, so notifications find no one.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

#include "kernel/attribute.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

namespace {

struct Thing {
    object_header header;
    int64_t value;
    double level;
};

class_record *thing_class() {
    static class_record *c = [] {
        kiv::attributes_classinit();
        class_record *k = class_new("bench_attr_thing", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
        class_addattr(k, attr_offset_new("value", gensym("atom_long"), 0, nullptr, nullptr,
                                         long(offsetof(Thing, value))));
        void *level =
            attr_offset_new("level", gensym("float64"), 0, nullptr, nullptr, long(offsetof(Thing, level)));
        attr_addfilter_clip(level, 0.0, 1.0, 1, 1);
        class_addattr(k, level);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// An object of the class with one instance attribute "own" of its own.
void *make_thing() {
    void *x = object_alloc(thing_class());
    object_addattr(x, attribute_new("own", gensym("atom_long"), 0, nullptr, nullptr));
    return x;
}

void BM_AttrSetLongOffset(benchmark::State &state) {
    void *x = make_thing();
    symbol *name = gensym("value");
    int64_t v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(object_attr_setlong(x, name, ++v));
    object_free(x);
}
BENCHMARK(BM_AttrSetLongOffset);

void BM_AttrGetLongOffset(benchmark::State &state) {
    void *x = make_thing();
    symbol *name = gensym("value");
    object_attr_setlong(x, name, 7);
    for (auto _ : state) benchmark::DoNotOptimize(object_attr_getlong(x, name));
    object_free(x);
}
BENCHMARK(BM_AttrGetLongOffset);

void BM_AttrSetLongInstanceValue(benchmark::State &state) {
    void *x = make_thing();
    symbol *name = gensym("own");
    int64_t v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(object_attr_setlong(x, name, ++v));
    object_free(x);
}
BENCHMARK(BM_AttrSetLongInstanceValue);

void BM_AttrGetLongInstanceValue(benchmark::State &state) {
    void *x = make_thing();
    symbol *name = gensym("own");
    object_attr_setlong(x, name, 7);
    for (auto _ : state) benchmark::DoNotOptimize(object_attr_getlong(x, name));
    object_free(x);
}
BENCHMARK(BM_AttrGetLongInstanceValue);

void BM_AttrSetFloatFiltered(benchmark::State &state) {
    void *x = make_thing();
    symbol *name = gensym("level");
    double v = 0;
    for (auto _ : state) {
        v += 0.25;
        benchmark::DoNotOptimize(object_attr_setfloat(x, name, v));
    }
    object_free(x);
}
BENCHMARK(BM_AttrSetFloatFiltered);

void BM_AttrSetByMessage(benchmark::State &state) {
    void *x = make_thing();
    symbol *name = gensym("value");
    atom a;
    atom_setlong(&a, 3);
    for (auto _ : state) benchmark::DoNotOptimize(typedmess(x, name, 1, &a));
    object_free(x);
}
BENCHMARK(BM_AttrSetByMessage);

}  // namespace
