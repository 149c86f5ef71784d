/* Named time bases (setclock objects): clocks scheduled on one run when the
   setclock's own time, in its own units, reaches their due time. A caller
   finds the setclock of a name as the thing bound to the name symbol. */
#ifndef KIV_SETCLOCK_H
#define KIV_SETCLOCK_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct clock;

/* A null setclock schedules the clock on its scheduler after delay ms. */
KIV_API void setclock_fdelay(void *x, struct clock *c, double delay);
KIV_API void setclock_delay(void *x, struct clock *c, int32_t delay);
KIV_API void setclock_unset(void *x, struct clock *c);
/* The setclock's time (the scheduler's time for a null setclock). */
KIV_API double setclock_fgettime(void *x);
KIV_API double setclock_getftime(void *x, double *out);
KIV_API int32_t setclock_gettime(void *x);

KIV_END_DECLS

#endif
