// Drawing speed: 1,000 boxes (fill, border, one line of text) painted into a
// 1920 x 1080 image through the direct calls against paths and patterns, and
// measuring 1,000 box texts with jfont_text_measure against laying them out.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "graphics/graphics.h"

namespace {

// Compares two ways of painting the same boxes and two ways of measuring their texts. The four
// benchmarks share one list of boxes, and the two painting ones each make their own Scene. Both
// painters draw text through Scene::text, so they differ only in how fill and border are made.
constexpr int box_count = 1000;

struct Box {
    double x, y, w, h;
    std::string text;
};

const std::vector<Box> &boxes() {
    static const std::vector<Box> all = [] {
        std::vector<Box> out;
        for (int i = 0; i < box_count; ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "metro %d @active 1", i);
            // Boxes stand in 25 columns, 76 apart, and rows 26 apart; i / 25 is an integer
            // division that gives the row. The last box, i = 999, is in column 24 and row 39, so
            // it starts at 1826, 1016 and ends at 1896, 1038, still inside the image.
            out.push_back({(double)(i % 25) * 76 + 2, (double)(i / 25) * 26 + 2, 70, 22, text});
        }
        return out;
    }();
    return all;
}

// Owns the image and the context drawing on it. The font is chosen once here and serves every text
// call.
struct Scene {
    Scene() {
        surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 1920, 1080);
        g = jgraphics_create(surface);
        jgraphics_select_font_face(g, "Arial", 0, 0);
        jgraphics_set_font_size(g, 12);
    }
    ~Scene() {
        // The context goes first because it draws on the surface.
        jgraphics_destroy(g);
        jgraphics_surface_destroy(surface);
    }
    void text(const Box &b) {
        jgraphics_set_source_rgb(g, 0.1, 0.1, 0.1);
        jgraphics_move_to(g, b.x + 4, b.y + 15);
        jgraphics_show_text(g, b.text.c_str());
        // Drops what move_to began, so it cannot join the next box's path.
        jgraphics_new_path(g);
    }
    jgraphics_surface *surface;
    jgraphics *g;
};

void BM_BoxesDirectCalls(benchmark::State &state) {
    Scene scene;
    for (auto _ : state) {
        for (const Box &b : boxes()) {
            jgraphics_set_source_rgb(scene.g, 0.9, 0.9, 0.9);
            jgraphics_rectangle_fill_fast(scene.g, b.x, b.y, b.w, b.h);
            jgraphics_set_source_rgb(scene.g, 0.3, 0.3, 0.3);
            jgraphics_rectangle_draw_fast(scene.g, b.x, b.y, b.w, b.h, 1);
            scene.text(b);
        }
    }
    state.SetItemsProcessed(state.iterations() * box_count);
}
BENCHMARK(BM_BoxesDirectCalls)->Unit(benchmark::kMillisecond);

void BM_BoxesPathsAndPatterns(benchmark::State &state) {
    Scene scene;
    // One gradient serves all boxes: it runs from 0 to 22, the box height, in coordinates local to
    // a box.
    t_jpattern *fill = jgraphics_pattern_create_linear(0, 0, 0, 22);
    jgraphics_pattern_add_color_stop_rgba(fill, 0, 0.95, 0.95, 0.95, 1);
    jgraphics_pattern_add_color_stop_rgba(fill, 1, 0.85, 0.85, 0.85, 1);
    for (auto _ : state) {
        for (const Box &b : boxes()) {
            jgraphics_save(scene.g);
            // Moves the origin to the box's corner, which puts the gradient and both rectangles in
            // place. The restore below must undo this before the text is drawn, because
            // Scene::text adds b.x and b.y itself.
            jgraphics_translate(scene.g, b.x, b.y);
            jgraphics_set_source(scene.g, fill);
            jgraphics_rectangle(scene.g, 0, 0, b.w, b.h);
            jgraphics_fill(scene.g);
            jgraphics_set_source_rgb(scene.g, 0.3, 0.3, 0.3);
            // The half-unit inset keeps a line one unit wide within the box: for width 70 the path
            // runs from 0.5 to 69.5, and the line covers 0 to 70.
            jgraphics_rectangle(scene.g, 0.5, 0.5, b.w - 1, b.h - 1);
            jgraphics_stroke(scene.g);
            jgraphics_restore(scene.g);
            scene.text(b);
        }
    }
    jgraphics_pattern_destroy(fill);
    state.SetItemsProcessed(state.iterations() * box_count);
}
BENCHMARK(BM_BoxesPathsAndPatterns)->Unit(benchmark::kMillisecond);

void BM_MeasureTextDirect(benchmark::State &state) {
    jfont *font = jfont_create("Arial", 0, 0, 12);
    for (auto _ : state) {
        double total = 0;
        for (const Box &b : boxes()) {
            double w = 0, h = 0;
            jfont_text_measure(font, b.text.c_str(), &w, &h);
            total += w;
        }
        // Using the sum keeps the compiler from discarding the measurements.
        benchmark::DoNotOptimize(total);
    }
    jfont_destroy(font);
    state.SetItemsProcessed(state.iterations() * box_count);
}
BENCHMARK(BM_MeasureTextDirect)->Unit(benchmark::kMicrosecond);

void BM_MeasureTextLayout(benchmark::State &state) {
    jfont *font = jfont_create("Arial", 0, 0, 12);
    // Font and layout are made outside the loop, so the time covers setting and measuring each
    // text, not creating these objects.
    jtextlayout *layout = jtextlayout_create();
    for (auto _ : state) {
        double total = 0;
        for (const Box &b : boxes()) {
            double w = 0, h = 0;
            jtextlayout_set(layout, b.text.c_str(), font, 0, 0, 1000, 100, JGRAPHICS_TEXT_JUSTIFICATION_LEFT, 0);
            jtextlayout_measuretext(layout, 0, -1, 1, &w, &h, nullptr);
            total += w;
        }
        benchmark::DoNotOptimize(total);
    }
    jtextlayout_destroy(layout);
    jfont_destroy(font);
    state.SetItemsProcessed(state.iterations() * box_count);
}
BENCHMARK(BM_MeasureTextLayout)->Unit(benchmark::kMicrosecond);

}  // namespace
