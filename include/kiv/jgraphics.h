/* The drawing API: drawing contexts with a state stack and transforms, paths
   and geometry tests, patterns and sources, image surfaces, and filling,
   stroking, clipping and the direct drawing calls. Contexts, surfaces,
   patterns and paths are used on the main thread only. */
#ifndef KIV_JGRAPHICS_H
#define KIV_JGRAPHICS_H

#include "kiv/types.h"
#include "kiv/jrgba.h"

KIV_BEGIN_DECLS

/* ---- shared records ---- */

typedef struct rect {
    double x;
    double y;
    double width;
    double height;
} rect;

typedef struct jgraphics_point {
    double x;
    double y;
} jgraphics_point;

/* Maps (x, y) to (xx*x + xy*y + x0, yx*x + yy*y + y0). */
typedef struct jgraphics_matrix {
    double xx;
    double yx;
    double xy;
    double yy;
    double x0;
    double y0;
} jgraphics_matrix;

/* One element of a path: types 0 move (x1, y1), 1 line (x1, y1), 2 quadratic
   (control x1, y1; end x2, y2), 3 cubic (controls x1, y1 and x2, y2; end
   x3, y3), 4 close. Unused floats are 0. */
typedef struct jgraphics_pathelem {
    float x1, y1, x2, y2, x3, y3;
    int type;
} jgraphics_pathelem;

enum jgraphics_path_type {
    JGRAPHICS_PATH_MOVETO = 0,
    JGRAPHICS_PATH_LINETO = 1,
    JGRAPHICS_PATH_QUADRATICTO = 2,
    JGRAPHICS_PATH_CUBICTO = 3,
    JGRAPHICS_PATH_CLOSEPATH = 4
};

/* Surface formats. */
enum jgraphics_format {
    JGRAPHICS_FORMAT_ARGB32 = 0, /* premultiplied, bytes blue, green, red, alpha */
    JGRAPHICS_FORMAT_RGB24 = 1,  /* bytes blue, green, red */
    JGRAPHICS_FORMAT_A8 = 2      /* any other value: alpha only */
};

enum jgraphics_pattern_type {
    JGRAPHICS_PATTERN_TYPE_SOLID = 0,
    JGRAPHICS_PATTERN_TYPE_SURFACE = 1,
    JGRAPHICS_PATTERN_TYPE_LINEAR = 2,
    JGRAPHICS_PATTERN_TYPE_RADIAL = 3
};

enum jgraphics_fill_rule { JGRAPHICS_FILL_RULE_WINDING = 0, JGRAPHICS_FILL_RULE_EVEN_ODD = 1 };
enum jgraphics_line_cap { JGRAPHICS_LINE_CAP_BUTT = 0, JGRAPHICS_LINE_CAP_ROUND = 1, JGRAPHICS_LINE_CAP_SQUARE = 2 };
enum jgraphics_line_join { JGRAPHICS_LINE_JOIN_MITER = 0, JGRAPHICS_LINE_JOIN_ROUND = 1, JGRAPHICS_LINE_JOIN_BEVEL = 2 };

typedef struct jgraphics jgraphics;
typedef struct jgraphics_surface jgraphics_surface;
typedef struct jgraphics_path jgraphics_path;
typedef struct t_jpattern t_jpattern;
typedef struct jfont jfont;

/* ---- contexts ---- */

/* A new context over a surface; with null, over a surface of its own (1 x 1, transparent). */
KIV_API jgraphics *jgraphics_create(jgraphics_surface *surface);
/* As jgraphics_create, with every drawing scaled by zoom. */
KIV_API jgraphics *jgraphics_create_zoomed(jgraphics_surface *surface, double zoom);
KIV_API jgraphics *jgraphics_reference(jgraphics *g);
/* Drops a reference (null allowed) and frees the context at zero. */
KIV_API void jgraphics_destroy(jgraphics *g);
KIV_API jgraphics_surface *jgraphics_get_target(jgraphics *g);
KIV_API jgraphics_surface *jgraphics_get_group_target(jgraphics *g);

