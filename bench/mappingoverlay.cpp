// The mapping overlay's paint: a patcher of 2,000 painting boxes, 1,000 of
// them parameters (every other one mapped from MIDI, so it carries a marker),
// the overlay painted once over them while a source learns (tints, markers and
// the veil), against one paint of the same boxes (every box layer invalidated
// first, as a full canvas paint does). A second pair makes the 1,000 other
// boxes mappable, so the overlay also dashes their outlines.
// Aim: the overlay paint within the time of the boxes' paint (1x).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/sysmem.h"
#include "parameters/hub.h"
#include "parameters/mapping.h"
#include "parameters/paramobject.h"
#include "patcher/boxqueries.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/mappingoverlay.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patcherviewport.h"
#include "views/patcherview.h"
#include "viewpatchers.h"
#include "paramdial.h"

namespace {

using kiv::bench::Dial;
using kiv::bench::dial_free;
using kiv::bench::dial_get;
using kiv::bench::dial_set;

// Times painting the mapping overlay and painting the boxes beneath it, both into an off-screen
// image. Scene does the untimed set-up for both: it registers two box classes once, loads a
// patcher written as JSON text, adds the MIDI mappings, opens a view without a window and switches
// the overlay on. The order matters, as the classes must exist before the text names them and the
// boxes before they are looked up. The benchmark argument chooses whether the odd boxes use the
// mappable class.
constexpr long kBoxes = 2000;
constexpr int kColumns = 40;


// A box that fills itself and draws a line, as simple interface objects do.
void dial_paint(Dial *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return;
    // Coordinates are relative to the box, so the fill starts at 0, 0 wherever the box lies in the
    // patcher.
    jgraphics_rectangle(g, 0, 0, x->box.patching_rect.width, x->box.patching_rect.height);
    jgraphics_set_source_rgba(g, 0.9, 0.9, 0.9, 1);
    jgraphics_fill(g);
    jgraphics_move_to(g, 4, 10);
    jgraphics_line_to(g, x->box.patching_rect.width - 4, 10);
    jgraphics_set_source_rgba(g, 0.1, 0.1, 0.1, 1);
    jgraphics_stroke(g);
}

// Entry 0 also tells start() that the set-up has been done.
class_record *g_classes[2] = {nullptr, nullptr};  // [mappable]

// Constructor shared by both classes; it needs a dictionary in the arguments and gives null
// without one. The box is initialised before the saved attributes are applied to it, and
// jbox_ready comes last, when the object is complete.
void *dial_new_with(class_record *c, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<Dial *>(object_alloc(c));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        // The object is already allocated here, so it is released before giving up.
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}
// The wrappers ignore the name symbol and fix the class record by index, so each class needs its
// own.
void *plain_new(symbol *, long argc, atom *argv) { return dial_new_with(g_classes[0], argc, argv); }
void *mappable_new(symbol *, long argc, atom *argv) { return dial_new_with(g_classes[1], argc, argv); }

void start() {
    // Every Scene calls this, but the classes are registered only the first time.
    if (g_classes[0]) return;
    juce::MessageManager::getInstance();
    kiv::params::parameters_install();
    param_object_initclass();
    patcher_classes_init();
    const char *names[2] = {"ovbenchdial", "ovbenchmappable"};
    method makers[2] = {reinterpret_cast<method>(&plain_new), reinterpret_cast<method>(&mappable_new)};
    for (int i = 0; i < 2; ++i) {
        class_record *c = class_new(names[i], makers[i], reinterpret_cast<method>(&dial_free), long(sizeof(Dial)),
                                    nullptr, atomtype_gimme, 0);
        c->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(c, 0);
        class_addmethod(c, reinterpret_cast<method>(&dial_get), "getvalueof", atomtype_cant, 0);
        class_addmethod(c, reinterpret_cast<method>(&dial_set), "setvalueof", atomtype_cant, 0);
        class_addmethod(c, reinterpret_cast<method>(&dial_paint), "paint", atomtype_cant, 0);
        class_register(gensym("box"), c);
        if (i == 1) {
            parameter_mappable_info info{};
            info.flags = 4;  // an Int of 0..127
            class_parameter_mappable(c, &info);
        }
        // The constructors read this entry while the patcher loads, so start() must run before
        // make_patcher().
        g_classes[i] = c;
    }
}

// The number is the box's index, so only even ones occur among the parameters.
std::string name(long i) { return "P" + std::to_string(i); }

// 2,000 boxes on a grid: the even ones parameters (P0, P2, ...), the odd ones
// plain, of the mappable class when `mappable`.
jpatcher *make_patcher(bool mappable) {
    std::string text = R"({"patcher":{"rect":[0,0,2840,2040],"boxes":[)";
    for (long i = 0; i < kBoxes; ++i) {
        if (i) text += ",";
        // Parameters use the mappable class in both variants. The argument changes only the odd
        // boxes, so the number of parameters stays at 1,000.
        const bool param = i % 2 == 0;
        // Boxes of 50 by 20 on a pitch of 70 by 40 never overlap: box 41 is in column 1 of row 1,
        // at 90, 60.
        text += R"({"box":{"id":"b)" + std::to_string(i) + R"(","kivclass":")" +
                (param || mappable ? "ovbenchmappable" : "ovbenchdial") + R"(","patching_rect":[)" +
                std::to_string(20 + (i % kColumns) * 70) + "," + std::to_string(20 + (i / kColumns) * 40) +
                ",50,20]";
        if (param)
            text += R"(,"parameter_enable":1,"saved_attribute_attributes":{"valueof":{"parameter_longname":")" +
                    name(i) + R"(","parameter_type":1,"parameter_mmin":0,"parameter_mmax":127}})";
        text += "}}";
    }
    text += "]}}";
    return static_cast<jpatcher *>(jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr));
}

