// The console under load: four threads post 100,000 lines while the main
// thread runs the console's flush passes into the content object and the event
// list (the longest pass against one 60 Hz frame, with what was listed and
// dropped), and an event list of 10,000 posts of mixed heights scrolled to the
// end and paged down (each against one frame), beside 1,000 posts for scale.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/content.h"
#include "kernel/qelem.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "shell/consolelist.h"
#include "shell/consolemodel.h"

namespace {

constexpr double kFrameMs = 1000.0 / 60.0;
constexpr int kThreads = 4;
constexpr int kPerThread = 25000;

const char *const kOverflowText =
    "Too many lines (more than 10000) were posted to the Kiv Console at once; output truncated.";

// Kept to the end of the process: tearing the UI library down from a static
// destructor would run after what it still refers to is gone.
juce::ScopedJuceInitialiser_GUI &gui() {
    static auto *g = new juce::ScopedJuceInitialiser_GUI;
    return *g;
}

// An object to attribute posts to (the overflow report needs one).
struct Poster {
    object_header ob;
};
void *new_poster() {
    static class_record *c = [] {
        class_record *k = class_new("benchconsole_poster", nullptr, nullptr, sizeof(Poster), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return object_alloc(c);
}

void BM_FloodFromFourThreads(benchmark::State &state) {
    gui();
    void *poster = new_poster();
    kiv::kivwindow_content_listen(true);
    double longest = 0, passes = 0;
    long listed = 0, dropped = 0, reports = 0;
    bool ordered = true;
    for (auto _ : state) {
        kiv::kivwindow_clear();
        kiv::KivWindowEventViewerModel model(nullptr);
        kiv::EventViewerComponent list(model);
        list.setSize(600, 400);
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
        // The main thread: one queue service per pass, each followed by the
        // viewer's work on what the pass listed.
        double worst = 0;
        for (;;) {
            const bool done = running.load() == 0;
            const auto start = std::chrono::steady_clock::now();
            kiv::sched_runqueue();
            model.addPosts(model.processedCount(), kiv::kivwindow_getsize());
            model.setProcessedCount(kiv::kivwindow_getsize());
            list.refresh();
            list.scrollToEnd();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            worst = std::max(worst, ms);
            passes++;
            if (done && kiv::kivwindow_fifo_count(kiv::kivwindow_getfifo(kiv::kivwindow_get())) == 0 &&
                !kiv::kivwindow_overflow_pending(kiv::kivwindow_get()))
                break;
        }
        for (auto &th : threads) th.join();
        for (int i = 0; i < 4; i++) kiv::sched_runqueue();  // a last report and its post

        // Each thread's posts arrive in order; what is missing was dropped.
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
    }
    kiv::kivwindow_content_listen(false);
    kiv::kivwindow_clear();
    kiv::kivwindow_postingobject_forget(poster);
    object_free(poster);
    state.counters["longest_pass_ms"] = longest;
    state.counters["longest_pass_per_frame"] = longest / kFrameMs;
    state.counters["passes"] = passes / double(state.iterations());
    state.counters["listed"] = double(listed);
    state.counters["dropped"] = double(dropped);
    state.counters["overflow_reports"] = double(reports);
    state.counters["in_order"] = ordered ? 1 : 0;
}
BENCHMARK(BM_FloodFromFourThreads)->Unit(benchmark::kMillisecond)->Iterations(3);

// An event list over `rows` posts of one to four lines.
struct MixedList {
    explicit MixedList(int rows) {
        gui();
        kiv::kivwindow_clear();
        kiv::kivwindow *console = kiv::kivwindow_initclass();
        for (int i = 0; i < rows; i++) {
            std::string text = "post " + std::to_string(i);
            for (int l = 0; l < i % 4; l++) text += "\nline " + std::to_string(l);
            kiv::kivwindow_addpost(console, kiv::kivwindow_post_new(nullptr, i % 4, 7, text.c_str(), 0, nullptr));
        }
        model = std::make_unique<kiv::KivWindowEventViewerModel>(nullptr);
        list = std::make_unique<kiv::EventViewerComponent>(*model);
        list->setSize(600, 400);
        list->refresh();
    }
    ~MixedList() {
        list.reset();
        model.reset();
        kiv::kivwindow_clear();
    }
    std::unique_ptr<kiv::KivWindowEventViewerModel> model;
    std::unique_ptr<kiv::EventViewerComponent> list;
};

void BM_ScrollToEnd(benchmark::State &state) {
    MixedList m(int(state.range(0)));
    auto *vp = m.list->listBox().getViewport();
    for (auto _ : state) {
        state.PauseTiming();
        vp->setViewPosition(0, 0);
        state.ResumeTiming();
        m.list->scrollToEnd();
    }
    if (vp->getViewPositionY() + vp->getMaximumVisibleHeight() != vp->totalHeight())
        state.SkipWithError("not at the end");
}
BENCHMARK(BM_ScrollToEnd)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_PageDown(benchmark::State &state) {
    MixedList m(int(state.range(0)));
    kiv::IrregularListBox &box = m.list->listBox();
    const juce::KeyPress pageDown(juce::KeyPress::pageDownKey);
    // From the middle of the list, where every query scans half the rows.
    const int middle = int(state.range(0)) / 2;
    for (auto _ : state) {
        state.PauseTiming();
        box.selectRow(middle);
        state.ResumeTiming();
        box.keyPressed(pageDown);
    }
    if (box.getSelectedRow() <= middle) state.SkipWithError("page down did not move");
}
BENCHMARK(BM_PageDown)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
