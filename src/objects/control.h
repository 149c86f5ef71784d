// The built-in control objects: one registration function per class family,
// each registering its classes once (later calls do nothing), and
// control_objects_init() calling them all in start-up order.
#pragma once

#include "kiv/types.h"

namespace kiv {

void savebang_initclass();    // "savebang"
void closebang_initclass();   // "closebang"
void active_initclass();      // "active"
void abs_initclass();         // "abs"
void accum_initclass();       // "accum"
void bag_initclass();         // "bag"
void bangbang_initclass();    // "bangbang", alias "b"
void change_initclass();      // "change"
void operators_initclass();   // "+", "-", "*", "/", ">", ">=", "<", "<=", "==", "!=", "&&", "&", "||", "|", "%", ">>", "<<"
void print_initclass();       // "print"
void int_initclass();         // "int", alias "i"
void pack_initclass();        // "pack", alias "list"
void gate_initclass();        // "gate"
void grab_initclass();        // "grab"
void send_initclass();        // "send", alias "s"
void receive_initclass();     // "receive", alias "r"
void value_initclass();       // "value", alias "v"
void route_initclass();       // "route", alias "routepass"
void select_initclass();      // "select", alias "sel"
void messfilt_initclass();    // "messfilt"
void trigger_initclass();     // "trigger", alias "t"
void unpack_initclass();      // "unpack"
void pvar_initclass();        // "pvar"
void random_initclass();      // "random"
void float_initclass();       // "float", alias "f"
void swap_initclass();        // "swap" and "fswap"
void switch_initclass();      // "switch"
void stripnote_initclass();   // "stripnote"
void setclock_initclass();    // "setclock"
void key_classes_init();     // "key" and "keyup" (the start-up slot "key and keyup classes")
void pcontrol_initclass();    // "pcontrol"; the object maker's "opened" and "picture"
void menubar_classinit();     // "menubar" and the receiver of its commands ("mbreceiver")
void opened_classinit();      // "opened" (namespace "nobox"), made on first use
// Offers a file the user opened to the `opened` objects; 1 when one took it.
long opened_notify(const char *name, short path, uint32_t type);
void preset_initclass();      // "preset" (the patcher classes' slot), "preobj", "vpreset"
void seq_initclass();         // "seq" (src/objects/seq.h)
void follow_initclass();      // "follow"

// Registers every class above, in this order.
void control_objects_init();

}  // namespace kiv

// Called by the patcher for each of its pvar objects when a box gets or loses
// a scripting name (main thread).
extern "C" {
KIV_API void pvar_boxnamed(void *pvar, symbol *name);
KIV_API void pvar_boxunnamed(void *pvar, symbol *name);
}
