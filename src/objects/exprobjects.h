// Registration of the built-in expression, condition, regular-expression,
// thispatcher and error-listening classes.
#pragma once

#include <string>

namespace kiv {

void expr_initclass();         // "expr" (box)
void if_initclass();           // "if" (box)
void kivpcre_initclass();      // "kivpcre" (nobox)
// The time each `execute` of every kivpcre may spend searching, in
// milliseconds (1000; a negative value restores that); answers the one before.
long kivpcre_set_search_budget(long milliseconds);
// The first match only (one search under the object's limits, where
// `execute` finds them all): 0 with the texts of its first ngroups groups
// (empty for a group that took no part), else -1 or the library's error code.
// re is a "kivpcre" object; threads may call it on one object at once.
long kivpcre_firstmatch_texts(void *re, const char *subject, std::string *groups, int ngroups);
void thispatcher_initclass();  // "thispatcher" (box)
void error_initclass();        // "error" (box); also installs the error-subscriber service

// Registers all of the above, once.
void expr_objects_init();

}  // namespace kiv
