// The small-block pool: size classes carved from pages of one reserved
// address range, a cache of free blocks per thread, shared lists per class.
//
// Layout. At the first request the pool reserves a large range of address
// space (no memory: PROT_NONE) and makes it usable two megabytes at a time as
// it is needed. The range is cut into 64 KB pages; a page serves one size
// class, and a table of one byte per page says which, so a free finds a
// block's class from its address alone. Blocks carved from a page one after
// another sit side by side, which keeps the live-block registry's bits (one
// per 16 bytes) dense.
//
// Free blocks are linked through their first two user words: the next block
// of a list, and, in the first block of a batch, the next batch. The header's
// size word holds the batch's length in a batch's first block, and in other
// free blocks a block some places further down the list, which an allocation
// prefetches so that reused blocks (freed in whatever order the program freed
// them) are in the cache when their turn comes. The header's tag word is left
// as the freeing code set it.
//
// Threads. Each thread keeps, per class, a list of free blocks, one full
// batch set aside, and the rest of the page it is carving. A free always goes
// to the freeing thread's cache, whichever thread made the block; when the
// list reaches a batch it becomes the set-aside batch and the previous one
// moves to the class's shared list (under the class's lock). An allocation
// takes from the list, then the set-aside batch, then the page being carved,
// then a whole batch from the shared list, then the rest of a page left by a
// thread that ended, then a new page. When the thread ends its cache is
// handed back to the shared lists; frees and allocations made after that (by
// later thread-local destructors) go to the shared lists directly.
//
// Memory is never given back to the system: freed blocks are kept for reuse
// by the process, so its footprint follows the peak of small blocks in use.
#include "kernel/blockpool.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace kiv {
namespace {

// 16-byte steps up to 256 bytes (nearly every kernel block: objects, list
// elements, hash entries, short strings), then four classes per doubling.
constexpr size_t kClassBytes[] = {32,  48,  64,  80,  96,  112, 128, 144, 160, 176, 192, 208,
                                  224, 240, 256, 320, 384, 448, 512, 640, 768, 896, 1024};
constexpr unsigned kClasses = sizeof kClassBytes / sizeof kClassBytes[0];
static_assert(kClassBytes[kClasses - 1] == blockpool_max_bytes, "the last class serves the largest request");

// Class of a request, indexed by its size in 16-byte steps (rounded up).
constexpr std::array<uint8_t, blockpool_max_bytes / 16 + 1> kClassOfSteps = [] {
    std::array<uint8_t, blockpool_max_bytes / 16 + 1> t{};
    unsigned c = 0;
    for (size_t steps = 0; steps < t.size(); ++steps) {
        while (kClassBytes[c] < steps * 16) ++c;
        t[steps] = static_cast<uint8_t>(c);
    }
    return t;
}();

inline unsigned class_of(size_t bytes) { return kClassOfSteps[(bytes + 15) >> 4]; }

// Blocks per batch: about 8 KB of blocks, at least 8 and at most 128.
constexpr std::array<uint32_t, kClasses> kBatch = [] {
    std::array<uint32_t, kClasses> t{};
    for (unsigned c = 0; c < kClasses; ++c) {
        size_t n = 8192 / kClassBytes[c];
        t[c] = static_cast<uint32_t>(n < 8 ? 8 : n > 128 ? 128 : n);
    }
    return t;
}();

constexpr unsigned kPageShift = 16;  // 64 KB pages
constexpr size_t kPageBytes = size_t{1} << kPageShift;
// Made usable in steps of 2 MB (aligned, so that a system that backs memory
// with huge pages by itself can do so). No huge pages are asked for: where the
// system defragments memory for them on demand, a first touch could stall.
constexpr size_t kCommitStep = size_t{2} << 20;

// Address space reserved at the first request: the first of these sizes the
// system grants. When none is granted, or the range is used up, the pool
// serves nothing more and blocks come from the system allocator.
constexpr size_t kReserveSizes[] = {size_t{16} << 30, size_t{4} << 30, size_t{1} << 30, size_t{256} << 20,
                                    size_t{64} << 20};
constexpr size_t kMaxPages = (size_t{16} << 30) >> kPageShift;

// The range: base and span are written once (span last) and read without a
// lock; the rest is under g_region_lock.
constinit std::atomic<uintptr_t> g_base{0};
constinit std::atomic<size_t> g_span{0};
constinit std::mutex g_region_lock;
constinit bool g_reserve_tried = false;
constinit char *g_next_page = nullptr;
constinit char *g_committed = nullptr;
constinit char *g_end = nullptr;
// Class + 1 of each page handed out (0: not yet used).
constinit std::atomic<uint8_t> g_page_class[kMaxPages] = {};

// ---- links kept in free blocks --------------------------------------------

inline char *load_ptr(const char *at) {
    char *v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
inline void store_ptr(char *at, char *v) { std::memcpy(at, &v, sizeof v); }

inline char *next_of(const char *m) { return load_ptr(m + 16); }
inline void set_next(char *m, char *v) { store_ptr(m + 16, v); }
inline char *next_batch_of(const char *m) { return load_ptr(m + 24); }
inline void set_next_batch(char *m, char *v) { store_ptr(m + 24, v); }
inline uint64_t count_of(const char *m) {
    uint64_t v;
    std::memcpy(&v, m, sizeof v);
    return v;
}
inline void set_count(char *m, uint64_t v) { std::memcpy(m, &v, sizeof v); }

// A block a few places further down a thread's list, as a prefetch hint, in
// the header's size word of a free block (where a batch's first block keeps
// the batch's length instead). A hint may be stale or no address at all: it
// is only ever prefetched, which reads nothing and never faults.
constexpr unsigned kAhead = 8;
inline char *ahead_of(const char *m) { return load_ptr(m); }
inline void set_ahead(char *m, char *v) { store_ptr(m, v); }

// ---- the shared lists -----------------------------------------------------

struct Shared {
    std::mutex lock;
    char *batches = nullptr;  // first blocks of batches
    size_t blocks = 0;
    // The uncarved rest of a page left by a thread that ended, for the next
    // thread that needs fresh blocks of the class.
    char *rest = nullptr;
    char *rest_end = nullptr;
};
constinit Shared g_shared[kClasses];

void push_batch(unsigned c, char *head, uint64_t count) {
    if (!head) return;
    Shared &s = g_shared[c];
    std::lock_guard<std::mutex> guard(s.lock);
    set_count(head, count);
    set_next_batch(head, s.batches);
    s.batches = head;
    s.blocks += count;
}

// Takes a whole batch; null when there is none. Its length goes to *count.
char *take_batch(unsigned c, uint32_t *count) {
    Shared &s = g_shared[c];
    std::lock_guard<std::mutex> guard(s.lock);
    char *head = s.batches;
    if (!head) return nullptr;
    *count = static_cast<uint32_t>(count_of(head));
    s.batches = next_batch_of(head);
    set_ahead(head, nullptr);
    s.blocks -= *count;
    return head;
}

// ---- pages ----------------------------------------------------------------

bool reserve_locked() {
    g_reserve_tried = true;
    for (size_t size : kReserveSizes) {
        void *p = mmap(nullptr, size + kCommitStep, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) continue;
        uintptr_t base = (reinterpret_cast<uintptr_t>(p) + kCommitStep - 1) & ~(kCommitStep - 1);
        g_next_page = g_committed = reinterpret_cast<char *>(base);
        g_end = g_next_page + size;
        g_base.store(base, std::memory_order_relaxed);
        g_span.store(size, std::memory_order_release);
        return true;
    }
    return false;
}

// A new page for class c, or null when the range is used up or cannot be
// made usable.
char *new_page(unsigned c) {
    std::lock_guard<std::mutex> guard(g_region_lock);
    if (!g_reserve_tried) reserve_locked();
    if (!g_next_page || g_end - g_next_page < static_cast<ptrdiff_t>(kPageBytes)) return nullptr;
    if (g_next_page + kPageBytes > g_committed) {
        if (mprotect(g_committed, kCommitStep, PROT_READ | PROT_WRITE) != 0) return nullptr;
        g_committed += kCommitStep;
    }
    char *page = g_next_page;
    g_next_page += kPageBytes;
    size_t index = static_cast<size_t>(page - reinterpret_cast<char *>(g_base.load(std::memory_order_relaxed))) >> kPageShift;
    g_page_class[index].store(static_cast<uint8_t>(c + 1), std::memory_order_relaxed);
    return page;
}

inline char *page_end(char *page, unsigned c) { return page + (kPageBytes / kClassBytes[c]) * kClassBytes[c]; }

// Links the blocks of [from, to) of class c into batches on the shared list.
void share_range(unsigned c, char *from, char *to) {
    const size_t size = kClassBytes[c];
    while (from < to) {
        char *head = from;
        uint32_t n = 0;
        char *prev = nullptr;
        for (; from < to && n < kBatch[c]; from += size, ++n) {
            if (prev) set_next(prev, from);
            set_ahead(from, to - from > static_cast<ptrdiff_t>(kAhead * size) ? from + kAhead * size : nullptr);
            prev = from;
        }
        set_next(prev, nullptr);
        push_batch(c, head, n);
    }
}

// Keeps the uncarved rest [from, to) of a page of class c for other threads:
// as it is when the shared list has no rest yet, else linked into batches.
void share_rest(unsigned c, char *from, char *to) {
    if (from == to) return;
    {
        Shared &s = g_shared[c];
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.rest == s.rest_end) {
            s.rest = from;
            s.rest_end = to;
            return;
        }
    }
    share_range(c, from, to);
}

// Takes the shared rest of a page into [*from, *to); false when there is none.
bool take_rest(unsigned c, char **from, char **to) {
    Shared &s = g_shared[c];
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.rest == s.rest_end) return false;
    *from = s.rest;
    *to = s.rest_end;
    s.rest = s.rest_end = nullptr;
    return true;
}