KIV_API void jgraphics_save(jgraphics *g);
/* Nothing when nothing is saved. */
KIV_API void jgraphics_restore(jgraphics *g);

/* Context transforms: the new operation applies first. */
KIV_API void jgraphics_translate(jgraphics *g, double tx, double ty);
KIV_API void jgraphics_scale(jgraphics *g, double sx, double sy);
KIV_API void jgraphics_rotate(jgraphics *g, double angle);
KIV_API void jgraphics_transform(jgraphics *g, const jgraphics_matrix *matrix);
KIV_API void jgraphics_set_matrix(jgraphics *g, const jgraphics_matrix *matrix);
KIV_API void jgraphics_get_matrix(jgraphics *g, jgraphics_matrix *matrix);
KIV_API void jgraphics_identity_matrix(jgraphics *g);
KIV_API void jgraphics_user_to_device(jgraphics *g, double *x, double *y);
KIV_API void jgraphics_device_to_user(jgraphics *g, double *x, double *y);

KIV_API void jgraphics_set_line_width(jgraphics *g, double width);
KIV_API double jgraphics_get_line_width(jgraphics *g);
KIV_API void jgraphics_set_line_cap(jgraphics *g, long cap);
KIV_API long jgraphics_get_line_cap(jgraphics *g);
KIV_API void jgraphics_set_line_join(jgraphics *g, long join);
KIV_API long jgraphics_get_line_join(jgraphics *g);
KIV_API void jgraphics_set_fill_rule(jgraphics *g, long rule);
KIV_API long jgraphics_get_fill_rule(jgraphics *g);
/* count lengths (count 0 or less: no dashing); the offset is stored. */
KIV_API void jgraphics_set_dash(jgraphics *g, const double *dashes, long count, double offset);

/* Matrix records: the new operation applies last. */
KIV_API void jgraphics_matrix_init(jgraphics_matrix *m, double xx, double yx, double xy, double yy, double x0, double y0);
KIV_API void jgraphics_matrix_init_identity(jgraphics_matrix *m);
KIV_API void jgraphics_matrix_init_translate(jgraphics_matrix *m, double tx, double ty);
KIV_API void jgraphics_matrix_init_scale(jgraphics_matrix *m, double sx, double sy);
KIV_API void jgraphics_matrix_init_rotate(jgraphics_matrix *m, double angle);
KIV_API void jgraphics_matrix_translate(jgraphics_matrix *m, double tx, double ty);
KIV_API void jgraphics_matrix_scale(jgraphics_matrix *m, double sx, double sy);
KIV_API void jgraphics_matrix_rotate(jgraphics_matrix *m, double angle);
/* result = first a, then b. */
KIV_API void jgraphics_matrix_multiply(jgraphics_matrix *result, const jgraphics_matrix *a, const jgraphics_matrix *b);
/* A matrix with zero determinant is left unchanged. */
KIV_API void jgraphics_matrix_invert(jgraphics_matrix *m);
KIV_API void jgraphics_matrix_transform_point(const jgraphics_matrix *m, double *x, double *y);

/* ---- paths ---- */

KIV_API void jgraphics_move_to(jgraphics *g, double x, double y);
KIV_API void jgraphics_line_to(jgraphics *g, double x, double y);
KIV_API void jgraphics_curve_to(jgraphics *g, double x1, double y1, double x2, double y2, double x3, double y3);
KIV_API void jgraphics_rel_move_to(jgraphics *g, double dx, double dy);
KIV_API void jgraphics_rel_line_to(jgraphics *g, double dx, double dy);
KIV_API void jgraphics_rel_curve_to(jgraphics *g, double dx1, double dy1, double dx2, double dy2, double dx3,
                                    double dy3);
