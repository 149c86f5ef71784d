/* A ring of fixed-size elements between one producing thread and one consuming
   thread, without locks. Each side advances only its own counter, twice per
   element (an odd value marks the slot in use); the other side reads it. */
#ifndef KIV_LOCKFREEQUEUE_H
#define KIV_LOCKFREEQUEUE_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* The queue record. The counters are unsigned and compared modulo 2^32, so
   they may wrap; they are changed only through the functions below. */
typedef struct lockfreequeue {
    uint32_t writecount;   /* advanced twice per pushed element */
    uint32_t readcount;    /* advanced twice per popped element */
    uint32_t capacity;     /* element slots, a power of two */
    uint32_t fullspan;     /* twice the capacity: the counter distance of a full queue */
    uint32_t elementsize;  /* bytes per element, a power of two */
    char *storage;         /* zero-filled kernel block, or null */
} lockfreequeue;

/* Results of push and pop. */
enum {
    LOCKFREEQUEUE_OK = 0,    /* stored, or taken */
    LOCKFREEQUEUE_FULL = 1,  /* push: full; pop: empty */
    LOCKFREEQUEUE_BUSY = 2   /* the other side is copying the one slot in question: try again */
};

/* A queue of capacity slots of elementsize bytes, both rounded up to a power
   of two (32 slots when capacity is below 2, 8 bytes when elementsize is below 1).
   Null when out of memory or when the sizes are too large to hold. */
KIV_API lockfreequeue *lockfreequeue_new(long capacity, long elementsize);
/* Copies one element (elementsize bytes) in: 0 stored, 1 full, 2 full but for
   an element the consumer is still copying out. Producer thread only. */
KIV_API long lockfreequeue_push(lockfreequeue *q, const void *element);
/* Copies the oldest element (elementsize bytes) out: 0 taken, 1 empty (dest is
   untouched), 2 the only element is still being copied in. Consumer thread only. */
KIV_API long lockfreequeue_pop(lockfreequeue *q, void *dest);
/* Releases the storage and the queue record. */
KIV_API void lockfreequeue_free(lockfreequeue *q);
/* Gives a new queue storage for capacity slots of elementsize bytes (rounded up
   to powers of two, without the defaults of lockfreequeue_new): -1 and nothing
   changed when both rounded sizes equal the current ones; -2 when a size rounds
   to nothing or is too large; -4 when out of memory (the old storage is kept);
   otherwise 0. The counters stay as they are, so only a new queue may be resized. */
KIV_API kiv_err lockfreequeue_allocslots(lockfreequeue *q, long capacity, long elementsize);
/* Releases the storage and leaves the queue without one. */
KIV_API void lockfreequeue_freeslots(lockfreequeue *q);

KIV_END_DECLS

#endif
