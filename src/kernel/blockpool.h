// The small-block pool behind kernel memory blocks: size classes of up to
// 1 KB carved from 64 KB pages, with a cache of free blocks per thread. A page
// whose blocks are all free again is kept for reuse or, beyond a small
// reserve, its memory is given back to the system (shortly after most of the
// recent peak of use is free again, or when the program asks for a trim); the
// pool's address space grows with its use and stays mapped.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiv {

// The largest request the pool serves, in bytes.
constexpr size_t blockpool_max_bytes = 1024;

// What the pool keeps beside each block it hands out, for its user (the
// memory blocks' size and tag): written by the user, never read by the pool.
struct blockpool_meta {
    uint16_t size;
    uint16_t tag;
};
static_assert(sizeof(blockpool_meta) == 4, "a record is one 32-bit word");

// Memory for bytes (1..blockpool_max_bytes), 16-byte aligned, or null when the
// pool cannot serve it (no more address space can be mapped): the caller then
// takes the memory from the system allocator. The memory is not cleared.
void *blockpool_alloc(size_t bytes);

// The record kept beside a block handed out by blockpool_alloc (mem is the
// block's address). Reads nothing but the pool's page table.
blockpool_meta *blockpool_meta_of(const void *mem);
// The same for any address: null unless it lies in a page of the pool that
// serves a class (where every live block of the pool lies); the class goes
// to *cls when cls is given (for blockpool_free_in_class).
blockpool_meta *blockpool_find_meta(const void *mem, unsigned *cls = nullptr);

// blockpool_alloc, also answering the block's record in *meta (without a
// look-up: the pool knows where it took the block from).
void *blockpool_alloc_recorded(size_t bytes, blockpool_meta **meta);

// blockpool_alloc for the memory blocks' allocator, in one call: the block's
// record gets size (bytes) and tag, and the block's first clear bytes (at
// most bytes) are zeroed. Null when the pool cannot serve it.
inline void *blockpool_alloc_filled(size_t bytes, size_t clear, uint16_t tag);

// True when mem lies in a page of the pool, i.e. it was handed out by
// blockpool_alloc. Reads nothing but the pool's page table.
bool blockpool_owns(const void *mem);

// Takes back memory handed out by blockpool_alloc (blockpool_owns(mem) must
// hold, and mem must not be in use or already given back: the caller decides
// that). Any thread may give back any block, during and after the end of its
// thread-local storage too.
void blockpool_free(void *mem);
// blockpool_free of a block whose class blockpool_find_meta answered.
void blockpool_free_in_class(void *mem, unsigned cls);

// What blockpool_release_tagged did with a block.
enum class blockpool_release_result { freed, bad_tag, not_pool };

// Takes back the block at mem when its record's tag is tag_a or tag_b: the
// tag is cleared and the block freed as blockpool_free_in_class frees it
// (freed). A record with another tag is left as it is (bad_tag); an address
// outside the pool's pages is not read (not_pool). The caller has decided
// that mem is not in use elsewhere (the live-block registry claimed it). One
// look-up of the page serves the record and the class. Inline (below): the
// memory blocks' free takes it without a call.
inline blockpool_release_result blockpool_release_tagged(void *mem, uint16_t tag_a, uint16_t tag_b);

// Sets whether the blocks the calling thread asks for from now on are
// short-lived (a document read and freed once it has been used): such blocks
// come from pages of their own, which hold no long-lived block, so that once
// they are freed their pages are empty and go back whole. Frees are not
// affected (any thread may free any block). Answers the previous setting.
bool blockpool_set_short_lived(bool on);

// Blocks asked for in a scope are short-lived (or, with false, long-lived:
// for what lives on, such as names interned while a document is read); the
// previous setting comes back at the scope's end.
class blockpool_lifetime_scope {
public:
    explicit blockpool_lifetime_scope(bool short_lived) : was_(blockpool_set_short_lived(short_lived)) {}
    ~blockpool_lifetime_scope() { blockpool_set_short_lived(was_); }
    blockpool_lifetime_scope(const blockpool_lifetime_scope &) = delete;
    blockpool_lifetime_scope &operator=(const blockpool_lifetime_scope &) = delete;

private:
    bool was_;
};

// Gives the empty pages kept beyond a few back to the system now, rather than
// when the grace period of the recent peak of use has passed (a pool at most
// half as full as its peak gives them back a moment after it became so).
// True when it gave any back. malloc_trim calls it too.
bool blockpool_trim();

// The bytes the pool uses for a request of bytes (its size class), or 0 when
// the pool does not serve such a request.
size_t blockpool_class_bytes(size_t bytes);

// Diagnostics for tests: free blocks of the class serving a request of bytes,
// in the calling thread's cache and given back to the class's pages.
struct blockpool_counts {
    size_t thread_cached;
    size_t shared;
};
blockpool_counts blockpool_free_counts(size_t bytes);

