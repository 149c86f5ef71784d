/* Console post records and the post queue between posting threads and the main thread. */
#ifndef KIV_CONSOLE_H
#define KIV_CONSOLE_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* Line flags of a post record. */
enum {
    POSTLINE_COMPLETE = 1,
    POSTLINE_PARTIAL = 2,
    POSTLINE_END = 4,
    POSTLINE_OBJECTCHANGE = 8,
    POSTLINE_CARRIED = 16
};

typedef struct kivwindow_post {
    void *object;
    symbol *name;
    char *text;          /* owned; trailing line ends removed */
    void *extra;
    int8_t kind;
    uint8_t lineflags;
    uint8_t shown;
    int32_t value;
    double posttime;
    symbol *classname;
} kivwindow_post;

typedef struct kivwindow_fifo kivwindow_fifo;

/* Posts text (not changed) to the console, attributed to x (may be null), from any
   thread. kind is a POSTKIND_*; POSTKIND_ASKOBJECT asks x for "info" first and
   posts as a plain post. flags are the record's POSTLINE_* line flags. */
KIV_API void object_poststring(void *x, long kind, long flags, const char *text);

KIV_END_DECLS

#endif
