// Registration of the built-in control objects, in start-up order.
#include "objects/control.h"

namespace kiv {

// Runs the registration functions one after another; they return nothing, so no failure is seen
// here. Declaring a new family in the header is not enough: it also needs a call in this list.
void control_objects_init() {
    savebang_initclass();
    closebang_initclass();
    active_initclass();
    abs_initclass();
    accum_initclass();
    bag_initclass();
    bangbang_initclass();
    change_initclass();
    operators_initclass();
    print_initclass();
    int_initclass();
    pack_initclass();
    gate_initclass();
    grab_initclass();
    send_initclass();
    receive_initclass();
    value_initclass();
    route_initclass();
    select_initclass();
    messfilt_initclass();
    trigger_initclass();
    unpack_initclass();
    pvar_initclass();
    random_initclass();
    float_initclass();
    swap_initclass();
    switch_initclass();
    stripnote_initclass();
    setclock_initclass();
    seq_initclass();
    follow_initclass();
    // "opened" has no call in this list because it is made on first use; "key", "keyup" and
    // "preset" belong to other start-up slots.
    pcontrol_initclass();
    menubar_classinit();
}

}  // namespace kiv
