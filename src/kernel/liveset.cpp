// The registry of live memory blocks. Every kernel block is entered when it is
// allocated and removed when it is freed, so "is this a live block?" (double
// frees, stale object pointers) is answered without reading freed memory.
//
// Layout: one bit per 16-byte granule of the address space, in leaves of
// 8 KB that each cover 1 MB, found through a four-level radix tree (9, 9 and
// 10 address bits above the leaf; 48-bit user addresses). A block's bit is
// the one of its first user byte, which the allocator aligns to 16 bytes.
// Entering and removing are single atomic bit operations on the leaf word, so
// neither takes a lock; the atomic clear also decides which of two racing
// removals of the same address wins. Lookups are plain acquire loads. Nodes
// and leaves are made on first use under one lock and never freed: their
// total follows the span of addresses the allocator has ever handed out (one
// bit per 16 bytes, about 0.8% of it), not the number of frees. Blocks
// allocated one after another sit side by side in memory, and so do their
// bits, which keeps the registry's working set small.
#include "kernel/liveset.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <mutex>
#include <new>
#include <type_traits>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/sysmem_internal.h"

namespace kiv {

namespace liveset_layout {
constinit std::atomic<Node2 *> g_root[size_t{1} << kRootBits] = {};
}  // namespace liveset_layout

namespace {

using namespace liveset_layout;
static_assert(alignof(std::max_align_t) >= (size_t{1} << kGranuleShift),
              "malloc must align blocks to the registry's granule");

// Made-on-first-use nodes are created under this lock (rare: once per
// megabyte of new address space); nothing else takes it.
constinit std::mutex g_grow_lock;
Leaf *g_leaves = nullptr;     // under g_grow_lock
size_t g_node_bytes = 0;      // under g_grow_lock

// Loads the child in slot, making it (value-initialised) under the grow lock
// when it is missing. Null when out of memory.
template <class T>
T *child(std::atomic<T *> &slot) {
    T *c = slot.load(std::memory_order_acquire);
    if (c) return c;
    std::lock_guard<std::mutex> guard(g_grow_lock);
    c = slot.load(std::memory_order_relaxed);
    if (c) return c;
    c = new (std::nothrow) T();
    if (!c) return nullptr;
    g_node_bytes += sizeof(T);
    if constexpr (std::is_same_v<T, Leaf>) {
        c->next = g_leaves;
        g_leaves = c;
    }
    slot.store(c, std::memory_order_release);
    return c;
}

// As find_word, making the nodes on the way when they are missing.
std::atomic<uint64_t> *make_word(uintptr_t a) {
    Node2 *n2 = child(g_root[root_index(a)]);
    if (!n2) return nullptr;
    Node3 *n3 = child(n2->children[l2_index(a)]);
    if (!n3) return nullptr;
    Leaf *leaf = child(n3->leaves[l3_index(a)]);
    if (!leaf) return nullptr;
    return &leaf->words[word_index(a)];
}

}  // namespace

bool liveset_insert(const void *p) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (!representable(a)) return false;
    std::atomic<uint64_t> *w = find_word(a);
    if (!w) w = make_word(a);
    if (!w) return false;
    // The next insert or removal in this megabyte finds the leaf at once.
    find_leaf_and_remember(a);
    // Release: whoever finds the bit also sees the block's header.
    w->fetch_or(bit_of(a), std::memory_order_release);
    return true;
}

liveset_removal liveset_remove(const void *p, bool (*accept)(const void *p)) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (!representable(a)) return liveset_removal::absent;
    std::atomic<uint64_t> *w = find_word(a);
    if (!w) return liveset_removal::absent;
    // Clearing the bit claims the address: of two racing removals exactly one
    // sees it set.
    if (!liveset_clear_bit(w, a)) return liveset_removal::absent;
    if (accept && !accept(p)) {
        w->fetch_or(bit_of(a), std::memory_order_release);  // refused: the block stays live
        return liveset_removal::refused;
    }
    return liveset_removal::removed;
}

bool liveset_contains(const void *p) { return liveset_contains_inline(p); }

liveset_stats liveset_statistics() {
    liveset_stats st{0, 0, 0};
    std::lock_guard<std::mutex> guard(g_grow_lock);
    for (const Leaf *leaf = g_leaves; leaf; leaf = leaf->next)
        for (const auto &word : leaf->words) st.live += size_t(std::popcount(word.load(std::memory_order_relaxed)));
    st.table_bytes = g_node_bytes;
    return st;
}

bool block_is_live(const void *p) { return liveset_contains(p); }

// The block is live before its first two words are read.
bool object_is_valid(const void *p) { return liveset_contains(p) && object_words(p); }

}  // namespace kiv
