/* The plain records every part of the API shares: symbols, atoms, the object
   header, message-list entries and class records, with their codes and magics. */
#ifndef KIV_TYPES_H
#define KIV_TYPES_H

#include <stdint.h>
#include <stddef.h>
#include "kiv/api.h"

KIV_BEGIN_DECLS

/* Error codes answered by the API. */
typedef long kiv_err;
enum {
    KIV_ERR_NONE = 0,
    KIV_ERR_GENERIC = -1,
    KIV_ERR_INVALID_PTR = -2,
    KIV_ERR_DUPLICATE = -3,
    KIV_ERR_OUT_OF_MEMORY = -4
};

/* An interned name. Made only by gensym, never freed or moved, compared by address. */
typedef struct symbol {
    const char *name;      /* zero-terminated UTF-8 text, never changed */
    void *thing;           /* the object bound to the name, or null */
    struct symbol *next;   /* next symbol of the same hash bucket */
} symbol;

/* Atom tags. 5..9 and 14 are argument-type codes of message entries only. */
enum atomtype {
    atomtype_nothing = 0,
    atomtype_long = 1,
    atomtype_float = 2,
    atomtype_sym = 3,
    atomtype_obj = 4,
    atomtype_deflong = 5,
    atomtype_deffloat = 6,
    atomtype_defsym = 7,
    atomtype_gimme = 8,
    atomtype_cant = 9,
    atomtype_semi = 10,
    atomtype_comma = 11,
    atomtype_dollar = 12,
    atomtype_dollsym = 13,
    atomtype_gimmeback = 14
};

/* The kernel's typed value: a 16-bit tag and an 8-byte value. */
typedef union atom_value {
    int64_t l;      /* atomtype_long, atomtype_dollar */
    double f;       /* atomtype_float */
    symbol *s;      /* atomtype_sym, atomtype_dollsym */
    void *o;        /* atomtype_obj */
} atom_value;

typedef struct atom {
    int16_t tag;
    atom_value value;
} atom;

/* A method as stored in message lists. Dispatch always converts it back to the
   exact signature described by the entry's argument types before calling. */
typedef void *(*method)(void *, ...);

/* Signature of a gimme method: receiver, selector, count, atoms. */
typedef void *(*gimme_method)(void *x, symbol *s, long argc, atom *argv);
/* Signature of a gimmeback method: as gimme plus a result atom. */
typedef long (*gimmeback_method)(void *x, symbol *s, long argc, atom *argv, atom *rv);

#define KIV_MAX_ARGTYPES 8

/* One entry of a class's message list. Entry 0 holds the class record pointer
   in place of the selector and the class magic in place of the type bytes. */
typedef struct messlist_entry {
    symbol *selector;
    method fn;
    char types[KIV_MAX_ARGTYPES];
} messlist_entry;

#define KIV_OBJECT_MAGIC 0x68CEBD9BULL
#define KIV_CLASS_MAGIC 0x6F626578ULL     /* marks entry 0 of a registry class's list */
#define KIV_ENGINE_MAGIC 0x4E424C21ULL    /* "NBL!": objects of the matrix/video engine */

/* The leading fields of every kernel object. Header-only classes have the
   first two only. */
typedef struct object_header {
    messlist_entry *messlist;   /* entry 1 of the class's message list */
    uint64_t magic;             /* KIV_OBJECT_MAGIC while alive, 0 once freed */
    void *inlets;               /* head of the inlet list */
    void *outlets;              /* head of the outlet list */
} object_header;

#define KIV_HEADER_SHORT_SIZE (2 * sizeof(void *))
#define KIV_HEADER_FULL_SIZE sizeof(object_header)

struct hashtab;

/* A registered class. */
typedef struct class_record {
    symbol *name;
    void *reserved1;
    method freefun;
    int64_t size;                 /* instance size in bytes, header included */
    char headeronly;
    char noinlet;
    symbol *filename;
    messlist_entry *constructor;  /* a block of its own */
    void *fifth;                  /* stored, not used */
    uint32_t flags;
    uint32_t entrycount;          /* entries in messlist, entry 0 and end marker included */
    messlist_entry *messlist;
    struct hashtab *attributes;
    struct hashtab *extras;
    int32_t obexoffset;
    struct hashtab *methodtable;
    method attr_get;              /* cached "attr_get" answer: null unlooked, (method)-1 none */
    method attr_gettarget;
    void *reserved2;
    struct class_record *superclass;
} class_record;

/* Class flags tested by the kernel. */
enum {
    CLASS_FLAG_BOX = 0x1,
    CLASS_FLAG_NEWDICTIONARY = 0x4,
    CLASS_FLAG_METHODOBJECTSONLY = 0x8,
    CLASS_FLAG_UI = 0x10,
    CLASS_FLAG_ALIAS = 0x20,
    CLASS_FLAG_STDARGSALL = 0x80,
    CLASS_FLAG_NOZERO = 0x100,
    CLASS_FLAG_NOATTRIBUTES = 0x10000,
    CLASS_FLAG_PARAMETER = 0x40000,
    CLASS_FLAG_INSTANCEMETHODS = 0x100000
};

/* Ownership flags of container items and values (linklist, hashtab, dictionary). */
enum {
    ownflag_notowned = 0x1,
    ownflag_data = 0x2,
    ownflag_memory = 0x4,
    ownflag_silent = 0x100,
    ownflag_nolookup = 0x20000000
};

KIV_END_DECLS

#endif
