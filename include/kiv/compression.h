/* Compressed patcher text: bytes (in practice JSON text) deflated with zlib,
   written in the UI library's memory-block base-64 form and framed by marker
   lines, so that patcher content survives mail, posts and re-wrapping. Also
   the signed form of a dictionary (an RSA tag over the MD5 digest of its
   JSON text, carried inside compressed patcher text) and its two helpers. */
#ifndef KIV_COMPRESSION_H
#define KIV_COMPRESSION_H

#include "kiv/types.h"
#include "kiv/sysmem.h"

KIV_BEGIN_DECLS

struct dictionary;

/* The marker lines; both are 38 characters long. */
#define COMPRESSION_BEGIN_MARKER "----------begin_kiv5_patcher----------"
#define COMPRESSION_END_MARKER "-----------end_kiv5_patcher-----------"

/* The most bytes a compressed patcher text may inflate to (32 MB): a text
   that inflates to more is refused with an error, so that a pasted text of a
   few kilobytes cannot fill the memory. */
#define COMPRESSION_MAX_INFLATED 33554432L

/* Fills h with the marked text of length bytes: "<pre><code>", the begin
   marker, the encoded text in lines of 60 characters, the end marker and
   "</code></pre>", each line ended by CR LF, then a zero byte. The handle's
   length is the room reserved, which is more than the text: the text ends at
   its zero byte. 0, or -1 for a null handle or a negative length. */
KIV_API kiv_err compression_compressjson(const char *bytes, long length, sysmem_handle *h);
/* Finds the begin marker in the first length characters of text and
   inflates what follows it (up to the end marker) into h, followed by a zero
   byte; h's length counts the inflated bytes. Characters that cannot belong
   to the encoding are skipped. 0 (a damaged text gives 0 and an empty or
   partial handle; the length prefix is bounded by the characters that
   follow it), or -1 when no begin marker is found, length is -1 or the
   scratch buffer cannot be allocated (the handle is then unchanged), or when
   the text would inflate to more than COMPRESSION_MAX_INFLATED bytes (the
   error is posted and the handle holds an empty text). */
KIV_API kiv_err compression_decompressjson(const char *text, long length, sysmem_handle *h);
/* 1 when the begin marker starts below offset length - 38 of text, else 0. */
KIV_API long compression_iscompressedjson(const char *text, long length);
/* As compression_compressjson, but h gets the bare encoded text (no markers,
   line breaks or wrapper), ended by a zero byte. */
KIV_API kiv_err compression_compressjson_headless(const char *bytes, long length, sysmem_handle *h);
/* Inflates a bare encoded text of length characters into h. Never give it a
   marked text: the letters of the markers would be decoded as data. 0, or -1
   as for compression_decompressjson (less the marker). */
KIV_API kiv_err compression_decompressjson_headless(const char *text, long length, sysmem_handle *h);

/* The 32 lower-case hexadecimal characters of the MD5 digest of count bytes,
   in a new block (sysmem_newptr, freed by the caller) with its zero byte.
   0, or -1 for a count of 0 or a null text pointer. */
KIV_API kiv_err md5_hexdigest(const char *bytes, long count, char **text);
/* Applies the RSA key "exponent,modulus" (hexadecimal) to count bytes read
   as one unsigned integer, first byte least significant. *result gets a new
   zero-filled block (sysmem_newptr) of the result's length plus one holding
   the result bytes, least significant first; *length that length. 0, or -1
   for a null argument, a key text without a comma, a value of zero or a
   failed allocation (then *result is null and *length 0). */
KIV_API kiv_err rsa_applykey(const char *key, const char *bytes, long count, char **result, int32_t *length);

/* Writes the signed text of d into h: compressed patcher text of a block of
   the tag's length (8 bytes, little-endian), the tag and the JSON text of d.
   The tag is an integrity check for holders of the matching key, not a
   secure signature (MD5, unpadded RSA). 0, or -1. */
KIV_API kiv_err signedtext_fromdictionary(const char *key, struct dictionary *d, sysmem_handle *h);
/* Reads a signed text of length characters. When its tag matches the key,
   *d gets a new dictionary owned by the caller and the result is 0. A tag
   that does not match (or does not recover a whole 32-character digest)
   also gives 0 but leaves *d alone, so set *d to null before the call and
   check it afterwards. Other failures give -1 (also for a tag length that
   runs past the data) or the JSON reader's error. */
KIV_API kiv_err signedtext_todictionary(const char *key, const char *text, long length, struct dictionary **d);

KIV_END_DECLS

#endif
