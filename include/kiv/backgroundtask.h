/* Background tasks: slow work run off the main thread by a small set of
   worker threads that take tasks from one queue in the order they came.
   A task is a function with an owner and an argument, followed by an
   optional completion function run on the same worker right after it. */
#ifndef KIV_BACKGROUNDTASK_H
#define KIV_BACKGROUNDTASK_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

typedef struct backgroundtask_task backgroundtask_task;

/* A task or completion function: called with the task's owner, its argument
   and the task record (valid for the length of the call). */
typedef void (*backgroundtask_fn)(void *owner, void *arg, backgroundtask_task *task);

/* States of a task. */
enum {
    BACKGROUNDTASK_STATE_DONE = 0,     /* the task function has returned */
    BACKGROUNDTASK_STATE_QUEUED = 1,
    BACKGROUNDTASK_STATE_RUNNING = 2
};

/* The task record handed to the task and completion functions. */
struct backgroundtask_task {
    int32_t flags;               /* the caller's flags, stored only */
    int32_t state;               /* BACKGROUNDTASK_STATE_* */
    int32_t reserved;            /* 0 */
    void *owner;                 /* first argument of both functions */
    void *arg;                   /* second argument of both functions */
    backgroundtask_fn fn;        /* the task function, or null */
    backgroundtask_fn completion; /* the completion function, or null */
};

/* Queues a task: 0, or -1 when the service is shutting down, no worker thread
   could be started, or the task cannot be allocated. Starts the workers on
   first use. When task is non-null it receives, before the task is queued,
   the address of the task record (the one the task and completion functions
   get), for backgroundtask_join and backgroundtask_cancel. The record is
   freed when the task ends or is cancelled: it must not be read after a join
   or cancel answered. Passing it to those calls afterwards is safe (they
   answer that the task is gone, unless a later task occupies the same memory
   by then). */
KIV_API kiv_err backgroundtask_execute(void *owner, void *arg, backgroundtask_fn fn, backgroundtask_fn completion,
                                       backgroundtask_task **task, long flags);

/* Queues a task that sends object a typed message (selector, argc, argv) on a
   worker thread and then, when completion_object is non-null, sends it the
   completion message. Both atom lists are copied. Answers as
   backgroundtask_execute. */
KIV_API kiv_err backgroundtask_execute_method(void *object, symbol *selector, long argc, atom *argv,
                                              void *completion_object, symbol *completion_selector,
                                              long completion_argc, atom *completion_argv,
                                              backgroundtask_task **task, long flags);

/* Waits until the task has ended: 0 when it was queued or running and is now
   gone (also when the service never started), -1 when it was already gone. */
KIV_API kiv_err backgroundtask_join(backgroundtask_task *task);

/* Cancels a task that has not started: 0 when it was removed (its functions
   never run; also when the service never started). Otherwise waits while it
   runs and answers 1. */
KIV_API kiv_err backgroundtask_cancel(backgroundtask_task *task);

/* Waits for every queued and running task that concerns the object: its
   owner, or a method task's object or completion object. */
KIV_API void backgroundtask_join_object(void *object);

/* Cancels every such task (queued ones are removed, running ones waited
   for). Objects call this in their free routine. */
KIV_API void backgroundtask_purge_object(void *object);

KIV_END_DECLS

#endif
