// The check of method argument kinds in checked builds (KIV_CHECK_METHOD_TYPES):
// the kinds of a method's parameters are noted when its function is cast to a
// `method` (as_method) and kept when it is registered (class_addmethod); a
// registration whose declared atom types the function cannot take, and a
// direct call (object_method) whose argument kinds the method does not take,
// are reported as bugs. See kiv/methodcheck.h for the kinds.
#pragma once

#include <string>

#include "kiv/types.h"

namespace kiv {

// Notes the parameter kinds of a function just cast to a method (a few of
// the latest casts of this thread are kept).
void methodtypes_note(method fn, const char *params);

// Keeps the noted kinds of fn for later calls and compares them with the
// declared atom types of the entry (types as in a messlist entry).
void methodtypes_register(const char *classname, symbol *selector, method fn, const char *types);

// The parameter kinds kept for fn, or null when they are not known.
const char *methodtypes_params(method fn);

// Whether a call passing the kinds (with the values) may reach a method taking
// params; on a mismatch writes the argument's 1-based index to *which.
bool methodtypes_compatible(const char *kinds, void *const values[8], const char *params, int *which);

// Mismatches reported so far in this process, and the text of the last one.
long methodtypes_mismatches();
std::string methodtypes_last_mismatch();

}  // namespace kiv
