/* Image resampling: four-plane 8-bit images scaled to a new size with a
   separable filter (rows into a float intermediate, then columns). Seven
   kernels are built in; a caller may pass a kernel of its own with its
   support. */
#ifndef KIV_BITWRAP_H
#define KIV_BITWRAP_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* An image as callers describe it. */
typedef struct bitwrap_image {
    unsigned char *pixels;   /* first byte of the first row */
    int32_t width;
    int32_t height;
    int32_t rowbytes;
    int32_t planecount;      /* must be 4 (plane 0 first in each pixel) */
    int32_t bitsperplane;    /* must match between source and destination */
    int64_t reserved;        /* not read */
} bitwrap_image;

typedef double (*bitwrap_kernel)(double x);

KIV_API double bitwrap_box_filter(double x);
KIV_API double bitwrap_triangle_filter(double x);
KIV_API double bitwrap_filter_filter(double x);     /* cubic Hermite */
KIV_API double bitwrap_bell_filter(double x);
KIV_API double bitwrap_bspline_filter(double x);
KIV_API double bitwrap_mitchell_filter(double x);
KIV_API double bitwrap_lanczos3_filter(double x);

/* The kernel the runtime uses by default (Mitchell). */
KIV_API bitwrap_kernel bitwrap_filter_default(void);

/* Resamples src into dst (both allocated at their sizes). support is read
   only for a kernel of the caller's own. Answers 0, or -1 (dst untouched)
   for planes other than 4, differing bits per plane, a null kernel, bad
   sizes or a table that cannot be made. */
KIV_API long bitwrap_interp(const bitwrap_image *src, bitwrap_image *dst, bitwrap_kernel kernel, double support);

/* A table of kernel(i / 16384) for i = 0 .. 16384 * support; null when it
   cannot be allocated; the caller frees it with free(). */
KIV_API double *bitwrap_sampletable(bitwrap_kernel kernel, double support);

/* No longer offered: posts a bug report and answers -1. */
KIV_API long bitwrap_wrap_gworld(void *a, void *b);

KIV_END_DECLS

#endif
