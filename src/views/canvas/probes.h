// The signal probe's bubble: a page of the cord's channels drawn by the audio
// engine's visualizers, with paging and visualizer keys (probes.cpp; the
// listeners are declared with the canvas). Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "shell/bubbles.h"

namespace kiv::views {

class SignalBubbleComponent : public shell::MyBubbleContentComponent, public juce::KeyListener {
public:
    explicit SignalBubbleComponent(int channels);
    void getContentSize(int &width, int &height) override;
    void paintContent(juce::Graphics &g, int width, int height) override;
    // Space and Right page forward, Left back (both wrap); Up and Down choose
    // the previous or next visualizer. Others are not taken.
    bool keyPressed(const juce::KeyPress &key, juce::Component *origin) override;
    // The component's own one-argument key handler stays as it is.
    using shell::MyBubbleContentComponent::keyPressed;
    // Tells the engine which channels the page shown needs.
    void activate();
    bool paged() const;
    int shown() const;
    // "first - last of count" of the page shown, and the visualizer's name line.
    juce::String pageLine() const;
    juce::String nameLine() const;

    int width = 100;
    int lineHeight = 12;
    int count = 0;
    int perPage = 0;
    int first = 0;
    bool refresh = true;
    int visualizerCount = 0;
    juce::Font font;
};

}  // namespace kiv::views
