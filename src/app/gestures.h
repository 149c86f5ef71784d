// User gestures: one continuous action of the user (dragging a control, say)
// that may change many values. Code that records undo steps can ask to be
// told once when the gesture ends, so that it closes one undo step instead of
// many. Each thread has its own current gesture; a gesture's record is only
// touched by the thread that began it.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_DECLS
/* Called with its datum when the gesture it subscribed to ends. */
typedef void (*usergesture_callback)(void *datum);

/* Makes a new gesture of the given kind the calling thread's current one and
   returns it. A gesture current before is replaced, not nested: it is
   discarded without calling its subscribers. */
KIV_API void *usergesture_begin(long kind);
/* Adds {callback, datum} to the current gesture's subscribers: 1 when added;
   0 when the thread has no current gesture, the callback is null or the pair
   is already there. */
KIV_API long usergesture_add_live_undo_subscriber(usergesture_callback callback, void *datum);
/* Ends the thread's current gesture, calling each subscriber once in the
   order of subscription; nothing when there is none. Afterwards the thread
   has no current gesture (unless a subscriber began a new one). */
KIV_API void usergesture_end(void);
KIV_END_DECLS

namespace kiv {
// The kind of the calling thread's current gesture, or -1 when there is none.
long usergesture_currentkind();
}  // namespace kiv
