// Polled waits on the main thread's dispatch loop for UI tests.
#include "support/ui/pumpuntil.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::test {

bool pump_until(const std::function<bool()> &holds, int timeout_ms) {
    const double end = juce::Time::getMillisecondCounterHiRes() + timeout_ms;
    for (;;) {
        if (holds()) return true;
        if (juce::Time::getMillisecondCounterHiRes() >= end) return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
}

bool pump_until_animations_end(int timeout_ms) {
    auto &animator = juce::Desktop::getInstance().getAnimator();
    return pump_until([&] { return !animator.isAnimating(); }, timeout_ms);
}

}  // namespace kiv::test
