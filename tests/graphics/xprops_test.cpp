// Window state properties read through the kept answers: repeated reads cost
// no round trip, and a change by any client (or by the program) is seen by the
// next read.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "graphics/desktop_gui.h"
#include "jucepatch/xprops.h"
#include "jucepatch/xqueue.h"

namespace {

// Another client on the same server: what a window manager does to a window's
// properties, done from the test's own connection.
struct OtherClient {
    void *display = nullptr;
    unsigned long (*intern)(void *, const char *, int) = nullptr;
    int (*change)(void *, unsigned long, unsigned long, unsigned long, int, int, const unsigned char *, int) = nullptr;
    int (*remove)(void *, unsigned long, unsigned long) = nullptr;
    int (*sync)(void *, int) = nullptr;
    int (*focus)(void *, unsigned long, int, unsigned long) = nullptr;
    int (*map)(void *, unsigned long) = nullptr;
    int (*unmap)(void *, unsigned long) = nullptr;
    unsigned long (*root)(void *) = nullptr;
    unsigned long (*create)(void *, unsigned long, int, int, unsigned, unsigned, unsigned, unsigned long,
                            unsigned long) = nullptr;
    int (*reparent)(void *, unsigned long, unsigned long, int, int) = nullptr;
    int (*destroy)(void *, unsigned long) = nullptr;
    bool usable() const {
        return display && intern && change && remove && sync && focus && map && unmap && root && create &&
               reparent && destroy;
    }

    void set_longs(unsigned long w, const char *property, const char *type, std::initializer_list<long> values) {
        long data[8] = {};
        int n = 0;
        for (long v : values) data[n++] = v;
        change(display, w, intern(display, property, 0), intern(display, type, 0), 32, 0 /* PropModeReplace */,
               reinterpret_cast<const unsigned char *>(data), n);
        sync(display, 0);
    }
    void delete_property(unsigned long w, const char *property) {
        remove(display, w, intern(display, property, 0));
        sync(display, 0);
    }
};

OtherClient &other() {
    static OtherClient c = [] {
        OtherClient r;
        void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11) return r;
        auto open = reinterpret_cast<void *(*)(const char *)>(dlsym(x11, "XOpenDisplay"));
        r.intern = reinterpret_cast<decltype(r.intern)>(dlsym(x11, "XInternAtom"));
        r.change = reinterpret_cast<decltype(r.change)>(dlsym(x11, "XChangeProperty"));
        r.remove = reinterpret_cast<decltype(r.remove)>(dlsym(x11, "XDeleteProperty"));
        r.sync = reinterpret_cast<decltype(r.sync)>(dlsym(x11, "XSync"));
        r.focus = reinterpret_cast<decltype(r.focus)>(dlsym(x11, "XSetInputFocus"));
        r.map = reinterpret_cast<decltype(r.map)>(dlsym(x11, "XMapWindow"));
        r.unmap = reinterpret_cast<decltype(r.unmap)>(dlsym(x11, "XUnmapWindow"));
        r.root = reinterpret_cast<decltype(r.root)>(dlsym(x11, "XDefaultRootWindow"));
        r.create = reinterpret_cast<decltype(r.create)>(dlsym(x11, "XCreateSimpleWindow"));
        r.reparent = reinterpret_cast<decltype(r.reparent)>(dlsym(x11, "XReparentWindow"));
        r.destroy = reinterpret_cast<decltype(r.destroy)>(dlsym(x11, "XDestroyWindow"));
        if (open) r.display = open(nullptr);
        if (r.display && r.intern)
            for (const char *name : {"WM_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE"})
                r.intern(r.display, name, 0);
        return r;
    }();
    return c;
}

// The UI library looks the window manager's atoms up once, when the first
// window of the process is made, and keeps "none" for those the server does
// not have yet: they are made when the program loads, before any test of the
// process can open a window.
const bool g_atoms_made_at_load = std::getenv("DISPLAY") != nullptr && other().usable();

