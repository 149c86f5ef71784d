// Input on a view: mouse listeners fed by real events through the window,
// UI event contexts, the viewport's smooth scrolling and clamping, and the
// mouse hider.
#include "graphics/uitime.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/eventcontext.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using kiv::views::MouseHider;
using kiv::views::PatcherViewport;

// Most cases here drive a visible view with mouse events and check what reaches the listeners, the
// viewport and the cursor hider. shown_view() prepares the view, Input sends events through its
// top-level component, and the test clients record what they hear in the shared client_notes()
// list. That list keeps growing, so a case clears it before the step it wants to judge and filters
// it with notes_of(). Animations run on the test clock, which a case steps with advance(). Each
// case frees its own view, while its clients go into the fixture's made list.
class InputTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        kiv::ui::test_clock(true);
    }
    void TearDown() override {
        kiv::ui::test_clock(false);
        ViewTest::TearDown();
    }
    // A shown view in its own window, with a box far out so that it scrolls.
    t_patcherview *shown_view() {
        jpatcher *p = load(patcher_text(R"("rect":[50.0,60.0,300.0,200.0])",
                                        {vbox_json("a", 10, 10), vbox_json("far", 1500, 1200)}));
        t_patcherview *v = view(p);
        object_method(v, gensym("vis"));
        // Brings the content size up to date with the boxes, so the viewport has something to
        // scroll before a case asks for it.
        v->canvas->updateExtent();
        return v;
    }
    static juce::Component &top(t_patcherview *v) { return *v->canvas->getTopLevelComponent(); }
};

// Copies the matching notes in the order they were heard, so back() is the latest and the result
// outlives a later clear.
std::vector<ClientNote> notes_of(const std::string &msg) {
    std::vector<ClientNote> out;
    for (const auto &n : client_notes())
        if (n.msg == msg) out.push_back(n);
    return out;
}

TEST_F(InputTest, MouseListenersHearCanvasPointsAtEveryZoom) {
    NEED_DISPLAY();
    t_patcherview *v = shown_view();
    void *client = new_client();
    made.push_back(client);
    ASSERT_EQ(object_method(v, gensym("addmouselistener"), client), nullptr);
    Input input(top(v));
    for (double scale : {1.0, 2.0}) {
        v->canvas->getTransform()->setScale(scale);
        // Cleared after the scale has changed, so a note from the previous scale cannot satisfy
        // the checks below.
        client_notes().clear();
        // The same canvas point lies on a different component pixel at each scale. The listener
        // must still hear about (40, 30), give or take half a canvas unit.
        auto at = v->canvas->getTransform()->canvasToComponentPoint(v->canvas, 40, 30);
        input.move(*v->canvas, at);
        auto moves = notes_of("mousemove");
        ASSERT_FALSE(moves.empty()) << scale;
        EXPECT_NEAR(moves.back().x, 40, 0.51) << scale;
        EXPECT_NEAR(moves.back().y, 30, 0.51) << scale;
        EXPECT_EQ(moves.back().view, v);
        // The client's handler runs inside a UI event context of the mouse.
        EXPECT_EQ(moves.back().variant, eventvariant_mouse);
    }
    // The client is still registered as a listener here, so the view is also freed with a listener
    // attached.
    object_free(v);
}

TEST_F(InputTest, PressesCarryTheRuntimesButtonBits) {
    NEED_DISPLAY();
    t_patcherview *v = shown_view();
    void *client = new_client();
    made.push_back(client);
    object_method(v, gensym("addmouselistener"), client);
    Input input(top(v));
    const juce::Point<int> at(20, 20);
    // The expected bits add up by button and modifier: left is 16, right 32, middle 64, shift 2,
    // ctrl 4 and alt 8. Two rows carry an extra bit: a right press adds 128, giving 160, and ctrl
    // with the left button adds 1, giving 16 + 4 + 1 = 21.
    const struct {
        juce::ModifierKeys mods;
        long bits;
    } cases[] = {
        {juce::ModifierKeys::rightButtonModifier, 32 | 128},
        {juce::ModifierKeys::leftButtonModifier, 16},
        {juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier), 16 | 2},
        {juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier), 16 | 4 | 1},
        {juce::ModifierKeys(juce::ModifierKeys::middleButtonModifier | juce::ModifierKeys::altModifier), 64 | 8},
    };
    for (const auto &c : cases) {
        client_notes().clear();
        input.move(*v->canvas, at);
        input.press(*v->canvas, at, c.mods);
        input.release(*v->canvas, at);
        auto downs = notes_of("mousedown");
        // Has to be an assertion, because the next line reads the first entry.
        ASSERT_EQ(downs.size(), 1u);
        EXPECT_EQ(downs[0].mods, c.bits);
        EXPECT_EQ(notes_of("mouseup").size(), 1u);
    }
    object_free(v);
}

