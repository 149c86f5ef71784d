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
// Takes the user packages folder as a root when it was made after the roots
// were set up (the first install); nothing when it is one already.
void packages_userroot_found();
// The roots found (at most three, in order: the resources folder's and the
// application folder's "packages", then the user packages folder).
std::vector<short> packages_roots();
// Rebuilds the table; nothing in safe mode.
void packages_scan();
// Fills the translation packages once, from the "packages" folder of the
// active translation's folder: each of its folders, keyed by folder name,
// takes the place of the package of that name (the scan adds the ones no
// root has). Their "package-info.json" files are read as data only; a folder
// whose file is not well-formed is left out with a message.
void packages_scanfolder(short path);
// The translation packages (owned by the package code); null before any.
dictionary *packages_translations();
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

// The enable state in use (null before any), read from "kivpackages.json"
// of the preferences folder by the first root set-up when none was given.
dictionary *packages_enablestate();

// Names forgotten in this run: the scan leaves them out until the next start.
void packages_removed_add(const char *name);
void packages_removed_drop(const char *name);
// Stops and restarts the watchers of the roots around folder changes.
void packages_watchers_stop();
void packages_watchers_start();

// ---- state changes, removal and installation (packageinstall.cpp) ----
// What a package state change tells parts built later. Defaults: nothing.
struct PackageHooks {
    // The Extras menu is to be made again (a package was enabled).
    void (*extras_changed)();
    // The lesson list is to be read again (a package with lessons changed).
    void (*lessons_changed)();
};
PackageHooks &package_hooks();
// The user packages folder "<Documents>/<program>/Packages" (domain 4), made
// when asked; 0 when there is none.
short packages_userfolder(bool create);
// Its absolute name, whether it exists or not ("" when there is no Documents folder).
std::string packages_userfoldername();
// True for a name usable as a package folder's name (a plain leaf name).
bool package_name_ok(const char *name);
// True while the pending list is processed at start-up.
bool packages_installing();
// state 1 enable, 0 disable, -1 forget the enable state.
void package_setenabled(symbol *name, long state);
long package_markinstalled(symbol *name);
void package_forget(symbol *name);
// -1 not removable or failed, 1 scheduled for the next start, 0 deleted.
long package_remove(symbol *name);
long package_modifiedsinceinstall(symbol *name);
bool package_holdslibraries(short path);
// True when the package's folder holds folders deeper than the walks of the
// search path, the start-up loader and the package question reach: such a
// package is refused (never installed, left out of the table).
bool package_toodeep(short path);
bool package_haslessons(short path);
// User packages with native code and no recorded answer (copied into the
// packages folder by hand): disabled, and asked about once the scan that found
// them is done. packages_askunasked asks about each (Enable enables it; any
// other answer is recorded as disabled).
std::vector<std::string> packages_unasked();
void packages_unasked_drop(const char *name);
void packages_askunasked();
// Processes "packages_install.json" (stage 2); nothing in safe mode.
void packages_installpending();
// -1 failure or nothing done, 0 installed, 1 scheduled for the next start.
long packages_installarchive(const char *archive, short path, long reinstall, long stamp);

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
