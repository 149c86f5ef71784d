// What the window layer knows about keys beyond the UI library's key events:
// whether a press is an auto-repeat (the key is down already and no release
// was seen since), and the raw value of a key (the UI library's key code).
// Plain C++, main thread only.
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

}  // namespace kiv::os
