// Memory blocks and resizable handles. Every block has a size and a live tag
// and is entered in the live-block registry, which alone decides whether a
// pointer may be freed: a freed block is never read. Blocks of up to 1 KB come
// from the small-block pool, which keeps their size and tag beside them (in
// the record its page holds for each block), reuses freed blocks and gives
// pages with no block in use back to the system; larger ones come from the
// system allocator, with the size and tag in a header in front of them, and
// the largest from mappings of their own that are offered huge pages.
#include <cstdlib>
#include <cstring>

#include "kernel/blockpool.h"
#include "kernel/kernel.h"
#include "kernel/liveset.h"
#include "kernel/sysmem_internal.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "os/os.h"

#ifdef KIV_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace kiv {

std::atomic<uint64_t> g_untyped_epoch{1};
std::atomic<uint32_t> g_untyped_promoted{0};
std::atomic<uint64_t> g_untyped_classes[4] = {};

namespace {

// The largest block the allocator accepts: lengths and capacities of handles
// are signed 64-bit, and the header must fit in front.
constexpr uint64_t kMaxBlockSize = static_cast<uint64_t>(INT64_MAX) - sizeof(block_header);
constexpr uint64_t kHandleMinCapacity = 16;
constexpr uint32_t kHandleLocked = 128;

void report_alloc_failure(uint64_t size) {
    cpost("sysmem_newptr: unable to allocate block of size %llu!\n", static_cast<unsigned long long>(size));
}

// The allocation-failure test hook of the calling thread: the allocation
// number from which on allocations fail (0: off, see sysmem_internal.h),
// whether only that one fails, and how many were counted.
using sysmem_detail::t_fail_from;
thread_local bool t_fail_once = false;
thread_local uint64_t t_allocations = 0;

// True when the test hook says this allocation must fail. One thread-local
// load when the hook is off.
inline bool injected_failure() {
    if (__builtin_expect(t_fail_from == 0, 1)) return false;
    uint64_t n = ++t_allocations;
    return t_fail_once ? n == t_fail_from : n >= t_fail_from;
}

using sysmem_detail::report_bad_free;

using sysmem_detail::kPoolTagLive;
using sysmem_detail::kPoolTagSmall;
using sysmem_detail::mark_short;

inline uint64_t pool_tag_expanded(uint16_t tag) {
    return tag == kPoolTagLive ? block_tag_live : tag == kPoolTagSmall ? block_tag_small : tag;
}

inline block_header *header_of(const void *p) { return reinterpret_cast<block_header *>(const_cast<void *>(p)) - 1; }

// The pool's record of a block (and its class in *cls when given), or null
// for a block of the system allocator.
inline blockpool_meta *pool_meta(const void *p, unsigned *cls = nullptr) {
#ifndef KIV_LEAK_CHECKER
    return blockpool_find_meta(p, cls);
#else
    (void)p;
    (void)cls;
    return nullptr;
#endif
}


using sysmem_detail::kMappedBlockBytes;

// Whether a block of the system allocator, total bytes long with its header,
// is a mapping of its own (its pages come zeroed).
inline bool is_mapped_block(size_t total) {
#ifndef KIV_LEAK_CHECKER
    return total >= kMappedBlockBytes;
#else
    (void)total;
    return false;
#endif
}
inline size_t system_total(uint64_t size) {
    size_t total = static_cast<size_t>(size) + sizeof(block_header);
    return total < 2 * sizeof(block_header) ? 2 * sizeof(block_header) : total;
}
inline void free_system_block(block_header *b) {
    const size_t total = system_total(b->size);
    b->tag = 0;
    if (is_mapped_block(total))
        os::bigmem_unmap(b, total);
    else
        std::free(b);
}

// A block of size bytes whose first clear bytes (at most size) are zero: from
// the pool when it serves the size, else from the system allocator with a
// header in front (at least two words of room). Under the leak checker every
// block comes from the system allocator, so that the sanitizer sees each one.
// Null when there is no memory.
inline void *take_block(uint64_t size, uint64_t clear) {
#ifndef KIV_LEAK_CHECKER
    if (size <= blockpool_max_bytes) {
        if (void *p = blockpool_alloc_filled(static_cast<size_t>(size), static_cast<size_t>(clear), kPoolTagLive)) {
            mark_short(p, size);
            return p;
        }
    }
#endif
    const size_t total = system_total(size);
    if (is_mapped_block(total)) {
        void *mem = os::bigmem_map(total);
        if (!mem) return nullptr;
        auto *b = static_cast<block_header *>(mem);
        b->size = size;
        b->tag = block_tag_live;
        mark_short(b + 1, size);
        return b + 1;
    }
    void *mem = clear == size ? std::calloc(1, total) : std::malloc(total);
    if (!mem) return nullptr;
    auto *b = static_cast<block_header *>(mem);
    b->size = size;
    b->tag = block_tag_live;
    if (clear && clear < size) std::memset(b + 1, 0, static_cast<size_t>(clear));
    mark_short(b + 1, size);
    return b + 1;
}

// Gives back a block taken by take_block (meta: its pool record and cls its
// class, or null).
inline void give_back_block(void *p, blockpool_meta *meta, unsigned cls) {
    if (meta) {
        meta->tag = 0;
        blockpool_free_in_class(p, cls);
        return;
    }
    free_system_block(header_of(p));
}

// A block of size bytes whose first clear bytes (at most size) are zero,
// entered in the registry.
inline void *block_alloc_cleared(uint64_t size, uint64_t clear) {
    if (size == 0) return nullptr;
    if (size > kMaxBlockSize) [[unlikely]] {
        report_alloc_failure(size);
        return nullptr;
    }
    void *p = injected_failure() ? nullptr : take_block(size, clear);
    if (!p) {
        report_alloc_failure(size);
        return nullptr;
    }
    if (!liveset_insert_inline(p)) {  // the registry could not grow
        unsigned cls = 0;
        blockpool_meta *meta = pool_meta(p, &cls);
        give_back_block(p, meta, cls);
        report_alloc_failure(size);
        return nullptr;
    }
#ifdef KIV_LEAK_CHECKER
    // Under the leak checker a live block counts as reachable, as it did while
    // the registry held every block's address: blocks that are never freed
    // (class records, attributes, values owned by the running kernel) are not
    // reported as leaks at exit.
    __lsan_ignore_object(header_of(p));
#endif
    return p;
}

void *block_alloc(uint64_t size, bool clear) { return block_alloc_cleared(size, clear ? size : 0); }

void block_free(void *p) { block_free_inline(p); }

void *block_resize(void *p, uint64_t newsize, bool clear) {
    if (!p) return block_alloc(newsize, clear);
    if (newsize == 0) {
        block_free(p);
        return nullptr;
    }
    if (!liveset_contains(p)) {  // not ours or already freed: never read it
        report_bad_free(p);
        return nullptr;
    }
    uint64_t oldsize = block_size_of(p);
    void *q = block_alloc(newsize, false);
    if (!q) return nullptr;  // the old block stays as it was
    uint64_t keep = oldsize < newsize ? oldsize : newsize;
    std::memcpy(q, p, static_cast<size_t>(keep));
    if (clear && newsize > oldsize) std::memset(static_cast<char *>(q) + keep, 0, static_cast<size_t>(newsize - keep));
    block_free(p);
    return q;
}

// Bytes taken from the handle's own data block would be freed by growth
// before they are copied; such a source is first copied aside.
class handle_source {
public:
    handle_source(const void *src, const sysmem_handle *h, uint64_t count) : from_(static_cast<const char *>(src)) {
        uintptr_t s = reinterpret_cast<uintptr_t>(src);
        uintptr_t d = reinterpret_cast<uintptr_t>(h->data);
        if (count && h->data && s < d + static_cast<uint64_t>(h->capacity) && s + count > d) {
            copy_ = static_cast<char *>(std::malloc(static_cast<size_t>(count)));
            if (copy_) std::memcpy(copy_, src, static_cast<size_t>(count));
            from_ = copy_;
        }
    }
    ~handle_source() { std::free(copy_); }
    handle_source(const handle_source &) = delete;
    handle_source &operator=(const handle_source &) = delete;
    const char *bytes() const { return from_; }  // null when the copy failed

private:
    const char *from_;
    char *copy_ = nullptr;
};

long handle_resize(sysmem_handle *h, uint64_t newlength) {
    if (!h) return -1;
    if (!h->data) return -1;
    uint64_t capacity = static_cast<uint64_t>(h->capacity);
    if (newlength > capacity) {
        uint64_t grown = capacity ? capacity : kHandleMinCapacity / 2;
        do {
            if (grown > kMaxBlockSize / 2) {
                report_alloc_failure(newlength);
                return -1;
            }
            grown *= 2;
        } while (grown < newlength);
        void *data = block_resize(h->data, grown, false);
        if (!data) return -1;  // the handle keeps its old block and length
        h->data = static_cast<char *>(data);
        h->capacity = static_cast<int64_t>(grown);
    }
    h->length = static_cast<int64_t>(newlength);
    return 0;
}

// Grows the handle by count bytes copied from src, after its data or (in
// front) before it; the handle is locked while the bytes are moved.
kiv_err handle_insert(const void *src, sysmem_handle *h, uint64_t count, bool in_front) {
    if (!src || !h || count == 0) return -1;
    uint64_t old = static_cast<uint64_t>(h->length);
    if (count > static_cast<uint64_t>(INT64_MAX) - old) return -1;
    handle_source from(src, h, count);
    if (!from.bytes()) return -1;
    if (handle_resize(h, old + count) != 0) return -1;
    h->lockflags = kHandleLocked;
    if (in_front) {
        std::memmove(h->data + count, h->data, static_cast<size_t>(old));
        std::memcpy(h->data, from.bytes(), static_cast<size_t>(count));
    } else {
        std::memcpy(h->data + old, from.bytes(), static_cast<size_t>(count));
    }
    h->lockflags = 0;
    return 0;
}

sysmem_handle *handle_new(uint64_t length, bool clear) {
    auto *h = static_cast<sysmem_handle *>(block_alloc(sizeof(sysmem_handle), false));
    if (!h) return nullptr;
    uint64_t capacity = length > kHandleMinCapacity ? length : kHandleMinCapacity;
    h->data = static_cast<char *>(block_alloc(capacity, clear));
    if (!h->data) {
        block_free(h);
        return nullptr;
    }
    h->length = static_cast<int64_t>(length);
    h->capacity = static_cast<int64_t>(capacity);
    h->lockflags = 0;
    return h;
}

}  // namespace

