// Boxes: making a box from a ten-key box dictionary (jbox_new, then
// jbox_ready) beside making the same object and setting the same attributes
// directly; reading a box's patching rectangle; and putting an outlet's
// connections in firing order for 1,000 and 10,000 destination boxes after
// every box moved, and with none moved; measuring the texts of 1,000 object
// boxes with their caches dropped and again with them kept.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "boxes/box.h"
#include "kernel/class_internal.h"
#include "kernel/outlet.h"
#include "kernel/ptrmap.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/textfield.h"
#include "patcher/model.h"
#include "patcher/boxqueries.h"

namespace {

using kiv::as_method;

struct benchbox {
    jbox box;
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
    jbox_ready(&x->box);
    return x;
}

void benchbox_free(benchbox *x) { jbox_free(&x->box); }

void start() {
    if (g_class) return;
    patcher_classes_init();
    g_class = class_new("benchbox", as_method(&benchbox_new), as_method(&benchbox_free), long(sizeof(benchbox)),
                        nullptr, atomtype_gimme, 0);
    jbox_initclass(g_class, JBOX_INIT_COLOR | JBOX_INIT_FONTATTR);
    class_register(gensym("box"), g_class);
}

const char *k_ten_keys = R"({"kivclass":"benchbox","id":"obj-1","patching_rect":[10,20,60,22],"presentation":1,
    "presentation_rect":[5,5,60,22],"hint":"a hint","hidden":0,"fontname":"Arial","fontsize":12,
    "color":[1,0.5,0.25,1]})";

// A patcher record as a patcher being loaded has it (no view yet): its box
// list, its id and name tables and the settings boxes read.
void patcher_free(jpatcher *p) {
    p->freeingcontents = 1;
    if (p->boxes) linklist_chuck(p->boxes);
    if (p->views) linklist_chuck(p->views);
    if (p->ids) kiv::ptrmap_free(p->ids);
    if (p->varnames) hashtab_chuck(p->varnames);
}

struct World {
    jpatcher *p;
    World() {
        start();
        static class_record *const c =
            class_new("jpatcher", nullptr, as_method(&patcher_free), long(sizeof(jpatcher)), nullptr, 0);
        p = static_cast<jpatcher *>(object_alloc(c));
        p->boxes = linklist_new();
        p->views = linklist_new();
        p->ids = kiv::ptrmap_new();
        p->varnames = kiv::patcher_boxtable_new();
        p->nextboxnumber = 1;
        p->fileversion = 1;
        p->fontname = gensym("Arial");
        p->fontsize = 12;
        p->inlettargetwidth = 7;
        p->inletscaleratio = 0.85;
        p->inletinset = 6;
        p->boxdraw = jpatcher_boxdrawparams{8, 0, 8, 0, 0, 1};
    }
    ~World() { object_free(p); }
};

void BM_BoxFromDictionary(benchmark::State &state) {
    World w;
    dictionary *d = dictionary_fromjsonstring(k_ten_keys);
    atom args[2];
    atom_setobj(&args[0], w.p);
    atom_setobj(&args[1], d);
    for (auto _ : state) {
        void *b = object_new_typed(gensym("box"), gensym("benchbox"), 2, args);
        benchmark::DoNotOptimize(b);
        object_free(b);
    }
    object_free(d);
}
BENCHMARK(BM_BoxFromDictionary);

// The same object and attribute values, set one by one without a dictionary.
void BM_BoxSetDirectly(benchmark::State &state) {
    World w;
    symbol *names[8] = {gensym("patching_rect"), gensym("presentation"), gensym("presentation_rect"),
                        gensym("hint"),          gensym("hidden"),       gensym("fontname"),
                        gensym("fontsize"),      gensym("color")};
    atom rect1[4], one, rect2[4], hint, zero, font, size, color[4];
    const double r1[4] = {10, 20, 60, 22}, r2[4] = {5, 5, 60, 22}, c[4] = {1, 0.5, 0.25, 1};
    for (int i = 0; i < 4; i++) {
        atom_setfloat(&rect1[i], r1[i]);
        atom_setfloat(&rect2[i], r2[i]);
        atom_setfloat(&color[i], c[i]);
    }
    atom_setlong(&one, 1);
    atom_setsym(&hint, gensym("a hint"));
    atom_setlong(&zero, 0);
    atom_setsym(&font, gensym("Arial"));
    atom_setfloat(&size, 12);
    struct Value {
        long n;
        atom *a;
    } values[8] = {{4, rect1}, {1, &one}, {4, rect2}, {1, &hint}, {1, &zero}, {1, &font}, {1, &size}, {4, color}};
    atom arg;
    atom_setobj(&arg, w.p);
    for (auto _ : state) {
        void *b = object_new_typed(gensym("box"), gensym("benchbox"), 1, &arg);
        for (int i = 0; i < 8; i++) object_attr_setvalueof(b, names[i], values[i].n, values[i].a);
        benchmark::DoNotOptimize(b);
        object_free(b);
    }
}
BENCHMARK(BM_BoxSetDirectly);

