// The animated switch between edit, locked and presentation modes on the test
// clock; the progress bar and the contained component of a box; double clicks,
// the wheel and unlocked interaction of box components; the canvas's index of
// the cords of each box.
#include "graphics/uitime.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "paintboxes.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchlinecomponent.h"

namespace kiv::test {
namespace {

using kiv::views::BoxComponent;
using kiv::views::PatcherComponent;

// Counts the notes with exactly this message since the list was last cleared; each comparison adds
// 0 or 1. Tests with several phases clear the list between them to start again from zero.
long count_of(const std::string &msg) {
    long n = 0;
    for (const auto &x : pbox_notes()) n += x.msg == msg;
    return n;
}

// Builds a patcher of two boxes joined by a cord and watches it from two sides: the canvas
// components for geometry, visibility and alpha, and the shared list of notes for the messages a
// box received. pbox_wants_answer() sets what a box replies when it is asked whether it wants the
// mouse.
class ModeSwitchTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        pbox_start();
        // The notes and the answer are shared by all tests in the process, so they are cleared on
        // both sides of each one.
        pbox_notes().clear();
        pbox_wants_answer() = 0;
    }
    void TearDown() override {
        // Modifiers and the test clock are global too. Resetting them here covers a test that left
        // early through a failed assertion.
        juce::ModifierKeys::currentModifiers = {};
        kiv::ui::test_clock(false);
        pbox_notes().clear();
        pbox_wants_answer() = 0;
        ViewTest::TearDown();
    }
    // A view of two boxes: "a" also in presentation (elsewhere), "b" only in
    // the patching view; shown when asked.
    t_patcherview *two(bool show) {
        // Box "a" has a place in each mode, (40, 40) for patching and (140, 120) for presentation,
        // both 60 x 30, so a switch moves it without resizing. The cord runs from its first outlet
        // to the first inlet of "b".
        p = load(patcher_text(
            R"("rect":[50.0,60.0,400.0,300.0])",
            {pbox_json("a", 5, 40, 40, 60, 30, R"("presentation":1,"presentation_rect":[140.0,120.0,60.0,30.0])"),
             pbox_json("b", 1, 200, 40, 60, 30)},
            {cord_entry("a", 0, "b", 0)}));
        t_patcherview *v = view(p);
        // Without this the canvas is not on screen and mode changes happen at once; tests of the
        // glide or of real input pass true.
        if (show) object_method(v, gensym("vis"));
        a = v->canvas->findBoxComponent(box(p, "a"));
        b = v->canvas->findBoxComponent(box(p, "b"));
        return v;
    }
    // Builds an event to hand directly to a component, bypassing the window. The component is both
    // target and origin, press and event share one time and place, the click count is 2 and there
    // was no drag.
    juce::MouseEvent event(BoxComponent *c, juce::Point<float> at, juce::ModifierKeys mods) {
        auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                juce::MouseInputSource::defaultTiltY, c, c, now, at, now, 2, false);
    }
    // A component is larger than its box by a margin on every side, so the margin is added first.
    // The point then lies 30 across and 20 down in a 60 x 30 box, away from the inlets at the top
    // edge.
    juce::Point<float> inside(BoxComponent *c) {
        return {float(c->marginPixels() + 30), float(c->marginPixels() + 20)};
    }
    // Filled by two() and null before it. The components belong to the canvas, so they are good
    // only as long as the view is.
    jpatcher *p = nullptr;
    BoxComponent *a = nullptr, *b = nullptr;
};

