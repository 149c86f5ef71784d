// Canvas editing in patchers of different sizes, side by side in one run:
// selecting every box of an unlocked view of 500 and of 5,000 boxes (each
// box's selection is one change notice, so ten times the boxes should cost
// at most about twelve times as much), and typing one character (then
// deleting it) in an object box edited in a view of an empty patcher and of
// a patcher of 5,000 boxes (typing touches only the edited box: the two
// should be within 1.5 times of each other). Then Select All and one
// right-arrow nudge of 5,000 boxes until the view has painted again, beside
// the controller's move of the same boxes by one pixel with no view (aim: the
// nudge within twice the controller's move).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boxes/undo.h"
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

// Select All, one right-arrow nudge, then what a window of 1,200 x 800 pixels
// shows of the canvas painted again (every box in it moved).
void BM_SelectAllAndNudge(benchmark::State &state) {
    kiv::bench::gridbox_start("editbenchbox");
    const long n = state.range(0);
    jpatcher *p = kiv::bench::grid_patcher(n);
    t_patcherview *v = unlocked_view(p);
    kiv::views::PatcherComponent *c = v->canvas;
    const long rows = (n + kiv::bench::grid_columns - 1) / kiv::bench::grid_columns;
    const int w = 80 + kiv::bench::grid_columns * 70, h = int(40 + rows * 40);
    // The view is the size of a window showing the patcher's top left part.
    c->setSize(std::min(w, 1200), std::min(h, 800));
    c->updateExtent();
    juce::Image image(juce::Image::ARGB, std::min(w, 1200), std::min(h, 800), true);
    {
        juce::Graphics g(image);
        c->paintEntireComponent(g, true);  // the first paint, before timing
    }
    jbox *first = jpatcher_getboxbyid(p, gensym("b0"));
    const double x0 = first ? first->patching_rect.x : 0;
    for (auto _ : state) {
        c->selectAllBoxes();
        c->getContent()->keyPressed(juce::KeyPress(juce::KeyPress::rightKey));
        juce::Graphics g(image);
        c->paintEntireComponent(g, true);
        state.PauseTiming();
        c->clearSelection();
        state.ResumeTiming();
    }
    if (!first || first->patching_rect.x != x0 + double(state.iterations()))
        state.SkipWithError("the boxes did not move one pixel a nudge");
    state.counters["boxes"] = double(n);
    object_free(v);
    object_free(p);
}
BENCHMARK(BM_SelectAllAndNudge)->Arg(5000)->Unit(benchmark::kMillisecond);

// The same move by the patcher's controller, with no view: one undoable step
// moving every box one pixel right.
void BM_ControllerMove(benchmark::State &state) {
    kiv::bench::gridbox_start("editbenchbox");
    const long n = state.range(0);
    jpatcher *p = kiv::bench::grid_patcher(n);
    void *controller = jpatcher_get_controller(p);
    std::vector<atom> boxes;
    for (jbox *b = static_cast<jbox *>(jpatcher_get_firstobject(p)); b; b = static_cast<jbox *>(jbox_get_nextobject(b))) {
        atom a;
        atom_setobj(&a, b);
        boxes.push_back(a);
    }
    jbox *first = jpatcher_getboxbyid(p, gensym("b0"));
    const double x0 = first ? first->patching_rect.x : 0;
    for (auto _ : state) {
        jpatchercontroller_begintransaction(controller, "Move");
        jpatchercontroller_do_moveboxes(controller, long(boxes.size()), boxes.data(), gensym("patching_rect"), 1, 0);
        jpatchercontroller_endtransaction(controller);
    }
    if (!controller || long(boxes.size()) != n || !first || first->patching_rect.x != x0 + double(state.iterations()))
        state.SkipWithError("the controller did not move every box one pixel a step");
    state.counters["boxes"] = double(n);
    object_free(p);
}
BENCHMARK(BM_ControllerMove)->Arg(5000)->Unit(benchmark::kMillisecond);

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
