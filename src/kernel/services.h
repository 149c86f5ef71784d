// The service registry: every call from the kernel into a subsystem that is
// built later goes through one of these typed entries. Each entry starts at a
// safe default that answers the provider's failure value and posts nothing;
// the providing subsystem installs the real function when it registers.
#pragma once

#include "kiv/types.h"

struct sysfile;

namespace kiv {

struct Services {
    // Subsystem 4: files, paths and packages.
    struct Files {
        // Removes a known suffix of the given four-character type from a name in place; 1 when removed.
        long (*fileformat_removesuffix)(char *name, uint32_t type);
        // Normalises a file or folder name to NFC in place (size is the buffer size).
        void (*path_normalize_nfc)(char *name, long size);
        // Finds a file by name on the search path among the given types; 0 and the
        // absolute native path in path (size bytes) when found, else -1.
        long (*locatefile)(const char *name, const uint32_t *types, long ntypes, char *path, long size,
                           uint32_t *outtype);
        // Files by path id. A path id names a folder of the path table.
        // Opens a file of a folder (permission 1 read, 2 write, 3 both); 0 or an error code.
        short (*path_opensysfile)(const char *name, short path, struct sysfile **out, short perm);
        // Creates (or replaces) a file of a folder with a file type and opens it for writing; 0 or an error code.
        short (*path_createsysfile)(const char *name, short path, uint32_t type, struct sysfile **out);
        // Deletes a file of a folder; 0 or -1.
        short (*path_deletefile)(const char *name, short path);
        // Writes the absolute native name of a file in a folder; 0, or non-zero when it cannot be made
        // (with mustexist: when the file does not exist).
        short (*path_topotentialname)(short path, const char *name, char *dst, long size, short mustexist);
        // The general file search: 0 and the folder's path id and the file's type when found.
        short (*locatefile_search)(const char *name, short *path, uint32_t *outtype, const uint32_t *types,
                                   short ntypes, long flags);
        // Finds a file by its name alone (absolute, "./" or on the search path); 0 and its path id when found.
        short (*locatefile_plain)(const char *name, short *path);
    } files;
    // Subsystem 5: application start-up, preferences and the global object.
    struct App {
        // Loads a plug-in library from an absolute path; 0 on success, -1 on failure.
        long (*loader_loadexternal)(const char *path);
    } app;
    // Subsystem 6: graphics and styles.
    struct Styles {
        long (*attr_isstyleable)(void *attr);
    } styles;
    // Subsystem 7: patcher document.
    struct Patcher {
        void *(*jbox_get_patcher)(void *obj);
        void (*jpatcher_error_obtrusive_internal)(void *patcher, void *obj, const char *text);
        void *(*jpatcher_get_toppatcher)(void *patcher);
    } patcher;
    // Subsystem 8: boxes, object defaults and prototypes.
    struct Boxes {
        void (*defaults_registerclassattr)(class_record *c, void *attr);
    } boxes;
    // Subsystem 11: built-in objects.
    struct Objects {
        // Forwards an error text to the error subscribers; nothing when there are none.
        void (*error_sendtosubscribers)(void *obj, const char *text);
    } objects;
    // Subsystem 13: parameters.
    struct Parameters {
        void (*class_parameter_init)(class_record *c);
        void (*object_parameter_init_flags)(void *obj, long a, long b);
    } parameters;
    // Subsystem 17: console, documentation and debugging aids.
    struct Console {
        // Maps a class name to the file name of the library that defines it; null when unknown.
        symbol *(*nametab_filename)(symbol *classname);
    } console;
    // Subsystem 18: projects and collectives.
    struct Collectives {
        // Finds a library offered by the collective or project of the current context; -1 when none.
        long (*locatelibrary)(const char *name, char *path, long size);
    } collectives;
};

Services &services();

// One row per seam, for the test that checks every built subsystem filled its own.
struct ServiceSeam {
    const char *name;
    int subsystem;
    void **slot;
    void *fallback;
};
// Calls fn for every seam of the registry.
void services_foreach(void (*fn)(const ServiceSeam &seam, void *arg), void *arg);

}  // namespace kiv
