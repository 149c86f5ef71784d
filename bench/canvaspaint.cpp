// Canvas painting: a patcher of 100 and of 1,000 boxes with as many cords,
// painted whole into an image at zoom 1 and zoom 2 (every cached box layer and
// the cord layer image invalidated first, after two paints timed apart as
// first_paint_ms and second_paint_ms), side by side; then the repaint after
// one box moves: the area that changed (the box's old and new places and its
// cords) painted again, with the area and the count of box `paint` calls.
// Aim: the full paint grows at most linearly with the patcher; the move
// repaints the same small area with the same few `paint` calls at either size.
// Beside the full paint of 2,000 boxes and cords, the same rectangles, lines,
// frames and cord paths drawn into an image of that size with the UI library
// directly (BM_DirectPaint; aim: the view's full paint within 1.5 times it).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "graphics/keptfill.h"
#include "kernel/outlet.h"
#include "patcher/model.h"
#include "patcher/boxqueries.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patcherviewport.h"
#include "views/canvas/patchlinecomponent.h"
#include "views/patcherview.h"
#include "viewpatchers.h"

namespace {

using kiv::as_method;
using kiv::views::BoxComponent;
using kiv::views::PatcherComponent;

// A box that fills itself and draws a line, as simple interface objects do.
void paintbox_paint(kiv::bench::gridbox *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return;
    jgraphics_rectangle(g, 0, 0, x->box.patching_rect.width, x->box.patching_rect.height);
    jgraphics_set_source_rgba(g, 0.9, 0.9, 0.9, 1);
    jgraphics_fill(g);
    jgraphics_move_to(g, 4, 10);
    jgraphics_line_to(g, x->box.patching_rect.width - 4, 10);
    jgraphics_set_source_rgba(g, 0.1, 0.1, 0.1, 1);
    jgraphics_stroke(g);
}

void start() { kiv::bench::gridbox_start("paintbenchbox", as_method(&paintbox_paint)); }

struct Scene {
    jpatcher *patcher = nullptr;
    t_patcherview *view = nullptr;
    juce::Image image;

    Scene(long n, double zoom) {
        start();
        patcher = kiv::bench::grid_patcher(n);
        atom a[2];
        atom_setobj(&a[0], patcher);
        atom_setsym(&a[1], gensym(""));
        view = static_cast<t_patcherview *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, a));
        object_attr_setlong(view, gensym("locked"), 0);
        object_attr_setfloat(view, gensym("zoomfactor"), zoom);
        const long rows = (n + kiv::bench::grid_columns - 1) / kiv::bench::grid_columns;
        const int w = int((40 + kiv::bench::grid_columns * 70) * zoom), h = int((40 + rows * 40) * zoom);
        view->canvas->setSize(w, h);
        // The whole patcher in view, from its origin.
        view->canvas->updateExtent();
        view->canvas->getViewport()->setViewPosition(0, 0);
        image = juce::Image(juce::Image::ARGB, w, h, true);
    }
    ~Scene() {
        object_free(view);
        object_free(patcher);
    }
    void invalidateAll() {
        for (auto &bc : view->canvas->getAllBoxComponents()) bc->invalidateAllBoxLayers();
        view->canvas->getPatchlineLayer()->repaint();
    }
    void paint(juce::Rectangle<int> clip) {
        juce::Graphics g(image);
        g.reduceClipRegion(clip);
        view->canvas->paintEntireComponent(g, true);
    }
};

void BM_CanvasFullPaint(benchmark::State &state) {
    Scene scene(state.range(0), double(state.range(1)));
    const auto all = scene.image.getBounds();
    long paints = 0, iterations = 0;
    // A repaint of a view already shown: its first two paints are timed apart
    // (the second rasterises the cords and iolets whose coverage the view
    // keeps from paint to paint, as its images are made on reuse).
    double first = 0, second = 0;
    for (double *ms : {&first, &second}) {
        scene.invalidateAll();
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        scene.paint(all);
        *ms = juce::Time::getMillisecondCounterHiRes() - t0;
    }
    const long rasterised = kiv::KeptFill::rasterisations();
    for (auto _ : state) {
        scene.invalidateAll();
        const long before = BoxComponent::paintCount();
        scene.paint(all);
        paints += BoxComponent::paintCount() - before;
        iterations++;
    }
    state.counters["boxes"] = double(state.range(0));
    state.counters["paint_calls"] = double(paints) / double(iterations ? iterations : 1);
    state.counters["first_paint_ms"] = first;
    state.counters["second_paint_ms"] = second;
    // What the view keeps of its shapes' coverage.
    state.counters["kept_mb"] = double(kiv::KeptFill::allBytes()) / 1e6;
    // Shapes rasterised anew in a repaint (none: nothing moved).
    state.counters["rasterised"] =
        double(kiv::KeptFill::rasterisations() - rasterised) / double(iterations ? iterations : 1);
    state.counters["pixels"] = double(all.getWidth()) * all.getHeight();
}
BENCHMARK(BM_CanvasFullPaint)
    ->Args({100, 1})
    ->Args({1000, 1})
    ->Args({2000, 1})
    ->Args({100, 2})
    ->Args({1000, 2})
    ->Unit(benchmark::kMillisecond);

