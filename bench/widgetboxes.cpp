// The widget boxes' costs, each measured side by side with its baseline in
// one run and reported as a ratio:
// - Console search rows: with 10,000 posts of two classes in a console, a
//   row's value changed as a menu choice changes it (labels, "searchchanged",
//   the filters rebuilt from the rows, the model's rebuild, the list's
//   refresh), against the same filters set on the model and rebuilt directly.
// - `svgcolor`: 200 buttons repainted (each asks its box for its remap tables
//   twice, copies and recolours the picture) against 200 remapped draws of the
//   same picture. Needs a display (xvfb-run -a).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/content.h"
#include "files/search_internal.h"
#include "graphics/graphics.h"
#include "graphics/svg.h"
#include "kernel/class_internal.h"
#include "kiv/jpatcher.h"
#include "kiv/jsvg.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "objects/svgbutton.h"
#include "shell/consolelist.h"
#include "shell/consolemodel.h"
#include "shell/consolewindow.h"
#include "consoleflood.h"

namespace {

using clock_type = std::chrono::steady_clock;
// Counts from a steady clock, so a change of the system time during a run cannot distort a
// measured span.
double ms_since(clock_type::time_point t) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

// DISPLAY is tested before any GUI start, so without a display the callers get false and skip with
// an error.
bool gui() {
    if (!std::getenv("DISPLAY")) return false;
    kiv::bench::flood_gui();  // kept to the end of the process
    return true;
}

// Has no state beyond the object header; its instances serve as the senders of console posts.
struct Poster {
    object_header ob;
};

// Looks the name up before making the class, so running the benchmark again in the same process
// reuses the registered one.
class_record *poster_class(const char *name) {
    if (class_record *c = class_findbyname(gensym("nobox"), gensym(name))) return c;
    class_record *c = class_new(name, nullptr, nullptr, long(sizeof(Poster)), nullptr, 0);
    class_register(gensym("nobox"), c);
    return c;
}

// Setup and teardown stay outside the loop. Each iteration runs both ways one after the other,
// timing each with its own clock, so the time the library reports covers the two together and the
// counters tell them apart.
void BM_SearchRowValueAgainstDirectFilters(benchmark::State &state) {
    if (!gui()) {
        state.SkipWithError("needs a display (xvfb-run -a)");
        return;
    }
    patcher_classes_init();
    kiv::consolewindow_install();
    kiv::kivwindow_content_init();
    kiv::kivwindow_clear();
    void *a = object_alloc(poster_class("benchprint"));
    void *b = object_alloc(poster_class("benchmetro"));
    // Even posts come from a and odd ones from b, 5,000 each, so a filter on either class concerns
    // half of them.
    for (int i = 0; i < 10000; ++i)
        kiv::kivwindow_addpost(kiv::kivwindow_initclass(),
                               kiv::kivwindow_post_new(i % 2 ? b : a, POSTKIND_POST, 7, "a post", 0, nullptr));
    kiv::t_kivwindowcontroller *x = kiv::kivwindowcontroller_new(1);
    kiv::kivwindowcontroller_openview(x, 1);
    if (auto *list = kiv::kivviewerbox_component(x->viewer)) list->setSize(400, 300);
    kiv::t_searchrow *row = kiv::kivwindowcontroller_insertsearchrow(x, nullptr);
    kiv::KivWindowEventViewerModel *model = kiv::kivviewerbox_model(x->viewer);
    kiv::EventViewerComponent *list = kiv::kivviewerbox_component(x->viewer);
    atom classes[2];
    atom_setsym(&classes[0], gensym("benchprint"));
    atom_setsym(&classes[1], gensym("benchmetro"));
    double rows_ms = 0, direct_ms = 0;
    long n = 0;
    for (auto _ : state) {
        // The two classes take turns (benchprint, benchmetro, benchprint and so on), so each pass
        // sets a value different from the last. n also counts the passes for the averages below.
        atom &v = classes[n++ % 2];
        auto t = clock_type::now();
        kiv::searchrow_set(row, 1, &v, false);
        rows_ms += ms_since(t);
        // The clock is read again so that the direct side does not include the row's time.
        t = clock_type::now();
        // Clearing first leaves the one class added next as the object filter, the same class the
        // row was just given.
        model->clearObjectFilters();
        model->addClassFilter(atom_getsym(&v));
        model->rebuild();
        if (list) list->refresh();
        direct_ms += ms_since(t);
    }
    state.counters["rows_ms"] = rows_ms / double(n);
    state.counters["direct_ms"] = direct_ms / double(n);
    state.counters["ratio"] = direct_ms > 0 ? rows_ms / direct_ms : 0;
    // Shows whether filtering took effect: half of the added posts belong to the class set last.
    state.counters["shown"] = double(kiv::kivviewerbox_shownposts(x->viewer).size());
    object_free(x->patcher);
    kiv::kivwindow_clear();
    // Posts were made with these objects as senders, so the console is told to forget each one
    // before it is freed.
    for (void *p : {a, b}) {
        kiv::kivwindow_postingobject_forget(p);
        object_free(p);
    }
}
// An even, fixed count gives each class 20 turns.
BENCHMARK(BM_SearchRowValueAgainstDirectFilters)->Unit(benchmark::kMillisecond)->Iterations(40);

// A view stand-in that keeps the component a box gives it.
struct HoldingView {
    // The header comes first because instances come from object_alloc and are handled as objects.
    object_header ob;
    // Borrowed: the class has no free method, so freeing a view leaves the component alone.
    juce::Component *contained;
};
// Runs when a box sends setcontainedcomponent to the view; the middle argument is ignored.
void *holder_set(HoldingView *v, void *, juce::Component *c) {
    v->contained = c;
    return nullptr;
}

// The black square matches the remapped colour below; the white circle does not.
const char *kPicture = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
                       R"(<rect x="1" y="1" width="14" height="14" fill="#000000"/>)"
                       R"(<circle cx="8" cy="8" r="4" fill="#ffffff"/></svg>)";

// Paints the same picture through the button components and through plain drawable calls, into one
// shared image. The counters hold the time for a whole pass over the buttons, not for one button.
void BM_SvgButtonsAgainstRemappedDraws(benchmark::State &state) {
    if (!gui()) {
        state.SkipWithError("needs a display (xvfb-run -a)");
        return;
    }
    patcher_classes_init();
    // The picture, found by name through the default path.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kiv_bench_svgbuttons";
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is looked up.
    std::ofstream(folder / "benchbutton.svg") << kPicture;
    path_record rec;
    if (path_record_fromfolder(&rec, folder.string().c_str()) != 0) {
        state.SkipWithError("no path for the picture folder");
        return;
    }
    // Read before the default path is changed, so that it can be put back at the end.
    const short saved = path_getdefault();
    path_setdefault(path_record_getid(&rec), 1);

    // Static, so the class is made and registered once even if the benchmark runs again.
    static class_record *holder = nullptr;
    if (!holder) {
        holder = class_new("benchholdingview", nullptr, nullptr, long(sizeof(HoldingView)), nullptr, 0);
        class_addmethod(holder, kiv::as_method(&holder_set), "setcontainedcomponent", atomtype_cant, 0);
        class_register(gensym("nobox"), holder);
    }
    const std::string text = R"({"patcher":{"rect":[0,0,400,300],"boxes":[]}})";
    void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
    std::vector<void *> views;
    std::vector<juce::Component *> buttons;
    for (int i = 0; i < 200; ++i) {
        void *box = newobject_sprintf(p, "@kivclass svgcolor @patching_rect 0 0 24 24 @filename benchbutton.svg");
        void *o = box ? jbox_get_object(box) : nullptr;
        // A box that could not be made is left out; the buttons counter shows how many of the 200
        // took part.
        if (!o) continue;
        atom pairs[8];
        // Two RGBA colours: opaque black, then the light grey (0.9) that replaces it, the same
        // pair the direct side stores.
        const double values[8] = {0, 0, 0, 1, 0.9, 0.9, 0.9, 1};
        for (int k = 0; k < 8; ++k) atom_setfloat(&pairs[k], values[k]);
        object_method_typed(o, gensym("remap_off"), 8, pairs, nullptr);
        auto *v = static_cast<HoldingView *>(object_alloc(holder));
        // Set to null so that the check after newpatcherview tells whether the box handed over a
        // component.
        v->contained = nullptr;
        object_method(o, gensym("newpatcherview"), v);
        views.push_back(v);
        if (v->contained) {
            v->contained->setSize(24, 24);
            buttons.push_back(v->contained);
        }
    }
    t_jsvg *svg = nullptr;
    jsvg_load_cached(gensym("benchbutton.svg"), &svg);
    juce::Image image(juce::Image::ARGB, 24, 24, true);
    double buttons_ms = 0, direct_ms = 0;
    for (auto _ : state) {
        auto t = clock_type::now();
        for (juce::Component *c : buttons) {
            juce::Graphics g(image);
            // Paints the component and its children straight into the image, without going through
            // a window; false keeps the component's own alpha in effect.
            c->paintEntireComponent(g, false);
        }
        buttons_ms += ms_since(t);
        t = clock_type::now();
        // Bounded by the number of buttons, so both sides draw equally often.
        for (size_t i = 0; i < buttons.size() && svg && svg->drawable; ++i) {
            juce::Graphics g(image);
            // The remap works on a copy, so the cached drawing keeps its black for the next pass.
            // Making and freeing the copy is part of the timed cost.
            std::unique_ptr<juce::Drawable> copy = svg->drawable->createCopy();
            t_jsvg_remap remap;
            remap.drawing = copy.get();
            kiv::svg::remap_storecolor(remap, 0xff000000u, juce::Colour::fromFloatRGBA(0.9f, 0.9f, 0.9f, 1).getARGB());
            kiv::svg::remap_drawable(remap, *copy);
            // Scales the 16 by 16 picture by 1.5 to fill the same 24 by 24 area as a button.
            copy->setTransformToFit({0, 0, 24, 24}, juce::RectanglePlacement::centred);
            copy->draw(g, 1.0f);
        }
        direct_ms += ms_since(t);
    }
    const double n = double(state.iterations());
    state.counters["buttons"] = double(buttons.size());
    state.counters["buttons_ms"] = buttons_ms / n;
    state.counters["direct_ms"] = direct_ms / n;
    state.counters["ratio"] = direct_ms > 0 ? buttons_ms / direct_ms : 0;
    // The patcher is freed while the views handed to its boxes still exist.
    object_free(p);
    for (void *v : views) object_free(v);
    // The default path is restored before the folder is removed, so it does not point at a deleted
    // folder.
    path_setdefault(saved, 1);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SvgButtonsAgainstRemappedDraws)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
