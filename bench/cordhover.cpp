// The mouse moving over the cords of an unlocked view of 5,000 boxes and
// 5,000 cords, one move to the middle of each cord in turn (the canvas finds
// the cord under the mouse, enters it and leaves the one before), side by side
// in one run:
// with the canvas's assistance, signal-probe and event-probe listeners (event
// probing on, so each entry starts the probe's timer and each exit ends it)
// and with those three taken off the same canvas. Aim: within 1.2 times.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

#include "app/preferences.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patchlinecomponent.h"
#include "views/patcherview.h"
#include "viewpatchers.h"

namespace {

using kiv::views::PatcherComponent;
using kiv::views::PatcherComponentListener;

bool hover_listener(const PatcherComponentListener *l) {
    return dynamic_cast<const kiv::views::AssistancePatcherComponentListener *>(l) ||
           dynamic_cast<const kiv::views::SignalProbePatcherComponentListener *>(l) ||
           dynamic_cast<const kiv::views::EventProbePatcherComponentListener *>(l);
}

void BM_HoverCords(benchmark::State &state) {
    const bool with = state.range(0) != 0;
    kiv::bench::gridbox_start("hoverbenchbox");
    jpatcher *p = kiv::bench::grid_patcher(5000);
    auto *v = static_cast<t_patcherview *>(kiv::bench::windowless_view(p));
    object_attr_setlong(v, gensym("locked"), 0);
    PatcherComponent *c = v->canvas;
    if (!with) {
        // The benchmark's own canvas: the three listeners are dropped from it.
        auto &all = const_cast<std::vector<std::unique_ptr<PatcherComponentListener>> &>(c->getListeners());
        all.erase(std::remove_if(all.begin(), all.end(), [](auto &l) { return hover_listener(l.get()); }), all.end());
    }
    kiv::app_options().eventprobing = 1;
    c->setSize(3000, 9000);
    juce::Component *content = c->getContent();
    // One event per cord, at its middle in the content's coordinates.
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    std::vector<juce::MouseEvent> moves;
    for (auto &pc : c->getAllPatchlineComponents()) {
        double sx = 0, sy = 0, ex = 0, ey = 0;
        jpatchline_get_startpoint(pc->getPatchline(), &sx, &sy);
        jpatchline_get_endpoint(pc->getPatchline(), &ex, &ey);
        const auto at = content->getLocalPoint(
            c->getCanvasComponent(), c->getTransform()->canvasToCanvasComponent((sx + ex) / 2, (sy + ey) / 2));
        moves.emplace_back(source, at.toFloat(), juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, content,
                           content, juce::Time(), at.toFloat(), juce::Time(), 0, false);
    }
    long entered = 0;
    for (auto _ : state) {
        for (const juce::MouseEvent &e : moves) {
            content->mouseMove(e);
            entered += c->getHoverKind() == 5;
        }
        c->setHoverTarget(0, nullptr, 0);
    }
    state.counters["on_cord"] = double(entered) / double(state.iterations() * moves.size());
    kiv::app_options().eventprobing = 0;
    state.counters["cords"] = double(moves.size());
    object_free(v);
    object_free(p);
}
BENCHMARK(BM_HoverCords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
