// The small-block pool: size classes carved from 64 KB pages, a cache of free
// blocks per thread, and per page the free blocks the threads gave back, so
// that a page whose blocks are all free again can be given back to the system.
//
// Address space. The pool maps segments as it needs them, each about as large
// as everything it holds already (4 MB at first, at most 1 GB), so what it
// reserves stays in proportion to what it uses. Segments are cut into 2 MB
// units of 32 pages of 64 KB, and never unmapped. A table per 4 GB of
// addresses keeps, for every page, a byte (0: not the pool's; else the size
// class it serves, or "none") and the page's record, and for every unit which
// of its pages serve no class; a free finds a block's class from its address
// alone. Blocks carved from a page one after another sit side by side, which
// keeps the live-block registry's bits (one per 16 bytes) dense.
//
// Blocks carry no header: a page keeps one small record per block at its
// start (the size asked for and a tag), found from the block's address.
// Free blocks are linked through their first word. Their second word holds
// a block some places further down the list, which an allocation prefetches
// so that reused blocks (freed in whatever order the program freed them) are
// in the cache when their turn comes.
//
// Threads. Each thread keeps, per class, a list of free blocks, one full
// batch set aside, and the rest of the page it is carving. A free always goes
// to the freeing thread's cache, whichever thread made the block; when the
// list reaches a batch it becomes the set-aside batch if there is none, else
// it goes back to the pages its blocks came from (under the class's lock)
// while its blocks are still in the cache. An
// allocation takes from the list, then the rest of the page being carved
// (block after block, untouched until handed out), then the set-aside batch,
// then a batch of free blocks from the class's pages that have some, then a
// new page. When the thread ends its cache goes back to the
// pages; frees and allocations made after that (by later thread-local
// destructors) go to the pages directly.
//
// Pages. A page counts the blocks handed out of it to threads (a page being
// carved counts all of its blocks until its uncarved rest comes back). When
// the count falls to zero every block of the page is free and back at the
// page, so nothing can reach the page any more: it leaves its class and is
// kept, its memory resident, for the next page request of any class. A new
// page is the kept page of lowest address, else the page of lowest address
// whose memory is not resident (given back, or never used) in a unit that
// may use huge pages, else in one that may not, and only then is new address
// space mapped: use gathers at low addresses, so that units at high
// addresses empty out whole.
//
// Giving back. Kept pages beyond a reserve (a few, or an eighth of the pages
// in use, or for a grace period after a peak of use as many as that peak
// leaves room for, unless the pool is empty enough: at most half of the peak
// in use, when the reserve is smaller still and memory goes back at once)
// go back to the system, a whole unit at a time where a unit has no
// page in use (one call, which also frees a huge page at once), else in runs
// of neighbouring pages of the highest units. Their memory reads as zeros;
// the mapping stays, so no address the pool ever handed out becomes unmapped.
// Segments ask for huge pages: a unit taken back after it went back whole
// comes back as one huge page, in one fault rather than 512. A unit given
// back in part is told not to use huge pages until it goes back whole (so
// that the system does not fill its holes again behind the pool's back). A
// page whose memory is not resident is faulted in with one call when it is
// taken (where the system offers it) rather than one fault per 4 KB.
//
// A page's free list keeps the page's last free block, so that a thread
// usually takes a page's whole list without walking it; blocks keep the
// prefetch hints they got on the thread's list (runs of one page's blocks go
// to the page as they were linked, and their hints stay true).
#include "kernel/blockpool.h"

#include <dlfcn.h>
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "os/os.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace kiv {
using namespace blockpool_detail;

constinit std::atomic<NodeClasses *> blockpool_detail::g_nodes[kNodes] = {};

