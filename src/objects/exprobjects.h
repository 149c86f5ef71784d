// Registration of the built-in expression, condition, regular-expression,
// thispatcher and error-listening classes.
#pragma once

struct atomarray;

namespace kiv {

void expr_initclass();         // "expr" (box)
void if_initclass();           // "if" (box)
void kivpcre_initclass();      // "kivpcre" (nobox)
// The time each `execute` of every kivpcre may spend searching, in
// milliseconds (1000; a negative value restores that); answers the one before.
long kivpcre_set_search_budget(long milliseconds);
// The first match only (one bounded search, where `execute` finds them all):
// 0 with the match's group list in *groups (the caller frees it), else -1 or
// the library's error code. re is a "kivpcre" object.
long kivpcre_firstmatch(void *re, const char *subject, atomarray **groups);
void thispatcher_initclass();  // "thispatcher" (box)
void error_initclass();        // "error" (box); also installs the error-subscriber service

// Registers all of the above, once.
void expr_objects_init();

}  // namespace kiv
