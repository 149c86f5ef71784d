// The window tests' fixture: the UI library started once, a fresh global
// object double bound to "kiv", the window stand-in and the module counters
// reset, the interface clock under the test's hand, the quit request
// recorded instead of run; and helpers that send real input through a
// window's native peer and render windows into images.
#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

#include <cstdlib>

#include <memory>

#include "app/alerts.h"
#include "app/filedialogs.h"
#include "graphics/uitime.h"
#include "jucepatch/xqueue.h"
#include "os/testanswer.h"
#include "os/window.h"
#include "patcher/symbols.h"
#include "shell/jwind.h"
#include "shell/windowclose.h"
#include "shell/windowdoubles.h"
#include "support/support.h"

namespace kiv::test {

// A bare X server (Xvfb without a window manager) has not interned the
// window-manager protocol atoms yet; the UI library only looks them up, and a
// window made with a missing WM_PROTOCOLS atom is refused by the server. The
// tests intern them first, as any window manager would have.
// The test's own connection to the X server (kept open for the whole run).
inline void *&x_display() {
    static void *display = nullptr;
    return display;
}

inline void prime_x_atoms() {
    void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    using OpenFn = void *(*)(const char *);
    using InternFn = unsigned long (*)(void *, const char *, int);
    auto open = reinterpret_cast<OpenFn>(dlsym(lib, "XOpenDisplay"));
    auto intern = reinterpret_cast<InternFn>(dlsym(lib, "XInternAtom"));
    // The connection stays open: a server that resets when its last client
    // leaves would forget the atoms again.
    if (open && intern && !x_display()) {
        if ((x_display() = open(nullptr)))
            for (const char *name : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE",
                                     "WM_CHANGE_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
                intern(x_display(), name, 0);
    }
}

// Input through the X server itself (the XTEST extension), as a person's
// mouse would send it; null functions when the extension's library is missing.
struct XInput {
    int (*motion)(void *, int, int, int, unsigned long) = nullptr;
    int (*button)(void *, unsigned int, int, unsigned long) = nullptr;
    int (*flush)(void *) = nullptr;
    int (*key)(void *, unsigned int, int, unsigned long) = nullptr;
    unsigned char (*keycode)(void *, unsigned long) = nullptr;
    unsigned long (*keysym)(const char *) = nullptr;
    int (*query)(void *, unsigned long, unsigned long *, unsigned long *, int *, int *, int *, int *,
                 unsigned int *) = nullptr;
    unsigned long (*root)(void *) = nullptr;
    int (*focus)(void *, unsigned long *, int *) = nullptr;
    int (*sync)(void *, int) = nullptr;
    bool usable() const { return motion && button && flush && x_display(); }
    bool keys() const { return usable() && key && keycode && keysym; }
};
inline const XInput &x_input() {
    static XInput in = [] {
        XInput r;
        void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        void *xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11 || !xtst) return r;
        r.motion = reinterpret_cast<decltype(r.motion)>(dlsym(xtst, "XTestFakeMotionEvent"));
        r.button = reinterpret_cast<decltype(r.button)>(dlsym(xtst, "XTestFakeButtonEvent"));
        r.flush = reinterpret_cast<decltype(r.flush)>(dlsym(x11, "XFlush"));
        r.key = reinterpret_cast<decltype(r.key)>(dlsym(xtst, "XTestFakeKeyEvent"));
        r.keycode = reinterpret_cast<decltype(r.keycode)>(dlsym(x11, "XKeysymToKeycode"));
        r.keysym = reinterpret_cast<decltype(r.keysym)>(dlsym(x11, "XStringToKeysym"));
        r.query = reinterpret_cast<decltype(r.query)>(dlsym(x11, "XQueryPointer"));
        r.root = reinterpret_cast<decltype(r.root)>(dlsym(x11, "XDefaultRootWindow"));
        r.focus = reinterpret_cast<decltype(r.focus)>(dlsym(x11, "XGetInputFocus"));
        r.sync = reinterpret_cast<decltype(r.sync)>(dlsym(x11, "XSync"));
        if (!r.query || !r.root || !r.focus || !r.sync) r.motion = nullptr;
        return r;
    }();
    return in;
}

inline long g_quit_requests = 0;
inline void record_quit() { ++g_quit_requests; }

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        prime_x_atoms();
        if (!gui()) gui() = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        // The program wakes its loop for events Xlib read into its queue
        // outside the loop (a pointer query after a modifier key, a window's
        // raise): without that, keys sent through the server could wait there
        // unhandled. The windows are tested as the program runs them.
        kiv::xqueue_install();
        jwind_classinit();
        patcher_symbols_init();  // the patcher accessors the close operation walks with
    }
    // The UI library is shut down with the suite (before the program's
    // static objects go, which check for leaks).
    static void TearDownTestSuite() {
        shell::activation_check_stop();
        kiv::xqueue_remove();
        gui().reset();
    }
    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> &gui() {
        static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> g;
        return g;
    }

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        ui::test_clock(true);
        os::window_reset_for_tests();
        shell::jwind_reset_for_tests();
        os::testanswer_clear();
        alerts_reset_for_tests();
        kiv = std::make_unique<KivGlobalDouble>();
        g_quit_requests = 0;
        // A file dialog never waits for a person: unanswered, it is cancelled.
        saved_dialogs_ = filedialog_hooks();
        filedialog_hooks().choose = [](const FileDialogRequest &, std::vector<std::string> *) { return false; };
        saved_quit_ = shell::quit_hook();
        shell::quit_hook() = &record_quit;
        clear_posts();
    }

    void TearDown() override {
        if (!kiv) return;  // skipped
        EXPECT_EQ(os::testanswer_pending(), 0u) << "a queued answer was not used";
        os::testanswer_clear();
        owners.clear();
        pump(5);
        shell::activation_check_stop();
        shell::quit_hook() = saved_quit_;
        filedialog_hooks() = saved_dialogs_;
        kiv.reset();
        os::window_reset_for_tests();
        ui::test_clock(false);
    }

    // A new owner (kept by the fixture) and its window.
    TestOwner &owner(double x = 0, double y = 0, double w = 800, double h = 600) {
        owners.push_back(std::make_unique<TestOwner>(x, y, w, h));
        return *owners.back();
    }
    t_jwind *window_for(TestOwner &o) { return o.make_window(); }

    static shell::KivTopLevelWindow *win(t_jwind *j) { return j ? j->window : nullptr; }
    static long attr(void *x, const char *name) { return long(object_attr_getlong(x, gensym(name))); }

    // Runs the message loop for a while (async updates, posted messages).
    static void pump(int ms = 30) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

    // A real mouse click at a point of the window: through the X server when
    // it offers the test extension, else through the window's native peer.
    // Moves the server's pointer over a point of a window and lets the window
    // see it (a menu highlights the item under the pointer on its own timer).
    static void rest_pointer(juce::Component *window, juce::Point<int> at, int ms = 300) {
        const XInput &x = x_input();
        if (x.usable() && window->getPeer()) {
            juce::Point<int> screen = window->localPointToGlobal(at);
            x.motion(x_display(), -1, screen.x, screen.y, 0);
            x.flush(x_display());
        }
        pump(ms);
    }
    static void click(juce::Component *window, juce::Point<int> at) {
        const XInput &x = x_input();
        // Other test programs may share the display: the server's input is
        // used only while this window is the one under the pointer.
        auto *handle = window->getPeer() ? window->getPeer()->getNativeHandle() : nullptr;
        bool ours = false;
        if (x.usable() && handle) {
            juce::Point<int> screen = window->localPointToGlobal(at);
            x.motion(x_display(), -1, screen.x, screen.y, 0);
            x.sync(x_display(), 0);
            unsigned long root = 0, child = 0;
            int rx, ry, wx, wy;
            unsigned int mask;
            x.query(x_display(), x.root(x_display()), &root, &child, &rx, &ry, &wx, &wy, &mask);
            ours = child == reinterpret_cast<unsigned long>(handle);
        }
        if (ours) {
            pump(30);
            x.button(x_display(), 1, 1, 0);
            x.flush(x_display());
            pump(30);
            x.button(x_display(), 1, 0, 0);
            x.flush(x_display());
            pump(30);
            return;
        }
        auto *peer = window->getPeer();
        ASSERT_NE(peer, nullptr);
        auto pos = at.toFloat();
        auto t = juce::Time::currentTimeMillis();
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, pos, juce::ModifierKeys(), 0.0f, 0.0f,
                               t);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, pos,
                               juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               t + 1);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, pos, juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               t + 2);
    }

    // A real key press with Ctrl held, through the X server when it offers the
    // test extension (the window has the keyboard focus), else through the
    // window's native peer.
    static void press_ctrl(juce::Component *window, const char *keyname) {
        const XInput &x = x_input();
        auto *handle = window->getPeer() ? window->getPeer()->getNativeHandle() : nullptr;
        bool ours = false;
        if (x.keys() && handle) {
            window->toFront(true);
            pump(30);
            unsigned long focused = 0;
            int revert = 0;
            x.focus(x_display(), &focused, &revert);
            ours = focused == reinterpret_cast<unsigned long>(handle);
        }
        if (ours) {
            unsigned ctrl = x.keycode(x_display(), x.keysym("Control_L"));
            unsigned k = x.keycode(x_display(), x.keysym(keyname));
            x.key(x_display(), ctrl, 1, 0);
            x.key(x_display(), k, 1, 0);
            x.key(x_display(), k, 0, 0);
            x.key(x_display(), ctrl, 0, 0);
            x.flush(x_display());
            pump(60);
            return;
        }
        if (auto *peer = window->getPeer())
            peer->handleKeyPress(juce::KeyPress(keyname[0], juce::ModifierKeys::ctrlModifier, 0));
    }

    std::unique_ptr<KivGlobalDouble> kiv;
    std::vector<std::unique_ptr<TestOwner>> owners;

private:
    void (*saved_quit_)() = nullptr;
    FileDialogHooks saved_dialogs_{};
};

}  // namespace kiv::test