namespace {


static_assert(kLayout.first[0] % 64 == 0 && kLayout.blocks[kClasses - 1] >= 60, "the layout leaves room for blocks");

// The exactness of the reciprocal: every offset of a page divides right.
constexpr bool inverse_is_exact() {
    for (unsigned c = 0; c < kSizes; ++c)
        for (uint64_t k = 0; k < kLayout.blocks[c]; ++k)
            for (uint64_t off : {k * kClassBytes[c], k * kClassBytes[c] + kClassBytes[c] - 1})
                if (((off * kLayout.inverse[c]) >> 32) != k) return false;
    return true;
}
static_assert(inverse_is_exact(), "block indices are found by multiplication");

// Blocks of class c in one page.
inline uint32_t page_blocks(unsigned c) { return kLayout.blocks[c]; }

// Units: 2 MB, aligned, the size of a huge page: 32 pages, one bit each in a
// unit's page masks.
constexpr unsigned kUnitShift = 21;
constexpr size_t kUnitBytes = size_t{1} << kUnitShift;
constexpr unsigned kUnitPages = 1u << (kUnitShift - kPageShift);
static_assert(kUnitPages == 32, "a unit's pages fit a 32-bit mask");
constexpr uint32_t kAllPages = 0xFFFFFFFFu;

// Segments: the first of kFirstSegment bytes, each later one as large as all
// before it together, at most kLargestSegment; whole units.
constexpr size_t kFirstSegment = size_t{4} << 20;
constexpr size_t kLargestSegment = size_t{1} << 30;

// Empty pages kept ready (their memory still resident) for the next page
// request: at least kKeptEmptyPages, and one for every kKeptPerInUse pages in
// use, so that a large program's churn does not give memory back only to
// fault it in again. Beyond that they go back to the system, once kTrimPages
// have gathered beyond the reserve (so that memory goes back in a few calls).
constexpr size_t kKeptEmptyPages = 32;
constexpr size_t kKeptPerInUse = 8;
constexpr size_t kTrimPages = 16;
// A program whose use dips a little below its recent peak often makes as
// much again soon: the pages of the recent peak of use stay kept for a grace
// period, then the share kept halves with every further period. They go back
// at the first page released after that (or at blockpool_trim), so memory
// given back only to be faulted in and zeroed again a moment later is avoided.
constexpr uint64_t kPeakGraceNs = 1000000000;  // 1 s
// Once the pages in use have fallen to 1 / kEmptyEnough of the recent peak,
// the pool is empty enough: the program let go of most of what it held (a
// large patcher closed, a large document freed), and a user expects it to
// shrink then. The pool shrinks kShrinkDelayNs later, on a thread of its own:
// the peak keeps no pages from then on and the reserve is a few pages. A
// program that makes as much again at once (a patcher closed and reopened)
// takes the kept pages back meanwhile instead of faulting them in anew, and
// the shrink then finds nothing to give back. A trim (blockpool_trim, and
// malloc_trim, which answers for the pool too) shrinks it at once.
constexpr size_t kEmptyEnough = 2;
constexpr size_t kKeptWhenEmptyEnough = 4;
constexpr uint64_t kShrinkDelayNs = 200000000;  // 0.2 s

// ---- the page table -------------------------------------------------------

// A page's record. Its class's fields are under the class's lock while the
// page serves a class.
struct Page {
    char *addr;
    char *free;     // free blocks given back to the page
    char *tail;     // the last of them
    Page *prev;     // in the class's list of pages with free blocks
    Page *next;
    uint32_t used;  // blocks handed out of the page and not given back
    uint32_t nfree; // blocks on free
    bool listed;    // in its class's list of pages with free blocks
};

// A unit's pages that serve no class, one bit per page (bit i: the unit's
// i-th page), under g_region_lock. A page serving a class is in no mask.
struct Unit {
    uint32_t empty;     // kept: memory resident, ready for a class
    uint32_t returned;  // memory given back to the system
    uint32_t fresh;     // never handed out since its segment was mapped
    uint32_t transit;   // being given back right now (the lock is let go meanwhile)
    bool no_huge;       // told not to use huge pages (given back in part)
};

// A node maps 4 GB of addresses (kNodeShift, with its class bytes: blockpool.h).
constexpr size_t kNodeUnits = kNodePages / kUnitPages;

// A set of a node's units, one bit each, with a bit per word saying that the
// word has one, so that the lowest and the highest are found in a few steps.
struct UnitSet {
    static constexpr size_t kWords = kNodeUnits / 64;
    static_assert(kWords <= 32, "one summary word");
    uint64_t words[kWords];
    uint32_t summary;

