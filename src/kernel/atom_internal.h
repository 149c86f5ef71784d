// Kernel-internal helpers of the atom functions: the numeric conversion rule
// shared with other value readers, the incoming-symbol conversion used by the
// message and atom buffers, and the hooks through which atoms reach the text
// object class.
#pragma once

#include <cstdint>

#include "kiv/types.h"

namespace kiv {

// The text object class is installed later: until then no object is a text
// object as far as atoms are concerned. text_of answers the object's text (null
// when it has none); new_string makes a text object holding a copy of the text
// (null on failure).
struct StringHooks {
    const char *(*text_of)(void *string_object);
    void *(*new_string)(const char *text);
};
extern StringHooks string_hooks;

// The float-to-integer rule of atom values: truncation toward zero to a signed
// 32-bit integer; NaN and values outside that range give -2147483648.
int32_t atom_float_to_int32(double f);

// The cached class-name symbols of the type tests (interned on first use).
symbol *sym_string();
symbol *sym_atomarray();
symbol *sym_dictionary();
symbol *sym_object_clone();

// True when o is a live object whose class answers "object_clone": a null
// clone from it means the clone could not be made (memory ran out), not that
// the object has no clone. Copies fail then rather than lose the value.
bool object_gives_clones(void *o);
// Undoes the first n atoms of a copy being cloned: frees every object there
// that is not the one the original holds at the same place (a clone).
void free_clones(atom *made, const atom *originals, long n);

// Converts symbols handed in as atoms to what their text says: a text
// beginning with ";" or "," becomes a separator atom, "$" forms go through
// atom_parsedollar, every other symbol through atom_unescapesym. Used by the
// buffers that store atoms given as symbols.
void atoms_convertsymbols(long argc, atom *argv);

}  // namespace kiv