// The image and the box rectangles of the direct drawings: the boxes laid
// out on the grid the loaded patcher uses, the image just large enough.
struct DirectGrid {
    explicit DirectGrid(long n)
        : w(40 + kiv::bench::grid_columns * 70),
          h(int(40 + (n + kiv::bench::grid_columns - 1) / kiv::bench::grid_columns * 40)),
          image(juce::Image::ARGB, w, h, true) {
        for (long i = 0; i < n; i++)
            boxes.emplace_back(float(20 + (i % kiv::bench::grid_columns) * 70),
                               float(20 + (i / kiv::bench::grid_columns) * 40), 50.f, 20.f);
    }
    int w, h;
    juce::Image image;
    std::vector<juce::Rectangle<float>> boxes;
};

// What the full paint shows, drawn with the UI library directly into an image
// of the same size: each box's fill, its line and its frame, its first inlet
// and its outlet, and each cord as a stroked path from the outlet to the next
// box's inlet.
void BM_DirectPaint(benchmark::State &state) {
    const long n = state.range(0);
    DirectGrid grid(n);
    const int w = grid.w, h = grid.h;
    juce::Image &image = grid.image;
    const std::vector<juce::Rectangle<float>> &boxes = grid.boxes;
    for (auto _ : state) {
        juce::Graphics g(image);
        g.fillAll(juce::Colours::white);
        for (const auto &r : boxes) {
            g.setColour(juce::Colour::fromFloatRGBA(0.9f, 0.9f, 0.9f, 1.f));
            g.fillRect(r);
            g.setColour(juce::Colour::fromFloatRGBA(0.1f, 0.1f, 0.1f, 1.f));
            g.drawLine(r.getX() + 4, r.getY() + 10, r.getRight() - 4, r.getY() + 10, 1.f);
            g.setColour(juce::Colours::grey);
            g.drawRect(r, 1.f);
            g.fillRect(r.getX(), r.getY(), 7.f, 2.f);
            g.fillRect(r.getX(), r.getBottom() - 2.f, 7.f, 2.f);
        }
        g.setColour(juce::Colours::black);
        for (long i = 0; i < n; i++) {
            const auto &a = boxes[size_t(i)];
            const auto &b = boxes[size_t((i + 1) % n)];
            juce::Path cord;
            cord.startNewSubPath(a.getX() + 3.5f, a.getBottom());
            cord.lineTo(b.getX() + 3.5f, b.getY());
            g.strokePath(cord, juce::PathStrokeType(1.f));
        }
        benchmark::DoNotOptimize(image.getPixelAt(w / 2, h / 2));
    }
    state.counters["boxes"] = double(n);
    state.counters["pixels"] = double(w) * h;
}
BENCHMARK(BM_DirectPaint)->Arg(2000)->Unit(benchmark::kMillisecond);

