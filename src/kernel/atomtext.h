// Bounded text forms of atoms for the runtime's own use: the display text of
// one atom, the list text, and the saved text form read back by the tokenizer.
#pragma once

#include <cstddef>

#include "kiv/types.h"

namespace kiv {

// The longest text of one atom (display text or one escaped or quoted symbol).
constexpr size_t ATOM_TEXT_MAX = 32767;

// The display text of atom_string into buf (size bytes, always terminated when
// size > 0); answers the length written.
size_t atom_displaytext(const atom *a, char *buf, size_t size);

// The display text of atom_valuestring for a tag and a value (null reads as a
// zero value); answers the length written.
size_t atom_valuetext(long tag, const atom_value *value, char *buf, size_t size);

// Appends atom_catstring's text of the atom to the zero-terminated text in buf,
// a buffer of size bytes; what does not fit is cut. Answers the new length.
size_t atom_cattext(const atom *a, char *buf, size_t size);

// atoms_totext into a buffer of size bytes: the list text of the atoms, one
// trailing blank removed. Answers the length before that blank was removed.
long atoms_totext_bounded(char *buf, size_t size, long argc, const atom *argv);

// The saved text form of one atom (escape flags: 1 commas need no escape, 2
// semicolons need no escape, 4 a longer symbol holding such an unescaped
// separator is quoted, so it reads back as one atom). Writes at most size - 1 bytes and a terminator
// into buf and answers the length of the whole form, as snprintf does: a
// buffer of ATOM_SAVEDTEXT_MAX + 1 bytes always holds it.
constexpr size_t ATOM_SAVEDTEXT_MAX = ATOM_TEXT_MAX + 1;
size_t atom_savedtext(const atom *a, char *buf, size_t size, long flags);

}  // namespace kiv
