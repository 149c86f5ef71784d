// The console window under a flood: four threads post 100,000 lines while the
// stand-alone console window is shown. Each main-thread pass runs the queue
// (the flush into the content object and the viewer box's work on the "add"
// notification: the model, the list refresh and the scroll to the newest
// post); the window then paints between passes. Reported: the longest pass
// against one 60 Hz frame, posts listed and dropped (together 100,000), each
// thread's posts in order, and the overflow reports (one per burst).
// Beside it, the same flood without a window (arg 0). Needs a display
// (xvfb-run -a). Then 100,000 posts into the open console until the last is
// shown, beside appending the same texts to a vector.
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
#include <sys/resource.h>

#include "console/console.h"
#include "console/content.h"
#include "kernel/qelem.h"
#include "kiv/class.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "shell/consolelist.h"
#include "shell/consolemodel.h"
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

// 100,000 posts from the main thread into the open console window, a
// thousand between two queue passes as a busy patch would post them, until
// the window's list shows the last one and the window has painted; beside
// it (BM_PostsIntoAVector) the same texts appended to a vector. Aim: within
// three times the vector.
//
// Both run the same three rounds, so their means compare like with like, and
// both report their first round apart from the later ones: the first takes its
// memory from the system, one page fault per page (costly on a virtual
// machine), and the later ones find it in place. The vector runs first so that
// each meets a process no flood has shaped; run the two alone
// (--benchmark_filter='PostsIntoAVector|PostsUntilShown'), since the flood
// benchmark above leaves the console's memory in place.
constexpr int kPosts = 100000, kPostsPerPass = 1000, kRounds = 3;

// The rows the viewer's list shows, and its newest row's post, read from the
// list's model without copying the rows out.
long shown_rows(void *viewer, const kivwindow_post **newest) {
    kiv::KivWindowEventViewerModel *model = kiv::kivviewerbox_model(viewer);
    int count = 0;
    if (model) model->getNumRows(count);
    if (newest) *newest = count > 0 ? model->postAt(count - 1) : nullptr;
    return count;
}

void post_text(char *text, size_t size, int i) { std::snprintf(text, size, "posted line %d of the flood", i); }

// A benchmark's rounds timed one by one: the first apart from the later ones.
struct FirstAndLater {
    double first_ms = 0, later_ms = 0;
    long first_faults = 0, rounds = 0;
    std::chrono::steady_clock::time_point t0;
    long faults0 = 0;

    static long faults() {
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        return ru.ru_minflt;
    }
    void start() {
        faults0 = faults();
        t0 = std::chrono::steady_clock::now();
    }
    void stop() {
        const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (rounds++ == 0) {
            first_ms = took;
            first_faults = faults() - faults0;
        } else {
            later_ms += took;
        }
    }
    void report(benchmark::State &state) const {
        state.counters["first_ms"] = first_ms;
        state.counters["first_page_faults"] = double(first_faults);
        if (rounds > 1) state.counters["later_ms"] = later_ms / double(rounds - 1);
    }
};

void BM_PostsIntoAVector(benchmark::State &state) {
    FirstAndLater timing;
    for (auto _ : state) {
        timing.start();
        std::vector<std::string> rows;
        char text[64];
        for (int i = 0; i < kPosts; i++) {
            post_text(text, sizeof text, i);
            rows.emplace_back(text);
        }
        benchmark::DoNotOptimize(rows.data());
        timing.stop();
    }
    state.counters["posts"] = kPosts;
    timing.report(state);
}
BENCHMARK(BM_PostsIntoAVector)->Unit(benchmark::kMillisecond)->Iterations(kRounds);

void BM_PostsUntilShown(benchmark::State &state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display (xvfb-run -a)");
        return;
    }
    kiv::bench::flood_gui();
    patcher_classes_init();
    kiv::consolewindow_install();
    kiv::kivwindow_content_init();
    kiv::kivwindow_content_listen(true);
    if (!kiv::kivwindowcontroller_openconsole()) {
        state.SkipWithError("no console window");
        return;
    }
    void *poster = kiv::bench::flood_poster();
    auto paint = [] {
        juce::Desktop &desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); i++)
            if (juce::ComponentPeer *peer = desktop.getComponent(i)->getPeer()) peer->performAnyPendingRepaintsNow();
    };
    char last[64];
    post_text(last, sizeof last, kPosts - 1);
    bool shown = true;
    FirstAndLater timing;
    for (auto _ : state) {
        state.PauseTiming();
        kiv::kivwindow_clear();
        kiv::sched_runqueue();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        state.ResumeTiming();
        timing.start();
        char text[64];
        for (int i = 0; i < kPosts; i++) {
            post_text(text, sizeof text, i);
            object_poststring(poster, 0, 7, text);
            if ((i + 1) % kPostsPerPass == 0) {
                // A queue pass, as the main loop runs between two bursts:
                // the console takes in what is waiting.
                kiv::kivwindow *console = kiv::kivwindow_get();
                do kiv::sched_runqueue();
                while (kiv::kivwindow_fifo_count(kiv::kivwindow_getfifo(console)) > 0);
            }
        }
        bool found = false;
        for (int pass = 0; pass < 1000 && !found; pass++) {
            kiv::sched_runqueue();
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
            if (kiv::t_kivwindowcontroller *g = kiv::kivwindowcontroller_global()) {
                const kivwindow_post *newest = nullptr;
                shown_rows(g->viewer, &newest);
                found = newest && std::string(newest->text) == last;
            }
        }
        paint();
        timing.stop();
        shown = shown && found;
        if (kiv::t_kivwindowcontroller *g = kiv::kivwindowcontroller_global())
            state.counters["rows_shown"] = double(shown_rows(g->viewer, nullptr));
    }
    if (kiv::t_kivwindowcontroller *g = kiv::kivwindowcontroller_global())
        if (g->patcher) object_free(g->patcher);
    kiv::kivwindow_content_listen(false);
    kiv::kivwindow_clear();
    kiv::kivwindow_postingobject_forget(poster);
    object_free(poster);
    if (!shown) state.SkipWithError("the last post was not shown");
    state.counters["posts"] = kPosts;
    timing.report(state);
}
BENCHMARK(BM_PostsUntilShown)->Unit(benchmark::kMillisecond)->Iterations(kRounds);


}  // namespace
