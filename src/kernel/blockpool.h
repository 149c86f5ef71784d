// The small-block pool behind kernel memory blocks: size classes of up to
// 1 KB carved from 64 KB pages, with a cache of free blocks per thread. A page
// whose blocks are all free again is kept for reuse or, beyond a small
// reserve, its memory is given back to the system; the pool's address space
// grows with its use and stays mapped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv {

// The largest request the pool serves, in bytes.
constexpr size_t blockpool_max_bytes = 1024;

// What the pool keeps beside each block it hands out, for its user (the
// memory blocks' size and tag): written by the user, never read by the pool.
struct blockpool_meta {
    uint16_t size;
    uint16_t tag;
};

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
// look-up of the page serves the record and the class.
blockpool_release_result blockpool_release_tagged(void *mem, uint16_t tag_a, uint16_t tag_b);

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

// Gives the empty pages kept beyond the small reserve back to the system now,
// rather than when the grace period of the recent peak of use has passed.
void blockpool_trim();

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

}  // namespace kiv
