// Cost of the parameter hub, each beside what it would cost by hand:
// - saving and restoring 5,000 indexed Float parameters through the values
//   dictionary (saveparamstodictionary, then restoreparamsfromdictionary),
//   against building the same dictionary by hand and writing each owner's
//   value from it directly with object_setvalueof_ext (aim: within 2x);
// - a gather and swap of 10,000 records, against std::sort by order and
//   name plus an index array of the automatable ones (aim: within 2x).
// Each pair runs side by side; the ratio is printed by the second of a pair
// as the counter "ratio" (hub time / direct time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "valueowner.h"
#include "parameters/hub.h"
#include "parameters/paramobject.h"

namespace {

using kiv::params::param_hub;
using kiv::params::param_object;

using Owner = kiv::bench::ValueOwner;

// A hub holder of its own (no host device).
struct Holder {
    object_header header;
    void *obex;
};
void *holder_self(Holder *x) { return x; }

void classes() {
    static bool done = [] {
        kiv::params::parameters_install();
        param_object_initclass();
        class_record *r = kiv::bench::valueowner_class_new("hubbenchowner");
        class_parameter_init(r);
        class_register(gensym("nobox"), r);
        class_record *h = class_new("hubbenchholder", nullptr, nullptr, long(sizeof(Holder)), nullptr, 0);
        class_obexoffset_set(h, long(offsetof(Holder, obex)));
        class_addmethod(h, reinterpret_cast<method>(&holder_self), "gethubholder", atomtype_cant, 0);
        class_register(gensym("nobox"), h);
        return true;
    }();
    (void)done;
}

// A hub with n registered Float parameters in the range 0..100, named
// "p<i>" with orders cycling through 0..9 (so names break most ties).
struct Bench {
    Holder *holder = nullptr;
    param_hub *hub = nullptr;
    std::vector<Owner *> owners;
    std::vector<param_object *> records;

    explicit Bench(int n) {
        classes();
        holder = static_cast<Holder *>(object_alloc(class_findbyname(gensym("nobox"), gensym("hubbenchholder"))));
        hub = kiv::params::param_hub_getforpatcher(holder, true);
        hashtab *reg = kiv::params::param_hub_registry(holder);
        for (int i = 0; i < n; ++i) {
            auto *x = static_cast<Owner *>(object_alloc(class_findbyname(gensym("nobox"), gensym("hubbenchowner"))));
            object_parameter_init(x, PARAM_TYPE_FLOAT);
            object_attr_setlong(x, gensym("parameter_enable"), 1);
            // In the patcher only now: registered below under its own name
            // (as the loader would), not numbered under the class name.
            object_obex_store(x, gensym("#P"), holder);
            param_object *r = kiv::params::record_of(x);
            r->loaded = 1;
            r->parameter_speedlim = 0;
            r->parameter_mmin = 0;
            r->parameter_mmax = 100;
            r->parameter_order = i % 10;
            r->parameter_index = -1;
            char name[32];
            std::snprintf(name, sizeof name, "p%d", i);
            r->parameter_longname = gensym(name);
            r->parameter_shortname = r->parameter_longname;
            hashtab_storeflags(reg, r->parameter_longname, r, 1);
            owners.push_back(x);
            records.push_back(r);
        }
        kiv::params::hub_gather(hub, false);
        kiv::params::hub_swap(hub);
    }
};

Bench &values_bench() {
    static Bench *b = new Bench(5000);
    return *b;
}
Bench &order_bench() {
    static Bench *b = new Bench(10000);
    return *b;
}

// The time per iteration of the first of each pair, for the ratio.
double g_hub_values_ns = 0, g_hub_gather_ns = 0;

template <typename F>
double timed(benchmark::State &state, F &&body) {
    auto start = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        body();
        ++n;
    }
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return n ? ns / double(n) : 0;
}

void BM_HubSaveRestoreValues(benchmark::State &state) {
    Bench &b = values_bench();
    double v = 0;
    g_hub_values_ns = timed(state, [&] {
        v = v >= 100 ? 0 : v + 1;
        for (size_t i = 0; i < b.owners.size(); ++i) {
            b.owners[i]->value = v;
            b.records[i]->parameter_automation_value = v;
        }
        dictionary *d = dictionary_new();
        object_method(b.hub, gensym("saveparamstodictionary"), d);
        for (Owner *x : b.owners) x->value = -1;
        object_method(b.hub, gensym("restoreparamsfromdictionary"), d);
        object_free(d);
    });
    if (b.owners.front()->value != v) state.SkipWithError("the values did not come back");
    state.SetItemsProcessed(state.iterations() * int64_t(b.owners.size()));
}
BENCHMARK(BM_HubSaveRestoreValues)->Unit(benchmark::kMillisecond);

void BM_DirectDictionaryAndOwners(benchmark::State &state) {
    Bench &b = values_bench();
    double v = 0;
    double ns = timed(state, [&] {
        v = v >= 100 ? 0 : v + 1;
        for (Owner *x : b.owners) x->value = v;
        dictionary *d = dictionary_new();
        for (size_t i = 0; i < b.records.size(); ++i)
            dictionary_appendfloat(d, b.records[i]->parameter_longname, b.owners[i]->value);
        for (Owner *x : b.owners) x->value = -1;
        for (size_t i = 0; i < b.records.size(); ++i) {
            atom a;
            if (dictionary_getatom(d, b.records[i]->parameter_longname, &a) != KIV_ERR_NONE) continue;
            object_setvalueof_ext(b.owners[i], 1, &a, nullptr);
        }
        object_free(d);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(b.owners.size()));
    if (ns > 0 && g_hub_values_ns > 0) state.counters["ratio"] = g_hub_values_ns / ns;
}
BENCHMARK(BM_DirectDictionaryAndOwners)->Unit(benchmark::kMillisecond);

void BM_HubGatherSwap(benchmark::State &state) {
    Bench &b = order_bench();
    g_hub_gather_ns = timed(state, [&] {
        kiv::params::hub_gather(b.hub, false);
        kiv::params::hub_swap(b.hub);
    });
    if (kiv::params::param_hub_index(b.hub).size() != b.records.size()) {
        static std::string why;
        why = "indexed " + std::to_string(kiv::params::param_hub_index(b.hub).size()) + " of " +
              std::to_string(b.records.size());
        state.SkipWithError(why.c_str());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(b.records.size()));
}
BENCHMARK(BM_HubGatherSwap)->Unit(benchmark::kMillisecond);

void BM_StdSortAndIndex(benchmark::State &state) {
    Bench &b = order_bench();
    std::vector<param_object *> list, index;
    double ns = timed(state, [&] {
        list = b.records;
        std::sort(list.begin(), list.end(), [](const param_object *x, const param_object *y) {
            if (x->parameter_order != y->parameter_order) return x->parameter_order < y->parameter_order;
            return std::strcmp(x->parameter_longname->name, y->parameter_longname->name) < 0;
        });
        index.clear();
        for (param_object *r : list)
            if (r->parameter_type < 3 && r->parameter_bogus == 0 && r->parameter_invisible == 0) index.push_back(r);
        benchmark::DoNotOptimize(index.data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(b.records.size()));
    if (ns > 0 && g_hub_gather_ns > 0) state.counters["ratio"] = g_hub_gather_ns / ns;
}
BENCHMARK(BM_StdSortAndIndex)->Unit(benchmark::kMillisecond);

}  // namespace
