// The main thread's event handler: every kind of queued kernel work that must
// run on the UI library's message thread (the main queue, the system queue, a
// slice of the scheduler) is started from here. Any thread marks a kind
// pending; the handler posts one service message at once, or arms a one-shot
// timer when the kind was serviced less than its interval ago. The posted
// message runs one service pass on the message thread.
//
// The application kernel object "kivapplication" owns the handler and offers
// a nested message loop (run / quit).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "kiv/types.h"

namespace juce {
class MessageListener;
}

namespace kiv {

class MainThreadEventHandler;

// What the handler calls. Defaults: the kernel's clock and services, a JUCE
// message for the service pass, os::t1 for waits. Tests replace some.
struct EventHandlerHooks {
    double (*now)();                                   // kernel time, ms
    void (*post)(MainThreadEventHandler *h);           // deliver h->handle_message() on the message thread
    void (*main_queue_service)();
    void (*system_queue_service)();
    void (*scheduler_service)();
    bool (*paused)();     // the message debugger holds execution
    bool (*overdrive)();  // the scheduler runs on the timer thread
    void (*ui_event_begin)();
    void (*ui_event_end)();
};
EventHandlerHooks &eventhandler_hooks();
void eventhandler_hooks_reset();

class MainThreadEventHandler {
public:
    MainThreadEventHandler();
    ~MainThreadEventHandler();
    MainThreadEventHandler(const MainThreadEventHandler &) = delete;
    MainThreadEventHandler &operator=(const MainThreadEventHandler &) = delete;

    // Wake-ups (any thread): mark the kind pending and schedule a pass.
    void wake_main_queue();
    void wake_system_queue();
    void wake_scheduler();
    // Marks the system queue, then the main queue pending.
    void start_servicing();

    // One service pass (message thread).
    void handle_message();
    // The one-shot timer's callback: posts the service message.
    void timer_callback();

    void set_event_interval(double ms) { event_interval_ = ms; }
    double event_interval() const { return event_interval_; }
    static constexpr double kSystemQueueInterval = 33.3333;

    // For tests: the state of the flags.
    bool armed() const;
    bool servicing() const;
    void set_last_main_queue(double t) { last_main_queue_ = t; }

    // The JUCE side: the message listener service messages are posted to.
    struct Listener;
    juce::MessageListener *listener_for_posting();

private:
    void schedule_service();     // lock held
    double next_service_delay();  // lock held
    void post_service_message();

    mutable std::recursive_mutex *lock_;
    bool main_queue_pending_ = false;
    bool system_queue_pending_ = false;
    bool scheduler_pending_ = false;
    bool armed_ = false;
    bool servicing_ = false;
    double event_interval_ = 2.0;
    double last_main_queue_ = 0;
    double last_system_queue_ = 0;
    double last_scheduler_ = 0;
    uint32_t timer_ = 0;  // the armed one-shot timer, 0 when none
    std::unique_ptr<Listener> listener_;

    friend struct Listener;
};

// ---- the application kernel object ----------------------------------------------------------
// Registers "kivapplication" (nobox) with run, quit and notify. Idempotent.
void kivapplication_initclass();
// Makes the single object (bound to the symbol "kivapplication"), reads the
// kiv object's "eventinterval" when that object exists, installs the handler
// as the kernel's main-thread waker and starts servicing. Idempotent;
// answers the object.
void *kivapplication_start();
// Frees the object and its handler; the kernel's waker goes back to nothing.
void kivapplication_stop();
// The running handler, or null.
MainThreadEventHandler *kivapplication_handler();
// The nested-loop depth.
int32_t kivapplication_rundepth();

// The nested loop's dispatch step: lets the UI library dispatch for ms; false
// when the application is quitting. Replaceable for tests.
extern bool (*kivapplication_dispatch)(int ms);
// Asks the UI library to quit the application. Replaceable for tests.
extern void (*kivapplication_quitapp)();

}  // namespace kiv
