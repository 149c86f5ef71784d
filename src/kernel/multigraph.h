// Kernel-internal side of dependency graphs: the scheduler and iterator
// records and the class initialisers.
#pragma once

#include "kiv/multigraph.h"
#include "kiv/systhread.h"

struct multigraph_scheduler {
    object_header header;
    critical_region lock;
    systhread_cond cond;
    multigraph *graph;
    linklist *pending;   // nodes not yet handed out in this pass; null when the graph holds a cycle
    linklist *taken;     // nodes handed out in this pass, in that order
    int32_t active;      // workers not waiting
    int32_t ready;       // nodes ready and not handed out; -1 once the pass is over
};

struct multigraph_parallel_iterator {
    sysparallel_task *task;
    multigraph_scheduler *scheduler;
    void *data;
    multigraph_parallel_fn fn;
};

namespace kiv {

// Register "multigraph" and "multigraph_scheduler", and "multinode" and
// "multiedge", in "nobox". Idempotent; the constructors call them.
void multigraph_initclass();
void multinode_initclass();
// Both of the above: the object-system start-up slot `dependency_graphs`.
void dependency_graphs_init();

}  // namespace kiv