struct Focusable : juce::Component {
    Focusable() { setWantsKeyboardFocus(true); }
    void paint(juce::Graphics &g) override { g.fillAll(juce::Colours::white); }
};

void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

constexpr long kNormalState = 1, kIconicState = 3;

class XPropsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
        // The other client interned the window manager's atoms as the program
        // loaded, as a window manager would have (a bare X server has none,
        // and JUCE only looks WM_STATE up).
        if (!g_atoms_made_at_load) GTEST_SKIP() << "needs a second connection to the display";
        if (!kiv::test::desktop_gui_available()) GTEST_SKIP() << "needs a display";
        ASSERT_TRUE(kiv::xqueue_install());
        ASSERT_TRUE(kiv::xprops_install());
        window.setBounds(60, 60, 160, 100);
        window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        window.setVisible(true);
        kiv::xqueue_sync();
        ASSERT_NE(window.getPeer(), nullptr);
        handle = reinterpret_cast<unsigned long>(window.getPeer()->getNativeHandle());
    }
    void TearDown() override {
        window.removeFromDesktop();
        kiv::xprops_remove();
        kiv::xqueue_remove();
    }
    // A read made the way JUCE's own code reads.
    std::vector<long> read_longs(const char *property) {
        std::vector<long> r;
        kiv::xprops_read_longs(handle, property, r);
        return r;
    }
    Focusable window;
    unsigned long handle = 0;
};

TEST_F(XPropsTest, RepeatedStateReadsAskTheServerOnce) {
    const auto before = kiv::xprops_counts();
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(window.getPeer()->isMinimised());
        EXPECT_TRUE(window.isShowing());
    }
    const auto after = kiv::xprops_counts();
    EXPECT_LE(after.server - before.server, 1u);
    EXPECT_GE(after.cached - before.cached, 9u);
}

TEST_F(XPropsTest, AChangeByAnotherClientIsSeenByTheNextRead) {
    OtherClient &wm = other();
    struct Step {
        const char *name;
        std::function<void()> change;
        bool minimised;
    };
    // What a window manager does when it minimises and restores the window.
    const Step steps[] = {
        {"minimised", [&] { wm.set_longs(handle, "WM_STATE", "WM_STATE", {kIconicState, 0}); }, true},
        {"restored", [&] { wm.set_longs(handle, "WM_STATE", "WM_STATE", {kNormalState, 0}); }, false},
        {"minimised again", [&] { wm.set_longs(handle, "WM_STATE", "WM_STATE", {kIconicState, 0}); }, true},
        {"state withdrawn", [&] { wm.delete_property(handle, "WM_STATE"); }, false},
    };
    EXPECT_FALSE(window.getPeer()->isMinimised());  // the answer is kept from here on
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        // Once the change is told to the program (its PropertyNotify has
        // arrived), every read answers the new state.
        kiv::xqueue_sync();
        EXPECT_EQ(window.getPeer()->isMinimised(), s.minimised);
        EXPECT_EQ(window.getPeer()->isMinimised(), s.minimised);
        EXPECT_EQ(window.isShowing(), !s.minimised);
    }
    // The window manager's list of states: read twice, changed, read again.
    wm.set_longs(handle, "_NET_WM_STATE", "ATOM", {long(wm.intern(wm.display, "_NET_WM_STATE_ABOVE", 0))});
    kiv::xqueue_sync();
    const auto above = read_longs("_NET_WM_STATE");
    EXPECT_EQ(read_longs("_NET_WM_STATE"), above);
    wm.set_longs(handle, "_NET_WM_STATE", "ATOM", {long(wm.intern(wm.display, "_NET_WM_STATE_HIDDEN", 0))});
    kiv::xqueue_sync();
    const auto hidden = read_longs("_NET_WM_STATE");
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_NE(hidden, above);
    EXPECT_EQ(hidden[0], long(wm.intern(wm.display, "_NET_WM_STATE_HIDDEN", 0)));
}

