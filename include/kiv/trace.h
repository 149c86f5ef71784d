/* Message tracing for the patcher debugger: while tracing is on, every outlet
   send records itself on its thread's message stack, and the program stops in
   a break at a cord with a break point or at every delivery while stepping. */
#ifndef KIV_TRACE_H
#define KIV_TRACE_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* Atoms a node keeps at most; longer messages are cut. */
#define MSG_STACK_MAX_ATOMS 256

/* One send in progress (class "msg_stack_node"). */
typedef struct msg_stack_node {
    object_header header;
    struct msg_stack_node *below; /* the next older node (toward the base) */
    struct msg_stack_node *above; /* the next newer node (toward the top) */
    symbol *s;                    /* the selector being sent */
    int32_t argc;                 /* atoms kept, at most MSG_STACK_MAX_ATOMS */
    atom *argv;                   /* a kernel block with the kept atoms, or null */
    void *source;                 /* the object whose outlet sends */
    void *destination;            /* the object receiving it now; null before the first delivery */
    int32_t outletindex;          /* the sending outlet's position (0 = leftmost) */
    int32_t inletindex;           /* always 0 */
    int32_t watchpoint;           /* the watchpoint number where the program stopped, else 0 */
} msg_stack_node;

/* The message stack of one thread (class "msg_stack"). */
typedef struct msg_stack {
    object_header header;
    uint32_t threadid;
    int32_t clients;      /* watchers registered with "addclient" */
    msg_stack_node *base; /* the oldest node, or null */
    msg_stack_node *top;  /* the newest node, or null */
    void *lock;           /* critical region guarding base and top */
} msg_stack;

/* The calling thread's stack, made on first use; null when it cannot be made. */
KIV_API msg_stack *msg_stack_current(void);
/* Pushes a node for a send out of the outlet (source: the outlet's owner). */
KIV_API void msg_stack_pushsend(msg_stack *x, void *outlet, symbol *s, long argc, atom *argv);
/* The delivery hook of one connection (a connection record of class "dll"):
   may stop the program in a break. */
KIV_API void msg_stack_deliver(msg_stack *x, void *connection);
/* The end-of-send hook: pops the top node; the chain ends with the last one. */
KIV_API void msg_stack_endsend(msg_stack *x);
/* Frees every node from the top down. */
KIV_API void msg_stack_clear(msg_stack *x);
/* 1 when the object started the calling thread's chain or receives a message
   of it now, else 0. */
KIV_API long msg_stack_contains(void *x);
/* 1 while tracing is on and the calling thread's stack has a node, else 0. */
KIV_API long msg_stack_active(void);
/* Ends the nested event loop of a break in progress. */
KIV_API void debugger_quitbreak(void);

KIV_END_DECLS

#endif