// The same, with the view's own shapes for what it draws differently from the
// plain figures above: each iolet a half disc (an arc closed by its chord),
// each cord its 2-unit outline (mitred, rounded ends) filled and that outline
// stroked at half a pixel in a contrasting colour (both outlines laid out
// once, outside the timing), and the dot grid beneath.
// For reference beside BM_DirectPaint: it tells the cost of the look from the
// cost of the view's structure.
void BM_DirectPaintSameShapes(benchmark::State &state) {
    const long n = state.range(0);
    DirectGrid grid(n);
    const int w = grid.w, h = grid.h;
    juce::Image &image = grid.image;
    const std::vector<juce::Rectangle<float>> &boxes = grid.boxes;
    auto half = [](juce::Graphics &g, float x, float y, bool outlet) {
        juce::Path p;
        if (!outlet)
            p.addCentredArc(x + 3.5f, y + 4, 3.5f, 3.5f, 0, juce::MathConstants<float>::halfPi,
                            juce::MathConstants<float>::halfPi + juce::MathConstants<float>::pi, true);
        else
            p.addCentredArc(x + 3.5f, y + 4, 3.5f, 3.5f, 0, -juce::MathConstants<float>::halfPi,
                            juce::MathConstants<float>::halfPi, true);
        p.closeSubPath();
        g.fillPath(p);
    };
    // The outlines are laid out once, as the view keeps them with its cords.
    std::vector<juce::Path> outlines(static_cast<size_t>(n)), edges(static_cast<size_t>(n));
    for (long i = 0; i < n; i++) {
        const auto &a = boxes[size_t(i)];
        const auto &b = boxes[size_t((i + 1) % n)];
        juce::Path cord;
        cord.startNewSubPath(a.getX() + 3.5f, a.getBottom());
        cord.lineTo(b.getX() + 3.5f, b.getY());
        juce::PathStrokeType(2.f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded)
            .createStrokedPath(outlines[size_t(i)], cord);
        juce::PathStrokeType(0.5f).createStrokedPath(edges[size_t(i)], outlines[size_t(i)]);
    }
    for (auto _ : state) {
        juce::Graphics g(image);
        g.fillAll(juce::Colours::white);
        juce::RectangleList<float> dots;
        for (int y = 0; y < h; y += 15)
            for (int x = 0; x < w; x += 15) dots.addWithoutMerging({float(x), float(y), 1.f, 1.f});
        g.setColour(juce::Colours::white.contrasting(0.2f));
        g.fillRectList(dots);
        for (const auto &r : boxes) {
            g.setColour(juce::Colour::fromFloatRGBA(0.9f, 0.9f, 0.9f, 1.f));
            g.fillRect(r);
            g.setColour(juce::Colour::fromFloatRGBA(0.1f, 0.1f, 0.1f, 1.f));
            g.drawLine(r.getX() + 4, r.getY() + 10, r.getRight() - 4, r.getY() + 10, 1.f);
            g.setColour(juce::Colours::grey);
            g.drawRect(r, 1.f);
            half(g, r.getX(), r.getY() - 0.5f, false);
            half(g, r.getX(), r.getBottom() - 4.f, true);
        }
        for (size_t i = 0; i < outlines.size(); i++) {
            g.setColour(juce::Colours::black);
            g.fillPath(outlines[i]);
            g.setColour(juce::Colours::black.contrasting(0.3f));
            g.fillPath(edges[i]);
        }
        benchmark::DoNotOptimize(image.getPixelAt(w / 2, h / 2));
    }
    state.counters["boxes"] = double(n);
    state.counters["pixels"] = double(w) * h;
}
BENCHMARK(BM_DirectPaintSameShapes)->Arg(2000)->Unit(benchmark::kMillisecond);

// The area a move of box `b` dirties, in the canvas's coordinates: the box's
// old and new bounds and the bounds of its cords before and after.
juce::Rectangle<int> moved_area(PatcherComponent *canvas, jbox *b, double dx) {
    auto *content = canvas->getContent();
    juce::Rectangle<int> area;
    auto add = [&](juce::Component *c) {
        auto r = canvas->getLocalArea(c->getParentComponent(), c->getBounds());
        area = area.isEmpty() ? r : area.getUnion(r);
    };
    // The box's own cords (the canvas's index, so that finding them is not
    // itself a walk over every cord).
    auto cords = [&] {
        for (jpatchline *l : canvas->cordsOfBox(b))
            if (auto *pc = canvas->findPatchlineComponent(l)) add(pc);
    };
    BoxComponent *bc = canvas->findBoxComponent(b);
    add(bc);
    cords();
    atom r[4];
    atom_setfloat(&r[0], b->patching_rect.x + dx);
    atom_setfloat(&r[1], b->patching_rect.y);
    atom_setfloat(&r[2], b->patching_rect.width);
    atom_setfloat(&r[3], b->patching_rect.height);
    object_attr_setvalueof(b, gensym("patching_rect"), 4, r);
    add(bc);
    cords();
    (void)content;
    return area;
}

void BM_CanvasRepaintAfterMove(benchmark::State &state) {
    Scene scene(state.range(0), double(state.range(1)));
    scene.paint(scene.image.getBounds());
    // A box inside the patcher: its cords do not reach the edge of the cords'
    // extent (a change of that extent redraws the whole cord image).
    const std::string id = "b" + std::to_string(state.range(0) / 2 + 5);
    jbox *b = jpatcher_getboxbyid(scene.patcher, gensym(id.c_str()));
    double dx = 10;
    long paints = 0, cord_paints = 0, iterations = 0;
    double pixels = 0;
    double move_ms = 0;
    for (auto _ : state) {
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        auto area = moved_area(scene.view->canvas, b, dx);
        move_ms += juce::Time::getMillisecondCounterHiRes() - t0;
        dx = -dx;
        const long before = BoxComponent::paintCount();
        const long cords_before = kiv::views::PatchlineComponent::paintCount();
        scene.paint(area);
        paints += BoxComponent::paintCount() - before;
        cord_paints += kiv::views::PatchlineComponent::paintCount() - cords_before;
        pixels += double(area.getWidth()) * area.getHeight();
        iterations++;
    }
    const double n = double(iterations ? iterations : 1);
    state.counters["boxes"] = double(state.range(0));
    state.counters["paint_calls"] = double(paints) / n;
    state.counters["repainted_pixels"] = pixels / n;
    state.counters["move_ms"] = move_ms / n;
    state.counters["cord_paints"] = double(cord_paints) / n;
}
BENCHMARK(BM_CanvasRepaintAfterMove)
    ->Args({100, 1})
    ->Args({1000, 1})
    ->Args({100, 2})
    ->Args({1000, 2})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
