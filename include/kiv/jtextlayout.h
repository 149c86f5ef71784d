/* Text layouts: a text broken into placed glyphs once, then measured, queried
   glyph by glyph, turned into a path or drawn any number of times. */
#ifndef KIV_JTEXTLAYOUT_H
#define KIV_JTEXTLAYOUT_H

#include "kiv/types.h"
#include "kiv/jgraphics.h"
#include "kiv/jfont.h"

KIV_BEGIN_DECLS

typedef struct jtextlayout jtextlayout;

/* Justification flags (combine one horizontal and one vertical). */
enum jgraphics_text_justification {
    JGRAPHICS_TEXT_JUSTIFICATION_LEFT = 1,
    JGRAPHICS_TEXT_JUSTIFICATION_RIGHT = 2,
    JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED = 4,
    JGRAPHICS_TEXT_JUSTIFICATION_TOP = 8,
    JGRAPHICS_TEXT_JUSTIFICATION_BOTTOM = 16,
    JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED = 32,
    JGRAPHICS_TEXT_JUSTIFICATION_HJUSTIFIED = 64,
    JGRAPHICS_TEXT_JUSTIFICATION_CENTERED = 36
};

/* Layout options. */
enum jgraphics_textlayout_flags {
    JGRAPHICS_TEXTLAYOUT_NOWRAP = 1,      /* one line, cut at the box width */
    JGRAPHICS_TEXTLAYOUT_USEELLIPSIS = 3  /* one line ending with an ellipsis when cut */
};

KIV_API jtextlayout *jtextlayout_create(void);
/* The same empty layout as jtextlayout_create; the context and colour are not kept. */
KIV_API jtextlayout *jtextlayout_withbgcolor(jgraphics *g, const jrgba *bgcolor);
KIV_API void jtextlayout_destroy(jtextlayout *layout);
KIV_API void jtextlayout_set(jtextlayout *layout, const char *utf8, jfont *font, double x, double y, double width,
                             double height, long justification, long flags);
KIV_API void jtextlayout_settext(jtextlayout *layout, const char *utf8, jfont *font);
KIV_API void jtextlayout_settextcolor(jtextlayout *layout, const jrgba *colour);
KIV_API void jtextlayout_measuretext(jtextlayout *layout, long startindex, long numchars, long includewhitespace,
                                     double *width, double *height, long *numlines);
KIV_API long jtextlayout_getnumchars(jtextlayout *layout);
/* 0 and the code point of glyph index; -1 (nothing written) for a null
   argument or an index outside the layout. */
KIV_API kiv_err jtextlayout_getchar(jtextlayout *layout, long index, long *character);
KIV_API kiv_err jtextlayout_getcharbox(jtextlayout *layout, long index, rect *box);
KIV_API jgraphics_path *jtextlayout_createpath(jtextlayout *layout);
KIV_API void jtextlayout_draw(jtextlayout *layout, jgraphics *g);

KIV_END_DECLS

#endif
