/* Window objects: the kernel side of every top-level window of the runtime
   ("jwind", namespace "nobox"), the list of windows and the device window
   ("livewind") that shows a view inside a window of an outside host.
   Main thread only. */
#ifndef KIV_JWIND_H
#define KIV_JWIND_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* Registers the classes "jwind" and "livewind" in "nobox" (once). */
KIV_API void jwind_classinit(void);

/* "Untitled1", "Untitled2", ...: the next untitled document name. */
KIV_API symbol *jwind_nextuntitled(void);
/* 1: every window can go full screen. */
KIV_API long jwind_canfullscreen(void);

/* The window list: every top-level window of the UI library in order of
   creation (dialogs and alerts included). jwind_getat answers null for an
   index outside the list and for entries that are not runtime windows. */
KIV_API long jwind_getcount(void);
KIV_API void *jwind_getat(long index);
/* The jwind of the active top-level window, null when none or not a runtime window. */
KIV_API void *jwind_getactive(void);

/* From the last list entry to the first: fn(owner, arg, jwind) for every
   runtime window whose jwind has an owner; stops at the first non-zero result
   and answers it, else 0. */
typedef long (*jwind_iterate_fn)(void *owner, void *arg, void *jwind);
KIV_API long jwind_iterate(jwind_iterate_fn fn, void *arg);

/* Nearest runtime window in front of / behind a jwind in the stacking order;
   null when none. */
KIV_API void *jwind_findwindowabove(void *jwind);
KIV_API void *jwind_findwindowbelow(void *jwind);
/* The jwind whose native window handle is handle (last entry first), or null. */
KIV_API void *jwind_findbynativehandle(void *handle);
/* Clears the kiv object's "activewindow" when it holds this jwind. */
KIV_API void jwind_forgetactive(void *jwind);
/* Stacks every shown window together in front, keeping their order, and
   activates the first with a menu bar (else the first); answers how many. */
KIV_API long jwind_bringalltofront(void);

/* Closes every window (those with a close button first): 0, or -1 at the
   first refusal. The quit sequence calls it. */
KIV_API long jwind_closeall(void);

KIV_END_DECLS

#endif
