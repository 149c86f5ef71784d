/* The bounded most-recently-used list of symbols (class "fifo"): new items go
   to the front and the oldest fall off the end once the capacity is exceeded.
   These calls serve the runtime's own editors and are not exported to
   plug-in libraries. A fifo is used on the main thread and freed with
   object_free (its symbols are never freed). */
#ifndef KIV_FIFO_H
#define KIV_FIFO_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

typedef struct fifo fifo;

/* Flags of fifo_putatoms. */
enum {
    FIFO_TOUCH = 2,    /* move an item already listed to the front instead of listing it again */
    FIFO_INORDER = 4   /* insert the atoms first to last (the last ends up in front) */
};

/* An empty fifo holding at most capacity items; null when out of memory. */
fifo *fifo_new(long capacity);
/* Registers the class "fifo" in "nobox"; idempotent (fifo_new calls it). */
void fifo_initclass(void);
/* Inserts item at the front; when that makes one item too many, the last item
   is removed and answered, else null. The same symbol may stand more than once. */
symbol *fifo_push(fifo *f, symbol *item);
/* Moves item to the front: nothing when it is first already; otherwise it is
   taken out wherever it stands and pushed. Answers what the push dropped. */
symbol *fifo_touch(fifo *f, symbol *item);
/* Feeds atoms to the fifo, each taken as a symbol (a symbol atom gives its
   symbol, a string object the symbol of its text, anything else the empty
   symbol): last to first unless FIFO_INORDER, with fifo_touch when FIFO_TOUCH,
   else with fifo_push. 0, or -2 for a null fifo or atoms. */
kiv_err fifo_putatoms(fifo *f, long argc, const atom *argv, long flags);
/* The items front first as a new kernel block of symbol atoms (free it with
   sysmem_freeptr) and its count. When the fifo is empty both outputs stay as
   they were. 0; -2 for null arguments; -4 when out of memory. */
kiv_err fifo_getatoms(fifo *f, long *argc, atom **argv);
KIV_END_DECLS

#endif
