// The pointer of the X server moved and pressed as a person's mouse would
// (the XTEST extension, its libraries loaded at run time), for UI tests that
// must go through everything a real press, drag or hover goes through: the
// server's pointer grab, the UI library's event dispatch, drags between
// windows. Each step waits, running the dispatch loop, until the UI library
// has seen it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::test {

class RealPointer {
public:
    RealPointer();
    ~RealPointer();
    RealPointer(const RealPointer &) = delete;
    RealPointer &operator=(const RealPointer &) = delete;

    // False without a display or without the extension.
    bool usable() const { return display_ != nullptr; }

    // To a point of the screen; true once the UI library has the pointer there.
    bool move(juce::Point<int> screen);
    // The left button down or up where the pointer is; true once seen.
    bool press();
    bool release();
    // Moves there, presses and releases.
    bool click(juce::Point<int> screen);
    // Moves there and clicks twice in a row, as a person does: both clicks
    // reach the server at once, whatever time the UI library then takes to
    // handle the first (waiting for it between them could let the server's
    // times of the two presses drift past the double-click interval on a
    // loaded machine); true once the UI library has seen the second.
    bool double_click(juce::Point<int> screen);
    // Presses at one point, moves to the other in steps and releases there.
    bool drag(juce::Point<int> from, juce::Point<int> to, int steps = 12);

    // The centre of a component that is on the screen, in screen coordinates.
    static juce::Point<int> centre_of(juce::Component &c) { return c.getScreenBounds().getCentre(); }

private:
    void sync();
    void *display_ = nullptr;
    int (*motion_)(void *, int, int, int, unsigned long) = nullptr;
    int (*button_)(void *, unsigned, int, unsigned long) = nullptr;
    int (*sync_)(void *, int) = nullptr;
    int (*close_)(void *) = nullptr;
};

}  // namespace kiv::test