// ---- thread caches --------------------------------------------------------

struct Bin {
    char *head;      // free blocks
    char *spare;     // a full batch set aside
    char *bump;      // the rest of the page being carved
    char *bump_end;
    uint32_t count;  // blocks on head
    uint32_t spare_count;
    char *recent[kAhead];  // the blocks freed last, the oldest at recent_pos % kAhead
    uint32_t recent_pos;
};

enum : uint8_t { kFresh, kLive, kDead };

struct ThreadCache {
    Bin bins[kClasses];
    uint8_t state;
};

// Constant-initialised and trivially destructible: usable from the thread's
// start to its very end, destructors of other thread-local objects included.
constinit thread_local ThreadCache t_cache = {};

// Hands the cache back to the shared lists.
void flush(ThreadCache &tc) {
    for (unsigned c = 0; c < kClasses; ++c) {
        Bin &b = tc.bins[c];
        push_batch(c, b.head, b.count);
        push_batch(c, b.spare, b.spare_count);
        share_rest(c, b.bump, b.bump_end);
        b = Bin{};
    }
}

struct Reaper {
    bool enlisted = false;
    ~Reaper() {
        flush(t_cache);
        t_cache.state = kDead;
    }
};

// Makes the thread's cache live: it is handed back when the thread ends.
void enlist(ThreadCache &tc) {
    thread_local Reaper reaper;
    reaper.enlisted = true;
    tc.state = kLive;
}

