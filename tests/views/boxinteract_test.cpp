// Box interaction with real events sent to the window of a locked view, hover
// highlights of iolets, and the canvas's side of model notifications.
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "paintboxes.h"
#include "support/maindouble.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchlinecomponent.h"

namespace kiv::test {
namespace {

using kiv::views::BoxComponent;
using kiv::views::PatcherComponent;

// Matches the whole selector, so "mousedown" does not count "mt_mousedown". The list is shared by
// the test boxes and keeps growing, so a test whose setup may already have logged the message
// clears the list before the action it measures.
long count_of(const std::string &msg) {
    long n = 0;
    for (const auto &x : pbox_notes()) n += x.msg == msg;
    return n;
}

class BoxInteractTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        pbox_start();
        pbox_notes().clear();
        // The two filter settings and the note list live outside the fixture. Without this reset,
        // the values one test sets would still be in force in the next.
        pbox_keyfilter_answer() = 1;
        pbox_keyfilter_char() = -1;
    }
    void TearDown() override {
        // The modifier state is static in JUCE. A test that stops early with Ctrl or a button set
        // would otherwise pass it on to later tests.
        juce::ModifierKeys::currentModifiers = {};
        pbox_notes().clear();
        ViewTest::TearDown();
    }
    // A shown, locked view of one box of the kind at (40, 40, 60, 30).
    t_patcherview *shown(int kind) {
        p = load(patcher_text(R"("rect":[50.0,60.0,300.0,200.0])", {pbox_json("obj-1", kind, 40, 40, 60, 30)}));
        t_patcherview *v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 1);
        // Each call points p and bc at the newly loaded patcher and view. The component belongs to
        // that view's canvas, so bc must not be used once the test has freed the view.
        bc = v->canvas->findBoxComponent(box(p, "obj-1"));
        return v;
    }
    // A point of the box (canvas units from its top-left) in the box component.
    juce::Point<int> at(double x, double y) { return {bc->marginPixels() + int(x), bc->marginPixels() + int(y)}; }
    // A press or release of a second pointer. The UI library makes no touch
    // sources on this platform, so the pen stands in for a second finger.
    void pointer(juce::MouseInputSource::InputSourceType type, juce::Point<int> where, bool down) {
        juce::Component &top = *bc->getTopLevelComponent();
        // Steps the time forward by 100 ms so that successive events carry distinct, rising times.
        time_ += 100;
        // The window's peer takes positions relative to the top-level component, so the point is
        // converted from the box's own coordinates.
        auto pos = top.getLocalPoint(bc, where).toFloat();
        // The peer tells presses from moves by comparing button flags with the previous event. No
        // flag is therefore a release if the button was down, and a plain move otherwise.
        auto mods = down ? juce::ModifierKeys::leftButtonModifier : 0;
        // Code that reads the static modifier state instead of the event has to see the same
        // buttons, so both are set.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys(mods);
        top.getPeer()->handleMouseEvent(type, pos, juce::ModifierKeys(mods), down ? 1.0f : 0.0f,
                                        juce::MouseInputSource::defaultOrientation, time_, {}, 0);
    }
    jpatcher *p = nullptr;
    BoxComponent *bc = nullptr;
    juce::int64 time_ = juce::Time::currentTimeMillis();
};

TEST_F(BoxInteractTest, ASecondPointerReachesOnlyTouchAwareClasses) {
    NEED_DISPLAY();
    // Each row gives a box kind, the message to count and how many arrive from two presses. Kind 1
    // gets one "mousedown", because the second pointer is ignored; kind 4 gets an "mt_mousedown"
    // for each pointer.
    const struct {
        int kind;
        const char *down;
        long downs;
    } rows[] = {{1, "mousedown", 1}, {4, "mt_mousedown", 2}};
    for (const auto &r : rows) {
        t_patcherview *v = shown(r.kind);
        ASSERT_NE(bc, nullptr);
        pbox_notes().clear();
        using T = juce::MouseInputSource::InputSourceType;
        // The first event of each pointer has no button down. It brings the pointer over the box,
        // so that the next event is a press at a place it has already reached.
        pointer(T::mouse, at(10, 10), false);
        pointer(T::mouse, at(10, 10), true);
        pointer(T::pen, at(30, 10), false);
        pointer(T::pen, at(30, 10), true);
        // Counted while both pointers are still down, so the second press happens during the first
        // one.
        EXPECT_EQ(count_of(r.down), r.downs) << r.kind;
        pointer(T::pen, at(30, 10), false);
        pointer(T::mouse, at(10, 10), false);
        // Once both pointers are up, none may stay tracked, including the pen that the kind 1 box
        // never heard of.
        EXPECT_TRUE(bc->trackedPointers.empty()) << r.kind;
        object_free(v);
    }
}

