/* Dependency graphs of processing nodes: nodes with numbered inlets and
   outlets joined by edges, the order in which every node follows the nodes
   that feed it, a scheduler that hands ready nodes to several worker threads
   and a parallel iterator that runs a callback on every node of a pass. */
#ifndef KIV_MULTIGRAPH_H
#define KIV_MULTIGRAPH_H

#include "kiv/linklist.h"
#include "kiv/sysparallel.h"
#include "kiv/types.h"

KIV_BEGIN_DECLS

/* A node (class "multinode", namespace "nobox"). */
typedef struct multinode {
    object_header header;
    uint32_t flags;            /* ownership of data: 1 not owned, 2 plain data, 4 memory block, 0 an object */
    void *data;
    int32_t inletcount;
    linklist **inlets;         /* one list per inlet: the edges ending there, in order of connection */
    int32_t indegree;
    int32_t outletcount;
    linklist **outlets;        /* one list per outlet: the edges starting there */
    int32_t outdegree;
    int32_t readycount;        /* incoming edges whose source finished in this pass (atomic) */
} multinode;

/* An edge (class "multiedge", namespace "nobox"). */
typedef struct multiedge {
    object_header header;
    uint32_t flags;            /* ownership of data, as for nodes */
    void *data;
    multinode *source;
    int32_t outlet;
    multinode *destination;
    int32_t inlet;
} multiedge;

/* A graph (class "multigraph", namespace "nobox"). */
typedef struct multigraph {
    object_header header;
    uint32_t flags;            /* kept for the owner */
    void *owner;
    linklist *nodes;           /* owns its nodes */
    linklist *edges;           /* owns its edges */
    linklist *sources;         /* nodes of indegree 0 */
    linklist *sinks;           /* nodes of outdegree 0 */
} multigraph;

typedef struct multigraph_scheduler multigraph_scheduler;
typedef struct multigraph_parallel_iterator multigraph_parallel_iterator;

/* Walk callback: the item (node, edge or user data) and the walk's data. */
typedef long (*multinode_iterfn)(void *item, void *data);
/* Parallel-iterator callback: the worker, the node and the iterator's data. */
typedef void (*multigraph_parallel_fn)(sysparallel_worker *worker, multinode *node, void *data);

/* Walk flags of multinode_iterfun. */
enum {
    MULTINODE_ITER_INLETS = 1,     /* follow edges to their sources */
    MULTINODE_ITER_EDGES = 2,      /* give the callback edges */
    MULTINODE_ITER_DATA = 4,       /* give the callback user data */
    MULTINODE_ITER_ONCE = 8,       /* each item once */
    MULTINODE_ITER_BREAK = 16,     /* a non-zero result ends the node's remaining edges */
    MULTINODE_ITER_SHALLOW = 32,   /* only the start node's neighbours */
    MULTINODE_ITER_SELF = 64       /* first the start node itself */
};

/* ---- nodes and edges ---- */
KIV_API multinode *multinode_new(long inletcount, long outletcount, void *data, long flags);
/* Changes the counts (negative become 0); removed lists are released without
   touching their edges. Always -1. */
KIV_API long multinode_resizeio(multinode *node, long inletcount, long outletcount);
KIV_API multiedge *multiedge_new(multinode *source, long outlet, multinode *destination, long inlet, void *data,
                                 long flags);
KIV_API multiedge *multinode_connect(multinode *source, long outlet, multinode *destination, long inlet, void *data,
                                     long flags);
/* Unlinks and answers the first matching edge (not freed), or null. */
KIV_API multiedge *multinode_disconnect(multinode *source, long outlet, multinode *destination, long inlet);
KIV_API void multiedge_disconnect(multiedge *edge, multinode *skip);
KIV_API long multinode_hasdescendant(multinode *node, multinode *target);
KIV_API long multinode_iterfun(multinode *node, long flags, multinode_iterfn fn, void *data);
/* The node and everything upstream of it, sources first; null on a cycle
   (the node where it closed in *cyclenode when given). Free with object_free:
   the list does not own its nodes. */
KIV_API linklist *multinode_dependency_chain(multinode *node, multinode **cyclenode);

/* ---- graphs ---- */
KIV_API multigraph *multigraph_new(void *owner, long flags);
KIV_API long multigraph_add(multigraph *graph, multinode *node);
KIV_API long multigraph_remove(multigraph *graph, multinode *node);
/* -1 when an argument is missing, source is destination or the edge would close a cycle. */
KIV_API long multigraph_connect(multigraph *graph, multinode *source, long outlet, multinode *destination, long inlet,
                                void *data, long flags);
KIV_API long multigraph_connect_relaxed(multigraph *graph, multinode *source, long outlet, multinode *destination,
                                        long inlet, void *data, long flags);
KIV_API long multigraph_disconnect(multigraph *graph, multinode *source, long outlet, multinode *destination,
                                   long inlet);
KIV_API long multigraph_disconnectnode(multigraph *graph, multinode *node);
/* The graph's nodes in dependency order, sources first; null when the graph
   holds a cycle. Free with object_free (the nodes stay). */
KIV_API linklist *multigraph_dependency_chain(multigraph *graph, multinode **cyclenode);

/* ---- scheduling ---- */
KIV_API multigraph_scheduler *multigraph_scheduler_new(multigraph *graph);
/* The next node to run, waiting while none is ready; null once the pass is
   over or when the graph holds a cycle. */
KIV_API multinode *multigraph_scheduler_acquire(multigraph_scheduler *s);
KIV_API long multigraph_scheduler_release(multigraph_scheduler *s, multinode *node);
KIV_API void multigraph_scheduler_complete(multigraph_scheduler *s);
KIV_API void multigraph_scheduler_free(multigraph_scheduler *s);

KIV_API multigraph_parallel_iterator *multigraph_parallel_iterator_new(multigraph_scheduler *s, void *data,
                                                                       multigraph_parallel_fn fn, long workercount,
                                                                       char priority);
KIV_API void multigraph_parallel_iterator_data(multigraph_parallel_iterator *it, void *data);
KIV_API void multigraph_parallel_iterator_scheduler(multigraph_parallel_iterator *it, multigraph_scheduler *s);
KIV_API void multigraph_parallel_iterator_execute(multigraph_parallel_iterator *it);
KIV_API void multigraph_parallel_iterator_workerproc(sysparallel_worker *worker);
KIV_API void multigraph_parallel_iterator_free(multigraph_parallel_iterator *it);

KIV_END_DECLS

#endif
