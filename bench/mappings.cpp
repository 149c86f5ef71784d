// Cost of parameter mappings: one controller event that drives 100 mapped
// parameters of a patcher (the key found in the record's cache, and two keys
// taking turns so that every event misses it) against setting the same 100
// parameters through the hub by name.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameters/hub.h"
#include "parameters/mapping.h"
#include "parameters/paramobject.h"
#include "patcher/loading.h"
#include "paramdial.h"

namespace {

using kiv::bench::Dial;
using kiv::bench::dial_free;
using kiv::bench::dial_get;
using kiv::bench::dial_set;

using namespace kiv::params;

// Loads one patcher of 200 dials with a MIDI mapping for each, then times three ways of driving
// 100 of them at a time. patcher() registers the class, loads the dials and adds the mappings on
// its first call, and the benchmarks share the result. Two of them post controller events and
// leave it to the mappings to reach the parameters; the third sets each parameter by name. All
// three step a value through 0 to 127 and report 100 items per iteration, so their rates can be
// compared.
class_record *g_dial = nullptr;

void *dial_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    // Uses g_dial, so the class must be stored there before the patcher is loaded.
    auto *x = static_cast<Dial *>(object_alloc(g_dial));
    if (!x || jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) return nullptr;
    x->box.object = x;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

constexpr int kParams = 100;

std::string name(int i) { return "P" + std::to_string(i); }

// A patcher of 200 dials: P0..P99 mapped to CC 7, P100..P199 to CC 8.
void *patcher() {
    // The initialiser runs once and the patcher is kept for the rest of the program, so the dials'
    // values carry over from one benchmark to the next.
    static void *p = [] {
        parameters_install();
        param_object_initclass();
        patcher_classes_init();
        g_dial = class_new("benchdial", reinterpret_cast<method>(&dial_new), reinterpret_cast<method>(&dial_free),
                           long(sizeof(Dial)), nullptr, atomtype_gimme, 0);
        g_dial->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(g_dial, 0);
        class_addmethod(g_dial, reinterpret_cast<method>(&dial_get), "getvalueof", atomtype_cant, 0);
        class_addmethod(g_dial, reinterpret_cast<method>(&dial_set), "setvalueof", atomtype_cant, 0);
        class_register(gensym("box"), g_dial);
        std::string text = R"({"patcher":{"rect":[0,0,800,600],"boxes":[)";
        for (int i = 0; i < 2 * kParams; ++i) {
            if (i) text += ",";
            // Twenty dials to a row on a pitch of 30: dial 25 lies at 160, 40.
            text += R"({"box":{"id":"d)" + std::to_string(i) + R"(","kivclass":"benchdial","patching_rect":[)" +
                    std::to_string(10 + (i % 20) * 30) + "," + std::to_string(10 + (i / 20) * 30) +
                    R"(,20,20],"parameter_enable":1,"saved_attribute_attributes":{"valueof":{"parameter_longname":")" +
                    name(i) + R"(","parameter_type":0,"parameter_mmin":0,"parameter_mmax":1}}}})";
        }
        text += "]}}";
        void *made = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        pmap_record *x = pmap_getrecord(made, true);
        for (int i = 0; i < 2 * kParams; ++i) {
            parameter_mapping *m = pmap_mapping_new(made);
            m->source = gensym("midi");
            // Each key is shared by half of the mappings, so one event addresses 100 parameters:
            // P99 belongs to the first key, P100 to the second.
            m->key = gensym(i < kParams ? "7.ctrl.0.chan.midi" : "8.ctrl.0.chan.midi");
            m->parameter = gensym(name(i).c_str());
            m->flags = 2;
            pmap_add(x, m, true);
        }
        return made;
    }();
    return p;
}

void BM_MappingEventCacheHit(benchmark::State &state) {
    void *p = patcher();
    // Mappings of both keys count here, hence 200. On a mismatch the error keeps the loop from
    // running.
    if (pmap_count(pmap_getrecord(p, false), gensym("midi")) != 2 * kParams) state.SkipWithError("mappings not made");
    symbol *key = gensym("7.ctrl.0.chan.midi");
    long v = 0;
    for (auto _ : state) {
        // Wraps after 127, so each event differs from the last and the scaled value stays within 0
        // to 1: 127 gives 1.0, and the next event gives 0.0.
        v = (v + 1) & 127;
        atom raw;
        atom_setlong(&raw, v);
        benchmark::DoNotOptimize(pmap_post_event(gensym("midi"), key, nullptr, &raw, double(v) / 127.0));
    }
    state.SetItemsProcessed(state.iterations() * kParams);
}
BENCHMARK(BM_MappingEventCacheHit);

void BM_MappingEventTwoKeys(benchmark::State &state) {
    // Called for its set-up alone, as this benchmark may run first or by itself.
    void *p = patcher();
    (void)p;
    symbol *keys[2] = {gensym("7.ctrl.0.chan.midi"), gensym("8.ctrl.0.chan.midi")};
    long v = 0;
    for (auto _ : state) {
        v = (v + 1) & 127;
        atom raw;
        atom_setlong(&raw, v);
        // The lowest bit picks the key. The alternation survives the wrap, since 127 is odd and 0
        // is even.
        benchmark::DoNotOptimize(pmap_post_event(gensym("midi"), keys[v & 1], nullptr, &raw, double(v) / 127.0));
    }
    state.SetItemsProcessed(state.iterations() * kParams);
}
BENCHMARK(BM_MappingEventTwoKeys);

void BM_HubSetByName(benchmark::State &state) {
    void *p = patcher();
    std::vector<symbol *> names;
    // The symbols are made beforehand, so the loop does not pay for building names. P0 to P99 are
    // the parameters that the first key drives.
    for (int i = 0; i < kParams; ++i) names.push_back(gensym(name(i).c_str()));
    long v = 0;
    for (auto _ : state) {
        v = (v + 1) & 127;
        atom a;
        // The dials range from 0 to 1, so the value is scaled before it is set.
        atom_setfloat(&a, double(v) / 127.0);
        for (symbol *n : names) benchmark::DoNotOptimize(parameter_api_setvalue(p, n, nullptr, &a));
    }
    state.SetItemsProcessed(state.iterations() * kParams);
}
BENCHMARK(BM_HubSetByName);

}  // namespace
