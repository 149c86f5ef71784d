/* The patcher view's exported functions beyond the accessors of
   kiv/jpatcher.h: finding the view under a screen point, selection, tabs and
   new boxes at a point. Main thread only. */
#ifndef KIV_PATCHERVIEW_H
#define KIV_PATCHERVIEW_H

#include "kiv/jgraphics.h"
#include "kiv/types.h"

KIV_BEGIN_DECLS

/* The view whose canvas lies under the screen point, or null. */
KIV_API void *patcherview_findpatcherview(int32_t x, int32_t y);
/* Adds a box (or a box reference) to the view's box selection. */
KIV_API void patcherview_selectbox(void *view, void *box);
/* Adds a cord (or a cord reference) to the view's cord selection. */
KIV_API void patcherview_selectline(void *view, void *line);
/* 1 when the box's component is in the view's box selection. */
KIV_API long patcherview_isboxselected(void *view, void *box);
/* Empties both selections. */
KIV_API void patcherview_clearselection(void *view);
/* Brings the window's view to the front and makes the view's tab current:
   0, or -1 outside tabs or without a window. */
KIV_API long patcherview_selecttab(void *view);
/* Puts text into the search field of the view's window sidebar; 1 when done. */
KIV_API long patcherview_setsearchbartext(void *view, const char *text);
/* Makes an object box at a canvas point and starts editing its text; the box or null. */
KIV_API void *patcherview_newobjectat(void *view, double x, double y);
/* Makes a box of the class argv[0] at the canvas point through the controller
   (one undo step); "@name values..." atoms after the class set attributes. An
   object box without text opens for typing. The view's "insertobj" message. */
KIV_API void *patcherview_insertobj(void *view, long argc, atom *argv, jgraphics_point *at);
/* The centre of the view's visible canvas rectangle. */
KIV_API void patcherview_centerofvisiblerect(void *view, double *x, double *y);

KIV_END_DECLS

#endif
