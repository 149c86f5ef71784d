/* Expressions for plug-ins: compile a C-like expression over up to nine
 * inputs ($i1 … $i9, $f1 … $f9, $s1 … $s9) once, then evaluate it with new
 * input values as often as needed. */
#ifndef KIV_EXPR_H
#define KIV_EXPR_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* Compiles the expression written by the atoms. On success answers a new
 * expression object (free it with object_free) and sets the type of each of
 * the nine atoms of types (which must have room for nine) to the kind its
 * input slot uses: 0 unused, 1 integer, 2 float, 3 symbol, 4 signal. On
 * failure posts why and answers null. */
KIV_API void *expr_new(long argc, atom *argv, atom *types);

/* Evaluates an expression with the values of argc atoms as its inputs
 * (inputs beyond argc read as the integer 0); 1 and the value in result on
 * success, 0 when the evaluation failed (it has posted why). */
KIV_API short expr_eval(void *x, long argc, atom *argv, atom *result);

/* Table access for expressions and plug-ins: the 32-bit elements and the
 * element count of the table object (class "tabledata") bound to a name;
 * 0 on success, -1 when no table is bound to the name. */
KIV_API short table_get(symbol *name, int32_t ***handle, long *size);
/* Tells the objects attached to the named table that it changed; 0 or -1. */
KIV_API short table_dirty(symbol *name);

/* The error listeners: every console error is also sent as a message
 * "error" to each subscribed object. subscribe answers the new count. */
KIV_API long error_subscribe(void *x);
KIV_API void error_unsubscribe(void *x);

/* The outlets of the thispatcher object whose message the calling thread is
 * forwarding to its patcher (replies to window and path requests leave
 * there); null when no forwarded message is being handled on this thread. */
KIV_API void *thispatcher_current_leftoutlet(void);
KIV_API void *thispatcher_current_rightoutlet(void);

KIV_END_DECLS

#endif
