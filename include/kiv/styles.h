/* Styles and fill attributes: named styles whose values boxes and patchers
   show unless they hold values of their own, style-aware attributes with
   their local-value flags, fill attributes (a solid colour or a two-colour
   gradient kept as a dictionary), and the style menu. */
#ifndef KIV_STYLES_H
#define KIV_STYLES_H

#include "kiv/jgraphics.h"
#include "kiv/types.h"

KIV_BEGIN_DECLS

struct dictionary;

/* ---- style-aware attributes ---- */

/* Adds `style`, `parentstyle`, `dumpcolors`, `dumpstyle`, `style_attrlookup`
   and `style_getparent` to a class (before it is registered). */
KIV_API void class_addstyleattr(class_record *c);
/* Makes the class's attribute style-aware (adding the style attributes when
   the class has none yet). The answer carries no meaning. */
KIV_API kiv_err class_attr_setstyle(class_record *c, const char *attrname);
/* Maps the attribute onto the style attribute `stylename`. */
KIV_API kiv_err class_attr_stylemap(class_record *c, const char *attrname, const char *stylename);
/* Adds an alias attribute that reads and writes the target attribute. */
KIV_API kiv_err class_attr_style_alias(class_record *c, const char *target, const char *alias, long legacy);
/* The attribute's style mapping, or null (no such attribute, or not mapped). */
KIV_API symbol *object_attr_stylemapname(void *obj, symbol *attrname);
/* The class attribute mapped onto a style attribute name, else the name itself. */
KIV_API symbol *object_attr_attrname_forstylemap(void *obj, symbol *stylename);
/* Marks the attribute inherited (or local); with notify sends `attr_modified`. */
KIV_API kiv_err object_attr_setinherited(void *obj, symbol *attrname, long inherited, long notify);
/* 1 when the attribute holds no local value. */
KIV_API long object_attr_getinherited(void *obj, symbol *attrname);

/* ---- the style menu ---- */

/* The style menu of an object (a popup menu), or null for no object.
   *index receives the ticked entry (counting items, separators and headers
   from 0; -1 when none), *section its 1-based section. */
KIV_API void *style_getmenu(void *obj, symbol *current, long baseid, long *index, long *section);
/* The style name a chosen menu id (without the base) stands for: the empty
   symbol for "No Style", null for no choice. A library style is copied into
   the object's patcher first. */
KIV_API kiv_err style_handlemenu(void *obj, long id, symbol **name);

/* ---- fill attributes ---- */

/* Declares the class's (colour) attribute a fill attribute. Flags bit 0:
   the class's `jsave` writes the fill in its flat form. 0 on success. */
KIV_API kiv_err class_attr_setfill(class_record *c, const char *attrname, long flags);
/* 1 for a fill attribute, else 0. */
KIV_API long object_attr_getfill(void *obj, symbol *attrname);
/* The fill's colour at a position 0..1 along the gradient (a solid fill: its colour). */
KIV_API kiv_err object_attr_getfillcolor_atposition(void *obj, const char *attrname, double pos, jrgba *out);
/* Makes the fill the context's source over an area of r's size at the
   current origin. Answers the gradient pattern set (released with
   jgraphics_pattern_destroy), or null for a solid fill. */
KIV_API t_jpattern *jgraphics_attr_setfill(void *obj, jgraphics *g, symbol *attrname, rect *r);
/* The same after the colour transforms of a dictionary. */
KIV_API t_jpattern *jgraphics_attr_setfill_transformed(void *obj, jgraphics *g, symbol *attrname, rect *r,
                                                       struct dictionary *transform);
/* Fills the rectangle with the fill. */
KIV_API void jgraphics_attr_fillrect(void *obj, jgraphics *g, symbol *attrname, rect *r);
/* Changes one entry of the object's fill (making the fill local). */
KIV_API kiv_err object_style_setfillattribute(void *obj, symbol *attrname, symbol *key, long count, atom *atoms);

KIV_END_DECLS

#endif
