// The colour selector's hue drag, measured side by side with the UI library's
// own colour selector in one run and reported as a ratio: both 300 x 420 on
// the desktop, a drag step in the hue strip fed through the window peer (a
// new hue each step), then the whole selector painted into an image. Ours
// paints its saturation/brightness square in 2 x 2 cells every time, without
// a cached image. Needs a display (xvfb-run -a).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "objects/colourselector.h"
#include "consoleflood.h"

namespace {

using clock_type = std::chrono::steady_clock;
double ms_since(clock_type::time_point t) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

// A drag in a component on the desktop: a press, then moves with the button down.
class Dragger {
public:
    explicit Dragger(juce::Component &top) : top_(top) {}
    void press(juce::Point<int> at) { send(at, juce::ModifierKeys::leftButtonModifier); }
    void release(juce::Point<int> at) { send(at, {}); }
    void drag(juce::Point<int> at) { send(at, juce::ModifierKeys::leftButtonModifier); }

private:
    void send(juce::Point<int> at, juce::ModifierKeys mods) {
        time_ += 20;
        juce::ModifierKeys::currentModifiers = mods;
        top_.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                                         juce::MouseInputSource::defaultPressure,
                                         juce::MouseInputSource::defaultOrientation, time_);
    }
    juce::Component &top_;
    juce::int64 time_ = juce::Time::currentTimeMillis();
};

// One step: a drag to the next row of the strip, then a full paint.
double step(juce::Component &c, Dragger &d, juce::Point<int> strip, int i) {
    const auto t = clock_type::now();
    d.drag({strip.x, strip.y + 10 + (i % 70)});
    juce::Image img(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(img);
    c.paintEntireComponent(g, true);
    return ms_since(t);
}

void BM_HueDragStepAgainstTheLibrarysSelector(benchmark::State &state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display (xvfb-run -a)");
        return;
    }
    kiv::bench::flood_gui();
    kiv::swatches_reset_for_tests();
    kiv::ColourSelectorWithSwatches ours;
    juce::ColourSelector theirs(juce::ColourSelector::showColourAtTop | juce::ColourSelector::showSliders |
                                juce::ColourSelector::showColourspace | juce::ColourSelector::showAlphaChannel);
    theirs.setSize(300, 420);
    for (juce::Component *c : {static_cast<juce::Component *>(&ours), static_cast<juce::Component *>(&theirs)}) {
        c->addToDesktop(juce::ComponentPeer::windowIsTemporary);
        c->setVisible(true);
    }
    ours.setColour(juce::Colour(0xFF3366CC), true);
    theirs.setCurrentColour(juce::Colour(0xFF3366CC));
    // The hue strips: ours right of the square; the library's is the child at the same place.
    const juce::Point<int> our_strip = ours.hueStrip()->getBounds().getCentre().withY(ours.hueStrip()->getY());
    juce::Component *their_hue = nullptr;
    for (juce::Component *child : theirs.getChildren())
        if (child->getX() > 200 && child->getHeight() > 60) their_hue = child;
    if (!their_hue) {
        state.SkipWithError("the library's hue strip was not found");
        return;
    }
    const juce::Point<int> their_strip = their_hue->getBounds().getCentre().withY(their_hue->getY());
    Dragger drag_ours(ours), drag_theirs(theirs);
    drag_ours.press(our_strip.translated(0, 10));
    drag_theirs.press(their_strip.translated(0, 10));
    double ours_ms = 0, theirs_ms = 0;
    int i = 0;
    for (auto _ : state) {
        ours_ms += step(ours, drag_ours, our_strip, i);
        theirs_ms += step(theirs, drag_theirs, their_strip, i);
        ++i;
    }
    drag_ours.release(our_strip);
    drag_theirs.release(their_strip);
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours_ms / n;
    state.counters["library_ms"] = theirs_ms / n;
    state.counters["ratio"] = theirs_ms > 0 ? ours_ms / theirs_ms : 0;
    for (juce::Component *c : {static_cast<juce::Component *>(&ours), static_cast<juce::Component *>(&theirs)})
        c->removeFromDesktop();
}
BENCHMARK(BM_HueDragStepAgainstTheLibrarysSelector)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
