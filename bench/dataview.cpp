// Costs of the table model against the bare operations under it: appending
// 100,000 rows through the data view and straight into a row store, removing
// half of them in one batch, sorting them by a text column against std::sort
// calling the client's text function directly, and cell repaints from four
// threads against setting a queue element from four threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <strings.h>
#include <vector>

#include "dataview/dataview.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/class.h"
#include "kiv/dataview.h"
#include "kiv/kiv.h"
#include "kiv/object.h"
#include "kiv/qelem.h"

namespace {

constexpr long k_rows = 100000;

// A row reference is a plain number carried in a pointer and is not dereferenced here. References
// start at 1, so no row is null.
void *R(long n) { return reinterpret_cast<void *>(intptr_t(n)); }

// ---- a client whose texts are a table ----

std::vector<std::string> g_texts;  // index: row reference - 1

struct Client {
    object_header ob;
};

void *c_getcelltext(Client *, symbol *, void *row, char *buf, long size) {
    // Reference 1 reads element 0. A null reference becomes -1, which wraps to a huge unsigned
    // index, fails the bounds test and leaves the buffer as the caller set it.
    const size_t i = size_t(intptr_t(row) - 1);
    if (i < g_texts.size()) std::snprintf(buf, size_t(size), "%s", g_texts[i].c_str());
    return nullptr;
}

void *client() {
    // The static initialisers make the class once and a single client object, which the sorting
    // benchmarks share and do not free.
    static class_record *c = [] {
        class_record *k = class_new("bench_dvclient", nullptr, nullptr, long(sizeof(Client)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&c_getcelltext), "getcelltext", atomtype_cant, 0);
        return k;
    }();
    static void *x = object_alloc(c);
    return x;
}

void fill_texts() {
    // The table is filled by whichever sorting benchmark runs first. The fixed seed and the shared
    // table give both sorts the same keys.
    if (!g_texts.empty()) return;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> letter('a', 'z');
    for (long i = 0; i < k_rows; ++i) {
        std::string s(12, ' ');
        for (char &ch : s) ch = char(letter(random));
        g_texts.push_back(s);
    }
}

std::vector<void *> row_refs() {
    std::vector<void *> refs;
    for (long i = 1; i <= k_rows; ++i) refs.push_back(R(i));
    return refs;
}

// ---- appending ----

void BM_DataViewAddRow(benchmark::State &state) {
    for (auto _ : state) {
        // Making and freeing the view stay outside the timing, so only the 100,000 appends are
        // measured.
        state.PauseTiming();
        jdataview *dv = jdataview_new();
        state.ResumeTiming();
        for (long i = 1; i <= k_rows; ++i) jdataview_addrow(dv, R(i));
        state.PauseTiming();
        object_free(dv);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * k_rows);
}
BENCHMARK(BM_DataViewAddRow)->Unit(benchmark::kMillisecond);

void BM_IndexMapAppend(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        indexmap *m = indexmap_new();
        state.ResumeTiming();
        for (long i = 1; i <= k_rows; ++i) indexmap_append(m, R(i));
        state.PauseTiming();
        indexmap_free(m);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * k_rows);
}
BENCHMARK(BM_IndexMapAppend)->Unit(benchmark::kMillisecond);

// ---- removing half in one batch (compare with BM_DataViewAddRow) ----

void BM_DataViewDeleteHalfInOneBatch(benchmark::State &state) {
    std::vector<void *> refs = row_refs();
    std::vector<void *> half;
    // Every odd reference is taken, 1, 3 and so on to 99,999, which makes 50,000 rows scattered
    // through the view instead of one solid block.
    for (long i = 1; i <= k_rows; i += 2) half.push_back(R(i));
    for (auto _ : state) {
        state.PauseTiming();
        jdataview *dv = jdataview_new();
        jdataview_addrows(dv, k_rows, refs.data());
        state.ResumeTiming();
        jdataview_deleterows(dv, long(half.size()), half.data());
        state.PauseTiming();
        object_free(dv);
        state.ResumeTiming();
    }
    // The rate is per row removed, not per row the view held.
    state.SetItemsProcessed(state.iterations() * long(half.size()));
}
BENCHMARK(BM_DataViewDeleteHalfInOneBatch)->Unit(benchmark::kMillisecond);

// ---- sorting by text ----

