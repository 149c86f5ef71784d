/* Parallel workers: one job split over up to 64 workers that run the same
   function at the same time, one on the calling thread and the others on
   the threads of a worker pool. Each worker knows its index and the job's
   data and decides from them which share it does. */
#ifndef KIV_SYSPARALLEL_H
#define KIV_SYSPARALLEL_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

#define SYSPARALLEL_MAX_WORKERS 64

struct sysparallel_worker;
struct sysparallel_pool;

/* The worker function, called once per worker and execution. */
typedef void (*sysparallel_worker_fn)(struct sysparallel_worker *worker);

/* Execution flags of a task. */
enum {
    SYSPARALLEL_EXECUTE_CALLERONLY = 0x1   /* hand no worker to the pool: only the last runs, on the caller */
};

/* A parallel task (class "sysparallel_task", namespace "nobox"). */
typedef struct sysparallel_task {
    object_header header;
    void *data;                            /* given to every worker */
    sysparallel_worker_fn workerproc;
    int32_t workercount;                   /* workers of the next executions */
    struct sysparallel_worker **workers;   /* 64 slots; the first `owned` hold workers */
    unsigned char priority;                /* attribute "priority": 0x20, 0x80, 4 or 8 select a pool of its own;
                                              8 runs its threads at time-critical priority, 4 at 15 */
    unsigned char benchmark;               /* attribute "benchmark": non-zero records times */
    int32_t iteration;                     /* attribute "iteration": for the worker function */
    double begintime;                      /* attributes "begintime", "endtime": kernel time in ms */
    double endtime;
    int32_t cancel;                        /* set by sysparallel_task_cancel; read by worker functions */
    struct sysparallel_pool *pool;         /* the task's own pool, or null */
    int32_t owned;                         /* workers made (1 to 64) */
    int32_t flags;                         /* SYSPARALLEL_EXECUTE_* */
    void *obex;
} sysparallel_task;

/* One worker of a task (class "sysparallel_worker", namespace "nobox"). */
typedef struct sysparallel_worker {
    object_header header;
    void *data;
    sysparallel_worker_fn workerproc;
    sysparallel_task *task;
    int64_t id;                            /* attribute "id": the worker's index, 0 to owned - 1 */
    double begintime;                      /* attributes "begintime", "endtime" */
    double endtime;
} sysparallel_worker;

/* A task of count workers (0 or less: the processor count; at most 64), or
   null when fn is null or memory is exhausted. */
KIV_API sysparallel_task *sysparallel_task_new(void *data, sysparallel_worker_fn fn, long count);
/* The task's free routine (object_free calls it): stops the threads of the
   task's own pool and frees the workers. */
KIV_API void sysparallel_task_free(sysparallel_task *task);
/* Workers of the next executions: |n| (0: the processor count), at most the
   workers the task owns. 0, or -1 for a null task. */
KIV_API kiv_err sysparallel_task_workercount(sysparallel_task *task, long n);
/* Set the worker function or the data on the task and every worker; answer
   the number of workers the task owns (0 for a null task). */
KIV_API long sysparallel_task_workerproc(sysparallel_task *task, sysparallel_worker_fn fn);
KIV_API long sysparallel_task_data(sysparallel_task *task, void *data);
/* Runs the workers and returns when all have finished: 0, or -1 when the
   task's pool is in use by another execution (nothing runs then). */
KIV_API kiv_err sysparallel_task_execute(sysparallel_task *task);
/* Sets the cancel flag (worker functions read it): 0. */
KIV_API kiv_err sysparallel_task_cancel(sysparallel_task *task);
/* Posts the times of the latest benchmarked execution. */
KIV_API void sysparallel_task_benchprint(sysparallel_task *task);

KIV_API sysparallel_worker *sysparallel_worker_new(void *data, sysparallel_worker_fn fn, sysparallel_task *task);
/* Runs the worker function once (timed when the task benchmarks): 0. */
KIV_API kiv_err sysparallel_worker_execute(sysparallel_worker *worker);
/* Does nothing: workers are freed with their task. */
KIV_API void sysparallel_worker_free(sysparallel_worker *worker);

/* The number of processors the system reports. */
KIV_API long sysparallel_processorcount(void);

KIV_END_DECLS

#endif
