// Keyboard-state calls in classic key codes and modifier bits, and the event
// notifier: the one object bound to "##eventnotifier##" that hears every key press.
#include "kiv/keystate.h"

#include <mutex>

#include "data/data_internal.h"
#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "os/os.h"

namespace kiv {
namespace {

// Answers key queries by asking the OS layer on every call, so no key state is cached here; held()
// reduces the answer to bit 15. Classic modifiers are read from other inputs: command from
// Control, option from Alt, control from the right mouse button. Separately, eventnotifier_start
// registers a class, creates its object and binds it to a symbol, filling the two globals that
// eventnotifier_init relies on.
bool held(int key) { return (os::key_async_state(key) & 0x8000) != 0; }

struct eventnotifier {
    object_header header;
};

class_record *g_notifier_class = nullptr;
void *g_notifier = nullptr;

void *eventnotifier_new() { return object_alloc(g_notifier_class); }

}  // namespace

long interrupt_keydown() { return held(os::key_period) && held(os::key_control) ? 1 : 0; }

void *eventnotifier_start() {
    static std::once_flag once;
    // The body runs once per process. An early return also counts as done, so after a failure
    // later calls give null without trying again.
    std::call_once(once, [] {
        symbol *classname = gensym("##global_eventnotifier##");
        class_record *c = class_new(classname->name, as_method(&eventnotifier_new), nullptr,
                                    long(sizeof(eventnotifier)), nullptr, 0);
        if (!c) return;
        if (class_register(gensym("nobox"), c) != KIV_ERR_NONE) return;
        // Must be set before object_new, because the constructor eventnotifier_new allocates from
        // this global.
        g_notifier_class = c;
        g_notifier = object_new(gensym("nobox"), classname);
        if (g_notifier) gensym("##eventnotifier##")->thing = g_notifier;
    });
    return g_notifier;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// A held modifier gives -32768, the 16-bit pattern 0x8000, so callers can test the sign; unlisted
// codes give 0.
KIV_API short IsKeyDown(short keycode) {
    switch (keycode) {
        case KEYCODE_COMMAND: return held(os::key_control) ? short(-32768) : 0;
        case KEYCODE_SHIFT: return held(os::key_shift) ? short(-32768) : 0;
        case KEYCODE_CAPSLOCK: return short(os::key_async_state(os::key_capslock) & 1);
        case KEYCODE_OPTION: return held(os::key_alt) ? short(-32768) : 0;
        case KEYCODE_CONTROL: return held(os::key_mouse_right) ? short(-32768) : 0;
        default: return 0;
    }
}

KIV_API short CurrentOptionKeysDown(void) {
    int bits = 0;
    if (held(os::key_control)) bits |= MODIFIER_COMMAND;
    if (held(os::key_shift)) bits |= MODIFIER_SHIFT;
    if (os::key_async_state(os::key_capslock) & 1) bits |= MODIFIER_CAPSLOCK;
    if (held(os::key_alt)) bits |= MODIFIER_OPTION;
    if (held(os::key_mouse_right)) bits |= MODIFIER_CONTROL;
    return short(bits);
}

// A table that cannot be read counts as no key down.
KIV_API short AnyKeyDown(void) {
    unsigned char table[256];
    if (!os::key_keyboard_table(table)) return 0;
    for (unsigned char entry : table)
        if (entry & 0x80) return 1;
    return 0;
}

// As a long, 0x8000 is positive 32768, unlike the negative short from IsKeyDown.
KIV_API long CmdKeyDown(void) { return held(os::key_control) ? 0x8000 : 0; }
KIV_API long ShiftKeyDown(void) { return held(os::key_shift) ? 0x8000 : 0; }
KIV_API long OptionKeyDown(void) { return held(os::key_alt) ? 0x8000 : 0; }
KIV_API long CtrlKeyDown(void) { return held(os::key_mouse_right) ? 0x8000 : 0; }

// The start call comes first in the test, so g_notifier_class has been filled by the time it is
// read.
KIV_API long eventnotifier_init(void) { return eventnotifier_start() && g_notifier_class ? 1 : 0; }

}  // extern "C"
