/* The system clipboard as the patcher editor sees it: text in and out, a
   bitmap out, and the kinds of content on it. The class "clipboard"
   (namespace "nobox") carries the conversions between the clipboard and
   dictionaries, message buffers and texts; make one, send it one message and
   free it. */
#ifndef KIV_CLIPBOARD_H
#define KIV_CLIPBOARD_H

#include "kiv/types.h"
#include "kiv/sysmem.h"

KIV_BEGIN_DECLS

struct jgraphics_surface;

/* The kinds of content (the answer of "datatypes"). */
enum {
    CLIPBOARD_TEXT = 1,         /* text could be read (an empty clipboard reads as empty text) */
    CLIPBOARD_OLDPATCHER = 2,   /* text that begins "kiv v2;", "#P" or "#N" */
    CLIPBOARD_PATCHER = 4,      /* JSON with "boxes", or compressed patcher text anywhere */
    CLIPBOARD_BITMAP = 8,       /* a bitmap is offered */
    CLIPBOARD_ATTRIBUTES = 16,  /* JSON with "attributes" and without "boxes" */
    CLIPBOARD_OTHERTEXT = 256   /* the text kind of anything else */
};

/* Puts length bytes of UTF-8 text on the clipboard as Unicode text. 0, or
   -1 when the clipboard could not be taken (its content is then unchanged). */
KIV_API kiv_err clipboard_settext(const char *text, long length);
/* Reads the clipboard's text into h (its length becomes the text length
   plus one; the data ends with a zero byte); *length, when given, gets the
   text length. 0, or -1 for a null handle or an unreadable clipboard. */
KIV_API kiv_err clipboard_gettext(long *length, sysmem_handle *h);
/* 0 when a bitmap is offered, else -1. With a surface pointer, a new surface
   holding the bitmap (reference count 1, released with
   jgraphics_surface_destroy) is stored through it. */
KIV_API kiv_err clipboard_getbitmap(struct jgraphics_surface **surface);
/* The kinds of content now on the clipboard (cached until it changes). */
KIV_API long clipboard_getdatatypes(void);

KIV_END_DECLS

#endif
