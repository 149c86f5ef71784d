// Events that Xlib reads into its own queue outside the message loop's socket
// callback are handled without waiting for another event to arrive.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "jucepatch/xqueue.h"

namespace {

// The test's own connection to the X server and the XTEST calls it sends
// a person's keys with.
struct TestInput {
    void *display = nullptr;
    int (*key)(void *, unsigned int, int, unsigned long) = nullptr;
    unsigned char (*keycode)(void *, unsigned long) = nullptr;
    int (*sync)(void *, int) = nullptr;
    int (*focus)(void *, unsigned long, int, unsigned long) = nullptr;
    bool usable() const { return display && key && keycode && sync && focus; }
};

const TestInput &input() {
    static TestInput in = [] {
        TestInput r;
        void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        void *xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11 || !xtst) return r;
        auto open = reinterpret_cast<void *(*)(const char *)>(dlsym(x11, "XOpenDisplay"));
        r.key = reinterpret_cast<decltype(r.key)>(dlsym(xtst, "XTestFakeKeyEvent"));
        r.keycode = reinterpret_cast<decltype(r.keycode)>(dlsym(x11, "XKeysymToKeycode"));
        r.sync = reinterpret_cast<decltype(r.sync)>(dlsym(x11, "XSync"));
        r.focus = reinterpret_cast<decltype(r.focus)>(dlsym(x11, "XSetInputFocus"));
        if (open) r.display = open(nullptr);
        return r;
    }();
    return in;
}

struct KeyCatcher : juce::Component {
    int keys = 0;
    KeyCatcher() { setWantsKeyboardFocus(true); }
    bool keyPressed(const juce::KeyPress &) override {
        ++keys;
        return true;
    }
    void paint(juce::Graphics &g) override { g.fillAll(juce::Colours::white); }
};

void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

TEST(XQueueTest, AKeyReadIntoXlibsQueueByARoundTripOutsideTheLoopIsHandledAtOnce) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    const TestInput &x = input();
    if (!x.usable()) GTEST_SKIP() << "needs the XTEST extension";
    juce::ScopedJuceInitialiser_GUI gui;
    ASSERT_TRUE(kiv::xqueue_install());

    KeyCatcher window;
    window.setBounds(40, 40, 200, 120);
    window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    window.setVisible(true);
    pump(200);
    ASSERT_NE(window.getPeer(), nullptr);
    // Without a window manager the test gives the window the keyboard itself.
    auto handle = reinterpret_cast<unsigned long>(window.getPeer()->getNativeHandle());
    for (int i = 0; i < 50 && !window.hasKeyboardFocus(true); ++i) {
        x.focus(x.display, handle, 1 /* RevertToPointerRoot */, 0 /* CurrentTime */);
        x.sync(x.display, 0);
        pump(20);
        window.grabKeyboardFocus();
        pump(20);
    }
    ASSERT_TRUE(window.hasKeyboardFocus(true));
    pump(300);  // let the window settle: no paint or focus event left to come
    window.keys = 0;

    struct Case {
        const char *name;
        std::function<void()> round_trip;
    };
    const Case cases[] = {
        // A pointer query (any timer that asks where the mouse is).
        {"pointer query", [] { (void)juce::Desktop::getMousePosition(); }},
        // A focus check asks the server which window has the keyboard.
        {"focus query", [&window] { (void)window.getPeer()->isFocused(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int before = window.keys;
        unsigned int code = x.keycode(x.display, 0x61 /* XK_a */);
        x.key(x.display, code, 1, 0);
        x.key(x.display, code, 0, 0);
        x.sync(x.display, 0);
        // The key events reach the program's socket while the loop is not
        // looking; the round trip below, made outside the loop's socket
        // callback, reads them into Xlib's queue and leaves the socket empty.
        usleep(200 * 1000);
        c.round_trip();
        for (int i = 0; i < 100 && window.keys == before; ++i) pump(10);
        EXPECT_EQ(window.keys, before + 1) << "the key waited in Xlib's queue";
    }
    kiv::xqueue_remove();
}

}  // namespace