// Diagnostics for tests: pages serving a size class, empty pages kept ready,
// pages whose memory went back to the system, and the bytes of address space
// the pool has mapped.
struct blockpool_pages {
    size_t in_use;
    size_t kept;
    size_t returned;
    size_t reserved_bytes;
};
blockpool_pages blockpool_page_counts();
// For tests: how long after becoming empty enough the pool shrinks (from the
// next time it becomes so); answers the previous delay.
uint64_t blockpool_set_shrink_delay(uint64_t ns);


// ---- the allocation fast path, inline for the memory blocks' allocator --------
// (the layout of the thread caches and pages is the pool's own business: only
// the pool's code and the inline functions below use it)
namespace blockpool_detail {

// 16-byte steps up to 320 bytes (nearly every kernel block: objects, list
// elements, hash entries, short strings, box and cord records), then four
// classes per doubling.
constexpr size_t kSizeBytes[] = {16,  32,  48,  64,  80,  96,  112, 128, 144, 160, 176, 192, 208, 224,
                                 240, 256, 272, 288, 304, 320, 384, 448, 512, 640, 768, 896, 1024};
constexpr unsigned kSizes = sizeof kSizeBytes / sizeof kSizeBytes[0];
static_assert(kSizeBytes[kSizes - 1] == blockpool_max_bytes, "the last size serves the largest request");

// A class is a size and a lifetime: blocks asked for while the thread has
// short-lived blocks set (blockpool_set_short_lived) come from classes of
// their own, whose pages hold nothing else, so that once such blocks are
// freed their pages are empty and go back whole, instead of staying held by
// a few long-lived blocks made among them.
constexpr unsigned kClasses = 2 * kSizes;
constexpr std::array<size_t, kClasses> kClassBytes = [] {
    std::array<size_t, kClasses> t{};
    for (unsigned c = 0; c < kClasses; ++c) t[c] = kSizeBytes[c % kSizes];
    return t;
}();
static_assert(kClasses < 0xFF, "a page's class byte holds every class");

// Size of a request (the long-lived class), indexed by its size in 16-byte
// steps (rounded up).
constexpr std::array<uint8_t, blockpool_max_bytes / 16 + 1> kClassOfSteps = [] {
    std::array<uint8_t, blockpool_max_bytes / 16 + 1> t{};
    unsigned c = 0;
    for (size_t steps = 0; steps < t.size(); ++steps) {
        while (kSizeBytes[c] < steps * 16) ++c;
        t[steps] = static_cast<uint8_t>(c);
    }
    return t;
}();

inline unsigned class_of(size_t bytes) { return kClassOfSteps[(bytes + 15) >> 4]; }

constexpr unsigned kPageShift = 16;  // 64 KB pages
constexpr size_t kPageBytes = size_t{1} << kPageShift;

// A page of class c begins with one record per block (blockpool_meta: the
// size asked for and the tag, what a header in front of each block would
// otherwise hold), rounded up to a cache line (64 bytes), so that a block
// whose size is a multiple of 64 lies on whole lines: an outlet or a small
// object is one line, not halves of two (at most 60 bytes of a 64 KB page go
// unused for it); its blocks follow. A block's
// record is found from the block's address alone: its place in the page
// divided by the class size (a multiplication by a reciprocal that is exact
// for every offset inside a page).
struct PageLayout {
    uint32_t blocks[kClasses];    // blocks of the class in one page
    uint32_t first[kClasses];     // offset of the first block
    uint64_t inverse[kClasses];   // ceil(2^32 / class bytes)
};
constexpr PageLayout kLayout = [] {
    PageLayout l{};
    for (unsigned c = 0; c < kClasses; ++c) {
        size_t n = kPageBytes / (kClassBytes[c] + sizeof(blockpool_meta));
        size_t first = (n * sizeof(blockpool_meta) + 63) & ~size_t{63};
        while (first + n * kClassBytes[c] > kPageBytes) {
            --n;
            first = (n * sizeof(blockpool_meta) + 63) & ~size_t{63};
        }
        l.blocks[c] = static_cast<uint32_t>(n);
        l.first[c] = static_cast<uint32_t>(first);
        l.inverse[c] = ((uint64_t{1} << 32) + kClassBytes[c] - 1) / kClassBytes[c];
    }
    return l;
}();

inline char *load_ptr(const char *at) {
    char *v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
inline void store_ptr(char *at, char *v) { std::memcpy(at, &v, sizeof v); }

inline char *next_of(const char *m) { return load_ptr(m); }
inline void set_next(char *m, char *v) { store_ptr(m, v); }

// A block a few places further down a thread's list, as a prefetch hint, in
// the second word of a free block. A hint may be stale or no address
// at all: it is only ever prefetched, which reads nothing and never faults.
constexpr unsigned kAhead = 8;
inline char *ahead_of(const char *m) { return load_ptr(m + 8); }

// How far past the next block of a new page an allocation prefetches.
constexpr size_t kBumpAhead = 256;

struct Bin {
    char *head;      // free blocks
    char *spare;     // a full batch set aside
    char *bump;      // the rest of the page being carved, handed out in order
    char *bump_end;
    uint32_t count;  // blocks on head
    uint32_t spare_count;
    // The blocks freed last, by the length of the list they made (count %
    // kAhead): the slot a free writes holds the block freed when the list was
    // kAhead blocks shorter.
    char *recent[kAhead];
    // While every block on head came from one page (as blocks freed in the
    // order they were made do), that page's number, and the last block on
    // head: the list goes back to its page without a walk. kMixedRun once
    // blocks of another page joined, or when head came from elsewhere.
    uintptr_t run_page;
    char *tail;
};
constexpr uintptr_t kMixedRun = ~uintptr_t{0};  // no page has this number

enum : uint8_t { kFresh, kLive, kDead };

struct ThreadCache {
    Bin bins[kClasses];
    uint8_t state;
    uint8_t lifetime;  // 0, or kSizes while short-lived blocks are asked for
};

// Blocks per batch: about 8 KB of blocks, at least 32 and at most 128. (A
// batch going back to its pages costs a walk under the class's lock, so large
// classes move at least 32 blocks at a time.)
constexpr std::array<uint32_t, kClasses> kBatch = [] {
    std::array<uint32_t, kClasses> t{};
    for (unsigned c = 0; c < kClasses; ++c) {
        size_t n = 8192 / kClassBytes[c];
        t[c] = static_cast<uint32_t>(n < 32 ? 32 : n > 128 ? 128 : n);
    }
    return t;
}();

// The page table's class bytes, which a free reads to find a block's class
// from its address alone: a node per 4 GB of addresses, begun with one byte
// per page (0: not the pool's; kNoClass: a pool page that serves no class;
// else the class + 1). The rest of a node is the pool's own business.
constexpr unsigned kNodeShift = 32;
constexpr size_t kNodePages = size_t{1} << (kNodeShift - kPageShift);
constexpr size_t kNodes = size_t{1} << (47 - kNodeShift);  // user addresses below 2^47
constexpr uint8_t kNoClass = 0xFF;
struct NodeClasses {
    std::atomic<uint8_t> cls[kNodePages];
};
// Written once each (under the pool's region lock), read without a lock.
// Nodes are mapped when a segment first reaches their range and never unmapped.
extern std::atomic<NodeClasses *> g_nodes[kNodes];

inline size_t page_index(uintptr_t a) { return (a >> kPageShift) & (kNodePages - 1); }

// The page byte of address a (0 when no node maps it).
inline uint8_t page_byte(uintptr_t a) {
    const size_t i = a >> kNodeShift;
    if (i >= kNodes) return 0;
    const NodeClasses *n = g_nodes[i].load(std::memory_order_acquire);
    return n ? n->cls[page_index(a)].load(std::memory_order_acquire) : 0;
}

// Constant-initialised and trivially destructible: usable from the thread's
// start to its very end, destructors of other thread-local objects included.
inline constinit thread_local ThreadCache t_cache __attribute__((tls_model("initial-exec"))) = {};

// Refills the thread's cache of class c and answers a block (or null when no
// memory is left to map).
[[gnu::noinline]] char *alloc_slow(unsigned c);

// A block of class c, or null when no memory is left to map.
inline char *alloc_in(unsigned c) {
    Bin &b = t_cache.bins[c];
    char *m = b.head;
    if (m) [[likely]] {
        char *next = next_of(m);
        char *ahead = ahead_of(m);
        b.head = next;
        --b.count;
        // The next blocks of the list are written by the next allocations of
        // this class: start loading them now.
        __builtin_prefetch(next, 1);
        __builtin_prefetch(ahead, 1);
        return m;
    }
    m = b.bump;
    if (m != b.bump_end) {
        // The rest of a new page: the next blocks are written soon.
        char *next = m + kClassBytes[c];
        b.bump = next;
        __builtin_prefetch(next, 1);
        __builtin_prefetch(next + kBumpAhead, 1);
        return m;
    }
    return alloc_slow(c);
}

inline blockpool_meta *meta_in_page(uintptr_t a, unsigned c) {
    const uintptr_t page = a & ~(uintptr_t{kPageBytes} - 1);
    const uint64_t offset = a - page - kLayout.first[c];
    return reinterpret_cast<blockpool_meta *>(page) + ((offset * kLayout.inverse[c]) >> 32);
}

// Zeroes the first clear bytes of a block (the system's memset, out of line:
// compilers expand an inline one of bounded size into a slow string
// instruction).
[[gnu::noinline]] void clear_long(char *m, size_t clear);

// Zeroes the first clear bytes of a pool block, and for a short front the
// rest of its last 16 bytes as well (a block's class bytes are a multiple of
// 16 that holds them; what lies past clear is its user's to fill or nobody's):
// a few aligned stores, where a call or a string instruction would cost more
// than the clearing.
inline void clear_front(char *m, size_t clear) {
#if defined(__SSE2__)
    // Written out rather than as a loop, which compilers turn back into a
    // string instruction or a call.
    const __m128i zero = _mm_setzero_si128();
    auto *v = reinterpret_cast<__m128i *>(m);
    switch ((clear + 15) / 16) {
    case 8: _mm_store_si128(v + 7, zero); [[fallthrough]];
    case 7: _mm_store_si128(v + 6, zero); [[fallthrough]];
    case 6: _mm_store_si128(v + 5, zero); [[fallthrough]];
    case 5: _mm_store_si128(v + 4, zero); [[fallthrough]];
    case 4: _mm_store_si128(v + 3, zero); [[fallthrough]];
    case 3: _mm_store_si128(v + 2, zero); [[fallthrough]];
    case 2: _mm_store_si128(v + 1, zero); [[fallthrough]];
    case 1: _mm_store_si128(v, zero); return;
    default: break;
    }
#endif
    clear_long(m, clear);
}

// ---- the free fast path ----------------------------------------------------

inline void set_ahead(char *m, char *v) { store_ptr(m + 8, v); }

// The thread's list of class c reached a batch: it is set aside or goes back
// to its pages.
[[gnu::noinline]] void overflow(Bin &b, unsigned c);
// A free while the thread's cache is not live (not yet, or no more).
[[gnu::noinline]] void free_slow(ThreadCache &tc, unsigned c, char *m);

inline void push_local(Bin &b, unsigned c, char *m) {
    // The bin's fields are read once, before the block is written: a store
    // through the block's bytes may alias anything, so a field read after it
    // would be loaded again.
    char *const head = b.head;
    const uint32_t count = b.count + 1;
    char **const slot = &b.recent[count % kAhead];
    // The block freed when the list was kAhead blocks shorter is kAhead places
    // down the list, unless it was taken meanwhile: a hint.
    char *const ahead = *slot;
    const uintptr_t page = reinterpret_cast<uintptr_t>(m) >> kPageShift;
    uintptr_t run = b.run_page;
    if (count == 1) [[unlikely]] {
        b.tail = m;
        run = page;
    } else if (run != page) {
        run = kMixedRun;
    }
    set_next(m, head);
    set_ahead(m, ahead);
    *slot = m;
    b.head = m;
    b.count = count;
    b.run_page = run;
    if (count >= kBatch[c]) [[unlikely]]
        overflow(b, c);
}

// A free goes to the freeing thread's cache, whichever thread made the block.
inline void free_in(char *m, unsigned c) {
    ThreadCache &tc = t_cache;
    if (tc.state != kLive) [[unlikely]] {
        free_slow(tc, c, m);
        return;
    }
    push_local(tc.bins[c], c, m);
}

}  // namespace blockpool_detail

inline blockpool_release_result blockpool_release_tagged(void *mem, uint16_t tag_a, uint16_t tag_b) {
    using namespace blockpool_detail;
    const uintptr_t a = reinterpret_cast<uintptr_t>(mem);
    const uint8_t byte = page_byte(a);
    if (byte == 0 || byte == kNoClass) return blockpool_release_result::not_pool;
    const unsigned c = byte - 1u;
    blockpool_meta *meta = meta_in_page(a, c);
    if (meta->tag != tag_a && meta->tag != tag_b) return blockpool_release_result::bad_tag;
    meta->tag = 0;
    free_in(static_cast<char *>(mem), c);
    return blockpool_release_result::freed;
}

inline void *blockpool_alloc_filled(size_t bytes, size_t clear, uint16_t tag) {
    using namespace blockpool_detail;
    if (bytes == 0 || bytes > blockpool_max_bytes) [[unlikely]]
        return nullptr;
    const unsigned c = class_of(bytes) + t_cache.lifetime;
    char *m = alloc_in(c);
    if (!m) [[unlikely]]
        return nullptr;
    if (clear) clear_front(m, clear);
    // Size and tag in one 32-bit store.
    const blockpool_meta record{static_cast<uint16_t>(bytes), tag};
    uint32_t word;
    std::memcpy(&word, &record, sizeof word);
    std::memcpy(meta_in_page(reinterpret_cast<uintptr_t>(m), c), &word, sizeof word);
    return m;
}

}  // namespace kiv
