// The web engine's message pump: the engine asks for work through
// scheduleWork (from any of its threads); the work itself runs on the main
// thread, one cef_do_message_loop_work slice per pass, at least every 33 ms
// while the engine is started.
#pragma once

#include <cstdint>

namespace kiv {

class KivCefEventLoopHandler {
public:
    virtual ~KivCefEventLoopHandler() = default;
    virtual bool isExternal() = 0;
    virtual void scheduleWork(int64_t delay_ms) = 0;
};

// The process-wide handler, made on first use and never freed.
KivCefEventLoopHandler *cef_geteventloophandler();

// What the runtime's pump (an external one) shows for its checks.
struct PumpState {
    bool timer_running;
    int timer_interval_ms;  // of the armed timer, 0 when none
    bool in_work;
    int64_t passes;          // cef_do_message_loop_work calls made by the pump
    int longest_rearm_ms;    // the longest wait armed after a pass
};
PumpState cef_pumpstate();
// The main-thread step of a scheduling request, as the posted call runs it.
void cef_pump_scheduled(int64_t delay_ms);

}  // namespace kiv
