// Cost of parameter values and texts: 5,000 Float parameters set through
// their records (with a hub that takes the target and ticks at once) against
// setting the same owners' values directly; 10,000 Time display texts against
// formatting the same texts with snprintf; 10,000 typed texts read back
// against one pcre2_match of the same pattern and strtod.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "valueowner.h"
#include "objects/exprobjects.h"
#include "parameters/paramobject.h"

namespace {

using kiv::params::param_object;

using Owner = kiv::bench::ValueOwner;

// Compares the parameter code with plainer ways to the same work, in pairs of benchmarks over
// shared data. owner_class() installs the parameter system and this hook once, owners() makes the
// 5,000 objects on its first call, and time_record() adapts the first owner's record for the text
// benchmarks. These are function statics that outlive a single benchmark, so a change to a record
// stays for whatever runs later. The benchmarks fetch them before their loops, which keeps the
// set-up untimed.
void hub_set(param_object *r, double v) {
    r->parameter_automation_value = kiv::params::clamp_value(r, v);
    // The time passed is 100 past the record's last write and not a clock reading, so the step
    // does not depend on how fast the loop runs.
    kiv::params::record_tick(r, r->last_write_time + 100, true);
}

class_record *owner_class() {
    static class_record *c = [] {
        kiv::params::parameters_install();
        param_object_initclass();
        // Set before any owner exists, so that the sets made by the benchmarks find this hook in
        // place.
        kiv::params::hub_hooks().parameter_set = &hub_set;
        class_record *r = kiv::bench::valueowner_class_new("parambenchowner");
        class_parameter_init(r);
        class_register(gensym("nobox"), r);
        return r;
    }();
    return c;
}

std::vector<Owner *> &owners() {
    static std::vector<Owner *> made = [] {
        std::vector<Owner *> v;
        for (int i = 0; i < 5000; ++i) {
            auto *x = static_cast<Owner *>(object_alloc(owner_class()));
            object_parameter_init(x, PARAM_TYPE_FLOAT);
            object_attr_setlong(x, gensym("parameter_enable"), 1);
            // The record is used without a null check, so it must exist by now; keep this after
            // the two calls that set up and enable the parameter.
            auto *r = kiv::params::record_of(x);
            r->loaded = 1;
            r->parameter_speedlim = 0;
            v.push_back(x);
        }
        return v;
    }();
    return made;
}

void BM_ParameterValueSet(benchmark::State &state) {
    auto &all = owners();
    double v = 0;
    for (auto _ : state) {
        // Runs 1, 2, up to 100, then 0 and 1 again, so each pass sets a value that differs from
        // the one before. The direct benchmark uses the same sequence.
        v = v >= 100 ? 0 : v + 1;
        for (Owner *x : all) {
            // Made afresh for each owner, because the call gets their addresses and could write to
            // them.
            double n = 0, real = v;
            object_parameter_value_set(x, 1, &n, &real, 0);
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(all.size()));
}
BENCHMARK(BM_ParameterValueSet);

void BM_OwnerSetValueofDirect(benchmark::State &state) {
    auto &all = owners();
    double v = 0;
    for (auto _ : state) {
        v = v >= 100 ? 0 : v + 1;
        for (Owner *x : all) {
            atom a;
            atom_setfloat(&a, v);
            object_setvalueof_ext(x, 1, &a, nullptr);
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(all.size()));
}
BENCHMARK(BM_OwnerSetValueofDirect);

param_object *time_record() {
    static param_object *r = [] {
        auto *x = owners().front();
        auto *rec = kiv::params::record_of(x);
        // Changes the first of the shared owners in place, so its record keeps this range and unit
        // for the rest of the run.
        rec->parameter_mmin = 0;
        rec->parameter_mmax = 100000;
        rec->parameter_unitstyle = PARAM_UNIT_MS;
        return rec;
    }();
    return r;
}

void BM_TimeDisplayText(benchmark::State &state) {
    param_object *r = time_record();
    char buf[256];
    for (auto _ : state) {
        // The values run from 0 to 9999 * 3.7 = 36996.3, inside the record's range of 0 to 100000.
        // No size is passed, so the text has to fit in buf.
        for (int i = 0; i < 10000; ++i) kiv::params::value_to_display(r, i * 3.7, buf);
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_TimeDisplayText);

void BM_TimeSnprintf(benchmark::State &state) {
    char buf[256];
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            double v = i * 3.7;
            // The branch follows the unrounded value: 7.4 gives "7.40 ms", 37 gives "37.0 ms", 370
            // gives "370 ms", 3700 gives "3.70 s" and 36996.3 gives "37.0 s", so the loop reaches
            // all five formats.
            if (v < 10) std::snprintf(buf, sizeof buf, "%.2f ms", v);
            else if (v < 100) std::snprintf(buf, sizeof buf, "%.1f ms", v);
            else if (v < 1000) std::snprintf(buf, sizeof buf, "%.0f ms", v);
            else if (v < 10000) std::snprintf(buf, sizeof buf, "%.2f s", v / 1000);
            else std::snprintf(buf, sizeof buf, "%.1f s", v / 1000);
        }
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_TimeSnprintf);

const char *const typed[] = {"2 s", "250 ms", "1.5 khz", "440", "-12.5", "20L", "7.25 st", "-inf"};

void BM_TypedTextToValue(benchmark::State &state) {
    kiv::kivpcre_initclass();
    param_object *r = time_record();
    for (auto _ : state) {
        double v = 0;
        // The index i % 8 must follow the length of typed; each of the eight texts is read 1250
        // times.
        for (int i = 0; i < 10000; ++i) kiv::params::display_to_value(r, typed[i % 8], &v);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_TypedTextToValue);

void BM_Pcre2MatchAndStrtod(benchmark::State &state) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Both groups end in an empty alternative, so a text without a number or a unit still matches.
    // "20L" gives "20" and "L".
    const char *pattern = "([-+]?[0-9]*\\.?[0-9]+|-INF|) *(ST|HZ|KHZ|DB|S|MS|%|L|R|)";
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF, &error,
                                     &offset, nullptr);
    // Sized from the pattern and reused for each match, so the loop does not allocate match data.
    pcre2_match_data *md = pcre2_match_data_create_from_pattern(code, nullptr);
    for (auto _ : state) {
        double v = 0;
        for (int i = 0; i < 10000; ++i) {
            const char *t = typed[i % 8];
            // A match returns a positive count and a failure a negative one. strtod then reads the
            // text from its start and stops at the unit, so "250 ms" adds 250 and "1.5 khz" adds
            // 1.5, without scaling. From "-inf" on, the sum stays at minus infinity; it serves
            // only to keep the work from being optimized away.
            if (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(t), PCRE2_ZERO_TERMINATED, 0, 0, md, nullptr) > 0)
                v += std::strtod(t, nullptr);
        }
        benchmark::DoNotOptimize(v);
    }
    pcre2_match_data_free(md);
    pcre2_code_free(code);
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Pcre2MatchAndStrtod);

}  // namespace
