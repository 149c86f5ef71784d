// The registry of live memory blocks: a set of block addresses that answers
// "is this a live block?" without ever reading the block itself. Lookups take
// no lock and allocate nothing; inserts and removes are single atomic bit
// operations, plain ones while the process has one thread (an insert takes a
// lock only when it is the first in a new megabyte of addresses). Addresses
// are those of blocks: 16-byte aligned user addresses below 2^48.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "os/os.h"

// The registry only compares addresses: it never reads what they point to.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIV_LIVESET_TSAN 1
#endif
#endif
#ifndef KIV_LIVESET_TSAN
#define KIV_LIVESET_TSAN 0
#endif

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

// The registry's layout, shared with liveset.cpp so that the lookup below can
// be inlined into hot paths: one bit per 16-byte granule, in leaves of 8 KB
// that each cover 1 MB, under a radix tree of 9, 9 and 10 address bits.
// Nodes and leaves are made on first use and never freed.
namespace liveset_layout {
constexpr unsigned kGranuleShift = 4;  // blocks start on 16-byte boundaries
constexpr unsigned kLeafShift = 20;    // a leaf covers 1 MB
constexpr unsigned kL3Bits = 10;       // a third-level node covers 1 GB
constexpr unsigned kL2Bits = 9;        // a second-level node covers 512 GB
constexpr unsigned kRootBits = 9;      // the root covers 256 TB
constexpr unsigned kAddressBits = kLeafShift + kL3Bits + kL2Bits + kRootBits;
static_assert(kAddressBits == 48, "the tree covers 48-bit user addresses");
constexpr size_t kLeafWords = (size_t{1} << (kLeafShift - kGranuleShift)) / 64;

struct Leaf {
    std::atomic<uint64_t> words[kLeafWords];
    Leaf *next = nullptr;  // every leaf, for the statistics
};
struct Node3 {
    std::atomic<Leaf *> leaves[size_t{1} << kL3Bits];
};
struct Node2 {
    std::atomic<Node3 *> children[size_t{1} << kL2Bits];
};
extern constinit std::atomic<Node2 *> g_root[size_t{1} << kRootBits];

inline bool representable(uintptr_t a) {
    return a != 0 && (a & ((uintptr_t{1} << kGranuleShift) - 1)) == 0 && (a >> kAddressBits) == 0;
}
inline size_t root_index(uintptr_t a) { return a >> (kLeafShift + kL3Bits + kL2Bits); }
inline size_t l2_index(uintptr_t a) { return (a >> (kLeafShift + kL3Bits)) & ((size_t{1} << kL2Bits) - 1); }
inline size_t l3_index(uintptr_t a) { return (a >> kLeafShift) & ((size_t{1} << kL3Bits) - 1); }
inline size_t word_index(uintptr_t a) { return (a >> (kGranuleShift + 6)) & (kLeafWords - 1); }
inline uint64_t bit_of(uintptr_t a) { return uint64_t{1} << ((a >> kGranuleShift) & 63); }

// The leaf word that holds the bit of a, or null when no block was ever
// entered in its megabyte.
inline std::atomic<uint64_t> *find_word(uintptr_t a) {
    Node2 *n2 = g_root[root_index(a)].load(std::memory_order_acquire);
    if (!n2) return nullptr;
    Node3 *n3 = n2->children[l2_index(a)].load(std::memory_order_acquire);
    if (!n3) return nullptr;
    Leaf *leaf = n3->leaves[l3_index(a)].load(std::memory_order_acquire);
    if (!leaf) return nullptr;
    return &leaf->words[word_index(a)];
}

// The leaves a thread found last, by megabyte (direct-mapped). Leaves are
// never freed, so a remembered leaf stays the right one for its megabyte, and
// a lookup it serves reads one word instead of walking the tree. The kernel is
// linked into the program, never loaded later, so the initial-exec model holds.
constexpr size_t kRecentLeaves = 8;
// A remembered megabyte is keyed by its first address. The key of an address
// keeps its megabyte and its place in a granule, so that an address inside a
// granule (never a block's) matches no key; an empty slot holds a key no
// address has.
constexpr uintptr_t kKeyMask = ~(((uintptr_t{1} << kLeafShift) - 1) & ~((uintptr_t{1} << kGranuleShift) - 1));
constexpr uintptr_t kNoKey = ~uintptr_t{0};
static_assert((kNoKey & kKeyMask) != kNoKey, "no address has the empty key");
struct recent_leaves {
    uintptr_t key[kRecentLeaves];
    const Leaf *leaf[kRecentLeaves];
};
inline constinit thread_local recent_leaves t_recent __attribute__((tls_model("initial-exec"))) = {
    {kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey}, {}};
static_assert(kRecentLeaves == 8, "the initialiser above fills every slot");
inline size_t recent_slot(uintptr_t a) { return (a >> kLeafShift) & (kRecentLeaves - 1); }

// The leaf of a's megabyte, remembered for the next lookup; null when no block
// was ever entered in it.
[[gnu::noinline]] inline const Leaf *find_leaf_and_remember(uintptr_t a) {
    Node2 *n2 = g_root[root_index(a)].load(std::memory_order_acquire);
    if (!n2) return nullptr;
    Node3 *n3 = n2->children[l2_index(a)].load(std::memory_order_acquire);
    if (!n3) return nullptr;
    const Leaf *leaf = n3->leaves[l3_index(a)].load(std::memory_order_acquire);
    if (!leaf) return nullptr;
    size_t slot = recent_slot(a);
    t_recent.key[slot] = a & kKeyMask & ~((uintptr_t{1} << kGranuleShift) - 1);
    t_recent.leaf[slot] = leaf;
    return leaf;
}
}  // namespace liveset_layout

