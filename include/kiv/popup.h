/* The popup API: a text bubble next to a box of a patcher view, for objects
   and plug-ins. A handle keeps a weak reference to its bubble: the bubble may
   go away by itself (time-out, box gone) and the next show makes a new one.
   Main thread only. */
#ifndef KIV_POPUP_H
#define KIV_POPUP_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

typedef struct popup popup;

/* A new handle without a bubble. */
KIV_API popup *popup_new(void);
/* Deletes the handle's bubble when it still exists and frees the handle; null is ignored. */
KIV_API void popup_free(popup *p);
/* Shows text (UTF-8) in a bubble pointing at the box's component in the view's
   canvas; nothing when the view has no canvas or the canvas does not show the
   box. The result carries no meaning. */
KIV_API long popup_show(popup *p, void *box, void *view, const char *text);

KIV_END_DECLS

#endif