void BM_GetPatchingRect(benchmark::State &state) {
    World w;
    dictionary *d = dictionary_fromjsonstring(k_ten_keys);
    atom args[2];
    atom_setobj(&args[0], w.p);
    atom_setobj(&args[1], d);
    void *b = object_new_typed(gensym("box"), gensym("benchbox"), 2, args);
    rect r{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(jbox_get_patching_rect(b, &r));
        benchmark::DoNotOptimize(r);
    }
    object_free(b);
    object_free(d);
}
BENCHMARK(BM_GetPatchingRect);

// Connections to n boxes. With "reversed" 1, before each sort every box moves
// so that the rightmost box becomes the leftmost and the whole list must be
// put in order again; with 0 the boxes stay (the list is checked and kept).
void BM_SortConnections(benchmark::State &state) {
    World w;
    const long n = state.range(0);
    atom arg;
    atom_setobj(&arg, w.p);
    void *src = object_new_typed(gensym("box"), gensym("benchbox"), 1, &arg);
    void *o = outlet_append(src, nullptr, nullptr);
    std::vector<jbox *> boxes;
    for (long i = 0; i < n; i++) {
        auto *b = static_cast<jbox *>(object_new_typed(gensym("box"), gensym("benchbox"), 1, &arg));
        b->patching_rect = rect{double(i), double(i % 7), 20, 20};
        outlet_add(o, b);
        boxes.push_back(b);
    }
    bool flipped = false;
    for (auto _ : state) {
        state.PauseTiming();
        if (state.range(1)) flipped = !flipped;
        for (long i = 0; i < n; i++) boxes[size_t(i)]->patching_rect.x = double(flipped ? n - i : i);
        state.ResumeTiming();
        outlet_sortconnections(o);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    for (jbox *b : boxes) {
        outlet_rm(o, b);
        object_free(b);
    }
    object_free(src);
}
BENCHMARK(BM_SortConnections)
    ->ArgNames({"connections", "reversed"})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({1000, 0})
    ->Args({10000, 0});

// The text fields of 1,000 object boxes of a patcher, each with its own text.
struct TextFields {
    void *patcher = nullptr;
    std::vector<void *> fields;
    TextFields() {
        start();
        patcher = object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr);
        for (long i = 0; i < 1000 && patcher; i++) {
            dictionary *entry = dictionary_new();
            dictionary *d = dictionary_new();
            dictionary_appendsym(d, gensym("kivclass"), gensym("newobj"));
            std::string text = "nosuchclass " + std::to_string(i) + " with some words to measure";
            dictionary_appendstring(d, gensym("text"), text.c_str());
            dictionary_appenddictionary(entry, gensym("box"), d);
            atom a, rv;
            atom_setobj(&a, entry);
            object_method_typed(patcher, gensym("newobject"), 1, &a, &rv);
            object_free(entry);
            if (jbox *b = kiv::as_box(atom_getobj(&rv)))
                if (void *field = kiv::box_textfield(b)) {
                    textfield_settext(field, text.c_str());
                    fields.push_back(field);
                }
        }
    }
};

TextFields &textfields() {
    static TextFields t;
    return t;
}

void measure_all(const std::vector<void *> &fields) {
    for (void *tf : fields) {
        double w = 120, h = 22;
        textfield_getlayoutinfo(tf, 1, &w, &h, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(w);
    }
}

void BM_MeasureTextsFresh(benchmark::State &state) {
    TextFields &t = textfields();
    if (t.fields.size() != 1000) {
        state.SkipWithError("no text fields");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (void *tf : t.fields) textfield_getptr(tf);  // drops the measurement cache
        state.ResumeTiming();
        measure_all(t.fields);
    }
}
BENCHMARK(BM_MeasureTextsFresh)->Unit(benchmark::kMillisecond);

void BM_MeasureTextsCached(benchmark::State &state) {
    TextFields &t = textfields();
    if (t.fields.size() != 1000) {
        state.SkipWithError("no text fields");
        return;
    }
    measure_all(t.fields);
    for (auto _ : state) measure_all(t.fields);
}
BENCHMARK(BM_MeasureTextsCached)->Unit(benchmark::kMillisecond);

}  // namespace