void sysmem_detail::report_bad_free(const void *p) { post("sysmem_freeptr: trying to free bad ptr %p\n", p); }

bool sysmem_detail::release_system_block(void *p) {
    block_header *b = header_of(p);
    if (b->tag != block_tag_live && b->tag != block_tag_small) return false;
    free_system_block(b);
    return true;
}

void *block_alloc_front_cleared(uint64_t size, uint64_t clear) {
    return block_alloc_cleared(size, clear < size ? clear : size);
}

void *block_alloc_unregistered(void *p, uint64_t size) {
    unsigned cls = 0;
    blockpool_meta *meta = pool_meta(p, &cls);
    give_back_block(p, meta, cls);
    report_alloc_failure(size);
    return nullptr;
}

uint64_t block_size_of(const void *p) {
    if (const blockpool_meta *meta = pool_meta(p)) return meta->size;
    return header_of(p)->size;
}

uint64_t block_tag_of(const void *p) {
    if (const blockpool_meta *meta = pool_meta(p)) return pool_tag_expanded(meta->tag);
    return header_of(p)->tag;
}

void block_set_tag(void *p, uint64_t tag) {
    if (blockpool_meta *meta = pool_meta(p)) {
        meta->tag = tag == block_tag_live    ? kPoolTagLive
                    : tag == block_tag_small ? kPoolTagSmall
                                             : static_cast<uint16_t>(tag == kPoolTagLive || tag == kPoolTagSmall ? 0 : tag);
        return;
    }
    header_of(p)->tag = tag;
}

