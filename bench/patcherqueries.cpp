// Patcher queries: the hit test over 5,000 boxes; the lookup of a box by id
// against a bare hash-table lookup of the same key (side by side: after the
// first lookup both are one table probe); and firing the loadbang queue over
// a patcher of 250 to 4,000 subpatchers (the walk should grow linearly).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "kernel/class_internal.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/boxqueries.h"
#include "patcher/loadbang.h"
#include "patcher/patcherqueries.h"

namespace {

using kiv::as_method;

// A plain box, optionally holding an empty subpatcher ("sub": 1).
struct qbox {
    // The jbox has to stay first: qbox declares no object header of its own, unlike qview below,
    // so the start of the jbox serves as the start of the object.
    jbox box;
    // Owned by the box: made in qbox_new, freed in qbox_free, and null when the dictionary asks
    // for no subpatcher.
    void *sub;
};
class_record *g_box = nullptr;

// Builds a box from its dictionary, which must be in argv[0]; g_box must already be set by
// start().
void *qbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<qbox *>(object_alloc(g_box));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->sub = nullptr;
    // Starts at 0 so that a lookup that leaves it untouched means no subpatcher.
    int64_t sub = 0;
    dictionary_getlong(static_cast<dictionary *>(argv[0].value.o), gensym("sub"), &sub);
    if (sub) {
        symbol *hb = gensym("#B");
        // "#B" points to this box just while its patcher is made. The former value is put back
        // afterwards, so that an outer box under construction keeps its own binding.
        void *saved = hb->thing;
        hb->thing = x;
        x->sub = object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr);
        hb->thing = saved;
        if (x->sub) object_attr_setobj(x->sub, gensym("box"), x);
    }
    jbox_ready(&x->box);
    return x;
}
void qbox_free(qbox *x) {
    // The subpatcher was given this box as its "box" attribute, so it goes first, while the jbox
    // is still whole.
    if (x->sub) object_free(x->sub);
    jbox_free(&x->box);
}
// Answers the "subpatcher" message. A box holds at most one patcher, so an index other than 0
// gives null.
void *qbox_subpatcher(qbox *x, long index, void *) { return index == 0 ? x->sub : nullptr; }

// A view with the attributes the hit test reads.
struct qview {
    object_header header;
    hashtab *obex;
    char locked, presentation;
    double zoomfactor;
};
class_record *g_view = nullptr;

// Registers both classes once. Every benchmark calls this first, and the library may run a
// benchmark function several times while it settles the iteration count, hence the guard.
void start() {
    static bool started = false;
    if (started) return;
    started = true;
    patcher_classes_init();
    class_record *c = class_new("qbox", as_method(&qbox_new), as_method(&qbox_free), long(sizeof(qbox)), nullptr,
                                atomtype_gimme, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(&qbox_subpatcher), "subpatcher", atomtype_cant, 0);
    class_register(gensym("box"), c);
    g_box = c;
    class_record *v = class_new("qview", nullptr, nullptr, long(sizeof(qview)), nullptr, 0);
    // The offsets given here and below tie the class to the layout of qview: a field that changes
    // type needs its attribute type changed too.
    class_obexoffset_set(v, long(offsetof(qview, obex)));
    class_addattr(v, attr_offset_new("locked", gensym("char"), 0, nullptr, nullptr, long(offsetof(qview, locked))));
    class_addattr(v, attr_offset_new("presentation", gensym("char"), 0, nullptr, nullptr,
                                     long(offsetof(qview, presentation))));
    class_addattr(v, attr_offset_new("zoomfactor", gensym("float64"), 0, nullptr, nullptr,
                                     long(offsetof(qview, zoomfactor))));
    class_register(gensym("nobox"), v);
    g_view = v;
}

// n boxes on a grid of 50 columns, 20 apart; with subs, each holds a subpatcher.
void *make_patcher(long n, bool subs) {
    std::string text = R"({"patcher":{"boxes":[)";
    for (long i = 0; i < n; i++) {
        char buf[200];
        // For i = 2499 this gives id "obj-2500" at column 49, row 49, so the rect is
        // [980,980,15,15]. Boxes are 15 wide on a pitch of 20, which leaves gaps of 5 where no box
        // lies.
        std::snprintf(buf, sizeof buf, R"(%s{"box":{"kivclass":"qbox","id":"obj-%ld","sub":%d,"patching_rect":[%ld,%ld,15,15]}})",
                      i ? "," : "", i + 1, subs ? 1 : 0, (i % 50) * 20, (i / 50) * 20);
        text += buf;
    }
    text += "]}}";
    loadbang_suspend();  // nothing fires while the patcher is made
    void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
    // Cleared before resuming, so that nothing queued by the load is left to fire later inside a
    // timed loop.
    loadbang_clearqueue();
    loadbang_resume();
    return p;
}

void BM_HitTest(benchmark::State &state) {
    start();
    void *p = make_patcher(state.range(0), false);
    auto *view = static_cast<qview *>(object_alloc(g_view));
    view->zoomfactor = 1;
    // At zoom 1 this point falls in column 25, row 25, inside the box that spans 500 to 515 both
    // ways: i = 25 * 50 + 25 = 1275, "obj-1276". A patcher of fewer boxes would have nothing
    // there.
    jgraphics_point pt{505, 505};
    long code = 0, index = 0;
    void *box = nullptr;
    for (auto _ : state) {
        jpatcher_hittest(p, view, &pt, &code, &box, &index);
        benchmark::DoNotOptimize(box);
    }
    if (!box) state.SkipWithError("no box hit");
    object_free(view);
    object_free(p);
}
BENCHMARK(BM_HitTest)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_GetBoxById(benchmark::State &state) {
    start();
    void *p = make_patcher(5000, false);
    symbol *id = gensym("obj-2500");
    jpatcher_getboxbyid(p, id);  // the first lookup may fill a cache
    for (auto _ : state) benchmark::DoNotOptimize(jpatcher_getboxbyid(p, id));
    object_free(p);
}
BENCHMARK(BM_GetBoxById);

void BM_BareHashtabLookup(benchmark::State &state) {
    start();
    void *p = make_patcher(5000, false);
    hashtab *t = kiv::patcher_boxtable_new();
    for (long i = 1; i <= 5000; i++) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "obj-%ld", i);
        // The table borrows the boxes, which stay the patcher's; it is therefore dropped before
        // the patcher is freed.
        hashtab_storeflags(t, gensym(buf), jpatcher_getboxbyid(p, gensym(buf)), ownflag_notowned);
    }
    symbol *id = gensym("obj-2500");
    void *v = nullptr;
    for (auto _ : state) {
        hashtab_lookup(t, id, &v);
        benchmark::DoNotOptimize(v);
    }
    hashtab_chuck(t);
    object_free(p);
}
BENCHMARK(BM_BareHashtabLookup);

void BM_LoadbangDequeue(benchmark::State &state) {
    start();
    void *p = make_patcher(state.range(0), true);
    // Each pass queues the top patcher again, since the dequeue before it has used up the entry.
    for (auto _ : state) {
        loadbang_queueobject(p);
        loadbang_dequeue();
    }
    state.SetComplexityN(state.range(0));
    object_free(p);
}
// The sizes grow by a factor of 4, so a linear walk should take about four times as long at each
// step.
BENCHMARK(BM_LoadbangDequeue)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

}  // namespace
