// The key-state calls over an injected key state, and the event notifier.
#include <gtest/gtest.h>

#include "data/data_internal.h"
#include "kiv/keystate.h"
#include "kiv/kiv.h"
#include "os/os.h"

using namespace kiv;

namespace {

// Injects key presses and compares the classic key codes, modifier bits and interrupt answer with
// them, then checks that the event notifier is one shared object that attached listeners hear. The
// injected state is global, so the fixture resets it on both sides of each key test. The notifier
// test stands outside the fixture and depends on its order: initialise, register a listener class,
// attach, notify, detach, free.
class KeyStateTest : public ::testing::Test {
protected:
    void SetUp() override { os::key_inject_reset(); }
    void TearDown() override { os::key_inject_reset(); }
};

TEST_F(KeyStateTest, NothingIsPressedWithoutASource) {
    EXPECT_EQ(AnyKeyDown(), 0);
    EXPECT_EQ(CurrentOptionKeysDown(), 0);
    for (short code : {55, 56, 57, 58, 59, 0, 100}) EXPECT_EQ(IsKeyDown(code), 0) << code;
    EXPECT_EQ(interrupt_keydown(), 0);
}

// Each case holds down a single key, so CurrentOptionKeysDown must equal that key's bit exactly; a
// stray second bit would fail the comparison.
TEST_F(KeyStateTest, KeysMapOntoTheClassicCodesAndBits) {
    struct Case {
        int key;
        short code;
        short bit;
        long (*single)();
    } const cases[] = {
        {os::key_control, 55, 0x100, &CmdKeyDown},
        {os::key_shift, 56, 0x200, &ShiftKeyDown},
        {os::key_alt, 58, 0x800, &OptionKeyDown},
        {os::key_mouse_right, 59, 0x1000, &CtrlKeyDown},
    };
    for (const Case &c : cases) {
        os::key_inject_reset();
        os::key_inject_down(c.key, true);
        // IsKeyDown answers a short, where 0x8000 reads as -32768; the single-key calls answer a
        // long, so the same bit is a positive 32768 there.
        EXPECT_EQ(IsKeyDown(c.code), short(-32768)) << c.code;
        EXPECT_EQ(CurrentOptionKeysDown(), c.bit) << c.code;
        EXPECT_EQ(c.single(), 0x8000) << c.code;
        EXPECT_EQ(AnyKeyDown(), 1);
        os::key_inject_down(c.key, false);
        EXPECT_EQ(IsKeyDown(c.code), 0);
        EXPECT_EQ(c.single(), 0);
        EXPECT_EQ(AnyKeyDown(), 0);
    }
}

TEST_F(KeyStateTest, ControlAndShiftTogether) {
    os::key_inject_down(os::key_control, true);
    os::key_inject_down(os::key_shift, true);
    // 768 is 0x100 for control plus 0x200 for shift.
    EXPECT_EQ(CurrentOptionKeysDown(), 768);
    EXPECT_EQ(CtrlKeyDown(), 0);  // the old control modifier is the right mouse button
    EXPECT_EQ(CmdKeyDown(), 0x8000);
}

// A press is used up by whichever call reads it first: the next call answers 0 until another press
// is injected.
TEST_F(KeyStateTest, CapsLockReportsAPressOnceWhateverItsLight) {
    os::key_inject_press(os::key_capslock);
    EXPECT_EQ(IsKeyDown(57), 1);
    EXPECT_EQ(IsKeyDown(57), 0);
    os::key_inject_press(os::key_capslock);
    EXPECT_EQ(CurrentOptionKeysDown(), 0x400);
    EXPECT_EQ(CurrentOptionKeysDown(), 0);
}

TEST_F(KeyStateTest, InterruptNeedsPeriodAndControl) {
    os::key_inject_down(os::key_period, true);
    EXPECT_EQ(interrupt_keydown(), 0);
    os::key_inject_down(os::key_control, true);
    EXPECT_EQ(interrupt_keydown(), 1);
}

TEST_F(KeyStateTest, TheSourceSeamIsUsedWithoutInjection) {
    os::key_state_set_source([](int key) { return key == os::key_alt ? 0x8000 : 0; });
    EXPECT_EQ(OptionKeyDown(), 0x8000);
    EXPECT_EQ(CurrentOptionKeysDown(), 0x800);
    os::key_inject_down(os::key_shift, true);  // an injection replaces the source
    // Only shift's 0x200 remains, not 0xA00, so the alt key the source still reports is no longer
    // consulted.
    EXPECT_EQ(CurrentOptionKeysDown(), 0x200);
    // Clears the source so that the lambda answers no later test.
    os::key_state_set_source(nullptr);
}

struct listener {
    object_header header;
    int keys;
};
void *listener_notify(listener *x, symbol *, symbol *msg, void *, void *) {
    // gensym gives one pointer per name, so comparing pointers is enough to recognise the message.
    if (msg == gensym("key")) x->keys++;
    return nullptr;
}

TEST(EventNotifier, MadeOnceBoundAndHeardByAttachedObjects) {
    EXPECT_EQ(eventnotifier_init(), 1);
    void *first = gensym("##eventnotifier##")->thing;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(eventnotifier_init(), 1);
    EXPECT_EQ(gensym("##eventnotifier##")->thing, first);
    EXPECT_STREQ(object_classname(first)->name, "##global_eventnotifier##");

    class_record *c = class_new("keylistener_test", nullptr, nullptr, long(sizeof(listener)), nullptr,
                                atomtype_cant, 0);
    class_addmethod(c, reinterpret_cast<method>(&listener_notify), "notify", atomtype_cant, 0);
    class_register(gensym("nobox"), c);
    auto *l = static_cast<listener *>(object_alloc(c));
    l->keys = 0;
    ASSERT_EQ(object_attach_byptr_register(l, first, gensym("nobox")), KIV_ERR_NONE);
    object_notify(first, gensym("key"), nullptr);
    EXPECT_EQ(l->keys, 1);
    // Detach while both objects still exist, before the listener is freed.
    object_detach_byptr(l, first);
    object_free(l);
}

}  // namespace
