// UTF-8 text from outside the program (files, messages, the clipboard,
// sockets, plug-ins, archive member names): the fast scan for plain ASCII and
// the strict check that repairs what is not well formed.
#pragma once

#include <cstddef>
#include <string>

namespace kiv::os {

// The length of the run of plain ASCII bytes (1 to 127) that starts text and
// lies within its first n bytes: it stops at a zero byte or a byte above 127.
// Reads eight bytes at a time, so whole files are checked at memory speed.
size_t ascii_prefix(const char *text, size_t n);

// Checks n bytes of text that came from outside (a file, a message, the
// clipboard, a socket, a plug-in) as strict UTF-8: no stray continuation, no
// cut sequence, no over-long form, no surrogate, nothing above U+10FFFF. True
// when the bytes are well formed (*out untouched); otherwise false, and *out
// receives a well-formed copy in which each invalid sequence is one U+FFFD.
// A zero byte is kept as it is.
bool utf8_repair(const char *text, size_t n, std::string *out);

}  // namespace kiv::os
