// Around plug-in library loading: a library's object properties read from
// its file as data (none of its code runs), the version check of the
// maker's own libraries against the runtime's version, case-free class
// lookup and the retired installer entry.
#pragma once

#include "kiv/types.h"

namespace kiv {

// The runtime's version as the check encodes it: (8 << 8) + (1 << 4) + 3.
constexpr long kRuntimeVersion = 0x813;

// Drops the property cache (tests).
void externalproperties_reset();

}  // namespace kiv

KIV_BEGIN_DECLS
/* A property (symbol) of a library's object-properties resource, or null.
   path 0: the file is found by name on the search path as a plug-in library;
   otherwise file may be an absolute native name. Read once per file. */
KIV_API symbol *externalproperties_get(symbol *file, short path, symbol *property);
/* 0 when no check applies or the versions match, 1 when the library is newer,
   -1 when older; with post, the two bug reports. file: absolute native name,
   or a name of folder path. */
KIV_API long loader_checkexternalversion(const char *file, short path, const char *classname, long post);
/* The registered name of a box class equal to name ignoring case, or null. */
KIV_API symbol *auxtable_checksym(symbol *name);
KIV_API void *newobject_fromclassname_casefree(const char *name, long argc, atom *argv);
/* Only when the class is already loaded; *found is set to 1 when it was. */
KIV_API void *newobject_fromclassname_casefree_ifloaded(const char *name, long argc, atom *argv, long *found);
KIV_API long force_install(void);
KIV_END_DECLS
