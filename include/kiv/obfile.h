/* The file object: class "obfile" in the "nobox" namespace wraps one open file
   and reads and writes bytes, characters, strings, integers, floats, lines and
   texts through messages that answer in an atom. Made with object_new. */
#ifndef KIV_OBFILE_H
#define KIV_OBFILE_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* The four-character code of a type symbol: its first four characters padded
   with spaces; null or the empty symbol gives 'TEXT'. */
KIV_API uint32_t obfile_typecode(symbol *type);

KIV_END_DECLS

#endif