    void put(size_t u, bool on) {
        const size_t w = u / 64;
        const uint64_t bit = uint64_t{1} << (u % 64);
        if (on)
            words[w] |= bit;
        else
            words[w] &= ~bit;
        if (words[w])
            summary |= 1u << w;
        else
            summary &= ~(1u << w);
    }
    // The lowest or the highest unit in the set; kNodeUnits when it is empty.
    size_t lowest() const {
        if (!summary) return kNodeUnits;
        const unsigned w = static_cast<unsigned>(__builtin_ctz(summary));
        return w * 64 + static_cast<unsigned>(__builtin_ctzll(words[w]));
    }
    size_t highest() const {
        if (!summary) return kNodeUnits;
        const unsigned w = 31 - static_cast<unsigned>(__builtin_clz(summary));
        return w * 64 + 63 - static_cast<unsigned>(__builtin_clzll(words[w]));
    }
};

// A node: the pages' class bytes (NodeClasses, first), then the pool's own
// records of its pages and units.
struct Node : NodeClasses {
    Page pages[kNodePages];
    // Under g_region_lock:
    Unit units[kNodeUnits];
    UnitSet with_empty;  // units with kept pages
    UnitSet with_cold;   // units with pages given back or never used, huge pages allowed
    UnitSet split_cold;  // the same, in units told not to use huge pages
    UnitSet idle;        // units with kept pages and no page in use or in transit
};

// The node of node index i (null while not mapped).
inline Node *node_at(size_t i, std::memory_order order = std::memory_order_relaxed) {
    return static_cast<Node *>(g_nodes[i].load(order));
}
inline Node *node_of(uintptr_t a) {
    size_t i = a >> kNodeShift;
    return i < kNodes ? node_at(i, std::memory_order_acquire) : nullptr;
}

// The record of the pool page holding m (a pool address).
inline Page *page_of(const char *m) {
    uintptr_t a = reinterpret_cast<uintptr_t>(m);
    return &node_of(a)->pages[page_index(a)];
}

// ---- the region: segments, units and their pages --------------------------

constinit std::mutex g_region_lock;
// Under g_region_lock:
constinit size_t g_reserved = 0;     // bytes of every segment
constinit bool g_exhausted = false;  // no more segments can be mapped
constinit size_t g_empty_count = 0;  // kept pages
constinit size_t g_returned_count = 0;
constinit size_t g_pages_in_use = 0;  // pages serving a class
constinit size_t g_peak_pages = 0;    // the recent peak of g_pages_in_use
constinit uint64_t g_peak_ns = 0;     // when it was reached (coarse monotonic clock)
constinit uint64_t g_shrink_due_ns = 0;  // when the empty-enough pool shrinks; 0: no shrink due
constinit uint64_t g_shrink_delay_ns = kShrinkDelayNs;
constinit bool g_shrinker_started = false;
// The nodes holding segments, in address order (few: segments are large).
constexpr size_t kMaxNodes = 256;
constinit uint32_t g_node_list[kMaxNodes] = {};
constinit size_t g_node_count = 0;

// Whether the system takes the advice to back the segments with huge pages,
// and to fault a range in with one call (both learnt at run time).
constinit bool g_huge = false;
constinit std::atomic<bool> g_populate{true};

inline char *unit_addr(size_t node, size_t u) {
    return reinterpret_cast<char *>((uintptr_t{node} << kNodeShift) | (uintptr_t{u} << kUnitShift));
}

// Files the unit under the sets its masks put it in.
void refile(Node *n, size_t u) {
    const Unit &un = n->units[u];
    n->with_empty.put(u, un.empty != 0);
    n->with_cold.put(u, !un.no_huge && (un.returned | un.fresh) != 0);
    n->split_cold.put(u, un.no_huge && (un.returned | un.fresh) != 0);
    n->idle.put(u, un.empty != 0 && (un.empty | un.returned | un.fresh) == kAllPages);
}

// The lowest (or highest) unit of the set `set` of every node; false when
// there is none.
bool find_unit(UnitSet Node::*set, bool highest, size_t *node, size_t *unit) {
    for (size_t k = 0; k < g_node_count; ++k) {
        const size_t i = g_node_list[highest ? g_node_count - 1 - k : k];
        Node *n = node_at(i);
        const size_t u = highest ? (n->*set).highest() : (n->*set).lowest();
        if (u != kNodeUnits) {
            *node = i;
            *unit = u;
            return true;
        }
    }
    return false;
}

// Maps the nodes covering [from, to). False when one cannot be mapped.
bool map_nodes(uintptr_t from, uintptr_t to) {
    for (uintptr_t a = from & ~((uintptr_t{1} << kNodeShift) - 1); a < to; a += uintptr_t{1} << kNodeShift) {
        size_t i = a >> kNodeShift;
        if (i >= kNodes) return false;
        if (node_at(i)) continue;
        if (g_node_count == kMaxNodes) return false;
        void *p = mmap(nullptr, sizeof(Node), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return false;
        g_nodes[i].store(static_cast<Node *>(p), std::memory_order_release);
        size_t k = g_node_count++;
        for (; k > 0 && g_node_list[k - 1] > i; --k) g_node_list[k] = g_node_list[k - 1];
        g_node_list[k] = static_cast<uint32_t>(i);
    }
    return true;
}

// Maps a new segment, its units' pages all fresh. The caller holds
// g_region_lock.
bool grow_locked() {
    if (g_exhausted) return false;
    size_t size = g_reserved < kFirstSegment ? kFirstSegment : g_reserved > kLargestSegment ? kLargestSegment : g_reserved;
    size = (size + kUnitBytes - 1) & ~(kUnitBytes - 1);
    for (; size >= kFirstSegment; size /= 2) {
        void *p = os::map_aligned(size, kUnitBytes, true);
        if (!p) continue;
        const uintptr_t base = reinterpret_cast<uintptr_t>(p);
        if (!map_nodes(base, base + size)) {
            munmap(reinterpret_cast<void *>(base), size);
            break;
        }
        // Huge pages: where the system declines, pages stay 4 KB.
        if (madvise(reinterpret_cast<void *>(base), size, MADV_HUGEPAGE) == 0) g_huge = true;
        for (uintptr_t a = base; a < base + size; a += kUnitBytes) {
            Node *n = node_at(a >> kNodeShift);
            const size_t u = page_index(a) / kUnitPages;
            n->units[u].fresh = kAllPages;
            refile(n, u);
        }
        g_reserved += size;
        return true;
    }
    g_exhausted = true;
    return false;
}

uint64_t coarse_now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// The recent peak of pages in use as it counts now: whole until the grace
// period has passed, then halved for every further period (under g_region_lock).
inline size_t decayed_peak(uint64_t now) {
    const uint64_t periods = now > g_peak_ns ? (now - g_peak_ns) / kPeakGraceNs : 0;
    return periods >= 63 ? 0 : g_peak_pages >> periods;
}

// Called when a page goes into use: at or above the recent peak, the pages in
// use are the peak from now on (under g_region_lock).
inline void note_peak() {
    const uint64_t now = coarse_now_ns();
    if (g_pages_in_use < decayed_peak(now)) return;
    g_peak_pages = g_pages_in_use;
    g_peak_ns = now;
}

// Why kept pages are looked at: a page was released; the pool shrinks (its
// delay after it became empty enough has passed); it is trimmed.
enum class Trim { release, shrink, trim };

// The kept pages allowed (under g_region_lock): a few, or a share of the
// pages in use, or what the recent peak leaves room for while it lasts. When
// the pool shrinks and is empty enough, or is trimmed, no more than a share
// of the pages in use or the smaller reserve. *empty_enough tells whether
// the pool is.
inline size_t kept_limit(bool *empty_enough, Trim why) {
    const size_t share = g_pages_in_use / kKeptPerInUse;
    size_t reserve = why == Trim::trim ? kKeptWhenEmptyEnough : kKeptEmptyPages;
    size_t grace = 0;
    *empty_enough = false;
    if (g_peak_pages > g_pages_in_use) {
        const size_t peak = decayed_peak(coarse_now_ns());
        *empty_enough = peak > g_pages_in_use * kEmptyEnough;
        if (*empty_enough && why == Trim::shrink)
            reserve = kKeptWhenEmptyEnough;
        else if (peak > g_pages_in_use && why != Trim::trim)
            grace = peak - g_pages_in_use;
    }
    return std::max({share, reserve, grace});
}

// Gives the kept pages beyond the reserve back to the system, once kTrimPages
// have gathered beyond it on a release (any number otherwise); answers
// whether the pool is empty enough: first units with no page in use, whole (the pages
// they have given back or never used with them), the highest first; then the
// kept pages of the highest units, in runs of neighbouring pages (again with
// the unit's pages not resident around them: where a huge page backed the
// unit, they may be). The caller holds g_region_lock through guard; the lock
// is let go while the memory goes back (the pages are then in transit:
// nobody can take them).
bool trim_kept(std::unique_lock<std::mutex> &guard, Trim why) {
    bool empty_enough = false;
    const size_t limit = kept_limit(&empty_enough, why);
    if (g_empty_count < limit + (why == Trim::release ? kTrimPages : 1)) return empty_enough;
    struct Job {
        size_t node, unit;
        uint32_t was_empty, was_returned, was_fresh;
        bool whole, huge_off, huge_on;
    };
    Job jobs[8];
    size_t njobs = 0;
    while (g_empty_count > limit && njobs < sizeof jobs / sizeof jobs[0]) {
        Job j{};
        if (find_unit(&Node::idle, true, &j.node, &j.unit))
            j.whole = true;
        else if (!find_unit(&Node::with_empty, true, &j.node, &j.unit))
            break;
        Node *n = node_at(j.node);
        Unit &un = n->units[j.unit];
        j.was_empty = un.empty;
        j.was_returned = un.returned;
        j.was_fresh = un.fresh;
        if (g_huge && j.whole && un.no_huge) j.huge_on = true;
        if (g_huge && !j.whole && !un.no_huge) j.huge_off = true;
        un.no_huge = !j.whole && (un.no_huge || j.huge_off);
        un.transit |= un.empty | un.returned | un.fresh;
        un.empty = un.returned = un.fresh = 0;
        refile(n, j.unit);
        g_empty_count -= static_cast<size_t>(__builtin_popcount(j.was_empty));
        g_returned_count -= static_cast<size_t>(__builtin_popcount(j.was_returned));
        jobs[njobs++] = j;
    }
    guard.unlock();
    for (size_t k = 0; k < njobs; ++k) {
        const Job &j = jobs[k];
        char *base = unit_addr(j.node, j.unit);
        if (j.huge_off) madvise(base, kUnitBytes, MADV_NOHUGEPAGE);
        const uint32_t mask = j.was_empty | j.was_returned | j.was_fresh;
        for (unsigned i = 0; i < kUnitPages;) {
            if (!(mask >> i & 1)) {
                ++i;
                continue;
            }
            unsigned e = i + 1;
            while (e < kUnitPages && (mask >> e & 1)) ++e;
            madvise(base + (size_t{i} << kPageShift), size_t{e - i} << kPageShift, MADV_DONTNEED);
            i = e;
        }
        if (j.huge_on) madvise(base, kUnitBytes, MADV_HUGEPAGE);
    }
    guard.lock();
    for (size_t k = 0; k < njobs; ++k) {
        const Job &j = jobs[k];
        Node *n = node_at(j.node);
        Unit &un = n->units[j.unit];
        un.transit &= ~(j.was_empty | j.was_returned | j.was_fresh);
        un.returned |= j.was_empty | j.was_returned;
        un.fresh |= j.was_fresh;
        g_returned_count += static_cast<size_t>(__builtin_popcount(j.was_empty | j.was_returned));
        refile(n, j.unit);
    }
    return empty_enough;
}

// Gives back every kept page beyond what kept_limit allows, in as many rounds
// of trim_kept as that takes (each gives back a bounded number of units).
// The caller holds g_region_lock through guard.
void shrink_kept(std::unique_lock<std::mutex> &guard, Trim why) {
    for (;;) {
        const size_t before = g_empty_count;
        trim_kept(guard, why);
        if (g_empty_count >= before) break;
    }
}

// The shrinking thread: it sleeps until a shrink is due and then gives the
// kept pages back (under g_region_lock, which its wait lets go). Started on
// the first shrink, it lives as long as the process; its state is never
// destroyed, so frees during the process's end still find it.
std::condition_variable *g_shrink_wake = nullptr;

void shrinker_main() {
    std::unique_lock<std::mutex> guard(g_region_lock);
    for (;;) {
        if (!g_shrink_due_ns) {
            g_shrink_wake->wait(guard);
            continue;
        }
        const uint64_t now = coarse_now_ns();
        if (now < g_shrink_due_ns) {
            g_shrink_wake->wait_for(guard, std::chrono::nanoseconds(g_shrink_due_ns - now));
            continue;
        }
        g_shrink_due_ns = 0;
        shrink_kept(guard, Trim::shrink);
    }
}

// Arranges the shrink of an empty-enough pool kShrinkDelayNs from now, unless
// one is due already (under g_region_lock). A process of one thread starts no
// thread for it (a second thread would make every later block operation take
// the atomic path): it shrinks at the first page released after the due time,
// or when it is trimmed, as the C library's heap does. Where no thread can be
// started, the pool shrinks at once.
void shrink_soon(std::unique_lock<std::mutex> &guard) {
    const uint64_t now = coarse_now_ns();
    if (!g_shrink_due_ns) {
        g_shrink_due_ns = now + g_shrink_delay_ns;  // never 0
        if (g_shrinker_started) g_shrink_wake->notify_one();
    } else if (!g_shrinker_started && now >= g_shrink_due_ns) {
        g_shrink_due_ns = 0;
        shrink_kept(guard, Trim::shrink);
        return;
    }
    if (g_shrinker_started || os::single_threaded()) return;
    try {
        if (!g_shrink_wake) g_shrink_wake = new std::condition_variable;
        std::thread(shrinker_main).detach();
        g_shrinker_started = true;
    } catch (...) {
        g_shrink_due_ns = 0;
        shrink_kept(guard, Trim::shrink);
    }
}

// Faults in a page whose memory is not resident with one call (one huge page
// where the unit gets one). Where the system does not know the call, pages
// fault in as they are touched.
void prefault(char *addr) {
    if (!g_populate.load(std::memory_order_relaxed)) return;
    if (madvise(addr, kPageBytes, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
        g_populate.store(false, std::memory_order_relaxed);
}

// A page for class c, handed to the caller as wholly in use (it carves the
// page and gives the rest back if it stops early); null when no memory is
// left to map.
Page *new_page(unsigned c) {
    Page *p;
    bool cold;
    {
        std::lock_guard<std::mutex> guard(g_region_lock);
        // A kept page; else one not resident where a huge page may back it
        // (one fault brings in its whole unit, or it is in already); else
        // one in a unit given back in part (its 4 KB pages fault in one by
        // one); else new address space.
        size_t node, u;
        cold = !find_unit(&Node::with_empty, false, &node, &u);
        if (cold && !find_unit(&Node::with_cold, false, &node, &u) && !find_unit(&Node::split_cold, false, &node, &u)) {
            if (!grow_locked() || !find_unit(&Node::with_cold, false, &node, &u)) return nullptr;
        }
        Node *n = node_at(node);
        Unit &un = n->units[u];
        unsigned i;
        if (!cold) {
            i = static_cast<unsigned>(__builtin_ctz(un.empty));
            un.empty &= ~(1u << i);
            --g_empty_count;
        } else {
            i = static_cast<unsigned>(__builtin_ctz(un.returned | un.fresh));
            if (un.returned >> i & 1) {
                un.returned &= ~(1u << i);
                --g_returned_count;
            } else {
                un.fresh &= ~(1u << i);
            }
        }
        refile(n, u);
        const size_t index = u * kUnitPages + i;
        p = &n->pages[index];
        p->addr = unit_addr(node, u) + (size_t{i} << kPageShift);
        p->free = nullptr;
        p->prev = p->next = nullptr;
        p->used = page_blocks(c);
        p->nfree = 0;
        p->listed = false;
        ++g_pages_in_use;
        note_peak();
        n->cls[index].store(static_cast<uint8_t>(c + 1), std::memory_order_release);
    }
    if (cold) prefault(p->addr);
    return p;
}

// Takes back a page that no block uses any more: it is kept ready, and the
// kept pages beyond the reserve go back to the system. Called without a
// class's lock.
void release_page(Page *p) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p->addr);
    Node *n = node_of(a);
    const size_t index = page_index(a);
    std::unique_lock<std::mutex> guard(g_region_lock);
    n->cls[index].store(kNoClass, std::memory_order_relaxed);
    --g_pages_in_use;
    n->units[index / kUnitPages].empty |= 1u << (index % kUnitPages);
    ++g_empty_count;
    refile(n, index / kUnitPages);
    if (trim_kept(guard, Trim::release)) shrink_soon(guard);
}

// ---- the class level --------------------------------------------------------

// The class level's lock: held briefly, so a waiter spins before it sleeps.
struct ClassLock {
    os::critsec section{{0}, {0}, 0, 200};
    void lock() { os::critsec_enter(&section); }
    void unlock() { os::critsec_exit(&section); }
};

struct Shared {
    ClassLock lock;
    Page *partial = nullptr;  // pages with free blocks, some blocks still used
    size_t blocks = 0;        // free blocks held by the pages
};
constinit Shared g_shared[kClasses];

inline void unlist(Shared &s, Page *p) {
    if (p->prev)
        p->prev->next = p->next;
    else
        s.partial = p->next;
    if (p->next) p->next->prev = p->prev;
    p->prev = p->next = nullptr;
    p->listed = false;
}

inline void enlist_partial(Shared &s, Page *p) {
    p->prev = nullptr;
    p->next = s.partial;
    if (s.partial) s.partial->prev = p;
    s.partial = p;
    p->listed = true;
}

// Gives a list of free blocks of class c (count of them, linked through
// next) back to their pages; pages left with no block in use are released.
// Neighbours on the list from one page (blocks freed one after another, as
// a structure made in order and freed in order gives them) go onto the page's
// list as they are linked, in one step: their links and prefetch hints stay.
// A list known to hold blocks of one page only, ending at last, goes back
// without a walk.
void give_back(unsigned c, char *head, uint64_t count, char *last_of_one_page = nullptr) {
    Page *emptied = nullptr;  // linked through next once out of the class
    Shared &s = g_shared[c];
    while (head && count) {
        // The runs of blocks of one page are found before the lock is taken.
        constexpr size_t kChunk = 128;
        struct Run {
            char *first;
            char *last;
            Page *page;
            uint32_t n;
        } runs[kChunk];
        size_t nruns = 0;
        uint64_t blocks = 0;
        if (last_of_one_page) {
            runs[nruns++] = Run{head, last_of_one_page, page_of(head), static_cast<uint32_t>(count)};
            blocks = count;
            head = nullptr;
            count = 0;
        }
        while (head && count && nruns < kChunk) {
            char *first = head;
            char *last = head;
            const uintptr_t page = reinterpret_cast<uintptr_t>(head) >> kPageShift;
            uint64_t n = 1;
            head = next_of(head);
            // A run ends at the list's end too: a null address is in no page
            // of the pool.
            while (n < count && reinterpret_cast<uintptr_t>(head) >> kPageShift == page) {
                // The walk reads one block after another, each freed a batch
                // ago and no longer in the nearest cache: the hint a few
                // places down lets those loads overlap instead of waiting in turn.
                __builtin_prefetch(ahead_of(head));
                last = head;
                head = next_of(head);
                ++n;
            }
            count -= n;
            runs[nruns++] = Run{first, last, page_of(first), static_cast<uint32_t>(n)};
            blocks += n;
        }
        std::lock_guard<ClassLock> guard(s.lock);
        s.blocks += blocks;
        for (size_t i = 0; i < nruns; ++i) {
            const Run &r = runs[i];
            Page *p = r.page;
            set_next(r.last, p->free);
            if (!p->free) p->tail = r.last;
            p->free = r.first;
            p->nfree += r.n;
            p->used -= r.n;
            if (p->used == 0) {
                // Every block of the page is back: it leaves the class.
                if (p->listed) unlist(s, p);
                s.blocks -= p->nfree;
                p->free = nullptr;
                p->nfree = 0;
                p->next = emptied;
                emptied = p;
            } else if (!p->listed) {
                enlist_partial(s, p);
            }
        }
    }
    while (emptied) {
        Page *p = emptied;
        emptied = p->next;
        release_page(p);
    }
}

// Gives the uncarved rest [from, to) of a page of class c back to the page.
void give_back_rest(unsigned c, char *from, char *to) {
    if (from == to) return;
    const size_t size = kClassBytes[c];
    char *head = nullptr;
    uint64_t n = 0;
    for (char *m = to - size; m >= from; m -= size, ++n) {
        set_next(m, head);
        head = m;
    }
    give_back(c, head, n);
}

// Takes about want free blocks of class c from its pages into a list (whole
// pages' lists while they fit in twice want, so that most takes walk
// nothing); its length goes to *count (0 and null when no page has free
// blocks).
char *take_blocks(unsigned c, uint32_t want, uint32_t *count) {
    Shared &s = g_shared[c];
    std::lock_guard<ClassLock> guard(s.lock);
    char *head = nullptr;
    char *tail = nullptr;
    uint32_t got = 0;
    while (got < want && s.partial) {
        Page *p = s.partial;
        char *first = p->free;
        char *last;
        uint32_t k;
        if (got + p->nfree <= 2 * want) {
            last = p->tail;
            k = p->nfree;
        } else {
            last = first;
            k = 1;
            while (k < want - got) {
                __builtin_prefetch(ahead_of(last));
                last = next_of(last);
                ++k;
            }
        }
        p->free = next_of(last);
        p->nfree -= k;
        p->used += k;
        if (!p->free) unlist(s, p);
        if (tail)
            set_next(tail, first);
        else
            head = first;
        tail = last;
        got += k;
    }
    if (tail) set_next(tail, nullptr);
    s.blocks -= got;
    *count = got;
    return head;
}

// ---- thread caches --------------------------------------------------------


// Hands the cache back to the pages.
void flush(ThreadCache &tc) {
    for (unsigned c = 0; c < kClasses; ++c) {
        Bin &b = tc.bins[c];
        give_back(c, b.head, b.count);
        give_back(c, b.spare, b.spare_count);
        give_back_rest(c, b.bump, b.bump_end);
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

inline char *page_begin(const Page *p, unsigned c) { return p->addr + kLayout.first[c]; }
inline char *page_end(const Page *p, unsigned c) { return page_begin(p, c) + page_blocks(c) * kClassBytes[c]; }

// Allocation once the thread's cache is gone: straight from the pages.
char *alloc_uncached(unsigned c) {
    uint32_t n = 0;
    if (char *m = take_blocks(c, 1, &n)) return m;
    Page *p = new_page(c);
    if (!p) return nullptr;
    give_back_rest(c, page_begin(p, c) + kClassBytes[c], page_end(p, c));
    return page_begin(p, c);
}

}  // namespace

void blockpool_detail::clear_long(char *m, size_t clear) { std::memset(m, 0, clear); }

char *blockpool_detail::alloc_slow(unsigned c) {
    using namespace blockpool_detail;
    ThreadCache &tc = t_cache;
    if (tc.state != kLive) {
        if (tc.state == kDead) return alloc_uncached(c);
        enlist(tc);
    }
    Bin &b = tc.bins[c];
    if (b.spare) {
        b.head = b.spare;
        b.count = b.spare_count;
        b.run_page = kMixedRun;
        b.spare = nullptr;
        b.spare_count = 0;
    } else if (char *h = take_blocks(c, kBatch[c], &b.count)) {
        b.head = h;
        b.run_page = kMixedRun;
    } else {
        // A new page: its blocks are handed out one after another from its
        // start, untouched until then.
        Page *p = new_page(c);
        if (!p) return nullptr;
        b.bump = page_begin(p, c) + kClassBytes[c];
        b.bump_end = page_end(p, c);
        return page_begin(p, c);
    }
    char *m = b.head;
    b.head = next_of(m);
    --b.count;
    return m;
}

// The list reached a batch: it becomes the set-aside batch when there is
// none; else it goes back to its pages while its blocks, freed just now, are
// still in the cache (the walk to their pages reads every one of them), and
// the set-aside batch stays for the next allocations.
void blockpool_detail::overflow(Bin &b, unsigned c) {
    char *full = b.head;
    uint32_t full_count = b.count;
    char *last_of_one_page = b.run_page != kMixedRun ? b.tail : nullptr;
    b.head = nullptr;
    b.count = 0;
    if (!b.spare) {
        b.spare = full;
        b.spare_count = full_count;
        return;
    }
    give_back(c, full, full_count, last_of_one_page);
}

void blockpool_detail::free_slow(ThreadCache &tc, unsigned c, char *m) {
    if (tc.state == kDead) {
        set_next(m, nullptr);
        give_back(c, m, 1);
        return;
    }
    enlist(tc);
    push_local(tc.bins[c], c, m);
}

namespace {

inline unsigned page_class(const char *m) {
    uintptr_t a = reinterpret_cast<uintptr_t>(m);
    return node_at(a >> kNodeShift)->cls[page_index(a)].load(std::memory_order_relaxed) - 1u;
}

}  // namespace

void *blockpool_alloc(size_t bytes) {
    if (bytes == 0 || bytes > blockpool_max_bytes) return nullptr;
    return alloc_in(class_of(bytes) + t_cache.lifetime);
}

void *blockpool_alloc_recorded(size_t bytes, blockpool_meta **meta) {
    if (bytes == 0 || bytes > blockpool_max_bytes) return nullptr;
    const unsigned c = class_of(bytes) + t_cache.lifetime;
    char *m = alloc_in(c);
    if (m) *meta = meta_in_page(reinterpret_cast<uintptr_t>(m), c);
    return m;
}

blockpool_meta *blockpool_meta_of(const void *mem) {
    return meta_in_page(reinterpret_cast<uintptr_t>(mem), page_class(static_cast<const char *>(mem)));
}

blockpool_meta *blockpool_find_meta(const void *mem, unsigned *cls) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(mem);
    Node *n = node_of(a);
    if (!n) return nullptr;
    const uint8_t byte = n->cls[page_index(a)].load(std::memory_order_acquire);
    if (byte == 0 || byte == kNoClass) return nullptr;
    if (cls) *cls = byte - 1u;
    return meta_in_page(a, byte - 1u);
}

bool blockpool_owns(const void *mem) {
    uintptr_t a = reinterpret_cast<uintptr_t>(mem);
    Node *n = node_of(a);
    return n && n->cls[page_index(a)].load(std::memory_order_acquire) != 0;
}

void blockpool_free(void *mem) { blockpool_free_in_class(mem, page_class(static_cast<char *>(mem))); }

void blockpool_free_in_class(void *mem, unsigned c) { free_in(static_cast<char *>(mem), c); }

bool blockpool_set_short_lived(bool on) {
    ThreadCache &tc = t_cache;
    const bool was = tc.lifetime != 0;
    tc.lifetime = on ? kSizes : 0;
    return was;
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
    std::lock_guard<ClassLock> guard(s.lock);
    n.shared = s.blocks;
    return n;
}

bool blockpool_trim() {
    std::unique_lock<std::mutex> guard(g_region_lock);
    const size_t kept = g_empty_count;
    g_peak_pages = g_pages_in_use;
    g_peak_ns = coarse_now_ns();
    g_shrink_due_ns = 0;
    shrink_kept(guard, Trim::trim);
    return g_empty_count < kept;
}

}  // namespace kiv

// A program that asks the C library to give its free memory back to the
// system (as after closing something large) gets the pool's kept pages back
// too; then the C library trims its own heap.
extern "C" int malloc_trim(size_t pad) noexcept {
    const bool pool = kiv::blockpool_trim();
    using trim_fn = int (*)(size_t);
    static const trim_fn next = reinterpret_cast<trim_fn>(dlsym(RTLD_NEXT, "malloc_trim"));
    const int heap = next ? next(pad) : 0;
    return pool || heap ? 1 : 0;
}

namespace kiv {

uint64_t blockpool_set_shrink_delay(uint64_t ns) {
    std::lock_guard<std::mutex> guard(g_region_lock);
    const uint64_t was = g_shrink_delay_ns;
    g_shrink_delay_ns = ns;
    return was;
}

blockpool_pages blockpool_page_counts() {
    std::lock_guard<std::mutex> guard(g_region_lock);
    return blockpool_pages{g_pages_in_use, g_empty_count, g_returned_count, g_reserved};
}

}  // namespace kiv