TEST_F(XPropsTest, TheProgramsOwnChangeIsSeenByTheNextRead) {
    EXPECT_TRUE(read_longs("_NET_WM_USER_TIME").empty());
    EXPECT_TRUE(read_longs("_NET_WM_USER_TIME").empty());
    kiv::xprops_write_longs(handle, "_NET_WM_USER_TIME", "CARDINAL", {123456});
    EXPECT_EQ(read_longs("_NET_WM_USER_TIME"), std::vector<long>{123456});
    kiv::xprops_write_longs(handle, "_NET_WM_USER_TIME", "CARDINAL", {});
    EXPECT_TRUE(read_longs("_NET_WM_USER_TIME").empty());
}

TEST_F(XPropsTest, ANewWindowStartsWithoutStateAndLearnsItFromTheServer) {
    // A window made again has no properties on the server: it answers so
    // without asking, until another client sets one.
    window.removeFromDesktop();
    const auto before = kiv::xprops_counts();
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    kiv::xqueue_sync();
    handle = reinterpret_cast<unsigned long>(window.getPeer()->getNativeHandle());
    EXPECT_FALSE(window.getPeer()->isMinimised());
    EXPECT_TRUE(read_longs("_NET_WM_STATE").empty());
    EXPECT_EQ(kiv::xprops_counts().server, before.server);
    other().set_longs(handle, "WM_STATE", "WM_STATE", {kIconicState, 0});
    other().set_longs(handle, "_NET_WM_STATE", "ATOM", {long(other().intern(other().display, "_NET_WM_STATE_HIDDEN", 0))});
    kiv::xqueue_sync();
    EXPECT_TRUE(window.getPeer()->isMinimised());
    EXPECT_EQ(read_longs("_NET_WM_STATE"),
              std::vector<long>{long(other().intern(other().display, "_NET_WM_STATE_HIDDEN", 0))});
    // Learned from the server (JUCE's own handling of the events reads them too).
    EXPECT_GT(kiv::xprops_counts().server, before.server);
}

TEST_F(XPropsTest, RaisingAndFocusingLandTheFocusOnTheWindow) {
    // Without a window manager the test gives the window the keyboard the way
    // one would, then the program raises it with the focus as it does on show.
    for (int i = 0; i < 50 && !window.hasKeyboardFocus(true); ++i) {
        other().focus(other().display, handle, 1 /* RevertToPointerRoot */, 0 /* CurrentTime */);
        other().sync(other().display, 0);
        window.toFront(true);
        window.grabKeyboardFocus();
        pump(20);
    }
    EXPECT_TRUE(window.hasKeyboardFocus(true));
    EXPECT_TRUE(window.getPeer()->isFocused());
    // Twice more: the same window keeps the focus.
    window.toFront(true);
    window.toFront(true);
    kiv::xqueue_sync();
    EXPECT_TRUE(window.getPeer()->isFocused());
    EXPECT_TRUE(window.hasKeyboardFocus(true));
    EXPECT_TRUE(window.getPeer()->isFocused());  // asked again: the kept answer

    // Another client takes the focus away and gives it back: each move is
    // seen once it is told.
    struct Move {
        const char *name;
        unsigned long to;
        bool focused;
    };
    const Move moves[] = {{"to none", 0 /* None */, false},
                          {"back to the window", handle, true},
                          {"to the pointer's window", 1 /* PointerRoot */, false},
                          {"back again", handle, true}};
    for (const Move &m : moves) {
        SCOPED_TRACE(m.name);
        other().focus(other().display, m.to, 1 /* RevertToPointerRoot */, 0 /* CurrentTime */);
        other().sync(other().display, 0);
        kiv::xqueue_sync();
        EXPECT_EQ(window.getPeer()->isFocused(), m.focused);
        EXPECT_EQ(window.getPeer()->isFocused(), m.focused);
    }
}

constexpr int kIsUnmapped = 0, kIsViewable = 2;