// Follows a switch in both directions in fixed steps of the test clock. Box "a" has a place in
// both modes and glides; "b" has none in presentation and fades.
TEST_F(ModeSwitchTest, PresentationGlidesAndFadesOverTheAnimationTime) {
    t_patcherview *v = two(true);
    ASSERT_TRUE(v->canvas->isShowing());
    // Taken over before the switch, so the animation starts at a frozen time and moves only
    // through advance().
    kiv::ui::test_clock(true);
    const auto from = a->getBounds();
    object_attr_setlong(v, gensym("presentation"), 1);
    // The target for the new mode is known at once, while getBounds() still gives the place on
    // screen.
    const auto to = a->computeBounds();
    ASSERT_NE(from, to);
    // At the start both still show where they were.
    EXPECT_EQ(a->getBounds(), from);
    EXPECT_TRUE(b->isVisible());
    kiv::ui::advance(100);
    // At 100 ms the glide is under way and at 250 ms it is over, so the checks allow any length in
    // between rather than fixing one.
    const auto mid = a->getBounds();
    EXPECT_GT(mid.getX(), from.getX());
    EXPECT_LT(mid.getX(), to.getX());
    EXPECT_TRUE(b->isVisible());
    EXPECT_GT(b->getAlpha(), 0.2f);
    EXPECT_LT(b->getAlpha(), 0.8f);
    kiv::ui::advance(150);
    EXPECT_EQ(a->getBounds(), to);
    EXPECT_FLOAT_EQ(a->getAlpha(), 1.0f);
    // Once faded out, "b" is hidden and its alpha goes back to 1, so it is not left transparent
    // for a later showing.
    EXPECT_FALSE(b->isVisible());
    EXPECT_FLOAT_EQ(b->getAlpha(), 1.0f);
    EXPECT_FALSE(v->canvas->getPatchlineLayer()->isVisible());

    // Back to patching with the command key held: seven times slower.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::commandModifier);
    object_attr_setlong(v, gensym("presentation"), 0);
    // Released right after the switch: the slower speed is settled when the animation starts, not
    // read at each step.
    juce::ModifierKeys::currentModifiers = {};
    // Coming back, the box and the cord layer must be visible from the first moment, or there
    // would be nothing to fade in.
    EXPECT_TRUE(b->isVisible());
    EXPECT_TRUE(v->canvas->getPatchlineLayer()->isVisible());
    kiv::ui::advance(1000);
    // At a seventh of the speed 1000 ms count as about 143 ms and the glide is still running; 1500
    // ms count as about 214 ms and it is done.
    EXPECT_NE(a->getBounds(), from);
    EXPECT_LT(b->getAlpha(), 1.0f);
    kiv::ui::advance(500);
    EXPECT_EQ(a->getBounds(), from);
    EXPECT_TRUE(b->isVisible());
    EXPECT_FLOAT_EQ(b->getAlpha(), 1.0f);
}

// No advance() is called after the switch, so the final places and visibility have to be there as
// soon as the attribute is set.
TEST_F(ModeSwitchTest, ACanvasNotOnScreenSwitchesAtOnce) {
    t_patcherview *v = two(false);
    kiv::ui::test_clock(true);
    object_attr_setlong(v, gensym("presentation"), 1);
    EXPECT_EQ(a->getBounds(), a->computeBounds());
    EXPECT_FALSE(b->isVisible());
    // Either no animation was ever made or it is not running; both count as switched at once.
    EXPECT_TRUE(!v->canvas->modeAnimation || !v->canvas->modeAnimation->running());
    // Locking sets each box's clicks: an ignoreclick box takes none while locked.
    object_attr_setlong(box(p, "b"), gensym("ignoreclick"), 1);
    object_attr_setlong(v, gensym("presentation"), 0);
    object_attr_setlong(v, gensym("locked"), 1);
    // Both start as the opposite of what is expected for "b", so the result has to come from the
    // call. For "a" the first is false by then and must turn true.
    bool self = true, children = true;
    b->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
    a->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(self);
}

// Follows one bar from start to stop, including a second start while it is showing.
TEST_F(ModeSwitchTest, ProgressBarShowsOverTheBoxUntilStopped) {
    t_patcherview *v = two(false);
    // Passed by address. JUCE's ProgressBar reads its progress through a reference, so the
    // variables are kept alive until after the stop.
    double value = 0.25, other = 0.75;
    object_method(v, gensym("startprogress"), box(p, "a"), &value);
    juce::ProgressBar *bar = a->getProgressBar();
    ASSERT_NE(bar, nullptr);
    const int m = a->marginPixels();
    // The bar covers the box itself, which is the component less the margin on each side.
    EXPECT_EQ(bar->getBounds(), juce::Rectangle<int>(m, m, a->getWidth() - 2 * m, a->getHeight() - 2 * m));
    // A light box gets a black bar at half alpha on no background.
    EXPECT_EQ(bar->findColour(juce::ProgressBar::foregroundColourId), juce::Colours::black.withAlpha(juce::uint8(127)));
    EXPECT_EQ(bar->findColour(juce::ProgressBar::backgroundColourId).getAlpha(), 0);
    // A second start while it shows changes nothing.
    object_method(v, gensym("startprogress"), box(p, "a"), &other);
    // The same pointer means the bar already showing was kept and not replaced by a new one.
    EXPECT_EQ(a->getProgressBar(), bar);
    EXPECT_TRUE(a->progressShown());
    object_method(v, gensym("stopprogress"), box(p, "a"));
    EXPECT_EQ(a->getProgressBar(), nullptr);
    EXPECT_FALSE(a->progressShown());
}

