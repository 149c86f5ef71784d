/* Inlets and proxies: the further receiving ends of an object beside its
   leftmost inlet, the object's inlet list, and the thread's current inlet
   number that proxies record. */
#ifndef KIV_INLET_H
#define KIV_INLET_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* ---- inlets ---- */

/* An inlet of the owner taking the message named (its type and selector), or
   untyped when the name is null. */
KIV_API void *inlet_new(void *owner, const char *msg);
/* Inlets n = 1..9 that call "in1".."in9" with an integer, or "ft1".."ft9" with a float. */
KIV_API void *intin(void *owner, short n);
KIV_API void *floatin(void *owner, short n);
/* An inlet forwarding the message named to target under the selector named. */
KIV_API void *inlet4(void *owner, void *target, const char *msg, const char *sel);
/* A new inlet placed first in the owner's list. */
KIV_API void *inlet_alloc(void *owner, void *target, symbol *type, symbol *sel);
/* A new inlet placed last. */
KIV_API void *inlet_append(void *owner, void *target, symbol *type, symbol *sel);
/* A new inlet placed after the given one, or first when it is null. */
KIV_API void *inlet_insert_after(void *owner, void *target, symbol *type, symbol *sel, void *previous);
/* Asks the owner's patcher to free the cords of the inlet, hands on a store
   it carries, and frees it. */
KIV_API void inlet_delete(void *in);
/* n = 0: the object itself; n >= 1: its n-th further inlet; or null. */
KIV_API void *inlet_nth(void *x, long n);
KIV_API long inlet_count(void *x);
/* Replaces the inlet's target (its function is not looked up again). */
KIV_API void inlet_to(void *in, void *target);
/* Truncates toward zero and calls the object's "int" method (nothing when none). */
KIV_API void object_float_to_int(void *x, double f);

/* ---- proxies ---- */

/* A proxy behind a new untyped inlet placed first / last / after the previous
   proxy's inlet. The proxy stores its inlet number in *where (when given)
   while a message through it is handled. */
KIV_API void *proxy_new(void *owner, long inletnum, int32_t *where);
KIV_API void *proxy_append(void *owner, long inletnum, int32_t *where);
KIV_API void *proxy_insert(void *owner, long inletnum, int32_t *where, void *previous);
/* A proxy attached to an existing inlet. */
KIV_API void *proxy_new_forinlet(void *owner, long inletnum, int32_t *where, void *in);
KIV_API void *proxy_getinletptr(void *proxy);
KIV_API void proxy_setinletptr(void *proxy, void *in);
/* Deletes the proxy's inlet, then frees the proxy. */
KIV_API void proxy_delete(void *proxy);
/* The inlet number the message being handled came through, when it reached
   the object through one of its proxies on this thread; else 0. */
KIV_API long proxy_getinlet(void *x);

KIV_END_DECLS

#endif
