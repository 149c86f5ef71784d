// The main scheduler driven by hand for tests of timed work: the real timer
// stopped, kernel time standing still, and the scheduler's time moved only by
// run_to, which runs every clock due on the way at its own due time. Times
// are given from the driver's start (its "0").
#pragma once

#include <memory>

#include "kernel/scheduler.h"
#include "support/maindouble.h"

namespace kiv::test {

class TimeDriver {
public:
    TimeDriver() {
        scheduler_init();
        sched_init();
        timer_was_running_ = systimer_running();
        systimer_stop();
        time_ = std::make_unique<ManualTime>();
        epoch_ = fresh_epoch();
        scheduler_setlogicaltimeonly(main_scheduler(), true);
    }
    ~TimeDriver() {
        scheduler_setlogicaltimeonly(main_scheduler(), false);
        time_.reset();
        if (timer_was_running_) systimer_start();
    }
    TimeDriver(const TimeDriver &) = delete;
    TimeDriver &operator=(const TimeDriver &) = delete;

    double epoch() const { return epoch_; }
    // The main scheduler's time, from the start.
    double now() const { return main_scheduler()->time.load() - epoch_; }
    // Runs the clocks due up to t (from the start), each at its due time.
    void run_to(double t) {
        double target = epoch_ + t;
        double due = 0.0;
        for (int i = 0; i < 1000000 && scheduler_nextdue(main_scheduler(), &due) == 0 && due <= target; i++) {
            double at = due;
            sched_poll(true, &at);
        }
        sched_poll(true, &target);
    }

private:
    bool timer_was_running_ = false;
    std::unique_ptr<ManualTime> time_;
    double epoch_ = 0;
};

}  // namespace kiv::test
