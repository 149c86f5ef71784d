// Canvas gestures: one drag step that moves 100 selected boxes among 2,000
// (each with its cord) against setting the same 100 rectangles through the box
// attribute in the same view, and the same step among 200 boxes. Then the
// connection-target search of one mouse step of a cord being drawn among
// 5,000 boxes (also with a flick) against the patcher's hit test of the same point.
// Aim: the drag step within 2x of the attribute writes; 10x the boxes at most
// 3x the time; the target search within 3x of the hit test.
#include <benchmark/benchmark.h>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"
#include "viewpatchers.h"

namespace {

using kiv::views::PatcherComponent;

struct Scene {
    jpatcher *patcher = nullptr;
    t_patcherview *view = nullptr;
    std::vector<jbox *> moved;

    Scene(long n, long movedCount) {
        kiv::bench::gridbox_start("gesturebenchbox");
        patcher = kiv::bench::grid_patcher(n);
        view = static_cast<t_patcherview *>(kiv::bench::windowless_view(patcher));
        object_attr_setlong(view, gensym("locked"), 0);
        view->canvas->setSize(1200, 800);
        std::vector<kiv::views::SelectableComponent *> items;
        for (long i = 0; i < movedCount; i++) {
            jbox *b = jpatcher_getboxbyid(patcher, gensym(("b" + std::to_string(i * (n / movedCount))).c_str()));
            moved.push_back(b);
            items.push_back(view->canvas->findBoxComponent(b));
        }
        view->canvas->getSelectedBoxSet().setSelection(items);
    }
    ~Scene() {
        object_free(view);
        object_free(patcher);
    }
};

// One step of a drag: the selection moves by alternating offsets.
void BM_DragStep(benchmark::State &state) {
    Scene scene(state.range(0), 100);
    PatcherComponent *c = scene.view->canvas;
    c->beginMoveSelection(true);
    double d = 0;
    for (auto _ : state) {
        d = d == 0 ? 7 : 0;
        c->moveBoxesBy(d, d);
    }
    c->endMoveBoxes();
    state.counters["boxes"] = double(state.range(0));
}
BENCHMARK(BM_DragStep)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The same 100 rectangles set through the box attribute.
void BM_SetRectsByAttribute(benchmark::State &state) {
    Scene scene(state.range(0), 100);
    std::vector<rect> start;
    for (jbox *b : scene.moved) start.push_back(b->patching_rect);
    double d = 0;
    for (auto _ : state) {
        d = d == 0 ? 7 : 0;
        for (size_t i = 0; i < scene.moved.size(); i++) {
            atom v[4];
            atom_setfloat(&v[0], start[i].x + d), atom_setfloat(&v[1], start[i].y + d);
            atom_setfloat(&v[2], start[i].width), atom_setfloat(&v[3], start[i].height);
            object_attr_setvalueof(scene.moved[i], gensym("patching_rect"), 4, v);
        }
    }
    state.counters["boxes"] = double(state.range(0));
}
BENCHMARK(BM_SetRectsByAttribute)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The target search of one step of a cord drawn from the first box.
void BM_ConnectionTarget(benchmark::State &state) {
    Scene scene(5000, 1);
    PatcherComponent *c = scene.view->canvas;
    c->startNewPatchline(scene.moved.front(), 0, true);
    double x = 1000;
    for (auto _ : state) {
        x = x == 1000 ? 1010 : 1000;
        c->findConnectionTarget(x, 1500);
    }
    c->abandonNewPatchlines(true);
}
BENCHMARK(BM_ConnectionTarget)->Unit(benchmark::kMicrosecond);

// The same step while the mouse flicks to the right: the wedge ahead of the
// path is tested against the iolets of every box near the mouse.
void BM_ConnectionTargetFlicked(benchmark::State &state) {
    Scene scene(5000, 1);
    PatcherComponent *c = scene.view->canvas;
    c->startNewPatchline(scene.moved.front(), 0, true);
    double x = 1000;
    for (auto _ : state) {
        x = x == 1000 ? 1010 : 1000;
        c->clearMouseHistory();
        c->pushMousePoint({float(x - 40), 1500.0f});
        c->pushMousePoint({float(x), 1500.0f});
        c->findConnectionTarget(x, 1500);
    }
    c->abandonNewPatchlines(true);
}
BENCHMARK(BM_ConnectionTargetFlicked)->Unit(benchmark::kMicrosecond);

void BM_PatcherHitTest(benchmark::State &state) {
    Scene scene(5000, 1);
    double x = 1000;
    for (auto _ : state) {
        x = x == 1000 ? 1010 : 1000;
        jgraphics_point pt{x, 1500};
        long code = 0, index = 0;
        void *box = nullptr;
        jpatcher_hittest(scene.patcher, scene.view, &pt, &code, &box, &index);
        benchmark::DoNotOptimize(box);
    }
}
BENCHMARK(BM_PatcherHitTest)->Unit(benchmark::kMicrosecond);

}  // namespace