// liveset_contains, inline: for the message paths that check every receiver.
KIV_ADDRESS_ONLY(1) inline bool liveset_contains_inline(const void *p) {
    using namespace liveset_layout;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (!representable(a)) return false;
    size_t slot = recent_slot(a);
    const Leaf *leaf = t_recent.key[slot] == (a & kKeyMask) ? t_recent.leaf[slot] : find_leaf_and_remember(a);
    return leaf && (leaf->words[word_index(a)].load(std::memory_order_acquire) & bit_of(a));
}

// True when the address is entered and its leaf is one the thread remembers;
// false says only "not known here": the caller then asks liveset_contains
// (which remembers the leaf). Makes no call, so a fast path needs no frame.
KIV_ADDRESS_ONLY(1) inline bool liveset_known_live(const void *p) {
    using namespace liveset_layout;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    // Remembered keys are of representable addresses: an unaligned address or
    // one beyond 48 bits matches none.
    size_t slot = recent_slot(a);
    if (t_recent.key[slot] != (a & kKeyMask)) return false;
    return t_recent.leaf[slot]->words[word_index(a)].load(std::memory_order_acquire) & bit_of(a);
}

// liveset_insert, inline for the allocator: a block in a megabyte whose leaf
// the thread remembers is entered with one atomic or; anything else takes
// liveset_insert (which makes the nodes it needs).
KIV_ADDRESS_ONLY(1) inline bool liveset_insert_inline(const void *p) {
    using namespace liveset_layout;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    size_t slot = recent_slot(a);
    // Remembered keys are of representable addresses: an unaligned address or
    // one beyond 48 bits matches none.
    if (t_recent.key[slot] != (a & kKeyMask)) return liveset_insert(p);
    auto *w = const_cast<std::atomic<uint64_t> *>(&t_recent.leaf[slot]->words[word_index(a)]);
    // With one thread a plain write does (as in liveset_clear_bit, below).
    if (os::single_threaded()) {
        w->store(w->load(std::memory_order_relaxed) | bit_of(a), std::memory_order_relaxed);
        return true;
    }
    // Release: whoever finds the bit also sees the block's header.
    w->fetch_or(bit_of(a), std::memory_order_release);
    return true;
}

