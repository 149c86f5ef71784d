// The layer a patcher canvas shows over its boxes while a mapping source
// learns: parameter boxes tinted, boxes that could become parameters dashed,
// mapped parameters marked, the rest veiled. A click picks the box the next
// control move maps to; a control-click makes a box a parameter first; a
// right click opens the box's mapping menu. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/types.h"

namespace kiv::views {

class PatcherComponent;
class BoxComponent;

class ParameterMappingOverlay : public juce::Component {
public:
    explicit ParameterMappingOverlay(PatcherComponent *canvas);
    ~ParameterMappingOverlay() override = default;

    // Shown for a source (fading in over 200 ms) or hidden; rgb, when given,
    // becomes the colour (alpha 1).
    void showOrHide(bool show, symbol *source, const double *rgb);
    symbol *getSource() const { return source; }
    juce::Colour getColour() const { return colour; }

    void mouseEnter(const juce::MouseEvent &) override {}
    void mouseExit(const juce::MouseEvent &) override {}
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &) override {}
    void mouseUp(const juce::MouseEvent &) override {}
    void paint(juce::Graphics &g) override;

private:
    BoxComponent *boxAt(const juce::MouseEvent &e);
    bool clickBox(BoxComponent *bc, const juce::MouseEvent &e);
    void openBoxMenu(BoxComponent *bc, const juce::MouseEvent &e);

    PatcherComponent *canvas;
    juce::Colour colour{0xFFFF0000};
    symbol *source;
    bool active = true;
};

}  // namespace kiv::views
