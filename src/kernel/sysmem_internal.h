// Kernel-internal view of memory blocks: the two header words in front of
// every block, and the handle call the kernel uses without exporting it.
#pragma once

#include <atomic>
#include <cstdint>

#include "kiv/sysmem.h"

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
inline void untyped_epoch_advance() { g_untyped_epoch.fetch_add(untyped_epoch_step, std::memory_order_acq_rel); }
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