KIV_API void jgraphics_close_path(jgraphics *g);
KIV_API void jgraphics_new_path(jgraphics *g);
KIV_API void jgraphics_rectangle(jgraphics *g, double x, double y, double width, double height);
KIV_API void jgraphics_rectangle_rounded(jgraphics *g, double x, double y, double width, double height,
                                         double ovalwidth, double ovalheight);
KIV_API void jgraphics_triangle(jgraphics *g, double x1, double y1, double x2, double y2, double x3, double y3);
KIV_API void jgraphics_ellipse(jgraphics *g, double x, double y, double width, double height);
/* An ellipse in path coordinates (the user matrix is not applied). */
KIV_API void jgraphics_oval(jgraphics *g, double x, double y, double width, double height);
KIV_API void jgraphics_arc(jgraphics *g, double xc, double yc, double radius, double angle1, double angle2);
KIV_API void jgraphics_arc_negative(jgraphics *g, double xc, double yc, double radius, double angle1, double angle2);
KIV_API void jgraphics_ovalarc(jgraphics *g, double xc, double yc, double radiusx, double radiusy, double angle1,
                               double angle2);
KIV_API void jgraphics_piesegment(jgraphics *g, double xc, double yc, double radius, double angle1, double angle2,
                                  double innercircleproportion);
/* A rounded rectangle with a pointer to (tipx, tipy) on side 0 top, 1 left, 2 bottom or 3 right. */
KIV_API void jgraphics_bubble(jgraphics *g, double x, double y, double width, double height, double cornersize,
                              double tipx, double tipy, long side, double edgeproportion, double arrowwidth);
KIV_API void jgraphics_append_path(jgraphics *g, jgraphics_path *path);
KIV_API void jgraphics_path_roundcorners(jgraphics *g, double radius);

KIV_API void jgraphics_get_current_point(jgraphics *g, double *x, double *y);
KIV_API jgraphics_path *jgraphics_copy_path(jgraphics *g);
KIV_API void jgraphics_fill_extents(jgraphics *g, double *x1, double *y1, double *x2, double *y2);
KIV_API long jgraphics_in_fill(jgraphics *g, double x, double y);
KIV_API long jgraphics_path_intersects_line(jgraphics *g, double x1, double y1, double x2, double y2);

KIV_API void jgraphics_path_destroy(jgraphics_path *path);
/* The element count; *elems becomes a new block of that many elements
   (freed with sysmem_freeptr), null when there are none. */
KIV_API long jgraphics_path_getpathelems(jgraphics_path *path, jgraphics_pathelem **elems);

/* ---- geometry tests ---- */

KIV_API long jgraphics_ptinrect(jgraphics_point pt, rect r);
KIV_API long jgraphics_rectintersectsrect(const rect *r1, const rect *r2);
KIV_API long jgraphics_rectcontainsrect(const rect *outer, const rect *inner);
KIV_API long jgraphics_ptinroundedrect(jgraphics_point pt, rect r, double ovalwidth, double ovalheight);
/* The nearest whole number; exact halves go up. */
KIV_API long jgraphics_round(double x);

/* ---- patterns and sources ---- */

KIV_API t_jpattern *jgraphics_pattern_create_rgba(double red, double green, double blue, double alpha);
KIV_API t_jpattern *jgraphics_pattern_create_linear(double x1, double y1, double x2, double y2);
KIV_API t_jpattern *jgraphics_pattern_create_radial(double cx0, double cy0, double r0, double cx1, double cy1,
                                                    double r1);
KIV_API t_jpattern *jgraphics_pattern_create_for_surface(jgraphics_surface *surface);
/* 0 for a gradient; the type minus 2 (-2 solid, -1 surface) for any other pattern. */
KIV_API long jgraphics_pattern_add_color_stop_rgba(t_jpattern *pattern, double offset, double red, double green,
                                                   double blue, double alpha);
