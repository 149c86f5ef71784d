/* Object defaults: user-chosen defaults for the class attributes that a class
   marks with the attribute-attribute "defaultname" (its factory value). They
   are attributes "<class>_<attribute>" of a defaults object: the global one is
   bound to "defs"; a patcher may carry its own (obex key "defaults"). When a
   default changes, every object still holding the old default takes the new
   one. Also a small store of named values per patcher for plug-ins. */
#ifndef KIV_DEFAULTS_H
#define KIV_DEFAULTS_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct dictionary;

/* What a change of a default carries (the data of "defaultvaluechanged"). */
typedef struct defaults_change {
    void *defaults;     /* the defaults object */
    long oldcount;
    atom *oldvalue;
    symbol *attrname;   /* the class attribute */
    symbol *classname;
    long newcount;
    atom *newvalue;
    symbol *name;       /* the default attribute ("<class>_<attribute>") */
} defaults_change;

/* The global defaults object (made on first use, bound to "defs"). */
KIV_API void *defaults_get(void);
/* The default attribute of the defaults object for (class, attribute), or null. */
KIV_API void *defaults_lookup(void *defaults, symbol *classname, symbol *attrname);
/* The default in force for an attribute of the object's class: the object's
   own defaults object, else its patcher's, else the global one. 0 with a copy
   of the atoms (*copied 1; the caller frees them), or -1 when there is none. */
KIV_API kiv_err defaults_getattr(void *obj, symbol *attrname, long *count, atom **atoms, char *copied);
/* 1 when the object's value of the attribute equals its default in force. */
KIV_API long defaults_isdefault(void *obj, symbol *attrname);
/* Sets the attribute to the change's new value when the object still holds
   the change's old value (a value the user chose is kept). */
KIV_API void defaults_applyifunchanged(void *obj, defaults_change *change);
/* Applies every pending change of the object's class. */
KIV_API void defaults_applytoobject(void *defaults, void *obj);
/* A batch: changes inside reach the patchers as one "defaultupdatetransaction". */
KIV_API void defaults_beginupdate(void *defaults);
KIV_API void defaults_endupdate(void *defaults);

/* Named values per patcher (the key (void *)-1 holds the value for every
   patcher). patcher_getdefault copies at most capacity atoms into atoms and
   the value's count into *count; it answers 0, -1 when nothing is found
   (the patcher, its parents, then the key -1), or -2 when the value holds
   more than capacity atoms (nothing is copied then). */
KIV_API kiv_err patcher_setdefault(void *patcher, symbol *name, long count, atom *atoms);
KIV_API kiv_err patcher_getdefault(void *patcher, symbol *name, long *count, atom *atoms, long capacity);
KIV_API kiv_err patcher_removedefault(void *patcher, symbol *name);

KIV_END_DECLS

#endif
