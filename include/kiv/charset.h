/* Character sets: converters between named encodings, UTF-8 helpers
   (well-formedness, counting, moving by characters, percent-encoding),
   UTF-8 <-> UTF-16 with NFC normalisation, the encoding guess of a text
   buffer and Mac OS Roman text. Every text returned is a new kernel block
   owned by the caller (free it with sysmem_freeptr). */
#ifndef KIV_CHARSET_H
#define KIV_CHARSET_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* A converter between two encodings (class "charset_converter", namespace
   "nobox"): it records only the two code-page numbers, so one converter may
   serve any number of conversions and threads. Free it with object_free. */
typedef struct charset_converter {
    object_header header;
    int32_t source;  /* code-page number of the source encoding */
    int32_t target;  /* code-page number of the target encoding */
} charset_converter;

/* Registers the converter class and interns the encoding names: "utf-8",
   "utf-16" (big-endian), "utf-16be", "utf-16le", "iso-8859-1", "us-ascii",
   "ms-ansi", "macroman", "shift_jis", "binary". Called once at start-up;
   later calls do nothing. */
KIV_API void charset_initclass(void);

/* The code-page number of an encoding name symbol; 0 for "binary" and for
   any symbol that is not one of the names. */
KIV_API long charset_codepage(symbol *name);

/* A converter from the encoding named src to the one named dst; null (with
   an error post) when either name is missing or has no code page. */
KIV_API charset_converter *charset_converter_new(symbol *src, symbol *dst);
/* The "convert" message: converts len bytes of text into a new block (*out)
   of *outlen bytes, exactly the converted bytes. 0; -1 for bad arguments or
   a failed conversion; -4 for exhausted memory. */
KIV_API kiv_err charset_converter_convert(charset_converter *x, const char *text, int32_t len, char **out,
                                          int32_t *outlen);
/* Converts len bytes (a negative len: the text and its terminator) from the
   encoding src to the encoding dst. *out is required; on success it is a
   zero-terminated block and *outlen counts its bytes, terminator included.
   0, -1, or the negative code of the conversion. */
KIV_API kiv_err charset_convert(symbol *src, const char *text, long len, symbol *dst, char **out, long *outlen);

/* 1 when len bytes (a negative len: up to the terminator) are well-formed
   UTF-8, else 0. *isascii (optional) receives 1 when no byte above 127 was
   met before the scan ended. */
KIV_API long charset_isvalidutf8(const char *text, long len, long *isascii);
/* The number of characters of a zero-terminated UTF-8 text; *bytes
   (optional) receives its byte length. */
KIV_API long charset_utf8_count(const char *text, long *bytes);
/* The pointer n characters after text (before it when n is negative; never
   past the terminator); *bytes (optional) receives the signed distance.
   Moving back, the caller guarantees that n characters lie before text, and
   a stray continuation byte among them may be looked past by up to three
   bytes: code that knows where the text begins uses
   charset_utf8_offset_bounded. */
KIV_API char *charset_utf8_offset(const char *text, long n, long *bytes);
/* The same move inside a text that begins at start (text lies between start
   and the terminator): moving back stops at start and never reads a byte
   before it, whatever n is. Null (and *bytes 0) when start or text is null or
   text lies before start. */
KIV_API char *charset_utf8_offset_bounded(const char *start, const char *text, long n, long *bytes);
/* Percent-encodes a zero-terminated text into dst. dst must hold three bytes
   per input byte plus one. 0, or -1 for a null pointer. */
KIV_API kiv_err charset_urlencode(const char *text, char *dst);

/* A new zero-terminated UTF-16 copy of a zero-terminated UTF-8 text; *len
   (optional) receives its length in code units without the terminator (0 on
   failure). Null on failure. */
KIV_API uint16_t *charset_utf8tounicode(const char *text, long *len);
/* A new zero-terminated UTF-8 text, normalised to NFC, from count UTF-16 code
   units (count 0: the whole zero-terminated string); *len (optional)
   receives its byte length without the terminator. Null on failure. */
KIV_API char *charset_unicodetoutf8(const uint16_t *text, long count, long *len);
/* When any of the first len bytes is above 127: stores a new NFC copy of the
   zero-terminated text in *out and its size, terminator included, in *outsize
   (optional), and answers 1. Otherwise 0 and nothing stored. */
KIV_API long charset_utf8_nfc(const char *text, long len, char **out, long *outsize);

/* The encoding a buffer seems to hold: the symbol "utf-8", "utf-16le",
   "utf-16be", "binary" or "macroman". */
KIV_API symbol *charset_guessencoding(const char *buffer, long len);

/* Mac OS Roman text (a negative len: the zero-terminated text without its
   terminator) as a new UTF-8 block of *outlen bytes, not terminated. Null on failure. */
KIV_API char *charset_macromantoutf8(const char *text, long len, long *outlen);
/* The symbol itself when its name has no byte above 127, else the symbol of
   its name read as Mac OS Roman. */
KIV_API symbol *charset_symbol_macromantoutf8(symbol *s);

KIV_END_DECLS

#endif
