/* The symbol table: interned names, unique names and context renaming. */
#ifndef KIV_SYMBOL_H
#define KIV_SYMBOL_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* The symbol of a name, made when absent; callable from any thread. Names are
   cut to 32767 bytes. While context mode is on, a text beginning with exactly
   three dashes takes the three context digits in their place ("---x" in
   context 7 is "007x"). Null for a null text. */
KIV_API symbol *gensym(const char *text);
/* A name for registering an object: a recycled one, or "u%03d%06d" made of a
   random number below 1000 and a counter. */
KIV_API symbol *symbol_unique(void);
/* The symbol of the text between an enclosing pair of double quotes, or s. */
KIV_API symbol *symbol_unquote(symbol *s);
/* Sorts in place by the names' bytes (unsigned; a prefix sorts first). 0, or -1. */
KIV_API kiv_err symbolarray_sort(long count, symbol **symbols);
/* Context mode on (flag non-zero) or off; answers the previous mode. */
KIV_API short utils_usecontext(short flag);
KIV_API short utils_contextinuse(void);
/* Keeps the last three decimal digits of number as the context. */
KIV_API void utils_setcontext(long number);
KIV_API long utils_getcontextnumber(void);
/* Builds the table at kernel start-up; later calls do nothing. */
KIV_API void symboltable_init(void);
/* Posts "%lld static symbols" and answers the number of all symbols. */
KIV_API int64_t symboltable_count(void);

KIV_END_DECLS

#endif
