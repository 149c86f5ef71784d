/* Classes, their message lists and the registry of classes by namespace. */
#ifndef KIV_CLASS_H
#define KIV_CLASS_H

#include "kiv/types.h"

/* Declares the calls that build a class record, enter it under a namespace and find it again by
   symbol. A record made by class_new is given its methods by class_addmethod and is then passed,
   with a namespace symbol, to class_register. The variadic calls need the closing 0 of their type
   codes, because nothing else tells the callee where the list ends. */
KIV_BEGIN_DECLS

struct hashtab;
/* Only pointers to these two structs appear below, so incomplete types are enough; code that
   reaches inside them needs their own headers. */
struct dictionary;

/* class_new(name, constructor, free function, instance size, fifth pointer,
   argument-type codes as int arguments..., 0) */
KIV_API class_record *class_new(const char *name, method ctor, method freefun, long size, void *fifth, ...);
/* class_addmethod(class, function, selector name, argument-type codes..., 0) */
KIV_API kiv_err class_addmethod(class_record *c, method fn, const char *name, ...);
KIV_API kiv_err class_register(symbol *name_space, class_record *c);
KIV_API class_record *class_findbyname(symbol *name_space, symbol *name);
KIV_API class_record *class_findbyname_casefree(symbol *name_space, symbol *name);
KIV_API class_record *class_getifloaded(symbol *name_space, symbol *name);
KIV_API class_record *class_getifloaded_casefree(symbol *name_space, symbol *name);
KIV_API struct hashtab *class_namespace_fromsym(symbol *name_space);
/* Results come back through the pointers: the caller passes the address of a long and of a symbol
   ** variable. */
KIV_API kiv_err class_namespace_getclassnames(symbol *name_space, long *count, symbol ***names);
KIV_API kiv_err class_namespace_add(symbol *name_space, class_record *c);
KIV_API kiv_err class_alias(class_record *c, symbol *newname);
/* All four arguments have one type, so the compiler cannot catch a swapped pair: the source
   namespace and name come first, then the destination's. */
KIV_API kiv_err class_copy(symbol *src_ns, symbol *src_name, symbol *dst_ns, symbol *dst_name);
KIV_API kiv_err class_free(class_record *c);
KIV_API symbol *class_nameget(class_record *c);
KIV_API symbol *class_namespace(class_record *c);
KIV_API symbol *object_namespace(void *x);
KIV_API long class_is_box(class_record *c);
KIV_API long class_is_ui(class_record *c);
KIV_API void class_obexoffset_set(class_record *c, long offset);
KIV_API long class_obexoffset_get(class_record *c);
KIV_API kiv_err class_setpath(class_record *c, short path);
KIV_API short class_getpath(class_record *c);
KIV_API kiv_err class_extra_store(class_record *c, symbol *key, void *value);
KIV_API kiv_err class_extra_storeflags(class_record *c, symbol *key, void *value, long flags);
/* The value comes back as an untyped pointer, so the code that stores under a key and the code
   that looks it up must agree on its type. */
KIV_API void *class_extra_lookup(class_record *c, symbol *key);
KIV_API kiv_err class_sticky(class_record *c, symbol *category, symbol *name, void *value);
KIV_API kiv_err class_sticky_clear(class_record *c, symbol *category, symbol *name);
/* class_addtypedwrapper(class, function, selector name, argument-type codes..., 0) */
KIV_API kiv_err class_addtypedwrapper(class_record *c, method fn, const char *name, ...);
KIV_API messlist_entry *class_typedwrapper_get(class_record *c, symbol *selector);
KIV_API kiv_err class_addadornment(class_record *c, void *adornment);
KIV_API void *class_adornment_get(class_record *c, symbol *classname);
KIV_API void *class_getmethod_object(class_record *c, symbol *selector);
KIV_API messlist_entry *class_mess(class_record *c, symbol *selector);
/* Answers just the function pointer, whereas class_mess answers the message list entry. */
KIV_API method class_method(class_record *c, symbol *selector);
KIV_API long class_clonable(class_record *c);
KIV_API kiv_err class_dumpout_wrap(class_record *c);
KIV_API kiv_err class_buildprototype(class_record *c);
KIV_API struct dictionary *class_cloneprototype(class_record *c);

KIV_END_DECLS

#endif
