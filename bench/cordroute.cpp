// Cord geometry: `route` around 0, 4 and 12 boxes standing between a
// cord's two ends, beside `lineup` (the right-angled route it falls back to);
// building the drawing path of a cord curved and straight.
#include <benchmark/benchmark.h>

#include <string>

#include "kernel/class_internal.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/cordroute.h"
#include "patcher/model.h"

namespace {

using kiv::as_method;

struct benchcordbox {
    jbox box;
};
class_record *g_box = nullptr;

void *box_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<benchcordbox *>(object_alloc(g_box));
    if (!x) return nullptr;
    // When box setup fails, the allocated object is freed here and null goes back, so the caller
    // is never given a half-made box.
    if (jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    outlet_append(x, nullptr, nullptr);
    jbox_ready(&x->box);
    return x;
}
void box_free(benchcordbox *x) { jbox_free(&x->box); }

void start() {
    // The class pointer doubles as the guard: each patcher build calls this function, but the
    // class is made and registered once.
    if (g_box) return;
    patcher_classes_init();
    g_box = class_new("benchcordbox", as_method(&box_new), as_method(&box_free), long(sizeof(benchcordbox)), nullptr,
                      atomtype_gimme, 0);
    g_box->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(g_box, 0);
    class_register(gensym("box"), g_box);
}

std::string box_json(const char *id, double x, double y, double w) {
    return R"({"box":{"kivclass":"benchcordbox","id":")" + std::string(id) + R"(","patching_rect":[)" +
           std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + ",20]}}";
}

// A cord from a box at the top to one 600 pixels below, with `walls` wide
// boxes across the way between them, each with a gap at alternate ends.
jpatcher *patcher_with(long walls) {
    start();
    std::string s = R"({"patcher":{"boxes":[)" + box_json("obj-a", 300, 10, 50) + "," + box_json("obj-b", 300, 610, 50);
    for (long i = 0; i < walls; i++) {
        std::string id = "obj-w" + std::to_string(i);
        // The walls share 560 pixels evenly: four of them stand at y 40, 180, 320 and 460, and
        // with twelve the step is about 46.7 and the last stands near 553, still above the lower
        // box at 610. With no walls this line is not reached.
        double y = 40 + double(i) * 560.0 / double(walls > 0 ? walls : 1);
        // Odd walls span x 120 to 420 and even ones 260 to 560, so each covers the column from 300
        // to 350 where both end boxes stand.
        s += "," + box_json(id.c_str(), i % 2 ? 120 : 260, y, 300);
    }
    s += R"(],"lines":[{"patchline":{"source":["obj-a",0],"destination":["obj-b",0]}}]}})";
    return static_cast<jpatcher *>(jpatcher_load_frombuffer(nullptr, 0, s.c_str(), long(s.size()), 0, nullptr));
}

jpatchline *cord_of(jpatcher *p) { return static_cast<jpatchline *>(linklist_getindex(p->lines, 0)); }

void BM_Route(benchmark::State &state) {
    jpatcher *p = patcher_with(state.range(0));
    if (!p) {
        state.SkipWithError("patcher not made");
        return;
    }
    jpatchline *l = cord_of(p);
    long found = 0;
    // A null return counts as a route found, so "found" is 1 when every call succeeded. The same
    // cord is routed again in each iteration.
    for (auto _ : state) found += object_method(l, gensym("route")) == nullptr;
    state.counters["points"] = double(l->points->count);
    state.counters["found"] = double(found) / double(state.iterations());
    object_free(p);
}
BENCHMARK(BM_Route)->Arg(0)->Arg(4)->Arg(12)->Unit(benchmark::kMicrosecond);

void BM_Lineup(benchmark::State &state) {
    jpatcher *p = patcher_with(0);
    if (!p) {
        state.SkipWithError("patcher not made");
        return;
    }
    jpatchline *l = cord_of(p);
    for (auto _ : state) object_method(l, gensym("lineup"));
    object_free(p);
}
BENCHMARK(BM_Lineup)->Unit(benchmark::kMicrosecond);

void BM_Calcpath(benchmark::State &state) {
    jpatcher *p = patcher_with(0);
    if (!p) {
        state.SkipWithError("patcher not made");
        return;
    }
    jpatchline *l = cord_of(p);
    // The override takes no cord, so it is not tied to this patcher. It is set back to -1 after
    // the loop so that later benchmarks do not inherit the forced 0 or 1.
    kiv::patchline_set_curved_override(state.range(0));
    for (auto _ : state) {
        // Dropping the path first makes each iteration build it anew; the time of the release is
        // part of the figure.
        jpatchline_freepath(l);
        jpatchline_calcpath(l);
    }
    kiv::patchline_set_curved_override(-1);
    state.counters["built"] = l->path ? 1 : 0;
    object_free(p);
}
BENCHMARK(BM_Calcpath)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