// While the patcher is unlocked the box must get the mouse for editing, so the contained
// component's clicks are turned off, and its own setting comes back on locking.
TEST_F(ModeSwitchTest, ContainedComponentTakesClicksOnlyWhileLocked) {
    t_patcherview *v = two(false);
    object_attr_setlong(v, gensym("locked"), 0);
    juce::Component inner;
    // Two different flags on purpose: after locking, (true, false) shows that the component's own
    // choice was restored and not simply both switched on.
    inner.setInterceptsMouseClicks(true, false);
    object_method(v, gensym("setcontainedcomponent"), box(p, "a"), &inner);
    auto clicks = [&] {
        bool self = false, children = false;
        inner.getInterceptsMouseClicks(self, children);
        return std::make_pair(self, children);
    };
    EXPECT_EQ(clicks(), std::make_pair(false, false));
    object_attr_setlong(v, gensym("locked"), 1);
    EXPECT_EQ(clicks(), std::make_pair(true, false));
    object_attr_setlong(v, gensym("locked"), 0);
    EXPECT_EQ(clicks(), std::make_pair(false, false));
    // inner lives on this function's stack while the view lasts until TearDown, so the box has to
    // let go of it before the function ends.
    object_method(v, gensym("forgetcontainedcomponent"), box(p, "a"));
}

// Asks the rule directly for each combination of lock, auto-lock and modifier, then sends one
// double click through the real handler.
TEST_F(ModeSwitchTest, DoubleClickRules) {
    t_patcherview *v = two(false);
    const auto at = inside(a);
    struct Case {
        const char *name;
        bool locked, autolock;
        int mods;
        bool gets;
    } cases[] = {
        {"unlocked plain", false, false, 0, false},
        {"unlocked with Control", false, false, juce::ModifierKeys::ctrlModifier, true},
        {"locked", true, false, 0, true},
        {"auto-lock, box implements mousedoubleclick", false, true, 0, true},
    };
    for (const auto &c : cases) {
        // Both attributes are set for every case, so no case depends on what the one before left
        // behind.
        object_attr_setlong(v, gensym("locked"), c.locked);
        object_attr_setlong(v, gensym("autolockunselected"), c.autolock);
        EXPECT_EQ(a->boxGetsDoubleClick(event(a, at, juce::ModifierKeys(c.mods))), c.gets) << c.name;
    }
    // Under auto-lock a box without a double-click method is refused.
    EXPECT_FALSE(b->boxGetsDoubleClick(event(b, inside(b), {})));
    // The last case left auto-lock on; it is switched off so that the handler below runs under the
    // plain lock.
    object_attr_setlong(v, gensym("autolockunselected"), 0);
    object_attr_setlong(v, gensym("locked"), 1);
    a->mouseDoubleClick(event(a, at, {}));
    // Exactly one since SetUp, which also shows that asking the rule above sent no double click to
    // the box.
    EXPECT_EQ(count_of("mousedoubleclick"), 1);
}