// Allocation and free once the thread's cache is gone: straight from and to
// the shared list.
char *alloc_shared_one(unsigned c) {
    Shared &s = g_shared[c];
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(s.lock);
            char *h = s.batches;
            if (h) {
                uint64_t n = count_of(h);
                char *rest = next_batch_of(h);
                if (n > 1) {
                    char *second = next_of(h);
                    set_count(second, n - 1);
                    set_next_batch(second, rest);
                    s.batches = second;
                } else {
                    s.batches = rest;
                }
                s.blocks -= 1;
                return h;
            }
        }
        char *from, *to;
        if (!take_rest(c, &from, &to)) {
            from = new_page(c);
            if (!from) return nullptr;
            to = page_end(from, c);
        }
        share_range(c, from, to);
    }
}

void free_shared_one(unsigned c, char *m) {
    Shared &s = g_shared[c];
    std::lock_guard<std::mutex> guard(s.lock);
    char *h = s.batches;
    if (h && count_of(h) < kBatch[c]) {
        set_next(m, h);
        set_count(m, count_of(h) + 1);
        set_next_batch(m, next_batch_of(h));
    } else {
        set_next(m, nullptr);
        set_count(m, 1);
        set_next_batch(m, h);
    }
    s.batches = m;
    s.blocks += 1;
}

