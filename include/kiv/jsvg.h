/* SVG pictures of the drawing API: made from a file, a module resource or a
   string, cached by file name for the runtime's icons, drawn fitted to a
   rectangle, and recoloured through a colour remap. */
#ifndef KIV_JSVG_H
#define KIV_JSVG_H

#include "kiv/jgraphics.h"
#include "kiv/jrgba.h"
#include "kiv/types.h"

KIV_BEGIN_DECLS

typedef struct t_jsvg t_jsvg;
typedef struct t_jsvg_remap t_jsvg_remap;

/* Flags of jgraphics_draw_jsvg. */
#define JSVG_DRAW_CLIPTOVIEWBOX 2

KIV_API t_jsvg *jsvg_create_from_file(const char *filename, short path);
KIV_API t_jsvg *jsvg_create_from_resource(void *module, const char *name);
KIV_API t_jsvg *jsvg_create_from_xmlstring(const char *svg);
/* 0 and the cached picture (owned by the cache) when found or made; the
   search's error (out untouched) when the file can't be located. */
KIV_API long jsvg_load_cached(symbol *name, t_jsvg **out);
KIV_API void jsvg_get_size(t_jsvg *svg, double *width, double *height);
KIV_API void jsvg_render(t_jsvg *svg, jgraphics *g);
KIV_API void jgraphics_draw_jsvg(jgraphics *g, t_jsvg *svg, rect *r, long flags, double opacity);
KIV_API void jsvg_destroy(t_jsvg *svg);

KIV_API t_jsvg_remap *jsvg_remap_create(t_jsvg *svg);
KIV_API void jsvg_remap_addcolor(t_jsvg_remap *r, const jrgba *src, const jrgba *dst);
KIV_API void jsvg_remap_addsinglecolor(t_jsvg_remap *r, const jrgba *c);
/* A new picture (the caller's) holding a recoloured copy of the remap's drawing. */
KIV_API void jsvg_remap_perform(t_jsvg_remap *r, t_jsvg **out);
KIV_API void jsvg_remap_destroy(t_jsvg_remap *r);

/* An image surface from base-64 text of an image file; the built-in
   placeholder picture when the text does not decode to an image. */
KIV_API jgraphics_surface *jgraphics_image_surface_create_from_base64(const char *text, long length);

KIV_END_DECLS

#endif