KIV_API t_jpattern *jgraphics_pattern_reference(t_jpattern *pattern);
KIV_API void jgraphics_pattern_destroy(t_jpattern *pattern);
KIV_API long jgraphics_pattern_get_type(t_jpattern *pattern);
KIV_API jgraphics_surface *jgraphics_pattern_get_surface(t_jpattern *pattern);
KIV_API long jgraphics_pattern_get_extend(t_jpattern *pattern);
KIV_API void jgraphics_pattern_set_extend(t_jpattern *pattern, long extend);
KIV_API void jgraphics_pattern_get_matrix(t_jpattern *pattern, jgraphics_matrix *matrix);
KIV_API void jgraphics_pattern_set_matrix(t_jpattern *pattern, const jgraphics_matrix *matrix);
KIV_API void jgraphics_pattern_translate(t_jpattern *pattern, double tx, double ty);
KIV_API void jgraphics_pattern_scale(t_jpattern *pattern, double sx, double sy);
KIV_API void jgraphics_pattern_rotate(t_jpattern *pattern, double angle);

KIV_API void jgraphics_set_source(jgraphics *g, t_jpattern *pattern);
/* A solid source after the colour transform; answers its packed colour. */
KIV_API uint32_t jgraphics_set_source_rgba(jgraphics *g, double red, double green, double blue, double alpha);
KIV_API uint32_t jgraphics_set_source_rgb(jgraphics *g, double red, double green, double blue);
KIV_API uint32_t jgraphics_set_source_jrgba(jgraphics *g, const jrgba *colour);
KIV_API void jgraphics_set_source_surface(jgraphics *g, jgraphics_surface *surface, double x, double y);
/* The shared 8 x 8 checkerboard. */
KIV_API void jgraphics_set_source_shared(jgraphics *g);
KIV_API void jgraphics_translate_source_rgba(jgraphics *g, double red, double green, double blue, double alpha);
KIV_API void jgraphics_scale_source_rgba(jgraphics *g, double red, double green, double blue, double alpha);
KIV_API t_jpattern *jgraphics_pop_group(jgraphics *g);
KIV_API jgraphics_surface *jgraphics_pop_group_surface(jgraphics *g);

/* ---- image surfaces ---- */

KIV_API jgraphics_surface *jgraphics_image_surface_create(long format, long width, long height);
/* Over the caller's memory (premultiplied for ARGB); freefunc(freearg) runs when the pixels go. */
KIV_API jgraphics_surface *jgraphics_image_surface_create_for_data(unsigned char *data, long format, long width,
                                                                   long height, long stride,
                                                                   void (*freefunc)(void *), void *freearg);
/* As above, premultiplying ARGB memory in place first. */
KIV_API jgraphics_surface *jgraphics_image_surface_create_for_data_premult(unsigned char *data, long format,
                                                                           long width, long height, long stride,
                                                                           void (*freefunc)(void *),
                                                                           void *freearg);
KIV_API jgraphics_surface *jgraphics_image_surface_create_from_file(const char *filename, short path);
KIV_API jgraphics_surface *jgraphics_image_surface_create_from_filedata(const void *data, unsigned long size);
KIV_API jgraphics_surface *jgraphics_image_surface_create_from_resource(const void *module, const char *name);
/* One shared surface per file name and path id while any user holds it. */
KIV_API jgraphics_surface *jgraphics_image_surface_create_referenced(const char *filename, short path);
KIV_API long jgraphics_get_resource_data(const void *module, const char *name, long extcount, symbol **exts,
                                         void **data, unsigned long *size);
KIV_API uint32_t *jgraphics_getfiletypes(void *dummy, short *count, uint32_t **types, char *alloc);

KIV_API jgraphics_surface *jgraphics_surface_reference(jgraphics_surface *s);
KIV_API void jgraphics_surface_destroy(jgraphics_surface *s);

KIV_API long jgraphics_image_surface_get_width(jgraphics_surface *s);
KIV_API long jgraphics_image_surface_get_height(jgraphics_surface *s);
/* The pixel at (x, y) for reading and writing; null when the surface has no
   image or the rectangle has no pixels inside the image (it is clipped). */
