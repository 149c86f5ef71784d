// The floating inspector following a real selection change, side by side with
// the floor it cannot beat: Select All in an unlocked view of 200 boxes of two
// classes (message and comment), which the view announces box by box and the
// inspector controller follows, against `inspectorcontroller_inspect` called
// once with the same 200 boxes. Both start, outside the timing, from what the
// floating inspector shows with nothing selected: the patcher's attributes.
// A third run, Select All in a view the inspector does not follow, shows what
// the view's own selection display (grow boxes, repaints, notices) costs.
//
// The machine these run on is shared and its speed drifts between runs, so a
// ratio of two separate runs varies widely. BM_SelectAllAgainstInspect
// measures the two first arms side by side in one run: each iteration times
// one Select All followed by the inspector and one call of
// `inspectorcontroller_inspect` with the same boxes, each prepared outside its
// timing exactly as in its own run above (in its own view, so neither arm
// changes what the other starts from), in alternating order, with one clock.
// It reports the median time of each arm ("select_ms", "inspect_ms") and
// their ratio "ratio" (median over median), and the same for the fastest
// time of each arm ("ratio_min").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "dataview/inspectorwindow.h"
#include "kiv/inspector.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"
#include "viewpatchers.h"

namespace {

constexpr int kBoxes = 200;

void start() {
    static bool started = [] {
        static auto *gui = new juce::ScopedJuceInitialiser_GUI;  // kept to the end of the process
        (void)gui;
        patcher_classes_init();
        inspector_initclasses();
        return true;
    }();
    (void)started;
}

// 200 boxes, message and comment in turn, on a grid.
jpatcher *two_class_patcher() {
    std::string text = R"({"patcher":{"rect":[0,0,1200,800],"boxes":[)";
    for (int i = 0; i < kBoxes; ++i) {
        if (i) text += ",";
        text += R"({"box":{"kivclass":")" + std::string(i % 2 ? "comment" : "message") + R"(","id":"b)" +
                std::to_string(i) + R"(","text":"t","patching_rect":[)" + std::to_string(10 + (i % 20) * 55) + "," +
                std::to_string(10 + (i / 20) * 30) + ",50,20]}}";
    }
    text += "]}}";
    return static_cast<jpatcher *>(jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr));
}

struct Scene {
    jpatcher *patcher = nullptr;
    t_patcherview *view = nullptr;
    std::vector<atom> boxes;
    Scene() {
        start();
        patcher = two_class_patcher();
        view = static_cast<t_patcherview *>(kiv::bench::windowless_view(patcher));
        object_attr_setlong(view, gensym("locked"), 0);
        for (void *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) {
            atom a;
            atom_setobj(&a, b);
            boxes.push_back(a);
        }
        // The floating inspector follows this view.
        kiv::inspectorcontroller_inspect(view, 0, nullptr, 0);
    }
    ~Scene() {
        kiv::inspectorcontroller_inspect(nullptr, 0, nullptr, 0);
        object_free(view);
        object_free(patcher);
    }
    long shown() {
        auto *l = static_cast<objectlist *>(kiv::inspectorcontroller_part(kiv::inspectorcontroller_global(), "objects"));
        return l ? l->count : 0;
    }
};

// Select All timed, from an empty selection made outside the timing.
void time_select_all(benchmark::State &state, kiv::views::PatcherComponent *canvas) {
    for (auto _ : state) {
        state.PauseTiming();
        canvas->clearSelection();
        state.ResumeTiming();
        canvas->selectAllBoxes();
    }
}

void BM_SelectAllFollowedByTheInspector(benchmark::State &state) {
    Scene s;
    kiv::views::PatcherComponent *canvas = s.view->canvas;
    time_select_all(state, canvas);
    if (s.shown() != kBoxes) state.SkipWithError("the inspector does not show the selected boxes");
    state.counters["boxes"] = double(kBoxes);
}
BENCHMARK(BM_SelectAllFollowedByTheInspector)->Unit(benchmark::kMillisecond);

