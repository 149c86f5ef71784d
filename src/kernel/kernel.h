// Kernel-internal state and helpers shared by the kernel's own source files:
// well-known symbols, the debug flag, liveness tests and start-up flags.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kiv/types.h"

namespace kiv {

// Well-known symbols, bound by symboltable_init so hot paths need no gensym.
extern symbol *sym_int, *sym_float, *sym_bang, *sym_list, *sym_anything, *sym_symbol, *sym_set, *sym_in1,
    *sym_in2, *sym_ft1, *sym_assist, *sym_dblclick, *sym_update, *sym_monitor, *sym_empty, *sym_a, *sym_b, *sym_c,
    *sym_d, *sym_e, *sym_f;

// The kernel's debug flag (switched by the global object's "debug" message).
extern std::atomic<bool> g_kernel_debug;

// Liveness: the block registry tells whether a pointer is the first user byte
// of a live kernel memory block. No freed memory is ever read to decide this.
bool block_is_live(const void *p);
// A valid object is a live block whose header carries the object magic.
bool object_is_valid(const void *p);

// Set once the object system has started (classes can be made and registered).
extern std::atomic<bool> g_objects_started;

}  // namespace kiv
