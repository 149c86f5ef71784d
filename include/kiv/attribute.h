/* Attributes: named, typed values of objects read and written by name. An
   attribute is itself an object of one of four classes ("attribute",
   "attr_offset", "attr_offset_array", "attribute_threadspecific"); classes
   keep a table of attributes for all their instances and single objects may
   carry attributes of their own. */
#ifndef KIV_ATTRIBUTE_H
#define KIV_ATTRIBUTE_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* Reads an attribute's value following the atom-list getter convention: with
   a non-zero *count and a non-null *atoms the caller supplies that many atoms
   and at most that many are written; otherwise an array is allocated that the
   caller frees with sysmem_freeptr. *count becomes the number written. */
typedef kiv_err (*attr_getter)(void *owner, void *attr, long *count, atom **atoms);
/* Writes an attribute's value from count atoms. */
typedef kiv_err (*attr_setter)(void *owner, void *attr, long count, atom *atoms);
/* The procedure of a procedure filter: may change the atoms in place. */
typedef kiv_err (*attr_filter_procedure)(void *owner, void *attr, long count, atom *atoms);

/* Attribute flags. */
enum {
    ATTR_FLAG_GET_OPAQUE = 0x1,          /* not readable */
    ATTR_FLAG_SET_OPAQUE = 0x2,          /* not writable */
    ATTR_FLAG_GET_OPAQUE_USER = 0x100,   /* not readable by the user */
    ATTR_FLAG_SET_OPAQUE_USER = 0x200,   /* not writable by the user */
    ATTR_FLAG_GET_TYPE65 = 0x10000,
    ATTR_FLAG_GET_TYPE66 = 0x20000,
    ATTR_FLAG_GET_TYPE67 = 0x40000,
    ATTR_FLAG_GET_TYPE68 = 0x80000,
    ATTR_FLAG_SET_TYPE65 = 0x1000000,
    ATTR_FLAG_SET_TYPE66 = 0x2000000,
    ATTR_FLAG_SET_TYPE67 = 0x4000000,
    ATTR_FLAG_SET_TYPE68 = 0x8000000,
    ATTR_FLAG_NO_DICTIONARY = 0x10000000, /* not set from a dictionary */
    ATTR_FLAG_CHANGED = 0x20000000        /* set by name or touched since last cleared */
};

/* The fields every attribute object has after its object header. */
typedef struct attribute_common {
    object_header header;
    symbol *name;
    symbol *type;
    uint32_t flags;
    method getter;       /* an attr_getter */
    method setter;       /* an attr_setter */
    void *getfilter;     /* filter object run after the getter, or null */
    void *setfilter;     /* filter object run before the setter, or null */
    void *reserved;      /* always null */
} attribute_common;

/* Class "attribute": the value lives in the attribute itself. */
typedef struct attribute_record {
    attribute_common common;
    char *value;         /* kernel block of count elements, or null */
    int32_t count;
    void *lock;          /* critical region; null selects the global one */
} attribute_record;

/* Class "attr_offset": one value at a byte offset inside the owner. */
typedef struct attr_offset_record {
    attribute_common common;
    int32_t offset;
} attr_offset_record;

/* Class "attr_offset_array": an array at an offset inside the owner, with an
   optional 32-bit element count at another offset (0: none). */
typedef struct attr_offset_array_record {
    attribute_common common;
    int32_t offset;
    int32_t size;        /* capacity in elements */
    int32_t countoffset;
} attr_offset_array_record;

/* Class "attribute_threadspecific": one pointer-sized integer per thread. */
typedef struct attribute_threadspecific_record {
    attribute_common common;
    intptr_t slot;       /* the thread-local slot index, -1 when none */
} attribute_threadspecific_record;

/* ---- creating attributes ---------------------------------------------------------------- */

/* An "attribute" attribute holding one zeroed element; a null or empty type
   is "atom"; null accessors take the class defaults. Null on failure. */
KIV_API void *attribute_new(const char *name, symbol *type, long flags, method getter, method setter);
/* attribute_new with the default accessors, then its value set from the atoms
   (a "symbol" attribute given no atoms holds the empty symbol). */
KIV_API void *attribute_new_atoms(const char *name, symbol *type, long flags, long count, atom *atoms);
KIV_API void *attr_offset_new(const char *name, symbol *type, long flags, method getter, method setter,
                              long offset);
KIV_API void *attr_offset_array_new(const char *name, symbol *type, long size, long flags, method getter,
                                    method setter, long offsetcount, long offset);
/* Fills the common fields of an attribute object the caller allocated from one
   of the attribute classes (name interned, the rest stored as given, filters
   cleared). */
KIV_API void attribute_initfields(void *attr, const char *name, symbol *type, long flags, method getter,
                                  method setter);
/* A thread-specific attribute is made with object_new in "nobox":
   object_new(nobox, "attribute_threadspecific", name text, type, flags, getter, setter). */

/* ---- filters -------------------------------------------------------------------------------- */

