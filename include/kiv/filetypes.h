/* Four-character file types: the table of file-name suffixes and their types,
   the content sniffers that recognise a type from a file's first bytes, and
   file kinds, the named families of files the user sees as one thing.

   A type code holds four characters, the first in the most significant byte
   ('TEXT' is 0x54455854). Names are file names without folders, in UTF-8. */
#ifndef KIV_FILETYPES_H
#define KIV_FILETYPES_H

#include "kiv/types.h"
#include "kiv/sysfile.h"

KIV_BEGIN_DECLS

#define FILEFORMAT_SUFFIX_MAX 64     /* bytes of a suffix buffer */
#define FILEFORMAT_SNIFF_WINDOW 256  /* bytes a sniffer sees at most */

/* Flags of a row of the type table. */
enum {
    FILEFORMAT_HELPFILE = 1,  /* fileformat_stripsuffix leaves the suffix on */
    FILEFORMAT_IMAGE = 2,     /* listed as an image by file browsers */
    FILEFORMAT_BUNDLE = 4     /* a folder with this suffix counts as one file of the type */
};

/* A sniffer's test: the open file (null for bytes in memory), the window of
   leading bytes, 0, the number of valid bytes, the file's length and the
   sniffer's data. Non-zero when the bytes are of the sniffer's type. */
typedef long (*fileformat_sniffer)(sysfile *file, const unsigned char *window, long zero, int64_t valid,
                                   int64_t length, void *data);

/* The code of a symbol's first four characters, padded with blanks. */
KIV_API uint32_t symbol_tofourcc(symbol *s);
/* The symbol of a code's four characters, trailing blanks dropped. */
KIV_API symbol *gensym_fourcc(uint32_t type);

/* Copies a name's suffix (from its last ".", the dot included, at most 63
   characters) into suffix (64 bytes); 0 and an empty suffix when it has none. */
KIV_API long fileformat_suffix(const char *name, char *suffix);
/* Splits a name into base and suffix at its last "." past the first character. */
KIV_API void fileformat_divide(const char *name, char *suffix, char *base);
/* The type of the first row with that suffix (case ignored), 0 when none. */
KIV_API uint32_t fileformat_suffixtotype(symbol *suffix);
/* The name's lower-cased suffix when it is registered for one of the types,
   else empty (".xml" for a name base.kind.xml whose inner suffix matches none). */
KIV_API long fileformat_typesuffix(const char *name, char *suffix, const uint32_t *types, long count);
/* Removes the name's suffix in place when it is registered for one of the
   types, except a help file's suffix. 1 when removed. */
KIV_API long fileformat_stripsuffix(char *name, const uint32_t *types, long count);
/* Appends a sniffer of a type that wants bytes leading bytes (at most 256 are
   ever seen); a type that has a sniffer keeps it. 0, or -1 when refused. */
KIV_API long fileformat_installsniffer(uint32_t type, fileformat_sniffer test, uint64_t bytes, void *data);
/* The type of a file recognised by its content among the wanted types (all
   sniffers when count is 0 or less): 1 with *type written, else 0. */
KIV_API long fileformat_sniff(const char *name, short path, uint32_t *type, const uint32_t *types, long count);
/* The same over bytes in memory (the first 256 of them). */
KIV_API long fileformat_sniffdata(const void *bytes, int64_t length, uint32_t *type, const uint32_t *types,
                                  long count);

/* The kind of a file of a folder: 0 and its name, else -1 and "file", or
   "folder" for a folder that does not count as a file. */
KIV_API long filekind_getname(const char *name, short path, symbol **kind);
/* The types of a kind's suffix-and-type pairs in a new block the caller frees
   with sysmem_freeptr (*allocated then 1): 0, or -1 when there is no such kind. */
KIV_API long filekind_getfiletypes(symbol *kind, long *count, uint32_t **types, char *allocated);
/* The icon of a kind with one reference for the caller, or null. */
KIV_API void *filekind_nametoicon(symbol *kind);

KIV_END_DECLS

#endif
