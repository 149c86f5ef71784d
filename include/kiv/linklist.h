/* The kernel's doubly linked list of pointer-sized items, with its own lock. */
#ifndef KIV_LINKLIST_H
#define KIV_LINKLIST_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

typedef struct linklist_element {
    void *item;
    struct linklist_element *next;
    struct linklist_element *prev;
    uint32_t itemflags;
    uint32_t marked;
} linklist_element;

typedef struct linklist {
    object_header header;
    int32_t count;
    linklist_element *head;
    linklist_element *tail;
    int32_t readonly;
    void *lock;                   /* null, own critical section, (void*)-1 global, or rwlock */
    linklist_element *cursor;
    uint32_t flags;
    linklist_element *iterating;
    int32_t depth;                /* changed atomically */
    int32_t pending;
    int32_t lockkind;             /* 0 critical section, 1 reader/writer lock */
    linklist_element *detached;   /* elements a clear took out while iterations still held them;
                                     freed when the last iteration ends */
} linklist;

typedef long (*linklist_test)(void *item, void *arg);
typedef long (*linklist_compare)(void *a, void *b);
typedef void *(*linklist_fun)(void *item, void *arg);

KIV_API linklist *linklist_new(void);
KIV_API linklist *linklist_new_lockkind(long lockkind);
KIV_API linklist *linklist_new_ro(long readonly);
KIV_API void linklist_chuck(linklist *x);
KIV_API long linklist_getsize(linklist *x);
KIV_API void *linklist_getindex(linklist *x, long index);
KIV_API long linklist_objptr2index(linklist *x, void *item);
KIV_API long linklist_getflags(linklist *x);
KIV_API long linklist_getobjptrflags(linklist *x, void *item);
KIV_API long linklist_isiterating(linklist *x);
KIV_API long linklist_findfirst(linklist *x, void **out, linklist_test test, void *arg);
KIV_API void linklist_findall(linklist *x, linklist **out, linklist_test test, void *arg);
KIV_API long linklist_makearray(linklist *x, void **array, long max);
KIV_API long linklist_toatoms(linklist *x, long max, atom *argv);
KIV_API long linklist_issorted(linklist *x, linklist_compare cmp);
/* Cursor walks answer 0 (out null when there is no such item), -1 for a null list or out. */
KIV_API kiv_err linklist_next(linklist *x, void *item, void **out);
KIV_API kiv_err linklist_prev(linklist *x, void *item, void **out);
KIV_API kiv_err linklist_last(linklist *x, void **out);
KIV_API long linklist_append(linklist *x, void *item);
KIV_API void linklist_append_unique(linklist *x, void *item);
KIV_API long linklist_insertindex(linklist *x, void *item, long index);
KIV_API long linklist_insert_sorted(linklist *x, void *item, linklist_compare cmp);
KIV_API linklist_element *linklist_insertbeforeobjptr(linklist *x, void *item, void *existing);
KIV_API linklist_element *linklist_insertafterobjptr(linklist *x, void *item, void *existing);
KIV_API linklist_element *linklist_movebeforeobjptr(linklist *x, void *item, void *other);
KIV_API linklist_element *linklist_moveafterobjptr(linklist *x, void *item, void *other);
KIV_API long linklist_deleteindex(linklist *x, long index);
KIV_API long linklist_chuckindex(linklist *x, long index);
KIV_API long linklist_deleteobject(linklist *x, void *item);
KIV_API long linklist_chuckobject(linklist *x, void *item);
KIV_API long linklist_chuckptr(linklist *x, linklist_element *element);
KIV_API void linklist_clear(linklist *x);
/* Removes the items that pass the test (mode flag 1: without releasing them);
   answers how many were removed, -1 for a null list or test. */
KIV_API long linklist_prune(linklist *x, linklist_test test, void *arg, long mode);
KIV_API void linklist_swap(linklist *x, long a, long b);
KIV_API void linklist_rotate(linklist *x, long n);
KIV_API void linklist_reverse(linklist *x);
KIV_API void linklist_shuffle(linklist *x);
KIV_API void linklist_sort(linklist *x, linklist_compare cmp);
/* 0 when the old item was found and replaced, -1 when it is not in the list. */
KIV_API kiv_err linklist_substitute(linklist *x, void *olditem, void *newitem);
KIV_API void linklist_flags(linklist *x, long flags);
KIV_API void linklist_readonly(linklist *x, long readonly);
KIV_API void linklist_objptrflags(linklist *x, void *item, long flags);
KIV_API long linklist_funall(linklist *x, linklist_fun fn, void *arg);
KIV_API long linklist_funall_break(linklist *x, linklist_fun fn, void *arg);
KIV_API void *linklist_funindex(linklist *x, long index, linklist_fun fn, void *arg);
/* linklist_methodall(list, selector, up to eight pointer-sized arguments) */
KIV_API void linklist_methodall(linklist *x, symbol *selector, ...);
KIV_API void linklist_methodall_imp(linklist *x, symbol *selector, void *p1, void *p2, void *p3, void *p4, void *p5,
                                    void *p6, void *p7, void *p8);
/* linklist_methodindex(list, index, selector, up to eight pointer-sized arguments) */
KIV_API void *linklist_methodindex(linklist *x, long index, symbol *selector, ...);
KIV_API void *linklist_methodindex_imp(linklist *x, long index, symbol *selector, void *p1, void *p2, void *p3,
                                       void *p4, void *p5, void *p6, void *p7, void *p8);
KIV_API long linklist_match(void *item, void *value);

KIV_END_DECLS

/* Calls written as linklist_methodall(x, s, ...) and linklist_methodindex(x,
   i, s, ...) pass exactly eight arguments, the missing ones as null, so that
   no argument is read that was not passed. The exported variadic functions
   remain for callers that take their address. */
#define KIV_LINKLIST_PASS8_(fn, a, b, p1, p2, p3, p4, p5, p6, p7, p8, ...)                                   \
    fn((a), (b), (void *)(intptr_t)(p1), (void *)(intptr_t)(p2), (void *)(intptr_t)(p3), (void *)(intptr_t)(p4), \
       (void *)(intptr_t)(p5), (void *)(intptr_t)(p6), (void *)(intptr_t)(p7), (void *)(intptr_t)(p8))
#define KIV_LINKLIST_PASS8_3_(fn, a, b, c, p1, p2, p3, p4, p5, p6, p7, p8, ...)                             \
    fn((a), (b), (c), (void *)(intptr_t)(p1), (void *)(intptr_t)(p2), (void *)(intptr_t)(p3),                  \
       (void *)(intptr_t)(p4), (void *)(intptr_t)(p5), (void *)(intptr_t)(p6), (void *)(intptr_t)(p7),         \
       (void *)(intptr_t)(p8))
#define linklist_methodall(...) KIV_LINKLIST_PASS8_(linklist_methodall_imp, __VA_ARGS__, 0, 0, 0, 0, 0, 0, 0, 0, 0)
#define linklist_methodindex(...) \
    KIV_LINKLIST_PASS8_3_(linklist_methodindex_imp, __VA_ARGS__, 0, 0, 0, 0, 0, 0, 0, 0, 0)

#endif
