// The editing history: 10,000 "setboxrect" steps over 1,000 boxes in one
// transaction against setting those rectangles through the box attribute;
// undoing and redoing that transaction against setting the 1,000 final
// rectangles; undoing the deletion of 1,000 boxes and their cords against
// making them from the same dictionaries; and how many times the crash log is
// written for 1,000 edits in one pass of the main queue. Each benchmark times
// both sides in the same iterations and reports their ratio.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "boxes/controlleredits.h"
#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/dicthelpers.h"
#include "kiv/inlet.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/linklist.h"
#include "kiv/sysmem.h"
#include "patcher/boxqueries.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"

namespace {

using kiv::as_method;
using Clock = std::chrono::steady_clock;

symbol *S(const char *t) { return gensym(t); }

struct ubox {
    jbox box;
    int32_t inletnum;
    void *proxy;
};
class_record *g_class = nullptr;

void *ubox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<ubox *>(object_alloc(g_class));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->proxy = proxy_append(x, 1, &x->inletnum);
    outlet_append(x, nullptr, nullptr);
    jbox_ready(&x->box);
    return x;
}
void ubox_free(ubox *x) {
    if (x->proxy) proxy_delete(x->proxy);
    jbox_free(&x->box);
}

void start() {
    if (g_class) return;
    patcher_classes_init();
    g_class = class_new("undobenchbox", as_method(&ubox_new), as_method(&ubox_free), long(sizeof(ubox)), nullptr,
                        atomtype_gimme, 0);
    jbox_initclass(g_class, JBOX_INIT_COLOR);
    class_register(S("box"), g_class);
    // The crash log goes to a private folder of its own.
    static char folder[] = "/tmp/kiv-undo-bench-XXXXXX";
    if (mkdtemp(folder)) setenv("XDG_CONFIG_HOME", folder, 1);
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Patch {
    jpatcher *p = nullptr;
    std::vector<jbox *> boxes;
    explicit Patch(long n, bool cords = false) {
        start();
        p = static_cast<jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        for (long i = 0; i < n; i++) {
            char json[160];
            std::snprintf(json, sizeof json,
                          R"({"kivclass":"undobenchbox","id":"b%ld","patching_rect":[%ld,%ld,40,20]})", i,
                          (i % 40) * 50, (i / 40) * 30);
            dictionary *d = dictionary_fromjsonstring(json);
            atom a, rv;
            atom_setobj(&a, d);
            object_method_typed(p, S("newobject"), 1, &a, &rv);
            object_free(d);
            boxes.push_back(static_cast<jbox *>(atom_getobj(&rv)));
        }
        if (cords)
            for (long i = 0; i + 1 < n; i++) jpatcher_connectboxes(p, boxes[size_t(i)], 0, boxes[size_t(i + 1)], 0);
    }
    ~Patch() {
        p->savedserial = jpatchercontroller_topserialnumber(p->controller);
        object_free(p);
    }
};

symbol *const k_patching_rect = gensym("patching_rect");
symbol *const k_setboxrect = gensym("setboxrect");

void setrect(void *c, jbox *b, double x, double y) {
    atom av[7];
    atom_setsym(&av[0], k_patching_rect);
    atom_setlong(&av[1], 0);
    atom_setobj(&av[2], b);
    atom_setfloat(&av[3], x);
    atom_setfloat(&av[4], y);
    atom_setfloat(&av[5], 40);
    atom_setfloat(&av[6], 20);
    typedmess(c, k_setboxrect, 7, av);
}

void attrrect(jbox *b, double x, double y) {
    atom v[4];
    atom_setfloat(&v[0], x);
    atom_setfloat(&v[1], y);
    atom_setfloat(&v[2], 40);
    atom_setfloat(&v[3], 20);
    object_attr_setvalueof(b, k_patching_rect, 4, v);
}

// 10,000 recorded rectangle changes (ten per box) against 10,000 plain ones,
// then undo and redo of that one entry against setting the 1,000 final rectangles.
void BM_SetboxrectTransaction(benchmark::State &state) {
    Patch patch(1000);
    void *c = patch.p->controller;
    double recorded = 0, plain = 0, replay = 0, final_only = 0;
    long steps = 0, round = 0;
    for (auto _ : state) {
        // A name of its own each round: no round reopens the one before.
        std::string name = "drag " + std::to_string(++round);
        auto t0 = Clock::now();
        jpatchercontroller_begintransaction(c, name.c_str());
        for (int k = 1; k <= 10; k++)
            for (jbox *b : patch.boxes) setrect(c, b, k * 3.0, k * 2.0);
        jpatchercontroller_endtransaction(c);
        auto t1 = Clock::now();
        for (int k = 1; k <= 10; k++)
            for (jbox *b : patch.boxes) attrrect(b, k * 3.0, k * 2.0);
        auto t2 = Clock::now();
        auto *t = kiv::undomanager_top(static_cast<kiv::jpatchercontroller *>(c)->undo, false);
        steps = t ? linklist_getsize(t->dolist) : 0;
        jpatchercontroller_undo(c);
        jpatchercontroller_redo(c);
        auto t3 = Clock::now();
        for (jbox *b : patch.boxes) attrrect(b, 30.0, 20.0);
        auto t4 = Clock::now();
        recorded += seconds(t0, t1);
        plain += seconds(t1, t2);
        replay += seconds(t2, t3);
        final_only += seconds(t3, t4);
        kiv::sched_runqueue();
    }
    state.counters["record_ratio"] = recorded / plain;
    state.counters["undo_redo_ratio"] = replay / (2 * final_only);
    state.counters["do_steps"] = double(steps);
}
BENCHMARK(BM_SetboxrectTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);

// Undoing the deletion of 1,000 boxes and their 999 cords against making them
// again from the same box and cord dictionaries.
void BM_UndoDeletion(benchmark::State &state) {
    double undo = 0, direct = 0;
    for (auto _ : state) {
        Patch patch(1000, true);
        void *c = patch.p->controller;
        std::vector<atom> boxes(patch.boxes.size());
        for (size_t i = 0; i < boxes.size(); i++) atom_setobj(&boxes[i], patch.boxes[i]);
        // The dictionaries the direct side makes its boxes and cords from.
        dictionary *saved = dictionary_new();
        object_method(patch.p, S("appendtodictionary"), saved);
        if (linklist_getsize(patch.p->lines) != 999) {
            state.SkipWithError("the cords were not made");
            return;
        }
        typedmess(c, S("removeobjects"), short(boxes.size()), boxes.data());
        auto t0 = Clock::now();
        jpatchercontroller_undo(c);
        auto t1 = Clock::now();
        Patch other(0);
        void *pd = nullptr;
        dictionary_getdictionary(saved, S("patcher"), &pd);
        long n = 0;
        atom *av = nullptr;
        dictionary_getatoms(static_cast<dictionary *>(pd), S("boxes"), &n, &av);
        long ln = 0;
        atom *lv = nullptr;
        dictionary_getatoms(static_cast<dictionary *>(pd), S("lines"), &ln, &lv);
        auto t2 = Clock::now();
        for (long i = 0; i < n; i++) {
            atom rv;
            object_method_typed(other.p, S("newobject"), 1, &av[i], &rv);
        }
        for (long i = 0; i < ln; i++) {
            atom rv;
            object_method_typed(other.p, S("newpatchline"), 1, &lv[i], &rv);
        }
        auto t3 = Clock::now();
        undo += seconds(t0, t1);
        direct += seconds(t2, t3);
        object_free(saved);
        if (linklist_getsize(patch.p->boxes) != 1000 || linklist_getsize(patch.p->lines) != 999)
            state.SkipWithError("the undo did not bring the boxes and cords back");
    }
    state.counters["undo_ratio"] = undo / direct;
}
BENCHMARK(BM_UndoDeletion)->Unit(benchmark::kMillisecond)->Iterations(3);

// 1,000 edits in one pass of the main queue: the log is written once.
void BM_LogWritesPerQueuePass(benchmark::State &state) {
    Patch patch(10);
    void *c = patch.p->controller;
    int64_t writes = 0;
    for (auto _ : state) {
        kiv::sched_runqueue();
        int64_t before = kiv::undomanager_logwrites();
        for (int i = 0; i < 1000; i++) {
            jpatchercontroller_begintransaction(c, i % 2 ? "a" : "b");
            setrect(c, patch.boxes[size_t(i % 10)], i, i);
            jpatchercontroller_endtransaction(c);
        }
        kiv::sched_runqueue();
        writes += kiv::undomanager_logwrites() - before;
    }
    state.counters["log_writes_per_pass"] = double(writes) / double(state.iterations());
}
BENCHMARK(BM_LogWritesPerQueuePass)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
