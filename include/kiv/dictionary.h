/* Dictionaries: ordered maps from symbol keys to atom values (class
   "dictionary", namespace "nobox"). A value may be a number, a symbol, a text
   (a "string" object), a list of atoms (an "atomarray"), a nested dictionary
   or any other object, owned by its entry or held as a reference. */
#ifndef KIV_DICTIONARY_H
#define KIV_DICTIONARY_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct hashtab;
struct linklist;
struct binbuf;

/* The entries themselves (keys, values and ownership flags, in insertion order,
   with their look-up index) are kept inside the dictionary and are private to
   the runtime: read and change them only through the functions below. */
typedef struct dictionary {
    object_header header;
    struct hashtab *entries;  /* the table whose dependents hear "hashtab_entry_new",
                                 "hashtab_entry_free" and "hashtab_free" for this
                                 dictionary's keys; holds no entries; null until
                                 asked for (nobody to tell) */
    void *translock;          /* the transaction lock, made on its first use; null
                                 when it cannot be made: the global critical section */
} dictionary;

typedef struct dictionary_entry {
    object_header header;
    symbol *key;
    atom value;
    uint32_t flags;  /* ownership of an object value: 0 owned, 1 or 2 a reference,
                        4 an owned memory block; 0x2000 an owned clone */
} dictionary_entry;

/* Given to a store call: the object is cloned first and the entry owns the clone. */
#define DICTIONARY_OWNFLAG_CLONE 0x2000

/* Called for every entry by dictionary_funall. */
typedef void (*dictionary_fun)(dictionary_entry *entry, void *arg);

/* Results are 0 for success and -1 for failure (absent key, wrong kind of
   value, a null argument) unless told otherwise. */

/* Messages of the class "dictionary", all C-call messages for object_method,
   each taking the arguments of the function named after it: "appendlong",
   "appendfloat" (its double passed as its 64-bit pattern in a pointer-sized
   argument), "appendsym", "appendatom", "appendattribute", "appendatoms",
   "appendatomarray", "appenddictionary", "getlong", "getfloat", "getsym",
   "getatom", "getattribute", "getatoms", "copyatoms", "getatomarray",
   "getdictionary", "get_ex", "getentrycount", "getkeys", "getorderedkeys",
   "freekeys", "deleteentry", "clear", "funall", "object_clone" and "newcopy"
   (dictionary_clone), "copyunique", "readonly", "serializeblob",
   "deserializeblob". Of the class "dictionary_entry": "getkey", "getvalue",
   "getvalues". */

/* ---- creation ---- */
KIV_API dictionary *dictionary_new(void);
/* slotcount 0 gives the hash table's default (59 slots). */
KIV_API dictionary *dictionary_new_sized(long slotcount);
/* Frees a dictionary with everything it owns (as object_free does). */
KIV_API void dictionary_free(dictionary *d);
/* An entry holding the key and a copy of the atom (an empty atom when null), flags 0. */
KIV_API dictionary_entry *dictionary_entry_new(symbol *key, const atom *value);
/* Frees the entry's value when it owns it and leaves an empty atom in its place. */
KIV_API void dictionary_entry_free(dictionary_entry *entry);

/* ---- storing (a key already present keeps its place and takes the new value) ---- */
KIV_API kiv_err dictionary_appendatom_flags(dictionary *d, symbol *key, const atom *value, long flags);
KIV_API kiv_err dictionary_appendatom(dictionary *d, symbol *key, const atom *value);
KIV_API kiv_err dictionary_appendlong(dictionary *d, symbol *key, int64_t value);
KIV_API kiv_err dictionary_appendfloat(dictionary *d, symbol *key, double value);
KIV_API kiv_err dictionary_appendsym(dictionary *d, symbol *key, symbol *value);
KIV_API kiv_err dictionary_appendobject(dictionary *d, symbol *key, void *value);
KIV_API kiv_err dictionary_appendobject_flags(dictionary *d, symbol *key, void *value, long flags);
/* -1 unless the object is of the class "dictionary". */
KIV_API kiv_err dictionary_appenddictionary(dictionary *d, symbol *key, void *value);
/* -1 unless the object is of the class "atomarray". */
KIV_API kiv_err dictionary_appendatomarray(dictionary *d, symbol *key, void *value);
/* A new "string" object holding a copy of the text. */
KIV_API kiv_err dictionary_appendstring(dictionary *d, symbol *key, const char *value);
/* Always an atomarray, even for one atom or none. With flags 0 (or 0x2000, which
   stores clones) the dictionary takes over the objects of the list. */
KIV_API kiv_err dictionary_appendatoms_flags(dictionary *d, symbol *key, long argc, const atom *argv, long flags);
KIV_API kiv_err dictionary_appendatoms(dictionary *d, symbol *key, long argc, const atom *argv);
/* The message buffer's atoms as by dictionary_appendatoms; -1 for an empty buffer. */
KIV_API kiv_err dictionary_appendbinbuf(dictionary *d, symbol *key, struct binbuf *b);

/* ---- reading. Typed reads turn a stored "string" object into a symbol for good;
   dictionary_getstring and dictionary_entryisstring do not. ---- */
KIV_API kiv_err dictionary_getlong(dictionary *d, symbol *key, int64_t *value);
KIV_API kiv_err dictionary_getfloat(dictionary *d, symbol *key, double *value);
KIV_API kiv_err dictionary_getsym(dictionary *d, symbol *key, symbol **value);
/* The text of a symbol, string object, separator or argument atom; "" otherwise.
   The text lives as long as the value. */
