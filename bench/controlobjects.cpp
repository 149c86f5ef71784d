// Control objects: a chain of 1,000 "+ 0" boxes loaded from a patcher file
// (each box's outlet corded to the next box's left inlet) driven from C, per
// delivery, beside the kernel's bare delivery (an int outlet to one receiver,
// as BM_OutletIntTyped/1 of bench/outlet.cpp measures it) and beside a chain
// of 1,000 plain kernel objects that forward the int (the same call depth
// without boxes); and one "send" reaching 1,000 "receive" boxes, per receiver.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/outlet.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "objects/control.h"
#include "patcher/boxqueries.h"

namespace {

int64_t g_sink_i = 0;

struct Receiver {
    object_header header;
};

void *r_int(void *x, int64_t v) {
    g_sink_i += v;
    return x;
}

class_record *receiver_class() {
    static class_record *const c = [] {
        class_record *k = class_new("bench_ctl_receiver", nullptr, nullptr, long(sizeof(Receiver)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&r_int), "int", atomtype_long, 0);
        return k;
    }();
    return c;
}

void per_delivery(benchmark::State &state, int64_t deliveries) {
    state.SetItemsProcessed(state.iterations() * deliveries);
    state.counters["ns_per_delivery"] = benchmark::Counter(
        double(state.iterations() * deliveries), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The bare delivery: a typed int outlet to one receiver.
void BM_OutletIntTyped(benchmark::State &state) {
    kiv::outlets_init();
    void *sender = object_alloc(receiver_class());
    void *outlet = outlet_new(sender, "int");
    std::vector<void *> receivers;
    for (int64_t k = 0; k < state.range(0); k++) {
        receivers.push_back(object_alloc(receiver_class()));
        outlet_add(outlet, receivers.back());
    }
    int64_t v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(outlet_int(outlet, ++v));
    per_delivery(state, state.range(0));
    freeobject(sender);
    for (void *r : receivers) freeobject(r);
}
BENCHMARK(BM_OutletIntTyped)->Arg(1);

// The same depth of nested delivery without boxes: 1,000 plain kernel
// objects, each forwarding an int through its own typed outlet to the next.
struct Pass {
    object_header header;
    void *out;
};
void *pass_int(Pass *x, int64_t v) { return outlet_int(x->out, v); }
class_record *pass_class() {
    static class_record *const c = [] {
        class_record *k = class_new("bench_ctl_pass", nullptr, nullptr, long(sizeof(Pass)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&pass_int), "int", atomtype_long, 0);
        return k;
    }();
    return c;
}

void BM_BareChain(benchmark::State &state) {
    const int n = 1000, drives = 10000;
    kiv::outlets_init();
    std::vector<Pass *> chain;
    for (int k = 0; k < n; k++) {
        auto *x = static_cast<Pass *>(object_alloc(pass_class()));
        x->out = outlet_new(x, "int");
        if (k > 0) outlet_add(chain.back()->out, x);
        chain.push_back(x);
    }
    void *sink = object_alloc(receiver_class());
    outlet_add(chain.back()->out, sink);
    void *driver = outlet_new(nullptr, "int");
    outlet_add(driver, chain.front());
    int64_t v = 0;
    for (auto _ : state)
        for (int k = 0; k < drives; k++) outlet_int(driver, ++v);
    per_delivery(state, int64_t(n) * drives);
    freeobject(driver);
    for (Pass *x : chain) freeobject(x);
    freeobject(sink);
}
BENCHMARK(BM_BareChain)->Unit(benchmark::kMillisecond);

std::string box(int k, const std::string &text) {
    return R"({"box":{"id":"obj-)" + std::to_string(k) + R"(","kivclass":"newobj","text":")" + text +
           R"(","patching_rect":[10,)" + std::to_string(k * 25) + R"(,50,20]}})";
}

std::string chain_file(int n) {
    std::string s = R"({"patcher":{"rect":[0,0,400,300],"boxes":[)";
    for (int k = 1; k <= n; k++) s += (k > 1 ? "," : "") + box(k, "+ 0");
    s += R"(],"lines":[)";
    for (int k = 1; k < n; k++)
        s += (k > 1 ? "," : "") + std::string(R"({"patchline":{"source":["obj-)") + std::to_string(k) +
             R"(",0],"destination":["obj-)" + std::to_string(k + 1) + R"(",0]}})";
    return s + "]}}";
}

void *load(const std::string &text) {
    patcher_classes_init();
    kiv::control_objects_init();
    return jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
}

void *object_of(void *p, int k) {
    jbox *b = jpatcher_getboxbyid(p, gensym(("obj-" + std::to_string(k)).c_str()));
    return b ? jbox_get_object(b) : nullptr;
}

// 1,000 "+ 0" boxes; each iteration drives the chain 10,000 times, so one
// iteration is 10,000,000 deliveries (one per box).
void BM_PlusChain(benchmark::State &state) {
    const int n = 1000, drives = 10000;
    void *p = load(chain_file(n));
    void *first = p ? object_of(p, 1) : nullptr;
    void *last = p ? object_of(p, n) : nullptr;
    if (!first || !last) {
        state.SkipWithError("the chain did not load");
        if (p) object_free(p);
        return;
    }
    void *sink = object_alloc(receiver_class());
    outlet_add(outlet_nth(last, 0), sink);
    void *driver = outlet_new(nullptr, "int");
    outlet_add(driver, first);
    int64_t v = 0;
    for (auto _ : state)
        for (int k = 0; k < drives; k++) outlet_int(driver, ++v);
    per_delivery(state, int64_t(n) * drives);
    freeobject(driver);
    outlet_rm(outlet_nth(last, 0), sink);
    freeobject(sink);
    object_free(p);
}
BENCHMARK(BM_PlusChain)->Unit(benchmark::kMillisecond);

// One "send" reaching 1,000 "receive" boxes, each corded to a receiver.
void BM_SendToReceives(benchmark::State &state) {
    const int n = 1000;
    std::string s = R"({"patcher":{"rect":[0,0,400,300],"boxes":[)" + box(1, "send benchctl");
    for (int k = 2; k <= n + 1; k++) s += "," + box(k, "receive benchctl");
    s += "]}}";
    void *p = load(s);
    void *snd = p ? object_of(p, 1) : nullptr;
    if (!snd) {
        state.SkipWithError("the patcher did not load");
        if (p) object_free(p);
        return;
    }
    std::vector<void *> sinks;
    for (int k = 2; k <= n + 1; k++) {
        sinks.push_back(object_alloc(receiver_class()));
        outlet_add(outlet_nth(object_of(p, k), 0), sinks.back());
    }
    atom a;
    int64_t v = 0;
    for (auto _ : state) {
        atom_setlong(&a, ++v);
        typedmess(snd, gensym("int"), 1, &a);
    }
    per_delivery(state, n);
    object_free(p);
    for (void *r : sinks) freeobject(r);
}
BENCHMARK(BM_SendToReceives);

}  // namespace
