// Pieces of the patcher window frame: edge positioners, sliding bars, and the
// divider and drawer under real drags.
#include "graphics/uitime.h"
#include "kernel/kernel.h"
#include "viewfixture.h"
#include "views/drawercontroller.h"
#include "views/framepieces.h"

namespace kiv::test {
namespace {

using namespace kiv::views;

TEST(ComponentPositionerTest, EdgesMoveOrStretchWithoutNegativeSizes) {
    juce::Component watched, positioned;
    watched.setBounds(100, 50, 200, 40);
    const struct {
        // edge picks the side of the watched component: 0 left, 1 right, 2 top, 3 bottom. With
        // keep 1 the positioned component moves whole against that side; with keep 0 only its
        // facing edge moves and the opposite one stays. The watched one spans x 100 to 300 and y
        // 50 to 90, so edge 0 with keep 0 stretches 20..70 to 20..100.
        int edge, keep, offset;
        juce::Rectangle<int> start, result;
    } cases[] = {
        {0, 0, 0, {20, 0, 50, 10}, {20, 0, 80, 10}},      // right edge to watched.x
        {0, 1, 0, {20, 0, 50, 10}, {50, 0, 50, 10}},      // moved left of watched.x
        {1, 0, 0, {250, 0, 100, 10}, {300, 0, 50, 10}},   // left edge to watched.right
        {1, 0, 0, {250, 0, 20, 10}, {300, 0, 0, 10}},     // past its right edge: width 0
        {1, 1, 5, {0, 0, 30, 10}, {305, 0, 30, 10}},
        {3, 1, -40, {0, 0, 30, 40}, {0, 50, 30, 40}},     // a hidden bar: tucked under the anchor
        {3, 0, 0, {0, 60, 30, 20}, {0, 90, 30, 0}},
        {2, 0, 0, {0, 10, 30, 100}, {0, 10, 30, 40}},
    };
    for (const auto &k : cases) {
        positioned.setBounds(k.start);
        // The constructor has to place the component itself, as the watched one does not move in
        // this loop.
        ComponentPositioner p(&watched, &positioned, k.edge, k.keep, k.offset);
        EXPECT_EQ(positioned.getBounds(), k.result) << k.edge << "/" << k.keep;
    }
    // It follows the watched component.
    positioned.setBounds(0, 0, 30, 10);
    ComponentPositioner follow(&watched, &positioned, 3, 1, 0);
    // Nothing calls the positioner here: the move alone must shift the other component to the new
    // bottom edge, 70 + 40.
    watched.setBounds(100, 70, 200, 40);
    EXPECT_EQ(positioned.getY(), 110);
}

class FramePiecesTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        // On the test clock time stands still until a test moves it, so a slide just started is
        // still running on the next line.
        kiv::ui::test_clock(true);
    }
    void TearDown() override {
        kiv::ui::test_clock(false);
        ViewTest::TearDown();
    }
};

TEST_F(FramePiecesTest, ABarSlidesOnlyWhenItsStateChangesAndKeepsItsPictureWhenEmptied) {
    NEED_DISPLAY();
    juce::Component frame, top, left, right, message;
    frame.setBounds(0, 0, 600, 400);
    top.setBounds(0, 0, 600, 30);
    left.setBounds(0, 30, 20, 370);
    right.setBounds(580, 30, 20, 370);
    message.setSize(100, 24);
    PatcherFrameBarContainerComponent bar(&top, &left, &right, &message);
    // The bar lies between the side bars, x 20 to 580, with its bottom on the toolbar's: 30 - 24 =
    // 6.
    EXPECT_EQ(bar.getBounds(), juce::Rectangle<int>(20, 6, 560, 24));  // tucked under the toolbar
    EXPECT_FALSE(bar.countsAsVisible());
    bar.setShown(true, 250);
    EXPECT_TRUE(bar.isSliding());
    kiv::ui::finish_animations();
    EXPECT_EQ(bar.getY(), 30);
    EXPECT_TRUE(bar.countsAsVisible());
    bar.setShown(true, 250);
    EXPECT_FALSE(bar.isSliding());
    bar.setShown(false, 250);
    // The content goes while the bar is still sliding out, so a snapshot has to stand in for it
    // until the slide ends.
    bar.setContent(nullptr);
    EXPECT_TRUE(bar.snapshot.isValid());
    kiv::ui::finish_animations();
    EXPECT_EQ(bar.getBottom(), 30);
}

// Notes what a drag asks for. The test's callbacks only write to these fields and lay nothing out,
// so the widths are the requested ones.
struct Closing : DrawerDividerHandling {
    using DrawerDividerHandling::DrawerDividerHandling;
    std::vector<int> widths;
    int closes = 0;
};

