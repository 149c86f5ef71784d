// What the window layer knows about keys beyond the UI library's key events:
// whether a press is an auto-repeat (the key is down already and no release
// was seen since), the raw value of a key (the UI library's key code), and
// the modifier keys held at this moment (read through the key-state source,
// not from the last event). Plain C++, main thread only.
#pragma once

namespace kiv::os {

struct KeyPressInfo {
    bool autoRepeat;
    long raw;
};

// A press of the key: an auto-repeat when the key is down with no release seen.
KeyPressInfo keyboard_press(int keyCode);
// The key went up.
void keyboard_release(int keyCode);
bool keyboard_is_down(int keyCode);
// Forgets every key (the keyboard focus left the program).
void keyboard_reset();

// The modifier keys held now, as the UI library's flags: 1 Shift, 2 Ctrl, 4 Alt.
int keyboard_modifiers();

}  // namespace kiv::os
