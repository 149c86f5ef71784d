/* The runtime's JSON reader and writer (classes "jsonreader" and "jsonwriter",
   namespace "nobox"), the helper that finds the end of a JSON object in a
   longer text, and the YAML hook that hands YAML files to the class "yaml" of
   an extension library. */
#ifndef KIV_JSON_H
#define KIV_JSON_H

#include "kiv/types.h"
#include "kiv/sysmem.h"

KIV_BEGIN_DECLS

struct dictionary;

/* Both records are private to the runtime; use the messages below through
   object_method (all are C-call methods) or the functions of this header. */
typedef struct jsonreader jsonreader;
typedef struct jsonwriter jsonwriter;

/* The size of the buffer that "errorstring" fills, terminator included. */
#define JSONREADER_ERRORSTRING_SIZE 256

/* The deepest nesting of objects and arrays a text may have; a deeper text
   fails to parse, so that nothing built from it needs unbounded recursion to
   be written or freed. */
#define JSONREADER_MAXDEPTH 512

/* Register the classes (idempotent; the constructors call them too).
   jsonreader_initclass answers 0, or -1 when the class cannot be made. */
KIV_API kiv_err jsonreader_initclass(void);
KIV_API kiv_err jsonwriter_initclass(void);

/* A new reader or writer, or null. Free them with object_free. */
KIV_API jsonreader *jsonreader_new(void);
KIV_API jsonwriter *jsonwriter_new(void);

/* Reader messages:
   "parse" (const char *text, atom *dst) -> long: -1 for a null argument, else
       the result of "parse_len" over the whole text.
   "parse_len" (const char *text, long length, atom *dst) -> long: as
       jsonreader_parse.
   "errorstring" (const char *text, char *buffer) -> 0: describes the last parse
       into a buffer of JSONREADER_ERRORSTRING_SIZE bytes.

   Parses length bytes of text (a zero byte ends the text earlier) into one
   atom: a "dictionary" object for a JSON object, an "atomarray" object for a
   JSON array; strings become "string" objects, true and false the longs 1 and
   0, null an atom of kind nothing. 0 on success, the value then in *dst, which
   the caller owns. 0 also for an empty text or one of blanks only, *dst then
   untouched. -1 for a text that is not complete JSON (including a text that
   ends before its value is closed); *dst is untouched and nothing built is
   kept. */
KIV_API kiv_err jsonreader_parse(jsonreader *x, const char *text, long length, atom *dst);
/* Writes "<message>: line=<n>, char=<n>, text='...<excerpt>'" about the last
   parse (or "error: none") into buffer, which must hold
   JSONREADER_ERRORSTRING_SIZE bytes; text is the text of that parse. 0. */
KIV_API kiv_err jsonreader_errorstring(jsonreader *x, const char *text, char *buffer);

/* Writer messages (every call appends to one growing text):
   "writedictionary" (struct dictionary *) -> 0;
   "writeatomarray" (object answering "getsize" and "getindex") -> 0;
   "writeatom" (atom *) -> 0, or -1 for kinds JSON has no form for (a text is
       written for them all the same);
   "getoutput" (sysmem_handle **) -> 0: the handle holding the zero-terminated
       text; its length covers the terminator. The writer keeps owning it;
   "detachoutput" (long flag): with a nonzero flag, freeing the writer leaves
       the handle to whoever took it. */
KIV_API kiv_err jsonwriter_writedictionary(jsonwriter *x, struct dictionary *d);
KIV_API kiv_err jsonwriter_writeatomarray(jsonwriter *x, void *array);
KIV_API kiv_err jsonwriter_writeatom(jsonwriter *x, const atom *a);
KIV_API kiv_err jsonwriter_getoutput(jsonwriter *x, sysmem_handle **out);
KIV_API kiv_err jsonwriter_detachoutput(jsonwriter *x, long detach);

/* The position just past the closing brace of the JSON object the text begins
   with, or null (no opening brace, or the text ends first). Braces inside
   double-quoted strings do not count; a backslash in a string escapes the
   character after it. */
KIV_API const char *json_findobjectend(const char *text);

/* The YAML hook. The class "yaml" (namespace "nobox", made without arguments)
   comes from an extension library and answers these two C-call messages: */
typedef long (*dictionary_yamlread_fn)(void *yaml, const char *filename, short path, struct dictionary **out);
typedef long (*dictionary_yamlwrite_fn)(void *yaml, struct dictionary *d, const char *filename, short path);

/* Makes the "yaml" object and keeps its two functions for the rest of the
   run. 0, or -1 when there is no such class or it lacks a function (tried
   again on the next use). */
KIV_API kiv_err yamlhook_init(void);
/* Read a dictionary from a YAML file, or write one: the extension's result
   (0 for success), or -1 when the hook cannot be made. */
KIV_API kiv_err yamlhook_read(const char *filename, short path, struct dictionary **out);
KIV_API kiv_err yamlhook_write(struct dictionary *d, const char *filename, short path);

KIV_END_DECLS

#endif
