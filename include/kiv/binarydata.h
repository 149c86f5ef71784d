/* Blocks of raw bytes kept in dictionaries: stored under a key as an atom
   array of the byte count, a type symbol and a "string" object holding the
   bytes as 6-bit characters from ".A-Za-z0-9+" (least significant bits
   first, no padding). For plug-in libraries that keep state in dictionaries. */
#ifndef KIV_BINARYDATA_H
#define KIV_BINARYDATA_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct dictionary;
struct atomarray;

/* Stores count bytes under key in d (replacing an entry of that key) as the
   atom array [count, type, string]. 0, also when the atom array cannot be
   made (nothing is stored then); -1 when the text cannot be allocated or d
   or key is null. */
KIV_API kiv_err binarydata_appendtodictionary(const void *bytes, long count, symbol *key, symbol *type,
                                              struct dictionary *d);
/* Decodes such an atom array into a new zero-filled block (sysmem_newptr,
   freed by the caller) of the stored count. The three outputs are cleared
   first. 0; -1 for a null argument, fewer than three atoms, a count that is
   not positive, no text object, a character outside the alphabet or a
   failed allocation. */
KIV_API kiv_err atomarray_decodebinarydata(struct atomarray *a, char **bytes, long *count, symbol **type);

KIV_END_DECLS

#endif
