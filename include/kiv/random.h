/* The kernel's pseudo-random numbers (minimal standard generator with a shuffle table). */
#ifndef KIV_RANDOM_H
#define KIV_RANDOM_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

#define RERAND_TABLESIZE 32

/* The next value of the process-wide stream, 1 .. 2147483646. */
KIV_API long rerand(void);
/* The next value of a caller-owned stream: state, 32-entry table, last output.
   Store a seed in the state and 0 in the last output to start a new sequence. */
KIV_API long rerand_generate(int32_t *state, int32_t *table, int32_t *last);

KIV_END_DECLS

#endif