TEST_F(InputTest, MessagesAClientLacksAreSkipped) {
    NEED_DISPLAY();
    t_patcherview *v = shown_view();
    void *client = new_client();  // no mousedoubleclick, no mousewheel
    made.push_back(client);
    object_method(v, gensym("addmouselistener"), client);
    Input input(top(v));
    input.double_click(*v->canvas, {40, 40});
    // A double click still consists of two presses and two releases, and the client hears all four
    // although it has no handler for the double click itself.
    EXPECT_EQ(notes_of("mousedown").size(), 2u);
    EXPECT_EQ(notes_of("mouseup").size(), 2u);
    // Nothing is compared after this call. The point is that a wheel message without a handler
    // passes without trouble.
    input.wheel(*v->canvas, {40, 40}, 0, -0.5f);
    // Removing the client's listener stops the messages.
    object_method(v, gensym("removemouselistener"), client);
    // Cleared after the removal, so anything found later was sent to a client that is no longer
    // listening.
    client_notes().clear();
    input.move(*v->canvas, {50, 50});
    EXPECT_TRUE(client_notes().empty());
    object_free(v);
}

// A plain object with a double-click handler, held by an object box.
struct dblobj {
    object_header header;
    // No code here sets this to 0, so the unlocked round relies on object_alloc handing out
    // cleared memory.
    long dblclicks;
};
class_record *g_dblobj = nullptr;
void *dblobj_new() { return object_alloc(g_dblobj); }
void dblobj_dblclick(dblobj *x) { ++x->dblclicks; }

// A real double click on an object box in a locked view reaches its object's
// `dblclick` (a `print` opens the console this way); in an unlocked view it
// edits the box's text instead and the object hears nothing.
TEST_F(InputTest, ADoubleClickOnAnObjectBoxInALockedViewReachesItsObject) {
    NEED_DISPLAY();
    if (!g_dblobj) {
        // Created only once and registered among the box classes, so that the text of an object
        // box can name it.
        g_dblobj = class_new("h51dblobj", kiv::as_method(&dblobj_new), nullptr, long(sizeof(dblobj)), nullptr, 0);
        class_addmethod(g_dblobj, kiv::as_method(&dblobj_dblclick), "dblclick", atomtype_cant, 0);
        class_register(gensym("box"), g_dblobj);
    }
    // The value serves twice: as the patcher's locked setting and as the number of double clicks
    // expected, 1 when locked and 0 when not. Each round loads a new patcher, so the counter
    // starts afresh.
    for (long locked : {1L, 0L}) {
        SCOPED_TRACE(locked);
        jpatcher *p = load(patcher_text(R"("rect":[50.0,60.0,300.0,200.0],"locked":)" + std::to_string(locked),
                                        {R"({"box":{"kivclass":"newobj","text":"h51dblobj","id":"d","patching_rect":[40,40,80,22]}})"}));
        ASSERT_NE(p, nullptr);
        jbox *b = box(p, "d");
        ASSERT_NE(b, nullptr);
        auto *obj = static_cast<dblobj *>(jbox_get_object(b));
        ASSERT_NE(obj, nullptr);
        // Makes sure the box really holds the test class before its memory is read through the
        // dblobj pointer.
        ASSERT_EQ(object_classname(obj), gensym("h51dblobj"));
        t_patcherview *v = view(p);
        object_method(v, gensym("vis"));
        v->canvas->updateExtent();
        ASSERT_EQ(v->canvas->isLocked(), locked != 0);
        Input input(top(v));
        // The box covers 40 to 120 across and 40 to 62 down, so the canvas point (60, 50) is
        // inside it.
        input.double_click(*v->canvas, v->canvas->getTransform()->canvasToComponentPoint(v->canvas, 60, 50));
        EXPECT_EQ(obj->dblclicks, locked);
        object_free(v);
    }
}

TEST_F(InputTest, EventContextsNestAndRestore) {
    kiv::views::PatcherviewEventContextListener l;
    eventcontext *before = eventcontext_get();
    // Only the addresses of these two variables matter: they stand in for the objects that a
    // context refers to.
    int a = 0, b = 0;
    l.begin(0, &a);
    eventcontext *outer = eventcontext_get();
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->kind, eventkind_ui);
    EXPECT_EQ(outer->variant, eventvariant_mouse);
    EXPECT_EQ(outer->object, &a);
    // Type 0 was used for the mouse above. Type 9 is not a known kind and must give the variant
    // none instead of failing.
    const struct {
        int type;
        int32_t variant;
    } kinds[] = {{1, eventvariant_keyboard}, {2, eventvariant_command}, {3, eventvariant_paint},
                 {4, eventvariant_window}, {9, eventvariant_none}};
    for (const auto &k : kinds) {
        l.begin(k.type, &b);
        EXPECT_EQ(eventcontext_get()->variant, k.variant) << k.type;
        // The inner context links to the outer one, and each begin() needs its own end(), in
        // reverse order, to bring the outer one back.
        EXPECT_EQ(eventcontext_get()->enclosing, outer);
        l.end();
        EXPECT_EQ(eventcontext_get(), outer);
    }
    l.end();
    EXPECT_EQ(eventcontext_get(), before);
}

