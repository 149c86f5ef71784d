// A round play/pause control with a progress ring, the preview of a result
// row; the `playcircle` box drives its ring from an integer inlet.
#pragma once

#include "browser/results.h"

namespace kiv {

class PlayCircleComponent : public PreviewComponent {
public:
    explicit PlayCircleComponent(void *owner) : owner_(owner) {}
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void reset() override;
    void setPlaying(bool on);
    void stop();
    bool playing() const { return playing_; }
    double progress() const { return progress_; }
    void setProgress(double p) { progress_ = p; }

private:
    void *owner_;
    bool playing_ = false;
    double progress_ = 0;
};

// The box's component (null before the first view or after the view deleted it).
PlayCircleComponent *playcircle_component(void *box);
// The box's own progress.
double playcircle_progress(void *box);

}  // namespace kiv
