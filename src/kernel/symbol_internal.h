// Kernel-internal view of the symbol table: the predefined records, the name
// hash, and the hooks through which later subsystems join the table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiv/types.h"

namespace kiv {

// The symbols that exist before start-up, in their fixed order. Records in
// static storage; their next field is never used.
constexpr int kPredefinedSymbolCount = 533;
extern symbol g_predefined_symbols[kPredefinedSymbolCount];
// The predefined names of the program's own box classes stand together.
constexpr int kPredefinedClassFirst = 383;
constexpr int kPredefinedClassCount = 143;

// Longest name kept; longer texts are cut to this many bytes.
constexpr size_t kSymbolMaxLength = 32767;

// The hash of a name of len bytes (at most the first 16 are hashed; names
// beginning "obj:" and longer than 16 bytes hash their last 16 instead).
uint32_t symbol_hash(const char *name, size_t len);

// True for one of the predefined records.
bool symbol_is_predefined(const symbol *s);

// The pool of recycled unique names (registration). Answers a name taken out
// of the pool when the pool holds enough of them, or null when there is no
// pool or it is too small. Null until registration installs it.
extern symbol *(*unique_pool_take_hook)();

}  // namespace kiv