TEST_F(BoxInteractTest, AReleaseWhosePressWasElsewhereSendsNoMouseup) {
    NEED_DISPLAY();
    t_patcherview *v = shown(1);
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    auto now = juce::Time::getCurrentTime();
    const juce::Point<float> pos = at(10, 10).toFloat();
    // The release is built by hand and given straight to the component, with no mouseDown before
    // it. It names the box as both the event's and the original component, so only the missing
    // press can keep the message back.
    juce::MouseEvent up(source, pos, juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, bc, bc, now, pos, now, 1,
                        false);
    bc->mouseUp(up);
    EXPECT_EQ(count_of("mouseup"), 0);
    object_free(v);
}

TEST_F(BoxInteractTest, DragDeltaBoxesGetDeltasAndReleaseAtThePress) {
    NEED_DISPLAY();
    t_patcherview *v = shown(3);
    Input input(*bc->getTopLevelComponent());
    const auto left = juce::ModifierKeys::leftButtonModifier;
    input.move(*bc, at(10, 10));
    input.press(*bc, at(10, 10), juce::ModifierKeys(left));
    // A press call while the button is already held acts as a drag. The pointer goes from (10, 10)
    // to (15, 13) to (17, 13), which makes steps of (5, 3) and (2, 0).
    input.press(*bc, at(15, 13), juce::ModifierKeys(left));
    input.press(*bc, at(17, 13), juce::ModifierKeys(left));
    input.release(*bc, at(17, 13));
    std::vector<PboxNote> deltas, ups;
    for (const auto &n : pbox_notes()) {
        if (n.msg == "mousedragdelta") deltas.push_back(n);
        if (n.msg == "mouseup") ups.push_back(n);
    }
    ASSERT_EQ(deltas.size(), 2u);
    // Only the sums are checked: 5 + 2 = 7 across and 3 + 0 = 3 down, the whole way from the press
    // to the last drag.
    EXPECT_EQ(deltas[0].x + deltas[1].x, 7);
    EXPECT_EQ(deltas[0].y + deltas[1].y, 3);
    EXPECT_EQ(count_of("mousedrag"), 0);
    ASSERT_EQ(ups.size(), 1u);
    // The pointer was let go at (17, 13), yet the message carries the press point (10, 10). The
    // tolerance leaves room for half a unit of rounding.
    EXPECT_NEAR(ups[0].x, 10, 0.51);
    EXPECT_NEAR(ups[0].y, 10, 0.51);
    object_free(v);
}

TEST_F(BoxInteractTest, UnconsumedEscapeMovesFocusToTheContent) {
    NEED_DISPLAY();
    t_patcherview *v = shown(1);
    object_attr_setlong(bc->getBox(), gensym("canhilite"), 1);
    // The box accepts the keyboard focus here with "canhilite" set and the component locked. The
    // assertions after this stop the test early if it does not, since the escape key would then go
    // elsewhere.
    bc->setLocked(true);
    ASSERT_TRUE(bc->getWantsKeyboardFocus());
    bc->grabKeyboardFocus();
    ASSERT_TRUE(bc->hasKeyboardFocus(false));
    // Sent through the window's peer, so the key takes the route of a real key press to whichever
    // component has the focus.
    bc->getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_EQ(count_of("key"), 1);
    EXPECT_TRUE(v->canvas->getContent()->hasKeyboardFocus(false));
    // Losing the focus released the held key exactly once.
    EXPECT_EQ(count_of("keyup"), 1);
    object_free(v);
}