struct Scene {
    jpatcher *patcher = nullptr;
    t_patcherview *view = nullptr;
    kiv::views::ParameterMappingOverlay *overlay = nullptr;
    juce::Image image;
    long parameters = 0, markers = 0;

    explicit Scene(bool mappable) {
        start();
        patcher = make_patcher(mappable);
        using namespace kiv::params;
        pmap_record *x = pmap_getrecord(patcher, true);
        // Steps by four to take every second parameter: boxes 0, 4 and 8 give P0, P4 and P8, and
        // 500 mappings are made in all.
        for (long i = 0; i < kBoxes; i += 4) {
            parameter_mapping *m = pmap_mapping_new(patcher);
            m->source = gensym("midi");
            // Each mapping gets a key of its own: box 8 has 7.2.ctrl.0.chan.midi.
            m->key = gensym(("7." + std::to_string(i / 4) + ".ctrl.0.chan.midi").c_str());
            m->parameter = gensym(name(i).c_str());
            m->flags = 2;
            pmap_add(x, m, true);
            markers++;
        }
        view = static_cast<t_patcherview *>(kiv::bench::windowless_view(patcher));
        object_attr_setlong(view, gensym("locked"), 0);
        // Rounded up so that a part-filled last row would count. 2,000 boxes in 40 columns make 50
        // rows, hence 2,840 by 2,040, the same size as the patcher's rect.
        const long rows = (kBoxes + kColumns - 1) / kColumns;
        const int w = 40 + kColumns * 70, h = int(40 + rows * 40);
        view->canvas->setSize(w, h);
        view->canvas->updateExtent();
        auto *vp = view->canvas->getViewport();
        // The viewport is as large as the canvas and not scrolled, so every box is in view and the
        // overlay's bounds cover them all.
        vp->setSize(w, h);
        vp->setViewPosition(0, 0);
        // Null when the viewport has no overlay of this type, which BM_OverlayPaint checks for.
        overlay = dynamic_cast<kiv::views::ParameterMappingOverlay *>(vp->getOverlay());
        if (overlay) {
            overlay->showOrHide(true, gensym("midi"), nullptr);
            overlay->setBounds(vp->getLocalBounds());
        }
        for (long i = 0; i < kBoxes; i += 2) {
            jbox *b = jpatcher_getboxbyid(patcher, gensym(("b" + std::to_string(i)).c_str()));
            // Counts the boxes that really became parameters, so a load that went wrong shows as
            // fewer than 1,000.
            if (b && kiv::params::object_parameter_getnumeric(patcher, b)) parameters++;
        }
        image = juce::Image(juce::Image::ARGB, w, h, true);
    }
    ~Scene() {
        // The view was made from the patcher, so it goes first.
        object_free(view);
        object_free(patcher);
    }
};

void counters(benchmark::State &state, const Scene &s) {
    state.counters["boxes"] = double(kBoxes);
    state.counters["parameters"] = double(s.parameters);
    // This is the number of mappings added, not of markers seen to be drawn.
    state.counters["mapped"] = double(s.markers);
}

void BM_OverlayPaint(benchmark::State &state) {
    Scene scene(state.range(0) != 0);
    // An error set before the loop makes it run zero times, so a missing overlay is not
    // dereferenced below.
    if (!scene.overlay || scene.parameters != kBoxes / 2) state.SkipWithError("no overlay or parameters missing");
    for (auto _ : state) {
        // The image is not cleared between passes; each paints over the one before.
        juce::Graphics g(scene.image);
        scene.overlay->paint(g);
        benchmark::DoNotOptimize(scene.image.getPixelAt(30, 30));
    }
    counters(state, scene);
}
BENCHMARK(BM_OverlayPaint)->ArgName("others_mappable")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The boxes under it painted once: every box layer invalidated, the canvas
// painted whole (no cords in this patcher).
void BM_BoxesPaint(benchmark::State &state) {
    Scene scene(state.range(0) != 0);
    auto *canvas = scene.view->canvas;
    long paints = 0, iterations = 0;
    for (auto _ : state) {
        // Without this, later passes could reuse the box layers left by the first and would not
        // time the boxes' own drawing. The invalidation itself is part of the time.
        for (auto &bc : canvas->getAllBoxComponents()) bc->invalidateAllBoxLayers();
        // The count is kept for the class as a whole, so only the difference belongs to this pass.
        const long before = kiv::views::BoxComponent::paintCount();
        juce::Graphics g(scene.image);
        canvas->paintEntireComponent(g, true);
        paints += kiv::views::BoxComponent::paintCount() - before;
        iterations++;
        benchmark::DoNotOptimize(scene.image.getPixelAt(30, 30));
    }
    counters(state, scene);
    // An average per pass; the guard avoids a division by zero when no iteration ran.
    state.counters["paint_calls"] = double(paints) / double(iterations ? iterations : 1);
}
BENCHMARK(BM_BoxesPaint)->ArgName("others_mappable")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
