// The window list, the stacking order and restacking messages, activation
// of the application, and the application's window hooks.
#include "app/application.h"
#include "kernel/scheduler.h"
#include "shell/windowfixture.h"

namespace kiv::test {
namespace {

// These tests move windows about with the same messages the program sends and check the result
// from several sides: the indexed window list, the front-to-back order, the active window held by
// the global double, and the owners' logs. Most begin with three(), and each expected order
// follows from the one the step before left, so steps within a test can't be swapped. The fixture
// owns the windows' owners, so a, b and c are good only until the test ends.
class WindowListTest : public WindowTest {
protected:
    // Three shown windows: a (back), b, c (front).
    void three() {
        // All three are made before any is shown, so a, b, c get list indexes 0, 1, 2 and match
        // owners[0] to owners[2]. Showing them in the same order leaves c in front.
        a = window_for(owner(10, 10, 300, 200));
        b = window_for(owner(20, 20, 300, 200));
        c = window_for(owner(30, 30, 300, 200));
        for (t_jwind *j : {a, b, c}) object_method(j, gensym("vis"));
    }
    // The runtime windows front first.
    static std::vector<t_jwind *> order() {
        std::vector<t_jwind *> out;
        // The cast back from the key is unchecked: it relies on the stacking list holding
        // KivTopLevelWindow pointers.
        for (os::WindowKey k : os::window_zorder())
            out.push_back(static_cast<const shell::KivTopLevelWindow *>(k)->jwind);
        return out;
    }
    t_jwind *a = nullptr, *b = nullptr, *c = nullptr;
};

TEST_F(WindowListTest, CountIndexAndActive) {
    EXPECT_EQ(jwind_getcount(), 0);
    EXPECT_EQ(jwind_getat(0), nullptr);
    three();
    EXPECT_EQ(jwind_getcount(), 3);
    // The index follows creation, not stacking: index 0 is a, the back-most window. Indexes
    // outside 0 to 2 give null.
    EXPECT_EQ(jwind_getat(0), a);
    EXPECT_EQ(jwind_getat(2), c);
    EXPECT_EQ(jwind_getat(3), nullptr);
    EXPECT_EQ(jwind_getat(-1), nullptr);
    EXPECT_EQ(order(), (std::vector<t_jwind *>{c, b, a}));
    // "next" leads towards the back and "prev" towards the front.
    EXPECT_EQ(object_attr_getobj(c, gensym("next")), b);
    EXPECT_EQ(object_attr_getobj(b, gensym("prev")), c);
    long n = 0;
    atom *none = nullptr;
    // The front-most window has nothing before it, so the getter fails with -1. The atom is freed
    // only if the getter set one all the same.
    EXPECT_EQ(object_attr_getvalueof(c, gensym("prev"), &n, &none), -1);
    if (none) sysmem_freeptr(none);
    // The window shown last became the active one.
    EXPECT_EQ(kiv->activewindow(), c);
    EXPECT_EQ(attr(c, "active"), 1);
}

TEST_F(WindowListTest, AnOpenAlertCountsButIsNoRuntimeWindow) {
    three();
    // The alert is a top-level window of the UI library, which puts itself in the library's list:
    // 3 + 1 = 4.
    juce::AlertWindow alert("Title", "Message", juce::MessageBoxIconType::NoIcon);
    EXPECT_EQ(jwind_getcount(), 4);
    int found = -1;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (juce::TopLevelWindow::getTopLevelWindow(i) == &alert) found = i;
    // Without this stop, an alert that was not found would leave -1, for which jwind_getat also
    // gives null, and the last check would pass without testing the alert.
    ASSERT_GE(found, 0);
    EXPECT_EQ(jwind_getat(found), nullptr);
}

TEST_F(WindowListTest, NextwindowAndPreviouswindow) {
    three();
    // On the back-most window the front-most comes forward.
    typedmess(a, gensym("nextwindow"), 0, nullptr);
    EXPECT_EQ(order().front(), c);
    EXPECT_EQ(order().back(), a);
    // On the front-most the one behind it comes forward and it goes back.
    typedmess(c, gensym("nextwindow"), 0, nullptr);
    // From c, b, a: b comes forward and c drops to the end, giving b, a, c.
    EXPECT_EQ(order(), (std::vector<t_jwind *>{b, a, c}));
    // previouswindow on the front-most brings the back-most forward.
    typedmess(b, gensym("previouswindow"), 0, nullptr);
    // This undoes the step before: c returns from the back to the front.
    EXPECT_EQ(order(), (std::vector<t_jwind *>{c, b, a}));
}

TEST_F(WindowListTest, SendwindowtobackActivatesTheWindowBehindFirst) {
    three();
    ASSERT_EQ(kiv->activewindow(), c);
    TestOwner &bo = *owners[1];
    // Showing the windows may already have logged activations, so the log is emptied to count just
    // the one caused by sending c back.
    bo.log.clear();
    typedmess(c, gensym("sendwindowtoback"), 0, nullptr);
    EXPECT_EQ(order(), (std::vector<t_jwind *>{b, a, c}));
    EXPECT_EQ(kiv->activewindow(), b);
    EXPECT_EQ(bo.count("activate -1"), 1);
    // A window that is not active just goes to the back.
    object_method(a, gensym("sendtoback"));
    // b is active now, so moving a changes the order b, a, c to b, c, a and nothing else.
    EXPECT_EQ(order(), (std::vector<t_jwind *>{b, c, a}));
    object_method(a, gensym("sendbehind"), b);
    // a lands directly behind b, not at the very back.
    EXPECT_EQ(order(), (std::vector<t_jwind *>{b, a, c}));
}

TEST_F(WindowListTest, FloatingWindowsStayInFront) {
    three();
    object_attr_setlong(a, gensym("floating"), 1);
    EXPECT_EQ(order().front(), a);
    object_method(c, gensym("bringtofront"));
    // c is raised only as far as the floating window allows: from a, c, b or a, b, c it ends
    // second.
    EXPECT_EQ(order(), (std::vector<t_jwind *>{a, c, b}));
    EXPECT_EQ(shell::jwind_isfloating(win(a)), 1);
    EXPECT_EQ(shell::jwind_isactivenonfloating(win(c)), 1);
    EXPECT_EQ(shell::jwind_isactivenonfloating(win(b)), 0);
}

TEST_F(WindowListTest, ActivationChangesSuspendAndResumeOnce) {
    TestOwner &o = owner();
    window_for(o);
    os::simulate_app_activation(false);
    EXPECT_TRUE(sched_suspended());
    os::simulate_app_activation(false);
    // The periodic check runs on the test's clock, so moving it by 500 is enough to let the check
    // run without waiting.
    ui::advance(500);  // the periodic check sees the same state: nothing
    os::simulate_app_activation(true);
    EXPECT_FALSE(sched_suspended());
    ui::advance(500);
    std::vector<std::string> seen;
    for (const std::string &s : o.log)
        if (s.rfind("processactive", 0) == 0) seen.push_back(s);
    // Two calls with false, one with true and two checks still give one entry for each real
    // change.
    EXPECT_EQ(seen, (std::vector<std::string>{"processactive 0", "processactive 1"}));
    EXPECT_EQ(os::app_activation_state(), 1);
}

TEST_F(WindowListTest, FloatingWindowsGiveWayInTheBackground) {
    three();
    object_attr_setlong(a, gensym("floating"), 1);
    EXPECT_TRUE(win(a)->isAlwaysOnTop());
    os::simulate_app_activation(false);
    EXPECT_FALSE(win(a)->isAlwaysOnTop());
    EXPECT_FALSE(win(b)->isAlwaysOnTop());
    os::simulate_app_activation(true);
    EXPECT_TRUE(win(a)->isAlwaysOnTop());
    EXPECT_FALSE(win(b)->isAlwaysOnTop());
}

// The application's focus listener sends every window "processactive": the
// owners hear of a change once, whatever the number of windows.
TEST_F(WindowListTest, ProcessactiveFromTheApplicationIsToldOnce) {
    three();
    // Starting from the active state makes the later switch to false a real change. The logs are
    // cleared after it, so only that change is counted.
    os::simulate_app_activation(true);
    for (auto &o : owners) o->log.clear();
    clear_posts();
    os::simulate_app_activation(false);
    atom zero;
    atom_setlong(&zero, 0);
    // Each window repeats a state the owners have already been told, so the count must stay at 1.
    for (t_jwind *j : {a, b, c}) typedmess(j, gensym("processactive"), 1, &zero);
    for (auto &o : owners) EXPECT_EQ(o->count("processactive"), 1);
    for (auto &o : owners) EXPECT_EQ(o->count("processactive 0"), 1);
    EXPECT_EQ(drain_posts().size(), 0u);
}

TEST_F(WindowListTest, IterateStopsAtTheFirstNonZeroAnswer) {
    // The callback is a lambda without captures, as a plain function pointer requires, so its
    // counter has to be static and be reset by hand.
    static int calls;
    calls = 0;
    jwind_iterate_fn counter = [](void *, void *, void *) -> long { return ++calls == 2 ? 7 : 0; };
    EXPECT_EQ(jwind_iterate(counter, nullptr), 0);  // no windows
    three();
    calls = 0;
    EXPECT_EQ(jwind_iterate(counter, nullptr), 7);
    EXPECT_EQ(calls, 2);
    // Without this reset the walk would count on from 2 to 3, 4 and 5, never meet 2 and answer 0.
    calls = 0;
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(a, gensym("iterate"), reinterpret_cast<void *>(counter), nullptr))), 7);
}