TEST_F(BoxInteractTest, TheKeyFilterSwallowsOrRewritesKeys) {
    NEED_DISPLAY();
    t_patcherview *v = shown(1);
    juce::KeyPress a('a', 0, 'a');
    pbox_keyfilter_answer() = 0;
    // A filter answer of 0 swallows the key: filterKey() returns false and the caller must not
    // pass the key on.
    EXPECT_FALSE(bc->filterKey(a));
    pbox_keyfilter_answer() = 1;
    pbox_keyfilter_char() = 127;
    juce::KeyPress b('b', 0, 'b');
    EXPECT_TRUE(bc->filterKey(b));
    // With 127 as the filter's character the key still passes, but its text character becomes 0
    // while its key code stays 'b'.
    EXPECT_EQ(b.getTextCharacter(), 0);
    EXPECT_EQ(b.getKeyCode(), 'b');
    object_free(v);
}

// Writes down the canvas's inlet notices in the order they come. An entry reads hoverIndex at the
// time of the call, so the log also shows that the index was already updated when the listener
// ran.
class HoverLog : public kiv::views::PatcherComponentListener {
public:
    explicit HoverLog(std::vector<std::string> *l) : log(l) {}
    void inletEntered(PatcherComponent *c) override { log->push_back("inletEntered " + std::to_string(c->hoverIndex)); }
    void inletLeft(PatcherComponent *) override { log->push_back("inletLeft"); }
    std::vector<std::string> *log;
};

TEST_F(BoxInteractTest, HoverHighlightsIoletsUnlessCtrlIsHeld) {
    NEED_DISPLAY();
    t_patcherview *v = shown(1);
    PatcherComponent *c = v->canvas;
    std::vector<std::string> log;
    // The canvas takes ownership of the listener, but the log stays with the test. It must outlive
    // the view, which is freed before the test returns.
    c->addListener(std::make_unique<HoverLog>(&log));
    c->setHoverTarget(2, bc, 0);
    EXPECT_EQ(bc->highlightedInlet, 0);
    // Going straight from inlet 0 to inlet 1 has to report leaving the first before entering the
    // second, as the expected log shows.
    c->setHoverTarget(2, bc, 1);
    EXPECT_EQ(bc->highlightedInlet, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"inletEntered 0", "inletLeft", "inletEntered 1"}));
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::ctrlModifier);
    c->setHoverTarget(0, nullptr, 0);
    EXPECT_EQ(bc->highlightedInlet, -1) << "leaving clears with Ctrl held";
    // Kind 3 targets an outlet, where kind 2 above targets an inlet. With Ctrl held the outlet
    // index stays at -1.
    c->setHoverTarget(3, bc, 0);
    EXPECT_EQ(bc->highlightedOutlet, -1) << "nothing highlighted with Ctrl held";
    c->setHoverTarget(0, nullptr, 0);
    juce::ModifierKeys::currentModifiers = {};
    object_free(v);
}

// ---- notifications ----

TEST_F(BoxInteractTest, ABurstOfHiddenNoticesGivesOneDeferredUpdate) {
    NEED_DISPLAY();
    DrivenQueues queues;
    t_patcherview *v = shown(1);
    // Runs the work left over from opening the view, so that it is not counted as part of the
    // burst.
    queues.settle();
    int before = v->canvas->extentUpdateCount();
    // The value alternates 0, 1, 0, 1 and ends at 1, so the notices are real changes and not
    // repeats of one value.
    for (int i = 0; i < 10; i++) object_attr_setlong(bc->getBox(), gensym("hidden"), i % 2);
    queues.settle();
    EXPECT_EQ(v->canvas->extentUpdateCount(), before + 1);
    object_free(v);
}

TEST_F(BoxInteractTest, HiddenCordsDisappearOnlyInLockedViews) {
    NEED_DISPLAY();
    p = load(patcher_text("", {pbox_json("obj-1", 1, 40, 40), pbox_json("obj-2", 1, 40, 140)},
                          {cord_entry("obj-1", 0, "obj-2", 0)}));
    atom none;
    atom_setsym(&none, gensym(""));
    for (bool locked : {true, false}) {
        t_patcherview *v = view(p, {none});
        object_attr_setlong(v, gensym("locked"), locked);
        void *cord = jpatcher_get_firstline(p);
        auto *pc = v->canvas->findPatchlineComponent(cord);
        ASSERT_NE(pc, nullptr);
        EXPECT_TRUE(pc->isVisible());
        object_attr_setlong(cord, gensym("hidden"), 1);
        EXPECT_EQ(pc->isVisible(), !locked) << locked;
        // Both rounds use the same patcher and cord, so the cord is shown again before the second
        // view is made.
        object_attr_setlong(cord, gensym("hidden"), 0);
        object_free(v);
    }
}

