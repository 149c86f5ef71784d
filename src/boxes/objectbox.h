// The object box class ("newobj", alias "newex") and its substitution table.
#pragma once

#include "kiv/types.h"

namespace kiv {

// The class slot "newobj": registers the class in the namespace "box".
void objectbox_install();

}  // namespace kiv

extern "C" {
/* Stores a substitution: a box typed with name then makes the text of the atoms. */
KIV_API void newobj_definesubstitution(symbol *name, long argc, atom *argv);
/* The substitution text stored for name, or null. */
KIV_API const char *newobj_substitution(symbol *name);
}
