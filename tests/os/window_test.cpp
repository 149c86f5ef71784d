// The window stand-in: stacking with the floating band, states, style
// masking, the frame border and the application's activation.
#include <gtest/gtest.h>

#include <vector>

#include "os/window.h"

namespace kiv::os {
namespace {

// Checks a window model whose stacking order, states, test frame and activation are kept for the
// whole process, so the fixture resets it before and after each test. Windows are named by keys,
// here the addresses of four fixture members, which are distinct. The stacking order is listed
// from front to back, with the floating windows ahead of the others.
class WindowStandInTest : public ::testing::Test {
protected:
    void SetUp() override { window_reset_for_tests(); }
    void TearDown() override {
        window_reset_for_tests();
        // Removed separately, so that no listener stays installed for the next test.
        app_set_activation_listener(nullptr);
    }
    int a = 0, b = 0, c = 0, f = 0;
    WindowKey A = &a, B = &b, C = &c, F = &f;
    using Order = std::vector<WindowKey>;
};

TEST_F(WindowStandInTest, NewWindowsGoToTheFrontOfTheirBand) {
    window_add(A, WINDOW_TITLEBAR);
    window_add(F, WINDOW_FLOATING);
    window_add(B, WINDOW_TITLEBAR);
    // B came last but still goes behind F, as it enters at the front of the lower band.
    EXPECT_EQ(window_zorder(), (Order{F, B, A}));
    EXPECT_EQ(window_above(B), F);
    EXPECT_EQ(window_below(B), A);
    EXPECT_EQ(window_above(F), nullptr);
    EXPECT_EQ(window_below(A), nullptr);
    EXPECT_TRUE(window_topmost(F));
    EXPECT_FALSE(window_topmost(A));
}

TEST_F(WindowStandInTest, RestackingKeepsTheBandsApart) {
    for (WindowKey w : {A, B, C}) window_add(w, 0);
    window_add(F, WINDOW_FLOATING);
    // Each window was added in front of the one before, so the order is the reverse of the adding.
    EXPECT_EQ(window_zorder(), (Order{F, C, B, A}));
    window_tofront(A);
    EXPECT_EQ(window_zorder(), (Order{F, A, C, B}));
    window_toback(A);
    EXPECT_EQ(window_zorder(), (Order{F, C, B, A}));
    // C, the first argument, goes directly behind B.
    window_placebehind(C, B);
    EXPECT_EQ(window_zorder(), (Order{F, B, C, A}));
    // A document window never enters the band, a floating one never leaves it.
    window_placebehind(F, A);
    EXPECT_EQ(window_zorder().front(), F);
    window_toback(F);
    EXPECT_EQ(window_zorder().front(), F);
    // Placing a window behind itself must not drop or double it, so four remain.
    window_placebehind(A, A);
    EXPECT_EQ(window_zorder().size(), 4u);
    // Changing the floating bit moves a window between the bands.
    window_add(A, WINDOW_FLOATING);
    // Adding a known window again restyles it without a second entry, and A enters at the front of
    // its new band.
    EXPECT_EQ(window_zorder(), (Order{A, F, B, C}));
    window_settopmost(C, true);
    EXPECT_EQ(window_zorder().front(), C);
    window_remove(B);
    EXPECT_FALSE(window_known(B));
    EXPECT_EQ(window_above(B), nullptr);
}

TEST_F(WindowStandInTest, States) {
    window_add(A, 0);
    // The three states are kept side by side: setting one does not clear another.
    window_setmaximised(A, true);
    window_setminimised(A, true);
    window_setfullscreen(A, true);
    EXPECT_TRUE(window_maximised(A));
    EXPECT_TRUE(window_minimised(A));
    EXPECT_TRUE(window_fullscreen(A));
    EXPECT_FALSE(window_maximised(B));  // unknown windows have no state
    // Setting a state on an unknown window does not make it known.
    window_setmaximised(B, true);
    EXPECT_FALSE(window_maximised(B));
}

TEST_F(WindowStandInTest, StyleMasking) {
    // A floating window loses its taskbar bit and is reported as on top instead. WINDOW_NOTITLE
    // takes the title bar and the close button away, and neither it nor the HUD bit is left in the
    // result.
    struct Row {
        uint32_t style, masked;
        bool on_top;
    } rows[] = {
        {WINDOW_TASKBAR | WINDOW_TITLEBAR | WINDOW_CLOSE, WINDOW_TASKBAR | WINDOW_TITLEBAR | WINDOW_CLOSE, false},
        {WINDOW_TASKBAR | WINDOW_TITLEBAR | WINDOW_FLOATING, WINDOW_TITLEBAR, true},
        {WINDOW_TASKBAR | WINDOW_TITLEBAR | WINDOW_CLOSE | WINDOW_NOTITLE, WINDOW_TASKBAR, false},
        {WINDOW_TASKBAR | WINDOW_HUD, WINDOW_TASKBAR, false},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(window_mask_style(r.style), r.masked) << r.style;
        EXPECT_EQ(window_wants_on_top(r.style), r.on_top) << r.style;
    }
}

TEST_F(WindowStandInTest, TestFrameOverridesTheNativeOne) {
    // The fields run left, top and so on, so the native top is 2 and the native left is 1.
    FrameBorder native{1, 2, 3, 4};
    EXPECT_EQ(window_frame(native).top, 2);
    window_set_test_frame({8, 30, 8, 8});
    EXPECT_TRUE(window_test_frame_set());
    EXPECT_EQ(window_frame(native).top, 30);
    // Once cleared, the native border passed in comes back unchanged.
    window_clear_test_frame();
    EXPECT_EQ(window_frame(native).left, 1);
}

// Stands outside the test because the listener is a lambda without captures.
std::vector<bool> g_changes;

TEST_F(WindowStandInTest, ActivationReportsChangesOnly) {
    g_changes.clear();
    app_set_activation_listener([](bool active) { g_changes.push_back(active); });
    // -1 means that no activation has been reported yet.
    EXPECT_EQ(app_activation_state(), -1);
    app_report_activation(true);
    app_report_activation(true);
    simulate_app_activation(false);
    simulate_app_activation(false);
    simulate_app_activation(true);
    // Five calls give three entries, since the repeated true and the repeated false change
    // nothing. Reported and simulated activations go through the same comparison.
    EXPECT_EQ(g_changes, (std::vector<bool>{true, false, true}));
    bool active = false;
    EXPECT_TRUE(app_activation_simulated(&active));
    EXPECT_TRUE(active);
    EXPECT_EQ(app_activation_state(), 1);
}

}  // namespace
}  // namespace kiv::os
