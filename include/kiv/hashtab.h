/* Hash tables from pointer-sized keys to values, and two-way maps. */
#ifndef KIV_HASHTAB_H
#define KIV_HASHTAB_H

#include "kiv/types.h"
#include "kiv/linklist.h"

KIV_BEGIN_DECLS

typedef struct hashtab {
    object_header header;
    int32_t slotcount;
    linklist **slots;
    int32_t readonly;
    uint32_t flags;
    void *userdata;      /* never read by the table itself */
    long entrycount;     /* entries held, kept by the table itself (read it with hashtab_getsize) */
} hashtab;

typedef struct hashtab_entry {
    object_header header;
    int64_t key;
    void *value;
    uint32_t flags;
    hashtab *owner;
} hashtab_entry;

typedef struct quickmap {
    object_header header;
    hashtab *first;
    hashtab *second;
} quickmap;

typedef void (*hashtab_fun)(hashtab_entry *entry, void *arg);
typedef long (*hashtab_test)(void *value, void *arg);
typedef void (*hashtab_objfun)(void *value, void *arg);
typedef long (*hashtab_compare)(hashtab_entry *a, hashtab_entry *b);

#define HASHTAB_DEFAULT_SLOTS 59

KIV_API hashtab *hashtab_new(long slotcount);
KIV_API kiv_err hashtab_store(hashtab *x, symbol *key, void *value);
KIV_API kiv_err hashtab_storesym(hashtab *x, symbol *key, symbol *value);
KIV_API kiv_err hashtab_storelong(hashtab *x, symbol *key, int64_t value);
/* Stores: 0; -1 for a null table; -4 when memory for the entry or its slot list ran out. */
KIV_API kiv_err hashtab_storeflags(hashtab *x, symbol *key, void *value, long flags);
KIV_API kiv_err hashtab_store_safe(hashtab *x, symbol *key, void *value);
KIV_API kiv_err hashtab_lookup(hashtab *x, symbol *key, void **value);
KIV_API kiv_err hashtab_lookupsym(hashtab *x, symbol *key, symbol **value);
KIV_API kiv_err hashtab_lookuplong(hashtab *x, symbol *key, int64_t *value);
KIV_API kiv_err hashtab_lookupflags(hashtab *x, symbol *key, void **value, long *flags);
KIV_API kiv_err hashtab_lookupentry(hashtab *x, symbol *key, hashtab_entry **entry);
KIV_API long hashtab_getkeyflags(hashtab *x, symbol *key);
KIV_API kiv_err hashtab_keyflags(hashtab *x, symbol *key, long flags);
KIV_API kiv_err hashtab_delete(hashtab *x, symbol *key);
KIV_API kiv_err hashtab_chuckkey(hashtab *x, symbol *key);
KIV_API kiv_err hashtab_clear(hashtab *x);
KIV_API kiv_err hashtab_chuck(hashtab *x);
KIV_API long hashtab_getsize(hashtab *x);
KIV_API void hashtab_getkeys(hashtab *x, long *count, symbol ***keys);
KIV_API void *hashtab_funall(hashtab *x, hashtab_fun fn, void *arg);
KIV_API kiv_err hashtab_objfunall(hashtab *x, hashtab_objfun fn, void *arg);
/* hashtab_methodall(table, selector, up to seven pointer-sized arguments) */
KIV_API kiv_err hashtab_methodall(hashtab *x, symbol *selector, ...);
KIV_API kiv_err hashtab_methodall_imp(hashtab *x, symbol *selector, void *p1, void *p2, void *p3, void *p4, void *p5,
                                      void *p6, void *p7);
KIV_API kiv_err hashtab_findfirst(hashtab *x, void **value, hashtab_test test, void *arg);
KIV_API kiv_err hashtab_funall_sorted(hashtab *x, hashtab_fun fn, void *arg, hashtab_compare cmp);
KIV_API linklist *hashtab_tolinklist(hashtab *x, linklist *list);
KIV_API void hashtab_print(hashtab *x);
KIV_API void hashtab_flags(hashtab *x, long flags);
KIV_API long hashtab_getflags(hashtab *x);
KIV_API void hashtab_readonly(hashtab *x, long readonly);

KIV_API quickmap *quickmap_new(void);
KIV_API kiv_err quickmap_add(quickmap *x, void *key1, void *key2);
KIV_API kiv_err quickmap_drop(quickmap *x, void *key1, void *key2);
KIV_API kiv_err quickmap_lookup_key1(quickmap *x, void *key1, void **key2);
KIV_API kiv_err quickmap_lookup_key2(quickmap *x, void *key2, void **key1);
KIV_API void quickmap_readonly(quickmap *x, long readonly);

KIV_END_DECLS

/* Calls written as hashtab_methodall(x, s, ...) pass exactly seven arguments,
   the missing ones as null, so that no argument is read that was not passed.
   The exported variadic function remains for callers that take its address. */
#define KIV_HASHTAB_PASS7_(fn, a, b, p1, p2, p3, p4, p5, p6, p7, ...)                                       \
    fn((a), (b), (void *)(intptr_t)(p1), (void *)(intptr_t)(p2), (void *)(intptr_t)(p3), (void *)(intptr_t)(p4), \
       (void *)(intptr_t)(p5), (void *)(intptr_t)(p6), (void *)(intptr_t)(p7))
#define hashtab_methodall(...) KIV_HASHTAB_PASS7_(hashtab_methodall_imp, __VA_ARGS__, 0, 0, 0, 0, 0, 0, 0, 0)

#endif
