// The server's pointer driven through XTEST for UI tests.
#include "support/ui/realpointer.h"

#include <dlfcn.h>

#include <cstdlib>

#include "support/ui/pumpuntil.h"

namespace kiv::test {

RealPointer::RealPointer() {
    if (!std::getenv("DISPLAY")) return;
    void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    void *xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11 || !xtst) return;
    auto open = reinterpret_cast<void *(*)(const char *)>(dlsym(x11, "XOpenDisplay"));
    close_ = reinterpret_cast<int (*)(void *)>(dlsym(x11, "XCloseDisplay"));
    sync_ = reinterpret_cast<int (*)(void *, int)>(dlsym(x11, "XSync"));
    motion_ = reinterpret_cast<int (*)(void *, int, int, int, unsigned long)>(dlsym(xtst, "XTestFakeMotionEvent"));
    button_ = reinterpret_cast<int (*)(void *, unsigned, int, unsigned long)>(dlsym(xtst, "XTestFakeButtonEvent"));
    if (open && close_ && sync_ && motion_ && button_) display_ = open(nullptr);
}

RealPointer::~RealPointer() {
    if (!display_) return;
    // No button stays held for the next test.
    if (juce::ModifierKeys::currentModifiers.isLeftButtonDown()) release();
    close_(display_);
}

void RealPointer::sync() { sync_(display_, 0); }

bool RealPointer::move(juce::Point<int> screen) {
    if (!display_) return false;
    // A mouse comes in a trail of moves: a window the pointer enters hears of
    // the entry first, and of a move only once the pointer moves inside it.
    motion_(display_, -1, screen.x + 1, screen.y + 1, 0);
    motion_(display_, -1, screen.x, screen.y, 0);
    sync();
    // The UI library hears of the move when the pointer is over one of its
    // windows (or grabbed by one); elsewhere the server's answer has to do.
    const juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    return pump_until([&] { return source.getScreenPosition().roundToInt() == screen; }, 1000) ||
           juce::Desktop::getMousePosition() == screen;
}

bool RealPointer::press() {
    if (!display_) return false;
    button_(display_, 1, 1, 0);
    sync();
    return pump_until([] { return juce::ModifierKeys::currentModifiers.isLeftButtonDown(); }, 5000);
}

bool RealPointer::release() {
    if (!display_) return false;
    button_(display_, 1, 0, 0);
    sync();
    return pump_until([] { return !juce::ModifierKeys::currentModifiers.isLeftButtonDown(); }, 5000);
}

bool RealPointer::click(juce::Point<int> screen) { return move(screen) && press() && release(); }

bool RealPointer::double_click(juce::Point<int> screen) {
    if (!move(screen)) return false;
    for (int i = 0; i < 2; ++i) {
        button_(display_, 1, 1, 0);
        button_(display_, 1, 0, 0);
    }
    sync();
    const juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    return pump_until([&] {
        return source.getNumberOfMultipleClicks() >= 2 && !juce::ModifierKeys::currentModifiers.isLeftButtonDown();
    }, 5000);
}

bool RealPointer::drag(juce::Point<int> from, juce::Point<int> to, int steps) {
    if (!move(from) || !press()) return false;
    bool moved = true;
    for (int i = 1; i <= steps && moved; ++i) moved = move(from + (to - from) * i / steps);
    return release() && moved;
}

}  // namespace kiv::test
