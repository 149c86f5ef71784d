/* Attribute state and attribute arguments: attributes of attributes, making a
   class attribute local to one object, the per-object attribute lock,
   freezing, hiding and disabling attributes, enabled items of enumerations,
   placeholders for obsolete entries, command tables of classes; "@name values"
   groups of box text, attributes into and from dictionaries, and whether an
   attribute's value counts as changed from its class default. */
#ifndef KIV_ATTRSTATE_H
#define KIV_ATTRSTATE_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct dictionary;

/* ---- attributes of attributes -------------------------------------------------------------- */

/* Gives the object its own copy of the attribute it reads under the name: 0
   when it already has one or the copy was added; -1 (and an error post) when
   there is no attribute or it cannot be copied. */
KIV_API kiv_err object_attr_enforcelocal(void *x, symbol *name);
/* Makes the named attribute local and adds attr to it as an attribute of its own. */
KIV_API kiv_err object_attr_addattr(void *x, symbol *name, void *attr);
KIV_API kiv_err object_attr_addattr_atoms(void *x, symbol *name, const char *attrname, symbol *type, long flags,
                                          long count, atom *atoms);
KIV_API kiv_err object_attr_addattr_parse(void *x, symbol *name, const char *attrname, symbol *type, long flags,
                                          const char *text);
KIV_API kiv_err object_attr_addattr_format(void *x, symbol *name, const char *attrname, symbol *type, long flags,
                                           const char *format, ...);
/* Add to the class attribute of that name; -1 when the class has none. */
KIV_API kiv_err class_attr_addattr(class_record *c, symbol *name, void *attr);
KIV_API kiv_err class_attr_addattr_atoms(class_record *c, symbol *name, const char *attrname, symbol *type,
                                         long flags, long count, atom *atoms);
KIV_API kiv_err class_attr_addattr_parse(class_record *c, symbol *name, const char *attrname, symbol *type,
                                         long flags, const char *text);
KIV_API kiv_err class_attr_addattr_format(class_record *c, symbol *name, const char *attrname, symbol *type,
                                          long flags, const char *format, ...);
/* The attribute of attribute, or null. */
KIV_API void *object_attr_attr_get(void *x, symbol *name, symbol *attrname);
KIV_API void *class_attr_attr_get(class_record *c, symbol *name, symbol *attrname);
/* Read and write an attribute of attribute by name (the atom-list getter convention). */
KIV_API kiv_err object_attr_attr_getvalueof(void *x, symbol *name, symbol *attrname, long *count, atom **atoms);
KIV_API kiv_err class_attr_attr_getvalueof(class_record *c, symbol *name, symbol *attrname, long *count,
                                           atom **atoms);
KIV_API kiv_err object_attr_attr_setvalueof(void *x, symbol *name, symbol *attrname, long count, atom *atoms);
KIV_API kiv_err class_attr_attr_setvalueof(class_record *c, symbol *name, symbol *attrname, long count,
                                           atom *atoms);
/* The first value of the attribute of attribute as a symbol; null when absent. */
KIV_API symbol *object_attr_attr_getsym(void *x, symbol *name, symbol *attrname);

/* ---- the attribute lock ----------------------------------------------------------------------- */

/* Enters the object's attribute lock (made on first use; re-entrant): 0, or
   -1 for an invalid object. */
KIV_API kiv_err object_attr_lock(void *x);
/* Leaves it: 0, or -1 when the object has no attribute lock. */
KIV_API kiv_err object_attr_unlock(void *x);

/* ---- freezing, hiding, disabling ------------------------------------------------------------- */

/* Each answers 0, or -1 when the object has no attribute of that name (and
   object_attr_setfreeze with 0 on an attribute never frozen). */
KIV_API kiv_err object_attr_setfreeze(void *x, symbol *name, long frozen);
KIV_API kiv_err object_attr_setinvisible(void *x, symbol *name, long invisible);
KIV_API kiv_err object_attr_setdisabled(void *x, symbol *name, long disabled);
/* 1 when the attribute is disabled for this object, else 0. */
KIV_API long object_attr_getdisabled(void *x, symbol *name);

/* ---- enabled items of enumerations ------------------------------------------------------------ */

/* Stores one 0 or 1 per item under the attribute's name (replacing an earlier list). */
KIV_API kiv_err object_enumenabled_store(void *x, symbol *name, long count, atom *atoms);
/* A copy of the stored list (atom-list getter convention); -1 when none was stored. */
KIV_API kiv_err object_enumenabled_get(void *x, symbol *name, long *count, atom **atoms);

/* ---- placeholders for attributes and methods no longer supported ------------------------------ */

KIV_API kiv_err object_attr_obsolete_setter(void *x, void *attr, long count, atom *atoms);
KIV_API kiv_err object_attr_obsolete_getter(void *x, void *attr, long *count, atom **atoms);
KIV_API void object_method_obsolete(void *x, symbol *s, long argc, atom *argv);

/* ---- commands --------------------------------------------------------------------------------- */

/* A command: its result is handed back by object_handlecommand. */
typedef void *(*command_method)(void *x, symbol *name, void *a, void *b, void *c);
/* An enabler: non-zero when the command is enabled now. */
typedef long (*enabler_method)(void *x, symbol *name);

/* Declares a command of a class: a message entry `name` (count, atoms, result
   atom) calling handler, or the command when handler is null; the command
   and the enabler (when given) are kept under the name. 0, or -1 for a null
   class, name or command or when the tables cannot be made. */
KIV_API kiv_err class_addcommand(class_record *c, method command, method enabler, method handler, symbol *name);
/* 0 and the function, or non-zero (-1 when the class has no table). */
KIV_API kiv_err object_getcommand(void *x, symbol *name, method *fn);
KIV_API kiv_err object_getenabler(void *x, symbol *name, method *fn);
/* The command's result; null when the class has no such command. */
KIV_API void *object_handlecommand(void *x, symbol *name, void *a, void *b, void *c);
/* The enabler's answer; 0 when the class has no enabler for the name. */
KIV_API long object_commandenabled(void *x, symbol *name);

/* ---- "@name values" arguments, dictionaries and changed state ------------------------------- */

/* Counts are taken as 16-bit numbers. The index of the first atom that starts
   a "@name" group, or the count when there is none (also for null atoms). */
KIV_API long attr_args_offset(short ac, atom *av);
/* Sends every group to the object as a message of the attribute's name;
   groups naming no attribute the user may set are reported and skipped. */
KIV_API void attr_args_process(void *x, short ac, atom *av);
/* Appends every group with values to the dictionary (one value as it is,
   more as an atomarray). */
KIV_API void attr_args_dictionary(struct dictionary *d, short ac, atom *av);
/* Sets the object's attributes from the dictionary's entries, then marks no
   attribute of the object as changed. */
KIV_API void attr_dictionary_process(void *x, struct dictionary *d);
/* Reports every entry that cannot be applied as an attribute. */
KIV_API void attr_dictionary_check(void *x, struct dictionary *d);
/* 1 when the attribute's value counts as changed from its class default. */
KIV_API long object_attr_getdirty(void *x, symbol *name);

KIV_END_DECLS

#endif
