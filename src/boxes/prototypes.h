// The prototype table's start-up.
#pragma once

#include <utility>
#include <vector>

#include "kiv/types.h"

namespace kiv {

// Scans the "object-prototypes" folders of the application and the enabled
// packages (the application's first) into the prototype table, binds the
// swallower of old prototypes' "#XXX" messages and takes the application's
// folder off the search path. Runs once; the second start-up stage's slot
// "object prototypes".
void prototypes_init();

// Scans the given prototype folders, in order, into the table (made when
// missing). The start-up's work; tests hand it folders of their own.
void prototypes_scan(const std::vector<short> &folders);
// Forgets every prototype (tests).
void prototypes_clear();

// Each class that has prototypes, in the order found, with its prototypes' names.
std::vector<std::pair<symbol *, std::vector<symbol *>>> prototypes_byclass();

}  // namespace kiv
