// The file database's entry (include/kiv/filedb.h) and its start-up.
#pragma once

#include <mutex>

#include "kiv/types.h"

namespace kiv {

// The handlers of the kiv object's messages about the file database
// ("db.reset", "db.enable", "db.filter", "userdb.reset", "userdb.purge");
// null for any other name.
method filedb_kivhandler(const char *name);

// Puts the table of single files in the path code's seams.
void filedb_install();

// The second start-up stage's "database" step: binds the SQL engine's methods
// (include/kiv/db.h), installs the file database's seams and binds the object
// of the day to "##unibrowser_search_ootd##".
void filedb_startup();

// Makes the memory database with its tables (once); false without an SQL
// engine. The start-up above calls it.
bool filedb_open();
// Closes the database (tests); queries answer -1 again.
void filedb_close();
// The open database for the filler, or null.
void *filedb_database();
// The lock every use of the database holds: the fill's worker stores its rows
// while the main thread's browsers query, and the SQL engine's object is not
// to be used by two threads at once.
std::recursive_mutex &filedb_lock();

}  // namespace kiv
