/* Message buffers: atoms in compact storage, where semicolons separate
   messages to named receivers and commas messages to one receiver; their text
   form, the atom tokenizer, text and binary files, and evaluation. */
#ifndef KIV_BINBUF_H
#define KIV_BINBUF_H

#include "kiv/types.h"
#include "kiv/sysmem.h"

KIV_BEGIN_DECLS

/* A message buffer (class "binbuf"). The data handle holds the type area (one
   tag byte per atom and a zero byte, reserved up to typesize bytes) followed by
   the value area (8 bytes for each atom of tag 1 to 4, 12 or 13, in order). */
typedef struct binbuf {
    messlist_entry *messlist;  /* the short object header */
    uint64_t magic;
    sysmem_handle *data;
    int32_t typesize;  /* bytes reserved for the type area */
    int32_t count;     /* atoms */
    int32_t used;      /* typesize plus the value bytes */
} binbuf;

/* An empty buffer; null when it cannot be made. Free it with freeobject. */
KIV_API binbuf *binbuf_new(void);
/* Empties the buffer (its data block keeps its capacity). */
KIV_API void binbuf_reset(binbuf *b);

/* binbuf_set and binbuf_append first convert the caller's symbol atoms in place
   (";" and "," prefixes become separators, "$1" and "$1-x" argument atoms,
   backslash escapes are removed). set empties the buffer first; append keeps a
   growth reserve. 0, or -1 when the data cannot grow. The selector is ignored. */
KIV_API kiv_err binbuf_set(binbuf *b, symbol *s, short argc, atom *argv);
KIV_API kiv_err binbuf_append(binbuf *b, symbol *s, short argc, atom *argv);
/* Appends atoms as they are (tags other than long, float, symbol, object,
   separators and argument atoms are skipped). grow keeps a reserve in the type
   area; keep leaves a data handle that is already long enough as it is.
   0, or -1 after "couldn't grow binbuf to %ld". */
KIV_API kiv_err binbuf_addatoms(binbuf *b, long argc, const atom *argv, long grow, long keep);
/* Appends one message and a semicolon. More than 4096 atoms post "message too
   long" and only the first 4096 are kept. Symbols "#1" become $1 and "#1-x"
   $1-x (converted in place). */
KIV_API void binbuf_insert(binbuf *b, symbol *s, short argc, atom *argv);
/* Appends one message built from type letters and values: "f" a double (stored
   at single precision), "l" an int (widened to 64 bits), "o" an object, "s" a symbol; other letters
   take no value. At most 32 atoms. */
KIV_API void binbuf_vinsert(binbuf *b, const char *types, ...);

/* Parses text (the first size bytes of the handle's text) and appends it, the
   separators as the symbols ";" and ","; 0, or 1 when growing failed (the
   buffer is then emptied). Text that is not UTF-8 is read as Mac Roman. */
KIV_API short binbuf_addtext(binbuf *b, sysmem_handle *text, long size);
/* Empties the buffer and parses the text into it, separators kept. 0 or 1. */
KIV_API short binbuf_text(binbuf *b, sysmem_handle *text, long size);
/* Writes the text form into the handle from its start, without a terminating
   zero, and its length to *size. 0, or 1 when the handle cannot grow (*size 0).
   An empty buffer gives *size 0 and leaves the handle alone. */
KIV_API short binbuf_totext(binbuf *b, sysmem_handle *h, long *size);

/* Reads the atom at *typeoffset (its value at *stuffoffset of the value area)
   and advances both; 0, or 1 at the end (the atom's tag is then 0). Start with
   both offsets 0. */
KIV_API short binbuf_getatom(binbuf *b, long *typeoffset, long *stuffoffset, atom *a);
/* Removes the atoms of the type range [fromtype, totype) together with their
   values [fromstuff, tostuff) of the value area. */
KIV_API void binbuf_delete(binbuf *b, long fromtype, long totype, long fromstuff, long tostuff);

/* When the first atom is the symbol s: a new handle of 8 bytes per long atom
   directly after it whose first 32-bit slots hold the longs' low 32 bits, and
   their number; "extra baggage after table" when another atom follows. 0;
   1 when the first atom is not s; -1 when no handle can be had. */
KIV_API short binbuf_gethandle(binbuf *b, sysmem_handle **h, long *count, symbol *s);
/* The same for an atom list, the handle holding the 64-bit values ("extra
   baggage after %s"). 0; 1 when the first atom is not s; -1 without a handle. */
KIV_API short atoms_gettable(long argc, const atom *argv, sysmem_handle **h, long *count, symbol *s);
/* Appends count 32-bit integers of the handle as long atoms. */
KIV_API void binbuf_inshandle(binbuf *b, sysmem_handle *h, long count);

/* Evaluation. The receiver is where messages go until the first semicolon
   (null: the first atom names one). Each answers the result of the last
   message sent, or null.
   binbuf_eval: $1..$9 are the caller's first nine atoms (long 0 for missing
   ones); $0 in "$0-x" is a number unique to this evaluation. */
KIV_API void *binbuf_eval(binbuf *b, short argc, atom *argv, void *receiver);
/* binbuf_make: argv holds argc + 1 atoms: argv[0] is argument 0, argv[k] is $k. */
KIV_API void *binbuf_make(binbuf *b, short argc, atom *argv, void *receiver);
/* binbuf_evalargs: nine atoms for $1..$9 ($0 as for binbuf_eval). */
KIV_API void *binbuf_evalargs(binbuf *b, const atom *nine, void *receiver);
/* Evaluates a plain atom list; args holds nargs + 1 atoms, args[k] for $k. */
KIV_API void *atoms_eval(long argc, const atom *argv, long nargs, const atom *args, void *receiver);
/* For the old-patcher loader: a buffer beginning with the symbol "table" gives
   null; otherwise its messages are evaluated with the arguments as binbuf_make
   takes them and the newly made object is answered, else null. */
KIV_API void *binbuf_loadeval(binbuf *b, short argc, atom *argv);
/* 1 when the first atom is one of the symbols "kiv", "new", "#N" or "table". */
KIV_API long binbuf_isoldpatcher(binbuf *b);

/* Files. binary 0 reads or writes the text form (file type "TEXT"), otherwise
   the binary message form. binbuf_read empties the buffer first; 0 on success,
   1 or -1 on failure. binbuf_write: 0 on success, 1 on failure; a failed write
   leaves an existing file as it was. */
KIV_API short binbuf_read(binbuf *b, const char *name, short path, short binary);
KIV_API short binbuf_write(binbuf *b, const char *name, short path, short binary);
/* Reads a whole text file into a new handle; 0, or 1 on failure (posted). */
KIV_API short readtohandle(const char *name, short path, sysmem_handle **h, long *size);

/* The tokenizer. Reads one token of the text at offset *n (of length e) into
   the atom, using outstr (32768 bytes) for the token's text; 1, or 0 at the end
   of the text. *n advances past what was read. readatom follows the tokenizer
   mode; readatom_flags always uses the ordinary tokenizer, where flag 1 makes
   commas and flag 2 semicolons ordinary characters. */
#define READATOM_BUFSIZE 32768
KIV_API short readatom(char *outstr, char **text, long *n, long e, atom *a);
KIV_API short readatom_flags(char *outstr, char **text, long *n, long e, atom *a, long flags);
/* Mode 1 keeps the quotes of quoted parts without layout characters (for old
   patcher text); 0 is the ordinary tokenizer. The mode belongs to the calling
   thread. Answers the previous mode. */
KIV_API long readatom_setmode(long mode);

KIV_END_DECLS

#endif