TEST_F(XPropsTest, TheMapStateFollowsEveryClientsMapsAndUnmaps) {
    OtherClient &wm = other();
    struct Step {
        const char *name;
        std::function<void()> change;
        int state;
    };
    const Step steps[] = {
        {"unmapped by another client", [&] { wm.unmap(wm.display, handle), wm.sync(wm.display, 0); }, kIsUnmapped},
        {"mapped again by another client", [&] { wm.map(wm.display, handle), wm.sync(wm.display, 0); }, kIsViewable},
        {"hidden by the program", [&] { window.setVisible(false); }, kIsUnmapped},
        {"shown by the program", [&] { window.setVisible(true); }, kIsViewable},
        {"unmapped and mapped at once by another client",
         [&] { wm.unmap(wm.display, handle), wm.map(wm.display, handle), wm.sync(wm.display, 0); }, kIsViewable},
        // The program maps the window it knows mapped, after another client
        // unmapped it but before that is told: the server maps it again.
        {"unmapped by another client as the program maps it",
         [&] { wm.unmap(wm.display, handle), wm.sync(wm.display, 0), window.getPeer()->setVisible(true); },
         kIsViewable},
    };
    kiv::xqueue_sync();
    EXPECT_EQ(kiv::xprops_map_state(handle, false), kIsViewable);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        // Right away the answer is the server's as far as its events have
        // arrived; once they have, it is the new state, without asking.
        EXPECT_EQ(kiv::xprops_map_state(handle, false), kiv::xprops_map_state(handle, true));
        kiv::xqueue_sync();
        const auto before = kiv::xprops_window_counts();
        EXPECT_EQ(kiv::xprops_map_state(handle, false), s.state);
        EXPECT_EQ(kiv::xprops_map_state(handle, true), s.state);
        EXPECT_EQ(kiv::xprops_map_state(handle, false), s.state);
        EXPECT_EQ(kiv::xprops_window_counts().attributes_server, before.attributes_server);
    }
    // A window that is not one of the program's top-level windows is asked.
    const auto before = kiv::xprops_window_counts();
    EXPECT_EQ(kiv::xprops_map_state(handle + 1000000, false), -1);
    EXPECT_EQ(kiv::xprops_window_counts().attributes_server, before.attributes_server + 1);
}

TEST_F(XPropsTest, AWindowReparentedByAnotherClientIsViewableOnlyWithItsNewParent) {
    // What a reparenting window manager does: the window goes into a frame of
    // its own, which it then hides and shows.
    OtherClient &wm = other();
    constexpr int kIsUnviewable = 1;
    const unsigned long frame = wm.create(wm.display, wm.root(wm.display), 40, 40, 200, 150, 0, 0, 0);
    ASSERT_NE(frame, 0u);
    wm.map(wm.display, frame);
    wm.reparent(wm.display, handle, frame, 0, 0);
    wm.sync(wm.display, 0);
    kiv::xqueue_sync();
    struct Step {
        const char *name;
        std::function<void()> change;
        int state;
    };
    const Step steps[] = {
        {"in its frame", [] {}, kIsViewable},
        {"frame hidden", [&] { wm.unmap(wm.display, frame), wm.sync(wm.display, 0); }, kIsUnviewable},
        {"frame shown", [&] { wm.map(wm.display, frame), wm.sync(wm.display, 0); }, kIsViewable},
        {"frame hidden again", [&] { wm.unmap(wm.display, frame), wm.sync(wm.display, 0); }, kIsUnviewable},
        {"back on the root", [&] { wm.reparent(wm.display, handle, wm.root(wm.display), 0, 0), wm.sync(wm.display, 0); },
         kIsViewable},
        {"unmapped on the root", [&] { wm.unmap(wm.display, handle), wm.sync(wm.display, 0); }, kIsUnmapped},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        kiv::xqueue_sync();
        EXPECT_EQ(kiv::xprops_map_state(handle, false), s.state);
        EXPECT_EQ(kiv::xprops_map_state(handle, true), s.state);
    }
    wm.destroy(wm.display, frame);
    wm.sync(wm.display, 0);
}

