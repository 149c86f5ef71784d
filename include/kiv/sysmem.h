/* Tagged memory blocks and resizable handles: every kernel block comes from here.
   A block is addressed by its first user byte; sizes are unsigned byte counts. */
#ifndef KIV_SYSMEM_H
#define KIV_SYSMEM_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

typedef struct sysmem_handle {
    char *data;          /* a block from sysmem_newptr */
    int64_t length;      /* bytes in use */
    int64_t capacity;    /* bytes of the data block, at least 16 */
    uint32_t lockflags;  /* 128 while locked */
} sysmem_handle;

/* A new block; null for size 0 or when memory is exhausted. */
KIV_API void *sysmem_newptr(uint64_t size);
/* As sysmem_newptr, the contents zeroed. */
KIV_API void *sysmem_newptrclear(uint64_t size);
/* A new block holding the first min(old, new) bytes; the old block is freed.
   A null block is allocated anew; size 0 frees the block and answers null.
   When the new block cannot be allocated the answer is null and the old
   block is left as it was. */
KIV_API void *sysmem_resizeptr(void *ptr, uint64_t newsize);
/* As sysmem_resizeptr; bytes beyond the old size are zeroed. */
KIV_API void *sysmem_resizeptrclear(void *ptr, uint64_t newsize);
/* The size asked for when the block was made; 0 for null or a non-block. */
KIV_API uint64_t sysmem_ptrsize(void *ptr);
/* Frees a block; null is ignored; a pointer that is not a live block is
   reported ("sysmem_freeptr: trying to free bad ptr %p") and left alone. */
KIV_API void sysmem_freeptr(void *ptr);
/* Copies bytes; the areas may overlap. */
KIV_API void sysmem_copyptr(const void *src, void *dst, uint64_t bytes);

/* A handle of the given length with a data block of max(length, 16) bytes. */
KIV_API sysmem_handle *sysmem_newhandle(uint64_t length);
KIV_API sysmem_handle *sysmem_newhandleclear(uint64_t length);
KIV_API uint64_t sysmem_handlesize(sysmem_handle *h);
/* Sets the length, doubling the capacity as needed (never shrinking it).
   0, or -1 for null or when the data cannot grow (the handle is unchanged). */
KIV_API kiv_err sysmem_resizehandle(sysmem_handle *h, uint64_t newlength);
/* Sets the lock flags to 128 (lock non-zero) or 0; answers the previous flags. */
KIV_API long sysmem_lockhandle(sysmem_handle *h, long lock);
/* Appends count bytes; -1 for a null argument, a count of 0 or a failed growth. */
KIV_API kiv_err sysmem_ptrandhand(const void *src, sysmem_handle *h, uint64_t count);
/* Inserts count bytes before the contents; -1 as for sysmem_ptrandhand. */
KIV_API kiv_err sysmem_ptrbeforehand(const void *src, sysmem_handle *h, uint64_t count);
/* Appends a zero unless the handle already ends with one; -1 for null. */
KIV_API kiv_err sysmem_nullterminatehandle(sysmem_handle *h);
/* Frees the data block and the handle record; null is ignored. */
KIV_API void sysmem_freehandle(sysmem_handle *h);

KIV_END_DECLS

#endif
