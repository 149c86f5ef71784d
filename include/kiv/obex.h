/* Per-object storage: named extra data any object may carry, its reference
   count, sticky settings by category and the dump outlet. */
#ifndef KIV_OBEX_H
#define KIV_OBEX_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* The object's store, or null (invalid object, a class without store, none yet). */
KIV_API void *object_obex_get(void *x);
/* Puts a store in the object's field or store slot; 0, or -1 when neither is possible. */
KIV_API kiv_err object_obex_set(void *x, void *obex);
/* Puts a store in the slot of the first inlet record (made when the list is
   empty); null empties the slot; -1 when the slot holds another store. */
KIV_API kiv_err object_obex_set_sneaky(void *x, void *obex);
/* The object's store, made now when it has none; null when it cannot have one. */
KIV_API void *object_obex_enforce(void *x);
/* 0 and the value, or -1 (value null) when absent or the object has no store. */
KIV_API kiv_err object_obex_lookup(void *x, symbol *key, void **value);
KIV_API kiv_err object_obex_lookupsym(void *x, symbol *key, symbol **value);
KIV_API kiv_err object_obex_lookuplong(void *x, symbol *key, int64_t *value);
/* Stores a value, making the store when needed (flags as for hash tables). */
KIV_API kiv_err object_obex_store(void *x, symbol *key, void *value);
KIV_API kiv_err object_obex_storeflags(void *x, symbol *key, void *value, long flags);
KIV_API kiv_err object_obex_storesym(void *x, symbol *key, symbol *value);
KIV_API kiv_err object_obex_storelong(void *x, symbol *key, int64_t value);
/* Removes a key without freeing its value; -1 when the object has no store. */
KIV_API kiv_err object_obex_chuck(void *x, symbol *key);
/* Sends the message out of the outlet stored under "dumpout", when there is one. */
KIV_API void object_obex_dumpout(void *x, symbol *s, long argc, atom *argv);
/* Does nothing: a store is freed with its object. */
KIV_API void object_obex_free(void *x);
/* Obsolete: posts a warning. */
KIV_API void object_obex_quickref(void *x, long *count, symbol **names);
/* Stores a value under a name in the object's table of a category. */
KIV_API kiv_err object_sticky(void *x, symbol *category, symbol *name, void *value);
/* Deletes one name of a category, or the whole category (name null or "all"). */
KIV_API kiv_err object_sticky_clear(void *x, symbol *category, symbol *name);

KIV_END_DECLS

#endif