// Atomically clears one bit of a leaf word and answers whether it was set: of
// two racing clears exactly one sees it set. On x86-64 a single locked bit
// reset (no compare-and-swap loop; a locked instruction orders as acq_rel);
// ThreadSanitizer is given the plain atomic so that it sees the ordering.
inline bool liveset_clear_bit(std::atomic<uint64_t> *w, uintptr_t a) {
    // A process with one thread has no racing clear: a plain read and write
    // do.
    if (os::single_threaded()) {
        const uint64_t b = liveset_layout::bit_of(a);
        const uint64_t v = w->load(std::memory_order_relaxed);
        if (!(v & b)) return false;
        w->store(v & ~b, std::memory_order_relaxed);
        return true;
    }
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !KIV_LIVESET_TSAN
    bool was;
    uint64_t index = (a >> liveset_layout::kGranuleShift) & 63;
    asm volatile("lock btrq %2, %0" : "+m"(*reinterpret_cast<volatile uint64_t *>(w)), "=@ccc"(was) : "r"(index)
                 : "memory");
    return was;
#else
    uint64_t b = liveset_layout::bit_of(a);
    return w->fetch_and(~b, std::memory_order_acq_rel) & b;
#endif
}

// The leaf word that holds the bit of p when p is entered (its leaf is
// remembered for the next lookup), else null: for a caller that tests an
// address and later removes it (liveset_remove_word) without finding the word
// again. Leaves are never freed, so the word stays p's for good.
KIV_ADDRESS_ONLY(1) inline std::atomic<uint64_t> *liveset_entered_word(const void *p) {
    using namespace liveset_layout;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (!representable(a)) return nullptr;
    size_t slot = recent_slot(a);
    const Leaf *leaf = t_recent.key[slot] == (a & kKeyMask) ? t_recent.leaf[slot] : find_leaf_and_remember(a);
    if (!leaf) return nullptr;
    auto *w = const_cast<std::atomic<uint64_t> *>(&leaf->words[word_index(a)]);
    return (w->load(std::memory_order_acquire) & bit_of(a)) ? w : nullptr;
}

// liveset_remove of p, whose bit lies in the leaf word w (as
// liveset_entered_word answered it for p); accept (inlined by the compiler) is
// asked as liveset_remove asks it.
template <class Accept>
inline liveset_removal liveset_remove_word(std::atomic<uint64_t> *w, const void *p, Accept accept) {
    using namespace liveset_layout;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (!liveset_clear_bit(w, a)) return liveset_removal::absent;
    if (!accept(p)) {
        w->fetch_or(bit_of(a), std::memory_order_release);  // refused: the block stays live
        return liveset_removal::refused;
    }
    return liveset_removal::removed;
}

// liveset_remove for the allocator's free, inline: the word is found through
// the thread's remembered leaves, and accept (inlined by the compiler) is
// asked as liveset_remove asks it. With known_entered the caller has found p
// entered just before (so p is an address a block can have).
template <bool known_entered = false, class Accept>
inline liveset_removal liveset_remove_inline(const void *p, Accept accept) {
    using namespace liveset_layout;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (!known_entered && !representable(a)) return liveset_removal::absent;
    size_t slot = recent_slot(a);
    const Leaf *leaf = t_recent.key[slot] == (a & kKeyMask) ? t_recent.leaf[slot] : find_leaf_and_remember(a);
    if (!leaf) return liveset_removal::absent;
    return liveset_remove_word(const_cast<std::atomic<uint64_t> *>(&leaf->words[word_index(a)]), p, accept);
}

// Diagnostics for tests: live addresses, and bytes held by the registry's
// tables (current, and retired ones no longer in use but kept readable).
struct liveset_stats {
    size_t live;
    size_t table_bytes;
    size_t retired_bytes;
};
liveset_stats liveset_statistics();

}  // namespace kiv
