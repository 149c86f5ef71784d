// Typed and direct dispatch: object_method_typed and typedmess on a small class
// (linear scan of its message list) and on a class with more than 20 methods
// (the hashed method table), with integer, float and mixed arguments.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "kernel/class_internal.h"
#include "kernel/startup.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

namespace {

int64_t g_sink_i = 0;
double g_sink_f = 0;

void *m_int(void *x, int64_t v) {
    g_sink_i += v;
    return x;
}
void *m_float(void *x, double f) {
    g_sink_f += f;
    return x;
}
void *m_mixed(void *x, int64_t a, double b) {
    g_sink_i += a;
    g_sink_f += b;
    return x;
}
void *m_gimme(void *x, symbol *, long argc, atom *) {
    g_sink_i += argc;
    return x;
}
void *m_direct(void *x, void *a, void *, void *, void *, void *, void *, void *, void *) {
    g_sink_i += reinterpret_cast<intptr_t>(a);
    return x;
}
void *ignore_new() { return nullptr; }

// A class with `extra` filler methods besides the measured ones; the measured
// selectors are added last, so the small class scans past the fillers.
class_record *make_class(const char *name, int extra) {
    class_record *c = class_new(name, kiv::as_method(&ignore_new), nullptr, long(sizeof(object_header)), nullptr, 0);
    for (int k = 0; k < extra; k++)
        class_addmethod(c, kiv::as_method(&m_gimme), ("filler" + std::to_string(k)).c_str(), atomtype_gimme, 0);
    class_addmethod(c, kiv::as_method(&m_int), "int", atomtype_long, 0);
    class_addmethod(c, kiv::as_method(&m_float), "float", atomtype_float, 0);
    class_addmethod(c, kiv::as_method(&m_int), "num", atomtype_long, 0);
    class_addmethod(c, kiv::as_method(&m_mixed), "mixed", atomtype_long, atomtype_float, 0);
    class_addmethod(c, kiv::as_method(&m_gimme), "gim", atomtype_gimme, 0);
    class_addmethod(c, kiv::as_method(&m_direct), "direct", atomtype_cant, 0);
    class_register(gensym("nobox"), c);
    return c;
}

void *object_of(int64_t large) {
    static void *small_object = object_alloc(make_class("bench_small", 3));
    static void *large_object = object_alloc(make_class("bench_large", 40));
    return large ? large_object : small_object;
}

void label(benchmark::State &state) { state.SetLabel(state.range(0) ? "46 methods (hashed)" : "9 methods (scan)"); }

void BM_ObjectMethodTypedInt(benchmark::State &state) {
    void *x = object_of(state.range(0));
    symbol *s = gensym("int");
    atom a{};
    a.tag = atomtype_long;
    a.value.l = 1;
    for (auto _ : state) benchmark::DoNotOptimize(object_method_typed(x, s, 1, &a, nullptr));
    label(state);
}
BENCHMARK(BM_ObjectMethodTypedInt)->Arg(0)->Arg(1);

void BM_ObjectMethodTypedMixed(benchmark::State &state) {
    void *x = object_of(state.range(0));
    symbol *s = gensym("mixed");
    atom a[2] = {};
    a[0].tag = atomtype_float;  // converted to the integer parameter
    a[0].value.f = 2.5;
    a[1].tag = atomtype_long;  // converted to the float parameter
    a[1].value.l = 3;
    for (auto _ : state) benchmark::DoNotOptimize(object_method_typed(x, s, 2, a, nullptr));
    label(state);
}
BENCHMARK(BM_ObjectMethodTypedMixed)->Arg(0)->Arg(1);

void BM_TypedmessInt(benchmark::State &state) {
    void *x = object_of(state.range(0));
    symbol *s = gensym("int");
    atom a{};
    a.tag = atomtype_long;
    a.value.l = 1;
    for (auto _ : state) benchmark::DoNotOptimize(typedmess(x, s, 1, &a));
    label(state);
}
BENCHMARK(BM_TypedmessInt)->Arg(0)->Arg(1);

// "float" (a selector whose entry the class keeps at hand) and "num" (one
// number to a selector that is searched for).
void BM_TypedmessFloat(benchmark::State &state) {
    void *x = object_of(state.range(0));
    symbol *s = gensym("float");
    atom a{};
    a.tag = atomtype_float;
    a.value.f = 0.5;
    for (auto _ : state) benchmark::DoNotOptimize(typedmess(x, s, 1, &a));
    label(state);
}
BENCHMARK(BM_TypedmessFloat)->Arg(0)->Arg(1);

void BM_TypedmessOneNumber(benchmark::State &state) {
    void *x = object_of(state.range(0));
    symbol *s = gensym("num");
    atom a{};
    a.tag = atomtype_long;
    a.value.l = 1;
    for (auto _ : state) benchmark::DoNotOptimize(typedmess(x, s, 1, &a));
    label(state);
}
BENCHMARK(BM_TypedmessOneNumber)->Arg(0)->Arg(1);

// Two numbers of the method's own types (a selector searched for).
void BM_TypedmessMixed(benchmark::State &state) {
    void *x = object_of(state.range(0));
    symbol *s = gensym("mixed");
    atom a[2] = {};
    a[0].tag = atomtype_long;
    a[0].value.l = 2;
    a[1].tag = atomtype_float;
    a[1].value.f = 2.5;
    for (auto _ : state) benchmark::DoNotOptimize(typedmess(x, s, 2, a));
    label(state);
}
BENCHMARK(BM_TypedmessMixed)->Arg(0)->Arg(1);

void BM_TypedmessGimme(benchmark::State &state) {
    void *x = object_of(state.range(0));
    symbol *s = gensym("gim");
    atom a[3] = {};
    for (auto &v : a) v.tag = atomtype_long;
    for (auto _ : state) benchmark::DoNotOptimize(typedmess(x, s, 3, a));
    label(state);
}
BENCHMARK(BM_TypedmessGimme)->Arg(0)->Arg(1);

void BM_ObjectMethodDirect(benchmark::State &state) {
    void *x = object_of(state.range(0));
    symbol *s = gensym("direct");
    for (auto _ : state) benchmark::DoNotOptimize(object_method(x, s, reinterpret_cast<void *>(1)));
    label(state);
}
BENCHMARK(BM_ObjectMethodDirect)->Arg(0)->Arg(1);

}  // namespace
