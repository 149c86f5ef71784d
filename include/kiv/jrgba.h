/* Colours of the drawing API: the jrgba record (red, green, blue, alpha as
   doubles in 0..1), conversions to and from atoms, colour arithmetic on the
   packed 32-bit form, and the setters and accessors of colour attributes. */
#ifndef KIV_JRGBA_H
#define KIV_JRGBA_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

typedef struct jrgba {
    double red;
    double green;
    double blue;
    double alpha;
} jrgba;

/* ---- record helpers ---- */

KIV_API void jrgba_set(jrgba *c, double red, double green, double blue, double alpha);
/* Copies src into dst; nothing when either is null. */
KIV_API void jrgba_copy(jrgba *dst, const jrgba *src);
/* 1 when both are given and all four components are exactly equal, else 0. */
KIV_API long jrgba_compare(const jrgba *a, const jrgba *b);
/* Clamps each component to 0..1 in place; answers 0. */
KIV_API long jgraphics_clip_rgba(jrgba *c);
/* Red, green, blue (and alpha, 1 when missing) from at least three atoms; -1
   and c untouched with fewer. */
KIV_API kiv_err atoms_to_jrgba(long argc, const atom *argv, jrgba *c);
/* Four float atoms red, green, blue, alpha; nothing when atoms is null. */
KIV_API void jrgba_to_atoms(const jrgba *c, atom *atoms);

/* ---- colour arithmetic (results are multiples of 1/255) ---- */

KIV_API jrgba *jgraphics_jrgba_fromhsb(jrgba *out, double hue, double saturation, double brightness, double alpha);
KIV_API void jgraphics_jrgba_gethsb(const jrgba *c, double *hue, double *saturation, double *brightness);
KIV_API jrgba *jgraphics_jrgba_brighter(jrgba *out, const jrgba *c, double amount);
KIV_API jrgba *jgraphics_jrgba_darker(jrgba *out, const jrgba *c, double amount);
/* Brighter by amount (> 0) or darker by -amount, in place; answers the alpha byte. */
KIV_API long jgraphics_jrgba_set_brightness(jrgba *c, double amount);
KIV_API jrgba *jgraphics_jrgba_contrasting(jrgba *out, const jrgba *c, double amount);
KIV_API jrgba *jgraphics_jrgba_contrastwith(jrgba *out, const jrgba *c1, const jrgba *c2);
KIV_API jrgba *jgraphics_jrgba_interpolate(jrgba *out, const jrgba *c1, const jrgba *c2, double proportion);
/* c2 laid over c1. */
KIV_API jrgba *jgraphics_jrgba_overlay(jrgba *out, const jrgba *c1, const jrgba *c2);

/* ---- colour attributes ---- */

KIV_API kiv_err object_attr_setjrgba(void *obj, symbol *attrname, const jrgba *c);
/* Reads a colour attribute; components the attribute does not supply are 0,
   with alpha 1. Answers the getter's code. */
KIV_API kiv_err object_attr_getjrgba(void *obj, symbol *attrname, jrgba *c);
/* The setter colour attributes are declared with: four doubles stored at the
   attribute's offset in obj. */
KIV_API kiv_err jgraphics_attr_setrgba(void *obj, void *attr, long argc, atom *argv);
/* The setter of a colour given as three integers 0..255. */
KIV_API kiv_err jgraphics_attr_setrgb_alias(void *obj, void *attr, long argc, atom *argv);

KIV_END_DECLS

#endif
