// Cost of snapshots: taking 1,000 embedded snapshots of a patcher whose hub
// holds 200 parameters, against building that hub's value dictionary 1,000
// times (the part of a snapshot that cannot be avoided). Aim: at most 1.3
// times the dictionaries.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/snapshot.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "valueowner.h"
#include "parameters/hub.h"
#include "parameters/paramobject.h"
#include "patcher/symbols.h"
#include "snapshots/snapshotlist.h"
#include "snapshots/snapshotsidebar.h"

namespace {

using kiv::params::param_object;

// Compares taking embedded snapshots of a patcher with building the value dictionary of its
// parameter hub, 1,000 times per iteration each. Both benchmarks use one patcher, built on first
// use, whose hub is filled directly with 200 parameter records. The snapshot benchmark empties the
// list between iterations with the timer paused, so each iteration starts from no snapshots.
symbol *S(const char *t) { return gensym(t); }

using Owner = kiv::bench::ValueOwner;

// The parameter system and its object class are set up before class_parameter_init adds parameter
// support to the owner class. The static keeps this to one run.
class_record *owner_class() {
    static class_record *c = [] {
        kiv::params::parameters_install();
        param_object_initclass();
        class_record *r = kiv::bench::valueowner_class_new("snapbenchowner");
        class_parameter_init(r);
        class_register(S("nobox"), r);
        return r;
    }();
    return c;
}

// A patcher whose hub holds 200 enabled Float parameters.
struct Patcher {
    void *patcher = nullptr;
    void *hub = nullptr;
    std::vector<Owner *> owners;
    // Creates the patcher from an empty dictionary, gets its hub, then registers the owners one by
    // one. They are not boxes in the patcher, so the link to it and the registry entry are made by
    // hand. The tables are prepared only after the last record is in.
    Patcher() {
        patcher_classes_init();
        kiv::snapshots::snapshots_install();
        dictionary *d = dictionary_new();
        atom a;
        atom_setobj(&a, d);
        patcher = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
        object_free(d);
        hub = kiv::params::param_hub_getforpatcher(patcher, true);
        for (int i = 0; i < 200; ++i) {
            auto *x = static_cast<Owner *>(object_alloc(owner_class()));
            // Values differ from owner to owner, from 0 for the first to 99.5 for the last.
            x->value = i * 0.5;
            object_parameter_init(x, 0);
            object_attr_setlong(x, S("parameter_enable"), 1);
            param_object *r = kiv::params::record_of(x);
            r->loaded = 1;
            // The name is the registry key, so it has to be unique: p0 to p199 give 200 entries.
            r->parameter_longname = S(("p" + std::to_string(i)).c_str());
            r->parameter_index = -1;
            object_obex_store(x, S("#P"), patcher);
            hashtab_storeflags(kiv::params::param_hub_registry(patcher), r->parameter_longname, r, 1);
            owners.push_back(x);
        }
        kiv::params::param_hub_ensure_tables(static_cast<kiv::params::param_hub *>(hub));
        // The snapshot list is requested here, outside the timing, before list_of looks for it.
        object_method(patcher, S("getsnapshotlist"));
    }
    ~Patcher() {
        object_free(patcher);
    }
};

Patcher &fixture() {
    // Held by a pointer that is never deleted, so both benchmarks see the same patcher and no
    // teardown runs at program exit.
    static Patcher *p = new Patcher();
    return *p;
}

void BM_HubValueDictionary1000(benchmark::State &state) {
    Patcher &p = fixture();
    // With 1,000 dictionaries per iteration, the milliseconds reported read as microseconds per
    // dictionary: 50 ms means 50 microseconds each.
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            dictionary *d = dictionary_new();
            object_method(p.hub, S("getvaluedictionary"), d);
            benchmark::DoNotOptimize(d);
            object_free(d);
        }
    }
    // One more dictionary is built outside the timed loop to check that the hub really delivers
    // its values; a missing or short one marks the benchmark as failed.
    dictionary *d = dictionary_new();
    object_method(p.hub, S("getvaluedictionary"), d);
    void *values = nullptr;
    dictionary_getdictionary(d, S("parameter_values"), &values);
    if (!values || dictionary_getentrycount(static_cast<dictionary *>(values)) < 200)
        state.SkipWithError("the hub does not hold 200 values");
    object_free(d);
}
BENCHMARK(BM_HubValueDictionary1000)->Unit(benchmark::kMillisecond);

void BM_EmbeddedSnapshots1000(benchmark::State &state) {
    Patcher &p = fixture();
    auto *list = kiv::snapshots::list_of(p.patcher);
    // A missing list or a zero answer from cansnapshot ends the benchmark here, before list is
    // dereferenced below.
    if (!list || !object_method(p.patcher, S("cansnapshot"))) {
        state.SkipWithError("the patcher cannot snapshot");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            atom rv;
            object_method_typed(p.patcher, S("addsnapshot"), 0, nullptr, &rv);
        }
        // Deleting the first entry until none is left is cleanup and not part of taking snapshots.
        // Without it the list would grow by 1,000 in each iteration and later ones would measure a
        // different state.
        state.PauseTiming();
        while (!list->containers->empty()) kiv::snapshots::rule_delete(list, 0);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EmbeddedSnapshots1000)->Unit(benchmark::kMillisecond);

}  // namespace
