// The search path's parts inside the files layer: the folder lists and their
// maintenance, the path start-up, the file cache, the folder watch behind the
// file watchers, and the handlers of the global object's path messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiv/searchpath.h"

namespace kiv {

// ---- the lists ---------------------------------------------------------------------------------
// The deepest level below its start that a walk of folders enters: the search
// path's, the start-up loader's and the package question's walks all reach
// folders this many levels down and none deeper, so that what the question
// looks through is exactly what the others reach (links can also make a
// folder its own descendant).
constexpr int kFolderWalkDepth = 64;

pathlist_entry **pathlist_search();
pathlist_entry **pathlist_default();
pathlist_entry **pathlist_startup();
pathlist_entry **pathlist_help();
pathlist_entry **pathlist_fallback();

// Appends the entry (made with new) unless its path is listed: then *existing
// gets the listed entry, the caller's entry is deleted and the answer is false.
// For the search path, also scans the folder into the file cache.
bool pathlist_add(pathlist_entry **list, pathlist_entry *entry, pathlist_entry **existing = nullptr);
using pathlist_walkfn = long (*)(pathlist_entry **list, short sub, short root, short parent);
void pathlist_walksubfolders(short folder, pathlist_walkfn fn, pathlist_entry **list, short root);
long pathlist_addsubfolder(pathlist_entry **list, short sub, short root, short parent);
// What one package may put on the search path: folders at most this many
// levels below one of its standard subfolders, and at most this many folders
// in all; and the part of the path table (of 32,767 folders) that packages
// never take, kept for the user's own folders.
constexpr int kPackageFolderDepthMax = 16;
constexpr long kPackageFoldersMax = 2000;
constexpr long kPathTableReserve = 8192;
// Puts one of a package's standard subfolders (with its subfolders) on the
// search path within those bounds, counted over all of the package's folders
// between pathlist_packagescan_begin and _end; what a bound leaves out is said
// naming the package (at the end of the scan, or at once outside one).
// Answers the number of folders entered.
void pathlist_packagescan_begin();
long pathlist_addpackagefolder(short folder, const char *package);
void pathlist_packagescan_end();
void pathlist_removechildren(pathlist_entry **list, short folder);
void pathlist_remove(short path, bool recursive);
void pathlist_freedefault();
// Removes the entries of one folder (not of its subfolders) from a list.
void pathlist_removeentry(pathlist_entry **list, short path);
// 0 and the path of the first entry whose folder holds an item of that name, else 1.
short pathlist_finditem(pathlist_entry *list, const char *name, short *path);
// The list scan: 0 and the first entry holding the item with a wanted type, else 1.
short pathlist_findfile(pathlist_entry *list, const char *name, short *path, uint32_t *type, const uint32_t *types,
                        uint32_t creator, short count);
// Appends each suffix of the wanted types and looks in the list; 0 with the name rewritten.
short pathlist_trysuffixes(pathlist_entry *list, char *name, short *path, uint32_t *type, const uint32_t *types,
                           short count);
void searchpath_addresources();
// The file cache's change callback of the search path.
void searchpath_folderchanged(void *context, short path);
// A function told the absolute name of each search folder that changed, after
// the search path has taken the change (set by a higher layer at start-up;
// null: none).
using searchpath_changehook = void (*)(const char *absolute);
void searchpath_setchangehook(searchpath_changehook hook);

// Process-wide search switches.
void locatefile_set_collectiveonly(bool on);
void locatefile_set_slowsearch(bool on);  // "useslowbutcompletesearching"
bool locatefile_collectiveonly();

// The function bound to "__locatefile_extended_flags__": the project of the
// current context decides unless collectives only are searched; else the general search.
short locatefile_extended_flags(char *name, short *path, uint32_t *type, const uint32_t *types, short count,
                                long flags);
// The lookup of a class defaults file ("transform-defaults.json"): 0 and its folder.
short locatefile_plain(const char *name, short *path);
// Extra search folders of the current context: count 0 and no array when none.
void path_getsearchpath_forcontext(long *count, short **paths);
// What the collectives (a later subsystem) answer for the two calls above.
struct CollectiveSearchHooks {
    // The folder and file name of the open collective with that volume: 0, or
    // -1 when none has it. Default: -1.
    short (*pathname)(short volume, short *path, char *name);
    // The search folder of the collective whose patcher is being loaded (the
    // innermost collective context), 0 when none. Default: 0.
    short (*contextfolder)();
};
CollectiveSearchHooks &collective_search_hooks();

// ---- start-up ---------------------------------------------------------------------------------
// The path system's start-up (first stage) for the executable at exe (an
// absolute native name); standalone marks a standalone build. Lists are
// emptied first, so tests may run it again.
void path_startup(const char *exe, bool standalone = false);
// Enters the user's own folders that exist (documents, the program's folder
// in them, desktop, profile) in the path table.
void path_enter_userfolders();
// The second stage: the search path's file cache (rebuilt when one exists).
void pathcache_build();
// Frees the cache and empties every list (tests; the quit sequence).
void path_shutdown();
// The folder of the kind icons ("fileicons" in the "interfaces" folder); 0 when none.
short filekind_iconfolder();

// ---- slots and messages of the global object ----------------------------------------------------
// Slot table: (folder, name, recursive); slots are numbered from 1, and the
// table holds at most kMaxSearchSlots (as many as File Preferences lists).
constexpr long kMaxSearchSlots = 256;
long searchpath_slotcount();
long searchpath_slotalloc(long n);
// A slot's stored folder, name and recursion; false when there is no such slot.
bool searchpath_slotget(long slot, symbol **folder, symbol **name, long *recursive);
void path_message_setsearchpath(long argc, atom *argv, bool recursive);  // "setsearchpath", "..._nonrecursive"
void path_message_sethelppath(long argc, atom *argv);
void path_message_sendapppath(symbol *receiver);
void path_message_pathtest(long argc, atom *argv);
void path_message_dumppathcache();

// ---- the file cache ---------------------------------------------------------------------------
struct pathcache_fast;
struct pathcache_file;  // a cached file
using pathcache_changed = void (*)(void *arg, short path);
pathcache_fast *pathcache_fast_new(long buckets);
void pathcache_fast_free(pathcache_fast *c);
void pathcache_fast_setcallback(pathcache_fast *c, pathcache_changed fn, void *arg);
// Scans a folder into the cache. When listing is given it receives the
// folder's subfolders and its entries whose names begin with "." or are
// "node_modules" (leaf name, whether a folder), so that a caller walking the
// tree need not read the folder a second time.
struct pathcache_listed {
    std::string name;
    bool folder;
};
short pathcache_fast_addpath(pathcache_fast *c, short path, std::vector<pathcache_listed> *listing = nullptr);
// Drops a folder's entry (and its files and watcher) from the folder table.
void pathcache_fast_removepath(pathcache_fast *c, short path);
bool pathcache_fast_haspath(pathcache_fast *c, short path);
short pathcache_fast_lookup(pathcache_fast *c, char *name, short *path, uint32_t *type, const uint32_t *types,
                            short count, pathcache_file **entry = nullptr);
short pathcache_fast_removefile(const char *leaf, short path);
short pathcache_addfilename(const char *name);
short pathcache_removefilename(const char *name);
void pathcache_fast_dump(pathcache_fast *c);
std::vector<short> pathcache_fast_paths(pathcache_fast *c);  // the "getpaths" method's keys
long pathcache_fast_filecount(pathcache_fast *c);
// The search path's cache, or null before the second stage.
pathcache_fast *pathcache_searchpath();

// ---- the folder watch behind file watchers (main thread) --------------------------------------
// Subscribers carry a clock (the first field after the object header) that
// the watch re-arms one second after each change.
void folderwatcher_begin(short path, void *subscriber);
void folderwatcher_unsubscribe(short path, void *subscriber);
// The number of folders watched (tests).
long folderwatcher_count();

}  // namespace kiv