// Two routes for the wheel: when locked the box gets "mousewheel", when unlocked it gets
// "mousewheeldirect", and that only if it says it wants it.
TEST_F(ModeSwitchTest, WheelGoesToTheBoxLockedOrDirectlyDuringUnlockedInteraction) {
    t_patcherview *v = two(false);
    // The two deltas differ in size and sign, so swapped axes would show in the checks below.
    juce::MouseWheelDetails wheel{0.5f, -1.0f, false, false, false};
    object_attr_setlong(v, gensym("locked"), 1);
    a->mouseWheelMove(event(a, inside(a), {}), wheel);
    ASSERT_EQ(count_of("mousewheel"), 1);
    EXPECT_DOUBLE_EQ(pbox_notes().back().x, 0.5);
    EXPECT_DOUBLE_EQ(pbox_notes().back().y, -1.0);
    object_attr_setlong(v, gensym("locked"), 0);
    pbox_notes().clear();
    a->mouseWheelMove(event(a, inside(a), {}), wheel);  // the box does not want it
    EXPECT_EQ(count_of("mousewheeldirect"), 0);
    EXPECT_EQ(count_of("mousewheel"), 0);
    // With the box now willing, the same event under the same lock state gets through, so the
    // answer alone makes the difference.
    pbox_wants_answer() = 1;
    a->mouseWheelMove(event(a, inside(a), {}), wheel);
    EXPECT_EQ(count_of("mousewheeldirect"), 1);
}