TEST_F(WindowListTest, MovetomainscreenKeepsTheSize) {
    t_jwind *j = window_for(owner(700, 500, 640, 480));
    object_method(j, gensym("movetomainscreen"));
    juce::Rectangle<int> ua = juce::Desktop::getInstance().getDisplays().displays.getReference(0).userArea;
    // Only the position changes: a user area starting at 0, 0 gives 100, 100 with the size still
    // 640 by 480.
    EXPECT_EQ(win(j)->getBounds(), juce::Rectangle<int>(ua.getX() + 100, ua.getY() + 100, 640, 480));
}

TEST_F(WindowListTest, NativeHandlesFindTheirWindows) {
    three();
    void *handle = object_method(b, gensym("getsyswind"));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(jwind_findbynativehandle(handle), b);
    // The message goes to a but answers b, so the search is not limited to the receiver.
    EXPECT_EQ(object_method(a, gensym("withnativehandle"), handle), b);
    EXPECT_EQ(jwind_findbynativehandle(nullptr), nullptr);
}

TEST_F(WindowListTest, HidingForgetsTheActiveWindow) {
    three();
    ASSERT_EQ(kiv->activewindow(), c);
    object_method(c, gensym("invis"));
    // a and b are still shown, yet neither takes over as the active window.
    EXPECT_EQ(kiv->activewindow(), nullptr);
}

TEST_F(WindowListTest, ApplicationWindowWalkGoesFrontFirst) {
    three();
    static std::vector<void *> walked;
    walked.clear();
    ASSERT_NE(application_hooks().window_walk, nullptr);
    application_hooks().window_walk([](void *w, void *) { walked.push_back(w); }, nullptr);
    // This walk follows the stacking order, the reverse here of the jwind_getat order.
    EXPECT_EQ(walked, (std::vector<void *>{c, b, a}));
}

}  // namespace
}  // namespace kiv::test
