// Cord decorations: a patcher of 1,000 boxes and 1,000 cords painted whole
// into an image, once plain and once with 200 cords wearing a badge and 50
// selected cords showing their two end handles, side by side in one run.
// Aim: the decorated paint within 1.3 times the plain one (the "ratio"
// counter of the decorated case).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patcherviewport.h"
#include "views/canvas/patchlinecomponent.h"
#include "views/patcherview.h"
#include "viewpatchers.h"

namespace {

using kiv::as_method;

void plainbox_paint(kiv::bench::gridbox *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return;
    jgraphics_rectangle(g, 0, 0, x->box.patching_rect.width, x->box.patching_rect.height);
    jgraphics_set_source_rgba(g, 0.9, 0.9, 0.9, 1);
    jgraphics_fill(g);
}

struct Scene {
    jpatcher *patcher = nullptr;
    t_patcherview *view = nullptr;
    juce::Image image;

    explicit Scene(bool decorated) {
        kiv::bench::gridbox_start("decorbenchbox", as_method(&plainbox_paint));
        const long n = 1000;
        patcher = kiv::bench::grid_patcher(n);
        atom a[2];
        atom_setobj(&a[0], patcher);
        atom_setsym(&a[1], gensym(""));
        view = static_cast<t_patcherview *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, a));
        object_attr_setlong(view, gensym("locked"), 0);
        const long rows = (n + kiv::bench::grid_columns - 1) / kiv::bench::grid_columns;
        const int w = 40 + kiv::bench::grid_columns * 70, h = int(40 + rows * 40);
        view->canvas->setSize(w, h);
        view->canvas->updateExtent();
        view->canvas->getViewport()->setViewPosition(0, 0);
        image = juce::Image(juce::Image::ARGB, w, h, true);
        if (!decorated) return;
        long i = 0;
        for (void *l = jpatcher_get_firstline(patcher); l; l = jpatchline_get_nextline(l), i++) {
            auto *pc = view->canvas->findPatchlineComponent(l);
            if (!pc) continue;
            if (i % 5 == 0) {
                // A disabled cord wears the badge that shows it.
                object_attr_setlong(l, gensym("disabled"), 1);
                pc->updateBadge();
            }
            if (i % 20 == 1) view->canvas->getSelectedPatchlineSet().addToSelection(pc);
        }
    }
    ~Scene() {
        object_free(view);
        object_free(patcher);
    }
    double paintMs() {
        for (auto &bc : view->canvas->getAllBoxComponents()) bc->invalidateAllBoxLayers();
        view->canvas->getPatchlineLayer()->repaint();
        const auto t0 = std::chrono::steady_clock::now();
        juce::Graphics g(image);
        view->canvas->paintEntireComponent(g, true);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
};

// Both scenes painted in every iteration, so that the ratio compares paints
// made under the same conditions.
void BM_CordDecorationsPaint(benchmark::State &state) {
    Scene plain(false), decorated(true);
    double plainMs = 0, decoratedMs = 0;
    for (auto _ : state) {
        plainMs += plain.paintMs();
        decoratedMs += decorated.paintMs();
    }
    state.counters["plain_ms"] = plainMs / double(state.iterations());
    state.counters["decorated_ms"] = decoratedMs / double(state.iterations());
    state.counters["ratio"] = plainMs > 0 ? decoratedMs / plainMs : 0;
    state.counters["badges"] = 200;
    state.counters["handles"] = double(2 * decorated.view->canvas->getSelectedPatchlineSet().getNumSelected());
}
BENCHMARK(BM_CordDecorationsPaint)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
