// What lets an idle program's message thread sleep: the tooltip window polls
// the pointer only while the pointer moves over the program's windows, the
// caret of an editor without the keyboard focus stops blinking, and a display
// that reports no refresh rate is taken to refresh at 60 Hz.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

#include "dataview/realinput.h"
#include "shell/idlewake.h"
#include "shell/lookandfeel.h"

namespace {

using namespace kiv;
using kiv::test::OnDesktop;

// The tooltip window and the caret derive privately from the UI library's
// timer: a cast in the old notation reaches it.
bool polling(juce::TooltipWindow &tip) { return ((juce::Timer *)&tip)->isTimerRunning(); }
bool blinking(shell::KivCaretComponent &caret) { return ((juce::Timer *)&caret)->isTimerRunning(); }

void run_for(int ms) {
    const juce::uint32 end = juce::Time::getMillisecondCounter() + juce::uint32(ms);
    while (juce::Time::getMillisecondCounter() < end) juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
}

shell::KivCaretComponent *caret_of(juce::Component &c) {
    if (auto *k = dynamic_cast<shell::KivCaretComponent *>(&c)) return k;
    for (juce::Component *child : c.getChildren())
        if (auto *k = caret_of(*child)) return k;
    return nullptr;
}

TEST(IdleWakeTest, TheTooltipPollsOnlyWhileThePointerMovesOverTheProgramsWindows) {
    KIV_NEEDS_DISPLAY();
    juce::TooltipWindow tip;
    juce::Component window;
    OnDesktop shown(window, {100, 100, 200, 100});
    shell::tooltip_wake_source(window, true);
    shell::tooltip_sleep_attach(&tip);
    EXPECT_TRUE(shell::tooltip_awake());
    EXPECT_TRUE(polling(tip));

    // At rest it stops polling; a move over the window starts it again.
    shell::tooltip_rest_now();
    EXPECT_FALSE(shell::tooltip_awake());
    EXPECT_FALSE(polling(tip));
    shown.move({50, 50});
    EXPECT_TRUE(shell::tooltip_awake());
    EXPECT_TRUE(polling(tip));

    // A tip shown when it went to sleep goes at the click that wakes it.
    tip.displayTip({150, 150}, "a tip");
    shell::tooltip_rest_now();
    run_for(300);
    EXPECT_TRUE(tip.isVisible());
    shown.click({60, 50});
    EXPECT_TRUE(polling(tip));
    run_for(300);
    EXPECT_FALSE(tip.isVisible());

    // A window no longer listened to wakes nothing.
    shell::tooltip_wake_source(window, false);
    shell::tooltip_rest_now();
    shown.move({70, 40});
    EXPECT_FALSE(shell::tooltip_awake());
    shell::tooltip_sleep_attach(nullptr);
}

TEST(IdleWakeTest, ACaretBlinksOnlyWhileItsEditorHasTheKeyboardFocus) {
    KIV_NEEDS_DISPLAY();
    juce::Component window;
    window.setLookAndFeel(&shell::kiv_lookandfeel());
    juce::TextEditor a, b;
    window.addAndMakeVisible(a);
    window.addAndMakeVisible(b);
    a.setBounds(10, 10, 150, 24);
    b.setBounds(10, 50, 150, 24);
    OnDesktop shown(window, {100, 100, 200, 100});
    a.setText("typed", false);
    a.grabKeyboardFocus();
    run_for(50);
    shell::KivCaretComponent *caret = caret_of(a);
    ASSERT_NE(caret, nullptr);
    ASSERT_TRUE(a.hasKeyboardFocus(false));
    EXPECT_TRUE(blinking(*caret));
    // It blinks on while the editor keeps the focus.
    run_for(900);
    EXPECT_TRUE(blinking(*caret));

    // The focus goes elsewhere: at its next tick the caret hides and stops.
    b.grabKeyboardFocus();
    run_for(500);
    EXPECT_FALSE(caret->isVisible());
    EXPECT_FALSE(blinking(*caret));
    // The focus comes back: it blinks again.
    a.grabKeyboardFocus();
    run_for(50);
    EXPECT_TRUE(blinking(*caret));
    EXPECT_TRUE(caret->isVisible());
    window.setLookAndFeel(nullptr);
}

TEST(IdleWakeTest, ADisplayWithoutARefreshRateIsTakenAsSixtyHertz) {
    KIV_NEEDS_DISPLAY();
    const juce::Displays &displays = juce::Desktop::getInstance().getDisplays();
    ASSERT_FALSE(displays.displays.isEmpty());
    std::vector<std::optional<double>> before;
    for (const auto &d : displays.displays) before.push_back(d.verticalFrequencyHz);
    shell::display_refresh_fallback();
    for (int i = 0; i < displays.displays.size(); ++i) {
        const std::optional<double> now = displays.displays.getReference(i).verticalFrequencyHz;
        ASSERT_TRUE(now.has_value());
        if (before[size_t(i)] && *before[size_t(i)] > 0.0)
            EXPECT_EQ(*now, *before[size_t(i)]);  // a rate the display reports stays
        else
            EXPECT_EQ(*now, 60.0);
    }
}

}  // namespace
