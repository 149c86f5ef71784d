// The audio toolbar controls: audio power ("toolbaraudiopower"), the
// transport ("toolbartransport") and the output meter with its gain slider
// ("toolbarmeterslider"). The mixer objects they talk to belong to the audio
// engine library; they are found through the top-level patcher's obex entry
// "##mixerpatcherowner##" and made by class name. Main thread only, but for
// the transport's beat tick (on its scheduler).
#pragma once

#include "views/toolbarcontrols.h"

namespace kiv::views {

class ToolbarAudioPowerComponent : public ToolbarControlComponent {
public:
    ToolbarAudioPowerComponent(PatcherToolbarItemComponent *host, void *owner, t_jcontrol *definition);
    ~ToolbarAudioPowerComponent() override;
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseMove(const juce::MouseEvent &) override {}
    void mouseDrag(const juce::MouseEvent &) override {}
    void mouseUp(const juce::MouseEvent &) override {}
    bool isIsolated();
    // The colour the picture is drawn in now.
    juce::Colour stateColour();

    juce::Colour audioColour, localAudioColour;
    std::unique_ptr<juce::Drawable> picture;
};

class ToolbarTransportComponent : public ToolbarControlComponent {
public:
    using ToolbarControlComponent::ToolbarControlComponent;
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseMove(const juce::MouseEvent &) override {}
    void mouseDrag(const juce::MouseEvent &) override {}
    void mouseUp(const juce::MouseEvent &) override {}
};

class ToolbarMeterSliderComponent : public ToolbarControlComponent {
public:
    ToolbarMeterSliderComponent(PatcherToolbarItemComponent *host, void *owner, t_jcontrol *definition);
    ~ToolbarMeterSliderComponent() override;
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void enablementChanged() override;
    void timerCallback();
    void refreshFromGain();
    bool isIsolated();

    int levels[2] = {0, 0};
    void *object;

private:
    void press(const juce::MouseEvent &e);
    struct Ticker;
    std::unique_ptr<Ticker> ticker_;
};

// The power curve of the meter and the slider: value 100 is unity gain, 127 +10 dB.
double meterslider_gain(int value);
int meterslider_value(double gain);
int meterslider_level(double db);

// The transport's wait, in ms, from ticks t to the next beat.
long toolbartransport_delay(double ticks, int denominator, double tempo);

// Registers the three classes in "nobox" (once).
void toolbar_audio_init();

}  // namespace kiv::views