bool block_is_pooled(const void *p) { return pool_meta(p) != nullptr; }

void sysmem_fail_from(uint64_t nth) {
    t_fail_from = nth;
    t_fail_once = false;
    t_allocations = 0;
}

void sysmem_fail_only(uint64_t nth) {
    t_fail_from = nth;
    t_fail_once = true;
    t_allocations = 0;
}

uint64_t sysmem_allocations_counted() { return t_allocations; }

long sysmem_textandhand(const char *text, sysmem_handle *h) {
    if (!h || !text) return -1;
    uint64_t n = std::strlen(text);
    handle_source src(text, h, n);
    if (!src.bytes()) return -1;
    uint64_t start = static_cast<uint64_t>(h->length);
    if (start > 0 && h->data[start - 1] == 0) --start;
    if (handle_resize(h, start + n + 1) != 0) return -1;
    std::memcpy(h->data + start, src.bytes(), static_cast<size_t>(n));
    h->data[start + n] = 0;
    return 0;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

void *sysmem_newptr(uint64_t size) { return block_alloc(size, false); }

void *sysmem_newptrclear(uint64_t size) { return block_alloc(size, true); }

void *sysmem_resizeptr(void *ptr, uint64_t newsize) { return block_resize(ptr, newsize, false); }

void *sysmem_resizeptrclear(void *ptr, uint64_t newsize) { return block_resize(ptr, newsize, true); }

uint64_t sysmem_ptrsize(void *ptr) {
    if (!ptr || !liveset_contains(ptr)) return 0;
    return block_size_of(ptr);
}

void sysmem_freeptr(void *ptr) { block_free(ptr); }

void sysmem_copyptr(const void *src, void *dst, uint64_t bytes) {
    if (!src || !dst || bytes == 0) return;
    std::memmove(dst, src, static_cast<size_t>(bytes));
}

sysmem_handle *sysmem_newhandle(uint64_t length) { return handle_new(length, false); }

sysmem_handle *sysmem_newhandleclear(uint64_t length) { return handle_new(length, true); }

uint64_t sysmem_handlesize(sysmem_handle *h) { return h ? static_cast<uint64_t>(h->length) : 0; }

kiv_err sysmem_resizehandle(sysmem_handle *h, uint64_t newlength) { return handle_resize(h, newlength); }

long sysmem_lockhandle(sysmem_handle *h, long lock) {
    if (!h) return 0;
    long previous = static_cast<long>(h->lockflags);
    h->lockflags = lock ? kHandleLocked : 0;
    return previous;
}

kiv_err sysmem_ptrandhand(const void *src, sysmem_handle *h, uint64_t count) {
    return handle_insert(src, h, count, false);
}

kiv_err sysmem_ptrbeforehand(const void *src, sysmem_handle *h, uint64_t count) {
    return handle_insert(src, h, count, true);
}

kiv_err sysmem_nullterminatehandle(sysmem_handle *h) {
    if (!h) return -1;
    uint64_t length = static_cast<uint64_t>(h->length);
    if (length > 0 && h->data[length - 1] == 0) return 0;
    if (handle_resize(h, length + 1) != 0) return -1;
    h->data[length] = 0;
    return 0;
}

void sysmem_freehandle(sysmem_handle *h) {
    if (!h) return;
    if (!liveset_contains(h)) {  // a freed handle record is never read
        report_bad_free(h);
        return;
    }
    block_free(h->data);
    block_free(h);
}

}  // extern "C"