TEST_F(BoxInteractTest, ABoxFreedUnderTheMouseGetsOneExit) {
    NEED_DISPLAY();
    t_patcherview *v = shown(1);
    Input input(*bc->getTopLevelComponent());
    input.move(*bc, at(10, 10));
    v->canvas->setHoverTarget(1, bc, 0);
    // Drops the notes from the pointer's arrival, so the single "mouseleave" can only come from
    // freeing the box.
    pbox_notes().clear();
    object_free(box(p, "obj-1"));
    EXPECT_EQ(count_of("mouseleave"), 1);
    // The hover target must be cleared too, or the canvas would go on referring to a box that is
    // gone.
    EXPECT_EQ(v->canvas->getHoverKind(), 0);
    object_free(v);
}


TEST_F(BoxInteractTest, FocusMessagesFollowTheKeyboardFocus) {
    NEED_DISPLAY();
    t_patcherview *v = shown(1);
    object_attr_setlong(bc->getBox(), gensym("canhilite"), 1);
    bc->setLocked(true);
    bc->grabKeyboardFocus();
    EXPECT_EQ(count_of("focusgained"), 1);
    v->canvas->getContent()->grabKeyboardFocus();
    EXPECT_EQ(count_of("focuslost"), 1);
    object_free(v);
}

TEST_F(BoxInteractTest, MovesAndVisibilityReachBoxesThatAskForThem) {
    NEED_DISPLAY();
    t_patcherview *v = shown(1);
    pbox_notes().clear();
    atom r[4];
    // Only x changes, from 40 to 80; the other three values repeat the loaded rectangle, so this
    // is a pure move.
    atom_setfloat(&r[0], 80);
    atom_setfloat(&r[1], 40);
    atom_setfloat(&r[2], 60);
    atom_setfloat(&r[3], 30);
    object_attr_setvalueof(bc->getBox(), gensym("patching_rect"), 4, r);
    EXPECT_GE(count_of("boxscreenrectchanged"), 1);
    object_attr_setlong(bc->getBox(), gensym("hidden"), 1);
    // An assertion and not an expectation, because back() on an empty list is undefined. The next
    // check relies on the visibility message being the newest note.
    ASSERT_GE(count_of("boxvisibilitychanged"), 1);
    EXPECT_EQ(pbox_notes().back().x, 0) << "hidden in a locked view: not showing";
    object_free(v);
}


TEST_F(BoxInteractTest, OnlyTheBoxNotItsMarginTakesThePointer) {
    NEED_DISPLAY();
    t_patcherview *v = shown(1);
    EXPECT_TRUE(bc->hitTest(at(30, 15).x, at(30, 15).y));
    EXPECT_FALSE(bc->hitTest(2, 2)) << "the margin's corner";
    // Half way down the right side, so this tests the side margin apart from the corner.
    EXPECT_FALSE(bc->hitTest(bc->getWidth() - 2, bc->getHeight() / 2)) << "the margin's right side";
    object_free(v);
}

TEST_F(BoxInteractTest, HintsShowOnlyWhereAllowed) {
    NEED_DISPLAY();
    t_patcherview *v = shown(1);
    object_attr_setsym(bc->getBox(), gensym("hint"), gensym("turn me"));
    EXPECT_EQ(bc->getTooltip(), "turn me");
    object_attr_setlong(bc->getBox(), gensym("hidden"), 1);
    EXPECT_EQ(bc->getTooltip(), "") << "hidden";
    // Shows the box again first, so that the last check depends on the lock alone.
    object_attr_setlong(bc->getBox(), gensym("hidden"), 0);
    object_attr_setlong(v, gensym("locked"), 0);
    EXPECT_EQ(bc->getTooltip(), "") << "unlocked without auto-lock";
    object_free(v);
}

}  // namespace
}  // namespace kiv::test
