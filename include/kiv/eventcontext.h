/* Event contexts: the per-thread stack of records telling which event (kind and
   variant) started the current chain of messages, and for which object. */
#ifndef KIV_EVENTCONTEXT_H
#define KIV_EVENTCONTEXT_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* Kinds of event. */
enum {
    eventkind_unknown = 0,
    eventkind_startup = 1,
    eventkind_ui = 2,
    eventkind_queue = 3,
    eventkind_scheduler = 4,
    eventkind_sysqueue = 5,
    eventkind_audio = 6,
    eventkind_midi = 7,
    eventkind_loading = 8,
    eventkind_collective = 10 /* the contents of a patcher from a collective volume are being read */
};

/* Variants of an event kind. */
enum {
    eventvariant_none = 0,
    eventvariant_command = 256,
    eventvariant_mouse = 512,
    eventvariant_keyboard = 768,
    eventvariant_entertext = 769,
    eventvariant_paint = 770,
    eventvariant_window = 771,
    eventvariant_construction = 1024,
    eventvariant_loadbang = 1025,
    eventvariant_kivtilde = 1026,
    eventvariant_akvd = 1027
};

/* One event context. Records come from a shared pool of 256 (or from the heap
   when the pool is exhausted); a record is current on one thread at a time. */
typedef struct eventcontext {
    int32_t kind;                    /* eventkind_* */
    int32_t variant;                 /* eventvariant_* */
    int32_t value;                   /* chosen by the opener; 0 for the kernel's own */
    void *object;                    /* on whose behalf the event runs, or null */
    uint32_t serial;                 /* process-wide counter, one step per new record */
    struct eventcontext *enclosing;  /* the context current when this one was opened */
    int32_t inuse;                   /* pool records: 1 while taken */
} eventcontext;

/* Opens a context on the calling thread: a new record whose enclosing context
   is the current one becomes current. Null when no record could be made. */
KIV_API eventcontext *eventcontext_begin(int32_t kind, int32_t variant, int32_t value, void *object);
/* Closes the current context: its enclosing context becomes current and the
   record is released. With no current context, nothing happens. */
KIV_API void eventcontext_end(void);
/* The calling thread's current context, or null. */
KIV_API eventcontext *eventcontext_get(void);
/* Makes a record current (null clears) and answers the previous current one. */
KIV_API eventcontext *eventcontext_set(eventcontext *context);

KIV_END_DECLS

#endif
