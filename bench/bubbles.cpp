// Bubbles: a burst of "print" bubbles (text, layout, placement beside its box,
// painting) against painting one patcher canvas of 200 boxes, side by side.
// The burst runs at 50, 100 and 200 bubbles to show it grows linearly.
// Windows are not put on a display here: what is measured is the bubbles' own
// work, which is all a burst adds to the program's frame.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/bubbles.h"

namespace {

void ensure_ui() {
    static auto *gui = new juce::ScopedJuceInitialiser_GUI;
    (void)gui;
}

juce::Rectangle<int> box_rect(int i) { return {(i % 20) * 90 + 20, (i / 20) * 60 + 40, 70, 22}; }

std::string print_text(int i) { return "print: metro " + std::to_string(i) + " bang 1 2.5 hello"; }

// N print bubbles shown in one burst: each gets its text, is placed beside its
// box and is painted once.
void BM_PrintBubbleBurst(benchmark::State &state) {
    ensure_ui();
    const int n = int(state.range(0));
    juce::Image image(juce::Image::ARGB, 400, 120, true);
    for (auto _ : state) {
        std::vector<std::unique_ptr<kiv::shell::MyBubbleMessageComponent>> bubbles;
        bubbles.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            auto b = std::make_unique<kiv::shell::MyBubbleMessageComponent>();
            b->addActivityIndicator(0xffffe680, 0xff999999, 0);
            b->setArrow(true);
            b->setDistance(1);
            b->setText(print_text(i));
            b->placeNearRect(box_rect(i));
            juce::Graphics g(image);
            b->paintEntireComponent(g, false);
            bubbles.push_back(std::move(b));
        }
        benchmark::DoNotOptimize(bubbles.data());
    }
    state.SetComplexityN(n);
    state.counters["s_per_bubble"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
}
BENCHMARK(BM_PrintBubbleBurst)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// One patcher canvas: 200 boxes (fill, border, one line of text) painted into
// a 1920 x 1080 image.
void BM_PaintOneCanvas(benchmark::State &state) {
    ensure_ui();
    juce::Image image(juce::Image::ARGB, 1920, 1080, true);
    const juce::Font font(13.0f);
    for (auto _ : state) {
        juce::Graphics g(image);
        g.fillAll(juce::Colours::white);
        g.setFont(font);
        for (int i = 0; i < 200; ++i) {
            const auto r = box_rect(i).toFloat();
            g.setColour(juce::Colour(0xff333333));
            g.fillRoundedRectangle(r, 4.0f);
            g.setColour(juce::Colour(0xff999999));
            g.drawRoundedRectangle(r, 4.0f, 1.0f);
            g.setColour(juce::Colours::white);
            g.drawText("metro " + juce::String(i), r.reduced(4, 0), juce::Justification::centredLeft, true);
        }
    }
}
BENCHMARK(BM_PaintOneCanvas)->Unit(benchmark::kMillisecond);

}  // namespace
