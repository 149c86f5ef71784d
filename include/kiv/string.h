/* The text object: a growable zero-terminated UTF-8 text owned by an object
   of the class "string" (namespace "nobox"), so that texts can travel in
   object atoms and live in dictionaries. */
#ifndef KIV_STRING_H
#define KIV_STRING_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

typedef struct string {
    object_header header;
    char *text;     /* a kernel memory block holding the text, or null */
    uint32_t size;  /* bytes of the block the text may use, terminator included; at most 2^31 */
} string;

/* The largest size a string records. */
#define STRING_MAXSIZE 0x80000000u

/* A string holding a copy of the text (in a block of its length plus one);
   with a null text, a string without text. Null when the object cannot be made. */
KIV_API string *string_new(const char *text);
/* The text, or null for a string without text (or for anything not a string). */
KIV_API const char *string_getptr(string *x);
/* Grows the block to size bytes when it is smaller, keeping the text.
   0; -2 for an invalid string; -4 when the block cannot grow. */
KIV_API kiv_err string_reserve(string *x, long size);
/* Appends text. The block grows to size + 512 + the appended length whenever
   the two lengths together reach the size; the text never passes size - 1
   bytes and stays terminated. Answers the text, or null when nothing could
   be stored (invalid arguments, or no block could be made). */
KIV_API const char *string_append(string *x, const char *text);
/* Removes the last count characters (UTF-8 characters; all when there are
   fewer) and answers the new length in bytes. */
KIV_API long string_chop(string *x, long count);

/* Messages of the class, all called with object_method:
   "getptr" -> text; "reserve" (size); "append" (text); "clear"; "replace" (text);
   "substitute" (find, replacement, ignorecase); "chop" (count) -> length;
   "getvalueof" (long *count, atom **atoms); "setvalueof" (long count, atom *atoms);
   "getvaluetext" (long *size, char **text); "setvaluetext" (text);
   "setptr" (kernel block); "object_clone" -> new string;
   "serializeblob" (sysmem_handle **out); "deserializeblob" (long size, text).
   Those answering an error code answer 0 on success. */

KIV_END_DECLS

#endif
