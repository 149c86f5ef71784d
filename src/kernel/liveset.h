// The registry of live memory blocks: a set of block addresses that answers
// "is this a live block?" without ever reading the block itself. Lookups take
// no lock and allocate nothing; inserts and removes are single atomic bit
// operations (an insert takes a lock only when it is the first in a new
// megabyte of addresses). Addresses are those of blocks: 16-byte aligned user
// addresses below 2^48.
#pragma once

#include <cstddef>
#include <cstdint>

// The registry only compares addresses: it never reads what they point to.
#if defined(__GNUC__) && !defined(__clang__)
#define KIV_ADDRESS_ONLY(n) __attribute__((access(none, n)))
#else
#define KIV_ADDRESS_ONLY(n)
#endif

namespace kiv {

// Enters a block address (an address already entered stays entered). False
// when the registry could not grow (out of memory) or the address is not one
// a block can have (not 16-byte aligned, or beyond 48 bits).
KIV_ADDRESS_ONLY(1) bool liveset_insert(const void *p);

enum class liveset_removal { removed, absent, refused };

// Removes a block address. When accept is given, it is called with the
// address once this call has claimed it (no other thread can remove it
// meanwhile, and lookups of it answer false) and may refuse the removal, which
// enters the address again.
liveset_removal liveset_remove(const void *p, bool (*accept)(const void *p) = nullptr);

// True when the address is entered. Lock-free, allocation-free.
KIV_ADDRESS_ONLY(1) bool liveset_contains(const void *p);

// Diagnostics for tests: live addresses, and bytes held by the registry's
// tables (current, and retired ones no longer in use but kept readable).
struct liveset_stats {
    size_t live;
    size_t table_bytes;
    size_t retired_bytes;
};
liveset_stats liveset_statistics();

}  // namespace kiv
