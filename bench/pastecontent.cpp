// Pasting 1,000 boxes and their 1,000 cords into a patcher that a view shows,
// through the controller with the Paste command's flags (the content copied
// to the paste point, the boxes finished: selected, brought to the front,
// kept visible, and the whole recorded as one undo step), beside making the
// same boxes and cords from the same dictionary in such a view through the
// patcher alone. Aim: the paste within 2x of the making.
#include <benchmark/benchmark.h>

#include "boxes/undo.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "viewpatchers.h"

namespace {

constexpr long k_boxes = 1000;

// The content of a grid patcher of n boxes and n cords, in the file form.
dictionary *grid_content() {
    static dictionary *d = nullptr;
    if (d) return d;
    kiv::bench::gridbox_start("pastebenchbox");
    jpatcher *p = kiv::bench::grid_patcher(k_boxes);
    d = dictionary_new();
    jpatcher_writeboxes(p, d, 0);
    jpatcher_writelines(p, d, 0);
    object_free(p);
    return d;
}

struct Shown {
    jpatcher *patcher;
    void *view;
};

Shown shown_empty() {
    const char *text = R"({"patcher":{"boxes":[],"lines":[]}})";
    auto *p = static_cast<jpatcher *>(jpatcher_load_frombuffer(nullptr, 0, text, 35, 0, nullptr));
    object_attr_setchar(p, gensym("locked"), 0);
    return {p, kiv::bench::windowless_view(p)};
}

void free_shown(Shown s) {
    object_free(s.view);
    object_free(s.patcher);
}

void BM_Paste1000IntoAShownPatcher(benchmark::State &state) {
    dictionary *d = grid_content();
    for (auto _ : state) {
        state.PauseTiming();
        Shown s = shown_empty();
        void *c = jpatcher_get_controller(s.patcher);
        jpatchercontroller_setpatcherview(c, s.view);
        state.ResumeTiming();
        jpatchercontroller_pastefromdictionary(c, d, 83);
        state.PauseTiming();
        if (jpatcher_get_count(s.patcher) != k_boxes) state.SkipWithError("the paste made too few boxes");
        jpatchercontroller_setpatcherview(c, nullptr);
        free_shown(s);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Paste1000IntoAShownPatcher)->Unit(benchmark::kMillisecond);

// The same paste with nothing recorded (flag 0x200): what the recording costs.
void BM_Paste1000Unrecorded(benchmark::State &state) {
    dictionary *d = grid_content();
    for (auto _ : state) {
        state.PauseTiming();
        Shown s = shown_empty();
        void *c = jpatcher_get_controller(s.patcher);
        jpatchercontroller_setpatcherview(c, s.view);
        state.ResumeTiming();
        jpatchercontroller_pastefromdictionary(c, d, 83 | 0x200);
        state.PauseTiming();
        jpatchercontroller_setpatcherview(c, nullptr);
        free_shown(s);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Paste1000Unrecorded)->Unit(benchmark::kMillisecond);

void BM_Make1000FromTheDictionaryInAShownPatcher(benchmark::State &state) {
    dictionary *d = grid_content();
    for (auto _ : state) {
        state.PauseTiming();
        Shown s = shown_empty();
        state.ResumeTiming();
        jpatcher_readcontents(s.patcher, d);
        state.PauseTiming();
        if (jpatcher_get_count(s.patcher) != k_boxes) state.SkipWithError("too few boxes made");
        free_shown(s);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Make1000FromTheDictionaryInAShownPatcher)->Unit(benchmark::kMillisecond);

}  // namespace
