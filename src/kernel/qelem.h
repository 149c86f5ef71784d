// Kernel-internal side of queue elements, deferred calls and the system
// queue: start-up, the main-thread services, purging on free, the settings the
// preferences reach, and the hooks into parts built later.
#pragma once

#include <cstdint>

#include "kiv/qelem.h"
#include "kiv/types.h"

namespace kiv {

// ---- start-up -----------------------------------------------------------------------------
// Makes the main queue and the system queue, interns "idlepriority", binds
// "qelem_setowner", and installs the queue's functions into the hooks that wait
// for them: the freeing step that purges deferred calls, the deferral of posts
// from other threads, and the console's flush and overflow report. Idempotent;
// qelem_new calls it too.
void qelem_init();
// Defines the class "sysqelem" and registers it in "nobox" (a step of the
// scheduler's start-up). Idempotent; the system queue's users call it too.
void sysqelem_classinit();

// ---- the main-thread services --------------------------------------------------------------
// The main-queue service: runs at most the queue throttle of the elements
// queued when it starts and asks for another service while elements remain.
// Main thread only (the event handler, or a test acting as it).
void sched_runqueue();
// The system-queue service: at most once per refresh interval runs up to the
// sysqelem throttle of elements; asks for another service while any remain.
void sysqelem_service();
// Unlinks the queued elements tied to x (main and system queue) and frees the
// deferred calls among them. The freeing step for objects marked as having
// queued calls.
void sched_purgequeue(void *x);
// The number of services so far (main and system queue), for `serialno`.
uint32_t sched_serialno();
// Sets the disable-queue value (nonzero: services run nothing and ask again);
// answers the previous value. Bound to "sched_disablequeue" by the scheduler.
long sched_disablequeue(long value);
// Elements in the main queue and in the system queue now (under their locks).
long sched_queuecount();
long sysqueue_count();

// ---- settings ---------------------------------------------------------------------------------
// The system queue's throttle (default 1000) with the rule of sched_setqueuethrottle.
long sched_setsysqelemthrottle(long n, int *old);
// The refresh interval of the system queue in ms (default 33.333333); values
// below 0 are refused (false) and the interval is kept.
bool sysqueue_setrefreshinterval(double ms);
double sysqueue_getrefreshinterval();

// ---- system-queue elements (class "sysqelem") -----------------------------------------------------
// A new element calling fn(owner, element); a and b are kept and not read.
void *sysqelem_new(void *owner, method fn, void *a, void *b);
// Queues the element unless it is queued; wakes the main thread when the system queue was empty.
void sysqelem_set(void *e);
// 1 when the element was queued and has been taken out, else 0.
long sysqelem_unset(void *e);
// Ties the element to an object: freeing the object takes it out of the
// queue (and frees the deferred call it belongs to).
void sysqelem_setowner(void *e, void *target);

// ---- between the queues and the deferred calls --------------------------------------------------
// Ties a queue element to the object whose freeing removes it (the function
// bound to "qelem_setowner"): sets the object's has-queued-calls mark.
void qelem_settarget(void *q, void *target);
// qelem_new without the start-up check (for the start-up itself).
void *qelem_make(void *owner, method fn);
// Makes the deferred-call class and installs the hooks qelem_init names.
void defer_hooks_install();
// Frees owner when it is a live deferred-call record (whose element the purge
// has taken out of its queue); anything else is left alone.
void deferred_call_discard(void *owner);

// ---- deferring plain calls -------------------------------------------------------------------------
// Queues fn() for the next main-queue service; false when it could not be
// queued. Its signature fits the library loader's loader_defer_failed_clear.
bool defer_low_plain(void (*fn)());

// ---- hooks into parts built later ------------------------------------------------------------------
// The main thread's wake-ups are the scheduler's MainThreadWaker (wake_queue,
// wake_sysqueue); the kernel time is systimer_gettime.
struct QueueHooks {
    // True when a main-queue service should stop the scheduler: the application
    // is not suspended, the preference "disableschedstop" is off, and the
    // Control and period keys are held down now. Default: false (not pressed).
    bool (*user_break_requested)();
    // The console's flush of its post FIFO and the refresh of its view, run from
    // their queue elements on the main thread (the flush from the system queue
    // while the debugger traces). Default: null, and posts then set no element:
    // with no console view the FIFO waits for console_drain.
    void (*console_flush)();
    void (*console_refresh)();
};
QueueHooks &queue_hooks();
void queue_hooks_reset();

// The console's wake-up after a post: sets its flush and refresh queue
// elements (the system queue element while the debugger traces), once per
// burst, when a console view flushes. The console installs it as its
// wake-up hook at start-up.
struct kivwindow;
void qelem_console_wakeflush(kivwindow *console);

}  // namespace kiv
