// Time for interface components: one repeating timer class and one animation
// class that every component times itself with. In the program the timers run
// on JUCE's message thread; under the test clock they tick only when a test
// moves the clock, so fades, time-outs and smooth scrolls are tested without
// sleeping, and animations can be told to finish at once.
// Main thread only.
#pragma once

#include <cstddef>
#include <functional>

namespace kiv::ui {

// Milliseconds on the interface clock: JUCE's high-resolution counter, or the
// test clock while it is on (it starts at 0).
double now_ms();

// A repeating timer. Deleting it (or stop) from its own tick is allowed.
class Timer {
public:
    explicit Timer(std::function<void()> tick = {});
    ~Timer();
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    void set_callback(std::function<void()> tick);
    // Starts, or restarts, with the first tick one interval from now
    // (intervals below 1 ms count as 1 ms).
    void start(int interval_ms);
    void stop();
    bool running() const { return interval_ > 0; }
    int interval_ms() const { return interval_ > 0 ? interval_ : 0; }

    struct Impl;  // internal: the JUCE timer behind it in the program

private:
    friend struct TimerAccess;
    std::function<void()> tick_;
    int interval_ = 0;
    double due_ = 0;         // under the test clock: when the next tick is due
    unsigned long order_ = 0; // ties of equal due times fire in start order
    Impl *impl_ = nullptr;
};

// An animation that runs its step from 0 to exactly 1 over a duration, on a
// timer of about 60 Hz. Deleting the animation cancels it without `done`.
class Animation {
public:
    using Step = std::function<void(double progress)>;
    using Done = std::function<void()>;

    Animation();
    ~Animation();
    Animation(const Animation &) = delete;
    Animation &operator=(const Animation &) = delete;

    // A duration of 0 or less (or the finish-at-once switch) runs step(1) and
    // done at once. Starting a running animation replaces it (no `done`).
    void start(double duration_ms, Step step, Done done = {});
    // Stops where it is; `done` is not called.
    void cancel();
    // Jumps to the end now: step(1), then done.
    void finish();
    bool running() const { return timer_.running(); }
    double progress() const { return progress_; }

private:
    void tick();
    Timer timer_;
    Step step_;
    Done done_;
    double start_ = 0, duration_ = 0, progress_ = 0;
};

// The tick interval of animations, in ms.
constexpr int animation_interval_ms = 16;

// ---- for tests ----------------------------------------------------------------------------
// Turns the test clock on (at 0) or off. Running timers carry over: on, they
// are due one interval from the test clock's 0; off, they go back to JUCE.
void test_clock(bool on);
bool test_clock_on();
// Moves the test clock by `ms`, running every tick that falls due, in time
// order, on the calling thread; the clock reads each tick's due time while it
// runs.
void advance(double ms);
// Finishes every running animation now.
void finish_animations();
// While on, every animation started finishes at once.
void animations_finish_at_once(bool on);
// Timers running now (animations included).
size_t running_timers();

}  // namespace kiv::ui
