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

namespace {

constexpr double kFrameMs = 1000.0 / 60.0;
constexpr int kThreads = 4;
constexpr int kPerThread = 25000;

const char *const kOverflowText =
    "Too many lines (more than 10000) were posted to the Kiv Console at once; output truncated.";

// Kept to the end of the process (see bench/console.cpp). Declared an
// application first, so that the UI library installs its X error handlers
// (a window under Xvfb without a window manager draws harmless errors).
juce::ScopedJuceInitialiser_GUI &gui() {
    if (juce::JUCEApplicationBase::createInstance == nullptr)
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase * { return nullptr; };
    static auto *g = new juce::ScopedJuceInitialiser_GUI;
    return *g;
}

struct Poster {
    object_header ob;
};
void *new_poster() {
    static class_record *c = [] {
        class_record *k = class_new("benchconsolewindow_poster", nullptr, nullptr, sizeof(Poster), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return object_alloc(c);
}

void BM_FloodWhileTheWindowIsShown(benchmark::State &state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display (xvfb-run -a)");
        return;
    }
    gui();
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
    void *poster = new_poster();
    double longest = 0, passes = 0;
    long listed = 0, dropped = 0, reports = 0, shown = 0;
    bool ordered = true;
    for (auto _ : state) {
        kiv::kivwindow_clear();
        std::atomic<int> running{kThreads};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([t, poster, &running] {
                char text[64];
                for (int i = 0; i < kPerThread; i++) {
                    std::snprintf(text, sizeof text, "t%d %d", t, i);
                    object_poststring(poster, 0, 7, text);
                }
                running--;
            });
        double worst = 0;
        for (;;) {
            const bool done = running.load() == 0;
            const auto start = std::chrono::steady_clock::now();
            kiv::sched_runqueue();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            worst = std::max(worst, ms);
            passes++;
            // The window paints what the pass listed.
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
            if (done && kiv::kivwindow_fifo_count(kiv::kivwindow_getfifo(kiv::kivwindow_get())) == 0 &&
                !kiv::kivwindow_overflow_pending(kiv::kivwindow_get()))
                break;
        }
        for (auto &th : threads) th.join();
        // A last report and its post (the report is a deferred call on the main thread).
        for (int i = 0; i < 20; i++) {
            kiv::sched_runqueue();
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        }

        std::vector<int> next(kThreads, -1);
        long mine = 0, overflow = 0;
        for (long i = 0; i < kiv::kivwindow_getsize(); i++) {
            const char *text = kiv::kivwindow_getpost(i)->text;
            int t = 0, n = 0;
            if (std::sscanf(text, "t%d %d", &t, &n) == 2 && t >= 0 && t < kThreads) {
                if (n <= next[size_t(t)]) ordered = false;
                next[size_t(t)] = n;
                mine++;
            } else if (std::string(text) == kOverflowText) {
                overflow++;
            }
        }
        longest = std::max(longest, worst);
        listed = mine;
        dropped = long(kThreads) * kPerThread - mine;
        reports = overflow;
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
    state.counters["longest_pass_per_frame"] = longest / kFrameMs;
    state.counters["passes"] = passes / double(state.iterations());
    state.counters["listed"] = double(listed);
    state.counters["dropped"] = double(dropped);
    state.counters["shown_in_window"] = double(shown);
    state.counters["overflow_reports"] = double(reports);
    state.counters["in_order"] = ordered ? 1 : 0;
}
BENCHMARK(BM_FloodWhileTheWindowIsShown)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
