// The message loop run for a given time (as every modal loop runs it) sleeps
// until an event comes or the time is up, rather than waking every
// millisecond to look; events that come meanwhile are still handled at once.
// A wake is counted as the message thread's voluntary context switches.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

long voluntary_switches() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

TEST(DispatchLoopTest, WaitingWithNothingToDoSleepsUntilTheTimeIsUp) {
    juce::ScopedJuceInitialiser_GUI gui;
    auto *mm = juce::MessageManager::getInstance();
    mm->runDispatchLoopUntil(50);
    const juce::uint32 start = juce::Time::getMillisecondCounter();
    const long before = voluntary_switches();
    EXPECT_TRUE(mm->runDispatchLoopUntil(400));
    const long wakes = voluntary_switches() - before;
    EXPECT_GE(juce::Time::getMillisecondCounter() - start, 400u);
    // A loop that looked every millisecond would have slept some 400 times.
    EXPECT_LT(wakes, 40) << "the loop slept " << wakes << " times in 400 ms";
}

TEST(DispatchLoopTest, AMessagePostedWhileTheLoopWaitsIsHandledBeforeItsTimeIsUp) {
    juce::ScopedJuceInitialiser_GUI gui;
    auto *mm = juce::MessageManager::getInstance();
    std::atomic<bool> handled{false};
    std::atomic<juce::uint32> at{0};
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        juce::MessageManager::callAsync([&] {
            at = juce::Time::getMillisecondCounter();
            handled = true;
        });
    });
    const juce::uint32 start = juce::Time::getMillisecondCounter();
    EXPECT_TRUE(mm->runDispatchLoopUntil(4000));
    poster.join();
    ASSERT_TRUE(handled);
    // Posted a tenth of a second in: handled long before the loop's time was
    // up (a loop that missed the wake would handle it only at its end).
    EXPECT_LT(at - start, 3000u);
}

TEST(DispatchLoopTest, AModalLoopWaitingForTheUserSleeps) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Component question;
    question.setBounds(40, 40, 200, 120);
    question.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    question.setVisible(true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    // The user answers after half a second.
    juce::Timer::callAfterDelay(500, [&] { question.exitModalState(7); });
    const long before = voluntary_switches();
    EXPECT_EQ(question.runModalLoop(), 7);
    const long wakes = voluntary_switches() - before;
    EXPECT_LT(wakes, 100) << "the modal loop slept " << wakes << " times in 500 ms";
}

}  // namespace
