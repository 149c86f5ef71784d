// Canvas editing in patchers of different sizes, side by side in one run:
// selecting every box of an unlocked view of 500 and of 5,000 boxes (each
// box's selection is one change notice, so ten times the boxes should cost
// at most about twelve times as much), and typing one character (then
// deleting it) in an object box edited in a view of an empty patcher and of
// a patcher of 5,000 boxes (typing touches only the edited box: the two
// should be within 1.5 times of each other).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/textfieldcomponent.h"
#include "views/patcherview.h"
#include "viewpatchers.h"

namespace {

t_patcherview *unlocked_view(jpatcher *p) {
    auto *v = static_cast<t_patcherview *>(kiv::bench::windowless_view(p));
    object_attr_setlong(v, gensym("locked"), 0);
    return v;
}

void BM_SelectAll(benchmark::State &state) {
    kiv::bench::gridbox_start("editbenchbox");
    jpatcher *p = kiv::bench::grid_patcher(state.range(0));
    t_patcherview *v = unlocked_view(p);
    kiv::views::PatcherComponent *c = v->canvas;
    for (auto _ : state) {
        c->selectAllBoxes();
        state.PauseTiming();
        c->clearSelection();
        state.ResumeTiming();
    }
    state.counters["boxes"] = double(state.range(0));
    object_free(v);
    object_free(p);
}
BENCHMARK(BM_SelectAll)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_TypeInObjectBox(benchmark::State &state) {
    kiv::bench::gridbox_start("editbenchbox");
    // n grid boxes, then one object box to edit.
    jpatcher *p = kiv::bench::grid_patcher(state.range(0));
    const std::string json =
        R"({"box":{"kivclass":"newobj","id":"typed","text":"metro 500","patching_rect":[20,4000,120,22]}})";
    dictionary *d = dictionary_fromjsonstring(json.c_str());
    atom a;
    atom_setobj(&a, d);
    atom rv;
    object_method_typed(p, gensym("newobject"), 1, &a, &rv);
    object_free(d);
    jbox *typed = jpatcher_getboxbyid(p, gensym("typed"));
    t_patcherview *v = unlocked_view(p);
    atom b;
    atom_setobj(&b, typed);
    object_method_typed(v, gensym("begineditbox"), 1, &b, nullptr);
    kiv::views::BoxComponent *bc = typed ? v->canvas->findBoxComponent(typed) : nullptr;
    kiv::views::TextfieldComponent *tf = bc ? bc->getTextfieldComponent() : nullptr;
    juce::TextEditor *ed = tf ? tf->getEditor() : nullptr;
    if (!ed) {
        state.SkipWithError("the object box could not be edited");
    } else {
        ed->moveCaretToEnd();
        for (auto _ : state) {
            ed->keyPressed(juce::KeyPress('7', 0, '7'));
            ed->keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey));
        }
        bc->endTextEditing();
    }
    state.counters["boxes"] = double(state.range(0));
    object_free(v);
    object_free(p);
}
BENCHMARK(BM_TypeInObjectBox)->Arg(0)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
