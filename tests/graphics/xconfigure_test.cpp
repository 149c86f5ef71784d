// A window manager's notice that repeats a window's geometry (sent when it
// raises or activates the window) leaves the popup menu over the window open;
// a notice of a move still closes it, as a drag of the title bar should.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>

#include <juce_gui_basics/juce_gui_basics.h>

#include "jucepatch/xconfigure.h"
#include "jucepatch/xqueue.h"
#include "support/ui/pumpuntil.h"

namespace {

// The test's own connection to the X server: it sends the notices a window
// manager sends.
struct Sender {
    Display *display = nullptr;
    Status (*send)(Display *, Window, Bool, long, XEvent *) = nullptr;
    int (*sync)(Display *, Bool) = nullptr;
    bool usable() const { return display && send && sync; }
};

const Sender &sender() {
    static Sender s = [] {
        Sender r;
        void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11) return r;
        auto open = reinterpret_cast<Display *(*)(const char *)>(dlsym(x11, "XOpenDisplay"));
        r.send = reinterpret_cast<decltype(r.send)>(dlsym(x11, "XSendEvent"));
        r.sync = reinterpret_cast<decltype(r.sync)>(dlsym(x11, "XSync"));
        if (open) r.display = open(nullptr);
        return r;
    }();
    return s;
}

// A synthetic ConfigureNotify to the window itself, as a window manager sends
// one after placing, raising or activating it.
void notify(Window w, juce::Rectangle<int> at) {
    const Sender &s = sender();
    XEvent e{};
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.event = w;
    e.xconfigure.window = w;
    e.xconfigure.x = at.getX();
    e.xconfigure.y = at.getY();
    e.xconfigure.width = at.getWidth();
    e.xconfigure.height = at.getHeight();
    e.xconfigure.above = None;
    s.send(s.display, w, False, StructureNotifyMask, &e);
    s.sync(s.display, False);
}

struct TitledWindow : juce::DocumentWindow {
    TitledWindow() : juce::DocumentWindow("titled", juce::Colours::white, juce::DocumentWindow::allButtons) {
        setUsingNativeTitleBar(true);
        setContentOwned(new juce::Component(), false);
        getContentComponent()->setSize(240, 160);
        setTopLeftPosition(60, 60);
        setVisible(true);
    }
    void closeButtonPressed() override {}
};

bool menu_open() { return juce::Component::getCurrentlyModalComponent() != nullptr; }

TEST(XConfigureTest, ANoticeRepeatingTheGeometryLeavesTheMenuOpenAndAMoveClosesIt) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    if (!sender().usable()) GTEST_SKIP() << "needs libX11";
    juce::ScopedJuceInitialiser_GUI gui;
    ASSERT_TRUE(kiv::xconfigure_install());
    {
        TitledWindow window;
        ASSERT_NE(window.getPeer(), nullptr);
        const auto handle = Window(reinterpret_cast<uintptr_t>(window.getPeer()->getNativeHandle()));
        const juce::Rectangle<int> at{60, 60, 240, 160};
        // The first notice of a place always reaches the window (no menu is
        // open yet for it to close).
        const unsigned long first = kiv::xconfigure_dropped();
        notify(handle, at);
        kiv::xqueue_sync();  // handled before the menu opens

        juce::PopupMenu menu;
        menu.addItem(1, "One");
        menu.addItem(2, "Two");
        menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(window.getContentComponent()));
        ASSERT_TRUE(kiv::test::pump_until(menu_open, 10000));

        // The same place again (a raise): dropped as Xlib reads it, so the
        // window never sees it, and the menu stays open.
        notify(handle, at);
        kiv::xqueue_sync();
        EXPECT_TRUE(kiv::test::pump_until([&] { return kiv::xconfigure_dropped() > first; }, 10000));
        EXPECT_EQ(kiv::xconfigure_dropped(), first + 1) << "the first notice was dropped too";
        EXPECT_TRUE(menu_open()) << "a notice of no move closed the menu";

        // Another place (the title bar dragged): the menu closes.
        notify(handle, at.translated(30, 0));
        EXPECT_TRUE(kiv::test::pump_until([] { return !menu_open(); }, 10000)) << "a move left the menu open";
        EXPECT_EQ(kiv::xconfigure_dropped(), first + 1);
        juce::PopupMenu::dismissAllActiveMenus();
        kiv::test::pump_until([] { return !menu_open(); }, 10000);
    }
    kiv::xconfigure_remove();
}

}  // namespace
