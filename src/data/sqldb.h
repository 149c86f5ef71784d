// Start-up of the db_ calls (include/kiv/db.h).
#pragma once

#include "kiv/types.h"

namespace kiv {

// Binds the SQL engine's methods once (the "sqlite" classes must be loaded:
// the second start-up stage runs it after the extensions folder). Without the
// classes every look-up answers the kernel's no-op method, so the calls answer
// 0 or null and db_open fails.
void db_init();

// True once db_init has bound a real engine.
bool db_isbound();

// Runs one statement whose "?" parameters take the texts in order (a null
// text binds NULL); the engine copies them. -1 for a null database or text,
// or when the engine cannot bind texts.
kiv_err db_query_texts(void *db, void **result, const char *text, long argc, const char *const *texts);

// Makes LIKE of the database take "[%]" and "[_]" as the characters
// themselves (the escapes of sql_likeescape); 0, or -1 when the engine cannot.
kiv_err db_bracketlike(void *db);

}  // namespace kiv