TEST_F(InputTest, ScrollToAtOnceStartsNoTimer) {
    NEED_DISPLAY();
    t_patcherview *v = shown_view();
    PatcherViewport *vp = v->canvas->getViewport();
    // Counted after the view is shown, because the view may have timers of its own. Only a change
    // caused by the scroll matters.
    size_t timers = kiv::ui::running_timers();
    vp->scrollTo(120, 80, 0);
    EXPECT_EQ(vp->getViewPosition(), juce::Point<int>(120, 80));
    EXPECT_FALSE(vp->isAnimating());
    EXPECT_EQ(kiv::ui::running_timers(), timers);
    object_free(v);
}

TEST_F(InputTest, SmoothScrollEndsExactlyOnTarget) {
    NEED_DISPLAY();
    t_patcherview *v = shown_view();
    PatcherViewport *vp = v->canvas->getViewport();
    // A duration of 0 jumps at once, which gives the smooth scroll a known starting point.
    vp->scrollTo(0, 0, 0);
    vp->scrollTo(100, 0, 330);
    EXPECT_TRUE(vp->isAnimating());
    EXPECT_EQ(vp->getTargetX(), 100);
    kiv::ui::advance(33);
    // 33 is a tenth of the 330 duration, so about 10 of the 100 pixels should be covered. The
    // range of 9 to 12 allows for rounding and timer steps.
    int first = vp->getViewPositionX();
    EXPECT_GE(first, 9);
    EXPECT_LE(first, 12);
    kiv::ui::advance(33);
    EXPECT_GT(vp->getViewPositionX(), first);
    // During the animation a new target replaces the old one.
    vp->setPositionOrTarget(90, 0);
    EXPECT_EQ(vp->getTargetX(), 90);
    // Together with the two earlier steps this makes 366, past the duration of 330, so the
    // animation must have ended on the new target of 90.
    kiv::ui::advance(300);
    EXPECT_EQ(vp->getViewPosition(), juce::Point<int>(90, 0));
    EXPECT_FALSE(vp->isAnimating());
    // With no animation running, the target is simply the current position.
    EXPECT_EQ(vp->getTargetX(), 90);
    object_free(v);
}

TEST_F(InputTest, ClampingKeepsThePositionInsideTheContent) {
    NEED_DISPLAY();
    t_patcherview *v = shown_view();
    PatcherViewport *vp = v->canvas->getViewport();
    juce::Component *content = vp->getViewedComponent();
    ASSERT_NE(content, nullptr);
    // The furthest position at which the content still fills the visible area.
    int maxX = content->getWidth() - vp->getMaximumVisibleWidth();
    int maxY = content->getHeight() - vp->getMaximumVisibleHeight();
    // Without room to scroll the checks below would hold trivially, so the case stops here.
    ASSERT_GT(maxX, 0);
    vp->scrollTo(maxX, maxY, 0);
    // A content that shrinks leaves the position past its end; clamping brings it back.
    content->setSize(content->getWidth() - 100, content->getHeight() - 50);
    vp->setViewPosition(maxX, maxY);
    vp->clampPosition();
    // The limit shrinks by as much as the content: a maxX of 1300 becomes 1200. The lower bound of
    // 0 covers a content that shrinks by more than it could scroll.
    EXPECT_EQ(vp->getViewPosition(), juce::Point<int>(std::max(0, maxX - 100), std::max(0, maxY - 50)));
    // Now the content is smaller than the visible area, so the furthest position would be negative
    // and must become 0.
    content->setSize(10, 10);
    vp->clampPosition();
    EXPECT_EQ(vp->getViewPosition(), juce::Point<int>(0, 0));
    object_free(v);
}

TEST_F(InputTest, MouseHiderShowsTheCursorAgainOnRealMovesAndClicks) {
    NEED_DISPLAY();
    MouseHider *h = MouseHider::getInstance();
    // The hider is a single shared object, so its hidden state carries over between calls and has
    // to be brought back before the case ends.
    ASSERT_EQ(h, MouseHider::getInstance());
    juce::Point<float> at(100, 100);
    MouseHider::setTestMousePosition(&at);
    t_patcherview *v = shown_view();
    Input input(top(v));

    h->hide();
    EXPECT_TRUE(h->isHidden());
    // Relative to the position at hide(), these are 3 and 4 pixels away. The first must leave the
    // cursor hidden and the second must show it. The hider goes by this set position, not by the
    // event coordinates passed to move().
    juce::Point<float> three(103, 100), four(100, 104);
    MouseHider::setTestMousePosition(&three);
    input.move(*v->canvas, {30, 30});
    EXPECT_TRUE(h->isHidden());
    MouseHider::setTestMousePosition(&four);
    input.move(*v->canvas, {31, 30});
    EXPECT_FALSE(h->isHidden());

    // Goes back to the first position before hiding again, so distance cannot show the cursor and
    // only the press can.
    MouseHider::setTestMousePosition(&at);
    h->hide();
    input.press(*v->canvas, {31, 30}, juce::ModifierKeys::leftButtonModifier);
    input.release(*v->canvas, {31, 30});
    EXPECT_FALSE(h->isHidden());
    MouseHider::setTestMousePosition(nullptr);
    object_free(v);
}

}  // namespace
}  // namespace kiv::test
