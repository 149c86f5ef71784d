/* The file database behind the content browsers: its query entry, the kivdb_
   calls, the folder-menu hook and the LIKE escaper. The database lists the
   files of the search path, the plug-ins and the box classes in its table
   "_things" (filled in the background after start-up) and the files added to
   the search path one by one in "_singletons". */
#ifndef KIV_FILEDB_H
#define KIV_FILEDB_H

#include "kiv/post.h"
#include "kiv/types.h"

KIV_BEGIN_DECLS

/* The query entry: formats and runs one statement. 0 with *result (when
   given) a new "sqlite_result" the caller frees with freeobject; an error
   code, and *result left as it was, when the statement fails or there is no
   database (-1). Callers set it to null first and take null as no rows. The
   format's arguments become SQL text: put no outside text in them unquoted. */
KIV_API kiv_err filedb_query(void **result, const char *format, ...) KIV_PRINTF(2, 3);

KIV_API kiv_err kivdb_getstate(void);
KIV_API kiv_err kivdb_search(void *x, ...);
KIV_API kiv_err kivdb_search_sprintf(const char *format, ...) KIV_PRINTF(1, 2);
/* As filedb_query. */
KIV_API kiv_err kivdb_query(void **result, const char *format, ...) KIV_PRINTF(2, 3);
KIV_API kiv_err kivdb_query_direct(void *x, ...);
KIV_API void kivdb_tag(void *x, ...);
KIV_API void kivdb_filter(void *x, ...);

/* The filter a folder menu may hand the file database: asked with a null
   object and the folder's path id, it answers a string object (or null) that
   the caller frees. */
typedef void *(*jmenu_query_filter)(void *x, short path);
/* Called by the folder menus before they walk a folder: with type flags 0 and
   a filter, for a folder whose absolute name is known, the filter is asked
   once and its answer freed. The menu is filled by the walk either way. */
KIV_API void jmenu_enumerate_query(short path, long typeflags, jmenu_query_filter filter);

/* The text with "%" written "[%]" and "_" written "[_]", in a new block of
   3 x length + 1 bytes freed with sysmem_freeptr; null for a null text or
   when the block cannot be had. */
KIV_API char *sql_likeescape(const char *text);

KIV_END_DECLS

#endif
