// Patcher views: making a view of a patcher of 100 and of 1,000 boxes with as
// many cords (one component per box and per cord), and re-placing every
// component of such a view after a zoom change. Side by side, the two sizes
// show whether both grow linearly; one re-placement of 1,000 boxes and cords
// should fit in a 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/outlet.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"

namespace {

using kiv::as_method;

struct benchbox {
    jbox box;
    void *outlet;
};
class_record *g_class = nullptr;

void *benchbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<benchbox *>(object_alloc(g_class));
    if (!x) return nullptr;
    if (jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->outlet = outlet_append(x, nullptr, nullptr);
    jbox_ready(&x->box);
    return x;
}
void benchbox_free(benchbox *x) { jbox_free(&x->box); }

void start() {
    if (g_class) return;
    juce::MessageManager::getInstance();
    patcher_classes_init();
    g_class = class_new("viewbenchbox", as_method(&benchbox_new), as_method(&benchbox_free),
                        long(sizeof(benchbox)), nullptr, atomtype_gimme, 0);
    g_class->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(g_class, 0);
    class_register(gensym("box"), g_class);
}

// n boxes on a grid, each joined to the next by a cord (n - 1 cords, and one back to the first).
jpatcher *make_patcher(long n) {
    std::string text = R"({"patcher":{"boxes":[)";
    for (long i = 0; i < n; i++) {
        if (i) text += ",";
        text += R"({"box":{"kivclass":"viewbenchbox","id":"b)" + std::to_string(i) + R"(","patching_rect":[)" +
                std::to_string(20 + (i % 40) * 70) + "," + std::to_string(20 + (i / 40) * 40) + ",50,20]}}";
    }
    text += R"(],"lines":[)";
    for (long i = 0; i < n; i++) {
        if (i) text += ",";
        text += R"({"patchline":{"source":["b)" + std::to_string(i) + R"(",0],"destination":["b)" +
                std::to_string((i + 1) % n) + R"(",0]}})";
    }
    text += "]}}";
    return static_cast<jpatcher *>(jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr));
}

void *make_view(jpatcher *p) {
    atom a[2];
    atom_setobj(&a[0], p);
    atom_setsym(&a[1], gensym(""));
    return object_new_typed(gensym("nobox"), gensym("patcherview"), 2, a);
}

void BM_ViewCreate(benchmark::State &state) {
    start();
    jpatcher *p = make_patcher(state.range(0));
    for (auto _ : state) {
        void *v = make_view(p);
        benchmark::DoNotOptimize(v);
        object_free(v);
    }
    state.counters["components"] = double(2 * state.range(0));
    object_free(p);
}
BENCHMARK(BM_ViewCreate)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ViewSetScale(benchmark::State &state) {
    start();
    jpatcher *p = make_patcher(state.range(0));
    auto *v = static_cast<t_patcherview *>(make_view(p));
    double scale = 1.0;
    for (auto _ : state) {
        scale = scale == 1.0 ? 2.0 : 1.0;
        v->canvas->getTransform()->setScale(scale);
    }
    state.counters["components"] = double(2 * state.range(0));
    object_free(v);
    object_free(p);
}
BENCHMARK(BM_ViewSetScale)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
