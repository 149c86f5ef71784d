// Large stores: anonymous mappings on 2 MB boundaries offered huge pages, and
// arrays whose memory, once large, is a mapping that grows by moving pages.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "os/os.h"

namespace kiv::os {

namespace {

size_t page_rounded(size_t bytes) {
    static const size_t page = [] {
        const long p = sysconf(_SC_PAGESIZE);
        return p > 0 ? size_t(p) : size_t{4096};
    }();
    return (bytes + page - 1) & ~(page - 1);
}

bool is_mapped(size_t bytes) { return bytes >= bigarray_mapped_bytes; }

void *map_pages(size_t bytes) {
    void *p = mmap(nullptr, page_rounded(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

void *map_aligned(size_t size, size_t align, bool noreserve) {
    if (size == 0 || size > size_t(-1) - align) return nullptr;
    // One boundary more than needed, so that an aligned run of size lies
    // inside; the ends outside it go back at once.
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (noreserve ? MAP_NORESERVE : 0);
    void *raw = mmap(nullptr, size + align, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t base = (start + align - 1) & ~uintptr_t(align - 1);
    if (base > start) munmap(raw, base - start);
    const uintptr_t end = start + size + align;
    if (end > base + size) munmap(reinterpret_cast<void *>(base + size), end - (base + size));
    return reinterpret_cast<void *>(base);
}

void *bigmem_map(size_t bytes) {
    if (bytes == 0 || bytes > size_t(-1) - 2 * bigmem_step) return nullptr;
    const size_t size = (bytes + bigmem_step - 1) & ~(bigmem_step - 1);
    void *p = map_aligned(size, bigmem_step, false);
    // Where the system declines huge pages the store keeps 4 KB pages.
    if (p) madvise(p, size, MADV_HUGEPAGE);
    return p;
}

void bigmem_unmap(void *memory, size_t bytes) {
    if (memory && bytes) munmap(memory, (bytes + bigmem_step - 1) & ~(bigmem_step - 1));
}

void *bigarray_resize(void *memory, size_t old_bytes, size_t new_bytes) {
    if (!memory) old_bytes = 0;
    if (new_bytes == 0) {
        if (memory) {
            if (is_mapped(old_bytes))
                munmap(memory, page_rounded(old_bytes));
            else
                std::free(memory);
        }
        return nullptr;
    }
    if (new_bytes > size_t(-1) / 2) return nullptr;
    if (is_mapped(old_bytes) && is_mapped(new_bytes)) {
        // The kernel moves the pages (or extends the mapping where it lies).
        void *p = mremap(memory, page_rounded(old_bytes), page_rounded(new_bytes), MREMAP_MAYMOVE);
        return p == MAP_FAILED ? nullptr : p;
    }
    if (!is_mapped(old_bytes) && !is_mapped(new_bytes)) return std::realloc(memory, new_bytes);
    // Crossing the line: the values are copied once.
    void *p = is_mapped(new_bytes) ? map_pages(new_bytes) : std::malloc(new_bytes);
    if (!p) return nullptr;
    if (memory) {
        std::memcpy(p, memory, old_bytes < new_bytes ? old_bytes : new_bytes);
        bigarray_resize(memory, old_bytes, 0);
    }
    return p;
}

}  // namespace kiv::os
