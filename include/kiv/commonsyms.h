/* The table of common symbols: interned names in fixed, numbered slots that the
   runtime and plug-ins read instead of interning the same texts again. The slot
   numbers are part of the API and never change. */
#ifndef KIV_COMMONSYMS_H
#define KIV_COMMONSYMS_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* Number of named slots (1 to 1454) and the value of word 0. */
#define COMMON_SYMBOLS_COUNT 1454
#define COMMON_SYMBOLS_HEADER 500

/* One block of 1455 consecutive 64-bit words: word 0 holds 500 (read it through
   `header`), word n (1 to 1454) holds the symbol of slot n (read it through
   `slot[n]`). Two slots of the same text hold the same symbol. The table is
   built once, never changed afterwards and never freed, so any thread may read
   it without a lock. */
typedef union common_symbols_table {
    int64_t header;
    symbol *slot[COMMON_SYMBOLS_COUNT + 1];
} common_symbols_table;

/* Answers the table, building it first when it does not exist yet; null only
   when it could not be built (the allocator has posted why). */
KIV_API common_symbols_table *common_symbols_gettable(void);

/* Builds the table unless it exists already. Safe to call from several threads
   at once: the table is built by one of them and the others wait for it. */
KIV_API void common_symbols_init(void);

KIV_END_DECLS

#endif
