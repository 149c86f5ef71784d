// Interface timers and animations on the test clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/uitime.h"

namespace {

using namespace kiv::ui;

// Drives timers and animations on a clock that moves only when a test calls advance, so due times
// can be checked exactly and no test has to wait. SetUp switches the test clock on and TearDown
// switches it off again. TearDown also clears the finish-at-once switch, which is global and would
// otherwise carry over from a test that stopped early.
class UiTimeTest : public ::testing::Test {
protected:
    void SetUp() override { test_clock(true); }
    void TearDown() override {
        animations_finish_at_once(false);
        test_clock(false);
    }
};

TEST_F(UiTimeTest, TicksFireInDueOrderAndTheClockReadsEachDueTime) {
    std::vector<std::string> log;
    Timer a([&] { log.push_back("a@" + std::to_string(int(now_ms()))); });
    Timer b([&] { log.push_back("b@" + std::to_string(int(now_ms()))); });
    a.start(30);
    b.start(20);
    advance(59);
    EXPECT_EQ(log, (std::vector<std::string>{"b@20", "a@30", "b@40"}));
    EXPECT_EQ(now_ms(), 59);
    advance(1);  // 60: both due; a started first
    EXPECT_EQ(log.back(), "b@60");
    EXPECT_EQ(log[log.size() - 2], "a@60");
    EXPECT_EQ(running_timers(), 2u);
    a.stop();
    b.stop();
    EXPECT_EQ(running_timers(), 0u);
}

TEST_F(UiTimeTest, ATickMayStopRestartOrDeleteItsOwnTimer) {
    int ticks = 0;
    auto t = std::make_unique<Timer>();
    t->set_callback([&] {
        // Destroys the timer while its own callback is running, so nothing after this call may use
        // the captures.
        if (++ticks == 2) t.reset();
    });
    t->start(10);
    advance(100);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(running_timers(), 0u);

    Timer r;
    int restarts = 0;
    r.set_callback([&] {
        ++restarts;
        r.start(50);  // restart from now: next due 50 ms later
    });
    r.start(10);
    advance(61);
    // The first tick comes at 10 and restarts with 50, so the next is due at 60; the one after
    // that, at 110, lies beyond 61.
    EXPECT_EQ(restarts, 2);  // at 10 and 60
    r.stop();
}

TEST_F(UiTimeTest, RestartingTakesTheNewIntervalFromNow) {
    int ticks = 0;
    Timer t([&] { ++ticks; });
    t.start(100);
    advance(90);
    t.start(100);
    advance(90);
    // The clock is at 180, well past the first due time of 100, but the restart at 90 moved it to
    // 190.
    EXPECT_EQ(ticks, 0);
    advance(10);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(t.interval_ms(), 100);
    t.start(0);  // below 1 ms counts as 1 ms
    EXPECT_EQ(t.interval_ms(), 1);
}

TEST_F(UiTimeTest, AnimationEndsExactlyAtOneThenCallsDone) {
    std::vector<double> steps;
    int done = 0;
    Animation a;
    a.start(100, [&](double p) { steps.push_back(p); }, [&] { ++done; });
    EXPECT_TRUE(a.running());
    advance(50);
    ASSERT_FALSE(steps.empty());
    EXPECT_LT(steps.back(), 1.0);
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_GT(steps[i], steps[i - 1]);
    // Goes to 250, far beyond the end at 100: the last step is still exactly 1.0 and done is
    // called once.
    advance(200);
    EXPECT_EQ(steps.back(), 1.0);
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(a.running());
    EXPECT_EQ(running_timers(), 0u);
}

TEST_F(UiTimeTest, CancelStopsWithoutDoneAndDeletingCancels) {
    int done = 0;
    double last = -1;
    Animation a;
    a.start(100, [&](double p) { last = p; }, [&] { ++done; });
    advance(40);
    a.cancel();
    const double at = last;
    // Runs past the original end at 100, so a cancelled animation that was still active would show
    // up.
    advance(200);
    EXPECT_EQ(last, at);
    EXPECT_EQ(done, 0);

    auto b = std::make_unique<Animation>();
    b->start(100, [&](double) {}, [&] { ++done; });
    b.reset();
    advance(200);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(running_timers(), 0u);
}

TEST_F(UiTimeTest, AnimationsFinishAtOnceOnRequest) {
    int done = 0;
    std::vector<double> steps;
    Animation a, b;
    a.start(1000, [&](double p) { steps.push_back(p); }, [&] { ++done; });
    // A done that deletes its own animation is allowed.
    auto c = std::make_unique<Animation>();
    c->start(500, nullptr, [&] { ++done; c.reset(); });
    finish_animations();
    EXPECT_EQ(done, 2);
    // The animation never advanced on the clock; finishing gives it a single step, straight to
    // 1.0.
    EXPECT_EQ(steps, std::vector<double>{1.0});
    EXPECT_EQ(c, nullptr);

    animations_finish_at_once(true);
    b.start(1000, nullptr, [&] { ++done; });
    EXPECT_EQ(done, 3);
    EXPECT_FALSE(b.running());

    // Zero or negative durations finish at once without the switch too.
    animations_finish_at_once(false);
    b.start(0, nullptr, [&] { ++done; });
    EXPECT_EQ(done, 4);
}

TEST_F(UiTimeTest, AnAnimationRestartingItselfForeverCannotHangFinishing) {
    Animation a;
    int dones = 0;
    std::function<void()> again = [&] {
        ++dones;
        // Each done starts the animation again, so finishing has to give up at some point instead
        // of waiting until none is left.
        a.start(100, nullptr, again);
    };
    a.start(100, nullptr, again);
    finish_animations();
    EXPECT_GT(dones, 0);
    // again is destroyed before a, so the animation is stopped while the function it calls back
    // still exists.
    a.cancel();
}

}  // namespace
