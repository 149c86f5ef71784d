/* Named send/receive hubs: objects that communicate by name meet at a hub
   bound to the name, and a hub keeps one peer per foreign scheduler so that
   receivers on another scheduler get each message on their own scheduler. */
#ifndef KIV_THROUGH_H
#define KIV_THROUGH_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct linklist;

/* A hub (scheduler null) or one of its peers (scheduler set); class "through". */
typedef struct through {
    object_header header;     /* the outlet list holds the record's one untyped outlet */
    symbol *name;             /* the name the hub is bound to; a peer keeps its hub's name */
    int32_t refcount;         /* hubs: users (through_new); peers: receivers. Changed atomically */
    atom *value;              /* the shared value of the name: a kernel block, or null */
    int32_t valuecount;       /* atoms the value block holds */
    void *scheduler;          /* a peer's scheduler; null for the hub */
    void *lock;               /* critical region guarding the pending list */
    struct linklist *pending; /* queued copies waiting for the clock, made on demand */
    void *clock;              /* a peer's clock on its scheduler (through_flush) */
    void *peerlock;           /* reader/writer lock over the peer list, made with the first peer */
    struct linklist *peers;   /* the hub's peers, made with the first peer */
    int32_t pins;             /* a peer's list entry plus sends in progress (kernel-internal) */
} through;

/* Flag of through_send: deliver only to receivers on the sender's own
   scheduler (and the hub's own receivers); never queue across schedulers. */
#define THROUGH_FLAG_LOCAL 0x1

/* Called once when a send has reached every receiver that gets it. */
typedef void (*through_completion_fn)(void *data);

/* The hub bound to the name, made and bound on first use; each call adds a
   user. Null with the error "%s: already exists" when the name is bound to
   an object of another class. */
KIV_API through *through_new(symbol *name);
/* Drops a user; the hub is freed (and its name unbound) with the last one. */
KIV_API void through_release(through *x);
/* Connects a receiver (normally an outlet) to the hub, or, with a scheduler,
   to the hub's peer for that scheduler (made on demand). 0; -2 for a bad
   argument; -1 when the peer's lock could not be made. */
KIV_API kiv_err through_add(through *x, void *scheduler, void *receiver);
/* Disconnects a receiver; a peer left without receivers is freed. 0, or -1
   when the receiver was not connected there (-2 for a bad argument). */
KIV_API kiv_err through_remove(through *x, void *scheduler, void *receiver);
/* Sends a message from a thread whose scheduler is given: at once to the
   hub's receivers and to the receivers of every peer that shares the
   sender's scheduler; queued for the others (unless flags has
   THROUGH_FLAG_LOCAL). Then the watcher, when given, gets "handlesend" (name,
   selector, count, atoms); the completion runs when the last receiver got it. */
KIV_API void through_send(through *x, void *scheduler, void *watcher, long flags, symbol *s, long argc, atom *argv,
                          through_completion_fn completion, void *data);
/* Replaces the value block by one with room for count atoms (none for 0); the
   atoms are not initialised. Answers the count the hub now holds: count, or 0
   when the block could not be made; -1 for a bad argument (nothing changes). */
KIV_API long through_resizevalue(through *x, long count);
/* 1 when the peer belongs to the scheduler, else 0 (a linklist match function). */
KIV_API long through_matchpeer(through *peer, void *scheduler);

KIV_END_DECLS

#endif
