// Opening the colour picker popup: from a colour well's "showpopup" to the
// first paint of the popup window, against making the same boxes (read from
// the popup's own patcher, without its cords) in a plain patcher view shown in
// its own window, and painting it, side by side. The popup's extra is attaching itself to its
// boxes, the hidden cords, the holder window and the first colour broadcast.
// Aim: opening costs at most 1.3 times the plain boxes.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "consoleflood.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "kiv/kiv.h"
#include "objects/colorpopup.h"
#include "patcher/boxqueries.h"
#include "objects/colorwell.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"
#include "views/popupholder.h"
#include "viewpatchers.h"

namespace {

struct Scene {
    jpatcher *patcher = nullptr;
    void *view = nullptr;
    kiv::t_colorwell *well = nullptr;

    Scene() {
        kiv::bench::flood_gui();
        // Both arms show real windows: the plain view in a patcher window, the
        // popup in its holder.
        jwind_classinit();
        patcher_classes_init();
        const std::string text =
            R"({"patcher":{"rect":[100.0,100.0,300.0,200.0],"boxes":[{"box":{"kivclass":"colorwell","id":"w",)"
            R"("patching_rect":[100,20,20,20],"color":[1.0,0.5,0.0,1.0]}}]}})";
        patcher = static_cast<jpatcher *>(jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0,
                                                                    nullptr));
        atom a;
        atom_setobj(&a, patcher);
        view = object_new_typed(gensym("nobox"), gensym("patcherview"), 1, &a);
        object_method(view, gensym("vis"));
        well = static_cast<kiv::t_colorwell *>(jbox_get_object(jpatcher_getboxbyid(patcher, gensym("w"))));
    }
    ~Scene() {
        if (kiv::t_colorpopup *open = kiv::colorpopup_open()) object_free(open);
        object_free(view);
        object_free(patcher);
    }
};

void paint(juce::Component &c, juce::Image &image) {
    juce::Graphics g(image);
    c.paintEntireComponent(g, true);
}

void BM_PopupOpenToFirstPaint(benchmark::State &state) {
    Scene scene;
    juce::Image image(juce::Image::ARGB, 204, 312, true);
    double open_ms = 0, paint_ms = 0;
    long n = 0;
    for (auto _ : state) {
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        object_method(scene.well, gensym("showpopup"));
        const double t1 = juce::Time::getMillisecondCounterHiRes();
        auto *x = kiv::colorpopup_open();
        auto *held = x ? static_cast<t_patcherview *>(x->view) : nullptr;
        if (auto *h = held ? kiv::views::jpopupholder_component(held->holder) : nullptr) paint(*h, image);
        open_ms += t1 - t0;
        paint_ms += juce::Time::getMillisecondCounterHiRes() - t1;
        ++n;
        state.PauseTiming();
        object_method(scene.well, gensym("showpopup"));  // closes it
        state.ResumeTiming();
    }
    state.counters["open_ms"] = open_ms / double(n ? n : 1);
    state.counters["paint_ms"] = paint_ms / double(n ? n : 1);
}
BENCHMARK(BM_PopupOpenToFirstPaint)->Unit(benchmark::kMicrosecond);

void BM_PopupBoxesInAPlainView(benchmark::State &state) {
    Scene scene;
    // The popup's boxes, as its patcher holds them, without the cords.
    object_method(scene.well, gensym("showpopup"));
    dictionary *contents = dictionary_new();
    if (auto *x = kiv::colorpopup_open()) jpatcher_appendtodictionary(x->patcher, contents);
    object_method(scene.well, gensym("showpopup"));
    void *inner = nullptr;
    dictionary_getdictionary(contents, gensym("patcher"), &inner);
    if (inner) dictionary_deleteentry(static_cast<dictionary *>(inner), gensym("lines"));
    juce::Image image(juce::Image::ARGB, 204, 312, true);
    double make_ms = 0, paint_ms = 0;
    long n = 0;
    for (auto _ : state) {
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        dictionary *copy = dictionary_clone(contents);
        auto *p = static_cast<jpatcher *>(jpatcher_load_fromdictionary("popup", 0, copy, 0, nullptr));
        // A plain window view of the patcher, shown, like the popup's.
        atom a;
        atom_setobj(&a, p);
        auto *v = static_cast<t_patcherview *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 1, &a));
        if (v) object_method(v, gensym("vis"));
        const double t1 = juce::Time::getMillisecondCounterHiRes();
        if (v && v->canvas) paint(*v->canvas->getTopLevelComponent(), image);
        make_ms += t1 - t0;
        paint_ms += juce::Time::getMillisecondCounterHiRes() - t1;
        ++n;
        state.PauseTiming();
        if (v) object_free(v);
        if (p) object_free(p);
        object_free(copy);
        state.ResumeTiming();
    }
    object_free(contents);
    state.counters["make_ms"] = make_ms / double(n ? n : 1);
    state.counters["paint_ms"] = paint_ms / double(n ? n : 1);
}
BENCHMARK(BM_PopupBoxesInAPlainView)->Unit(benchmark::kMicrosecond);

}  // namespace