/* A clipping filter (class "attr_filter_clip") with its defaults. */
KIV_API void *attr_filter_clip_new(void);
/* A procedure filter (class "attr_filter_proc"). */
KIV_API void *attr_filter_proc_new(method procedure);
/* Each answers 0, or -1 for a null attribute or when the filter cannot be made. */
KIV_API kiv_err attr_addfilterset_clip(void *attr, double min, double max, long usemin, long usemax);
KIV_API kiv_err attr_addfilterget_clip(void *attr, double min, double max, long usemin, long usemax);
KIV_API kiv_err attr_addfilterset_clip_scale(void *attr, double scale, double min, double max, long usemin,
                                             long usemax);
KIV_API kiv_err attr_addfilterget_clip_scale(void *attr, double scale, double min, double max, long usemin,
                                             long usemax);
KIV_API kiv_err attr_addfilter_clip(void *attr, double min, double max, long usemin, long usemax);
/* Stores values scaled and reads them back unscaled. */
KIV_API kiv_err attr_addfilter_clip_scale(void *attr, double scale, double min, double max, long usemin,
                                          long usemax);
/* Both install a set filter. */
KIV_API kiv_err attr_addfilterset_proc(void *attr, method procedure);
KIV_API kiv_err attr_addfilterget_proc(void *attr, method procedure);

/* ---- tables ---------------------------------------------------------------------------------- */

KIV_API kiv_err class_addattr(class_record *c, void *attr);
KIV_API void *class_attr_get(class_record *c, symbol *name);
/* Adds a clone of every attribute held in the table to the object. */
KIV_API kiv_err object_attrhash_apply(void *x, struct hashtab *table);
KIV_API kiv_err object_addattr(void *x, void *attr);
/* Removes an instance attribute without freeing it. */
KIV_API kiv_err object_chuckattr(void *x, symbol *name);
/* Removes and frees an instance attribute (notifying "attr_deleted" first). */
KIV_API kiv_err object_deleteattr(void *x, symbol *name);
/* The object's own attribute, else its class's, else its class's "attr_get" answer. */
KIV_API void *object_attr_get(void *x, symbol *name);
/* The names of the object's attributes in a new block freed with sysmem_freeptr. */
KIV_API kiv_err object_attr_getnames(void *x, long *count, symbol ***names);
/* The function through which an attribute answers a selector ("get" + name
   reads, the name itself writes); null when none. */
KIV_API method class_attr_method(class_record *c, symbol *selector, void **attr, long *isget);
KIV_API method object_attr_method(void *x, symbol *selector, void **attr, long *isget);
/* The object an attribute access on x really addresses (the class's
   "attr_gettarget" answer), or x itself. */
KIV_API void *object_attr_gettarget(void *x, symbol *name);

/* ---- access by name ---------------------------------------------------------------------------- */

KIV_API kiv_err object_attr_setvalueof(void *x, symbol *name, long count, atom *atoms);
KIV_API kiv_err object_attr_getvalueof(void *x, symbol *name, long *count, atom **atoms);
/* Answers a message "get" + name: reads the attribute and calls the object's
   "dumpout" method with the name and the value. */
KIV_API void *object_attr_getdump(void *x, symbol *selector, long argc, atom *argv);
KIV_API kiv_err object_attr_touch(void *x, symbol *name);
/* Touches every attribute named in the text; always -1. */
KIV_API kiv_err object_attr_touch_parse(void *x, const char *text);
KIV_API long object_attr_usercanget(void *x, symbol *name);
KIV_API long object_attr_usercanset(void *x, symbol *name);

KIV_API kiv_err object_attr_setlong(void *x, symbol *name, int64_t value);
/* The byte is passed as a signed value (-128..127). */
KIV_API kiv_err object_attr_setchar(void *x, symbol *name, unsigned char c);
KIV_API kiv_err object_attr_setfloat(void *x, symbol *name, double value);
KIV_API kiv_err object_attr_setsym(void *x, symbol *name, symbol *value);
KIV_API kiv_err object_attr_setobj(void *x, symbol *name, void *value);
KIV_API kiv_err object_attr_setlong_array(void *x, symbol *name, long count, const int64_t *values);
KIV_API kiv_err object_attr_setchar_array(void *x, symbol *name, long count, const unsigned char *values);
KIV_API kiv_err object_attr_setfloat_array(void *x, symbol *name, long count, const float *values);
KIV_API kiv_err object_attr_setdouble_array(void *x, symbol *name, long count, const double *values);
KIV_API kiv_err object_attr_setsym_array(void *x, symbol *name, long count, symbol *const *values);

KIV_API int64_t object_attr_getlong(void *x, symbol *name);
KIV_API unsigned char object_attr_getchar(void *x, symbol *name);
KIV_API double object_attr_getfloat(void *x, symbol *name);
KIV_API symbol *object_attr_getsym(void *x, symbol *name);
KIV_API void *object_attr_getobj(void *x, symbol *name);
/* Copy at most max values and answer how many the attribute has (0 when absent). */
KIV_API long object_attr_getlong_array(void *x, symbol *name, long max, int64_t *values);
KIV_API long object_attr_getchar_array(void *x, symbol *name, long max, unsigned char *values);
KIV_API long object_attr_getfloat_array(void *x, symbol *name, long max, float *values);
KIV_API long object_attr_getdouble_array(void *x, symbol *name, long max, double *values);
KIV_API long object_attr_getsym_array(void *x, symbol *name, long max, symbol **values);

KIV_END_DECLS

#endif
