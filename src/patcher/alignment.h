// Snapping helpers that views use while boxes are dragged: the grid snap and
// the aligned-box finder (a box whose edge lies within a tolerance of a
// point, for alignment guides and snapping to neighbours). Main thread only.
#pragma once

#include "kiv/jpatcher.h"

extern "C" {

/* Snaps x and y (either may be null) to the patcher's grid: the nearest
   multiple of its step, halves away from zero. A step of 0 or less leaves the
   value. */
KIV_API void jpatcher_snaptogrid(void *patcher, double *x, double *y);

/* Edge kinds of the aligned-box finder: what edge of a candidate is compared
   with x or y. */
enum {
    JPATCHER_ALIGN_LEFT = 1,     /* x with the left edge */
    JPATCHER_ALIGN_TOP = 2,      /* y with the top edge */
    JPATCHER_ALIGN_RIGHT = 3,    /* x with the right edge */
    JPATCHER_ALIGN_BOTTOM = 4,   /* y with the bottom edge */
    JPATCHER_ALIGN_VMIDDLE = 5,  /* y with the vertical middle */
    JPATCHER_ALIGN_HMIDDLE = 6   /* x with the horizontal middle */
};

/* The box, among the candidates (all boxes when count is 0) less the excluded
   ones and those outside the view's visible canvas, whose edge of the kind
   lies within tolerance of x (or y); the one at or nearest (x, y) when there
   are several. x (or y) is set to that edge. Null when none. The view (may be
   null) decides the rectangle kind (presentation or patching) and the visible
   area. */
KIV_API void *jpatcher_findalignedbox(void *patcher, void *view, double *x, double *y, long count, atom *boxes,
                                      long excount, atom *excluded, long kind, double tolerance);

/* Edge modes of the straight-cord finder: which iolets a dragged box's cords
   may be straightened from unless edge iolets are allowed. */
enum {
    JPATCHER_STRAIGHT_NOLAST = 1,  /* not the last inlet or outlet */
    JPATCHER_STRAIGHT_NOFIRST = 3  /* not iolet 0 */
};

/* The straight-cord finder, for lining a dragged box up so that one of its
   cords becomes vertical: among the cords without midpoints that enter or
   leave the box (skipping those whose far box is ignored, and edge iolets as
   the mode says unless allowedge), one that runs downwards with its ends at
   most tolerance apart horizontally; inlets win over outlets once found and a
   higher iolet over a lower. Out: the iolet (-1 when none), whether it is an
   inlet, this box's end and the far end. Answers the cord or null. */
KIV_API void *jpatcher_findstraightcord(void *patcher, void *box, long ignorecount, atom *ignore, double tolerance,
                                        long edgemode, long allowedge, long *iolet, long *isinlet, double *x,
                                        double *y, double *farx, double *fary);
}
