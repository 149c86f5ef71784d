/* Global symbols: named bindings through which objects of one class share an
   object by name. One object binds itself to a name; others reference the name,
   hear "globalsymbol_binding" and "globalsymbol_unbinding", and can be sent
   notifications through it. */
#ifndef KIV_GLOBALSYMBOL_H
#define KIV_GLOBALSYMBOL_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* The object bound to name for class classname, or null; attaches x to the binding. */
KIV_API void *globalsymbol_reference(void *x, const char *name, const char *classname);
/* Detaches x from the binding of name for classname. */
KIV_API void globalsymbol_dereference(void *x, const char *name, const char *classname);
/* Binds x to name for x's class; 0, or -1 (empty name, or the name taken by another class). */
KIV_API kiv_err globalsymbol_bind(void *x, const char *name);
/* Unbinds x from name. */
KIV_API void globalsymbol_unbind(void *x, const char *name);
/* Sends msg with data to the objects attached to the binding of name for x's class. */
KIV_API void globalsymbol_notify(void *x, const char *name, symbol *msg, void *data);

KIV_END_DECLS

#endif
