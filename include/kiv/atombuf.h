/* Atom buffers: a bare kernel memory block holding an atom count and the
   atoms, used by object boxes for their text. Operations that append, prepend
   or replace make a new block, so callers hold an atom buffer through a pointer. */
#ifndef KIV_ATOMBUF_H
#define KIV_ATOMBUF_H

#include "kiv/types.h"
#include "kiv/sysmem.h"
#include "kiv/binbuf.h"

KIV_BEGIN_DECLS

typedef struct atombuf {
    int32_t count;
    atom atoms[1]; /* count atoms; the block always has room for at least one */
} atombuf;

/* A buffer of count atoms (a copy of atoms when given, else atoms of tag 0);
   null when memory is exhausted. Free it with atombuf_free. */
KIV_API atombuf *atombuf_new(long count, const atom *atoms);
KIV_API void atombuf_free(atombuf *x);
/* The count's low 16 bits. */
KIV_API long atombuf_count(atombuf *x);
/* Copy atom 0, or the atom at *index (advancing it). 0, or 1 past the end. */
KIV_API short atombuf_firstatom(atombuf *x, atom *a);
KIV_API short atombuf_next(atombuf *x, long *index, atom *a);
/* Overwrites the atom at 0 <= index < count. */
KIV_API void atombuf_subst(atombuf *x, const atom *a, long index);
/* Append, prepend or replace with a copy of the atoms, whose symbols are then
   converted as atombuf_set does; *x is freed and set to the new buffer. 0, or
   -4 when memory is exhausted (*x is then unchanged). The selector is ignored. */
KIV_API kiv_err atombuf_append(atombuf **x, symbol *s, long count, const atom *atoms);
KIV_API kiv_err atombuf_prepend(atombuf **x, symbol *s, long count, const atom *atoms);
KIV_API kiv_err atombuf_replace(atombuf **x, symbol *s, long count, const atom *atoms);
/* Converts the symbols of a range (";" and "," prefixes become separators,
   "$1" and "$1-x" argument atoms, backslash escapes are removed); start 0 and
   count 0 mean the whole buffer. */
KIV_API void atombuf_set(atombuf *x, long start, long count);
/* Frees *x and tokenizes the first length bytes of *text into a new buffer
   (readatom; atombuf_text_flags passes tokenizer flags to readatom_flags).
   0, or -4 when memory is exhausted (*x is then null). */
KIV_API kiv_err atombuf_text(atombuf **x, char **text, long length);
KIV_API kiv_err atombuf_text_flags(atombuf **x, char **text, long length, long flags);
/* Writes the atoms as message text into the handle from its start (no
   terminating zero) and its length to *size. 0, or 1 when the handle cannot
   grow (*size 0). The _flags form takes the saved text form's escape flags. */
KIV_API short atombuf_totext(atombuf *x, sysmem_handle *h, long *size);
KIV_API short atombuf_totext_flags(atombuf *x, sysmem_handle *h, long *size, long flags);
/* Evaluates the atoms as messages; with arguments, $1 is argv[0] (at most 19
   arguments). The result of the last message sent, or null. */
KIV_API void *atombuf_eval(atombuf *x, long argc, atom *argv, void *receiver);
/* Replaces argument references "#1" ... by argv[1] ... (a missing argument
   gives the long 0). 1 when any atom was a reference, else 0. */
KIV_API long atombuf_replacepoundargs(atombuf *x, long argc, atom *argv);
KIV_API long atombuf_replacepoundargs_imp(atombuf *x, long argc, atom *argv, char marker, long placeholder);
/* Bit 1: the first atom is the symbol "patcher" or "p"; bit 2: an atom before
   the last is a semicolon or a comma. */
KIV_API long atombuf_misc(atombuf *x);
/* Copies the first min(max, count) atoms into out in their saved form:
   symbols escaped, separators as the symbols ";" and ",", argument atoms as
   the symbols "$1" and "$1-x"; object atoms leave their slot unchanged. */
KIV_API void atombuf_save(atombuf *x, atom *out, long max);
/* A new buffer holding a copy of a message buffer's atoms; null on failure. */
KIV_API atombuf *atombuf_frombinbuf(binbuf *b);

KIV_END_DECLS

#endif
