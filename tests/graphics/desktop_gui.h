// The UI library for tests that put components on the desktop: initialised
// once per test program (when there is a display) and shut down when the
// tests end.
#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace kiv::test {

class DesktopGuiEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        delete gui;
        gui = nullptr;
    }
    juce::ScopedJuceInitialiser_GUI *gui = nullptr;
};

// True when components can go on a display; the first call starts the UI library.
inline bool desktop_gui_available() {
    if (!std::getenv("DISPLAY")) return false;
    static DesktopGuiEnvironment *env = [] {
        // As in the program: the UI library then installs its X error handlers
        // (without a window manager some window hints name atoms that do not exist).
        if (juce::JUCEApplicationBase::createInstance == nullptr)
            juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase * { return nullptr; };
        auto *e = new DesktopGuiEnvironment;
        e->gui = new juce::ScopedJuceInitialiser_GUI;
        ::testing::AddGlobalTestEnvironment(e);
        return e;
    }();
    return env != nullptr;
}

}  // namespace kiv::test
