// The console post FIFO: a fixed-capacity ring of post record pointers between
// the posting threads (serialised by one lock) and the single taking thread,
// which takes no lock. One slot always stays empty, so equal indices mean empty.
#include <atomic>
#include <cstdint>
#include <new>

#include "console/console.h"
#include "kiv/sysmem.h"
#include "os/os.h"

struct kivwindow_fifo {
    int32_t capacity;                // the ring's modulus
    std::atomic<int32_t> read;       // next slot to take; written by the taker only
    std::atomic<int32_t> write;      // next slot to fill; written under the lock only
    kiv::os::critsec *lock;          // held by every push and by a resize
    kivwindow_post **storage;        // capacity slots, a kernel block
    int32_t allocated;               // slots the storage was made for
};

namespace kiv {
namespace {

constexpr int kSpinCount = 200;

long ready_count(int32_t read, int32_t write, int32_t capacity) {
    return write >= read ? write - read : capacity - read + write;
}

bool capacity_ok(long capacity) { return capacity >= 1 && capacity <= INT32_MAX; }

}  // namespace

kivwindow_fifo *kivwindow_fifo_new(long capacity) {
    if (!capacity_ok(capacity)) return nullptr;
    auto *storage = static_cast<kivwindow_post **>(sysmem_newptr(uint64_t(capacity) * sizeof(kivwindow_post *)));
    if (!storage) return nullptr;
    auto *f = new (std::nothrow) kivwindow_fifo{};
    os::critsec *lock = f ? os::critsec_new(kSpinCount) : nullptr;
    if (!lock) {
        delete f;
        sysmem_freeptr(storage);
        return nullptr;
    }
    f->capacity = int32_t(capacity);
    f->read.store(0);
    f->write.store(0);
    f->lock = lock;
    f->storage = storage;
    f->allocated = int32_t(capacity);
    return f;
}

void kivwindow_fifo_free(kivwindow_fifo *f) {
    if (!f) return;
    os::critsec_free(f->lock);
    sysmem_freeptr(f->storage);
    delete f;
}

long kivwindow_fifo_push(kivwindow_fifo *f, kivwindow_post *post) {
    if (!f) return 1;
    os::critsec_enter(f->lock);
    const int32_t read = f->read.load(std::memory_order_acquire);
    const int32_t write = f->write.load(std::memory_order_relaxed);
    const int32_t free = write < read ? read - write : f->capacity - write + read;
    if (free - 1 < 1) {
        os::critsec_exit(f->lock);
        return 1;
    }
    f->storage[write] = post;
    // Publishes the stored slot to the taker.
    f->write.store(write + 1 == f->capacity ? 0 : write + 1, std::memory_order_release);
    os::critsec_exit(f->lock);
    return 0;
}

long kivwindow_fifo_popall(kivwindow_fifo *f, kivwindow_post ***batch) {
    if (batch) *batch = nullptr;
    if (!f || !batch) return 0;
    const long chunk = kivwindow_getdequeuesize();
    const int32_t read = f->read.load(std::memory_order_relaxed);
    const int32_t write = f->write.load(std::memory_order_acquire);
    const int32_t capacity = f->capacity;
    const long ready = ready_count(read, write, capacity);
    const long n = chunk < ready ? chunk : ready;
    if (n <= 0) return 0;
    auto *out = static_cast<kivwindow_post **>(sysmem_newptr(uint64_t(n) * sizeof(kivwindow_post *)));
    if (!out) return 0;
    const long first = n < capacity - read ? n : capacity - read;
    for (long i = 0; i < first; i++) out[i] = f->storage[read + i];
    for (long i = first; i < n; i++) out[i] = f->storage[i - first];
    int32_t next = int32_t(read + n);
    if (next >= capacity) next -= capacity;
    // Hands the copied slots back to the pushers (they read it with acquire).
    f->read.store(next, std::memory_order_release);
    *batch = out;
    return n;
}

void kivwindow_fifo_resize_discarding(kivwindow_fifo *f, long capacity, void (*discard)(kivwindow_post *post)) {
    if (!f || !capacity_ok(capacity)) return;
    os::critsec_enter(f->lock);
    if (capacity != f->allocated) {
        if (discard) {
            int32_t read = f->read.load(std::memory_order_relaxed);
            const int32_t write = f->write.load(std::memory_order_relaxed);
            while (read != write) {
                discard(f->storage[read]);
                read = read + 1 == f->capacity ? 0 : read + 1;
            }
        }
        f->write.exchange(0);
        f->read.exchange(0);
        auto *storage = static_cast<kivwindow_post **>(
            sysmem_resizeptr(f->storage, uint64_t(capacity) * sizeof(kivwindow_post *)));
        // Without new storage the FIFO stays empty at its old size.
        if (storage) {
            f->storage = storage;
            f->capacity = int32_t(capacity);
            f->allocated = int32_t(capacity);
        }
    }
    os::critsec_exit(f->lock);
}

void kivwindow_fifo_resize(kivwindow_fifo *f, long capacity) { kivwindow_fifo_resize_discarding(f, capacity, nullptr); }

long kivwindow_fifo_count(kivwindow_fifo *f) {
    if (!f) return 0;
    return ready_count(f->read.load(std::memory_order_acquire), f->write.load(std::memory_order_acquire),
                       f->capacity);
}

long kivwindow_fifo_capacity(kivwindow_fifo *f) { return f ? f->capacity : 0; }

}  // namespace kiv
