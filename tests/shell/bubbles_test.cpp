// Bubbles and the popup API: text and content size, placement beside points
// and rectangles, following, covering, time-outs with hover, and popup_show.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "graphics/uitime.h"
#include "graphics/desktop_gui.h"
#include "kiv/kiv.h"
#include "kiv/popup.h"
#include "shell/bubbles.h"

namespace kiv::test {
namespace {

using shell::MyBubbleMessageComponent;
using shell::PopupComponent;

bool gui_available() { return desktop_gui_available(); }

// A text at least `width` pixels wide in the bubble's font.
juce::String text_wider_than(const juce::Font &font, float width) {
    // The trailing blank counts while the loop measures and is trimmed afterwards, so callers ask
    // for clearly more than the limit they want to pass: the wrap test asks for 300 against a
    // limit of 250.
    juce::String s;
    while (font.getStringWidthFloat(s) < width) s << "word ";
    return s.trimEnd();
}

// A patcher view stand-in: answers its canvas and the component of one box.
struct TestView {
    object_header header;
    juce::Component *canvas;
    void *box;
    juce::Component *boxcomponent;
};

// With a null canvas *out is left as it was, so a caller must set its variable to null before
// asking. The answer goes through out; the return value is null either way.
void *view_patchercomponent(TestView *x, juce::Component **out) {
    if (out && x->canvas) *out = x->canvas;
    return nullptr;
}
// The box is compared by address and never read through, which lets the tests use plain ints as
// box objects.
void *view_boxcomponent(TestView *x, void *box, juce::Component **out) {
    if (out && box == x->box) *out = x->boxcomponent;
    return nullptr;
}

class_record *testview_class() {
    static class_record *c = [] {
        class_record *k = class_new("bubbles_testview", nullptr, nullptr, long(sizeof(TestView)), nullptr, 0);
        // The two handlers have different signatures, so each is cast to a plain function pointer
        // first and then to the common method type. Both use atomtype_cant, as they take raw
        // pointers and not atoms.
        auto m = [](auto f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); };
        class_addmethod(k, m(&view_patchercomponent), "patchercomponent", atomtype_cant, 0);
        class_addmethod(k, m(&view_boxcomponent), "boxcomponent", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Puts a window with a canvas and a box on the desktop, and makes a view object that points at
// them. The box lies at 100, 100 in a window at 300, 300, so its screen rectangle starts at 400,
// 400. Time-outs and fades run on the test clock, which the tests move with ui::advance.
class BubbleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip returns from SetUp here, but gtest still calls TearDown. That is why TearDown
        // tests view and saved_front before using them.
        if (!gui_available()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        ui::test_clock(true);
        saved_front = shell::bubble_app_in_front;
        // Bubbles depend on this hook to show beside a component. A fixed true makes the tests
        // independent of which program has the focus.
        shell::bubble_app_in_front = [] { return true; };
        // A window with a canvas and one box component in it.
        window = std::make_unique<juce::Component>();
        window->setBounds(300, 300, 500, 400);
        canvas = std::make_unique<juce::Component>();
        canvas->setBounds(0, 0, 500, 400);
        box = std::make_unique<juce::Component>();
        box->setBounds(100, 100, 80, 20);
        window->addAndMakeVisible(*canvas);
        canvas->addAndMakeVisible(*box);
        window->addToDesktop(juce::ComponentPeer::windowIsTemporary);
        window->setVisible(true);
        view = static_cast<TestView *>(object_alloc(testview_class()));
        view->canvas = canvas.get();
        view->box = &boxobject;
        view->boxcomponent = box.get();
    }
    void TearDown() override {
        // The view goes first because it holds raw pointers to the canvas and the box. The
        // components then go from child to parent; a test may have reset the box already, and a
        // second reset does nothing.
        if (view) object_free(view);
        box.reset();
        canvas.reset();
        window.reset();
        if (saved_front) shell::bubble_app_in_front = saved_front;
        ui::animations_finish_at_once(false);
        ui::test_clock(false);
    }

    bool (*saved_front)() = nullptr;
    std::unique_ptr<juce::Component> window, canvas, box;
    int boxobject = 0;  // stands for the box object the view knows
    TestView *view = nullptr;
};

// ---- text and size ----------------------------------------------------------------------------

TEST_F(BubbleTest, LineBreaksBecomeBlanksOnOneLine) {
    MyBubbleMessageComponent b;
    b.setText("one\ntwo\r\nthree");
    // Each line-break character turns into a blank of its own: a lone line feed gives one,
    // carriage return plus line feed gives two, hence the double blank before the last word.
    EXPECT_EQ(b.text(), "one two  three");
    EXPECT_FALSE(b.wrapped());
    int w = 0, h = 0;
    b.getContentSize(w, h);
    EXPECT_EQ(h, int(std::ceil(b.font().getHeight())));
}

TEST_F(BubbleTest, ContentWidthIsTheTextWidthPlusEightOrNineteenWithADot) {
    MyBubbleMessageComponent b;
    b.setText("hello bubble");
    int w = 0, h = 0;
    b.getContentSize(w, h);
    EXPECT_EQ(b.textWidth(), int(std::ceil(b.font().getStringWidthFloat("hello bubble"))));
    EXPECT_EQ(w, b.textWidth() + 8);
    b.addActivityIndicator(0xffffe680, 0xff999999, 0);
    b.addActivityIndicator(0xff000000, 0xff000000, 1);  // ignored: one exists
    b.getContentSize(w, h);
    // The dot adds 11 to the 8 of the plain bubble: a text 70 wide gives 78 without it and 89 with
    // it.
    EXPECT_EQ(w, b.textWidth() + 19);
    EXPECT_EQ(b.activityIndicator()->style(), 0);
}

TEST_F(BubbleTest, ATextWiderThan250Wraps) {
    MyBubbleMessageComponent b;
    b.setText(text_wider_than(b.font(), 300));
    EXPECT_TRUE(b.wrapped());
    EXPECT_LE(b.layout().getWidth(), 250.0f);
    EXPECT_GT(b.layout().getNumLines(), 1);
    int w = 0, h = 0;
    b.getContentSize(w, h);
    EXPECT_EQ(w, int(std::ceil(b.layout().getWidth())) + 8);
    EXPECT_GT(h, int(std::ceil(b.font().getHeight())));
}

TEST_F(BubbleTest, TheIndicatorFlashesFor175Ms) {
    MyBubbleMessageComponent b;
    b.addActivityIndicator(0xffffe680, 0xff999999, 0);
    b.activityIndicator()->start();
    EXPECT_TRUE(b.activityIndicator()->flashing());
    ui::advance(174);
    EXPECT_TRUE(b.activityIndicator()->flashing());
    // The end is exact: at 174 ms the flash is still on, and millisecond 175 switches it off.
    ui::advance(1);
    EXPECT_FALSE(b.activityIndicator()->flashing());
}

// ---- placement --------------------------------------------------------------------------------

// The user area of the screen the tests run on.
juce::Rectangle<int> screen() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea; }

// Four target rectangles, each with the most room on one side.
struct SideCase {
    juce::Rectangle<int> t;
    const char *side;
};
std::vector<SideCase> side_cases() {
    // Each target lies 10 pixels from one screen edge, so the opposite side has the most room. In
    // an area of 1000 by 800 the third target leaves 770 below it and 450 on either side. The last
    // two cases rely on a screen less than about twice as wide as it is high.
    const juce::Rectangle<int> u = screen();
    return {{{u.getX() + 10, u.getCentreY(), 40, 20}, "right"},
            {{u.getRight() - 50, u.getCentreY(), 40, 20}, "left"},
            {{u.getCentreX() - 50, u.getY() + 10, 100, 20}, "below"},
            {{u.getCentreX() - 50, u.getBottom() - 30, 100, 20}, "above"}};
}

TEST_F(BubbleTest, PlacingNearAPointPicksTheSideByHalfRoomAndPreference) {
    const juce::Rectangle<int> u = screen();
    const juce::Rectangle<int> t(u.getCentreX() - 100, u.getCentreY(), 200, 40);
    // The points lie at a quarter and three quarters of the 200 by 40 target, so each is clearly
    // in one half: 50 and 150 around the middle 100, 10 and 30 around the middle 20.
    const int l = t.getX() + 50, r = t.getX() + 150, top = t.getY() + 10, bottom = t.getY() + 30;
    struct Case {
        int px, py, side;
        bool right, below;
    } cases[] = {
        {r, top, 0, true, false},                  // right half, upper half: right, above
        {l, bottom, 0, false, true},               // left half, lower half: left, below
        {r, bottom, -1, false, true},              // preference -1: always left
        {l, bottom, 1, true, true},                // preference 1: right even in the left half
        {u.getRight() - 10, bottom, 0, false, true}, // no room on the right: left
    };
    for (const Case &c : cases) {
        MyBubbleMessageComponent b;
        b.setText("x");
        b.setSidePreference(c.side);
        b.placeNearPoint(c.px, c.py, t);
        // bodyBounds and tip are relative to the component; adding its position gives the
        // coordinates the target is in.
        const juce::Rectangle<int> body = b.bodyBounds() + b.getPosition();
        EXPECT_EQ(body.getX() > c.px, c.right) << c.px << "," << c.py << " side " << c.side;
        EXPECT_EQ(body.getY() > t.getY(), c.below) << c.px << "," << c.py;
        const juce::Point<float> tip = b.tip() + b.getPosition().toFloat();
        // The tip stands 5 pixels from the point on both axes, towards the body. In the first
        // case, right and above, that is px + 5 and py - 5.
        EXPECT_EQ(tip.x, float(c.right ? c.px + 5 : c.px - 5));
        EXPECT_EQ(tip.y, float(c.below ? c.py + 5 : c.py - 5));
    }
}

TEST_F(BubbleTest, PlacingNearARectangleUsesTheSideWithMostRoom) {
    for (const SideCase &c : side_cases()) {
        MyBubbleMessageComponent b;
        b.setText("x");
        b.setPinMarker(5, 3, 1, true);
        b.placeNearRect(c.t);
        EXPECT_FALSE(b.pinMarkerOn());
        const juce::Rectangle<int> body = b.bodyBounds() + b.getPosition();
        const std::string side = c.side;
        if (side == "right") {
            // The body keeps at least 16 pixels from the target: one that ends at x 50 allows a
            // body from x 66 on. The other branches check the same distance on their own side.
            EXPECT_GE(body.getX(), c.t.getRight() + 10 + 6);
        } else if (side == "left") {
            EXPECT_LE(body.getRight(), c.t.getX() - 10 - 6);
        } else if (side == "below") {
            EXPECT_GE(body.getY(), c.t.getBottom() + 10 + 6);
        } else {
            EXPECT_LE(body.getBottom(), c.t.getY() - 10 - 6);
        }
        // The component holds the body and the tip, with the margin around.
        EXPECT_TRUE(b.getLocalBounds().contains(b.bodyBounds()));
    }
}

TEST_F(BubbleTest, PinMarkerAndArrowShapes) {
    MyBubbleMessageComponent b;
    b.setText("x");
    b.setArrow(true);
    b.setPinMarker(6, 3, 1, true);
    EXPECT_EQ(b.pinMarkerColour(), 0x4c0000ffu);
    b.placeNearPoint(500, 300, {450, 290, 100, 20});
    EXPECT_FALSE(b.pinMarkerPath().isEmpty());
    EXPECT_TRUE(b.getLocalBounds().toFloat().contains(b.pinMarkerPath().getBounds()));
    // Beside a rectangle the arrow reaches the tip, on every side.
    for (const SideCase &c : side_cases()) {
        b.placeNearRect(c.t);
        // The tip lies outside the body rectangle but inside the bounds of the path, so the path
        // must include the arrow. The half pixel allows for rounding. One bubble is placed four
        // times, so each placement has to rebuild the path for its side.
        EXPECT_TRUE(b.bodyPath().getBounds().expanded(0.5f).contains(b.tip())) << c.side;
        EXPECT_FALSE(b.bodyBounds().toFloat().contains(b.tip()));
    }
}

// ---- following, covering, time-outs -------------------------------------------------------------

TEST_F(BubbleTest, FollowingShowsAndTracksTheComponent) {
    // The test doesn't delete the popup: it deletes itself when its target goes. The SafePointer
    // turns null at that moment, while p dangles and must not be used after the box is reset.
    auto *p = new PopupComponent(box.get());
    juce::Component::SafePointer<PopupComponent> alive(p);
    p->show("hi");
    EXPECT_TRUE(p->isVisible());
    EXPECT_TRUE(p->timeoutRunning());
    const int x0 = p->getX();
    // The box moves from x 100 to 160, and the bubble must follow by the same 60 within this call;
    // the clock isn't advanced.
    box->setTopLeftPosition(160, 100);
    EXPECT_EQ(p->getX(), x0 + 60);
    box.reset();  // the target goes away: so does the bubble
    EXPECT_EQ(alive.getComponent(), nullptr);
}

TEST_F(BubbleTest, AHiddenTargetDeletesTheBubble) {
    juce::Component::SafePointer<PopupComponent> alive(new PopupComponent(box.get()));
    alive->show("hi");
    box->setVisible(false);
    EXPECT_EQ(alive.getComponent(), nullptr);
}

TEST_F(BubbleTest, ACoveredTargetOrAnotherProgramInFrontShowsNothing) {
    juce::Component cover;
    const juce::Rectangle<int> r = box->getScreenBounds();
    // The box ends at 480, 420 on the screen, so the cover starts at 475, 415 and hides a patch of
    // 5 by 5 pixels. That much is enough for followComponent to refuse.
    cover.setBounds(r.getRight() - 5, r.getBottom() - 5, 40, 40);  // over one corner
    cover.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    cover.setVisible(true);
    cover.toFront(false);
    {
        MyBubbleMessageComponent b;
        b.setText("covered");
        EXPECT_FALSE(b.followComponent(box.get()));
        EXPECT_FALSE(b.isVisible());
    }
    // With the cover gone, the hook's false is what makes the next bubble refuse; TearDown puts
    // the saved hook back.
    cover.setVisible(false);
    shell::bubble_app_in_front = [] { return false; };
    MyBubbleMessageComponent b;
    b.setText("behind");
    EXPECT_FALSE(b.followComponent(box.get()));
    EXPECT_FALSE(b.followComponent(nullptr));
}

TEST_F(BubbleTest, TheTimeoutFadesOutAndDeletesButHoverKeepsIt) {
    juce::Component::SafePointer<PopupComponent> p(new PopupComponent(box.get()));
    p->show("hi");
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    // An event built by hand, so that mouseEnter and mouseExit can be called directly without
    // moving a real pointer.
    const juce::MouseEvent e(source, {}, {}, 1.0f, 0, 0, 0, 0, p.getComponent(), p.getComponent(),
                             juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false);
    p->mouseEnter(e);
    EXPECT_TRUE(p->hovering());
    ui::advance(3000);
    ASSERT_NE(p.getComponent(), nullptr);
    p->mouseExit(e);  // a fresh 1.5 s
    ui::advance(1499);
    ASSERT_NE(p.getComponent(), nullptr);
    EXPECT_EQ(p->getAlpha(), 1.0f);
    ui::advance(1);    // times out: fades over 250 ms
    ASSERT_NE(p.getComponent(), nullptr);
    ui::advance(300);
    EXPECT_EQ(p.getComponent(), nullptr);
}

TEST_F(BubbleTest, AFadeInRunsOverItsTimeAndNoFadeOutDeletesAtOnce) {
    auto *b = new MyBubbleMessageComponent;
    juce::Component::SafePointer<MyBubbleMessageComponent> alive(b);
    b->setText("fading");
    // The first time is the fade-in, the second the fade-out. Half of 200 ms should give an alpha
    // near 0.5, checked loosely between 0.3 and 0.7; 220 ms in all is past the end.
    b->setFadeTimes(200, 0);
    b->placeNearRect(box->getScreenBounds());
    b->fadeIn();
    EXPECT_TRUE(b->isOnDesktop());  // placed nowhere else: on the desktop
    EXPECT_TRUE(b->isVisible());
    EXPECT_EQ(b->getAlpha(), 0.0f);
    ui::advance(100);
    EXPECT_GT(b->getAlpha(), 0.3f);
    EXPECT_LT(b->getAlpha(), 0.7f);
    ui::advance(120);
    EXPECT_EQ(b->getAlpha(), 1.0f);
    // With a fade-out time of 0 the deletion happens inside this call, so b dangles from here on.
    b->fadeOutAndDelete();
    EXPECT_EQ(alive.getComponent(), nullptr);
}

// ---- the popup API ----------------------------------------------------------------------------

TEST_F(BubbleTest, PopupShowNeedsACanvasThatShowsTheBox) {
    popup *h = popup_new();
    view->canvas = nullptr;  // the view answers no canvas
    popup_show(h, &boxobject, view, "nothing");
    EXPECT_EQ(shell::popup_bubble(h), nullptr);
    view->canvas = canvas.get();
    int other = 0;
    popup_show(h, &other, view, "not this box");
    EXPECT_EQ(shell::popup_bubble(h), nullptr);
    popup_show(h, &boxobject, nullptr, "no view");
    EXPECT_EQ(shell::popup_bubble(h), nullptr);
    popup_show(nullptr, &boxobject, view, "no handle");
    popup_free(h);
    popup_free(nullptr);
}

TEST_F(BubbleTest, PopupShowMakesOneBubbleAndANewOneAfterItWentAway) {
    popup *h = popup_new();
    popup_show(h, &boxobject, view, "first");
    PopupComponent *b = shell::popup_bubble(h);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->isOnDesktop());
    EXPECT_TRUE(b->isVisible());
    EXPECT_EQ(b->text(), "first");
    EXPECT_EQ(b->target(), box.get());
    EXPECT_TRUE(b->activityIndicator()->flashing());
    popup_show(h, &boxobject, view, "second");
    EXPECT_EQ(shell::popup_bubble(h), b);
    EXPECT_EQ(b->text(), "second");
    // Without a fade the 1.5 s time-out alone takes the bubble away. The handle then answers null
    // instead of a stale pointer, and b must not be used any more.
    ui::animations_finish_at_once(true);
    ui::advance(1500);  // timed out and gone
    EXPECT_EQ(shell::popup_bubble(h), nullptr);
    popup_show(h, &boxobject, view, "third");
    ASSERT_NE(shell::popup_bubble(h), nullptr);
    EXPECT_EQ(shell::popup_bubble(h)->text(), "third");
    popup_free(h);  // deletes the bubble
}

}  // namespace
}  // namespace kiv::test
