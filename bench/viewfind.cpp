// The patcher search and image export that patcher windows use, each side by
// side with the least work that could do the same job:
//  - the patcher's `find` over 100 subpatchers of 100 object boxes each
//    (10,000 boxes) against the same walk with a plain case-insensitive
//    substring test of each box's text (aim: at most 1.5 times as long);
//  - exporting a 1,000-box area at 192 dpi through the view against
//    rendering the same area of a view already at zoom 2 and writing the PNG
//    directly (aim: at most 1.1 times as long; the export adds only saving
//    and restoring the view's zoom).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <strings.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "kiv/textfield.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"
#include "viewpatchers.h"

namespace {

using kiv::as_method;

// "findbenchitem": a plain object that object boxes can hold.
struct item {
    object_header header;
};
class_record *g_item = nullptr;
void *item_new(symbol *, long, atom *) { return object_alloc(g_item); }

void item_start() {
    if (g_item) return;
    kiv::bench::gridbox_start("viewfindbenchbox");
    g_item = class_new("findbenchitem", as_method(&item_new), nullptr, long(sizeof(item)), nullptr, atomtype_gimme, 0);
    class_register(gensym("box"), g_item);
}

constexpr long kSubs = 100, kPerSub = 100;

std::string item_box(long i) {
    return R"({"box":{"kivclass":"newobj","id":"obj-)" + std::to_string(i) + R"(","text":"findbenchitem Alpha )" +
           std::to_string(i) + R"(","patching_rect":[)" + std::to_string(10 + (i % 20) * 80) + "," +
           std::to_string(10 + (i / 20) * 30) + ",70,22]}}";
}

jpatcher *find_patcher() {
    std::string inner = R"(,"patcher":{"boxes":[)";
    for (long i = 0; i < kPerSub; i++) inner += (i ? "," : "") + item_box(i);
    inner += "]}";
    std::string text = R"({"patcher":{"boxes":[)";
    for (long s = 0; s < kSubs; s++)
        text += std::string(s ? "," : "") + R"({"box":{"kivclass":"newobj","id":"sub-)" + std::to_string(s) +
                R"(","text":"p s)" + std::to_string(s) + R"(","patching_rect":[)" + std::to_string(10 + s * 5) +
                R"(,10,60,22])" + inner + "}}";
    text += "]}}";
    return static_cast<jpatcher *>(jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr));
}

long count_boxes(jpatcher *p) {
    long n = 0;
    for (void *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        n++;
        if (jpatcher *sub = kiv::box_subpatcher(static_cast<jbox *>(b))) n += count_boxes(sub);
    }
    return n;
}

// The plain walk: every box's text against the pattern, case-insensitively.
long plain_find(jpatcher *p, const char *pattern) {
    long n = 0;
    for (void *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        void *tf = jbox_get_textfield(static_cast<jbox *>(b));
        const char *t = tf ? textfield_getptr(tf) : nullptr;
        if (t && strcasestr(t, pattern)) n++;
        if (jpatcher *sub = kiv::box_subpatcher(static_cast<jbox *>(b))) n += plain_find(sub, pattern);
    }
    return n;
}

constexpr const char *kPattern = "ALPHA 5";  // 11 boxes of each subpatcher

void BM_PatcherFind(benchmark::State &state) {
    item_start();
    jpatcher *p = find_patcher();
    if (!p || count_boxes(p) != kSubs * (kPerSub + 1)) {
        state.SkipWithError("the patcher did not load whole");
        return;
    }
    long subs = 0;
    for (auto _ : state) {
        long count = 0;
        atom *ids = nullptr, *pairs = nullptr;
        object_method(p, gensym("find"), kPattern, reinterpret_cast<void *>(2L), &count, &ids, &subs, &pairs);
        if (ids) sysmem_freeptr(ids);
        if (pairs) sysmem_freeptr(pairs);
    }
    state.counters["subpatchers_matching"] = double(subs);
    object_free(p);
}
BENCHMARK(BM_PatcherFind)->Unit(benchmark::kMillisecond);

void BM_PlainSubstringWalk(benchmark::State &state) {
    item_start();
    jpatcher *p = find_patcher();
    long n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(n = plain_find(p, kPattern));
    state.counters["matches"] = double(n);
    object_free(p);
}
BENCHMARK(BM_PlainSubstringWalk)->Unit(benchmark::kMillisecond);

// ---- image export ----

constexpr long kExportBoxes = 1000;

std::string export_file() {
    return (std::filesystem::temp_directory_path() / ("kiv-bench-export-" + std::to_string(getpid()) + ".png"))
        .string();
}

// The area of all boxes of the grid patcher.
rect grid_area() {
    const long rows = (kExportBoxes + kiv::bench::grid_columns - 1) / kiv::bench::grid_columns;
    return rect{0, 0, 40.0 + kiv::bench::grid_columns * 70, 40.0 + rows * 40};
}

void BM_ExportImage192(benchmark::State &state) {
    kiv::bench::gridbox_start("viewfindbenchbox");
    jpatcher *p = kiv::bench::grid_patcher(kExportBoxes);
    void *v = kiv::bench::windowless_view(p);
    const std::string file = export_file();
    rect area = grid_area();
    for (auto _ : state) {
        if (patcherview_exportimage(v, gensym(file.c_str()), 192, &area) != 0) {
            state.SkipWithError("the export failed");
            break;
        }
    }
    std::filesystem::remove(file);
    object_free(v);
    object_free(p);
}
BENCHMARK(BM_ExportImage192)->Unit(benchmark::kMillisecond);

void BM_RenderAtZoom2AndWritePng(benchmark::State &state) {
    kiv::bench::gridbox_start("viewfindbenchbox");
    jpatcher *p = kiv::bench::grid_patcher(kExportBoxes);
    auto *v = static_cast<t_patcherview *>(kiv::bench::windowless_view(p));
    object_attr_setfloat(v, gensym("zoomfactor"), 2.0);
    const std::string file = export_file();
    char leaf[512] = "";
    short folder = 0;
    path_frompotentialpathname(file.c_str(), &folder, leaf);
    const rect r = grid_area();
    double area[4] = {r.x, r.y, r.width, r.height};
    for (auto _ : state) {
        juce::Image image = v->canvas->createSnapshot(area, false, false);
        jgraphics_surface *s = jgraphics_surface_new(image);
        const kiv_err err = jgraphics_image_surface_writepng(s, leaf, folder, 192);
        jgraphics_surface_destroy(s);
        if (err != KIV_ERR_NONE) {
            state.SkipWithError("writing the PNG failed");
            break;
        }
    }
    std::filesystem::remove(file);
    object_free(v);
    object_free(p);
}
BENCHMARK(BM_RenderAtZoom2AndWritePng)->Unit(benchmark::kMillisecond);

}  // namespace
