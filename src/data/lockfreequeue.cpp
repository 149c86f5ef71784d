// The single-producer, single-consumer ring of fixed-size elements. Each side
// owns one counter and advances it twice per element, so an odd counter tells
// the other side that a slot is being copied; counters are unsigned and all
// distances are taken modulo 2^32, so they wrap without harm.
#include <atomic>
#include <cstring>

#include "kiv/lockfreequeue.h"
#include "kiv/sysmem.h"

namespace kiv {
namespace {

// Sizes up to this many slots or bytes per element: the slot of a counter
// value (c / 2) mod capacity stays continuous across the counter's wrap only
// while the capacity divides 2^31.
constexpr uint64_t kMaxRounded = uint64_t(1) << 30;

// The next power of two at or above v; a power of two stays, 0 gives 0.
uint64_t round_pow2(uint64_t v) {
    v--;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    v |= v >> 32;
    return v + 1;
}

std::atomic_ref<uint32_t> counter(uint32_t &c) { return std::atomic_ref<uint32_t>(c); }

// Rounds both sizes; false when either rounds to nothing or beyond the limit.
bool rounded_sizes(long capacity, long elementsize, uint32_t *slots, uint32_t *bytes) {
    if (capacity < 1 || elementsize < 1) return false;
    uint64_t c = round_pow2(uint64_t(capacity));
    uint64_t e = round_pow2(uint64_t(elementsize));
    if (c == 0 || e == 0 || c > kMaxRounded || e > kMaxRounded) return false;
    *slots = uint32_t(c);
    *bytes = uint32_t(e);
    return true;
}

// The sizing shared by lockfreequeue_new and lockfreequeue_allocslots.
kiv_err lockfreequeue_resize(lockfreequeue *q, long capacity, long elementsize) {
    uint32_t slots, bytes;
    if (!rounded_sizes(capacity, elementsize, &slots, &bytes)) return KIV_ERR_INVALID_PTR;
    if (slots == q->capacity && bytes == q->elementsize && q->storage) return KIV_ERR_GENERIC;
    // Twice the room the slots need, as the queue has always been given.
    uint64_t size = uint64_t(slots) * bytes * 2;
    auto *storage = static_cast<char *>(sysmem_newptrclear(size));
    if (!storage) return KIV_ERR_OUT_OF_MEMORY;  // the old storage is kept
    if (q->storage) sysmem_freeptr(q->storage);
    q->storage = storage;
    q->capacity = slots;
    q->fullspan = slots * 2;
    q->elementsize = bytes;
    return KIV_ERR_NONE;
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

lockfreequeue *lockfreequeue_new(long capacity, long elementsize) {
    if (capacity < 2) capacity = 32;
    if (elementsize < 1) elementsize = 8;
    auto *q = static_cast<lockfreequeue *>(sysmem_newptrclear(sizeof(lockfreequeue)));
    if (!q) return nullptr;
    if (lockfreequeue_resize(q, capacity, elementsize) != KIV_ERR_NONE) {
        sysmem_freeptr(q);
        return nullptr;
    }
    return q;
}

long lockfreequeue_push(lockfreequeue *q, const void *element) {
    if (!q || !element) return KIV_ERR_INVALID_PTR;
    if (!q->storage) return LOCKFREEQUEUE_FULL;
    uint32_t w = counter(q->writecount).load(std::memory_order_relaxed);  // only this side writes it
    uint32_t r = counter(q->readcount).load(std::memory_order_acquire);   // the slot copied out is free
    uint32_t used = w - r;
    if (used == q->fullspan) return LOCKFREEQUEUE_FULL;
    if (used == q->fullspan - 1) return LOCKFREEQUEUE_BUSY;
    counter(q->writecount).fetch_add(1, std::memory_order_acq_rel);
    std::memcpy(q->storage + size_t((w / 2) & (q->capacity - 1)) * q->elementsize, element, q->elementsize);
    counter(q->writecount).fetch_add(1, std::memory_order_release);  // publishes the copied bytes
    return LOCKFREEQUEUE_OK;
}

long lockfreequeue_pop(lockfreequeue *q, void *dest) {
    if (!q || !dest) return KIV_ERR_INVALID_PTR;
    if (!q->storage) return LOCKFREEQUEUE_FULL;
    uint32_t r = counter(q->readcount).load(std::memory_order_relaxed);   // only this side writes it
    uint32_t w = counter(q->writecount).load(std::memory_order_acquire);  // the slot copied in is complete
    uint32_t used = w - r;
    if (used == 0) return LOCKFREEQUEUE_FULL;
    if (used == 1) return LOCKFREEQUEUE_BUSY;
    counter(q->readcount).fetch_add(1, std::memory_order_acq_rel);
    std::memcpy(dest, q->storage + size_t((r / 2) & (q->capacity - 1)) * q->elementsize, q->elementsize);
    counter(q->readcount).fetch_add(1, std::memory_order_release);  // hands the slot back to the producer
    return LOCKFREEQUEUE_OK;
}

void lockfreequeue_freeslots(lockfreequeue *q) {
    if (!q) return;
    // sysmem_freeptr refuses (and reports) a block that is not a live kernel block.
    if (q->storage) sysmem_freeptr(q->storage);
    q->storage = nullptr;
}

void lockfreequeue_free(lockfreequeue *q) {
    if (!q) return;
    lockfreequeue_freeslots(q);
    // The record itself: lockfreequeue_new made it as a kernel block.
    sysmem_freeptr(q);
}

kiv_err lockfreequeue_allocslots(lockfreequeue *q, long capacity, long elementsize) {
    if (!q) return KIV_ERR_INVALID_PTR;
    return lockfreequeue_resize(q, capacity, elementsize);
}

}  // extern "C"
