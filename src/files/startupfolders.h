// Start-up folders: every patcher and plug-in library in the folders named
// "init" and "extensions" is loaded at each launch. The runtime's own folder
// of that name is walked with its subfolders (except those named exactly
// "disabled"); the packages' folders of that name are read one level deep.
#pragma once

#include <cstdint>

#include "kiv/types.h"

namespace kiv {

// The loaders the walk hands files to (the patcher loader and the plug-in
// library loader live above this layer). Defaults: nothing is loaded.
struct StartupFolderHooks {
    // Loads a patcher file of a folder with the ten placeholder arguments #0 to #9;
    // answers the object made, or null.
    void *(*load_patcher)(const char *name, short path, uint32_t type, long argc, atom *argv);
    // Loads a plug-in library by its absolute native name for a class; 0 or -1.
    long (*load_library)(const char *path, symbol *classname);
};
StartupFolderHooks &startupfolder_hooks();
void startupfolder_hooks_reset();

// Loads every file of the folder and of its subfolders, depth first.
void startupfolder_walk(short path);
// The same for a package's folder ("init", "extensions"): a folder or file
// that is a link is refused (said on the console), the folder itself too.
void startupfolder_walk_package(short path);
// Loads one start-up file by its type.
void startupfile_load(uint32_t type, const char *name, short path);
// Loads every file directly inside each package folder of that name; a
// folder or file that is a link is refused.
void startupfolders_load(const char *name);
// One pass for a name ("init", "extensions"): the runtime's own folder found
// as path_sysnameinpath finds it (walked), then, unless own_only, the
// packages' folders. The stages run the two halves as separate steps.
void startupfolder_pass(const char *name, bool own_only);

}  // namespace kiv
