// Drops, side by side in one run:
// - dropping 100 files at once (role matching, the action list, the drop and
//   one box per file through the drag state) against making the same 100
//   boxes through the patcher's controller (aim: within 1.3 times);
// - the canvas's snapping of a dragged item per move over 1,000 boxes
//   against the two aligned-box finder calls alone (aim: within 1.2 times,
//   and well inside a 60 Hz frame).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "boxes/undo.h"
#include "kiv/dictionary.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/alignment.h"
#include "patcher/model.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"
#include "viewpatchers.h"

namespace {

// Shared by both box-making benchmarks, so their times compare the same number of boxes.
constexpr long k_files = 100;

// The drop action of the benchmark: one box per dropped file.
struct maker {
    object_header header;
};
// Reached through the "make" message that BM_DropFiles registers as the drop action. The run
// number travels as a pointer-sized argument and is turned back into an integer here.
void *maker_make(maker *, t_jdrag *d, void *run, void *view, void *) {
    jdrag_createnewobj(d, view, "dropbenchbox", nullptr, long(reinterpret_cast<intptr_t>(run)));
    return nullptr;
}
class_record *maker_class() {
    static class_record *c = nullptr;
    // The class is built and registered on the first call; later calls return the same record.
    if (!c) {
        c = class_new("dropbenchmaker", nullptr, nullptr, long(sizeof(maker)), nullptr, 0);
        class_addmethod(c, kiv::as_method(&maker_make), "make", atomtype_cant, 0);
        class_register(gensym("nobox"), c);
    }
    return c;
}

struct Fresh {
    jpatcher *p;
    void *v;
};
// Gives each pass an empty patcher with an unlocked view, so boxes from earlier passes do not pile
// up and slow later ones. The caller frees the view first, then the patcher.
Fresh fresh() {
    kiv::bench::gridbox_start("dropbenchbox");
    auto *p = static_cast<jpatcher *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    void *v = kiv::bench::windowless_view(p);
    object_attr_setlong(v, gensym("locked"), 0);
    return {p, v};
}

void BM_DropFiles(benchmark::State &state) {
    void *m = object_alloc(maker_class());
    for (auto _ : state) {
        state.PauseTiming();
        Fresh f = fresh();
        state.ResumeTiming();
        t_jdrag *d = jdrag_reset();
        // Names run from take0.wav to take99.wav. Building and interning them happens with the
        // clock running, so it counts towards the drop.
        for (long i = 0; i < k_files; ++i)
            jdrag_additem(d, jdrag_newfiledrag(gensym(("take" + std::to_string(i) + ".wav").c_str()),
                                               gensym("audiofile")), 0);
        // The action is added only if the items match the audiofile role; without a match,
        // maker_make is not offered for the drop.
        if (jdrag_matchdragrole(d, gensym("audiofile"), 0)) jdrag_add_ext(d, m, gensym("make"), "Make %s", nullptr, 1);
        jdrag_process_drop(d, f.p, f.v, gensym("dropaction"), nullptr, 100, 50);
        // Freeing 100 boxes with their patcher is kept off the clock, and timing resumes so that
        // the loop's own bookkeeping sees a running timer.
        state.PauseTiming();
        object_free(f.v);
        object_free(f.p);
        state.ResumeTiming();
    }
    object_free(m);
}
BENCHMARK(BM_DropFiles)->Unit(benchmark::kMillisecond);

void BM_ControllerBoxes(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        Fresh f = fresh();
        state.ResumeTiming();
        // Borrowed from the patcher, so it is not freed here and must not be used after f.p is
        // gone.
        void *c = f.p->controller;
        for (long i = 0; i < k_files; ++i) {
            dictionary *box = dictionary_new();
            dictionary_appendsym(box, gensym("kivclass"), gensym("newobj"));
            dictionary_appendstring(box, gensym("text"), "dropbenchbox");
            atom pos[2];
            // Boxes step diagonally from the point where the other benchmark drops its files: the
            // first lands at 100, 50 and the last, i = 99, at 2575, 2525.
            atom_setfloat(pos + 0, 100.0 + 25 * i);
            atom_setfloat(pos + 1, 50.0 + 25 * i);
            dictionary_appendatoms(box, gensym("patching_position"), 2, pos);
            // The view is set before the transaction opens and cleared before it closes. Each box
            // has a transaction of its own instead of one shared by all 100, so that cost is paid
            // 100 times.
            jpatchercontroller_setpatcherview(c, f.v);
            jpatchercontroller_begintransaction(c, "Insert Object");
            jpatchercontroller_createobject(c, box, 0x811);
            jpatchercontroller_setpatcherview(c, nullptr);
            jpatchercontroller_endtransaction(c);
            // The description stays with the caller after the box is created, so it is released in
            // every round.
            object_free(box);
        }
        state.PauseTiming();
        object_free(f.v);
        object_free(f.p);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ControllerBoxes)->Unit(benchmark::kMillisecond);

struct Snapping {
    jpatcher *p;
    t_patcherview *v;
};
// Both snapping benchmarks start from this same setup of 1,000 boxes, which keeps their times
// comparable.
Snapping snapping() {
    kiv::bench::gridbox_start("dropbenchbox");
    Snapping s;
    s.p = kiv::bench::grid_patcher(1000);
    s.v = static_cast<t_patcherview *>(kiv::bench::windowless_view(s.p));
    object_attr_setlong(s.v, gensym("locked"), 0);
    object_attr_setlong(s.v, gensym("snaptoobjects"), 1);
    return s;
}

void BM_AdjustDragPosition(benchmark::State &state) {
    Snapping s = snapping();
    kiv::views::PatcherComponent *c = s.v->canvas;
    t_jdrag *d = jdrag_reset();
    jdrag_additem(d, jdrag_newfiledrag(gensym("a.wav"), gensym("audiofile")), 0);
    // The drag state is turned into the description string that JUCE passes to a drop target,
    // which lets the canvas be called without a real mouse drag or source component.
    const juce::String desc = jdrag_describe(d);
    juce::DragAndDropTarget::SourceDetails details(desc, nullptr, {});
    int k = 0;
    for (auto _ : state) {
        // The point is rebuilt on every pass because the call below may move it. x cycles through
        // 40 columns and y through 25 rows, so positions repeat after 200 moves; k = 41 gives 92,
        // 661 before conversion to the component's coordinates.
        juce::Point<int> at = c->canvasToOwnPoint(22 + (k % 40) * 70, 21 + (k % 25) * 40);
        c->adjustDragPosition(details, at);
        benchmark::DoNotOptimize(at);
        ++k;
    }
    object_free(s.v);
    object_free(s.p);
}
// In this unit a 60 Hz frame lasts about 16,667, which is the figure to hold the result against.
BENCHMARK(BM_AdjustDragPosition)->Unit(benchmark::kMicrosecond);

void BM_AlignedBoxFinder(benchmark::State &state) {
    Snapping s = snapping();
    int k = 0;
    for (auto _ : state) {
        double x = 22 + (k % 40) * 70, y = 21 + (k % 25) * 40;
        // Each search gets its own copy of the point through pointers, so a position changed by
        // the left search cannot become the start of the top one.
        double ax = x, ay = y, bx = x, by = y;
        benchmark::DoNotOptimize(
            jpatcher_findalignedbox(s.p, s.v, &ax, &ay, 0, nullptr, 0, nullptr, JPATCHER_ALIGN_LEFT, 3.0));
        benchmark::DoNotOptimize(
            jpatcher_findalignedbox(s.p, s.v, &bx, &by, 0, nullptr, 0, nullptr, JPATCHER_ALIGN_TOP, 3.0));
        ++k;
    }
    // The view goes before the patcher it was made for, as in the other benchmarks here.
    object_free(s.v);
    object_free(s.p);
}
BENCHMARK(BM_AlignedBoxFinder)->Unit(benchmark::kMicrosecond);

}  // namespace
