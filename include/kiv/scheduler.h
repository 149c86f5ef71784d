/* Schedulers: time-ordered lists of pending clocks with a logical time in
   milliseconds, the process-wide scheduling controls, the takeover record an
   audio engine drives the main scheduler through, and the kernel's own time. */
#ifndef KIV_SCHEDULER_H
#define KIV_SCHEDULER_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* A scheduler (a kernel object of the class "scheduler", namespace "nobox").
   Freed with object_free, or together with its owner object. */
typedef struct scheduler scheduler;

/* The record bound to the symbol "__takeover". An audio engine library reads
   and writes it, so its field order and widths are fixed. */
typedef struct takeover_record {
    void (*poll)(void);             /* runs a main-scheduler pass at the takeover time (overdrive only) */
    void (*set_takeover)(long on);  /* sched_set_takeover */
    double time;                    /* the takeover time, ms; written by the engine */
    double rate1;                   /* 44.1 */
    double inverse1;                /* 1/44.1 */
    double rate2;                   /* 44.1 */
    double inverse2;                /* 1/44.1 */
    int32_t *cell;                  /* a cell the kernel sets to 0 and never reads */
    int64_t zero;                   /* 0 */
    uint8_t *overdrive;             /* the overdrive flag */
} takeover_record;

/* A new scheduler, not chained, with no owner; null when it cannot be made. */
KIV_API scheduler *scheduler_new(void);
/* Makes s (null: none, that is the main scheduler) the calling thread's
   current scheduler; answers the previous one (the main scheduler when none). */
KIV_API scheduler *scheduler_set(scheduler *s);
/* The calling thread's current scheduler, else the main scheduler. */
KIV_API scheduler *scheduler_get(void);
/* The scheduler an object belongs to: its own ("#S"), its patcher's, else the
   main scheduler. Never null once the kernel has started. */
KIV_API scheduler *scheduler_fromobject(void *x);
/* Runs the clocks of an independent scheduler whose base time is not after
   until, at most the poll throttle of them, on the calling thread. Answers the
   stop count when the scheduler is stopped, else 0 (also when another thread
   is running it). */
KIV_API long scheduler_run(scheduler *s, double until);
/* Sets a scheduler's time; null sets the takeover time and the main scheduler's time. */
KIV_API void scheduler_settime(scheduler *s, double ms);
/* The scheduler's time: its audio time on an audio thread, else the estimate. */
KIV_API void scheduler_gettime(scheduler *s, double *out);
/* Adds ms to the scheduler's time and to the times of its pending clocks. */
KIV_API void scheduler_shift(scheduler *s, double ms);
KIV_API void scheduler_getaudioschedulertime(scheduler *s, double *out);
KIV_API void scheduler_setaudioschedulertime(scheduler *s, double ms);

/* The most clocks and MIDI packets one pass handles (default 40); -1 keeps
   the value. The old value goes to *old; answers the new one. */
KIV_API int sched_setpollthrottle(int n, int *old);
/* 1 when the calling thread is running a scheduler pass. */
KIV_API long sched_isinpoll(void);
/* The application lost or regained activation. */
KIV_API void sched_suspend(void);
KIV_API void sched_resume(void);
/* An audio engine takes the main scheduler over (1) or gives it back (0). */
KIV_API void sched_set_takeover(long on);

/* The kernel's time in ms: the monotonic clock less a base fixed at first use. */
KIV_API double systimer_gettime(void);
/* 1 when the calling thread has run a scheduler pass off the main thread. */
KIV_API long isr(void);
/* Not supported: post and answer 0. */
KIV_API long isr_set(long on);
KIV_API long inisr_set(long on);

KIV_END_DECLS

#endif
