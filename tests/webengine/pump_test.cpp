// The engine's pump on JUCE's message loop: timer pacing by the requested
// delay, no nested passes, other threads only posting, and pages loading
// with JUCE's loop as the only loop.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <thread>

#include "webengine/webtest.h"
#include "webview/eventloop.h"

namespace kiv {
namespace {

class WebEnginePump : public ::testing::Test {
protected:
    void SetUp() override { test::shared_engine(); }
};

TEST_F(WebEnginePump, ArmsTheTimerForTheDelayAtMost33Ms) {
    struct Case {
        int64_t delay;
        int armed;
    } cases[] = {{500, 33}, {34, 33}, {33, 33}, {10, 10}, {1, 1}};
    for (const Case &c : cases) {
        int64_t passes = cef_pumpstate().passes;
        cef_pump_scheduled(c.delay);
        PumpState s = cef_pumpstate();
        EXPECT_TRUE(s.timer_running) << c.delay;
        EXPECT_EQ(s.timer_interval_ms, c.armed) << c.delay;
        EXPECT_EQ(s.passes, passes) << c.delay;  // a wait, not a pass
    }
}

TEST_F(WebEnginePump, NoDelayRunsAPassAtOnce) {
    for (int64_t delay : {int64_t(0), int64_t(-5)}) {
        int64_t passes = cef_pumpstate().passes;
        cef_pump_scheduled(delay);
        PumpState s = cef_pumpstate();
        EXPECT_EQ(s.passes, passes + 1) << delay;
        // The pass armed the next one.
        EXPECT_TRUE(s.timer_running) << delay;
        EXPECT_LE(s.timer_interval_ms, 33) << delay;
    }
}

TEST_F(WebEnginePump, ARequestDuringAPassStartsNoNestedPass) {
    CefRefPtr<test::TestPage> page(new test::TestPage(test::file_page("<title>n</title>")));
    ASSERT_TRUE(page->ready());
    int calls = 0;
    bool nested = false;
    page->on_message = [&] {
        // The page's answer arrives inside an engine pass.
        PumpState before = cef_pumpstate();
        EXPECT_TRUE(before.in_work);
        cef_pump_scheduled(0);
        cef_pump_scheduled(-1);
        if (cef_pumpstate().passes != before.passes) nested = true;
        ++calls;
    };
    ASSERT_TRUE(page->eval("1 + 1"));
    EXPECT_GE(calls, 1);
    EXPECT_FALSE(nested);
    page->on_message = nullptr;
    page->close();
}

TEST_F(WebEnginePump, AnotherThreadOnlyPosts) {
    // Let what is pending run first.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    PumpState before = cef_pumpstate();
    std::thread other([] { cef_geteventloophandler()->scheduleWork(0); });
    other.join();
    PumpState after = cef_pumpstate();
    EXPECT_EQ(after.passes, before.passes);
    EXPECT_EQ(after.timer_running, before.timer_running);
    EXPECT_EQ(after.timer_interval_ms, before.timer_interval_ms);
    // On the main thread the request becomes a pass.
    EXPECT_TRUE(test::run_until([&] { return cef_pumpstate().passes > before.passes; }));
}

TEST_F(WebEnginePump, APageLoadsWithJuceLoopAsTheOnlyLoop) {
    CefRefPtr<test::TestPage> page(new test::TestPage(test::file_page("<title>Only JUCE</title><p>x</p>")));
    int64_t passes = cef_pumpstate().passes;
    ASSERT_TRUE(page->ready());
    CefRefPtr<CefValue> title = page->eval("document.title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->GetString().ToString(), "Only JUCE");
    EXPECT_GT(cef_pumpstate().passes, passes);
    // After every pass the next was due within 33 ms.
    EXPECT_LE(cef_pumpstate().longest_rearm_ms, 33);
    page->close();
}

}  // namespace
}  // namespace kiv