void BM_InspectTheSameBoxes(benchmark::State &state) {
    Scene s;
    atom patcher;
    atom_setobj(&patcher, s.patcher);
    for (auto _ : state) {
        // From where a selection change starts: the patcher's own attributes shown.
        state.PauseTiming();
        kiv::inspectorcontroller_inspect(s.view, 0, nullptr, 0);
        kiv::inspectorcontroller_inspect(s.view, 1, &patcher, 0);
        state.ResumeTiming();
        kiv::inspectorcontroller_inspect(s.view, long(s.boxes.size()), s.boxes.data(), 0);
    }
    if (s.shown() != kBoxes) state.SkipWithError("the inspector does not show the boxes");
    state.counters["boxes"] = double(kBoxes);
}
BENCHMARK(BM_InspectTheSameBoxes)->Unit(benchmark::kMillisecond);

void BM_SelectAllNotFollowed(benchmark::State &state) {
    Scene s;
    Scene followed;  // the floating inspector follows this other view
    kiv::views::PatcherComponent *canvas = s.view->canvas;
    time_select_all(state, canvas);
    state.counters["boxes"] = double(kBoxes);
}
BENCHMARK(BM_SelectAllNotFollowed)->Unit(benchmark::kMillisecond);

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_SelectAllAgainstInspect(benchmark::State &state) {
    // Made in this order, the floating inspector follows `followed`'s view
    // first, as in BM_SelectAllFollowedByTheInspector.
    Scene inspected;
    Scene followed;
    kiv::views::PatcherComponent *canvas = followed.view->canvas;
    atom patcher;
    atom_setobj(&patcher, inspected.patcher);
    // Every Select All starts, as in its own run, from clearing a whole
    // selection, so that the inspector comes back to the patcher through the
    // view's notices.
    canvas->selectAllBoxes();
    using clock = std::chrono::steady_clock;
    auto select_all = [&] {
        kiv::inspectorcontroller_inspect(followed.view, 0, nullptr, 0);  // follow this view again
        canvas->clearSelection();
        const auto start = clock::now();
        canvas->selectAllBoxes();
        return std::chrono::duration<double, std::milli>(clock::now() - start).count();
    };
    auto inspect = [&] {
        kiv::inspectorcontroller_inspect(inspected.view, 0, nullptr, 0);
        kiv::inspectorcontroller_inspect(inspected.view, 1, &patcher, 0);
        const auto start = clock::now();
        kiv::inspectorcontroller_inspect(inspected.view, long(inspected.boxes.size()), inspected.boxes.data(), 0);
        return std::chrono::duration<double, std::milli>(clock::now() - start).count();
    };
    std::vector<double> selects, inspects;
    bool selectFirst = true;
    for (auto _ : state) {
        double a = 0, b = 0;
        if (selectFirst) {
            a = select_all();
            b = inspect();
        } else {
            b = inspect();
            a = select_all();
        }
        selectFirst = !selectFirst;
        if (selects.empty() && (inspected.shown() != kBoxes || (select_all(), followed.shown() != kBoxes))) {
            state.SkipWithError("the inspector does not show the selected boxes");
            break;
        }
        selects.push_back(a);
        inspects.push_back(b);
        state.SetIterationTime((a + b) / 1000.0);
    }
    if (selects.empty()) return;
    const double ms = median(selects), mi = median(inspects);
    state.counters["select_ms"] = ms;
    state.counters["inspect_ms"] = mi;
    state.counters["ratio"] = mi > 0 ? ms / mi : 0;
    const double fs = *std::min_element(selects.begin(), selects.end());
    const double fi = *std::min_element(inspects.begin(), inspects.end());
    state.counters["ratio_min"] = fi > 0 ? fs / fi : 0;
}
BENCHMARK(BM_SelectAllAgainstInspect)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
