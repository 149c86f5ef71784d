/* Console posting: plain posts, warnings, errors and bug reports from any thread. */
#ifndef KIV_POST_H
#define KIV_POST_H

#include "kiv/types.h"

#if defined(__GNUC__)
/* Both numbers count parameters from 1: fmt is the position of the format string, first that of
   the first value checked against it. A function with an object in front of its format therefore
   needs (2, 3), not (1, 2). */
#define KIV_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
/* Without the GNU attribute the macro expands to nothing, so a mismatch between format and values
   compiles here unnoticed. */
#define KIV_PRINTF(fmt, first)
#endif

KIV_BEGIN_DECLS

/* Post kinds carried by console post records. */
enum {
    /* Records carry these numbers, so renumbering a kind changes what code built with the old
       values reads. */
    POSTKIND_POST = 0,
    POSTKIND_ERROR = 1,
    POSTKIND_WARNING = 2,
    POSTKIND_BUG = 3,
    POSTKIND_ASKOBJECT = 4
};

#define KIV_POST_BUFSIZE 2048

KIV_API void post(const char *fmt, ...) KIV_PRINTF(1, 2);
KIV_API void error(const char *fmt, ...) KIV_PRINTF(1, 2);
KIV_API void cpost(const char *fmt, ...) KIV_PRINTF(1, 2);
KIV_API void object_post(void *x, const char *fmt, ...) KIV_PRINTF(2, 3);
KIV_API void object_warn(void *x, const char *fmt, ...) KIV_PRINTF(2, 3);
KIV_API void object_error(void *x, const char *fmt, ...) KIV_PRINTF(2, 3);
KIV_API void object_bug(void *x, const char *fmt, ...) KIV_PRINTF(2, 3);
KIV_API void object_error_obtrusive(void *x, const char *fmt, ...) KIV_PRINTF(2, 3);
KIV_API void post_bug(const char *fmt, ...) KIV_PRINTF(1, 2);
KIV_API void post_warning(const char *fmt, ...) KIV_PRINTF(1, 2);
/* Takes no values after the text, hence no format check. */
KIV_API void poststring(const char *text);
KIV_API void postatom(atom *a);
KIV_API void post_sym(void *x, symbol *s);
KIV_API void error_sym(void *x, symbol *s);
KIV_API void object_postdictionary(void *x, void *dictionary);
KIV_API long errorcount_get(void);
KIV_API void errorcount_set(long count);
KIV_API void xsetpost(void);
KIV_API long post_getpos(short *row, short *column);
KIV_API void post_displayrecent(void);
KIV_API void kivwindow_showifvisible(void);

KIV_END_DECLS

#endif
