/* SQL databases for plug-in libraries: the db_ calls over the objects of the
   SQL engine classes "sqlite" (a database) and "sqlite_result" (the rows of a
   query), which a plug-in library of the application's "extensions" folder
   registers.

   Results are 0 for success and -1 for failure unless a call says otherwise;
   an error code that comes from the engine is handed back unchanged.

   Query texts are printf-style formats and run as they are: never format text
   that came from outside (a user, a file, a peer) into a query. Put such values
   in with db_query_bind, which binds them as parameters. Table and column names
   given to db_query_table_new and db_query_table_addcolumn must be identifiers
   (a letter or "_", then letters, digits or "_"), else the call answers -1. The
   engine runs one statement per query. A formatted query longer than 4095
   bytes is never run (not even cut). */
#ifndef KIV_DB_H
#define KIV_DB_H

#include <stdint.h>

#include "kiv/post.h"
#include "kiv/types.h"

KIV_BEGIN_DECLS

/* Opens (or makes) a database: in the file of that name when one is given,
   else in memory, shared by every database object of the same name. A database
   the pointer already holds (one this layer opened and has not closed) is
   closed first. *db receives the new object or null. */
KIV_API kiv_err db_open(symbol *name, const char *filename, void **db);
/* Closes a database this layer opened (anything else is left alone) and sets
   the pointer to null; 0. */
KIV_API kiv_err db_close(void **db);

/* Formats and runs one statement. result (or null) receives a new
   "sqlite_result" that the caller frees with freeobject. A null database runs
   nothing and answers 0. */
KIV_API kiv_err db_query(void *db, void **result, const char *format, ...) KIV_PRINTF(3, 4);
/* Runs the text as it is (no formatting, no length limit); -1 for a null database. */
KIV_API kiv_err db_query_direct(void *db, void **result, const char *text);
/* As db_query with the database's "log" attribute 0 for the time of the query. */
KIV_API kiv_err db_query_silent(void *db, void **result, const char *format, ...) KIV_PRINTF(3, 4);
/* Runs one statement whose "?" parameters take the atoms in order (long,
   float, symbol as text; any other atom binds NULL). -1 for a null database or
   text, or when the engine cannot bind values. */
KIV_API kiv_err db_query_bind(void *db, void **result, const char *text, long argc, atom *argv);
KIV_API kiv_err db_query_getlastinsertid(void *db, long *id);
/* CREATE TABLE IF NOT EXISTS table ( stem_id INTEGER PRIMARY KEY NOT NULL ),
   the stem being the name less one trailing "s". */
KIV_API kiv_err db_query_table_new(void *db, const char *tablename);
/* ALTER TABLE table ADD COLUMN column type [clause], without logging. */
KIV_API kiv_err db_query_table_addcolumn(void *db, const char *tablename, const char *columnname,
                                         const char *columntype, const char *flags);

KIV_API kiv_err db_transaction_start(void *db);
KIV_API kiv_err db_transaction_end(void *db);
KIV_API kiv_err db_transaction_flush(void *db);

/* A live query kept by the database: its result is run anew on each
   db_view_getresult. The view owns the result it hands out. */
KIV_API kiv_err db_view_create(void *db, const char *sql, void **view);
KIV_API kiv_err db_view_remove(void *db, void **view);
KIV_API kiv_err db_view_getresult(void *view, void **result);
KIV_API kiv_err db_view_setquery(void *view, const char *sql);

/* Rows of a result: each row an array of column texts (null for NULL). */
KIV_API char **db_result_nextrecord(void *result);
KIV_API void db_result_reset(void *result);
KIV_API void db_result_clear(void *result);
KIV_API long db_result_numrecords(void *result);
KIV_API long db_result_numfields(void *result);
KIV_API char *db_result_fieldname(void *result, long fieldindex);
KIV_API char *db_result_string(void *result, long recordindex, long fieldindex);
KIV_API long db_result_long(void *result, long recordindex, long fieldindex);
KIV_API float db_result_float(void *result, long recordindex, long fieldindex);
KIV_API uint64_t db_result_datetimeinseconds(void *result, long recordindex, long fieldindex);

/* Local dates as "YYYY-MM-DD hh:mm:ss" (a 20-byte buffer) and seconds since
   1 January 1904. */
KIV_API void db_util_datetostring(uint64_t seconds, char *text);
KIV_API void db_util_stringtodate(const char *text, uint64_t *seconds);

/* ---- the engine's side ----
   The methods the layer calls on the engine's objects, by selector. */
typedef long (*db_execstring_fn)(void *db, const char *text, void **result);
typedef long (*db_execbound_fn)(void *db, const char *text, long argc, atom *argv, void **result);
typedef int64_t (*db_getlastinsertid_fn)(void *db);
typedef long (*db_transaction_fn)(void *db);
typedef void *(*db_createview_fn)(void *db, symbol *query);
typedef void (*db_removeview_fn)(void *db, void *view);
typedef void *(*db_getresult_fn)(void *view, symbol *s);
typedef char **(*db_nextrecord_fn)(void *result);
typedef void (*db_resultvoid_fn)(void *result);
typedef long (*db_resultcount_fn)(void *result);
typedef char *(*db_fieldname_fn)(void *result, long index);
typedef char *(*db_valuebyindex_fn)(void *result, long row, long column);

KIV_END_DECLS

#endif
