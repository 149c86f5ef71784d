// Window fitting and the drawer on real windows under Xvfb: the window grows
// around a canvas that stays put, the drawer takes the room there is, a
// window without room or in full screen makes room inside instead, real
// drags on the divider close or keep the drawer, and resizing the window with
// Ctrl held resizes the drawer instead of the canvas.
#include <gtest/gtest.h>

#include <algorithm>

#include "graphics/uitime.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/patcherview.h"
#include "shell/toplevelwindow.h"
#include "viewfixture.h"
#include "views/drawercontroller.h"
#include "views/frame.h"

namespace kiv::test {
namespace {

using kiv::views::PatcherFrameComponent;

constexpr int kSaved = 400;  // the drawer width saved before each test

class FrameFittingTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        savedDefault_ = kiv::drawer_default_width();
        kiv::ui::animations_finish_at_once(true);
    }
    void TearDown() override {
        kiv::ui::animations_finish_at_once(false);
        kiv::ui::test_clock(false);
        ViewTest::TearDown();
        kiv::drawer_set_default_width(savedDefault_);
    }
    // A view in its own window, with the drawer's saved width set.
    PatcherFrameComponent *shown() {
        jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,400.0,300.0])", {vbox_json("obj-1", 10, 10)}));
        if (!p) return nullptr;
        v_ = view(p);
        made.push_back(v_);
        object_method(v_, gensym("vis"));
        if (v_->drawercontroller) object_attr_setlong(v_->drawercontroller, gensym("drawerwidth"), kSaved);
        return v_->frame;
    }
    // Puts the window so that `room` pixels are left between the frame's right
    // edge (plus the 10 pixels kept free) and the monitor's right edge.
    juce::Component *place(PatcherFrameComponent *f, int room, int width = 500) {
        juce::Component *top = f->getTopLevelComponent();
        auto area = juce::Desktop::getInstance().getDisplays().getDisplayForRect(top->getScreenBounds())->userArea;
        top->setBounds(0, area.getY() + 40, width, 300);
        int rightInset = top->getScreenBounds().getRight() - f->getScreenBounds().getRight();
        int x = area.getRight() - rightInset - 10 - room - width;
        top->setBounds(x, area.getY() + 40, width, 300);
        return top;
    }
    // Frees the view now (before the next one of a table's rows).
    void drop() {
        made.erase(std::remove(made.begin(), made.end(), static_cast<void *>(v_)), made.end());
        object_free(v_);
        v_ = nullptr;
    }
    t_patcherview *v_ = nullptr;
    juce::Component content_;
    long savedDefault_ = 0;
};

TEST_F(FrameFittingTest, WithRoomTheWindowGrowsAroundACanvasThatStaysPut) {
    NEED_DISPLAY();
    PatcherFrameComponent *f = shown();
    ASSERT_NE(f, nullptr);
    juce::Component *top = place(f, 600);
    const auto window = top->getBounds();
    const auto canvas = v_->canvas->getScreenBounds();

    f->openDrawer(&content_);
    EXPECT_TRUE(f->isDrawerOpen());
    EXPECT_EQ(top->getBounds(), window.withWidth(window.getWidth() + 3 + kSaved));
    EXPECT_EQ(v_->canvas->getScreenBounds(), canvas);
    EXPECT_EQ(f->drawer->getWidth(), kSaved);
    EXPECT_EQ(f->drawer->getX(), v_->canvas->getRight() + 3);
    EXPECT_EQ(content_.getBounds(), juce::Rectangle<int>(0, 0, kSaved, f->getHeight()));
    long w = 0;
    object_method(v_, gensym("getdrawerwidth"), &w);
    EXPECT_EQ(w, kSaved);

    f->closeDrawer();
    EXPECT_FALSE(f->isDrawerOpen());
    EXPECT_EQ(top->getBounds(), window);
    EXPECT_EQ(v_->canvas->getScreenBounds(), canvas);
    EXPECT_FALSE(f->drawer->isVisible());
    f->closeDrawer();  // closed already: nothing
    EXPECT_EQ(top->getBounds(), window);
    f->drawer->setContent(nullptr);
}

