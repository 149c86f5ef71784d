/* Binary message files (file type 'kivb'): a list of atoms in a compact byte
   form after a 4-byte version (2, little-endian). Its reader and writer, and two
   loaders that evaluate a file, or such bytes in memory, as messages.
   The reader and writer state is process-wide: one reader or writer at a time,
   from the thread that loads and saves files. */
#ifndef KIV_BINFILE_H
#define KIV_BINFILE_H

#include "kiv/types.h"
#include "kiv/sysmem.h"
#include "kiv/toolfile.h"

KIV_BEGIN_DECLS

#define BINFILE_VERSION 2

/* ---- reading ---- */

/* Reads the first four bytes of a file; *binary is 1 for a binary message file,
   0 for the old format (fourth byte 1). 0, or 1 after posting "%s: error %d
   opening file" (or "%s: error %d reading file" for fewer than four bytes). */
KIV_API short binbuf_peekformat(const char *name, short path, short *binary);
/* Opens a file as a reader positioned at its start, *binary set as by
   binbuf_peekformat; null after the same posts. */
KIV_API toolfile *binbuf_openfile(const char *name, short path, short *binary);
/* Reads the version. Not 2: answers 1 and changes nothing. Otherwise the reader
   becomes the current one, openflag is kept as the open flag, a new name table
   is made, and the answer is 0. */
KIV_API short binbuf_readbinaryheader(toolfile *reader, long openflag);
/* Reads the next atom of the current reader: 0, or -1 with tag 0 at the end of
   the data, after "bad file byte %d", or after an atom cut off by the end of the
   data ("%s: error %d reading file"). */
KIV_API short binbuf_readbinaryatom(atom *a);
/* A 1-byte unsigned, 2- or 4-byte signed little-endian integer of the current
   reader; other sizes post "bf_getlong: data size error %d" and give 0. */
KIV_API long bf_getlong(long size);
/* Reads a zero-terminated name from the current reader (its first 4095 bytes
   kept) and enters it as the next name of the table. Null when cut off. */
KIV_API symbol *bf_getname(void);
/* Frees the current reader (closing its file) and its name table. */
KIV_API void binbuf_closebinaryreader(void);

/* ---- writing ---- */

/* Opens the writer for a file in a folder: the bytes go to a new temporary
   file beside it, which binbuf_freewritersymbols puts in its place. Writes the
   version. 0, or 1 after posting "%s: error %d creating file". */
KIV_API short binbuf_createwriter(const char *name, short path);
/* Writes one atom (longs beyond 32 bits post "bf_putatom: atom contains value
   too big for binbuf!" and are written cut to their low 32 bits). */
KIV_API void bf_putatom(const atom *a);
/* A symbol's name number in the file being written (a new number for a symbol
   not seen before). */
KIV_API long bf_symbolnumber(symbol *s);
/* Makes the writer's empty symbol table; 0, or -1 without memory. */
KIV_API long bf_newsymboltable(void);
/* The last step of writing, after the writer stream was freed: releases the
   symbol table; with errorflag 0, puts the written file in place of the old one
   (flushed to the storage device, then renamed over it). Answers errorflag, or
   the error of putting the file in place; a failure leaves the old file as it
   was. */
KIV_API short binbuf_freewritersymbols(short errorflag);

/* ---- loading for evaluation ---- */

/* Reads a whole binary message file and evaluates its atoms as messages, argc
   and argv (argc + 1 atoms, argv[k] for $k) standing for its arguments. The
   result of the last message, or null (a file beginning with the symbol
   "table" is not evaluated). Posts "%s: can't open, error %d", "%s: can't open,
   bad header." or "%s: can't read, out of memory" when it gives up. */
KIV_API void *binbuf_readbinaryfile(const char *name, short path, long argc, atom *argv);
/* The same for the bytes of a handle (header included); the handle is freed. */
KIV_API void *bf_singlefast(sysmem_handle *h, long size, long argc, atom *argv);

KIV_END_DECLS

#endif
