// Watchpoints: ints over one connection, watched and unwatched, with the
// message debugger on (aim: a watched connection within 2x of an unwatched
// one) and off (aim: a watchpoint costs nothing, within 1.05x of none).
#include <benchmark/benchmark.h>

#include "kernel/class_internal.h"
#include "kernel/trace.h"
#include "patcher/wiretap.h"
#include "kiv/kiv.h"
#include "kiv/outlet.h"

namespace {

using kiv::as_method;

struct node {
    object_header header;
    void *out;
    int64_t sum;
};
class_record *g_class = nullptr;

void node_int(node *x, int64_t n) { x->sum += n; }

void start() {
    if (g_class) return;
    kiv::wiretap_classinit();
    g_class = class_new("benchtapnode", nullptr, nullptr, long(sizeof(node)), nullptr, 0);
    class_addmethod(g_class, as_method(&node_int), "int", atomtype_long, 0);
}

void sends(benchmark::State &state) {
    start();
    const bool watched = state.range(0) != 0, tracing = state.range(1) != 0;
    auto *a = static_cast<node *>(object_alloc(g_class));
    auto *b = static_cast<node *>(object_alloc(g_class));
    a->out = outlet_new(a, nullptr);
    outlet_add(a->out, b);
    void *tap = nullptr;
    if (watched)
        tap = object_new(gensym("nobox"), gensym("wiretap"), a->out, a, b, b, nullptr, nullptr,
                         reinterpret_cast<void *>(1), reinterpret_cast<void *>(1));
    kiv::trace_setenabled(tracing);
    int64_t i = 0;
    for (auto _ : state) outlet_int(a->out, i++);
    benchmark::DoNotOptimize(b->sum);
    kiv::trace_setenabled(false);
    if (tap) object_free(tap);
    freeobject(a);
    freeobject(b);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(sends)->ArgNames({"watched", "debugging"})->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace
