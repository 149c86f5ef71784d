// The desktop around the drawing API: key numbers, modifier bits, cursors,
// displays, the High-DPI switch, and desktop windows (owner messages, fades
// on the test clock).
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "graphics/desktop.h"
#include "graphics/uitime.h"
#include "kiv/jdesktop.h"
#include "graphics/desktop_gui.h"
#include "kiv/kiv.h"
#include "support/support.h"

namespace kiv::test {
namespace {

// The first tests check plain conversions of key codes and modifier flags, the next ones displays
// and the High-DPI switch, and the last ones real windows whose events are passed to an owner
// object through methods registered by name. Tests that need a screen ask for the UI library
// first, which starts it on the first call, and are skipped without a display. TestView and Owner
// play the program's side: one answers questions about components, the other records what it is
// sent. Window tests run on a test clock, so fades move only when a test advances it.
bool gui_available() { return desktop_gui_available(); }

// This is a macro because GTEST_SKIP returns from the function it is written in; inside a helper
// function it would leave just the helper, and the test would go on without a display.
#define NEED_DISPLAY() \
    if (!gui_available()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)"

// ---- keys, modifiers, cursors -------------------------------------------------------------------

TEST(DesktopKeysTest, KeyCodesBecomeProgramKeyNumbers) {
    using K = juce::KeyPress;
    // Both cases of a letter give the lower-case code. Special keys get negative numbers that
    // count down: F1 is -17 and F16, fifteen keys later, is -32; the number pad digits run from
    // -33 to -42. F17 and '#' have no number of their own and pass through unchanged.
    const struct {
        long code, jkey;
    } cases[] = {
        {'A', 97}, {'a', 97}, {'Z', 122}, {'7', '7'}, {K::F16Key, -32}, {K::F1Key, -17},
        {K::spaceKey, -2}, {K::escapeKey, -3}, {K::returnKey, -4}, {K::tabKey, -5},
        {K::deleteKey, -6}, {K::backspaceKey, -7}, {K::insertKey, -8}, {K::upKey, -9},
        {K::rightKey, -12}, {K::endKey, -16}, {K::numberPad0, -33}, {K::numberPad9, -42},
        {K::numberPadEquals, -49}, {K::playKey, -51}, {K::rewindKey, -54}, {K::F17Key, K::F17Key},
        {'#', '#'},
    };
    for (const auto &c : cases) EXPECT_EQ(jkeyboard_keycode_to_jkey(c.code), c.jkey) << "code " << c.code;
}

TEST(DesktopKeysTest, ModifierFlagsBecomeProgramBits) {
    using M = juce::ModifierKeys;
    // bits is a sum of flags: control gives 5 = 4 + 1 and the right button 160 = 128 + 32. A
    // keyflag of 1 adds 512, making 517, and a keyflag of 7 adds the same 512, so it counts as set
    // or not set and its value is not merged in.
    const struct {
        int flags;
        long keyflag, bits;
    } cases[] = {
        {M::ctrlModifier, 0, 5},
        {M::ctrlModifier, 1, 517},
        {M::rightButtonModifier, 0, 160},
        {M::shiftModifier, 0, 2},
        {M::altModifier, 0, 8},
        {M::leftButtonModifier, 0, 16},
        {M::middleButtonModifier, 0, 64},
        {0x80, 0, 256},
        {M::shiftModifier | M::altModifier | M::leftButtonModifier, 0, 2 | 8 | 16},
        {0, 7, 512},
    };
    for (const auto &c : cases)
        EXPECT_EQ(jkeyboard_convertmodifiers(c.flags, c.keyflag), c.bits) << "flags " << c.flags;
}

TEST(DesktopKeysTest, KeyPressCharacters) {
    using K = juce::KeyPress;
    // Control turns a letter into its place in the alphabet, 'a' into 1 and 'z' into 26. With alt
    // held as well the letter stays as typed, so both modifiers have to be looked at before
    // converting.
    const juce::ModifierKeys none, ctrl(juce::ModifierKeys::ctrlModifier),
        ctrlalt(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier);
    const struct {
        K key;
        long c;
    } cases[] = {
        {K(K::pageUpKey), 11}, {K(K::pageDownKey), 12}, {K(K::endKey), 4}, {K(K::homeKey), 1},
        {K(K::leftKey), 28},   {K(K::downKey), 31},     {K(K::deleteKey), 127}, {K(K::F5Key), 16},
        {K('x', none, 'x'), 'x'}, {K('a', ctrl, 'a'), 1}, {K('z', ctrl, 'z'), 26}, {K('a', ctrlalt, 'a'), 'a'},
    };
    for (const auto &c : cases) EXPECT_EQ(jkeyboard_keypress_to_char(c.key), c.c) << c.key.getTextDescription();
}

TEST(DesktopKeysTest, CursorTypesFollowTheStandardCursors) {
    NEED_DISPLAY();  // cursors are made by the UI library's windowing
    using C = juce::MouseCursor;
    EXPECT_TRUE(desktop_cursor_for_type(0) == C::NoCursor);
    EXPECT_TRUE(desktop_cursor_for_type(1) == C::NormalCursor);
    EXPECT_TRUE(desktop_cursor_for_type(3) == C::IBeamCursor);
    EXPECT_TRUE(desktop_cursor_for_type(6) == C::PointingHandCursor);
    EXPECT_TRUE(desktop_cursor_for_type(18) == C::BottomRightCornerResizeCursor);
    // Numbers without a cursor of their own, negative ones included, fall back to the normal
    // cursor.
    EXPECT_TRUE(desktop_cursor_for_type(25) == C::NormalCursor);
    EXPECT_TRUE(desktop_cursor_for_type(-1) == C::NormalCursor);
}

// A view that answers its content component, for the cursor functions.
struct TestView {
    // The header comes first, so that a pointer to the view is also a pointer to its header.
    object_header header;
    juce::Component *content;
    // Compared by address and never followed, so a test can use the address of any variable as a
    // box.
    void *box;
    juce::Component *boxcomponent;
};

// The answer goes out through the pointer argument; the return value carries nothing.
void *view_contentcomponent(TestView *x, juce::Component **out) {
    if (out) *out = x->content;
    return nullptr;
}
// For a box the view does not show, *out is left untouched, so a caller has to set it to null
// beforehand to recognise that answer.
void *view_boxcomponent(TestView *x, void *box, juce::Component **out) {
    if (out && box == x->box) *out = x->boxcomponent;
    return nullptr;
}

// The static local makes the class on the first call and returns the same record afterwards, so
// the name is registered once however many tests ask for it.
class_record *testview_class() {
    static class_record *c = [] {
        class_record *k = class_new("desktop_testview", nullptr, nullptr, long(sizeof(TestView)), nullptr, 0);
        // The methods have different signatures but are stored as one pointer type. The name
        // string is what connects them to the caller, so it must match exactly, and so must the
        // arguments the caller passes.
        class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(&view_contentcomponent)),
                        "patchercontentcomponent", atomtype_cant, 0);
        class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(&view_boxcomponent)),
                        "boxcomponent", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST(DesktopKeysTest, SetCursorOnAViewSetsItsContentComponentsCursor) {
    NEED_DISPLAY();
    juce::Component content;
    auto *view = static_cast<TestView *>(object_alloc(testview_class()));
    view->content = &content;
    // With a null box the cursor goes to the component the view gives as its content.
    jmouse_setcursor(view, nullptr, 4);
    EXPECT_TRUE(content.getMouseCursor() == juce::MouseCursor::CrosshairCursor);
    jmouse_setcursor(view, nullptr, 25);
    EXPECT_TRUE(content.getMouseCursor() == juce::MouseCursor::NormalCursor);
    jmouse_setcursor(nullptr, nullptr, 4);  // neither: nothing, no crash
    // With a box: the box's component in that view gets it, the content keeps its own.
    juce::Component boxc;
    int box = 0;
    view->box = &box;
    view->boxcomponent = &boxc;
    jmouse_setcursor(view, &box, 3);
    EXPECT_TRUE(boxc.getMouseCursor() == juce::MouseCursor::IBeamCursor);
    EXPECT_TRUE(content.getMouseCursor() == juce::MouseCursor::NormalCursor);
    int other = 0;
    jmouse_setcursor(view, &other, 4);  // the view shows no such box: nothing
    EXPECT_TRUE(boxc.getMouseCursor() == juce::MouseCursor::IBeamCursor);
    // The view merely borrows content and boxc, which are locals of this test, so freeing it
    // leaves them alone.
    object_free(view);
}

// ---- displays and DPI ---------------------------------------------------------------------------

TEST(DesktopMonitorTest, DisplaysOfTheScreen) {
    NEED_DISPLAY();
    ASSERT_GE(jmonitor_getnumdisplays(), 1);
    // none starts with ones, so that the zeros checked below prove the call wrote to it instead of
    // returning early.
    rect whole{}, work{}, all{}, none{1, 1, 1, 1}, at{};
    jmonitor_getdisplayrect(0, 0, &whole);
    jmonitor_getdisplayrect(1, 0, &work);
    EXPECT_GT(whole.width, 0);
    EXPECT_GT(whole.height, 0);
    EXPECT_LE(work.width, whole.width);
    // Displays are numbered from 0, so the count itself is the first invalid index. An invalid
    // index clears the rectangle.
    jmonitor_getdisplayrect(0, jmonitor_getnumdisplays(), &none);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.x, 0);
    jmonitor_getdisplayrect(0, -1, &none);
    EXPECT_EQ(none.height, 0);
    jmonitor_getdisplayrect_foralldisplays(0, &all);
    EXPECT_GE(all.width, whole.width);
    // This point is 5000 units to the right of the first display, to check that a point outside it
    // still gets a real rectangle and not an empty one.
    const jgraphics_point far{whole.x + whole.width + 5000.0, whole.y + 10.0};
    jmonitor_getdisplayrect_forpoint(0, &far, &at);  // the nearest display
    EXPECT_GT(at.width, 0);
    // An invalid index gives a factor of 1, which leaves sizes unchanged when a caller multiplies
    // or divides by it.
    EXPECT_EQ(jmonitor_getdisplayscalefactor(-1), 1.0);
    EXPECT_EQ(jmonitor_getdisplayscalefactor(jmonitor_getnumdisplays()), 1.0);
    EXPECT_GT(jmonitor_getdisplayscalefactor(0), 0.0);
}

TEST(DesktopMonitorTest, ScalingPointsRoundsAndKeepsAScaleOneScreen) {
    NEED_DISPLAY();
    const jgraphics_point in{10.6, 20.2};
    jgraphics_point out{}, back{};
    jmonitor_scale_pt(&out, &in);
    // The fraction is lost in the first call: 10.6 became 11, and converting back gives 11, not
    // 10.6.
    jmonitor_unscale_pt(&back, &out);
    EXPECT_EQ(out.x, 11);  // Xvfb's screen has scale 1
    EXPECT_EQ(out.y, 20);
    EXPECT_EQ(back.x, 11);
    EXPECT_EQ(back.y, 20);
}

// The switch and the posted messages outlive a single test, so both are reset before each one. The
// second reset keeps a changed switch from reaching later tests.
class HighDpiTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop_reset_for_tests();
        clear_posts();
    }
    void TearDown() override { desktop_reset_for_tests(); }
    // Reading also empties the queue, so each call reports what was posted since the one before.
    // The restart test relies on this when it checks twice.
    static bool restart_posted() {
        return has_post(drain_posts(), "restart Kiv for High DPI rendering change to take effect");
    }
};

TEST_F(HighDpiTest, BeforeTheFirstWindowTheSwitchChanges) {
    EXPECT_TRUE(desktop_highdpi_active());
    // No window has been made since the reset, so the change takes effect directly and nothing is
    // posted.
    jmonitor_sethighdpi(0);
    EXPECT_FALSE(desktop_highdpi_switch());
    EXPECT_FALSE(restart_posted());
    jmonitor_sethighdpi(1);
    EXPECT_TRUE(desktop_highdpi_switch());
}

TEST_F(HighDpiTest, AfterTheFirstWindowItAsksForARestartAndStaysOn) {
    NEED_DISPLAY();
    const rect r{10, 10, 20, 20};
    // Making a window settles the DPI mode, even one without an owner. From here a request for the
    // other mode can only post the restart message.
    jdesktopui *w = jdesktopui_new(nullptr, 0, &r);
    ASSERT_NE(w, nullptr);
    jmonitor_sethighdpi(0);
    EXPECT_TRUE(restart_posted());
    EXPECT_TRUE(desktop_highdpi_switch());
    jmonitor_sethighdpi(1);  // already on: nothing
    EXPECT_FALSE(restart_posted());
    jdesktopui_destroy(w);
}

TEST_F(HighDpiTest, WithoutPerWindowDpiItIsOffAndAskingForOffDoesNothing) {
    desktop_set_per_window_dpi(false);
    // Marks the setup as finished without making a window, so this test runs without a display.
    // The support must be turned off before this call.
    desktop_dpi_setup_done();
    EXPECT_FALSE(desktop_highdpi_active());
    // Off is already the active mode, so there is nothing to restart for; asking for on is a real
    // change and posts the message.
    jmonitor_sethighdpi(0);
    EXPECT_FALSE(restart_posted());
    jmonitor_sethighdpi(1);
    EXPECT_TRUE(restart_posted());
}

TEST(DesktopDpiTest, ThreadContextTokensAreUsedOnce) {
    jgraphics_dpitoken *t = jgraphics_enterdpiawarenesscontext(4);
    ASSERT_NE(t, nullptr);
    // The exit call takes the token back, so t must not be used after it. A null token is
    // accepted.
    jgraphics_exitdpiawarenesscontext(t);
    jgraphics_exitdpiawarenesscontext(nullptr);
}

// ---- desktop windows ----------------------------------------------------------------------------

struct Owner {
    // No code here sets the counters to zero, yet tests expect exactly 1 after one event, so they
    // depend on object_alloc returning zeroed memory.
    object_header header;
    long downs;
    long lastmods;
    double lastx, lasty;
    long paints;
    // Counts the paints during which a drawing context could be had, to compare with paints.
    long graphics_seen;
};

// A missing point is recorded as -1, which no test sends as a position, so it cannot pass for a
// real one.
void *owner_mousedown(Owner *x, jdesktopui *, jgraphics_point *pt, long mods) {
    ++x->downs;
    x->lastmods = mods;
    x->lastx = pt ? pt->x : -1;
    x->lasty = pt ? pt->y : -1;
    return nullptr;
}

void *owner_paint(Owner *x, jdesktopui *w) {
    ++x->paints;
    if (jdesktopui_get_jgraphics(w)) ++x->graphics_seen;
    return nullptr;
}

// Splits the 50-wide window at x = 10, so that a hit at 5 and a miss at 20 must have come from
// this method and not from the component's bounds.
long owner_hittest(Owner *, jdesktopui *, long x, long) { return x < 10 ? 1 : 0; }

// Stores the wheel deltas in lastx and lasty in place of a position; the point is ignored.
void *owner_mousewheel(Owner *x, jdesktopui *, jgraphics_point *, long mods, double dx, double dy) {
    x->lastmods = mods;
    x->lastx = dx;
    x->lasty = dy;
    return nullptr;
}

class_record *owner_class() {
    static class_record *c = [] {
        class_record *k = class_new("desktop_testowner", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
        // Takes a function pointer of any signature and turns it into the common method type, so
        // each registration below stays on one line.
        auto m = [](auto f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); };
        class_addmethod(k, m(&owner_mousedown), "mousedown", atomtype_cant, 0);
        class_addmethod(k, m(&owner_paint), "paint", atomtype_cant, 0);
        class_addmethod(k, m(&owner_hittest), "hittest", atomtype_cant, 0);
        // There is deliberately no "mouseup" here: a test sends one to check that a missing method
        // is passed over.
        class_addmethod(k, m(&owner_mousewheel), "mousewheel", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class DesktopWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp prevents the test body, but TearDown still runs, then with w and owner
        // null.
        if (!gui_available()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        ui::test_clock(true);
        owner = static_cast<Owner *>(object_alloc(owner_class()));
        // The fractions are there for the rounding test: 100.4 goes down to 100 and 200.6 up to
        // 201.
        const rect r{100.4, 200.6, 50, 40};
        w = jdesktopui_new(owner, 7, &r);
        ASSERT_NE(w, nullptr);
        c = desktopui_component(w);
    }
    void TearDown() override {
        // The window goes first because it sends messages to its owner. owner is null when a test
        // has already freed it.
        jdesktopui_destroy(w);
        if (owner) object_free(owner);
        ui::test_clock(false);
    }
    // Makes a single click without a drag. The window component is both the target and the origin
    // of the event, so x and y are in its own coordinates.
    juce::MouseEvent event(juce::ModifierKeys mods, float x, float y) {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> p(x, y);
        return juce::MouseEvent(source, p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, c, c, juce::Time::getCurrentTime(), p,
                                juce::Time::getCurrentTime(), 1, false);
    }
    Owner *owner = nullptr;
    jdesktopui *w = nullptr;
    DesktopUIComponent *c = nullptr;
};

TEST_F(DesktopWindowTest, BoundsComeFromTheRoundedRectangleAndStartHidden) {
    rect r{};
    jdesktopui_getrect(w, &r);
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.y, 201);
    EXPECT_EQ(r.width, 50);
    EXPECT_FALSE(c->isVisible());
    EXPECT_TRUE(c->isOnDesktop());
    EXPECT_EQ(c->flags(), 7);
    EXPECT_EQ(c->alpha(), 1.0f);
    const jgraphics_point p{300.5, 10.2};
    jdesktopui_setposition(w, &p);
    jdesktopui_getrect(w, &r);
    EXPECT_EQ(r.x, 301);  // 300.5 and the 1.5e-8 added first
    EXPECT_EQ(r.width, 50);
    // Starts with fives so that the zeros prove a null window clears the rectangle.
    rect zero{5, 5, 5, 5};
    jdesktopui_getrect(nullptr, &zero);
    EXPECT_EQ(zero.x, 0);
    EXPECT_EQ(zero.width, 0);
    EXPECT_EQ(jdesktopui_get_jgraphics(w), nullptr);
    EXPECT_EQ(jdesktopui_get_jgraphics(nullptr), nullptr);
}

TEST_F(DesktopWindowTest, ARightClickReachesTheOwnerWithPopupBits) {
    c->mouseDown(event(juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier), 3, 4));
    EXPECT_EQ(owner->downs, 1);
    // These two bits make up the 160 that the conversion table gives for the right button.
    EXPECT_EQ(owner->lastmods & 0x20, 0x20);
    EXPECT_EQ(owner->lastmods & 0x80, 0x80);
    EXPECT_EQ(owner->lastx, 3);
    EXPECT_EQ(owner->lasty, 4);
    c->mouseUp(event(juce::ModifierKeys(), 3, 4));  // the owner has no mouseup: nothing
    EXPECT_EQ(owner->downs, 1);
}

TEST_F(DesktopWindowTest, TheWheelReachesTheOwnerWithItsDeltas) {
    juce::MouseWheelDetails wheel{0.25f, -0.5f, false, false, false};
    c->mouseWheelMove(event(juce::ModifierKeys(juce::ModifierKeys::shiftModifier), 2, 2), wheel);
    EXPECT_EQ(owner->lastmods, 2);
    // 0.25 and -0.5 are exact in binary, so going from float to double loses nothing and an exact
    // comparison holds.
    EXPECT_EQ(owner->lastx, 0.25);
    EXPECT_EQ(owner->lasty, -0.5);
}

TEST_F(DesktopWindowTest, TheOwnerDecidesHitsAndPaintsWithAContext) {
    EXPECT_TRUE(c->hitTest(5, 5));
    EXPECT_FALSE(c->hitTest(20, 5));
    // Painting into an image of the window's size calls the paint path directly, without waiting
    // for the screen to ask for it.
    juce::Image image(juce::Image::ARGB, 50, 40, true);
    juce::Graphics g(image);
    c->paint(g);
    EXPECT_EQ(owner->paints, 1);
    EXPECT_EQ(owner->graphics_seen, 1);
    EXPECT_EQ(jdesktopui_get_jgraphics(w), nullptr);  // only during the paint
}

TEST_F(DesktopWindowTest, AFreedOwnerIsNotCalled) {
    object_free(owner);
    // Without this, TearDown would free the owner a second time.
    owner = nullptr;
    c->mouseDown(event(juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1, 1));
    EXPECT_TRUE(c->hitTest(20, 5));  // the component's own test
}