// Covers a refusal, an accepted press with its release, and a press on an inlet, all through the
// window's real input.
TEST_F(ModeSwitchTest, UnlockedInteractionRunsFromPressToRelease) {
    t_patcherview *v = two(true);
    object_attr_setlong(v, gensym("locked"), 0);
    // The canvas is on screen, so mode changes would otherwise be animated while the presses are
    // being sent.
    kiv::ui::animations_finish_at_once(true);
    Input in(*a->getTopLevelComponent());
    // Refused: the box gets nothing more.
    in.press(*a, inside(a).toInt(), juce::ModifierKeys::leftButtonModifier);
    in.release(*a, inside(a).toInt());
    // The question itself is recorded as a note, so a refusal shows as one question and no
    // "mousedown".
    EXPECT_EQ(count_of("wantsunlockedinteraction"), 1);
    EXPECT_EQ(count_of("mousedown"), 0);
    // Accepted: the press and release reach the box, and the interaction ends.
    pbox_wants_answer() = 1;
    pbox_notes().clear();
    in.press(*a, inside(a).toInt(), juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ(count_of("mousedown"), 1);
    // Between press and release the view's flag and the canvas's clickThroughBox are both set; the
    // release must clear both, or later input would still be treated as part of this interaction.
    EXPECT_EQ(v->unlockedinteraction, 1);
    EXPECT_EQ(v->canvas->clickThroughBox.get(), a);
    in.release(*a, inside(a).toInt());
    EXPECT_EQ(count_of("mouseup"), 1);
    EXPECT_EQ(v->unlockedinteraction, 0);
    EXPECT_EQ(v->canvas->clickThroughBox.get(), nullptr);
    // A press on an inlet never starts one.
    pbox_notes().clear();
    rect zr{};
    ASSERT_EQ(jbox_get_ioletrect(box(p, "a"), 0, &zr, 0), KIV_ERR_NONE);
    const int m = a->marginPixels();
    // The middle of the first inlet across and one pixel below the box's top edge, with the margin
    // added because the press is given in component coordinates.
    const juce::Point<int> inlet{m + int(zr.x + zr.width / 2), m + 1};
    in.press(*a, inlet, juce::ModifierKeys::leftButtonModifier);
    in.release(*a, inlet);
    // The box is still asked, and its answer is still yes, but on an inlet that yes starts no
    // interaction.
    EXPECT_EQ(count_of("wantsunlockedinteraction"), 1);
    EXPECT_EQ(count_of("mousedown"), 0);
    EXPECT_EQ(v->unlockedinteraction, 0);
    kiv::ui::animations_finish_at_once(false);
}

// With a component inside the box, an accepted press goes to that component and not to the box's
// own mouse methods. Control and Shift held together send it to the box again.
TEST_F(ModeSwitchTest, UnlockedInteractionForwardsThePressToTheContainedComponent) {
    // Counts what arrives, so a press delivered twice would be noticed as well as a missing one.
    struct Recorder : juce::Component {
        int downs = 0, ups = 0;
        void mouseDown(const juce::MouseEvent &) override { downs++; }
        void mouseUp(const juce::MouseEvent &) override { ups++; }
    } inner;
    inner.setInterceptsMouseClicks(true, false);
    t_patcherview *v = two(true);
    object_attr_setlong(v, gensym("locked"), 0);
    object_method(v, gensym("setcontainedcomponent"), box(p, "a"), &inner);
    pbox_wants_answer() = 1;
    Input in(*a->getTopLevelComponent());
    in.press(*a, inside(a).toInt(), juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ(inner.downs, 1);
    EXPECT_EQ(count_of("mousedown"), 0);
    // Remembered from the press, so that the release can be passed to the same component.
    EXPECT_EQ(a->interactionChild.getComponent(), &inner);
    in.release(*a, inside(a).toInt());
    EXPECT_EQ(inner.ups, 1);
    EXPECT_EQ(v->unlockedinteraction, 0);
    // The patcher is still unlocked, so once the interaction is over the component must be back to
    // taking no clicks.
    bool self = true, children = true;
    inner.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    // Control and Shift together keep the press away from it.
    const auto both = juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier |
                      juce::ModifierKeys::shiftModifier;
    in.press(*a, inside(a).toInt(), juce::ModifierKeys(both));
    // The modifiers stay held while only the button comes up, as with a real release.
    in.release(*a, inside(a).toInt(), juce::ModifierKeys(both & ~juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ(inner.downs, 1);
    // The first press left this count at 0, so the 1 comes from this press alone.
    EXPECT_EQ(count_of("mousedown"), 1);
    // The recorder is a local variable, so the box must drop it before the function returns.
    object_method(v, gensym("forgetcontainedcomponent"), box(p, "a"));
}

// Changes the model while the component is placed for the other mode, then checks that the cord is
// laid out from the new place and not from a stale one.
TEST_F(ModeSwitchTest, ACordFollowsABoxMovedWhilePresentationShowed) {
    t_patcherview *v = two(true);
    kiv::ui::test_clock(true);
    object_attr_setlong(v, gensym("presentation"), 1);
    // Past the 250 ms by which the glide is known to be finished, so presentation is fully in
    // place.
    kiv::ui::advance(300);
    // Moved in the model while its component shows the presentation place.
    const rect moved{40, 160, 60, 30};
    jbox_set_patching_rect(box(p, "a"), &moved);
    // The patcher has a single cord, so its component is the first one; at() throws if there is
    // none.
    auto *pc = v->canvas->getAllPatchlineComponents().at(0).get();
    object_attr_setlong(v, gensym("presentation"), 0);
    // The cord is where the boxes' own places put it, through the glide and after it.
    kiv::ui::advance(100);
    // Checked in mid-glide: the cord does not wait for the boxes to arrive.
    EXPECT_EQ(pc->getBounds(), pc->computeBounds());
    kiv::ui::advance(300);
    EXPECT_EQ(a->getBounds(), a->computeBounds());
    EXPECT_EQ(pc->getBounds(), pc->computeBounds());
    double x = 0, y = 0, w = 0, h = 0;
    pc->getCanvasRect(x, y, w, h);
    // Box "a" now spans 160 to 190 from top to bottom, and the cord starts at it, so its rectangle
    // has to reach at least 160. At the old place the box ended at 70.
    EXPECT_GE(y + h, 160.0);
}

// Each cord is listed under both of its boxes, so adding or freeing one has to update two lists.
TEST_F(ModeSwitchTest, CordIndexFollowsCordsComingAndGoing) {
    t_patcherview *v = two(false);
    PatcherComponent *c = v->canvas;
    jbox *ba = box(p, "a"), *bb = box(p, "b");
    ASSERT_EQ(c->cordsOfBox(ba).size(), 1u);
    ASSERT_EQ(c->cordsOfBox(bb).size(), 1u);
    void *cord = c->cordsOfBox(ba)[0];
    // A second cord in the opposite direction, so "a" now has one leaving and one arriving, and
    // both must be listed.
    void *back = jpatcher_connectboxes(p, bb, 0, ba, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(c->cordsOfBox(ba).size(), 2u);
    // After this the pointer is dead. The remaining entry is therefore compared with the other
    // cord, and both boxes' lists are checked for the loss.
    object_free(cord);
    ASSERT_EQ(c->cordsOfBox(ba).size(), 1u);
    EXPECT_EQ(c->cordsOfBox(ba)[0], back);
    EXPECT_EQ(c->cordsOfBox(bb).size(), 1u);
}

}  // namespace
}  // namespace kiv::test