void BM_DataViewSortText(benchmark::State &state) {
    fill_texts();
    std::vector<void *> refs = row_refs();
    jdataview *dv = jdataview_new();
    jdataview_setclient(dv, client());
    jdataview_addcolumn(dv, gensym("name"), nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        // Clearing and refilling puts the rows back in reference order, so that no iteration sorts
        // what the one before has already ordered.
        jdataview_clear(dv);
        jdataview_addrows(dv, k_rows, refs.data());
        state.ResumeTiming();
        jdataview_sort(dv, gensym("name"), 1);
    }
    object_free(dv);
    state.SetItemsProcessed(state.iterations() * k_rows);
}
BENCHMARK(BM_DataViewSortText)->Unit(benchmark::kMillisecond);

// The same keys and comparison with the client's text function called directly.
void BM_StdSortCallingTheTextFunction(benchmark::State &state) {
    fill_texts();
    symbol *name = gensym("name");
    auto *x = static_cast<Client *>(client());
    for (auto _ : state) {
        state.PauseTiming();
        // The sort works in place, so each iteration needs a fresh unsorted list, built while the
        // clock is stopped.
        std::vector<void *> refs = row_refs();
        state.ResumeTiming();
        std::sort(refs.begin(), refs.end(), [&](void *a, void *b) {
            // The buffers start as empty strings because the text function writes nothing for a
            // reference outside the table. Each comparison fetches both texts again, with no
            // caching of keys.
            char ta[512] = "", tb[512] = "";
            c_getcelltext(x, name, a, ta, sizeof ta);
            c_getcelltext(x, name, b, tb, sizeof tb);
            return strcasecmp(ta, tb) < 0;
        });
        benchmark::DoNotOptimize(refs.data());
    }
    state.SetItemsProcessed(state.iterations() * k_rows);
}
BENCHMARK(BM_StdSortCallingTheTextFunction)->Unit(benchmark::kMillisecond);

// ---- repaints from four threads: 250,000 calls each ----

jdataview *g_repaint_dv = nullptr;
void *g_element = nullptr;

void count_run(long *) {}

void BM_DataViewRedrawCell4Threads(benchmark::State &state) {
    // Only the first thread builds the shared view. The library holds all threads at the start of
    // the loop until each has arrived, so none uses the pointer before it is set; the code before
    // the loop must not touch it in other threads.
    if (state.thread_index() == 0) {
        kiv::qelem_init();
        g_repaint_dv = jdataview_new();
        jdataview_addcolumn(g_repaint_dv, gensym("a"), nullptr);
        for (long i = 1; i <= 100; ++i) jdataview_addrow(g_repaint_dv, R(i));
    }
    symbol *a = gensym("a");
    long i = 0;
    // Each thread has its own counter and cycles through references 1 to 100, the rows added
    // above: a count of 99 gives row 100 and a count of 100 gives row 1 again.
    for (auto _ : state) jdataview_redrawcell(g_repaint_dv, a, R(1 + (i++ % 100)));
    state.SetItemsProcessed(state.iterations());
    // All threads have left the loop by now. The queue is run until empty before the view is
    // freed, so that no queued work is left to reach a freed view.
    if (state.thread_index() == 0) {
        while (kiv::sched_queuecount() > 0) kiv::sched_runqueue();
        object_free(g_repaint_dv);
        g_repaint_dv = nullptr;
    }
}
BENCHMARK(BM_DataViewRedrawCell4Threads)->Threads(4)->Iterations(250000)->UseRealTime();

void BM_QelemSet4Threads(benchmark::State &state) {
    // Static storage keeps the address given to the queue element valid beyond this call and the
    // same for all threads.
    static long runs = 0;
    if (state.thread_index() == 0) {
        kiv::qelem_init();
        g_element = qelem_new(&runs, kiv::as_method(&count_run));
    }
    for (auto _ : state) qelem_set(g_element);
    state.SetItemsProcessed(state.iterations());
    // As with the view, the pending queue is emptied before the element is freed.
    if (state.thread_index() == 0) {
        while (kiv::sched_queuecount() > 0) kiv::sched_runqueue();
        qelem_free(g_element);
        g_element = nullptr;
    }
}
BENCHMARK(BM_QelemSet4Threads)->Threads(4)->Iterations(250000)->UseRealTime();

}  // namespace