TEST_F(FrameFittingTest, WhileTheWindowAnimatesTheCanvasKeepsItsPlaceAndSize) {
    NEED_DISPLAY();
    PatcherFrameComponent *f = shown();
    ASSERT_NE(f, nullptr);
    juce::Component *top = place(f, 600);
    const auto window = top->getBounds();
    const auto canvas = v_->canvas->getScreenBounds();
    kiv::ui::animations_finish_at_once(false);
    kiv::ui::test_clock(true);
    f->openDrawer(&content_);
    kiv::ui::advance(100);
    EXPECT_TRUE(f->windowFollows);
    EXPECT_GT(top->getWidth(), window.getWidth());
    EXPECT_LT(top->getWidth(), window.getWidth() + 3 + kSaved);
    EXPECT_EQ(v_->canvas->getScreenBounds(), canvas);
    // A change before the end finishes the running fit first.
    f->finishAnimation();
    EXPECT_FALSE(f->windowFollows);
    EXPECT_EQ(top->getWidth(), window.getWidth() + 3 + kSaved);
    EXPECT_EQ(v_->canvas->getScreenBounds(), canvas);
    f->closeDrawer();
    kiv::ui::advance(300);
    EXPECT_EQ(top->getBounds(), window);
    f->drawer->setContent(nullptr);
}

