// The registry of live memory blocks. Every kernel block is entered when it is
// allocated and removed when it is freed, so "is this a live block?" (double
// frees, stale object pointers) is answered without reading freed memory.
//
// Layout: 64 shards chosen by a hash of the address. Each shard is an
// open-addressing table with linear probing over atomic slots (0 empty,
// 1 tombstone, otherwise an address). Writers hold the shard's mutex; readers
// take no lock and allocate nothing. A removal leaves a tombstone, or empties
// the slot (and the tombstones just before it) when the slot ends its run,
// which no reader can be relying on. When the used slots pass half the table,
// the writer either compacts the table in place or grows it into a new table
// twice the size. Only those two rebuilds can hide a present address from a
// reader, so each is bracketed by the shard's sequence counter (odd while
// rebuilding); a reader that found nothing re-checks the counter and looks
// again if a rebuild overlapped. A found address is always a live one: slots
// only ever hold addresses that were live when written. Tables left behind by
// growth may still be read by a slow reader, so they are kept, never freed;
// being geometric, they add up to less than the current table.
#include "kernel/liveset.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "kernel/kernel.h"
#include "kernel/sysmem_internal.h"

namespace kiv {
namespace {

constexpr uintptr_t kEmpty = 0;
constexpr uintptr_t kTombstone = 1;
constexpr size_t kShardBits = 6;
constexpr size_t kShards = size_t{1} << kShardBits;
constexpr size_t kInitialCapacity = 32;

struct Table {
    size_t mask;  // capacity - 1; capacity is a power of two
    Table *retired_next;
    std::atomic<uintptr_t> slots[1];

