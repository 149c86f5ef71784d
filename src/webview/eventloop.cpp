// The runtime's external message pump over JUCE's message loop: requests are
// posted to the main thread, a one-shot timer paces passes, and a request
// that arrives during a pass is dropped rather than nested.
#include "webview/eventloop.h"

#include <juce_events/juce_events.h>

#include <algorithm>

#include "kiv/eventcontext.h"
#include "os/webengine/cef_app.h"

namespace kiv {

namespace {

class KivCefExternalEventLoopHandler : public KivCefEventLoopHandler, public juce::AsyncUpdater, public juce::Timer {
public:
    bool isExternal() override { return true; }

    // Any thread: posts the request to the main thread and touches nothing else.
    void scheduleWork(int64_t delay_ms) override {
        juce::MessageManager::callAsync([this, delay_ms] {
            eventcontext_begin(eventkind_ui, eventvariant_none, 0, nullptr);
            scheduled(delay_ms);
            eventcontext_end();
        });
    }

    void scheduled(int64_t delay_ms) {
        if (isTimerRunning()) stopTimer();
        if (delay_ms > 0) {
            startTimer(int(std::min<int64_t>(delay_ms, maxDelayMs)));
            return;
        }
        doWork();
    }

    void doWork() {
        if (inWork) return;
        inWork = true;
        ++passes;
        cef_do_message_loop_work();
        inWork = false;
        if (!isTimerRunning() && !isUpdatePending()) startTimer(maxDelayMs);
        if (isTimerRunning()) longestRearm = std::max(longestRearm, getTimerInterval());
    }

    void timerCallback() override {
        stopTimer();
        doWork();
    }
    void handleAsyncUpdate() override { doWork(); }

    const int maxDelayMs = 33;
    bool inWork = false;
    int64_t passes = 0;
    int longestRearm = 0;
};

KivCefExternalEventLoopHandler &pump() {
    static auto *handler = new KivCefExternalEventLoopHandler;  // to the end of the process
    return *handler;
}

}  // namespace

KivCefEventLoopHandler *cef_geteventloophandler() { return &pump(); }

PumpState cef_pumpstate() {
    auto &p = pump();
    return PumpState{p.isTimerRunning(), p.isTimerRunning() ? p.getTimerInterval() : 0, p.inWork, p.passes,
                     p.longestRearm};
}

void cef_pump_scheduled(int64_t delay_ms) { pump().scheduled(delay_ms); }

}  // namespace kiv
