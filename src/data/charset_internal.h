// Internal side of the character-set layer: its start-up, the UTF-8/UTF-16
// conversions the system and path layers call at every boundary with the
// operating system, and a bounded percent-encoder for callers in the runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kiv/charset.h"
#include "os/utf8.h"

namespace kiv {

// Interns the encoding names and the symbols "convert" and
// "charset_converter", defines the class "charset_converter" and registers
// it in "nobox". Idempotent; belongs to the kernel's first start-up stage,
// after the object system.
void charset_init();

// A new zero-terminated UTF-16 copy of a zero-terminated UTF-8 text; *len
// (optional) receives the code units without the terminator. Null, with no
// post, when the text is not valid UTF-8 or memory is exhausted.
uint16_t *charset_utf8towide(const char *text, long *len);
// A new zero-terminated UTF-8 text from count UTF-16 code units (0: up to the
// terminator), normalised to NFC when it holds any byte above 127; *len
// (optional) receives its byte length. Null, with no post, on failure.
char *charset_widetoutf8(const uint16_t *text, long count, long *len);

// Percent-encodes text into dst of dstsize bytes. 0; -1 for a null pointer or
// when the encoded text and its terminator would not fit (dst then holds an
// empty text when it has room for one). Callers inside the runtime use this
// form; charset_urlencode trusts its caller's 3n+1 bytes.
long charset_urlencode_bounded(const char *text, char *dst, size_t dstsize);

// The ASCII scan and the UTF-8 repair live in the platform layer (os/utf8.h),
// below every room that takes text from outside.
using os::ascii_prefix;
using os::utf8_repair;

}  // namespace kiv
