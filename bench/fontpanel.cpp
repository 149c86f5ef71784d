// Opening the Fonts window's content (listing the installed families,
// measuring each for fixed pitch, filling the three lists and laying them
// out) against the floor it cannot beat: listing the families and measuring
// each once in a plain loop, side by side.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "objects/fontchooser.h"
#include "objects/fontpanel.h"

namespace {

void ensure_ui() {
    static auto *gui = new juce::ScopedJuceInitialiser_GUI;
    (void)gui;
}

void BM_OpenFontsPanel(benchmark::State &state) {
    ensure_ui();
    for (auto _ : state) {
        auto panel = std::make_unique<kiv::FontPanelComponent>();
        panel->selectFont("DejaVu Sans", "Book", 12, false);
        panel->setBounds(0, 0, 400, 300);
        benchmark::DoNotOptimize(panel.get());
    }
}
BENCHMARK(BM_OpenFontsPanel)->Unit(benchmark::kMillisecond);

void BM_ListAndMeasureFamilies(benchmark::State &state) {
    ensure_ui();
    for (auto _ : state) {
        juce::StringArray families = juce::Font::findAllTypefaceNames();
        int fixed = 0;
        for (const juce::String &f : families) fixed += kiv::fontpanel_isfixedwidth(f.toRawUTF8()) ? 1 : 0;
        benchmark::DoNotOptimize(fixed);
    }
}
BENCHMARK(BM_ListAndMeasureFamilies)->Unit(benchmark::kMillisecond);

}  // namespace
