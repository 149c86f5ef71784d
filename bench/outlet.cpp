// Outlet fan-out: outlet_int, outlet_float, outlet_list and outlet_anything
// from typed and untyped outlets to 1 and 8 receivers, straight to objects
// and through inlets; each figure is per delivery (items per second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/outlet.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"

namespace {

// Measures how fast one outlet passes a message to its receivers. A benchmark builds a Fanout
// before its timed loop, sends from that outlet in the loop, and lets the destructor free the
// objects on return, so set-up and tear-down are not timed. The receiver methods add what arrives
// to the two shared sums here, which gives each delivery a small, visible effect. The benchmark's
// argument is both the number of receivers and the factor of the item count, so runs with 1 and 8
// receivers compare directly.
int64_t g_sink_i = 0;
double g_sink_f = 0;

struct Receiver {
    object_header header;
};

// Bound to both "int" and "in1" in receiver_class(), so a straight delivery and one through
// intin(r, 1) end in the same work and differ only in the way there.
void *r_int(void *x, int64_t v) {
    g_sink_i += v;
    return x;
}
void *r_float(void *x, double f) {
    g_sink_f += f;
    return x;
}
// Adds only the number of atoms and never reads them: a three-atom message sent to 8 receivers
// raises the sum by 24.
void *r_gimme(void *x, symbol *, long argc, atom *) {
    g_sink_i += argc;
    return x;
}

class_record *receiver_class() {
    // Built on the first call and shared by every Fanout; the static keeps a second class of the
    // same name from being made.
    static class_record *const c = [] {
        class_record *k = class_new("bench_receiver", nullptr, nullptr, long(sizeof(Receiver)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&r_int), "int", atomtype_long, 0);
        class_addmethod(k, kiv::as_method(&r_float), "float", atomtype_float, 0);
        class_addmethod(k, kiv::as_method(&r_int), "in1", atomtype_long, 0);
        class_addmethod(k, kiv::as_method(&r_gimme), "list", atomtype_gimme, 0);
        class_addmethod(k, kiv::as_method(&r_gimme), "foo", atomtype_gimme, 0);
        return k;
    }();
    return c;
}

// A sender with one outlet of the type and `fanout` receivers connected to it,
// each straight or through an inlet made with `make_inlet`.
struct Fanout {
    void *sender;
    void *outlet;
    std::vector<void *> receivers;

    // A null type makes an untyped outlet. The sender has the receivers' class but is not
    // connected to its own outlet, so it gets none of the messages.
    Fanout(const char *type, int64_t fanout, void *(*make_inlet)(void *receiver) = nullptr) {
        kiv::outlets_init();
        sender = object_alloc(receiver_class());
        outlet = outlet_new(sender, type);
        for (int64_t k = 0; k < fanout; k++) {
            void *r = object_alloc(receiver_class());
            // The receiver itself is kept for freeing, even where the outlet is connected to an
            // inlet made for it.
            receivers.push_back(r);
            outlet_add(outlet, make_inlet ? make_inlet(r) : r);
        }
    }
    ~Fanout() {
        // The sender goes first, while the receivers its outlet was connected to still exist.
        freeobject(sender);
        for (void *r : receivers) freeobject(r);
    }
};

// Needs range(0) to be the fan-out: 1000 iterations with 8 receivers count as 8000 items.
void per_delivery(benchmark::State &state) { state.SetItemsProcessed(state.iterations() * state.range(0)); }

void *int_inlet(void *r) { return intin(r, 1); }
void *float_inlet(void *r) { return inlet_new(r, "float"); }

void BM_OutletIntTyped(benchmark::State &state) {
    Fanout f("int", state.range(0));
    int64_t v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(outlet_int(f.outlet, ++v));
    per_delivery(state);
}
BENCHMARK(BM_OutletIntTyped)->Arg(1)->Arg(8);

void BM_OutletIntTypedToIntin(benchmark::State &state) {
    Fanout f("int", state.range(0), int_inlet);
    int64_t v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(outlet_int(f.outlet, ++v));
    per_delivery(state);
}
BENCHMARK(BM_OutletIntTypedToIntin)->Arg(1)->Arg(8);

void BM_OutletIntUntyped(benchmark::State &state) {
    Fanout f(nullptr, state.range(0));
    int64_t v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(outlet_int(f.outlet, ++v));
    per_delivery(state);
}
BENCHMARK(BM_OutletIntUntyped)->Arg(1)->Arg(8);

void BM_OutletIntUntypedToIntin(benchmark::State &state) {
    Fanout f(nullptr, state.range(0), int_inlet);
    int64_t v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(outlet_int(f.outlet, ++v));
    per_delivery(state);
}
BENCHMARK(BM_OutletIntUntypedToIntin)->Arg(1)->Arg(8);

void BM_OutletFloatTyped(benchmark::State &state) {
    Fanout f("float", state.range(0));
    double v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(outlet_float(f.outlet, v += 0.5));
    per_delivery(state);
}
BENCHMARK(BM_OutletFloatTyped)->Arg(1)->Arg(8);

void BM_OutletFloatTypedToFloatInlet(benchmark::State &state) {
    Fanout f("float", state.range(0), float_inlet);
    double v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(outlet_float(f.outlet, v += 0.5));
    per_delivery(state);
}
BENCHMARK(BM_OutletFloatTypedToFloatInlet)->Arg(1)->Arg(8);

void BM_OutletFloatUntyped(benchmark::State &state) {
    Fanout f(nullptr, state.range(0));
    double v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(outlet_float(f.outlet, v += 0.5));
    per_delivery(state);
}
BENCHMARK(BM_OutletFloatUntyped)->Arg(1)->Arg(8);

void BM_OutletList3(benchmark::State &state) {
    Fanout f("list", state.range(0));
    atom av[3];
    // Filled once before the loop, so that only the sending is timed; the same three atoms go out
    // in each iteration.
    for (auto &a : av) {
        a.tag = atomtype_long;
        a.value.l = 1;
    }
    for (auto _ : state) benchmark::DoNotOptimize(outlet_list(f.outlet, nullptr, 3, av));
    per_delivery(state);
}
BENCHMARK(BM_OutletList3)->Arg(1)->Arg(8);

void BM_OutletAnything3(benchmark::State &state) {
    Fanout f(nullptr, state.range(0));
    // Looked up outside the loop to keep the symbol table out of the figure; the name must match
    // the "foo" method of the receiver class.
    symbol *foo = gensym("foo");
    atom av[3];
    for (auto &a : av) {
        a.tag = atomtype_long;
        a.value.l = 1;
    }
    for (auto _ : state) benchmark::DoNotOptimize(outlet_anything(f.outlet, foo, 3, av));
    per_delivery(state);
}
BENCHMARK(BM_OutletAnything3)->Arg(1)->Arg(8);

void BM_OutletAnythingToUntypedInlet(benchmark::State &state) {
    // The lambda captures nothing, which lets it convert to the plain function pointer that Fanout
    // takes.
    Fanout f(nullptr, state.range(0), [](void *r) { return inlet_new(r, nullptr); });
    symbol *foo = gensym("foo");
    atom a;
    a.tag = atomtype_long;
    a.value.l = 1;
    for (auto _ : state) benchmark::DoNotOptimize(outlet_anything(f.outlet, foo, 1, &a));
    per_delivery(state);
}
BENCHMARK(BM_OutletAnythingToUntypedInlet)->Arg(1)->Arg(8);

}  // namespace