KIV_API unsigned char *jgraphics_image_surface_lockpixels(jgraphics_surface *s, long x, long y, long width,
                                                          long height, long *linestride, long *pixelstride);
KIV_API unsigned char *jgraphics_image_surface_lockpixels_readonly(jgraphics_surface *s, long x, long y,
                                                                   long width, long height, long *linestride,
                                                                   long *pixelstride);
KIV_API void jgraphics_image_surface_unlockpixels(jgraphics_surface *s, unsigned char *data);
KIV_API void jgraphics_image_surface_unlockpixels_readonly(jgraphics_surface *s, unsigned char *data);
/* The pixel (not premultiplied); (0, 0, 0, 0) outside. Answers the alpha byte. */
KIV_API long jgraphics_image_surface_get_pixel(jgraphics_surface *s, long x, long y, jrgba *colour);
KIV_API void jgraphics_image_surface_set_pixel(jgraphics_surface *s, long x, long y, jrgba colour);
KIV_API void jgraphics_image_surface_clear(jgraphics_surface *s, long x, long y, long width, long height);
/* Moves a rectangle of pixels; *path (when given) becomes the area left to redraw. */
KIV_API void jgraphics_image_surface_scroll(jgraphics_surface *s, long x, long y, long width, long height,
                                            long dx, long dy, jgraphics_path **path);
KIV_API void jgraphics_surface_get_device_offset(jgraphics_surface *s, double *x, double *y);
KIV_API void jgraphics_surface_set_device_offset(jgraphics_surface *s, double x, double y);

/* 0 on success, -1 on failure. */
KIV_API kiv_err jgraphics_image_surface_writepng(jgraphics_surface *s, const char *filename, short path, long dpi);
KIV_API kiv_err jgraphics_image_surface_writejpeg(jgraphics_surface *s, const char *filename, short path);
/* type 0 PNG, 1 JPEG: *data a new block (sysmem_freeptr) and *size its length; null and 0 otherwise. */
KIV_API void jgraphics_write_image_surface_to_filedata(jgraphics_surface *s, long type, void **data,
                                                       unsigned long *size);

/* ---- filling, stroking, clipping and direct drawing ---- */

KIV_API void jgraphics_fill(jgraphics *g);
KIV_API void jgraphics_fill_preserve(jgraphics *g);
KIV_API void jgraphics_fill_with_alpha(jgraphics *g, double alpha);
KIV_API void jgraphics_fill_preserve_with_alpha(jgraphics *g, double alpha);
KIV_API void jgraphics_stroke(jgraphics *g);
KIV_API void jgraphics_stroke_preserve(jgraphics *g);
KIV_API void jgraphics_stroke_with_alpha(jgraphics *g, double alpha);
KIV_API void jgraphics_stroke_preserve_with_alpha(jgraphics *g, double alpha);
KIV_API void jgraphics_paint(jgraphics *g);
KIV_API void jgraphics_paint_with_alpha(jgraphics *g, double alpha);
KIV_API void jgraphics_clip(jgraphics *g, double x, double y, double width, double height);

KIV_API void jgraphics_rectangle_fill_fast(jgraphics *g, double x, double y, double width, double height);
KIV_API void jgraphics_rectangle_draw_fast(jgraphics *g, double x, double y, double width, double height,
                                           double linewidth);
KIV_API void jgraphics_line_draw_fast(jgraphics *g, double x1, double y1, double x2, double y2, double linewidth);
KIV_API void jgraphics_image_surface_draw(jgraphics *g, jgraphics_surface *surface, rect srcrect, rect destrect);
KIV_API void jgraphics_image_surface_draw_fast(jgraphics *g, jgraphics_surface *surface);
KIV_API void jgraphics_diagonal_line_fill(jgraphics *g, double linewidth, double x, double y, double width,
                                          double height);

KIV_END_DECLS

#endif
