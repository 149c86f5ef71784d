// A hand-driven main thread for tests: it takes the place of the
// application's event handler (it records the wake-ups the kernel asks for
// and runs the services when the test pumps it), and a hand-driven kernel
// clock, so that no test depends on wall-clock timing.
#pragma once

#include <memory>

#include "kernel/scheduler.h"

namespace kiv::test {

// While one exists it is the kernel's main-thread waker. Only one at a time.
class MainDouble {
public:
    MainDouble();
    ~MainDouble();
    MainDouble(const MainDouble &) = delete;
    MainDouble &operator=(const MainDouble &) = delete;

    // Wake-ups asked for since construction (or the last reset).
    long scheduler_wakes() const;
    long queue_wakes() const;
    long sysqueue_wakes() const;
    long waits() const;          // wake_after calls
    double last_wait() const;    // the delay of the latest wake_after
    void reset_counts();

    // Runs the main thread's scheduler service now (a pass towards the
    // timer's poll target, as the handler would).
    void pump_scheduler();
    // A pass towards a target the test chooses, as the main thread runs it.
    void pump_scheduler_to(double target);
    // One handler pass: every kind marked pending (or asked for with
    // wake_after) is serviced once and unmarked. Answers the kinds serviced.
    int pump();

    // The queue services the handler calls for the main queue and the system
    // queue; the queue part installs its own. Default: none.
    static void set_queue_services(void (*queue)(), void (*sysqueue)());

    // Waits up to timeout_ms for a scheduler wake-up that arrives from another
    // thread (the real timer); true when one came.
    bool wait_for_scheduler_wake(long timeout_ms);

private:
    MainThreadWaker saved_;
};

// While one exists kernel time stands still except when the test moves it.
// It starts at the kernel time of its construction.
class ManualTime {
public:
    ManualTime();
    ~ManualTime();
    ManualTime(const ManualTime &) = delete;
    ManualTime &operator=(const ManualTime &) = delete;

    void advance(double ms);
    double now() const;  // systimer_gettime
};

// Brings the main scheduler to a fresh logical time well past every earlier
// one: clocks left due before it run first, then one pass runs at it. Each
// call answers a later time, so tests never see each other's clocks or times.
double fresh_epoch();

// The main thread's queues and kernel time, both driven by the test: the
// real system timer stopped (and started again at the end when it ran), a
// MainDouble servicing the main and system queues, and manual time from a
// fresh epoch. For tests of things that wait on clocks and queue elements
// (folder watchers, say).
class DrivenQueues {
public:
    DrivenQueues();
    ~DrivenQueues();  // settles the queue, then puts everything back
    DrivenQueues(const DrivenQueues &) = delete;
    DrivenQueues &operator=(const DrivenQueues &) = delete;

    // Moves kernel time on, runs the clocks that became due, then settles.
    void advance(double ms);
    // Runs the main queue until what it sets again has run too (ten passes).
    void settle();

private:
    bool timer_was_running_ = false;
    std::unique_ptr<MainDouble> main_;
    std::unique_ptr<ManualTime> time_;
    double now_ = 0;  // the main scheduler's logical time
};

}  // namespace kiv::test
