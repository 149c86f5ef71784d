// Theme colours and SVG icons: a theme load of 300 colours with 100 linked
// listeners against none (the cost should grow linearly with listeners), a
// cached SVG load that hits (no file touched) against one that reads the
// file, and drawing 200 cached, remapped toolbar icons (compare with one
// 60 Hz frame, 16.7 ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "graphics/svg.h"
#include "graphics/themes.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/jsvg.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"

namespace {

// Sets the number of colours written to the theme file, the wrap of the listeners' colour names
// and the items counted per load. The blue ramp in Files divides by its own literal 300.0.
constexpr int colour_count = 300;

// A listener for the theme benchmark. The bgcolor attribute is laid over colour, at most four
// doubles, with count as its element count, both reached by offset.
struct t_swatch {
    object_header header;
    double colour[4];
    long count;
};

class_record *swatch_class() {
    // The static initialiser registers the class on the first call only; later calls return the
    // same record.
    static class_record *c = [] {
        class_record *r = class_new("benchswatch", nullptr, nullptr, long(sizeof(t_swatch)), nullptr, 0);
        class_addattr(r, attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr, nullptr,
                                               long(offsetof(t_swatch, count)), long(offsetof(t_swatch, colour))));
        class_register(gensym("nobox"), r);
        return r;
    }();
    return c;
}

// A folder of our own on the default path, with a theme file and an icon.
struct Files {
    Files() {
        char pattern[] = "/tmp/kivbench-themes-XXXXXX";
        // mkdtemp replaces the X characters in pattern itself, so the array must be writable.
        dir = mkdtemp(pattern);
        std::string theme = "{\"colors\":[";
        for (int i = 0; i < colour_count; ++i) {
            // Blue is i / 300, so each colour differs: entry 0 gets 0.0 and entry 150 gets 0.5.
            // The comma goes before every entry but the first.
            char e[128];
            std::snprintf(e, sizeof e, "%s{\"id\":\"colour_%03d\",\"oncolor\":[0.5,0.25,%f,1.0]}", i ? "," : "", i,
                          i / 300.0);
            theme += e;
        }
        theme += "],\"styledefaults\":{}}";
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // anything loads it.
        std::ofstream(dir + "/bench.kivtheme") << theme;
        std::ofstream(dir + "/benchicon.svg")
            << R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
               R"(<path d="M2 2 L14 2 L14 14 Z" fill="#000000"/><circle cx="5" cy="11" r="3" fill="#808080"/></svg>)";
        char leaf[PATH_NAME_MAX];
        path_frompathname(dir.c_str(), &path, leaf);
        // Lets the SVG benchmarks ask for the icon by its bare file name.
        path_setdefault(path, 0);
    }
    std::string dir;
    short path = 0;
};

Files &files() {
    static Files f;
    return f;
}

void BM_ThemeLoad(benchmark::State &state) {
    jcolor_init();
    Files &f = files();
    std::vector<t_swatch *> linked;
    for (long i = 0; i < state.range(0); ++i) {
        auto *x = static_cast<t_swatch *>(object_alloc(swatch_class()));
        char name[32];
        // With 100 listeners the step of 3 gives colours 0, 3, up to 297, so no two share a
        // colour; the wrap would first repeat one at i = 100.
        std::snprintf(name, sizeof name, "colour_%03ld", (i * 3) % colour_count);
        jcolor_linkcolor(x, gensym(name), gensym("bgcolor"));
        linked.push_back(x);
    }
    for (auto _ : state) benchmark::DoNotOptimize(theme_read("bench.kivtheme", f.path));
    // Freed only after the loop, so the listeners stay linked through every timed load.
    for (t_swatch *x : linked) object_free(x);
    state.SetItemsProcessed(state.iterations() * colour_count);
}
BENCHMARK(BM_ThemeLoad)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_SvgLoadCachedHit(benchmark::State &state) {
    files();
    t_jsvg *svg = nullptr;
    // This untimed load fills the cache; the read count taken next is compared once after the
    // loop, which keeps the check out of the timing.
    jsvg_load_cached(gensym("benchicon.svg"), &svg);
    const long reads = kiv::svg::file_reads();
    for (auto _ : state) benchmark::DoNotOptimize(jsvg_load_cached(gensym("benchicon.svg"), &svg));
    if (kiv::svg::file_reads() != reads) state.SkipWithError("a cache hit read the file");
}
BENCHMARK(BM_SvgLoadCachedHit);

void BM_SvgLoadCachedMiss(benchmark::State &state) {
    files();
    t_jsvg *svg = nullptr;
    for (auto _ : state) {
        // Dropping the entry makes the next load read the file again; the drop itself is part of
        // the measured time.
        kiv::svg::cache_drop(gensym("benchicon.svg"));
        benchmark::DoNotOptimize(jsvg_load_cached(gensym("benchicon.svg"), &svg));
    }
}
BENCHMARK(BM_SvgLoadCachedMiss)->Unit(benchmark::kMicrosecond);

void BM_Draw200RemappedIcons(benchmark::State &state) {
    files();
    t_jsvg *svg = nullptr;
    jsvg_load_cached(gensym("benchicon.svg"), &svg);
    t_jsvg_remap *remap = jsvg_remap_create(svg);
    const jrgba black = {0, 0, 0, 1}, tint = {0.2, 0.4, 0.9, 1};
    // Only the black triangle matches this entry; the grey circle has no mapping of its own. The
    // remap is performed once before the loop, so drawing alone is timed.
    jsvg_remap_addcolor(remap, &black, &tint);
    t_jsvg *icon = nullptr;
    jsvg_remap_perform(remap, &icon);
    jgraphics_surface *surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 1200, 40);
    jgraphics *g = jgraphics_create(surface);
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            // Sixty icons a row, 20 apart, with rows 10 apart: i = 130 lands at x 200, y 20. The
            // row needs the integer division done before the cast.
            rect r = {double(i % 60) * 20, double(i / 60) * 10, 16, 16};
            jgraphics_draw_jsvg(g, icon, &r, 0, 1.0);
        }
    }
    jgraphics_destroy(g);
    jgraphics_surface_destroy(surface);
    jsvg_destroy(icon);
    jsvg_remap_destroy(remap);
    // Counts icons rather than passes, so the reported rate is per icon drawn.
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_Draw200RemappedIcons)->Unit(benchmark::kMillisecond);

}  // namespace