TEST_F(FramePiecesTest, TheDividerDragsTheDrawerWithinTheFrameAndReleasesBelow50Close) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    atom none;
    atom_setsym(&none, gensym(""));
    t_patcherview *v = view(p, {none});
    long savedDefault = kiv::drawer_default_width();
    // Set before the drawer is built, which takes its starting width from it. The default outlives
    // the drawer and the last drag changes it to 50, so the old value is put back at the end.
    kiv::drawer_set_default_width(200);

    juce::Component frame;
    frame.setBounds(100, 100, 600, 400);
    DrawerComponent drawer(&frame, v);
    ASSERT_NE(drawer.controller, nullptr);
    EXPECT_EQ(drawer.getWidth(), 200);
    DividerComponent divider(&drawer);
    frame.addAndMakeVisible(drawer);
    frame.addAndMakeVisible(divider);
    drawer.setBounds(400, 0, 200, 400);
    divider.setBounds(397, 0, 3, 400);
    Closing handling(&drawer);
    handling.relayout = [&](int w) { handling.widths.push_back(w); };
    handling.closeDrawer = [&] { handling.closes++; };
    divider.listener = &handling;
    frame.addToDesktop(0);
    frame.setVisible(true);
    Input in(frame);
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    auto drag = [&](int dx) {
        // Each drag starts from a 200 wide drawer again, so the width asked for is 200 - dx, kept
        // between 0 and 597.
        drawer.setBounds(400, 0, 200, 400);
        in.move(divider, {1, 10});
        in.press(divider, {1, 10}, left);
        in.move(divider, {1 + dx, 10}, left);
        in.release(divider, {1 + dx, 10});
    };
    drag(300);  // right past the drawer's start width
    ASSERT_FALSE(handling.widths.empty());
    EXPECT_EQ(handling.widths.back(), 0);
    EXPECT_EQ(handling.closes, 1);
    drag(-1000);  // left past the frame
    // The frame's 600 less the divider's 3. This release does not close: the next drag takes the
    // count from 1 to 2.
    EXPECT_EQ(handling.widths.back(), 597);
    drag(151);  // 49 wide: closes
    EXPECT_EQ(handling.widths.back(), 49);
    EXPECT_EQ(handling.closes, 2);
    drag(150);  // 50 wide: saved
    EXPECT_EQ(handling.widths.back(), 50);
    EXPECT_EQ(handling.closes, 2);
    EXPECT_EQ(drawer.savedWidth, 50);
    EXPECT_EQ(kiv::drawer_default_width(), 50);
    frame.removeFromDesktop();
    kiv::drawer_set_default_width(savedDefault);
    object_free(v);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(FramePiecesTest, FocusReturnsToTheLastFocusedComponentOrElseToTheCanvas) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 10, 10)}));
    atom none;
    atom_setsym(&none, gensym(""));
    t_patcherview *v = view(p, {none});
    juce::Component window;
    window.setBounds(50, 50, 500, 400);
    PatcherFrameComponentFocusContainer container([v] { return static_cast<void *>(v); });
    container.setBounds(0, 0, 500, 400);
    window.addAndMakeVisible(container);
    auto *cv = canvas(v);
    cv->setBounds(0, 40, 500, 360);
    container.addAndMakeVisible(cv);
    // Held by pointer so that the test can delete it while the container still remembers it.
    auto editor = std::make_unique<juce::TextEditor>();
    editor->setBounds(0, 0, 200, 30);
    container.addAndMakeVisible(*editor);
    window.addToDesktop(0);
    window.setVisible(true);
    editor->grabKeyboardFocus();
    if (!editor->hasKeyboardFocus(false)) {
        // GTEST_SKIP returns at once, so the window and the canvas are detached before it.
        window.removeFromDesktop();
        container.removeChildComponent(cv);
        GTEST_SKIP() << "the display gives no keyboard focus";
    }
    EXPECT_EQ(container.lastFocused.get(), editor.get());
    // The container passes its focus back to the editor while it lives.
    container.grabKeyboardFocus();
    EXPECT_TRUE(editor->hasKeyboardFocus(false));
    // Gone: the canvas takes it.
    editor.reset();
    // The deleted editor was the last focused component; the container's reference has to notice
    // the deletion for this call to reach the canvas.
    container.grabKeyboardFocus();
    EXPECT_TRUE(cv->hasKeyboardFocus(true));
    window.removeFromDesktop();
    // Adding a child hands over no ownership in JUCE, so the canvas is taken out of the container
    // before the view is freed.
    container.removeChildComponent(cv);
    object_free(v);
}

}  // namespace
}  // namespace kiv::test
