/* Registration of objects under names in namespaces, attachment of client
   objects to registered ones, and subscriptions to names. Notifications are
   sent with object_notify (kiv/object.h). */
#ifndef KIV_REGISTRATION_H
#define KIV_REGISTRATION_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct hashtab;

/* Registers x under name in name_space (null: "nobox"; a null name: a unique
   name; the empty name: unregisters). Answers the registered object, which is
   the one already registered when the name is taken by an object of the same
   class (x is then freed); null on failure. */
KIV_API void *object_register(symbol *name_space, symbol *name, void *x);
/* Registers under the name, or the name followed by "[n]" when it is taken;
   answers the name used, or null. */
KIV_API symbol *object_register_unique(symbol *name_space, symbol *name, void *x);
/* Drops one registration reference: 0 when no longer registered, -1 when it stays. */
KIV_API kiv_err object_unregister(void *x);
KIV_API void *object_findregistered(symbol *name_space, symbol *name);
/* 0 and the namespace and name x is registered under; -1 when it is not. */
KIV_API kiv_err object_findregisteredbyptr(symbol **name_space, symbol **name, void *x);
/* The names registered in a namespace, in a new block freed with sysmem_freeptr. */
KIV_API kiv_err object_register_getnames(symbol *name_space, long *count, symbol ***names);
/* The namespace table, or null; never makes one. */
KIV_API struct hashtab *reg_object_namespace_lookup(symbol *name_space);
/* The symbol "obj:<namespace>:<name>" of a registered object, or null. */
KIV_API symbol *object_registered_fullname(symbol *name_space, symbol *name);

KIV_API void *object_attach(symbol *name_space, symbol *name, void *client);
KIV_API kiv_err object_detach(symbol *name_space, symbol *name, void *client);
KIV_API kiv_err object_attach_byptr(void *client, void *registered);
KIV_API kiv_err object_attach_byptr_register(void *client, void *x, symbol *name_space);
KIV_API kiv_err object_detach_byptr(void *client, void *registered);

/* Attaches the client to the object registered under the name now, whatever
   its class, and to whatever gets registered there later (of the class named
   by classname, when given); answers the object registered now, or null. */
KIV_API void *object_subscribe(symbol *name_space, symbol *name, symbol *classname, void *client);
KIV_API kiv_err object_unsubscribe(symbol *name_space, symbol *name, symbol *classname, void *client);

KIV_END_DECLS

#endif
