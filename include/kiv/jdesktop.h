/* The desktop around the drawing API: free-floating windows that an object
   paints itself, the displays and their scale factors, the mouse pointer and
   cursors, the keyboard modifiers and key numbers, and the DPI switches.
   Main thread only, except the DPI context functions (calling thread). */
#ifndef KIV_JDESKTOP_H
#define KIV_JDESKTOP_H

#include "kiv/jgraphics.h"
#include "kiv/types.h"

KIV_BEGIN_DECLS

/* ---- desktop windows ----
   A borderless temporary window on the desktop that takes no key presses. Its
   owner receives "paint" (owner, window), "hittest" (owner, window, x, y),
   the mouse messages (owner, window, point *, modifiers) and "mousewheel"
   (owner, window, point *, modifiers, dx, dy), each only when it has the
   method. The owner must outlive the window. */
typedef struct jdesktopui jdesktopui;

KIV_API jdesktopui *jdesktopui_new(void *owner, long flags, const rect *r);
KIV_API void jdesktopui_destroy(jdesktopui *w);
/* Shows or hides, fading over the fade times when they are not 0. */
KIV_API void jdesktopui_setvisible(jdesktopui *w, long visible);
KIV_API void jdesktopui_setfadetimes(jdesktopui *w, long fade_in_ms, long fade_out_ms);
KIV_API void jdesktopui_setalwaysontop(jdesktopui *w, long ontop);
KIV_API void jdesktopui_setrect(jdesktopui *w, const rect *r);
KIV_API void jdesktopui_getrect(jdesktopui *w, rect *r);
KIV_API void jdesktopui_setposition(jdesktopui *w, const jgraphics_point *pt);
KIV_API void jdesktopui_redraw(jdesktopui *w);
KIV_API void jdesktopui_redrawrect(jdesktopui *w, const rect *r);
/* The drawing context of the paint in progress; null outside painting. */
KIV_API jgraphics *jdesktopui_get_jgraphics(jdesktopui *w);

/* ---- monitors ---- */
KIV_API long jmonitor_getnumdisplays(void);
KIV_API void jmonitor_getdisplayrect(long workarea, long index, rect *r);
KIV_API void jmonitor_getdisplayrect_foralldisplays(long workarea, rect *r);
KIV_API void jmonitor_getdisplayrect_forpoint(long workarea, const jgraphics_point *pt, rect *r);
KIV_API double jmonitor_getdisplayscalefactor(long index);
KIV_API double jmonitor_getdisplayscalefactor_forpoint(const jgraphics_point *pt);
/* Logical to device coordinates and back (integers, as doubles). */
KIV_API void jmonitor_scale_pt(jgraphics_point *out, const jgraphics_point *pt);
KIV_API void jmonitor_unscale_pt(jgraphics_point *out, const jgraphics_point *pt);
/* The High-DPI rendering switch (driven by the preference "highdpirendering").
   Once the first window exists a change only posts that a restart is needed. */
KIV_API void jmonitor_sethighdpi(long on);

/* ---- mouse ---- */
KIV_API void jmouse_getposition_global(int *x, int *y);
KIV_API void jmouse_setposition_global(int x, int y);
KIV_API void jmouse_setposition_view(void *view, double x, double y);
KIV_API void jmouse_setposition_box(void *view, void *box, double x, double y);
/* Cursor types: 0 none, 1 arrow, 2 wait, 3 text beam, 4 crosshair, 5 copying,
   6 pointing hand, 7 dragging hand, 8-10 resize, 11-18 edge and corner
   resize; any other type gives the arrow. */
KIV_API void jmouse_setcursor(void *view, void *box, long type);
KIV_API void jmouse_setcursor_surface(void *view, void *box, jgraphics_surface *surface, int xhot, int yhot);

/* ---- keyboard ----
   Modifier bits: 1 command (Ctrl), 2 Shift, 4 Ctrl, 8 Alt, 16 left button,
   32 right button, 64 middle button, 128 popup-menu click (right button),
   256 the UI library's bit 128, 512 key flag (jkeyboard_convertmodifiers). */
KIV_API long jkeyboard_getcurrentmodifiers(void);
KIV_API long jkeyboard_convertmodifiers(long flags, long keyflag);
/* The program key number of a UI-library key code: letters lower-case,
   special keys negative (-2 blank ... -54 media rewind), others unchanged. */
KIV_API long jkeyboard_keycode_to_jkey(long keycode);

/* ---- DPI awareness of the calling thread ----
   Types 0 process default, 1 unaware, 2 system aware, 3 per monitor,
   4 per monitor (version 2). The token holds the context that was in force;
   every enter is paired with one exit on the same thread. */
typedef struct jgraphics_dpitoken jgraphics_dpitoken;
KIV_API jgraphics_dpitoken *jgraphics_enterdpiawarenesscontext(long type);
KIV_API void jgraphics_exitdpiawarenesscontext(jgraphics_dpitoken *token);

KIV_END_DECLS

#endif
