// Zooming a patcher view: `setZoom` (re-placing every component, updating the
// extent and scrolling about the focus point) on views of 200 and of 2,000
// boxes with as many cords, side by side; with two boxes selected as the
// focus. One zoom step of 2,000 boxes and cords should fit in a 60 Hz frame
// (16.7 ms), and the two sizes should grow alike.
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

void BM_SetZoom(benchmark::State &state) {
    kiv::bench::gridbox_start("viewzoombenchbox");
    jpatcher *p = kiv::bench::grid_patcher(state.range(0));
    auto *v = static_cast<t_patcherview *>(kiv::bench::windowless_view(p));
    v->canvas->setBounds(0, 0, 800, 600);
    if (state.range(1)) {
        atom ids[2];
        atom_setobj(&ids[0], linklist_getindex(p->boxes, 0));
        atom_setobj(&ids[1], linklist_getindex(p->boxes, 1));
        v->canvas->setSelectedBoxes(2, ids);
    }
    double zoom = 1.0;
    for (auto _ : state) {
        zoom = zoom == 1.0 ? 1.5 : 1.0;
        v->canvas->setZoom(zoom);
    }
    state.counters["components"] = double(2 * state.range(0));
    object_free(v);
    object_free(p);
}
BENCHMARK(BM_SetZoom)
    ->Args({200, 0})
    ->Args({2000, 0})
    ->Args({200, 1})
    ->Args({2000, 1})
    ->ArgNames({"boxes", "selection"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
