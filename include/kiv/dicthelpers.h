/* Dictionary helpers: printing a dictionary, building one from formatted
   attribute text or JSON text, its JSON text, attribute values stored in and
   set from dictionaries, class prototypes and defaults, and argument
   substitution in stored values. */
#ifndef KIV_DICTHELPERS_H
#define KIV_DICTHELPERS_H

#include <stdarg.h>

#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "kiv/types.h"

KIV_BEGIN_DECLS

struct dictionary;

/* ---- text ---- */
/* Posts "key: %s, type %ld, value %s" for every entry in order (to the
   debugger output with dbg set); with recurse, nested dictionaries and
   atomarrays are listed between "--begin--" and "--end--". 0. */
KIV_API kiv_err dictionary_dump(struct dictionary *d, long recurse, long dbg);
/* A new dictionary from the "@name values" groups of the formatted text
   (expanded into at most 4,095 characters; longer output is cut). Empty when
   the text has no groups; null when no dictionary can be made. */
KIV_API struct dictionary *dictionary_sprintf(const char *fmt, ...) KIV_PRINTF(1, 2);
KIV_API struct dictionary *dictionary_vsprintf(const char *fmt, va_list args);
/* A new object in the patcher made from the box dictionary of the formatted
   attribute text, or null. */
KIV_API void *newobject_sprintf(void *patcher, const char *fmt, ...) KIV_PRINTF(2, 3);

/* ---- JSON text ---- */
/* The dictionary a JSON text describes, or null (null text, parse error, or a
   text that is no JSON object). The caller owns it. */
KIV_API struct dictionary *dictionary_fromjsonstring(const char *text);
/* The JSON text of the dictionary in a new handle the caller owns (free it
   with sysmem_freehandle). -1 for a null argument, else the writer's result. */
KIV_API kiv_err dictionary_writejsonstring(struct dictionary *d, sysmem_handle **out);
/* Replaces the dictionary's contents with the JSON object of the text. -1 for
   a null argument or a parse error, 0 otherwise (a text that is no JSON
   object leaves the dictionary as it was). */
KIV_API kiv_err dictionary_readjsonstring(struct dictionary *d, long ignored, const char *text);

/* ---- argument substitution ---- */
/* Replaces the "#n" markers in the value under key by argv[n] (indexed from
   0), in place. Answers 1 when anything changed and hands out, in *outc and
   *outv, a new copy (free with sysmem_freeptr) of the values as they were,
   texts as symbols; else 0 with *outc 0 and *outv null. */
KIV_API long dictionary_getatoms_withargs(struct dictionary *d, symbol *key, long argc, atom *argv, long ignored,
                                          long *outc, atom **outv);

/* ---- attributes and prototypes ---- */
/* The class's prototype dictionary (its extra "prototype"), made empty and
   read-only on first request; the class owns it. Null for a null class. */
KIV_API struct dictionary *dictionary_prototypefromclass(class_record *c);
/* Copies the class's defaults into dst for every key dst lacks. 0. */
KIV_API kiv_err dictionary_classprototype(struct dictionary *dst, class_record *c);
/* Stores the object's attribute value under key (lists of several atoms and
   array attributes as an atomarray; object values cloned). -1 when the object
   has no such attribute, else the result of reading it. */
KIV_API kiv_err dictionary_appendattribute(struct dictionary *d, symbol *key, symbol *attrname, void *obj);
KIV_API kiv_err dictionary_appendobjectattr(struct dictionary *d, symbol *key, symbol *attrname, long usefrozen,
                                            void *obj);
/* Sets the object's attribute from the values under key, taken from the
   class prototype when d is null or lacks the key. -1 when neither has it. */
KIV_API kiv_err dictionary_getattribute(struct dictionary *d, symbol *key, symbol *attrname, void *obj);

KIV_END_DECLS

#endif
