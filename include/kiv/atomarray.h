/* Atom arrays: a kernel object (class "atomarray", namespace "nobox") owning a
   resizable array of atoms. Dictionaries keep multi-atom values in them. */
#ifndef KIV_ATOMARRAY_H
#define KIV_ATOMARRAY_H

#include "kiv/types.h"
#include "kiv/sysmem.h"

KIV_BEGIN_DECLS

typedef struct atomarray {
    object_header header;
    int32_t count;  /* atoms */
    atom *atoms;    /* a kernel memory block of count atoms, null when empty */
    int32_t flags;  /* ATOMARRAY_FLAG_FREECHILDREN */
} atomarray;

/* With this flag, freeing the array frees the objects of its object atoms.
   No other operation frees them. */
#define ATOMARRAY_FLAG_FREECHILDREN 1

/* Called with each atom and the caller's argument. */
typedef void (*atomarray_fun)(atom *a, void *arg);

/* Functions that answer a result answer -1 for a null array. */

/* A new array holding a copy of the atoms (empty for count 0 or when the atoms
   cannot be allocated), flags 0; null when the object cannot be made. */
KIV_API atomarray *atomarray_new(long count, const atom *atoms);
/* Replaces the contents with a copy (the atoms may lie in the array itself);
   objects are never freed. 0; -1 for count 0 (the array is then empty) or when
   no block can be had; -2 for atoms null with a count. */
KIV_API kiv_err atomarray_setatoms(atomarray *x, long count, const atom *atoms);
/* The count and the array's own atoms (no copy). 0, or -1 for a null argument. */
KIV_API kiv_err atomarray_getatoms(atomarray *x, long *count, atom **atoms);
/* Copies the atoms out by the getter convention: into the caller's array when
   *count and *atoms are both set, else into a new block the caller frees. */
KIV_API kiv_err atomarray_copyatoms(atomarray *x, long *count, atom **atoms);
/* Copies the atom at 0 <= index < count. 0 or -1. */
KIV_API kiv_err atomarray_getindex(atomarray *x, long index, atom *a);
KIV_API long atomarray_getsize(atomarray *x);
KIV_API long atomarray_getflags(atomarray *x);
KIV_API void atomarray_flags(atomarray *x, long flags);
/* Append copies of atoms at the end. 0, or -1 when the block cannot grow (the
   array is then unchanged). */
KIV_API kiv_err atomarray_appendatom(atomarray *x, const atom *a);
KIV_API kiv_err atomarray_appendatoms(atomarray *x, long count, const atom *atoms);
/* Removes the atom at 0 <= index < count (its object is not freed). 0 or -1. */
KIV_API kiv_err atomarray_chuckindex(atomarray *x, long index);
/* Empties the array (objects are not freed). */
KIV_API kiv_err atomarray_clear(atomarray *x);
/* Calls fun(&atom, arg) for every atom in order. */
KIV_API void atomarray_funall(atomarray *x, atomarray_fun fun, void *arg);
/* A new array with a copy of the atoms and flags 0; null for a null array. */
KIV_API atomarray *atomarray_duplicate(atomarray *x);
/* A new array with the same flags whose object atoms hold clones of the
   objects ("object_clone"); an object that cannot be cloned leaves a null
   object atom. Null for a null array. */
KIV_API atomarray *atomarray_clone(atomarray *x);

/* Messages of the class, all for object_method: "setatoms", "setvalueof",
   "setatoms64" (count, atoms); "getatoms", "getatoms64" (long *count,
   atom **atoms); "copyatoms", "getvalueof" (long *count, atom **atoms);
   "getindex" (index, atom *); "setindex" (index, atom *); "duplicate";
   "getsize"; "object_clone"; "append" (atom *); "appendatoms" (count, atoms);
   "chuckindex" (index); "clear"; "funall" (fun, arg); "serializeblob"
   (sysmem_handle **: the array as JSON text); "deserializeblob" (ignored,
   zero-terminated JSON text: the array takes the parsed contents). */

KIV_END_DECLS

#endif