[[gnu::noinline]] char *alloc_slow(unsigned c) {
    ThreadCache &tc = t_cache;
    if (tc.state != kLive) {
        if (tc.state == kDead) return alloc_shared_one(c);
        enlist(tc);
    }
    Bin &b = tc.bins[c];
    if (b.spare) {
        b.head = b.spare;
        b.count = b.spare_count;
        b.spare = nullptr;
        b.spare_count = 0;
    } else if (b.bump != b.bump_end) {
        char *m = b.bump;
        b.bump += kClassBytes[c];
        return m;
    } else if (char *h = take_batch(c, &b.count)) {
        b.head = h;
    } else {
        char *from, *to;
        if (!take_rest(c, &from, &to)) {
            from = new_page(c);
            if (!from) return nullptr;
            to = page_end(from, c);
        }
        b.bump = from + kClassBytes[c];
        b.bump_end = to;
        return from;
    }
    char *m = b.head;
    b.head = next_of(m);
    --b.count;
    return m;
}

// The list reached a batch: it becomes the set-aside batch, and the one set
// aside before goes to the shared list.
[[gnu::noinline]] void overflow(Bin &b, unsigned c) {
    if (b.spare) push_batch(c, b.spare, b.spare_count);
    b.spare = b.head;
    b.spare_count = b.count;
    b.head = nullptr;
    b.count = 0;
}

inline unsigned page_class(const char *m) {
    size_t index = static_cast<size_t>(m - reinterpret_cast<char *>(g_base.load(std::memory_order_relaxed))) >> kPageShift;
    return g_page_class[index].load(std::memory_order_relaxed) - 1u;
}

inline void push_local(Bin &b, unsigned c, char *m) {
    set_next(m, b.head);
    // The block freed kAhead frees ago is kAhead places down the list, unless
    // allocations came in between: a hint.
    set_ahead(m, b.recent[b.recent_pos % kAhead]);
    b.recent[b.recent_pos++ % kAhead] = m;
    b.head = m;
    if (++b.count >= kBatch[c]) overflow(b, c);
}

[[gnu::noinline]] void free_slow(ThreadCache &tc, unsigned c, char *m) {
    if (tc.state == kDead) {
        free_shared_one(c, m);
        return;
    }
    enlist(tc);
    push_local(tc.bins[c], c, m);
}

}  // namespace

void *blockpool_alloc(size_t bytes) {
    if (bytes == 0 || bytes > blockpool_max_bytes) return nullptr;
    const unsigned c = class_of(bytes);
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
    return alloc_slow(c);
}

bool blockpool_owns(const void *mem) {
    size_t span = g_span.load(std::memory_order_acquire);
    return reinterpret_cast<uintptr_t>(mem) - g_base.load(std::memory_order_relaxed) < span;
}

void blockpool_free(void *mem) {
    char *m = static_cast<char *>(mem);
    const unsigned c = page_class(m);
    ThreadCache &tc = t_cache;
    if (tc.state != kLive) [[unlikely]] {
        free_slow(tc, c, m);
        return;
    }
    push_local(tc.bins[c], c, m);
}

size_t blockpool_class_bytes(size_t bytes) {
    if (bytes == 0 || bytes > blockpool_max_bytes) return 0;
    return kClassBytes[class_of(bytes)];
}

blockpool_counts blockpool_free_counts(size_t bytes) {
    blockpool_counts n{0, 0};
    if (bytes == 0 || bytes > blockpool_max_bytes) return n;
    const unsigned c = class_of(bytes);
    const Bin &b = t_cache.bins[c];
    n.thread_cached = b.count + b.spare_count;
    Shared &s = g_shared[c];
    std::lock_guard<std::mutex> guard(s.lock);
    n.shared = s.blocks;
    return n;
}

}  // namespace kiv
