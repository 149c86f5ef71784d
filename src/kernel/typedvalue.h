// Kernel-internal side of typed value access: the va_list forms of the format
// calls (so that every format variant passes its arguments on whole), the
// scratch limit of the value-source letters, the start-up of the part and the
// seam through which argument replacement reads a patcher's arguments.
#pragma once

#include "kiv/sysmem.h"

#include <cstdarg>

#include "kiv/typedvalue.h"
#include "kiv/types.h"

namespace kiv {

// Atoms a local array holds: the format builder's result without a caller
// buffer, each value-source letter, and the typed arrays sent without allocation.
constexpr long TYPEDVALUE_LOCAL_ATOMS = 2048;
// Atoms atom_setparse keeps at most when it allocates.
constexpr long PARSE_MAX_ATOMS = 1048576;

kiv_err atom_setformat_va(long *count, atom **atoms, const char *fmt, va_list ap);
kiv_err atom_getformat_va(long count, atom *atoms, const char *fmt, va_list ap);
// attribute_new_format with its arguments as a va_list (for callers that pass
// their own variable arguments on, such as the attributes of attributes).
void *attribute_new_format_va(const char *name, symbol *type, long flags, const char *fmt, va_list ap);

// Installs this part's functions into the string class's seams (string_seams:
// setparse, gettext, replaceall). Idempotent; safe to call again after a test
// reset the seams. Belongs to the object-system start-up slot "strings".
void typedvalue_init();

// Calls into the patcher layer. Each starts at its default; the patcher layer
// installs its own function.
struct TypedValueSeams {
    // The arguments of a patcher, following the atom-list getter convention.
    // Default: the patcher's "arguments" attribute (object_attr_getvalueof),
    // which answers an error and no atoms for an object without one.
    kiv_err (*patcher_arguments)(void *patcher, long *count, atom **atoms);
};
TypedValueSeams &typedvalue_seams();
void typedvalue_seams_reset();

// An atom list handed out by a source under the getter convention (a kernel
// block the receiver frees); freed when it goes out of scope.
struct SourceAtoms {
    long count = 0;
    atom *atoms = nullptr;
    SourceAtoms() = default;
    SourceAtoms(const SourceAtoms &) = delete;
    SourceAtoms &operator=(const SourceAtoms &) = delete;
    ~SourceAtoms() {
        if (atoms) sysmem_freeptr(atoms);
    }
    long n() const { return atoms && count > 0 ? count : 0; }
};

}  // namespace kiv
