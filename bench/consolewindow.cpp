// The console window under a flood: four threads post 100,000 lines while the
// stand-alone console window is shown. Each main-thread pass runs the queue
// (the flush into the content object and the viewer box's work on the "add"
// notification: the model, the list refresh and the scroll to the newest
// post); the window then paints between passes. Reported: the longest pass
// against one 60 Hz frame, posts listed and dropped (together 100,000), each
// thread's posts in order, and the overflow reports (one per burst).
// Beside it, the same flood without a window (arg 0). Needs a display
// (xvfb-run -a).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/content.h"
#include "kernel/qelem.h"
#include "kiv/class.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "shell/consolelist.h"
#include "shell/consolewindow.h"
#include "consoleflood.h"

namespace {

using kiv::bench::frame_ms;

void BM_FloodWhileTheWindowIsShown(benchmark::State &state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display (xvfb-run -a)");
        return;
    }
    kiv::bench::flood_gui();
    patcher_classes_init();
    kiv::consolewindow_install();
    kiv::kivwindow_content_init();
    kiv::kivwindow_content_listen(true);
    // Arg 1: the console window is shown; arg 0: the same flood into the
    // content object alone (the baseline).
    const bool window = state.range(0) != 0;
    void *view = window ? kiv::kivwindowcontroller_openconsole() : &state;
    if (!view) {
        state.SkipWithError("no console window");
        return;
    }
    void *poster = kiv::bench::flood_poster();
    kiv::bench::FloodResult last;
    double longest = 0, passes = 0;
    long shown = 0;
    bool ordered = true;
    for (auto _ : state) {
        // Between passes (untimed) the window paints what a pass listed; the
        // last report is a deferred call on the main thread.
        last = kiv::bench::flood_once(
            poster, nullptr, [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(1); }, 20);
        longest = std::max(longest, last.longest_pass_ms);
        passes += double(last.passes);
        ordered = ordered && last.in_order;
        if (kiv::t_kivwindowcontroller *g = kiv::kivwindowcontroller_global())
            shown = long(kiv::kivviewerbox_shownposts(g->viewer).size());
    }
    if (kiv::t_kivwindowcontroller *g = kiv::kivwindowcontroller_global())
        if (g->patcher) object_free(g->patcher);
    kiv::kivwindow_content_listen(false);
    kiv::kivwindow_clear();
    kiv::kivwindow_postingobject_forget(poster);
    object_free(poster);
    state.counters["longest_pass_ms"] = longest;
    state.counters["longest_pass_per_frame"] = longest / frame_ms;
    state.counters["passes"] = passes / double(state.iterations());
    state.counters["listed"] = double(last.listed);
    state.counters["dropped"] = double(last.dropped);
    state.counters["shown_in_window"] = double(shown);
    state.counters["overflow_reports"] = double(last.reports);
    state.counters["in_order"] = ordered ? 1 : 0;
}
BENCHMARK(BM_FloodWhileTheWindowIsShown)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
