// The tooltip window's sleep and the displays' refresh rate (see idlewake.h).
#include "shell/idlewake.h"

namespace kiv::shell {

namespace {

// The tooltip window's own pointer poll, and how long the pointer must rest
// over the program's windows (or stay away from them) before the poll stops.
constexpr int kTipPollMs = 123;
constexpr int kRestMs = 2000;

// The tooltip window derives privately from the UI library's timer: a cast
// in the old notation reaches a base class that is not accessible.
juce::Timer *timer_of(juce::TooltipWindow *tip) { return (juce::Timer *)tip; }

// Awake, the tooltip window polls the pointer (its timer) and listens to the
// mouse anywhere (which makes the desktop poll the pointer too). Asleep it
// does neither: what it shows can change only when the pointer moves, and a
// pointer that moves over a window of the program wakes it.
class TooltipSleeper : public juce::MouseListener, private juce::Timer {
public:
    void attach(juce::TooltipWindow *tip) {
        if (tip_ == tip) return;
        stopTimer();
        tip_ = tip;
        awake_ = true;  // a new tooltip window starts polling
        if (tip_) startTimer(kRestMs);
    }
    void wake(bool dismiss) {
        if (!tip_) return;
        if (!awake_) {
            juce::Desktop::getInstance().addGlobalMouseListener(tip_.getComponent());
            timer_of(tip_.getComponent())->startTimer(kTipPollMs);
            awake_ = true;
            // The press or wheel that woke it came before it listened again.
            if (dismiss) tip_->hideTip();
        }
        startTimer(kRestMs);
    }
    void sleep() {
        stopTimer();
        if (!tip_ || !awake_) return;
        juce::Desktop::getInstance().removeGlobalMouseListener(tip_.getComponent());
        timer_of(tip_.getComponent())->stopTimer();
        awake_ = false;
    }
    bool awake() const { return tip_ != nullptr && awake_; }

    void mouseEnter(const juce::MouseEvent &) override { wake(false); }
    void mouseExit(const juce::MouseEvent &) override { wake(false); }
    void mouseMove(const juce::MouseEvent &) override { wake(false); }
    void mouseDown(const juce::MouseEvent &) override { wake(true); }
    void mouseDrag(const juce::MouseEvent &) override { wake(false); }
    void mouseUp(const juce::MouseEvent &) override { wake(false); }
    void mouseWheelMove(const juce::MouseEvent &, const juce::MouseWheelDetails &) override { wake(true); }

private:
    void timerCallback() override { sleep(); }

    juce::Component::SafePointer<juce::TooltipWindow> tip_;
    bool awake_ = false;
};

TooltipSleeper &sleeper() {
    static TooltipSleeper s;
    return s;
}

}  // namespace

void tooltip_sleep_attach(juce::TooltipWindow *tip) { sleeper().attach(tip); }

void tooltip_wake_source(juce::Component &window, bool add) {
    if (add)
        window.addMouseListener(&sleeper(), true);
    else
        window.removeMouseListener(&sleeper());
}

bool tooltip_awake() { return sleeper().awake(); }
void tooltip_rest_now() { sleeper().sleep(); }

void display_refresh_fallback() {
    // The desktop's display list is its own (not a constant object): the
    // library hands it out read-only, and each window reads the rate from it
    // when it is made or moved.
    auto &displays = const_cast<juce::Displays &>(juce::Desktop::getInstance().getDisplays());
    for (juce::Displays::Display &d : displays.displays)
        if (!d.verticalFrequencyHz || *d.verticalFrequencyHz <= 0.0) d.verticalFrequencyHz = 60.0;
}

}  // namespace kiv::shell
