// Keys held down, as the presses and releases reported to the window layer
// tell them.
#include "os/keyboard.h"

#include <algorithm>
#include <vector>

namespace kiv::os {

namespace {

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

void keyboard_reset() { down_keys().clear(); }

}  // namespace kiv::os
