/* Keyboard state in the terms of the older API: key codes and modifier bits of
   the classic environment mapped onto a PC keyboard (command = Control,
   option = Alt, control = the right mouse button). Each call reads the live
   state at the moment of the call. */
#ifndef KIV_KEYSTATE_H
#define KIV_KEYSTATE_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* Key codes of IsKeyDown. */
enum {
    KEYCODE_COMMAND = 55,
    KEYCODE_SHIFT = 56,
    KEYCODE_CAPSLOCK = 57,
    KEYCODE_OPTION = 58,
    KEYCODE_CONTROL = 59
};

/* Modifier bits of CurrentOptionKeysDown. */
enum {
    MODIFIER_COMMAND = 0x100,
    MODIFIER_SHIFT = 0x200,
    MODIFIER_CAPSLOCK = 0x400,
    MODIFIER_OPTION = 0x800,
    MODIFIER_CONTROL = 0x1000
};

/* -32768 (0x8000) while the key of code 55, 56, 58 or 59 is down; for 57 the
   Caps Lock key's pressed-since-last-query bit (1 or 0); 0 for other codes. */
KIV_API short IsKeyDown(short keycode);
/* The sum of the modifier bits of the keys and buttons down. */
KIV_API short CurrentOptionKeysDown(void);
/* 1 when any key or mouse button is down, else 0. */
KIV_API short AnyKeyDown(void);
/* 0x8000 while Control, Shift, Alt or the right mouse button is down, else 0. */
KIV_API long CmdKeyDown(void);
KIV_API long ShiftKeyDown(void);
KIV_API long OptionKeyDown(void);
KIV_API long CtrlKeyDown(void);

/* Makes the event notifier (class "##global_eventnotifier##", bound to
   "##eventnotifier##") once; 1 when class and instance exist. */
KIV_API long eventnotifier_init(void);

KIV_END_DECLS

#endif
