/* A* shortest-path search over an unbounded grid of integer cells, with an
   owner object that may price the moves ("movementcost") and estimate the
   rest of the way ("heuristiccost"). Patch cords route around boxes with it. */
#ifndef KIV_ASTAR_H
#define KIV_ASTAR_H

#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/types.h"

KIV_BEGIN_DECLS

/* One grid cell the search touched (class "astarnode", namespace "nobox"). */
typedef struct astarnode {
    object_header header;
    struct astarnode *parent;  /* the node this cell was reached from; null for the start */
    int32_t direction;         /* the move that reached it, ASTAR_* */
    int32_t x, y;
    int32_t f, g, h;           /* total, path cost so far, estimate of the rest: f = g + h */
} astarnode;

/* A search (class "astar", namespace "nobox"). */
typedef struct astar {
    object_header header;
    void *owner;               /* prices the moves; may be null */
    /* Always null: the search keeps its open set and its cell table in
       private state after this struct (see astar_getnode). The fields keep
       the struct's layout for code built against it. */
    linklist *open;
    hashtab *opentable;
    hashtab *closedtable;
    int32_t startx, starty, goalx, goaly;
    int32_t orthogonal;        /* non-zero: only the four straight moves */
    int32_t budget;            /* milliseconds a search may take */
} astar;

/* Moves, clockwise from up-left; y grows downwards. */
enum {
    ASTAR_UPLEFT = 0, ASTAR_UP = 1, ASTAR_UPRIGHT = 2, ASTAR_RIGHT = 3,
    ASTAR_DOWNRIGHT = 4, ASTAR_DOWN = 5, ASTAR_DOWNLEFT = 6, ASTAR_LEFT = 7
};

/* Owner methods, found by name at the start of each search:
   "movementcost": long (astar *search, astarnode *from, long x, long y, long direction)
   "heuristiccost": long (astar *search, long x, long y) */
typedef long (*astar_movementfn)(astar *search, astarnode *from, long x, long y, long direction);
typedef long (*astar_heuristicfn)(astar *search, long x, long y);

/* Registers "astar" and "astarnode" in "nobox" (idempotent; astar_new calls it). */
void astar_initclass(void);
/* A search owned by owner with a time budget in ms; free with object_free. */
KIV_API astar *astar_new(void *owner, long budget);
/* 0 when a path from the start to the goal was found, -1 when there is none
   or the budget ran out. */
KIV_API long astar_search(astar *search, long startx, long starty, long goalx, long goaly);
/* The expanded node of a cell, or null. The goal's parents give the path back.
   Nodes belong to the search: valid until its next search or its freeing. */
KIV_API astarnode *astar_getnode(astar *search, long x, long y);
/* The default prices: 14 for a diagonal step, 10 for a straight one, and
   10 times the straight-line steps to the goal as the estimate. */
KIV_API long astar_defaultmovement(astar *search, astarnode *from, long x, long y, long direction);
KIV_API long astar_defaultheuristic(astar *search, long x, long y);

KIV_END_DECLS

#endif