    size_t capacity() const { return mask + 1; }
    static size_t bytes_for(size_t capacity) {
        return offsetof(Table, slots) + capacity * sizeof(std::atomic<uintptr_t>);
    }
};

Table *table_new(size_t capacity) {
    void *mem = std::malloc(Table::bytes_for(capacity));
    if (!mem) return nullptr;
    auto *t = static_cast<Table *>(mem);
    t->mask = capacity - 1;
    t->retired_next = nullptr;
    for (size_t i = 0; i < capacity; ++i) new (&t->slots[i]) std::atomic<uintptr_t>(kEmpty);
    return t;
}

struct alignas(64) Shard {
    std::mutex lock;
    std::atomic<uint64_t> seq{0};        // odd while a rebuild runs
    std::atomic<Table *> table{nullptr};
    // Changed only under the lock.
    size_t live = 0;
    size_t tombstones = 0;
    Table *retired = nullptr;
    size_t retired_bytes = 0;
};

constinit Shard g_shards[kShards];

// Mixes the address so that neighbouring blocks spread over shards and slots.
inline uint64_t address_hash(uintptr_t a) {
    uint64_t x = a;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 29;
    return x;
}

inline Shard &shard_of(uint64_t h) { return g_shards[h >> (64 - kShardBits)]; }

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Finds key in t; answers its slot index or -1. Bounded by the capacity.
inline ptrdiff_t probe_find(const Table *t, uintptr_t key, uint64_t h) {
    size_t i = h & t->mask;
    for (size_t n = 0; n <= t->mask; ++n) {
        uintptr_t v = t->slots[i].load(std::memory_order_acquire);
        if (v == key) return static_cast<ptrdiff_t>(i);
        if (v == kEmpty) return -1;
        i = (i + 1) & t->mask;
    }
    return -1;
}

// Places key into a table that has room and does not hold it (writer only;
// no tombstones are reused, so this is for freshly cleared tables).
inline void place_fresh(Table *t, uintptr_t key) {
    size_t i = address_hash(key) & t->mask;
    while (t->slots[i].load(std::memory_order_relaxed) != kEmpty) i = (i + 1) & t->mask;
    t->slots[i].store(key, std::memory_order_relaxed);
}

inline void rebuild_begin(Shard &s) {
    uint64_t q = s.seq.load(std::memory_order_relaxed);
    s.seq.store(q + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

inline void rebuild_end(Shard &s) {
    uint64_t q = s.seq.load(std::memory_order_relaxed);
    s.seq.store(q + 1, std::memory_order_release);
}

// Rewrites the table in place without tombstones. False when the scratch
// list could not be allocated (the table is left as it was).
bool compact(Shard &s, Table *t) {
    size_t cap = t->capacity();
    uintptr_t *keys = static_cast<uintptr_t *>(std::malloc((s.live ? s.live : 1) * sizeof(uintptr_t)));
    if (!keys) return false;
    size_t n = 0;
    for (size_t i = 0; i < cap; ++i) {
        uintptr_t v = t->slots[i].load(std::memory_order_relaxed);
        if (v != kEmpty && v != kTombstone) keys[n++] = v;
    }
    rebuild_begin(s);
    for (size_t i = 0; i < cap; ++i) t->slots[i].store(kEmpty, std::memory_order_relaxed);
    for (size_t i = 0; i < n; ++i) place_fresh(t, keys[i]);
    rebuild_end(s);
    std::free(keys);
    s.tombstones = 0;
    return true;
}

// Moves every address into a new table of the given capacity and publishes
// it; the old table is retired (kept readable). False when out of memory.
bool grow(Shard &s, Table *old, size_t capacity) {
    Table *t = table_new(capacity);
    if (!t) return false;
    if (old) {
        for (size_t i = 0; i <= old->mask; ++i) {
            uintptr_t v = old->slots[i].load(std::memory_order_relaxed);
            if (v != kEmpty && v != kTombstone) place_fresh(t, v);
        }
    }
    rebuild_begin(s);
    s.table.store(t, std::memory_order_release);
    rebuild_end(s);
    if (old) {
        old->retired_next = s.retired;
        s.retired = old;
        s.retired_bytes += Table::bytes_for(old->capacity());
    }
    s.tombstones = 0;
    return true;
}

// Makes sure one more address fits with the used slots at most half the table.
bool make_room(Shard &s) {
    Table *t = s.table.load(std::memory_order_relaxed);
    if (!t) return grow(s, nullptr, kInitialCapacity);
    size_t cap = t->capacity();
    if ((s.live + s.tombstones + 1) * 2 <= cap) return true;
    if ((s.live + 1) * 4 <= cap && compact(s, t)) return true;
    size_t newcap = cap * 2;
    while ((s.live + 1) * 4 > newcap) newcap *= 2;
    if (grow(s, t, newcap)) return true;
    // Out of memory: still usable while a free slot remains beyond the one
    // that keeps every probe bounded.
    return s.live + s.tombstones + 2 <= cap;
}

}  // namespace

bool liveset_insert(const void *p) {
    uintptr_t key = reinterpret_cast<uintptr_t>(p);
    if (key == kEmpty || key == kTombstone) return false;
    uint64_t h = address_hash(key);
    Shard &s = shard_of(h);
    std::lock_guard<std::mutex> guard(s.lock);
    if (!make_room(s)) return false;
    Table *t = s.table.load(std::memory_order_relaxed);
    size_t i = h & t->mask;
    ptrdiff_t free_slot = -1;
    for (size_t n = 0; n <= t->mask; ++n) {
        uintptr_t v = t->slots[i].load(std::memory_order_relaxed);
        if (v == key) return true;  // already entered
        if (v == kTombstone && free_slot < 0) free_slot = static_cast<ptrdiff_t>(i);
        if (v == kEmpty) {
            if (free_slot < 0) free_slot = static_cast<ptrdiff_t>(i);
            break;
        }
        i = (i + 1) & t->mask;
    }
    if (free_slot < 0) return false;
    if (t->slots[free_slot].load(std::memory_order_relaxed) == kTombstone) --s.tombstones;
    t->slots[free_slot].store(key, std::memory_order_release);
    ++s.live;
    return true;
}

liveset_removal liveset_remove(const void *p, bool (*accept)(const void *p)) {
    uintptr_t key = reinterpret_cast<uintptr_t>(p);
    if (key == kEmpty || key == kTombstone) return liveset_removal::absent;
    uint64_t h = address_hash(key);
    Shard &s = shard_of(h);
    std::lock_guard<std::mutex> guard(s.lock);
    Table *t = s.table.load(std::memory_order_relaxed);
    if (!t) return liveset_removal::absent;
    ptrdiff_t at = probe_find(t, key, h);
    if (at < 0) return liveset_removal::absent;
    if (accept && !accept(p)) return liveset_removal::refused;
    size_t i = static_cast<size_t>(at);
    if (t->slots[(i + 1) & t->mask].load(std::memory_order_relaxed) == kEmpty) {
        // The slot ends its run: no probe continues past it, so it and the
        // tombstones right before it can become empty.
        t->slots[i].store(kEmpty, std::memory_order_release);
        size_t j = (i - 1) & t->mask;
        while (j != i && t->slots[j].load(std::memory_order_relaxed) == kTombstone) {
            t->slots[j].store(kEmpty, std::memory_order_release);
            --s.tombstones;
            j = (j - 1) & t->mask;
        }
    } else {
        t->slots[i].store(kTombstone, std::memory_order_release);
        ++s.tombstones;
    }
    --s.live;
    return liveset_removal::removed;
}

bool liveset_contains(const void *p) {
    uintptr_t key = reinterpret_cast<uintptr_t>(p);
    if (key == kEmpty || key == kTombstone) return false;
    uint64_t h = address_hash(key);
    Shard &s = shard_of(h);
    for (;;) {
        uint64_t q1 = s.seq.load(std::memory_order_acquire);
        const Table *t = s.table.load(std::memory_order_acquire);
        if (t && probe_find(t, key, h) >= 0) return true;
        std::atomic_thread_fence(std::memory_order_acquire);
        uint64_t q2 = s.seq.load(std::memory_order_relaxed);
        if (q1 == q2 && !(q1 & 1)) return false;
        cpu_relax();
    }
}

liveset_stats liveset_statistics() {
    liveset_stats st{0, 0, 0};
    for (Shard &s : g_shards) {
        std::lock_guard<std::mutex> guard(s.lock);
        st.live += s.live;
        if (Table *t = s.table.load(std::memory_order_relaxed)) st.table_bytes += Table::bytes_for(t->capacity());
        st.retired_bytes += s.retired_bytes;
    }
    return st;
}

bool block_is_live(const void *p) { return liveset_contains(p); }

bool object_is_valid(const void *p) {
    if (!liveset_contains(p)) return false;
    // The block is live, so its header and first bytes may be read.
    const block_header *b = block_header_of(p);
    if (b->size < 2 * sizeof(uint64_t)) return false;
    const uint64_t *words = static_cast<const uint64_t *>(p);
    return words[0] != 0 && words[1] == KIV_OBJECT_MAGIC;
}

}  // namespace kiv
