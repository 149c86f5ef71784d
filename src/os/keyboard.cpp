// Keys held down, as the presses and releases reported to the window layer
// tell them.
#include "os/keyboard.h"

#include "os/os.h"

#include <algorithm>
#include <vector>

namespace kiv::os {

namespace {

// Presses and releases edit one shared list of held key codes, which holds a code at most once,
// and a press found in it already counts as a repeat. Modifier flags bypass the list and come from
// the key-state source.
std::vector<int> &down_keys() {
    static std::vector<int> keys;
    return keys;
}

}  // namespace

KeyPressInfo keyboard_press(int keyCode) {
    auto &keys = down_keys();
    const bool repeat = std::find(keys.begin(), keys.end(), keyCode) != keys.end();
    if (!repeat) keys.push_back(keyCode);
    return {repeat, long(keyCode)};
}

void keyboard_release(int keyCode) {
    auto &keys = down_keys();
    keys.erase(std::remove(keys.begin(), keys.end(), keyCode), keys.end());
}

bool keyboard_is_down(int keyCode) {
    const auto &keys = down_keys();
    return std::find(keys.begin(), keys.end(), keyCode) != keys.end();
}

// Without this, a key whose release went unseen would report its next press as a repeat.
void keyboard_reset() { down_keys().clear(); }

int keyboard_modifiers() {
    int flags = 0;
    // Only the down bit counts, though under injected state this read also uses up the key's
    // pressed mark.
    if (key_async_state(key_shift) & 0x8000) flags |= 1;
    if (key_async_state(key_control) & 0x8000) flags |= 2;
    if (key_async_state(key_alt) & 0x8000) flags |= 4;
    return flags;
}

}  // namespace kiv::os