TEST_F(DesktopWindowTest, FadeInRisesFromZeroToOneThenStopsTheTimer) {
    jdesktopui_setfadetimes(w, 500, 400);
    jdesktopui_setvisible(w, 1);
    EXPECT_TRUE(c->isVisible());
    // The window is made visible at alpha 0 and the timer does the rest, so it does not flash up
    // at full strength first.
    EXPECT_EQ(c->alpha(), 0.0f);
    EXPECT_TRUE(c->fadeTimerRunning());
    // The bounds are wide because alpha moves in ticks of 33 ms: by 250 ms seven have passed, the
    // last at 231.
    ui::advance(250);
    EXPECT_GT(c->alpha(), 0.3f);
    EXPECT_LT(c->alpha(), 0.6f);
    ui::advance(249);
    EXPECT_LT(c->alpha(), 1.0f);
    EXPECT_TRUE(c->fadeTimerRunning());
    // The fade ends at its exact time. Whole ticks would fall at 495 and 528, so the last wait has
    // to be cut short.
    ui::advance(1);  // 500 ms
    EXPECT_EQ(c->alpha(), 1.0f);
    EXPECT_FALSE(c->fadeTimerRunning());
    jdesktopui_setvisible(w, 1);  // fully visible: nothing more
    EXPECT_FALSE(c->fadeTimerRunning());
}

TEST_F(DesktopWindowTest, FadeOutHidesAndStopsAfterTheFadeOutTime) {
    jdesktopui_setfadetimes(w, 0, 400);
    jdesktopui_setvisible(w, 1);
    EXPECT_TRUE(c->isVisible());
    // A fade-in time of 0 shows the window at once and starts no timer.
    EXPECT_FALSE(c->fadeTimerRunning());
    jdesktopui_setvisible(w, 0);
    EXPECT_TRUE(c->fadeTimerRunning());
    ui::advance(200);
    // The window must stay visible while it fades, and is hidden only when alpha reaches 0.
    EXPECT_TRUE(c->isVisible());
    EXPECT_NEAR(c->alpha(), 0.5f, 0.1f);
    ui::advance(199);
    EXPECT_TRUE(c->isVisible());
    ui::advance(1);  // 400 ms
    EXPECT_FALSE(c->isVisible());
    EXPECT_FALSE(c->fadeTimerRunning());
    EXPECT_EQ(c->alpha(), 0.0f);
}

TEST_F(DesktopWindowTest, ShowingAgainHalfwayResumesForTheRemainingFraction) {
    jdesktopui_setfadetimes(w, 300, 300);
    jdesktopui_setvisible(w, 1);
    // 330 ms is more than the 300 of the fade-in, so the window is fully shown before the fade-out
    // starts.
    ui::advance(330);
    ASSERT_EQ(c->alpha(), 1.0f);
    jdesktopui_setvisible(w, 0);
    ui::advance(165);  // five ticks: about half faded out
    const float a = c->alpha();
    ASSERT_GT(a, 0.3f);
    ASSERT_LT(a, 0.7f);
    jdesktopui_setvisible(w, 1);
    EXPECT_TRUE(c->fadingIn());
    // Only the missing part of the fade takes time: at an alpha of 0.45 that is 300 * 0.55 = 165
    // ms, not 300. Rounding up keeps a part of a millisecond from leaving the fade unfinished.
    ui::advance(std::ceil(300.0 * (1.0 - a)));
    EXPECT_EQ(c->alpha(), 1.0f);
    EXPECT_FALSE(c->fadeTimerRunning());
}

TEST_F(DesktopWindowTest, NoFadeTimesShowAndHideAtOnceLeavingNoHalfFade) {
    jdesktopui_setfadetimes(w, 0, 300);
    jdesktopui_setvisible(w, 1);
    jdesktopui_setvisible(w, 0);
    ui::advance(100);
    jdesktopui_setvisible(w, 1);  // at once, during the fade-out
    EXPECT_TRUE(c->isVisible());
    EXPECT_EQ(c->alpha(), 1.0f);
    EXPECT_FALSE(c->fadeTimerRunning());
    // This goes well past the 300 ms of the interrupted fade-out; if its timer were still running,
    // it would hide the window here.
    ui::advance(400);
    EXPECT_TRUE(c->isVisible());
    jdesktopui_setfadetimes(w, 0, 0);
    // With both times 0 the window is hidden inside the call, without the clock moving.
    jdesktopui_setvisible(w, 0);
    EXPECT_FALSE(c->isVisible());
    jdesktopui_setvisible(nullptr, 1);
}

}  // namespace
}  // namespace kiv::test
