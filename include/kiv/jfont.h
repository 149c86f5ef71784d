/* Fonts of the drawing API: the reference-counted font record, measuring and
   shortening text, the list of installed fonts, the text calls of a drawing
   context, and fonts made from a box's font attributes. Sizes are point
   sizes; heights and widths measured are pixels. Main thread only. */
#ifndef KIV_JFONT_H
#define KIV_JFONT_H

#include "kiv/types.h"
#include "kiv/jgraphics.h"

KIV_BEGIN_DECLS

/* Filled by jfont_extents and jgraphics_font_extents. */
typedef struct t_jgraphics_font_extents {
    double ascent;
    double descent;
    double height;
    double max_x_advance;
    double max_y_advance;
} t_jgraphics_font_extents;

enum jgraphics_font_slant { JGRAPHICS_FONT_SLANT_NORMAL = 0, JGRAPHICS_FONT_SLANT_ITALIC = 1 };
enum jgraphics_font_weight { JGRAPHICS_FONT_WEIGHT_NORMAL = 0, JGRAPHICS_FONT_WEIGHT_BOLD = 1 };

/* A new font (reference count 1); a family this system lacks is replaced by
   its mapped or default family. Never fails. */
KIV_API jfont *jfont_create(const char *family, long slant, long weight, double size);
/* A plain font of an old-style font number. */
KIV_API jfont *jfont_create_from_kivfont(short number, short size);
KIV_API jfont *jfont_reference(jfont *font);
KIV_API void jfont_destroy(jfont *font);
KIV_API long jfont_isequalto(jfont *font, jfont *other);
KIV_API symbol *jfont_get_family(jfont *font);
KIV_API void jfont_set_family(jfont *font, symbol *family);
KIV_API double jfont_get_font_size(jfont *font);
KIV_API void jfont_set_font_size(jfont *font, double size);
KIV_API long jfont_get_weight(jfont *font);
KIV_API void jfont_set_weight(jfont *font, long weight);
KIV_API long jfont_get_slant(jfont *font);
KIV_API void jfont_set_slant(jfont *font, long slant);
KIV_API long jfont_get_underline(jfont *font);
KIV_API void jfont_set_underline(jfont *font, long underline);
KIV_API void jfont_get_em_dimensions(jfont *font, double *width, double *height);
KIV_API void jfont_extents(jfont *font, t_jgraphics_font_extents *extents);
KIV_API double jfont_get_heighttocharheightratio(jfont *font);
KIV_API void jfont_text_measure(jfont *font, const char *utf8, double *width, double *height);
KIV_API void jfont_text_measuretext_wrapped(jfont *font, const char *utf8, double wrapwidth, long includewhitespace,
                                            double *width, double *height, long *numlines);
/* Shortens the text in buffer (size bytes) to a prefix and "\u2026" that fit maxwidth. */
KIV_API void jfont_ellipsifytext(jfont *font, char *buffer, long size, double maxwidth);
/* Every installed family and style, as symbols in a new block (sysmem_freeptr); 0, or -1. */
KIV_API kiv_err jfont_getfontlist(long *count, symbol ***list);

/* ---- text calls of a drawing context ---- */

KIV_API void jgraphics_select_font_face(jgraphics *g, const char *family, long slant, long weight);
KIV_API void jgraphics_select_jfont(jgraphics *g, jfont *font);
KIV_API void jgraphics_set_font_size(jgraphics *g, double size);
KIV_API void jgraphics_set_underline(jgraphics *g, long underline);
KIV_API void jgraphics_font_extents(jgraphics *g, t_jgraphics_font_extents *extents);
KIV_API void jgraphics_text_measure(jgraphics *g, const char *utf8, double *width, double *height);
KIV_API void jgraphics_text_measuretext_wrapped(jgraphics *g, const char *utf8, double wrapwidth,
                                                long includewhitespace, double *width, double *height,
                                                long *numlines);
KIV_API void jgraphics_show_text(jgraphics *g, const char *utf8);
KIV_API void jgraphics_text_path(jgraphics *g, const char *utf8);
KIV_API double jgraphics_getfontscale(void);
KIV_API long jgraphics_system_canantialiastexttotransparentbg(void);

/* ---- fonts of boxes (objects with the attributes fontname, fontsize, fontface) ---- */

KIV_API jfont *jbox_createfont(void *box);
KIV_API long jbox_get_font_weight(void *box);
KIV_API long jbox_get_font_slant(void *box);
KIV_API void jbox_fontface_to_weight_slant(void *box, long *weight, long *slant);

KIV_END_DECLS

#endif
