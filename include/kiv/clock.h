/* Clocks: timed calls of an owner's tick function at a scheduler's logical
   time. A clock is freed with object_free; freeing its owner object removes
   it from its scheduler. The type is named by its tag only (struct clock),
   so that it never meets the C library's clock function. */
#ifndef KIV_CLOCK_H
#define KIV_CLOCK_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct clock;
struct scheduler;

/* A clock calling tick(owner) on the owner's scheduler (scheduler_fromobject). */
KIV_API struct clock *clock_new(void *owner, method tick);
/* The same on the given scheduler (null: the main scheduler). Null when the
   clock cannot be made. */
KIV_API struct clock *clock_new_withscheduler(void *owner, method tick, struct scheduler *s);
/* Sets the clock delay ms after now, to fire offset ms later still while its
   tick sees the time now + delay. A negative delay sets it in the past. */
KIV_API void clock_fdelay2(struct clock *c, double delay, double offset);
KIV_API void clock_fdelay(struct clock *c, double delay);
/* Sets the clock ms after now; a negative delay means now. */
KIV_API void clock_delay(struct clock *c, long ms);
/* Sets the clock at an absolute scheduler time. */
KIV_API void clock_fset(struct clock *c, double time);
KIV_API void clock_set(struct clock *c, long time);
KIV_API void clock_fset2(struct clock *c, double time, double offset);
/* Takes a pending clock out of its scheduler; nothing when it is not set. */
KIV_API void clock_unset(struct clock *c);
/* The calling thread's scheduler time, also stored through out (may be null). */
KIV_API double clock_getftime(double *out);
/* The estimate of the calling thread's current scheduler, stored through out. */
KIV_API void clock_getftime_nocache(double *out);

KIV_END_DECLS

#endif
