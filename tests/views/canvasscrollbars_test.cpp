// The canvas's scroll bars as the "Show Scroll Bars" preference sets them:
// 11 pixels wide and fading out after use while it is "Dynamically" (0),
// 15 pixels wide and always shown otherwise; a change of the preference
// reaches the open windows at once. Read from the drawn viewport.
#include <algorithm>

#include "app/preferences.h"
#include "graphics/uitime.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "viewfixture.h"
#include "views/canvas/patcherviewport.h"

namespace kiv::test {
namespace {

class CanvasScrollbarsTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        savedkiv_ = gensym("kiv")->thing;
        gensym("kiv")->thing = app_object_for_test();
        before_ = preferences_getlong(gensym("setscrollbarmode"));
        ui::test_clock(true);
    }
    void TearDown() override {
        ui::test_clock(false);
        preferences_setlong(gensym("setscrollbarmode"), before_);
        ViewTest::TearDown();
        gensym("kiv")->thing = savedkiv_;
    }
    // A shown patcher whose box lies far beyond its window: both bars show.
    views::PatcherViewport *shown_viewport() {
        jpatcher *p = load(patcher_text(R"("rect":[100,100,400,300])", {vbox_json("far", 2000, 1500)}));
        t_patcherview *v = view(p);
        object_method(v, gensym("vis"));
        canvas(v)->updateExtent();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        return canvas(v)->getViewport();
    }
    // How far from the right edge the vertical bar's ink reaches on the rows
    // through its thumb (the view is at the top): the drawn viewport is
    // compared with the same drawing without the bar; 0 when they agree.
    static int ink_reach(views::PatcherViewport *vp) {
        juce::ScrollBar &bar = vp->getVerticalScrollBar();
        const juce::Image drawn = vp->createComponentSnapshot(vp->getLocalBounds(), true, 1.0f);
        const float alpha = bar.getAlpha();
        bar.setAlpha(0.0f);
        const juce::Image bare = vp->createComponentSnapshot(vp->getLocalBounds(), true, 1.0f);
        bar.setAlpha(alpha);
        int reach = 0;
        for (int y = 4; y < 40; ++y)
            for (int x = drawn.getWidth() - 1; x >= drawn.getWidth() - 40; --x)
                if (drawn.getPixelAt(x, y) != bare.getPixelAt(x, y)) reach = std::max(reach, drawn.getWidth() - x);
        return reach;
    }
    void *savedkiv_ = nullptr;
    int64_t before_ = 0;
};

TEST_F(CanvasScrollbarsTest, TheBarsWidthFollowsThePreferenceAndDynamicBarsFade) {
    NEED_DISPLAY();
    // The thumb is drawn `inset` pixels inside the bar's left edge (the
    // fading style's thumb sits closer to it), so its ink reaches
    // width - inset pixels from the right edge of the view.
    struct Case {
        long mode;
        int width, inset;
        bool fades;
    } cases[] = {{0, 11, 2, true}, {1, 15, 4, false}, {2, 15, 4, false}};
    for (const Case &c : cases) {
        preferences_setlong(gensym("setscrollbarmode"), c.mode);
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " (read back "
                                        << preferences_getlong(gensym("setscrollbarmode")) << ")");
        views::PatcherViewport *vp = shown_viewport();
        ASSERT_TRUE(vp->getVerticalScrollBar().isVisible());
        EXPECT_EQ(vp->getScrollBarThickness(), c.width);
        EXPECT_EQ(vp->getVerticalScrollBar().getWidth(), c.width);
        // Drawn where a bar of that width puts its thumb.
        const int reach = ink_reach(vp);
        EXPECT_NEAR(reach, c.width - c.inset, 1) << "no bar of that width drawn";
        // Half way through the fade time a fading bar is on its way out; after
        // it, gone from the screen (a bar that does not fade stays).
        ui::advance(350);
        if (c.fades) {
            EXPECT_GT(vp->getVerticalScrollBar().getAlpha(), 0.0f);
            EXPECT_LT(vp->getVerticalScrollBar().getAlpha(), 1.0f);
        }
        ui::advance(400);
        EXPECT_EQ(ink_reach(vp) == 0, c.fades);
        // Scrolling shows it again.
        vp->setViewPosition(0, 10);
        vp->setViewPosition(0, 0);
        EXPECT_GT(ink_reach(vp), 0);
    }
}

TEST_F(CanvasScrollbarsTest, AChangedPreferenceReachesAnOpenWindowAtOnce) {
    NEED_DISPLAY();
    preferences_setlong(gensym("setscrollbarmode"), 0);
    views::PatcherViewport *vp = shown_viewport();
    EXPECT_EQ(vp->getScrollBarThickness(), 11);
    ui::advance(800);
    EXPECT_EQ(ink_reach(vp), 0) << "faded";
    preferences_setlong(gensym("setscrollbarmode"), 1);
    EXPECT_EQ(vp->getScrollBarThickness(), 15);
    EXPECT_EQ(vp->getVerticalScrollBar().getWidth(), 15);
    EXPECT_NEAR(ink_reach(vp), 15 - 4, 1) << "shown again, wide";
    ui::advance(1000);
    EXPECT_NEAR(ink_reach(vp), 15 - 4, 1) << "and kept";
}

}  // namespace
}  // namespace kiv::test
