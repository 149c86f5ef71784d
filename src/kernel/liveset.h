// The registry of live memory blocks: a sharded set of block addresses that
// answers "is this a live block?" without ever reading the block itself.
// Lookups take no lock and allocate nothing; inserts and removes take the
// lock of one shard.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv {

// Enters a block address (an address already entered stays entered). False
// only when the registry could not grow (out of memory).
bool liveset_insert(const void *p);

enum class liveset_removal { removed, absent, refused };

// Removes a block address. When accept is given, it is called under the
// shard's lock with the (still live) address and may refuse the removal;
// no other thread can remove the address meanwhile.
liveset_removal liveset_remove(const void *p, bool (*accept)(const void *p) = nullptr);

// True when the address is entered. Lock-free, allocation-free.
bool liveset_contains(const void *p);

// Diagnostics for tests: live addresses, and bytes held by the registry's
// tables (current and retired).
struct liveset_stats {
    size_t live;
    size_t table_bytes;
    size_t retired_bytes;
};
liveset_stats liveset_statistics();

}  // namespace kiv