TEST_F(XPropsTest, TheFocusTheProgramSetsIsKnownUntilAnotherClientMovesIt) {
    OtherClient &wm = other();
    wm.focus(wm.display, 0 /* None */, 1 /* RevertToPointerRoot */, 0 /* CurrentTime */);
    wm.sync(wm.display, 0);
    kiv::xqueue_sync();
    EXPECT_EQ(kiv::xprops_map_state(handle, false), kIsViewable);
    EXPECT_FALSE(window.getPeer()->isFocused());

    // The program takes the focus: known at once, and the server agrees.
    const auto before = kiv::xprops_counts();
    window.getPeer()->grabFocus();
    EXPECT_EQ(kiv::xprops_input_focus(false), handle);
    EXPECT_TRUE(window.getPeer()->isFocused());
    EXPECT_EQ(kiv::xprops_counts().server, before.server);
    EXPECT_EQ(kiv::xprops_input_focus(true), handle);
    // Its FocusIn agrees with the answer, which stays.
    kiv::xqueue_sync();
    EXPECT_EQ(kiv::xprops_input_focus(false), handle);
    EXPECT_EQ(kiv::xprops_counts().server, before.server);

    // Raising the window activates it; the focus stays.
    window.toFront(true);
    kiv::xqueue_sync();
    EXPECT_EQ(kiv::xprops_input_focus(false), kiv::xprops_input_focus(true));
    EXPECT_TRUE(window.getPeer()->isFocused());

    // Another client moves the focus: each move is seen once it is told.
    struct Move {
        const char *name;
        unsigned long to;
    };
    // (A move between two windows that are not the program's is not told.)
    const Move moves[] = {{"to none", 0 /* None */},
                          {"back to the window", handle},
                          {"to the pointer's window", 1 /* PointerRoot */},
                          {"back again", handle}};
    for (const Move &m : moves) {
        SCOPED_TRACE(m.name);
        wm.focus(wm.display, m.to, 1 /* RevertToPointerRoot */, 0 /* CurrentTime */);
        wm.sync(wm.display, 0);
        kiv::xqueue_sync();
        EXPECT_EQ(kiv::xprops_input_focus(false), m.to);
        EXPECT_EQ(kiv::xprops_input_focus(true), m.to);
        EXPECT_EQ(window.getPeer()->isFocused(), m.to == handle);
    }

    // The program takes the focus, then hides or closes the window: the focus
    // goes back to the root at once, as the server says, and the window's own
    // events agree.
    struct Loss {
        const char *name;
        std::function<void()> lose;
    };
    const Loss losses[] = {{"hidden", [&] { window.setVisible(false); }},
                           {"closed", [&] { window.removeFromDesktop(); }}};
    for (const Loss &l : losses) {
        SCOPED_TRACE(l.name);
        window.setVisible(true);
        wm.focus(wm.display, 0 /* None */, 1 /* RevertToPointerRoot */, 0 /* CurrentTime */);
        wm.sync(wm.display, 0);
        kiv::xqueue_sync();
        window.getPeer()->grabFocus();
        kiv::xqueue_sync();
        ASSERT_EQ(kiv::xprops_input_focus(true), handle);
        const auto held = kiv::xprops_counts();
        l.lose();
        const unsigned long after = kiv::xprops_input_focus(false);
        EXPECT_EQ(kiv::xprops_counts().server, held.server);
        EXPECT_NE(after, handle);
        EXPECT_EQ(after, kiv::xprops_input_focus(true));
        kiv::xqueue_sync();
        EXPECT_EQ(kiv::xprops_input_focus(false), after);
        EXPECT_EQ(kiv::xprops_counts().server, held.server);
    }

    // A focus grab on a window that is not mapped sets nothing.
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    handle = reinterpret_cast<unsigned long>(window.getPeer()->getNativeHandle());
    window.setVisible(false);
    kiv::xqueue_sync();
    EXPECT_EQ(kiv::xprops_map_state(handle, false), kIsUnmapped);
    window.getPeer()->grabFocus();
    EXPECT_EQ(kiv::xprops_input_focus(false), kiv::xprops_input_focus(true));
    EXPECT_NE(kiv::xprops_input_focus(true), handle);
    EXPECT_FALSE(window.getPeer()->isFocused());
}

}  // namespace
