/* Object transforms: named operations a class offers for turning one of its
   boxes into another box. A transform method stores the replacement box
   dictionary (or null); the patcher controller swaps the boxes. */
#ifndef KIV_TRANSFORMS_H
#define KIV_TRANSFORMS_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct dictionary;

/* A transform method: (object, transform name, out dictionary). */
typedef void (*transform_method)(void *obj, symbol *name, struct dictionary **d);

/* Declares a transform: adds the method name (fn, or the default transform
   when null) for calls from code, with its label, its optional enabler
   method name and its optional transform text (the box text the default
   method turns into a dictionary). 0, or -1. */
KIV_API kiv_err class_addtransform(class_record *c, method fn, const char *name, const char *enabler,
                                   const char *label, const char *text);
/* Runs a transform on a box (on the object inside it when that answers the
   name) and stores {"boxes": [{"box": <answer>}]}; *d is left alone when
   the transform answers nothing. */
KIV_API void object_transform(void *box, symbol *name, struct dictionary **d);
/* The default transform method: the dictionary of the declared text, or null. */
KIV_API void transform_default(void *obj, symbol *name, struct dictionary **d);
/* "Changed Attributes to Arguments" of object boxes: the box's text with the
   attributes the user changed (or froze) as attribute arguments. */
KIV_API void transform_changedattrs(void *box, symbol *name, struct dictionary **d);
/* The label, enabler and text of a class's transform (null when none). */
KIV_API symbol *class_transform_info(class_record *c, symbol *name, symbol *which);

KIV_END_DECLS

#endif
