// Fitting the window around the canvas when the drawer opens or closes.
#include <gtest/gtest.h>

#include "views/framefit.h"

namespace kiv::views {
namespace {

// Chrome of 40 above and 20 below turns the 500 high frame at y 100 into a 440 high canvas at y
// 140. The chrome's drawer width is 0 unless open, while savedDrawerWidth stays 300, so a closing
// request still carries the width to give back.
FitRequest request(int frameX, int frameW, bool open, bool fullScreen = false) {
    FitRequest r;
    r.area = {0, 0, 1920, 1080};
    r.frameScreen = {frameX, 100, frameW, 500};
    r.chrome.top = 40;
    r.chrome.bottom = 20;
    r.chrome.drawerOpen = open;
    r.chrome.drawerWidth = open ? 300 : 0;
    r.contentScreen = {frameX, 140, frameW, 440};
    r.fullScreen = fullScreen;
    r.drawerExpanding = true;
    r.savedDrawerWidth = 300;
    return r;
}

TEST(FrameFitTest, ConversionsAddAndRemoveTheChromeAndTheOpenDrawer) {
    FrameChrome c;
    c.left = 10, c.top = 40, c.right = 12, c.bottom = 20;
    c.drawerOpen = true;
    c.drawerWidth = 250;
    juce::Rectangle<int> content(100, 140, 600, 400);
    auto window = windowBoundsForContent(content, c);
    // The 3 is the divider, counted because the drawer is open: 600 + 10 + 12 + 3 + 250 = 875
    // wide, and 400 + 40 + 20 = 460 high.
    EXPECT_EQ(window, juce::Rectangle<int>(90, 100, 600 + 10 + 12 + 3 + 250, 460));
    EXPECT_EQ(contentBoundsForWindow(window, c), content);
    // The chrome alone takes 275 by 60 pixels, more than this window has, so the size stops at 0
    // and does not go negative.
    EXPECT_EQ(contentBoundsForWindow({0, 0, 50, 30}, c).getWidth(), 0);
    EXPECT_EQ(contentBoundsForWindow({0, 0, 50, 30}, c).getHeight(), 0);
}

TEST(FrameFitTest, TheWindowGrowsAroundTheCanvasWhenThereIsRoom) {
    FitPlan p = planFit(request(100, 800, true));
    EXPECT_TRUE(p.moveWindow);
    EXPECT_FALSE(p.windowCannotGrow);
    EXPECT_EQ(p.drawerWidth, 300);
    EXPECT_EQ(p.windowTarget, juce::Rectangle<int>(100, 100, 800 + 3 + 300, 500));
    EXPECT_EQ(p.contentScreen, juce::Rectangle<int>(100, 140, 800, 440));  // the canvas stays put
}

TEST(FrameFitTest, LittleRoomNarrowsTheCanvasAndClosingGivesTheWidthBack) {
    // 1920 - 1500 - 400 - 10 = 10 pixels of room: under 280.
    FitPlan open = planFit(request(1500, 400, true));
    EXPECT_TRUE(open.windowCannotGrow);
    EXPECT_FALSE(open.moveWindow);
    EXPECT_TRUE(open.moveContent);
    EXPECT_EQ(open.contentWidthChange, -300);
    FitRequest closing = request(1500, 400, false);
    // Closing needs to know what opening decided. With this set the window stays and the canvas
    // widens by 303, the saved 300 plus the divider's 3, though opening took only 300.
    closing.cannotGrowBefore = open.windowCannotGrow;
    FitPlan close = planFit(closing);
    EXPECT_FALSE(close.moveWindow);
    EXPECT_TRUE(close.moveContent);
    EXPECT_EQ(close.contentWidthChange, 303);
}

TEST(FrameFitTest, BetweenTheMinimumAndTheSavedWidthTheDrawerTakesTheRoom) {
    // 1920 - 1300 - 300 - 10 = 310 pixels: at least 280, less than 400.
    FitRequest r = request(1300, 300, true);
    r.savedDrawerWidth = 400;
    r.chrome.drawerWidth = 400;
    FitPlan p = planFit(r);
    EXPECT_FALSE(p.windowCannotGrow);
    EXPECT_EQ(p.drawerWidth, 310);
    EXPECT_TRUE(p.moveWindow);
    EXPECT_EQ(p.windowTarget.getWidth(), 300 + 3 + 310);
    // The right edge lands at 1300 + 613 = 1913: the divider's 3 pixels come out of the 10 kept
    // free, not out of the 310 of room.
    EXPECT_LE(p.windowTarget.getRight(), 1920);
}

TEST(FrameFitTest, AFullScreenWindowIsNeverResized) {
    for (bool open : {true, false}) {
        FitPlan p = planFit(request(0, 1920, open, true));
        EXPECT_FALSE(p.moveWindow) << open;
        EXPECT_TRUE(p.windowCannotGrow) << open;
    }
}

}  // namespace
}  // namespace kiv::views
