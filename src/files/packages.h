// Packages: folders under the package roots that bundle content in a fixed
// layout of subfolders and describe themselves in an optional
// "package-info.json". The scan keeps one entry per package in the package
// table (a dictionary keyed by package name, in name order ignoring case) and
// puts the standard subfolders of every enabled package on the search path.
#pragma once

#include <string>
#include <vector>

#include "kiv/types.h"

struct dictionary;
struct linklist;

namespace kiv {

// Safe mode (Alt, Ctrl and Shift held at launch): no package is scanned and
// every package query answers empty.
bool safemode();
void safemode_set(bool on);

// The roots: "T31:/packages/" (the resources folder's "packages") and
// "./packages/". Registers the "packages" class and makes the watcher. Once;
// nothing in safe mode.
void packages_initroots();
// The roots found (at most two, in order).
std::vector<short> packages_roots();
// Rebuilds the table; nothing in safe mode.
void packages_scan();
// The table (owned by the package code); null before the first scan.
dictionary *packages_table();
// The package names in table order.
std::vector<std::string> packages_names();
// The watcher of the roots (class "packagewatcher"), null before the roots.
void *packages_watcher();
// Forgets the table, the roots, the watcher and the caches (tests).
void packages_reset();

// Enable state ("kivpackages.json" of the preferences folder): a dictionary
// from package name to {enable, domain}. Tests and the package manager set it;
// the package code owns the dictionary given. Null: empty.
void packages_enablestate_set(dictionary *state);

long package_isenabled(symbol *name);
symbol *package_canonicalname(symbol *name);
symbol *package_nameofpath(short path);
symbol *package_extends(symbol *name);
// The platform check; false (with its warning) when the package is refused.
bool package_checkos(symbol *name, dictionary *entry);

// A new dictionary from package name to its "version" (the empty symbol when
// none), leaving out the runtime's own folders without a version (t31install
// 1, removable 0, no version).
dictionary *packages_getversions();

// The standard subfolder names, in order.
const std::vector<const char *> &packages_standard_subfolders();

}  // namespace kiv

KIV_BEGIN_DECLS
/* A new linklist of path ids (numbers, not owned) of the enabled packages'
   subfolders of that name (see the implementation for the leading entry). */
KIV_API struct linklist *packages_createsubpathlist(const char *name, short flag);
/* The files with the exact suffix directly inside those subfolders, as a
   dictionary from base name to {filename, basename, path}; 0. */
KIV_API long packages_getsubpathcontents(const char *name, const char *suffix, short flag, struct linklist **list,
                                         struct dictionary **dict);
/* The package's folder path id, 0 when unknown. */
KIV_API short packages_getpackagepath(const char *name);
KIV_END_DECLS
