// The button component of the `closebutton` box: a disc in the box's
// `bgcolor` with a cross in its `color`; a click sends the box "click".
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <utility>

namespace kiv {

class CloseButtonBoxListener;

class CloseButton : public juce::Button {
public:
    explicit CloseButton(void *box);
    ~CloseButton() override;
    // The two strokes of the cross on a w x h button.
    static std::pair<juce::Line<float>, juce::Line<float>> cross(float w, float h);

protected:
    void paintButton(juce::Graphics &g, bool highlighted, bool down) override;

private:
    std::unique_ptr<CloseButtonBoxListener> listener_;
};

void closebutton_install();

}  // namespace kiv
