// Cost of laying out mark-up text against the plain way of doing the same: a
// 1 MB paragraph of plain words parsed and laid out by the markup box's layout
// (one run, wrapped word by word into 400 pixels) against the UI library's own
// word-wrapped layout of the same string in the same font and width
// (juce::GlyphArrangement::addJustifiedText). The markup layout must grow
// with the text's length like the plain one does (aim: at most twice its time).
// The counter "bytes" is the text's length.
#include <benchmark/benchmark.h>

#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "objects/markup.h"

namespace {

constexpr int k_width = 400;

void gui() {
    static auto *g = new juce::ScopedJuceInitialiser_GUI;
    (void)g;
}

// Words of varied length separated by single blanks, no mark-up, no line breaks.
std::string paragraph(size_t bytes) {
    static const char *const words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing",
                                        "elit", "sed", "do", "eiusmod", "tempor", "incididunt", "ut", "labore"};
    std::string out;
    out.reserve(bytes + 16);
    for (size_t i = 0; out.size() < bytes; ++i) {
        out += words[(i * 7) % (sizeof words / sizeof *words)];
        out += ' ';
    }
    out.resize(bytes);
    return out;
}

void args(benchmark::internal::Benchmark *b) {
    b->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
}

void BM_MarkupParagraph(benchmark::State &state) {
    gui();
    const std::string text = paragraph(size_t(state.range(0)));
    kiv::MarkupComponent component(false, nullptr);
    component.setBounds(0, 0, k_width, 300);
    kiv::MarkupLayout layout;
    layout.setComponent(&component);
    for (auto _ : state) {
        layout.initParsing(text.c_str(), nullptr);
        if (!layout.parse()) state.SkipWithError("the paragraph did not parse");
        component.hypertext().layout();
        benchmark::DoNotOptimize(component.hypertext().textHeight());
    }
    state.counters["bytes"] = double(text.size());
}
BENCHMARK(BM_MarkupParagraph)->Apply(args);

void BM_PlainStringLayout(benchmark::State &state) {
    gui();
    const juce::String text(paragraph(size_t(state.range(0))));
    const juce::Font font(juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain);
    for (auto _ : state) {
        juce::GlyphArrangement glyphs;
        glyphs.addJustifiedText(font, text, 2.0f, 2.0f, float(k_width - 4), juce::Justification::left);
        benchmark::DoNotOptimize(glyphs.getNumGlyphs());
    }
    state.counters["bytes"] = double(text.getNumBytesAsUTF8());
}
BENCHMARK(BM_PlainStringLayout)->Apply(args);

}  // namespace
