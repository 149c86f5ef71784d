// The window layer's keyboard: a press of a key already down with no release
// seen is a repeat, the raw value is the key code, and the modifiers are
// read as held now through the key-state source.
#include <gtest/gtest.h>

#include "os/keyboard.h"
#include "os/os.h"

namespace kiv::test {
namespace {

TEST(OsKeyboardTest, APressOfAKeyStillDownIsARepeatUntilItsRelease) {
    os::keyboard_reset();
    const os::KeyPressInfo first = os::keyboard_press('Q');
    EXPECT_FALSE(first.autoRepeat);
    EXPECT_EQ(first.raw, long('Q'));
    EXPECT_TRUE(os::keyboard_press('Q').autoRepeat);
    EXPECT_FALSE(os::keyboard_press('W').autoRepeat) << "another key is its own press";
    os::keyboard_release('Q');
    EXPECT_FALSE(os::keyboard_is_down('Q'));
    EXPECT_FALSE(os::keyboard_press('Q').autoRepeat);
    os::keyboard_reset();
    EXPECT_FALSE(os::keyboard_is_down('W'));
}

TEST(OsKeyboardTest, ModifiersAreTheKeysHeldNow) {
    struct Case {
        bool shift, ctrl, alt;
        int flags;
    };
    for (const Case &k : {Case{false, false, false, 0}, Case{true, false, false, 1}, Case{false, true, true, 6},
                          Case{true, true, true, 7}}) {
        os::key_inject_down(os::key_shift, k.shift);
        os::key_inject_down(os::key_control, k.ctrl);
        os::key_inject_down(os::key_alt, k.alt);
        EXPECT_EQ(os::keyboard_modifiers(), k.flags);
    }
    os::key_inject_reset();
}

}  // namespace
}  // namespace kiv::test