TEST_F(FrameFittingTest, TheDrawerTakesTheRoomThereIs) {
    NEED_DISPLAY();
    struct Case {
        int room;
        bool windowGrows;
        int drawer;  // the drawer's width once open
    } cases[] = {
        {600, true, kSaved},
        {kSaved, true, kSaved},
        {300, true, 300},
        {280, true, 280},
        {279, false, kSaved - 3},
        {100, false, kSaved - 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("room " + std::to_string(c.room));
        PatcherFrameComponent *f = shown();
        ASSERT_NE(f, nullptr);
        juce::Component *top = place(f, c.room);
        const auto window = top->getBounds();
        const auto canvas = v_->canvas->getScreenBounds();
        f->openDrawer(&content_);
        EXPECT_EQ(f->drawer->getWidth(), c.drawer);
        if (c.windowGrows) {
            EXPECT_EQ(top->getBounds(), window.withWidth(window.getWidth() + 3 + c.drawer));
            EXPECT_EQ(v_->canvas->getScreenBounds(), canvas);
        } else {
            // The window stays; the canvas narrows by the saved width.
            EXPECT_EQ(top->getBounds(), window);
            EXPECT_EQ(v_->canvas->getScreenBounds(), canvas.withWidth(canvas.getWidth() - kSaved));
            EXPECT_EQ(f->drawer->getRight(), f->getWidth());
        }
        f->closeDrawer();
        // Closing gives the width back.
        EXPECT_EQ(top->getBounds(), window);
        EXPECT_EQ(v_->canvas->getScreenBounds(), canvas);
        f->drawer->setContent(nullptr);
        drop();
    }
}

TEST_F(FrameFittingTest, AFullScreenWindowIsNeverResized) {
    NEED_DISPLAY();
    PatcherFrameComponent *f = shown();
    ASSERT_NE(f, nullptr);
    auto *window = dynamic_cast<kiv::shell::KivTopLevelWindow *>(f->getTopLevelComponent());
    ASSERT_NE(window, nullptr);
    place(f, 600);
    window->setFullScreenState(true);
    ASSERT_TRUE(f->isFullScreen());
    const auto full = window->getBounds();
    const auto canvas = v_->canvas->getScreenBounds();
    f->openDrawer(&content_);
    EXPECT_EQ(window->getBounds(), full);
    EXPECT_EQ(v_->canvas->getScreenBounds(), canvas.withWidth(canvas.getWidth() - kSaved));
    EXPECT_TRUE(f->drawer->isVisible());
    f->closeDrawer();
    EXPECT_EQ(window->getBounds(), full);
    EXPECT_EQ(v_->canvas->getScreenBounds(), canvas);
    f->drawer->setContent(nullptr);
    window->setFullScreenState(false);
}

TEST_F(FrameFittingTest, ReleasingTheDividerBelow50ClosesTheDrawerElseSavesItsWidth) {
    NEED_DISPLAY();
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    struct Case {
        int dragRight;
        bool open;
        long saved;
    } cases[] = {
        {kSaved - 50, true, 50},
        {kSaved - 49, false, kSaved},
        {kSaved + 100, false, kSaved},  // past the start width: 0
        {-120, true, kSaved + 120},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("drag " + std::to_string(c.dragRight));
        PatcherFrameComponent *f = shown();
        ASSERT_NE(f, nullptr);
        juce::Component *top = place(f, 800);
        f->openDrawer(&content_);
        ASSERT_EQ(f->drawer->getWidth(), kSaved);
        Input in(*top);
        juce::Point<int> at(1, f->getHeight() / 2);
        in.move(*f->divider, at);
        in.press(*f->divider, at, left);
        juce::Point<int> to = at + juce::Point<int>(c.dragRight, 0);
        in.move(*f->divider, to, left);
        if (c.dragRight > kSaved) EXPECT_EQ(f->drawer->getWidth(), 0);
        else EXPECT_EQ(f->drawer->getWidth(), kSaved - c.dragRight);
        EXPECT_EQ(f->drawer->getX(), v_->canvas->getRight() + 3);
        in.release(*f->divider, to);
        EXPECT_EQ(f->isDrawerOpen(), c.open);
        EXPECT_EQ(object_attr_getlong(v_->drawercontroller, gensym("drawerwidth")), c.saved);
        if (f->isDrawerOpen()) f->closeDrawer();
        f->drawer->setContent(nullptr);
        drop();
    }
}

TEST_F(FrameFittingTest, ACanvasPushedByTheDrawerScrollsBackUnlessTheUserScrolled) {
    NEED_DISPLAY();
    for (bool userScrolls : {false, true}) {
        SCOPED_TRACE(userScrolls ? "user scrolls" : "left alone");
        jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,400.0,300.0])", {vbox_json("obj-1", 600, 40)}));
        ASSERT_NE(p, nullptr);
        v_ = view(p);
        made.push_back(v_);
        object_method(v_, gensym("vis"));
        object_attr_setlong(v_->drawercontroller, gensym("drawerwidth"), kSaved);
        PatcherFrameComponent *f = v_->frame;
        place(f, 100);
        patcherview_selectbox(v_, box(p, "obj-1"));
        auto *vp = v_->canvas->getViewport();
        ASSERT_EQ(vp->getViewPosition(), juce::Point<int>(0, 0));
        f->openDrawer(&content_);
        // The narrowed canvas scrolled the selected box into sight.
        EXPECT_GT(vp->getViewPosition().x, 0);
        if (userScrolls) vp->setViewPosition(50, 0);  // still in reach once the canvas widens
        juce::Point<int> before = vp->getViewPosition();
        f->closeDrawer();
        EXPECT_EQ(vp->getViewPosition(), userScrolls ? before : juce::Point<int>(0, 0));
        f->drawer->setContent(nullptr);
        drop();
    }
}

TEST_F(FrameFittingTest, TheWindowConstrainerWorksInCanvasBounds) {
    NEED_DISPLAY();
    PatcherFrameComponent *f = shown();
    ASSERT_NE(f, nullptr);
    place(f, 800);
    f->openDrawer(&content_);
    // The frame's conversions: the open drawer and divider lie outside the canvas.
    juce::Rectangle<int> win(0, 0, 900, 300);
    auto content = f->contentBoundsForWindow(win);
    EXPECT_EQ(content, juce::Rectangle<int>(0, 0, 900 - 3 - kSaved, 300));
    EXPECT_EQ(f->windowBoundsForContent(content), win);
    auto &conv = kiv::shell::patcher_frame_conversions();
    ASSERT_NE(conv.contentForWindow, nullptr);
    juce::Rectangle<int> r = win;
    EXPECT_TRUE(conv.contentForWindow(f, r));
    EXPECT_EQ(r, content);
    juce::Component plain;
    EXPECT_FALSE(conv.contentForWindow(&plain, r));
    // A window shrunk below its drawer keeps a canvas of at least the minimum.
    kiv::shell::PatcherBoundsConstrainer constrainer(v_);
    constrainer.setMinimumSize(50, 50);
    juce::Rectangle<int> proposed = f->getTopLevelComponent()->getBounds().withWidth(100);
    constrainer.checkBounds(proposed, f->getTopLevelComponent()->getBounds(), {}, false, false, false, true);
    EXPECT_GE(proposed.getWidth(), 50 + 3 + kSaved);
    f->closeDrawer();
    f->drawer->setContent(nullptr);
}

