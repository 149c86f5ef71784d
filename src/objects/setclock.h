// The setclock record, for the box's own code and its tests.
#pragma once

#include "kiv/setclock.h"

namespace kiv {

enum setclock_mode : int32_t {
    setclock_invalid = 0,
    setclock_pass = 1,
    setclock_add = 2,
    setclock_ext = 4,
    setclock_interp = 5,
    setclock_mul = 6,
    setclock_smpte = 7
};

struct t_setclock {
    object_header header;
    struct clock *update;  // the update clock; null unless it owns its name
    struct clock *head;    // the schedule, ascending due time
    symbol *name;
    int32_t mode;
    double current;
    double last;
    double factor;
    double interval;
    double step;
    double accumulator;
    double increment;
    double base;
    t_setclock *source;  // time source, null: the scheduler
    t_setclock *next;    // the global list
    t_setclock *owner;   // the owner of the name, null for the owner itself
    symbol *modename;
    void *inlet;
    void *out;
};

// Defines "setclock" (box namespace and the object maker's table) and fills
// the time values' setclock hooks.
void setclock_initclass();
bool is_setclock(void *x);

}  // namespace kiv
