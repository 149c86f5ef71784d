/* Queue elements and deferred calls: work that must run on the main thread, or
   run once however often it is asked for, waits in the main queue until the
   main thread services it; deferred calls carry a method call with a copy of
   its atoms there from any thread; the schedule family runs such a call after
   a delay. */
#ifndef KIV_QELEM_H
#define KIV_QELEM_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* ---- queue elements ---------------------------------------------------------------
   An element names an owner and a function called as fn(owner) on the main
   thread. Setting an element already queued does nothing, so many sets before
   a service make one call. Elements are plain kernel blocks, handed out and
   taken as void pointers. */

/* A new element, not set, tied to no object. Null when out of memory. */
KIV_API void *qelem_new(void *owner, method fn);
/* Queues the element at the back of the main queue unless it is queued already. */
KIV_API void qelem_set(void *q);
/* Queues the element in front of everything queued, moving it when queued already. */
KIV_API void qelem_front(void *q);
/* Takes the element out of the main queue when it is queued. */
KIV_API void qelem_unset(void *q);
/* Unsets and frees the element. */
KIV_API void qelem_free(void *q);
/* The same as qelem_set, qelem_front, qelem_unset and qelem_free. */
KIV_API void qelem_idleset(void *q);
KIV_API void qelem_idlefront(void *q);
KIV_API void qelem_idleunset(void *q);
KIV_API void qelem_idlefree(void *q);

/* Sets the number of elements one main-queue service runs at most (default
   100) and answers the value in force; -1 (or any value below 1) keeps it.
   The previous value is stored at *old when old is not null. */
KIV_API long sched_setqueuethrottle(long n, int *old);
/* 1 while the main queue is being serviced and the caller is the main thread. */
KIV_API long sched_isinqueue(void);
/* Services the idle queue (which nothing fills): 1 when fewer than 10
   elements wait in the main queue, else 0. */
KIV_API long sched_idledequeue(void);

/* ---- deferred calls --------------------------------------------------------------------
   A deferred call runs fn(target, s, argc, argv) on the main thread; the atoms
   are copied, so the caller's array may go away at once. fn is called with
   argc as a full-width integer, so a method declared with a short or a long
   count receives the same value. A call whose target has been freed
   meanwhile is dropped; freeing the target removes its queued calls, except
   for calls with the selector "idlepriority", which are not tied to it. */

/* On the main thread calls fn at once and answers null; on another thread
   queues the call like defer_low and answers its record. */
KIV_API void *defer(void *target, method fn, symbol *s, short argc, atom *argv);
/* The same as defer. */
KIV_API void *defer_medium(void *target, method fn, symbol *s, short argc, atom *argv);
/* Always queues the call at the back of the main queue; answers its record,
   or null when it could not be made. */
KIV_API void *defer_low(void *target, method fn, symbol *s, short argc, atom *argv);
/* Queues the call in front of everything queued in the main queue. */
KIV_API void *defer_front(void *target, method fn, symbol *s, short argc, atom *argv);
/* Queues the call in the system queue, which is serviced at most about 30
   times a second. */
KIV_API void *defer_sys_low(void *target, method fn, symbol *s, short argc, atom *argv);

/* ---- one-shot schedules -------------------------------------------------------------------
   Run fn(target, s, argc, argv) once, later, on the target's scheduler (the
   _defer forms on the main thread). Times and delays are in milliseconds. A
   target freed before then cancels the call. */

/* At the scheduler time `time` (at the next pass when it has passed). */
KIV_API void schedule(void *target, method fn, long time, symbol *s, short argc, atom *argv);
KIV_API void schedulef(void *target, method fn, double time, symbol *s, short argc, atom *argv);
/* After delay ms (schedule_delay takes negative delays as 0). */
KIV_API void schedule_delay(void *target, method fn, long delay, symbol *s, short argc, atom *argv);
KIV_API void schedule_fdelay(void *target, method fn, double delay, symbol *s, short argc, atom *argv);
/* After the delay, handed to defer: the call runs on the main thread
   (schedule_defer takes negative delays as 0). */
KIV_API void schedule_defer(void *target, method fn, long delay, symbol *s, short argc, atom *argv);
KIV_API void schedule_fdefer(void *target, method fn, double delay, symbol *s, short argc, atom *argv);

/* A queue of 64-bit values delivered in order to callback(owner, value) by a
   clock of the main scheduler, at most 32 per tick. Freed with object_free (which
   delivers what is still queued). Null when it cannot be made. */
KIV_API void *schedule_queue_new(void *owner, method callback);
/* Queues a value: 0, or -1 when 32 values wait already (the value is dropped).
   One thread at a time per queue. */
KIV_API long schedule_queue(void *record, int64_t value);

KIV_END_DECLS

#endif
