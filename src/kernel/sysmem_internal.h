// Kernel-internal view of memory blocks: the two header words in front of
// every block, and the handle call the kernel uses without exporting it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kernel/blockpool.h"
#include "kernel/liveset.h"
#include "kiv/sysmem.h"
#include "kiv/types.h"

// Under AddressSanitizer's leak checker every block comes from the system
// allocator, so that the sanitizer sees each one.
#if defined(__SANITIZE_ADDRESS__)
#define KIV_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_LEAK_CHECKER 1
#endif
#endif

namespace kiv {

// The two 64-bit words that precede the first user byte of a block taken
// from the system allocator (blocks of the small-block pool carry none: the
// pool keeps their size and tag beside them, see blockpool_meta).
struct block_header {
    uint64_t size;  // as requested
    uint64_t tag;   // block_tag_live while live, 0 once freed
};
static_assert(sizeof(block_header) == 16, "the block header is two 64-bit words");

constexpr uint64_t block_tag_live = 0x4C415247;   // "LARG"
constexpr uint64_t block_tag_small = 0x534D414C;  // "SMAL": accepted by free, written by nobody

// Every live block has at least two 64-bit words that may be read, and a
// block asked for with fewer than 16 bytes never holds the object magic in
// its second word (the allocator sets a byte of it that the block's user
// does not own): a live block whose first two words are a message list and
// the magic is an object, whatever its size.

// sysmem_newptr whose block has its first clear bytes zeroed (all of it when
// clear is size or more; none when 0): for the kernel's objects, whose own
// fields are cleared and whose trailing room is the caller's.
void *block_alloc_front_cleared(uint64_t size, uint64_t clear);

// Gives back a block the registry could not take (it could not grow), posts
// the allocation failure and answers null.
void *block_alloc_unregistered(void *p, uint64_t size);

namespace sysmem_detail {
// The allocation-failure test hook's first failing allocation on this thread
// (0: the hook is off; see sysmem_fail_from).
inline constinit thread_local uint64_t t_fail_from __attribute__((tls_model("initial-exec"))) = 0;

// Blocks from this size on (with their header) are mappings of their own,
// offered huge pages: the C library maps blocks this large afresh on every
// allocation, and each of their 4 KB pages then costs a page fault when it is
// first written, the whole of a large save or copy's time on a virtual
// machine. (Under the leak checker they stay the C library's.)
constexpr size_t kMappedBlockBytes = size_t{8} << 20;

// The pool's tags: the live tags cut to the 16 bits a pool block's record keeps.
constexpr uint16_t kPoolTagLive = 0x4C47;   // "GL"
constexpr uint16_t kPoolTagSmall = 0x534D;  // "MS"

// A block of fewer than 16 bytes gets a byte of its second word that its
// user does not own set, so that word never reads as the object magic.
inline void mark_short(void *p, uint64_t size) {
    if (size < 2 * sizeof(uint64_t)) static_cast<unsigned char *>(p)[15] = 0xFF;
}
}  // namespace sysmem_detail

// block_alloc_front_cleared, inline for the kernel's objects: a block the
// pool serves from the thread's cache is taken, its record filled and entered
// in the registry without a call (but for clearing it); anything else takes
// the call.
inline void *block_alloc_front_cleared_inline(uint64_t size, uint64_t clear) {
#ifndef KIV_LEAK_CHECKER
    if (size - 1 < blockpool_max_bytes && clear <= size && sysmem_detail::t_fail_from == 0) [[likely]] {
        void *p = blockpool_alloc_filled(static_cast<size_t>(size), static_cast<size_t>(clear),
                                         sysmem_detail::kPoolTagLive);
        if (!p) [[unlikely]]
            return block_alloc_front_cleared(size, clear);  // the pool is out of address space
        sysmem_detail::mark_short(p, size);
        if (!liveset_insert_inline(p)) [[unlikely]]
            return block_alloc_unregistered(p, size);
        return p;
    }
#endif
    return block_alloc_front_cleared(size, clear);
}

// The size asked for and the tag of a live block (the caller has asked the
// registry). The tag reads block_tag_live or block_tag_small for a block
// the allocator handed out.
uint64_t block_size_of(const void *p);
uint64_t block_tag_of(const void *p);
// Sets a live block's tag (for tests of the allocator's refusals).
void block_set_tag(void *p, uint64_t tag);
// Whether a live block came from the small-block pool.
bool block_is_pooled(const void *p);

// ---- the epoch of the methods untyped outlets keep ---------------------------------------
// A connection from an untyped outlet keeps the method it found with the
// epoch read before finding it, and calls it directly while the epoch is
// unchanged. The epoch moves on whenever what was found may no longer hold:
// a class's methods change, an object of a class that some connection keeps
// a method for (or an inlet) is freed, a block still carrying the object
// magic is freed, an object's message list is replaced.
// The epoch moves in steps of untyped_epoch_step, so that its low byte stays
// as it began (1) and a connection's key is the epoch with its kind or'ed
// into that byte. Hidden: read by every untyped send, with one instruction
// when nothing outside the kernel may refer to it.
constexpr uint64_t untyped_epoch_step = 256;
extern std::atomic<uint64_t> g_untyped_epoch __attribute__((visibility("hidden")));
inline uint64_t untyped_epoch() { return g_untyped_epoch.load(std::memory_order_acquire); }
// How many untyped outlets send through the typed path for the method their
// one connection kept (outlet.cpp). Each advance of the epoch returns them all
// to the untyped path (untyped_demote_all) before it returns.
extern std::atomic<uint32_t> g_untyped_promoted __attribute__((visibility("hidden")));
void untyped_demote_all();
inline void untyped_epoch_advance() {
    // With one thread nothing races the change: a plain add does. Otherwise
    // the add and the count's load are sequentially consistent, both: an
    // outlet promoted meanwhile either is counted here or reads the new epoch
    // after it counted itself, and then returns itself.
    if (os::single_threaded())
        g_untyped_epoch.store(g_untyped_epoch.load(std::memory_order_relaxed) + untyped_epoch_step,
                              std::memory_order_relaxed);
    else
        g_untyped_epoch.fetch_add(untyped_epoch_step, std::memory_order_seq_cst);
    if (g_untyped_promoted.load(std::memory_order_seq_cst)) untyped_demote_all();
}
// Classes whose objects a connection keeps a method for, one bit per hash of
// the class address (a bit shared by two classes only advances the epoch
// more often than needed).
extern std::atomic<uint64_t> g_untyped_classes[4];
inline unsigned untyped_class_bit(const void *c) { return unsigned(reinterpret_cast<uintptr_t>(c) >> 4) & 255u; }
inline void untyped_class_mark(const void *c) {
    unsigned b = untyped_class_bit(c);
    std::atomic<uint64_t> &w = g_untyped_classes[b >> 6];
    uint64_t bit = uint64_t(1) << (b & 63);
    if (!(w.load(std::memory_order_relaxed) & bit)) w.fetch_or(bit, std::memory_order_acq_rel);
}
inline bool untyped_class_marked(const void *c) {
    unsigned b = untyped_class_bit(c);
    return (g_untyped_classes[b >> 6].load(std::memory_order_relaxed) >> (b & 63)) & 1u;
}

// ---- freeing ------------------------------------------------------------------------------

namespace sysmem_detail {
// Posts that p cannot be freed (not a live block, or one whose tag is not live).
[[gnu::cold, gnu::noinline]] void report_bad_free(const void *p);
// For a block of the system allocator that the registry has claimed: gives it
// back when its tag is live and answers true, else changes nothing and answers
// false (the free is refused).
bool release_system_block(void *p);

// Gives back a block the live-block registry has just claimed for this free:
// true when it went back, false (the free is refused) when its tag is not
// live. With unmarked_object the caller has cleared the block's object magic.
template <bool unmarked_object>
inline bool release_claimed(const void *q) {
    // An object freed without freeobject (its magic is still there): no
    // kept method may be called on it any more. (Every live block has two
    // readable words; advancing for a block then refused costs a refresh.)
    if (!unmarked_object && static_cast<const uint64_t *>(q)[1] == KIV_OBJECT_MAGIC) untyped_epoch_advance();
#ifndef KIV_LEAK_CHECKER
    switch (blockpool_release_tagged(const_cast<void *>(q), kPoolTagLive, kPoolTagSmall)) {
    case blockpool_release_result::freed:
        return true;
    case blockpool_release_result::bad_tag:
        return false;
    case blockpool_release_result::not_pool:
        break;
    }
#endif
    return release_system_block(const_cast<void *>(q));
}
}  // namespace sysmem_detail

// sysmem_freeptr, inline for the kernel's own frees. Once the registry has
// claimed the block for this free, no other thread can free it meanwhile, so
// its words and its tag may be read. A pool block whose tag is right goes
// back to the freeing thread's cache at once (one look-up of its page), all
// without a call; one of the system allocator takes the call. A block that is
// not live, or whose tag is not, is reported and left as it is. With
// unmarked_object the caller has just found p a live object (so it is an
// entered block) and cleared its magic.
template <bool unmarked_object = false>
inline void block_free_inline(void *p) {
    if (!unmarked_object && !p) return;
    auto release = [](const void *q) { return sysmem_detail::release_claimed<unmarked_object>(q); };
    if (liveset_remove_inline<unmarked_object>(p, release) != liveset_removal::removed) [[unlikely]]
        sysmem_detail::report_bad_free(p);
}

// block_free_inline<true> of an object whose bit in the live-block registry
// lies in word (object_valid_word found it when the object was found valid):
// the registry is not searched again.
inline void block_free_entered(void *p, std::atomic<uint64_t> *word) {
    auto release = [](const void *q) { return sysmem_detail::release_claimed<true>(q); };
    if (liveset_remove_word(word, p, release) != liveset_removal::removed) [[unlikely]]
        sysmem_detail::report_bad_free(p);
}

// Appends a zero-terminated text to a handle so that it holds one
// zero-terminated text: when the handle's last byte is already a zero the
// text overwrites it. 0, or -1 for a null handle or text or when the handle
// cannot grow (the handle is then unchanged).
long sysmem_textandhand(const char *text, sysmem_handle *h);

// Test hook for allocation failure. After sysmem_fail_from(n) the n-th block
// allocation made by the calling thread from then on (1-based), and every
// later one on that thread, fails as if the system had no memory left (it is
// reported as such and answers null). n = 0 turns the hook off;
// sysmem_fail_from(UINT64_MAX) only counts. Other threads are not affected.
void sysmem_fail_from(uint64_t nth);
// The same hook failing only the n-th allocation: every other one, before
// and after it, is made. n = 0 turns the hook off.
void sysmem_fail_only(uint64_t nth);

// Block allocations made by the calling thread since its last
// sysmem_fail_from or sysmem_fail_only call (failed ones included).
uint64_t sysmem_allocations_counted();

}  // namespace kiv
