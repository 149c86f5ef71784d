/* The text field of a box (class "textfield", namespace "nobox"): the box's
   editable text with its colour, margins and editing flags. Usable from C. */
#ifndef KIV_TEXTFIELD_H
#define KIV_TEXTFIELD_H

#include "kiv/api.h"
#include "kiv/jrgba.h"
#include "kiv/types.h"

KIV_BEGIN_DECLS

/* Text: 0, -1 for a null field or text, -4 out of memory (the old text is kept). */
KIV_API long textfield_settext(void *tf, const char *text);
KIV_API long textfield_appendtext(void *tf, const char *text);
KIV_API long textfield_prependtext(void *tf, const char *text);
/* The text block (owned by the field), or null. */
KIV_API const char *textfield_getptr(void *tf);
/* The measured size of the text with margins: width and height in and out
   (in: the box size to wrap to), the line count and the minimum size. */
KIV_API void textfield_getlayoutinfo(void *tf, long flag, double *width, double *height, long *lines,
                                     double *minwidth, double *minheight);

KIV_API void *textfield_get_owner(void *tf);
KIV_API symbol *textfield_get_emptytext(void *tf);
KIV_API kiv_err textfield_set_emptytext(void *tf, symbol *s);
KIV_API char textfield_get_editonclick(void *tf);
KIV_API kiv_err textfield_set_editonclick(void *tf, char v);
KIV_API char textfield_get_selectallonedit(void *tf);
KIV_API kiv_err textfield_set_selectallonedit(void *tf, char v);
KIV_API char textfield_get_noactivate(void *tf);
KIV_API kiv_err textfield_set_noactivate(void *tf, char v);
KIV_API char textfield_get_readonly(void *tf);
KIV_API kiv_err textfield_set_readonly(void *tf, char v);
KIV_API char textfield_get_wordwrap(void *tf);
KIV_API kiv_err textfield_set_wordwrap(void *tf, char v);
KIV_API char textfield_get_useellipsis(void *tf);
KIV_API kiv_err textfield_set_useellipsis(void *tf, char v);
KIV_API char textfield_get_autoscroll(void *tf);
KIV_API kiv_err textfield_set_autoscroll(void *tf, char v);
KIV_API char textfield_get_wantsreturn(void *tf);
KIV_API kiv_err textfield_set_wantsreturn(void *tf, char v);
KIV_API char textfield_get_wantstab(void *tf);
KIV_API kiv_err textfield_set_wantstab(void *tf, char v);
KIV_API char textfield_get_underline(void *tf);
KIV_API kiv_err textfield_set_underline(void *tf, char v);
KIV_API char textfield_get_autofixwidth(void *tf);
KIV_API kiv_err textfield_set_autofixwidth(void *tf, char v);
KIV_API char textfield_get_justification(void *tf);
KIV_API kiv_err textfield_set_justification(void *tf, char v);
KIV_API kiv_err textfield_get_textcolor(void *tf, jrgba *c);
KIV_API kiv_err textfield_set_textcolor(void *tf, const jrgba *c);
/* A text field has no background colour: these always fail. */
KIV_API kiv_err textfield_get_bgcolor(void *tf, jrgba *c);
KIV_API kiv_err textfield_set_bgcolor(void *tf, const jrgba *c);
KIV_API kiv_err textfield_get_textmargins(void *tf, double *left, double *top, double *right, double *bottom);
KIV_API kiv_err textfield_set_textmargins(void *tf, double left, double top, double right, double bottom);

KIV_END_DECLS

#endif
