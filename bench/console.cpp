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
#include "consoleflood.h"

namespace {

using kiv::bench::frame_ms;

void BM_FloodFromFourThreads(benchmark::State &state) {
    kiv::bench::flood_gui();
    void *poster = kiv::bench::flood_poster();
    kiv::kivwindow_content_listen(true);
    kiv::bench::FloodResult last;
    double longest = 0, passes = 0;
    bool ordered = true;
    for (auto _ : state) {
        kiv::KivWindowEventViewerModel model(nullptr);
        kiv::EventViewerComponent list(model);
        list.setSize(600, 400);
        // Each pass is followed, within its time, by the viewer's work on what it listed.
        last = kiv::bench::flood_once(
            poster,
            [&] {
                model.addPosts(model.processedCount(), kiv::kivwindow_getsize());
                model.setProcessedCount(kiv::kivwindow_getsize());
                list.refresh();
                list.scrollToEnd();
            },
            nullptr, 4);
        longest = std::max(longest, last.longest_pass_ms);
        passes += double(last.passes);
        ordered = ordered && last.in_order;
    }
    kiv::kivwindow_content_listen(false);
    kiv::kivwindow_clear();
    kiv::kivwindow_postingobject_forget(poster);
    object_free(poster);
    state.counters["longest_pass_ms"] = longest;
    state.counters["longest_pass_per_frame"] = longest / frame_ms;
    state.counters["passes"] = passes / double(state.iterations());
    state.counters["listed"] = double(last.listed);
    state.counters["dropped"] = double(last.dropped);
    state.counters["overflow_reports"] = double(last.reports);
    state.counters["in_order"] = ordered ? 1 : 0;
}
BENCHMARK(BM_FloodFromFourThreads)->Unit(benchmark::kMillisecond)->Iterations(3);

// An event list over `rows` posts of one to four lines.
struct MixedList {
    explicit MixedList(int rows) {
        kiv::bench::flood_gui();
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
