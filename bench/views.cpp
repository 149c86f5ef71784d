// Patcher views: making a view of a patcher of 100 and of 1,000 boxes with as
// many cords (one component per box and per cord), and re-placing every
// component of such a view after a zoom change. Side by side, the two sizes
// show whether both grow linearly; one re-placement of 1,000 boxes and cords
// should fit in a 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/outlet.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"
#include "viewpatchers.h"

namespace {

using kiv::as_method;

void BM_ViewCreate(benchmark::State &state) {
    kiv::bench::gridbox_start("viewbenchbox");
    jpatcher *p = kiv::bench::grid_patcher(state.range(0));
    for (auto _ : state) {
        void *v = kiv::bench::windowless_view(p);
        benchmark::DoNotOptimize(v);
        object_free(v);
    }
    state.counters["components"] = double(2 * state.range(0));
    object_free(p);
}
BENCHMARK(BM_ViewCreate)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ViewSetScale(benchmark::State &state) {
    kiv::bench::gridbox_start("viewbenchbox");
    jpatcher *p = kiv::bench::grid_patcher(state.range(0));
    auto *v = static_cast<t_patcherview *>(kiv::bench::windowless_view(p));
    double scale = 1.0;
    for (auto _ : state) {
        scale = scale == 1.0 ? 2.0 : 1.0;
        v->canvas->getTransform()->setScale(scale);
    }
    state.counters["components"] = double(2 * state.range(0));
    object_free(v);
    object_free(p);
}
BENCHMARK(BM_ViewSetScale)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
