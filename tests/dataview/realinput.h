// Real input for component tests: a component put on the desktop (a real
// window under Xvfb) and mouse and key events fed through its window peer, the
// way the windowing system's events arrive, so hit testing, focus and the
// components' own handlers all run.
#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>

namespace kiv::test {

// Starts the UI library's GUI side once per binary, as the program does.
inline bool gui_start() {
    if (!std::getenv("DISPLAY")) return false;
    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui = [] {
        if (juce::JUCEApplicationBase::createInstance == nullptr)
            juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase * { return nullptr; };
        return std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }();
    return gui != nullptr;
}

// A component on the desktop for the life of the object.
class OnDesktop {
public:
    OnDesktop(juce::Component &c, juce::Rectangle<int> bounds) : c_(c) {
        c_.setBounds(bounds);
        c_.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        c_.setVisible(true);
        c_.grabKeyboardFocus();
    }
    ~OnDesktop() { c_.removeFromDesktop(); }

    juce::ComponentPeer &peer() { return *c_.getPeer(); }

    // A press and release at a point of the component (its own coordinates).
    void click(juce::Point<int> at, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier,
               juce::ModifierKeys keys = {}) {
        const auto p = at.toFloat();
        move(at);
        send(p, keys.withFlags(button.getRawFlags()));
        send(p, keys);
    }
    // Two quick clicks: a double click.
    void double_click(juce::Point<int> at) {
        const auto p = at.toFloat();
        move(at);
        const juce::ModifierKeys left = juce::ModifierKeys::leftButtonModifier;
        send(p, left);
        send(p, {}, 30);
        send(p, left, 30);
        send(p, {}, 30);
    }
    void move(juce::Point<int> at) { send(at.toFloat(), {}); }
    void key(const juce::KeyPress &k) {
        juce::ModifierKeys::currentModifiers = k.getModifiers();
        peer().handleKeyPress(k);
        juce::ModifierKeys::currentModifiers = {};
    }

private:
    // Events come `gap` ms apart (by default far enough not to make double clicks).
    void send(juce::Point<float> p, juce::ModifierKeys mods, int gap = 500) {
        time_ += gap;
        // As the windowing layer does: the keys held are read from the current modifiers.
        juce::ModifierKeys::currentModifiers = mods;
        peer().handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                time_);
    }

    juce::Component &c_;
    juce::int64 time_ = juce::Time::currentTimeMillis();
};

}  // namespace kiv::test

#define KIV_NEEDS_DISPLAY()                                                                   \
    do {                                                                                      \
        if (!::kiv::test::gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)"; \
    } while (0)