KIV_API kiv_err dictionary_getstring(dictionary *d, symbol *key, const char **value);
KIV_API kiv_err dictionary_getatom(dictionary *d, symbol *key, atom *value);
/* No copy: an atomarray's own atoms, else the entry's one atom. */
KIV_API kiv_err dictionary_getatoms_ext(dictionary *d, symbol *key, long convert, long *argc, atom **argv);
KIV_API kiv_err dictionary_getatoms(dictionary *d, symbol *key, long *argc, atom **argv);
/* Copies out: into the caller's array when *argc and *argv are set, else into a
   new block the caller frees with sysmem_freeptr. */
KIV_API kiv_err dictionary_copyatoms(dictionary *d, symbol *key, long *argc, atom **argv);
KIV_API kiv_err dictionary_getobject(dictionary *d, symbol *key, void **value);
/* The out value is set to the object even when it is of another class (result -1). */
KIV_API kiv_err dictionary_getdictionary(dictionary *d, symbol *key, void **value);
KIV_API kiv_err dictionary_getatomarray(dictionary *d, symbol *key, void **value);

/* ---- reading with a default: on failure the default is stored and the failure returned ---- */
KIV_API kiv_err dictionary_getdeflong(dictionary *d, symbol *key, int64_t *value, int64_t def);
KIV_API kiv_err dictionary_getdeffloat(dictionary *d, symbol *key, double *value, double def);
KIV_API kiv_err dictionary_getdefsym(dictionary *d, symbol *key, symbol **value, symbol *def);
KIV_API kiv_err dictionary_getdefstring(dictionary *d, symbol *key, const char **value, const char *def);
KIV_API kiv_err dictionary_getdefatom(dictionary *d, symbol *key, atom *value, const atom *def);
/* On failure only *argv is set (to def); the caller puts the default's count in *argc beforehand. */
KIV_API kiv_err dictionary_getdefatoms(dictionary *d, symbol *key, long *argc, atom **argv, atom *def);
KIV_API kiv_err dictionary_copydefatoms(dictionary *d, symbol *key, long *argc, atom **argv, atom *def);

/* ---- entries and keys ---- */
KIV_API long dictionary_hasentry(dictionary *d, symbol *key);
KIV_API long dictionary_getentrycount(dictionary *d);
/* The keys in a new array (free it with dictionary_freekeys); count 0 leaves it null. */
KIV_API kiv_err dictionary_getkeys(dictionary *d, long *count, symbol ***keys);
KIV_API kiv_err dictionary_getkeys_ordered(dictionary *d, long *count, symbol ***keys);
KIV_API void dictionary_freekeys(dictionary *d, long count, symbol **keys);
/* Removes the entry and frees the value it owns. */
KIV_API kiv_err dictionary_deleteentry(dictionary *d, symbol *key);
/* Removes the entry but leaves its value alive. */
KIV_API kiv_err dictionary_chuckentry(dictionary *d, symbol *key);
KIV_API kiv_err dictionary_clear(dictionary *d);
/* Read-only mode: the containers stop locking (only one thread may then change it). */
KIV_API kiv_err dictionary_readonly(dictionary *d, long readonly);
/* Calls fun(entry, arg) for every entry in insertion order. */
KIV_API void dictionary_funall(dictionary *d, dictionary_fun fun, void *arg);
KIV_API symbol *dictionary_entry_getkey(dictionary_entry *entry);
KIV_API void dictionary_entry_getvalue(dictionary_entry *entry, atom *value);
KIV_API kiv_err dictionary_entry_getvalues(dictionary_entry *entry, long *argc, atom **argv);
KIV_API long dictionary_entryisdictionary(dictionary *d, symbol *key);
KIV_API long dictionary_entryisatomarray(dictionary *d, symbol *key);
KIV_API long dictionary_entryisstring(dictionary *d, symbol *key);

/* ---- copies and merges: owned objects are cloned, references shared ---- */
KIV_API dictionary *dictionary_clone(dictionary *src);
KIV_API kiv_err dictionary_clone_to_existing(dictionary *src, dictionary *dst);
KIV_API kiv_err dictionary_merge_to_existing(dictionary *src, dictionary *dst);
/* Note the order of the arguments: the destination first. */
KIV_API kiv_err dictionary_copyunique(dictionary *dst, dictionary *src);
/* keys: a null-terminated array of the keys to copy. */
KIV_API kiv_err dictionary_copyentries(dictionary *src, dictionary *dst, symbol **keys);

/* ---- the transaction lock, for callers that make several calls as one step ---- */
KIV_API kiv_err dictionary_transaction_lock(dictionary *d);
KIV_API kiv_err dictionary_transaction_unlock(dictionary *d);

/* ---- files ---- */
/* Reads a JSON text file into a new dictionary (*d null when the text held
   another kind of value). 0, the path layer's error, the read error, or -1. */
KIV_API kiv_err dictionary_read(const char *filename, short path, dictionary **d);
/* Writes the dictionary as JSON text into a file of type JSON, replacing an
   existing file only once the new text is wholly written. 0 or the file error. */
KIV_API kiv_err dictionary_write(dictionary *d, const char *filename, short path);

KIV_END_DECLS

#endif
