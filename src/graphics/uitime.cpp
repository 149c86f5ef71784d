// Interface timers and animations over JUCE's timers, or over a hand-moved
// test clock.
#include "graphics/uitime.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace kiv::ui {

struct Timer::Impl : juce::Timer {
    explicit Impl(kiv::ui::Timer &o) : owner(o) {}
    void timerCallback() override;
    kiv::ui::Timer &owner;
};

// Reaches the private fields for the clock and the registry below.
struct TimerAccess {
    static void fire(Timer &t) {
        // A copy: the tick may stop, restart or delete its own timer.
        auto fn = t.tick_;
        if (fn) fn();
    }
    static double &due(Timer &t) { return t.due_; }
    static unsigned long &order(Timer &t) { return t.order_; }
    static int interval(const Timer &t) { return t.interval_; }
    static Timer::Impl *&impl(Timer &t) { return t.impl_; }
};

namespace {

bool g_test_clock = false;
double g_test_now = 0;
unsigned long g_next_order = 0;
bool g_finish_at_once = false;

// Running timers, in no order.
std::vector<Timer *> &running_list() {
    static std::vector<Timer *> list;
    return list;
}

std::unordered_set<Animation *> &animations() {
    static std::unordered_set<Animation *> set;
    return set;
}

void forget(Timer *t) {
    auto &list = running_list();
    auto it = std::find(list.begin(), list.end(), t);
    if (it != list.end()) list.erase(it);
}

void start_real(Timer &t) {
    auto *&impl = TimerAccess::impl(t);
    if (!impl) impl = new Timer::Impl(t);
    impl->startTimer(TimerAccess::interval(t));
}

}  // namespace

void Timer::Impl::timerCallback() { TimerAccess::fire(owner); }

double now_ms() {
    return g_test_clock ? g_test_now : juce::Time::getMillisecondCounterHiRes();
}

Timer::Timer(std::function<void()> tick) : tick_(std::move(tick)) {}

Timer::~Timer() {
    stop();
    delete impl_;
}

void Timer::set_callback(std::function<void()> tick) { tick_ = std::move(tick); }

void Timer::start(int interval_ms) {
    const bool was_running = running();
    interval_ = std::max(1, interval_ms);
    if (!was_running) running_list().push_back(this);
    if (g_test_clock) {
        due_ = g_test_now + interval_;
        order_ = g_next_order++;
    } else {
        start_real(*this);
    }
}

void Timer::stop() {
    if (!running()) return;
    interval_ = 0;
    forget(this);
    if (impl_) impl_->stopTimer();
}

Animation::Animation() { timer_.set_callback([this] { tick(); }); }

Animation::~Animation() { animations().erase(this); }

void Animation::start(double duration_ms, Step step, Done done) {
    cancel();
    step_ = std::move(step);
    done_ = std::move(done);
    progress_ = 0;
    if (duration_ms <= 0 || g_finish_at_once) {
        finish();
        return;
    }
    start_ = now_ms();
    duration_ = duration_ms;
    animations().insert(this);
    timer_.start(animation_interval_ms);
}

void Animation::cancel() {
    timer_.stop();
    animations().erase(this);
}

void Animation::finish() {
    cancel();
    progress_ = 1;
    // Copies: either call may delete this animation.
    Step step = std::move(step_);
    Done done = std::move(done_);
    step_ = nullptr;
    done_ = nullptr;
    if (step) step(1.0);
    if (done) done();
}

void Animation::tick() {
    const double p = (now_ms() - start_) / duration_;
    if (p >= 1) {
        finish();
        return;
    }
    progress_ = std::max(0.0, p);
    auto step = step_;
    if (step) step(progress_);
}

void test_clock(bool on) {
    if (on == g_test_clock) {
        if (on) g_test_now = 0;
        return;
    }
    g_test_clock = on;
    g_test_now = 0;
    // Running timers carry over to the other clock.
    for (Timer *t : running_list()) {
        if (on) {
            if (auto *impl = TimerAccess::impl(*t)) impl->stopTimer();
            TimerAccess::due(*t) = TimerAccess::interval(*t);
            TimerAccess::order(*t) = g_next_order++;
        } else {
            start_real(*t);
        }
    }
    if (!on) {
        // Animations measured on the test clock restart their measure now.
        for (Animation *a : std::vector<Animation *>(animations().begin(), animations().end()))
            a->finish();
    }
}

bool test_clock_on() { return g_test_clock; }

void advance(double ms) {
    if (!g_test_clock) return;
    const double target = g_test_now + std::max(0.0, ms);
    for (;;) {
        Timer *next = nullptr;
        for (Timer *t : running_list()) {
            const double due = TimerAccess::due(*t);
            if (due > target) continue;
            if (!next || due < TimerAccess::due(*next) ||
                (due == TimerAccess::due(*next) && TimerAccess::order(*t) < TimerAccess::order(*next)))
                next = t;
        }
        if (!next) break;
        g_test_now = TimerAccess::due(*next);
        TimerAccess::due(*next) += TimerAccess::interval(*next);
        TimerAccess::order(*next) = g_next_order++;
        TimerAccess::fire(*next);
    }
    g_test_now = target;
}

void finish_animations() {
    // Finishing one may start or end others. Animations that a `done` starts
    // again are finished too, up to a bound, so that one restarting itself
    // forever cannot hang the caller.
    for (int pass = 0; pass < 100 && !animations().empty(); ++pass) {
        std::vector<Animation *> now(animations().begin(), animations().end());
        for (Animation *a : now)
            if (animations().count(a)) a->finish();
    }
}

void animations_finish_at_once(bool on) { g_finish_at_once = on; }

size_t running_timers() { return running_list().size(); }

}  // namespace kiv::ui