TEST_F(FrameFittingTest, ResizingTheWindowWithCtrlHeldResizesTheDrawerInstead) {
    NEED_DISPLAY();
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    const juce::ModifierKeys ctrlLeft(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    struct Case {
        const char *name;
        bool ctrl;
        int dragRight;   // the window's right edge moves by this much
        int canvasGrows; // how much wider the canvas gets
        int drawer;      // the drawer's width afterwards
    } cases[] = {
        {"ctrl, wider", true, 100, 0, kSaved + 100},
        {"ctrl, narrower", true, -100, 0, kSaved - 100},
        {"ctrl, drawer down to 50", true, -(kSaved - 50), 0, 50},
        // The drag's first half narrows the drawer to 220; the second would
        // leave it 40 wide, under 50: it keeps 220 and the canvas gives way.
        {"ctrl, drawer under 50", true, -(kSaved - 40), -(kSaved - 40) / 2, kSaved - (kSaved - 40) / 2},
        {"no ctrl, wider", false, 100, 100, kSaved},
        {"no ctrl, narrower", false, -100, -100, kSaved},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PatcherFrameComponent *f = shown();
        ASSERT_NE(f, nullptr);
        auto *window = dynamic_cast<kiv::shell::KivTopLevelWindow *>(f->getTopLevelComponent());
        ASSERT_NE(window, nullptr);
        place(f, 800, 600);
        f->openDrawer(&content_);
        ASSERT_EQ(f->drawer->getWidth(), kSaved);
        // A resizer of the library along the window's edges, working through
        // the window's constrainer as the window system's size loop does.
        auto border = std::make_unique<juce::ResizableBorderComponent>(window, &window->constrainer);
        border->setBorderThickness(juce::BorderSize<int>(4));
        window->juce::Component::addAndMakeVisible(*border);
        border->setBounds(window->getLocalBounds());
        border->setAlwaysOnTop(true);
        const int canvasWidth = v_->canvas->getWidth();
        const int windowWidth = window->getWidth();

        // A real drag of the window's right edge.
        Input in(*window);
        juce::Point<int> at(border->getWidth() - 2, border->getHeight() / 2);
        const juce::ModifierKeys held = c.ctrl ? ctrlLeft : left;
        in.move(*border, at);
        in.press(*border, at, held);
        in.move(*border, at + juce::Point<int>(c.dragRight / 2, 0), held);
        in.move(*border, at + juce::Point<int>(c.dragRight, 0), held);
        EXPECT_TRUE(window->constrainer.userSizing);
        in.release(*border, at + juce::Point<int>(c.dragRight, 0), c.ctrl ? juce::ModifierKeys(juce::ModifierKeys::ctrlModifier) : juce::ModifierKeys());
        EXPECT_FALSE(window->constrainer.userSizing);
        juce::ModifierKeys::currentModifiers = {};
        window->juce::Component::removeChildComponent(border.get());
        border.reset();

        EXPECT_EQ(window->getWidth(), windowWidth + c.dragRight);
        EXPECT_EQ(v_->canvas->getWidth(), canvasWidth + c.canvasGrows);
        EXPECT_EQ(f->drawer->getWidth(), c.drawer);
        EXPECT_EQ(f->drawer->getRight(), f->getWidth());
        EXPECT_EQ(f->drawer->getX(), v_->canvas->getRight() + 3);
        // The width the user gave the drawer is kept.
        EXPECT_EQ(object_attr_getlong(v_->drawercontroller, gensym("drawerwidth")), c.drawer);
        f->closeDrawer();
        f->drawer->setContent(nullptr);
        drop();
    }
}

}  // namespace
}  // namespace kiv::test
