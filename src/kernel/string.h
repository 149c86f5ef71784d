// Kernel-internal side of the text object class "string": its class
// initialiser and the calls it makes into parts built elsewhere (text
// parsing into atoms, atoms written as text, and the replace-all helper).
#pragma once

#include "kiv/string.h"
#include "kiv/types.h"

namespace kiv {

// Defines the class "string", registers it in "nobox" and installs the
// text-object hooks of the atom functions (string_hooks). Idempotent; the
// object-system start-up calls it from its slot "strings".
void string_classinit();

// The class, or null before string_classinit.
class_record *string_class();

// True when x is a live object of the class "string".
bool is_string_object(const void *x);

// Calls the string messages make into parts provided elsewhere. Each starts at
// a default that answers failure and changes nothing; the providing part
// installs its function when it starts (tests install doubles and restore the
// defaults with string_seams_reset).
struct StringSeams {
    // Reads text into atoms with the atom tokenizer, following the atom-list
    // getter convention (atom_setparse). Default: count 0, -1.
    kiv_err (*setparse)(long *count, atom **atoms, const char *text);
    // Writes atoms as text into a new block when *text is null or *size is 0
    // (atom_gettext). Default: -1, nothing written.
    kiv_err (*gettext)(long count, atom *atoms, long *size, char **text, long flags);
    // A new kernel block holding text with every occurrence of find replaced
    // by replacement, case ignored when ignorecase is set (text_replaceall).
    // Default: null.
    char *(*replaceall)(const char *text, const char *find, const char *replacement, long ignorecase);
};
StringSeams &string_seams();
void string_seams_reset();

// A new string holding the length bytes at text (which need not be
// terminated) and a terminator, the text inside the string's own block when it
// is short enough (under 960 bytes; then its size is length + 1); null when
// it cannot be made so (no memory, or a subclass under construction): the
// caller then makes it as string_new would. c is the class "string".
string *string_new_inline(class_record *c, const char *text, size_t length);

}  // namespace kiv
